#include "updater/update_check.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "loopback_server.h"

namespace zantrel::updater {
namespace {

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
    const Case cases[] = {
        {server.url("/same"),
         {false, "1.3.0", "1.3.0", server.url("/same/Zantrel-1.3.0.AppImage"), "", "2026-10-01"}},
        {server.url("/newer"), {true, "1.3.0", "1.4.0", "", "- Faster\n- Smaller", "2026-12-01"}},
        // The file name is placed in the address unchanged, blanks and slashes included.
        {server.url("/odd-name"),
         {true, "1.3.0", "2.0", server.url("/odd-name/sub/Zantrel 2.0 é.AppImage"), "", "2027-01-01"}},
    };
    for (const auto& c : cases) {
        auto result = check_for_updates(c.base);
        EXPECT_EQ(to_json(result), to_json(c.expected)) << c.base;
    }
}

TEST(UpdateCheckTest, AnyFailedFetchAnswersNothingNewer) {
    testing::LoopbackServer server;
    serve_manifest(server.routes(), "/bad", R"({"version": "9.0.0", "date": "d"})");
    server.start();
    testing::RefusingPort nobody;

    const UpdateCheckResult nothing_newer{false, "1.3.0", "", "", "", ""};
    for (const auto& base : {nobody.url("/zantrel/releases"), server.url("/missing"), server.url("/bad")})
        EXPECT_EQ(to_json(check_for_updates(base)), to_json(nothing_newer)) << base;
}

TEST(UpdateCheckTest, WritesTheFieldsInOrder) {
    UpdateCheckResult result{true, "1.3.0", "1.4.0", "https://x/a b", "line \"1\"\n", "2026-12-01"};
    EXPECT_EQ(to_json(result),
              R"({"updateAvailable":true,"currentVersion":"1.3.0","latestVersion":"1.4.0",)"
              R"("downloadUrl":"https://x/a b","releaseNotes":"line \"1\"\n","releaseDate":"2026-12-01"})");
}

TEST(UpdateCheckTest, NativeDownloadAddressAlwaysFails) {
    testing::LoopbackServer server;
    serve_manifest(server.routes(), "/ok", R"({"version": "1.4.0", "date": "d", "files": {}})");
    server.start();
    testing::RefusingPort nobody;

    auto reachable = native_download_url(server.url("/ok"));
    ASSERT_FALSE(reachable.ok());
    EXPECT_EQ(reachable.error(), "Arch mismatch not applicable on this platform");

    auto missing = native_download_url(server.url("/missing"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "Release manifest request failed: 404 Not Found");

    auto unreachable = native_download_url(nobody.url("/zantrel/releases"));
    ASSERT_FALSE(unreachable.ok());
    EXPECT_EQ(unreachable.error().rfind("Failed to fetch release manifest: ", 0), 0u) << unreachable.error();
}

}  // namespace
}  // namespace zantrel::updater
