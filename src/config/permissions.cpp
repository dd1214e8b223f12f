/*
 * Describes the main window's grant as data: named permissions, each holding operation entries
 * keyed "service|operation" with a scope kind and a scope, plus scopes set per service.
 * core_defaults supplies nine base permissions, one per core service. window_grant places those
 * first, appends the window, dialog, fs, opener, store and aptabase permissions in call order, and
 * sets the service scopes.
 */
#include "config/permissions.h"

namespace zantrel::config {

namespace {

// Each name becomes one entry keyed "service|name", all sharing the given kind and scope. Example:
// operations("window", {"close"}) gives a single entry "window|close" with kind none and an empty
// scope.
std::vector<OperationEntry> operations(const std::string& service, const std::vector<std::string>& names,
                                       ScopeKind kind = ScopeKind::none, const Scope& scope = {}) {
    std::vector<OperationEntry> out;
    out.reserve(names.size());
    for (const auto& name : names) out.push_back({service + "|" + name, kind, scope});
    return out;
}

// Pairs an identifier with its entries; the grant keeps permissions in the order they are added.
Permission permission(std::string identifier, std::vector<OperationEntry> entries) {
    return {std::move(identifier), std::move(entries)};
}

// Every absolute path, every relative path and every path on a lettered drive.
const Scope kAnyPath{{"/**", "**/*", "*:/**"}, {}};

// None of these core entries has a scope kind or scope; each permission lists the operations of
// one core service.
std::vector<Permission> core_defaults() {
    return {
        permission("core:app:default", operations("app", {"version", "name", "identifier", "bundle_type",
                                                          "host_version", "register_listener", "remove_listener"})),
        permission("core:event:default", operations("event", {"listen", "unlisten", "emit", "emit_to"})),
        permission("core:image:default", operations("image", {"new", "from_bytes", "from_path", "rgba", "size"})),
        permission("core:menu:default", operations("menu", {"new",
                                                            "append",
                                                            "prepend",
                                                            "insert",
                                                            "remove",
                                                            "remove_at",
                                                            "items",
                                                            "get",
                                                            "popup",
                                                            "create_default",
                                                            "set_as_app_menu",
                                                            "set_as_window_menu",
                                                            "text",
                                                            "set_text",
                                                            "is_enabled",
                                                            "set_enabled",
                                                            "set_accelerator",
                                                            "set_as_windows_menu_for_nsapp",
                                                            "set_as_help_menu_for_nsapp",
                                                            "is_checked",
                                                            "set_checked",
                                                            "set_icon"})),
        permission("core:path:default", operations("path", {"resolve_directory", "resolve", "normalize", "join",
                                                            "dirname", "extname", "basename", "is_absolute"})),
        permission("core:resources:default", operations("resources", {"close"})),
        permission("core:tray:default",
                   operations("tray", {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip",
                                       "set_title", "set_visible", "set_temp_dir_path", "set_icon_as_template",
                                       "set_show_menu_on_left_click"})),
        permission("core:webview:default", operations("webview", {"get_all_webviews", "webview_position",
                                                                  "webview_size", "internal_toggle_devtools"})),
        permission("core:window:default", operations("window", {"get_all_windows",    "scale_factor",
                                                                "inner_position",     "outer_position",
                                                                "inner_size",         "outer_size",
                                                                "is_fullscreen",      "is_minimized",
                                                                "is_maximized",       "is_focused",
                                                                "is_decorated",       "is_resizable",
                                                                "is_maximizable",     "is_minimizable",
                                                                "is_closable",        "is_visible",
                                                                "is_enabled",         "title",
                                                                "current_monitor",    "primary_monitor",
                                                                "monitor_from_point", "available_monitors",
                                                                "cursor_position",    "theme",
                                                                "is_always_on_top",   "internal_toggle_maximize"})),
    };
}

}  // namespace

// The grant names only the "main" window, the one window that windows() configures, and sets
// local_content_only.
Grant window_grant() {
    Grant grant;
    grant.windows = {"main"};
    grant.local_content_only = true;
    grant.permissions = core_defaults();
    // add appends in call order, so the permissions below follow the core defaults in the order of
    // these calls.
    auto add = [&](std::string identifier, std::vector<OperationEntry> entries) {
        grant.permissions.push_back(permission(std::move(identifier), std::move(entries)));
    };
    // Each window action below gets its own permission holding a single entry.
    add("core:window:allow-close", operations("window", {"close"}));
    add("core:window:allow-minimize", operations("window", {"minimize"}));
    add("core:window:allow-maximize", operations("window", {"maximize"}));
    add("core:window:allow-unmaximize", operations("window", {"unmaximize"}));
    add("core:window:allow-start-dragging", operations("window", {"start_dragging"}));
    add("core:window:allow-set-theme", operations("window", {"set_theme"}));
    // is_maximized is also in core:window:default, so the same key appears again here under a
    // different identifier.
    add("core:window:allow-is-maximized", operations("window", {"is_maximized"}));
    // dialog:default already lists open and save; the two allow permissions below repeat each as a
    // single entry.
    add("dialog:default", operations("dialog", {"message", "open", "save"}));
    add("dialog:allow-open", operations("dialog", {"open"}));
    add("dialog:allow-save", operations("dialog", {"save"}));
    // The folder operations carry no path scope of their own, so only the
    // plug-in's global scope (which allows nothing) could admit their paths.
    auto fs_default = operations(
        "fs", {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines"}, ScopeKind::path);
    auto next_lines = operations("fs", {"read_text_file_lines_next"});
    fs_default.insert(fs_default.end(), next_lines.begin(), next_lines.end());
    add("fs:default", std::move(fs_default));
    // read_file gets a second entry here, this one scoped by kAnyPath instead of the empty scope
    // in fs:default.
    add("fs:allow-read-file", operations("fs", {"read_file"}, ScopeKind::path, kAnyPath));
    // The immediately invoked lambda joins open_url, with the url kind and no patterns of its own,
    // and reveal_item_in_dir, with no kind, into one permission.
    add("opener:default", [] {
        auto entries = operations("opener", {"open_url"}, ScopeKind::url);
        auto reveal = operations("opener", {"reveal_item_in_dir"});
        entries.insert(entries.end(), reveal.begin(), reveal.end());
        return entries;
    }());
    // open_path takes the same kAnyPath scope as read_file above.
    add("opener:allow-open-path", operations("opener", {"open_path"}, ScopeKind::path, kAnyPath));
    // All fourteen store operations share one permission and carry no scope.
    add("store:default", operations("store", {"load", "get_store", "set", "get", "has", "delete", "clear", "reset",
                                              "keys", "values", "entries", "length", "reload", "save"}));
    // The analytics plug-in's track_event gets a permission of its own.
    add("aptabase:allow-track-event", operations("aptabase", {"track_event"}));

    // These scopes apply per service rather than per entry. The opener gets the mailto, tel, http
    // and https URL patterns, and fs gets the path kind with an empty Scope.
    grant.service_scopes = {
        {"opener", ScopeKind::url, Scope{{"mailto:*", "tel:*", "http://*", "https://*"}, {}}},
        {"fs", ScopeKind::path, Scope{}},
    };
    return grant;
}

}  // namespace zantrel::config
