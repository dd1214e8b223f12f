#include "common/utf8.h"

namespace zantrel {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct Lead {
    std::size_t length = 0;  // 0: no sequence starts with this byte
    unsigned char low = 0x80;
    unsigned char high = 0xBF;  // the bounds of the byte after the lead
};

// The lead byte's sequence length and the range its first continuation byte must fall in,
// which rules out overlong forms, surrogates and values past U+10FFFF.
Lead lead_of(unsigned char byte) {
    if (byte < 0x80) return {1};
    if (byte >= 0xC2 && byte <= 0xDF) return {2};
    if (byte == 0xE0) return {3, 0xA0, 0xBF};
    if (byte == 0xED) return {3, 0x80, 0x9F};
    if (byte >= 0xE1 && byte <= 0xEF) return {3};
    if (byte == 0xF0) return {4, 0x90, 0xBF};
    if (byte == 0xF4) return {4, 0x80, 0x8F};
    if (byte >= 0xF1 && byte <= 0xF3) return {4};
    return {};
}

// How many bytes from `at` form a valid prefix of the sequence its lead begins (at least 1).
std::size_t valid_prefix(std::string_view text, std::size_t at, const Lead& lead) {
    std::size_t good = 1;
    while (good < lead.length && at + good < text.size()) {
        const auto next = static_cast<unsigned char>(text[at + good]);
        const unsigned char low = good == 1 ? lead.low : 0x80;
        const unsigned char high = good == 1 ? lead.high : 0xBF;
        if (next < low || next > high) break;
        ++good;
    }
    return good;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
    const Lead lead = lead_of(static_cast<unsigned char>(text[at]));
    if (lead.length == 0) return 0;
    return valid_prefix(text, at, lead) == lead.length ? lead.length : 0;
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto length = utf8_sequence_length(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string utf8_or_replaced(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const Lead lead = lead_of(static_cast<unsigned char>(bytes[i]));
        const std::size_t good = lead.length == 0 ? 1 : valid_prefix(bytes, i, lead);
        if (good == lead.length) {
            text.append(bytes.substr(i, good));
        } else {
            text += kReplacement;
        }
        i += good;
    }
    return text;
}

}  // namespace zantrel
