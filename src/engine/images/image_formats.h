// Decoding of the raster formats a DCT image stream may really hold (JPEG,
// PNG, GIF, BMP, TIFF), recognized from their leading bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/result.h"
#include "engine/images/raster_image.h"

namespace zantrel::pdf {

// Fails before decoding when the pixels would need more than `allocation_limit` bytes.
Result<RasterImage> decode_recognized_image(const std::uint8_t* data, std::size_t size, std::uint64_t allocation_limit);

}  // namespace zantrel::pdf
