// A real HTTP server on 127.0.0.1 for the updater's tests: routes are set up
// first, then the server listens on a free port until the test ends.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

namespace zantrel::testing {

// A proxy from the environment must never carry loopback requests elsewhere.
// Called before any server thread runs.
inline void keep_loopback_off_proxies() {
    ::setenv("no_proxy", "127.0.0.1", 1);
    ::setenv("NO_PROXY", "127.0.0.1", 1);
}

class LoopbackServer {
public:
    LoopbackServer() { keep_loopback_off_proxies(); }

    httplib::Server& routes() { return server_; }

    void start() {
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("could not bind a loopback port");
        // The socket already listens, so requests queue until the loop accepts them.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() only ends a loop that has begun; a test may end before any request.
        while (!server_.is_running()) std::this_thread::yield();
    }

    ~LoopbackServer() {
        if (thread_.joinable()) {
            server_.stop();
            thread_.join();
        }
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

// A socket on a free loopback port; `listening` makes the kernel accept
// connections on it (nothing reads them), otherwise connections are refused.
class LoopbackSocket {
public:
    explicit LoopbackSocket(bool listening) {
        keep_loopback_off_proxies();
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            (listening && ::listen(fd_, 64) != 0) ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("could not reserve a loopback port");
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackSocket() { ::close(fd_); }
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A loopback address where nothing answers: the port stays bound (so no one
// else takes it) but never listens, so connections are refused.
class RefusingPort : public LoopbackSocket {
public:
    RefusingPort() : LoopbackSocket(false) {}
};

// A loopback server that takes every connection and then says nothing: the
// kernel completes the connections on the listening socket, and nothing ever
// reads the request or answers it.
class SilentServer : public LoopbackSocket {
public:
    SilentServer() : LoopbackSocket(true) {}
};

}  // namespace zantrel::testing
