#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for tests of the web downloads: fixed replies per path, with
// variants that are slow, announce a different length, never end, or carry another content type. Every
// connection gets one reply and is closed. Requests are recorded as "METHOD /path".

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace qb::test {

struct THttpTestRoute {
    int Status = 200;
    std::string ContentType;
    std::string Body; // sent for GET only
    // The Content-Length header; the body size when not set.
    std::optional<std::size_t> AnnouncedLength;
    bool LengthOnGet = true;           // false: GET replies carry no Content-Length (body until close)
    bool LengthOnHead = true;          // false: HEAD replies carry no Content-Length
    std::chrono::milliseconds Delay{}; // silence before the reply starts
    bool NeverEnds = false;            // GET: after the head, a byte every few ms until the client goes

    static THttpTestRoute Reply(std::string contentType, std::string body, int status = 200) {
        THttpTestRoute route;
        route.Status = status;
        route.ContentType = std::move(contentType);
        route.Body = std::move(body);
        return route;
    }
    THttpTestRoute Announcing(std::size_t length) const {
        return With([&](THttpTestRoute& r) { r.AnnouncedLength = length; });
    }
    THttpTestRoute WithoutLengthOnGet() const {
        return With([](THttpTestRoute& r) { r.LengthOnGet = false; });
    }
    THttpTestRoute WithoutLengthOnHead() const {
        return With([](THttpTestRoute& r) { r.LengthOnHead = false; });
    }
    THttpTestRoute Silent(std::chrono::milliseconds delay) const {
        return With([&](THttpTestRoute& r) { r.Delay = delay; });
    }
    THttpTestRoute Endless() const {
        return With([](THttpTestRoute& r) { r.NeverEnds = true; });
    }

private:
    template <class F> THttpTestRoute With(F change) const {
        THttpTestRoute copy = *this;
        change(copy);
        return copy;
    }
};

class THttpTestServer {
public:
    THttpTestServer();
    ~THttpTestServer();
    THttpTestServer(const THttpTestServer&) = delete;
    THttpTestServer& operator=(const THttpTestServer&) = delete;

    void SetRoute(const std::string& path, THttpTestRoute route);
    std::uint16_t Port() const noexcept { return FPort; }
    // "http://127.0.0.1:<port>"
    std::string BaseUrl() const;
    std::string Url(std::string_view path) const { return BaseUrl() + std::string(path); }

    std::vector<std::string> Requests() const;
    std::size_t RequestCount(std::string_view method, std::string_view path) const;
    // The User-Agent of the last request, "" before any.
    std::string LastUserAgent() const;

private:
    void AcceptLoop();
    void Serve(int fd);
    bool Stopping() const noexcept { return FStop.load(std::memory_order_acquire); }

    int FListenFd = -1;
    std::uint16_t FPort = 0;
    std::atomic<bool> FStop{false};
    mutable std::mutex FLock;
    std::map<std::string, THttpTestRoute> FRoutes;
    std::vector<std::string> FRequests;
    std::string FLastUserAgent;
    std::vector<int> FOpenFds;
    std::vector<std::thread> FConnections;
    std::thread FAcceptThread;
};

// A 1x1 PNG and a 2x2 JPEG.
const std::string& TestPngBytes();
const std::string& TestJpegBytes();

// Paths of AddStandardWebRoutes.
namespace webpaths {
inline constexpr std::string_view Blacklist = "/index_abuselist2.php";
inline constexpr std::string_view Png = "/banner.png";
inline constexpr std::string_view Jpeg = "/banner.jpg";
inline constexpr std::string_view SlowPng = "/slow.png";           // silent for `slowDelay`
inline constexpr std::string_view OversizedPng = "/oversized.png"; // announces and sends 51201 bytes
inline constexpr std::string_view Gif = "/banner.gif";             // a GIF content type
inline constexpr std::string_view NeverEndingPng = "/endless.png"; // HEAD fine, GET never ends
inline constexpr std::string_view NeverEndingText = "/endless.txt";
inline constexpr std::string_view Missing = "/missing.png"; // no route: 404
} // namespace webpaths

void AddStandardWebRoutes(THttpTestServer& server, const std::string& blacklist,
                          std::chrono::milliseconds slowDelay = std::chrono::milliseconds(3000));

} // namespace qb::test
