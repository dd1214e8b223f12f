/*
 * Decides what a window's web view may load and builds the Content-Security-Policy its files are
 * served with, all from two origins: the embedded one under the app scheme and, when the build
 * names one, the development server's. page_url starts a window on one of them, is_own_page and
 * decide_navigation test later addresses against them, and content_security_policy lists both as
 * sources.
 */
#include "host/page_policy.h"

#include <algorithm>
#include <cctype>

namespace zantrel::host {

namespace {

std::string lower_scheme(std::string_view uri) {
    auto colon = uri.find(':');
    if (colon == std::string_view::npos) return {};
    std::string scheme(uri.substr(0, colon));
    for (char c : scheme)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return scheme;
}

bool has_prefix(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// "zantrel://app" followed by nothing or by a path, query or fragment.
bool is_app_uri(std::string_view uri) {
    if (!has_prefix(uri, kAppOrigin)) return false;
    std::string_view rest = uri.substr(kAppOrigin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

// The development server's origin with the slash that ends it, so that
// "http://127.0.0.1:1420.evil" never passes for it.
std::string dev_origin(const config::BuildValues& build) {
    if (build.dev_url.empty()) return {};
    auto start = build.dev_url.find("://");
    if (start == std::string::npos) return {};
    auto end = build.dev_url.find('/', start + 3);
    return build.dev_url.substr(0, end) + "/";
}

std::string origin_source(const std::string& url) {
    auto start = url.find("://");
    if (start == std::string::npos) return {};
    // No trailing slash here, the form a policy source takes.
    return url.substr(0, url.find('/', start + 3));
}

}  // namespace

std::string page_url(const config::WindowConfig& window, const config::BuildValues& build) {
    if (!build.dev_url.empty()) return build.dev_url;
    // The page shell is served for the root, so the address stays "zantrel://app/".
    return std::string(kAppOrigin) + "/" + (window.url == "index.html" ? "" : window.url);
}

bool is_own_page(std::string_view uri, const config::BuildValues& build) {
    if (is_app_uri(uri)) return true;
    std::string dev = dev_origin(build);
    return !dev.empty() && has_prefix(uri, dev);
}

bool is_external_scheme(std::string_view uri) {
    std::string scheme = lower_scheme(uri);
    return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

Navigation decide_navigation(std::string_view uri, bool user_gesture, const config::BuildValues& build) {
    // Blank and srcdoc documents load like the app's own; an address with no readable scheme, or
    // any scheme but the four external ones, is refused.
    if (is_own_page(uri, build) || uri == "about:blank" || uri == "about:srcdoc") return Navigation::load;
    if (is_external_scheme(uri)) return user_gesture ? Navigation::open_externally : Navigation::refuse;
    return Navigation::refuse;
}

std::string content_security_policy(const std::vector<std::string>& script_hashes, const config::BuildValues& build) {
    std::string self = std::string(kAppScheme) + ":";
    std::string dev = build.dev_url.empty() ? "" : " " + origin_source(build.dev_url);
    std::string scripts = "script-src " + self + dev;
    for (const auto& hash : script_hashes) scripts += " " + hash;
    std::string connect = "connect-src " + self + dev;
    if (!build.error_reporting_endpoint.empty()) connect += " " + build.error_reporting_endpoint;
    return "default-src " + self + dev + "; " + scripts + "; style-src " + self + dev + " 'unsafe-inline'; img-src " +
           self + dev + " data: blob:; font-src " + self + dev + " data:; " + connect +
           "; frame-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'";
}

}  // namespace zantrel::host
