#include "server/WebServer.h"

#include "platform/UniqueFd.h"
#include "tests/support/TcpLoopback.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitUntil.h"
#include "web/WebDataSync.h"
#include "web/WebGet.h"

#include <arpa/inet.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qb::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TSteady = std::chrono::steady_clock;

using testing::ConnectLoopback;

void SendText(int fd, std::string_view text) {
    while (!text.empty()) {
        // send may take only part of the text, so the rest is sent again until all of it is gone.
        const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (n <= 0) return; // the server may close early on purpose
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Everything the server sends until it closes; nullopt when it has not closed within `timeout`.
std::optional<std::string> ReadToClose(int fd, std::chrono::milliseconds timeout = 5000ms) {
    const auto deadline = TSteady::now() + timeout;
    std::string all;
    char buffer[8192];
    for (;;) {
        // One deadline for the whole read: each poll waits only for what remains of `timeout`.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TSteady::now()).count();
        if (left <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        // A poll timeout or error is not taken as a close; the loop rechecks the deadline.
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return all; // a reset after the reply counts as closed too
        all.append(buffer, static_cast<std::size_t>(n));
    }
}

struct TResponse {
    int Status = 0;
    // Header looks names up exactly, so callers pass lower-case names.
    std::map<std::string, std::string> Headers; // names in lower case
    std::string Body;

    std::string Header(const std::string& name) const {
        auto it = Headers.find(name);
        // An absent header reads as "", which lets tests compare a missing Allow header to "".
        return it == Headers.end() ? std::string() : it->second;
    }
};

// Returns Status 0, no headers and no body when the reply is not HTTP/1.1 or has no blank line
// ending the head.
TResponse ParseResponse(const std::string& raw) {
    TResponse response;
    const std::size_t end = raw.find("\r\n\r\n");
    if (raw.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return response;
    // The status is the three characters after "HTTP/1.1 ": for "HTTP/1.1 404 Not Found" this
    // reads "404", giving 404.
    response.Status = std::stoi(raw.substr(9, 3));
    // Starts after the status line, so only header lines are walked up to the blank line at `end`.
    std::size_t pos = raw.find("\r\n") + 2;
    while (pos < end) {
        const std::size_t lineEnd = raw.find("\r\n", pos);
        const std::string line = raw.substr(pos, lineEnd - pos);
        const std::size_t colon = line.find(':');
        std::string name = line.substr(0, colon);
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The value skips the spaces after the colon: "Content-Length: 6" gives "6". A repeated
        // header keeps its last value.
        response.Headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
        pos = lineEnd + 2;
    }
    // The body is everything after the head; Content-Length is not checked here, and tests compare
    // it themselves.
    response.Body = raw.substr(end + 4);
    return response;
}

TResponse Exchange(std::uint16_t port, const std::string& request) {
    TUniqueFd fd = ConnectLoopback(port);
    SendText(fd.Get(), request);
    // The server is expected to close after each reply; without a close within 5 s the test fails
    // and a default TResponse (Status 0) comes back.
    auto raw = ReadToClose(fd.Get());
    EXPECT_TRUE(raw.has_value()) << "no close after " << request;
    return raw ? ParseResponse(*raw) : TResponse{};
}

TResponse Request(std::uint16_t port, const std::string& method, const std::string& target) {
    // A minimal request with only Host and User-Agent headers and no body, ending in the blank
    // line.
    return Exchange(port, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: test\r\n\r\n");
}

void WriteFile(const fs::path& file, const std::string& bytes) {
    // Parent folders are made first, so paths such as "img/sub.jpeg" or "sub/deeper.txt" can be
    // written directly.
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << bytes;
}

class WebServerTest : public ::testing::Test {
protected:
    // The root exists before any test writes into it or starts the server, even when the test adds
    // no files.
    WebServerTest() { fs::create_directories(FRoot); }

    // Started on a free port; with the test's root folder unless `builtIn`.
    TWebServer& Start(TWebServerOptions options = {}, bool builtIn = false) {
        // Port 0 takes a free port, so tests do not clash; Port() reports the one actually bound.
        options.ListenPort = 0;
        // With builtIn the caller's Root is left as given, which is empty for the tests that pass
        // default options.
        if (!builtIn) options.Root = FRoot;
        FServer = std::make_unique<TWebServer>(options, [this](const std::string& line) {
            std::lock_guard lock(FLogLock);
            FLog.push_back(line);
        });
        FServer->Start();
        return *FServer;
    }
    std::uint16_t Port() const { return FServer->Port(); }
    std::vector<std::string> Log() {
        std::lock_guard lock(FLogLock);
        return FLog;
    }

    qb::testing::TTempFolder FFolder{"qb-web"};
    // A reference into FFolder, valid only because FFolder is declared above it; FRoot in turn
    // depends on FDir being set first.
    const fs::path& FDir = FFolder.Path();
    const fs::path FRoot = FDir / "root";
    std::mutex FLogLock;
    std::vector<std::string> FLog;
    // Last, so that it stops (and its connection threads stop logging) before the log goes.
    std::unique_ptr<TWebServer> FServer;
};

TEST(WebContentTypeTest, FollowsTheExtensionInAnyCase) {
    // Only the last extension counts and case does not matter; gif, no extension, an extension on
    // a folder name and a double extension ending in .gz all fall back to
    // application/octet-stream.
    const std::pair<const char*, const char*> cases[] = {{"a.png", "image/png"},
                                                         {"b.PNG", "image/png"},
                                                         {"c.jpg", "image/jpeg"},
                                                         {"d.JpEg", "image/jpeg"},
                                                         {"e.txt", "text/plain"},
                                                         {"f.gif", "application/octet-stream"},
                                                         {"noextension", "application/octet-stream"},
                                                         {"dir.png/file", "application/octet-stream"},
                                                         {"archive.png.gz", "application/octet-stream"}};
    for (const auto& [file, type] : cases)
        EXPECT_EQ(WebContentType(file), type) << file;
}

TEST_F(WebServerTest, GetAndHeadServeFilesWithTheirLengthAndType) {
    // 200000 bytes with zero bytes in them and no 256-byte period (byte i is i*7 + i/256, cut to a
    // char), so the body arrives over many 8192-byte reads and a dropped or repeated chunk would
    // show.
    std::string big(200000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 + i / 256);
    struct TCase {
        const char* Path;
        std::string Bytes;
        const char* Type;
    };
    // Files in a subfolder, upper-case extensions and binary bytes with zeros all keep their
    // length and type.
    const TCase cases[] = {{"banner.png", BuiltInBannerPng(), "image/png"},
                           {"photo.JPG", std::string("\xFF\xD8\xFF\xE0 jpeg", 9), "image/jpeg"},
                           {"img/sub.jpeg", "pretend jpeg", "image/jpeg"},
                           {"notes.txt", "hello\r\nworld\n", "text/plain"},
                           {"data.bin", std::string("\0\1\2", 3), "application/octet-stream"},
                           {"big.bin", big, "application/octet-stream"}};
    for (const TCase& c : cases)
        WriteFile(FRoot / c.Path, c.Bytes);
    Start();
    for (const TCase& c : cases) {
        const TResponse get = Request(Port(), "GET", std::string("/") + c.Path);
        EXPECT_EQ(get.Status, 200) << c.Path;
        EXPECT_EQ(get.Header("content-type"), c.Type) << c.Path;
        EXPECT_EQ(get.Header("content-length"), std::to_string(c.Bytes.size())) << c.Path;
        EXPECT_TRUE(get.Body == c.Bytes) << c.Path << ": " << get.Body.size() << " bytes";
        // HEAD must send the same Content-Type and Content-Length as GET, but no body.
        const TResponse head = Request(Port(), "HEAD", std::string("/") + c.Path);
        EXPECT_EQ(head.Status, 200) << c.Path;
        EXPECT_EQ(head.Header("content-type"), c.Type) << c.Path;
        EXPECT_EQ(head.Header("content-length"), std::to_string(c.Bytes.size())) << c.Path;
        EXPECT_TRUE(head.Body.empty()) << c.Path;
    }
}

TEST_F(WebServerTest, TheBlacklistPathAnswersWithBlacklistTxtOrNothing) {
    Start();
    // Without a blacklist.txt in the root, the blacklist path still answers 200 with an empty body
    // rather than 404.
    TResponse none = Request(Port(), "GET", std::string(WebBlacklistPath));
    EXPECT_EQ(none.Status, 200);
    EXPECT_EQ(none.Header("content-length"), "0");
    EXPECT_EQ(none.Body, "");

    const std::string list = "10.0.0.*,\r\n192.168.1-5.7";
    WriteFile(FRoot / "blacklist.txt", list);
    // The query string is not part of the path, so "?v=2" serves the same file.
    for (const std::string& target : {std::string(WebBlacklistPath), std::string(WebBlacklistPath) + "?v=2"}) {
        const TResponse get = Request(Port(), "GET", target);
        EXPECT_EQ(get.Status, 200) << target;
        EXPECT_EQ(get.Header("content-type"), "text/plain") << target;
        EXPECT_EQ(get.Body, list) << target;
    }
    // HEAD's length equals the file's size, 24 bytes for this list.
    EXPECT_EQ(Request(Port(), "HEAD", std::string(WebBlacklistPath)).Header("content-length"),
              std::to_string(list.size()));
}

TEST_F(WebServerTest, PathsOutsideTheRootAndFoldersAreRefused) {
    const std::string secret = "TOP SECRET";
    WriteFile(FDir / "secret.txt", secret);
    WriteFile(FRoot / "inside.txt", "inside");
    WriteFile(FRoot / "sub" / "deeper.txt", "deeper");
    // out.txt and outdir lead outside the root, in-link.txt stays inside, and blacklist.txt points
    // outside so the blacklist path must not hand out the secret either.
    fs::create_symlink(FDir / "secret.txt", FRoot / "out.txt");
    fs::create_directory_symlink(FDir, FRoot / "outdir");
    fs::create_symlink(FRoot / "inside.txt", FRoot / "in-link.txt");
    fs::create_symlink(FDir / "secret.txt", FRoot / "blacklist.txt");
    Start();
    struct TCase {
        std::string Target;
        int Status;
    };
    // Dot segments are refused in any spelling, including encoded ones and "/./" that would stay
    // inside; a bad escape or a target without a leading slash is a 400; folders are 404, never
    // listed; an empty segment in "//inside.txt" and a query holding "/../" are still served.
    const TCase cases[] = {
        {"/../secret.txt", 403},
        {"/%2e%2e/secret.txt", 403},
        {"/%2E%2E%2Fsecret.txt", 403},
        {"/sub/../../secret.txt", 403},
        {"/..%2fsecret.txt", 403},
        {"/sub/./deeper.txt", 403},
        {"/out.txt", 403},
        {"/outdir/secret.txt", 403},
        {"/..\\secret.txt", 403},
        {"/inside.txt%00.png", 403},
        {"/bad%zzescape", 400},
        {"secret.txt", 400},
        {"/", 404},
        {"/sub", 404},
        {"/sub/", 404},
        {"/missing.png", 404},
        {"//inside.txt", 200},
        {"/in-link.txt", 200},
        {"/sub/deeper.txt", 200},
        {"/index_abuselist2.php", 200},
        {"/inside.txt?x=/../secret.txt", 200},
    };
    for (const TCase& c : cases) {
        const TResponse r = Request(Port(), "GET", c.Target);
        EXPECT_EQ(r.Status, c.Status) << c.Target;
        // Whatever the status, no reply body may contain the secret file's text.
        EXPECT_EQ(r.Body.find(secret), std::string::npos) << c.Target;
        EXPECT_EQ(r.Body.find("deeper\n"), std::string::npos) << c.Target; // no folder listing
    }
}

TEST_F(WebServerTest, BadRequestLinesGetTheirStatus) {
    Start();
    struct TCase {
        std::string Request;
        int Status;
    };
    // Any method other than GET and HEAD is 405, a version other than HTTP/1.1 is 505, and a space
    // or control character in the target, a missing target or a non-HTTP protocol is 400.
    const TCase cases[] = {{"POST /inside.txt HTTP/1.1\r\n\r\n", 405},
                           {"DELETE / HTTP/1.1\r\n\r\n", 405},
                           {"GET / HTTP/2.0\r\n\r\n", 505},
                           {"GET /a b HTTP/1.1\r\n\r\n", 400},
                           {"GET /\x1b[31m HTTP/1.1\r\n\r\n", 400},
                           {"garbage\r\n\r\n", 400},
                           {"GET / FTP/1.0\r\n\r\n", 400}};
    for (const TCase& c : cases) {
        const TResponse r = Exchange(Port(), c.Request);
        EXPECT_EQ(r.Status, c.Status) << c.Request;
        // Allow is sent only with 405, and then lists exactly GET and HEAD.
        EXPECT_EQ(r.Header("allow"), c.Status == 405 ? "GET, HEAD" : "") << c.Request;
    }
    for (const std::string& line : Log())
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << "a control character reached the log";
}

TEST_F(WebServerTest, ARequestTooLargeIsRefusedAndClosedAtOnce) {
    TWebServerOptions options;
    // A 1024-byte cap on the request head against a header over 4000 bytes, with a 10 s timeout so
    // a reply that waited for it would break the 3 s bound below.
    options.MaxRequestSize = 1024;
    options.RequestTimeout = 10s;
    Start(options);
    // A complete head that is too long, and one that never ends: both are refused without waiting.
    for (const bool complete : {true, false}) {
        const auto start = TSteady::now();
        TUniqueFd fd = ConnectLoopback(Port());
        std::string request = "GET /x HTTP/1.1\r\nX-Fill: " + std::string(4000, 'a');
        // Without the blank line the head never ends; the server must still refuse once it has
        // read more than the cap.
        if (complete) request += "\r\n\r\n";
        SendText(fd.Get(), request);
        auto raw = ReadToClose(fd.Get(), 5000ms);
        ASSERT_TRUE(raw) << "not closed";
        EXPECT_EQ(ParseResponse(*raw).Status, 431);
        EXPECT_LT(TSteady::now() - start, 3s);
    }
}

TEST_F(WebServerTest, ASlowRequestIsClosedWithoutHoldingOthers) {
    WriteFile(FRoot / "inside.txt", "inside");
    TWebServerOptions options;
    // With a 400 ms timeout, a 408 after at least 350 ms allows some slack in timing while showing
    // the close came from the timeout and not at once.
    options.RequestTimeout = 400ms;
    Start(options);
    const auto start = TSteady::now();
    TUniqueFd slow = ConnectLoopback(Port());
    SendText(slow.Get(), "GET /inside.txt HTTP/1.1\r\nHost: x\r\n"); // the blank line never comes
    // Meanwhile another peer is served.
    const TResponse other = Request(Port(), "GET", "/inside.txt");
    EXPECT_EQ(other.Status, 200);
    EXPECT_EQ(other.Body, "inside");
    auto raw = ReadToClose(slow.Get(), 5000ms);
    ASSERT_TRUE(raw) << "the slow connection was not closed";
    EXPECT_EQ(ParseResponse(*raw).Status, 408);
    EXPECT_GE(TSteady::now() - start, 350ms);
}

TEST_F(WebServerTest, ConnectionsBeyondTheCapAreTurnedAway) {
    WriteFile(FRoot / "inside.txt", "inside");
    TWebServerOptions options;
    // Room for 2: both silent connections take the places until their 600 ms timeout, so a third
    // gets 503.
    options.MaxConnections = 2;
    options.RequestTimeout = 600ms;
    Start(options);
    // The listener takes connections in the order they were made: both silent ones come before the next.
    TUniqueFd silent1 = ConnectLoopback(Port());
    TUniqueFd silent2 = ConnectLoopback(Port());
    EXPECT_EQ(Request(Port(), "GET", "/inside.txt").Status, 503);
    // Once the silent ones have timed out, there is room again: as soon as their threads have finished, which
    // is a moment after the peer sees the close.
    ASSERT_TRUE(ReadToClose(silent1.Get()));
    ASSERT_TRUE(ReadToClose(silent2.Get()));
    // The client ends of the timed-out connections are closed too before the room is checked
    // again.
    silent1.Reset();
    silent2.Reset();
    TResponse later;
    // Retried until the answer is not 503, because the places free only after the connection
    // threads end, a little after the close.
    EXPECT_TRUE(qb::testing::WaitUntil([&] { return (later = Request(Port(), "GET", "/inside.txt")).Status != 503; }));
    EXPECT_EQ(later.Status, 200);
    EXPECT_EQ(later.Body, "inside");
}

TEST_F(WebServerTest, WithoutARootItServesAnEmptyBlacklistAndTheBuiltInBanner) {
    // Started without a root folder, so only the built-in answers exist.
    Start({}, true);
    const TResponse blacklist = Request(Port(), "GET", std::string(WebBlacklistPath));
    EXPECT_EQ(blacklist.Status, 200);
    EXPECT_EQ(blacklist.Body, "");

    const TResponse banner = Request(Port(), "GET", std::string(BuiltInBannerPath));
    EXPECT_EQ(banner.Status, 200);
    EXPECT_EQ(banner.Header("content-type"), "image/png");
    EXPECT_EQ(banner.Body, BuiltInBannerPng());
    ASSERT_GT(banner.Body.size(), 24u);
    EXPECT_LE(banner.Body.size(), static_cast<std::size_t>(MaxImageSize));
    // The PNG signature, followed by the 13-byte length of the IHDR chunk and its type.
    EXPECT_EQ(banner.Body.substr(0, 16), std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16));
    // 200 x 40 pixels, big-endian.
    EXPECT_EQ(banner.Body.substr(16, 8), std::string("\0\0\0\xc8\0\0\0\x28", 8));

    // Without a root, everything other than the blacklist path and the built-in banner is 404,
    // even "/blacklist.txt" itself.
    for (const char* other : {"/", "/banner.jpg", "/../etc/passwd", "/blacklist.txt"})
        EXPECT_EQ(Request(Port(), "GET", other).Status, 404) << other;
}

TEST_F(WebServerTest, EveryRequestIsLoggedOnce) {
    WriteFile(FRoot / "inside.txt", "inside");
    Start();
    Request(Port(), "GET", "/inside.txt");
    Request(Port(), "HEAD", "/missing.png");
    Request(Port(), "GET", "/../secret");
    FServer->Stop(); // joins the connection threads, so every line is written
    std::vector<std::string> requests;
    for (const std::string& line : Log())
        if (line.find('"') != std::string::npos) requests.push_back(line);
    ASSERT_EQ(requests.size(), 3u);
    // The lines follow request order because each request finished before the next began; "200 6"
    // is the status and the 6 bytes of "inside".
    EXPECT_NE(requests[0].find("\"GET /inside.txt HTTP/1.1\" 200 6"), std::string::npos) << requests[0];
    EXPECT_NE(requests[1].find("\"HEAD /missing.png HTTP/1.1\" 404"), std::string::npos) << requests[1];
    // A refused path is logged too, with its 403 and the target as sent.
    EXPECT_NE(requests[2].find("\"GET /../secret HTTP/1.1\" 403"), std::string::npos) << requests[2];
}

// ---- The client's downloads against the stand-in ----

TEST_F(WebServerTest, TheClientDownloadsTheBlacklist) {
    const std::string list = "10.0.0.*,192.168.1-5.7";
    WriteFile(FRoot / "blacklist.txt", list);
    Start();
    std::mutex lock;
    std::optional<TWebGetResult> done;
    {
        // The blacklist address is built from the server's base URL the same way the client builds
        // it; the result is kept under the lock because the callback runs on the download's own
        // thread.
        TWebGet get(BlacklistAddress(WebHost(FServer->BaseUrl().c_str())), [&](const TWebGetResult& result) {
            std::lock_guard guard(lock);
            done = result;
        });
        ASSERT_TRUE(get.WaitFor(10s));
        EXPECT_EQ(get.Status(), wsOk);
    } // the completion runs after the done signal; the download's end joins its thread
    std::lock_guard guard(lock);
    ASSERT_TRUE(done);
    EXPECT_TRUE(done->Success);
    EXPECT_EQ(done->Text, list);
    // The address used ends in the blacklist path the server answers on.
    EXPECT_EQ(done->Address, FServer->BaseUrl() + "/index_abuselist2.php");
}

TEST_F(WebServerTest, TheClientImageDownloadTakesOnlyAcceptedImages) {
    const std::string png = BuiltInBannerPng();
    const std::string jpeg = "\xFF\xD8\xFF\xE0 some jpeg bytes";
    WriteFile(FRoot / "banner.png", png);
    WriteFile(FRoot / "photo.jpeg", jpeg);
    // One byte over MaxImageSize, while largest.png has exactly MaxImageSize bytes and must still
    // be taken.
    WriteFile(FRoot / "huge.png", std::string(static_cast<std::size_t>(MaxImageSize) + 1, 'x'));
    const std::string largest(static_cast<std::size_t>(MaxImageSize), 'x');
    WriteFile(FRoot / "largest.png", largest);
    WriteFile(FRoot / "empty.png", "");
    WriteFile(FRoot / "anim.gif", "GIF89a");
    Start();
    struct TCase {
        const char* Path;
        TWebStatus Status;
        const char* Extension;
        std::string Bytes;
    };
    // A .jpeg file comes back with the extension ".jpg"; too large or empty gives wsBadLength, a
    // gif gives wsWrongType and a 404 gives wsHttpStatus.
    const TCase cases[] = {{"/banner.png", wsOk, ".png", png},      {"/photo.jpeg", wsOk, ".jpg", jpeg},
                           {"/largest.png", wsOk, ".png", largest}, {"/huge.png", wsBadLength, "", ""},
                           {"/empty.png", wsBadLength, "", ""},     {"/anim.gif", wsWrongType, "", ""},
                           {"/missing.png", wsHttpStatus, "", ""}};
    for (const TCase& c : cases) {
        std::mutex lock;
        std::optional<TImageWebGetResult> done;
        {
            TImageWebGet get(FServer->BaseUrl() + c.Path, [&](const TImageWebGetResult& result) {
                std::lock_guard guard(lock);
                done = result;
            });
            ASSERT_TRUE(get.WaitFor(10s)) << c.Path;
            EXPECT_EQ(get.Status(), c.Status) << c.Path << ": " << WebStatusName(get.Status());
        } // joins the download thread, so its completion has run
        std::lock_guard guard(lock);
        // The completion callback runs only for an accepted image: every failed case must leave
        // `done` empty.
        EXPECT_EQ(done.has_value(), c.Status == wsOk) << c.Path;
        if (!done) continue;
        EXPECT_EQ(done->Extension, c.Extension) << c.Path;
        // The image bytes are compared in full against what was written.
        EXPECT_TRUE(std::string(done->Image.begin(), done->Image.end()) == c.Bytes)
            << c.Path << ": " << done->Image.size() << " bytes";
    }
}

TEST_F(WebServerTest, TheClientTakesTheBuiltInBanner) {
    Start({}, true);
    std::mutex lock;
    std::optional<TImageWebGetResult> done;
    {
        // The banner path on a server without a root, fetched the way the client fetches any
        // image.
        TImageWebGet get(FServer->BaseUrl() + std::string(BuiltInBannerPath), [&](const TImageWebGetResult& result) {
            std::lock_guard guard(lock);
            done = result;
        });
        ASSERT_TRUE(get.WaitFor(10s));
        EXPECT_EQ(get.Status(), wsOk);
    } // joins the download thread, so its completion has run
    std::lock_guard guard(lock);
    ASSERT_TRUE(done);
    // The built-in banner is taken as a PNG, with the ".png" extension.
    EXPECT_EQ(done->Extension, ".png");
    EXPECT_TRUE(std::string(done->Image.begin(), done->Image.end()) == BuiltInBannerPng());
}

} // namespace
} // namespace qb::server
