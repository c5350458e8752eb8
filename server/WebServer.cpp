/*
 * Serves files over HTTP/1.1, one request per connection, either from a canonical root folder or,
 * without one, as an empty blacklist and a banner PNG drawn in code. The listener hands each
 * accepted socket to Serve. Serve reads the request head under one deadline, parses it with
 * ParseHttpRequestLine and, for GET or HEAD, asks Answer, which maps the target through
 * ResolveWebPath and opens the file. Serve then sends the header and the body, or the file in
 * chunks, through SendAll. Last, it logs one line through Write, half-closes the socket and drains
 * what the peer still sends. FRealRoot is set by Start before the listener runs and is only read
 * by connection threads.
 */
#include "server/WebServer.h"

#include "base/AsciiText.h"
#include "platform/NetAddress.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qb::server {

// Not on cpp-httplib: Debian's build (0.11) gives a slow peer a fresh timeout for every read rather than one
// deadline for the whole request head, queues connections beyond a limit instead of answering 503, and
// answers 400 or 404 where this server says 505, 405 with Allow, 431 and 408. What is left here is a
// request line and a file: too little to trade those for.

namespace fs = std::filesystem;

namespace {

using TSteady = std::chrono::steady_clock;

// Time given to a peer to read the reply to its end and close, before the socket goes: closing with
// unread request bytes would reset the connection under a reply not yet read.
constexpr std::chrono::milliseconds LingerTime{1000};
// Size of each read from a served file. One buffer of this size is allocated per file reply, and
// each chunk is sent in full through SendAll before the next read.
constexpr std::size_t FileChunk = 64 * 1024;

// Sends all of `data`; each wait for the peer may last `silence`.
bool SendAll(int fd, std::string_view data, int wake, std::chrono::milliseconds silence) {
    while (!data.empty()) {
        // Loops because send may take only part of the data: the sent prefix is dropped and the
        // rest retried. MSG_NOSIGNAL makes a peer that has gone away fail the call with an error
        // instead of raising SIGPIPE.
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n >= 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        // An interrupted call is retried at once. Any error other than a full send buffer ends the
        // send.
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        // The send buffer is full, so wait for room with a fresh silence limit for each wait. A
        // peer that keeps taking bytes slowly is therefore never cut off by total time. A false
        // from WaitFor gives up the reply.
        if (!WaitFor(fd, POLLOUT, wake, TSteady::now() + silence)) return false;
    }
    return true;
}

// Control characters of a peer's text would forge log lines.
std::string Printable(std::string_view text) {
    // Replaces bytes below 0x20 and DEL with '?' and keeps every other byte, including those of
    // 0x80 and above. A 300-byte target is logged as its first 200 bytes followed by "...".
    constexpr std::size_t MaxShown = 200;
    std::string out;
    for (char c : text.substr(0, MaxShown))
        out += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
    if (text.size() > MaxShown) out += "...";
    return out;
}

// Used for the status line and for error bodies; any status not listed gets "Error".
std::string_view ReasonPhrase(int status) noexcept {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 431:
        return "Request Header Fields Too Large";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Error";
    }
}

// Returns the value of one hexadecimal digit in either letter case, or -1 for anything else.
int HexValue(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    c = LowerAscii(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// nullopt for a "%" not followed by two hexadecimal digits.
std::optional<std::string> PercentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // A '%' needs two more characters. For "%4" at the end of the text, i + 2 equals the size
        // and decoding fails. "%41" becomes "A", and i then skips both digits.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = HexValue(text[i + 1]);
        const int low = HexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // "%00" decodes to a NUL byte, which ResolveWebPath refuses afterwards.
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// Compares whole path elements, not characters. So root /srv/www does not contain /srv/www2/a,
// because the element "www" differs from "www2". A path equal to the root counts as inside.
bool InsideRoot(const fs::path& realRoot, const fs::path& real) {
    auto r = realRoot.begin();
    auto p = real.begin();
    for (; r != realRoot.end(); ++r, ++p) {
        if (r->empty()) continue; // the trailing "" of a root written with a final separator
        if (p == real.end() || *p != *r) return false;
    }
    return true;
}

// ---- The built-in banner: a small PNG written with stored (uncompressed) deflate blocks ----

std::uint32_t Crc32(std::string_view bytes, std::uint32_t crc = 0) {
    // Table of the 256 per-byte remainders, built once on the first call.
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    // Inverting on entry and on exit lets a running CRC be passed back in: Crc32(b, Crc32(a))
    // equals the CRC of a followed by b.
    crc = ~crc;
    for (char b : bytes)
        crc = table[(crc ^ static_cast<unsigned char>(b)) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// The Adler-32 checksum that ends a zlib stream. Both sums are reduced after every byte, so they
// stay below 65521. A single byte 0x01 gives a = 2 and b = 2, so the result is 0x00020002.
std::uint32_t Adler32(std::string_view bytes) {
    constexpr std::uint32_t Mod = 65521;
    std::uint32_t a = 1, b = 0;
    for (char c : bytes) {
        a = (a + static_cast<unsigned char>(c)) % Mod;
        b = (b + a) % Mod;
    }
    return (b << 16) | a;
}

// Writes the most significant byte first, as PNG lengths, sizes and CRCs require.
void PutBigEndian32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

// A PNG chunk is length, type, data and CRC. The CRC covers the type and the data but not the
// length, hence the separate typed string.
void PutChunk(std::string& png, std::string_view type, std::string_view data) {
    PutBigEndian32(png, static_cast<std::uint32_t>(data.size()));
    std::string typed(type);
    typed += data;
    png += typed;
    PutBigEndian32(png, Crc32(typed));
}

// A zlib stream of stored blocks: valid for every inflater, and the banner is small enough uncompressed.
std::string StoredZlib(std::string_view raw) {
    // A stored block holds at most 65535 bytes, since its length field is 16 bits.
    constexpr std::size_t MaxStored = 65535;
    std::string out("\x78\x01", 2);
    // A do-while, so even empty input yields one final, empty block. The banner's 24040 bytes fit
    // in one block: LEN 24040 is written as E8 5D and its complement NLEN as 17 A2, both
    // little-endian.
    do {
        const std::size_t n = std::min(raw.size(), MaxStored);
        out += static_cast<char>(n == raw.size() ? 1 : 0); // BFINAL on the last block, BTYPE 00
        out += static_cast<char>(n & 0xFF);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(~n & 0xFF);
        out += static_cast<char>((~n >> 8) & 0xFF);
        out.append(raw.substr(0, n));
        raw.remove_prefix(n);
    } while (!raw.empty());
    return out;
}

std::string DrawBannerPng() {
    constexpr int Width = 200, Height = 40;
    std::string raw;
    // Each row is one filter-type byte followed by three bytes per pixel: 40 * (1 + 600) = 24040
    // bytes.
    raw.reserve(static_cast<std::size_t>(Height) * (1 + Width * 3));
    for (int y = 0; y < Height; ++y) {
        raw += '\0'; // filter: none
        for (int x = 0; x < Width; ++x) {
            // A teal-to-blue gradient, a light frame and a ring with a tail at the left.
            int r = 20 + x / 10, g = 120 - x / 4, b = 140 + x / 3;
            // Later layers override earlier ones: the stripe over the ring and tail, those over
            // the frame, and the frame over the gradient. At x = 199 the gradient gives r 39, g 71
            // and b 206, so at this size every value already lies within 0..255.
            const bool frame = x < 2 || y < 2 || x >= Width - 2 || y >= Height - 2;
            // Distance from (20, 19.5). The half row puts the ring's centre between rows 19 and
            // 20.
            const double distance = std::hypot(x - 20.0, y - 19.5);
            const bool ring = distance >= 9.0 && distance <= 13.0;
            const bool tail = x >= 24 && x <= 32 && y - x >= -10 && y - x <= -6 && y >= 24;
            // (x / 6) % 4 != 3 cuts each stripe into 18-pixel dashes with 6-pixel gaps.
            const bool stripe =
                x >= 44 && x < Width - 10 && (y == 14 || y == 15 || y == 24 || y == 25) && (x / 6) % 4 != 3;
            if (frame) r = g = b = 230;
            if (ring || tail) r = 250, g = 250, b = 250;
            if (stripe) r = 200, g = 230, b = 240;
            raw += static_cast<char>(std::clamp(r, 0, 255));
            raw += static_cast<char>(std::clamp(g, 0, 255));
            raw += static_cast<char>(std::clamp(b, 0, 255));
        }
    }
    // PNG signature, then IHDR, then one IDAT holding the zlib stream with its Adler-32 appended
    // big-endian, then an empty IEND.
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    PutBigEndian32(header, Width);
    PutBigEndian32(header, Height);
    header += std::string("\x08\x02\x00\x00\x00", 5); // 8 bits, RGB, deflate, no filter set, no interlace
    PutChunk(png, "IHDR", header);
    std::string zlib = StoredZlib(raw);
    PutBigEndian32(zlib, Adler32(raw));
    PutChunk(png, "IDAT", zlib);
    PutChunk(png, "IEND", {});
    return png;
}

} // namespace

std::string_view WebContentType(const fs::path& file) {
    // Only the letter case of the extension is folded; a file without an extension gets
    // application/octet-stream.
    const std::string extension = LowerAscii(file.extension().string());
    if (extension == ".png") return "image/png";
    if (extension == ".jpg" || extension == ".jpeg") return "image/jpeg";
    if (extension == ".txt") return "text/plain";
    return "application/octet-stream";
}

std::optional<THttpRequestLine> ParseHttpRequestLine(std::string_view head) {
    // Only the first line counts. Without a newline the whole head is taken as the line, and a
    // trailing CR is dropped.
    std::string_view line = head.substr(0, head.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    THttpRequestLine request;
    const std::size_t first = line.find(' ');
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t second = line.find(' ', first + 1);
    // Exactly two spaces are allowed. "GET /a HTTP/1.1" splits into three words. "GET  /a
    // HTTP/1.1" gives an empty target and is refused below, and a fourth word fails here.
    if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) return std::nullopt;
    request.Method = line.substr(0, first);
    request.Target = line.substr(first + 1, second - first - 1);
    request.Version = line.substr(second + 1);
    if (request.Method.empty() || request.Target.empty() || !request.Version.starts_with("HTTP/")) return std::nullopt;
    const auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; };
    // Checked after the split, over the whole line. A tab counts as a control character, so a tab
    // in place of a space is refused.
    if (std::any_of(line.begin(), line.end(), control)) return std::nullopt;
    return request;
}

TWebPath ResolveWebPath(const fs::path& realRoot, std::string_view target) {
    TWebPath result;
    const auto refuse = [&](int status, std::string why) {
        result.Status = status;
        result.Why = std::move(why);
        return result;
    };
    // The query is cut before decoding, so an escaped "%3F" stays part of the name.
    target = target.substr(0, target.find('?'));
    if (target.empty() || target.front() != '/') return refuse(400, "not a path");
    const std::optional<std::string> decoded = PercentDecode(target);
    if (!decoded) return refuse(400, "bad percent escape");
    if (decoded->find('\0') != std::string::npos || decoded->find('\\') != std::string::npos)
        return refuse(403, "NUL or backslash in the path");
    // Segment by segment, so no segment can make the path absolute or climb out.
    fs::path file = realRoot;
    std::string_view rest = *decoded;
    // Splitting happens after decoding, so "%2F" separates segments just as '/' does. Empty
    // segments from "//" are skipped. A target of "/" resolves to the root itself, which Answer
    // then refuses as not a regular file.
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (segment.empty()) continue;
        if (segment == "." || segment == "..") return refuse(403, "dot segment");
        file /= fs::path(std::string(segment));
    }
    std::error_code error;
    // canonical follows symbolic links and fails when the path does not exist, hence 404.
    // InsideRoot then catches links that lead elsewhere.
    fs::path real = fs::canonical(file, error);
    if (error) return refuse(404, "not found");
    if (!InsideRoot(realRoot, real)) return refuse(403, "leads outside the root");
    result.Status = 200;
    result.File = std::move(real);
    return result;
}

const std::string& BuiltInBannerPng() {
    // Drawn on the first call and kept for the rest of the process; each reply copies it into its
    // Body.
    static const std::string png = DrawBannerPng();
    return png;
}

// ---- The server ----

struct TWebServer::TReply {
    // Starts as 404 with an empty text body, which is what Answer returns in built-in mode for any
    // target it does not know.
    int Status = 404;
    std::string ContentType = "text/plain";
    std::string Body; // when no file is open
    TUniqueFd File;   // a regular file to send instead of Body
    std::uint64_t FileSize = 0;
    std::string Why; // for the log
    std::uint64_t Length() const noexcept { return File.Valid() ? FileSize : Body.size(); }
};

// The listener calls Serve for each accepted connection, and the second handler for connections
// beyond MaxConnections. Its log lines go through Write.
TWebServer::TWebServer(TWebServerOptions options, TLogger log)
    : FOptions(std::move(options)), FLog(std::move(log)),
      FListener(
          TTcpListenerOptions{FOptions.ListenHost, FOptions.ListenPort, FOptions.MaxConnections},
          [this](int socket, const std::string& peer) { Serve(socket, peer); },
          [](int socket, const std::string&) {
              static constexpr std::string_view busy =
                  "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
              // One send of a fixed reply; its result is ignored and nothing more is done with
              // that socket here.
              [[maybe_unused]] auto sent = ::send(socket, busy.data(), busy.size(), MSG_NOSIGNAL);
          },
          [this](const std::string& line) { Write(line); }) {}

TWebServer::~TWebServer() {
    Stop();
}

void TWebServer::Write(const std::string& line) const {
    if (FLog) FLog(line);
}

std::string TWebServer::BaseUrl() const {
    const std::string& host = FOptions.ListenHost;
    // Brackets a host containing ':' as IPv6 literals need in URLs. The port is read from the
    // listener, so with ListenPort 0 it is the one chosen at Start.
    return "http://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
           std::to_string(FListener.Port());
}

void TWebServer::Start() {
    // Calling Start while already listening does nothing. The canonical root must be set before
    // the listener starts, since ResolveWebPath needs it canonical and Serve threads read it.
    if (FListener.Listening()) return;
    if (!FOptions.Root.empty()) {
        std::error_code error;
        FRealRoot = fs::canonical(FOptions.Root, error);
        if (error || !fs::is_directory(FRealRoot, error))
            throw std::runtime_error("not a folder: " + FOptions.Root.string());
    }
    FListener.Start();
    Write("listening on " + BaseUrl() + (FRealRoot.empty() ? ", built-in files" : ", root " + FRealRoot.string()));
}

void TWebServer::Stop() {
    FListener.Stop();
}

TWebServer::TReply TWebServer::Answer(const THttpRequestLine& request) const {
    TReply reply;
    const std::string_view target = std::string_view(request.Target).substr(0, request.Target.find('?'));
    // The blacklist path is matched with the query stripped.
    const bool blacklist = target == WebBlacklistPath;
    // In built-in mode the blacklist gets an empty 200 text body, the banner path gets the PNG,
    // and anything else keeps the default 404.
    if (FRealRoot.empty()) {
        if (blacklist) {
            reply.Status = 200;
        } else if (target == BuiltInBannerPath) {
            reply.Status = 200;
            reply.ContentType = "image/png";
            reply.Body = BuiltInBannerPng();
        }
        return reply;
    }
    // The blacklist path is mapped to the file name under the root. Any other target goes through
    // ResolveWebPath with its query, which strips it there.
    TWebPath path = ResolveWebPath(FRealRoot, blacklist ? "/" + std::string(WebBlacklistFile) : request.Target);
    reply.Status = path.Status;
    reply.Why = path.Why;
    if (path.Status == 200) {
        // O_NOFOLLOW refuses a symbolic link put in place of the last component after canonical
        // resolved it. fstat on the open descriptor then checks the very file to be sent, so a
        // folder such as the root becomes 404.
        reply.File.Reset(::open(path.File.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        struct stat info {};
        if (!reply.File.Valid() || ::fstat(reply.File.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
            reply.File.Reset();
            reply.Status = 404;
            reply.Why = "not a file";
        } else {
            reply.FileSize = static_cast<std::uint64_t>(info.st_size);
            reply.ContentType = WebContentType(path.File);
        }
    }
    if (blacklist && reply.Status != 200) {
        // No list is an empty list.
        reply = TReply{};
        reply.Status = 200;
    }
    if (blacklist) reply.ContentType = "text/plain";
    return reply;
}

void TWebServer::Serve(int fd, const std::string& peer) {
    const int wake = FListener.WakeFd();
    // One deadline for the whole head, counted from here. A peer sending a byte at a time cannot
    // stretch it: with a RequestTimeout of 10 s it gets 408 at 10 s, however it paces its bytes.
    const auto deadline = TSteady::now() + FOptions.RequestTimeout;
    std::string head;
    std::array<char, 4096> buffer;
    int refusal = 0; // a status sent without looking at the request
    std::size_t headEnd = std::string::npos;
    while (headEnd == std::string::npos) {
        // Checked before each read, so the head may grow to MaxRequestSize plus one buffer before
        // a 431. The check after the loop catches a head whose end lies beyond the limit.
        if (head.size() > FOptions.MaxRequestSize) {
            refusal = 431;
            break;
        }
        if (!WaitFor(fd, POLLIN, wake, deadline)) {
            refusal = 408;
            break;
        }
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        // The peer closed before sending a full head. Nothing is sent, and only a partial request
        // is logged.
        if (n == 0) {
            if (!head.empty()) Write(peer + ": closed in the middle of a request");
            return;
        }
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return;
        }
        head.append(buffer.data(), static_cast<std::size_t>(n));
        // Bare LF line ends are accepted too; CRLF is searched for first.
        headEnd = head.find("\r\n\r\n");
        if (headEnd == std::string::npos) headEnd = head.find("\n\n");
    }
    if (headEnd != std::string::npos && headEnd > FOptions.MaxRequestSize) refusal = 431;

    std::optional<THttpRequestLine> request;
    TReply reply;
    std::string allow;
    if (refusal != 0) {
        reply.Status = refusal;
        reply.Why = refusal == 408 ? "no complete request in time" : "request too large";
    } else if (request = ParseHttpRequestLine(head); !request) {
        reply.Status = 400;
        reply.Why = "bad request line";
    } else if (request->Version != "HTTP/1.1" && request->Version != "HTTP/1.0") {
        reply.Status = 505;
    } else if (request->Method != "GET" && request->Method != "HEAD") {
        reply.Status = 405;
        allow = "Allow: GET, HEAD\r\n";
    } else {
        reply = Answer(*request);
    }
    // Error statuses carry a short text body such as "404 Not Found\n". A 200 without a file keeps
    // its Body, which is empty for the blacklist in built-in mode.
    if (reply.Status != 200 && !reply.File.Valid()) {
        reply.ContentType = "text/plain";
        reply.Body = std::to_string(reply.Status) + " " + std::string(ReasonPhrase(reply.Status)) + "\n";
    }
    // A head that could not be parsed still gets a body. HEAD gets the same Content-Length as GET,
    // but no body.
    const bool withBody = !request || request->Method != "HEAD";
    std::string out = "HTTP/1.1 " + std::to_string(reply.Status) + " " + std::string(ReasonPhrase(reply.Status)) +
                      "\r\nContent-Type: " + reply.ContentType +
                      "\r\nContent-Length: " + std::to_string(reply.Length()) + "\r\n" + allow +
                      "Connection: close\r\n\r\n";
    // A body held in memory goes in the same send as the header; file content follows in chunks.
    if (withBody && !reply.File.Valid()) out += reply.Body;
    bool sent = SendAll(fd, out, wake, FOptions.SendTimeout);
    if (sent && withBody && reply.File.Valid()) {
        std::vector<char> chunk(FileChunk);
        std::uint64_t left = reply.FileSize;
        // At most FileSize bytes, the size seen by fstat, are sent, so a file that grows meanwhile
        // still matches Content-Length.
        while (sent && left > 0) {
            const ssize_t n = ::read(reply.File.Get(), chunk.data(), std::min<std::uint64_t>(left, chunk.size()));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) { // shrank under us: the peer sees a short reply
                sent = false;
                break;
            }
            sent = SendAll(fd, std::string_view(chunk.data(), static_cast<std::size_t>(n)), wake, FOptions.SendTimeout);
            left -= static_cast<std::uint64_t>(n);
        }
    }
    // One log line holds the peer, the request line or "-", the status and the length, then any
    // reasons. The length is the one announced, not the number of bytes sent.
    std::string line = peer + " \"";
    line += request ? Printable(request->Method + " " + request->Target + " " + request->Version) : "-";
    line += "\" " + std::to_string(reply.Status) + " " + std::to_string(reply.Length());
    if (!reply.Why.empty()) line += " (" + reply.Why + ")";
    if (!sent) line += " (reply not taken in full)";
    Write(line);
    // After a failed send nothing is drained.
    if (!sent) return;
    ::shutdown(fd, SHUT_WR);
    const auto lingerEnd = TSteady::now() + LingerTime;
    std::size_t drained = 0;
    // The write side is shut, so the peer sees where the reply ends. Draining stops at 64 KiB, at
    // the peer's close or an error, or when WaitFor returns false by lingerEnd.
    while (drained < 64 * 1024 && WaitFor(fd, POLLIN, wake, lingerEnd)) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) break;
        drained += static_cast<std::size_t>(n);
    }
}

} // namespace qb::server
