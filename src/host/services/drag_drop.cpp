/*
 * Turns GTK drag-and-drop signals on the web view into page events for drags of files. The four
 * signal handlers share one ViewDrag per view, which holds a DragDropTracker plus the timer and
 * pending context that GTK's order of signals calls for. The tracker asks for the URI list on the
 * first motion or on a drop, sends nothing until on_data delivers the paths, and then emits enter,
 * over, drop and leave through its Emit callback. A drop that comes before the paths is kept
 * pending and finished in on_data, and a leave is delayed so that a drop right after it can cancel
 * it.
 */
#include "host/services/drag_drop.h"

#include <glib.h>

#include <algorithm>
#include <memory>

#include "common/json_text.h"
#include "host/host.h"
#include "host/services/page_hooks.h"

namespace zantrel::host {

// Each URI that g_filename_from_uri cannot turn into a local path, such as one with a non-file
// scheme, is skipped, so the result may be shorter than the input or empty.
std::vector<std::string> paths_of_uri_list(const std::vector<std::string>& uris) {
    std::vector<std::string> paths;
    for (const auto& uri : uris) {
        char* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
        if (!path) continue;
        paths.emplace_back(path);
        g_free(path);
    }
    return paths;
}

DragDropTracker::DragDropTracker(Emit emit) : emit_(std::move(emit)) {}

nlohmann::json DragDropTracker::position() const { return {{"x", x_}, {"y", y_}}; }

void DragDropTracker::reset() {
    paths_.clear();
    have_paths_ = asked_ = entered_ = dropping_ = false;
}

// Returns true only for the first motion without paths, so the data is requested once per drag;
// later motions before the answer only record the position. Once the paths are known, the first
// motion emits enter and each later one emits over.
bool DragDropTracker::motion(double x, double y) {
    x_ = x;
    y_ = y;
    if (!have_paths_) {
        const bool ask = !asked_;
        asked_ = true;
        return ask;
    }
    if (!entered_) {
        entered_ = true;
        emit_({{"type", "enter"}, {"paths", paths_}, {"position", position()}});
    } else {
        emit_({{"type", "over"}, {"position", position()}});
    }
    return false;
}

void DragDropTracker::paths_received(std::vector<std::string> paths) {
    // Only the answer to our own request counts; a late one finds us reset.
    if (have_paths_ || !asked_) return;
    paths_ = std::move(paths);
    have_paths_ = true;
    // No motion may have come since the request, so enter is emitted here to make sure the page
    // sees enter before drop; a drop waiting on these paths then completes and resets.
    if (!entered_) {
        entered_ = true;
        emit_({{"type", "enter"}, {"paths", paths_}, {"position", position()}});
    }
    if (dropping_) {
        emit_({{"type", "drop"}, {"paths", paths_}, {"position", position()}});
        reset();
    }
}

// Emits leave only if enter went out, so a drag that never got its paths leaves silently. Either
// way the state goes back to idle, so a late paths_received is then ignored.
void DragDropTracker::left() {
    if (entered_) emit_({{"type", "leave"}});
    reset();
}

// Without paths, the drop is marked pending and the paths are requested only if no request is out
// yet; paths_received then emits the drop. With paths, enter is emitted first if it was never
// sent, then drop, and the state resets.
bool DragDropTracker::dropped(double x, double y) {
    x_ = x;
    y_ = y;
    if (!have_paths_) {
        dropping_ = true;
        const bool ask = !asked_;
        asked_ = true;
        return ask;
    }
    if (!entered_) emit_({{"type", "enter"}, {"paths", paths_}, {"position", position()}});
    emit_({{"type", "drop"}, {"paths", paths_}, {"position", position()}});
    reset();
    return false;
}

namespace {

// GTK announces a drop with a leave just before it; a leave not followed by a
// drop within this time is a real one.
constexpr guint kLeaveDelayMs = 50;

// Per-view state reached by every handler through its user data. The view owns it through
// g_object_set_data_full, so it is deleted with the view, and the destructor removes any pending
// leave timer.
struct ViewDrag {
    explicit ViewDrag(DragDropTracker::Emit emit) : tracker(std::move(emit)) {}
    DragDropTracker tracker;
    guint leave_timer = 0;
    GdkDragContext* dropping = nullptr;  // awaiting its data, to finish it

    void cancel_leave() {
        if (leave_timer) g_source_remove(leave_timer);
        leave_timer = 0;
    }
    ~ViewDrag() { cancel_leave(); }
};

// Matches the targets the drag offers against text/uri-list and gives GDK_NONE when no file list
// is offered; is_file_drag then fails and the handlers return FALSE without handling the drag.
GdkAtom uri_list_target(GtkWidget* widget, GdkDragContext* context) {
    static GtkTargetEntry entry{const_cast<char*>("text/uri-list"), 0, 0};
    GtkTargetList* targets = gtk_target_list_new(&entry, 1);
    GdkAtom target = gtk_drag_dest_find_target(widget, context, targets);
    gtk_target_list_unref(targets);
    return target;
}

bool is_file_drag(GtkWidget* widget, GdkDragContext* context) { return uri_list_target(widget, context) != GDK_NONE; }

// A motion cancels any pending leave because the pointer is back over the view. It requests the
// URI list when the tracker asks, and for a file drag it reports a copy action each time so the
// drag stays accepted while the paths are fetched.
gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    if (!is_file_drag(widget, context)) return FALSE;
    auto& drag = *static_cast<ViewDrag*>(data);
    drag.cancel_leave();
    if (drag.tracker.motion(x, y)) gtk_drag_get_data(widget, context, uri_list_target(widget, context), time);
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

// Stops the signal so WebKit's own handler never sees the leave, and defers the tracker's left()
// by kLeaveDelayMs; a motion or drop within that time cancels the timer. The timer skips left()
// while a drop is still waiting for its data.
void on_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
    auto& drag = *static_cast<ViewDrag*>(data);
    if (!drag.tracker.active()) return;
    g_signal_stop_emission_by_name(widget, "drag-leave");
    drag.cancel_leave();
    drag.leave_timer = g_timeout_add(
        kLeaveDelayMs,
        [](gpointer data) -> gboolean {
            auto& drag = *static_cast<ViewDrag*>(data);
            drag.leave_timer = 0;
            if (!drag.dropping) drag.tracker.left();
            return G_SOURCE_REMOVE;
        },
        &drag);
}

// If the tracker still lacks paths after dropped(), it stays active, so the context is kept in
// dropping and on_data finishes it later; the data is requested only when no earlier request is
// out. Otherwise the drop has already been emitted and the context is finished at once.
gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    if (!is_file_drag(widget, context)) return FALSE;
    auto& drag = *static_cast<ViewDrag*>(data);
    drag.cancel_leave();
    const bool ask = drag.tracker.dropped(x, y);
    if (drag.tracker.active()) {
        // The paths are still on their way; the drop completes when they come.
        drag.dropping = context;
        if (ask) gtk_drag_get_data(widget, context, uri_list_target(widget, context), time);
        return TRUE;
    }
    gtk_drag_finish(context, TRUE, FALSE, time);
    return TRUE;
}

// Only text/uri-list data is handled, and its emission is stopped so WebKit does not receive it. A
// missing or unparsable list gives an empty path list, which still counts as the answer. When the
// data belongs to the pending drop's context, that drop is finished here.
void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
    auto& drag = *static_cast<ViewDrag*>(data);
    if (gtk_selection_data_get_target(selection) != gdk_atom_intern_static_string("text/uri-list")) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    std::vector<std::string> uris;
    if (gchar** list = gtk_selection_data_get_uris(selection)) {
        for (gchar** uri = list; *uri; ++uri) uris.emplace_back(*uri);
        g_strfreev(list);
    }
    drag.tracker.paths_received(paths_of_uri_list(uris));
    if (drag.dropping == context) {
        drag.dropping = nullptr;
        gtk_drag_finish(context, TRUE, FALSE, time);
    }
}

}  // namespace

// The emit callback captures host by reference, so the host must outlive the view's drags, and any
// failure from emit is discarded.
void attach_drag_drop(Host& host, WebKitWebView* view) {
    auto* drag = new ViewDrag(
        [&host](const nlohmann::json& payload) { (void)host.events().emit(kDragDropEvent, json_text(payload)); });
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), drag);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), drag);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), drag);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), drag);
    g_object_set_data_full(G_OBJECT(view), "zantrel-drag-drop", drag,
                           [](gpointer data) { delete static_cast<ViewDrag*>(data); });
}

// Does nothing when there is no main web view. Script dialogs are attached only when a plug-in
// named dialog is registered; drag-drop is attached once for each window entry labelled main that
// has drag_drop_enabled.
void attach_page_hooks(Host& host) {
    WebKitWebView* view = host.web_view("main");
    if (!view) return;
    const auto& names = host.plugin_names();
    if (std::find(names.begin(), names.end(), "dialog") != names.end()) attach_script_dialogs(host, view);
    for (const auto& window : host.context().windows)
        if (window.label == "main" && window.drag_drop_enabled) attach_drag_drop(host, view);
}

}  // namespace zantrel::host
