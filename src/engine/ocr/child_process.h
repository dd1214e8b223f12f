// Runs a program with its arguments as they are (no shell), standard input empty,
// and collects its standard output and standard error.
#pragma once

#include <string>
#include <vector>

#include "common/result.h"

namespace zantrel::pdf::ocr {

struct ChildOutput {
    bool exited_normally = false;  // false when ended by a signal
    int exit_status = 0;
    std::string standard_output;
    std::string standard_error;
};

// The program is looked up in the executable search path. Blocks until it ends.
// Fails with the system's error text when it cannot be started.
Result<ChildOutput> run_child_process(const std::vector<std::string>& arguments);

}  // namespace zantrel::pdf::ocr
