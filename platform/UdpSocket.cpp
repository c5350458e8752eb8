#include "platform/UdpSocket.h"

#include <cerrno>
#include <cstring>
#include <chrono>
#include <thread>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qb {

namespace {

[[noreturn]] void Fail(const char* call, int error) {
    throw ESocketError(std::string(call) + ": " + std::strerror(error), error);
}

} // namespace

TUdpSocket::~TUdpSocket() {
    Close();
    if (FWakePipe[0] >= 0) {
        ::close(FWakePipe[0]);
        ::close(FWakePipe[1]);
    }
}

int TUdpSocket::Open(int family) {
    Close();
    if (FWakePipe[0] < 0 && ::pipe2(FWakePipe, O_CLOEXEC | O_NONBLOCK) != 0) Fail("pipe", errno);
    char drain[64];
    while (::read(FWakePipe[0], drain, sizeof drain) > 0) {
    }
    int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) Fail("socket", errno);
    // Room for bursts of voice from many speakers.
    int size = 1 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    return fd;
}

void TUdpSocket::Bind(const TNetAddress& local) {
    int fd = Open(local.Sockaddr()->sa_family);
    if (::bind(fd, local.Sockaddr(), local.Length()) != 0) {
        int error = errno;
        ::close(fd);
        Fail("bind", error);
    }
    FFd = fd;
}

void TUdpSocket::Connect(const TNetAddress& peer) {
    int fd = Open(peer.Sockaddr()->sa_family);
    if (::connect(fd, peer.Sockaddr(), peer.Length()) != 0) {
        int error = errno;
        ::close(fd);
        Fail("connect", error);
    }
    FFd = fd;
}

void TUdpSocket::Close() noexcept {
    int fd = FFd.exchange(-1);
    if (fd < 0) return;
    // Wake a Receive blocked in poll, then wait for every user to let go of the descriptor.
    char byte = 0;
    [[maybe_unused]] auto n = ::write(FWakePipe[1], &byte, 1);
    while (FUsers.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::close(fd);
}

TNetAddress TUdpSocket::LocalAddress() const {
    TUse use(FUsers);
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getsockname(FFd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return {};
    return TNetAddress::FromSockaddr(reinterpret_cast<sockaddr*>(&storage), length);
}

void TUdpSocket::Send(ByteSpan datagram) {
    TUse use(FUsers);
    int fd = FFd.load();
    if (fd < 0) Fail("send", EBADF);
    if (::send(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL) < 0) Fail("send", errno);
}

void TUdpSocket::SendTo(ByteSpan datagram, const TNetAddress& peer) {
    TUse use(FUsers);
    int fd = FFd.load();
    if (fd < 0) Fail("sendto", EBADF);
    if (::sendto(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL, peer.Sockaddr(), peer.Length()) < 0)
        Fail("sendto", errno);
}

TUdpSocket::TReceiveResult TUdpSocket::Receive(MutableByteSpan buffer, std::size_t& size, TNetAddress& from,
                                               int timeoutMs) {
    TUse use(FUsers);
    for (;;) {
        int fd = FFd.load();
        if (fd < 0) return TReceiveResult::Closed;
        pollfd fds[2] = {{fd, POLLIN, 0}, {FWakePipe[0], POLLIN, 0}};
        int ready = ::poll(fds, 2, timeoutMs);
        if (ready < 0) {
            if (errno == EINTR) continue;
            Fail("poll", errno);
        }
        if (FFd.load() < 0 || (fds[1].revents & POLLIN)) return TReceiveResult::Closed;
        if (ready == 0) return TReceiveResult::Timeout;
        sockaddr_storage storage{};
        socklen_t length = sizeof storage;
        ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&storage), &length);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            Fail("recv", errno);
        }
        size = std::min(static_cast<std::size_t>(n), buffer.size());
        from = TNetAddress::FromSockaddr(reinterpret_cast<sockaddr*>(&storage), length);
        return TReceiveResult::Datagram;
    }
}

bool SplitHostPort(std::string_view text, std::string& host, std::uint16_t& port, std::uint16_t defaultPort) {
    port = defaultPort;
    std::string_view portText;
    if (!text.empty() && text.front() == '[') {
        auto close = text.find(']');
        if (close == std::string_view::npos) return false;
        host = std::string(text.substr(1, close - 1));
        std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            portText = rest.substr(1);
        }
    } else {
        auto colon = text.rfind(':');
        if (colon != std::string_view::npos && text.find(':') == colon) {
            host = std::string(text.substr(0, colon));
            portText = text.substr(colon + 1);
        } else {
            host = std::string(text); // no port, or a bare IPv6 address
        }
    }
    if (host.empty()) return false;
    if (!portText.empty() || (text.size() > 0 && text.back() == ':')) {
        if (portText.empty() || portText.size() > 5) return false;
        std::uint32_t value = 0;
        for (char c : portText) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + static_cast<std::uint32_t>(c - '0');
        }
        if (value == 0 || value > 65535) return false;
        port = static_cast<std::uint16_t>(value);
    }
    return true;
}

std::optional<TNetAddress> ResolveUdp(const std::string& host, std::uint16_t port, int& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* result = nullptr;
    std::string service = std::to_string(port);
    error = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &result);
    if (error != 0 || result == nullptr) return std::nullopt;
    // Prefer IPv4: servers of this protocol listen there.
    const addrinfo* chosen = result;
    for (const addrinfo* ai = result; ai != nullptr; ai = ai->ai_next)
        if (ai->ai_family == AF_INET) {
            chosen = ai;
            break;
        }
    TNetAddress out = TNetAddress::FromSockaddr(chosen->ai_addr, chosen->ai_addrlen);
    ::freeaddrinfo(result);
    return out;
}

} // namespace qb
