/*
 * Tests the listener by starting it on a free loopback port with three callbacks: one serving each
 * accepted connection on its own thread, one answering connections over the limit, and one taking
 * log lines. The fixture's callbacks record what they see in lists guarded by one mutex and signal
 * a condition variable, so a test can wait for a list to reach a count. Each test connects over
 * loopback, sends at most one byte and reads until the listener closes. Between them the tests
 * cover a silent peer, the connection limit, places freed by finished connections, a serve
 * callback that throws, Stop ending waits, and bind failures.
 */
#include "server/TcpListener.h"

#include "tests/support/TcpLoopback.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace qb::server {
namespace {

using namespace std::chrono_literals;
using TSteady = std::chrono::steady_clock;
using testing::ConnectLoopback;

// What arrives before the peer closes; nullopt when it has not closed within `timeout`.
std::optional<std::string> ReadToClose(int fd, std::chrono::milliseconds timeout = 5000ms) {
    // The deadline is fixed once, so repeated polls share one budget: with 5000 ms and a first
    // poll that returns after 1200 ms, the next poll gets about 3800 ms.
    const auto deadline = TSteady::now() + timeout;
    std::string all;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TSteady::now()).count();
        if (left <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        // A timeout (0) or a poll error (-1) does not end the read by itself; the loop goes round
        // and the deadline check above decides.
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buffer[256];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // Both an orderly close (0) and a recv error end the read with what has been collected so
        // far, so a peer that closes without writing yields "" rather than nullopt.
        if (n <= 0) return all;
        all.append(buffer, static_cast<std::size_t>(n));
    }
}

// A listener whose connections each wait for one byte (until `Patience`) and answer it with "echo X".
// Records log lines and how each wait ended.
class TcpListenerTest : public ::testing::Test {
protected:
    // Each connection may wait `patience` for its byte; the default of 10 s is far longer than any
    // test runs, so a wait that ends early was ended by Stop.
    void Open(std::size_t maxConnections, std::chrono::milliseconds patience = 10s) {
        FListener = std::make_unique<TTcpListener>(
            TTcpListenerOptions{"127.0.0.1", 0, maxConnections},
            [this, patience](int socket, const std::string& peer) {
                Note(FWaiting, peer);
                // WakeFd is passed along with the socket, so the wait also ends when the listener
                // wakes it; both a wake and the deadline are recorded as "no byte".
                if (!WaitFor(socket, POLLIN, FListener->WakeFd(), TSteady::now() + patience)) {
                    Note(FWaitsEnded, "no byte");
                    return;
                }
                char byte = 0;
                // A failed or short recv returns without noting how the wait ended, so FWaitsEnded
                // holds only completed waits.
                if (::recv(socket, &byte, 1, 0) != 1) return;
                // The throw leaves the serve callback; the tests expect the listener to log it
                // with the peer and to close the socket with nothing written.
                if (byte == '!') throw std::runtime_error("told to fail");
                const std::string reply = std::string("echo ") + byte;
                ::send(socket, reply.data(), reply.size(), MSG_NOSIGNAL);
                Note(FWaitsEnded, "served");
            },
            [](int socket, const std::string&) { ::send(socket, "busy", 4, MSG_NOSIGNAL); },
            [this](const std::string& line) { Note(FLog, line); });
        FListener->Start();
    }
    void Note(std::vector<std::string>& list, const std::string& line) {
        std::lock_guard lock(FLock);
        list.push_back(line);
        // notify_all after every push, under the lock, so an Await on any of the three lists
        // rechecks its count.
        FChanged.notify_all();
    }
    // Waits until `list` holds `count` entries; a copy of it.
    std::vector<std::string> Await(std::vector<std::string>& list, std::size_t count) {
        std::unique_lock lock(FLock);
        // The wait gives up after 5 s and the list is returned as it stands, which is why callers
        // assert its size instead of trusting the count.
        FChanged.wait_for(lock, 5s, [&] { return list.size() >= count; });
        return list;
    }

    std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<std::string> FLog;
    std::vector<std::string> FWaiting; // peers, as their connections begin to wait
    // "served" or "no byte", one entry per connection that got as far as the outcome of its wait.
    std::vector<std::string> FWaitsEnded;
    // Declared last so it is destroyed first, before the mutex, condition and lists its callbacks
    // use.
    std::unique_ptr<TTcpListener> FListener;
};

// With room for 4, the silent connection's serve thread is still waiting up to 10 s when the
// talker is answered, which shows connections are served side by side.
TEST_F(TcpListenerTest, ASilentPeerDoesNotHoldUpTheNext) {
    Open(4);
    ASSERT_NE(FListener->Port(), 0);
    TUniqueFd silent = ConnectLoopback(FListener->Port());
    TUniqueFd talker = ConnectLoopback(FListener->Port());
    ASSERT_EQ(::send(talker.Get(), "a", 1, MSG_NOSIGNAL), 1);
    EXPECT_EQ(ReadToClose(talker.Get()), "echo a");
}

TEST_F(TcpListenerTest, OverTheLimitIsRefusedAndLoggedWhileTheOthersGoOn) {
    // A limit of 1: the first connection holds the only place by waiting for its byte, so the
    // second is answered by the busy callback.
    Open(1);
    TUniqueFd first = ConnectLoopback(FListener->Port());
    TUniqueFd second = ConnectLoopback(FListener->Port());
    EXPECT_EQ(ReadToClose(second.Get()), "busy");
    // The refusal is logged with the peer's address and the reason; the first connection must
    // still be served afterwards.
    const auto log = Await(FLog, 1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("127.0.0.1:"), std::string::npos) << log[0];
    EXPECT_NE(log[0].find(": too many connections, closed"), std::string::npos) << log[0];
    ASSERT_EQ(::send(first.Get(), "b", 1, MSG_NOSIGNAL), 1);
    EXPECT_EQ(ReadToClose(first.Get()), "echo b");
}

TEST_F(TcpListenerTest, FinishedConnectionsFreeTheirPlace) {
    // 26 connections in a row with room for 2: each finishes before the next connects, so an empty
    // log shows that no place stayed taken.
    Open(2);
    for (char c = 'a'; c <= 'z'; ++c) {
        TUniqueFd peer = ConnectLoopback(FListener->Port());
        ASSERT_EQ(::send(peer.Get(), &c, 1, MSG_NOSIGNAL), 1);
        ASSERT_EQ(ReadToClose(peer.Get()), std::string("echo ") + c);
    }
    std::lock_guard lock(FLock);
    EXPECT_TRUE(FLog.empty());
}

TEST_F(TcpListenerTest, AThrowingConnectionIsLoggedWithItsPeerAndTheNextIsServed) {
    Open(4);
    TUniqueFd failing = ConnectLoopback(FListener->Port());
    ASSERT_EQ(::send(failing.Get(), "!", 1, MSG_NOSIGNAL), 1);
    // The failing peer sees the close with no reply at all.
    EXPECT_EQ(ReadToClose(failing.Get()), "");
    const auto log = Await(FLog, 1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("127.0.0.1:", 0), 0u) << log[0];
    EXPECT_NE(log[0].find(": told to fail"), std::string::npos) << log[0];
    TUniqueFd next = ConnectLoopback(FListener->Port());
    ASSERT_EQ(::send(next.Get(), "c", 1, MSG_NOSIGNAL), 1);
    EXPECT_EQ(ReadToClose(next.Get()), "echo c");
}

TEST_F(TcpListenerTest, StopWakesEveryWaitAtOnce) {
    // The 60 s patience means any wait that ends within the 2 s bound below can only have been
    // ended by Stop.
    Open(8, 60s);
    std::vector<TUniqueFd> peers;
    for (int i = 0; i < 3; ++i)
        peers.push_back(ConnectLoopback(FListener->Port()));
    // Connecting alone proves nothing: the backlog accepts without the accept thread.
    ASSERT_EQ(Await(FWaiting, 3).size(), 3u);
    const auto started = TSteady::now();
    FListener->Stop();
    EXPECT_LT(TSteady::now() - started, 2s);
    std::lock_guard lock(FLock);
    // Each of the three waits ended through the wake and none through the deadline.
    EXPECT_EQ(FWaitsEnded, std::vector<std::string>(3, "no byte"));
    for (auto& peer : peers)
        EXPECT_EQ(ReadToClose(peer.Get(), 1000ms), "");
}

// The close is what a peer sees: by then the connection's place must be free, even while its failure is still
// being logged, or a peer that connects again at once is refused.
TEST(TcpListener, APeerThatSeesTheCloseFindsThePlaceFree) {
    // Room for exactly one connection and a log callback that sleeps 300 ms, so logging the
    // failure is still going on while the peer is already reading its close.
    TTcpListener listener(
        {"127.0.0.1", 0, 1},
        [](int socket, const std::string&) {
            char byte = 0;
            // -1 instead of a wake fd: this listener is never stopped by the test, so only the 5 s
            // deadline can end the wait.
            if (!WaitFor(socket, POLLIN, -1, TSteady::now() + 5s) || ::recv(socket, &byte, 1, 0) != 1) return;
            if (byte == '!') throw std::runtime_error("told to fail");
            const std::string reply = std::string("echo ") + byte;
            ::send(socket, reply.data(), reply.size(), MSG_NOSIGNAL);
        },
        [](int socket, const std::string&) { ::send(socket, "busy", 4, MSG_NOSIGNAL); },
        [](const std::string&) { std::this_thread::sleep_for(300ms); }); // a slow log
    listener.Start();
    TUniqueFd failing = ConnectLoopback(listener.Port());
    ASSERT_EQ(::send(failing.Get(), "!", 1, MSG_NOSIGNAL), 1);
    ASSERT_EQ(ReadToClose(failing.Get()), "");
    // Connects at once after seeing the close; with a limit of 1 it gets "busy" unless the failed
    // connection's place was freed before the slow log finished.
    TUniqueFd next = ConnectLoopback(listener.Port());
    ASSERT_EQ(::send(next.Get(), "n", 1, MSG_NOSIGNAL), 1);
    EXPECT_EQ(ReadToClose(next.Get()), "echo n");
}

TEST(TcpListener, CannotListenIsAnError) {
    const auto serve = [](int, const std::string&) {};
    // A host given as the name "localhost" rather than a numeric address makes Start throw.
    TTcpListener badHost({"localhost", 0, 4}, serve);
    EXPECT_THROW(badHost.Start(), std::runtime_error);
    TTcpListener first({"127.0.0.1", 0, 4}, serve);
    first.Start();
    // Binding the port of a listener that is still listening must fail, with an error message that
    // names the address it tried.
    TTcpListener taken({"127.0.0.1", first.Port(), 4}, serve);
    try {
        taken.Start();
        ADD_FAILURE() << "a port in use was bound twice";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("bind 127.0.0.1:"), std::string::npos) << e.what();
    }
    // A failed Start leaves the listener not listening, and Stop on it is expected to return
    // without throwing.
    EXPECT_FALSE(taken.Listening());
    taken.Stop(); // a listener that never started stops quietly
}

} // namespace
} // namespace qb::server
