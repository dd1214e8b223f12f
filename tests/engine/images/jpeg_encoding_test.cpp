/*
 * Checks the engine's JPEG encoders (encode_jpeg, encode_jpeg_bgrx and the row-by-row
 * JpegRowEncoder) against two references. TurboJPEG with its standard Huffman tables gives a size
 * the engine must beat, while decoding both files must give identical pixels and the engine's file
 * must stay baseline. The fixture's libjpeg encoder, asked for its optimised tables, gives a file
 * the engine must match byte for byte, whether the image is given whole or by rows. A last test
 * checks that a width too large for the format is refused with a prefixed error.
 */
#include "engine/images/jpeg_encoding.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <turbojpeg.h>

#include "support/image_files.h"

namespace zantrel::pdf {
namespace {

// A photograph-like picture: smooth gradients under fine noise.
std::vector<std::uint8_t> photo_samples(int width, int height, int channels) {
    // A fixed seed makes each case reproducible. Each sample is x*(c+1) + y*(3-c) plus up to 23 of
    // noise, kept to 8 bits, so the gradients wrap: x=10, y=0, c=0 with noise 5 gives 15.
    std::mt19937 noise(7);
    std::vector<std::uint8_t> samples(static_cast<std::size_t>(width) * height * channels);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
                samples[(static_cast<std::size_t>(y) * width + x) * channels + c] =
                    static_cast<std::uint8_t>((x * (c + 1) + y * (3 - c) + noise() % 24) & 0xFF);
    return samples;
}

// TurboJPEG's own compress call with its standard Huffman tables.
std::string standard_tables_jpeg(const std::vector<std::uint8_t>& samples, int width, int height, int format,
                                 int sampling, int quality) {
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // Pitch 0 lets TurboJPEG take width times the pixel size, and flags 0 keep its default tables
    // and baseline coding. TurboJPEG allocates the output buffer, so it is copied and then
    // released with tjFree.
    EXPECT_EQ(tjCompress2(handle, samples.data(), width, 0, height, format, &jpeg, &size, sampling, quality, 0), 0);
    std::string bytes(reinterpret_cast<const char*>(jpeg), size);
    tjFree(jpeg);
    tjDestroy(handle);
    return bytes;
}

std::vector<std::uint8_t> decoded_pixels(const std::string& jpeg, int width, int height, int format) {
    tjhandle handle = tjInitDecompress();
    // tjPixelSize gives the bytes per pixel for the format (1 for gray, 3 for RGB, 4 for BGRX), so
    // the BGRX comparison covers the padding byte too.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * tjPixelSize[format]);
    EXPECT_EQ(tjDecompress2(handle, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(), pixels.data(),
                            width, 0, height, format, 0),
              0)
        << tjGetErrorStr2(handle);
    tjDestroy(handle);
    return pixels;
}

// FF C0 starts a baseline frame and FF C2 a progressive one; in the coded data an FF byte is
// always followed by a stuffed 00, so those bytes cannot form either pair.
bool has_marker(const std::string& jpeg, char marker) { return jpeg.find(std::string("\xFF") + marker) != jpeg.npos; }

// Every JPEG the engine writes carries tables computed for its image: fewer bytes
// than the standard tables give, baseline still, and the very same decoded pixels.
TEST(EncodeJpeg, OptimisedTablesKeepPixelsAndBaseline) {
    struct Case {
        const char* name;
        int channels;
        int format;
        int sampling;
        int quality;
        int width = 240;
        int height = 160;
    };
    const Case cases[] = {
        {"gray", 1, TJPF_GRAY, TJSAMP_GRAY, 50},
        // Edges that fill neither a whole block column nor a whole block row.
        {"gray odd size", 1, TJPF_GRAY, TJSAMP_GRAY, 85, 203, 77},
        {"gray one pixel", 1, TJPF_GRAY, TJSAMP_GRAY, 85, 1, 1},
        {"rgb", 3, TJPF_RGB, TJSAMP_420, 75},
        {"rgb fine", 3, TJPF_RGB, TJSAMP_420, 97},
        {"bgrx", 4, TJPF_BGRX, TJSAMP_420, 40},
        {"odd size", 3, TJPF_RGB, TJSAMP_420, 85, 203, 77},
        // Large enough for the tables to be computed in a second pass.
        {"large", 3, TJPF_RGB, TJSAMP_420, 60, 2400, 1800},
    };
    for (const Case& test : cases) {
        const int width = test.width;
        const int height = test.height;
        const auto samples = photo_samples(width, height, test.channels);
        // BGRX pixels go through the BGRX entry point with a stride of four bytes per pixel, and
        // the other formats through a RasterImage of the same samples.
        Result<std::string> encoded = [&] {
            if (test.format == TJPF_BGRX)
                return encode_jpeg_bgrx(samples.data(), width, height, width * 4, test.quality);
            RasterImage image = blank_raster_image(width, height, test.channels);
            image.samples.assign(samples.begin(), samples.end());
            return encode_jpeg(image, test.quality);
        }();
        ASSERT_TRUE(encoded.ok()) << test.name << ": " << encoded.error();
        const std::string reference =
            standard_tables_jpeg(samples, width, height, test.format, test.sampling, test.quality);

        // Strictly smaller, even for the one-pixel image, so tables fitted to the image must save
        // at least a byte over the standard ones.
        EXPECT_LT(encoded->size(), reference.size()) << test.name;
        EXPECT_TRUE(has_marker(*encoded, '\xC0')) << test.name << ": not baseline";
        EXPECT_FALSE(has_marker(*encoded, '\xC2')) << test.name << ": progressive";
        EXPECT_EQ(decoded_pixels(*encoded, width, height, test.format),
                  decoded_pixels(reference, width, height, test.format))
            << test.name;
    }
}

// The tables are computed from the symbols as the encoder codes them: the file is
// libjpeg's own optimised one byte for byte, whether the image is given whole or by
// rows, and also past the symbols kept, where the coded data is read back instead.
TEST(EncodeJpeg, IsLibjpegsOwnOptimisedFile) {
    struct Case {
        int channels, width, height, quality;
        int grain = 24;
    };
    const Case cases[] = {
        {1, 203, 77, 60},          {3, 203, 77, 60},   {1, 64, 48, 5},
        {3, 64, 48, 100},          {1, 1, 1, 90},      {3, 17, 1, 30},
        {1, 9, 600, 97},           {3, 600, 9, 75, 0}, {1, 120, 90, 100, 255},
        {3, 1400, 1600, 100, 255},  // more symbols than are kept
        {1, 2900, 2900, 60, 8},     // more blocks than are kept
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::to_string(test.channels) + " channels " + std::to_string(test.width) + "x" +
                     std::to_string(test.height) + " at " + std::to_string(test.quality));
        // The generator is reseeded for each case, so a case's samples never depend on the cases
        // before it.
        std::mt19937 noise(11);
        std::string samples(static_cast<std::size_t>(test.width) * test.height * test.channels, '\0');
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<char>((i % 251) * 3 + noise() % (test.grain + 1));
        const std::vector<std::pair<int, int>> sampling =
            test.channels == 1 ? std::vector<std::pair<int, int>>{{1, 1}}
                               : std::vector<std::pair<int, int>>{{2, 2}, {1, 1}, {1, 1}};
        // The last flag is true here, where the decoding tests pass false; the resulting file is
        // the optimised one named in the comment above.
        const std::string expected =
            fixtures::libjpeg_encode(samples, test.width, test.height, test.channels, sampling, test.quality, true);

        RasterImage image = blank_raster_image(test.width, test.height, test.channels);
        image.samples.assign(samples.begin(), samples.end());
        auto whole = encode_jpeg(image, test.quality);
        ASSERT_TRUE(whole.ok()) << whole.error();
        EXPECT_TRUE(*whole == expected) << "whole: " << whole->size() << " bytes, libjpeg's " << expected.size();

        // The gray flag picks one channel; each row starts at y times width times channels bytes
        // into the same samples.
        auto rows = JpegRowEncoder::start(test.width, test.height, test.channels == 1, test.quality);
        ASSERT_TRUE(rows.ok()) << rows.error();
        const std::size_t stride = static_cast<std::size_t>(test.width) * test.channels;
        for (int y = 0; y < test.height; ++y)
            ASSERT_TRUE(rows->write_row(reinterpret_cast<const std::uint8_t*>(samples.data()) + y * stride).ok());
        auto by_rows = rows->finish();
        ASSERT_TRUE(by_rows.ok()) << by_rows.error();
        EXPECT_TRUE(*by_rows == expected) << "by rows: " << by_rows->size() << " bytes, libjpeg's " << expected.size();
    }
}

TEST(EncodeJpeg, RefusesSizesTheFormatCannotHold) {
    // A JPEG frame header holds each dimension in 16 bits, at most 65535, so a single row 70000
    // pixels wide cannot be written.
    const std::vector<std::uint8_t> row(70000 * 4, 0);
    auto wide = encode_jpeg_bgrx(row.data(), 70000, 1, 70000 * 4, 80);
    ASSERT_FALSE(wide.ok());
    EXPECT_TRUE(wide.error().starts_with("JPEG encode failed: ")) << wide.error();
}

}  // namespace
}  // namespace zantrel::pdf
