// plugin:window|is_maximized, for the calling window.
#include "host/host.h"
#include "host/services/core_services.h"
#include "host/services/service_args.h"

namespace zantrel::host {

namespace {

void is_maximized(Host& host, const PluginCall& call, app::Responder respond) {
    GtkWindow* window = host.window(call.window_label);
    if (!window) return respond(fail("window not found"));
    respond(json_text(static_cast<bool>(gtk_window_is_maximized(window))));
}

}  // namespace

void register_window_service(PluginRegistry& registry) { registry.add("window", "is_maximized", is_maximized); }

}  // namespace zantrel::host
