// The update commands' bodies.
#pragma once

#include <string>

#include "app/app_handle.h"
#include "common/result.h"
#include "updater/update_check.h"

namespace zantrel::commands {

updater::UpdateCheckResult check_for_updates();
Result<std::string> get_native_download_url();
Result<std::string> download_update(app::AppHandle& app, const std::string& url);

}  // namespace zantrel::commands
