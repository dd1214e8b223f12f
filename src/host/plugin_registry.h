// The table of host and plug-in operations: "<service>|<operation>" to the
// handler that answers it. Each service registers its operations from its own
// file, so adding a service never touches the bridge.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "wire/responder.h"

namespace zantrel::host {

class Host;

struct PluginCall {
    std::string service;
    std::string operation;
    nlohmann::json args;       // an object
    std::string window_label;  // the calling window
};

// Runs on the main thread; answers through `respond`, at once or later.
using PluginHandler = std::function<void(Host& host, const PluginCall& call, wire::Responder respond)>;

class PluginRegistry {
public:
    // A second handler for the same operation replaces nothing: false.
    bool add(std::string_view service, std::string_view operation, PluginHandler handler);
    const PluginHandler* find(std::string_view service, std::string_view operation) const;

private:
    std::map<std::string, PluginHandler, std::less<>> handlers_;
};

// A plug-in service the start-up registers: its name and what it adds to the
// table (nothing yet for a service whose operations come later).
struct Plugin {
    std::string name;
    std::function<void(PluginRegistry&)> install;
};

}  // namespace zantrel::host
