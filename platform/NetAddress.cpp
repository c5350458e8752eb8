#include "platform/NetAddress.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>

namespace qb {

TNetAddress::TNetAddress() noexcept : FStorage{}, FLength(0) {}

std::optional<TNetAddress> TNetAddress::FromIp(std::string_view ip, std::uint16_t port) {
    std::string text(ip);
    TNetAddress out;
    sockaddr_in v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        std::memcpy(&out.FStorage, &v4, sizeof v4);
        out.FLength = sizeof v4;
        return out;
    }
    sockaddr_in6 v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        std::memcpy(&out.FStorage, &v6, sizeof v6);
        out.FLength = sizeof v6;
        return out;
    }
    return std::nullopt;
}

TNetAddress TNetAddress::FromSockaddr(const sockaddr* addr, socklen_t length) noexcept {
    TNetAddress out;
    if (addr != nullptr && length > 0 && static_cast<std::size_t>(length) <= sizeof out.FStorage) {
        std::memcpy(&out.FStorage, addr, static_cast<std::size_t>(length));
        out.FLength = length;
    }
    return out;
}

std::uint16_t TNetAddress::Port() const noexcept {
    if (FStorage.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&FStorage)->sin_port);
    if (FStorage.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&FStorage)->sin6_port);
    return 0;
}

std::string TNetAddress::Host() const {
    char buf[INET6_ADDRSTRLEN] = {};
    if (FLength == 0) return {};
    if (FStorage.ss_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&FStorage)->sin_addr, buf, sizeof buf);
    else if (FStorage.ss_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&FStorage)->sin6_addr, buf, sizeof buf);
    return buf;
}

std::string TNetAddress::ToString() const {
    if (FLength == 0) return {};
    std::string host = Host();
    if (FStorage.ss_family == AF_INET6) host = "[" + host + "]";
    return host + ":" + std::to_string(Port());
}

bool operator==(const TNetAddress& a, const TNetAddress& b) noexcept {
    return a.FLength == b.FLength && std::memcmp(&a.FStorage, &b.FStorage, static_cast<std::size_t>(a.FLength)) == 0;
}

} // namespace qb
