/*
 * Sends one fixed-size Message at a time over a Unix socket, with at most one descriptor attached
 * as SCM_RIGHTS data. send_message builds the control block only when a descriptor is given.
 * receive_message always leaves room for one and closes any descriptor that came with an
 * incomplete message. Both retry a call that a signal interrupted.
 */
#include "worker_channel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pdfium_worker {

bool send_message(int socket, const Message& message, int fd) {
    iovec part{const_cast<Message*>(&message), sizeof message};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (fd >= 0) {
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        cmsghdr* attached = CMSG_FIRSTHDR(&header);
        attached->cmsg_level = SOL_SOCKET;
        attached->cmsg_type = SCM_RIGHTS;
        attached->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(attached), &fd, sizeof fd);
    }
    for (;;) {
        // No SIGPIPE: a worker that died is an answer, not a reason to end the host.
        const ssize_t sent = ::sendmsg(socket, &header, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        // A short send counts as failure, so the peer sees either the whole message or none of it.
        return sent == static_cast<ssize_t>(sizeof message);
    }
}

bool receive_message(int socket, Message& message, int& fd) {
    fd = -1;
    iovec part{&message, sizeof message};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    ssize_t received = -1;
    do {
        // MSG_CMSG_CLOEXEC marks the received descriptor close-on-exec, so it does not pass into a
        // program started later.
        received = ::recvmsg(socket, &header, MSG_CMSG_CLOEXEC);
    } while (received < 0 && errno == EINTR);
    // Only an SCM_RIGHTS entry that holds exactly one int is taken; any other control entry is
    // ignored.
    for (cmsghdr* attached = CMSG_FIRSTHDR(&header); attached; attached = CMSG_NXTHDR(&header, attached)) {
        if (attached->cmsg_level == SOL_SOCKET && attached->cmsg_type == SCM_RIGHTS &&
            attached->cmsg_len == CMSG_LEN(sizeof(int)))
            std::memcpy(&fd, CMSG_DATA(attached), sizeof fd);
    }
    // MSG_TRUNC or MSG_CTRUNC means bytes or descriptors were dropped, so such a message is
    // refused even when its length matches.
    const bool whole =
        received == static_cast<ssize_t>(sizeof message) && !(header.msg_flags & (MSG_TRUNC | MSG_CTRUNC));
    // The descriptor is closed on refusal, so the caller owns fd only when true is returned.
    if (!whole && fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    return whole;
}

}  // namespace pdfium_worker
