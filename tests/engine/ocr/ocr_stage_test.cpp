/*
 * Tests the stage that adds recognized-text layers to the scanned pages of a PDF, in place.
 * Helpers build fixture PDFs by turning text pages into grayscale pictures with pdftoppm, then
 * read the result back with pdftotext and pdftoppm. The TextRecognitionStage fixture points TMPDIR
 * at its own folder, so the stage's working folders can be checked, and it records every progress
 * report. Scripts named tesseract, put first on PATH, slow down, stall or break recognition for
 * chosen pages. The tests cover where words land on turned and offset pages, cancellation, runs at
 * the same time, killed runs, and failures that must leave the output as it was.
 */
#include "engine/ocr/ocr_stage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "engine/pages/hostile_pages.h"
#include "ocr_test_support.h"
#include "support/killed_process.h"
#include "support/pdf_builder.h"
#include "support/temp_dir.h"

namespace zantrel::pdf::ocr {
namespace {

namespace fs = std::filesystem;
using fixtures::PdfBuilder;
using fixtures::read_file;
using fixtures::TempDir;
using fixtures::write_file;
using test_support::command_output;
using test_support::ScopedEnv;

// One page of the fixture: its size in points, and either lines of text drawn
// as a scanned picture or real text left as text.
struct PageText {
    double width = 612;
    double height = 792;
    std::vector<std::string> lines;
    // False: the page keeps real text, so there is nothing on it to recognize.
    bool scanned = true;
};

// The page's lines in Helvetica, as a text-only PDF page.
fixtures::PageSpec text_page(const PageText& page) {
    fixtures::PageSpec spec;
    spec.width = page.width;
    spec.height = page.height;
    std::string content;
    double y = page.height - 80;
    for (const auto& line : page.lines) {
        // Each line is pasted between parentheses without escaping, so fixture text must hold no
        // parentheses or backslashes; /F1 is set at 26 points.
        content += "BT /F1 26 Tf 40 " + std::to_string(y) + " Td (" + line + ") Tj ET\n";
        y -= 50;
    }
    spec.contents = {content};
    return spec;
}

// PGM (P5, 8-bit) samples and size.
bool read_pgm(const fs::path& path, int& width, int& height, std::string& samples) {
    std::string bytes = read_file(path);
    std::istringstream in(bytes);
    std::string magic;
    int maximum = 0;
    in >> magic >> width >> height >> maximum;
    // Skips the single whitespace byte after the maximum value, so tellg then points at the first
    // sample.
    in.get();
    if (magic != "P5" || maximum != 255) return false;
    samples = bytes.substr(static_cast<std::size_t>(in.tellg()));
    // False unless there are exactly width times height sample bytes, one per pixel.
    return samples.size() == static_cast<std::size_t>(width) * height;
}

// A PDF whose scanned pages hold only a picture of their text (drawn by the
// text PDF, rendered at 150 DPI); the other pages keep their real text.
void make_document(const TempDir& dir, const fs::path& path, const std::vector<PageText>& pages) {
    PdfBuilder pdf;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (!pages[i].scanned) {
            pdf.add_page(text_page(pages[i]));
            continue;
        }
        PdfBuilder text;
        text.add_page(text_page(pages[i]));
        // text.pdf and scan.pgm are overwritten for each scanned page, so the pages are built one
        // after another.
        text.save(dir.file("text.pdf"));
        std::string command =
            "pdftoppm -gray -r 150 -singlefile " + dir.file("text.pdf").string() + " " + dir.file("scan").string();
        ASSERT_EQ(std::system(command.c_str()), 0);
        fixtures::ImageSpec image;
        image.color_space = fixtures::ColorSpace::gray();
        ASSERT_TRUE(read_pgm(dir.file("scan.pgm"), image.width, image.height, image.samples));
        pdf.add_image_page(pdf.add_image(image), pages[i].width, pages[i].height);
    }
    pdf.save(path);
}

std::string page_text(const fs::path& pdf, int page) {
    std::string n = std::to_string(page);
    // pdftotext of just the one page, printed to standard output.
    return command_output("pdftotext -f " + n + " -l " + n + " " + pdf.string() + " -");
}

// Mean absolute difference of two PGM files of the same size, on the 0 to 255 scale.
double pixel_difference(const std::string& a, const std::string& b) {
    // Sizes that differ, or empty input, count as the largest possible difference, so a failed
    // render never passes a threshold.
    if (a.size() != b.size() || a.empty()) return 255.0;
    double total = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        total += std::abs(static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]));
    return total / static_cast<double>(a.size());
}

std::string page_pixels(const fs::path& pdf, int page) {
    std::string n = std::to_string(page);
    // A 50 DPI grayscale PGM of one page's crop box, which is what a viewer shows; it is small
    // enough to compare whole.
    return command_output("pdftoppm -cropbox -gray -r 50 -f " + n + " -l " + n + " " + pdf.string());
}

class TextRecognitionStage : public ::testing::Test {
protected:
    TempDir dir;
    // Declared after dir, so dir exists when TMPDIR is set, and TMPDIR is restored before dir goes
    // away; the stage's zantrel-ocr and zantrel-ocr-pages folders therefore land under dir.
    ScopedEnv tmpdir{"TMPDIR", dir.path().string()};
    fs::path output = dir.file("out.pdf");
    // Every percent reported, in order.
    std::vector<double> progress;
    // The pages dealt with, as each report counts them (out of totalImages).
    std::vector<std::uint32_t> pages_done;
    // The totalImages of the latest report.
    std::uint32_t pages_in_document = 0;
    // Passed to every run; once set, it stays set for the rest of the test.
    std::atomic<bool> cancel{false};

    ProgressCallback record() {
        // Captures this, so the callback must not outlive the fixture.
        return [this](const ProgressInfo& info) {
            progress.push_back(info.percent);
            pages_done.push_back(info.currentImage);
            pages_in_document = info.totalImages;
        };
    }
    std::string run() {
        ::testing::internal::CaptureStderr();
        run_text_recognition_stage(output.string(), plan_progress(true), record(), cancel);
        // Whatever the stage wrote to stderr; tests expect it to be empty when every page went
        // well.
        return ::testing::internal::GetCapturedStderr();
    }
    // Like run(), and cancels as soon as the progress so far meets the condition.
    std::string run_cancelling_when(const std::function<bool(const std::vector<double>&)>& condition) {
        auto on_progress = record();
        ::testing::internal::CaptureStderr();
        run_text_recognition_stage(
            output.string(), plan_progress(true),
            [&](const ProgressInfo& info) {
                on_progress(info);
                // Checked after the report is recorded, so the report that trips the condition is
                // already in progress.
                if (condition(progress)) cancel = true;
            },
            cancel);
        return ::testing::internal::GetCapturedStderr();
    }
};

TEST_F(TextRecognitionStage, ScannedPagesBecomeSearchableAndLookTheSame) {
    // The wide first page renders beyond 4096 pixels and is scaled down for recognition.
    make_document(dir, output,
                  {{1000, 300, {"Quarterly invoice approved", "Payment received in full"}},
                   {612, 792, {"Already searchable"}, false}});
    // Taken before the run, so the test can show that the layer leaves the drawn page unchanged.
    const std::string pixels_before = page_pixels(output, 1);

    EXPECT_EQ(run(), "");

    std::string text = page_text(output, 1);
    for (const char* word : {"Quarterly", "invoice", "approved", "Payment", "received", "full"}) {
        EXPECT_NE(text.find(word), std::string::npos) << word << " in: " << text;
    }
    EXPECT_NE(page_text(output, 2).find("Already searchable"), std::string::npos);
    // The pixels are byte for byte the same: the added text layer draws nothing visible.
    EXPECT_EQ(page_pixels(output, 1), pixels_before);
    // Two pages split 70 to 100 into steps of 15: one report before any page, one per page, then a
    // final 100. The page with real text still counts.
    EXPECT_EQ(progress, (std::vector<double>{70, 85, 100, 100}));
    // The folder of page images is gone once the run ends.
    EXPECT_FALSE(fs::exists(dir.file("zantrel-ocr-pages")));
    // The script folder is left usable by its owner only.
    EXPECT_EQ(fs::status(dir.file("zantrel-ocr")).permissions() & fs::perms::all, fs::perms::owner_all);

    // The layer comes after the page's own content and names its font /Hlv.
    QPDF after;
    after.processFile(output.c_str());
    auto page = QPDFPageDocumentHelper(after).getAllPages().front().getObjectHandle();
    auto contents = page.getKey("/Contents");
    ASSERT_TRUE(contents.isArray());
    // Two content streams: the page's own, then the non-empty layer appended after it.
    ASSERT_EQ(contents.getArrayNItems(), 2);
    EXPECT_GT(contents.getArrayItem(1).getStreamData()->getSize(), 0u);
    EXPECT_TRUE(page.getKey("/Resources").getKey("/Font").getKey("/Hlv").isDictionary());
    // The scan is still drawn from the same image.
    EXPECT_TRUE(page.getKey("/Resources").getKey("/XObject").getKey("/Im0").isStream());
}

// A word as pdftotext -bbox places it: points from the top-left corner of the page as displayed.
struct WordBox {
    std::string word;
    // Display coordinates from pdftotext, with y growing downward.
    double x_min, y_min, x_max, y_max;
};

std::vector<WordBox> word_boxes(const fs::path& pdf, int page) {
    const std::string n = std::to_string(page);
    // The path is single-quoted for the shell, and -cropbox makes the coordinates relative to the
    // crop box, as the page is displayed.
    const std::string html =
        command_output("pdftotext -cropbox -bbox -f " + n + " -l " + n + " '" + pdf.string() + "' -");
    static const std::regex word(
        R"re(<word xMin="([-0-9.]+)" yMin="([-0-9.]+)" xMax="([-0-9.]+)" yMax="([-0-9.]+)">([^<]*)</word>)re");
    std::vector<WordBox> boxes;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), word); it != std::sregex_iterator(); ++it) {
        const auto& m = *it;
        // Group 5 is the word and groups 1 to 4 its box; entities in the word are not decoded, and
        // the plain fixture words need no decoding.
        boxes.push_back({m[5], std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4])});
    }
    return boxes;
}

// How a page holds the same scanned picture: which box shows it, turned how, and
// whether the page takes its media box from the page tree.
struct PageGeometry {
    const char* name;
    std::string media_box;  // empty: inherited
    std::string crop_box;   // empty: none
    int rotate = 0;
    // In default user space, before rotation: for turned pages this box is 300 wide and 612 tall.
    double left, bottom, right, top;  // the visible box the picture fills
};

TEST_F(TextRecognitionStage, WordsLieOverTheirPictureOnTurnedAndOffsetPages) {
    // The picture shows a 612 x 300 page of text as it is to be displayed.
    const PageText shown{612, 300, {"Quarterly invoice approved", "Payment received in full"}};
    PdfBuilder text;
    text.add_page(text_page(shown));
    text.save(dir.file("text.pdf"));
    ASSERT_EQ(std::system(("pdftoppm -gray -r 150 -singlefile " + dir.file("text.pdf").string() + " " +
                           dir.file("scan").string())
                              .c_str()),
              0);
    fixtures::ImageSpec scan;
    scan.color_space = fixtures::ColorSpace::gray();
    ASSERT_TRUE(read_pgm(dir.file("scan.pgm"), scan.width, scan.height, scan.samples));
    // Seven words, three on the first line and four on the second, with boxes measured on the text
    // page itself; every geometry must reproduce them.
    const std::vector<WordBox> expected = word_boxes(dir.file("text.pdf"), 1);
    ASSERT_EQ(expected.size(), 7u);

    const PageGeometry pages[] = {
        {"upright", "[0 0 612 300]", "", 0, 0, 0, 612, 300},
        {"quarter turn", "[0 0 300 612]", "", 90, 0, 0, 300, 612},
        {"half turn", "[0 0 612 300]", "", 180, 0, 0, 612, 300},
        {"three quarter turns", "[0 0 300 612]", "", 270, 0, 0, 300, 612},
        {"inherited media box", "", "", 0, 0, 0, 612, 300},
        {"offset media box", "[100 200 712 500]", "", 0, 100, 200, 712, 500},
        {"smaller crop box", "[0 0 800 700]", "[90 150 702 450]", 0, 90, 150, 702, 450},
        {"turned crop box", "[0 0 500 900]", "[40 60 340 672]", 90, 40, 60, 340, 672},
    };
    PdfBuilder pdf;
    QPDFObjectHandle image = pdf.add_image(scan);
    for (const auto& geometry : pages) {
        // The picture is drawn so that the page, once turned, shows it upright.
        const double l = geometry.left, b = geometry.bottom, r = geometry.right, t = geometry.top;
        // Maps the 612 x 300 picture into the visible box. For a quarter turn with r = 300 and b =
        // 0, the matrix sends picture point (x, y) to (300 - y, x), so corner (612, 0) goes to
        // (300, 612), and the picture fills 300 x 612 and stands upright once the page turns 90
        // degrees.
        const std::string place = geometry.rotate == 90    ? "0 1 -1 0 " + std::to_string(r) + " " + std::to_string(b)
                                  : geometry.rotate == 180 ? "-1 0 0 -1 " + std::to_string(r) + " " + std::to_string(t)
                                  : geometry.rotate == 270 ? "0 -1 1 0 " + std::to_string(l) + " " + std::to_string(t)
                                                           : "1 0 0 1 " + std::to_string(l) + " " + std::to_string(b);
        fixtures::PageSpec spec;
        spec.contents = {"q " + place + " cm 612 0 0 300 0 0 cm /Im0 Do Q\n"};
        spec.images = {{"/Im0", image}};
        pdf.add_page(spec);
        // The page just added, so its boxes and rotation can be set directly in its dictionary.
        auto page = QPDFPageDocumentHelper(pdf.qpdf()).getAllPages().back().getObjectHandle();
        // An empty media box removes the page's own key, so the page inherits the one on the page
        // tree.
        if (geometry.media_box.empty())
            page.removeKey("/MediaBox");
        else
            page.replaceKey("/MediaBox", QPDFObjectHandle::parse(geometry.media_box));
        if (!geometry.crop_box.empty()) page.replaceKey("/CropBox", QPDFObjectHandle::parse(geometry.crop_box));
        page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(geometry.rotate));
    }
    // The page tree's media box, which the page without its own media box inherits.
    pdf.qpdf().getRoot().getKey("/Pages").replaceKey("/MediaBox", QPDFObjectHandle::parse("[0 0 612 300]"));
    pdf.save(output);

    // Every page shows the scan upright, as the text page itself looks.
    const std::string shown_pixels = page_pixels(dir.file("text.pdf"), 1);
    for (int k = 1; k <= static_cast<int>(std::size(pages)); ++k) {
        SCOPED_TRACE(pages[k - 1].name);
        EXPECT_LT(pixel_difference(page_pixels(output, k), shown_pixels), 8.0);
    }

    EXPECT_EQ(run(), "");
    for (int k = 1; k <= static_cast<int>(std::size(pages)); ++k) {
        SCOPED_TRACE(pages[k - 1].name);
        const std::vector<WordBox> found = word_boxes(output, k);
        for (const WordBox& want : expected) {
            SCOPED_TRACE(want.word);
            auto match =
                std::find_if(found.begin(), found.end(), [&](const WordBox& got) { return got.word == want.word; });
            if (match == found.end()) {
                ADD_FAILURE() << "not found";
                continue;
            }
            // The recognized word's centre lies on the word in the picture.
            const double x = (match->x_min + match->x_max) / 2, y = (match->y_min + match->y_max) / 2;
            EXPECT_GT(x, want.x_min);
            EXPECT_LT(x, want.x_max);
            EXPECT_GT(y, want.y_min);
            EXPECT_LT(y, want.y_max);
        }
    }
}

TEST_F(TextRecognitionStage, DocumentWithTextOnEveryPageIsLeftUntouched) {
    make_document(dir, output, {{612, 792, {"One"}, false}, {612, 792, {"Two"}, false}});
    const std::string before = read_file(output);
    EXPECT_EQ(run(), "");
    // The file is byte for byte the same: with no scanned page, nothing is rewritten.
    EXPECT_EQ(read_file(output), before);
    EXPECT_EQ(progress, (std::vector<double>{70, 85, 100, 100}));
}

TEST_F(TextRecognitionStage, CancellingKeepsTheLayersAlreadyMade) {
    make_document(dir, output, {{612, 300, {"First scanned page"}}, {612, 300, {"Second scanned page"}}});
    // Cancelled after the first page's layer.
    EXPECT_EQ(run_cancelling_when([](const std::vector<double>& so_far) { return so_far.back() > 70; }), "");

    EXPECT_NE(page_text(output, 1).find("First"), std::string::npos);
    EXPECT_EQ(page_text(output, 2).find("Second"), std::string::npos);
    // No report comes for the second page, but the final 100 still follows the cancellation.
    EXPECT_EQ(progress, (std::vector<double>{70, 85, 100}));
    EXPECT_FALSE(fs::exists(dir.file("zantrel-ocr-pages")));
}

TEST_F(TextRecognitionStage, TwoCompressionsAtOnceEachKeepTheirOwnPages) {
    const fs::path second = dir.file("second.pdf");
    make_document(dir, output, {{612, 300, {"Alpha report page"}}});
    make_document(dir, second, {{612, 300, {"Omega letter page"}}});
    ::testing::internal::CaptureStderr();
    // Both runs share TMPDIR and the cancel flag, which is never set, and neither has a progress
    // callback.
    std::thread other([&] { run_text_recognition_stage(second.string(), plan_progress(true), nullptr, cancel); });
    run_text_recognition_stage(output.string(), plan_progress(true), nullptr, cancel);
    other.join();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // Each output carries the word from its own page.
    EXPECT_NE(page_text(output, 1).find("Alpha"), std::string::npos);
    EXPECT_NE(page_text(second, 1).find("Omega"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir.file("zantrel-ocr-pages")));
}

// A compression killed while a page is being recognized leaves no recognizer
// running, and the next run sweeps the page folder it left.
TEST_F(TextRecognitionStage, KilledRunLeavesNoRecognizerAndItsFolderIsSwept) {
    make_document(dir, output, {{612, 300, {"Slow scanner page"}}});
    fs::path bin = dir.file("bin");
    fs::create_directory(bin);
    // The script marks that recognition has begun, then sleeps far longer than the test lasts.
    write_file(bin / "tesseract", "#!/bin/sh\ntouch '" + dir.file("recognizing").string() + "'\nexec sleep 60\n");
    fs::permissions(bin / "tesseract", fs::perms::owner_all);
    {
        ScopedEnv path("PATH", bin.string() + ":" + std::getenv("PATH"));
        // A polling thread calls ready once the marker appears, checking every 20 ms, while the
        // run itself blocks in the sleeping script.
        const auto processes = fixtures::kill_when_ready([&](const std::function<void()>& ready) {
            std::thread([&, ready] {
                while (!fs::exists(dir.file("recognizing"))) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                ready();
            }).detach();
            run_text_recognition_stage(output.string(), plan_progress(true), nullptr, cancel);
        });
        ASSERT_GE(processes.size(), 3u);  // the keeper, the script, its time limit and the recognizer
        EXPECT_TRUE(fixtures::all_end_within(processes, 10));
    }
    // The killed run had no chance to remove its folder of page images.
    ASSERT_TRUE(fs::exists(dir.file("zantrel-ocr-pages")));

    // The next run, even one with no scanned page, sweeps away the leftover folder.
    make_document(dir, output, {{612, 792, {"Already searchable"}, false}});
    EXPECT_EQ(run(), "");
    EXPECT_FALSE(fs::exists(dir.file("zantrel-ocr-pages")));
}

TEST_F(TextRecognitionStage, PageWhoseRecognitionFailsIsReportedAndTheOthersGoOn) {
    make_document(dir, output, {{612, 300, {"Broken scanner page"}}, {612, 300, {"Readable second page"}}});
    // The recognizer breaks down on the first page image only.
    fs::path bin = dir.file("bin");
    fs::create_directory(bin);
    // Only the first page's image fails, with exit status 3 and a message padded with spaces;
    // every other image goes to the recognizer at /usr/bin/tesseract.
    write_file(bin / "tesseract",
               "#!/bin/sh\ncase \"$1\" in *page_1.png) echo ' engine broke ' >&2; exit 3;; esac\n"
               "exec /usr/bin/tesseract \"$@\"\n");
    fs::permissions(bin / "tesseract", fs::perms::owner_all);
    ScopedEnv path("PATH", bin.string() + ":" + std::getenv("PATH"));

    // The message arrives trimmed and tagged with its page number, and the run goes on.
    EXPECT_EQ(run(), "[OCR] Page 1 error: OCR failed: engine broke\n");
    EXPECT_EQ(page_text(output, 1).find("Broken"), std::string::npos);
    EXPECT_NE(page_text(output, 2).find("Readable"), std::string::npos);
    // The failed page still counts as dealt with.
    EXPECT_EQ(progress, (std::vector<double>{70, 85, 100, 100}));
}

TEST_F(TextRecognitionStage, EveryPageMovesTheProgressOnAlsoWithoutWordsFound) {
    // Blank scans: recognition finds nothing, and no page gets a layer.
    make_document(dir, output, {{612, 300, {}}, {612, 300, {}}, {612, 300, {}}});
    const std::string before = read_file(output);
    EXPECT_EQ(run(), "");
    EXPECT_EQ(read_file(output), before);
    // Three pages split the 30 points into steps of 10; pages_done rises from 0 to 3, and the
    // final report repeats 3.
    EXPECT_EQ(progress, (std::vector<double>{70, 80, 90, 100, 100}));
    EXPECT_EQ(pages_done, (std::vector<std::uint32_t>{0, 1, 2, 3, 3}));
    EXPECT_EQ(pages_in_document, 3u);
}

// Several pages are recognized at once; the first ones are made the slowest, so
// later pages come back first. Each layer still lands on its own page, and the
// progress and a cancellation follow the pages' order.
class SeveralPagesAtOnce : public TextRecognitionStage {
protected:
    // One word per page, so each layer can be traced back to its page.
    static constexpr const char* kWords[] = {"Apple", "Bridge", "Candle", "Dragon", "Engine"};

    void SetUp() override {
        std::vector<PageText> pages;
        for (const char* word : kWords) pages.push_back({612, 200, {std::string(word) + " page"}});
        make_document(dir, output, pages);
        fs::path bin = dir.file("bin");
        fs::create_directory(bin);
        write_file(bin / "tesseract",
                   "#!/bin/sh\ncase \"$1\" in *page_1.png) sleep 2;; *page_2.png) sleep 1;; esac\n"
                   "exec /usr/bin/tesseract \"$@\"\n");
        fs::permissions(bin / "tesseract", fs::perms::owner_all);
    }
    // Built with the fixture, before SetUp creates bin; the folder only has to exist by the time
    // the stage runs.
    ScopedEnv path{"PATH", dir.file("bin").string() + ":" + std::getenv("PATH")};
};

TEST_F(SeveralPagesAtOnce, LayersLandOnTheirOwnPagesInOrder) {
    EXPECT_EQ(run(), "");
    for (int k = 1; k <= 5; ++k) {
        SCOPED_TRACE(k);
        const std::string text = page_text(output, k);
        for (int other = 1; other <= 5; ++other) {
            // Each page holds its own word and none of the others.
            EXPECT_EQ(text.find(kWords[other - 1]) != std::string::npos, other == k) << text;
        }
    }
    // Five pages give steps of 6 from 70, even though the pages finish out of order.
    EXPECT_EQ(progress, (std::vector<double>{70, 76, 82, 88, 94, 100, 100}));
}

TEST_F(SeveralPagesAtOnce, CancellationAfterTheSecondPageKeepsOnlyTheFirstTwoLayers) {
    // Three reports (70, 76 and 82) mean that the first two pages are done.
    EXPECT_EQ(run_cancelling_when([](const std::vector<double>& so_far) { return so_far.size() == 3; }), "");
    for (int k = 1; k <= 5; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(page_text(output, k).find(kWords[k - 1]) != std::string::npos, k <= 2);
    }
    // The later pages, though they finished first, get no layer; the final 100 keeps the count at
    // 2.
    EXPECT_EQ(progress, (std::vector<double>{70, 76, 82, 100}));
    EXPECT_EQ(pages_done, (std::vector<std::uint32_t>{0, 1, 2, 2}));
    EXPECT_EQ(pages_in_document, 5u);
    EXPECT_FALSE(fs::exists(dir.file("zantrel-ocr-pages")));
}

TEST_F(TextRecognitionStage, StageFailuresAreReportedAndLeaveTheOutputAsItWas) {
    struct Case {
        const char* name;
        // Builds the output for this case in the folder the cases share.
        void (*prepare)(const TempDir&, const fs::path&);
        std::string expected_start;
        // The reports expected: none when the PDF cannot even be opened, and 70 when the run stops
        // at the first page's drawing.
        std::vector<double> progress;
        bool pages_folder_planted = false;  // else every folder this run made must be gone
    } cases[] = {
        {"output that is not a PDF",
         [](const TempDir&, const fs::path& out) { write_file(out, "not a pdf"); },
         "[OCR] Error: OCR: cannot open PDF: ",
         {}},
        {"page whose drawing would abort",
         [](const TempDir&, const fs::path& out) {
             write_file(out, fixtures::hostile::images_beyond_any_allocation().front().pdf);
         },
         "[OCR] Error: OCR: render page 1 failed: the page could not be drawn: ",
         {70}},
        {"page whose drawing never ends",
         [](const TempDir&, const fs::path& out) {
             write_file(out, fixtures::hostile::forms_nested_thirty_deep().pdf);
         },
         "[OCR] Error: OCR: render page 1 failed: the page could not be drawn: ",
         {70}},
        {"page folder planted as a link",
         [](const TempDir& d, const fs::path& out) {
             make_document(d, out, {{612, 300, {"Words"}}});
             // Clears any folder left from earlier, so the link can take its name.
             fs::remove_all(d.file("zantrel-ocr-pages"));
             fs::create_directory(d.file("elsewhere"));
             fs::create_directory_symlink(d.file("elsewhere"), d.file("zantrel-ocr-pages"));
         },
         "[OCR] Error: OCR: save image failed: Refusing the temporary folder " +
             dir.file("zantrel-ocr-pages").string() + ": it is a symbolic link\n",
         {70},
         true},
    };  // the planted folder stays: it comes last
    // Set for every case; the case whose drawing never ends expects a drawing failure rather than
    // a hang.
    ScopedEnv budget("ZANTREL_PDFIUM_SECONDS", "2");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        progress.clear();
        c.prepare(dir, output);
        // Taken after prepare, so the check is that the failing run leaves the prepared file
        // unchanged.
        const std::string before = read_file(output);
        std::string errors = run();
        // A prefix match, since the rest of the message varies with the cause.
        EXPECT_EQ(errors.rfind(c.expected_start, 0), 0u) << errors;
        EXPECT_EQ(read_file(output), before);
        EXPECT_EQ(progress, c.progress);
        if (!c.pages_folder_planted) {
            EXPECT_FALSE(fs::exists(dir.file("zantrel-ocr-pages")));
        }
    }
    // Nothing was written through the planted link.
    EXPECT_TRUE(fs::is_empty(dir.file("elsewhere")));
}

}  // namespace
}  // namespace zantrel::pdf::ocr
