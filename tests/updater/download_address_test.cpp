#include "updater/download_address.h"

#include <gtest/gtest.h>

namespace zantrel::updater {
namespace {

TEST(DownloadAddressTest, NamesTheFileAfterTheLastSlash) {
    struct Case {
        const char* url;
        const char* name;
    };
    const Case cases[] = {
        {"https://h/zantrel/releases/Installer.dmg", "Installer.dmg"},
        {"https://h/zantrel/releases/get?file=x", "get?file=x"},
        {"https://h/zantrel/releases/a%20b.bin#top", "a%20b.bin#top"},
        {"https://h/zantrel/releases/get?file=a/b", "b"},
        {"https://h/zantrel/releases/", "Zantrel-update"},
        {"Installer.dmg", "Installer.dmg"},
    };
    for (const auto& c : cases) EXPECT_EQ(download_file_name(c.url), c.name) << c.url;
}

TEST(DownloadAddressTest, AcceptsOnlyAddressesUnderTheReleaseServer) {
    const std::string base = "https://releases.test/zantrel/releases";
    struct Case {
        std::string url;
        bool accepted;
    };
    const Case cases[] = {
        {base + "/Zantrel-1.4.0.AppImage", true},
        {base + "/get?file=x", true},
        {base + "/", true},
        {base + "/1.4/Zantrel.AppImage", true},
        {base + "/Zantrel 1.4 é.AppImage", true},
        {"HTTPS://Releases.TEST/zantrel/releases/a.bin", true},
        {"https://releases.test:443/zantrel/releases/a.bin", true},
        {"http://releases.test/zantrel/releases/a.bin", false},
        {"https://releases.test:8443/zantrel/releases/a.bin", false},
        {"https://other.test/zantrel/releases/a.bin", false},
        {"https://releases.test.other.test/zantrel/releases/a.bin", false},
        {"https://user@releases.test/zantrel/releases/a.bin", false},
        {"https://user:secret@releases.test/zantrel/releases/a.bin", false},
        {base, false},
        {"https://releases.test/zantrel/releasesX/a.bin", false},
        {"https://releases.test/zantrel/a.bin", false},
        {base + "/../../etc/passwd", false},
        {base + "/sub/../a.bin", false},
        {base + "/./a.bin", false},
        {base + "/%2e%2E/a.bin", false},
        {base + "/sub%2Fa.bin", false},
        {base + "/sub%2fa.bin", false},
        {base + "/get?file=/..", false},
        {base + "/.bashrc", false},
        {base + "/get?x=/.hidden", false},
        {base + std::string("/a.bin\0.sh", 10), false},
        {"file:///etc/passwd", false},
        {"releases.test/zantrel/releases/a.bin", false},
        {"not an address", false},
        {"", false},
    };
    for (const auto& c : cases) {
        auto checked = check_download_address(base, c.url);
        EXPECT_EQ(checked.ok(), c.accepted) << c.url;
        if (!checked.ok()) {
            EXPECT_FALSE(checked.error().empty());
        }
    }
}

}  // namespace
}  // namespace zantrel::updater
