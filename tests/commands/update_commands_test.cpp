/*
 * Runs the update commands end to end against local HTTP servers. The cases are a download from an
 * address off the release server, a check against a server that never answers, and a check
 * followed by its download through the command fixture's dispatcher. Each command takes an
 * UpdaterSetup and an AsyncRuntime and answers through a callback. The tests turn that callback
 * into a future by setting a promise in it. The setup's quitting flag is reached by the running
 * check and is what ends it, and events the app emits are recorded by the app handle and read back
 * after the answer.
 */
#include "commands/updater.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>

#include "commands/command_fixture.h"
#include "commands/recording_app_handle.h"
#include "updater/loopback_server.h"
#include "updater/release_server.h"

namespace zantrel::commands {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// The command only downloads from the build's release server, so an address
// the page passes from anywhere else is refused before anything is sent.
TEST(UpdateCommandsTest, DownloadRefusesAddressesOffTheReleaseServer) {
    testing::LoopbackServer server;
    // Counts every request that reaches the server, from any thread. It must stay zero, which
    // shows the refusal comes before anything is sent.
    std::atomic<int> requests{0};
    server.routes().Get(".*", [&](const httplib::Request&, httplib::Response& res) {
        ++requests;
        res.set_content("payload", "application/octet-stream");
    });
    server.start();

    testing::RecordingAppHandle app;
    platform::AsyncRuntime runtime;
    UpdaterSetup setup;
    // The allowed base is the build's real release address. The loopback URL below has a
    // release-like path but a different host, so it lies off that base.
    setup.release_base_url = std::string(updater::release_base_url());
    std::promise<Result<std::string>> answer;
    download_update(app, setup, runtime, server.url("/zantrel/releases/Installer.dmg"),
                    [&](Result<std::string> result) { answer.set_value(std::move(result)); });
    // Blocks until the callback runs. A promise can be set only once, so a second answer would
    // throw rather than be seen.
    auto result = answer.get_future().get();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Download failed: the address is not on the release server");
    EXPECT_EQ(requests, 0);
    // A refused download emits no progress events.
    EXPECT_TRUE(app.events().empty());
}

// A check that waits on a silent server holds no worker of the fixed pool:
// with a single worker, other work still runs at once. Quitting then ends the
// check within a second or two.
TEST(UpdateCommandsTest, AStalledCheckHoldsNoWorkerAndEndsWhenQuitting) {
    testing::SilentServer silent;
    // A pool with a single worker. If the stalled check occupied it, the spawn below could not run
    // within the five-second wait.
    platform::AsyncRuntime runtime(platform::AsyncRuntimeOptions{1, 8, milliseconds(10'000)});
    UpdaterSetup setup;
    setup.release_base_url = silent.url("/zantrel/releases");
    // Limits of a minute are far longer than the waits below, so only quitting can end the check
    // in time.
    setup.limits = {milliseconds(60'000), seconds(60), std::nullopt};

    std::promise<Result<updater::UpdateCheckResult>> checked;
    check_for_updates(setup, runtime, [&](Result<updater::UpdateCheckResult> r) { checked.set_value(std::move(r)); });
    std::promise<void> other;
    // Queued while the check is already waiting on the silent server.
    runtime.spawn([&] { other.set_value(); });
    EXPECT_EQ(other.get_future().wait_for(seconds(5)), std::future_status::ready);

    auto result = checked.get_future();
    // Still pending after half a second, so the later answer comes from quitting and not from an
    // early failure.
    EXPECT_EQ(result.wait_for(milliseconds(500)), std::future_status::timeout);
    const auto quit_at = Clock::now();
    // Setting the shared flag is the only change between this pending wait and the ready wait
    // below.
    setup.quitting->store(true);
    ASSERT_EQ(result.wait_for(milliseconds(2500)), std::future_status::ready);
    // Timed from the store, so the bound measures how fast the check reacts to quitting, not how
    // long it had stalled.
    EXPECT_LT(Clock::now() - quit_at, milliseconds(2500));
    auto failed = result.get();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "Failed to fetch release manifest: the application is closing");
}

// Through the dispatcher, as the page sends them: a check that finds a newer
// release, then its download with progress events before the answer.
TEST(UpdateCommandsTest, CheckThenDownloadThroughTheDispatcherWithProgress) {
    // 300 * 1024 = 307200 bytes of one repeated byte, so the saved file's size is the content
    // check.
    const std::string installer(300 * 1024, 'z');
    testing::LoopbackServer server;
    // The manifest names one file under linux-x64. The expectation below shows the download URL is
    // the release base joined with that file name.
    server.routes().Get("/zantrel/releases/latest.json", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(
            R"({"version": "1.4.0", "date": "2026-12-01", "files": {"linux-x64": "Zantrel-1.4.0.AppImage"}})",
            "application/json");
    });
    // The route pattern is a regular expression, so the dots are escaped to match only literal
    // dots.
    server.routes().Get(
        "/zantrel/releases/Zantrel-1\\.4\\.0\\.AppImage", [&](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(
                installer.size(), "application/octet-stream", [&](size_t offset, size_t, httplib::DataSink& sink) {
                    // Writes at most 32 KiB from the given offset per call: 307200 bytes arrive as
                    // nine slices of 32768 and a last one of 12288, which leaves room for several
                    // progress events.
                    sink.write(installer.data() + offset, std::min<size_t>(32 * 1024, installer.size() - offset));
                    return true;
                });
        });
    server.start();

    testing::CommandFixture f;
    // Points the fixture's updater at the loopback server instead of the build's release address.
    f.updater.release_base_url = server.url("/zantrel/releases");
    std::mutex opened_mutex;
    std::vector<std::filesystem::path> opened;
    // Records the path instead of launching anything. The mutex guards the vector in case the
    // command calls this from a worker thread.
    f.updater.open_installer = [&](const std::filesystem::path& path) -> Result<void> {
        std::lock_guard lock(opened_mutex);
        opened.push_back(path);
        return {};
    };

    // Goes through the same dispatcher the page uses. The answer comes back as JSON text with an
    // ok flag.
    auto check = f.call("check_for_updates");
    ASSERT_TRUE(check.ok) << check.text;
    auto info = nlohmann::json::parse(check.text);
    EXPECT_TRUE(info["updateAvailable"].get<bool>());
    EXPECT_EQ(info["latestVersion"], "1.4.0");
    const std::string url = info["downloadUrl"];
    EXPECT_EQ(url, server.url("/zantrel/releases/Zantrel-1.4.0.AppImage"));

    auto download = f.call("download_update", {{"url", url}});
    ASSERT_TRUE(download.ok) << download.text;
    // The download answers with the saved installer's path as a JSON string.
    const std::string path = nlohmann::json::parse(download.text);
    EXPECT_EQ(std::filesystem::file_size(path), installer.size());
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.front(), path);
    // Removes the downloaded file so the test leaves nothing behind.
    std::filesystem::remove(path);

    std::vector<nlohmann::json> progress;
    for (const auto& event : f.app.events())
        if (event.name == "download-update-progress") progress.push_back(nlohmann::json::parse(event.payload));
    // At least two events are needed, so the strictly rising check below compares something.
    ASSERT_GE(progress.size(), 2u);
    for (std::size_t i = 1; i < progress.size(); ++i)
        EXPECT_GT(progress[i]["downloadedBytes"], progress[i - 1]["downloadedBytes"]);
    // The last event reports the whole file: 307200 of 307200 bytes, which is 100 percent.
    EXPECT_EQ(progress.back()["downloadedBytes"], installer.size());
    EXPECT_EQ(progress.back()["totalBytes"], installer.size());
    EXPECT_EQ(progress.back()["percent"], 100.0);
}

}  // namespace
}  // namespace zantrel::commands
