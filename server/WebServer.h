#pragma once

// The web host stand-in: a small HTTP/1.1 server for the client's blacklist download and hoster banner
// images. GET and HEAD of files under a root folder, the blacklist path answered from "blacklist.txt",
// one request per connection. Each connection is served on a thread of its own with a deadline for the
// request and a silence limit for the reply, so a slow or silent peer holds only its own thread.
//
// Threading: Start and Stop from one owning thread; the logger is called from connection threads (one
// call at a time per line, possibly concurrently across connections).

#include "platform/UniqueFd.h"
#include "server/TcpListener.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qb::server {

inline constexpr std::uint16_t DefaultWebPort = 45649;
// Served from the root's "blacklist.txt"; the same path the client asks.
inline constexpr std::string_view WebBlacklistPath = "/index_abuselist2.php";
inline constexpr std::string_view WebBlacklistFile = "blacklist.txt";
// Where the built-in banner is served when there is no root folder.
inline constexpr std::string_view BuiltInBannerPath = "/banner.png";

// "image/png" for ".png", "image/jpeg" for ".jpg" and ".jpeg", "text/plain" for ".txt" (extension in
// any letter case), "application/octet-stream" for anything else.
std::string_view WebContentType(const std::filesystem::path& file);

// The request line of a request head ("METHOD TARGET HTTP/1.x").
struct THttpRequestLine {
    std::string Method;
    std::string Target;
    std::string Version;
};
// nullopt when the first line is not three words or the version is not "HTTP/" something.
std::optional<THttpRequestLine> ParseHttpRequestLine(std::string_view head);

// Where a request target leads under a root folder. Status 200 with the real path of an existing file or
// folder (callers refuse folders); 400 for a target not starting with "/"; 403 for "." and ".." segments,
// NUL or backslash, and anything whose real path (symbolic links followed) is not inside the real root;
// 404 when nothing is there. The query is ignored; percent escapes are decoded first, so "%2e%2e" counts as
// "..". `Why` says what was wrong, for the log.
struct TWebPath {
    int Status = 404;
    std::filesystem::path File;
    std::string Why;
};
// `realRoot` must already be canonical (std::filesystem::canonical).
TWebPath ResolveWebPath(const std::filesystem::path& realRoot, std::string_view target);

// A PNG drawn in code (a 200x40 banner), served at BuiltInBannerPath without a root folder.
const std::string& BuiltInBannerPng();

struct TWebServerOptions {
    std::string ListenHost = "127.0.0.1";
    std::uint16_t ListenPort = DefaultWebPort;       // 0 picks a free port (tests)
    std::filesystem::path Root;                      // empty: the built-in empty blacklist and banner
    std::size_t MaxRequestSize = 8192;               // bytes of request head; more is refused with 431
    std::chrono::milliseconds RequestTimeout{10000}; // for the whole request head, from the connection
    std::chrono::milliseconds SendTimeout{30000};    // longest wait for the peer to take more of the reply
    std::size_t MaxConnections = 64;                 // served at once; more are refused with 503
};

class TWebServer {
public:
    using TLogger = std::function<void(const std::string& line)>;

    TWebServer(TWebServerOptions options, TLogger log = {});
    // Stops and waits for every connection thread.
    ~TWebServer();
    TWebServer(const TWebServer&) = delete;
    TWebServer& operator=(const TWebServer&) = delete;

    // Binds, listens and starts accepting; throws std::runtime_error when it cannot listen or the root is
    // not a folder.
    void Start();
    void Stop();
    std::uint16_t Port() const noexcept { return FListener.Port(); }
    // "http://HOST:PORT" of the listening socket ("[v6]" for IPv6).
    std::string BaseUrl() const;

private:
    struct TReply;
    void Serve(int socket, const std::string& peer);
    TReply Answer(const THttpRequestLine& request) const;
    void Write(const std::string& line) const;

    TWebServerOptions FOptions;
    TLogger FLog;
    std::filesystem::path FRealRoot; // canonical root, empty in built-in mode
    // Last: its threads use the members above until it stops.
    TTcpListener FListener;
};

} // namespace qb::server
