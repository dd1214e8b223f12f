// One image format reader: inputs of other formats are left to their own target.
#pragma once

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "engine/images/image_decoding.h"
#include "engine/images/image_formats.h"

namespace zantrel::fuzz {

// The decoded image must hold exactly the samples its size and layout say, and
// that count must not wrap around.
inline void check_image(const pdf::RasterImage& image) {
    std::size_t expected = 0;
    const bool wide = image.bits == 16;
    if (__builtin_mul_overflow(std::size_t{image.width}, std::size_t{image.height}, &expected) ||
        __builtin_mul_overflow(expected, std::size_t{image.channels}, &expected)) {
        std::abort();
    }
    if (image.width == 0 || image.height == 0 || image.channels == 0 || image.channels > 4 ||
        (image.bits != 8 && !wide) || (wide ? image.wide_samples.size() : image.samples.size()) != expected ||
        !(wide ? image.samples.empty() : image.wide_samples.empty())) {
        std::abort();
    }
}

inline int read_image_format(const std::uint8_t* data, std::size_t size,
                             std::initializer_list<std::string_view> signatures) {
    bool recognized = false;
    for (const auto signature : signatures) {
        recognized =
            recognized || (size >= signature.size() && std::memcmp(data, signature.data(), signature.size()) == 0);
    }
    if (!recognized) return -1;
    auto image = pdf::decode_recognized_image(data, size, pdf::kDecodeAllocationLimit);
    if (image) check_image(*image);
    return 0;
}

}  // namespace zantrel::fuzz
