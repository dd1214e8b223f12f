/*
 * Parses the page's JSON bridge messages into a command and its arguments, and splits plug-in
 * command names into service and operation.
 */
#include "host/bridge_message.h"

#include "common/json_nesting.h"

namespace zantrel::host {

Result<BridgeRequest> parse_bridge_message(std::string_view text) {
    // Nesting depth is checked on the raw text before the recursive JSON parser ever sees it.
    if (auto nesting = check_json_nesting(text); !nesting) return fail("Invalid bridge message: " + nesting.error());
    // With exceptions off, bad JSON comes back as a discarded value rather than throwing.
    auto message = nlohmann::json::parse(text, nullptr, false);
    if (message.is_discarded()) return fail("Invalid bridge message: not JSON");
    if (!message.is_object()) return fail("Invalid bridge message: not an object");
    auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty())
        return fail("Invalid bridge message: no command name");
    BridgeRequest request{cmd->get<std::string>(), nlohmann::json::object()};
    auto args = message.find("args");
    // Missing or null arguments leave the empty object; any other non-object is refused.
    if (args != message.end() && !args->is_null()) {
        if (!args->is_object())
            return fail("Invalid bridge message: the arguments of " + request.command + " are not an object");
        request.args = *args;
    }
    return request;
}

// substr clamps, so a command shorter than the prefix simply fails the comparison.
bool is_plugin_command(std::string_view command) { return command.substr(0, kPluginPrefix.size()) == kPluginPrefix; }

Result<PluginAddress> parse_plugin_command(std::string_view command) {
    if (!is_plugin_command(command)) return fail("not a plug-in operation");
    std::string_view rest = command.substr(kPluginPrefix.size());
    auto bar = rest.find('|');
    // After the prefix, "svc|op" gives service svc and operation op; no bar, "|op" or "svc|" is
    // refused as not found.
    if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size())
        return fail("Command " + std::string(command) + " not found");
    return PluginAddress{std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1))};
}

}  // namespace zantrel::host
