/*
 * Low-level plumbing for the single-instance Unix stream socket: building its address, binding a
 * listener, probing a path with a connect whose outcome is sorted into Probe values, and
 * delivering one encoded hand-over message. deliver connects, checks the peer's user through
 * SO_PEERCRED, sends every byte within a deadline, then waits for the holder's one-byte answer.
 * Every socket is non-blocking and close-on-exec, so each wait is a poll or a short sleep measured
 * against a steady-clock deadline.
 */
#include "platform/linux/single_instance/socket.h"

#include <poll.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/linux/base/eintr.h"
#include "platform/linux/base/system_error.h"
#include "platform/linux/single_instance/handover.h"

namespace nubrio::linux_platform::instance_socket {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A holder answers a connect at once, even while its main thread is busy (the kernel queues the
// connection); only a full backlog makes us wait.
constexpr auto kConnectDeadline = 1s;
// The whole message, up to kMaxMessageBytes, must be written within this time, however often the
// socket buffer fills.
constexpr auto kSendDeadline = 2s;
// The holder's main thread may be stopping a worker (up to a few seconds) before it reads.
constexpr auto kAcknowledgementDeadline = 6s;

// False for an empty path or one whose text plus its NUL does not fit sun_path. The zeroed tail
// lets the full sizeof address be passed to bind and connect.
bool socketAddress(const std::filesystem::path& path, sockaddr_un& address) {
    const std::string text = path.string();
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (text.empty() || text.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

// Clamped at 0 once the deadline has passed, since a negative poll timeout would mean waiting
// forever.
int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Loops over partial sends; on EAGAIN it polls for writability with the time that is left.
// MSG_NOSIGNAL turns a peer that closed into a failed send rather than SIGPIPE.
bool sendAll(int fd, const std::string& bytes, Clock::time_point deadline) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = retryOnEintr([&] { return ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL); });
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN) return false;
        pollfd waiting{fd, POLLOUT, 0};
        const int timeout = remainingMs(deadline);
        if (timeout == 0 || ::poll(&waiting, 1, timeout) <= 0) return false;
    }
    return true;
}

// Taken only for kAcknowledgement and Busy for kBusy; any other byte, end of stream or error is
// NotTaken, and running out of time is NoAnswer.
Delivery receiveAcknowledgement(int fd, Clock::time_point deadline) {
    for (;;) {
        char byte = 0;
        const ssize_t n = retryOnEintr([&] { return ::recv(fd, &byte, 1, 0); });
        if (n == 1) {
            if (byte == handover::kAcknowledgement) return Delivery::Taken;
            return byte == handover::kBusy ? Delivery::Busy : Delivery::NotTaken;
        }
        if (n == 0) return Delivery::NotTaken;
        if (errno != EAGAIN) return Delivery::NotTaken;
        pollfd waiting{fd, POLLIN, 0};
        if (remainingMs(deadline) == 0) return Delivery::NoAnswer;
        if (retryOnEintr([&] { return ::poll(&waiting, 1, remainingMs(deadline)); }) <= 0) return Delivery::NoAnswer;
    }
}

}  // namespace

bool fits(const std::filesystem::path& path) {
    sockaddr_un address;
    return socketAddress(path, address);
}

UniqueFd newSocket() { return UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)); }

bool sameUser(uid_t uid) { return uid == ::getuid(); }

// The kernel reports the peer's uid and pid as they were when the connection was made.
std::optional<ucred> peerCredentials(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
    return credentials;
}

// Only EAGAIN (a full backlog) and EINTR are retried, every 20 ms for up to kConnectDeadline,
// after which the result is Busy. ECONNREFUSED means a file nobody listens on, ENOENT no file, and
// EPROTOTYPE a socket of another type. `socket` stays open only on Connected.
Probe connectTo(const std::filesystem::path& path, UniqueFd& socket) {
    sockaddr_un address;
    if (!socketAddress(path, address)) return Probe::Failed;
    const Clock::time_point deadline = Clock::now() + kConnectDeadline;
    for (;;) {
        socket = newSocket();
        if (!socket.valid()) return Probe::Failed;
        if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            return Probe::Connected;
        const int error = errno;
        socket.reset();
        if (error == ECONNREFUSED) return Probe::Refused;
        if (error == ENOENT) return Probe::Missing;
        if (error == EPROTOTYPE) return Probe::WrongKind;
        if (error != EAGAIN && error != EINTR) return Probe::Failed;
        if (Clock::now() >= deadline) return Probe::Busy;
        std::this_thread::sleep_for(20ms);
    }
}

// An existing file at the path makes bind fail with EADDRINUSE; the error carries the path for the
// caller.
platform::Result<UniqueFd> bindTo(const std::filesystem::path& path) {
    sockaddr_un address;
    if (!socketAddress(path, address)) return systemError(ENAMETOOLONG, path.string());
    UniqueFd socket = newSocket();
    if (!socket.valid()) return systemError(errno, path.string());
    if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return systemError(errno, path.string());
    return socket;
}

// Any probe other than Connected or Busy counts as Unreachable. A peer of another user, or one
// whose credentials cannot be read, receives no bytes.
Delivery deliver(const std::filesystem::path& path, const std::string& message) {
    UniqueFd peer;
    switch (connectTo(path, peer)) {
        case Probe::Connected: break;
        case Probe::Busy: return Delivery::Busy;
        default: return Delivery::Unreachable;
    }
    const std::optional<ucred> credentials = peerCredentials(peer.get());
    if (!credentials || !sameUser(credentials->uid)) return Delivery::NotOurs;
    // The holder may close at once when busy: its answer then says so.
    if (!sendAll(peer.get(), message, Clock::now() + kSendDeadline)) {
        // MSG_DONTWAIT reads only an answer byte that has already arrived.
        char byte = 0;
        return ::recv(peer.get(), &byte, 1, MSG_DONTWAIT) == 1 && byte == handover::kBusy ? Delivery::Busy
                                                                                          : Delivery::NotTaken;
    }
    // The acknowledgement wait starts only after the last byte was sent.
    return receiveAcknowledgement(peer.get(), Clock::now() + kAcknowledgementDeadline);
}

}  // namespace nubrio::linux_platform::instance_socket
