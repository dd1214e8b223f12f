// The text of an operating-system error as every message shows it:
// the system's description, then " (os error N)".
#pragma once

#include <string>
#include <system_error>

namespace zantrel {

// os_error_text(ENOENT) -> "No such file or directory (os error 2)"
inline std::string os_error_text(int errnum) {
    return std::generic_category().message(errnum) + " (os error " + std::to_string(errnum) + ")";
}

inline std::string os_error_text(const std::error_code& error) {
    return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

}  // namespace zantrel
