/*
 * Checks utf8_or_replaced and is_valid_utf8 on one table. Valid text comes back unchanged, and
 * validity must match whether repair left the bytes unchanged.
 */
#include "common/utf8.h"

#include <string>

#include <gtest/gtest.h>

namespace zantrel {
namespace {

const std::string kR = "\xEF\xBF\xBD";  // U+FFFD

struct Utf8Case {
    const char* name;
    std::string bytes;
    std::string repaired;  // equal to `bytes` when they are valid
};

TEST(Utf8, EachInvalidSequenceBecomesOneReplacement) {
    // A truncated sequence becomes a single replacement and the byte after it survives. Overlong
    // forms, surrogates and values past U+10FFFF give one replacement per byte, as their cases
    // show.
    const Utf8Case cases[] = {
        {"ascii", "plain.pdf", "plain.pdf"},
        {"two_three_and_four_bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"stray_continuation", "a\x80z", "a" + kR + "z"},
        {"truncated_three_byte_at_end", "a\xE2\x82", "a" + kR},
        {"truncated_four_byte_before_ascii", "\xF0\x9F\x98z", kR + "z"},
        {"overlong_two_byte", "\xC0\xAF", kR + kR},
        {"overlong_three_byte", "\xE0\x80\xAF", kR + kR + kR},
        {"surrogate", "\xED\xA0\x80", kR + kR + kR},
        {"beyond_u10ffff", "\xF4\x90\x80\x80", kR + kR + kR + kR},
        {"byte_that_begins_nothing", "\xFF\xFE", kR + kR},
        {"broken_then_valid", "\xE2\x82\xC3\xA9", kR + "\xC3\xA9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8_or_replaced(c.bytes), c.repaired);
        // The expected validity is derived from the table: a string is valid exactly when repair
        // leaves it as it was.
        EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.repaired);
    }
}

}  // namespace
}  // namespace zantrel
