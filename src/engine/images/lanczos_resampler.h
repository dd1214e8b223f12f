// Exact resizing of 8-bit images (gray, gray + alpha, RGB, RGBA) with a
// separable Lanczos filter of radius 3.
#pragma once

#include <cstdint>
#include <vector>

namespace zantrel::pdf {

// `samples` holds width x height x channels bytes; the answer holds
// new_width x new_height x channels bytes. Sizes must be above 0.
std::vector<std::uint8_t> resize_lanczos3(const std::uint8_t* samples, std::uint32_t width, std::uint32_t height,
                                          std::uint32_t channels, std::uint32_t new_width, std::uint32_t new_height);

}  // namespace zantrel::pdf
