/*
 * Checks check_permission against config::window_grant. Every operation listed in kGranted passes
 * for the main window's own content, while omitted operations, case variants and empty names fail.
 * Other windows and remote content get nothing. Opener URLs and file paths are checked against
 * their scopes, and glob_match is checked on the patterns those scopes use. kGranted holds each
 * service's operations as one space-separated string, which words() splits.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "config/permissions.h"
#include "host/permission_check.h"

namespace zantrel::host {
namespace {

using nlohmann::json;

// The main window's label with the second field true. The tests pair false with remote content,
// which is refused.
const CallOrigin kMainWindow{"main", true};

// Splits on any whitespace, so repeated, leading and trailing spaces add no empty words.
std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

// The operations the window's page may call, service by service.
const std::pair<const char*, const char*> kGranted[] = {
    {"app", "version name identifier bundle_type host_version register_listener remove_listener"},
    {"event", "listen unlisten emit emit_to"},
    {"image", "new from_bytes from_path rgba size"},
    {"menu",
     "new append prepend insert remove remove_at items get popup create_default set_as_app_menu "
     "set_as_window_menu text set_text is_enabled set_enabled set_accelerator set_as_windows_menu_for_nsapp "
     "set_as_help_menu_for_nsapp is_checked set_checked set_icon"},
    {"path", "resolve_directory resolve normalize join dirname extname basename is_absolute"},
    {"resources", "close"},
    {"tray",
     "new get_by_id remove_by_id set_icon set_menu set_tooltip set_title set_visible set_temp_dir_path "
     "set_icon_as_template set_show_menu_on_left_click"},
    {"webview", "get_all_webviews webview_position webview_size internal_toggle_devtools"},
    {"window",
     "get_all_windows scale_factor inner_position outer_position inner_size outer_size is_fullscreen "
     "is_minimized is_maximized is_focused is_decorated is_resizable is_maximizable is_minimizable "
     "is_closable is_visible is_enabled title current_monitor primary_monitor monitor_from_point "
     "available_monitors cursor_position theme is_always_on_top internal_toggle_maximize close minimize "
     "maximize unmaximize start_dragging set_theme"},
    {"dialog", "message open save"},
    {"fs", "read_file read_text_file_lines_next"},
    {"opener", "open_url open_path reveal_item_in_dir"},
    {"store", "load get_store set get has delete clear reset keys values entries length reload save"},
    {"aptabase", "track_event"},
};

// Arguments that satisfy the scopes: open_url gets a full web URL, and every other operation gets
// both a path and a URL, so whichever one it checks is present.
json scoped_args(const std::string& service, const std::string& operation) {
    if (service == "opener" && operation == "open_url") return {{"url", "https://example.com/page"}};
    return {{"path", "/home/user/file.pdf"}, {"url", "https://example.com"}};
}

TEST(PermissionCheck, AllowsEveryGrantedOperationForTheMainWindow) {
    const config::Grant grant = config::window_grant();
    for (const auto& [service, operations] : kGranted)
        for (const auto& operation : words(operations))
            EXPECT_TRUE(check_permission(grant, kMainWindow, service, operation, scoped_args(service, operation)).ok())
                << service << "|" << operation;
}

// Service and operation names must match exactly and case-sensitively, so "Window", "CLOSE" and
// empty names are refused like unlisted operations.
TEST(PermissionCheck, RefusesWhatTheGrantLeavesOut) {
    const config::Grant grant = config::window_grant();
    const std::pair<const char*, const char*> refused[] = {
        {"window", "create"},
        {"window", "set_size"},
        {"window", "set_position"},
        {"window", "set_title"},
        {"window", "set_decorations"},
        {"window", "set_focus"},
        {"window", "set_resizable"},
        {"webview", "create_webview_window"},
        {"webview", "create_webview"},
        {"fs", "write_file"},
        {"fs", "remove"},
        {"fs", "rename"},
        {"fs", "write_text_file"},
        {"dialog", "ask"},
        {"dialog", "confirm"},
        {"shell", "execute"},
        {"store", "destroy"},
        {"Window", "close"},
        {"window", "CLOSE"},
        {"", "close"},
        {"window", ""},
    };
    for (const auto& [service, operation] : refused) {
        auto result = check_permission(grant, kMainWindow, service, operation, json::object());
        EXPECT_FALSE(result.ok()) << service << "|" << operation;
    }
}

// Only the exact label "main" passes; "main2" fails, so labels are not matched by prefix. A false
// second field fails even for operations granted to main.
TEST(PermissionCheck, OtherWindowsAndRemoteContentGetNothing) {
    const config::Grant grant = config::window_grant();
    EXPECT_FALSE(check_permission(grant, {"second", true}, "app", "version", json::object()).ok());
    EXPECT_FALSE(check_permission(grant, {"main2", true}, "app", "version", json::object()).ok());
    EXPECT_FALSE(check_permission(grant, {"main", false}, "app", "version", json::object()).ok());
    EXPECT_FALSE(check_permission(grant, {"main", false}, "event", "listen", json::object()).ok());
}

// Only http, https, mailto and tel URLs pass, and a url that is missing or not a string is
// refused.
TEST(PermissionCheck, OpenerUrlsOnlyForMailTelephoneAndWeb) {
    const config::Grant grant = config::window_grant();
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://example.com/a/b?c=d", true}, {"http://127.0.0.1:8080/", true},
        {"mailto:someone@example.com", true},  {"tel:+4412345", true},
        {"file:///etc/passwd", false},         {"javascript:alert(1)", false},
        {"ftp://example.com/", false},         {"zantrel://app/", false},
        {"smb://server/share", false},         {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check_permission(grant, kMainWindow, "opener", "open_url", {{"url", c.url}}).ok(), c.allowed)
            << c.url;
    EXPECT_FALSE(check_permission(grant, kMainWindow, "opener", "open_url", json::object()).ok());
    EXPECT_FALSE(check_permission(grant, kMainWindow, "opener", "open_url", {{"url", 7}}).ok());
}

// The granted path scopes admit any form of path: absolute, root, relative, bare names and
// drive-letter paths.
TEST(PermissionCheck, PathScopesCoverAnyPathWhereGrantedAndNothingElsewhere) {
    const config::Grant grant = config::window_grant();
    for (const char* path : {"/home/user/report.pdf", "/", "relative/file.pdf", "file.pdf", "C:/Users/x.pdf"}) {
        EXPECT_TRUE(check_permission(grant, kMainWindow, "opener", "open_path", {{"path", path}}).ok()) << path;
        EXPECT_TRUE(check_permission(grant, kMainWindow, "fs", "read_file", {{"path", path}}).ok()) << path;
    }
    // The folder operations have no paths in any scope.
    for (const char* operation : {"exists", "mkdir", "read_dir", "read_text_file", "read_text_file_lines"})
        EXPECT_FALSE(check_permission(grant, kMainWindow, "fs", operation, {{"path", "/tmp"}}).ok()) << operation;
    // Without a path argument open_path is refused, even though its scope admits any path.
    EXPECT_FALSE(check_permission(grant, kMainWindow, "opener", "open_path", json::object()).ok());
    // Revealing a file carries no scope of its own.
    EXPECT_TRUE(check_permission(grant, kMainWindow, "opener", "reveal_item_in_dir", {{"path", "/x"}}).ok());
}

TEST(GlobMatch, SegmentsAndRecursiveWildcards) {
    const struct {
        const char* pattern;
        const char* text;
        bool matches;
    } cases[] = {
        {"/**", "/a/b/c", true}, {"/**", "/", true},       {"/**", "a/b", false},   {"**/*", "a", true},
        {"**/*", "a/b/c", true}, {"*:/**", "C:/x", true},  {"*:/**", "C:x", false}, {"*:/**", "a/C:/x", false},
        {"main", "main", true},  {"main", "main2", false}, {"ma*", "main", true},   {"*", "a/b", false},
        {"", "", true},
    };
    for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.matches) << c.pattern << " ~ " << c.text;
}

}  // namespace
}  // namespace zantrel::host
