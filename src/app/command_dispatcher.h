// The single handler of the page's own commands (everything that is not a host
// or plug-in operation).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "wire/app_handle.h"
#include "wire/responder.h"

namespace zantrel::commands {
struct CompressionState;
struct UpdaterSetup;
}  // namespace zantrel::commands
namespace zantrel::platform {
class AsyncRuntime;
}

namespace zantrel::app {

struct CommandContext {
    wire::AppHandle& app;
    commands::CompressionState& compression;
    platform::AsyncRuntime& runtime;
    const commands::UpdaterSetup& updater;
};

// True when the name is one of `command_names()` (the request is then answered,
// at once or when its task ends); false declines it and answers nothing.
bool dispatch_command(const std::string& name, const nlohmann::json& args, wire::Responder respond,
                      const CommandContext& context);

// Every command `dispatch_command` takes.
std::vector<std::string_view> command_names();

// The host's rejection of a name that `dispatch_command` declined.
std::string unknown_command_message(const std::string& name);

}  // namespace zantrel::app
