/*
 * Decides whether a page may run one "service|operation" call. check_permission applies the grant
 * in order: local content when the grant demands it, then a window glob matching the label, then
 * the first entry named for the operation whose scope accepts the call's arguments. Window labels
 * and scopes both go through glob_match, and URL patterns are first widened by url_matches.
 */
#include "host/permission_check.h"

#include <algorithm>

namespace zantrel::host {

bool glob_match(std::string_view pattern, std::string_view text) {
    // An empty pattern matches only an empty rest, which ends every successful recursion.
    if (pattern.empty()) return text.empty();
    if (pattern.substr(0, 3) == "**/") {
        // No segment at all, or any number of whole segments.
        if (glob_match(pattern.substr(3), text)) return true;
        for (size_t i = 0; i < text.size(); ++i)
            if (text[i] == '/' && glob_match(pattern.substr(3), text.substr(i + 1))) return true;
        return false;
    }
    if (pattern.substr(0, 2) == "**") {
        // "**" may swallow any tail, slashes included, down to the empty one.
        for (size_t i = 0; i <= text.size(); ++i)
            if (glob_match(pattern.substr(2), text.substr(i))) return true;
        return false;
    }
    if (pattern.front() == '*') {
        // "*" swallows characters up to, but not past, the next '/': "*.txt" matches "a.txt" and
        // not "a/b.txt".
        for (size_t i = 0; i <= text.size(); ++i) {
            if (glob_match(pattern.substr(1), text.substr(i))) return true;
            if (i < text.size() && text[i] == '/') break;
        }
        return false;
    }
    // Any other character, '?' included, matches only itself.
    if (text.empty() || pattern.front() != text.front()) return false;
    return glob_match(pattern.substr(1), text.substr(1));
}

namespace {

bool matches_any(const std::vector<std::string>& patterns, std::string_view text) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& pattern) { return glob_match(pattern, text); });
}

// URLs match as whole strings: "*" there may cross "/".
bool url_matches(const std::string& pattern, std::string_view url) {
    std::string crossing;
    for (char c : pattern) crossing += c == '*' ? std::string("**") : std::string(1, c);
    return glob_match(crossing, url);
}

const char* scoped_argument(config::ScopeKind kind) { return kind == config::ScopeKind::url ? "url" : "path"; }

bool scope_allows(const config::Grant& grant, std::string_view service, const config::OperationEntry& entry,
                  const nlohmann::json& args) {
    if (entry.scope_kind == config::ScopeKind::none) return true;
    auto value = args.find(scoped_argument(entry.scope_kind));
    // A scoped call whose argument is missing or not a string is refused outright.
    if (value == args.end() || !value->is_string()) return false;
    const std::string& text = value->get_ref<const std::string&>();
    std::vector<std::string> allow = entry.scope.allow;
    std::vector<std::string> deny = entry.scope.deny;
    // The entry's own patterns are joined by the grant's scopes for the same service and scope
    // kind.
    for (const auto& service_scope : grant.service_scopes) {
        if (service_scope.service != service || service_scope.kind != entry.scope_kind) continue;
        allow.insert(allow.end(), service_scope.scope.allow.begin(), service_scope.scope.allow.end());
        deny.insert(deny.end(), service_scope.scope.deny.begin(), service_scope.scope.deny.end());
    }
    if (entry.scope_kind == config::ScopeKind::url) {
        auto any = [&](const std::vector<std::string>& patterns) {
            return std::any_of(patterns.begin(), patterns.end(),
                               [&](const std::string& pattern) { return url_matches(pattern, text); });
        };
        // Allowed when some allow pattern matches and no deny pattern does, so an empty allow list
        // refuses everything.
        return any(allow) && !any(deny);
    }
    return matches_any(allow, text) && !matches_any(deny, text);
}

}  // namespace

Result<void> check_permission(const config::Grant& grant, const CallOrigin& origin, std::string_view service,
                              std::string_view operation, const nlohmann::json& args) {
    const std::string name = std::string(service) + "|" + std::string(operation);
    const std::string refused = "plugin:" + name + " not allowed";
    if (grant.local_content_only && !origin.local_content) return fail(refused + ": the content is not the app's own");
    if (!matches_any(grant.windows, origin.window_label))
        return fail(refused + " on window \"" + origin.window_label + "\"");
    const config::OperationEntry* named = nullptr;
    for (const auto& permission : grant.permissions) {
        for (const auto& entry : permission.entries) {
            if (entry.operation != name) continue;
            // Kept so that a refusal can say the operation was named but its scope missed; when
            // several entries name it, the last one checked sets the wording.
            named = &entry;
            if (scope_allows(grant, service, entry, args)) return {};
        }
    }
    if (named) return fail(refused + ": its " + scoped_argument(named->scope_kind) + " is outside the allowed scope");
    return fail(refused + " by the window's permissions");
}

}  // namespace zantrel::host
