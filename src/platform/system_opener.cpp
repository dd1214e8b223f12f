#include "platform/system_opener.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/platform.h"

extern char** environ;

namespace zantrel::platform {

Result<void> start_detached(const std::string& program, const std::string& argument) {
    std::string program_arg = program;
    std::string path_arg = argument;
    char* argv[] = {program_arg.data(), path_arg.data(), nullptr};
    pid_t child = 0;
    int error = posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv, environ);
    if (error != 0) return fail(std::strerror(error));
    // The exit status is never read; the waiter only keeps the child from
    // staying a zombie for the life of the application.
    try {
        std::thread([child] {
            while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {}
        }).detach();
    } catch (const std::system_error&) {
        // Without a thread the child stays unreaped until exit; it still runs.
    }
    return {};
}

Result<void> open_with_system(const std::filesystem::path& path) {
    return start_detached(kSystemOpener, path.string());
}

}  // namespace zantrel::platform
