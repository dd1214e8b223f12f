/*
 * Checks shortest_decimal for float and double. Each value must print as the fixed text, and that
 * text must read back to the same value through std::stof or std::stod. Whole values keep a
 * trailing .0, and very large or small magnitudes switch to exponent form with no plus sign or
 * padded exponent.
 */
#include "common/decimal_text.h"

#include <string>

#include <gtest/gtest.h>

namespace zantrel {
namespace {

TEST(DecimalText, ShortestFormsReadBackExactly) {
    struct FloatCase {
        float value;
        const char* text;
    };
    // For a float, one third needs eight digits to read back exactly; the double case below needs
    // sixteen.
    for (const auto& c : {FloatCase{1.0f / 3.0f, "0.33333334"}, FloatCase{0.0f, "0.0"}, FloatCase{100.0f, "100.0"},
                          FloatCase{0.85f, "0.85"}, FloatCase{0.1f, "0.1"}, FloatCase{-2.5f, "-2.5"},
                          FloatCase{1e20f, "1e20"}, FloatCase{1.5e-7f, "1.5e-7"}}) {
        EXPECT_EQ(shortest_decimal(c.value), c.text);
        EXPECT_EQ(std::stof(shortest_decimal(c.value)), c.value);
    }
    struct DoubleCase {
        double value;
        const char* text;
    };
    // 123456789.125 stays in fixed form with all its digits because it is exact in a double.
    for (const auto& c :
         {DoubleCase{1.0 / 3.0, "0.3333333333333333"}, DoubleCase{70.0, "70.0"}, DoubleCase{0.1, "0.1"},
          DoubleCase{123456789.125, "123456789.125"}, DoubleCase{1e300, "1e300"}, DoubleCase{2.5e-10, "2.5e-10"}}) {
        EXPECT_EQ(shortest_decimal(c.value), c.text);
        EXPECT_EQ(std::stod(shortest_decimal(c.value)), c.value);
    }
}

}  // namespace
}  // namespace zantrel
