// The host's own operations (events, application information, window state),
// each service in its own file.
#pragma once

#include "host/plugin_registry.h"

namespace zantrel::host {

void register_event_service(PluginRegistry& registry);
void register_app_info_service(PluginRegistry& registry);
void register_window_service(PluginRegistry& registry);

inline void register_core_services(PluginRegistry& registry) {
    register_event_service(registry);
    register_app_info_service(registry);
    register_window_service(registry);
}

}  // namespace zantrel::host
