// plugin:window|…: the calling window's theme, state and moves.
#include <memory>
#include <optional>

#include "host/host.h"
#include "host/primary_press.h"
#include "host/services/core_services.h"
#include "host/services/service_args.h"

namespace zantrel::host {

namespace {

// A window manager may ignore a maximize request; the call is answered anyway then.
constexpr guint kStateChangeWaitMs = 1000;

using WindowAction = std::function<void(Host&, GtkWindow*, const PluginCall&, wire::Responder)>;

// Looks up the window that sent the call by its label; a window that no longer exists is answered
// with an error.
PluginHandler on_window(WindowAction action) {
    return [action](Host& host, const PluginCall& call, wire::Responder respond) {
        GtkWindow* window = host.window(call.window_label);
        if (!window) return respond(fail("window not found"));
        action(host, window, call, std::move(respond));
    };
}

bool is_maximized(GtkWindow* window) { return gtk_window_is_maximized(window); }

// Answers once the window's maximized state is `wanted` (or the wait is over).
struct StateWait {
    // Holds a reference, taken in change_maximized, so the window outlives the wait.
    GtkWindow* window;
    bool wanted;
    wire::Responder respond;
    // The window-state-event handler; 0 once it is disconnected.
    gulong handler = 0;
    // The timeout source; 0 once it has fired or been removed.
    guint timer = 0;

    // Called exactly once, by whichever comes first: the wanted state or the timeout. It then
    // removes the other one, answers, drops the window reference and frees itself, so nothing may
    // touch the wait after this call.
    void finish() {
        if (handler) g_signal_handler_disconnect(window, handler);
        if (timer) g_source_remove(timer);
        handler = timer = 0;
        respond(std::string("null"));
        g_object_unref(window);
        delete this;
    }
};

void change_maximized(GtkWindow* window, bool wanted, wire::Responder respond) {
    // Nothing changes when the window is already in the wanted state, so the call is answered at
    // once.
    if (is_maximized(window) == wanted) return respond(std::string("null"));
    auto* wait = new StateWait{GTK_WINDOW(g_object_ref(window)), wanted, std::move(respond)};
    wait->handler = g_signal_connect(window, "window-state-event",
                                     G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) -> gboolean {
                                         auto* wait = static_cast<StateWait*>(data);
                                         // The state in the event is tested, not the window,
                                         // because the event carries the new state.
                                         const bool now = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
                                         if (now == wait->wanted) wait->finish();
                                         // Returning FALSE lets the other handlers see the event
                                         // too.
                                         return FALSE;
                                     }),
                                     wait);
    wait->timer = g_timeout_add(
        kStateChangeWaitMs,
        [](gpointer data) -> gboolean {
            auto* wait = static_cast<StateWait*>(data);
            // Cleared first, because returning G_SOURCE_REMOVE already ends this source and finish
            // must not remove it again.
            wait->timer = 0;
            wait->finish();
            return G_SOURCE_REMOVE;
        },
        wait);
    // The wait is set up before asking, so a state change that arrives straight away is not
    // missed.
    if (wanted)
        gtk_window_maximize(window);
    else
        gtk_window_unmaximize(window);
}

// The system's own preference, kept from before the page first chose one.
using SystemTheme = std::shared_ptr<std::optional<gboolean>>;

// Example: "dark" or "light" force that theme. Any other value, or none, returns to the preference
// the system had before the first call.
void set_theme(const SystemTheme& system_prefers_dark, const PluginCall& call, wire::Responder respond) {
    auto theme = call.args.find("theme");
    std::optional<bool> dark;
    if (theme != call.args.end() && theme->is_string()) {
        if (*theme == "dark")
            dark = true;
        else if (*theme == "light")
            dark = false;
    }
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return respond(fail("no display settings"));
    // Read only once, before anything here changes the setting, so the recorded value is the
    // system's own. The value is shared by every window.
    if (!*system_prefers_dark) {
        gboolean current = FALSE;
        g_object_get(settings, "gtk-application-prefer-dark-theme", &current, nullptr);
        *system_prefers_dark = current;
    }
    // The web view's prefers-color-scheme follows this setting.
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? gboolean(*dark) : **system_prefers_dark,
                 nullptr);
    // Answered once the setting is changed; the page's colour scheme follows on its own.
    respond(std::string("null"));
}

// The page asks on its mouse-down; a press already released moves nothing.
void start_dragging(Host&, GtkWindow* window, const PluginCall&, wire::Responder respond) {
    (void)begin_move_from_held_press(window);
    // Answered the same way whether or not a move began.
    respond(std::string("null"));
}

}  // namespace

void register_window_service(PluginRegistry& registry) {
    registry.add("window", "is_maximized",
                 on_window([](Host&, GtkWindow* window, const PluginCall&, wire::Responder respond) {
                     respond(json_text(is_maximized(window)));
                 }));
    registry.add("window", "maximize",
                 on_window([](Host&, GtkWindow* window, const PluginCall&, wire::Responder respond) {
                     change_maximized(window, true, std::move(respond));
                 }));
    registry.add("window", "unmaximize",
                 on_window([](Host&, GtkWindow* window, const PluginCall&, wire::Responder respond) {
                     change_maximized(window, false, std::move(respond));
                 }));
    registry.add("window", "minimize",
                 on_window([](Host&, GtkWindow* window, const PluginCall&, wire::Responder respond) {
                     gtk_window_iconify(window);
                     respond(std::string("null"));
                 }));
    // The reply is sent before the close is requested, because closing may destroy the window the
    // call came from.
    registry.add("window", "close", on_window([](Host&, GtkWindow* window, const PluginCall&, wire::Responder respond) {
                     respond(std::string("null"));
                     gtk_window_close(window);
                 }));
    // A single shared slot for all calls, so the system preference recorded by the first call is
    // kept.
    registry.add("window", "set_theme",
                 on_window([system = std::make_shared<std::optional<gboolean>>()](
                               Host&, GtkWindow*, const PluginCall& call, wire::Responder respond) {
                     set_theme(system, call, std::move(respond));
                 }));
    registry.add("window", "start_dragging", on_window(start_dragging));
}

}  // namespace zantrel::host
