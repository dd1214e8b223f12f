// A safe C++ face on the page-rendering library's C interface. The library is opened
// at run time (pdfium_loader.h); every entry point is resolved when it is bound, and
// every call into it is made under one process-wide lock, because the library is
// not thread-safe even across documents.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

namespace zantrel::pdf::pdfium {

struct EntryPoints;

// The bound library: a table of resolved entry points. Cheap to copy; the table it
// points to lives as long as the process.
class Library {
public:
    // Resolves every entry point the binding uses in an opened library (a dlopen
    // handle). Fails with "missing entry point NAME" when one is absent.
    static Result<Library> bind(void* handle);

    // FPDF_InitLibrary; call once per process, before anything else.
    void initialize() const;

    const EntryPoints& api() const { return *api_; }

private:
    explicit Library(std::shared_ptr<const EntryPoints> api) : api_(std::move(api)) {}
    std::shared_ptr<const EntryPoints> api_;
};

// 8-bit pixels, rows packed without padding.
struct Image {
    int width = 0;
    int height = 0;
    int channels = 0;  // 1 gray, 3 RGB
    std::vector<std::uint8_t> pixels;
};

// A rendered page in the library's memory: 4 bytes a pixel in the order B, G, R, A.
// Readable without the lock; valid while the Bitmap lives.
struct BgraView {
    const std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;  // bytes from one row to the next
};

// One handle the library gave out, closed under the lock when its owner goes.
// Move-only; a moved-from handle owns nothing.
template <class Close>
class LibraryHandle {
public:
    LibraryHandle() = default;
    LibraryHandle(const EntryPoints* api, void* handle) : api_(api), handle_(handle) {}
    LibraryHandle(LibraryHandle&& other) noexcept : api_(other.api_), handle_(std::exchange(other.handle_, nullptr)) {}
    LibraryHandle& operator=(LibraryHandle&& other) noexcept {
        if (this != &other) {
            reset();
            api_ = other.api_;
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    ~LibraryHandle() { reset(); }

    const EntryPoints* api() const { return api_; }
    void* get() const { return handle_; }
    void reset() {
        if (handle_) Close{}(*api_, std::exchange(handle_, nullptr));
    }

private:
    const EntryPoints* api_ = nullptr;
    void* handle_ = nullptr;
};

struct CloseBitmap {
    void operator()(const EntryPoints& api, void* handle) const;
};
struct ClosePage {
    void operator()(const EntryPoints& api, void* handle) const;
};
struct CloseDocument {
    void operator()(const EntryPoints& api, void* handle) const;
};

class Bitmap {
public:
    int width() const { return view_.width; }
    int height() const { return view_.height; }

    // The pixels in place; fails when the library hands back a buffer or format it
    // cannot describe.
    Result<BgraView> bgra() const;
    // A packed 8-bit RGB copy (alpha dropped).
    Result<Image> to_rgb() const;

private:
    friend class Page;
    Bitmap(const EntryPoints* api, void* handle);
    LibraryHandle<CloseBitmap> handle_;
    BgraView view_;
    int format_ = 0;
};

class Page {
public:
    // Size in points, as the library reports it (page rotation applied).
    float width() const;
    float height() const;

    // Draws the page, annotations included, scaled to exactly width x height pixels on
    // opaque white. Fails when the library could not draw it (a bitmap left without
    // pixels), so a page it gave up on never passes for a blank one.
    Result<Bitmap> render(int width, int height) const;

private:
    friend class Document;
    Page(const EntryPoints* api, void* handle) : handle_(api, handle) {}
    LibraryHandle<ClosePage> handle_;
};

class Document {
public:
    Document(Document&&) noexcept = default;
    Document& operator=(Document&&) noexcept;
    ~Document();

    // Opens the file read-only and loads it without a password. The error is a
    // description such as "password required or incorrect password".
    static Result<Document> open(const Library& library, const std::filesystem::path& path);

    int page_count() const;
    // Once `flag` is set, the request under way ends within a fraction of a second
    // and every later one fails, when the library can do that (the stand-in can);
    // `flag` must outlive the document.
    void cancel_when(const std::atomic<bool>& flag) const;
    // 0-based index.
    Result<Page> page(int index) const;

private:
    struct Source;
    Document(const EntryPoints* api, std::unique_ptr<Source> source, void* handle);
    std::unique_ptr<Source> source_;       // the file the library reads from while the document is open
    LibraryHandle<CloseDocument> handle_;  // declared last: closed before its source goes
};

// The text for an FPDF_GetLastError code.
std::string describe_error(unsigned long code);

}  // namespace zantrel::pdf::pdfium
