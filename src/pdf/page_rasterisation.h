// The "ultra" preset: every page becomes one JPEG picture in a new document.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/result.h"
#include "pdf/compress.h"
#include "pdf/records.h"

namespace zantrel::pdf {

// Writes settings.outputPath; answers the page count. `span` is the share of the
// progress scale this stage owns (70 or 100).
Result<std::uint32_t> rasterize_pages(const CompressSettings& settings, double span, const ProgressCallback& on_progress,
                                      const std::atomic<bool>& cancel_flag);

}  // namespace zantrel::pdf
