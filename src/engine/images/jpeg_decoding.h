// JPEG data decoded a row at a time, as a PDF reader takes its samples: gray,
// RGB, or CMYK turned into RGB without colour management.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "common/result.h"

namespace zantrel::pdf {

class JpegRowDecoder {
public:
    // Fails before any row is decoded when the pixels would need more than
    // `allocation_limit` bytes. With `luma_rows`, a YCbCr JPEG of a common sampling
    // (chroma at full size or halved across, or both ways) gives its Y samples as its
    // rows, its chroma left as stored: no colour conversion, no upsampling.
    static Result<JpegRowDecoder> open(const std::uint8_t* data, std::size_t size, std::uint64_t allocation_limit,
                                       bool luma_rows = false);
    JpegRowDecoder(JpegRowDecoder&&) noexcept;
    JpegRowDecoder& operator=(JpegRowDecoder&&) noexcept;
    ~JpegRowDecoder();

    std::uint32_t width() const;
    std::uint32_t height() const;
    std::uint32_t channels() const;  // 1 or 3
    // Whether the rows are the Y samples of a colour picture (see open), and whether
    // they could be.
    bool luma_rows() const;
    bool luma_rows_possible() const;

    // With luma rows, the RGB the decoder gives pixel (x, y), computed as it computes
    // it (its chroma upsampling, its integer YCbCr conversion); none while a row it
    // depends on is not read yet or no longer held (rows from the one before last on).
    std::optional<std::array<std::uint8_t, 3>> rgb_at(std::uint32_t x, std::uint32_t y) const;
    // The next row, width x channels samples, valid until the next call. Any
    // warning counts as failure: re-encoding would bake the damage into the image.
    Result<const std::uint8_t*> next_row();
    // Reads to the end of the data once every row is read; damage found there fails too.
    Result<void> finish();

private:
    struct State;
    explicit JpegRowDecoder(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace zantrel::pdf
