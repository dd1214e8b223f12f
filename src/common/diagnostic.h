// The application's own lines on standard error (the recognition stage's
// "[OCR]" lines, a store set aside, a failed start): one way to write them.
#pragma once

#include <string_view>

namespace zantrel {

// Writes `line` and a line feed to standard error in one piece and flushes it,
// so lines from different threads never interleave and none is lost at an exit.
void write_diagnostic_line(std::string_view line);

}  // namespace zantrel
