// The process libpdfium.so draws pages in: one per open document, serving the
// requests of worker_channel.h over descriptor 3. Poppler's own limits end in
// abort() and some pages never finish, so all of poppler lives here, where the
// library can stop it and where the address space is capped.
#include <cairo.h>
#include <malloc.h>
#include <poppler.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pdfium_c_api.h"
#include "picture_pages.h"
#include "worker_channel.h"

// Poppler prints every syntax problem of a damaged file to standard error; PDFium is
// silent and reports through FPDF_GetLastError, so the messages are dropped here.
enum ErrorCategory : int {};
void setErrorCallback(void (*callback)(ErrorCategory, long long, const char*));

namespace {

using pdfium_worker::Kind;
using pdfium_worker::Message;
using pdfium_worker::RenderTarget;

void ignore_poppler_message(ErrorCategory, long long, const char*) {}

// ---- Document bytes, asked of the library through the transfer area.

struct Host {
    unsigned char* transfer = nullptr;
    std::uint64_t file_length = 0;
};

Host host;

bool read_from_host(std::uint64_t offset, unsigned char* into, std::uint64_t size) {
    while (size > 0) {
        const std::uint64_t part = std::min<std::uint64_t>(size, pdfium_worker::kTransferBytes);
        Message request;
        request.kind = Kind::ReadBlock;
        request.offset = offset;
        request.length = part;
        Message reply;
        int fd = -1;
        if (!pdfium_worker::send_message(pdfium_worker::kChannelFd, request) ||
            !pdfium_worker::receive_message(pdfium_worker::kChannelFd, reply, fd))
            _exit(0);  // the library is gone
        if (fd >= 0) ::close(fd);
        if (reply.kind != Kind::Reply || reply.code != FPDF_ERR_SUCCESS) return false;
        std::memcpy(into, host.transfer, part);
        into += part;
        offset += part;
        size -= part;
    }
    return true;
}

// ---- Documents up to this size are read into memory whole: poppler parses a memory
// buffer several times faster than a generic stream. Larger ones are pulled block by
// block through a seekable GInputStream.
constexpr std::uint64_t kWholeFileLimit = 256ull << 20;

GBytes* read_whole() {
    auto* data = static_cast<unsigned char*>(g_try_malloc(host.file_length));
    if (!data) return nullptr;
    if (!read_from_host(0, data, host.file_length)) {
        g_free(data);
        return nullptr;
    }
    return g_bytes_new_take(data, host.file_length);
}

struct HostStream {
    GInputStream parent;
    goffset position;
    bool read_failed;
};

struct HostStreamClass {
    GInputStreamClass parent_class;
};

GType host_stream_get_type();
void host_stream_seekable_init(GSeekableIface* iface);

G_DEFINE_TYPE_WITH_CODE(HostStream, host_stream, G_TYPE_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_SEEKABLE, host_stream_seekable_init))

HostStream* to_host_stream(gpointer object) {
    return G_TYPE_CHECK_INSTANCE_CAST(object, host_stream_get_type(), HostStream);
}

gssize host_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error) {
    HostStream* self = to_host_stream(stream);
    const auto length = static_cast<goffset>(host.file_length);
    if (self->position >= length || count == 0) return 0;
    const gsize wanted = std::min<gsize>(count, static_cast<gsize>(length - self->position));
    if (!read_from_host(static_cast<std::uint64_t>(self->position), static_cast<unsigned char*>(buffer), wanted)) {
        self->read_failed = true;
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, "the document reader failed");
        return -1;
    }
    self->position += static_cast<goffset>(wanted);
    return static_cast<gssize>(wanted);
}

void host_stream_class_init(HostStreamClass* klass) { G_INPUT_STREAM_CLASS(klass)->read_fn = host_stream_read; }
void host_stream_init(HostStream* self) {
    self->position = 0;
    self->read_failed = false;
}

goffset host_stream_tell(GSeekable* seekable) { return to_host_stream(seekable)->position; }
gboolean host_stream_can_seek(GSeekable*) { return TRUE; }
gboolean host_stream_can_truncate(GSeekable*) { return FALSE; }

gboolean host_stream_seek(GSeekable* seekable, goffset offset, GSeekType type, GCancellable*, GError** error) {
    HostStream* self = to_host_stream(seekable);
    const auto length = static_cast<goffset>(host.file_length);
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

gboolean host_stream_truncate(GSeekable*, goffset, GCancellable*, GError** error) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "read-only");
    return FALSE;
}

void host_stream_seekable_init(GSeekableIface* iface) {
    iface->tell = host_stream_tell;
    iface->can_seek = host_stream_can_seek;
    iface->seek = host_stream_seek;
    iface->can_truncate = host_stream_can_truncate;
    iface->truncate_fn = host_stream_truncate;
}

std::uint32_t error_code_of(const GError* error) {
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

// ---- The address space: what the worker held at start, plus the document read
// whole, plus the bitmap being drawn, plus room for poppler's own work. Poppler ends
// in abort() when an allocation fails, which the library sees as a failed page.
constexpr std::uint64_t kWorkingMemory = 1536ull << 20;

struct MemoryCap {
    rlimit inherited{};
    std::uint64_t at_start = 0;

    void measure() {
        ::getrlimit(RLIMIT_AS, &inherited);
        unsigned long pages = 0;
        if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
            std::fclose(statm);
        }
        at_start = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    }

    void allow(std::uint64_t extra) const {
        rlimit cap = inherited;
        const std::uint64_t wanted = at_start + kWorkingMemory + extra;
        if (inherited.rlim_cur == RLIM_INFINITY || wanted < inherited.rlim_cur) cap.rlim_cur = wanted;
        ::setrlimit(RLIMIT_AS, &cap);
    }
};

MemoryCap memory;

// Processor time, not time on the clock, bounds a request: a busy machine slows a
// page down without making it fail. Past the limit the kernel ends the worker
// (SIGXCPU), whether or not the library is still waiting. The worker serves one
// document, so what it has spent in all is the document's time.
void limit_processor_time(std::int32_t budget_seconds, std::int32_t document_seconds) {
    if (budget_seconds <= 0) return;
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto used = static_cast<rlim_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + 1;
    rlimit cap{};
    ::getrlimit(RLIMIT_CPU, &cap);
    rlim_t wanted = used + static_cast<rlim_t>(budget_seconds);
    if (document_seconds > 0) wanted = std::min(wanted, static_cast<rlim_t>(document_seconds));
    cap.rlim_cur = (cap.rlim_max == RLIM_INFINITY || wanted < cap.rlim_max) ? wanted : cap.rlim_max;
    ::setrlimit(RLIMIT_CPU, &cap);
}

// ---- Pixel conversion between the bitmap's format and cairo's native-endian ARGB32,
// which on little-endian machines is the same byte order as BGRA.

std::uint8_t gray_of(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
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
            dst[x] = gray_of(src[2], src[1], src[0]);
        } else {
            unsigned char* p = dst + x * 3;
            p[0] = src[0];
            p[1] = src[1];
            p[2] = src[2];
        }
    }
}

struct Page {
    PopplerPage* poppler = nullptr;
    double width = 0;
    double height = 0;
};

// Places the page, turned by `rotate` quarter turns clockwise, into the rectangle.
void set_page_transform(cairo_t* cr, const Page& page, const RenderTarget& target, int rotate) {
    cairo_rectangle(cr, target.start_x, target.start_y, target.size_x, target.size_y);
    cairo_clip(cr);
    cairo_translate(cr, target.start_x, target.start_y);
    const bool sideways = rotate == 1 || rotate == 3;
    const double across = sideways ? target.size_y : target.size_x;
    const double down = sideways ? target.size_x : target.size_y;
    switch (rotate) {
        case 1: cairo_translate(cr, target.size_x, 0); break;
        case 2: cairo_translate(cr, target.size_x, target.size_y); break;
        case 3: cairo_translate(cr, 0, target.size_y); break;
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
bool render_tile(unsigned char* pixels, const RenderTarget& target, const Tile& tile, const Page& page, int rotate) {
    const int bpp = fpdf_bitmap_bytes_per_pixel(target.format);
    unsigned char* origin =
        pixels + static_cast<std::ptrdiff_t>(tile.top) * target.stride + static_cast<std::ptrdiff_t>(tile.left) * bpp;
    const bool direct = bpp == 4 && target.stride % 4 == 0;
    cairo_surface_t* surface = nullptr;
    if (direct) {
        const cairo_format_t format = target.format == FPDFBitmap_BGRA ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24;
        surface = cairo_image_surface_create_for_data(origin, format, tile.width, tile.height, target.stride);
    } else {
        surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, tile.width, tile.height);
        if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
            unsigned char* data = cairo_image_surface_get_data(surface);
            const int pitch = cairo_image_surface_get_stride(surface);
            for (int y = 0; y < tile.height; ++y)
                copy_row_to_argb(target.format, tile.width, origin + static_cast<std::ptrdiff_t>(y) * target.stride,
                                 data + static_cast<std::ptrdiff_t>(y) * pitch);
            cairo_surface_mark_dirty(surface);
        }
    }
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return false;
    }

    cairo_t* cr = cairo_create(surface);
    cairo_translate(cr, -tile.left, -tile.top);
    set_page_transform(cr, page, target, rotate);
    // The printing path: the viewer path also builds a text layout of the page for
    // selection, which costs more than drawing it. Annotations are drawn as printed.
    poppler_page_render_for_printing_with_options(
        page.poppler, cr, (target.flags & FPDF_ANNOT) ? POPPLER_PRINT_ALL : POPPLER_PRINT_DOCUMENT);
    const bool drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    cairo_surface_flush(surface);

    if (!direct) {
        const unsigned char* data = cairo_image_surface_get_data(surface);
        const int pitch = cairo_image_surface_get_stride(surface);
        for (int y = 0; y < tile.height; ++y)
            copy_row_from_argb(target.format, tile.width, data + static_cast<std::ptrdiff_t>(y) * pitch,
                               origin + static_cast<std::ptrdiff_t>(y) * target.stride);
    }
    cairo_surface_destroy(surface);
    return drawn;
}

// Writes opaque white (every byte 0xFF, whatever the format) over the first `bytes`
// of the bitmap memory `fd`: through the descriptor, so that memory not yet touched
// takes no page fault per 4 KB on the way.
bool write_white(int fd, std::uint64_t bytes) {
    static const std::vector<unsigned char> white(std::size_t{1} << 16, 0xFF);
    std::uint64_t at = 0;
    while (at < bytes) {
        const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(white.size(), bytes - at));
        const ssize_t written = ::pwrite(fd, white.data(), part, static_cast<off_t>(at));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        at += static_cast<std::uint64_t>(written);
    }
    return true;
}

// ---- Requests

// The library's bitmap memory drawn into, kept mapped for the pages after: the library
// hands on a few bitmaps in turn (a page is drawn while the one before waits for its
// JPEG), and a fresh mapping costs a page fault per 4 KB. The ones drawn into least
// recently go first, past a few or past kMappedBytes.
struct Mapping {
    std::uint64_t id = 0;
    unsigned char* pixels = nullptr;
    std::uint64_t bytes = 0;
};

class Mappings {
public:
    static constexpr std::size_t kMost = 3;
    static constexpr std::uint64_t kMappedBytes = std::uint64_t{128} << 20;

    // The memory of `id`, of `bytes`, mapped from `fd` unless it already is; NULL when
    // it cannot be. `allow` is told the bytes mapped in all, before a new mapping.
    template <class Allow>
    unsigned char* map(std::uint64_t id, std::uint64_t bytes, int fd, const Allow& allow) {
        for (auto it = kept_.begin(); it != kept_.end(); ++it) {
            if (it->id == id && it->bytes == bytes) {
                std::rotate(kept_.begin(), it, it + 1);  // most recent first
                return kept_.front().pixels;
            }
        }
        std::uint64_t total = bytes;
        std::size_t keep = 0;
        while (keep < kept_.size() && keep + 1 < kMost && total + kept_[keep].bytes <= kMappedBytes)
            total += kept_[keep++].bytes;
        while (kept_.size() > keep) {
            ::munmap(kept_.back().pixels, kept_.back().bytes);
            kept_.pop_back();
        }
        allow(total);
        // Filled in at once: cairo writes every pixel, and a write takes a page fault
        // per 4 KB of a mapping that is not.
        void* pixels = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
        if (pixels == MAP_FAILED) {
            allow(total - bytes);
            return nullptr;
        }
        kept_.insert(kept_.begin(), Mapping{id, static_cast<unsigned char*>(pixels), bytes});
        return kept_.front().pixels;
    }

private:
    std::vector<Mapping> kept_;
};

struct Worker {
    PopplerDocument* document = nullptr;
    // The same document for Splash, when it was read whole.
    std::unique_ptr<pdfium_worker::PicturePages> pictures;
    std::vector<Page> pages;  // by slot; a closed slot holds no page
    std::uint64_t held = 0;   // bytes of the document read whole
    Mappings mappings;

    // The memory sent with a render request, mapped, or NULL.
    unsigned char* pixels_for(const Message& request, int fd) {
        return mappings.map(request.memory_id, request.length, fd,
                            [this](std::uint64_t mapped) { memory.allow(held + mapped); });
    }

    Message open(const Message& request, int transfer_fd) {
        Message reply;
        reply.code = FPDF_ERR_FILE;
        if (document || transfer_fd < 0) return reply;
        void* area = ::mmap(nullptr, pdfium_worker::kTransferBytes, PROT_READ | PROT_WRITE, MAP_SHARED, transfer_fd, 0);
        if (area == MAP_FAILED) return reply;
        host.transfer = static_cast<unsigned char*>(area);
        host.file_length = request.offset;
        held = host.file_length <= kWholeFileLimit ? host.file_length : 0;
        memory.allow(held);

        std::vector<char> password;
        if (request.value == 1 && request.length < pdfium_worker::kTransferBytes) {
            password.assign(host.transfer, host.transfer + request.length);
            password.push_back('\0');
        }
        const char* given = password.empty() ? nullptr : password.data();
        GError* error = nullptr;
        bool read_failed = false;
        if (host.file_length <= kWholeFileLimit) {
            GBytes* bytes = read_whole();
            if (!bytes) return reply;
            document = poppler_document_new_from_bytes(bytes, given, &error);
            if (document) pictures = std::make_unique<pdfium_worker::PicturePages>(bytes, given);
            g_bytes_unref(bytes);
        } else {
            auto* stream = static_cast<HostStream*>(g_object_new(host_stream_get_type(), nullptr));
            document = poppler_document_new_from_stream(G_INPUT_STREAM(stream), static_cast<goffset>(host.file_length),
                                                        given, nullptr, &error);
            read_failed = stream->read_failed;
            g_object_unref(stream);
        }
        if (!document) {
            reply.code = read_failed ? FPDF_ERR_FILE : error_code_of(error);
            g_clear_error(&error);
            return reply;
        }
        reply.code = FPDF_ERR_SUCCESS;
        reply.value = poppler_document_get_n_pages(document);
        return reply;
    }

    Message load_page(const Message& request) {
        Message reply;
        reply.code = FPDF_ERR_PAGE;
        if (!document || request.value < 0 || request.value >= poppler_document_get_n_pages(document)) return reply;
        PopplerPage* poppler = poppler_document_get_page(document, request.value);
        if (!poppler) return reply;
        Page page{poppler, 0, 0};
        poppler_page_get_size(poppler, &page.width, &page.height);
        auto slot = std::find_if(pages.begin(), pages.end(), [](const Page& p) { return p.poppler == nullptr; });
        if (slot == pages.end())
            slot = pages.insert(pages.end(), page);
        else
            *slot = page;
        reply.code = FPDF_ERR_SUCCESS;
        reply.value = static_cast<std::int32_t>(slot - pages.begin());
        reply.width = page.width;
        reply.height = page.height;
        return reply;
    }

    Page* page_in(std::int32_t slot) {
        if (slot < 0 || static_cast<std::size_t>(slot) >= pages.size() || !pages[slot].poppler) return nullptr;
        return &pages[slot];
    }

    Message close_page(const Message& request) {
        Message reply;
        if (Page* page = page_in(request.value)) {
            g_object_unref(page->poppler);
            *page = Page{};
        }
        return reply;
    }

    Message render(const Message& request, int bitmap_fd) {
        Message reply;
        reply.code = FPDF_ERR_PAGE;
        const Page* page = page_in(request.value);
        const RenderTarget& target = request.target;
        const int bpp = fpdf_bitmap_bytes_per_pixel(target.format);
        const bool described =
            bpp != 0 && target.width > 0 && target.height > 0 &&
            static_cast<std::int64_t>(target.stride) >= static_cast<std::int64_t>(target.width) * bpp &&
            static_cast<std::uint64_t>(target.stride) * static_cast<std::uint64_t>(target.height) <= request.length;
        if (!page || bitmap_fd < 0 || !described) return reply;
        // The white the library left for this side to write, where the drawing below
        // does not cover every pixel.
        const std::uint64_t bytes =
            static_cast<std::uint64_t>(target.stride) * static_cast<std::uint64_t>(target.height);
        auto whiten = [&] { return target.white_unwritten == 0 || write_white(bitmap_fd, bytes); };
        if (target.size_x <= 0 || target.size_y <= 0 || page->width <= 0 || page->height <= 0) {
            if (whiten()) reply.code = FPDF_ERR_SUCCESS;  // nothing to draw, as PDFium
            return reply;
        }
        // A picture page is written through the descriptor: mapped here, the bitmap would
        // be held twice over while the page is drawn (Splash's own and the library's).
        const int index = poppler_page_get_index(page->poppler);
        if (pictures && pictures->takes(index, target) && pictures->render(index, target, bitmap_fd)) {
            reply.code = FPDF_ERR_SUCCESS;
            return reply;
        }
        if (!whiten()) return reply;
        unsigned char* pixels = pixels_for(request, bitmap_fd);
        if (!pixels) return reply;
        // Cairo's image surfaces end at 32767 pixels a side, so larger bitmaps are drawn in tiles.
        constexpr int kTile = 16384;
        const int rotate = ((target.rotate % 4) + 4) % 4;
        bool drawn = true;
        for (int top = 0; top < target.height && drawn; top += kTile) {
            for (int left = 0; left < target.width && drawn; left += kTile) {
                const Tile tile{left, top, std::min(kTile, target.width - left), std::min(kTile, target.height - top)};
                drawn = render_tile(pixels, target, tile, *page, rotate);
            }
        }
        if (drawn) reply.code = FPDF_ERR_SUCCESS;
        return reply;
    }
};

}  // namespace

int main(int argc, char** argv) {
    // The worker ends with the thread that started it, even one whose process
    // was killed outright; one whose parent went before this took hold ends now.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (argc > 1 && std::to_string(::getppid()) != argv[1]) _exit(0);
    // Nothing of the host but the channel is kept open here.
    ::close_range(pdfium_worker::kChannelFd + 1, ~0u, 0);
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    setErrorCallback(ignore_poppler_message);
    // Each page's buffers (Splash's page, the decoded pictures) come again for the
    // next page: kept in the heap instead of being handed back to the system, they
    // are not faulted in and cleared anew, a page fault per 4 KB.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    memory.measure();
    memory.allow(0);

    Worker worker;
    for (;;) {
        Message request;
        int fd = -1;
        if (!pdfium_worker::receive_message(pdfium_worker::kChannelFd, request, fd)) break;
        limit_processor_time(request.budget_seconds, request.document_seconds);
        Message reply;
        switch (request.kind) {
            case Kind::Open: reply = worker.open(request, fd); break;
            case Kind::LoadPage: reply = worker.load_page(request); break;
            case Kind::ClosePage: reply = worker.close_page(request); break;
            case Kind::Render: reply = worker.render(request, fd); break;
            default: reply.code = FPDF_ERR_UNKNOWN; break;
        }
        if (fd >= 0) ::close(fd);  // a mapping made from it stays
        reply.kind = Kind::Reply;
        if (!pdfium_worker::send_message(pdfium_worker::kChannelFd, reply)) break;
    }
    // The library closed the document or is gone; nothing here needs tidying.
    _exit(0);
}
