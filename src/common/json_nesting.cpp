/*
 * Scans JSON text once, counting open brackets outside strings, and fails as soon as the depth
 * passes kJsonNestingLimit.
 */
#include "common/json_nesting.h"

namespace zantrel {

Result<void> check_json_nesting(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            // The character after a backslash, including an escaped quote, never ends the string.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kJsonNestingLimit)
                return fail("the JSON nests deeper than " + std::to_string(kJsonNestingLimit) + " levels");
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return {};
}

}  // namespace zantrel
