// The single handler of the page's own commands (everything that is not a host
// or plug-in operation).
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_handle.h"
#include "common/result.h"

namespace zantrel::commands {
struct CompressionState;
struct UpdaterSetup;
}  // namespace zantrel::commands
namespace zantrel::platform {
class AsyncRuntime;
}

namespace zantrel::app {

// Delivers the one answer of a request: the value as JSON text, or the error text.
// May be called on any thread; called exactly once per request that was taken.
using Responder = std::function<void(Result<std::string>)>;

struct CommandContext {
    AppHandle& app;
    commands::CompressionState& compression;
    platform::AsyncRuntime& runtime;
    const commands::UpdaterSetup& updater;
};

// True when the name is one of the ten commands (the request is then answered,
// at once or when its task ends); false declines it and answers nothing.
bool dispatch_command(const std::string& name, const nlohmann::json& args, Responder respond,
                      const CommandContext& context);

// The host's rejection of a name that `dispatch_command` declined.
std::string unknown_command_message(const std::string& name);

}  // namespace zantrel::app
