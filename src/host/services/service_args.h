// Reading the arguments of a host operation with the host's argument error.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "common/json_text.h"
#include "common/result.h"
#include "host/plugin_registry.h"

namespace zantrel::host {

// Builds the message for a bad argument from the key and the command. For example, key "path" of
// store|load gives "invalid args `path` for command `store|load`: " followed by the complaint.
inline std::string argument_error(const PluginCall& call, const std::string& key, const std::string& complaint) {
    return "invalid args `" + key + "` for command `" + call.service + "|" + call.operation + "`: " + complaint;
}

// Fails when the key is absent, and also when its value is anything but a JSON string, null
// included.
inline Result<std::string> string_argument(const PluginCall& call, const std::string& key) {
    auto it = call.args.find(key);
    if (it == call.args.end()) return fail(argument_error(call, key, "missing required key " + key));
    if (!it->is_string()) return fail(argument_error(call, key, "expected a string"));
    return it->get<std::string>();
}

}  // namespace zantrel::host
