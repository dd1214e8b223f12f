/*
 * Formats floats and doubles with std::to_chars, choosing fixed or scientific notation by
 * magnitude. Whole fixed numbers then get ".0", and scientific results lose the exponent's plus
 * sign and leading zeros.
 */
#include "common/decimal_text.h"

#include <charconv>
#include <cmath>

namespace zantrel {

namespace {

template <class Float>
std::string shortest(Float value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "inf" : "-inf";
    }
    const Float magnitude = std::fabs(value);
    // Without a precision, to_chars writes the shortest digits that round-trip in the chosen
    // notation. Magnitudes of 1e16 and above, or below 1e-5, switch to scientific.
    const bool plain = magnitude == 0 || (magnitude >= Float(1e-5) && magnitude < Float(1e16));
    char buffer[400];
    const auto format = plain ? std::chars_format::fixed : std::chars_format::scientific;
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, format);
    std::string text(buffer, error == std::errc() ? end : buffer);
    if (plain) {
        if (text.find('.') == std::string::npos) {
            text += ".0";
        }
        return text;
    }
    // "1.5e+20" -> "1.5e20", "1e-07" -> "1e-7"
    const auto e = text.find('e');
    std::string exponent = text.substr(e + 1);
    const bool negative = exponent.front() == '-';
    // Example: "1e-07" has exponent "-07", which is negative, and its first digit is at index 2,
    // giving "1e" + "-" + "7".
    const auto digits = exponent.find_first_not_of("+-0");
    return text.substr(0, e + 1) + (negative ? "-" : "") + exponent.substr(digits);
}

}  // namespace

std::string shortest_decimal(float value) { return shortest(value); }
std::string shortest_decimal(double value) { return shortest(value); }

}  // namespace zantrel
