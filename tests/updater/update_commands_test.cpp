#include "commands/updater.h"

#include <gtest/gtest.h>

#include <atomic>

#include "commands/recording_app_handle.h"
#include "loopback_server.h"

namespace zantrel::commands {
namespace {

// The command only downloads from the build's release server, so an address
// the page passes from anywhere else is refused before anything is sent.
TEST(UpdateCommandsTest, DownloadRefusesAddressesOffTheReleaseServer) {
    testing::LoopbackServer server;
    std::atomic<int> requests{0};
    server.routes().Get(".*", [&](const httplib::Request&, httplib::Response& res) {
        ++requests;
        res.set_content("payload", "application/octet-stream");
    });
    server.start();

    testing::RecordingAppHandle app;
    auto result = download_update(app, server.url("/zantrel/releases/Installer.dmg"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Download failed: the address is not on the release server");
    EXPECT_EQ(requests, 0);
    EXPECT_TRUE(app.events().empty());
}

}  // namespace
}  // namespace zantrel::commands
