/*
 * Runs three update operations, checking for an update, fetching the native download URL and
 * downloading the installer, through run_engine_task, each with its own failure prefix.
 * on_blocking_thread copies the setup into the task and gives each job an HttpControl built from
 * the setup's limits and its quitting flag. Each public command supplies only the job that calls
 * into the updater. The download also reports progress as events through the app handle.
 */
#include "commands/updater.h"

#include "commands/engine_task.h"
#include "platform/platform.h"
#include "platform/system_opener.h"
#include "wire/records_json.h"

namespace zantrel::commands {

namespace {

// The transfer runs on a blocking thread; the copy of `setup` keeps its flag alive.
template <class T>
void on_blocking_thread(const UpdaterSetup& setup, platform::AsyncRuntime& runtime, const char* failure_prefix,
                        std::function<Result<T>(const UpdaterSetup&, const net::HttpControl&)> job,
                        std::function<void(Result<T>)> done) {
    run_engine_task<T>(
        runtime, failure_prefix,
        [setup, job = std::move(job)] {
            // The control is built inside the task, so its flag pointer refers to the flag shared
            // by the captured copy, not the caller's setup.
            return job(setup, net::HttpControl{setup.limits, setup.quitting.get()});
        },
        std::move(done));
}

}  // namespace

void check_for_updates(const UpdaterSetup& setup, platform::AsyncRuntime& runtime,
                       std::function<void(Result<updater::UpdateCheckResult>)> done) {
    on_blocking_thread<updater::UpdateCheckResult>(
        setup, runtime, "Update check failed: ",
        [](const UpdaterSetup& s, const net::HttpControl& control) {
            return updater::check_for_updates(s.release_base_url, control);
        },
        std::move(done));
}

void get_native_download_url(const UpdaterSetup& setup, platform::AsyncRuntime& runtime,
                             std::function<void(Result<std::string>)> done) {
    on_blocking_thread<std::string>(
        setup, runtime, "Failed to fetch release manifest: ",
        [](const UpdaterSetup& s, const net::HttpControl& control) {
            return updater::native_download_url(s.release_base_url, control);
        },
        std::move(done));
}

void download_update(wire::AppHandle& app, const UpdaterSetup& setup, platform::AsyncRuntime& runtime, std::string url,
                     std::function<void(Result<std::string>)> done) {
    on_blocking_thread<std::string>(
        setup, runtime, "Download failed: ",
        [&app, url = std::move(url)](const UpdaterSetup& s, const net::HttpControl& control) {
            auto report = [&app](const updater::DownloadProgress& progress) {
                // Each progress report is turned into JSON and emitted as kDownloadProgressEvent,
                // from the task's thread.
                app.emit(updater::kDownloadProgressEvent, wire::to_json(progress));
            };
            // An empty std::function tests false, so a setup without an opener falls back to
            // platform::open_with_system.
            updater::InstallerOpener open = s.open_installer ? s.open_installer : &platform::open_with_system;
            return updater::download_installer(s.release_base_url, url, platform::temp_dir(), report, open, control);
        },
        std::move(done));
}

}  // namespace zantrel::commands
