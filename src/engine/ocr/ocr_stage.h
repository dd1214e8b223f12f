// The text-recognition stage: an invisible text layer on every page without text.
#pragma once

#include <atomic>
#include <string>

#include "engine/compress.h"

namespace zantrel::pdf::ocr {

// Never fails the compression: problems go to standard error with the "[OCR]" prefix.
void run_text_recognition_stage(const std::string& output_path, const ProgressCallback& on_progress,
                                const std::atomic<bool>& cancel_flag);

}  // namespace zantrel::pdf::ocr
