#include "platform/child_process.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

namespace zantrel::platform {
namespace {

namespace fs = std::filesystem;

TEST(SystemOpenerTest, StartsTheProgramWithThePathAsItsOnlyArgument) {
    fixtures::TempDir dir;
    // The stand-in opener writes what it was given into a pipe the test reads.
    const fs::path record = dir.file("record");
    ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0);
    const fs::path opener = dir.file("opener");
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" << record.string() << "'\n";
    fs::permissions(opener, fs::perms::owner_all);

    const std::string path = "/tmp/zantrel-updates/Zantrel 1.4 $(true);x.AppImage";
    auto started = start_detached(opener.string(), path);
    ASSERT_TRUE(started.ok()) << started.error();

    std::ifstream recorded(record);  // waits for the opener to write
    std::stringstream text;
    text << recorded.rdbuf();
    EXPECT_EQ(text.str(), "1|" + path);
}

TEST(SystemOpenerTest, ReportsAProgramThatCannotBeStarted) {
    auto started = start_detached("/nonexistent/zantrel-opener", "/tmp/x");
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), "No such file or directory");
}

}  // namespace
}  // namespace zantrel::platform
