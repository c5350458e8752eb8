#pragma once

// The server-list directory stand-in: answers each TCP request with the listed servers that pass the
// request's filter. Each connection is served on a short-lived thread of its own with a deadline, so a
// silent or slow peer holds only its own thread and never longer than the peer time-out.

#include "directory/Weblist.h"
#include "platform/UniqueFd.h"
#include "server/TcpListener.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qb::server {

using TDirectoryServers = std::vector<TWeblistServer>;

// The servers file: one server a line, "ADDRESS[:PORT] COUNTRY PLAYERS/MAX FLAGS NAME" (see
// docs/DIRECTORY.md). nullopt with "line N: ..." in `error` on the first bad line.
std::optional<TDirectoryServers> ParseDirectoryServers(std::string_view text, std::string& error);
std::optional<TDirectoryServers> LoadDirectoryServers(const std::string& path, std::string& error);
std::string FormatDirectoryServers(const TDirectoryServers& servers);
// The built-in list: the local voice server and a few examples on documentation addresses.
TDirectoryServers DefaultDirectoryServers();

// Whether a server passes the filter: country area (0 any), password, players, type and name (ASCII
// letters compared without case). Values outside a filter's range pass everything.
bool MatchesWeblistFilter(const TWeblistServer& server, const TWeblistFilter& filter);
// The reply bytes: every matching server as an entry, in list order, then the final 0.
std::vector<std::uint8_t> BuildWeblistReply(const TDirectoryServers& servers, const TWeblistFilter& filter);

struct TDirectoryServerOptions {
    std::string ListenHost = "127.0.0.1";
    std::uint16_t ListenPort = DirectoryPort;    // 0 picks a free port (tests)
    std::chrono::milliseconds PeerTimeout{5000}; // whole exchange with one peer
    std::size_t MaxConnections = 64;             // served at once; more are closed at once
};

class TDirectoryServer {
public:
    using TLogger = std::function<void(const std::string& line)>;

    TDirectoryServer(TDirectoryServers servers, TDirectoryServerOptions options, TLogger log = {});
    // Stops and waits for every connection thread.
    ~TDirectoryServer();
    TDirectoryServer(const TDirectoryServer&) = delete;
    TDirectoryServer& operator=(const TDirectoryServer&) = delete;

    // Binds, listens and starts accepting; throws std::runtime_error when it cannot listen.
    void Start();
    void Stop();
    // The port listened on (the chosen one when the options asked for 0).
    std::uint16_t Port() const noexcept { return FListener.Port(); }
    // Replaces the list; requests already being answered keep the old one.
    void SetServers(TDirectoryServers servers);
    // Replies sent in full and requests refused, for tests and the log.
    std::size_t RepliesSent() const noexcept { return FReplies.load(); }
    std::size_t RequestsRefused() const noexcept { return FRefused.load(); }

private:
    void Serve(int socket, const std::string& peer);
    void Write(const std::string& line);

    TDirectoryServerOptions FOptions;
    TLogger FLog;
    std::mutex FServersLock; // guards FServers (the pointer; lists are immutable once shared)
    std::shared_ptr<const TDirectoryServers> FServers;
    std::atomic<std::size_t> FReplies{0};
    std::atomic<std::size_t> FRefused{0};
    // Last: its threads use the members above until it stops.
    TTcpListener FListener;
};

} // namespace qb::server
