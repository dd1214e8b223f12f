// The press of the primary button on a window's web view, kept until its
// release. The page asks for a window move on its own mouse-down, which
// reaches the host later; the move must start from that press, and only while
// the button is still down, or the window would follow a pointer nobody holds.
#pragma once

#include <gtk/gtk.h>

namespace zantrel::host {

// Keeps the last primary press on `view` with `window` until its release.
void track_primary_press(GtkWindow* window, GtkWidget* view);

// Starts moving `window` from its held press, once; false, and nothing done,
// when no press is held (none came, or it was released already).
bool begin_move_from_held_press(GtkWindow* window);

}  // namespace zantrel::host
