// Child processes, all started one way. A child is either run to its end with
// its output collected, and then it and everything it starts end with this
// process however this process ends (a crash or a kill included), or it is
// started to run on its own, like the viewer that opens a file for the user.
#pragma once

#include <string>
#include <vector>

#include "common/result.h"

namespace zantrel::platform {

struct ChildOutput {
    bool exited_normally = false;  // false when ended by a signal
    int exit_status = 0;
    std::string standard_output;
    std::string standard_error;
};

// Runs a program with its arguments as they are (no shell), standard input empty,
// and collects its standard output and standard error. The program is looked up
// in the executable search path. Blocks until it ends. Fails with the system's
// error text when it cannot be started.
//
// The child runs in a process group of its own under a small keeper process.
// The keeper gets a death signal when the thread that started it ends
// (PR_SET_PDEATHSIG), which this call outlives, and then ends the whole group,
// so no recognizer or helper of the child is left running.
Result<ChildOutput> run_child_process(const std::vector<std::string>& arguments);

// Starts `program` with one argument and does not wait for it: it may outlive
// this process. The exit status is never read; the child is only reaped.
Result<void> start_detached(const std::string& program, const std::string& argument);

}  // namespace zantrel::platform
