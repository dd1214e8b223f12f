/*
 * Saves downloads in a private folder under the temporary root, writing them through descriptors
 * opened relative to that folder. open_download_folder creates the root if needed and opens
 * zantrel-updates through open_private_folder, turning each refusal into a message that names the
 * folder. create_file and remove_file then act by name only inside that folder's descriptor.
 * DownloadFile writes and closes the resulting file.
 */
#include "updater/download_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/os_error.h"

namespace zantrel::updater {

namespace fs = std::filesystem;

Result<void> DownloadFile::write(std::string_view piece) {
    while (!piece.empty()) {
        // A short write leaves the rest of the piece for the next pass, and EINTR retries the same
        // call.
        ssize_t written = ::write(fd_.get(), piece.data(), piece.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        piece.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

Result<void> DownloadFile::close() {
    // The descriptor is released before closing, so a later close() finds -1 and succeeds; EINTR
    // is not reported because the descriptor is given up either way.
    int fd = fd_.release();
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return fail(os_error_text(errno));
    return {};
}

Result<DownloadFile> DownloadFolder::create_file(const std::string& name) const {
    // O_NONBLOCK keeps a FIFO from stalling the open; only regular files are used.
    int fd = ::openat(folder_.fd(), name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    // With O_NOFOLLOW the open fails when `name` is a symbolic link, and O_CREAT without O_TRUNC
    // leaves an existing file's content alone until its type is known.
    if (fd < 0) return fail(os_error_text(errno));
    FileDescriptor file(fd);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return fail(os_error_text(errno));
    if (!S_ISREG(info.st_mode)) return fail("\"" + name + "\" is not a regular file");
    // Only after the regular-file check is an existing file emptied, so a device or FIFO under
    // that name is never truncated.
    if (::ftruncate(file.get(), 0) != 0) return fail(os_error_text(errno));
    int flags = ::fcntl(file.get(), F_GETFL);
    // Blocking mode is restored for the writes; if F_GETFL fails, the descriptor stays
    // non-blocking.
    if (flags >= 0) ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);
    return DownloadFile(std::move(file));
}

Result<void> DownloadFolder::remove_file(const std::string& name) const {
    // A file already gone counts as removed.
    if (::unlinkat(folder_.fd(), name.c_str(), 0) != 0 && errno != ENOENT) return fail(os_error_text(errno));
    return {};
}

Result<DownloadFolder> open_download_folder(const fs::path& temp_root) {
    std::error_code error;
    fs::create_directories(temp_root, error);
    if (error) return fail(os_error_text(error));
    const fs::path folder = temp_root / kDownloadFolderName;
    auto opened = platform::open_private_folder(folder, [&](platform::FolderRefusal refusal) {
        switch (refusal) {
            case platform::FolderRefusal::SymbolicLink:
            case platform::FolderRefusal::NotAFolder:
                return folder.string() + " is not a folder (or is a symbolic link)";
            case platform::FolderRefusal::OtherUsers: return folder.string() + " belongs to another user";
            case platform::FolderRefusal::WritableByOthers: break;
        }
        return folder.string() + " is writable by other users";
    });
    if (!opened) return fail(opened.error());
    return DownloadFolder(std::move(*opened));
}

}  // namespace zantrel::updater
