// Inflation of zlib-format (Flate) data, bounded so that a tiny hostile stream
// cannot exhaust memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/result.h"

namespace zantrel::pdf {

// Inflation of zlib-format data never grows past this many bytes: a tiny
// hostile stream must not be able to exhaust memory.
inline constexpr std::size_t kInflateLimit = std::size_t{512} * 1024 * 1024;

// The inflated bytes of zlib-format data; data cut short yields what was inflated.
// `expected_size`, when known (an image's samples), lets complete data be inflated
// in one pass into a buffer of that size; any other outcome takes the streaming way,
// so the result is the same either way.
Result<std::vector<std::uint8_t>> flate_decompress(const std::uint8_t* data, std::size_t size,
                                                   std::size_t limit = kInflateLimit, std::size_t expected_size = 0);

}  // namespace zantrel::pdf
