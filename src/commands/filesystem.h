// Path proposals for the compressed copy. Text work only: the file system is
// never consulted.
#pragma once

#include <string>

#include "common/result.h"

namespace zantrel::commands {

// The input's folder joined with "{stem}-{suffix}.pdf".
Result<std::string> get_output_path(const std::string& input_path, const std::string& suffix);

}  // namespace zantrel::commands
