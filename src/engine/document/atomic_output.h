// Output files appear under their final name only when complete: they are
// written under a unique name in the same folder, every write checked through
// to the disk, proven readable, and then renamed into place. A failure (a full
// disk included) never leaves a half-written file under the user's name, and
// never costs the file that stood there before.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"
#include "engine/document/qpdf_writer.h"

namespace zantrel::pdf {

// Creates an empty file under a new unique name in `destination`'s folder
// (hidden, derived from its name, within the folder's name length limit) and
// answers that name.
Result<std::filesystem::path> reserve_sibling_file(const std::filesystem::path& destination);

// Takes bytes for a file; answers false once a write has failed (the write's
// caller then gets the system's reason).
using ByteSink = std::function<bool(std::string_view bytes)>;

// Whether a written file is synced to the disk before the write answers. A file that
// is to stay is; an intermediate that is read back at once and then dropped need not
// be: after a crash nothing relies on it, and a sync costs a journal commit.
enum class Durability { Synced, Transient };

// Creates or truncates `path` and lets `fill` write it through the sink, then
// flushes, syncs (unless Transient) and closes the file, checking every step. The
// error is `fill`'s own, or the system's text of the first failed step.
Result<void> write_file_checked(const std::string& path, const std::function<Result<void>(const ByteSink&)>& fill,
                                Durability durability = Durability::Synced);

// What a rewrite's input showed to some reader: its output must hold at least
// these pages and pictures, and show every reader the same pages.
struct ShownContent {
    std::size_t pages = 0;
    std::size_t pictures = 0;
};

// Saves `document` to `path` with a writer that `configure` sets up, through
// write_file_checked, and proves the file: qpdf reads it back without repairing
// anything, with as many pages as `document` has, and, when `kept` is given,
// with what its input showed, in that one reading.
Result<void> save_pdf_checked(QPDF& document, const std::string& path, const WriterSetup& configure,
                              const std::optional<ShownContent>& kept = std::nullopt);

// Whether `path` holds a PDF that qpdf reads without repairing anything, with
// `pages` pages, and, when `kept` is given, the pages and pictures its input
// showed, the same pages to every reader.
Result<void> check_pdf_file(const std::string& path, std::size_t pages,
                            const std::optional<ShownContent>& kept = std::nullopt);

// A file that stands at `destination` and may not be replaced: one that is
// write-protected (no write permission, for anyone or for this process).
Result<void> check_replaceable(const std::filesystem::path& destination);

// Checks a finished file before it may take the destination's place.
using OutputCheck = std::function<Result<void>(const std::string& path)>;

// The answer of a compression that was cancelled.
inline constexpr const char* kCompressionCancelled = "Compression cancelled";

// Which step of write_beside failed, so that its callers word each failure
// without reading its message.
enum class OutputFault {
    Write,      // `write` or `check`: the message is theirs
    Cancelled,  // the compression was cancelled: kCompressionCancelled
    Placement,  // the destination is protected, or the file could not be reserved,
                // given the old file's permissions or renamed: the system's text
};

// write_beside's answer: success, or the step that failed and its message.
class [[nodiscard]] OutputResult {
public:
    OutputResult() = default;
    OutputResult(OutputFault fault, std::string message) : fault_(fault), message_(std::move(message)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    OutputFault fault() const { return fault_; }
    const std::string& error() const { return message_; }
    // The message as it stands, for callers that word no step apart.
    operator Result<void>() const {
        if (failed_) return fail(message_);
        return {};
    }

private:
    OutputFault fault_ = OutputFault::Write;
    std::string message_;
    bool failed_ = false;
};

// Runs `write` on a reserved sibling path, then `check` on the result (when
// given), then renames it onto `destination`, keeping the permissions of a file
// that stood there. A write-protected destination is refused. When `write` or
// `check` fails its message is the answer and the sibling is removed; a failed
// rename answers the system's error text. When `cancel` is given and set by the
// time of the rename, nothing is renamed and the answer is kCompressionCancelled:
// once a compression is cancelled, no file of it takes the destination's place.
OutputResult write_beside(const std::filesystem::path& destination,
                          const std::function<Result<void>(const std::string& path)>& write,
                          const OutputCheck& check = {}, const std::atomic<bool>* cancel = nullptr);

// write_beside for a qpdf write that `cancel` may stop: a file that cannot take
// the destination's place fails as qpdf's own writes do ("QPDF failed to write
// PDF: SystemError: ...").
Result<void> write_pdf_beside(const std::filesystem::path& destination,
                              const std::function<Result<void>(const std::string& path)>& write,
                              const std::atomic<bool>& cancel);

// Where a compression keeps its intermediate file, beside the output: a file
// without a name where the file system has them, which goes with its descriptor,
// so that even a killed run leaves nothing behind; elsewhere the output path with
// ".tmp" appended, unless some file already stands there (it may be the user's,
// even the input) or that name is too long, then a reserved sibling, removed when
// this goes. `path()` is always a file this compression may overwrite, in this
// process (a file without a name is reached through /proc/self).
class IntermediateFile {
public:
    static Result<IntermediateFile> create(const std::string& output_path);
    IntermediateFile(IntermediateFile&& other) noexcept;
    IntermediateFile& operator=(IntermediateFile&&) = delete;
    IntermediateFile(const IntermediateFile&) = delete;
    ~IntermediateFile();

    const std::string& path() const { return path_; }

private:
    IntermediateFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

    int fd_ = -1;  // of a file without a name; -1 for a named one
    std::string path_;
};

}  // namespace zantrel::pdf
