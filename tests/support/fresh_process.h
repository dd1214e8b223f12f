// A test of the running test program run again by itself in a fresh process, for
// what only a fresh process shows: the allocator's settings, memory at rest, peaks.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/child_process.h"
#include "platform/platform.h"

namespace zantrel::fixtures {

// Runs the test `name` (disabled, so that only this runs it) in a child process
// and expects it to pass.
inline void expect_passes_in_fresh_process(const std::string& name) {
    auto self = platform::executable_path();
    ASSERT_TRUE(self);
    auto run =
        platform::run_child_process({self->string(), "--gtest_also_run_disabled_tests", "--gtest_filter=" + name});
    ASSERT_TRUE(run) << run.error();
    EXPECT_TRUE(run->exited_normally);
    EXPECT_EQ(run->exit_status, 0) << run->standard_output;
}

}  // namespace zantrel::fixtures
