/*
 * Checks UTF-8 by decoding each multi-byte sequence from its lead byte and continuation bits, then
 * rejecting values that are overlong, surrogates or out of range.
 */
#include "commands/utf8.h"

#include <cstdint>

namespace zantrel::commands {

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        auto byte = static_cast<std::uint8_t>(text[i]);
        if (byte < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        std::uint32_t min;
        std::uint32_t code;
        // Example: lead 0xC0 followed by 0x80 gives length 2 and code 0, which is below min 0x80,
        // so this overlong form is rejected.
        if ((byte & 0xE0) == 0xC0) {
            length = 2, min = 0x80, code = byte & 0x1F;
        } else if ((byte & 0xF0) == 0xE0) {
            length = 3, min = 0x800, code = byte & 0x0F;
        } else if ((byte & 0xF8) == 0xF0) {
            length = 4, min = 0x10000, code = byte & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text fails here, before any byte past the end is
        // read.
        if (n - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            auto next = static_cast<std::uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

}  // namespace zantrel::commands
