/*
 * Builds the menu bar model and installs the actions its items name on the host's application.
 * Each action name maps to a callback from actions(). The three own items forward to
 * handle_menu_event, which emits them to the page. The others act on the window or web view named
 * "main" and do nothing when it is absent. install_actions stores each callback with a Host
 * pointer in a heap block that GLib frees with the handler, so the Host must outlive the
 * application's actions.
 */
#include "app/app_menu.h"

#include <array>

#include "host/host.h"
#include "host/services/page_hooks.h"

namespace zantrel::app {

namespace {

constexpr std::array<const char*, 3> kOwnItems = {"show-about", "check-updates", "open-file"};

void add_item(GMenu* menu, const char* label, const std::string& action) {
    // The "app." prefix points the item at an action in the application's action map, where
    // install_actions registers it under the bare name.
    g_menu_append(menu, label, ("app." + action).c_str());
}

// The caller receives the new menu's reference; append_submenu releases it.
GMenu* section(std::initializer_list<std::pair<const char*, const char*>> items) {
    GMenu* menu = g_menu_new();
    for (const auto& [label, action] : items) add_item(menu, label, action);
    return menu;
}

void append_submenu(GMenu* bar, const char* title, std::initializer_list<GMenu*> sections) {
    GMenu* submenu = g_menu_new();
    // Sections are drawn with a separator between them.
    for (GMenu* part : sections) {
        g_menu_append_section(submenu, nullptr, G_MENU_MODEL(part));
        // The submenu keeps its own reference to each section, so the one from section() is
        // dropped here; the same holds for the submenu below.
        g_object_unref(part);
    }
    g_menu_append_submenu(bar, title, G_MENU_MODEL(submenu));
    g_object_unref(submenu);
}

WebKitWebView* main_view(host::Host& host) { return host.web_view("main"); }

struct Action {
    const char* name;
    std::function<void(host::Host&)> run;
};

void editing(host::Host& host, const char* command) {
    if (WebKitWebView* view = main_view(host)) webkit_web_view_execute_editing_command(view, command);
}

void on_window(host::Host& host, void (*act)(GtkWindow*)) {
    if (GtkWindow* window = host.window("main")) act(window);
}

std::vector<Action> actions() {
    std::vector<Action> list;
    list.reserve(std::size(kOwnItems));
    for (const char* id : kOwnItems)
        list.push_back({id, [id](host::Host& host) { handle_menu_event(host.app_handle(), id); }});
    // "hide" and "minimize" do the same thing: both iconify the main window.
    list.push_back({"hide", [](host::Host& host) { on_window(host, gtk_window_iconify); }});
    list.push_back({"quit", [](host::Host& host) { g_application_quit(G_APPLICATION(host.application())); }});
    list.push_back({"undo", [](host::Host& host) { editing(host, WEBKIT_EDITING_COMMAND_UNDO); }});
    list.push_back({"redo", [](host::Host& host) { editing(host, WEBKIT_EDITING_COMMAND_REDO); }});
    list.push_back({"cut", [](host::Host& host) { editing(host, WEBKIT_EDITING_COMMAND_CUT); }});
    list.push_back({"copy", [](host::Host& host) { editing(host, WEBKIT_EDITING_COMMAND_COPY); }});
    list.push_back({"paste", [](host::Host& host) { editing(host, WEBKIT_EDITING_COMMAND_PASTE); }});
    list.push_back({"select-all", [](host::Host& host) { editing(host, WEBKIT_EDITING_COMMAND_SELECT_ALL); }});
    list.push_back({"minimize", [](host::Host& host) { on_window(host, gtk_window_iconify); }});
    list.push_back({"maximize", [](host::Host& host) {
                        // This lambda captures nothing, so it converts to the plain function
                        // pointer that on_window takes.
                        on_window(host, [](GtkWindow* window) {
                            if (gtk_window_is_maximized(window))
                                gtk_window_unmaximize(window);
                            else
                                gtk_window_maximize(window);
                        });
                    }});
    list.push_back({"close-window", [](host::Host& host) { on_window(host, gtk_window_close); }});
    return list;
}

void install_actions(host::Host& host) {
    GActionMap* map = G_ACTION_MAP(host.application());
    // The vector lives for the whole loop, and each callback is moved out of it into its Bound.
    for (auto& action : actions()) {
        GSimpleAction* simple = g_simple_action_new(action.name, nullptr);
        struct Bound {
            host::Host* host;
            std::function<void(host::Host&)> run;
        };
        g_signal_connect_data(
            simple, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                auto* bound = static_cast<Bound*>(data);
                bound->run(*bound->host);
            }),
            new Bound{&host, std::move(action.run)}, [](gpointer data, GClosure*) { delete static_cast<Bound*>(data); },
            GConnectFlags(0));
        g_action_map_add_action(map, G_ACTION(simple));
        // The action map holds its own reference to the action, so this one is released.
        g_object_unref(simple);
    }
    // GTK reads accelerator lists up to a null entry, so each array ends with nullptr.
    const char* open[] = {"<Control>o", nullptr};
    gtk_application_set_accels_for_action(host.application(), "app.open-file", open);
    const char* quit[] = {"<Control>q", nullptr};
    gtk_application_set_accels_for_action(host.application(), "app.quit", quit);
}

}  // namespace

GMenuModel* build_menu_bar() {
    GMenu* bar = g_menu_new();
    append_submenu(bar, "Zantrel",
                   {section({{"About Zantrel", "show-about"}, {"Check for Updates\u2026", "check-updates"}}),
                    // Hide Others and Show All have no meaning here; both separators stay.
                    section({{"Hide Zantrel", "hide"}}), section({{"Quit Zantrel", "quit"}})});
    append_submenu(bar, "File", {section({{"Open\u2026", "open-file"}})});
    append_submenu(bar, "Edit",
                   {section({{"Undo", "undo"}, {"Redo", "redo"}}),
                    section({{"Cut", "cut"}, {"Copy", "copy"}, {"Paste", "paste"}, {"Select All", "select-all"}})});
    append_submenu(
        bar, "Window",
        {section({{"Minimize", "minimize"}, {"Maximize", "maximize"}}), section({{"Close Window", "close-window"}})});
    return G_MENU_MODEL(bar);
}

// The result is always success; a missing window or view only skips the focusing.
Result<void> setup_app(host::Host& host) {
    // A failure to focus is of no consequence.
    if (GtkWindow* window = host.window("main")) {
        gtk_window_present(window);
        if (WebKitWebView* view = main_view(host)) gtk_widget_grab_focus(GTK_WIDGET(view));
    }
    install_actions(host);
    host::attach_page_hooks(host);
    return {};
}

void handle_menu_event(wire::AppHandle& app, const std::string& id) {
    // Only ids in kOwnItems reach the page; the loop returns at the first match, so an id is
    // emitted at most once.
    for (const char* own : kOwnItems)
        if (id == own) return app.emit(id, "null");
}

}  // namespace zantrel::app
