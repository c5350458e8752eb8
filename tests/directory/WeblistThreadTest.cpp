// The server-list fetch thread on loopback: against the directory stand-in, against scripted peers
// that answer badly or not at all, and stopped while it waits.

#include "directory/WeblistThread.h"

#include "platform/UniqueFd.h"
#include "server/DirectoryServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TcpLoopback.h"
#include "tests/support/WaitUntil.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace qb {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using TClockTime = std::chrono::steady_clock;

using testing::ConnectLoopback;
using testing::ListenLoopback;

// Accepts one connection, reads the request, sends `reply` and then closes, or stays silent until
// destroyed when `silent` is set.
class TScriptedPeer {
public:
    TScriptedPeer(Bytes reply, bool silent) : FReply(std::move(reply)), FSilent(silent) {
        FListen = ListenLoopback(FPort);
        FThread = std::thread([this] { Run(); });
    }
    ~TScriptedPeer() {
        {
            std::lock_guard lock(FLock);
            FStop = true;
        }
        FChanged.notify_all();
        FThread.join();
    }
    std::uint16_t Port() const { return FPort; }
    TDirectoryEndpoint Endpoint() const { return {"127.0.0.1", FPort}; }
    // Waits until the whole request arrived; returns it.
    Bytes WaitForRequest() {
        std::unique_lock lock(FLock);
        FChanged.wait_for(lock, 5s, [this] { return FGotRequest; });
        return FRequest;
    }

private:
    bool WaitReadable(int fd) {
        while (!FStop) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) return true;
        }
        return false;
    }
    void Run() {
        if (!WaitReadable(FListen.Get())) return;
        TUniqueFd peer(::accept(FListen.Get(), nullptr, nullptr));
        Bytes request;
        std::uint8_t buffer[256];
        while ((request.empty() || request.size() < std::size_t{request[0]} + 1) && WaitReadable(peer.Get())) {
            ssize_t n = ::recv(peer.Get(), buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.insert(request.end(), buffer, buffer + n);
        }
        std::unique_lock lock(FLock);
        FRequest = request;
        FGotRequest = true;
        FChanged.notify_all();
        if (FSilent) {
            FChanged.wait(lock, [this] { return FStop.load(); });
            return;
        }
        lock.unlock();
        ::send(peer.Get(), FReply.data(), FReply.size(), MSG_NOSIGNAL);
    }

    Bytes FReply;
    bool FSilent;
    std::uint16_t FPort = 0;
    TUniqueFd FListen;
    std::atomic<bool> FStop{false};
    std::mutex FLock;
    std::condition_variable FChanged;
    Bytes FRequest;
    bool FGotRequest = false;
    std::thread FThread;
};

// Runs one fetch to its end and checks the completion callback came exactly once.
struct TFetch {
    std::unique_ptr<TWeblistThread> Thread;
    std::atomic<int> Calls{0};

    TFetch(TWeblistFilter filter, TDirectoryEndpoint endpoint, TWeblistTimeouts timeouts = {}) {
        Thread = std::make_unique<TWeblistThread>(std::move(filter), std::move(endpoint), timeouts, [this] {
            EXPECT_TRUE(Thread->Done());
            ++Calls;
        });
    }
    TWeblistFetchResult Run() {
        Thread->Resume();
        Thread->WaitFor();
        EXPECT_EQ(Calls.load(), 1);
        return Thread->Result();
    }
};

std::vector<std::string> Names(const TWeblistList& list) {
    std::vector<std::string> names;
    for (const TWeblistEntry& e : list.Entries())
        names.push_back(e.Name());
    return names;
}

server::TDirectoryServers SampleServers() {
    std::string error;
    auto servers = server::ParseDirectoryServers("127.0.0.1:8767   4428  0/64   dedicated          Local Lobby\n"
                                                 "192.0.2.10       4259  12/32  public             Tea Room\n"
                                                 "192.0.2.11:9000  3119  3/16   dedicated,password 语音大厅\n"
                                                 "192.0.2.13:9002  4426  8/8    password           lobby two\n",
                                                 error);
    EXPECT_TRUE(servers) << error;
    return servers.value_or(server::TDirectoryServers{});
}

class WeblistThreadAgainstDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        server::TDirectoryServerOptions options;
        options.ListenPort = 0;
        options.PeerTimeout = 2s;
        FServer = std::make_unique<server::TDirectoryServer>(SampleServers(), options);
        FServer->Start();
    }
    TDirectoryEndpoint Endpoint() const { return {"127.0.0.1", FServer->Port()}; }

    std::unique_ptr<server::TDirectoryServer> FServer;
};

TEST_F(WeblistThreadAgainstDirectory, fetches_the_filtered_list) {
    struct Case {
        TWeblistFilter filter;
        std::vector<std::string> names;
    } cases[] = {
        {{}, {"Local Lobby", "Tea Room", "语音大厅", "lobby two"}},
        {{.Country = 4000, .PasswordFilter = wpfWithoutPassword}, {"Local Lobby", "Tea Room"}},
        {{.PlayerFilter = wplAtLeast, .PlayerCount = 5, .NameFilter = wnfStartsWith, .NameText = "LOBBY"},
         {"lobby two"}},
        {{.Country = 5000}, {}},
    };
    for (const Case& c : cases) {
        TFetch fetch(c.filter, Endpoint());
        EXPECT_EQ(fetch.Run(), wfrSuccess);
        EXPECT_TRUE(fetch.Thread->Success());
        auto list = fetch.Thread->TakeList();
        ASSERT_TRUE(list);
        EXPECT_EQ(Names(*list), c.names);
        EXPECT_EQ(fetch.Thread->TakeList(), nullptr); // handed over once
    }
    // The directory counts a reply once its connection is done, which may be just after the client has read
    // the final byte.
    testing::WaitUntil([&] { return FServer->RepliesSent() >= std::size(cases); });
    EXPECT_EQ(FServer->RepliesSent(), std::size(cases));
}

TEST_F(WeblistThreadAgainstDirectory, entry_columns_arrive_intact) {
    TFetch fetch({.Country = 3119}, Endpoint());
    ASSERT_EQ(fetch.Run(), wfrSuccess);
    auto list = fetch.Thread->TakeList();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->Count(), 1u);
    EXPECT_EQ((*list)[0].Columns, (std::array<std::string, WeblistColumnCount>{"语音大厅", "专用", "Yes", "   3/  16",
                                                                               "China", "192.0.2.11:9000"}));
}

TEST_F(WeblistThreadAgainstDirectory, bad_peers_do_not_stop_the_directory) {
    const std::uint16_t port = FServer->Port();
    const std::vector<Bytes> garbage = {{3, 1, 2, 3},                          // too short for a request
                                        {11, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, // unknown kind
                                        {200, 1, 2}}; // promises more than it sends, then closes
    for (const Bytes& bytes : garbage) {
        TUniqueFd fd = ConnectLoopback(port);
        ::send(fd.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    // A silent peer holds its own thread only.
    TUniqueFd silent = ConnectLoopback(port);
    TFetch fetch({}, Endpoint());
    EXPECT_EQ(fetch.Run(), wfrSuccess);
    auto list = fetch.Thread->TakeList();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->Count(), 4u);
}

Bytes Followed(Bytes bytes, std::uint8_t last) {
    bytes.push_back(last);
    return bytes;
}

TEST(WeblistThread, reply_endings_decide_success) {
    // Flags 0, 1 of 2 players, Germany, 127.0.0.1 as the value 0x7F000001, port 8767, name "A".
    const Bytes entry = {16, 0, 0, 1, 0, 2, 0, 0x4C, 0x11, 1, 0, 0, 0x7F, 0x3F, 0x22, 'A', 0};
    struct Case {
        const char* what;
        Bytes reply;
        TWeblistFetchResult result;
        std::size_t entries;
    } cases[] = {
        {"final zero", Followed(entry, 0), wfrSuccess, 1},
        {"bad length after an entry", Followed(entry, 46), wfrBadLength, 0},
        {"closed inside an entry", {16, 0, 0, 1, 0, 2, 0}, wfrShortRead, 0},
        {"closed before the final zero", entry, wfrShortRead, 0},
        {"closed at once", {}, wfrShortRead, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TScriptedPeer peer(c.reply, false);
        TFetch fetch({.Country = 4428}, peer.Endpoint());
        EXPECT_EQ(fetch.Run(), c.result);
        EXPECT_EQ(peer.WaitForRequest(), BuildWeblistRequest({.Country = 4428}));
        auto list = fetch.Thread->TakeList();
        EXPECT_EQ(list != nullptr, c.result == wfrSuccess);
        if (list) {
            ASSERT_EQ(list->Count(), c.entries);
            EXPECT_EQ((*list)[0].Columns, (std::array<std::string, WeblistColumnCount>{"A", "公共", "No", "   1/   2",
                                                                                       "Germany", "127.0.0.1:8767"}));
        }
    }
}

TEST(WeblistThread, silent_peer_ends_with_the_read_timeout) {
    TScriptedPeer peer({}, true);
    TFetch fetch({}, peer.Endpoint(), {.Connect = 2s, .Read = 300ms});
    const auto start = TClockTime::now();
    fetch.Thread->Resume();
    EXPECT_FALSE(fetch.Thread->Done()); // Resume does not wait for the network
    fetch.Thread->WaitFor();
    const auto took = TClockTime::now() - start;
    EXPECT_EQ(fetch.Thread->Result(), wfrReadTimeout);
    EXPECT_FALSE(fetch.Thread->Success());
    EXPECT_EQ(fetch.Thread->TakeList(), nullptr);
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 3s);
}

TEST(WeblistThread, terminate_ends_a_pending_read_at_once) {
    TScriptedPeer peer({}, true);
    TFetch fetch({}, peer.Endpoint()); // the real 10 s time-outs
    fetch.Thread->Resume();
    ASSERT_FALSE(peer.WaitForRequest().empty()); // the thread now waits for the reply
    const auto start = TClockTime::now();
    fetch.Thread->TerminateAndWait();
    EXPECT_LT(TClockTime::now() - start, 1s);
    EXPECT_EQ(fetch.Thread->Result(), wfrTerminated);
    EXPECT_EQ(fetch.Calls.load(), 1);
    EXPECT_EQ(fetch.Thread->TakeList(), nullptr);
}

TEST(WeblistThread, destroying_a_running_fetch_stops_it) {
    TScriptedPeer peer({}, true);
    std::atomic<int> calls{0};
    auto thread =
        std::make_unique<TWeblistThread>(TWeblistFilter{}, peer.Endpoint(), TWeblistTimeouts{}, [&calls] { ++calls; });
    thread->Resume();
    peer.WaitForRequest();
    const auto start = TClockTime::now();
    thread.reset();
    EXPECT_LT(TClockTime::now() - start, 1s);
    EXPECT_EQ(calls.load(), 1);
}

TEST(WeblistThread, unanswered_connect_ends_with_the_connect_timeout_or_terminate) {
    // A listener that never accepts, its queue filled by other connections: further handshakes go
    // unanswered.
    std::uint16_t port = 0;
    TUniqueFd listener = ListenLoopback(port, 0);
    std::vector<TUniqueFd> fillers;
    for (int i = 0; i < 4; ++i) {
        fillers.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        ::connect(fillers.back().Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    // The queue is full once a filler's handshake has completed.
    std::vector<pollfd> handshakes;
    for (const TUniqueFd& filler : fillers)
        handshakes.push_back({filler.Get(), POLLOUT, 0});
    ASSERT_GT(::poll(handshakes.data(), handshakes.size(), 5000), 0);

    TFetch timed({}, {"127.0.0.1", port}, {.Connect = 300ms, .Read = 10s});
    const auto start = TClockTime::now();
    EXPECT_EQ(timed.Run(), wfrConnectTimeout);
    EXPECT_GE(TClockTime::now() - start, 300ms);
    EXPECT_LT(TClockTime::now() - start, 3s);

    TFetch stopped({}, {"127.0.0.1", port});
    stopped.Thread->Resume();
    // Gives the thread time to be inside its connect; nothing outside shows that it is, and ending it sooner
    // would pass as well.
    std::this_thread::sleep_for(100ms);
    const auto stopStart = TClockTime::now();
    stopped.Thread->TerminateAndWait();
    EXPECT_LT(TClockTime::now() - stopStart, 1s);
    EXPECT_EQ(stopped.Thread->Result(), wfrTerminated);
}

TEST(WeblistThread, refused_connection_fails_and_is_logged) {
    testing::TLogCapture log;
    std::uint16_t port = 0;
    { TUniqueFd closed = ListenLoopback(port); } // the port is free again and nobody listens
    TFetch fetch({}, {"127.0.0.1", port});
    EXPECT_EQ(fetch.Run(), wfrConnectFailed);
    EXPECT_EQ(fetch.Thread->TakeList(), nullptr);
    const std::string endpoint = "127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(log.Messages(),
              (std::vector<std::string>{"WARNING,All,TWeblistThread.Execute,connect: Connection refused",
                                        "WARNING,All,TWeblistThread.Execute,server list from " + endpoint +
                                            ": connection failed"}));
}

TEST(WeblistThread, terminated_before_start_does_not_connect) {
    TScriptedPeer peer({0}, false);
    TFetch fetch({}, peer.Endpoint());
    fetch.Thread->Terminate();
    EXPECT_EQ(fetch.Run(), wfrTerminated);
}

TEST(DirectorySetting, endpoint_text) {
    struct Case {
        const char* text;
        std::optional<TDirectoryEndpoint> endpoint;
    } cases[] = {
        {"dir.example.org:4000", TDirectoryEndpoint{"dir.example.org", 4000}},
        {"dir.example.org", TDirectoryEndpoint{"dir.example.org", 45648}},
        {"[::1]:45000", TDirectoryEndpoint{"::1", 45000}},
        {"10.0.0.1:0", std::nullopt},
        {"10.0.0.1:99999", std::nullopt},
        {"10.0.0.1:port", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseDirectoryEndpoint(c.text), c.endpoint) << c.text;

    const struct {
        std::optional<std::string> variable;
        TDirectoryEndpoint endpoint;
    } fromEnvironment[] = {
        {std::nullopt, {"127.0.0.1", 45648}},
        {"192.0.2.1:5000", {"192.0.2.1", 5000}},
        {"192.0.2.1:nope", {"127.0.0.1", 45648}},
    };
    for (const auto& c : fromEnvironment) {
        const testing::TScopedEnv directory("QUILLBACK_DIRECTORY", c.variable);
        EXPECT_EQ(DirectoryEndpoint(), c.endpoint) << c.variable.value_or("unset");
    }
}

} // namespace
} // namespace qb
