// The window "main": a GtkApplicationWindow holding the web view that shows the
// embedded page, with the navigation policy and the bridge attached.
#include "host/host_impl.h"
#include "host/page_policy.h"
#include "host/primary_press.h"
#include "host/services/store_file.h"
#include "host/system_open.h"
#include "platform/platform.h"

namespace zantrel::host {

namespace {

// The page says so once its first screen (in the user's language, with the
// welcome dialog when due) is in place. Until then a plain cover in the page's
// own background colour lies over the view, so that no blank or passing
// screen shows. The window itself is mapped at once: the view starts drawing
// only once it is on screen, and a window held back until the page was ready
// showed that start as a blank window instead. A page that never says so is
// uncovered after this long.
constexpr const char* kPageReadyEvent = "zantrel://page-ready";
constexpr guint kFirstScreenWaitMs = 10000;

// WebKit's Canvas colour, the page's background, in each colour scheme.
constexpr GdkRGBA kLightPageBackground{1.0, 1.0, 1.0, 1.0};
constexpr GdkRGBA kDarkPageBackground{36 / 255.0, 36 / 255.0, 36 / 255.0, 1.0};

// The page's colour scheme as WebKit decides it from the GTK settings.
bool page_is_dark(GtkWidget* widget) {
    gboolean prefer_dark = FALSE;
    gchar* theme = nullptr;
    g_object_get(gtk_widget_get_settings(widget), "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                 &theme, nullptr);
    const bool dark_theme = theme && g_str_has_suffix(theme, "-dark");
    g_free(theme);
    if (prefer_dark || dark_theme) return true;
    const char* forced = g_getenv("GTK_THEME");
    return forced && g_str_has_suffix(forced, ":dark");
}

// The appearance the user chose in the page's settings ("light", "dark" or
// "system"), which the page applies as it starts.
constexpr const char* kPageSettingsStore = "settings.json";
constexpr const char* kAppearanceKey = "appearance";

bool page_starts_dark(GtkWidget* widget) {
    auto file = store_file_path(platform::app_data_dir(), kPageSettingsStore);
    auto stored = file ? read_store_file(*file) : Result<StoreData>(fail(file.error()));
    if (stored && stored->is_object()) {
        auto appearance = stored->find(kAppearanceKey);
        if (appearance != stored->end() && *appearance == "dark") return true;
        if (appearance != stored->end() && *appearance == "light") return false;
    }
    return page_is_dark(widget);
}

gboolean draw_cover(GtkWidget*, cairo_t* cairo, gpointer data) {
    gdk_cairo_set_source_rgba(cairo, static_cast<const GdkRGBA*>(data));
    cairo_paint(cairo);
    return TRUE;
}

// Connects `handler` with a copy of `colour` of its own as its data.
void connect_with_colour(GtkWidget* widget, const char* signal, GCallback handler, const GdkRGBA& colour,
                         GConnectFlags flags) {
    g_signal_connect_data(
        widget, signal, handler, gdk_rgba_copy(&colour),
        [](gpointer data, GClosure*) { gdk_rgba_free(static_cast<GdkRGBA*>(data)); }, flags);
}

// The X server fills a newly mapped window with its background before GTK
// first draws it; without one, that frame is black.
void fill_on_map(GtkWidget* window, const GdkRGBA& colour) {
    connect_with_colour(window, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
                            gdk_window_set_background_rgba(gtk_widget_get_window(widget),
                                                           static_cast<const GdkRGBA*>(data));
                            G_GNUC_END_IGNORE_DEPRECATIONS
                        }),
                        colour, G_CONNECT_AFTER);
}

GtkWidget* new_cover(const GdkRGBA& colour) {
    GtkWidget* cover = gtk_drawing_area_new();
    connect_with_colour(cover, "draw", G_CALLBACK(draw_cover), colour, GConnectFlags{});
    return cover;
}

WindowRecord* find_record(Host::Impl& impl, std::string_view label) {
    for (auto& record : impl.windows)
        if (record.label == label) return &record;
    return nullptr;
}

void uncover(Host::Impl& impl, std::string_view label) {
    WindowRecord* record = find_record(impl, label);
    if (!record || !record->cover) return;
    if (record->cover_timer) g_source_remove(record->cover_timer);
    record->cover_timer = 0;
    gtk_widget_destroy(record->cover);
    record->cover = nullptr;
}

struct UncoverLater {
    Host::Impl* impl;
    std::string label;
};

void uncover_when_page_ready(Host::Impl& impl, WindowRecord& record) {
    record.ready_listener = impl.events->listen_native(
        kPageReadyEvent, [&impl, label = record.label](const std::string&) { uncover(impl, label); });
    record.cover_timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, kFirstScreenWaitMs,
        [](gpointer data) -> gboolean {
            auto* later = static_cast<UncoverLater*>(data);
            if (WindowRecord* record = find_record(*later->impl, later->label)) {
                record->cover_timer = 0;
                uncover(*later->impl, later->label);
            }
            return G_SOURCE_REMOVE;
        },
        new UncoverLater{&impl, record.label}, [](gpointer data) { delete static_cast<UncoverLater*>(data); });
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
        if (record.cover_timer) g_source_remove(record.cover_timer);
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
    // Drawn without the GPU: the page is flat panels and text, and starting
    // accelerated compositing (software GL where no GPU serves the display)
    // held its first drawing back by some 3.5 s on two cores. WebDriver's
    // screenshots wait for a composited frame that never comes without it, so
    // a window under automation keeps WebKit's default.
    if (!impl.options.automation)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl.web_context, "user-content-manager", content, "settings",
                     settings, "is-controlled-by-automation", impl.options.automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    gtk_widget_set_size_request(GTK_WIDGET(view), config.min_width, config.min_height);
    const GdkRGBA background = page_starts_dark(window) ? kDarkPageBackground : kLightPageBackground;
    webkit_web_view_set_background_color(view, &background);
    fill_on_map(window, background);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &impl);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &impl);
    g_signal_connect(view, "create", G_CALLBACK(on_create), &impl);
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
    GtkWidget* cover = new_cover(background);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), cover);
    gtk_container_add(GTK_CONTAINER(window), overlay);
    track_primary_press(GTK_WINDOW(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), &impl);

    webkit_web_view_load_uri(view, page_url(config, impl.context.build).c_str());
    if (config.maximized) gtk_window_maximize(GTK_WINDOW(window));
    WindowRecord record{config.label, GTK_WINDOW(window), view, cover};
    uncover_when_page_ready(impl, record);
    if (config.visible) gtk_widget_show_all(window);
    return record;
}

}  // namespace zantrel::host
