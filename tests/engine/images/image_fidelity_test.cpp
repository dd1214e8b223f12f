// Every image preset must leave a page looking as it did, up to the JPEG loss of
// the preset: each fixture here is an image that is easy to get wrong, and the
// test compares the rendered pages of the input and of the output.
#include "engine/analysis/probe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>

#include "support/compress_file.h"
#include "support/image_files.h"
#include "support/pdf_builder.h"
#include "support/temp_dir.h"

namespace zantrel::pdf {
namespace {

namespace fs = std::filesystem;
using namespace zantrel::fixtures;

constexpr int kSide = 64;

// A smooth picture with a little grain: it deflates badly, so every preset
// re-encodes it, and JPEG keeps it close to the original.
std::string photo(int channels, unsigned seed = 5) {
    std::mt19937 generator(seed);
    std::string out;
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            for (int c = 0; c < channels; ++c) {
                const int base = c == 0 ? 40 + 2 * x : c == 1 ? 40 + 2 * y : 200 - x - y / 2;
                out += static_cast<char>(std::clamp(base + static_cast<int>(generator() % 12), 0, 255));
            }
        }
    }
    return out;
}

// A page of 144 x 144 points, blue, with the image drawn over most of it: what
// the image leaves transparent shows blue.
void save_page_with(PdfBuilder& pdf, QPDFObjectHandle image, const fs::path& path) {
    PageSpec page;
    page.width = page.height = 144;
    page.contents = {"0 0 1 rg 0 0 144 144 re f q 128 0 0 128 8 8 cm /Im0 Do Q\n"};
    page.images = {{"/Im0", image}};
    pdf.add_page(page);
    pdf.save(path);
}

// The page rendered at 72 dpi as 8-bit RGB samples, or gray ones.
std::string render(const fs::path& pdf, const fs::path& stem, bool gray) {
    const std::string command = std::string("pdftoppm -r 72 -singlefile ") + (gray ? "-gray '" : "'") + pdf.string() +
                                "' '" + stem.string() + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) return {};
    std::string bytes = read_file(stem.string() + (gray ? ".pgm" : ".ppm"));
    std::istringstream in(bytes);
    std::string magic;
    int width = 0, height = 0, maximum = 0;
    in >> magic >> width >> height >> maximum;
    in.get();
    if (magic != (gray ? "P5" : "P6") || maximum != 255) return {};
    return bytes.substr(static_cast<std::size_t>(in.tellg()));
}

// Mean absolute difference of two renders, on the 0 to 255 scale.
double mean_difference(const std::string& a, const std::string& b) {
    if (a.size() != b.size() || a.empty()) return 255.0;
    double total = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        total += std::abs(static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]));
    }
    return total / static_cast<double>(a.size());
}

// The largest change among the pixels that show the page's background in `before`
// (the color of its corner): what an image leaves transparent must stay so.
int largest_background_change(const std::string& before, const std::string& after, int channels) {
    if (before.size() != after.size() || before.empty()) return 255;
    const std::string background = before.substr(0, static_cast<std::size_t>(channels));
    int largest = 0;
    for (std::size_t at = 0; at < before.size(); at += static_cast<std::size_t>(channels)) {
        if (before.compare(at, static_cast<std::size_t>(channels), background) != 0) continue;
        for (int c = 0; c < channels; ++c) {
            largest = std::max(largest, std::abs(static_cast<unsigned char>(after[at + c]) -
                                                 static_cast<unsigned char>(before[at + c])));
        }
    }
    return largest;
}

struct Fixture {
    const char* name;
    std::function<QPDFObjectHandle(PdfBuilder&)> image;
    // Whether the presets may re-encode the image; the others must leave it as it was.
    bool recompressed;
};

class ImageFidelity : public ::testing::TestWithParam<Fixture> {
protected:
    TempDir dir_;
};

TEST_P(ImageFidelity, EveryPresetKeepsThePageLookingTheSame) {
    const Fixture& fixture = GetParam();
    const fs::path input = dir_.file("in.pdf");
    {
        PdfBuilder pdf;
        save_page_with(pdf, fixture.image(pdf), input);
    }

    struct PresetCase {
        Preset preset;
        bool gray;
        double tolerance;
        const char* name;
    } presets[] = {{Preset::Maximum, false, 5.0, "maximum"},
                   {Preset::Quality, false, 3.0, "quality"},
                   {Preset::Balanced, true, 3.0, "balanced, grey"}};
    for (const auto& p : presets) {
        SCOPED_TRACE(p.name);
        CompressSettings settings = compress_settings(input, dir_.file("out.pdf"), p.preset);
        settings.forceGrayscale = p.gray;
        auto result = compress_file(settings);
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(result->imagesProcessed, fixture.recompressed ? 1u : 0u);

        // Turning images gray is a wanted change: those pages are compared in gray.
        const std::string before = render(input, dir_.file("in"), p.gray);
        const std::string after = render(settings.outputPath, dir_.file("out"), p.gray);
        ASSERT_FALSE(before.empty());
        EXPECT_LE(mean_difference(before, after), p.tolerance);
        EXPECT_LE(largest_background_change(before, after, p.gray ? 1 : 3), 2);
    }
}

// The page of `save_page_with`, laid out by hand with the image's /Length written as `length`.
std::string page_with_image_length(const std::string& samples, const std::string& length) {
    const std::string data = zlib_compress(samples);
    RawPdf raw;
    raw.objects = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 144 144] /Resources << /XObject << /Im0 5 0 R >> >> "
                   "/Contents 4 0 R >>",
                   RawPdf::stream_object("", "0 0 1 rg 0 0 144 144 re f q 128 0 0 128 8 8 cm /Im0 Do Q"),
                   "<< /Type /XObject /Subtype /Image /Width 64 /Height 64 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                   "/Filter /FlateDecode /Length " +
                       length + " >>\nstream\n" + data + "\nendstream"};
    return raw.bytes();
}

TEST(ImageFidelityOfDamagedFiles, AnImageWhoseLengthNamesItselfIsKept) {
    TempDir dir;
    const std::string samples = photo(3);
    write_file(dir.file("sound.pdf"), page_with_image_length(samples, std::to_string(zlib_compress(samples).size())));
    write_file(dir.file("in.pdf"), page_with_image_length(samples, "5 0 R"));
    for (Preset preset : {Preset::Maximum, Preset::Quality}) {
        auto result = compress_file(dir.file("in.pdf"), dir.file("out.pdf"), preset);
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(result->imagesProcessed, 1u);
        // The output shows what the file meant to show.
        const std::string expected = render(dir.file("sound.pdf"), dir.file("sound"), false);
        ASSERT_FALSE(expected.empty());
        EXPECT_LE(mean_difference(expected, render(dir.file("out.pdf"), dir.file("out"), false)), 5.0);
    }
    // The analysis counts the image that the presets keep.
    auto meta = probe(dir.file("in.pdf").string());
    ASSERT_TRUE(meta.ok()) << meta.error();
    EXPECT_EQ(meta->imageCount, 1u);
}

ImageSpec flate(ColorSpace space, std::string samples, std::map<std::string, std::string> entries = {}) {
    ImageSpec spec;
    spec.width = spec.height = kSide;
    spec.color_space = std::move(space);
    spec.samples = std::move(samples);
    spec.entries = std::move(entries);
    return spec;
}

ImageSpec given(std::string data, std::vector<std::string> filters, std::map<std::string, std::string> entries = {}) {
    ImageSpec spec;
    spec.width = spec.height = kSide;
    spec.encoding = Encoding::Given;
    spec.data = std::move(data);
    spec.filters = std::move(filters);
    spec.entries = std::move(entries);
    return spec;
}

// A photo with a square of pure green in its middle, the color its key mask hides.
std::string photo_with_keyed_square() {
    std::string samples = photo(3);
    for (int y = 20; y < 44; ++y) {
        for (int x = 20; x < 44; ++x)
            samples.replace(static_cast<std::size_t>(y * kSide + x) * 3, 3, std::string("\x00\xFF\x00", 3));
    }
    return samples;
}

// A JPEG that carries a large application segment (a profile, a thumbnail) of
// bytes that do not deflate: longer than the raw samples it decodes to.
std::string padded_jpeg(const std::string& samples, int channels) {
    const std::string jpeg = jpeg_encode(samples, kSide, kSide, channels, 90);
    std::mt19937 generator(3);
    std::string segment = "\xFF\xEF";
    const std::size_t length = 16000;
    segment += static_cast<char>(length >> 8);
    segment += static_cast<char>(length & 0xFF);
    for (std::size_t i = 2; i < length; ++i) segment += static_cast<char>(generator() & 0xFF);
    return jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

// A soft mask that fades the picture out towards its edges, with grain.
std::string vignette() {
    std::mt19937 generator(11);
    std::string out;
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            const double distance = std::hypot(x - kSide / 2.0, y - kSide / 2.0) / (kSide / 2.0);
            const int grain = static_cast<int>(generator() % 16) - 8;
            out += static_cast<char>(std::clamp(static_cast<int>(255 * (1.2 - distance)) + grain, 0, 255));
        }
    }
    return out;
}

// A cut-out: nothing shows outside a circle, the grain of a scan inside it.
std::string cut_out() {
    std::mt19937 generator(13);
    std::string out;
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            const bool inside = std::hypot(x - kSide / 2.0, y - kSide / 2.0) < kSide / 2.5;
            out += static_cast<char>(inside ? 215 + static_cast<int>(generator() % 40) : 0);
        }
    }
    return out;
}

QPDFObjectHandle photo_under_soft_mask(PdfBuilder& pdf, std::string mask_samples) {
    auto mask = pdf.add_image(flate(ColorSpace::gray(), std::move(mask_samples)));
    auto image = pdf.add_image(flate(ColorSpace::rgb(), photo(3)));
    image.getDict().replaceKey("/SMask", mask);
    return image;
}

// A picture whose three channels are the same: it is turned grey.
std::string grey_as_rgb(unsigned seed) {
    std::string out;
    for (char sample : photo(1, seed)) out += std::string(3, sample);
    return out;
}

// Two pictures share one soft mask with a /Matte. Whether one of them turns grey
// or both do, each keeps a mask whose /Matte has an entry per colour component of
// its own colours, and the page looks as it did.
TEST(ImageFidelityOfSharedMasks, AMattedMaskSharedByTwoPicturesStaysRightForEach) {
    for (bool both_grey : {false, true}) {
        SCOPED_TRACE(both_grey ? "both turn grey" : "one turns grey");
        TempDir dir;
        {
            PdfBuilder pdf;
            auto mask = pdf.add_image(flate(ColorSpace::gray(), vignette(), {{"/Matte", "[0.2 0.4 0.6]"}}));
            auto first = pdf.add_image(flate(ColorSpace::rgb(), grey_as_rgb(5)));
            auto second = pdf.add_image(flate(ColorSpace::rgb(), both_grey ? grey_as_rgb(7) : photo(3)));
            first.getDict().replaceKey("/SMask", mask);
            second.getDict().replaceKey("/SMask", mask);
            PageSpec page;
            page.width = page.height = 144;
            page.contents = {
                "0 0 1 rg 0 0 144 144 re f q 64 0 0 64 4 40 cm /Im0 Do Q q 64 0 0 64 76 40 cm /Im1 Do Q\n"};
            page.images = {{"/Im0", first}, {"/Im1", second}};
            pdf.add_page(page);
            pdf.save(dir.file("in.pdf"));
        }
        CompressSettings settings;
        settings.inputPath = dir.file("in.pdf").string();
        settings.outputPath = dir.file("out.pdf").string();
        settings.preset = Preset::Balanced;
        std::atomic<bool> cancel{false};
        auto result = compress(settings, nullptr, cancel);
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(result->imagesProcessed, 2u);
        EXPECT_EQ(result->imagesConvertedToGrayscale, both_grey ? 2u : 1u);

        QPDF out;
        out.processFile(settings.outputPath.c_str());
        QPDFObjectHandle page = out.getAllPages().at(0);
        QPDFObjectHandle images = page.getKey("/Resources").getKey("/XObject");
        for (const char* name : {"/Im0", "/Im1"}) {
            SCOPED_TRACE(name);
            QPDFObjectHandle image = images.getKey(name).getDict();
            const int components = image.getKey("/ColorSpace").isNameAndEquals("/DeviceGray") ? 1 : 3;
            EXPECT_EQ(image.getKey("/SMask").getDict().getKey("/Matte").getArrayNItems(), components);
        }
        const std::string before = render(dir.file("in.pdf"), dir.file("in"), false);
        ASSERT_FALSE(before.empty());
        // Where the mask is faint, undoing the matte magnifies the JPEG's loss: two
        // grey copies lose more than one.
        EXPECT_LE(mean_difference(before, render(settings.outputPath, dir.file("out"), false)), both_grey ? 5.0 : 3.0);
    }
}

const std::string kLab = "[/Lab << /WhitePoint [0.9505 1 1.089] /Range [-100 100 -100 100] >>]";

INSTANTIATE_TEST_SUITE_P(
    Fixtures, ImageFidelity,
    ::testing::Values(
        Fixture{"rgb", [](PdfBuilder& pdf) { return pdf.add_image(flate(ColorSpace::rgb(), photo(3))); }, true},
        Fixture{"jpeg_inside_flate",
                [](PdfBuilder& pdf) {
                    return pdf.add_image(given(zlib_compress(padded_jpeg(photo(3), 3)), {"FlateDecode", "DCTDecode"}));
                },
                true},
        Fixture{"rgba_jpx",
                [](PdfBuilder& pdf) {
                    return pdf.add_image(given(jpx_encode(kSide, kSide, 4, 8, Jpeg2000Kind::Jp2File), {"JPXDecode"},
                                               {{"/ColorSpace", ""}, {"/SMaskInData", "1"}}));
                },
                false},
        Fixture{"lab", [](PdfBuilder& pdf) { return pdf.add_image(flate(ColorSpace::pdf_syntax(kLab), photo(3))); },
                false},
        Fixture{
            "indexed_lab",
            [](PdfBuilder& pdf) {
                std::string palette;
                for (int i = 0; i < 256; ++i) {
                    palette += std::string{static_cast<char>(i), static_cast<char>(i / 2), static_cast<char>(255 - i)};
                }
                return pdf.add_image(flate(ColorSpace::indexed(kLab, 255, palette), photo(1)));
            },
            false},
        Fixture{"colour_key_mask",
                [](PdfBuilder& pdf) {
                    return pdf.add_image(
                        flate(ColorSpace::rgb(), photo_with_keyed_square(), {{"/Mask", "[0 0 255 255 0 0]"}}));
                },
                false},
        // The photo is re-encoded, its soft mask is kept as it was.
        Fixture{"soft_mask", [](PdfBuilder& pdf) { return photo_under_soft_mask(pdf, vignette()); }, true},
        Fixture{"cut_out_soft_mask", [](PdfBuilder& pdf) { return photo_under_soft_mask(pdf, cut_out()); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zantrel::pdf
