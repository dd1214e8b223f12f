/*
 * Converts a page's size in points to pixels at a resolution, shrinks both sides by one factor
 * when the picture passes a pixel-count or side-length bound, and renders the page at the size
 * found.
 */
#include "engine/pages/page_picture.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zantrel::pdf {

int pixels_for(double points, double dpi) {
    // 72 points per inch: 612 points at 150 DPI give 1275 pixels.
    const double pixels = std::round(points * dpi / 72.0);
    if (std::isnan(pixels)) return 0;
    if (pixels >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (pixels <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return static_cast<int>(pixels);
}

PictureSize picture_size(float width_points, float height_points, double dpi, const PictureBounds& bounds) {
    PictureSize size{pixels_for(width_points, dpi), pixels_for(height_points, dpi), dpi};
    // A picture with no positive area is returned as computed, without bounds applied.
    if (size.width <= 0 || size.height <= 0) return size;
    double scale = 1;
    if (bounds.largest_pixels > 0)
        scale = std::min(scale, std::sqrt(bounds.largest_pixels /
                                          (static_cast<double>(size.width) * static_cast<double>(size.height))));
    if (bounds.largest_side > 0) scale = std::min(scale, bounds.largest_side / std::max(size.width, size.height));
    if (scale < 1) {
        // Rounding error must not take a side one pixel below its bound.
        auto scaled = [&](int side) { return std::max(1, static_cast<int>(std::floor(side * scale + 1e-9))); };
        // The resolution shrinks by the same factor, so it matches the picture actually drawn.
        size = PictureSize{scaled(size.width), scaled(size.height), dpi * scale};
    }
    return size;
}

Result<PagePixels> render_within(const pdfium::Page& page, double dpi, const PictureBounds& bounds) {
    const PictureSize size = picture_size(page.width(), page.height(), dpi, bounds);
    auto bitmap = page.render(size.width, size.height);
    if (!bitmap) return fail(bitmap.error());
    return PagePixels{std::move(*bitmap), size.dots_per_inch};
}

}  // namespace zantrel::pdf
