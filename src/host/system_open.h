// Hands an address to the desktop's default handler (browser, mail, dialler,
// file manager) without holding the main loop.
#pragma once

#include <functional>
#include <string>

#include "common/result.h"

namespace zantrel::host {

// Starts the handler of `uri`; `done` runs on the main thread with the
// system's reason when none could be started. Call on the main thread.
void launch_uri(const std::string& uri, std::function<void(Result<void>)> done);

}  // namespace zantrel::host
