// The "ultra" preset: every page becomes one JPEG picture in a new document.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "engine/compress.h"
#include "engine/records.h"

namespace zantrel::pdf {

// Writes settings.outputPath; answers the page count. `span` is the share of the
// progress scale this stage owns (70 or 100).
Result<std::uint32_t> rasterize_pages(const CompressSettings& settings, double span,
                                      const ProgressCallback& on_progress, const std::atomic<bool>& cancel_flag);

// One page of the new document: its picture and its size.
struct RasterPage {
    std::string jpeg;
    int width_pixels = 0;
    int height_pixels = 0;
    float width_points = 0;
    float height_points = 0;
};

// The shortest decimal text that reads back to the same 32-bit value, never with
// an exponent, without a decimal point when whole: 612, 595.276, 0.5.
std::string pdf_number(float value);

// Lays out the new document: the page tree at id 1, then image, content stream and
// page for each page (ids 3k-1, 3k, 3k+1), then the catalog. `sink` receives the
// bytes in order and answers false to stop.
bool write_raster_document(const std::vector<RasterPage>& pages, std::string_view color_space,
                           const std::function<bool(std::string_view)>& sink);

}  // namespace zantrel::pdf
