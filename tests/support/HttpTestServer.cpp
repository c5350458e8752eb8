/*
 * Serves canned HTTP replies on a loopback port that the kernel picks. The constructor binds the
 * port and starts an accept thread, which gives each connection a thread of its own running Serve.
 * Serve reads one request head, records "METHOD path" and the User-Agent, looks up the route by
 * exact path, waits out its delay, writes one reply and closes the connection. Routes, the request
 * log, open sockets and connection threads are shared under FLock, and FStop, checked every poll
 * slice, lets the destructor end all threads.
 */
#include "tests/support/HttpTestServer.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace qb::test {

namespace {

// A head that reaches this size without a blank line is no longer read and is parsed as it stands.
constexpr std::size_t MaxRequestHead = 16 * 1024;
// Every wait (accept, read, delay, final drain) is cut into slices of this length, so a stop is
// seen within about 20 ms.
constexpr int PollSliceMs = 20;

// MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE. A send of zero
// bytes or any other error returns false, so callers stop writing once the client is gone.
bool SendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string ReasonFor(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

// Returns the value of the first header whose name matches case-insensitively and is directly
// followed by ':', with leading spaces dropped. A missing header gives "". For "user-agent: t/1"
// and name "User-Agent" the result is "t/1".
std::string HeaderValue(std::string_view head, std::string_view name) {
    std::size_t pos = 0;
    while ((pos = head.find("\r\n", pos)) != std::string_view::npos) {
        pos += 2;
        // On a last line without CRLF, find gives npos and substr takes the rest of the head.
        std::string_view line = head.substr(pos, head.find("\r\n", pos) - pos);
        if (line.size() > name.size() && line[name.size()] == ':') {
            bool same = true;
            for (std::size_t i = 0; i < name.size() && same; ++i)
                same = std::tolower(static_cast<unsigned char>(line[i])) ==
                       std::tolower(static_cast<unsigned char>(name[i]));
            if (same) {
                std::string_view value = line.substr(name.size() + 1);
                while (!value.empty() && value.front() == ' ')
                    value.remove_prefix(1);
                return std::string(value);
            }
        }
    }
    return {};
}

const unsigned char PngData[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
                                 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
                                 0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00, 0x0B, 0x49, 0x44, 0x41, 0x54, 0x78,
                                 0x9C, 0x63, 0x60, 0x00, 0x02, 0x00, 0x00, 0x05, 0x00, 0x01, 0x7A, 0x5E, 0xAB, 0x3F,
                                 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

const unsigned char JpegData[] = {
    0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01,
    0x00, 0x00, 0xFF, 0xDB, 0x00, 0x43, 0x00, 0x03, 0x02, 0x02, 0x02, 0x02, 0x02, 0x03, 0x02, 0x02, 0x02, 0x03,
    0x03, 0x03, 0x03, 0x04, 0x06, 0x04, 0x04, 0x04, 0x04, 0x04, 0x08, 0x06, 0x06, 0x05, 0x06, 0x09, 0x08, 0x0A,
    0x0A, 0x09, 0x08, 0x09, 0x09, 0x0A, 0x0C, 0x0F, 0x0C, 0x0A, 0x0B, 0x0E, 0x0B, 0x09, 0x09, 0x0D, 0x11, 0x0D,
    0x0E, 0x0F, 0x10, 0x10, 0x11, 0x10, 0x0A, 0x0C, 0x12, 0x13, 0x12, 0x10, 0x13, 0x0F, 0x10, 0x10, 0x10, 0xFF,
    0xDB, 0x00, 0x43, 0x01, 0x03, 0x03, 0x03, 0x04, 0x03, 0x04, 0x08, 0x04, 0x04, 0x08, 0x10, 0x0B, 0x09, 0x0B,
    0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
    0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
    0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0xFF, 0xC0, 0x00, 0x11,
    0x08, 0x00, 0x02, 0x00, 0x02, 0x03, 0x01, 0x11, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01, 0xFF, 0xC4, 0x00,
    0x14, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x08, 0xFF, 0xC4, 0x00, 0x14, 0x10, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xC4, 0x00, 0x15, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0x09, 0xFF, 0xC4, 0x00, 0x14, 0x11, 0x01, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xDA, 0x00, 0x0C,
    0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00, 0x3A, 0x03, 0x15, 0x4D, 0xFF, 0xD9};

} // namespace

// Built once on first use and kept for the life of the program, so the returned reference stays
// valid.
const std::string& TestPngBytes() {
    static const std::string bytes(reinterpret_cast<const char*>(PngData), sizeof PngData);
    return bytes;
}

const std::string& TestJpegBytes() {
    static const std::string bytes(reinterpret_cast<const char*>(JpegData), sizeof JpegData);
    return bytes;
}

// Binds port 0 on loopback so the kernel picks a free port, then reads the port back with
// getsockname. Any failure closes the socket and throws. The accept thread starts only after FPort
// is set.
THttpTestServer::THttpTestServer() {
    FListenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FListenFd < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(FListenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(FListenFd, 16) != 0 ||
        ::getsockname(FListenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(FListenFd);
        throw std::runtime_error("bind or listen failed");
    }
    FPort = ntohs(addr.sin_port);
    FAcceptThread = std::thread([this] { AcceptLoop(); });
}

// The accept thread is joined first so no connection is added afterwards. Shutting down the open
// sockets wakes a Serve blocked in send or recv; only then are the connection threads joined.
THttpTestServer::~THttpTestServer() {
    FStop.store(true, std::memory_order_release);
    FAcceptThread.join();
    {
        std::lock_guard lock(FLock);
        for (int fd : FOpenFds)
            ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& t : FConnections)
        t.join();
    ::close(FListenFd);
}

// Replaces any route of the same path. A connection that has already looked up its route keeps the
// copy it took.
void THttpTestServer::SetRoute(const std::string& path, THttpTestRoute route) {
    std::lock_guard lock(FLock);
    FRoutes[path] = std::move(route);
}

std::string THttpTestServer::BaseUrl() const {
    return "http://127.0.0.1:" + std::to_string(FPort);
}

std::vector<std::string> THttpTestServer::Requests() const {
    std::lock_guard lock(FLock);
    return FRequests;
}

std::size_t THttpTestServer::RequestCount(std::string_view method, std::string_view path) const {
    const std::string wanted = std::string(method) + " " + std::string(path);
    std::lock_guard lock(FLock);
    std::size_t count = 0;
    for (const std::string& r : FRequests)
        count += r == wanted ? 1 : 0;
    return count;
}

std::string THttpTestServer::LastUserAgent() const {
    std::lock_guard lock(FLock);
    return FLastUserAgent;
}

// Each socket and its thread are recorded together under the lock, so the destructor sees every
// socket it must shut down. Accept errors are skipped.
void THttpTestServer::AcceptLoop() {
    while (!Stopping()) {
        pollfd p{FListenFd, POLLIN, 0};
        if (::poll(&p, 1, PollSliceMs) <= 0) continue;
        int fd = ::accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(FLock);
        FOpenFds.push_back(fd);
        FConnections.emplace_back([this, fd] { Serve(fd); });
    }
}

void THttpTestServer::Serve(int fd) {
    std::string head;
    char buffer[4096];
    // Reads until the blank line that ends the head, the size limit, a stop, or the client
    // closing. A client that sends nothing keeps this loop polling until the server stops.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < MaxRequestHead && !Stopping()) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, PollSliceMs) <= 0) continue;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
    }
    std::string method, path;
    // The method is the text before the first space and the path the text up to the second space.
    // "GET /banner.png HTTP/1.1" gives "GET" and "/banner.png". With no space, both stay empty and
    // " " is recorded. A path with a query matches no route.
    if (std::size_t sp1 = head.find(' '); sp1 != std::string::npos) {
        method = head.substr(0, sp1);
        std::size_t sp2 = head.find(' ', sp1 + 1);
        path = head.substr(sp1 + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp1 - 1);
    }
    THttpTestRoute route;
    route.Status = 404;
    route.ContentType = "text/html";
    route.Body = "<html>not here</html>";
    {
        std::lock_guard lock(FLock);
        FRequests.push_back(method + " " + path);
        // Overwritten on every request, so it is "" after a request without the header.
        FLastUserAgent = HeaderValue(head, "User-Agent");
        if (auto it = FRoutes.find(path); it != FRoutes.end()) route = it->second;
    }
    // Sleeps in slices, so the delay rounds up to a multiple of 20 ms (30 ms waits 40 ms), and a
    // stop ends it within one slice.
    for (auto waited = std::chrono::milliseconds(0); waited < route.Delay && !Stopping();
         waited += std::chrono::milliseconds(PollSliceMs))
        std::this_thread::sleep_for(std::chrono::milliseconds(PollSliceMs));

    const bool get = method == "GET";
    std::string reply = "HTTP/1.1 " + std::to_string(route.Status) + " " + ReasonFor(route.Status) + "\r\n";
    if (!route.ContentType.empty()) reply += "Content-Type: " + route.ContentType + "\r\n";
    // GET uses LengthOnGet unless the route never ends; every other method uses LengthOnHead and
    // gets no body.
    const bool sendLength = get ? route.LengthOnGet && !route.NeverEnds : route.LengthOnHead;
    if (sendLength)
        reply += "Content-Length: " + std::to_string(route.AnnouncedLength.value_or(route.Body.size())) + "\r\n";
    reply += "Connection: close\r\n\r\n";
    if (!Stopping() && SendAll(fd, reply) && get) {
        if (route.NeverEnds) {
            // Sends one byte every 5 ms until a send fails or the server stops.
            while (!Stopping() && SendAll(fd, "x"))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } else {
            SendAll(fd, route.Body);
        }
    }
    ::shutdown(fd, SHUT_WR);
    // Let the client read to the end before the socket goes.
    for (int i = 0; i < 50 && !Stopping(); ++i) {
        // Waits at most 50 slices, about one second. A readable socket whose recv returns 0 or an
        // error means the client closed, which ends the wait early.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, PollSliceMs) > 0 && ::recv(fd, buffer, sizeof buffer, 0) <= 0) break;
    }
    // Removing the descriptor under the lock before close keeps the destructor from shutting down
    // a number that another socket may already reuse.
    std::lock_guard lock(FLock);
    std::erase(FOpenFds, fd);
    ::close(fd);
}

void AddStandardWebRoutes(THttpTestServer& server, const std::string& blacklist, std::chrono::milliseconds slowDelay) {
    using R = THttpTestRoute;
    server.SetRoute(std::string(webpaths::Blacklist), R::Reply("text/html", blacklist));
    server.SetRoute(std::string(webpaths::Png), R::Reply("image/png", TestPngBytes()));
    server.SetRoute(std::string(webpaths::Jpeg), R::Reply("image/jpeg", TestJpegBytes()));
    server.SetRoute(std::string(webpaths::SlowPng), R::Reply("image/png", TestPngBytes()).Silent(slowDelay));
    server.SetRoute(std::string(webpaths::OversizedPng),
                    R::Reply("image/png", TestPngBytes() + std::string(51201 - TestPngBytes().size(), '\0')));
    server.SetRoute(std::string(webpaths::Gif), R::Reply("image/gif", "GIF89a"));
    // HEAD announces 1000 bytes; GET streams bytes with no length header.
    server.SetRoute(std::string(webpaths::NeverEndingPng), R::Reply("image/png", "").Announcing(1000).Endless());
    // HEAD announces Content-Length 0 from the empty body; GET streams with no length header.
    server.SetRoute(std::string(webpaths::NeverEndingText), R::Reply("text/plain", "").Endless());
}

} // namespace qb::test
