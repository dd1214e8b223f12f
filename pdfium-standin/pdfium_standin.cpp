// PDFium's C interface over poppler-glib and cairo: the platform's page renderer
// on a system without a PDFium build. Only what the declarations in
// pdfium_c_api.h promise is kept; everything else stays private (see exports.map).
#include "pdfium_c_api.h"

#include <cairo.h>
#include <poppler.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

// Poppler prints every syntax problem of a damaged file to standard error; PDFium is
// silent and reports through FPDF_GetLastError, so the messages are dropped here.
enum ErrorCategory : int {};
void setErrorCallback(void (*callback)(ErrorCategory, long long, const char*));

namespace {

thread_local unsigned long last_error = FPDF_ERR_SUCCESS;

struct Document {
    PopplerDocument* poppler;
};

struct Page {
    PopplerPage* poppler;
    double width;
    double height;
};

struct Bitmap {
    int width;
    int height;
    int format;
    int stride;
    unsigned char* buffer;
    bool owns_buffer;
};

Document* as_document(FPDF_DOCUMENT handle) { return reinterpret_cast<Document*>(handle); }
Page* as_page(FPDF_PAGE handle) { return reinterpret_cast<Page*>(handle); }
Bitmap* as_bitmap(FPDF_BITMAP handle) { return reinterpret_cast<Bitmap*>(handle); }


// ---- Documents up to this size are read into memory whole: poppler parses a memory
// buffer several times faster than a generic stream. Larger ones are pulled block by
// block through a seekable GInputStream over the caller's FPDF_FILEACCESS.
constexpr unsigned long kWholeFileLimit = 256ul << 20;

GBytes* read_whole(FPDF_FILEACCESS& access) {
    auto* data = static_cast<unsigned char*>(g_try_malloc(access.m_FileLen));
    if (!data) return nullptr;
    constexpr unsigned long kBlock = 1ul << 20;
    for (unsigned long at = 0; at < access.m_FileLen; at += kBlock) {
        const unsigned long size = std::min(kBlock, access.m_FileLen - at);
        if (!access.m_GetBlock(access.m_Param, at, data + at, size)) {
            g_free(data);
            return nullptr;
        }
    }
    return g_bytes_new_take(data, access.m_FileLen);
}

struct AccessStream {
    GInputStream parent;
    FPDF_FILEACCESS* access;
    goffset position;
    bool read_failed;
};

struct AccessStreamClass {
    GInputStreamClass parent_class;
};

GType access_stream_get_type();
void access_stream_seekable_init(GSeekableIface* iface);

G_DEFINE_TYPE_WITH_CODE(AccessStream, access_stream, G_TYPE_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_SEEKABLE, access_stream_seekable_init))

AccessStream* to_access_stream(gpointer object) {
    return G_TYPE_CHECK_INSTANCE_CAST(object, access_stream_get_type(), AccessStream);
}

gssize access_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error) {
    AccessStream* self = to_access_stream(stream);
    const goffset length = static_cast<goffset>(self->access->m_FileLen);
    if (self->position >= length || count == 0) return 0;
    const gsize wanted = std::min<gsize>(count, static_cast<gsize>(length - self->position));
    if (!self->access->m_GetBlock(self->access->m_Param, static_cast<unsigned long>(self->position),
                                  static_cast<unsigned char*>(buffer), static_cast<unsigned long>(wanted))) {
        self->read_failed = true;
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, "the document reader failed");
        return -1;
    }
    self->position += static_cast<goffset>(wanted);
    return static_cast<gssize>(wanted);
}

void access_stream_class_init(AccessStreamClass* klass) { G_INPUT_STREAM_CLASS(klass)->read_fn = access_stream_read; }
void access_stream_init(AccessStream* self) {
    self->position = 0;
    self->read_failed = false;
}

goffset access_stream_tell(GSeekable* seekable) { return to_access_stream(seekable)->position; }
gboolean access_stream_can_seek(GSeekable*) { return TRUE; }
gboolean access_stream_can_truncate(GSeekable*) { return FALSE; }

gboolean access_stream_seek(GSeekable* seekable, goffset offset, GSeekType type, GCancellable*, GError** error) {
    AccessStream* self = to_access_stream(seekable);
    const goffset length = static_cast<goffset>(self->access->m_FileLen);
    goffset target = offset;
    if (type == G_SEEK_CUR) target = self->position + offset;
    if (type == G_SEEK_END) target = length + offset;
    if (target < 0) {
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, "seek before the start");
        return FALSE;
    }
    self->position = target;
    return TRUE;
}

gboolean access_stream_truncate(GSeekable*, goffset, GCancellable*, GError** error) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "read-only");
    return FALSE;
}

void access_stream_seekable_init(GSeekableIface* iface) {
    iface->tell = access_stream_tell;
    iface->can_seek = access_stream_can_seek;
    iface->seek = access_stream_seek;
    iface->can_truncate = access_stream_can_truncate;
    iface->truncate_fn = access_stream_truncate;
}

unsigned long error_code_of(const GError* error) {
    if (error && error->domain == POPPLER_ERROR) {
        switch (error->code) {
            case POPPLER_ERROR_ENCRYPTED: return FPDF_ERR_PASSWORD;
            case POPPLER_ERROR_OPEN_FILE: return FPDF_ERR_FILE;
            default: return FPDF_ERR_FORMAT;
        }
    }
    if (error && error->domain == G_IO_ERROR) return FPDF_ERR_FILE;
    return FPDF_ERR_FORMAT;
}

void ignore_poppler_message(ErrorCategory, long long, const char*) {}

// ---- Pixel conversion between the bitmap's format and cairo's native-endian ARGB32,
// which on little-endian machines is the same byte order as BGRA.

std::uint8_t grey_of(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return static_cast<std::uint8_t>((r * 30 + g * 59 + b * 11) / 100);
}

void copy_row_to_argb(int format, int width, const unsigned char* src, unsigned char* dst) {
    for (int x = 0; x < width; ++x, dst += 4) {
        if (format == FPDFBitmap_Gray) {
            dst[0] = dst[1] = dst[2] = src[x];
        } else {
            const unsigned char* p = src + x * 3;
            dst[0] = p[0];
            dst[1] = p[1];
            dst[2] = p[2];
        }
        dst[3] = 255;
    }
}

void copy_row_from_argb(int format, int width, const unsigned char* src, unsigned char* dst) {
    for (int x = 0; x < width; ++x, src += 4) {
        if (format == FPDFBitmap_Gray) {
            dst[x] = grey_of(src[2], src[1], src[0]);
        } else {
            unsigned char* p = dst + x * 3;
            p[0] = src[0];
            p[1] = src[1];
            p[2] = src[2];
        }
    }
}

// Places the page, turned by `rotate` quarter turns clockwise, into the rectangle.
void set_page_transform(cairo_t* cr, const Page& page, int start_x, int start_y, int size_x, int size_y, int rotate) {
    cairo_rectangle(cr, start_x, start_y, size_x, size_y);
    cairo_clip(cr);
    cairo_translate(cr, start_x, start_y);
    const bool sideways = rotate == 1 || rotate == 3;
    const double across = sideways ? size_y : size_x;
    const double down = sideways ? size_x : size_y;
    switch (rotate) {
        case 1: cairo_translate(cr, size_x, 0); break;
        case 2: cairo_translate(cr, size_x, size_y); break;
        case 3: cairo_translate(cr, 0, size_y); break;
        default: break;
    }
    cairo_rotate(cr, rotate * M_PI / 2);
    cairo_scale(cr, across / page.width, down / page.height);
}


struct Tile {
    int left;
    int top;
    int width;
    int height;
};

// Draws one tile of the bitmap: four-byte formats in place, the others through an ARGB copy.
void render_tile(const Bitmap& bitmap, const Tile& tile, const Page& page, int start_x, int start_y, int size_x,
                 int size_y, int rotate, int flags) {
    const int bpp = fpdf_bitmap_bytes_per_pixel(bitmap.format);
    unsigned char* origin = bitmap.buffer + static_cast<std::ptrdiff_t>(tile.top) * bitmap.stride +
                            static_cast<std::ptrdiff_t>(tile.left) * bpp;
    const bool direct = bpp == 4 && bitmap.stride % 4 == 0;
    cairo_surface_t* surface = nullptr;
    if (direct) {
        const cairo_format_t format = bitmap.format == FPDFBitmap_BGRA ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24;
        surface = cairo_image_surface_create_for_data(origin, format, tile.width, tile.height, bitmap.stride);
    } else {
        surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, tile.width, tile.height);
        if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
            unsigned char* data = cairo_image_surface_get_data(surface);
            const int pitch = cairo_image_surface_get_stride(surface);
            for (int y = 0; y < tile.height; ++y)
                copy_row_to_argb(bitmap.format, tile.width, origin + static_cast<std::ptrdiff_t>(y) * bitmap.stride,
                                 data + static_cast<std::ptrdiff_t>(y) * pitch);
            cairo_surface_mark_dirty(surface);
        }
    }
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return;
    }

    cairo_t* cr = cairo_create(surface);
    cairo_translate(cr, -tile.left, -tile.top);
    set_page_transform(cr, page, start_x, start_y, size_x, size_y, rotate);
    // The printing path: the viewer path also builds a text layout of the page for
    // selection, which costs more than drawing it. Annotations are drawn as printed.
    poppler_page_render_for_printing_with_options(page.poppler, cr,
                                                  (flags & FPDF_ANNOT) ? POPPLER_PRINT_ALL : POPPLER_PRINT_DOCUMENT);
    cairo_destroy(cr);
    cairo_surface_flush(surface);

    if (!direct) {
        const unsigned char* data = cairo_image_surface_get_data(surface);
        const int pitch = cairo_image_surface_get_stride(surface);
        for (int y = 0; y < tile.height; ++y)
            copy_row_from_argb(bitmap.format, tile.width, data + static_cast<std::ptrdiff_t>(y) * pitch,
                               origin + static_cast<std::ptrdiff_t>(y) * bitmap.stride);
    }
    cairo_surface_destroy(surface);
}

}  // namespace

extern "C" {

void FPDF_InitLibrary(void) { setErrorCallback(ignore_poppler_message); }

unsigned long FPDF_GetLastError(void) { return last_error; }

FPDF_DOCUMENT FPDF_LoadCustomDocument(FPDF_FILEACCESS* pFileAccess, FPDF_BYTESTRING password) {
    if (!pFileAccess || !pFileAccess->m_GetBlock) {
        last_error = FPDF_ERR_FILE;
        return nullptr;
    }
    if (pFileAccess->m_FileLen == 0) {
        last_error = FPDF_ERR_FORMAT;
        return nullptr;
    }
    GError* error = nullptr;
    bool read_failed = false;
    PopplerDocument* poppler = nullptr;
    if (pFileAccess->m_FileLen <= kWholeFileLimit) {
        GBytes* bytes = read_whole(*pFileAccess);
        if (!bytes) {
            last_error = FPDF_ERR_FILE;
            return nullptr;
        }
        poppler = poppler_document_new_from_bytes(bytes, password, &error);
        g_bytes_unref(bytes);
    } else {
        auto* stream = static_cast<AccessStream*>(g_object_new(access_stream_get_type(), nullptr));
        stream->access = pFileAccess;
        poppler = poppler_document_new_from_stream(G_INPUT_STREAM(stream), static_cast<goffset>(pFileAccess->m_FileLen),
                                                   password, nullptr, &error);
        read_failed = stream->read_failed;
        g_object_unref(stream);
    }
    if (!poppler) {
        last_error = read_failed ? FPDF_ERR_FILE : error_code_of(error);
        g_clear_error(&error);
        return nullptr;
    }
    last_error = FPDF_ERR_SUCCESS;
    return reinterpret_cast<FPDF_DOCUMENT>(new Document{poppler});
}

void FPDF_CloseDocument(FPDF_DOCUMENT document) {
    if (!document) return;
    g_object_unref(as_document(document)->poppler);
    delete as_document(document);
}

int FPDF_GetPageCount(FPDF_DOCUMENT document) {
    return document ? poppler_document_get_n_pages(as_document(document)->poppler) : 0;
}

FPDF_PAGE FPDF_LoadPage(FPDF_DOCUMENT document, int page_index) {
    if (!document || page_index < 0 || page_index >= FPDF_GetPageCount(document)) {
        last_error = FPDF_ERR_PAGE;
        return nullptr;
    }
    PopplerPage* poppler = poppler_document_get_page(as_document(document)->poppler, page_index);
    if (!poppler) {
        last_error = FPDF_ERR_PAGE;
        return nullptr;
    }
    auto* page = new Page{poppler, 0, 0};
    poppler_page_get_size(poppler, &page->width, &page->height);
    return reinterpret_cast<FPDF_PAGE>(page);
}

void FPDF_ClosePage(FPDF_PAGE page) {
    if (!page) return;
    g_object_unref(as_page(page)->poppler);
    delete as_page(page);
}

float FPDF_GetPageWidthF(FPDF_PAGE page) { return page ? static_cast<float>(as_page(page)->width) : 0.0f; }
float FPDF_GetPageHeightF(FPDF_PAGE page) { return page ? static_cast<float>(as_page(page)->height) : 0.0f; }

FPDF_BITMAP FPDFBitmap_CreateEx(int width, int height, int format, void* first_scan, int stride) {
    const int bpp = fpdf_bitmap_bytes_per_pixel(format);
    if (width <= 0 || height <= 0 || bpp == 0) return nullptr;
    // Rows padded to four bytes, as PDFium lays them out.
    const std::int64_t packed = (static_cast<std::int64_t>(width) * bpp + 3) / 4 * 4;
    const std::int64_t pitch = stride > 0 ? stride : packed;
    // Like PDFium, refuse a buffer beyond what a signed 32-bit size can hold rather
    // than commit gigabytes for one hostile page.
    if (pitch < static_cast<std::int64_t>(width) * bpp || pitch * height > INT32_MAX) return nullptr;
    unsigned char* buffer = static_cast<unsigned char*>(first_scan);
    const bool owns = buffer == nullptr;
    if (owns) {
        buffer = static_cast<unsigned char*>(std::calloc(static_cast<std::size_t>(height), static_cast<std::size_t>(pitch)));
        if (!buffer) return nullptr;
    }
    auto* bitmap = new (std::nothrow) Bitmap{width, height, format, static_cast<int>(pitch), buffer, owns};
    if (!bitmap && owns) std::free(buffer);
    return reinterpret_cast<FPDF_BITMAP>(bitmap);
}

FPDF_BOOL FPDFBitmap_FillRect(FPDF_BITMAP handle, int left, int top, int width, int height, FPDF_DWORD color) {
    if (!handle) return 0;
    const Bitmap& bitmap = *as_bitmap(handle);
    const int x0 = std::max(left, 0);
    const int y0 = std::max(top, 0);
    const int x1 = static_cast<int>(std::min<std::int64_t>(static_cast<std::int64_t>(left) + width, bitmap.width));
    const int y1 = static_cast<int>(std::min<std::int64_t>(static_cast<std::int64_t>(top) + height, bitmap.height));
    const std::uint8_t a = (color >> 24) & 0xFF, r = (color >> 16) & 0xFF, g = (color >> 8) & 0xFF, b = color & 0xFF;
    if (x0 >= x1 || y0 >= y1) return 1;
    const std::uint8_t pixel[4] = {b, g, r, a};
    const int bpp = fpdf_bitmap_bytes_per_pixel(bitmap.format);
    // Fill the first row, then copy it down: the whole page is cleared this way per render.
    unsigned char* first = bitmap.buffer + static_cast<std::ptrdiff_t>(y0) * bitmap.stride + static_cast<std::ptrdiff_t>(x0) * bpp;
    const std::size_t row_bytes = static_cast<std::size_t>(x1 - x0) * static_cast<std::size_t>(bpp);
    if (bitmap.format == FPDFBitmap_Gray) {
        std::memset(first, grey_of(r, g, b), row_bytes);
    } else {
        for (std::size_t at = 0; at < row_bytes; at += static_cast<std::size_t>(bpp))
            std::memcpy(first + at, pixel, static_cast<std::size_t>(bpp));
    }
    for (int y = y0 + 1; y < y1; ++y)
        std::memcpy(first + static_cast<std::ptrdiff_t>(y - y0) * bitmap.stride, first, row_bytes);
    return 1;
}

void* FPDFBitmap_GetBuffer(FPDF_BITMAP bitmap) { return bitmap ? as_bitmap(bitmap)->buffer : nullptr; }
int FPDFBitmap_GetWidth(FPDF_BITMAP bitmap) { return bitmap ? as_bitmap(bitmap)->width : 0; }
int FPDFBitmap_GetHeight(FPDF_BITMAP bitmap) { return bitmap ? as_bitmap(bitmap)->height : 0; }
int FPDFBitmap_GetStride(FPDF_BITMAP bitmap) { return bitmap ? as_bitmap(bitmap)->stride : 0; }
int FPDFBitmap_GetFormat(FPDF_BITMAP bitmap) { return bitmap ? as_bitmap(bitmap)->format : FPDFBitmap_Unknown; }

void FPDFBitmap_Destroy(FPDF_BITMAP handle) {
    if (!handle) return;
    if (as_bitmap(handle)->owns_buffer) std::free(as_bitmap(handle)->buffer);
    delete as_bitmap(handle);
}

void FPDF_RenderPageBitmap(FPDF_BITMAP bitmap_handle, FPDF_PAGE page_handle, int start_x, int start_y, int size_x,
                           int size_y, int rotate, int flags) {
    if (!bitmap_handle || !page_handle || size_x <= 0 || size_y <= 0) return;
    const Bitmap& bitmap = *as_bitmap(bitmap_handle);
    const Page& page = *as_page(page_handle);
    if (page.width <= 0 || page.height <= 0) return;
    // Cairo's image surfaces end at 32767 pixels a side, so larger bitmaps are drawn in tiles.
    constexpr int kTile = 16384;
    for (int top = 0; top < bitmap.height; top += kTile) {
        for (int left = 0; left < bitmap.width; left += kTile) {
            const Tile tile{left, top, std::min(kTile, bitmap.width - left), std::min(kTile, bitmap.height - top)};
            render_tile(bitmap, tile, page, start_x, start_y, size_x, size_y, ((rotate % 4) + 4) % 4, flags);
        }
    }
}

}  // extern "C"
