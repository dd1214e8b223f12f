#include "engine/compress.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFWriter.hh>

#include "common/os_error.h"
#include "engine/document/atomic_output.h"
#include "engine/document/input_file.h"
#include "engine/document/structural_rewrite.h"
#include "engine/images/color_space.h"
#include "engine/images/image_recompression.h"
#include "engine/ocr/ocr_stage.h"
#include "engine/ordered_work.h"
#include "engine/pages/page_rasterization.h"

namespace zantrel::pdf {

namespace fs = std::filesystem;

namespace {

// Each worker holds one decoded image at a time; more than this many would
// buy little and cost memory.
constexpr unsigned kImageWorkerLimit = 8;

// Inputs up to this size are flattened and recompressed in memory; larger ones
// go through an intermediate file, so that memory stays bounded by the document.
constexpr std::uint64_t kInMemoryLimit = std::uint64_t{256} * 1024 * 1024;

struct Counters {
    std::uint32_t processed = 0;
    std::uint32_t converted = 0;
};

Result<std::uint64_t> file_length(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return fail(os_error_text(errno));
    return static_cast<std::uint64_t>(info.st_size);
}

// Encrypted files get their own marker. A file qpdf cannot open without a
// password is encrypted too; any other load failure passes the gate.
bool is_encrypted(const std::string& path) {
    try {
        QPDF document;
        document.setSuppressWarnings(true);
        document.processFile(path.c_str());
        QPDFObjectHandle encrypt = document.getTrailer().getKey("/Encrypt");
        return document.isEncrypted() || (encrypt.isIndirect() && encrypt.isDictionary());
    } catch (const QPDFExc& error) {
        return error.getErrorCode() == qpdf_e_password;
    } catch (const std::exception&) {
        return false;
    }
}

bool is_same_file(const std::string& a, const std::string& b) {
    std::error_code error;
    return fs::equivalent(a, b, error);
}

Result<void> copy_unchanged(const std::string& input_path, const std::string& output_path) {
    // Copying a file onto itself would truncate it; it already is its own copy.
    if (is_same_file(input_path, output_path)) return {};
    auto copied = write_beside(output_path, [&](const std::string& path) -> Result<void> {
        std::FILE* input = std::fopen(input_path.c_str(), "rbe");
        if (input == nullptr) return fail(os_error_text(errno));
        auto written = write_file_checked(path, [&](const ByteSink& sink) -> Result<void> {
            std::vector<char> piece(1 << 16);
            for (;;) {
                const std::size_t read = std::fread(piece.data(), 1, piece.size(), input);
                // A refused write is told by the checked file itself.
                if (read > 0 && !sink(std::string_view(piece.data(), read))) return {};
                if (read < piece.size()) break;
            }
            if (std::ferror(input)) return fail(os_error_text(errno));
            return {};
        });
        std::fclose(input);
        return written;
    });
    if (!copied) return fail("Failed to copy file: " + copied.error());
    return {};
}

bool is_direct_integer_at_least(QPDFObjectHandle dictionary, const char* key, long long minimum) {
    QPDFObjectHandle value = dictionary.getKey(key);
    return !value.isIndirect() && value.isInteger() && value.getIntValue() >= minimum;
}

bool is_candidate(QPDFObjectHandle object) {
    if (!object.isStream()) return false;
    QPDFObjectHandle dictionary = object.getDict();
    QPDFObjectHandle subtype = dictionary.getKey("/Subtype");
    if (subtype.isIndirect() || !subtype.isName() || subtype.getName() != "/Image") return false;
    if (!is_direct_integer_at_least(dictionary, "/BitsPerComponent", 8)) return false;
    if (!is_direct_integer_at_least(dictionary, "/Width", 4) || !is_direct_integer_at_least(dictionary, "/Height", 4)) {
        return false;
    }
    const std::string filter = get_filter_name(dictionary);
    return filter == "FlateDecode" || filter == "DCTDecode" || filter == "JPXDecode";
}

// The images that serve other images as masks. They stay as they are: a JPEG's
// ringing in a mask shows faint traces of what the mask hides.
std::set<QPDFObjGen> masks_of_images(const std::vector<QPDFObjectHandle>& objects) {
    std::set<QPDFObjGen> masks;
    for (QPDFObjectHandle object : objects) {
        try {
            if (!object.isStream() || !object.getDict().getKey("/Subtype").isNameAndEquals("/Image")) continue;
            for (const char* key : {"/SMask", "/Mask"}) {
                QPDFObjectHandle mask = object.getDict().getKey(key);
                if (mask.isIndirect() && mask.isStream()) masks.insert(mask.getObjGen());
            }
        } catch (const std::exception&) {}
    }
    return masks;
}

struct ImageBranch {
    const CompressSettings& settings;
    const ProgressCallback& on_progress;
    const std::atomic<bool>& cancel_flag;
    double span;
    Counters counters;

    void progress(double percent, std::uint32_t current, std::uint32_t total) const {
        if (on_progress) on_progress(ProgressInfo{.percent = percent, .currentImage = current, .totalImages = total});
    }

    double resolution() const {
        if (settings.dpi != 0) return settings.dpi;
        switch (settings.preset) {
            case Preset::Maximum: return 72.0;
            case Preset::Balanced: return 150.0;
            default: return 300.0;
        }
    }

    std::uint8_t quality() const { return static_cast<std::uint8_t>(25 * static_cast<int>(settings.preset) + 10); }

    // Every image is handled on its own: whatever one throws leaves it as it was.
    Result<void> recompress_candidates(QPDF& document) {
        const std::vector<QPDFObjectHandle> objects = document.getAllObjects();
        const std::set<QPDFObjGen> masks = masks_of_images(objects);
        std::vector<QPDFObjectHandle> candidates;
        for (QPDFObjectHandle object : objects) {
            try {
                if (is_candidate(object) && !masks.contains(object.getObjGen())) candidates.push_back(object);
            } catch (const std::exception&) {}
        }
        const auto total = static_cast<std::uint32_t>(candidates.size());

        std::map<QPDFObjGen, ImageColorInfo> color_info;
        for (QPDFObjectHandle& candidate : candidates) {
            try {
                auto info = resolve_image_color_info(candidate.getDict());
                if (info) color_info.emplace(candidate.getObjGen(), std::move(*info));
            } catch (const std::exception&) {}
        }
        progress(5.0 * span / 100.0, 0, total);

        // The images are decoded and encoded on several threads; the document
        // is read and changed, and progress reported, on this one, in order.
        const RecompressionSettings recompression{quality(), settings.forceGrayscale, settings.autoGrayscale,
                                                  resolution()};
        using Job = std::optional<ImageRecompressionJob>;
        using Output = std::optional<RecompressedImage>;
        bool cancelled = false;
        run_in_order<Job, Output>(
            candidates.size(), worker_count(kImageWorkerLimit),
            [&](std::size_t i) -> Job {
                std::optional<ImageColorInfo> info;
                if (auto found = color_info.find(candidates[i].getObjGen()); found != color_info.end())
                    info = found->second;
                try {
                    auto job = read_image_for_recompression(candidates[i], std::move(info));
                    if (job) return std::move(*job);
                } catch (const std::exception&) {}
                return std::nullopt;
            },
            [&](Job job) -> Output {
                if (!job || cancel_flag.load(std::memory_order_relaxed)) return std::nullopt;
                try {
                    auto image = recompress_samples(*job, recompression);
                    if (image) return std::move(*image);
                } catch (const std::exception&) {}
                return std::nullopt;
            },
            [&] { return cancelled = cancel_flag.load(std::memory_order_relaxed); },
            [&](std::size_t i, Output image) {
                if (image) {
                    try {
                        const bool turned_gray = write_recompressed_image(candidates[i], std::move(*image));
                        ++counters.processed;
                        if (turned_gray) ++counters.converted;
                    } catch (const std::exception&) {}
                }
                progress(((static_cast<double>(counters.processed) / total) * 95.0 + 5.0) * span / 100.0,
                         counters.processed, total);
                return true;
            });
        if (cancelled) return fail("Compression cancelled");
        return {};
    }

    // Saved with the flattening's settings: each stream's data as it now is.
    static void configure_save(QPDFWriter& writer) {
        writer.setStreamDataMode(qpdf_s_preserve);
        writer.setObjectStreamMode(qpdf_o_disable);
    }

    // The recompressed document replaces the flattened file it is still being
    // read from, so it is written beside it and renamed over it.
    static Result<void> save(QPDF& document, const std::string& path) {
        auto saved = write_beside(
            path, [&](const std::string& sibling) { return save_pdf_checked(document, sibling, configure_save); });
        if (!saved) return fail("Failed to save compressed PDF: " + saved.error());
        return {};
    }

    static Result<void> save_to_memory(QPDF& document, std::string& pdf) {
        try {
            pdf = save_document(document, configure_save);
        } catch (const std::exception& error) {
            return fail(std::string("Failed to save compressed PDF: ") + error.what());
        }
        return {};
    }

    Result<void> recompress_loaded(QPDF& document, const std::function<void()>& load) {
        try {
            document.setSuppressWarnings(true);
            load();
        } catch (const std::exception& error) {
            return fail(std::string("Failed to open optimized PDF: ") + error.what());
        }
        return recompress_candidates(document);
    }

    Result<void> optimize_into_output(const std::function<Result<void>(const std::string&)>& optimize) {
        auto optimized = write_beside(settings.outputPath, optimize);
        if (!optimized && optimized.error().rfind("QPDF failed", 0) != 0) {
            return fail("QPDF failed to write PDF: SystemError: " + optimized.error());
        }
        return optimized;
    }

    // The flattened and the recompressed document are held in memory; the
    // intermediate file is only used for inputs too large for that.
    Result<void> run_in_memory() {
        progress(0.0, 0, 0);
        std::string recompressed;
        {
            auto flattened = run_qpdf_flatten_to_memory(settings.inputPath);
            if (!flattened) return fail(flattened.error());
            QPDF document;
            auto done = recompress_loaded(document, [&] {
                document.processMemoryFile("flattened document", flattened->data(), flattened->size());
            });
            if (!done) return done;
            if (auto saved = save_to_memory(document, recompressed); !saved) return saved;
        }
        return optimize_into_output(
            [&](const std::string& sibling) { return run_qpdf_optimization_from_memory(recompressed, sibling); });
    }

    Result<void> run_through_file(const std::string& intermediate) {
        progress(0.0, 0, 0);
        if (auto flattened = run_qpdf_flatten(settings.inputPath, intermediate); !flattened) return flattened;
        {
            QPDF document;
            auto done = recompress_loaded(document, [&] { document.processFile(intermediate.c_str()); });
            if (!done) return done;
            if (auto saved = save(document, intermediate); !saved) return saved;
        }
        return optimize_into_output(
            [&](const std::string& sibling) { return run_qpdf_optimization(intermediate, sibling); });
    }
};

// The intermediate file is always one this compression made: it goes on every
// path out, and a file that stood at the output path before is never touched.
Result<Counters> run_image_branch(const CompressSettings& settings, std::uint64_t input_size, double span,
                                  const ProgressCallback& on_progress, const std::atomic<bool>& cancel_flag) {
    ImageBranch branch{settings, on_progress, cancel_flag, span, {}};
    if (input_size <= kInMemoryLimit) {
        auto done = branch.run_in_memory();
        if (!done) return fail(done.error());
        return branch.counters;
    }
    auto intermediate = intermediate_path_for(settings.outputPath);
    if (!intermediate) return fail("QPDF failed to write PDF: SystemError: " + intermediate.error());
    auto done = branch.run_through_file(*intermediate);
    std::error_code ignored;
    fs::remove(*intermediate, ignored);
    if (!done) return fail(done.error());
    return branch.counters;
}

}  // namespace

Result<CompressionResult> compress(const CompressSettings& settings, const ProgressCallback& on_progress,
                                   const std::atomic<bool>& cancel_flag) {
    const auto start = std::chrono::steady_clock::now();
    // A FIFO or a device is refused before anything opens it for real.
    auto input = open_regular_file(settings.inputPath);
    if (!input) return fail("Cannot read input file: " + input.error());
    ::close(input->fd);
    const std::uint64_t input_size = input->size;
    if (is_encrypted(settings.inputPath)) return fail("ENCRYPTED_PDF");
    // Only a plain copy may name its own input as the output: every other stage
    // would replace the user's original with its result.
    if ((settings.preset != Preset::None || settings.ocr) && is_same_file(settings.inputPath, settings.outputPath))
        return fail("The output file must not be the input file");
    // A file the user protected is not replaced by any stage.
    if (auto replaceable = check_replaceable(settings.outputPath); !replaceable) return fail(replaceable.error());
    const double span = settings.ocr ? 70.0 : 100.0;

    Counters counters;
    switch (settings.preset) {
        case Preset::None: {
            if (auto copied = copy_unchanged(settings.inputPath, settings.outputPath); !copied)
                return fail(copied.error());
            if (on_progress) on_progress(ProgressInfo{.percent = span, .currentImage = 0, .totalImages = 0});
            break;
        }
        case Preset::Maximum:
        case Preset::Balanced:
        case Preset::Quality: {
            auto images = run_image_branch(settings, input_size, span, on_progress, cancel_flag);
            if (!images) return fail(images.error());
            counters = *images;
            break;
        }
        case Preset::Ultra: {
            auto pages = rasterize_pages(settings, span, on_progress, cancel_flag);
            if (!pages) return fail(pages.error());
            counters.processed = *pages;
            break;
        }
    }

    if (settings.ocr) ocr::run_text_recognition_stage(settings.outputPath, on_progress, cancel_flag);

    auto output_size = file_length(settings.outputPath);
    if (!output_size) return fail("Cannot read output file: " + output_size.error());
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return CompressionResult{.outputPath = settings.outputPath,
                             .outputSize = *output_size,
                             .inputSize = input_size,
                             .duration = elapsed.count(),
                             .imagesProcessed = counters.processed,
                             .imagesConvertedToGrayscale = counters.converted};
}

}  // namespace zantrel::pdf
