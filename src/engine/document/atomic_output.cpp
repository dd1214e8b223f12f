/*
 * Makes an output file appear at its destination only when it is complete and checked.
 * write_beside writes into an unnamed O_TMPFILE in the destination's folder, or into a reserved
 * hidden sibling where that is not possible. It runs the caller's write and check, copies the old
 * file's permission bits, looks at the cancel flag, then links or renames the file over the
 * destination and syncs the folder. write_file_checked does the byte-level writing through
 * FileSink, which buffers 1 MiB pieces and keeps the first errno. save_pdf_checked feeds qpdf's
 * writer into that sink and reads the result back through check_pdf_file, while IntermediateFile
 * supplies a scratch file beside the output.
 */
#include "engine/document/atomic_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <stdexcept>

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>

#include "common/os_error.h"
#include "engine/document/flate_inflation.h"
#include "engine/document/page_tree.h"
#include "engine/document/qpdf_writer.h"
#include "engine/document/stream_reading.h"
#include "platform/platform.h"

namespace zantrel::pdf {

namespace fs = std::filesystem;

namespace {

// Creates `path` only if nothing is there (mode 0666 less the umask, like any new file).
bool create_exclusive(const fs::path& path, std::error_code& error) {
    // O_EXCL fails with EEXIST whenever anything already has the name, which reserve_sibling_file
    // takes as a cue to draw another name. The descriptor is closed at once, because only the name
    // is being reserved.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = std::error_code(errno, std::generic_category());
        return false;
    }
    ::close(fd);
    return true;
}

// The longest file name the folder takes.
std::size_t name_limit(const fs::path& folder) {
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    // pathconf answers -1 for "no limit" or on error, and NAME_MAX is used in that case.
    return limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
}

// At most `length` bytes of `name`, not cutting a UTF-8 sequence apart.
std::string name_prefix(const std::string& name, std::size_t length) {
    if (name.size() <= length) return name;
    while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
    return name.substr(0, length);
}

// Writes through to the file descriptor in large pieces and keeps the first error.
class FileSink {
public:
    explicit FileSink(int fd) : fd_(fd) { buffer_.reserve(kBufferSize); }

    bool write(std::string_view bytes) {
        if (error_ != 0) return false;
        // Buffered bytes go out before the new ones whenever the two together would pass 1 MiB, so
        // the bytes keep their order.
        if (buffer_.size() + bytes.size() > kBufferSize && !flush()) return false;
        // A piece of at least 1 MiB can only get here with an empty buffer, so writing it directly
        // keeps the order.
        if (bytes.size() >= kBufferSize) return write_through(bytes);
        buffer_.append(bytes);
        return true;
    }

    bool flush() {
        if (error_ != 0) return false;
        // The buffer is cleared even when its write failed; from then on error_ makes every later
        // call refuse.
        const bool written = write_through(buffer_);
        buffer_.clear();
        return written;
    }

    int error() const { return error_; }

private:
    static constexpr std::size_t kBufferSize = 1 << 20;

    bool write_through(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
            // A zero return while bytes remain would otherwise loop forever, so it is recorded as
            // EIO.
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) {
                error_ = written < 0 ? errno : EIO;
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
        return true;
    }

    int fd_;
    int error_ = 0;
    std::string buffer_;
};

// qpdf's output, handed to a byte sink; a refused write ends the writing.
class SinkPipeline : public Pipeline {
public:
    explicit SinkPipeline(const ByteSink& sink) : Pipeline("checked output", nullptr), sink_(sink) {}
    void write(unsigned char const* data, size_t length) override {
        if (!sink_(std::string_view(reinterpret_cast<const char*>(data), length))) {
            // Pipeline::write cannot return a refusal, so it throws instead. The sink has already
            // recorded the system error, and write_file_checked reports that error first.
            throw std::runtime_error("the output file could not be written");
        }
    }
    void finish() override {}

private:
    const ByteSink& sink_;
};

void sync_folder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened is simply not synced; the write has already succeeded by
    // then.
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

fs::path folder_of(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path("."); }

// A hidden name beside `destination`, derived from its name: "." + name + "." +
// 16 hex digits + ".part" must still be a valid name, so a long name is shortened.
fs::path sibling_candidate(const fs::path& destination) {
    const fs::path folder = folder_of(destination);
    // The decoration adds 23 bytes. With a limit of 255, at most 232 bytes of the name are kept;
    // with a limit of 23 or less, the name part is empty.
    constexpr std::size_t kDecoration = 1 + 1 + 16 + 5;
    const std::size_t limit = name_limit(folder);
    const std::string name =
        name_prefix(destination.filename().string(), limit > kDecoration ? limit - kDecoration : 0);
    return folder / ("." + name + "." + platform::random_name_part() + ".part");
}

}  // namespace

Result<fs::path> reserve_sibling_file(const fs::path& destination) {
    std::error_code error;
    // Up to 100 random names are tried. Only a name clash leads to another try; any other error
    // ends the loop at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = sibling_candidate(destination);
        if (create_exclusive(candidate, error)) return candidate;
        if (error != std::errc::file_exists) return fail(os_error_text(error));
    }
    return fail(os_error_text(std::make_error_code(std::errc::file_exists)));
}

Result<void> write_file_checked(const std::string& path, const std::function<Result<void>(const ByteSink&)>& fill,
                                Durability durability) {
    // O_TRUNC drops any earlier content, since callers pass reserved or intermediate paths.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail(os_error_text(errno));
    FileSink file(fd);
    const ByteSink sink = [&file](std::string_view bytes) { return file.write(bytes); };
    Result<void> filled = fill(sink);
    int error = file.error();
    // The buffer is flushed only when nothing failed so far, so a failed fill leaves its buffered
    // tail unwritten.
    if (error == 0 && filled && !file.flush()) error = file.error();
    if (error == 0 && filled && durability == Durability::Synced && ::fsync(fd) != 0) error = errno;
    // The file is closed on every path, but a close error counts only when it is the first
    // failure.
    if (::close(fd) != 0 && error == 0 && filled) error = errno;
    // The system's reason comes first: a writer that failed because its sink
    // refused only knows that it could not go on.
    if (error != 0) return fail(os_error_text(error));
    return filled;
}

Result<void> check_pdf_file(const std::string& path, std::size_t pages, const std::optional<ShownContent>& kept) {
    const std::string prefix = "the written file does not read back: ";
    try {
        QPDF written;
        written.setSuppressWarnings(true);
        written.processFile(path.c_str());
        // qpdf warns when it had to repair something while reading, so any warning means the file
        // is damaged; the first one is reported.
        if (written.anyWarnings()) return fail(prefix + written.getWarnings().front().what());
        // The walk reads the tree as written, before qpdf's own listing retypes its
        // nodes; what stops it is told only after the checks that come first.
        std::size_t walked = 0;
        std::optional<std::string> walk_failure;
        if (kept) {
            try {
                walked = walked_page_count(written);
            } catch (const std::exception& error) {
                walk_failure = error.what();
            }
        }
        const std::size_t found = written.getAllPages().size();
        if (found != pages) {
            return fail(prefix + std::to_string(found) + " pages instead of " + std::to_string(pages));
        }
        // Readers that trust the tree's counts would show other pages.
        if (!page_counts_agree(written)) return fail(prefix + "its page tree miscounts its pages");
        if (!kept) return {};
        if (walk_failure) return fail(prefix + *walk_failure);
        // With kept->pages 10 and found 9, the message is "9 pages instead of 10"; with walked 11
        // and found 10, it is "10 pages instead of 11".
        if (found < kept->pages || walked != found) {
            return fail(prefix + std::to_string(found) + " pages instead of " +
                        std::to_string(std::max(kept->pages, walked)));
        }
        // The output may show more pictures than its input, but never fewer.
        if (const std::size_t pictures = shown_pictures(written); pictures < kept->pictures) {
            return fail(prefix + std::to_string(pictures) + " pictures instead of " + std::to_string(kept->pictures));
        }
    } catch (const std::exception& error) {
        return fail(prefix + error.what());
    }
    return {};
}

Result<void> save_pdf_checked(QPDF& document, const std::string& path, const WriterSetup& configure,
                              const std::optional<ShownContent>& kept) {
    std::size_t pages = 0;
    try {
        // The page count is taken from the document before it is written, and the read-back must
        // match it.
        pages = document.getAllPages().size();
        // A document whose streams would decode beyond kInflateLimit is refused before anything is
        // written.
        if (auto bounded = check_decoded_sizes(document, kInflateLimit, true); !bounded) {
            return fail("Unsupported: " + bounded.error());
        }
    } catch (const std::exception& error) {
        return fail(describe_qpdf_failure(error));
    }
    bool writer_failed = false;
    auto written = write_file_checked(path, [&](const ByteSink& sink) -> Result<void> {
        try {
            SinkPipeline output(sink);
            save_document(document, output, configure);
        } catch (const std::exception& error) {
            // This flag tells qpdf's own failure apart from a failure of the file underneath.
            writer_failed = true;
            return fail(describe_qpdf_failure(error));
        }
        return {};
    });
    // When the file itself failed (a full disk), that is the reason told.
    if (!written) return fail(writer_failed ? written.error() : "SystemError: " + written.error());
    // A failed read-back leaves the file at `path`; write_beside then removes its sibling, or the
    // caller drops the intermediate.
    if (auto readable = check_pdf_file(path, pages, kept); !readable) return fail("DamagedPdf: " + readable.error());
    return {};
}

Result<void> check_replaceable(const fs::path& destination) {
    struct stat status {};
    // A missing path, a symlink or a non-regular file passes the check, because only a regular
    // file standing there is guarded.
    if (::lstat(destination.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
    // A file with mode 0444 is refused even for a process whose access() would allow writing to
    // it.
    if ((status.st_mode & 0222) == 0 || ::access(destination.c_str(), W_OK) != 0) {
        return fail("The output file is write-protected");
    }
    return {};
}

namespace {

// A file without a name in `folder` (O_TMPFILE), reached by its /proc path: the
// system frees it with its descriptor, so a killed run leaves nothing behind.
// Not every file system has them; -1 then.
int open_unnamed_file(const fs::path& folder) {
    // This fails where the file system or kernel lacks O_TMPFILE support, and callers then use a
    // named file.
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    // write and check open the file by its /proc path, so an unusable path means the named
    // fallback is taken instead.
    if (::access(("/proc/self/fd/" + std::to_string(fd)).c_str(), W_OK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Gives the finished file a name beside `destination` and moves it there.
Result<void> link_into_place(int fd, const fs::path& destination) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path sibling = sibling_candidate(destination);
        // AT_SYMLINK_FOLLOW on the /proc link gives the unnamed file itself a name. A name clash
        // draws a new random name.
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, sibling.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno == EEXIST) continue;
            return fail(os_error_text(errno));
        }
        // rename swaps the destination in atomically. On failure only the new name is unlinked;
        // the data goes when the descriptor closes.
        if (::rename(sibling.c_str(), destination.c_str()) != 0) {
            const int error = errno;
            ::unlink(sibling.c_str());
            return fail(os_error_text(error));
        }
        return {};
    }
    return fail(os_error_text(EEXIST));
}

// A file that is replaced keeps who may read it.
Result<void> keep_mode_of(const fs::path& destination, const std::function<int(mode_t)>& set_mode) {
    struct stat previous {};
    // Only the 0777 bits are carried over. With no earlier regular file, the new file keeps the
    // mode it was created with.
    if (::lstat(destination.c_str(), &previous) == 0 && S_ISREG(previous.st_mode) &&
        set_mode(previous.st_mode & 0777) != 0) {
        return fail(os_error_text(errno));
    }
    return {};
}

}  // namespace

OutputResult write_beside(const fs::path& destination,
                          const std::function<Result<void>(const std::string& path)>& write, const OutputCheck& check,
                          const std::atomic<bool>* cancel) {
    auto placement = [](const Result<void>& failed) { return OutputResult(OutputFault::Placement, failed.error()); };
    auto own = [](const Result<void>& failed) { return OutputResult(OutputFault::Write, failed.error()); };
    const OutputResult cancelled_answer(OutputFault::Cancelled, kCompressionCancelled);
    if (auto replaceable = check_replaceable(destination); !replaceable) return placement(replaceable);
    // The last look at the flag comes right before the file takes the destination's
    // place, in sequential order with the cancellation's store: a cancel that comes
    // first always wins.
    auto cancelled = [cancel] { return cancel && cancel->load(std::memory_order_seq_cst); };
    // Two paths follow from here: the unnamed file where possible, and otherwise a reserved
    // sibling name.
    if (const int fd = open_unnamed_file(folder_of(destination)); fd >= 0) {
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        OutputResult answer;
        auto written = write(path);
        // check runs only after a successful write, on the same path.
        if (written && check) written = check(path);
        if (!written) answer = own(written);
        if (answer) {
            if (auto kept = keep_mode_of(destination, [fd](mode_t mode) { return ::fchmod(fd, mode); }); !kept)
                answer = placement(kept);
        }
        // The flag is read after writing, checking and setting permissions, right before linking,
        // so the slow work never outruns a cancel.
        if (answer && cancelled()) answer = cancelled_answer;
        if (answer) {
            if (auto linked = link_into_place(fd, destination); !linked) answer = placement(linked);
        }
        ::close(fd);
        // The folder is synced only on success, so that the rename itself is durable.
        if (answer) sync_folder(folder_of(destination));
        return answer;
    }
    auto sibling = reserve_sibling_file(destination);
    if (!sibling) return OutputResult(OutputFault::Placement, sibling.error());
    std::error_code ignored;
    OutputResult answer;
    auto written = write(sibling->string());
    if (written && check) written = check(sibling->string());
    if (!written) answer = own(written);
    if (answer) {
        if (auto kept = keep_mode_of(destination, [&](mode_t mode) { return ::chmod(sibling->c_str(), mode); }); !kept)
            answer = placement(kept);
    }
    if (answer && cancelled()) answer = cancelled_answer;
    if (!answer) {
        // On any failure before the rename the sibling is removed, so nothing half-written stays
        // behind.
        fs::remove(*sibling, ignored);
        return answer;
    }
    std::error_code error;
    fs::rename(*sibling, destination, error);
    if (error) {
        fs::remove(*sibling, ignored);
        return OutputResult(OutputFault::Placement, os_error_text(error));
    }
    sync_folder(folder_of(destination));
    return {};
}

Result<void> write_pdf_beside(const fs::path& destination,
                              const std::function<Result<void>(const std::string& path)>& write,
                              const std::atomic<bool>& cancel) {
    // Only Placement failures are reworded; Write and Cancelled messages pass through as they are.
    auto written = write_beside(destination, write, {}, &cancel);
    if (!written && written.fault() == OutputFault::Placement)
        return fail("QPDF failed to write PDF: SystemError: " + written.error());
    return written;
}

Result<IntermediateFile> IntermediateFile::create(const std::string& output_path) {
    // The descriptor stays in fd_, which keeps the unnamed file alive until the destructor runs.
    if (const int fd = open_unnamed_file(folder_of(output_path)); fd >= 0) {
        return IntermediateFile(fd, "/proc/self/fd/" + std::to_string(fd));
    }
    const std::string plain = output_path + ".tmp";
    std::error_code error;
    if (create_exclusive(plain, error)) return IntermediateFile(-1, plain);
    // A clash or an overlong name leads to a reserved sibling of the ".tmp" name, which
    // sibling_candidate shortens to fit; any other error fails.
    if (error != std::errc::file_exists && error != std::errc::filename_too_long) return fail(os_error_text(error));
    auto sibling = reserve_sibling_file(plain);
    if (!sibling) return fail(sibling.error());
    return IntermediateFile(-1, sibling->string());
}

IntermediateFile::IntermediateFile(IntermediateFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::exchange(other.path_, {})) {}

IntermediateFile::~IntermediateFile() {
    // An unnamed file is freed by closing it, while a named one is removed by its path.
    if (fd_ >= 0) {
        ::close(fd_);
    } else if (!path_.empty()) {
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
}

}  // namespace zantrel::pdf
