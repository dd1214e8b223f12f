/*
 * Tests how parse_version_components splits version text on dots and how is_newer compares the
 * resulting numbers with a current version.
 */
#include "updater/version.h"

#include <gtest/gtest.h>

namespace zantrel::updater {
namespace {

TEST(VersionTest, ReadsNumericPiecesAndSkipsTheRest) {
    struct Case {
        const char* text;
        std::vector<std::uint64_t> components;
    };
    // A piece is kept only if it is digits with at most one leading plus and fits in 64 bits.
    // Anything else, such as v1, 0-beta, an empty piece or a value past the 64-bit maximum, is
    // dropped, and the pieces after it are still read.
    const Case cases[] = {
        {"1.3.0", {1, 3, 0}},
        {"v1.4.0", {4, 0}},
        {"1.4.0-beta", {1, 4}},
        {"1..4", {1, 4}},
        {".1.", {1}},
        {"", {}},
        {"01.03.01", {1, 3, 1}},
        {"+1.+4.0", {1, 4, 0}},
        {"++1.+.-1. 2", {}},
        {"18446744073709551615.1", {18446744073709551615ull, 1}},
        {"18446744073709551616.2.5", {2, 5}},
        {"123456789012345678901234.7", {7}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_version_components(c.text), c.components) << c.text;
}

TEST(VersionTest, ComparesMajorMinorPatchAgainstTheCurrentVersion) {
    struct Case {
        const char* latest;
        bool newer;
    };
    const Case cases[] = {
        {"1.3.1", true},
        {"1.4", true},
        {"2.0", true},
        {"1.10.0", true},
        {"v1.4.0", true},
        {"v1.3.0", true},
        {"1.4.0-beta", true},
        {"1..4", true},
        {"01.03.01", true},
        {"+1.+4.0", true},
        {"1.3.0", false},
        {"1.3", false},
        {"1.3.0.1", false},
        {"1.2.99", false},
        {"0.9.9", false},
        {"1.3.0-rc1", false},
        {"1.3-rc1", false},
        {"", false},
        // An out-of-range piece is skipped: this reads as 1.4.
        {"1.99999999999999999999.4", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_newer("1.3.0", c.latest), c.newer) << c.latest;
}

TEST(VersionTest, EmptyVersionIsNeverNewerAndComparesUnsigned) {
    EXPECT_FALSE(is_newer("", ""));
    EXPECT_FALSE(is_newer("0.0.1", ""));
    // The latest value is one past the signed 64-bit maximum, so this pair orders correctly only
    // when pieces compare as unsigned.
    EXPECT_TRUE(is_newer("9223372036854775807", "9223372036854775808"));
}

}  // namespace
}  // namespace zantrel::updater
