#include "platform/child_process.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "support/killed_process.h"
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
    EXPECT_EQ(started.error(), "No such file or directory (os error 2)");
}

// A collected child, and what it starts in turn, end with the process that ran
// it, even when that process is killed outright.
TEST(ChildProcessTest, ACollectedChildAndItsOwnChildrenEndWithTheProcess) {
    fixtures::TempDir dir;
    const fs::path started = dir.file("started");
    const auto processes = fixtures::kill_when_ready([&](const std::function<void()>& ready) {
        std::thread announce([&] {
            while (!fs::exists(started)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ready();
        });
        announce.detach();
        (void)run_child_process({"sh", "-c", "sleep 60 & touch '" + started.string() + "'; wait"});
    });
    ASSERT_GE(processes.size(), 2u);  // at least the shell and its sleep
    EXPECT_TRUE(fixtures::all_end_within(processes, 10));
}

TEST(ChildProcessTest, CollectsOutputAndStatus) {
    auto run = run_child_process({"sh", "-c", "printf out; printf err >&2; exit 3"});
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_TRUE(run->exited_normally);
    EXPECT_EQ(run->exit_status, 3);
    EXPECT_EQ(run->standard_output, "out");
    EXPECT_EQ(run->standard_error, "err");
    auto killed = run_child_process({"sh", "-c", "kill -9 $$"});
    ASSERT_TRUE(killed.ok()) << killed.error();
    EXPECT_FALSE(killed->exited_normally);
    EXPECT_EQ(run_child_process({"zantrel-no-such-program"}).error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace zantrel::platform
