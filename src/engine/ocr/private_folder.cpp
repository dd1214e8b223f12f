#include "engine/ocr/private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/os_error.h"

namespace zantrel::pdf::ocr {

namespace fs = std::filesystem;

Result<void> ensure_private_folder(const fs::path& folder) {
    std::error_code ignored;
    fs::create_directories(folder.parent_path(), ignored);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error_text(errno));

    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return fail(os_error_text(errno));
    const std::string refused = "Refusing the temporary folder " + folder.string() + ": ";
    if (S_ISLNK(info.st_mode)) return fail(refused + "it is a symbolic link");
    if (!S_ISDIR(info.st_mode)) return fail(refused + "it is not a folder");
    if (info.st_uid != ::geteuid()) return fail(refused + "it belongs to another user");
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return fail(refused + "other users can write to it");
    return {};
}

Result<void> replace_file_in_private_folder(const fs::path& folder, const std::string& name, std::string_view bytes) {
    std::string staging = (folder / ("." + name + ".XXXXXX")).string();
    int fd = ::mkostemp(staging.data(), O_CLOEXEC);
    if (fd < 0) return fail(os_error_text(errno));

    auto give_up = [&](int error_number) {
        ::close(fd);
        ::unlink(staging.c_str());
        return fail(os_error_text(error_number));
    };
    for (std::size_t written = 0; written < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return give_up(errno);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) {
        int error_number = errno;
        ::unlink(staging.c_str());
        return fail(os_error_text(error_number));
    }
    if (::rename(staging.c_str(), (folder / name).c_str()) != 0) {
        int error_number = errno;
        ::unlink(staging.c_str());
        return fail(os_error_text(error_number));
    }
    return {};
}

}  // namespace zantrel::pdf::ocr
