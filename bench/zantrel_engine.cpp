// zantrel-engine: the PDF engine from the command line, one function per subcommand.
//
//   zantrel-engine probe FILE...     one PdfMeta JSON line per file, or its error text
//   zantrel-engine parse FILE...     only qpdf's load of every object and the page list:
//                                    the baseline the analysis is measured against
#include <exception>
#include <iostream>
#include <span>
#include <string_view>

#include <qpdf/QPDF.hh>

#include "pdf/probe.h"
#include "pdf/records.h"

namespace {

using Arguments = std::span<char* const>;

int usage() {
    std::cerr << "usage: zantrel-engine probe FILE...\n"
                 "       zantrel-engine parse FILE...\n";
    return 2;
}

int run_probe(Arguments files) {
    if (files.empty()) return usage();
    int status = 0;
    for (const char* file : files) {
        const auto meta = zantrel::pdf::probe(file);
        if (meta) {
            std::cout << zantrel::pdf::to_json(*meta) << '\n';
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

struct Subcommand {
    std::string_view name;
    int (*run)(Arguments);
};

constexpr Subcommand kSubcommands[] = {
    {"probe", run_probe},
    {"parse", run_parse},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const Arguments rest(argv + 2, static_cast<std::size_t>(argc - 2));
    for (const auto& subcommand : kSubcommands) {
        if (subcommand.name == argv[1]) return subcommand.run(rest);
    }
    return usage();
}
