/*
 * Opens a folder for private use only after checking what stands at its path, and from then on
 * writes into it through the folder's descriptor alone. open_private_folder creates the folder
 * with mode 0700 when it is absent, and inspects the entry at the path without following a link.
 * It then opens the directory through that same O_PATH descriptor, so the entry checked and the
 * entry opened are one and the same. PrivateFolder keeps the result in a FileDescriptor, which
 * closes it when destroyed. replace_file writes a fresh hidden staging file beside the target and
 * renames it over the name, removing the staging file on any failure.
 */
#include "platform/private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/os_error.h"
#include "platform/platform.h"

namespace zantrel::platform {

namespace {

// A new file of this user's alone in the folder `folder_fd`, under a name no
// other file has; -1 with errno set when none can be made.
int create_staging_file(int folder_fd, const std::string& name, std::string& staging) {
    // Up to 100 names are tried; only a clash (EEXIST) leads to another try, and any other open
    // failure ends the loop with its own errno.
    for (int attempt = 0; attempt < 100; ++attempt) {
        staging = "." + name + "." + random_name_part();
        // O_EXCL makes the open fail rather than reuse or follow whatever already has that name, a
        // link included.
        const int fd = ::openat(folder_fd, staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        // The descriptor already held is closed before taking over the other's, since nothing else
        // would close it.
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

int FileDescriptor::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

Result<void> PrivateFolder::replace_file(const std::string& name, std::string_view bytes) const {
    std::string staging;
    const int fd = create_staging_file(fd_.get(), name, staging);
    if (fd < 0) return fail(os_error_text(errno));
    auto give_up = [&](int error_number) {
        ::unlinkat(fd_.get(), staging.c_str(), 0);
        return fail(os_error_text(error_number));
    };
    // write may store fewer bytes than asked, so each pass continues from `written`; a call
    // interrupted by a signal (EINTR) is simply retried.
    for (std::size_t written = 0; written < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            // errno is saved first because the close below may overwrite it.
            const int error_number = errno;
            ::close(fd);
            return give_up(error_number);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return give_up(errno);
    // Renaming inside the same folder replaces `name` in one step, so a reader finds either the
    // old file or the whole new one.
    if (::renameat(fd_.get(), staging.c_str(), fd_.get(), name.c_str()) != 0) return give_up(errno);
    return {};
}

Result<PrivateFolder> open_private_folder(const std::filesystem::path& folder, const RefusalWording& word) {
    // An existing entry (EEXIST) is not an error here; it may be anything, so the checks below
    // decide whether it is taken.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error_text(errno));
    // Opened as a path without following a link, what stands there is looked at
    // itself; the folder is then opened through that very descriptor.
    const FileDescriptor standing(::open(folder.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (standing.get() < 0) return fail(os_error_text(errno));
    struct stat info {};
    if (::fstat(standing.get(), &info) != 0) return fail(os_error_text(errno));
    if (S_ISLNK(info.st_mode)) return fail(word(FolderRefusal::SymbolicLink));
    if (!S_ISDIR(info.st_mode)) return fail(word(FolderRefusal::NotAFolder));
    if (info.st_uid != ::geteuid()) return fail(word(FolderRefusal::OtherUsers));
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return fail(word(FolderRefusal::WritableByOthers));
    FileDescriptor opened(::openat(standing.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (opened.get() < 0) return fail(os_error_text(errno));
    return PrivateFolder(folder, std::move(opened));
}

}  // namespace zantrel::platform
