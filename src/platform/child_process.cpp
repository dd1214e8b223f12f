#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <variant>

#include "common/os_error.h"

extern char** environ;

namespace zantrel::platform {

namespace {

// Both ends close on exec, so children started at the same time by other
// threads do not keep this child's pipes open.
struct Pipe {
    int read_end = -1;
    int write_end = -1;
    Pipe() = default;
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe() {
        close_read();
        close_write();
    }
    bool open() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return false;
        read_end = ends[0];
        write_end = ends[1];
        return true;
    }
    void close_read() {
        if (read_end >= 0) ::close(read_end);
        read_end = -1;
    }
    void close_write() {
        if (write_end >= 0) ::close(write_end);
        write_end = -1;
    }
};

// The program's file, found the way a shell finds it; else the errno why not.
std::variant<std::string, int> find_program(const std::string& name) {
    if (name.empty()) return ENOENT;
    if (name.find('/') != std::string::npos) return name;
    const char* search = std::getenv("PATH");
    const std::string folders = search != nullptr ? search : "/usr/local/bin:/usr/bin:/bin";
    int error = ENOENT;
    std::size_t start = 0;
    while (start <= folders.size()) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::string folder = end > start ? folders.substr(start, end - start) : ".";
        const std::string candidate = folder + "/" + name;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
            error = EACCES;
        }
        start = end + 1;
    }
    return error;
}

// What the child needs, made before the fork: after it only calls that are safe
// in the child of a threaded process are made.
struct Launch {
    std::string path;
    std::vector<std::string> arguments;
    std::vector<char*> argv;
    int input = -1, output = -1, errors = -1;  // -1: inherited
    int report = -1;                           // takes errno when the program cannot be started
};

void end_group(int) { ::kill(0, SIGKILL); }

void set_handler(int signal_number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
}

[[noreturn]] void report_and_exit(int fd) {
    const int error = errno;
    [[maybe_unused]] const ssize_t written = ::write(fd, &error, sizeof error);
    ::_exit(127);
}

// In the child: standard streams in place, then the program.
[[noreturn]] void exec_program(const Launch& launch) {
    if (launch.input >= 0) ::dup2(launch.input, STDIN_FILENO);
    if (launch.output >= 0) ::dup2(launch.output, STDOUT_FILENO);
    if (launch.errors >= 0) ::dup2(launch.errors, STDERR_FILENO);
    ::execve(launch.path.c_str(), launch.argv.data(), environ);
    report_and_exit(launch.report);
}

// In the child: the keeper of the program's process group. It ends the group
// when its parent thread goes (the death signal) or went already, and else
// ends as the program ended.
[[noreturn]] void keep_program(const Launch& launch, pid_t parent) {
    ::setpgid(0, 0);
    set_handler(SIGTERM, end_group);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) end_group(0);
    const pid_t program = ::fork();
    if (program < 0) report_and_exit(launch.report);
    if (program == 0) {
        set_handler(SIGTERM, SIG_DFL);
        exec_program(launch);
    }
    // Only the program holds the pipes now, so their ends tell when it is done.
    ::close(launch.report);
    for (const int fd : {launch.input, launch.output, launch.errors}) {
        if (fd >= 0) ::close(fd);
    }
    int status = 0;
    while (::waitpid(program, &status, 0) < 0) {
        if (errno != EINTR) ::_exit(127);
    }
    if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
    const int signal_number = WTERMSIG(status);
    set_handler(signal_number, SIG_DFL);
    ::kill(::getpid(), signal_number);
    ::_exit(128 + signal_number);
}

// A started child, or the errno of why it could not start.
struct Started {
    pid_t pid = -1;
    int error = 0;
};

// Starts the child; `tied` puts it under a keeper (see run_child_process).
Started start(Launch& launch, bool tied) {
    auto path = find_program(launch.arguments.empty() ? std::string() : launch.arguments.front());
    if (const int* error = std::get_if<int>(&path)) return {-1, *error};
    launch.path = std::get<std::string>(std::move(path));
    for (auto& argument : launch.arguments) launch.argv.push_back(argument.data());
    launch.argv.push_back(nullptr);

    Pipe report;
    if (!report.open()) return {-1, errno};
    launch.report = report.write_end;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return {-1, errno};
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (tied) keep_program(launch, parent);
        exec_program(launch);
    }
    report.close_write();
    int error = 0;
    ssize_t got = 0;
    do {
        got = ::read(report.read_end, &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof error)) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
        return {-1, error};
    }
    return {pid, 0};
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
    if (!out.open() || !err.open()) return fail(os_error_text(errno));
    const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (nothing < 0) return fail(os_error_text(errno));
    Launch launch;
    launch.arguments = arguments;
    launch.input = nothing;
    launch.output = out.write_end;
    launch.errors = err.write_end;
    const Started child = start(launch, true);
    ::close(nothing);
    out.close_write();
    err.close_write();
    if (child.error != 0) return fail(os_error_text(child.error));

    ChildOutput result;
    drain(out, err, result);
    int status = 0;
    while (::waitpid(child.pid, &status, 0) < 0) {
        if (errno != EINTR) return fail(os_error_text(errno));
    }
    result.exited_normally = WIFEXITED(status);
    result.exit_status = result.exited_normally ? WEXITSTATUS(status) : 0;
    return result;
}

Result<void> start_detached(const std::string& program, const std::string& argument) {
    Launch launch;
    launch.arguments = {program, argument};
    const Started child = start(launch, false);
    if (child.error != 0) return fail(os_error_text(child.error));
    // The waiter only keeps the child from staying a zombie for the life of the application.
    try {
        std::thread([pid = child.pid] {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
        }).detach();
    } catch (const std::system_error&) {
        // Without a thread the child stays unreaped until exit; it still runs.
    }
    return {};
}

}  // namespace zantrel::platform
