/*
 * Converts decoded RasterImage pixels between layouts. A per-sample reader scales 16-bit samples
 * to 8 bits, and per-row helpers produce gray or RGB rows. The whole-image conversions build a
 * blank image and fill it row by row through those helpers. Gray rows from 8-bit RGB use a luma
 * routine that takes an SSE4.1 path on x86-64 CPUs that have it. That routine finishes the
 * leftover pixels with a scalar loop of the same integer arithmetic, so both paths give identical
 * bytes. The file also builds images from raw buffers and converts single CMYK pixels.
 */
#include "engine/images/raster_image.h"

#include <algorithm>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "common/checked_size.h"

namespace zantrel::pdf {

namespace {

// Sample k of pixel i as an 8-bit value, whatever the depth.
std::uint8_t sample8(const RasterImage& image, std::size_t index) {
    // The added 32767 makes the division round rather than truncate; for example, 65535 gives
    // (65535·255 + 32767) / 65535 = 255.
    if (image.bits == 16) {
        // Rounded 16 -> 8 bit scaling (x * 255 / 65535).
        return static_cast<std::uint8_t>((static_cast<std::uint32_t>(image.wide_samples[index]) * 255u + 32767u) /
                                         65535u);
    }
    return image.samples[index];
}

// Rec. 601 luma in integer arithmetic, rounded.
std::uint8_t luma(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    // The weights total 1000 and 500 is half of that, so the result rounds to nearest; white gives
    // (255·1000 + 500) / 1000 = 255.
    return static_cast<std::uint8_t>((r * 299u + g * 587u + b * 114u + 500u) / 1000u);
}

// The common case: the same rounded luma, with the division by 1000 done as a
// division by 8 and a multiplication that gives floor(y / 125) exactly for every
// y up to 255500 / 8.
void luma_of_rgb8(const std::uint8_t* __restrict in, std::uint8_t* __restrict gray, std::size_t pixels) {
    for (std::size_t i = 0; i < pixels; ++i) {
        // The largest sum is 255·1000 + 500 = 255500, and 255500 >> 3 = 31937. Then 31937 · 134218
        // = 4286520266 stays below 2^32 (134218 is 2^24 / 125 rounded up), and shifting by 24
        // gives 255.
        const std::uint32_t eighth = (in[3 * i] * 299u + in[3 * i + 1] * 587u + in[3 * i + 2] * 114u + 500u) >> 3;
        gray[i] = static_cast<std::uint8_t>((eighth * 134218u) >> 24);
    }
}

#if defined(__x86_64__)
// One channel of sixteen interleaved pixels, picked from their three loads.
__attribute__((target("sse4.1"))) inline __m128i channel_of(const __m128i (&pick)[3], __m128i a, __m128i b, __m128i c) {
    // Shuffle lanes whose index byte is -1 come out as zero. Each shuffle therefore fills only its
    // own lanes, and OR-ing the three gathers one channel from the 48 loaded bytes.
    return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, pick[0]), _mm_shuffle_epi8(b, pick[1])),
                        _mm_shuffle_epi8(c, pick[2]));
}

// Four pixels' luma as 32-bit lanes, from their red and green and their blue and 1 as 16-bit pairs.
__attribute__((target("sse4.1"))) inline __m128i luma_of_four(__m128i red_green, __m128i blue_one,
                                                              __m128i red_green_weights, __m128i blue_weights,
                                                              __m128i scale) {
    // madd multiplies 16-bit pairs and adds neighbours, giving red·299 + green·587 and blue·114 +
    // 1·500. Their sum is the scalar sum, rounding term included, in each 32-bit lane.
    const __m128i sum =
        _mm_add_epi32(_mm_madd_epi16(red_green, red_green_weights), _mm_madd_epi16(blue_one, blue_weights));
    return _mm_srli_epi32(_mm_mullo_epi32(_mm_srli_epi32(sum, 3), scale), 24);
}

// Sixteen pixels at a time, in the same arithmetic: their channels gathered apart,
// red and green multiplied and summed in pairs, blue with the rounding.
__attribute__((target("sse4.1"))) std::size_t luma_of_rgb8_sse41(const std::uint8_t* in, std::uint8_t* gray,
                                                                 std::size_t pixels) {
    const __m128i red[3] = {_mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1),
                            _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1),
                            _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13)};
    const __m128i green[3] = {_mm_setr_epi8(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1),
                              _mm_setr_epi8(-1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1),
                              _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14)};
    const __m128i blue[3] = {_mm_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1),
                             _mm_setr_epi8(-1, -1, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1),
                             _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15)};
    const __m128i red_green = _mm_setr_epi16(299, 587, 299, 587, 299, 587, 299, 587);
    const __m128i blue_half = _mm_setr_epi16(114, 500, 114, 500, 114, 500, 114, 500);
    const __m128i ones = _mm_set1_epi16(1), zero = _mm_setzero_si128(), scale = _mm_set1_epi32(134218);
    std::size_t i = 0;
    // Each step reads three full 16-byte loads, so only whole groups of 16 pixels are taken here.
    // The count done is returned, and the scalar loop finishes the rest.
    for (; i + 16 <= pixels; i += 16) {
        const auto* at = reinterpret_cast<const __m128i*>(in + 3 * i);
        const __m128i a = _mm_loadu_si128(at), b = _mm_loadu_si128(at + 1), c = _mm_loadu_si128(at + 2);
        const __m128i r = channel_of(red, a, b, c), g = channel_of(green, a, b, c), bl = channel_of(blue, a, b, c);
        __m128i halves[2];
        for (int half = 0; half < 2; ++half) {
            const __m128i r16 = half == 0 ? _mm_unpacklo_epi8(r, zero) : _mm_unpackhi_epi8(r, zero);
            const __m128i g16 = half == 0 ? _mm_unpacklo_epi8(g, zero) : _mm_unpackhi_epi8(g, zero);
            const __m128i b16 = half == 0 ? _mm_unpacklo_epi8(bl, zero) : _mm_unpackhi_epi8(bl, zero);
            const __m128i low =
                luma_of_four(_mm_unpacklo_epi16(r16, g16), _mm_unpacklo_epi16(b16, ones), red_green, blue_half, scale);
            const __m128i high =
                luma_of_four(_mm_unpackhi_epi16(r16, g16), _mm_unpackhi_epi16(b16, ones), red_green, blue_half, scale);
            // Lumas are at most 255, so the saturating packs to 16 and then 8 bits change no
            // value. halves[0] holds pixels 0 to 7 and halves[1] holds pixels 8 to 15.
            halves[half] = _mm_packus_epi32(low, high);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(gray + i), _mm_packus_epi16(halves[0], halves[1]));
    }
    return i;
}
#endif

}  // namespace

void rgb8_to_luma(const std::uint8_t* rgb, std::uint8_t* gray, std::size_t pixels) {
    std::size_t done = 0;
#if defined(__x86_64__)
    static const bool sse41 = __builtin_cpu_supports("sse4.1");
    if (sse41) done = luma_of_rgb8_sse41(rgb, gray, pixels);
#endif
    // Resumes where the vector path stopped; without SSE4.1, done is 0 and the scalar loop covers
    // every pixel.
    luma_of_rgb8(rgb + 3 * done, gray + done, pixels - done);
}

RasterImage blank_raster_image(std::uint32_t width, std::uint32_t height, std::uint32_t channels, std::uint32_t bits) {
    RasterImage image;
    image.width = width;
    image.height = height;
    image.channels = channels;
    image.bits = bits;
    // Resizing fills with zeros. Only the vector that matches the depth is sized, and the other
    // stays empty.
    const std::size_t count = image.pixel_count() * channels;
    if (bits == 16)
        image.wide_samples.resize(count);
    else
        image.samples.resize(count);
    return image;
}

bool make_raster_image(std::uint32_t width, std::uint32_t height, std::uint32_t channels,
                       std::vector<std::uint8_t> samples, RasterImage& out) {
    // The size product is checked for overflow, so huge dimensions fail instead of wrapping. On
    // failure, `out` is left untouched.
    const auto need = checked_product({width, height, channels});
    if (!need || samples.size() < *need) return false;
    samples.resize(static_cast<std::size_t>(*need));
    // Resetting `out` clears any earlier wide_samples and puts bits back to 8.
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
    // Other layouts go through sample8, so 16-bit samples are reduced too. With two channels the
    // gray sample is taken and alpha skipped; with four, the first three are taken.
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
        // A gray source repeats its one sample at `base` into all three outputs.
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
    // Each channel becomes (1 - c/255)·(1 - k/255)·255, truncated by the cast. No ink gives 255,
    // and k = 255 gives 0 whatever the other inks.
    const float kf = 1.0f - static_cast<float>(cmyk[3]) / 255.0f;
    for (int i = 0; i < 3; ++i) {
        const float value = (1.0f - static_cast<float>(cmyk[i]) / 255.0f) * 255.0f * kf;
        rgb[i] = static_cast<std::uint8_t>(std::clamp(value, 0.0f, 255.0f));
    }
}

}  // namespace zantrel::pdf
