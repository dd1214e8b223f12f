/*
 * Tests check_for_updates and native_download_url against manifests served by a LoopbackServer, a
 * RefusingPort that refuses connections and a SilentServer that never answers. A check fetches
 * <base>/latest.json, compares its version with the running version, which is 1.3.0 in every
 * expected result, and builds the download URL from the base and the platform's file name. A
 * failure at any step comes back as an error that carries the fetch step's message, never as a
 * result saying nothing is newer.
 */
#include "updater/update_check.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <thread>

#include "loopback_server.h"
#include "wire/records_json.h"

namespace zantrel::updater {
namespace {

// The handler captures manifest by value, so it keeps its own copy after this function returns.
void serve_manifest(httplib::Server& routes, const std::string& base_path, std::string manifest) {
    routes.Get(base_path + "/latest.json", [manifest](const httplib::Request&, httplib::Response& res) {
        res.set_content(manifest, "application/json");
    });
}

TEST(UpdateCheckTest, AnswersFromTheManifest) {
    testing::LoopbackServer server;
    serve_manifest(server.routes(), "/same",
                   R"({"version": "1.3.0", "date": "2026-10-01", "files": {"linux-x64": "Zantrel-1.3.0.AppImage"}})");
    serve_manifest(server.routes(), "/newer",
                   R"({"version": "1.4.0", "date": "2026-12-01", "files": {"macos-universal": "Zantrel.dmg"},
                       "changelog": "- Faster\n- Smaller"})");
    serve_manifest(server.routes(), "/odd-name",
                   R"(["2.0", "2027-01-01", {"linux-x64": "sub/Zantrel 2.0 é.AppImage"}])");
    server.start();

    struct Case {
        std::string base;
        UpdateCheckResult expected;
    };
    // The fields are updateAvailable, current and latest version, download URL, notes and date.
    // The URL is the base, a slash and the linux-x64 file name, and it is filled even when nothing
    // is newer. A manifest without that key gives an empty URL, and absent notes read as empty.
    const Case cases[] = {
        {server.url("/same"), {false, "1.3.0", "1.3.0", server.url("/same/Zantrel-1.3.0.AppImage"), "", "2026-10-01"}},
        {server.url("/newer"), {true, "1.3.0", "1.4.0", "", "- Faster\n- Smaller", "2026-12-01"}},
        // The file name is placed in the address unchanged, blanks and slashes included.
        {server.url("/odd-name"),
         {true, "1.3.0", "2.0", server.url("/odd-name/sub/Zantrel 2.0 é.AppImage"), "", "2027-01-01"}},
    };
    for (const auto& c : cases) {
        auto result = check_for_updates(c.base, {});
        ASSERT_TRUE(result.ok()) << c.base << ": " << result.error();
        // Comparing the JSON texts checks every field of the result in one assertion.
        EXPECT_EQ(wire::to_json(*result), wire::to_json(c.expected)) << c.base;
    }
}

// An unreachable server, an error status or a manifest that does not read is
// a failed check with its reason, never an answer of "nothing newer".
TEST(UpdateCheckTest, AFailedFetchIsAFailureWithItsReason) {
    testing::LoopbackServer server;
    serve_manifest(server.routes(), "/bad", R"({"version": "9.0.0", "date": "d"})");
    server.start();
    testing::RefusingPort nobody;

    const std::pair<std::string, std::string> cases[] = {
        {nobody.url("/zantrel/releases"), "Failed to fetch release manifest: "},
        {server.url("/missing"), "Release manifest request failed: 404 Not Found"},
        {server.url("/bad"), "Failed to parse release manifest: missing field \"files\""},
    };
    for (const auto& [base, message] : cases) {
        auto result = check_for_updates(base, {});
        ASSERT_FALSE(result.ok()) << base;
        // rfind at position 0 can only match at the start, so this is a prefix check.
        EXPECT_EQ(result.error().rfind(message, 0), 0u) << result.error();
    }
}

// A server that takes the connection and never answers ends the check at the
// stall limit, with a message that says so; the flag ends it sooner.
TEST(UpdateCheckTest, ASilentServerEndsAtTheStallLimitOrWhenAbandoned) {
    testing::SilentServer silent;
    // With a null flag pointer only the limits can end the call, which must stop between two and
    // six seconds with a message saying too slow.
    const net::HttpLimits limits{std::chrono::milliseconds(2000), std::chrono::seconds(2), std::nullopt};
    auto started = std::chrono::steady_clock::now();
    auto result = check_for_updates(silent.url("/zantrel/releases"), {limits, nullptr});
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().rfind("Failed to fetch release manifest: ", 0), 0u) << result.error();
    EXPECT_NE(result.error().find("too slow"), std::string::npos) << result.error();
    EXPECT_GE(took, std::chrono::seconds(2));
    EXPECT_LT(took, std::chrono::seconds(6));

    std::atomic<bool> quitting{false};
    // Another thread sets the flag after 300 ms. With limits of a minute, only the flag can end
    // the call within 2.5 s, and the message then names the closing application instead of
    // slowness.
    std::thread quit([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        quitting = true;
    });
    started = std::chrono::steady_clock::now();
    result =
        check_for_updates(silent.url("/zantrel/releases"),
                          {{std::chrono::milliseconds(60'000), std::chrono::seconds(60), std::nullopt}, &quitting});
    took = std::chrono::steady_clock::now() - started;
    // Joined before the assertions, so the thread is finished with quitting, which it writes by
    // reference.
    quit.join();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Failed to fetch release manifest: the application is closing");
    EXPECT_LT(took, std::chrono::milliseconds(2500));
}

TEST(UpdateCheckTest, NativeDownloadAddressAlwaysFails) {
    testing::LoopbackServer server;
    serve_manifest(server.routes(), "/ok", R"({"version": "1.4.0", "date": "d", "files": {}})");
    server.start();
    testing::RefusingPort nobody;

    // Even a reachable manifest gives the fixed arch-mismatch error, while fetch failures pass
    // through with their own messages.
    auto reachable = native_download_url(server.url("/ok"), {});
    ASSERT_FALSE(reachable.ok());
    EXPECT_EQ(reachable.error(), "Arch mismatch not applicable on this platform");

    auto missing = native_download_url(server.url("/missing"), {});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "Release manifest request failed: 404 Not Found");

    auto unreachable = native_download_url(nobody.url("/zantrel/releases"), {});
    ASSERT_FALSE(unreachable.ok());
    EXPECT_EQ(unreachable.error().rfind("Failed to fetch release manifest: ", 0), 0u) << unreachable.error();
}

}  // namespace
}  // namespace zantrel::updater
