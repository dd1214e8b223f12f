// The text-recognition stage: an invisible text layer on every page without text.
#pragma once

#include <atomic>
#include <string>

#include "engine/progress_plan.h"

namespace zantrel::pdf::ocr {

// Never fails the compression: problems go to standard error with the "[OCR]" prefix.
// Its progress runs over the part of the scale that `plan` gives it.
void run_text_recognition_stage(const std::string& output_path, const ProgressPlan& plan,
                                const ProgressCallback& on_progress, const std::atomic<bool>& cancel_flag);

}  // namespace zantrel::pdf::ocr
