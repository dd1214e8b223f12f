// The update commands' bodies. Each waits on the network on a blocking thread,
// so a stalled server never holds one of the fixed workers.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "common/result.h"
#include "net/http_client.h"
#include "platform/async_runtime.h"
#include "updater/installer_download.h"
#include "updater/update_check.h"
#include "wire/app_handle.h"

namespace zantrel::commands {

// Where the update commands ask, how long they wait, and the flag that
// abandons every transfer when the application closes. Each running command
// holds its own reference to the flag.
struct UpdaterSetup {
    std::string release_base_url;
    net::HttpLimits limits;
    std::shared_ptr<std::atomic<bool>> quitting = std::make_shared<std::atomic<bool>>(false);
    updater::InstallerOpener open_installer;  // none: the system's opener
};

void check_for_updates(const UpdaterSetup& setup, platform::AsyncRuntime& runtime,
                       std::function<void(Result<updater::UpdateCheckResult>)> done);
void get_native_download_url(const UpdaterSetup& setup, platform::AsyncRuntime& runtime,
                             std::function<void(Result<std::string>)> done);
void download_update(wire::AppHandle& app, const UpdaterSetup& setup, platform::AsyncRuntime& runtime, std::string url,
                     std::function<void(Result<std::string>)> done);

}  // namespace zantrel::commands
