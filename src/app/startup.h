// The application's start-up: assembles the host, builds the context on a
// thread of its own and runs the event loop.
#pragma once

#include <functional>
#include <vector>

#include "common/result.h"
#include "config/app_config.h"
#include "host/host.h"

namespace zantrel::host {
class Host;
}

namespace zantrel::app {

// Builds and runs the application; comes back with the exit status when it
// quits. Ends the process itself (status 101) on a fatal start-up failure.
// "--automation" lets WebDriver drive the window.
int run(int argc, char** argv);

// The plug-in services the page uses, in the order they are registered:
// opener, dialogs, file system, usage analytics, key-value store.
std::vector<host::Plugin> app_plugins(const config::BuildValues& build);

inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// Runs `build` on a thread with an 8 MiB stack and waits for it. When the
// thread cannot be started, or `build` throws, writes one line to standard
// error and ends the process with status 101.
config::AppContext build_context_on_thread(const std::function<config::AppContext()>& build);

}  // namespace zantrel::app
