/*
 * Turns floats, doubles and strings into the text the engine writes. shortest chooses fixed or
 * scientific notation by magnitude and lets std::to_chars find the shortest digits that read back
 * to the same value. It then adds ".0" to plain whole numbers and strips the exponent's plus sign
 * and leading zeros. utf8_sequence_length checks one sequence at a time: is_valid_utf8 walks it
 * across the whole text, and json_string uses it to copy valid sequences whole and replace each
 * bad byte.
 */
#include "engine/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace zantrel::pdf {

namespace {

// Both widths share this body, so a float gets the digits that read back as that float, not as the
// double it would widen to.
template <class Float>
std::string shortest(Float value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "inf" : "-inf";
    }
    const Float magnitude = std::fabs(value);
    // Zero and magnitudes in [1e-5, 1e16) print fixed; anything else uses an exponent, so 2e-6
    // comes out as "2e-06" before trimming.
    const bool plain = magnitude == 0 || (magnitude >= Float(1e-5) && magnitude < Float(1e16));
    char buffer[400];
    const auto format = plain ? std::chars_format::fixed : std::chars_format::scientific;
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, format);
    // When to_chars reports an error the text is left empty.
    std::string text(buffer, error == std::errc() ? end : buffer);
    if (plain) {
        if (text.find('.') == std::string::npos) {
            text += ".0";
        }
        return text;
    }
    // "1.5e+20" -> "1.5e20", "1e-07" -> "1e-7"
    const auto e = text.find('e');
    // The exponent always has a nonzero digit here, because zero is printed plain: for "1e-07" the
    // sign "-" is kept and digits start at "7", giving "1e-7".
    std::string exponent = text.substr(e + 1);
    const bool negative = exponent.front() == '-';
    const auto digits = exponent.find_first_not_of("+-0");
    return text.substr(0, e + 1) + (negative ? "-" : "") + exponent.substr(digits);
}

// Length of the valid UTF-8 sequence at `at`, or 0 when the bytes there are not one.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) {
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > text.size()) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    // Overlong forms are rejected by each length's lowest code point: C0 80 decodes to 0, which is
    // below 0x80, so the result is 0.
    static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return 0;
    }
    return length;
}

}  // namespace

std::string shortest_decimal(float value) { return shortest(value); }
std::string shortest_decimal(double value) { return shortest(value); }

std::string json_number(float value) { return std::isfinite(value) ? shortest(value) : "null"; }
std::string json_number(double value) { return std::isfinite(value) ? shortest(value) : "null"; }

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto length = utf8_sequence_length(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string json_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", c);
                    out += escape;
                } else if (const auto length = utf8_sequence_length(text, i); length > 0) {
                    out.append(text.substr(i, length));
                    i += length;
                    continue;
                } else {
                    // One bad byte becomes one U+FFFD; the shared ++i then moves on by a single
                    // byte, so each invalid byte gets its own replacement.
                    out += "\xEF\xBF\xBD";
                }
        }
        ++i;
    }
    out += '"';
    return out;
}

}  // namespace zantrel::pdf
