// Checks a host or plug-in operation from a page against the window grant.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "config/permissions.h"

namespace zantrel::host {

// Who is calling: the window's label and whether its content is the app's own.
struct CallOrigin {
    std::string window_label;
    bool local_content = false;
};

// Success when some entry of the grant allows `service|operation` for this
// origin and, for a scoped operation, the scoped argument matches its scope.
Result<void> check_permission(const config::Grant& grant, const CallOrigin& origin, std::string_view service,
                              std::string_view operation, const nlohmann::json& args);

// Glob matching of the scopes: "*" matches within one path segment, "**" across
// segments ("**/" also matches no segment at all).
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace zantrel::host
