// Path proposals for the compressed copy.
#pragma once

#include <string>

#include "common/result.h"

namespace zantrel::commands {

// The input's folder joined with "{stem}-{suffix}.pdf". Text work only: the
// file system is never consulted.
Result<std::string> get_output_path(const std::string& input_path, const std::string& suffix);

// The first of "{folder}/{stem}-{suffix}.pdf", "{stem}-{suffix}-2.pdf", ...
// that names nothing yet (not even a dangling link), so that a batch never
// writes over a file it did not make, its own inputs included.
Result<std::string> get_free_output_path(const std::string& folder, const std::string& input_path,
                                         const std::string& suffix);

}  // namespace zantrel::commands
