#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>

namespace qb {

// A UDP peer: an IPv4 or IPv6 address with a port, as the socket layer gives and takes it.
class TNetAddress {
public:
    TNetAddress() noexcept;
    // Parses a numeric address ("127.0.0.1", "::1"); no name resolution.
    static std::optional<TNetAddress> FromIp(std::string_view ip, std::uint16_t port);
    static TNetAddress FromSockaddr(const sockaddr* addr, socklen_t length) noexcept;

    const sockaddr* Sockaddr() const noexcept { return reinterpret_cast<const sockaddr*>(&FStorage); }
    socklen_t Length() const noexcept { return FLength; }
    bool IsSet() const noexcept { return FLength != 0; }
    std::uint16_t Port() const noexcept;
    // "1.2.3.4:8767" or "[::1]:8767"; empty when unset.
    std::string ToString() const;
    // The address without the port.
    std::string Host() const;

    friend bool operator==(const TNetAddress& a, const TNetAddress& b) noexcept;

private:
    sockaddr_storage FStorage;
    socklen_t FLength;
};

} // namespace qb
