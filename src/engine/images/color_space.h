// What an image's /ColorSpace says about the layout of its samples, and the name
// of its stream's first filter. Everything here only reads the document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

#include "common/result.h"

namespace zantrel::pdf {

struct IndexedPalette {
    std::vector<std::uint8_t> palette;  // base_channels x (hival + 1) bytes
    std::uint32_t base_channels = 0;    // 1, 3 or 4
};

struct ImageColorInfo {
    std::uint32_t channels = 0;  // 1, 3 or 4; 1 for an indexed image
    std::optional<IndexedPalette> indexed;
};

// The whole record for an image stream's dictionary (palette included).
Result<ImageColorInfo> resolve_image_color_info(QPDFObjectHandle image_dictionary);
// Channel count of the dictionary's /ColorSpace.
Result<std::uint32_t> resolve_image_channels(QPDFObjectHandle dictionary);
// Channel count of a color space given as an object.
Result<std::uint32_t> resolve_image_channels_from_object(QPDFObjectHandle color_space);

// Whether samples in this color space are Lab values, directly or as a palette's entries.
bool uses_lab_colors(QPDFObjectHandle color_space);

// Name of the stream's (first) filter; empty when there is none.
std::string get_filter_name(QPDFObjectHandle stream_dictionary);

}  // namespace zantrel::pdf
