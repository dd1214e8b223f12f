// Checks an error message against the whole expected text, or against its
// fixed start when the expectation ends in ": " (the rest being a library's words).
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace zantrel::fixtures {

inline void expect_message(const std::string& actual, const std::string& expected) {
    if (expected.ends_with(": ")) {
        EXPECT_TRUE(actual.starts_with(expected)) << actual;
        EXPECT_GT(actual.size(), expected.size()) << actual;
    } else {
        EXPECT_EQ(actual, expected);
    }
}

}  // namespace zantrel::fixtures
