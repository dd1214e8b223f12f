// Image streams' data turned into raster images: Flate-coded raw samples,
// JPEG 2000 data, and DCT data (whose real format is recognized from its bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

#include "common/result.h"
#include "engine/images/color_space.h"
#include "engine/images/raster_image.h"

namespace zantrel::pdf {

// No decoder allocates more than this for one image's pixels; the size is
// checked from the header before any pixel is decoded.
inline constexpr std::uint64_t kDecodeAllocationLimit = std::uint64_t{512} * 1024 * 1024;

// Whether raw samples of this size and colour decode within the limit: a
// palette lookup or a CMYK conversion makes a bigger image than its samples.
bool decoded_samples_fit(std::uint32_t width, std::uint32_t height, const ImageColorInfo& info);

// `samples` are already inflated; width and height are above 0.
Result<RasterImage> decode_flate_image(std::vector<std::uint8_t> samples, std::uint32_t width, std::uint32_t height,
                                       QPDFObjectHandle image_dictionary,
                                       const std::optional<ImageColorInfo>& color_info);
Result<RasterImage> decode_jpx_image(const std::uint8_t* data, std::size_t size);
Result<RasterImage> decode_dct_image(const std::uint8_t* data, std::size_t size);

}  // namespace zantrel::pdf
