/*
 * Stores handlers in an ordered map keyed by "service|operation"; emplace keeps the first handler
 * for a key, and find returns a pointer into the map that stays valid while the entry does.
 */
#include "host/plugin_registry.h"

namespace zantrel::host {

bool PluginRegistry::add(std::string_view service, std::string_view operation, PluginHandler handler) {
    return handlers_.emplace(std::string(service) + "|" + std::string(operation), std::move(handler)).second;
}

const PluginHandler* PluginRegistry::find(std::string_view service, std::string_view operation) const {
    auto it = handlers_.find(std::string(service) + "|" + std::string(operation));
    return it == handlers_.end() ? nullptr : &it->second;
}

}  // namespace zantrel::host
