/*
 * Tests parsing, platform file choice and fetching of the release manifest. parse_release_manifest
 * is fed literal JSON in its object and its array form and must either fill a ReleaseManifest or
 * return an error whose text names the cause, while download_filename is checked on hand-built
 * file maps. fetch_release_manifest runs against a LoopbackServer whose routes each answer
 * <base>/latest.json differently, and against a RefusingPort, so each failing step shows its own
 * message prefix. The last test streams one byte per 100 ms to show that the deadline ends a fetch
 * that never stalls.
 */
#include "updater/release_manifest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "loopback_server.h"

namespace zantrel::updater {
namespace {

// Shared by the parse cases and by the /ok, /chunked, /error and /broken routes, so every
// successful fetch case can expect version 1.4.0 and the same linux-x64 file name.
const char* const kManifest =
    R"({"version": "1.4.0", "date": "2026-11-02", "files": {"linux-x64": "Zantrel-1.4.0.AppImage"}, "changelog": "Faster"})";

TEST(ReleaseManifestTest, ReadsBothFormsWithOptionalNotesAndSkippedKeys) {
    struct Case {
        const char* json;
        std::string version, date, changelog;
        std::size_t file_count;
    };
    // Object keys may come in any order. A missing changelog reads as empty. Unknown keys are
    // skipped even when they nest, repeat or hold a key named version. The array form is version,
    // date, files and an optional fourth notes element, and whitespace around the value is
    // allowed.
    const Case cases[] = {
        {kManifest, "1.4.0", "2026-11-02", "Faster", 1},
        {R"({"files": {}, "date": "d", "version": "2"})", "2", "d", "", 0},
        {R"({"version": "2", "extra": {"version": [1, {"x": null}]}, "date": "d", "files": {}, "extra": 1})", "2", "d",
         "", 0},
        {R"(["1.4.0", "d", {"linux-x64": "a", "macos-x64": "b"}])", "1.4.0", "d", "", 2},
        {" [\"1.4.0\", \"d\", {}, \"notes\"] \n\t", "1.4.0", "d", "notes", 0},
    };
    for (const auto& c : cases) {
        auto manifest = parse_release_manifest(c.json);
        ASSERT_TRUE(manifest.ok()) << c.json << ": " << manifest.error();
        EXPECT_EQ(manifest->version, c.version);
        EXPECT_EQ(manifest->date, c.date);
        EXPECT_EQ(manifest->changelog, c.changelog);
        EXPECT_EQ(manifest->files.size(), c.file_count);
    }
}

TEST(ReleaseManifestTest, RefusesWhatDoesNotParseWithADescription) {
    struct Case {
        std::string json;
        const char* description;
    };
    // Sixty thousand opening brackets and as many closing ones make well-formed JSON that is still
    // far past the 256-level bound, so the parser must refuse the depth rather than descend into
    // it.
    const std::string deep = std::string(60000, '[') + std::string(60000, ']');
    // Each error need only contain its description. A repeated known key is refused, although
    // repeated unknown keys are skipped. A null changelog is not taken as absent. The array form
    // must have three or four elements, and the error reports the count found. Any text after the
    // value is a parse error.
    const Case cases[] = {
        {R"({"version": "1", "version": "2", "date": "d", "files": {}})", "duplicate field \"version\""},
        {R"({"version": "1", "date": "d", "files": {}, "changelog": null})", "\"changelog\""},
        {R"({"version": 14, "date": "d", "files": {}})", "\"version\""},
        {R"({"version": "1", "files": {}})", "missing field \"date\""},
        {R"({"version": "1", "date": "d"})", "missing field \"files\""},
        {R"({"version": "1", "date": "d", "files": []})", "\"files\""},
        {R"({"version": "1", "date": "d", "files": {"linux-x64": 3}})", "\"files.linux-x64\""},
        {R"(["1", "d"])", "found 2"},
        {R"(["1", "d", {}, "n", "extra"])", "found 5"},
        {R"(["1", "d", {}, null])", "\"changelog\""},
        {R"({"version": "1", "date": "d", "files": {}} {})", "parse error"},
        {R"("1.4.0")", "found string"},
        {"", "parse error"},
        {R"({"version": "1", "date": "d", "files": {)", "parse error"},
        {R"({"version": "1", "date": "d", "files": {}, "changelog": )" + deep + "}",
         "the JSON nests deeper than 256 levels"},
    };
    for (const auto& c : cases) {
        auto manifest = parse_release_manifest(c.json);
        ASSERT_FALSE(manifest.ok()) << c.json;
        EXPECT_NE(manifest.error().find(c.description), std::string::npos) << c.json << ": " << manifest.error();
    }
}

TEST(ReleaseManifestTest, PicksThisPlatformsFile) {
    struct Case {
        std::map<std::string, std::string> files;
        std::optional<std::string> name;
    };
    // The expected names assume linux-x64 is this platform's key. An entry that is present with an
    // empty name yields an empty string rather than nullopt, and entries for other platforms alone
    // yield nullopt.
    const Case cases[] = {
        {{{"linux-x64", "Zantrel.AppImage"}, {"macos-universal", "Zantrel.dmg"}}, "Zantrel.AppImage"},
        {{{"linux-x64", ""}}, ""},
        {{{"macos-universal", "Zantrel.dmg"}, {"macos-arm64", "a.dmg"}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        ReleaseManifest manifest;
        manifest.files = c.files;
        EXPECT_EQ(manifest.download_filename(), c.name);
    }
}

TEST(ReleaseManifestTest, FetchReportsEachStepOfTheRequest) {
    testing::LoopbackServer server;
    auto& routes = server.routes();
    routes.Get("/ok/latest.json",
               [](const httplib::Request&, httplib::Response& res) { res.set_content(kManifest, "application/json"); });
    routes.Get("/chunked/latest.json", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/json", [](size_t offset, httplib::DataSink& sink) {
            std::string_view body = kManifest;
            // Three pieces, then the end of the body.
            std::size_t step = body.size() / 3 + 1;
            // offset counts the bytes already written. For a 100-byte body, step is 34 and pieces
            // start at 0, 34 and 68, and the call at offset 100 ends the body.
            if (offset >= body.size()) {
                sink.done();
                return true;
            }
            std::string_view piece = body.substr(offset, step);
            sink.write(piece.data(), piece.size());
            return true;
        });
    });
    // A 500 status with a valid body must still fail, because the status is checked before the
    // body is parsed.
    routes.Get("/error/latest.json", [](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        res.set_content(kManifest, "application/json");
    });
    routes.Get("/moved/latest.json",
               [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/ok/latest.json"); });
    routes.Get("/bad/latest.json", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"version": "1", "version": "2", "date": "d", "files": {}})", "application/json");
    });
    routes.Get("/empty/latest.json",
               [](const httplib::Request&, httplib::Response& res) { res.set_content("", "application/json"); });
    routes.Get("/broken/latest.json", [](const httplib::Request&, httplib::Response& res) {
        std::string body = kManifest;
        // The declared length is twice the body. After the first write, the next call comes at a
        // nonzero offset and returns false, so the client gets a short body, which counts as a
        // parse failure rather than a fetch failure.
        res.set_content_provider(body.size() * 2, "application/json",
                                 [body](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset > 0) return false;  // the connection drops mid-body
                                     sink.write(body.data(), body.size());
                                     return true;
                                 });
    });
    server.start();
    testing::RefusingPort nobody;

    struct Case {
        std::string base_url;
        std::string message;  // empty: the fetch succeeds
    };
    // A refused connection, a URL without a scheme and an ftp URL fail at the fetch step. A
    // non-success status reports its code and reason. An empty or short body fails at the parse
    // step, and the /missing route is never registered.
    const Case cases[] = {
        {server.url("/ok"), ""},
        {server.url("/chunked"), ""},
        {server.url("/missing"), "Release manifest request failed: 404 Not Found"},
        {server.url("/error"), "Release manifest request failed: 500 Internal Server Error"},
        // A release server behind a download network answers with a redirect.
        {server.url("/moved"), ""},
        {server.url("/bad"), "Failed to parse release manifest: duplicate field \"version\""},
        {server.url("/empty"), "Failed to parse release manifest: "},
        {server.url("/broken"), "Failed to parse release manifest: "},
        {nobody.url("/zantrel/releases"), "Failed to fetch release manifest: "},
        {"no scheme here", "Failed to fetch release manifest: "},
        {"ftp://127.0.0.1/zantrel/releases", "Failed to fetch release manifest: "},
    };
    for (const auto& c : cases) {
        auto manifest = fetch_release_manifest(c.base_url, {});
        if (c.message.empty()) {
            ASSERT_TRUE(manifest.ok()) << c.base_url << ": " << manifest.error();
            EXPECT_EQ(manifest->version, "1.4.0");
            EXPECT_EQ(manifest->download_filename(), "Zantrel-1.4.0.AppImage");
        } else {
            ASSERT_FALSE(manifest.ok()) << c.base_url;
            // Only the prefix is compared exactly. The fetch and parse prefixes have the same
            // length, so the size check below requires some cause text after either one.
            EXPECT_EQ(manifest.error().substr(0, c.message.size()), c.message) << manifest.error();
            // Each message names its cause after the step.
            EXPECT_GT(manifest.error().size(), std::string("Failed to parse release manifest: ").size());
        }
    }
}

// A server that answers a byte at a time, never slow enough for the stall
// limit, is cut off at the fetch's deadline.
TEST(ReleaseManifestTest, ATricklingManifestEndsAtTheDeadline) {
    testing::LoopbackServer server;
    std::atomic<bool> ending{false};
    // The server's provider thread reads ending, hence the atomic. While it is false, the provider
    // sends one byte every 100 ms, cycling through kManifest by offset modulo its size, so the
    // body never ends on its own.
    server.routes().Get("/trickle/latest.json", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/json", [&](size_t offset, httplib::DataSink& sink) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (ending) return false;
            std::string_view body = kManifest;
            sink.write(body.data() + offset % body.size(), 1);
            return true;
        });
    });
    server.start();
    net::HttpControl control;
    // With a 700 ms deadline the fetch ends mid-body, so the error carries the parse prefix and
    // says timed out. The five-second bound shows that the deadline ended it.
    control.limits.deadline = std::chrono::milliseconds(700);
    const auto started = std::chrono::steady_clock::now();
    auto manifest = fetch_release_manifest(server.url("/trickle"), control);
    const auto took = std::chrono::steady_clock::now() - started;
    // Set only after the fetch returns, so the provider's next call returns false and the server
    // stops streaming.
    ending = true;
    ASSERT_FALSE(manifest.ok());
    EXPECT_EQ(manifest.error().rfind("Failed to parse release manifest: ", 0), 0u) << manifest.error();
    EXPECT_NE(manifest.error().find("timed out"), std::string::npos) << manifest.error();
    EXPECT_LT(took, std::chrono::seconds(5));
}

}  // namespace
}  // namespace zantrel::updater
