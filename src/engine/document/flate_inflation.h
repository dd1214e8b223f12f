// Inflation of zlib-format (Flate) data, bounded so that a tiny hostile stream
// cannot exhaust memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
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

// The same inflation of data handed in a piece at a time, read out a piece at a
// time, so that neither the data nor what it inflates to is held whole. Its bytes
// and its failures are flate_decompress's for the whole data.
class FlateReader {
public:
    // The next piece of the data, valid until the next call; empty at the end.
    using Pieces = std::function<Result<std::span<const std::uint8_t>>()>;

    static Result<FlateReader> open(Pieces pieces, std::size_t limit = kInflateLimit);
    FlateReader(FlateReader&&) noexcept;
    FlateReader& operator=(FlateReader&&) noexcept;
    ~FlateReader();

    // Up to `size` bytes into `out`, fewer only once the data ended. A failure
    // stays: every later call gives it again.
    Result<std::size_t> read(std::uint8_t* out, std::size_t size);
    // The bytes inflated so far.
    std::uint64_t total() const;

private:
    struct State;
    explicit FlateReader(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace zantrel::pdf
