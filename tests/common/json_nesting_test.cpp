/*
 * Checks check_json_nesting against kJsonNestingLimit, which the error text gives as 256. Text may
 * nest exactly to the limit and is refused one level past it. Depth counts objects and arrays
 * alike, and sibling groups do not add together. Brackets inside strings are ignored, including
 * after an escaped quote, and unmatched closers are not an error.
 */
#include "common/json_nesting.h"

#include <string>

#include <gtest/gtest.h>

namespace zantrel {
namespace {

// Gives depth openers followed by as many closers; for example nested(2) is [[]].
std::string nested(int depth, char open = '[', char close = ']') {
    return std::string(static_cast<std::size_t>(depth), open) + std::string(static_cast<std::size_t>(depth), close);
}

TEST(JsonNesting, RefusesOnlyWhatNestsPastTheLimit) {
    struct Case {
        const char* name;
        std::string text;
        bool accepted;
    };
    // An object wrapped around an array nested to the limit makes limit + 1 levels, so
    // objects_count_too must fail.
    const Case cases[] = {
        {"flat", R"({"cmd":"probe_pdf","args":{"path":"/a.pdf"}})", true},
        {"at_the_limit", nested(kJsonNestingLimit), true},
        {"one_past", nested(kJsonNestingLimit + 1), false},
        {"objects_count_too", "{\"a\":" + nested(kJsonNestingLimit, '[', ']') + "}", false},
        {"siblings_do_not_add_up", nested(kJsonNestingLimit) + nested(kJsonNestingLimit), true},
        {"brackets_in_strings", "[\"" + std::string(1000, '[') + "\"]", true},
        {"escaped_quote_keeps_the_string_open", "[\"\\\"" + std::string(1000, '{') + "\"]", true},
        {"unbalanced_closers", std::string(1000, ']') + nested(kJsonNestingLimit), true},
        {"sixty_thousand", nested(60000), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto checked = check_json_nesting(c.text);
        EXPECT_EQ(checked.ok(), c.accepted);
        if (!c.accepted) {
            // Every refusal carries the same message whatever the depth, sixty thousand included.
            EXPECT_EQ(checked.error(), "the JSON nests deeper than 256 levels");
        }
    }
}

}  // namespace
}  // namespace zantrel
