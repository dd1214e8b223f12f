// Which content may load in the window, which page may use the bridge, and the
// content policy the embedded page is served with.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.h"

namespace zantrel::host {

inline constexpr std::string_view kAppScheme = "zantrel";
inline constexpr std::string_view kAppOrigin = "zantrel://app";

// The address the window's page is loaded from.
std::string page_url(const config::WindowConfig& window, const config::BuildValues& build);

// True for the app's own page: the embedded one, or the development server
// when the build names one.
bool is_own_page(std::string_view uri, const config::BuildValues& build);

enum class Navigation { load, open_externally, refuse };

// Only the app's own content (and blank documents) loads in the view; links to
// the web, mail and telephone go to the system when the user followed them.
Navigation decide_navigation(std::string_view uri, bool user_gesture, const config::BuildValues& build);

// The schemes the system may be asked to open.
bool is_external_scheme(std::string_view uri);

// The Content-Security-Policy header of every served file.
std::string content_security_policy(const std::vector<std::string>& script_hashes, const config::BuildValues& build);

}  // namespace zantrel::host
