#include "engine/images/jpeg_decoding.h"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <random>
#include <string>
#include <vector>

#include "support/image_files.h"

namespace zantrel::pdf {
namespace {

// Colours all over the scale, sharp edges between blocks and grain: chroma that
// changes from one sample to the next, and RGB values that clamp.
std::string colourful_samples(int width, int height) {
    std::mt19937 noise(static_cast<unsigned>(width * 7 + height));
    std::string out(static_cast<std::size_t>(width) * height * 3, '\0');
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                const int field = ((x / 5 + y / 3) % 2 == 0) ? x * (c + 2) + y * (3 - c) : 255 - x * c - y;
                out[(static_cast<std::size_t>(y) * width + x) * 3 + c] =
                    static_cast<char>((field + static_cast<int>(noise() % 40)) & 0xFF);
            }
    return out;
}

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// With luma rows, the rows are the decoder's own Y samples and rgb_at gives, at
// every pixel, the very RGB the decoder gives when asked for RGB, whatever the
// sampling, the size (edges that end inside a block or a sampled pair) and the
// quality. The pixels of a row are all known once the row after it is read.
TEST(JpegLumaRows, GiveTheDecodersOwnRgbAtEveryPixel) {
    struct Case {
        const char* name;
        int h, v;  // of the luma, over chroma sampled once
        int width, height, quality;
    };
    const Case cases[] = {
        {"4:2:0", 2, 2, 67, 45, 90},        {"4:2:0 even", 2, 2, 64, 48, 40}, {"4:2:0 tall", 2, 2, 6, 70, 75},
        {"4:2:2", 2, 1, 53, 37, 85},        {"4:4:4", 1, 1, 41, 29, 97},      {"4:2:0 one row", 2, 2, 33, 1, 80},
        {"4:2:0 rough", 2, 2, 150, 131, 5},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const auto jpeg =
            bytes_of(fixtures::libjpeg_encode(colourful_samples(test.width, test.height), test.width, test.height, 3,
                                              {{test.h, test.v}, {1, 1}, {1, 1}}, test.quality, false));
        auto rgb = JpegRowDecoder::open(jpeg.data(), jpeg.size(), 1 << 30);
        auto luma = JpegRowDecoder::open(jpeg.data(), jpeg.size(), 1 << 30, true);
        ASSERT_TRUE(rgb.ok() && luma.ok()) << (rgb.ok() ? luma.error() : rgb.error());
        ASSERT_TRUE(luma->luma_rows());
        ASSERT_FALSE(rgb->luma_rows());
        ASSERT_TRUE(rgb->luma_rows_possible());
        ASSERT_EQ(luma->channels(), 3u);
        const std::uint32_t width = luma->width(), height = luma->height();
        std::vector<std::vector<std::uint8_t>> expected(height);
        int wrong = 0;
        auto check_row = [&](std::uint32_t y) {
            for (std::uint32_t x = 0; x < width; ++x) {
                const auto got = luma->rgb_at(x, y);
                ASSERT_TRUE(got.has_value()) << "pixel " << x << "," << y;
                for (int c = 0; c < 3; ++c) wrong += (*got)[c] != expected[y][x * 3 + c];
            }
        };
        for (std::uint32_t y = 0; y < height; ++y) {
            auto expected_row = rgb->next_row();
            auto luma_row = luma->next_row();
            ASSERT_TRUE(expected_row.ok() && luma_row.ok());
            expected[y].assign(*expected_row, *expected_row + width * 3);
            if (y > 0) check_row(y - 1);
        }
        check_row(height - 1);
        EXPECT_EQ(wrong, 0);
        EXPECT_TRUE(luma->finish().ok());
    }
}

// The Y rows are the samples the decoder gives as gray for the same file.
TEST(JpegLumaRows, AreTheDecodersGrayRows) {
    const int width = 77, height = 51;
    const std::string samples = colourful_samples(width, height);
    for (const auto& luma_sampling : {std::pair{2, 2}, std::pair{2, 1}, std::pair{1, 1}}) {
        const auto jpeg =
            bytes_of(fixtures::libjpeg_encode(samples, width, height, 3, {luma_sampling, {1, 1}, {1, 1}}, 80, false));
        auto luma = JpegRowDecoder::open(jpeg.data(), jpeg.size(), 1 << 30, true);
        ASSERT_TRUE(luma.ok()) << luma.error();
        // libjpeg's gray output of a YCbCr file is its Y component.
        jpeg_decompress_struct codec{};
        jpeg_error_mgr errors{};
        codec.err = jpeg_std_error(&errors);
        jpeg_create_decompress(&codec);
        jpeg_mem_src(&codec, jpeg.data(), jpeg.size());
        jpeg_read_header(&codec, TRUE);
        codec.out_color_space = JCS_GRAYSCALE;
        jpeg_start_decompress(&codec);
        std::vector<std::uint8_t> expected(width);
        for (int y = 0; y < height; ++y) {
            JSAMPROW line = expected.data();
            jpeg_read_scanlines(&codec, &line, 1);
            auto row = luma->next_row();
            ASSERT_TRUE(row.ok()) << row.error();
            EXPECT_EQ(std::vector<std::uint8_t>(*row, *row + width), expected) << "row " << y;
        }
        jpeg_finish_decompress(&codec);
        jpeg_destroy_decompress(&codec);
        EXPECT_TRUE(luma->finish().ok());
    }
}

// Samplings whose upsampling is not repeated, gray and CMYK files, decode as before.
TEST(JpegLumaRows, OnlyForTheSamplingsTheyRepeat) {
    const int width = 40, height = 24;
    const std::string colour = colourful_samples(width, height);
    struct Case {
        const char* name;
        int channels;
        std::vector<std::pair<int, int>> sampling;
        int width = 40;
    };
    const Case cases[] = {
        {"4:4:0", 3, {{1, 2}, {1, 1}, {1, 1}}},
        {"4:1:1", 3, {{4, 1}, {1, 1}, {1, 1}}},
        {"chroma apart", 3, {{2, 2}, {1, 1}, {2, 1}}},
        {"gray", 1, {{1, 1}}},
        {"4:2:0 two chroma columns", 3, {{2, 2}, {1, 1}, {1, 1}}, 4},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string samples = test.channels == 3
                                        ? colourful_samples(test.width, height)
                                        : colour.substr(0, static_cast<std::size_t>(test.width) * height);
        const auto jpeg =
            bytes_of(fixtures::libjpeg_encode(samples, test.width, height, test.channels, test.sampling, 80, false));
        auto decoder = JpegRowDecoder::open(jpeg.data(), jpeg.size(), 1 << 30, true);
        ASSERT_TRUE(decoder.ok()) << decoder.error();
        EXPECT_FALSE(decoder->luma_rows());
        EXPECT_FALSE(decoder->luma_rows_possible());
        EXPECT_EQ(decoder->channels(), static_cast<std::uint32_t>(test.channels));
        for (int y = 0; y < height; ++y) ASSERT_TRUE(decoder->next_row().ok());
        EXPECT_TRUE(decoder->finish().ok());
    }
}

}  // namespace
}  // namespace zantrel::pdf
