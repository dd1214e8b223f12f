/*
 * Reads the licenses file from the application's resource folder on every call and checks that it
 * is valid UTF-8. Every failure names the full file path.
 */
#include "commands/legal.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

#include "common/os_error.h"
#include "common/utf8.h"

namespace zantrel::commands {

namespace {

// Reads the file whole, or gives the system's description of what failed.
Result<std::string> read_whole_file(const std::filesystem::path& path) {
    // O_CLOEXEC keeps the descriptor out of any child process started meanwhile.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(os_error_text(errno));
    std::string content;
    char buffer[64 * 1024];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            // An interrupted read is retried instead of being reported as a failure.
            if (errno == EINTR) continue;
            // errno is saved before close, which may change it.
            int error = errno;
            ::close(fd);
            return fail(os_error_text(error));
        }
        if (got == 0) break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return content;
}

}  // namespace

Result<std::string> read_third_party_licenses(const wire::AppHandle& app) {
    std::filesystem::path folder = app.resource_dir();
    // Rejected up front; otherwise the join would give a bare relative file name, resolved against
    // the working directory.
    if (folder.empty()) return fail("Could not resolve resource path: no resource folder is known");
    std::filesystem::path path = folder / kThirdPartyLicensesFile;

    auto content = read_whole_file(path);
    if (!content) return fail("Could not read " + path.string() + ": " + content.error());
    if (!is_valid_utf8(*content)) {
        return fail("Could not read " + path.string() + ": stream did not contain valid UTF-8");
    }
    return std::move(*content);
}

}  // namespace zantrel::commands
