#pragma once

// A UDP socket. A client socket is connect()ed to its server, so only that peer's datagrams arrive
// and send errors (ECONNREFUSED) are reported; a server socket is bound and talks to many peers.
// Receive may run on one thread while Send runs on another; Close from any thread wakes a
// blocked Receive.

#include "base/Bytes.h"
#include "base/Exception.h"
#include "platform/NetAddress.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qb {

// A socket failure with the system's error number.
class ESocketError : public Exception {
public:
    ESocketError(const std::string& message, int errorCode) : Exception(message), FErrorCode(errorCode) {}
    std::string_view ClassName() const noexcept override { return "ESocketError"; }
    int ErrorCode() const noexcept { return FErrorCode; }

private:
    int FErrorCode;
};

class TUdpSocket {
public:
    enum class TReceiveResult { Datagram, Timeout, Closed };

    TUdpSocket() = default;
    ~TUdpSocket();
    TUdpSocket(const TUdpSocket&) = delete;
    TUdpSocket& operator=(const TUdpSocket&) = delete;

    // Binds to `local` (port 0: an ephemeral port). ESocketError on failure.
    void Bind(const TNetAddress& local);
    // Opens a socket of the peer's family and connect()s it to `peer`.
    void Connect(const TNetAddress& peer);
    void Close() noexcept;
    bool IsOpen() const noexcept { return FFd.load() >= 0; }

    // The address the socket is bound to (after Bind or Connect).
    TNetAddress LocalAddress() const;

    // Sends to the connected peer. ESocketError on failure (ECONNREFUSED after an ICMP refusal).
    void Send(ByteSpan datagram);
    // Sends to `peer` (bound sockets).
    void SendTo(ByteSpan datagram, const TNetAddress& peer);
    // Waits up to timeoutMs (-1: no limit) for one datagram of at most buffer.size() bytes; a longer
    // one is cut. `size` and `from` describe it.
    TReceiveResult Receive(MutableByteSpan buffer, std::size_t& size, TNetAddress& from, int timeoutMs);

private:
    // A new descriptor of `family`; published in FFd by the caller once it is bound or connected.
    int Open(int family);
    // Counts the calling thread as a user for its lifetime.
    class TUse {
    public:
        explicit TUse(std::atomic<int>& users) noexcept : FUsers(users) { ++FUsers; }
        ~TUse() { --FUsers; }
        TUse(const TUse&) = delete;
        TUse& operator=(const TUse&) = delete;

    private:
        std::atomic<int>& FUsers;
    };

    std::atomic<int> FFd{-1};
    int FWakePipe[2] = {-1, -1}; // Close writes here to wake a blocked Receive
    // Threads inside Receive, Send or SendTo. Close waits for it to reach zero before it closes the
    // descriptor, so a descriptor is never closed (and its number reused) under a thread using it.
    mutable std::atomic<int> FUsers{0};
};

// Parses "host:port", "[v6]:port" or "host" (then `defaultPort`). No resolution.
bool SplitHostPort(std::string_view text, std::string& host, std::uint16_t& port, std::uint16_t defaultPort);

// Resolves a host name or numeric address to its first UDP address. Returns the getaddrinfo error
// code (EAI_NONAME, EAI_AGAIN, ...) in `error` on failure.
std::optional<TNetAddress> ResolveUdp(const std::string& host, std::uint16_t port, int& error);

} // namespace qb
