// Input files are opened for reading only when they are regular files: opening
// a FIFO for reading waits for a writer for ever, and a device may never end.
// The test is made on the opened file itself, so nothing can be swapped in
// between the test and the opening.
#pragma once

#include <cstdint>
#include <string>

#include "common/result.h"

namespace zantrel::pdf {

// A regular file open for reading; the owner closes `fd`.
struct OpenInput {
    int fd = -1;
    std::uint64_t size = 0;
};

// The error is the system's text, or "Not a regular file".
Result<OpenInput> open_regular_file(const std::string& path);

}  // namespace zantrel::pdf
