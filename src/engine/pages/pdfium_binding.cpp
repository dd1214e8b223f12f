/*
 * Wraps the run-time-loaded PDF rendering library's C functions in owning C++ types. Library::bind
 * resolves a table of function pointers from a dlopen handle. Document::open hands the library a
 * file through a positioned-read callback, Document::page loads a page, and Page::render draws it
 * into a library bitmap that Bitmap exposes in place or copies to packed RGB. Every call into the
 * library takes the mutex from library_lock, including the closes the LibraryHandle deleters run,
 * so at most one thread is inside the library at a time.
 */
#include "engine/pages/pdfium_binding.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "common/os_error.h"
#include "pdfium_c_api.h"

namespace zantrel::pdf::pdfium {

// Each pointer has the type of the declaration it is resolved for, so the table
// cannot drift from the documented signatures.
#define ZANTREL_PDFIUM_ENTRY_POINTS(X) \
    X(FPDF_InitLibrary)                \
    X(FPDF_GetLastError)               \
    X(FPDF_LoadCustomDocument)         \
    X(FPDF_CloseDocument)              \
    X(FPDF_GetPageCount)               \
    X(FPDF_LoadPage)                   \
    X(FPDF_ClosePage)                  \
    X(FPDF_GetPageWidthF)              \
    X(FPDF_GetPageHeightF)             \
    X(FPDFBitmap_CreateEx)             \
    X(FPDFBitmap_FillRect)             \
    X(FPDFBitmap_GetBuffer)            \
    X(FPDFBitmap_GetWidth)             \
    X(FPDFBitmap_GetHeight)            \
    X(FPDFBitmap_GetStride)            \
    X(FPDFBitmap_GetFormat)            \
    X(FPDFBitmap_Destroy)              \
    X(FPDF_RenderPageBitmap)

// One function-pointer field per name in the list, each typed by decltype of the library's
// declaration, so a resolved symbol is called with its declared signature. The cancel-check member
// is optional: bind leaves it null when the library lacks the symbol, and cancel_when then does
// nothing.
struct EntryPoints {
// NOLINTNEXTLINE(bugprone-macro-parentheses): the argument names a function and a member, not a value
#define ZANTREL_DECLARE_ENTRY(name) decltype(&::name) name = nullptr;
    ZANTREL_PDFIUM_ENTRY_POINTS(ZANTREL_DECLARE_ENTRY)
#undef ZANTREL_DECLARE_ENTRY
    // Only the stand-in has it; without it a cancellation waits for the request.
    decltype(&::ZANTREL_SetCancelCheck) ZANTREL_SetCancelCheck = nullptr;
};

namespace {

// The one lock every call into the library takes.
std::mutex& library_lock() {
    // A function-local static is built on first use, thread-safely, so the lock exists before any
    // caller reaches it, whatever order static objects are initialized in.
    static std::mutex lock;
    return lock;
}

using Guard = std::lock_guard<std::mutex>;

// LibraryHandle stores handles as void* so the header needs no library types; these casts restore
// the library's handle type at each call.
FPDF_DOCUMENT as_document(void* handle) { return static_cast<FPDF_DOCUMENT>(handle); }
FPDF_PAGE as_page(void* handle) { return static_cast<FPDF_PAGE>(handle); }
FPDF_BITMAP as_bitmap(void* handle) { return static_cast<FPDF_BITMAP>(handle); }

}  // namespace

// Covers the library's codes and this binding's own; any other value keeps its number, e.g. 42
// gives "unknown error (code 42)".
std::string describe_error(unsigned long code) {
    switch (code) {
        case FPDF_ERR_SUCCESS: return "no error reported";
        case FPDF_ERR_FILE: return "file not found or could not be opened";
        case FPDF_ERR_FORMAT: return "file not in PDF format or corrupted";
        case FPDF_ERR_PASSWORD: return "password required or incorrect password";
        case FPDF_ERR_SECURITY: return "unsupported security scheme";
        case FPDF_ERR_PAGE: return "page not found or content error";
        case ZANTREL_ERR_RENDERER_OUT_OF_TIME: return "the renderer ran out of the time a page may take";
        case ZANTREL_ERR_DOCUMENT_OUT_OF_TIME: return "the renderer ran out of the time a document may take";
        case ZANTREL_ERR_CANCELLED: return "cancelled";
        case ZANTREL_ERR_RENDERER_STOPPED:
            return "the renderer stopped (it crashed, ran out of the memory a page may take, or was ended)";
        default: return "unknown error (code " + std::to_string(code) + ")";
    }
}

// ---- Library

Result<Library> Library::bind(void* handle) {
    // A null handle is refused before any dlsym call.
    if (!handle) return fail("no library handle");
    auto api = std::make_shared<EntryPoints>();
#define ZANTREL_RESOLVE_ENTRY(name)                                        \
    api->name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name)); \
    if (!api->name) return fail("missing entry point " #name);
    // Each expansion returns at its first missing name, so the failure names the first absent
    // entry in list order, and the partly filled table is dropped with its shared_ptr.
    ZANTREL_PDFIUM_ENTRY_POINTS(ZANTREL_RESOLVE_ENTRY)
#undef ZANTREL_RESOLVE_ENTRY
    api->ZANTREL_SetCancelCheck =
        reinterpret_cast<decltype(&::ZANTREL_SetCancelCheck)>(dlsym(handle, "ZANTREL_SetCancelCheck"));
    return Library(std::move(api));
}

void Library::initialize() const {
    // Initialization takes the same lock as every other call.
    Guard guard(library_lock());
    api_->FPDF_InitLibrary();
}

// ---- Document

// The open file and the reader the library pulls its bytes through; it must stay put
// while the document is open.
struct Document::Source {
    // -1 means nothing to close.
    int fd = -1;
    FPDF_FILEACCESS access{};

    // Closing here also covers Document::open's early returns after the file was opened.
    ~Source() {
        if (fd >= 0) ::close(fd);
    }

    // The library's m_GetBlock callback; param is the Source stored in m_Param. It must fill
    // exactly size bytes from position, looping over short reads: 8192 bytes arriving as 4096 and
    // 4096 end with done at 8192 and return 1. An error other than EINTR, or end of file (pread
    // returns 0), returns 0, a failed read.
    static int read_block(void* param, unsigned long position, unsigned char* buffer, unsigned long size) {
        const int fd = static_cast<Source*>(param)->fd;
        unsigned long done = 0;
        while (done < size) {
            // The offset advances with done, so each retry continues where the last read stopped.
            const ssize_t got = ::pread(fd, buffer + done, size - done, static_cast<off_t>(position + done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return 0;
            done += static_cast<unsigned long>(got);
        }
        return 1;
    }
};

// Closes run under the lock because an owner can be destroyed on any thread.
void CloseDocument::operator()(const EntryPoints& api, void* handle) const {
    Guard guard(library_lock());
    api.FPDF_CloseDocument(as_document(handle));
}

void ClosePage::operator()(const EntryPoints& api, void* handle) const {
    Guard guard(library_lock());
    api.FPDF_ClosePage(as_page(handle));
}

void CloseBitmap::operator()(const EntryPoints& api, void* handle) const {
    Guard guard(library_lock());
    api.FPDFBitmap_Destroy(as_bitmap(handle));
}

Document::Document(const EntryPoints* api, std::unique_ptr<Source> source, void* handle)
    : source_(std::move(source)), handle_(api, handle) {}

// The old document closes before the file it reads from goes.
Document& Document::operator=(Document&& other) noexcept {
    // The current document closes first, while its own source_ still exists; replacing source_
    // first would destroy the reader the library may still read through.
    if (this != &other) {
        handle_.reset();
        source_ = std::move(other.source_);
        handle_ = std::move(other.handle_);
    }
    return *this;
}

// Defaulted here, where Source is complete, as unique_ptr needs to delete it; handle_, declared
// after source_, is destroyed first.
Document::~Document() = default;

Result<Document> Document::open(const Library& library, const std::filesystem::path& path) {
    auto source = std::make_unique<Source>();
    // O_CLOEXEC keeps the descriptor out of programs started through exec.
    source->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (source->fd < 0) return fail("cannot open file: " + os_error_text(errno));
    struct stat info {};
    if (::fstat(source->fd, &info) != 0) return fail("cannot read file size: " + os_error_text(errno));
    // Only a regular file has the fixed length and positioned reads the reader depends on.
    if (!S_ISREG(info.st_mode)) return fail("not a regular file");
    source->access.m_FileLen = static_cast<unsigned long>(info.st_size);
    source->access.m_GetBlock = &Source::read_block;
    // m_Param points at the heap Source; moving the unique_ptr into the Document keeps that
    // address valid.
    source->access.m_Param = source.get();

    const EntryPoints& api = library.api();
    // The lock is held from the load through the error read, so another thread's call cannot
    // replace the last error in between.
    Guard guard(library_lock());
    FPDF_DOCUMENT handle = api.FPDF_LoadCustomDocument(&source->access, nullptr);
    if (!handle) return fail(describe_error(api.FPDF_GetLastError()));
    return Document(&api, std::move(source), handle);
}

int Document::page_count() const {
    Guard guard(library_lock());
    const int count = handle_.api()->FPDF_GetPageCount(as_document(handle_.get()));
    // A negative count from the library is reported as no pages.
    return count < 0 ? 0 : count;
}

void Document::cancel_when(const std::atomic<bool>& flag) const {
    Guard guard(library_lock());
    const EntryPoints* api = handle_.api();
    // Without the symbol the call returns having done nothing.
    if (!api->ZANTREL_SetCancelCheck) return;
    api->ZANTREL_SetCancelCheck(
        as_document(handle_.get()),
        [](void* context) -> int {
            // The library gets the flag as an int, nonzero once it is set; only the flag's own
            // value is read, so a relaxed load suffices.
            return static_cast<const std::atomic<bool>*>(context)->load(std::memory_order_relaxed);
        },
        const_cast<std::atomic<bool>*>(&flag));
}

Result<Page> Document::page(int index) const {
    Guard guard(library_lock());
    const EntryPoints* api = handle_.api();
    // An index outside the document yields null, and the error is read under the same lock.
    FPDF_PAGE handle = api->FPDF_LoadPage(as_document(handle_.get()), index);
    if (!handle) return fail(describe_error(api->FPDF_GetLastError()));
    return Page(api, handle);
}

// ---- Page

float Page::width() const {
    Guard guard(library_lock());
    return handle_.api()->FPDF_GetPageWidthF(as_page(handle_.get()));
}

float Page::height() const {
    Guard guard(library_lock());
    return handle_.api()->FPDF_GetPageHeightF(as_page(handle_.get()));
}

Result<Bitmap> Page::render(int width, int height) const {
    // Non-positive sizes are refused before the lock is taken.
    if (width <= 0 || height <= 0)
        return fail("invalid bitmap size " + std::to_string(width) + " x " + std::to_string(height));
    Guard guard(library_lock());
    // A null buffer with stride 0 makes the library allocate the pixels and choose the stride.
    FPDF_BITMAP bitmap = handle_.api()->FPDFBitmap_CreateEx(width, height, FPDFBitmap_BGRA, nullptr, 0);
    if (!bitmap)
        return fail("cannot create a bitmap of " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
    // The page may not cover every pixel, so the bitmap starts as opaque white (alpha FF, red,
    // green and blue FF).
    handle_.api()->FPDFBitmap_FillRect(bitmap, 0, 0, width, height, 0xFFFFFFFF);
    // Drawn at 0,0 over the full size, with no rotation; FPDF_ANNOT includes annotations.
    handle_.api()->FPDF_RenderPageBitmap(bitmap, as_page(handle_.get()), 0, 0, width, height, 0, FPDF_ANNOT);
    // The render call returns nothing; a library that gave up on the page takes the
    // bitmap's pixels away rather than hand back a blank page as if it were drawn.
    if (!handle_.api()->FPDFBitmap_GetBuffer(bitmap)) {
        // The code is read before the bitmap is destroyed, still under the lock.
        const unsigned long code = handle_.api()->FPDF_GetLastError();
        handle_.api()->FPDFBitmap_Destroy(bitmap);
        // Only these four codes are reported in their own words; any other becomes the generic
        // message.
        const bool stopped = code == ZANTREL_ERR_RENDERER_OUT_OF_TIME || code == ZANTREL_ERR_RENDERER_STOPPED ||
                             code == ZANTREL_ERR_CANCELLED || code == ZANTREL_ERR_DOCUMENT_OUT_OF_TIME;
        return fail("the page could not be drawn: " +
                    (stopped ? describe_error(code) : std::string("the renderer failed on its content")));
    }
    // The guard still holds the lock while the Bitmap constructor queries the buffer.
    return Bitmap(handle_.api(), bitmap);
}

// ---- Bitmap

Bitmap::Bitmap(const EntryPoints* api, void* handle) : handle_(api, handle) {
    // Called with the lock held (from Page::render).
    FPDF_BITMAP bitmap = as_bitmap(handle);
    // The buffer and its geometry are cached once here, so the accessors and conversions never
    // call the library or need the lock.
    view_.data = static_cast<const std::uint8_t*>(api->FPDFBitmap_GetBuffer(bitmap));
    view_.width = api->FPDFBitmap_GetWidth(bitmap);
    view_.height = api->FPDFBitmap_GetHeight(bitmap);
    view_.stride = api->FPDFBitmap_GetStride(bitmap);
    format_ = api->FPDFBitmap_GetFormat(bitmap);
}

namespace {

// Why the library's bitmap cannot be read as pixels, or "" when it can.
std::string bitmap_fault(const BgraView& view, int format) {
    // Zero for a format the helper does not describe.
    const int bpp = fpdf_bitmap_bytes_per_pixel(format);
    std::string fault;
    if (bpp == 0)
        fault = "unsupported pixel format";
    else if (!view.data)
        fault = "no pixel buffer";
    else if (view.width <= 0 || view.height <= 0)
        fault = "empty bitmap";
    else if (static_cast<long long>(view.stride) < static_cast<long long>(view.width) * bpp)
        fault = "stride shorter than a row";
    // An empty fault means readable. Otherwise the geometry is appended: width 100 at 4 bytes with
    // stride 300 gives 300 < 400, "stride shorter than a row (width 100, ...)".
    if (fault.empty()) return fault;
    return fault + " (width " + std::to_string(view.width) + ", height " + std::to_string(view.height) + ", format " +
           std::to_string(format) + ", stride " + std::to_string(view.stride) + ")";
}

}  // namespace

Result<BgraView> Bitmap::bgra() const {
    if (std::string fault = bitmap_fault(view_, format_); !fault.empty()) return fail(fault);
    // BgraView promises 4 bytes a pixel, so a valid 1-byte bitmap is refused here though to_rgb
    // accepts it.
    if (fpdf_bitmap_bytes_per_pixel(format_) != 4)
        return fail("not a 4-byte bitmap (format " + std::to_string(format_) + ")");
    return view_;
}

// One-byte pixels are copied to all three channels; wider pixels are read as B, G, R and written
// in reverse, so 10, 20, 30, 255 becomes 30, 20, 10 with the fourth byte dropped.
Result<Image> Bitmap::to_rgb() const {
    if (std::string fault = bitmap_fault(view_, format_); !fault.empty()) return fail(fault);
    const int bpp = fpdf_bitmap_bytes_per_pixel(format_);
    Image image;
    image.width = view_.width;
    image.height = view_.height;
    image.channels = 3;
    // The size is multiplied in size_t, so large pages cannot overflow int.
    image.pixels.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3);
    std::uint8_t* out = image.pixels.data();
    for (int y = 0; y < view_.height; ++y) {
        // Rows start stride bytes apart, which may exceed width times bpp; the output rows are
        // packed without that padding.
        const std::uint8_t* row = view_.data + static_cast<std::ptrdiff_t>(y) * view_.stride;
        for (int x = 0; x < view_.width; ++x, out += 3) {
            const std::uint8_t* p = row + static_cast<std::ptrdiff_t>(x) * bpp;
            if (bpp == 1) {
                out[0] = out[1] = out[2] = p[0];
            } else {
                out[0] = p[2];
                out[1] = p[1];
                out[2] = p[0];
            }
        }
    }
    return image;
}

}  // namespace zantrel::pdf::pdfium
