// What the page posts to the bridge: JSON {"cmd": <name>, "args": <object>}.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace zantrel::host {

struct BridgeRequest {
    std::string command;
    nlohmann::json args;  // always an object
};

Result<BridgeRequest> parse_bridge_message(std::string_view text);

// A host or plug-in operation: "plugin:<service>|<operation>".
struct PluginAddress {
    std::string service;
    std::string operation;
};

inline constexpr std::string_view kPluginPrefix = "plugin:";

bool is_plugin_command(std::string_view command);
Result<PluginAddress> parse_plugin_command(std::string_view command);

}  // namespace zantrel::host
