/*
 * Runs test work in a forked child, waits on a pipe until the work reports it has started, records
 * the child's descendants from /proc, then kills and reaps the child. processes() reads each
 * numeric /proc entry's stat line into a parent and state map. descendants_of walks that map
 * breadth-first from a root. all_end_within polls has_ended every 50 ms until a deadline; a pid
 * missing from /proc or in state Z or X counts as ended.
 */
#include "support/killed_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

namespace zantrel::fixtures {

namespace {

// Parent and state of every process there is, from /proc.
struct ProcessEntry {
    pid_t parent = 0;
    char state = '?';
};

std::map<pid_t, ProcessEntry> processes() {
    std::map<pid_t, ProcessEntry> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // "pid (command) state parent ..."; the command may hold spaces and parentheses.
        const auto close = line.rfind(')');
        if (close == std::string::npos || close + 4 > line.size()) continue;
        ProcessEntry process;
        process.state = line[close + 2];
        process.parent = static_cast<pid_t>(std::stol(line.substr(close + 4)));
        found[static_cast<pid_t>(std::stol(name))] = process;
    }
    return found;
}

std::vector<pid_t> descendants_of(pid_t root) {
    const auto all = processes();
    std::vector<pid_t> found{root};
    // An index loop is needed because push_back can invalidate iterators; every pid appended here
    // is scanned for its own children in a later pass.
    for (std::size_t i = 0; i < found.size(); ++i) {
        for (const auto& [pid, process] : all) {
            if (process.parent == found[i]) found.push_back(pid);
        }
    }
    // Drops the root, so only processes below it are answered.
    found.erase(found.begin());
    return found;
}

bool has_ended(pid_t pid) {
    const auto all = processes();
    const auto found = all.find(pid);
    return found == all.end() || found->second.state == 'Z' || found->second.state == 'X';
}

}  // namespace

std::vector<pid_t> kill_when_ready(const std::function<void(const std::function<void()>& ready)>& work) {
    int ends[2];
    if (::pipe(ends) != 0) return {};
    const pid_t child = ::fork();
    if (child < 0) return {};
    if (child == 0) {
        ::close(ends[0]);
        work([fd = ends[1]] {
            const char byte = 1;
            [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
        });
        ::_exit(0);
    }
    ::close(ends[1]);
    char byte = 0;
    // The parent closed its write end first, so if the child exits without calling ready the read
    // returns 0 and got_ready is false instead of blocking.
    const bool got_ready = ::read(ends[0], &byte, 1) == 1;
    ::close(ends[0]);
    // The snapshot comes before the kill, because once the child dies its children are reparented
    // and no longer appear below it.
    std::vector<pid_t> started = got_ready ? descendants_of(child) : std::vector<pid_t>{};
    ::kill(child, SIGKILL);
    // Reaps the child, retrying when a signal interrupts waitpid.
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {}
    return started;
}

bool all_end_within(const std::vector<pid_t>& processes, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        bool ended = true;
        for (const pid_t pid : processes) ended = ended && has_ended(pid);
        if (ended) return true;
        // The deadline is checked only after a full pass; an empty list returns true at once.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace zantrel::fixtures
