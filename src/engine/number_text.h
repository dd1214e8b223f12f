// The text forms of numbers and strings that the engine writes: JSON records,
// PDF operands and descriptions in messages all share them.
#pragma once

#include <string>
#include <string_view>

namespace zantrel::pdf {

// Shortest decimal text that reads back to the same value of the argument's own
// width, with ".0" on whole numbers ("100.0", "0.33333334" for one third as a
// float). Very large or very small magnitudes use an exponent ("1e20", "1.5e-7").
// Not-finite values give "NaN", "inf" or "-inf".
std::string shortest_decimal(float value);
std::string shortest_decimal(double value);

// A JSON number member value: the shortest decimal, or null when not finite.
std::string json_number(float value);
std::string json_number(double value);

// A JSON string literal: quotation mark, backslash and control characters
// escaped, everything else as UTF-8. Bytes that are not valid UTF-8 become
// U+FFFD so the output is always valid JSON.
std::string json_string(std::string_view text);

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

}  // namespace zantrel::pdf
