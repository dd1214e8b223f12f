/*
 * Exercises compress() end to end on PDFs built in a temporary folder, then reopens each output
 * with QPDF to check filters, colour spaces, widths and page order. The CompressTest fixture
 * supplies the settings, a run helper that records every progress report and passes an atomic
 * cancel flag, and a check that no intermediate file is left beside the output. Across these
 * tests, progress starts at 0, reports 5 once the image candidates are counted, then reports done
 * / total * 95 + 5 after each image. The large-image memory test runs in a child process of this
 * same test binary.
 */
#include "engine/compress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "platform/child_process.h"
#include "platform/platform.h"
#include "support/compress_file.h"
#include "support/pdf_builder.h"
#include "support/temp_dir.h"

namespace zantrel::pdf {
namespace {

namespace fs = std::filesystem;
using namespace zantrel::fixtures;

// Samples that deflate badly, so a JPEG of them is always smaller.
std::string noise(int width, int height, int channels, unsigned seed = 7) {
    // A fixed seed keeps the samples, and so the file sizes and outcomes, the same on every run.
    std::mt19937 generator(seed);
    std::string out(static_cast<std::size_t>(width) * height * channels, '\0');
    // Only the low eight bits of each draw are kept, one byte per sample.
    for (auto& c : out) c = static_cast<char>(generator() & 0xFF);
    return out;
}

// Gray content held as RGB: every pixel has R = G = B.
std::string gray_as_rgb(int width, int height) {
    // Seed 3 gives different bytes from the default seed 7, so the gray image does not repeat
    // another image's samples.
    std::string gray = noise(width, height, 1, 3), out;
    for (char c : gray) out.append(3, c);
    return out;
}

ImageSpec image(int width, int height, std::string samples = {}) {
    ImageSpec spec;
    spec.width = width;
    spec.height = height;
    spec.samples = std::move(samples);
    return spec;
}

// The data is stored already encoded under the named filter, so a test can place bytes that do not
// decode, such as "broken".
ImageSpec given(int width, int height, std::string data, std::string filter) {
    ImageSpec spec = image(width, height);
    spec.encoding = Encoding::Given;
    spec.data = std::move(data);
    spec.filters = {std::move(filter)};
    return spec;
}

struct Outcome {
    // Starts as a failure so an Outcome never holds a success that compress() did not return.
    Result<CompressionResult> result = fail("not run");
    std::vector<ProgressInfo> progress;
};

class CompressTest : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return dir_.file(name).string(); }

    Outcome run(CompressSettings settings, bool cancelled = false) {
        Outcome out;
        // A flag already true when compress() starts makes the first cancel check stop the run.
        std::atomic<bool> flag{cancelled};
        out.result = compress(
            settings, [&](const ProgressInfo& p) { out.progress.push_back(p); }, flag);
        return out;
    }

    CompressSettings settings(Preset preset, const std::string& input = "in.pdf",
                              const std::string& output = "out.pdf") {
        return compress_settings(path(input), path(output), preset);
    }

    // Three candidates: a noisy RGB Flate image, a JPEG, and gray content held as RGB.
    void write_photo_document(const std::string& name = "in.pdf") {
        PdfBuilder pdf;
        pdf.add_image_page(pdf.add_image(image(64, 48, noise(64, 48, 3))));
        ImageSpec jpeg = image(40, 40, noise(40, 40, 3, 9));
        jpeg.encoding = Encoding::Dct;
        // Quality 100 makes the existing JPEG large enough that recompressing it still counts as
        // an image processed.
        jpeg.jpeg_quality = 100;
        pdf.add_image_page(pdf.add_image(jpeg));
        pdf.add_image_page(pdf.add_image(image(32, 32, gray_as_rgb(32, 32))));
        pdf.add_text_page("Hello");
        SaveOptions options;
        options.object_streams = true;
        // The input is saved as 1.4 so the test can show that the output's version, 1.7, is set by
        // the compressor.
        options.force_version = "1.4";
        pdf.save(dir_.file(name), options);
    }

    // Every object stream image of the file, in object order.
    static std::vector<QPDFObjectHandle> images_of(QPDF& pdf) {
        std::vector<QPDFObjectHandle> images;
        // getAllObjects lists objects by number, so index 2 is the third image added in
        // write_photo_document.
        for (auto& object : pdf.getAllObjects()) {
            if (object.isStream() && object.getDict().getKey("/Subtype").isNameAndEquals("/Image"))
                images.push_back(object);
        }
        return images;
    }

    static bool qpdf_check_passes(const std::string& file) {
        // Only exit status 0 passes, and qpdf's output is thrown away.
        return std::system(("qpdf --check '" + file + "' > /dev/null 2>&1").c_str()) == 0;
    }

    // Files in the folder other than the given ones (leftover intermediates).
    std::vector<std::string> other_files(std::initializer_list<std::string> expected) const {
        std::vector<std::string> others;
        for (const auto& entry : fs::directory_iterator(dir_.path())) {
            const std::string name = entry.path().filename().string();
            if (std::find(expected.begin(), expected.end(), name) == expected.end()) others.push_back(name);
        }
        return others;
    }

    TempDir dir_;
};

void expect_progress(const std::vector<ProgressInfo>& actual, const std::vector<ProgressInfo>& expected) {
    // ASSERT rather than EXPECT, so the loop below never indexes past the shorter vector.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_DOUBLE_EQ(actual[i].percent, expected[i].percent);
        EXPECT_EQ(actual[i].currentImage, expected[i].currentImage);
        EXPECT_EQ(actual[i].totalImages, expected[i].totalImages);
    }
}

TEST_F(CompressTest, ImagePresetRecompressesEveryCandidate) {
    write_photo_document();
    auto run_result = run(settings(Preset::Balanced));
    ASSERT_TRUE(run_result.result.ok()) << run_result.result.error();
    const CompressionResult& result = *run_result.result;
    EXPECT_EQ(result.outputPath, path("out.pdf"));
    EXPECT_EQ(result.inputSize, fs::file_size(path("in.pdf")));
    EXPECT_EQ(result.outputSize, fs::file_size(path("out.pdf")));
    EXPECT_EQ(result.imagesProcessed, 3u);
    EXPECT_EQ(result.imagesConvertedToGrayscale, 1u);
    EXPECT_GE(result.duration, 0.0);
    // With three images the per-image reports are 1/3 * 95 + 5 ≈ 36.67, 2/3 * 95 + 5 ≈ 68.33 and
    // 3/3 * 95 + 5 = 100.
    expect_progress(run_result.progress,
                    {{0, 0, 0}, {5, 0, 3}, {(1.0 / 3 * 95 + 5), 1, 3}, {(2.0 / 3 * 95 + 5), 2, 3}, {100, 3, 3}});

    EXPECT_TRUE(qpdf_check_passes(path("out.pdf")));
    QPDF out;
    out.processFile(path("out.pdf").c_str());
    // Even though the input was forced to 1.4.
    EXPECT_EQ(out.getPDFVersion(), "1.7");
    EXPECT_TRUE(out.getXRefTable().size() > 0);
    auto images = images_of(out);
    ASSERT_EQ(images.size(), 3u);
    for (auto& image : images) {
        EXPECT_TRUE(image.getDict().getKey("/Filter").isNameAndEquals("/DCTDecode"));
        EXPECT_EQ(image.getDict().getKey("/BitsPerComponent").getIntValue(), 8);
    }
    // The gray-as-RGB image is the one counted in imagesConvertedToGrayscale.
    EXPECT_TRUE(images[2].getDict().getKey("/ColorSpace").isNameAndEquals("/DeviceGray"));
    EXPECT_TRUE(images[0].getDict().getKey("/ColorSpace").isNameAndEquals("/DeviceRGB"));
    // An intermediate file left in the folder would show up here.
    EXPECT_EQ(other_files({"in.pdf", "out.pdf"}), std::vector<std::string>{});
}

TEST_F(CompressTest, ProgressCountsSuccessesNotCandidates) {
    PdfBuilder pdf;
    pdf.add_image_page(pdf.add_image(image(64, 48, noise(64, 48, 3))));
    pdf.add_image_page(pdf.add_image(given(8, 8, "broken", "FlateDecode")));
    pdf.add_image_page(pdf.add_image(image(64, 48, noise(64, 48, 3, 5))));
    pdf.save(dir_.file("in.pdf"));
    auto r = run(settings(Preset::Maximum));
    ASSERT_TRUE(r.result.ok()) << r.result.error();
    EXPECT_EQ(r.result->imagesProcessed, 2u);
    const double one = 1.0 / 3 * 95 + 5, two = 2.0 / 3 * 95 + 5;
    // The broken middle image still gets a report, but it repeats 36.67 instead of advancing, and
    // the run ends at 68.33 rather than 100, because only 2 of the 3 candidates succeed.
    expect_progress(r.progress, {{0, 0, 0}, {5, 0, 3}, {one, 1, 3}, {one, 1, 3}, {two, 2, 3}});
}

TEST_F(CompressTest, DocumentWithoutCandidates) {
    PdfBuilder pdf;
    // Four non-candidates: a 3 x 3 image, a 1-bit gray image, an image whose width is an indirect
    // reference and a CCITT fax image.
    pdf.add_image_page(pdf.add_image(image(3, 3)));
    ImageSpec bilevel = image(16, 16);
    bilevel.color_space = ColorSpace::gray();
    bilevel.bits_per_component = 1;
    pdf.add_image_page(pdf.add_image(bilevel));
    auto referenced = pdf.add_image(image(16, 16));
    // Replaces the direct /Width integer with a reference to a separate object that holds 16.
    referenced.getDict().replaceKey("/Width", pdf.add_object("16"));
    pdf.add_image_page(referenced);
    pdf.add_image_page(pdf.add_image(given(16, 16, "fax", "CCITTFaxDecode")));
    pdf.add_text_page();
    pdf.save(dir_.file("in.pdf"));
    auto r = run(settings(Preset::Quality));
    ASSERT_TRUE(r.result.ok()) << r.result.error();
    EXPECT_EQ(r.result->imagesProcessed, 0u);
    // No candidates, so progress ends at 5 with a total of 0 and never reaches 100.
    expect_progress(r.progress, {{0, 0, 0}, {5, 0, 0}});
    EXPECT_TRUE(qpdf_check_passes(path("out.pdf")));
}

TEST_F(CompressTest, ResolutionBelow72ShrinksForEveryImagePreset) {
    PdfBuilder pdf;
    pdf.add_image_page(pdf.add_image(image(100, 50, noise(100, 50, 3))));
    pdf.save(dir_.file("in.pdf"));
    for (Preset preset : {Preset::Maximum, Preset::Balanced, Preset::Quality}) {
        // At 36 dpi the 100-pixel width is expected to halve to 50; dpi 0 is expected to leave it
        // at 100.
        for (auto [dpi, width] : {std::pair{36u, 50}, {0u, 100}}) {
            SCOPED_TRACE(std::string(preset == Preset::Maximum ? "maximum" : "other") + " dpi " + std::to_string(dpi));
            CompressSettings s = settings(preset);
            s.dpi = dpi;
            auto r = run(s);
            ASSERT_TRUE(r.result.ok()) << r.result.error();
            QPDF out;
            out.processFile(path("out.pdf").c_str());
            auto images = images_of(out);
            ASSERT_EQ(images.size(), 1u);
            EXPECT_EQ(images[0].getDict().getKey("/Width").getIntValue(), width);
        }
    }
}

TEST_F(CompressTest, FailuresBeforeAnyWork) {
    write_file(dir_.file("text.pdf"), "this is not a PDF file at all\n");
    PdfBuilder locked;
    locked.add_text_page();
    locked.save(dir_.file("locked.pdf"), SaveOptions().encrypted(Encryption::Revision::R6));
    PdfBuilder password;
    password.add_text_page();
    password.save(dir_.file("password.pdf"), SaveOptions().encrypted(Encryption::Revision::R6, "secret"));

    auto missing = run(settings(Preset::None, "absent.pdf"));
    ASSERT_FALSE(missing.result.ok());
    // A missing input fails with the system's error text and before any progress report.
    EXPECT_EQ(missing.result.error(), "Cannot read input file: No such file or directory (os error 2)");
    EXPECT_TRUE(missing.progress.empty());

    for (Preset preset : {Preset::None, Preset::Maximum, Preset::Balanced, Preset::Quality, Preset::Ultra}) {
        for (const char* input : {"locked.pdf", "password.pdf"}) {
            auto r = run(settings(preset, input));
            ASSERT_FALSE(r.result.ok());
            // Both encryption variants fail with the same code under every preset, with no report
            // and no output file.
            EXPECT_EQ(r.result.error(), "ENCRYPTED_PDF");
            EXPECT_TRUE(r.progress.empty());
            EXPECT_FALSE(fs::exists(path("out.pdf")));
        }
    }

    auto not_pdf = run(settings(Preset::Balanced, "text.pdf"));
    ASSERT_FALSE(not_pdf.result.ok());
    EXPECT_TRUE(not_pdf.result.error().starts_with("QPDF failed to open PDF: ")) << not_pdf.result.error();
    // A file that QPDF cannot open leaves nothing new in the folder.
    EXPECT_EQ(other_files({"text.pdf", "locked.pdf", "password.pdf"}), std::vector<std::string>{});

    // Preset None copies the bytes without parsing them, so even a non-PDF input is copied, with
    // one report of 100.
    auto copied = run(settings(Preset::None, "text.pdf"));
    ASSERT_TRUE(copied.result.ok()) << copied.result.error();
    EXPECT_EQ(read_file(path("out.pdf")), read_file(path("text.pdf")));
    EXPECT_EQ(copied.result->imagesProcessed, 0u);
    expect_progress(copied.progress, {{100, 0, 0}});
}

TEST_F(CompressTest, NoneWithRecognitionReportsSeventy) {
    write_photo_document();
    CompressSettings s = settings(Preset::None);
    s.ocr = true;
    auto r = run(s);
    ASSERT_TRUE(r.result.ok()) << r.result.error();
    ASSERT_FALSE(r.progress.empty());
    // With recognition on, the first report is 70 rather than 0.
    EXPECT_DOUBLE_EQ(r.progress.front().percent, 70.0);
    EXPECT_EQ(r.result->imagesProcessed, 0u);
}

TEST_F(CompressTest, CancellationKeepsWhatStoodAtTheOutputPath) {
    write_photo_document();
    write_file(dir_.file("out.pdf"), "the user's earlier file");
    auto r = run(settings(Preset::Balanced), /*cancelled=*/true);
    ASSERT_FALSE(r.result.ok());
    EXPECT_EQ(r.result.error(), "Compression cancelled");
    // With the flag already set, the run stops after the two opening reports, before any image.
    expect_progress(r.progress, {{0, 0, 0}, {5, 0, 3}});
    // A cancelled run leaves the earlier file at the output path untouched.
    EXPECT_EQ(read_file(path("out.pdf")), "the user's earlier file");
    EXPECT_EQ(other_files({"in.pdf", "out.pdf"}), std::vector<std::string>{});
}

// A cancel that comes after the last image or page, while the output is still
// being written, is final too: nothing replaces what stood at the output path.
TEST_F(CompressTest, CancellationWhileTheOutputIsWrittenReplacesNothing) {
    write_photo_document();
    for (Preset preset : {Preset::Balanced, Preset::Ultra}) {
        SCOPED_TRACE(preset_name(preset));
        write_file(dir_.file("out.pdf"), "the user's earlier file");
        std::atomic<bool> flag{false};
        auto result = compress(
            settings(preset), [&](const ProgressInfo& p) { flag = flag || p.percent >= 90.0; }, flag);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), "Compression cancelled");
        EXPECT_EQ(read_file(path("out.pdf")), "the user's earlier file");
        EXPECT_EQ(other_files({"in.pdf", "out.pdf"}), std::vector<std::string>{});
    }
}

// Enough images of different sizes, some broken, that several workers finish
// them out of order: each result still lands on its own image, and progress
// and cancellation follow the images' order.
class ManyImagesTest : public CompressTest {
protected:
    static constexpr int kImages = 24;
    // Images 3, 8, 13, 18 and 23 are broken, so 19 of the 24 succeed.
    static bool broken(int i) { return i % 5 == 3; }
    // Widths range from 16 to 96 in steps of 8; for example i = 1 gives 16 + 8 * 7 = 72 and i = 2
    // gives 16 + 8 * 3 = 40.
    static int width_of(int i) { return 16 + 8 * ((i * 7) % 11); }

    void write_many_images() {
        PdfBuilder pdf;
        for (int i = 0; i < kImages; ++i) {
            const int w = width_of(i);
            // A distinct seed per image keeps their samples apart.
            pdf.add_image_page(broken(i) ? pdf.add_image(given(w, 20, "broken", "FlateDecode"))
                                         : pdf.add_image(image(w, 20, noise(w, 20, 3, 40 + i))));
        }
        pdf.save(dir_.file("in.pdf"));
    }

    // Progress of a run that stops (or not) after `taken` images.
    static std::vector<ProgressInfo> expected_progress(int taken) {
        // The two opening reports, 0 and 5, come before any image.
        std::vector<ProgressInfo> expected{{0, 0, 0}, {5, 0, kImages}};
        std::uint32_t done = 0;
        for (int i = 0; i < taken; ++i) {
            // A broken image repeats the previous percentage instead of advancing it.
            if (!broken(i)) ++done;
            // For example, after images 0 to 3 done is 3, so the report is 3/24 * 95 + 5 ≈ 16.875.
            expected.push_back({(static_cast<double>(done) / kImages) * 95 + 5, done, kImages});
        }
        return expected;
    }
};

TEST_F(ManyImagesTest, ResultsLandOnTheirOwnImagesInOrder) {
    write_many_images();
    auto r = run(settings(Preset::Balanced));
    ASSERT_TRUE(r.result.ok()) << r.result.error();
    expect_progress(r.progress, expected_progress(kImages));
    QPDF out;
    out.processFile(path("out.pdf").c_str());
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(out).getAllPages();
    ASSERT_EQ(pages.size(), std::size_t{kImages});
    for (int i = 0; i < kImages; ++i) {
        SCOPED_TRACE(i);
        // Each page holds exactly one image, so the first entry of getImages() is that image.
        QPDFObjectHandle picture = pages[i].getImages().begin()->second;
        EXPECT_EQ(picture.getDict().getKey("/Width").getIntValue(), width_of(i));
        // Broken images keep their original filter, so only the others should be DCT.
        EXPECT_EQ(picture.getDict().getKey("/Filter").isNameAndEquals("/DCTDecode"), !broken(i));
    }
}

TEST_F(ManyImagesTest, CancellationMidRunStopsAtTheNextImage) {
    write_many_images();
    write_file(dir_.file("out.pdf"), "the user's earlier file");
    for (int cancel_after : {1, 9}) {
        SCOPED_TRACE(cancel_after);
        std::vector<ProgressInfo> progress;
        std::atomic<bool> flag{false};
        auto result = compress(
            settings(Preset::Balanced),
            [&](const ProgressInfo& p) {
                progress.push_back(p);
                // 2 + cancel_after is the two opening reports plus one per image, so the flag is
                // raised right after the report for image cancel_after.
                if (progress.size() == std::size_t(2 + cancel_after)) flag = true;
            },
            flag);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), "Compression cancelled");
        // The run must stop at the next image, so no report follows the one that raised the flag.
        expect_progress(progress, expected_progress(cancel_after));
        EXPECT_EQ(read_file(path("out.pdf")), "the user's earlier file");
        EXPECT_EQ(other_files({"in.pdf", "out.pdf"}), std::vector<std::string>{});
    }
}

TEST_F(CompressTest, InputIsNeverHarmed) {
    write_photo_document();
    const std::string original = read_file(path("in.pdf"));

    // "none" onto itself leaves the file as it is.
    auto same = run(settings(Preset::None, "in.pdf", "in.pdf"));
    ASSERT_TRUE(same.result.ok()) << same.result.error();
    // With None, an output path equal to the input does not change the input.
    EXPECT_EQ(read_file(path("in.pdf")), original);

    // The input named as the intermediate file of another output is not overwritten.
    write_file(dir_.file("out.pdf.tmp"), original);
    // The input sits at the name out.pdf.tmp, next to the output out.pdf.
    auto beside = run(settings(Preset::Balanced, "out.pdf.tmp", "out.pdf"));
    ASSERT_TRUE(beside.result.ok()) << beside.result.error();
    EXPECT_EQ(read_file(path("out.pdf.tmp")), original);
    EXPECT_TRUE(qpdf_check_passes(path("out.pdf")));

    // Any stage that would replace the input with its result refuses, through a link too.
    fs::create_symlink(path("in.pdf"), path("link.pdf"));
    for (auto [preset, ocr] : {std::pair{Preset::Balanced, false}, {Preset::Ultra, false}, {Preset::None, true}}) {
        CompressSettings over = settings(preset, "in.pdf", "link.pdf");
        over.ocr = ocr;
        auto r = run(over);
        ASSERT_FALSE(r.result.ok());
        // Each refusal happens before any progress report, for image presets and for recognition
        // alike.
        EXPECT_EQ(r.result.error(), "The output file must not be the input file");
        EXPECT_TRUE(r.progress.empty());
    }
    EXPECT_EQ(read_file(path("in.pdf")), original);
    EXPECT_EQ(other_files({"in.pdf", "link.pdf", "out.pdf", "out.pdf.tmp"}), std::vector<std::string>{});
}

TEST_F(CompressTest, RelativeOutputPathIsAnsweredAsGiven) {
    write_photo_document();
    const fs::path previous = fs::current_path();
    fs::current_path(dir_.path());
    auto result = compress_file("in.pdf", "./rel.pdf", Preset::Maximum);
    // The working folder is restored before any ASSERT can return early, so later tests do not run
    // in the temporary folder.
    fs::current_path(previous);
    ASSERT_TRUE(result.ok()) << result.error();
    // The reported path is the relative string as it was given, not an absolute path.
    EXPECT_EQ(result->outputPath, "./rel.pdf");
    EXPECT_TRUE(fs::exists(dir_.file("rel.pdf")));
}

// The most this process held resident so far, in MB.
double peak_resident_mb() {
    // /proc/self/status reports VmHWM, the peak resident size, in kB.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024;
    // Returns -1 when the line is not found, for example where /proc is not available.
    return -1;
}

// zlib data of `data` in stored blocks: made at once, however large.
std::string zlib_stored(const std::string& data) {
    std::string out("\x78\x01", 2);
    // The at == 0 condition makes empty data still produce one final empty block.
    for (std::size_t at = 0; at == 0 || at < data.size(); at += 65535) {
        // 65535 is the most a stored block can hold; for 36,003,000 bytes that is 550 blocks, the
        // last one partly full.
        const std::size_t size = std::min<std::size_t>(65535, data.size() - at);
        const bool last = at + size >= data.size();
        // The first byte of each block marks whether it is the last one.
        out += static_cast<char>(last ? 1 : 0);
        // Each block's length is written little-endian, followed by its ones' complement.
        for (const std::size_t value : {size, size ^ 0xFFFF}) {
            out += static_cast<char>(value & 0xFF);
            out += static_cast<char>(value >> 8 & 0xFF);
        }
        out.append(data, at, size);
    }
    std::uint32_t a = 1, b = 0;
    for (const unsigned char c : data) {
        // The Adler-32 checksum of the uncompressed data is computed here and appended big-endian,
        // as zlib requires.
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    for (const int shift : {24, 16, 8, 0}) out += static_cast<char>(((b << 16 | a) >> shift) & 0xFF);
    return out;
}

// The parent names the file it made for the child that compresses it.
constexpr const char* kLargeImageVariable = "ZANTREL_TEST_LARGE_FLATE_IMAGE";

// Runs in a fresh process (see below), on the file its parent made.
TEST(StreamedImagesTest, DISABLED_ALargeFlateImageTakesLittleMemory) {
    const char* named = std::getenv(kLargeImageVariable);
    // The variable is only set by the parent test, so running this test directly fails here.
    ASSERT_NE(named, nullptr);
    const fs::path input = named;
    // The peak so far is subtracted so the limit measures only the compression's own growth.
    const double before = peak_resident_mb();
    auto result = compress_file(input, input.string() + ".out.pdf", Preset::Balanced);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->imagesProcessed, 1u);
    // The allowance of 12 MB is a third of the 36 MB of samples.
    EXPECT_LT(peak_resident_mb() - before, 12.0) << "MB of peak growth for an image of 36 MB of samples";
}

// A 4000 x 3000 RGB image under PNG predictors, 36 MB stored and 36 MB of samples,
// is recompressed without either held whole.
TEST(StreamedImagesTest, ALargeFlateImageIsRecompressedWithoutItsBytesHeldWhole) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the address sanitizer's allocator holds freed blocks back on purpose";
#endif
    constexpr int kWidth = 4000, kHeight = 3000;
    // A ramp along the first row, each row below one step up from the one above.
    std::string filtered;
    // Each row is 4000 * 3 = 12,000 sample bytes plus one predictor tag byte, 36,003,000 bytes in
    // total.
    filtered.reserve(std::size_t{kWidth * 3 + 1} * kHeight);
    for (int y = 0; y < kHeight; ++y) {
        // These are the PNG filter types, Sub for the first row and Up for the rest, so every row
        // decodes to the one above plus one.
        filtered += static_cast<char>(y == 0 ? 1 : 2);
        filtered.append(kWidth * 3, '\x01');
    }
    ImageSpec spec = given(kWidth, kHeight, zlib_stored(filtered), "/FlateDecode");
    // Colors 3 and Columns 4000 match the RGB image's 4000-pixel width.
    spec.entries = {{"/DecodeParms", "<< /Predictor 15 /Colors 3 /Columns 4000 >>"}};
    // Releases the 36 MB buffer before building the document.
    filtered = {};
    TempDir dir;
    const fs::path input = dir.file("large.pdf");
    {
        PdfBuilder pdf;
        pdf.add_image_page(pdf.add_image(spec));
        // Drops the spec's copy of the encoded data once the image has been added.
        spec = {};
        pdf.save(input);
    }
    // The child is this same test binary, so its peak memory excludes the 36 MB that the parent
    // used to build the input.
    auto self = platform::executable_path();
    ASSERT_TRUE(self);
    ::setenv(kLargeImageVariable, input.c_str(), 1);
    auto run =
        platform::run_child_process({self->string(), "--gtest_also_run_disabled_tests",
                                     "--gtest_filter=StreamedImagesTest.DISABLED_ALargeFlateImageTakesLittleMemory"});
    ::unsetenv(kLargeImageVariable);
    ASSERT_TRUE(run) << run.error();
    EXPECT_TRUE(run->exited_normally);
    // The child's output is shown on failure, since the child's own assertion messages appear only
    // there.
    EXPECT_EQ(run->exit_status, 0) << run->standard_output;
}

}  // namespace
}  // namespace zantrel::pdf
