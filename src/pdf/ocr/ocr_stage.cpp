/*
 * Text recognition stage that accepts its arguments and does nothing.
 */
#include "pdf/ocr/ocr_stage.h"

namespace zantrel::pdf::ocr {

void run_text_recognition_stage(const std::string&, const ProgressCallback&, const std::atomic<bool>&) {}

}  // namespace zantrel::pdf::ocr
