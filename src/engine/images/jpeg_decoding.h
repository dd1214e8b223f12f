// JPEG data decoded a row at a time, as a PDF reader takes its samples: gray,
// RGB, or CMYK turned into RGB without colour management.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/result.h"

namespace zantrel::pdf {

class JpegRowDecoder {
public:
    // Fails before any row is decoded when the pixels would need more than
    // `allocation_limit` bytes.
    static Result<JpegRowDecoder> open(const std::uint8_t* data, std::size_t size, std::uint64_t allocation_limit);
    JpegRowDecoder(JpegRowDecoder&&) noexcept;
    JpegRowDecoder& operator=(JpegRowDecoder&&) noexcept;
    ~JpegRowDecoder();

    std::uint32_t width() const;
    std::uint32_t height() const;
    std::uint32_t channels() const;  // 1 or 3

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
