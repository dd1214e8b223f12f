#include "engine/compress.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>

#include "common/os_error.h"
#include "engine/document/atomic_output.h"
#include "engine/document/cross_reference_check.h"
#include "engine/document/input_file.h"
#include "engine/document/qpdf_writer.h"
#include "engine/document/structural_rewrite.h"
#include "engine/images/recompression_pass.h"
#include "engine/ocr/ocr_stage.h"
#include "engine/pages/page_rasterization.h"
#include "platform/platform.h"

namespace zantrel::pdf {

namespace fs = std::filesystem;

namespace {

// Inputs up to this size are recompressed in the document as loaded; larger ones
// are flattened into an intermediate file first, which the recompression reads.
constexpr std::uint64_t kInMemoryLimit = std::uint64_t{256} * 1024 * 1024;

// The flattened document could not be read back, or its objects listed.
Error flattened_unreadable(const std::exception& error) {
    return fail(std::string("Failed to open optimized PDF: ") + error.what());
}

Result<std::uint64_t> file_length(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return fail(os_error_text(errno));
    return static_cast<std::uint64_t>(info.st_size);
}

// The input as the encryption gate loaded it; the image presets go on with it.
struct OpenedInput {
    bool encrypted = false;
    std::unique_ptr<QPDF> document;
    std::string load_failure;  // why it did not load ("QPDF failed to open PDF: ...")
    int fd = -1;               // the file `document` was parsed from, open until the compression ends
};

// Closes the input file once the compression is over.
struct InputFileCloser {
    int fd;
    ~InputFileCloser() { ::close(fd); }
};

// Encrypted files get their own marker. A file qpdf cannot open without a
// password is encrypted too; any other load failure passes the gate. qpdf reads
// the very file `fd` stands for, so that its streams' bytes can be read from it
// again at the offsets qpdf found them.
OpenedInput open_input(const std::string& path, int fd) {
    OpenedInput opened;
    auto document = std::make_unique<QPDF>();
    try {
        document->setSuppressWarnings(true);
        refuse_hostile_cross_references(path);
        const int own = ::dup(fd);
        std::FILE* file = own < 0 ? nullptr : ::fdopen(own, "rb");
        if (file == nullptr) {
            // Without a second handle the path is parsed, and no offset is trusted.
            if (own >= 0) ::close(own);
            document->processFile(path.c_str());
        } else {
            opened.fd = fd;
            document->processFile(path.c_str(), file, true);
        }
        QPDFObjectHandle encrypt = document->getTrailer().getKey("/Encrypt");
        opened.encrypted = document->isEncrypted() || (encrypt.isIndirect() && encrypt.isDictionary());
        opened.document = std::move(document);
    } catch (const QPDFExc& error) {
        opened.encrypted = error.getErrorCode() == qpdf_e_password;
        opened.load_failure = "QPDF failed to open PDF: " + describe_qpdf_failure(error);
    } catch (const std::exception& error) {
        opened.load_failure = "QPDF failed to open PDF: " + describe_qpdf_failure(error);
    }
    return opened;
}

bool is_same_file(const std::string& a, const std::string& b) {
    std::error_code error;
    return fs::equivalent(a, b, error);
}

Result<void> copy_unchanged(const std::string& input_path, const std::string& output_path,
                            const std::atomic<bool>& cancel_flag) {
    // Copying a file onto itself would truncate it; it already is its own copy.
    if (is_same_file(input_path, output_path)) return {};
    auto copied = write_beside(
        output_path,
        [&](const std::string& path) -> Result<void> {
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
        },
        {}, &cancel_flag);
    if (!copied && copied.fault() == OutputFault::Cancelled) return fail(copied.error());
    if (!copied) return fail("Failed to copy file: " + copied.error());
    return {};
}

// The image presets' steps: flatten, recompress the images, optimize into the
// output. The encryption gate's document is the one flattened: in memory into a
// copy holding what the flattened file would, under its numbers, without writing
// or parsing its bytes; for a large input into the intermediate file, read back.
// That flattened document is recompressed and then written out as it stands.
class ImagePresets {
public:
    ImagePresets(const CompressSettings& settings, const ProgressPlan& plan, const ProgressCallback& on_progress,
                 const std::atomic<bool>& cancel_flag)
        : settings_(settings), plan_(plan), on_progress_(on_progress), cancel_flag_(cancel_flag) {}

    Result<RecompressionCounts> run(OpenedInput input, std::uint64_t input_size) {
        if (input_size <= kInMemoryLimit) {
            report_start();
            return run_in_memory(std::move(input));
        }
        // The intermediate file is always one this compression made: it goes on
        // every path out, and a file that stood at the output path is never touched.
        auto intermediate = IntermediateFile::create(settings_.outputPath);
        if (!intermediate) return fail("QPDF failed to write PDF: SystemError: " + intermediate.error());
        report_start();
        return run_through_file(std::move(input), intermediate->path());
    }

private:
    void report_start() const {
        if (on_progress_) on_progress_(ProgressInfo{.percent = 0.0, .currentImage = 0, .totalImages = 0});
    }

    Result<LoadedDocument> load(OpenedInput input) {
        if (!input.document) return fail(input.load_failure);
        input_fd_ = input.fd;
        auto loaded = prepare_for_rewrite(std::move(input.document), settings_.inputPath);
        if (loaded) {
            input_pages_ = loaded->shown_pages;
            input_pictures_ = loaded->shown_pictures;
        }
        return loaded;
    }

    // The flattened copy reads its streams' data from the gate's document, which
    // therefore stays until the output is written.
    Result<RecompressionCounts> run_in_memory(OpenedInput input) {
        auto loaded = load(std::move(input));
        if (!loaded) return fail(loaded.error());
        auto flattened = flatten_in_memory(*loaded->pdf, loaded->read_from_input ? input_fd_ : -1);
        if (!flattened) return fail(flattened.error());
        return recompress_and_optimize(*flattened->pdf, flattened->stored_locations);
    }

    Result<RecompressionCounts> run_through_file(OpenedInput input, const std::string& intermediate) {
        {
            auto loaded = load(std::move(input));
            if (!loaded) return fail(loaded.error());
            if (auto flattened = write_flattened(*loaded->pdf, intermediate); !flattened)
                return fail(flattened.error());
        }
        QPDF flattened;
        try {
            flattened.setSuppressWarnings(true);
            flattened.processFile(intermediate.c_str());
        } catch (const std::exception& error) {
            return flattened_unreadable(error);
        }
        return recompress_and_optimize(flattened);
    }

    // The flattened document's images are recompressed, and the optimization
    // written from it as it stands in memory.
    Result<RecompressionCounts> recompress_and_optimize(QPDF& document,
                                                        const std::map<QPDFObjGen, StoredLocation>& locations = {}) {
        std::vector<QPDFObjectHandle> objects;
        try {
            objects = document.getAllObjects();
        } catch (const std::exception& error) {
            return flattened_unreadable(error);
        }
        auto counts = recompress_candidates(objects, settings_, plan_, on_progress_, cancel_flag_, locations);
        if (!counts) return counts;
        objects.clear();
        // The images' work left its freed memory in pieces of its own sizes, which
        // the writer's whole streams do not fit: handed back, it is not held twice.
        platform::release_free_memory();
        auto optimized = write_pdf_beside(
            settings_.outputPath,
            [&](const std::string& sibling) {
                // The write's one reading back proves its own pages and that no page or
                // picture the input showed was lost.
                return write_optimized(document, sibling, ShownContent{input_pages_, input_pictures_});
            },
            cancel_flag_);
        if (!optimized) return fail(optimized.error());
        return counts;
    }

    const CompressSettings& settings_;
    const ProgressPlan& plan_;
    const ProgressCallback& on_progress_;
    const std::atomic<bool>& cancel_flag_;
    int input_fd_ = -1;
    std::size_t input_pages_ = 0;     // the most pages a reader shows of the input
    std::size_t input_pictures_ = 0;  // and the pictures they show
};

}  // namespace

Result<CompressionResult> compress(const CompressSettings& settings, const ProgressCallback& on_progress,
                                   const std::atomic<bool>& cancel_flag) {
    const auto start = std::chrono::steady_clock::now();
    // A FIFO or a device is refused before anything opens it for real.
    auto input = open_regular_file(settings.inputPath);
    if (!input) return fail("Cannot read input file: " + input.error());
    const InputFileCloser closer{input->fd};
    const std::uint64_t input_size = input->size;
    OpenedInput opened = open_input(settings.inputPath, input->fd);
    if (opened.encrypted) return fail("ENCRYPTED_PDF");
    const bool image_preset =
        settings.preset == Preset::Maximum || settings.preset == Preset::Balanced || settings.preset == Preset::Quality;
    // Only the image presets go on with the loaded document.
    if (!image_preset) opened.document.reset();
    // Only a plain copy may name its own input as the output: every other stage
    // would replace the user's original with its result.
    if ((settings.preset != Preset::None || settings.ocr) && is_same_file(settings.inputPath, settings.outputPath))
        return fail("The output file must not be the input file");
    // A file the user protected is not replaced by any stage.
    if (auto replaceable = check_replaceable(settings.outputPath); !replaceable) return fail(replaceable.error());
    const ProgressPlan plan = plan_progress(settings.ocr);

    RecompressionCounts counters;
    switch (settings.preset) {
        case Preset::None: {
            if (auto copied = copy_unchanged(settings.inputPath, settings.outputPath, cancel_flag); !copied)
                return fail(copied.error());
            if (on_progress)
                on_progress(ProgressInfo{.percent = plan.preset_span, .currentImage = 0, .totalImages = 0});
            break;
        }
        case Preset::Maximum:
        case Preset::Balanced:
        case Preset::Quality: {
            auto images = ImagePresets(settings, plan, on_progress, cancel_flag).run(std::move(opened), input_size);
            if (!images) return fail(images.error());
            counters = *images;
            break;
        }
        case Preset::Ultra: {
            auto pages = rasterize_pages(settings, plan.preset_span, on_progress, cancel_flag);
            if (!pages) return fail(pages.error());
            counters.processed = *pages;
            break;
        }
    }

    if (settings.ocr) ocr::run_text_recognition_stage(settings.outputPath, plan, on_progress, cancel_flag);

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
