/*
 * Implements a TCP client that waits like a blocking one but runs on a non-blocking socket. Every
 * wait polls two descriptors: the socket, and the read end of a pipe. Cancel writes one byte into
 * that pipe and nothing ever reads it out, so once Cancel is called every later wait of the object
 * ends with tcpCancelled. Connect must succeed before Send or Receive, which otherwise fail with
 * ENOTCONN. Each tcpError result stores its text in FLastError through Fail.
 */
#include "directory/TcpClient.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qb {

namespace {

using TSteady = std::chrono::steady_clock;

// poll takes an int, so the result is clamped to 0 and INT_MAX. With 1.2 ms left, rounding up
// gives 2.
int MillisecondsLeft(TSteady::time_point deadline) noexcept {
    // Rounded up, so a wait never ends before its deadline.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TSteady::now()).count();
    if (left <= 0) return 0;
    return left > 0x7fffffff ? 0x7fffffff : static_cast<int>(left);
}

struct TAddrInfoFree {
    // Lets unique_ptr release a getaddrinfo list on every return path of Connect.
    void operator()(addrinfo* info) const noexcept { freeaddrinfo(info); }
};

} // namespace

std::string_view TcpStatusText(TTcpStatus status) noexcept {
    switch (status) {
    case tcpOk:
        return "ok";
    case tcpTimeout:
        return "timed out";
    case tcpCancelled:
        return "cancelled";
    case tcpClosed:
        return "connection closed by peer";
    case tcpError:
        return "error";
    }
    // Reached only for a value outside the enumeration.
    return "?";
}

TTcpClient::TTcpClient() {
    int fds[2];
    // The write end is non-blocking, so Cancel cannot block even if the pipe were full.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw ETcpClient(std::string("TTcpClient: pipe2: ") + std::strerror(errno));
    FWakeRead.Reset(fds[0]);
    FWakeWrite.Reset(fds[1]);
}

void TTcpClient::Cancel() noexcept {
    // The byte stays in the pipe, so every later wait sees it too.
    const std::uint8_t byte = 1;
    [[maybe_unused]] auto written = ::write(FWakeWrite.Get(), &byte, 1);
}

// Returns tcpError so that callers can write "return Fail(...)" in one step.
TTcpStatus TTcpClient::Fail(std::string_view call, int error) {
    FLastError = std::string(call) + ": " + std::strerror(error);
    return tcpError;
}

TTcpStatus TTcpClient::Wait(short events, std::chrono::milliseconds timeout) {
    const auto deadline = TSteady::now() + timeout;
    for (;;) {
        pollfd fds[2] = {{FSocket.Get(), events, 0}, {FWakeRead.Get(), POLLIN, 0}};
        // Each pass, including one retried after EINTR, waits only for the time still left until
        // the shared deadline.
        const int ready = ::poll(fds, 2, MillisecondsLeft(deadline));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return Fail("poll", errno);
        }
        // A pending cancel wins even when the socket is ready in the same poll.
        if (fds[1].revents != 0) return tcpCancelled;
        if (ready == 0) {
            // Polls again if the wake-up came before the deadline, so tcpTimeout is never reported
            // early.
            if (TSteady::now() < deadline) continue;
            return tcpTimeout;
        }
        // Errors and hang-ups are reported by the call that follows.
        return tcpOk;
    }
}

TTcpStatus TTcpClient::Connect(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout) {
    // Any earlier connection is closed first.
    FSocket.Reset();
    const auto deadline = TSteady::now() + timeout;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The service is always the decimal port, so no service-name lookup is needed.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        FLastError = "getaddrinfo " + host + ": " + ::gai_strerror(rc);
        return tcpError;
    }
    std::unique_ptr<addrinfo, TAddrInfoFree> addresses(found);
    // This is the result if no address can even be tried; each later failure replaces it, so the
    // error of the last address tried is the one reported.
    TTcpStatus status = Fail("connect", EADDRNOTAVAIL);
    for (const addrinfo* a = addresses.get(); a != nullptr; a = a->ai_next) {
        TUniqueFd socket(::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
        if (!socket.Valid()) {
            status = Fail("socket", errno);
            continue;
        }
        if (::connect(socket.Get(), a->ai_addr, a->ai_addrlen) != 0) {
            if (errno != EINPROGRESS) {
                status = Fail("connect", errno);
                continue;
            }
            FSocket = std::move(socket);
            // Every address draws on the one deadline. Once it has passed, the wait is a zero-time
            // poll.
            status = Wait(POLLOUT, std::chrono::milliseconds(MillisecondsLeft(deadline)));
            if (status != tcpOk) {
                FSocket.Reset();
                // A time-out or cancel ends the whole Connect, because the shared time is gone.
                // Other failures move on to the next address.
                if (status == tcpTimeout || status == tcpCancelled) return status;
                continue;
            }
            int error = 0;
            socklen_t length = sizeof error;
            // After a non-blocking connect, SO_ERROR holds its outcome; writability alone does not
            // mean success.
            if (::getsockopt(FSocket.Get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
            if (error != 0) {
                FSocket.Reset();
                status = Fail("connect", error);
                continue;
            }
            return tcpOk;
        }
        // The connection completed at once, which can happen for example on loopback.
        FSocket = std::move(socket);
        return tcpOk;
    }
    return status;
}

TTcpStatus TTcpClient::Send(ByteSpan bytes, std::chrono::milliseconds timeout) {
    if (!FSocket.Valid()) return Fail("send", ENOTCONN);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE
        // signal.
        const ssize_t n = ::send(FSocket.Get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n >= 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return Fail("send", errno);
        // The full timeout starts again for each wait, so a slow peer can make Send last longer
        // than the timeout in total.
        if (TTcpStatus status = Wait(POLLOUT, timeout); status != tcpOk) return status;
    }
    return tcpOk;
}

TTcpStatus TTcpClient::Receive(MutableByteSpan buffer, std::size_t& received, std::chrono::milliseconds timeout) {
    received = 0;
    if (!FSocket.Valid()) return Fail("recv", ENOTCONN);
    for (;;) {
        if (TTcpStatus status = Wait(POLLIN, timeout); status != tcpOk) return status;
        // A single read: the result may be shorter than the buffer, and the caller loops for more.
        const ssize_t n = ::recv(FSocket.Get(), buffer.data(), buffer.size(), 0);
        if (n > 0) {
            received = static_cast<std::size_t>(n);
            return tcpOk;
        }
        if (n == 0) return tcpClosed;
        // A readiness report that turns out to have no data leads to another wait rather than to
        // an error.
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return Fail("recv", errno);
    }
}

} // namespace qb
