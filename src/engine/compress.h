// One compression request: the preset's work, the optional recognition stage, the result.
#pragma once

#include <atomic>

#include "common/result.h"
#include "engine/progress_plan.h"
#include "engine/records.h"

namespace zantrel::pdf {

// Runs on the calling thread; `cancel_flag` is only read (relaxed), never cleared.
Result<CompressionResult> compress(const CompressSettings& settings, const ProgressCallback& on_progress,
                                   const std::atomic<bool>& cancel_flag);

}  // namespace zantrel::pdf
