// UTF-8 validity and repair, for every text that leaves the native side or is
// read from bytes: file names, messages, the recognizer's output, JSON strings.
#pragma once

#include <string>
#include <string_view>

namespace zantrel {

// Whether `text` is well-formed UTF-8 (no stray continuation bytes, overlong
// forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Length of the well-formed UTF-8 sequence at `at`, or 0 when the bytes there are not one.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at);

// The bytes as text: each invalid sequence (its maximal valid prefix, or one
// byte that begins none) becomes one U+FFFD; valid text comes back unchanged.
std::string utf8_or_replaced(std::string_view bytes);

}  // namespace zantrel
