// Pages that are mostly one large picture (scans, photo pages) drawn with poppler's
// Splash backend instead of cairo. Cairo, through poppler-glib, decodes a picture with
// poppler's own filters, byte by byte, and scales it as a whole; here a Flate picture
// is inflated in one go (libdeflate), a JPEG decoded by libjpeg-turbo (scaled down in
// the DCT domain when the page shows it smaller), a JPEG 2000 picture by OpenJPEG (at
// a reduced resolution when the page shows it at a quarter of its size or less), other
// pictures decoded by poppler, and an upright, opaque picture is scaled row by row
// straight into the page through the picture's own colour map (ICC-based colours
// through lcms's precalculated transforms). Text pages stay with cairo, which draws
// text faster than Splash.
#pragma once

#include <glib.h>

#include <memory>

#include "worker_channel.h"

class PDFDoc;
class Page;

namespace pdfium_worker {

class PicturePages {
public:
    // Reads the same bytes poppler-glib was given (kept referenced) with the same
    // password. An instance that could not open them takes no page.
    PicturePages(GBytes* bytes, const char* password);
    ~PicturePages();
    PicturePages(const PicturePages&) = delete;
    PicturePages& operator=(const PicturePages&) = delete;

    // Whether page `index` (0-based) is drawn here into `target`: the whole bitmap,
    // upright, on white, with a picture on the page of at least a quarter of the
    // bitmap's pixels.
    bool takes(int index, const RenderTarget& target);

    // Draws the page over the whole bitmap (BGRA or BGRx), written into `fd`, the
    // bitmap's memory, row by row. False when it could not.
    bool render(int index, const RenderTarget& target, int fd);

private:
    // Hands the page's JPEG 2000 pictures that the device can take to poppler as their
    // stored bytes, so that poppler does not decode them before the device sees them.
    void defer_jpx(Page* page);

    GBytes* bytes_;
    std::unique_ptr<PDFDoc> document_;
    struct Device;
    std::unique_ptr<Device> device_;
};

}  // namespace pdfium_worker
