#include "commands/updater.h"

#include "platform/platform.h"
#include "platform/system_opener.h"
#include "updater/installer_download.h"
#include "updater/release_server.h"

namespace zantrel::commands {

updater::UpdateCheckResult check_for_updates() {
    return updater::check_for_updates(updater::release_base_url());
}

Result<std::string> get_native_download_url() {
    return updater::native_download_url(updater::release_base_url());
}

Result<std::string> download_update(app::AppHandle& app, const std::string& url) {
    auto report = [&app](const updater::DownloadProgress& progress) {
        app.emit(updater::kDownloadProgressEvent, updater::to_json(progress));
    };
    return updater::download_installer(updater::release_base_url(), url, platform::temp_dir(), report,
                                       &platform::open_with_system);
}

}  // namespace zantrel::commands
