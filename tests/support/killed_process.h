// Runs work in a child process of the test, kills that process outright once
// the work is under way, and tells what became of the processes it had started.
#pragma once

#include <sys/types.h>

#include <functional>
#include <vector>

namespace zantrel::fixtures {

// Forks; the child runs `work`, which calls `ready()` once what it started is
// running and then stays busy. The parent waits for that, notes every process
// below the child, kills the child with SIGKILL and answers the noted processes.
// Empty when the child never got ready.
std::vector<pid_t> kill_when_ready(const std::function<void(const std::function<void()>& ready)>& work);

// Whether every process has ended within `seconds` (a zombie has ended).
bool all_end_within(const std::vector<pid_t>& processes, int seconds);

}  // namespace zantrel::fixtures
