// What the plug-in services attach to the window's web view once it exists.
#pragma once

#include <webkit2/webkit2.h>

namespace zantrel::host {

class Host;

// The page's alert and confirm become native message dialogs (not under automation).
void attach_script_dialogs(Host& host, WebKitWebView* view);

// Files dragged onto the view reach the page as "zantrel://drag-drop" events;
// WebKit itself never sees such a drag.
void attach_drag_drop(Host& host, WebKitWebView* view);

// Both, for the window "main" when it exists.
void attach_page_hooks(Host& host);

}  // namespace zantrel::host
