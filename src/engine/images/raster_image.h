// A decoded image in memory: rows from the top, pixels from the left, channels
// interleaved, no padding. 8-bit images keep their samples in `samples`, 16-bit
// ones in `wide_samples`; the other vector stays empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zantrel::pdf {

struct RasterImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t channels = 1;  // 1 gray, 2 gray + alpha, 3 RGB, 4 RGBA
    std::uint32_t bits = 8;      // 8 or 16
    std::vector<std::uint8_t> samples;
    std::vector<std::uint16_t> wide_samples;

    std::size_t pixel_count() const { return static_cast<std::size_t>(width) * height; }
    bool is_gray8() const { return bits == 8 && channels == 1; }
    bool is_rgb8() const { return bits == 8 && channels == 3; }
};

// An image of the given layout with zeroed samples.
RasterImage blank_raster_image(std::uint32_t width, std::uint32_t height, std::uint32_t channels,
                               std::uint32_t bits = 8);

// 8-bit gray or RGB from raw samples; none when the buffer holds fewer than
// width x height x channels bytes (extra bytes are dropped).
bool make_raster_image(std::uint32_t width, std::uint32_t height, std::uint32_t channels,
                       std::vector<std::uint8_t> samples, RasterImage& out);

// 8-bit gray (luma of color, alpha dropped, 16-bit samples reduced).
RasterImage to_gray8(const RasterImage& image);
// Row y of to_gray8(image) and of to_rgb8(image), written to `out`.
void gray8_row(const RasterImage& image, std::uint32_t y, std::uint8_t* out);
void rgb8_row(const RasterImage& image, std::uint32_t y, std::uint8_t* out);
// The luma to_gray8 gives 8-bit RGB pixels.
void rgb8_to_luma(const std::uint8_t* rgb, std::uint8_t* gray, std::size_t pixels);
// 8-bit RGB (gray spread to three channels, alpha dropped, 16-bit samples reduced).
RasterImage to_rgb8(const RasterImage& image);

// CMYK to RGB without color management, in 32-bit floating point.
void cmyk_to_rgb(const std::uint8_t* cmyk, std::uint8_t* rgb);

}  // namespace zantrel::pdf
