// Re-encoding of one image stream as a smaller JPEG.
#pragma once

#include <cstdint>
#include <optional>

#include <qpdf/QPDFObjectHandle.hh>

#include "common/result.h"
#include "pdf/color_space.h"
#include "pdf/raster_image.h"

namespace zantrel::pdf {

// Decodes the stream, shrinks it below 72 dpi, turns it grey when asked (or
// when it already is, with `auto_gray`), encodes it as JPEG and replaces the
// stream only when that is strictly smaller than the stored data. Answers
// whether the image was turned grey; on any failure the stream is untouched.
Result<bool> recompress_image(QPDFObjectHandle stream, std::uint8_t quality, bool force_gray, bool auto_gray,
                              std::optional<ImageColorInfo> color_info, double dpi);

// Whether an image's colours are (nearly) all grey, judged on at most 511 pixels.
bool is_effectively_grayscale(const RasterImage& image);

}  // namespace zantrel::pdf
