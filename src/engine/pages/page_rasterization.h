// The "ultra" preset: every page becomes one JPEG picture in a new document.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "engine/progress_plan.h"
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

// Lays out the new document as its pages come, so that no page's picture stays
// in memory once written: image, content stream and page for each page (ids
// 3k-1, 3k, 3k+1), then, at the end, the page tree at id 1 and the catalog.
// `sink` receives the bytes in order and answers false to stop.
class RasterDocumentWriter {
public:
    RasterDocumentWriter(std::string_view color_space, std::function<bool(std::string_view)> sink);

    // False once the sink has refused bytes; nothing more is written then.
    bool add_page(const RasterPage& page);
    // The page tree, the catalog and the cross-reference table.
    bool finish();

private:
    bool emit(std::string_view bytes);
    bool begin_object(std::size_t id);

    std::string color_space_;
    std::function<bool(std::string_view)> sink_;
    bool refused_ = false;
    std::size_t offset_ = 0;
    std::vector<std::size_t> offsets_;  // of objects 1, 2, ... in id order
    std::string kids_;
    std::size_t pages_ = 0;
};

}  // namespace zantrel::pdf
