// Folders of this user's own inside a shared one (the temporary folder), whose
// files are read or run afterwards. Another local user must not be able to
// plant or swap anything in them: a folder is taken only when it is no symbolic
// link, this user's own and closed to others' writes, and it is reached through
// its descriptor from then on, so a folder swapped after the check is never
// written into.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace zantrel::platform {

// An open file descriptor, closed with its owner.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();

    int get() const { return fd_; }
    int release();

private:
    int fd_;
};

// Why a folder that stands at the path is not taken as private.
enum class FolderRefusal { SymbolicLink, NotAFolder, OtherUsers, WritableByOthers };

// The caller's words for a refusal.
using RefusalWording = std::function<std::string(FolderRefusal)>;

class PrivateFolder {
public:
    PrivateFolder(std::filesystem::path path, FileDescriptor fd) : path_(std::move(path)), fd_(std::move(fd)) {}

    const std::filesystem::path& path() const { return path_; }
    // The folder itself, open for reading.
    int fd() const { return fd_.get(); }

    // Writes `bytes` to a new file in the folder and renames it over `name`, so a
    // link planted under that name is replaced, never followed; the error is the
    // system's text.
    Result<void> replace_file(const std::string& name, std::string_view bytes) const;

private:
    std::filesystem::path path_;
    FileDescriptor fd_;
};

// Creates `folder` (mode 0700; its parent must exist) or opens the one that
// stands there. A folder refused is answered in `word`'s text, any other failure
// in the system's.
Result<PrivateFolder> open_private_folder(const std::filesystem::path& folder, const RefusalWording& word);

}  // namespace zantrel::platform
