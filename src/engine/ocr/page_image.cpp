/*
 * Encodes an RGB pixel buffer as a PNG in memory through libpng. The write callback appends to a
 * PngWrite. Any libpng error passes through on_error and jumps back to the setjmp in
 * encode_rgb_png, which frees libpng's structures and returns the recorded message.
 */
#include "engine/ocr/page_image.h"

#include <png.h>

#include <cmath>

namespace zantrel::pdf::ocr {

namespace {

struct PngWrite {
    std::string bytes;
    std::string error;
};

void append_bytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<PngWrite*>(png_get_io_ptr(png));
    out->bytes.append(reinterpret_cast<const char*>(data), length);
}

void flush_nothing(png_structp) {}

// libpng must not get control back from its error handler, so this records the message and jumps
// to the setjmp point.
[[noreturn]] void on_error(png_structp png, png_const_charp message) {
    auto* out = static_cast<PngWrite*>(png_get_error_ptr(png));
    out->error = message ? message : "PNG encoding failed";
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

}  // namespace

Result<std::string> encode_rgb_png(const std::vector<std::uint8_t>& pixels, int width, int height,
                                   double dots_per_inch) {
    // The size check accepts extra bytes past width x height x 3; they are never read.
    if (width <= 0 || height <= 0 || pixels.size() < static_cast<std::size_t>(width) * height * 3) {
        return fail("Invalid image dimensions");
    }
    PngWrite out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &out, on_error, on_warning);
    if (!png) return fail("Out of memory");
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return fail("Out of memory");
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return fail(out.error);
    }
    png_set_write_fn(png, &out, append_bytes, flush_nothing);
    // The recognizer reads the picture once; fast compression beats small files here.
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The pHYs chunk stores pixels per metre: 300 dots per inch / 0.0254 = 11811.02, rounded to
    // 11811.
    auto per_metre = static_cast<png_uint_32>(std::lround(dots_per_inch / 0.0254));
    png_set_pHYs(png, info, per_metre, per_metre, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    // Rows are read tightly packed, three bytes a pixel with no padding.
    const std::size_t stride = static_cast<std::size_t>(width) * 3;
    for (int y = 0; y < height; ++y) {
        png_write_row(png, const_cast<png_bytep>(pixels.data() + stride * static_cast<std::size_t>(y)));
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return std::move(out.bytes);
}

}  // namespace zantrel::pdf::ocr
