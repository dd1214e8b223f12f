/*
 * Tests the PDFium binding as the rest of the engine sees it: opening documents, naming failures,
 * rendering pages to exact pixel sizes, and its render worker processes. Every test reaches the
 * library through `library()`, which reads the one process-wide `PDFIUM` outcome. Rendering
 * happens in a child process named `pdfium-render-w`. So the tests also find those children
 * through `/proc`, kill them, and check that requests then report why they ended. A flag given to
 * `cancel_when` stops the current request and every later one.
 */
#include "engine/pages/pdfium_binding.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "engine/pages/pdfium_loader.h"
#include "support/killed_process.h"
#include "support/pdf_builder.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using zantrel::fixtures::PageSpec;
using zantrel::fixtures::PdfBuilder;
using zantrel::fixtures::SaveOptions;
using zantrel::fixtures::TempDir;
using zantrel::pdf::pdfium::Document;
using Revision = zantrel::fixtures::Encryption::Revision;

// Turns a failed library load into an exception, so a test stops at once instead of using a
// missing library. On success it returns a reference into the shared outcome.
const zantrel::pdf::pdfium::Library& library() {
    const auto& outcome = zantrel::pdf::PDFIUM.get();
    if (!outcome) throw std::runtime_error(outcome.error());
    return *outcome;
}

// A 200 x 100 point page: red left half, white right half.
fs::path red_half_pdf(const TempDir& dir) {
    PdfBuilder pdf;
    PageSpec page;
    page.width = 200;
    page.height = 100;
    // Sets the fill colour to red and fills a 100 x 100 rectangle at the origin, which covers
    // exactly the left half of the 200 x 100 page.
    page.contents = {"1 0 0 rg 0 0 100 100 re f"};
    pdf.add_page(page);
    pdf.save(dir.file("red.pdf"));
    return dir.file("red.pdf");
}

// A render worker ends with the process that started it, even one killed
// outright while the worker is busy drawing (an idle one sees its channel close).
TEST(PdfiumBinding, BusyRenderWorkerEndsWithAKilledProcess) {
    TempDir dir;
    PdfBuilder pdf;
    PageSpec page;
    std::string squares;
    // 400000 tiny filled squares, placed by `i % 600` and `i % 800`, make one render slow enough
    // that the worker is still drawing when the kill arrives.
    for (int i = 0; i < 400000; ++i) squares += std::to_string(i % 600) + " " + std::to_string(i % 800) + " 3 3 re f\n";
    page.contents = {squares};
    pdf.add_page(page);
    pdf.save(dir.file("slow.pdf"));
    // The test expects exactly one render worker to be reported for the killed body.
    const auto workers = zantrel::fixtures::kill_when_ready([&](const std::function<void()>& ready) {
        auto document = Document::open(library(), dir.file("slow.pdf"));
        if (!document) return;
        auto slow = document->page(0);
        if (!slow) return;
        // `ready` is signalled from a detached thread after 200 ms, because the body's own thread
        // never leaves the render loop below.
        std::thread([ready] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ready();
        }).detach();
        // The loop never ends, so the worker is always busy drawing when the process dies.
        for (;;) (void)slow->render(2000, 2600);
    });
    ASSERT_EQ(workers.size(), 1u);
    EXPECT_TRUE(zantrel::fixtures::all_end_within(workers, 1));
}

TEST(PdfiumBinding, OpenFailuresAreDescribed) {
    TempDir dir;
    zantrel::fixtures::write_file(dir.file("garbage.pdf"), std::string(4096, 'z'));
    PdfBuilder locked;
    locked.add_text_page();
    locked.save(dir.file("locked.pdf"), SaveOptions().encrypted(Revision::R4, "secret"));
    struct Case {
        fs::path path;
        std::string message;
    };
    // The cases cover four failures: a missing path gives the OS text with its error code, a
    // directory is refused before parsing, 4096 `z` bytes fail the PDF parse, and an encrypted
    // file opened without a password fails.
    const Case cases[] = {
        {dir.file("missing.pdf"), "cannot open file: No such file or directory (os error 2)"},
        {dir.path(), "not a regular file"},
        {dir.file("garbage.pdf"), "file not in PDF format or corrupted"},
        {dir.file("locked.pdf"), "password required or incorrect password"},
    };
    for (const Case& c : cases) {
        auto document = Document::open(library(), c.path);
        ASSERT_FALSE(document.ok()) << c.path;
        EXPECT_EQ(document.error(), c.message) << c.path;
    }
}

TEST(PdfiumBinding, RendersAtTheAskedPixelSizeOnWhite) {
    TempDir dir;
    auto document = Document::open(library(), red_half_pdf(dir));
    ASSERT_TRUE(document.ok()) << document.error();
    ASSERT_EQ(document->page_count(), 1);
    // With one page, index 1 is out of range and must fail rather than wrap around.
    EXPECT_FALSE(document->page(1).ok());
    auto page = document->page(0);
    ASSERT_TRUE(page.ok()) << page.error();
    EXPECT_EQ(page->width(), 200.0f);
    EXPECT_EQ(page->height(), 100.0f);

    // 81 px across 200 pt gives a horizontal scale of 0.405, and 40 px down 100 pt gives 0.4. The
    // two axes scale differently, so the bitmap must follow the asked size exactly.
    auto bitmap = page->render(81, 40);  // not a multiple of the page size
    ASSERT_TRUE(bitmap.ok()) << bitmap.error();
    auto bgra = bitmap->bgra();
    ASSERT_TRUE(bgra.ok()) << bgra.error();
    EXPECT_EQ(bgra->width, 81);
    EXPECT_EQ(bgra->height, 40);
    // Rows may be padded, so pixels are found by stride, not by width times 4.
    EXPECT_GE(bgra->stride, 81 * 4);
    // Pixel (10, 20) maps to about x = 24.7 pt, inside the red half. In BGRA order red reads 0, 0,
    // 255, with alpha 255.
    const std::uint8_t* left = bgra->data + 20 * bgra->stride + 10 * 4;
    EXPECT_EQ(std::vector<int>(left, left + 4), (std::vector<int>{0, 0, 255, 255}));

    auto rgb = bitmap->to_rgb();
    ASSERT_TRUE(rgb.ok()) << rgb.error();
    EXPECT_EQ(rgb->channels, 3);
    EXPECT_EQ(rgb->pixels.size(), 81u * 40u * 3u);
    // The RGB copy is tightly packed, so pixel (x, y) starts at `(y * 81 + x) * 3`.
    const std::uint8_t* red = &rgb->pixels[(20 * 81 + 10) * 3];
    // The bottom-right pixel (80, 39) maps to about x = 197.5 pt. It lies in the unpainted half,
    // so it shows the white background.
    const std::uint8_t* white = &rgb->pixels[(39 * 81 + 80) * 3];
    EXPECT_EQ(std::vector<int>(red, red + 3), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ(std::vector<int>(white, white + 3), (std::vector<int>{255, 255, 255}));

    EXPECT_EQ(page->render(0, 40).error(), "invalid bitmap size 0 x 40");
}

TEST(PdfiumBinding, DocumentsOnSeveralThreadsRenderAlike) {
    TempDir dir;
    const fs::path path = red_half_pdf(dir);
    std::vector<std::vector<std::uint8_t>> results(4);
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < results.size(); ++i) {
        // Each thread opens its own document five times and keeps only the last round's pixels.
        // Any failure returns early and leaves that slot empty, which the checks below catch.
        workers.emplace_back([&, i] {
            for (int round = 0; round < 5; ++round) {
                auto document = Document::open(library(), path);
                if (!document) return;
                auto page = document->page(0);
                if (!page) return;
                auto bitmap = page->render(120, 60);
                if (!bitmap) return;
                auto rgb = bitmap->to_rgb();
                if (rgb) results[i] = std::move(rgb->pixels);
            }
        });
    }
    for (auto& worker : workers) worker.join();
    ASSERT_EQ(results[0].size(), 120u * 60u * 3u);
    for (const auto& result : results) EXPECT_EQ(result, results[0]);
}

// The render workers this process started.
std::vector<pid_t> render_workers() {
    // Each `/proc/<pid>/stat` begins with pid, name in parentheses, state and parent pid. Entries
    // that are not processes fail this read and are skipped.
    std::vector<pid_t> workers;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string pid, name, state, parent;
        if (!(stat >> pid >> name >> state >> parent)) continue;
        if (name == "(pdfium-render-w)" && parent == std::to_string(::getpid())) workers.push_back(std::stoi(pid));
    }
    return workers;
}

// A renderer that stops says so; a cancellation ends the request under way and
// every later one.
TEST(PdfiumBinding, RequestsThatEndWithTheirRendererSayWhy) {
    TempDir dir;
    auto killed = Document::open(library(), red_half_pdf(dir));
    ASSERT_TRUE(killed.ok()) << killed.error();
    // The test expects exactly one worker of this process at this point: the one serving `killed`.
    const std::vector<pid_t> workers = render_workers();
    ASSERT_EQ(workers.size(), 1u);
    ::kill(workers[0], SIGKILL);
    // SIGKILL gives the worker no chance to answer, so the next request finds it gone and reports
    // this message.
    EXPECT_EQ(killed->page(0).error(),
              "the renderer stopped (it crashed, ran out of the memory a page may take, or was ended)");

    auto document = Document::open(library(), red_half_pdf(dir));
    ASSERT_TRUE(document.ok()) << document.error();
    std::atomic<bool> cancel{false};
    // The flag is set only after a page is obtained. This shows that a render already possible
    // fails with the drawing prefix, while a later page request reports plain `cancelled`.
    document->cancel_when(cancel);
    auto page = document->page(0);
    ASSERT_TRUE(page.ok()) << page.error();
    cancel = true;
    EXPECT_EQ(page->render(200, 100).error(), "the page could not be drawn: cancelled");
    EXPECT_EQ(document->page(0).error(), "cancelled");
}

}  // namespace
