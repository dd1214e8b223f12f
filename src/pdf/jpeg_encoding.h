// JPEG encoding of 8-bit gray or RGB images into memory.
#pragma once

#include <cstdint>
#include <string>

#include "common/result.h"
#include "pdf/raster_image.h"

namespace zantrel::pdf {

// Gray images become one-channel JPEGs, everything else is encoded as RGB
// (converted first, alpha dropped). Quality is on the 1 to 100 scale.
Result<std::string> encode_jpeg(const RasterImage& image, int quality);

}  // namespace zantrel::pdf
