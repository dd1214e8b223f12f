// How large a page's picture is drawn, and the drawing of it: one rule for the
// page rasterization and the recognition stage.
#pragma once

#include "common/result.h"
#include "engine/pages/pdfium_binding.h"

namespace zantrel::pdf {

// Points to pixels at `dpi`: rounded half away from zero, clamped to the 32-bit
// range, NaN as 0.
int pixels_for(double points, double dpi);

// What a page's picture may not pass; 0 leaves a bound out.
struct PictureBounds {
    double largest_pixels = 0;
    double largest_side = 0;
};

struct PictureSize {
    int width = 0;
    int height = 0;
    double dots_per_inch = 0;
};

// The picture of a page of `width_points` x `height_points` at `dpi`; when that
// passes a bound, at the highest resolution within it (each side rounded down),
// still filling its page.
PictureSize picture_size(float width_points, float height_points, double dpi, const PictureBounds& bounds);

// A page drawn as picture_size says, and the resolution it was drawn at.
struct PagePixels {
    pdfium::Bitmap bitmap;
    double dots_per_inch = 0;
};

// The error is the binding's description of the failure.
Result<PagePixels> render_within(const pdfium::Page& page, double dpi, const PictureBounds& bounds);

}  // namespace zantrel::pdf
