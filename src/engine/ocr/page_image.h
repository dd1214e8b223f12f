// The page picture handed to the recognizer: 8-bit RGB as a PNG file's bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"

namespace zantrel::pdf::ocr {

// `pixels` holds width x height x 3 bytes, rows from the top. The resolution is
// recorded in the file, so the recognizer need not guess the text's size.
Result<std::string> encode_rgb_png(const std::vector<std::uint8_t>& pixels, int width, int height,
                                   double dots_per_inch);

}  // namespace zantrel::pdf::ocr
