// JPEG encoding of 8-bit gray or RGB images into memory: baseline JPEGs whose
// Huffman tables are computed for each image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/result.h"
#include "engine/images/raster_image.h"

namespace zantrel::pdf {

// Gray images become one-channel JPEGs, everything else is encoded as RGB
// (converted first, alpha dropped). Quality is on the 1 to 100 scale. The image
// is taken so that a large one's pixels can go before its tables are computed.
Result<std::string> encode_jpeg(RasterImage image, int quality);

// An RGB JPEG of 4-byte pixels in the order B, G, R and one byte ignored, rows
// `stride` bytes apart: the same file as encode_jpeg gives for those pixels as RGB.
Result<std::string> encode_jpeg_bgrx(const std::uint8_t* pixels, int width, int height, int stride, int quality);

// The same JPEG as encode_jpeg gives, written a row at a time, so that no whole
// picture need be held: rows of 8-bit gray or RGB samples, as chosen at the start.
class JpegRowEncoder {
public:
    static Result<JpegRowEncoder> start(std::uint32_t width, std::uint32_t height, bool gray, int quality);
    JpegRowEncoder(JpegRowEncoder&&) noexcept;
    JpegRowEncoder& operator=(JpegRowEncoder&&) noexcept;
    ~JpegRowEncoder();

    // The next row, width x (gray ? 1 : 3) samples.
    Result<void> write_row(const std::uint8_t* row);
    // The file, once every row is written.
    Result<std::string> finish();
    // The bytes written so far with the standard tables, which the file's own
    // tables shorten (see huffman_recoding.h); while the encoder's symbols are kept
    // instead of coded, which they are up to a bound, only the headers.
    std::size_t bytes_written() const;

private:
    struct State;
    explicit JpegRowEncoder(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace zantrel::pdf
