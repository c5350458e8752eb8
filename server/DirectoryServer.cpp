/*
 * Serves the server-list directory. A text list of servers is parsed into TWeblistServer entries
 * and held behind a shared pointer, and each TCP connection from TTcpListener is answered in Serve
 * with the entries that pass the request's filter. A peer sends one length byte and then that many
 * request bytes. It gets back the matching entries followed by a 0 byte, and then its read side
 * ends. All socket I/O with one peer shares a single deadline, and the listener's wake descriptor
 * is passed to every wait. SetServers can swap the list at any time; a request already in progress
 * keeps the list it copied.
 */
#include "server/DirectoryServer.h"

#include "base/AsciiText.h"
#include "directory/ConnectInfo.h"
#include "directory/Countries.h"
#include "platform/NetAddress.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace qb::server {

namespace {

using TSteady = std::chrono::steady_clock;

// Splits off the next blank-separated word of `rest`.
std::string_view NextWord(std::string_view& rest) {
    // Leading blanks are trimmed here and the separator is left in `rest` for the next call to
    // trim: for "a  b" the word is "a" and rest is "  b".
    rest = Trim(rest, TBlanks::Whitespace);
    std::size_t end = rest.find_first_of(" \t");
    std::string_view word = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    return word;
}

// Succeeds only when from_chars consumes all of `text` and the value fits T. "12x", an empty text
// and a number beyond T's range all fail, and a leading '+' is refused.
template <class T> bool ParseNumber(std::string_view text, T& value) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

std::optional<std::uint32_t> ParseIpv4(const std::string& text) {
    in_addr address{};
    // inet_pton with AF_INET takes only dotted four-part decimal. The result is turned into host
    // byte order, so the address compares and prints in its written order.
    if (::inet_pton(AF_INET, text.c_str(), &address) != 1) return std::nullopt;
    return ntohl(address.s_addr);
}

// Reads exactly `out.size()` bytes before the deadline.
bool ReadFully(int fd, MutableByteSpan out, int wake, TSteady::time_point deadline) {
    std::size_t got = 0;
    // An empty span, which a request length of 0 gives, returns true at once without waiting.
    while (got < out.size()) {
        // A false WaitFor ends the read as incomplete.
        if (!WaitFor(fd, POLLIN, wake, deadline)) return false;
        const ssize_t n = ::recv(fd, out.data() + got, out.size() - got, 0);
        // The peer closed its side before `out` was filled.
        if (n == 0) return false;
        if (n < 0) {
            // Interruptions and spurious readiness go back to waiting instead of failing.
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool WriteFully(int fd, ByteSpan bytes, int wake, TSteady::time_point deadline) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // Each pass sends first and waits only when the socket takes nothing. MSG_NOSIGNAL makes a
        // closed peer give an error return instead of raising SIGPIPE.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n >= 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        if (!WaitFor(fd, POLLOUT, wake, deadline)) return false;
    }
    return true;
}

} // namespace

std::optional<TDirectoryServers> ParseDirectoryServers(std::string_view text, std::string& error) {
    TDirectoryServers servers;
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        // Counted before blank and comment lines are skipped, so error numbers match the lines as
        // the user sees them in the file.
        ++lineNumber;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without '\n' is still read; after it `text` is empty and the loop ends.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        line = Trim(line, TBlanks::Whitespace);
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        // Builds the "line N: ..." message and returns nullopt, which converts to the function's
        // optional result.
        const auto fail = [&](const std::string& message) {
            error = "line " + std::to_string(lineNumber) + ": " + message;
            return std::nullopt;
        };

        TWeblistServer server;
        std::string_view rest = line;
        const std::string_view address = NextWord(rest);
        const std::string_view country = NextWord(rest);
        const std::string_view players = NextWord(rest);
        const std::string_view flags = NextWord(rest);
        // The name is everything after the fourth word, so it may contain spaces. A line with
        // fewer than five words also fails here, because the earlier words then use up the whole
        // line and leave the name empty.
        const std::string_view name = Trim(rest, TBlanks::Whitespace);
        if (name.empty()) return fail("want ADDRESS[:PORT] COUNTRY PLAYERS/MAX FLAGS NAME");

        const std::size_t colon = address.find(':');
        auto ip = ParseIpv4(std::string(address.substr(0, colon)));
        if (!ip) return fail("bad IPv4 address " + std::string(address));
        server.Ip = *ip;
        server.Port = DefaultServerPort;
        if (colon != std::string_view::npos &&
            (!ParseNumber(address.substr(colon + 1), server.Port) || server.Port == 0))
            return fail("bad port in " + std::string(address));

        if (!ParseNumber(country, server.Country)) return fail("bad country code " + std::string(country));

        // The split is at the first slash: "12/32" reads as 12 online of 32, while "12" and "12/"
        // both fail.
        const std::size_t slash = players.find('/');
        if (slash == std::string_view::npos || !ParseNumber(players.substr(0, slash), server.Players) ||
            !ParseNumber(players.substr(slash + 1), server.MaxPlayers))
            return fail("bad players " + std::string(players) + " (want ONLINE/MAX)");

        // Flags apply from left to right. "password" and "dedicated" set bits and "public" clears
        // the dedicated bit, so "dedicated,public" ends up public. An empty word, as in "a,,b", is
        // an unknown flag. "-" leaves the flags as TWeblistServer starts them.
        if (flags != "-") {
            std::string_view words = flags;
            while (!words.empty()) {
                const std::size_t comma = words.find(',');
                const std::string_view word = words.substr(0, comma);
                words = comma == std::string_view::npos ? std::string_view() : words.substr(comma + 1);
                if (word == "password")
                    server.Flags |= wsfPassword;
                else if (word == "dedicated")
                    server.Flags |= wsfDedicated;
                else if (word == "public")
                    server.Flags &= static_cast<std::uint16_t>(~wsfDedicated);
                else
                    return fail("unknown flag " + std::string(word) + " (want password, dedicated, public or -)");
            }
        }
        server.Name = std::string(name);
        servers.push_back(std::move(server));
    }
    return servers;
}

std::optional<TDirectoryServers> LoadDirectoryServers(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // errno comes from the failed open, giving "PATH: cannot open: reason".
        error = path + ": cannot open: " + std::strerror(errno);
        return std::nullopt;
    }
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto servers = ParseDirectoryServers(text, error);
    // Parse errors get the path in front, as "PATH: line N: ...".
    if (!servers) error = path + ": " + error;
    return servers;
}

std::string FormatDirectoryServers(const TDirectoryServers& servers) {
    std::ostringstream out;
    // The heading row starts with '#', so the parser skips it; its columns line up with the
    // padding below.
    out << "# ADDRESS[:PORT]      COUNTRY  PLAYERS/MAX  FLAGS               NAME\n";
    for (const TWeblistServer& s : servers) {
        std::string flags;
        // Flags are written in words the parser reads back: "dedicated", "password", both joined
        // by a comma, or "public" when neither bit is set. The port is always written, even when
        // it is the default.
        if (s.Flags & wsfDedicated) flags = "dedicated";
        if (s.Flags & wsfPassword) flags += flags.empty() ? "password" : ",password";
        if (flags.empty()) flags = "public";
        std::string address = FormatIpv4(s.Ip) + ":" + std::to_string(s.Port);
        std::string players = std::to_string(s.Players) + "/" + std::to_string(s.MaxPlayers);
        out << address << std::string(address.size() < 21 ? 21 - address.size() : 1, ' ') << s.Country << "     "
            << players << std::string(players.size() < 13 ? 13 - players.size() : 1, ' ') << flags
            << std::string(flags.size() < 20 ? 20 - flags.size() : 1, ' ') << s.Name << "\n";
    }
    return out.str();
}

TDirectoryServers DefaultDirectoryServers() {
    std::string error;
    // The first entry is the voice server stand-in with its defaults, so the list leads somewhere.
    auto servers = ParseDirectoryServers("127.0.0.1:8767      4428  0/64   dedicated           Quillback local server\n"
                                         "192.0.2.10:8767     4259  12/32  public              ~~ Tea Room ~~\n"
                                         "198.51.100.7:8767   3119  3/16   dedicated,password  语音大厅\n"
                                         "203.0.113.25:9000   2457  50/50  public              Full House\n"
                                         "198.51.100.80:8767  5112  0/8    public,password     Koala Den\n"
                                         "203.0.113.99:8767   9999  7/100  dedicated           [NL] Night Owls\n",
                                         error);
    // A parse failure gives an empty list instead of an error.
    return servers ? *servers : TDirectoryServers{};
}

bool MatchesWeblistFilter(const TWeblistServer& server, const TWeblistFilter& filter) {
    // Each test returns false at the first mismatch; CountryInArea decides which countries a
    // filter's area covers.
    if (!CountryInArea(server.Country, filter.Country)) return false;
    const bool password = (server.Flags & wsfPassword) != 0;
    if ((filter.PasswordFilter == wpfWithPassword && !password) ||
        (filter.PasswordFilter == wpfWithoutPassword && password))
        return false;
    switch (filter.PlayerFilter) {
    case wplEmpty:
        if (server.Players != 0) return false;
        break;
    case wplAtLeast:
        if (server.Players < filter.PlayerCount) return false;
        break;
    // wplAtMost compares the server's capacity, not its online count: with PlayerCount 16, a 3/16
    // server passes and a 0/64 one does not.
    case wplAtMost:
        if (server.MaxPlayers > filter.PlayerCount) return false;
        break;
    // A server whose maximum is 0 is never full; 50/50 is full and 49/50 is not.
    case wplFull:
        if (server.MaxPlayers == 0 || server.Players < server.MaxPlayers) return false;
        break;
    default:
        break;
    }
    const bool dedicated = (server.Flags & wsfDedicated) != 0;
    if ((filter.TypeFilter == wtfDedicated && !dedicated) || (filter.TypeFilter == wtfPublic && dedicated))
        return false;
    if (filter.NameFilter == wnfContains && !ContainsIgnoringCase(server.Name, filter.NameText)) return false;
    // The length test comes first, so substr takes a prefix exactly as long as NameText: "koa"
    // matches "Koala Den".
    if (filter.NameFilter == wnfStartsWith &&
        !(server.Name.size() >= filter.NameText.size() &&
          SameTextIgnoringCase(std::string_view(server.Name).substr(0, filter.NameText.size()), filter.NameText)))
        return false;
    return true;
}

std::vector<std::uint8_t> BuildWeblistReply(const TDirectoryServers& servers, const TWeblistFilter& filter) {
    std::vector<std::uint8_t> reply;
    for (const TWeblistServer& server : servers) {
        if (!MatchesWeblistFilter(server, filter)) continue;
        // Each entry is sized by WeblistServerWireSize, the vector grows by exactly that much, and
        // the writer fills only the new tail. The entries therefore sit back to back in list
        // order.
        const std::size_t at = reply.size();
        reply.resize(at + WeblistServerWireSize(server));
        TByteWriter writer(MutableByteSpan(reply).subspan(at));
        WriteWeblistServer(writer, server);
    }
    // The closing 0 is sent even when nothing matches, so an empty answer is one byte long.
    reply.push_back(0);
    return reply;
}

// ---- The server ----

TDirectoryServer::TDirectoryServer(TDirectoryServers servers, TDirectoryServerOptions options, TLogger log)
    : FOptions(std::move(options)), FLog(std::move(log)),
      FServers(std::make_shared<const TDirectoryServers>(std::move(servers))),
      FListener(
          TTcpListenerOptions{FOptions.ListenHost, FOptions.ListenPort, FOptions.MaxConnections},
          [this](int socket, const std::string& peer) { Serve(socket, peer); },
          [this](int, const std::string&) { ++FRefused; }, [this](const std::string& line) { Write(line); }) {}

TDirectoryServer::~TDirectoryServer() {
    // Stop runs before any member is destroyed, so connection threads end while FServers and FLog
    // still exist.
    Stop();
}

void TDirectoryServer::Write(const std::string& line) {
    if (FLog) FLog(line);
}

void TDirectoryServer::SetServers(TDirectoryServers servers) {
    // The new list is built outside the lock and only the pointer swap is guarded. A Serve that
    // already copied the old pointer keeps that list alive until it is done.
    auto list = std::make_shared<const TDirectoryServers>(std::move(servers));
    std::lock_guard lock(FServersLock);
    FServers = std::move(list);
}

void TDirectoryServer::Start() {
    // A second Start while already listening does nothing.
    if (FListener.Listening()) return;
    FListener.Start();
    // The port comes from FListener rather than from the options, so a configured port of 0 logs
    // the port actually bound.
    Write("listening on " + FOptions.ListenHost + ":" + std::to_string(FListener.Port()) + " with " +
          std::to_string(FServers->size()) + " servers");
}

void TDirectoryServer::Stop() {
    FListener.Stop();
}

void TDirectoryServer::Serve(int fd, const std::string& peer) {
    // One deadline covers reading the request and writing the reply together, not each step
    // separately.
    const auto deadline = TSteady::now() + FOptions.PeerTimeout;
    const int wake = FListener.WakeFd();
    std::uint8_t length = 0;
    std::vector<std::uint8_t> body;
    // The request is one length byte followed by that many bytes, so a body is 0..255 bytes long.
    bool read = ReadFully(fd, MutableByteSpan(&length, 1), wake, deadline);
    if (read) {
        body.resize(length);
        read = ReadFully(fd, body, wake, deadline);
    }
    if (!read) {
        ++FRefused;
        Write(peer + ": no complete request in time");
        return;
    }
    auto request = ParseWeblistRequest(body);
    if (!request) {
        ++FRefused;
        Write(peer + ": bad request of " + std::to_string(length) + " bytes");
        return;
    }
    std::shared_ptr<const TDirectoryServers> servers;
    {
        std::lock_guard lock(FServersLock);
        // Only the pointer copy happens under the lock. The reply is built from the copy, so a
        // SetServers call in the meantime does not change this answer.
        servers = FServers;
    }
    const std::vector<std::uint8_t> reply = BuildWeblistReply(*servers, request->Filter);
    // A reply that cannot be written in time is logged but counted neither as sent nor as refused.
    if (!WriteFully(fd, reply, wake, deadline)) {
        Write(peer + ": reply not taken in time");
        return;
    }
    ::shutdown(fd, SHUT_WR);
    // Counted only once the whole reply is written and the write side is shut, which tells the
    // peer the list has ended.
    ++FReplies;
    const TWeblistFilter& f = request->Filter;
    Write(peer + ": country " + std::to_string(f.Country) + " password " + std::to_string(f.PasswordFilter) +
          " players " + std::to_string(f.PlayerFilter) + "/" + std::to_string(f.PlayerCount) + " type " +
          std::to_string(f.TypeFilter) + " name " + std::to_string(f.NameFilter) + " \"" + f.NameText +
          "\": " + std::to_string(reply.size()) + " bytes");
}

} // namespace qb::server
