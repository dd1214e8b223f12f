// What an image's /ColorSpace says about the layout of its samples, and the two
// small stream operations the image code shares (first filter, zlib inflation).
// Everything here only reads the document.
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

// Inflation of zlib-format data never grows past this many bytes: a tiny
// hostile stream must not be able to exhaust memory.
inline constexpr std::size_t kInflateLimit = std::size_t{512} * 1024 * 1024;

// The inflated bytes of zlib-format data; data cut short yields what was inflated.
// `expected_size`, when known (an image's samples), lets complete data be inflated
// in one pass into a buffer of that size; any other outcome takes the streaming way,
// so the result is the same either way.
Result<std::vector<std::uint8_t>> flate_decompress(const std::uint8_t* data, std::size_t size,
                                                   std::size_t limit = kInflateLimit, std::size_t expected_size = 0);

// PDF name text without its slash, invalid UTF-8 replaced by U+FFFD.
std::string name_text(QPDFObjectHandle name);
// "(number, generation)" of an indirect object.
std::string object_id_text(QPDFObjectHandle object);

}  // namespace zantrel::pdf
