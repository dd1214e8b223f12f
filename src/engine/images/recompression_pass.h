// The image presets' recompression of every candidate image of a document.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

#include "common/result.h"
#include "engine/document/stored_bytes.h"
#include "engine/progress_plan.h"
#include "engine/records.h"

namespace zantrel::pdf {

struct RecompressionCounts {
    std::uint32_t processed = 0;  // images replaced by a smaller JPEG
    std::uint32_t converted = 0;  // of those, the ones turned gray
};

// Recompresses the candidate images among `objects`, in their order, at the
// preset's resolution and quality, and reports progress by `plan`. Every image
// is handled on its own: whatever one throws leaves it as it was. Fails only
// with "Compression cancelled", the images replaced so far staying replaced.
// An image found in `stored_locations` has its stored bytes read from there.
Result<RecompressionCounts> recompress_candidates(const std::vector<QPDFObjectHandle>& objects,
                                                  const CompressSettings& settings, const ProgressPlan& plan,
                                                  const ProgressCallback& on_progress,
                                                  const std::atomic<bool>& cancel_flag,
                                                  const std::map<QPDFObjGen, StoredLocation>& stored_locations = {});

}  // namespace zantrel::pdf
