// The shortest decimal text of a floating-point number, as JSON records and
// messages that describe a value write it.
#pragma once

#include <string>

namespace zantrel {

// Shortest decimal text that reads back to the same value of the argument's own
// width, with ".0" on whole numbers ("100.0", "0.33333334" for one third as a
// float). Very large or very small magnitudes use an exponent ("1e20", "1.5e-7").
// Not-finite values give "NaN", "inf" or "-inf".
std::string shortest_decimal(float value);
std::string shortest_decimal(double value);

}  // namespace zantrel
