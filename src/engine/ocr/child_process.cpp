/*
 * Starts a program without a shell, with its standard input opened on /dev/null and its standard
 * output and error sent into two pipes. It then reads both pipes together until each ends, and
 * only after that waits for the program. The parent's write ends are closed right after spawning,
 * so the pipes report their end once the child side closes them.
 */
#include "engine/ocr/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "common/os_error.h"

extern char** environ;

namespace zantrel::pdf::ocr {

namespace {

// Both ends close on exec, so children started at the same time by other
// threads do not keep this child's pipes open.
struct Pipe {
    int read_end = -1;
    int write_end = -1;
    ~Pipe() {
        if (read_end >= 0) ::close(read_end);
        if (write_end >= 0) ::close(write_end);
    }
};

bool open_pipe(Pipe& pipe) {
    int ends[2];
    // The close-on-exec flag is set as the pipe is made, leaving no moment for another thread's
    // spawn to inherit it; the dup2 actions still hand the child its own standard output and
    // error.
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    pipe.read_end = ends[0];
    pipe.write_end = ends[1];
    return true;
}

// Reads both pipes together until each reports its end, so a child that fills
// one of them never blocks while the other is being read.
void drain(Pipe& out, Pipe& err, ChildOutput& result) {
    std::array<pollfd, 2> fds{pollfd{out.read_end, POLLIN, 0}, pollfd{err.read_end, POLLIN, 0}};
    std::array<std::string*, 2> sinks{&result.standard_output, &result.standard_error};
    char buffer[16384];
    int open_count = 2;
    while (open_count > 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            // A slot set to -1 has reached its end, and poll ignores negative descriptors; an end
            // of file shows up as a zero-length read.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
}

}  // namespace

Result<ChildOutput> run_child_process(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return fail(os_error_text(EINVAL));
    Pipe out, err;
    if (!open_pipe(out) || !open_pipe(err)) return fail(os_error_text(errno));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write_end, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write_end, STDERR_FILENO);

    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    int spawn_error = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawn_error != 0) return fail(os_error_text(spawn_error));

    ::close(out.write_end);
    out.write_end = -1;
    ::close(err.write_end);
    err.write_end = -1;

    ChildOutput result;
    drain(out, err, result);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return fail(os_error_text(errno));
    }
    result.exited_normally = WIFEXITED(status);
    // A child ended by a signal reports exit status 0, so callers have to check exited_normally
    // first.
    result.exit_status = result.exited_normally ? WEXITSTATUS(status) : 0;
    return result;
}

}  // namespace zantrel::pdf::ocr
