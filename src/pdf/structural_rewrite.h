// Whole-file rewrites with qpdf: the flattened copy the image presets work on,
// and the final optimised output.
#pragma once

#include <string>

#include "common/result.h"

namespace zantrel::pdf {

// Object streams disabled, every stream's data kept exactly as stored.
Result<void> run_qpdf_flatten(const std::string& input_path, const std::string& output_path);
// Object streams generated, stream data compressed.
Result<void> run_qpdf_optimization(const std::string& input_path, const std::string& output_path);

}  // namespace zantrel::pdf
