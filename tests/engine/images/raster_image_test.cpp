#include "engine/images/raster_image.h"

#include <gtest/gtest.h>

#include <vector>

namespace zantrel::pdf {
namespace {

// 8-bit RGB takes a path of its own; it must give the gray that the same
// colors give at 16 bits, and that the luma rule gives.
TEST(ToGray8, RgbGivesTheLumaOfEachPixelAtEitherDepth) {
    const std::vector<std::uint8_t> colors{0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 200, 30};
    const std::vector<std::uint8_t> expected{0, 255, 76, 150, 29, 124};
    RasterImage narrow = blank_raster_image(3, 2, 3);
    narrow.samples = colors;
    RasterImage wide = blank_raster_image(3, 2, 3, 16);
    for (std::size_t i = 0; i < colors.size(); ++i) wide.wide_samples[i] = static_cast<std::uint16_t>(colors[i] * 257);
    for (const RasterImage* image : {&narrow, &wide}) {
        RasterImage gray = to_gray8(*image);
        EXPECT_TRUE(gray.is_gray8());
        EXPECT_EQ(gray.width, 3u);
        EXPECT_EQ(gray.height, 2u);
        EXPECT_EQ(gray.samples, expected);
    }
    // Every color, one green level at a time.
    RasterImage plane = blank_raster_image(256, 256, 3);
    for (std::uint32_t g = 0; g < 256; ++g) {
        for (std::uint32_t i = 0; i < 256 * 256; ++i) {
            plane.samples[i * 3] = static_cast<std::uint8_t>(i >> 8);
            plane.samples[i * 3 + 1] = static_cast<std::uint8_t>(g);
            plane.samples[i * 3 + 2] = static_cast<std::uint8_t>(i & 255);
        }
        const RasterImage gray = to_gray8(plane);
        for (std::uint32_t i = 0; i < 256 * 256; ++i) {
            const std::uint32_t r = i >> 8, b = i & 255;
            ASSERT_EQ(gray.samples[i], (r * 299 + g * 587 + b * 114 + 500) / 1000) << r << " " << g << " " << b;
        }
    }
}

}  // namespace
}  // namespace zantrel::pdf
