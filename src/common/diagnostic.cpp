/*
 * Builds the line and its line feed in one buffer, written by a single fwrite, then flushes.
 */
#include "common/diagnostic.h"

#include <cstdio>
#include <string>

namespace zantrel {

void write_diagnostic_line(std::string_view line) {
    std::string text(line);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace zantrel
