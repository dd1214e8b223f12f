// The application's menu bar and what its own items do: "About Zantrel",
// "Check for Updates…" and "Open…" become events for the page; the standard
// items act on the window and its web view directly.
#pragma once

#include <string>

#include <gio/gio.h>

#include "common/result.h"
#include "wire/app_handle.h"

namespace zantrel::host {
class Host;
}

namespace zantrel::app {

// The four submenus "Zantrel", "File", "Edit", "Window" (a new reference).
// The host sets it before the window exists; its items name "app." actions.
GMenuModel* build_menu_bar();

// The setup step: focuses the window "main" when it exists, installs the
// menu's actions and accelerators and the plug-ins' page hooks.
Result<void> setup_app(host::Host& host);

// Sends the event of an own item ("show-about", "check-updates", "open-file")
// with a null payload; any other id is ignored.
void handle_menu_event(wire::AppHandle& app, const std::string& id);

}  // namespace zantrel::app
