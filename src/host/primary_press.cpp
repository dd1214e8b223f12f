/*
 * Keeps a copy of each primary-button press on a web view as data on its window, dropped again on
 * release, so that a move requested later can start from the real press. The press and release
 * handlers only store and clear that copy, and begin_move_from_held_press consumes it.
 */
#include "host/primary_press.h"

namespace zantrel::host {

namespace {

constexpr const char* kHeldPress = "zantrel-held-primary-press";
constexpr guint kPrimaryButton = 1;

void forget_press(GtkWindow* window) { g_object_set_data(G_OBJECT(window), kHeldPress, nullptr); }

gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer window) {
    // gdk_event_free frees the copy when the data is replaced or cleared, so a new press discards
    // an older one.
    if (event->type == GDK_BUTTON_PRESS && event->button == kPrimaryButton)
        g_object_set_data_full(G_OBJECT(window), kHeldPress, gdk_event_copy(reinterpret_cast<GdkEvent*>(event)),
                               reinterpret_cast<GDestroyNotify>(gdk_event_free));
    return FALSE;  // the page gets every press as before
}

gboolean on_release(GtkWidget*, GdkEventButton* event, gpointer window) {
    // Any primary release clears the held press.
    if (event->button == kPrimaryButton) forget_press(GTK_WINDOW(window));
    return FALSE;
}

}  // namespace

void track_primary_press(GtkWindow* window, GtkWidget* view) {
    gtk_widget_add_events(view, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_press), window);
    g_signal_connect(view, "button-release-event", G_CALLBACK(on_release), window);
}

bool begin_move_from_held_press(GtkWindow* window) {
    auto* held = static_cast<GdkEvent*>(g_object_get_data(G_OBJECT(window), kHeldPress));
    if (!held) return false;
    // Copied out before forget_press, which frees the held event.
    const GdkEventButton press = held->button;
    // One press moves the window at most once.
    forget_press(window);
    gtk_window_begin_move_drag(window, static_cast<gint>(press.button), static_cast<gint>(press.x_root),
                               static_cast<gint>(press.y_root), press.time);
    return true;
}

}  // namespace zantrel::host
