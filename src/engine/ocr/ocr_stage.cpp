#include "engine/ocr/ocr_stage.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <vector>

#include "common/diagnostic.h"
#include "common/os_error.h"
#include "engine/analysis/probe.h"
#include "engine/document/atomic_output.h"
#include "engine/document/cross_reference_check.h"
#include "engine/document/stream_reading.h"
#include "engine/images/lanczos_resampler.h"
#include "engine/ocr/page_image.h"
#include "engine/ocr/private_folder.h"
#include "engine/ocr/recognize_text.h"
#include "engine/ocr/run_folder.h"
#include "engine/ocr/text_layer.h"
#include "engine/ordered_work.h"
#include "engine/pages/page_picture.h"
#include "engine/pages/pdfium_binding.h"
#include "engine/pages/pdfium_loader.h"
#include "platform/platform.h"

namespace zantrel::pdf::ocr {

namespace fs = std::filesystem;

namespace {

constexpr double kRenderDpi = 300.0;
constexpr int kLargestRecognisedSide = 4096;
// Rendering far beyond the recognized size only costs memory: a huge page is
// drawn at twice the largest side and then scaled down like any other.
constexpr double kLargestRenderedSide = 2.0 * kLargestRecognisedSide;

// Each recognizer process holds a page picture and its own working memory;
// beyond this many at once they mostly wait for each other.
constexpr unsigned kRecognizerLimit = 4;

// The stage's reports count pages where the presets count images: the pages
// dealt with so far out of the document's.
void report(const ProgressCallback& on_progress, double percent, std::uint32_t pages_done, std::uint32_t pages) {
    if (on_progress) on_progress(ProgressInfo{percent, pages_done, pages});
}

// The page as the picture the recognizer reads, and its resolution.
struct PagePicture {
    pdfium::Image image;
    double dots_per_inch = kRenderDpi;
};

Result<PagePicture> render_page(const pdfium::Document& document, int k) {
    auto page = document.page(k - 1);
    if (!page) return fail("OCR: get page " + std::to_string(k) + " failed: " + page.error());
    PagePicture picture;
    {
        auto drawn = render_within(*page, kRenderDpi, PictureBounds{.largest_side = kLargestRenderedSide});
        if (!drawn) return fail("OCR: render page " + std::to_string(k) + " failed: " + drawn.error());
        auto image = drawn->bitmap.to_rgb();
        if (!image) return fail("OCR: decode bitmap page " + std::to_string(k) + " failed: " + image.error());
        picture.image = std::move(image.value());
        picture.dots_per_inch = drawn->dots_per_inch;
    }

    pdfium::Image& image = picture.image;
    if (image.width > kLargestRecognisedSide || image.height > kLargestRecognisedSide) {
        double s = static_cast<double>(kLargestRecognisedSide) / std::max(image.width, image.height);
        auto new_width = static_cast<std::uint32_t>(std::max(1.0, std::trunc(image.width * s)));
        auto new_height = static_cast<std::uint32_t>(std::max(1.0, std::trunc(image.height * s)));
        image.pixels = resize_lanczos3(image.pixels.data(), static_cast<std::uint32_t>(image.width),
                                       static_cast<std::uint32_t>(image.height), 3, new_width, new_height);
        image.width = static_cast<int>(new_width);
        image.height = static_cast<int>(new_height);
        picture.dots_per_inch *= s;
    }
    return picture;
}

// One page on its way through recognition.
struct PageJob {
    enum class Kind { Skipped, HasText, Picture, Failed };
    Kind kind = Kind::Skipped;
    int k = 0;
    std::string failure;  // of the stage, for Failed
    PagePicture picture;
};

struct PageOutcome {
    PageJob::Kind kind = PageJob::Kind::Skipped;
    std::string failure;  // a failure of the stage, which ends it
    Result<std::vector<OcrBlock>> blocks = std::vector<OcrBlock>{};
};

// Saves the page's picture, has it recognized and removes it again. Touches
// neither document, so several pages can go through it at once.
PageOutcome recognize_page(PageJob job, const Result<void>& pages_folder_ready,
                           const platform::PrivateFolder* pages_folder) {
    PageOutcome outcome;
    outcome.kind = job.kind;
    if (job.kind == PageJob::Kind::Failed) outcome.failure = std::move(job.failure);
    if (job.kind != PageJob::Kind::Picture) return outcome;
    const pdfium::Image& image = job.picture.image;
    auto png = encode_rgb_png(image.pixels, image.width, image.height, job.picture.dots_per_inch);
    job.picture = {};
    if (!png) {
        outcome.failure = "OCR: save image failed: " + png.error();
        return outcome;
    }
    if (!pages_folder_ready) {
        outcome.failure = "OCR: save image failed: " + pages_folder_ready.error();
        return outcome;
    }
    const std::string image_name = "page_" + std::to_string(job.k) + ".png";
    if (auto saved = pages_folder->replace_file(image_name, *png); !saved) {
        outcome.failure = "OCR: save image failed: " + saved.error();
        return outcome;
    }
    const fs::path image_path = pages_folder->path() / image_name;
    outcome.blocks = recognize_text(image_path.string());
    std::error_code ignored;
    fs::remove(image_path, ignored);
    return outcome;
}

Result<void> save_document(QPDF& pdf, const std::string& output_path) {
    return write_beside(output_path, [&pdf](const std::string& path) {
        return save_pdf_checked(pdf, path, [](QPDFWriter& writer) {
            // Every stream goes out as the preset wrote it; the layer stays plain text.
            writer.setDecodeLevel(qpdf_dl_none);
            writer.setCompressStreams(false);
        });
    });
}

Result<void> run_stage(const std::string& output_path, const ProgressPlan& plan, const ProgressCallback& on_progress,
                       const std::atomic<bool>& cancel_flag) {
    // A folder that another user could change is never written to nor emptied; its
    // refusal becomes the failure of the first page picture to be saved. Each run
    // keeps its pictures in a folder of its own inside it, so two compressions at
    // once never read or remove each other's pages.
    const fs::path pages_root = platform::temp_dir() / "zantrel-ocr-pages";
    Result<void> pages_folder_ready = {};
    if (auto root = open_ocr_folder(pages_root); !root) pages_folder_ready = fail(root.error());
    // Whichever way the stage ends, this run's folder goes with it.
    std::optional<RunFolder> run_folder;
    if (pages_folder_ready) {
        auto made = RunFolder::create(pages_root);
        if (made)
            run_folder.emplace(std::move(*made));
        else
            pages_folder_ready = fail(made.error());
    }
    const platform::PrivateFolder* pages_folder = run_folder ? &run_folder->folder() : nullptr;

    const Result<pdfium::Library>& library = PDFIUM.get();
    if (!library) return fail(library.error());
    auto document = pdfium::Document::open(*library, output_path);
    if (!document) return fail("OCR: cannot open PDF: " + document.error());
    const int library_pages = document->page_count();

    QPDF pdf;
    std::vector<QPDFObjGen> page_ids;
    try {
        pdf.setSuppressWarnings(true);
        refuse_hostile_cross_references(output_path);
        pdf.processFile(output_path.c_str());
        for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages())
            page_ids.push_back(page.getObjectHandle().getObjGen());
    } catch (const std::exception& error) {
        return fail(std::string("OCR: cannot load PDF: ") + error.what());
    }

    const auto pages = static_cast<std::uint32_t>(page_ids.size());
    report(on_progress, plan.preset_span, 0, pages);
    // Every page dealt with moves the progress on, also one that got no layer
    // (no words found, or its recognition failed): recognition takes seconds a
    // page, and a progress that waits for words looks like a hang.
    std::uint32_t pages_done = 0;
    bool layer_added = false;
    auto page_done = [&] {
        ++pages_done;
        report(on_progress, plan.recognition(pages_done, pages), pages_done, pages);
    };

    // Pages are rendered here, one at a time under the rendering library's lock,
    // and recognized by several recognizer processes at once; their layers and
    // progress follow the pages' order.
    std::string stage_error;
    // Puts the words of a recognized page on it; false on a failure of the stage.
    auto add_layer = [&](std::size_t index, PageOutcome& outcome) {
        const int k = static_cast<int>(index) + 1;
        auto& blocks = outcome.blocks;
        if (!blocks) {
            write_diagnostic_line("[OCR] Page " + std::to_string(k) + " error: " + blocks.error());
            return true;
        }
        if (blocks->empty()) return true;

        QPDFObjectHandle page = pdf.getObject(page_ids[index]);
        if (!page.isDictionary()) {
            stage_error = "OCR: get page failed: object " + page_ids[index].unparse(' ') + " is not a page";
            return false;
        }
        // The words sit where the picture showed them: in the page as displayed.
        const PageSpace space = get_page_space(page);
        if (space.width <= 0 || space.height <= 0) return true;
        TextLayer layer = generate_text_layer(*blocks, space.width, space.height);
        if (layer.content.empty()) return true;

        try {
            QPDFObjectHandle font = ensure_ocr_font(pdf, layer.extra_characters);
            append_page_content(pdf, page, place_in_page_space(layer.content, space));
            add_font_to_page_resources(page, font);
        } catch (const std::exception& error) {
            stage_error = std::string("OCR: get page failed: ") + error.what();
            return false;
        }
        layer_added = true;
        return true;
    };
    InflationTotal inflation;
    run_in_order<PageJob, PageOutcome>(
        page_ids.size(), worker_count(kRecognizerLimit),
        [&](std::size_t index) {
            PageJob job;
            job.k = static_cast<int>(index) + 1;
            if (cancel_flag.load(std::memory_order_relaxed) || job.k - 1 >= library_pages) return job;
            // Content too large to read through is left alone as well.
            if (auto text = page_has_text(pdf, pdf.getObject(page_ids[index]), &inflation); !text || *text) {
                job.kind = PageJob::Kind::HasText;
                return job;
            }
            auto picture = render_page(*document, job.k);
            if (!picture) {
                job.kind = PageJob::Kind::Failed;
                job.failure = picture.error();
                return job;
            }
            job.kind = PageJob::Kind::Picture;
            job.picture = std::move(*picture);
            return job;
        },
        [&](PageJob job) { return recognize_page(std::move(job), pages_folder_ready, pages_folder); },
        [&] { return cancel_flag.load(std::memory_order_relaxed); },
        [&](std::size_t index, PageOutcome outcome) {
            if (!outcome.failure.empty()) {
                stage_error = std::move(outcome.failure);
                return false;
            }
            if (outcome.kind == PageJob::Kind::Skipped) return true;
            if (outcome.kind == PageJob::Kind::Picture && !add_layer(index, outcome)) return false;
            page_done();
            return true;
        });
    if (!stage_error.empty()) return fail(stage_error);

    if (layer_added) {
        if (auto saved = save_document(pdf, output_path); !saved)
            return fail("OCR: failed to save PDF: " + saved.error());
    }
    report(on_progress, 100.0, pages_done, pages);
    return {};
}

}  // namespace

void run_text_recognition_stage(const std::string& output_path, const ProgressPlan& plan,
                                const ProgressCallback& on_progress, const std::atomic<bool>& cancel_flag) {
    Result<void> outcome;
    try {
        outcome = run_stage(output_path, plan, on_progress, cancel_flag);
    } catch (const std::exception& error) {
        // A damaged object met while reading the pages: a stage failure like any other.
        outcome = fail(error.what());
    }
    if (!outcome) write_diagnostic_line("[OCR] Error: " + outcome.error());
}

}  // namespace zantrel::pdf::ocr
