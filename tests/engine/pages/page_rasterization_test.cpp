/*
 * Tests rasterize_pages, which replaces each input page with one JPEG picture of it in a new PDF
 * at the output path. It also tests RasterDocumentWriter, which lays out that file, and
 * pdf_number, which writes its numbers. The helpers build inputs in a TempDir, run with a progress
 * recorder and a cancel flag, and read the output back with qpdf and TurboJPEG. The cases cover
 * page sizes and resolutions, progress over a span, cancellation, unreadable or damaged inputs,
 * and pages the renderer cannot draw within its memory or time, each failure leaving no output.
 */
#include "engine/pages/page_rasterization.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <unistd.h>

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/ocr/ocr_test_support.h"
#include "engine/pages/hostile_pages.h"
#include "support/compress_file.h"
#include "support/killed_process.h"
#include "support/pdf_builder.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using zantrel::fixtures::PageSpec;
using zantrel::fixtures::PdfBuilder;
using zantrel::fixtures::read_file;
using zantrel::fixtures::TempDir;
using zantrel::fixtures::write_file;
using zantrel::pdf::CompressSettings;
using zantrel::pdf::ProgressInfo;
using zantrel::pdf::RasterPage;
using zantrel::pdf::ocr::test_support::ScopedEnv;

// Expected endings of render failures. Each test prefixes them with Failed to render page N: for
// the page that failed.
const std::string kNotDrawn =
    "the page could not be drawn: the renderer stopped (it crashed, ran out of the memory a page may take, or was "
    "ended)";
const std::string kOutOfTime = "the page could not be drawn: the renderer ran out of the time a page may take";

struct Run {
    // Starts as a failure, so a run that never assigns it cannot pass for a success.
    zantrel::Result<std::uint32_t> outcome = zantrel::fail("not run");
    std::vector<ProgressInfo> progress;
};

// span is the percentage the run ends at. cancelled sets the flag before the call, so the run sees
// it before the first page.
Run rasterize(const CompressSettings& settings, double span = 100, bool cancelled = false) {
    Run run;
    std::atomic<bool> cancel{cancelled};
    run.outcome = zantrel::pdf::rasterize_pages(
        settings, span, [&](const ProgressInfo& info) { run.progress.push_back(info); }, cancel);
    return run;
}

// dpi 0 leaves the resolution to rasterize_pages. The first case below shows it then draws at 150
// DPI: 612 points become 612 / 72 x 150 = 1275 pixels.
CompressSettings settings_for(const TempDir& dir, std::uint32_t dpi = 0, bool gray = false) {
    CompressSettings settings;
    settings.inputPath = dir.file("in.pdf").string();
    settings.outputPath = dir.file("out.pdf").string();
    settings.preset = zantrel::pdf::Preset::Ultra;
    settings.dpi = dpi;
    settings.forceGrayscale = gray;
    return settings;
}

void write_pages(const TempDir& dir, const std::vector<std::pair<double, double>>& sizes) {
    PdfBuilder pdf;
    for (auto [width, height] : sizes) {
        PageSpec page;
        page.width = width;
        page.height = height;
        // A blue square and a line of text, so the rendered picture is not blank.
        page.contents = {"0 0 1 rg 10 10 50 50 re f BT /F1 24 Tf 72 72 Td (Zantrel) Tj ET"};
        pdf.add_page(page);
    }
    pdf.save(dir.file("in.pdf"));
}

std::string stream_text(QPDFObjectHandle stream) {
    // qpdf_dl_all decodes every filter, so the text is the content as a reader of the page would
    // see it.
    auto data = stream.getStreamData(qpdf_dl_all);
    return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

int jpeg_subsampling(const std::string& jpeg) {
    // Reads only the JPEG header. Callers compare the result with TJSAMP_GRAY to tell a grayscale
    // picture from a color one.
    tjhandle handle = tjInitDecompress();
    int width = 0, height = 0, subsampling = -1, colorspace = -1;
    tjDecompressHeader3(handle, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(), &width, &height,
                        &subsampling, &colorspace);
    tjDestroy(handle);
    return subsampling;
}

TEST(PageRasterization, PagesBecomeOneFullSizePictureEach) {
    struct Case {
        std::uint32_t dpi;
        double width, height;
        bool gray;
        long long pixels_wide, pixels_high;
        std::string content, color_space;
    };
    // Pixel sizes are points / 72 x DPI. At 300 DPI, 595.276 gives 2480.3, written as 2480, and
    // 841.89 gives 3507.9, written as 3508. At 72 DPI, 100.5 x 50.25 points gives 101 x 50.
    const Case cases[] = {
        {0, 612, 792, false, 1275, 1650, "q 612 0 0 792 0 0 cm /Img Do Q", "/DeviceRGB"},
        {300, 595.276, 841.89, true, 2480, 3508, "q 595.276 0 0 841.89 0 0 cm /Img Do Q", "/DeviceGray"},
        {72, 100.5, 50.25, false, 101, 50, "q 100.5 0 0 50.25 0 0 cm /Img Do Q", "/DeviceRGB"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_pages(dir, {{c.width, c.height}});
        auto run = rasterize(settings_for(dir, c.dpi, c.gray));
        ASSERT_TRUE(run.outcome.ok()) << run.outcome.error();
        EXPECT_EQ(*run.outcome, 1u);
        // After a successful run no out.pdf.tmp is left beside the output.
        EXPECT_FALSE(fs::exists(dir.file("out.pdf.tmp")));

        QPDF out;
        out.processFile(dir.file("out.pdf").c_str());
        EXPECT_EQ(out.getPDFVersion(), "1.7");
        auto pages = out.getAllPages();
        ASSERT_EQ(pages.size(), 1u);
        QPDFObjectHandle page = pages[0];
        auto box = page.getKey("/MediaBox").getArrayAsVector();
        ASSERT_EQ(box.size(), 4u);
        EXPECT_EQ(box[0].getNumericValue(), 0);
        EXPECT_EQ(box[1].getNumericValue(), 0);
        EXPECT_FLOAT_EQ(static_cast<float>(box[2].getNumericValue()), static_cast<float>(c.width));
        EXPECT_FLOAT_EQ(static_cast<float>(box[3].getNumericValue()), static_cast<float>(c.height));
        // The content only scales the unit image to the full MediaBox, with the page size written
        // as the input gave it.
        EXPECT_EQ(stream_text(page.getKey("/Contents")), c.content);

        auto xobjects = page.getKey("/Resources").getKey("/XObject");
        EXPECT_EQ(xobjects.getKeys(), std::set<std::string>{"/Img"});
        auto image = xobjects.getKey("/Img");
        auto dict = image.getDict();
        EXPECT_EQ(dict.getKey("/Type").getName(), "/XObject");
        EXPECT_EQ(dict.getKey("/Subtype").getName(), "/Image");
        EXPECT_EQ(dict.getKey("/Width").getIntValue(), c.pixels_wide);
        EXPECT_EQ(dict.getKey("/Height").getIntValue(), c.pixels_high);
        EXPECT_EQ(dict.getKey("/ColorSpace").getName(), c.color_space);
        EXPECT_EQ(dict.getKey("/BitsPerComponent").getIntValue(), 8);
        EXPECT_EQ(dict.getKey("/Filter").getName(), "/DCTDecode");
        auto raw = image.getRawStreamData();
        const std::string bytes(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
        // Grayscale runs must produce a single-component JPEG, which TurboJPEG reports as
        // TJSAMP_GRAY, and color runs must not.
        EXPECT_EQ(jpeg_subsampling(bytes) == TJSAMP_GRAY, c.gray);
        // The new document carries no /Info dictionary.
        EXPECT_TRUE(out.getTrailer().getKey("/Info").isNull());
    }
}

TEST(PageRasterization, NewDocumentIsLaidOutInIdOrder) {
    std::vector<RasterPage> pages(2);
    pages[0] = {"JPEG-A", 1275, 1650, 612.0f, 792.0f};
    pages[1] = {"JPEG-BB", 20, 10, 595.276f, 841.89f};
    std::string bytes;
    // The writer hands each piece of output to this sink, and returning true lets it go on.
    zantrel::pdf::RasterDocumentWriter writer("DeviceRGB", [&](std::string_view part) {
        bytes += part;
        return true;
    });
    for (const RasterPage& page : pages) ASSERT_TRUE(writer.add_page(page));
    ASSERT_TRUE(writer.finish());
    // Each page's objects get consecutive ids in threes (image, content, page), so pages take 2-4
    // and 5-7. The page tree takes id 1 though it is written after the pages, and the catalog
    // follows as 8. /Size is 9, one past the highest id.
    const char* expected[] = {
        "1 0 obj\n<< /Type /Pages /Kids [4 0 R 7 0 R] /Count 2 >>\nendobj\n",
        "2 0 obj\n<< /Type /XObject /Subtype /Image /Width 1275 /Height 1650 /ColorSpace /DeviceRGB /BitsPerComponent "
        "8 "
        "/Filter /DCTDecode /Length 6 >>\nstream\nJPEG-A\nendstream\nendobj\n",
        "3 0 obj\n<< /Length 30 >>\nstream\nq 612 0 0 792 0 0 cm /Img Do Q\nendstream\nendobj\n",
        "4 0 obj\n<< /Type /Page /Parent 1 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Img 2 0 R >> >> "
        "/Contents 3 0 R >>\nendobj\n",
        "5 0 obj\n<< /Type /XObject /Subtype /Image /Width 20 /Height 10 /ColorSpace /DeviceRGB",
        "6 0 obj\n<< /Length 37 >>\nstream\nq 595.276 0 0 841.89 0 0 cm /Img Do Q\nendstream",
        "7 0 obj\n<< /Type /Page /Parent 1 0 R /MediaBox [0 0 595.276 841.89] /Resources << /XObject << /Img 5 0 R",
        "8 0 obj\n<< /Type /Catalog /Pages 1 0 R >>\nendobj\n",
        "trailer\n<< /Size 9 /Root 8 0 R >>\n",
    };
    // The output must start with the 1.7 header.
    EXPECT_EQ(bytes.rfind("%PDF-1.7\n", 0), 0u);
    std::size_t from = 0;
    for (const char* part : expected) {
        const std::size_t at = bytes.find(part, from);
        ASSERT_NE(at, std::string::npos) << part;
        if (part[0] != '1') from = at;  // the page tree is written after the pages
    }
    // The cross-reference table must be right: qpdf reads it without repairing.
    QPDF pdf;
    pdf.processMemoryFile("raster", bytes.data(), bytes.size());
    // Any warning would mean qpdf had to repair the cross-reference table or the objects it points
    // to.
    EXPECT_FALSE(pdf.anyWarnings());
    EXPECT_EQ(pdf.getRoot().getObjectID(), 8);
    EXPECT_EQ(pdf.getAllPages().at(1).getObjectID(), 7);
}

// The size of the file without a name that this process holds open in `dir`
// (the system shows its name there as "#inode (deleted)").
std::optional<std::uintmax_t> unnamed_file_size(const TempDir& dir) {
    // Each entry in /proc/self/fd on Linux is a link to what that descriptor has open. A file
    // unlinked after opening shows its old path followed by (deleted).
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = fs::read_symlink(entry.path(), error).string();
        if (!error && target.starts_with(dir.path().string() + "/#") && target.ends_with(" (deleted)")) {
            // Returns the first match, so a run holding several such files would be measured by
            // whichever the listing gives first.
            return fs::file_size(entry.path(), error);
        }
    }
    // No unnamed file is open in dir, as happens before the intermediate is made or after it is
    // gone.
    return std::nullopt;
}

// Each page's JPEG goes to the intermediate file once it is made, so that a
// document of many large pages is never held in memory whole.
TEST(PageRasterization, PagesAreWrittenOutAsTheyCome) {
    TempDir dir;
    zantrel::fixtures::ImageSpec noise;
    noise.width = noise.height = 400;
    std::uint32_t state = 1;
    for (int i = 0; i < 400 * 400 * 3; ++i) {
        // A fixed linear congruential step whose top byte fills 400 x 400 RGB samples. The noise
        // is the same on every run and compresses poorly, which keeps each page's JPEG large.
        state = state * 1664525u + 1013904223u;
        noise.samples.push_back(static_cast<char>(state >> 24));
    }
    PdfBuilder pdf;
    const auto image = pdf.add_image(noise);
    // The same image object is drawn on four pages.
    for (int k = 0; k < 4; ++k) pdf.add_image_page(image);
    pdf.save(dir.file("in.pdf"));

    std::vector<std::uintmax_t> written;  // the intermediate's size when page k is reported
    std::atomic<bool> cancel{false};
    auto outcome = zantrel::pdf::rasterize_pages(
        settings_for(dir, 300), 100,
        [&](const ProgressInfo& info) {
            // Only page reports are measured. currentImage is 0 in the start report, and the
            // reports past 90 percent come after the last page.
            if (info.currentImage > 0 && info.percent <= 90) written.push_back(unnamed_file_size(dir).value_or(0));
        },
        cancel);
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    QPDF out;
    out.processFile(dir.file("out.pdf").c_str());
    std::uintmax_t before = 0;  // bytes of the JPEGs of the pages before page k
    ASSERT_EQ(written.size(), 4u);
    for (std::size_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        // Less may still wait in the file's buffer (1 MiB).
        if (k > 0) {
            // By the report of page k + 1, the JPEGs of the k pages before it must be in the file.
            // The file only has to hold their total once the up to 1 MiB still in its buffer is
            // allowed for.
            EXPECT_GE(written[k] + (1u << 20), before);
        }
        QPDFObjectHandle page = out.getAllPages().at(k);
        before += page.getKey("/Resources").getKey("/XObject").getKey("/Img").getRawStreamData()->getSize();
    }
    EXPECT_GT(before, 3u << 20);  // the pages are large enough to show it
}

// A run killed while it writes its intermediate leaves no file: the intermediate
// has no name.
TEST(PageRasterization, KilledRunLeavesNoIntermediate) {
    TempDir dir;
    write_pages(dir, std::vector<std::pair<double, double>>(3, {612, 792}));
    // kill_when_ready runs the given work and kills it once ready is called. Here ready is called
    // when page 1 is reported, and pause keeps the run from going further, so the kill lands while
    // the intermediate is open.
    zantrel::fixtures::kill_when_ready([&](const std::function<void()>& ready) {
        std::atomic<bool> cancel{false};
        (void)zantrel::pdf::rasterize_pages(
            settings_for(dir), 100,
            [&](const ProgressInfo& info) {
                if (info.currentImage != 1) return;
                ready();
                ::pause();
            },
            cancel);
    });
    // Only the input may remain: no output and no named intermediate.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"in.pdf"});
}

TEST(PageRasterization, NumbersAreShortestPlainDecimals) {
    const std::pair<float, const char*> cases[] = {
        {612.0f, "612"},   {595.276f, "595.276"}, {841.89f, "841.89"},
        {0.5f, "0.5"},     {1e-7f, "0.0000001"},  {1e20f, "100000002004087734272"},
        {-3.25f, "-3.25"},
    };
    // Small values are written without an exponent, as PDF numbers have none. Large ones carry
    // every digit of the float's exact value, so 1e20f becomes 100000002004087734272.
    for (auto [value, text] : cases) EXPECT_EQ(zantrel::pdf::pdf_number(value), text);
}

TEST(PageRasterization, ProgressRunsOverTheSpan) {
    struct Case {
        int pages;
        double span;
        std::vector<double> percents;
    };
    // The pages share 90 percent of the span evenly, writing the intermediate ends at 95 percent,
    // and the run ends at the full span. For 4 pages over 100 each page adds 22.5. For 2 pages
    // over 70 each adds 31.5, then 66.5 and 70 follow.
    const Case cases[] = {
        {4, 100, {0, 22.5, 45, 67.5, 90, 95, 100}},
        {2, 70, {0, 31.5, 63, 66.5, 70}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_pages(dir, std::vector<std::pair<double, double>>(c.pages, {144, 72}));
        auto run = rasterize(settings_for(dir), c.span);
        ASSERT_TRUE(run.outcome.ok()) << run.outcome.error();
        ASSERT_EQ(run.progress.size(), c.percents.size());
        const auto n = static_cast<std::uint32_t>(c.pages);
        for (std::size_t k = 0; k < run.progress.size(); ++k) {
            EXPECT_DOUBLE_EQ(run.progress[k].percent, c.percents[k]) << k;
            EXPECT_EQ(run.progress[k].totalImages, n);
            // currentImage is 0 in the start report and the page number in each page report, and
            // it stays at the page count in the reports after the last page.
            const std::uint32_t current = k == 0 ? 0 : std::min<std::uint32_t>(static_cast<std::uint32_t>(k), n);
            EXPECT_EQ(run.progress[k].currentImage, current) << k;
        }
    }
}

TEST(PageRasterization, CancellationBeforeAPageLeavesEveryFileAlone) {
    TempDir dir;
    write_pages(dir, {{612, 792}});
    write_file(dir.file("out.pdf"), "the user's earlier file");
    // The flag is set before the call, so only the start report is made and neither the earlier
    // output nor any intermediate is touched.
    auto run = rasterize(settings_for(dir), 100, true);
    ASSERT_FALSE(run.outcome.ok());
    EXPECT_EQ(run.outcome.error(), "Compression cancelled");
    EXPECT_EQ(read_file(dir.file("out.pdf")), "the user's earlier file");
    EXPECT_FALSE(fs::exists(dir.file("out.pdf.tmp")));
    ASSERT_EQ(run.progress.size(), 1u);
}

// Pages are rendered ahead while earlier ones are encoded; a cancellation made when
// page k is reported still stops the run before page k + 1 is taken, and one made
// after the last page keeps the finished document from taking the output's place.
TEST(PageRasterization, CancellationDuringTheRunStopsAtTheNextPage) {
    for (std::uint32_t page : {1u, 2u, 3u}) {
        SCOPED_TRACE(page);
        TempDir dir;
        write_pages(dir, std::vector<std::pair<double, double>>(3, {612, 792}));
        std::atomic<bool> cancel{false};
        std::vector<ProgressInfo> progress;
        auto outcome = zantrel::pdf::rasterize_pages(
            settings_for(dir), 100,
            [&](const ProgressInfo& info) {
                progress.push_back(info);
                // A percent below 90.1 picks out the page report from the later 95 and 100 percent
                // reports, which also carry currentImage 3.
                if (info.currentImage == page && info.percent < 90.1) cancel = true;
            },
            cancel);
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error(), "Compression cancelled");
        // After the last page the intermediate is still written (95 %), the output never.
        EXPECT_EQ(progress.size(), page + (page == 3 ? 2 : 1));
        EXPECT_FALSE(fs::exists(dir.file("out.pdf")));
        EXPECT_FALSE(fs::exists(dir.file("out.pdf.tmp")));
    }
}

TEST(PageRasterization, ReplacesAnEarlierOutputButNotAForeignIntermediate) {
    TempDir dir;
    write_pages(dir, {{144, 72}});
    write_file(dir.file("out.pdf"), "old output");
    write_file(dir.file("out.pdf.tmp"), "someone else's file");
    auto run = rasterize(settings_for(dir));
    ASSERT_TRUE(run.outcome.ok()) << run.outcome.error();
    EXPECT_EQ(read_file(dir.file("out.pdf")).rfind("%PDF-", 0), 0u);
    EXPECT_EQ(read_file(dir.file("out.pdf.tmp")), "someone else's file");
    // Three entries: the input, the replaced output and the untouched foreign file. The run's own
    // intermediate therefore never took the .tmp name.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
}

// One page under a page tree that claims 2147483647.
std::string lying_page_count() {
    zantrel::fixtures::RawPdf raw;
    // Objects are numbered from 1 in list order: the catalog is 1, the page tree 2, the page 3 and
    // its content 4.
    raw.objects = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 2147483647 >>",
                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
                   zantrel::fixtures::RawPdf::stream_object("", "0 0 1 rg 20 20 100 100 re f")};
    return raw.bytes();
}

TEST(PageRasterization, UnreadableInputsAreReportedAndNothingIsWritten) {
    struct Case {
        const char* name;
        std::string bytes;  // empty: no file
        std::string message;
    };
    const Case cases[] = {
        {"missing", "",
         "Could not open PDF for rasterization: cannot open file: No such file or directory (os error 2)"},
        {"garbage", std::string(3000, '%'),
         "Could not open PDF for rasterization: file not in PDF format or corrupted"},
        {"page tree with a lying count", lying_page_count(),
         "Could not open PDF for rasterization: the page tree is damaged: 0 of its 1 pages can be read"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // An empty byte string writes no file, so the missing case opens a path that does not
        // exist.
        if (!c.bytes.empty()) write_file(dir.file("in.pdf"), c.bytes);
        auto run = rasterize(settings_for(dir));
        ASSERT_FALSE(run.outcome.ok()) << c.name;
        EXPECT_EQ(run.outcome.error(), c.message) << c.name;
        EXPECT_FALSE(fs::exists(dir.file("out.pdf"))) << c.name;
        EXPECT_FALSE(fs::exists(dir.file("out.pdf.tmp"))) << c.name;
    }
}

TEST(PageRasterization, ZeroPageDocumentIsWrittenWithAnEmptyPageTree) {
    TempDir dir;
    // A page tree with no kids, laid out by hand (qpdf would add nothing else).
    zantrel::fixtures::RawPdf raw;
    raw.objects = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"};
    write_file(dir.file("in.pdf"), raw.bytes());
    // With span 70 the reports are 0, then 95 percent of 70 = 66.5, then 70, with no page reports
    // between.
    auto run = rasterize(settings_for(dir), 70);
    ASSERT_TRUE(run.outcome.ok()) << run.outcome.error();
    EXPECT_EQ(*run.outcome, 0u);
    ASSERT_EQ(run.progress.size(), 3u);
    EXPECT_EQ(run.progress[0].percent, 0);
    EXPECT_DOUBLE_EQ(run.progress[1].percent, 66.5);
    EXPECT_EQ(run.progress[2].percent, 70);
    QPDF out;
    out.processFile(dir.file("out.pdf").c_str());
    EXPECT_EQ(out.getRoot().getKey("/Pages").getKey("/Count").getIntValue(), 0);
}

// Pages that neither reader finds in the page tree are pages all the same: a
// document of none is no picture of them.
TEST(PageRasterization, PagesOutsideAnEmptyPageTreeFailTheRun) {
    TempDir dir;
    zantrel::fixtures::RawPdf raw;
    // Object 3 is a page whose /Parent is the empty tree, yet the tree does not list it. The run
    // must refuse rather than write an empty document.
    raw.objects = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>",
                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 144 144] /Contents 4 0 R >>",
                   zantrel::fixtures::RawPdf::stream_object("", "0 0 m 99 99 l S")};
    write_file(dir.file("in.pdf"), raw.bytes());
    auto run = rasterize(settings_for(dir));
    ASSERT_FALSE(run.outcome.ok());
    EXPECT_EQ(run.outcome.error(),
              "Could not open PDF for rasterization: the page tree is damaged: 0 of its 1 pages can be read");
    EXPECT_FALSE(fs::exists(dir.file("out.pdf")));
}

TEST(PageRasterization, CompressionReportsPagesAsProcessedAndNoneAsConverted) {
    TempDir dir;
    write_pages(dir, std::vector<std::pair<double, double>>(12, {144, 72}));
    // compress_file runs the whole compression with the Ultra preset. Each page counts as one
    // image processed, and none count as converted to grayscale even though grayscale is forced.
    auto result = zantrel::fixtures::compress_file(settings_for(dir, 0, true));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->imagesProcessed, 12u);
    EXPECT_EQ(result->imagesConvertedToGrayscale, 0u);
    QPDF out;
    out.processFile(dir.file("out.pdf").c_str());
    EXPECT_EQ(out.getAllPages().size(), 12u);
}

TEST(PageRasterization, APageThatCannotBeRenderedEndsTheRunWithNothingWritten) {
    TempDir dir;
    // The second page draws an image that claims 2147483647 pixels a side.
    PdfBuilder pdf;
    pdf.add_text_page();
    zantrel::fixtures::ImageSpec huge;
    huge.entries = {{"/Width", "2147483647"}, {"/Height", "2147483647"}};
    pdf.add_image_page(pdf.add_image(huge));
    pdf.save(dir.file("in.pdf"));
    auto run = rasterize(settings_for(dir, 300));
    ASSERT_FALSE(run.outcome.ok());
    EXPECT_EQ(run.outcome.error(), "Failed to render page 2: " + kNotDrawn);
    EXPECT_FALSE(fs::exists(dir.file("out.pdf")));
    // Only the input remains after a failure at page 2: no output and no intermediate.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    ASSERT_EQ(run.progress.size(), 2u);  // the start and page 1
}

TEST(PageRasterization, PagesTheRendererGivesUpOnFailTheRunClearly) {
    // ScopedEnv sets the per-page time budget to 2 seconds while budget lives. Pages marked
    // takes_too_long must end with the time message, the others with kNotDrawn.
    ScopedEnv budget("ZANTREL_PDFIUM_SECONDS", "2");
    for (const auto& hostile : zantrel::fixtures::hostile::pages_that_cannot_be_drawn()) {
        SCOPED_TRACE(hostile.name);
        TempDir dir;
        write_file(dir.file("in.pdf"), hostile.pdf);
        auto run = rasterize(settings_for(dir));
        ASSERT_FALSE(run.outcome.ok());
        EXPECT_EQ(run.outcome.error(), "Failed to render page 1: " + (hostile.takes_too_long ? kOutOfTime : kNotDrawn));
        EXPECT_FALSE(fs::exists(dir.file("out.pdf")));
    }
}

// Pages that each stay within their own time still add up to the document's: the
// run ends with the page that reaches it.
TEST(PageRasterization, ADocumentWhosePagesTogetherTakeTooLongFailsClearly) {
    ScopedEnv budget("ZANTREL_PDFIUM_DOCUMENT_SECONDS", "2");
    TempDir dir;
    // A fraction of a processor second a page.
    write_file(dir.file("in.pdf"), zantrel::fixtures::hostile::pages_of_nested_forms(8, 16));
    auto run = rasterize(settings_for(dir));
    ASSERT_FALSE(run.outcome.ok());
    // Which page reaches the document budget depends on the machine's speed, so only the start and
    // end of the message are checked.
    EXPECT_TRUE(run.outcome.error().starts_with("Failed to render page ")) << run.outcome.error();
    EXPECT_TRUE(run.outcome.error().ends_with(
        ": the page could not be drawn: the renderer ran out of the time a document may take"))
        << run.outcome.error();
    EXPECT_FALSE(fs::exists(dir.file("out.pdf")));
}

// A page of 200 x 200 points: a blue square, a line of text in a Type 3 font
// whose one glyph is `glyph` under `font_matrix`, then a red square.
std::string page_with_type3_text(const std::string& font_matrix, const std::string& glyph) {
    zantrel::fixtures::RawPdf raw;
    // Objects 1 to 6 are the catalog, page tree, page, its content, the Type 3 font and the
    // procedure for glyph a. The font's own /Resources name the font itself as /F1, which is how a
    // glyph that draws text in /F1 shows itself.
    raw.objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        std::string("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << /F1 5 0 R >> >> ") +
            "/Contents 4 0 R >>",
        zantrel::fixtures::RawPdf::stream_object(
            "", "0 0 1 rg 20 20 100 100 re f BT /F1 24 Tf 50 150 Td (a) Tj ET 1 0 0 rg 150 20 40 40 re f"),
        "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix " + font_matrix +
            " /CharProcs << /a 6 0 R >> /Encoding << /Type /Encoding /Differences [97 /a] >> /FirstChar 97 "
            "/LastChar 97 /Widths [1000] /Resources << /Font << /F1 5 0 R >> >> >>",
        zantrel::fixtures::RawPdf::stream_object("", "1000 0 0 0 1000 1000 d1 " + glyph)};
    return raw.bytes();
}

// The RGB pixel at (x, y) from the top left of the output's first page picture.
std::array<int, 3> output_pixel(const TempDir& dir, int x, int y) {
    QPDF out;
    out.processFile(dir.file("out.pdf").c_str());
    QPDFObjectHandle page = out.getAllPages().at(0);
    auto data = page.getKey("/Resources").getKey("/XObject").getKey("/Img").getRawStreamData();
    tjhandle handle = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    tjDecompressHeader3(handle, data->getBuffer(), data->getSize(), &width, &height, &subsampling, &colorspace);
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
    // A pitch of 0 packs rows at width x 3 bytes, which the index below assumes.
    tjDecompress2(handle, data->getBuffer(), data->getSize(), rgb.data(), width, 0, height, TJPF_RGB, 0);
    tjDestroy(handle);
    // Samples run row by row from the top row, three bytes a pixel.
    const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
    return {rgb[at], rgb[at + 1], rgb[at + 2]};
}

// What cannot be drawn of a Type 3 font (a singular /FontMatrix, a glyph that shows
// itself) is left out; the rest of the page is drawn.
TEST(PageRasterization, TextThatCannotBeDrawnLeavesTheRestOfThePage) {
    const std::pair<const char*, std::string> cases[] = {
        {"singular font matrix", page_with_type3_text("[0 0 0 0 0 0]", "0 0 1000 1000 re f")},
        {"glyph that shows itself",
         page_with_type3_text("[0.001 0 0 0.001 0 0]", "0 0 500 500 re f BT /F1 1 Tf (a) Tj ET")},
    };
    for (const auto& [name, pdf] : cases) {
        SCOPED_TRACE(name);
        TempDir dir;
        write_file(dir.file("in.pdf"), pdf);
        auto run = rasterize(settings_for(dir, 72));
        ASSERT_TRUE(run.outcome.ok()) << run.outcome.error();
        // At 72 DPI the 200-point page is a 200 x 200 picture with rows counted from the top. (70,
        // 130) lies at y = 200 - 130 = 70 points, inside the blue square from 20 to 120. (170,
        // 160) lies at y = 40, inside the red square spanning x 150 to 190 and y 20 to 60.
        const auto blue = output_pixel(dir, 70, 130), red = output_pixel(dir, 170, 160);
        // The thresholds leave room for JPEG's color error.
        EXPECT_TRUE(blue[0] < 40 && blue[1] < 40 && blue[2] > 210) << blue[0] << " " << blue[1] << " " << blue[2];
        EXPECT_TRUE(red[0] > 210 && red[1] < 40 && red[2] < 40) << red[0] << " " << red[1] << " " << red[2];
    }
}

// Huge pages still become one picture filling the page, at the resolution that keeps
// the picture within 64 Mi pixels and each side within what JPEG can hold.
TEST(PageRasterization, HugePagesAreDrawnWithinABoundedPicture) {
    struct Case {
        double width, height;
        std::uint32_t dpi;
        long long pixels_wide, pixels_high;
    };
    // 11000 points at 150 DPI would be about 22917 pixels a side, and fitting 64 Mi pixels gives
    // exactly 8192 x 8192. 14400 x 7200 at 300 DPI would be 60000 x 30000, and keeping the 2:1
    // ratio within 64 Mi gives 11585 x 5792. 40000 x 100 points at 150 DPI would be 83333 wide, so
    // the 65500 side limit sets the scale and the height becomes 163.
    const Case cases[] = {
        {11000, 11000, 0, 8192, 8192},
        {14400, 7200, 300, 11585, 5792},
        // JPEG's side limit: 83,333 pixels wide at 150 DPI
        {40000, 100, 0, 65500, 163},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        TempDir dir;
        write_pages(dir, {{c.width, c.height}});
        auto run = rasterize(settings_for(dir, c.dpi, true));
        ASSERT_TRUE(run.outcome.ok()) << run.outcome.error();
        QPDF out;
        out.processFile(dir.file("out.pdf").c_str());
        QPDFObjectHandle page = out.getAllPages().at(0);
        EXPECT_FLOAT_EQ(static_cast<float>(page.getKey("/MediaBox").getArrayItem(2).getNumericValue()),
                        static_cast<float>(c.width));
        auto dict = page.getKey("/Resources").getKey("/XObject").getKey("/Img").getDict();
        EXPECT_EQ(dict.getKey("/Width").getIntValue(), c.pixels_wide);
        EXPECT_EQ(dict.getKey("/Height").getIntValue(), c.pixels_high);
        EXPECT_LE(c.pixels_wide * c.pixels_high, 64ll << 20);
        EXPECT_LE(std::max(c.pixels_wide, c.pixels_high), 65500);
    }
}

}  // namespace
