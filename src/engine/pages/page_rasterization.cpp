#include "engine/pages/page_rasterization.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>

#include <qpdf/QPDF.hh>

#include "common/os_error.h"
#include "engine/document/atomic_output.h"
#include "engine/document/cross_reference_check.h"
#include "engine/document/page_tree.h"
#include "engine/document/structural_rewrite.h"
#include "engine/images/jpeg_encoding.h"
#include "engine/images/raster_image.h"
#include "engine/ordered_work.h"
#include "engine/pages/page_picture.h"
#include "engine/pages/pdfium_loader.h"

namespace zantrel::pdf {

namespace fs = std::filesystem;

namespace {

constexpr double kDefaultDpi = 150.0;
constexpr int kJpegQuality = 40;
// Threads making JPEGs while pages render; each page in their hands holds its picture.
constexpr unsigned kEncoderLimit = 2;

// The most pages a reader shows of the page tree (qpdf's own listing, which
// gives up on a tree that names a node twice, or a walk that keeps whatever
// some reader shows); when none shows, the page objects the file holds all the
// same. None when qpdf cannot read the file.
std::optional<std::size_t> object_model_page_count(const std::string& path) {
    try {
        QPDF document;
        document.setSuppressWarnings(true);
        refuse_hostile_cross_references(path);
        document.processFile(path.c_str());
        std::size_t pages = shown_page_count(document);
        if (pages > 0) return pages;
        for (QPDFObjectHandle& object : document.getAllObjects()) {
            if (object.isDictionary() && object.getKey("/Type").isNameAndEquals("/Page")) ++pages;
        }
        return pages;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A page's picture is held several times over while it is made (bitmap, RGB copy,
// gray copy, JPEG), so its pixels are bounded, and JPEG allows no side beyond
// 65,500 pixels: a page too large for either at the chosen resolution is drawn at
// the highest resolution that fits. 64 Mi pixels hold an A0 poster at 150 DPI.
constexpr PictureBounds kPictureBounds{.largest_pixels = 64.0 * 1024 * 1024, .largest_side = 65500};

std::string ref(std::size_t id) { return std::to_string(id) + " 0 R"; }

// The pictures waiting for their JPEG, or being made into one, share this much: two
// of any size always fit, so that a page is drawn while the one before it is
// encoded; a third only while they are small (a Letter page at 150 DPI is 8 MB).
constexpr std::uint64_t kPicturesInFlight = std::uint64_t{48} << 20;

// One rendered page, held in the library's own bitmap until its JPEG is made: a copy
// would hold the page's pixels twice.
struct PagePicture {
    // Given back after the bitmap has gone, so that the next page may take its memory.
    MemoryBudget::Reservation memory;
    int number = 0;  // from 1
    std::optional<pdfium::Bitmap> bitmap;
    pdfium::BgraView view;
    float width_points = 0;
    float height_points = 0;
};

// Renders page `index` (0-based) at `dpi` once the pictures in flight leave room for
// it; the error is the whole message.
Result<PagePicture> render_page(const pdfium::Document& document, int index, double dpi, MemoryBudget& budget) {
    const std::string which = " " + std::to_string(index + 1) + ": ";
    auto page = document.page(index);
    if (!page) return fail("Failed to get page" + which + page.error());
    PagePicture picture;
    picture.number = index + 1;
    picture.width_points = page->width();
    picture.height_points = page->height();
    const PictureSize size = picture_size(picture.width_points, picture.height_points, dpi, kPictureBounds);
    const std::uint64_t bytes = std::uint64_t{4} * static_cast<std::uint64_t>(std::max(size.width, 0)) *
                                static_cast<std::uint64_t>(std::max(size.height, 0));
    picture.memory = budget.reserve(std::min(bytes, kPicturesInFlight / 2));
    auto drawn = render_within(*page, dpi, kPictureBounds);
    if (!drawn) return fail("Failed to render page" + which + drawn.error());
    auto view = drawn->bitmap.bgra();
    if (!view) return fail("Failed to decode bitmap for page" + which + view.error());
    picture.view = *view;
    picture.bitmap.emplace(std::move(drawn->bitmap));
    return picture;
}

// The JPEG of one rendered page, as it goes into the new document.
Result<RasterPage> encode_page(const PagePicture& picture, bool gray) {
    const pdfium::BgraView& view = picture.view;
    RasterPage raster;
    raster.width_points = picture.width_points;
    raster.height_points = picture.height_points;
    raster.width_pixels = view.width;
    raster.height_pixels = view.height;
    Result<std::string> jpeg = fail("");
    if (gray) {
        RasterImage rgb =
            blank_raster_image(static_cast<std::uint32_t>(view.width), static_cast<std::uint32_t>(view.height), 3);
        std::uint8_t* out = rgb.samples.data();
        for (int y = 0; y < view.height; ++y) {
            const std::uint8_t* bgrx = view.data + static_cast<std::ptrdiff_t>(y) * view.stride;
            for (int x = 0; x < view.width; ++x, out += 3, bgrx += 4) {
                out[0] = bgrx[2];
                out[1] = bgrx[1];
                out[2] = bgrx[0];
            }
        }
        jpeg = encode_jpeg(to_gray8(rgb), kJpegQuality);
    } else {
        jpeg = encode_jpeg_bgrx(view.data, view.width, view.height, view.stride, kJpegQuality);
    }
    if (!jpeg) return fail("Failed to encode page " + std::to_string(picture.number) + " as JPEG: " + jpeg.error());
    raster.jpeg = std::move(*jpeg);
    return raster;
}

}  // namespace

std::string pdf_number(float value) {
    if (!std::isfinite(value)) return "0";
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed).ptr;
    return std::string(text, end);
}

RasterDocumentWriter::RasterDocumentWriter(std::string_view color_space, std::function<bool(std::string_view)> sink)
    : color_space_(color_space), sink_(std::move(sink)) {
    emit("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
}

bool RasterDocumentWriter::emit(std::string_view bytes) {
    if (refused_) return false;
    offset_ += bytes.size();
    refused_ = !sink_(bytes);
    return !refused_;
}

bool RasterDocumentWriter::begin_object(std::size_t id) {
    offsets_.resize(std::max(offsets_.size(), id));
    offsets_[id - 1] = offset_;
    return emit(std::to_string(id) + " 0 obj\n");
}

bool RasterDocumentWriter::add_page(const RasterPage& page) {
    const std::size_t k = ++pages_;
    const std::size_t image_id = 3 * k - 1, content_id = 3 * k, page_id = 3 * k + 1;
    const std::string width = pdf_number(page.width_points), height = pdf_number(page.height_points);
    const std::string content = "q " + width + " 0 0 " + height + " 0 0 cm /Img Do Q";
    kids_ += (k > 1 ? " " : "") + ref(page_id);
    return begin_object(image_id) &&
           emit("<< /Type /XObject /Subtype /Image /Width " + std::to_string(page.width_pixels) + " /Height " +
                std::to_string(page.height_pixels) + " /ColorSpace /" + color_space_ +
                " /BitsPerComponent 8 /Filter /DCTDecode /Length " + std::to_string(page.jpeg.size()) +
                " >>\nstream\n") &&
           emit(page.jpeg) && emit("\nendstream\nendobj\n") && begin_object(content_id) &&
           emit("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream\nendobj\n") &&
           begin_object(page_id) &&
           emit("<< /Type /Page /Parent 1 0 R /MediaBox [0 0 " + width + " " + height +
                "] /Resources << /XObject << /Img " + ref(image_id) + " >> >> /Contents " + ref(content_id) +
                " >>\nendobj\n");
}

bool RasterDocumentWriter::finish() {
    const std::size_t catalog_id = 3 * pages_ + 2;
    if (!begin_object(1) ||
        !emit("<< /Type /Pages /Kids [" + kids_ + "] /Count " + std::to_string(pages_) + " >>\nendobj\n") ||
        !begin_object(catalog_id) || !emit("<< /Type /Catalog /Pages 1 0 R >>\nendobj\n"))
        return false;

    const std::size_t xref_offset = offset_;
    std::string xref = "xref\n0 " + std::to_string(offsets_.size() + 1) + "\n0000000000 65535 f \n";
    char entry[32];
    for (std::size_t at : offsets_) {
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", at);
        xref += entry;
    }
    xref += "trailer\n<< /Size " + std::to_string(offsets_.size() + 1) + " /Root " + ref(catalog_id) +
            " >>\nstartxref\n" + std::to_string(xref_offset) + "\n%%EOF\n";
    return emit(xref);
}

Result<std::uint32_t> rasterize_pages(const CompressSettings& settings, double span,
                                      const ProgressCallback& on_progress, const std::atomic<bool>& cancel_flag) {
    auto progress = [&](double percent, std::uint32_t current, std::uint32_t total) {
        if (on_progress) on_progress(ProgressInfo{.percent = percent, .currentImage = current, .totalImages = total});
    };
    const double dpi = settings.dpi != 0 ? static_cast<double>(settings.dpi) : kDefaultDpi;

    const Result<pdfium::Library>& library = PDFIUM.get();
    if (!library) return fail(library.error());

    auto document = pdfium::Document::open(*library, settings.inputPath);
    if (!document) return fail("Could not open PDF for rasterization: " + document.error());
    // A cancellation ends the page being drawn too, not only the pages after it.
    document->cancel_when(cancel_flag);
    const int count = document->page_count();
    // A page tree that the rendering library misreads (a /Count that lies, say)
    // must not give an output with fewer pages than the document holds.
    if (auto pages = object_model_page_count(settings.inputPath); pages && *pages > static_cast<std::size_t>(count)) {
        return fail("Could not open PDF for rasterization: the page tree is damaged: " + std::to_string(count) +
                    " of its " + std::to_string(*pages) + " pages can be read");
    }
    const auto n = static_cast<std::uint32_t>(count);
    progress(0.0, 0, n);

    const std::string_view color_space = settings.forceGrayscale ? "DeviceGray" : "DeviceRGB";
    auto cancel_seen = [&] { return cancel_flag.load(std::memory_order_relaxed); };
    // Nothing has been written yet, so a cancellation leaves no file behind and
    // touches none that was there before.
    if (count > 0 && cancel_seen()) return fail("Compression cancelled");

    // The intermediate is always a file of this compression's own (a file already at
    // "<output>.tmp" is left alone), and it goes whatever happens next.
    auto intermediate = IntermediateFile::create(settings.outputPath);
    if (!intermediate) return fail("Failed to save rasterized PDF: " + intermediate.error());

    // Pages are rendered one after the other on this thread, under the library's
    // lock; their JPEGs are made on other threads meanwhile and taken back in page
    // order, each written to the intermediate as it comes. Each page waiting for its
    // JPEG holds its picture, so few may wait.
    MemoryBudget budget(kPicturesInFlight);
    bool cancelled = false;
    std::string failure;  // of a page, whose message is the answer
    auto write_pages = [&](const ByteSink& sink) -> Result<void> {
        RasterDocumentWriter writer(color_space, sink);
        bool written = true;
        run_in_order<Result<PagePicture>, Result<RasterPage>>(
            static_cast<std::size_t>(count), worker_count(kEncoderLimit),
            [&](std::size_t i) -> Result<PagePicture> {
                if (cancel_seen()) return fail("Compression cancelled");
                return render_page(*document, static_cast<int>(i), dpi, budget);
            },
            [&](Result<PagePicture> picture) -> Result<RasterPage> {
                if (!picture) return fail(picture.error());
                return encode_page(*picture, settings.forceGrayscale);
            },
            [&] {
                cancelled = cancelled || cancel_seen();
                return cancelled;
            },
            [&](std::size_t i, Result<RasterPage> raster) {
                if (!raster) {
                    failure = raster.error();
                    return false;
                }
                written = writer.add_page(*raster);
                if (!written) return false;
                const auto done = static_cast<std::uint32_t>(i) + 1;
                progress(static_cast<double>(done) / n * 90.0 * span / 100.0, done, n);
                return true;
            });
        if (cancelled) return fail("Compression cancelled");
        if (!failure.empty()) return fail(failure);
        // A refused write leaves the system's reason to the file's writer.
        if (!written || !writer.finish()) return fail("the file could not be written");
        return {};
    };
    // Read back by the optimisation at once and gone after it: not synced to the disk.
    auto saved = write_file_checked(intermediate->path(), write_pages, Durability::Transient);
    if (saved) progress(95.0 * span / 100.0, n, n);

    // The output appears under its name only once complete.
    Result<void> optimized = saved;
    if (saved) {
        optimized = write_pdf_beside(
            settings.outputPath,
            [&](const std::string& sibling) { return run_qpdf_optimization(intermediate->path(), sibling); },
            cancel_flag);
    }
    if (cancelled) return fail("Compression cancelled");
    if (!failure.empty()) return fail(failure);
    if (!saved) return fail("Failed to save rasterized PDF: " + saved.error());
    if (!optimized) return fail(optimized.error());

    progress(span, n, n);
    return n;
}

}  // namespace zantrel::pdf
