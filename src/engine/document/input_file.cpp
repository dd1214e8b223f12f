#include "engine/document/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/os_error.h"

namespace zantrel::pdf {

Result<OpenInput> open_regular_file(const std::string& path) {
    // Without O_NONBLOCK opening a FIFO blocks before there is anything to test.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return fail(os_error_text(errno));
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        const int error = errno;
        ::close(fd);
        return fail(os_error_text(error));
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        return fail("Not a regular file");
    }
    // Reads of a regular file never wait; the flag goes so that it cannot surprise a reader.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return OpenInput{.fd = fd, .size = static_cast<std::uint64_t>(status.st_size)};
}

}  // namespace zantrel::pdf
