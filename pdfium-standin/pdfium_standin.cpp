// PDFium's C interface over poppler-glib and cairo: the platform's page renderer
// on a system without a PDFium build. Only what the declarations in
// pdfium_c_api.h promise is kept; everything else stays private (see exports.map).
//
// Poppler ends in abort() when a page asks for more memory than it can describe,
// and some pages take for ever to draw. Neither may take the host down, so poppler
// never runs in the host: each open document has its own worker process
// (render_worker.cpp) with a capped address space, and every request to it has a
// budget of processor time. Bitmaps stay in the host, in shared memory the worker
// draws into. A worker that dies or runs out of time fails the request: the
// document does not load, the page does not load, or the bitmap loses its buffer
// (FPDFBitmap_GetBuffer gives NULL). FPDF_GetLastError then says FPDF_ERR_PAGE for
// a page the worker could not draw, or why the worker stopped.
#include "pdfium_c_api.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "worker_channel.h"

extern char** environ;

namespace {

using pdfium_worker::Kind;
using pdfium_worker::Message;

thread_local unsigned long last_error = FPDF_ERR_SUCCESS;

// Processor seconds any one request (loading a document or a page, drawing a page)
// may take in the worker; ZANTREL_PDFIUM_SECONDS shortens it, so that tests of pages
// that never finish do. The library waits at most this many times as long on the
// clock, for a worker that stops without spending processor time.
constexpr int kDefaultBudgetSeconds = 30;
constexpr int kClockPerProcessorSecond = 4;
// How often a waiting request asks the caller's cancel check.
constexpr long long kCancelPollMilliseconds = 100;

// A whole document may take as long as this many requests at their limit, or
// this many processor seconds a page where it has more pages. Pages of sane
// documents take a small part of a second (the manuals of the benches draw 15
// pages a second), so only pages that each come near their own limit add up to it:
// 40 pages of 16 s each kept a run busy for 11 minutes.
constexpr int kDocumentBudgetRequests = 4;
constexpr int kDocumentSecondsPerPage = 2;

// Whole seconds from the environment variable `name`, between 1 and 3600; else `fallback`.
int seconds_from_environment(const char* name, int fallback) {
    if (const char* given = std::getenv(name)) {
        char* end = nullptr;
        const long seconds = std::strtol(given, &end, 10);
        if (end != given && *end == '\0' && seconds > 0 && seconds <= 3600) return static_cast<int>(seconds);
    }
    return fallback;
}

int budget_seconds() { return seconds_from_environment("ZANTREL_PDFIUM_SECONDS", kDefaultBudgetSeconds); }

// ZANTREL_PDFIUM_DOCUMENT_SECONDS shortens it, for tests of documents whose pages
// each take long.
int document_budget_seconds(int page_budget, int pages) {
    const long long bound = std::max<long long>(static_cast<long long>(kDocumentBudgetRequests) * page_budget,
                                                static_cast<long long>(kDocumentSecondsPerPage) * std::max(pages, 0));
    return seconds_from_environment("ZANTREL_PDFIUM_DOCUMENT_SECONDS",
                                    static_cast<int>(std::min<long long>(bound, INT_MAX)));
}

// The worker's executable, beside this library.
std::string worker_path() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&FPDF_InitLibrary), &info) == 0 || !info.dli_fname) return {};
    const std::string library = info.dli_fname;
    const auto slash = library.rfind('/');
    return (slash == std::string::npos ? std::string("./") : library.substr(0, slash + 1)) +
           pdfium_worker::kExecutableName;
}

// The worker's environment: the host's, with the C library's allocator told to ask
// for transparent huge pages. Poppler's page and picture buffers are megabytes each,
// first written once per page, and a page fault per 4 KB of them took as long as a
// 1-bit scan's decoding.
std::vector<std::string> worker_environment(char** host) {
    constexpr std::string_view kName = "GLIBC_TUNABLES=", kHugePages = "glibc.malloc.hugetlb=1";
    std::vector<std::string> entries;
    bool tuned = false;
    for (char** entry = host; entry && *entry; ++entry) {
        std::string text = *entry;
        if (text.starts_with(kName)) {
            tuned = true;
            // One the user set stays as given.
            if (text.find("glibc.malloc.hugetlb=") == std::string::npos)
                text += (text.size() > kName.size() ? ":" : "") + std::string(kHugePages);
        }
        entries.push_back(std::move(text));
    }
    if (!tuned) entries.push_back(std::string(kName) + std::string(kHugePages));
    return entries;
}

// Shared memory of `bytes`, mapped here; MAP_FAILED when it cannot be had.
void* map_shared(int fd, std::size_t bytes) {
    if (::ftruncate(fd, static_cast<off_t>(bytes)) != 0) return MAP_FAILED;
    return ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
}

// One worker process and the channel to it. Stopping it is final: every later
// request fails.
class Worker {
public:
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    ~Worker() {
        stop();
        if (transfer_) ::munmap(transfer_, pdfium_worker::kTransferBytes);
        if (transfer_fd_ >= 0) ::close(transfer_fd_);
    }

    static std::shared_ptr<Worker> start(FPDF_FILEACCESS* access) {
        std::shared_ptr<Worker> worker(new (std::nothrow) Worker(access));
        if (!worker) return nullptr;
        worker->transfer_fd_ = ::memfd_create("pdfium-transfer", MFD_CLOEXEC);
        if (worker->transfer_fd_ < 0) return nullptr;
        void* area = map_shared(worker->transfer_fd_, pdfium_worker::kTransferBytes);
        if (area == MAP_FAILED) return nullptr;
        worker->transfer_ = static_cast<unsigned char*>(area);
        if (!worker->spawn()) return nullptr;
        return worker;
    }

    // Why the worker stopped, as FPDF_GetLastError tells it once a request fails for that.
    unsigned long stop_reason() const { return stop_reason_; }

    // From now on the worker's requests together may take no more than the
    // document's budget for `pages` pages.
    void bound_document(int pages) { document_seconds_ = document_budget_seconds(budget_seconds_, pages); }

    // Asked while a request waits; answering yes ends the worker.
    void set_cancel_check(ZANTREL_CANCEL_CHECK cancelled, void* context) {
        cancelled_ = cancelled;
        cancel_context_ = context;
    }

    unsigned char* transfer() const { return transfer_; }
    int transfer_fd() const { return transfer_fd_; }

    // Sends the request with `fd` attached and waits for its reply, serving the
    // worker's reads meanwhile. Nothing when the worker is gone, broke the channel or
    // took longer than the budget; it is stopped then.
    std::optional<Message> ask(Message request, int fd = -1) {
        if (pid_ < 0) return std::nullopt;
        request.budget_seconds = budget_seconds_;
        request.document_seconds = document_seconds_;
        if (!pdfium_worker::send_message(socket_, request, fd)) return gone();
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(budget_seconds_ * kClockPerProcessorSecond);
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return gone(ZANTREL_ERR_RENDERER_OUT_OF_TIME);
            if (cancelled_ && cancelled_(cancel_context_)) return gone(ZANTREL_ERR_CANCELLED);
            pollfd watch{socket_, POLLIN, 0};
            const long long slice =
                cancelled_ ? std::min<long long>(left.count(), kCancelPollMilliseconds) : left.count();
            const int ready = ::poll(&watch, 1, static_cast<int>(std::min<long long>(slice, INT_MAX)));
            if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
            Message message;
            int attached = -1;
            if (ready < 0 || !pdfium_worker::receive_message(socket_, message, attached)) return gone();
            if (attached >= 0) ::close(attached);
            if (message.kind == Kind::Reply) return message;
            if (message.kind != Kind::ReadBlock) return gone();
            Message answer;
            answer.code = serve(message) ? FPDF_ERR_SUCCESS : FPDF_ERR_FILE;
            if (!pdfium_worker::send_message(socket_, answer)) return gone();
        }
    }

private:
    explicit Worker(FPDF_FILEACCESS* access) : access_(access), budget_seconds_(budget_seconds()) {}

    bool spawn() {
        const std::string path = worker_path();
        int ends[2];
        if (path.empty() || ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        // What poppler prints on its way to abort() is no message for the user.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, ends[1], pdfium_worker::kChannelFd);
        // The spawning thread may block or ignore signals; the processor limit's must work.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGXCPU);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        // The worker checks that its parent is still this process.
        std::string parent = std::to_string(::getpid());
        char* argv[] = {const_cast<char*>(path.c_str()), parent.data(), nullptr};
        std::vector<std::string> environment = worker_environment(environ);
        std::vector<char*> envp;
        envp.reserve(environment.size() + 1);
        for (std::string& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        pid_t pid = -1;
        const int error = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(ends[1]);
        if (error != 0) {
            ::close(ends[0]);
            // An incomplete installation, not a fault of the document: say which file.
            std::fprintf(stderr, "libpdfium: cannot start %s: %s\n", path.c_str(), std::strerror(error));
            return false;
        }
        pid_ = pid;
        socket_ = ends[0];
        return true;
    }

    bool serve(const Message& read) const {
        const std::uint64_t length = access_->m_FileLen;
        if (read.length == 0 || read.length > pdfium_worker::kTransferBytes || read.offset > length ||
            read.length > length - read.offset)
            return false;
        return access_->m_GetBlock(access_->m_Param, static_cast<unsigned long>(read.offset), transfer_,
                                   static_cast<unsigned long>(read.length)) != 0;
    }

    // Stops the worker, knowing why: the budget, or whatever ended it first.
    std::optional<Message> gone(unsigned long reason = 0) {
        const bool running = pid_ >= 0;
        if (reason == 0) reason = reason_of_own_end();
        if (running) stop_reason_ = reason;
        stop();
        return std::nullopt;
    }

    // A worker whose channel broke has ended or is ending; the kernel ends one past
    // its processor time with SIGXCPU (or SIGKILL at the hard limit).
    unsigned long reason_of_own_end() {
        if (pid_ < 0) return stop_reason_;
        int status = 0;
        for (int wait = 0; wait < 50; ++wait) {
            rusage usage{};
            const pid_t ended = ::wait4(pid_, &status, WNOHANG, &usage);
            if (ended == pid_) {
                pid_ = -1;
                if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGXCPU) return ZANTREL_ERR_RENDERER_STOPPED;
                // The document's bound is the one that ended it when the worker has spent
                // all of it (the kernel's count and the one reported differ by a tick or so).
                const double spent = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
                return document_seconds_ > 0 && spent + 0.5 >= document_seconds_ ? ZANTREL_ERR_DOCUMENT_OUT_OF_TIME
                                                                                 : ZANTREL_ERR_RENDERER_OUT_OF_TIME;
            }
            if (ended < 0 && errno != EINTR) break;
            ::usleep(2000);
        }
        return ZANTREL_ERR_RENDERER_STOPPED;
    }

    void stop() {
        if (socket_ >= 0) ::close(socket_);
        socket_ = -1;
        if (pid_ < 0) return;
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {}
        pid_ = -1;
    }

    FPDF_FILEACCESS* access_;
    int budget_seconds_;
    int document_seconds_ = 0;
    pid_t pid_ = -1;
    unsigned long stop_reason_ = ZANTREL_ERR_RENDERER_STOPPED;
    ZANTREL_CANCEL_CHECK cancelled_ = nullptr;
    void* cancel_context_ = nullptr;
    int socket_ = -1;
    int transfer_fd_ = -1;
    unsigned char* transfer_ = nullptr;
};

struct Document {
    std::shared_ptr<Worker> worker;
    int page_count;
};

struct Page {
    std::shared_ptr<Worker> worker;
    std::int32_t slot;
    double width;
    double height;
};

// Shared memory the worker draws a bitmap into.
struct SharedPixels {
    int fd = -1;
    unsigned char* data = nullptr;
    std::size_t bytes = 0;
    std::uint64_t id = 0;  // never reused, unlike descriptors
};

void release(SharedPixels& memory) {
    if (memory.data) ::munmap(memory.data, memory.bytes);
    if (memory.fd >= 0) ::close(memory.fd);
    memory = SharedPixels{};
}

SharedPixels make_shared_pixels(std::size_t bytes) {
    static std::atomic<std::uint64_t> last_id{0};
    SharedPixels memory;
    memory.fd = ::memfd_create("pdfium-bitmap", MFD_CLOEXEC);
    if (memory.fd < 0) return memory;
    void* area = map_shared(memory.fd, bytes);
    if (area == MAP_FAILED) {
        release(memory);
        return memory;
    }
    memory.data = static_cast<unsigned char*>(area);
    memory.bytes = bytes;
    memory.id = ++last_id;
    return memory;
}

// The memory of the last bitmaps destroyed, kept for the next: pages are drawn one
// after another at one size, a few at a time (a page is drawn while those before it
// are made into JPEGs), and fresh shared memory costs a page fault per 4 KB on both
// sides of the channel. Up to kMostKept bitmaps are kept, of the largest size a
// caller asks for at once (a poster page) while a document is open; the last one
// closed takes the large spares with it.
class SparePixels {
public:
    static constexpr std::size_t kKeptWithoutDocument = std::size_t{64} << 20;
    static constexpr std::size_t kLargestKept = std::size_t{256} << 20;
    static constexpr std::size_t kMostKept = 3;

    SharedPixels take(std::size_t bytes) {
        SharedPixels memory;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // The most recently kept that fits.
            for (auto it = spares_.rbegin(); it != spares_.rend(); ++it) {
                if (it->bytes >= bytes && it->bytes / 2 <= bytes) {
                    memory = std::exchange(*it, {});
                    spares_.erase(std::next(it).base());
                    break;
                }
            }
        }
        return memory.data ? memory : make_shared_pixels(bytes);
    }

    void give(SharedPixels memory) {
        std::vector<SharedPixels> gone;
        {
            std::lock_guard<std::mutex> guard(lock_);
            spares_.push_back(std::exchange(memory, {}));
            gone = trim(open_documents_ > 0 ? kLargestKept : kKeptWithoutDocument);
        }
        for (SharedPixels& spare : gone) release(spare);
    }

    void document_opened() {
        std::lock_guard<std::mutex> guard(lock_);
        ++open_documents_;
    }

    void document_closed() {
        std::vector<SharedPixels> gone;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (--open_documents_ == 0) gone = trim(kKeptWithoutDocument);
        }
        for (SharedPixels& spare : gone) release(spare);
    }

private:
    // The spares beyond kMostKept, or beyond `most` bytes together, oldest first, taken
    // out to be released.
    std::vector<SharedPixels> trim(std::size_t most) {
        std::vector<SharedPixels> gone;
        std::size_t total = 0;
        for (const SharedPixels& spare : spares_) total += spare.bytes;
        while (!spares_.empty() && (spares_.size() > kMostKept || total > most)) {
            total -= spares_.front().bytes;
            gone.push_back(spares_.front());
            spares_.erase(spares_.begin());
        }
        return gone;
    }

    std::mutex lock_;
    std::vector<SharedPixels> spares_;  // oldest first
    int open_documents_ = 0;
};

SparePixels& spare_pixels() {
    static SparePixels spare;
    return spare;
}

struct Bitmap {
    int width;
    int height;
    int format;
    int stride;
    unsigned char* buffer;       // NULL once a render failed
    std::size_t bytes;           // stride x height
    SharedPixels memory;         // of a buffer made here; none for the caller's own
    bool cleared_white = false;  // filled whole with opaque white and not drawn on since
    // White in name only: its memory is written when someone looks at it, or by the
    // worker, which draws every pixel of a picture page anyway. Fresh shared memory
    // written here takes a page fault per 4 KB: for a 1-bit scan's first pages, about
    // as long as drawing them.
    bool white_unwritten = false;
};

Document* as_document(FPDF_DOCUMENT handle) { return reinterpret_cast<Document*>(handle); }
Page* as_page(FPDF_PAGE handle) { return reinterpret_cast<Page*>(handle); }
Bitmap* as_bitmap(FPDF_BITMAP handle) { return reinterpret_cast<Bitmap*>(handle); }

std::uint8_t gray_of(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return static_cast<std::uint8_t>((r * 30 + g * 59 + b * 11) / 100);
}

// Writes the white a whole-bitmap fill left unwritten: every byte 0xFF in every format.
void write_white(Bitmap& bitmap) {
    if (!bitmap.white_unwritten) return;
    bitmap.white_unwritten = false;
    if (bitmap.buffer) std::memset(bitmap.buffer, 0xFF, bitmap.bytes);
}

// A bitmap whose page could not be drawn keeps no pixels that could pass for a page.
// Its memory is not kept either: the worker that failed may still hold it.
void drop_pixels(Bitmap& bitmap) {
    release(bitmap.memory);
    bitmap.buffer = nullptr;
    last_error = FPDF_ERR_PAGE;
}

}  // namespace

extern "C" {

void FPDF_InitLibrary(void) {}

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
    Message request;
    request.kind = Kind::Open;
    request.offset = pFileAccess->m_FileLen;
    const std::size_t password_length = password ? std::strlen(password) : 0;
    if (password_length >= pdfium_worker::kTransferBytes) {
        last_error = FPDF_ERR_PASSWORD;
        return nullptr;
    }
    std::shared_ptr<Worker> worker = Worker::start(pFileAccess);
    if (!worker) {
        last_error = FPDF_ERR_FILE;
        return nullptr;
    }
    if (password) {
        std::memcpy(worker->transfer(), password, password_length);
        request.value = 1;
        request.length = password_length;
    }
    const std::optional<Message> reply = worker->ask(request, worker->transfer_fd());
    // A worker that died or ran out of time on the file itself: a file it cannot read.
    if (!reply || reply->code != FPDF_ERR_SUCCESS) {
        last_error = reply ? reply->code : FPDF_ERR_FORMAT;
        return nullptr;
    }
    worker->bound_document(reply->value);
    auto* document = new (std::nothrow) Document{std::move(worker), std::max(reply->value, 0)};
    last_error = document ? FPDF_ERR_SUCCESS : FPDF_ERR_UNKNOWN;
    if (document) spare_pixels().document_opened();
    return reinterpret_cast<FPDF_DOCUMENT>(document);
}

void FPDF_CloseDocument(FPDF_DOCUMENT document) {
    if (!document) return;
    delete as_document(document);
    spare_pixels().document_closed();
}

void ZANTREL_SetCancelCheck(FPDF_DOCUMENT document, ZANTREL_CANCEL_CHECK cancelled, void* context) {
    if (document) as_document(document)->worker->set_cancel_check(cancelled, context);
}

int FPDF_GetPageCount(FPDF_DOCUMENT document) { return document ? as_document(document)->page_count : 0; }

FPDF_PAGE FPDF_LoadPage(FPDF_DOCUMENT document, int page_index) {
    if (!document || page_index < 0 || page_index >= FPDF_GetPageCount(document)) {
        last_error = FPDF_ERR_PAGE;
        return nullptr;
    }
    Message request;
    request.kind = Kind::LoadPage;
    request.value = page_index;
    const std::shared_ptr<Worker>& worker = as_document(document)->worker;
    const std::optional<Message> reply = worker->ask(request);
    if (!reply || reply->code != FPDF_ERR_SUCCESS) {
        last_error = reply ? FPDF_ERR_PAGE : worker->stop_reason();
        return nullptr;
    }
    auto* page = new (std::nothrow) Page{worker, reply->value, reply->width, reply->height};
    if (!page) last_error = FPDF_ERR_UNKNOWN;
    return reinterpret_cast<FPDF_PAGE>(page);
}

void FPDF_ClosePage(FPDF_PAGE handle) {
    if (!handle) return;
    Page* page = as_page(handle);
    Message request;
    request.kind = Kind::ClosePage;
    request.value = page->slot;
    page->worker->ask(request);
    delete page;
}

float FPDF_GetPageWidthF(FPDF_PAGE page) { return page ? static_cast<float>(as_page(page)->width) : 0.0f; }
float FPDF_GetPageHeightF(FPDF_PAGE page) { return page ? static_cast<float>(as_page(page)->height) : 0.0f; }

FPDF_BITMAP FPDFBitmap_CreateEx(int width, int height, int format, void* first_scan, int stride) {
    const int bpp = fpdf_bitmap_bytes_per_pixel(format);
    if (width <= 0 || height <= 0 || bpp == 0) return nullptr;
    // Rows padded to four bytes, as PDFium lays them out.
    const std::int64_t row = static_cast<std::int64_t>(width) * bpp;
    const std::int64_t pitch = stride > 0 ? stride : (row + 3) / 4 * 4;
    // Like PDFium, refuse a buffer beyond what a signed 32-bit size can hold rather
    // than commit gigabytes for one hostile page. Divided, so nothing can overflow.
    if (pitch < row || pitch > INT32_MAX / height) return nullptr;
    const std::size_t bytes = static_cast<std::size_t>(pitch) * static_cast<std::size_t>(height);
    auto* bitmap = new (std::nothrow) Bitmap{width, height, format, static_cast<int>(pitch), nullptr, bytes, {}};
    if (!bitmap) return nullptr;
    if (first_scan) {
        bitmap->buffer = static_cast<unsigned char*>(first_scan);
    } else {
        // Like PDFium's own, the buffer is not cleared: callers fill it before drawing.
        bitmap->memory = spare_pixels().take(bytes);
        bitmap->buffer = bitmap->memory.data;
        if (!bitmap->buffer) {
            delete bitmap;
            return nullptr;
        }
    }
    return reinterpret_cast<FPDF_BITMAP>(bitmap);
}

FPDF_BOOL FPDFBitmap_FillRect(FPDF_BITMAP handle, int left, int top, int width, int height, FPDF_DWORD color) {
    if (!handle || !as_bitmap(handle)->buffer) return 0;
    Bitmap& bitmap = *as_bitmap(handle);
    const int x0 = std::max(left, 0);
    const int y0 = std::max(top, 0);
    const int x1 = static_cast<int>(std::min<std::int64_t>(static_cast<std::int64_t>(left) + width, bitmap.width));
    const int y1 = static_cast<int>(std::min<std::int64_t>(static_cast<std::int64_t>(top) + height, bitmap.height));
    const std::uint8_t a = (color >> 24) & 0xFF, r = (color >> 16) & 0xFF, g = (color >> 8) & 0xFF, b = color & 0xFF;
    if (x0 >= x1 || y0 >= y1) return 1;
    // The caller's own buffer may change behind the library's back.
    bitmap.cleared_white =
        bitmap.memory.data && x0 == 0 && y0 == 0 && x1 == bitmap.width && y1 == bitmap.height && color == 0xFFFFFFFFu;
    if (bitmap.cleared_white) {
        bitmap.white_unwritten = true;
        return 1;
    }
    write_white(bitmap);
    const std::uint8_t pixel[4] = {b, g, r, a};
    const int bpp = fpdf_bitmap_bytes_per_pixel(bitmap.format);
    // Fill the first row, then copy it down: the whole page is cleared this way per render.
    unsigned char* first =
        bitmap.buffer + static_cast<std::ptrdiff_t>(y0) * bitmap.stride + static_cast<std::ptrdiff_t>(x0) * bpp;
    const std::size_t row_bytes = static_cast<std::size_t>(x1 - x0) * static_cast<std::size_t>(bpp);
    if (bitmap.format == FPDFBitmap_Gray) {
        std::memset(first, gray_of(r, g, b), row_bytes);
    } else {
        for (std::size_t at = 0; at < row_bytes; at += static_cast<std::size_t>(bpp))
            std::memcpy(first + at, pixel, static_cast<std::size_t>(bpp));
    }
    for (int y = y0 + 1; y < y1; ++y)
        std::memcpy(first + static_cast<std::ptrdiff_t>(y - y0) * bitmap.stride, first, row_bytes);
    return 1;
}

void* FPDFBitmap_GetBuffer(FPDF_BITMAP handle) {
    if (!handle) return nullptr;
    // The caller may write through the pointer.
    Bitmap& bitmap = *as_bitmap(handle);
    bitmap.cleared_white = false;
    write_white(bitmap);
    return bitmap.buffer;
}
int FPDFBitmap_GetWidth(FPDF_BITMAP bitmap) { return bitmap ? as_bitmap(bitmap)->width : 0; }
int FPDFBitmap_GetHeight(FPDF_BITMAP bitmap) { return bitmap ? as_bitmap(bitmap)->height : 0; }
int FPDFBitmap_GetStride(FPDF_BITMAP bitmap) { return bitmap ? as_bitmap(bitmap)->stride : 0; }
int FPDFBitmap_GetFormat(FPDF_BITMAP bitmap) { return bitmap ? as_bitmap(bitmap)->format : FPDFBitmap_Unknown; }

void FPDFBitmap_Destroy(FPDF_BITMAP handle) {
    if (!handle) return;
    Bitmap* bitmap = as_bitmap(handle);
    if (bitmap->memory.data) spare_pixels().give(std::exchange(bitmap->memory, {}));
    delete bitmap;
}

void FPDF_RenderPageBitmap(FPDF_BITMAP bitmap_handle, FPDF_PAGE page_handle, int start_x, int start_y, int size_x,
                           int size_y, int rotate, int flags) {
    if (!bitmap_handle || !page_handle || size_x <= 0 || size_y <= 0) return;
    Bitmap& bitmap = *as_bitmap(bitmap_handle);
    const Page& page = *as_page(page_handle);
    if (!bitmap.buffer || page.width <= 0 || page.height <= 0) return;

    // The caller's own buffer is drawn through shared memory and copied back.
    SharedPixels scratch;
    const SharedPixels* memory = &bitmap.memory;
    if (!bitmap.memory.data) {
        scratch = spare_pixels().take(bitmap.bytes);
        if (!scratch.data) return drop_pixels(bitmap);
        std::memcpy(scratch.data, bitmap.buffer, bitmap.bytes);
        memory = &scratch;
    }
    Message request;
    request.kind = Kind::Render;
    request.value = page.slot;
    request.length = memory->bytes;
    request.memory_id = memory->id;
    request.target = {bitmap.width,
                      bitmap.height,
                      bitmap.stride,
                      bitmap.format,
                      start_x,
                      start_y,
                      size_x,
                      size_y,
                      rotate,
                      flags,
                      bitmap.cleared_white ? 1 : 0,
                      bitmap.white_unwritten ? 1 : 0};
    bitmap.cleared_white = false;
    // Drawn or not, the worker has written the white, or the pixels go.
    bitmap.white_unwritten = false;
    const std::optional<Message> reply = page.worker->ask(request, memory->fd);
    const bool drawn = reply && reply->code == FPDF_ERR_SUCCESS;
    if (scratch.data) {
        if (drawn) std::memcpy(bitmap.buffer, scratch.data, bitmap.bytes);
        if (drawn)
            spare_pixels().give(std::exchange(scratch, {}));
        else
            release(scratch);
    }
    if (!drawn) drop_pixels(bitmap);
    if (!reply) last_error = page.worker->stop_reason();
}

}  // extern "C"
