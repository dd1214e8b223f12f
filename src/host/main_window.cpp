// The window "main": a GtkApplicationWindow holding the web view that shows the
// embedded page, with the navigation policy and the bridge attached.
#include "host/host_impl.h"
#include "host/page_policy.h"
#include "host/system_open.h"

namespace zantrel::host {

namespace {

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
            (void)open_with_system(target);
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

    webkit_web_view_load_uri(view, page_url(config, impl.context.build).c_str());
    if (config.maximized) gtk_window_maximize(GTK_WINDOW(window));
    if (config.visible) gtk_widget_show_all(window);
    return {config.label, GTK_WINDOW(window), view};
}

}  // namespace zantrel::host
