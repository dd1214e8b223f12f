// Sizes computed from the numbers a file declares (width, height, channels,
// lengths). A product that does not fit in 64 bits is no size at all, so a
// lying header can never wrap around into a small, "valid" size.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>

namespace zantrel {

// The product of `factors`, or none when it does not fit in 64 bits.
inline std::optional<std::uint64_t> checked_product(std::initializer_list<std::uint64_t> factors) {
    std::uint64_t product = 1;
    for (const std::uint64_t factor : factors) {
        if (__builtin_mul_overflow(product, factor, &product)) return std::nullopt;
    }
    return product;
}

// Whether the product of `factors` exists and is at most `limit`.
inline bool product_within(std::initializer_list<std::uint64_t> factors, std::uint64_t limit) {
    const auto product = checked_product(factors);
    return product && *product <= limit;
}

}  // namespace zantrel
