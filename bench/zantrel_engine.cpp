// zantrel-engine: the PDF engine from the command line, one function per subcommand.
//
//   zantrel-engine probe FILE...     one PdfMeta JSON line per file, or its error text
//   zantrel-engine parse FILE...     only qpdf's load of every object and the page list:
//                                    the baseline the analysis is measured against
//   zantrel-engine compress IN OUT --preset NAME [--dpi N] [--gray] [--no-auto-gray] [--ocr]
//                                    one ProgressInfo JSON line per progress call, then the
//                                    CompressionResult JSON (or the error); Ctrl-C cancels
#include <signal.h>

#include <atomic>
#include <charconv>
#include <exception>
#include <iostream>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <qpdf/QPDF.hh>

#include "engine/analysis/probe.h"
#include "engine/compress.h"
#include "engine/records.h"
#include "platform/platform.h"
#include "wire/records_json.h"

namespace {

using Arguments = std::span<char* const>;

int usage() {
    std::cerr << "usage: zantrel-engine probe FILE...\n"
                 "       zantrel-engine parse FILE...\n"
                 "       zantrel-engine compress IN OUT --preset NAME [--dpi N] [--gray] [--no-auto-gray] [--ocr]\n";
    return 2;
}

int run_probe(Arguments files) {
    if (files.empty()) return usage();
    int status = 0;
    for (const char* file : files) {
        const auto meta = zantrel::pdf::probe(file);
        if (meta) {
            std::cout << zantrel::wire::to_json(*meta) << '\n';
        } else {
            std::cout << meta.error() << '\n';
            status = 1;
        }
    }
    return status;
}

int run_parse(Arguments files) {
    if (files.empty()) return usage();
    int status = 0;
    for (const char* file : files) {
        try {
            QPDF pdf;
            pdf.setSuppressWarnings(true);
            pdf.processFile(file);
            const auto objects = pdf.getAllObjects();
            const auto pages = pdf.getAllPages();
            std::cout << file << ": " << objects.size() << " objects, " << pages.size() << " pages\n";
        } catch (const std::exception& error) {
            std::cout << error.what() << '\n';
            status = 1;
        }
    }
    return status;
}

// Set by SIGINT; a lock-free atomic store is all the handler does.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void on_interrupt(int) { interrupted.store(true, std::memory_order_relaxed); }

int run_compress(Arguments arguments) {
    if (arguments.size() < 2) return usage();
    zantrel::pdf::CompressSettings settings;
    settings.inputPath = arguments[0];
    settings.outputPath = arguments[1];
    bool have_preset = false;
    for (std::size_t i = 2; i < arguments.size(); ++i) {
        const std::string_view option = arguments[i];
        const bool has_value = i + 1 < arguments.size();
        if (option == "--preset" && has_value) {
            auto preset = zantrel::wire::read_preset(nlohmann::json(arguments[++i]));
            if (!preset) {
                std::cerr << preset.error() << '\n';
                return 2;
            }
            settings.preset = *preset;
            have_preset = true;
        } else if (option == "--dpi" && has_value) {
            const std::string_view text = arguments[++i];
            const auto parsed = std::from_chars(text.data(), text.data() + text.size(), settings.dpi);
            if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size()) return usage();
        } else if (option == "--gray") {
            settings.forceGrayscale = true;
        } else if (option == "--no-auto-gray") {
            settings.autoGrayscale = false;
        } else if (option == "--ocr") {
            settings.ocr = true;
        } else {
            return usage();
        }
    }
    if (!have_preset) return usage();

    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);

    const auto result = zantrel::pdf::compress(
        settings, [](const zantrel::pdf::ProgressInfo& step) { std::cout << zantrel::wire::to_json(step) << '\n'; },
        interrupted);
    if (!result) {
        std::cout << result.error() << '\n';
        return 1;
    }
    std::cout << zantrel::wire::to_json(*result) << '\n';
    return 0;
}

struct Subcommand {
    std::string_view name;
    int (*run)(Arguments);
};

constexpr Subcommand kSubcommands[] = {
    {"probe", run_probe},
    {"parse", run_parse},
    {"compress", run_compress},
};

}  // namespace

int main(int argc, char** argv) {
    // The allocator as the application sets it up, so figures match its own.
    zantrel::platform::share_one_allocator_arena();
    zantrel::platform::keep_freed_memory_for_reuse();
    if (argc < 2) return usage();
    const Arguments rest(argv + 2, static_cast<std::size_t>(argc - 2));
    for (const auto& subcommand : kSubcommands) {
        if (subcommand.name == argv[1]) return subcommand.run(rest);
    }
    return usage();
}
