/*
 * Tests the recompression of a single image stream in three stages: read_image_for_recompression
 * builds a job from the stream and its resolved colour info, recompress_samples turns that job
 * into a JPEG, and write_recompressed_image puts the JPEG back into the stream's data and
 * dictionary. The tests also cover is_effectively_grayscale, which decides when a picture may be
 * stored gray. Each test builds its images in the fixture's own PdfBuilder and compares the stored
 * bytes and the dictionary before and after. Refused and failing images are checked to keep both
 * exactly as they were. The last tests read stored bytes straight from a saved file through a
 * StoredLocation, and undo chains of filters.
 */
#include "engine/images/image_recompression.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <jpeglib.h>
#include <qpdf/QPDF.hh>

#include "engine/images/image_decoding.h"
#include "engine/images/jpeg_encoding.h"
#include "support/expect_message.h"
#include "support/image_files.h"
#include "support/pdf_builder.h"
#include "support/temp_dir.h"

namespace zantrel::pdf {
namespace {

using namespace zantrel::fixtures;

// The three steps as the compression runs them on one image: decoded, shrunk below 72 dpi,
// turned gray when asked (or when it already is, with `auto_gray`), and written back only
// when the JPEG is strictly smaller. Answers whether the image was turned gray.
Result<bool> recompress_image(QPDFObjectHandle stream, std::uint8_t quality, bool force_gray, bool auto_gray,
                              std::optional<ImageColorInfo> color_info, double dpi) {
    // The colour info must already be resolved by the caller: a Flate image given std::nullopt
    // fails with "Color info not pre-resolved", as the failure test shows.
    auto job = read_image_for_recompression(stream, std::move(color_info));
    if (!job) return fail(job.error());
    // The braces fill RecompressionSettings in the order quality, force_gray, auto_gray, dpi, the
    // same order the settings literal of the stored-bytes test uses.
    auto image = recompress_samples(*job, {quality, force_gray, auto_gray, dpi});
    if (!image) return fail(image.error());
    // Only this last step touches the stream. An error from either earlier step returns before it,
    // which is what lets the failure tests expect the stored bytes and dictionary unchanged.
    return write_recompressed_image(stream, std::move(*image));
}

// Each pixel is R = 100 + r_minus_g, G = 100, B = 100 - g_minus_b, so the two channel gaps are
// exactly the arguments; (5, 5) gives 105, 100, 95. The uint8 cast wraps out-of-range values:
// r_minus_g of 200 gives 300, stored as 44, which is still far from gray.
RasterImage rgb_image(std::uint32_t width, std::uint32_t height, int r_minus_g, int g_minus_b) {
    RasterImage image = blank_raster_image(width, height, 3);
    for (std::size_t i = 0; i < image.pixel_count(); ++i) {
        image.samples[i * 3] = static_cast<std::uint8_t>(100 + r_minus_g);
        image.samples[i * 3 + 1] = 100;
        image.samples[i * 3 + 2] = static_cast<std::uint8_t>(100 - g_minus_b);
    }
    return image;
}

// Writes one 8-bit RGB pixel by its index. It assumes a three-channel image with 8-bit samples.
void paint_pixel(RasterImage& image, std::size_t pixel, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    image.samples[pixel * 3] = r;
    image.samples[pixel * 3 + 1] = g;
    image.samples[pixel * 3 + 2] = b;
}

TEST(IsEffectivelyGrayscale, ThresholdsAndSampling) {
    EXPECT_TRUE(is_effectively_grayscale(rgb_image(16, 16, 5, 5)));
    EXPECT_TRUE(is_effectively_grayscale(rgb_image(16, 16, -5, -5)));
    EXPECT_FALSE(is_effectively_grayscale(rgb_image(16, 16, 6, 0)));
    EXPECT_FALSE(is_effectively_grayscale(rgb_image(16, 16, 0, 6)));
    // An image with no pixels is not judged gray.
    EXPECT_FALSE(is_effectively_grayscale(rgb_image(0, 16, 0, 0)));
    // A single channel counts as gray at both depths tried, while two channels (gray with alpha,
    // say) or four do not.
    EXPECT_TRUE(is_effectively_grayscale(blank_raster_image(3, 3, 1)));
    EXPECT_TRUE(is_effectively_grayscale(blank_raster_image(3, 3, 1, 16)));
    EXPECT_FALSE(is_effectively_grayscale(blank_raster_image(3, 3, 2)));
    EXPECT_FALSE(is_effectively_grayscale(blank_raster_image(3, 3, 4)));

    // 256 pixels are sampled whole: 244 gray ones pass, 243 do not.
    for (auto [gray, expected] : {std::pair{244, true}, {243, false}}) {
        // Pixels from index `gray` on are painted pure red. With 244 that leaves 12 coloured
        // pixels out of 256 and the image still passes; with 243, 13 are coloured and it fails.
        RasterImage image = rgb_image(256, 1, 0, 0);
        for (int i = gray; i < 256; ++i) paint_pixel(image, i, 200, 0, 0);
        EXPECT_EQ(is_effectively_grayscale(image), expected) << gray;
    }

    // A 1000 x 1000 image is judged on every 3,906th pixel only.
    RasterImage sampled_red = rgb_image(1000, 1000, 0, 0);
    // The wrap of the cast makes every pixel here (44, 100, 100), coloured. The loop below then
    // paints gray only the pixels the comment above names.
    RasterImage others_red = rgb_image(1000, 1000, 200, 0);
    // Paints pixel 0, 3906, 7812 and so on, 257 indices in all, up to 999,936.
    for (std::size_t i = 0; i < 1000000; i += 3906) {
        paint_pixel(sampled_red, i, 255, 0, 0);
        paint_pixel(others_red, i, 90, 90, 90);
    }
    EXPECT_FALSE(is_effectively_grayscale(sampled_red));
    EXPECT_TRUE(is_effectively_grayscale(others_red));

    // The fourth argument of 16 gives samples held in wide_samples. Only the first channel of each
    // pixel is raised, against the other two as blank_raster_image leaves them.
    RasterImage wide = blank_raster_image(4, 4, 3, 16);
    // A gap of 1280 is 5 × 256, the 8-bit limit of 5 seen above on the wide scale. The 1281 below
    // is one step past it and fails.
    for (std::size_t i = 0; i < wide.wide_samples.size(); i += 3) wide.wide_samples[i] = 1280;
    EXPECT_TRUE(is_effectively_grayscale(wide));
    for (std::size_t i = 0; i < wide.wide_samples.size(); i += 3) wide.wide_samples[i] = 1281;
    EXPECT_FALSE(is_effectively_grayscale(wide));
}

// Colour info for a plain three-channel, non-indexed image, handed in where a test does not
// resolve it from the dictionary.
std::optional<ImageColorInfo> plain_rgb() { return ImageColorInfo{.channels = 3, .indexed = std::nullopt}; }

// Random bytes from a fixed seed, so equal sizes give equal data on every call. They deflate
// badly, which makes the re-encoded JPEG smaller.
std::string noise(int width, int height, int channels) {
    std::mt19937 generator(11);
    std::string out(static_cast<std::size_t>(width) * height * channels, '\0');
    for (auto& c : out) c = static_cast<char>(generator() & 0xFF);
    return out;
}

// A smooth RGB picture with grain: it deflates badly and survives JPEG well.
std::string grainy(int width, int height) {
    // The fixed seed keeps the picture, and so every JPEG made from it, the same from run to run.
    std::mt19937 generator(5);
    std::string out;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Red rises with x, green with y, and blue falls with both, plus grain below 12. At
            // the 48 × 32 used below, red stays between 40 and 239, so the clamp does not cut
            // anything there.
            for (int base : {40 + 4 * x, 40 + 4 * y, 220 - 2 * x - 2 * y}) {
                out += static_cast<char>(std::clamp(base + static_cast<int>(generator() % 12), 0, 255));
            }
        }
    }
    return out;
}

// Rows of `row` bytes, each behind the PNG filter-type byte 0 (None).
std::string png_rows_none(const std::string& samples, std::size_t row) {
    std::string out;
    // Each row becomes one zero byte followed by `row` samples; 32 × 32 RGB gives 32 rows of 97
    // bytes. A last row shorter than `row` is copied as it is.
    for (std::size_t at = 0; at < samples.size(); at += row) out += '\0' + samples.substr(at, row);
    return out;
}

// Each noise byte is repeated for R, G and B. The content is gray while the samples are RGB.
std::string gray_as_rgb(int width, int height) {
    std::string out;
    for (char c : noise(width, height, 1)) out.append(3, c);
    return out;
}

// Every test adds its images to the fixture's own builder, so handles from the helpers stay valid
// for the whole test.
class RecompressImageTest : public ::testing::Test {
protected:
    // Takes raw samples and leaves the encoding to the builder's default. Extra dictionary entries
    // are passed in as PDF syntax.
    QPDFObjectHandle flate_image(int width, int height, const ColorSpace& space, std::string samples,
                                 std::map<std::string, std::string> entries = {}) {
        ImageSpec spec;
        spec.width = width;
        spec.height = height;
        spec.color_space = space;
        spec.samples = std::move(samples);
        spec.entries = std::move(entries);
        return pdf_.add_image(spec);
    }

    // Encoding::Given stores `data` as it is under the listed filters, so tests can hand in
    // broken, empty or chained data. No colour space is set here; the tests that need one add it
    // afterwards.
    QPDFObjectHandle given_image(int width, int height, std::string data, std::vector<std::string> filters) {
        ImageSpec spec;
        spec.width = width;
        spec.height = height;
        spec.encoding = Encoding::Given;
        spec.data = std::move(data);
        spec.filters = std::move(filters);
        return pdf_.add_image(spec);
    }

    // The stream's bytes still encoded, as a string. Tests compare these before and after, and
    // check the JPEG start marker FF D8.
    static std::string stored(QPDFObjectHandle stream) {
        auto data = stream.getRawStreamData();
        return {reinterpret_cast<const char*>(data->getBuffer()), data->getSize()};
    }

    // Resolves colour info the way a caller would. A resolution error becomes std::nullopt, which
    // reaches read_image_for_recompression as no info at all.
    static std::optional<ImageColorInfo> info_of(QPDFObjectHandle stream) {
        auto info = resolve_image_color_info(stream.getDict());
        if (!info) return std::nullopt;
        return *info;
    }

    // getIntValue of the key, used for /Width, /Height, /Length and /BitsPerComponent.
    static long long entry(QPDFObjectHandle stream, const char* key) {
        return stream.getDict().getKey(key).getIntValue();
    }

    PdfBuilder pdf_;
};

TEST_F(RecompressImageTest, ShrinksOnlyBelow72Dpi) {
    struct Case {
        int width, height;
        double dpi;
        long long new_width, new_height;
    } cases[] = {
        {100, 50, 150, 100, 50}, {100, 50, 72, 100, 50}, {100, 50, 36, 50, 25}, {20, 20, 1, 20, 20}, {5, 5, 54, 4, 4}};
    // Each case is width, height, dpi, then the expected width and height. 150 and 72 dpi keep 100
    // × 50, and 36 dpi halves it to 50 × 25. For 5 pixels at 54 dpi, 5 × 54 / 72 is 3.75 and comes
    // out as 4. The case at 1 dpi expects no shrink at all.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " at " + std::to_string(c.dpi));
        // Bytes after the end of the deflate data are never read; they make tiny images worth re-encoding.
        auto image = given_image(c.width, c.height,
                                 zlib_compress(noise(c.width, c.height, 3)) + std::string(4000, '\0'), {"FlateDecode"});
        // Quality 60 with no gray options, so the result must be false and the colour space stays
        // /DeviceRGB.
        auto gray = recompress_image(image, 60, false, false, plain_rgb(), c.dpi);
        ASSERT_TRUE(gray.ok()) << gray.error();
        EXPECT_FALSE(*gray);
        EXPECT_EQ(entry(image, "/Width"), c.new_width);
        EXPECT_EQ(entry(image, "/Height"), c.new_height);
        EXPECT_TRUE(image.getDict().getKey("/ColorSpace").isNameAndEquals("/DeviceRGB"));
    }
}

// A dictionary that claims another size than its JPEG holds does not choose the size of the resampled picture.
TEST_F(RecompressImageTest, ShrinkFollowsTheDecodedPicture) {
    // A real 16 × 16 JPEG whose dictionary then claims 6400 × 6400.
    ImageSpec spec;
    spec.width = 16;
    spec.height = 16;
    spec.encoding = Encoding::Dct;
    spec.samples = noise(16, 16, 3);
    spec.jpeg_quality = 100;
    spec.entries = {{"/Width", "6400"}, {"/Height", "6400"}};
    auto image = pdf_.add_image(spec);
    // At 36 dpi the side is halved from the decoded 16 to 8, not from the claimed 6400 to 3200.
    auto gray = recompress_image(image, 40, false, false, plain_rgb(), 36);
    ASSERT_TRUE(gray.ok()) << gray.error();
    EXPECT_EQ(entry(image, "/Width"), 8);
    EXPECT_EQ(entry(image, "/Height"), 8);
}

TEST_F(RecompressImageTest, GrayRules) {
    struct Case {
        const char* name;
        ColorSpace space;
        std::string samples;
        bool force, automatic;
        bool turned_gray;
        const char* color_space;
    } cases[] = {
        {"forced colour", ColorSpace::rgb(), noise(32, 32, 3), true, false, true, "/DeviceGray"},
        {"grey content held as RGB", ColorSpace::rgb(), gray_as_rgb(32, 32), false, true, true, "/DeviceGray"},
        {"grey image with auto", ColorSpace::gray(), noise(32, 32, 1), false, true, true, "/DeviceGray"},
        {"grey image without either", ColorSpace::gray(), noise(32, 32, 1), false, false, false, "/DeviceGray"},
        {"colour with auto", ColorSpace::rgb(), noise(32, 32, 3), false, true, false, "/DeviceRGB"},
        {"CMYK", ColorSpace::cmyk(), noise(32, 32, 4), false, true, false, "/DeviceRGB"},
    };
    // Forcing turns even colour noise gray, and auto detects gray held as RGB. A gray image
    // reports true with auto and false without it, yet stays /DeviceGray either way. Colour noise
    // stays /DeviceRGB, and CMYK comes out as /DeviceRGB even with auto.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = flate_image(32, 32, c.space, c.samples);
        // At 300 dpi nothing is shrunk, so only the gray rules decide the result.
        auto gray = recompress_image(image, 60, c.force, c.automatic, info_of(image), 300);
        ASSERT_TRUE(gray.ok()) << gray.error();
        EXPECT_EQ(*gray, c.turned_gray);
        EXPECT_TRUE(image.getDict().getKey("/ColorSpace").isNameAndEquals(c.color_space));
        EXPECT_EQ(stored(image).substr(0, 2), "\xFF\xD8");
    }
}

// A JPEG is read a row at a time, its gray judgement guessed from the top and checked
// as the rows go by: whatever the top shows, the judgement and the file written are
// those the whole decoded picture gives.
TEST_F(RecompressImageTest, AJpegReadByRowsIsJudgedAsItsWholePicture) {
    // 96 × 96 RGB, read through the DCT path.
    constexpr int kSize = 96;
    // Rows above `split` coloured or not as `top`, the others as `bottom`.
    auto picture = [](bool top, bool bottom, int split) {
        std::mt19937 generator(3);
        std::string out;
        for (int y = 0; y < kSize; ++y) {
            for (int x = 0; x < kSize; ++x) {
                const bool colour = y < split ? top : bottom;
                const int v = 60 + x + static_cast<int>(generator() % 8);
                out += {static_cast<char>(v), static_cast<char>(colour ? v / 2 : v),
                        static_cast<char>(colour ? 255 - v : v)};
            }
        }
        return out;
    };
    struct Case {
        const char* name;
        std::string samples;
        bool gray;
    } cases[] = {
        {"gray throughout", picture(false, false, 0), true},
        {"colour throughout", picture(true, true, 0), false},
        {"a gray top over colour", picture(false, true, kSize / 2), false},
        {"a coloured first row over gray", picture(true, false, 1), true},
    };
    // The last case colours only the top row, so a judgement guessed from the first rows says
    // colour. The whole picture is still judged gray, so that guess has to be overturned as later
    // rows arrive.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string jpeg = jpeg_encode(c.samples, kSize, kSize, 3, 95);
        // The expected output is built on its own: decode the whole JPEG, judge it, then encode it
        // at quality 60, as gray if judged so. The test then expects byte-identical output.
        auto decoded = decode_dct_image(reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size());
        ASSERT_TRUE(decoded.ok()) << decoded.error();
        ASSERT_EQ(is_effectively_grayscale(*decoded), c.gray);
        auto expected = encode_jpeg(c.gray ? to_gray8(*decoded) : *decoded, 60);
        ASSERT_TRUE(expected.ok()) << expected.error();

        auto image = given_image(kSize, kSize, jpeg, {"DCTDecode"});
        // Auto gray only, with no forcing and no shrink.
        auto gray = recompress_image(image, 60, false, true, plain_rgb(), 300);
        ASSERT_TRUE(gray.ok()) << gray.error();
        EXPECT_EQ(*gray, c.gray);
        EXPECT_EQ(stored(image), *expected);
    }
}

// A colour JPEG judged gray comes out as its own Y samples, which are gray as
// stored, rather than as the luma of the RGB they decode to: that differs by the
// roundings of the colour conversion wherever the chroma is not exactly neutral.
TEST_F(RecompressImageTest, AGrayJudgedJpegBecomesItsOwnLuma) {
    // Sides that are not multiples of 8 or 16, so partial blocks and edge rows are exercised.
    constexpr int kWidth = 75, kHeight = 53;
    std::mt19937 generator(5);
    std::string samples;
    for (int i = 0; i < kWidth * kHeight; ++i) {
        // Each channel off by up to 2 on its own: near gray, not neutral, and from
        // black to white, where the decoded RGB clamps.
        const int v = (i % kWidth) * 255 / (kWidth - 1);
        for (int c = 0; c < 3; ++c)
            samples += static_cast<char>(std::clamp(v + static_cast<int>(generator() % 5) - 2, 0, 255));
    }
    // Luma sampling factors 2 × 2, 2 × 1 and 1 × 1, with both chroma components at 1 × 1.
    for (const std::pair<int, int>& luma_sampling : {std::pair{2, 2}, std::pair{2, 1}, std::pair{1, 1}}) {
        SCOPED_TRACE(std::to_string(luma_sampling.first) + "x" + std::to_string(luma_sampling.second));
        const std::string jpeg =
            libjpeg_encode(samples, kWidth, kHeight, 3, {luma_sampling, {1, 1}, {1, 1}}, 95, false);
        // The expected gray picture comes straight from libjpeg's Y component, decoded one
        // scanline at a time into the rows of `luma`.
        RasterImage luma = blank_raster_image(kWidth, kHeight, 1);
        jpeg_decompress_struct codec{};
        jpeg_error_mgr errors{};
        codec.err = jpeg_std_error(&errors);
        jpeg_create_decompress(&codec);
        jpeg_mem_src(&codec, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
        jpeg_read_header(&codec, TRUE);
        codec.out_color_space = JCS_GRAYSCALE;  // the Y component
        jpeg_start_decompress(&codec);
        while (codec.output_scanline < codec.output_height) {
            JSAMPROW line = luma.samples.data() + std::size_t{codec.output_scanline} * kWidth;
            jpeg_read_scanlines(&codec, &line, 1);
        }
        jpeg_finish_decompress(&codec);
        jpeg_destroy_decompress(&codec);
        // What the engine writes for a gray-judged JPEG must equal this quality-60 encoding of the
        // Y samples, byte for byte.
        auto expected = encode_jpeg(luma, 60);
        ASSERT_TRUE(expected.ok()) << expected.error();

        auto image = given_image(kWidth, kHeight, jpeg, {"DCTDecode"});
        auto gray = recompress_image(image, 60, false, true, plain_rgb(), 300);
        ASSERT_TRUE(gray.ok()) << gray.error();
        EXPECT_TRUE(*gray);
        EXPECT_EQ(stored(image), *expected);
    }
}

// Any sampling libjpeg decodes is read: the header call of TurboJPEG's decoder, used
// before, refused chroma sampled in a way it has no name for, and the picture was left as it was.
TEST_F(RecompressImageTest, AJpegOfAnyChromaSamplingIsRecompressed) {
    const std::string samples = noise(64, 48, 3);
    // The third component is sampled 2 × 1 like the first, while the second is 1 × 1.
    const std::string jpeg = libjpeg_encode(samples, 64, 48, 3, {{2, 1}, {1, 1}, {2, 1}}, 95, false);
    auto image = given_image(64, 48, jpeg, {"DCTDecode"});
    // Quality 40 against the stored quality 95 of noise, so the new JPEG comes out smaller and is
    // written.
    auto gray = recompress_image(image, 40, false, false, plain_rgb(), 300);
    ASSERT_TRUE(gray.ok()) << gray.error();
    EXPECT_FALSE(*gray);
    EXPECT_LT(stored(image).size(), jpeg.size());
    EXPECT_TRUE(image.getDict().getKey("/ColorSpace").isNameAndEquals("/DeviceRGB"));
}

TEST_F(RecompressImageTest, ImagesAJpegCannotStandInForAreLeftAsTheyAre) {
    // A Lab space without /Range, shared by the Lab cases below.
    const std::string lab = "[/Lab << /WhitePoint [0.9505 1 1.089] >>]";
    std::string palette;
    // 256 palette entries (i, 0, 255 - i) for a hival of 255.
    for (int i = 0; i < 256; ++i) palette += std::string{static_cast<char>(i), 0, static_cast<char>(255 - i)};
    struct Case {
        const char* name;
        QPDFObjectHandle image;
        std::string message;
    } cases[] = {
        {"RGBA JPEG 2000", given_image(32, 32, jpx_encode(32, 32, 4, 8, Jpeg2000Kind::Jp2File), {"JPXDecode"}),
         "Image with an alpha channel left as it is"},
        {"grey and alpha JPEG 2000",
         given_image(32, 32, jpx_encode(32, 32, 2, 8, Jpeg2000Kind::Codestream), {"JPXDecode"}),
         "Image with an alpha channel left as it is"},
        {"Lab samples", flate_image(32, 32, ColorSpace::pdf_syntax(lab), noise(32, 32, 3)),
         "Lab colour space left as it is"},
        {"palette over Lab", flate_image(32, 32, ColorSpace::indexed(lab, 255, palette), noise(32, 32, 1)),
         "Lab colour space left as it is"},
        {"Lab JPEG", given_image(32, 32, jpeg_encode(noise(32, 32, 3), 32, 32, 3, 100), {"DCTDecode"}),
         "Lab colour space left as it is"},
        {"colour-key mask", flate_image(32, 32, ColorSpace::rgb(), noise(32, 32, 3), {{"/Mask", "[0 0 255 255 0 0]"}}),
         "Colour-key mask left as it is"},
        // Spot-colour samples are ink amounts: read as gray they make a negative.
        {"spot-colour JPEG", given_image(32, 32, jpeg_encode(noise(32, 32, 1), 32, 32, 1, 100), {"DCTDecode"}),
         "Colour space left as it is"},
        {"DeviceN JPEG 2000", given_image(32, 32, jpx_encode(32, 32, 3, 8, Jpeg2000Kind::Codestream), {"JPXDecode"}),
         "Colour space left as it is"},
        {"JPEG with a missing profile",
         given_image(32, 32, jpeg_encode(noise(32, 32, 3), 32, 32, 3, 100), {"DCTDecode"}),
         "Colour space left as it is"},
    };
    // The cases are patched by index once their streams exist, so adding or reordering cases
    // shifts these numbers. Case 4 gets a Lab colour space on a JPEG.
    cases[4].image.getDict().replaceKey("/ColorSpace", QPDFObjectHandle::parse(lab));
    const std::string tint = "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 1 1 0] /N 1 >>";
    // Case 6 becomes a Separation over CMYK with an exponential tint function.
    cases[6].image.getDict().replaceKey("/ColorSpace",
                                        QPDFObjectHandle::parse("[/Separation /Red /DeviceCMYK " + tint + "]"));
    // Case 7 becomes a three-colorant DeviceN.
    cases[7].image.getDict().replaceKey(
        "/ColorSpace", QPDFObjectHandle::parse("[/DeviceN [/Red /Green /Blue] /DeviceCMYK " + tint + "]"));
    // Case 8 gets an /ICCBased array naming object 999, which the case name calls a missing
    // profile.
    cases[8].image.getDict().replaceKey("/ColorSpace", pdf_.add_object("[/ICCBased 999 0 R]"));
    auto keyed_by_reference = flate_image(32, 32, ColorSpace::rgb(), noise(32, 32, 3));
    // The colour-key array is held in an indirect object here, not inline, and is refused all the
    // same.
    keyed_by_reference.getDict().replaceKey("/Mask", pdf_.add_object("[0 0 255 255 0 0]"));
    // Forcing and auto are both on, so the refusals must come before any gray handling. The
    // message is matched exactly and the stored bytes must not move.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = stored(c.image);
        EXPECT_EQ(recompress_image(c.image, 85, true, true, info_of(c.image), 300).error(), c.message);
        EXPECT_EQ(stored(c.image), before);
    }
    EXPECT_EQ(recompress_image(keyed_by_reference, 85, false, false, info_of(keyed_by_reference), 300).error(),
              "Colour-key mask left as it is");
    // A stencil mask is an image of its own and stays valid whatever its image becomes.
    auto stencil = flate_image(32, 32, ColorSpace::rgb(), noise(32, 32, 3));
    // A one-bit, 8 × 8 /ImageMask stream with one byte per row. A stencil mask, unlike a
    // colour-key array, lets the image be recompressed.
    stencil.getDict().replaceKey("/Mask", pdf_.add_stream("<< /Type /XObject /Subtype /Image /ImageMask true /Width 8 "
                                                          "/Height 8 /BitsPerComponent 1 >>",
                                                          std::string(8, '\xF0')));
    EXPECT_TRUE(recompress_image(stencil, 85, false, false, info_of(stencil), 300).ok());
}

// A soft mask's /Matte holds one entry per colour component of its image and
// the mask must keep the image's size; a file that breaks either is invalid,
// and poppler then draws a dark halo.
TEST_F(RecompressImageTest, MattedSoftMaskStaysValid) {
    // `outcome` starting with "[" means success, and the mask's /Matte is expected to read that
    // way afterwards. Anything else is the refusal message.
    struct Case {
        const char* name;
        ColorSpace space;
        std::string samples;
        std::string matte;
        double dpi;
        std::string outcome;  // the message, or the /Matte afterwards
    } cases[] = {
        {"grey content held as RGB", ColorSpace::rgb(), gray_as_rgb(32, 32), "[0.2 0.4 0.6]", 300, "[ 0.363 ]"},
        {"colour stays colour", ColorSpace::rgb(), noise(32, 32, 3), "[0.2 0.4 0.6]", 300, "[ 0.2 0.4 0.6 ]"},
        {"grey", ColorSpace::gray(), noise(32, 32, 1), "[0.5]", 300, "[ 0.5 ]"},
        {"CMYK becomes RGB", ColorSpace::cmyk(), noise(32, 32, 4), "[0 0 0 1]", 300,
         "Image with a matted soft mask left as it is"},
        {"shrunk", ColorSpace::rgb(), noise(32, 32, 3), "[0.2 0.4 0.6]", 36,
         "Image with a matted soft mask left as it is"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = flate_image(32, 32, c.space, c.samples);
        // A gray 32 × 32 mask the same size as its image, with the case's /Matte.
        auto mask = pdf_.add_stream(
            "<< /Type /XObject /Subtype /Image /Width 32 /Height 32 /ColorSpace /DeviceGray "
            "/BitsPerComponent 8 /Matte " +
                c.matte + " >>",
            noise(32, 32, 1));
        image.getDict().replaceKey("/SMask", mask);
        const std::string before = stored(image);
        // Auto gray at 300 dpi, except the shrink case at 36.
        auto gray = recompress_image(image, 85, false, true, info_of(image), c.dpi);
        if (c.outcome.starts_with("[")) {
            ASSERT_TRUE(gray.ok()) << gray.error();
            EXPECT_EQ(mask.getDict().getKey("/Matte").unparse(), c.outcome);
        } else {
            EXPECT_EQ(gray.error(), c.outcome);
            EXPECT_EQ(stored(image), before);
            // The original /Matte is parsed and unparsed so the spacing of qpdf's output matches,
            // as in "[ 0.5 ]".
            EXPECT_EQ(mask.getDict().getKey("/Matte").unparse(), QPDFObjectHandle::parse(c.matte).unparse());
        }
    }
}

TEST_F(RecompressImageTest, DictionaryAfterReplacement) {
    // A marker dictionary stands in as /SMask, so the check below can test that the same object is
    // still referenced.
    auto smask = pdf_.add_object("<< /Marker true >>");
    // /Decode here is the identity for three components, and /DecodeParms holds null for the
    // single filter. All of the entries that describe the old coding must go.
    auto image = flate_image(40, 40, ColorSpace::rgb(), noise(40, 40, 3),
                             {{"/DecodeParms", "[null]"},
                              {"/Decode", "[0 1 0 1 0 1]"},
                              {"/Predictor", "1"},
                              {"/Interpolate", "true"},
                              {"/Filter", "[/FlateDecode]"}});
    image.getDict().replaceKey("/SMask", smask);
    // 72 dpi is the boundary that keeps the size, and quality 35 on noise makes the JPEG smaller.
    auto gray = recompress_image(image, 35, false, false, info_of(image), 72);
    ASSERT_TRUE(gray.ok()) << gray.error();
    QPDFObjectHandle dictionary = image.getDict();
    for (const char* gone : {"/DecodeParms", "/Decode", "/Predictor"}) EXPECT_FALSE(dictionary.hasKey(gone)) << gone;
    EXPECT_TRUE(dictionary.getKey("/Filter").isNameAndEquals("/DCTDecode"));
    // /Length is rewritten to the size of the new data.
    EXPECT_EQ(entry(image, "/Length"), static_cast<long long>(stored(image).size()));
    EXPECT_EQ(entry(image, "/BitsPerComponent"), 8);
    EXPECT_EQ(dictionary.getKey("/SMask").getObjGen(), smask.getObjGen());
    EXPECT_TRUE(dictionary.getKey("/Interpolate").isBool());
}

TEST_F(RecompressImageTest, FailuresLeaveTheStreamAlone) {
    // Written by the engine's own encoder at the lowest quality: nothing it writes is smaller.
    RasterImage flat_gray = blank_raster_image(4, 4, 1);
    std::fill(flat_gray.samples.begin(), flat_gray.samples.end(), std::uint8_t{0x80});
    const std::string small_jpeg = encode_jpeg(flat_gray, 1).value();
    struct Case {
        const char* name;
        QPDFObjectHandle image;
        std::string message;  // a prefix when it ends in ": "
    } cases[] = {
        {"not smaller", given_image(4, 4, small_jpeg, {"DCTDecode"}), "Recompressed image not smaller"},
        {"empty DCT", given_image(8, 8, "", {"DCTDecode"}), "Empty stream"},
        {"Flate of nothing", given_image(8, 8, zlib_compress(""), {"FlateDecode"}), "Empty stream"},
        {"broken Flate", given_image(8, 8, "garbage", {"FlateDecode"}), "Flate decompress failed: zlib: "},
        {"width 0", given_image(0, 8, zlib_compress(noise(8, 8, 3)), {"FlateDecode"}), "No dimensions"},
        {"other filter", given_image(8, 8, "data", {"RunLengthDecode"}), "Unsupported filter: RunLengthDecode"},
        {"JPX that is not", given_image(8, 8, "nothing", {"JPXDecode"}), "JPEG 2000 decode failed: "},
        {"DCT that is not", given_image(8, 8, "nothing", {"DCTDecode"}), "JPEG decode failed: "},
        {"inverting /Decode", flate_image(16, 16, ColorSpace::gray(), noise(16, 16, 1), {{"/Decode", "[1 0]"}}),
         "Unsupported /Decode array"},
        {"CMYK JPEG with /Decode", given_image(16, 16, jpeg_encode(noise(16, 16, 3), 16, 16, 3, 100), {"DCTDecode"}),
         "Unsupported /Decode array"},
        {"lying size", given_image(4000, 4000, zlib_compress(noise(8, 8, 3)), {"FlateDecode"}),
         "Data too short after predictor"},
        // Its palette colours would take 768 MiB: refused before any sample is inflated.
        {"huge palette image", given_image(16384, 16384, zlib_compress(noise(8, 8, 1)), {"FlateDecode"}),
         "Memory limit exceeded"},
    };
    // Case 9 gets an eight-entry /Decode that inverts each of four components.
    cases[9].image.getDict().replaceKey("/Decode", QPDFObjectHandle::parse("[1 0 1 0 1 0 1 0]"));
    // Case 11 becomes a one-colour palette image. Expanded to RGB, 16384 × 16384 × 3 bytes is 768
    // MiB.
    cases[11].image.getDict().replaceKey("/ColorSpace", QPDFObjectHandle::parse("[/Indexed /DeviceRGB 0 <000000>]"));
    // Besides the table: a dictionary with no /Height, and one whose /Height is the real number
    // 12.5. Both give "No dimensions".
    auto missing_height = given_image(8, 8, zlib_compress(noise(8, 8, 3)), {"FlateDecode"});
    missing_height.getDict().removeKey("/Height");
    auto real_height = given_image(8, 8, zlib_compress(noise(8, 8, 3)), {"FlateDecode"});
    real_height.getDict().replaceKey("/Height", QPDFObjectHandle::newReal(12.5, 1));
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = stored(c.image);
        const std::string dictionary = c.image.getDict().unparse();
        // Auto gray is on, and info_of resolves each image's own colour info.
        auto gray = recompress_image(c.image, 85, false, true, info_of(c.image), 300);
        ASSERT_FALSE(gray.ok());
        // expect_message treats a message ending in ": " as a prefix.
        expect_message(gray.error(), c.message);
        EXPECT_EQ(stored(c.image), before);
        // The dictionary is compared as unparsed text, so no entry may be added or removed on
        // failure either.
        EXPECT_EQ(c.image.getDict().unparse(), dictionary);
    }
    for (auto& image : {missing_height, real_height}) {
        EXPECT_EQ(recompress_image(image, 85, false, true, plain_rgb(), 300).error(), "No dimensions");
    }
    // An empty filter list gives the unsupported-filter message with nothing after the colon.
    EXPECT_EQ(recompress_image(given_image(8, 8, noise(8, 8, 3), {}), 85, false, true, plain_rgb(), 300).error(),
              "Unsupported filter: ");
    auto flate_without_info = given_image(8, 8, zlib_compress(noise(8, 8, 3)), {"FlateDecode"});
    EXPECT_EQ(recompress_image(flate_without_info, 85, false, true, std::nullopt, 300).error(),
              "Color info not pre-resolved");
}

// Stored bytes read from the file where qpdf found them give the JPEG their copy
// gives. A location not just after a stream keyword is not trusted: the bytes
// are copied. A file cut short since it was parsed fails the image, no more.
TEST_F(RecompressImageTest, StoredBytesAreReadFromTheFileWhereTheyLie) {
    // One Flate page and one DCT page, saved and read back so that every stream has a parsed
    // offset in a real file.
    pdf_.add_image_page(flate_image(48, 32, ColorSpace::rgb(), grainy(48, 32)));
    pdf_.add_image_page(given_image(48, 32, jpeg_encode(grainy(48, 32), 48, 32, 3, 100), {"DCTDecode"}));
    fixtures::TempDir dir;
    const auto path = dir.file("images.pdf");
    pdf_.save(path);
    QPDF read;
    read.processFile(path.c_str());
    // The descriptor stays open for all later reads, because jobs built from a location read the
    // file only when recompressed.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct Image {
        QPDFObjectHandle stream;
        StoredLocation location;
    };
    std::vector<Image> images;
    for (QPDFObjectHandle object : read.getAllObjects()) {
        if (!object.isStream() || !object.getDict().getKey("/Subtype").isNameAndEquals("/Image")) continue;
        // The location is the descriptor, qpdf's parsed offset and the length of the raw data.
        images.push_back({object, {fd, static_cast<std::uint64_t>(object.getParsedOffset()), stored(object).size()}});
    }
    ASSERT_EQ(images.size(), 2u);
    // Quality 60, no forcing, auto gray, 300 dpi.
    const RecompressionSettings settings{60, false, true, 300};
    std::vector<ImageRecompressionJob> in_place;
    for (auto& [image, location] : images) {
        SCOPED_TRACE(image.getDict().getKey("/Filter").unparse());
        StoredLocation shifted_location = location;
        // One byte off the real position: such a job must drop the location and copy the stream's
        // raw bytes instead.
        ++shifted_location.offset;
        auto copied = read_image_for_recompression(image, info_of(image));
        auto from_file = read_image_for_recompression(image, info_of(image), nullptr, location);
        auto shifted = read_image_for_recompression(image, info_of(image), nullptr, shifted_location);
        ASSERT_TRUE(copied.ok() && from_file.ok() && shifted.ok());
        EXPECT_FALSE(copied->location);
        ASSERT_TRUE(from_file->location);
        // A job read from the file holds no copy of the bytes.
        EXPECT_TRUE(from_file->stored.empty());
        EXPECT_FALSE(shifted->location);
        EXPECT_EQ(std::string(shifted->stored.begin(), shifted->stored.end()), stored(image));

        auto jpeg_of_copy = recompress_samples(*copied, settings);
        auto jpeg_from_file = recompress_samples(*from_file, settings);
        ASSERT_TRUE(jpeg_of_copy.ok()) << jpeg_of_copy.error();
        ASSERT_TRUE(jpeg_from_file.ok()) << jpeg_from_file.error();
        // Reading from the file and reading from the copy must give the same JPEG, byte for byte.
        EXPECT_EQ(jpeg_from_file->jpeg, jpeg_of_copy->jpeg);
        // These jobs are kept and recompressed again after the file is cut below.
        in_place.push_back(std::move(*from_file));
    }
    // The file cut in the middle of each image's data in turn, from the last.
    std::vector<std::size_t> order = {0, 1};
    // Sorted by offset, latest first, so each truncation only shortens the file further and the
    // first cut harms only the later image.
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return images[a].location.offset > images[b].location.offset; });
    for (const std::size_t cut : order) {
        const StoredLocation& location = images[cut].location;
        // Cuts halfway through the image's data, so the job now runs past the end of the file.
        std::filesystem::resize_file(path, location.offset + location.length / 2);
        auto image = recompress_samples(in_place[cut], settings);
        ASSERT_FALSE(image.ok());
        EXPECT_NE(image.error().find("the file ends before the stream's data"), std::string::npos) << image.error();
    }
    ::close(fd);
}

// Literal runs of at most 128 bytes, then the end mark.
std::string run_length_coded(const std::string& data) {
    // PDF run-length coding: a length byte n from 0 to 127 is followed by n + 1 literal bytes, and
    // a byte of 128 ends the data. 3072 bytes of 32 × 32 RGB become 24 runs of 128, each behind a
    // 127.
    std::string coded;
    for (std::size_t at = 0; at < data.size(); at += 128) {
        const std::string run = data.substr(at, 128);
        coded += static_cast<char>(run.size() - 1) + run;
    }
    return coded + static_cast<char>(128);
}

TEST_F(RecompressImageTest, EveryFilterOfAChainIsUndone) {
    const std::string samples = grainy(32, 32);
    const std::string jpeg = jpeg_encode(samples, 32, 32, 3, 100);
    struct Case {
        const char* name;
        std::string data;
        std::vector<std::string> filters;
        const char* parms;  // /DecodeParms, or none
    } cases[] = {
        {"JPEG deflated once more", zlib_compress(jpeg), {"FlateDecode", "DCTDecode"}, nullptr},
        {"samples deflated twice", zlib_compress(zlib_compress(samples)), {"FlateDecode", "FlateDecode"}, nullptr},
        {"predicted samples, then deflated",
         zlib_compress(zlib_compress(png_rows_none(samples, 32 * 3))),
         {"FlateDecode", "FlateDecode"},
         "[null << /Predictor 15 /Colors 3 /Columns 32 >>]"},
        {"samples run-length coded, then deflated",
         zlib_compress(run_length_coded(samples)),
         {"FlateDecode", "RunLengthDecode"},
         nullptr},
    };
    // given_image sets no colour space, so /DeviceRGB is added. /DecodeParms, when present, pairs
    // null with the first filter and the predictor with the second.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = given_image(32, 32, c.data, c.filters);
        image.getDict().replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceRGB"));
        if (c.parms) image.getDict().replaceKey("/DecodeParms", QPDFObjectHandle::parse(c.parms));
        auto gray = recompress_image(image, 85, false, false, info_of(image), 300);
        ASSERT_TRUE(gray.ok()) << gray.error();
        EXPECT_TRUE(image.getDict().getKey("/Filter").isNameAndEquals("/DCTDecode"));
        EXPECT_FALSE(image.getDict().hasKey("/DecodeParms"));
        // The new JPEG shows the picture, not the bytes of its former coding.
        const std::string out = stored(image);
        // The new JPEG is decoded and compared with the original samples. A mean gap under 12 on
        // the 0 to 255 scale means the picture came through, not the bytes of a half-undone
        // coding.
        auto decoded = decode_dct_image(reinterpret_cast<const std::uint8_t*>(out.data()), out.size());
        ASSERT_TRUE(decoded.ok()) << decoded.error();
        ASSERT_EQ(decoded->samples.size(), samples.size());
        double difference = 0;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            difference += std::abs(decoded->samples[i] - static_cast<unsigned char>(samples[i]));
        }
        EXPECT_LT(difference / static_cast<double>(samples.size()), 12.0);
    }

    // A chain this engine cannot undo leaves the image as it was.
    for (const auto& filters : std::vector<std::vector<std::string>>{
             {"FlateDecode", "CCITTFaxDecode"}, {"DCTDecode", "FlateDecode"}, {"FlateDecode", "JBIG2Decode"}}) {
        SCOPED_TRACE(filters.back());
        auto image = given_image(32, 32, zlib_compress(jpeg), filters);
        const std::string before = stored(image);
        expect_message(recompress_image(image, 60, false, false, plain_rgb(), 300).error(),
                       "Unsupported filter chain: ");
        EXPECT_EQ(stored(image), before);
    }
    // A first filter that cannot inflate its data fails the whole chain with the chain's own
    // message.
    auto broken = given_image(32, 32, "not deflated", {"FlateDecode", "DCTDecode"});
    expect_message(recompress_image(broken, 60, false, false, plain_rgb(), 300).error(),
                   "Filter chain decode failed: ");

    // A cancelled compression stops undoing a chain at once.
    const std::atomic<bool> cancelled{true};
    // Two Flate passes, with the cancel flag already set, so the first stage stops and reports the
    // cancellation. Passing nullptr for the flag, as the stored-bytes test does, means no
    // cancellation.
    auto chained = given_image(32, 32, zlib_compress(zlib_compress(samples)), {"FlateDecode", "FlateDecode"});
    EXPECT_EQ(read_image_for_recompression(chained, plain_rgb(), &cancelled).error(),
              "Filter chain decode failed: cancelled");
}

}  // namespace
}  // namespace zantrel::pdf
