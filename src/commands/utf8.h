// UTF-8 validity of texts that leave the native side as JSON strings.
#pragma once

#include <string_view>

namespace zantrel::commands {

// Well-formed UTF-8: no stray continuation bytes, overlong forms, surrogates
// or code points beyond U+10FFFF.
bool is_valid_utf8(std::string_view text);

}  // namespace zantrel::commands
