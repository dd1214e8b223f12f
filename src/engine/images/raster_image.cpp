#include "engine/images/raster_image.h"

#include <algorithm>
#include <utility>

#include "common/checked_size.h"

namespace zantrel::pdf {

namespace {

// Sample k of pixel i as an 8-bit value, whatever the depth.
std::uint8_t sample8(const RasterImage& image, std::size_t index) {
    if (image.bits == 16) {
        // Rounded 16 -> 8 bit scaling (x * 255 / 65535).
        return static_cast<std::uint8_t>((static_cast<std::uint32_t>(image.wide_samples[index]) * 255u + 32767u) /
                                         65535u);
    }
    return image.samples[index];
}

// Rec. 601 luma in integer arithmetic, rounded.
std::uint8_t luma(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return static_cast<std::uint8_t>((r * 299u + g * 587u + b * 114u + 500u) / 1000u);
}

// The common case, in one loop the compiler can vectorize: the same rounded luma,
// with the division by 1000 done as a division by 8 and a multiplication that
// gives floor(y / 125) exactly for every y up to 255500 / 8. Built for AVX2 as
// well where the processor has it.
__attribute__((target_clones("avx2", "default"))) void luma_of_rgb8(const std::uint8_t* __restrict in,
                                                                    std::uint8_t* __restrict gray, std::size_t pixels) {
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint32_t eighth = (in[3 * i] * 299u + in[3 * i + 1] * 587u + in[3 * i + 2] * 114u + 500u) >> 3;
        gray[i] = static_cast<std::uint8_t>((eighth * 134218u) >> 24);
    }
}

}  // namespace

void rgb8_to_luma(const std::uint8_t* rgb, std::uint8_t* gray, std::size_t pixels) { luma_of_rgb8(rgb, gray, pixels); }

RasterImage blank_raster_image(std::uint32_t width, std::uint32_t height, std::uint32_t channels, std::uint32_t bits) {
    RasterImage image;
    image.width = width;
    image.height = height;
    image.channels = channels;
    image.bits = bits;
    const std::size_t count = image.pixel_count() * channels;
    if (bits == 16)
        image.wide_samples.resize(count);
    else
        image.samples.resize(count);
    return image;
}

bool make_raster_image(std::uint32_t width, std::uint32_t height, std::uint32_t channels,
                       std::vector<std::uint8_t> samples, RasterImage& out) {
    const auto need = checked_product({width, height, channels});
    if (!need || samples.size() < *need) return false;
    samples.resize(static_cast<std::size_t>(*need));
    out = RasterImage{};
    out.width = width;
    out.height = height;
    out.channels = channels;
    out.samples = std::move(samples);
    return true;
}

void gray8_row(const RasterImage& image, std::uint32_t y, std::uint8_t* out) {
    const std::size_t first = std::size_t{y} * image.width;
    if (image.is_gray8()) {
        std::copy_n(image.samples.begin() + static_cast<std::ptrdiff_t>(first), image.width, out);
        return;
    }
    if (image.is_rgb8()) {
        rgb8_to_luma(image.samples.data() + first * 3, out, image.width);
        return;
    }
    const bool color = image.channels >= 3;
    for (std::size_t i = first; i < first + image.width; ++i) {
        const std::size_t base = i * image.channels;
        *out++ = color ? luma(sample8(image, base), sample8(image, base + 1), sample8(image, base + 2))
                       : sample8(image, base);
    }
}

void rgb8_row(const RasterImage& image, std::uint32_t y, std::uint8_t* out) {
    const std::size_t first = std::size_t{y} * image.width;
    const bool color = image.channels >= 3;
    for (std::size_t i = first; i < first + image.width; ++i) {
        const std::size_t base = i * image.channels;
        for (std::size_t k = 0; k < 3; ++k) *out++ = sample8(image, color ? base + k : base);
    }
}

RasterImage to_gray8(const RasterImage& image) {
    if (image.is_gray8()) return image;
    RasterImage out = blank_raster_image(image.width, image.height, 1);
    for (std::uint32_t y = 0; y < image.height; ++y)
        gray8_row(image, y, out.samples.data() + std::size_t{y} * image.width);
    return out;
}

RasterImage to_rgb8(const RasterImage& image) {
    if (image.is_rgb8()) return image;
    RasterImage out = blank_raster_image(image.width, image.height, 3);
    for (std::uint32_t y = 0; y < image.height; ++y)
        rgb8_row(image, y, out.samples.data() + std::size_t{y} * image.width * 3);
    return out;
}

void cmyk_to_rgb(const std::uint8_t* cmyk, std::uint8_t* rgb) {
    const float kf = 1.0f - static_cast<float>(cmyk[3]) / 255.0f;
    for (int i = 0; i < 3; ++i) {
        const float value = (1.0f - static_cast<float>(cmyk[i]) / 255.0f) * 255.0f * kf;
        rgb[i] = static_cast<std::uint8_t>(std::clamp(value, 0.0f, 255.0f));
    }
}

}  // namespace zantrel::pdf
