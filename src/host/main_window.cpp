// The window "main": a GtkApplicationWindow holding the web view that shows the
// embedded page, with the navigation policy and the bridge attached.
#include "host/host_impl.h"
#include "host/page_policy.h"
#include "host/primary_press.h"
#include "host/system_open.h"

namespace zantrel::host {

namespace {

// The page says so once its first screen (in the user's language, with the
// welcome dialog when due) is in place; until then the window stays unmapped,
// so that no blank or passing screen shows. A page that never says so still
// gets its window after this long.
constexpr const char* kPageReadyEvent = "zantrel://page-ready";
constexpr guint kFirstScreenWaitMs = 10000;

WindowRecord* find_record(Host::Impl& impl, std::string_view label) {
    for (auto& record : impl.windows)
        if (record.label == label) return &record;
    return nullptr;
}

void reveal(Host::Impl& impl, std::string_view label) {
    WindowRecord* record = find_record(impl, label);
    if (!record || record->revealed) return;
    record->revealed = true;
    if (record->reveal_timer) g_source_remove(record->reveal_timer);
    record->reveal_timer = 0;
    gtk_widget_show_all(GTK_WIDGET(record->window));
}

struct RevealLater {
    Host::Impl* impl;
    std::string label;
};

void reveal_when_page_ready(Host::Impl& impl, WindowRecord& record) {
    record.ready_listener = impl.events->listen_native(
        kPageReadyEvent, [&impl, label = record.label](const std::string&) { reveal(impl, label); });
    record.reveal_timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, kFirstScreenWaitMs,
        [](gpointer data) -> gboolean {
            auto* later = static_cast<RevealLater*>(data);
            if (WindowRecord* record = find_record(*later->impl, later->label)) {
                record->reveal_timer = 0;
                reveal(*later->impl, later->label);
            }
            return G_SOURCE_REMOVE;
        },
        new RevealLater{&impl, record.label}, [](gpointer data) { delete static_cast<RevealLater*>(data); });
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto& impl = *static_cast<Host::Impl*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    const std::string target = uri ? uri : "";
    Navigation verdict =
        decide_navigation(target, webkit_navigation_action_is_user_gesture(action), impl.context.build);
    // The page never opens windows of its own.
    if (verdict == Navigation::load && type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        verdict = Navigation::refuse;
    switch (verdict) {
        case Navigation::load: webkit_policy_decision_use(decision); break;
        case Navigation::open_externally:
            webkit_policy_decision_ignore(decision);
            launch_uri(target, [](Result<void>) {});
            break;
        case Navigation::refuse: webkit_policy_decision_ignore(decision); break;
    }
    return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // A new document starts without the old one's subscriptions.
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<Host::Impl*>(data)->events->forget_page();
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_message(WebKitUserContentManager* manager, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
    auto& impl = *static_cast<Host::Impl*>(data);
    for (const auto& record : impl.windows) {
        if (webkit_web_view_get_user_content_manager(record.view) == manager) {
            handle_bridge_message(impl, record.view, message, reply);
            return TRUE;
        }
    }
    return FALSE;
}

// Closed by its title-bar button or the menu, a window is gone before the loop
// ends: its record goes with it, so nothing reaches the view or destroys it again.
void on_window_destroyed(GtkWidget* window, gpointer data) {
    auto& impl = *static_cast<Host::Impl*>(data);
    std::erase_if(impl.windows, [&impl, window](const WindowRecord& record) {
        if (GTK_WIDGET(record.window) != window) return false;
        if (record.reveal_timer) g_source_remove(record.reveal_timer);
        if (record.ready_listener && impl.events) impl.events->unlisten_native(record.ready_listener);
        return true;
    });
}

GdkPixbuf* icon_pixbuf(const config::WindowIcon& icon) {
    if (icon.width <= 0 || icon.height <= 0 || icon.rgba.size() != static_cast<size_t>(icon.width) * icon.height * 4)
        return nullptr;
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
    g_bytes_unref(bytes);
    return pixbuf;
}

}  // namespace

WindowRecord create_window(Host::Impl& impl, const config::WindowConfig& config) {
    GtkWidget* window = gtk_application_window_new(impl.application);
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    // The configured size is the content's; the menu bar sits above it.
    gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height + impl.menu_bar_height);
    if (config.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window), config.decorations);
    gtk_window_set_deletable(GTK_WINDOW(window), config.closable);
    gtk_window_set_accept_focus(GTK_WINDOW(window), config.focus);
    if (GdkPixbuf* icon = icon_pixbuf(impl.context.icon)) {
        gtk_window_set_icon(GTK_WINDOW(window), icon);
        g_object_unref(icon);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "zantrel", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::zantrel", G_CALLBACK(on_message), &impl);

    WebKitSettings* settings = webkit_settings_new_with_settings(
        "javascript-can-open-windows-automatically", FALSE, "allow-file-access-from-file-urls", FALSE,
        "allow-universal-access-from-file-urls", FALSE, "allow-modal-dialogs", FALSE, "enable-developer-extras",
        impl.context.build.dev_url.empty() ? FALSE : TRUE, nullptr);
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl.web_context, "user-content-manager", content, "settings",
                     settings, "is-controlled-by-automation", impl.options.automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    gtk_widget_set_size_request(GTK_WIDGET(view), config.min_width, config.min_height);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &impl);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &impl);
    g_signal_connect(view, "create", G_CALLBACK(on_create), &impl);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    track_primary_press(GTK_WINDOW(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), &impl);

    webkit_web_view_load_uri(view, page_url(config, impl.context.build).c_str());
    if (config.maximized) gtk_window_maximize(GTK_WINDOW(window));
    WindowRecord record{config.label, GTK_WINDOW(window), view};
    if (config.visible) reveal_when_page_ready(impl, record);
    return record;
}

}  // namespace zantrel::host
