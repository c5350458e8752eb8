/*
 * Tests a UDP proxy that stands between client sockets and one bound target socket, forwarding
 * each direction under its own loss, duplication and delay profile. Each test starts a proxy aimed
 * at the fixture's loopback target, connects a client to the proxy's address and reads arrivals
 * with ReceiveAll. Replies are sent back to whichever sender address the target saw, and the proxy
 * routes them to the matching client. The proxy forwards on its own thread, so tests poll its
 * counters with Eventually before counting arrivals.
 */
#include "tests/support/UdpLossyProxy.h"

#include "platform/UdpSocket.h"

#include <array>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace qb {
namespace {

using testing::TLinkProfile;
using testing::TLossyLink;
using testing::TUdpLossyProxy;

TNetAddress Loopback() {
    // Port 0 lets the system pick a free port when the address is bound.
    return *TNetAddress::FromIp("127.0.0.1", 0);
}

// Polls `done` until it holds or `limitMs` of real time pass; the proxy works on its own thread.
bool Eventually(const std::function<bool()>& done, int limitMs = 1000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    // Spins with yield rather than sleeping, so it returns as soon as the condition holds.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

std::string Text(const std::array<std::uint8_t, 256>& buffer, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(buffer.data()), size);
}

// A bound target socket and a helper to read what reaches a socket.
class UdpProxyTest : public ::testing::Test {
protected:
    // Bound here so that FTarget.LocalAddress() is known before any proxy is built in a test.
    UdpProxyTest() { FTarget.Bind(Loopback()); }

    // Datagrams arriving within `quietMs` of each other, at most `limit`.
    static std::vector<std::string> ReceiveAll(TUdpSocket& socket, std::size_t limit, int quietMs,
                                               std::vector<TNetAddress>* senders = nullptr) {
        std::vector<std::string> out;
        std::array<std::uint8_t, 256> buffer{};
        std::size_t size = 0;
        TNetAddress from;
        // Stops at `limit` or at the first receive that yields no datagram within `quietMs`, so
        // the result is what came in a burst.
        while (out.size() < limit &&
               socket.Receive(buffer, size, from, quietMs) == TUdpSocket::TReceiveResult::Datagram) {
            out.push_back(Text(buffer, size));
            if (senders) senders->push_back(from);
        }
        return out;
    }

    TUdpSocket FTarget;
};

TEST_F(UdpProxyTest, loss_and_duplication_apply_to_each_direction) {
    struct Case {
        const char* Name;
        TLinkProfile ToTarget, ToClient;
        std::size_t AtTarget, BackAtClient; // per datagram sent
    };
    const Case cases[] = {
        {"clean both ways", {}, {}, 1, 1},
        {"all lost toward the target", {.Loss = 1.0}, {}, 0, 0},
        {"all replies lost", {}, {.Loss = 1.0}, 1, 0},
        {"every datagram doubled toward the target", {.Duplicate = 1.0}, {}, 2, 2},
        {"every reply doubled", {}, {.Duplicate = 1.0}, 1, 2},
    };
    constexpr std::size_t Count = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The last argument is the seed, as in the half-loss test.
        TUdpLossyProxy proxy(FTarget.LocalAddress(), c.ToTarget, c.ToClient, 5);
        proxy.Start();
        TUdpSocket client;
        client.Connect(proxy.Address());
        std::vector<std::string> sent;
        for (std::size_t i = 0; i < Count; ++i) {
            sent.push_back("d" + std::to_string(i));
            client.Send(AsBytes(sent.back()));
        }
        // Waits until the proxy has handled all 20 sends, so nothing is still in flight inside it
        // when the target starts reading.
        ASSERT_TRUE(Eventually([&] { return proxy.ToTarget().Sent == static_cast<std::int64_t>(Count); }));

        std::vector<TNetAddress> senders;
        // The limit of three times Count leaves room to catch more arrivals than expected.
        auto atTarget = ReceiveAll(FTarget, Count * 3, 50, &senders);
        ASSERT_EQ(atTarget.size(), Count * c.AtTarget);
        for (std::size_t i = 0; i < atTarget.size(); ++i) {
            // With duplication AtTarget is 2, so indices 0 and 1 both map to sent[0] and 2 and 3
            // to sent[1]. When AtTarget is 0 the loop body never runs, so there is no division by
            // zero.
            EXPECT_EQ(atTarget[i], sent[i / c.AtTarget]); // no delay or reorder: order is kept
            // Replies to the observed sender, which is the proxy's upstream socket for this
            // client.
            FTarget.SendTo(AsBytes("re:" + atTarget[i]), senders[i]);
        }
        // In the upstream-doubling case 40 datagrams reach the target and draw 40 replies, giving
        // two per datagram sent.
        auto back = ReceiveAll(client, Count * 5, 50);
        EXPECT_EQ(back.size(), Count * c.BackAtClient);
        for (const auto& reply : back)
            EXPECT_EQ(reply.rfind("re:d", 0), 0u) << reply;

        auto up = proxy.ToTarget();
        auto down = proxy.ToClient();
        EXPECT_EQ(up.Lost, c.AtTarget == 0 ? static_cast<std::int64_t>(Count) : 0);
        EXPECT_EQ(up.Duplicated, c.AtTarget == 2 ? static_cast<std::int64_t>(Count) : 0);
        EXPECT_EQ(down.Sent, static_cast<std::int64_t>(atTarget.size()));
        EXPECT_EQ(down.Lost, c.BackAtClient == 0 ? down.Sent : 0);
        // Upstream doubling also yields 40 replies, but those are not counted as duplicated on the
        // way down.
        EXPECT_EQ(down.Duplicated, c.ToClient.Duplicate == 1.0 ? down.Sent : 0);
        EXPECT_EQ(proxy.ClientCount(), 1u);
    }
}

TEST_F(UdpProxyTest, half_loss_passes_the_seeded_share) {
    constexpr std::uint32_t Seed = 1234;
    constexpr int Count = 200;
    const TLinkProfile half{.Loss = 0.5};
    // The proxy's first client uses the seed itself toward the target: replay the same draws.
    TLossyLink replay(half, Seed);
    std::vector<std::uint8_t> scratch;
    int expected = 0;
    for (int i = 0; i < Count; ++i) {
        std::uint8_t byte = 0;
        // A datagram put at time 0 with no delay can be taken at once if it is kept; a dropped one
        // yields nothing, so only kept ones raise `expected`.
        replay.Put(ByteSpan(&byte, 1), 0);
        while (replay.Take(0, scratch))
            ++expected;
    }
    // A sanity band of 70 to 130 kept out of 200, which a 0.5 loss rate should hit.
    ASSERT_GT(expected, Count * 35 / 100);
    ASSERT_LT(expected, Count * 65 / 100);

    TUdpLossyProxy proxy(FTarget.LocalAddress(), half, {}, Seed);
    proxy.Start();
    TUdpSocket client;
    client.Connect(proxy.Address());
    for (int i = 0; i < Count; ++i)
        client.Send(AsBytes("p" + std::to_string(i)));
    ASSERT_TRUE(Eventually([&] { return proxy.ToTarget().Sent == Count; }));
    auto arrived = ReceiveAll(FTarget, Count, 100);
    EXPECT_EQ(static_cast<int>(arrived.size()), expected);
    EXPECT_EQ(proxy.ToTarget().Lost, Count - expected);
}

TEST_F(UdpProxyTest, datagram_waits_for_its_delay_in_the_proxy_clock) {
    TFakeClock clock;
    // The 500 ms delay runs on the fake clock, not real time.
    TUdpLossyProxy proxy(FTarget.LocalAddress(), {.DelayMs = 500}, {}, 1, clock);
    proxy.Start();
    TUdpSocket client;
    client.Connect(proxy.Address());
    client.Send(AsBytes("late"));
    ASSERT_TRUE(Eventually([&] { return proxy.ToTarget().Sent == 1; }));

    // 60 ms of real waiting shows nothing leaves before the fake clock moves.
    EXPECT_TRUE(ReceiveAll(FTarget, 1, 60).empty());
    clock.Advance(499);
    EXPECT_TRUE(ReceiveAll(FTarget, 1, 60).empty());
    // At exactly 500 ms the datagram becomes due.
    clock.Advance(1);
    EXPECT_EQ(ReceiveAll(FTarget, 1, 1000), (std::vector<std::string>{"late"}));
}

TEST_F(UdpProxyTest, real_delay_applies_both_ways) {
    constexpr std::int64_t DelayMs = 40;
    auto& clock = TMonotonicClock::Instance();
    TUdpLossyProxy proxy(FTarget.LocalAddress(), {.DelayMs = DelayMs}, {.DelayMs = DelayMs}, 1, clock);
    proxy.Start();
    TUdpSocket client;
    client.Connect(proxy.Address());
    std::int64_t sentAt = clock.NowMs();
    client.Send(AsBytes("ping"));

    std::vector<TNetAddress> senders;
    ASSERT_EQ(ReceiveAll(FTarget, 1, 1000, &senders).size(), 1u);
    std::int64_t arrivedAt = clock.NowMs();
    EXPECT_GE(arrivedAt - sentAt, DelayMs);
    // Allows up to 500 ms of scheduling slack above the delay.
    EXPECT_LT(arrivedAt - sentAt, DelayMs + 500);
    FTarget.SendTo(AsBytes("pong"), senders[0]);
    ASSERT_EQ(ReceiveAll(client, 1, 1000), (std::vector<std::string>{"pong"}));
    // Each direction adds 40 ms, so the round trip takes at least 80 ms.
    EXPECT_GE(clock.NowMs() - sentAt, 2 * DelayMs);
}

TEST_F(UdpProxyTest, replies_return_to_the_client_that_sent) {
    TUdpLossyProxy proxy(FTarget.LocalAddress(), {}, {});
    proxy.Start();
    TUdpSocket first, second;
    first.Connect(proxy.Address());
    second.Connect(proxy.Address());
    first.Send(AsBytes("one"));
    second.Send(AsBytes("two"));

    std::vector<TNetAddress> senders;
    auto arrived = ReceiveAll(FTarget, 2, 1000, &senders);
    ASSERT_EQ(arrived.size(), 2u);
    EXPECT_FALSE(senders[0] == senders[1]); // one upstream socket per client
    for (std::size_t i = 0; i < 2; ++i)
        FTarget.SendTo(AsBytes("re:" + arrived[i]), senders[i]);
    EXPECT_EQ(ReceiveAll(first, 2, 50), (std::vector<std::string>{"re:one"}));
    EXPECT_EQ(ReceiveAll(second, 2, 50), (std::vector<std::string>{"re:two"}));
    EXPECT_EQ(proxy.ClientCount(), 2u);
}

// The proxy address works before Start. Datagrams sent while the proxy is not running are
// forwarded once it starts, as the checks below show.
TEST_F(UdpProxyTest, stopped_proxy_forwards_nothing_until_started_again) {
    TUdpLossyProxy proxy(FTarget.LocalAddress(), {}, {});
    TUdpSocket client;
    client.Connect(proxy.Address());
    client.Send(AsBytes("early"));
    EXPECT_TRUE(ReceiveAll(FTarget, 1, 60).empty()); // never started
    proxy.Start();
    EXPECT_EQ(ReceiveAll(FTarget, 1, 1000), (std::vector<std::string>{"early"}));
    proxy.Stop();
    client.Send(AsBytes("paused"));
    EXPECT_TRUE(ReceiveAll(FTarget, 1, 60).empty());
    proxy.Start();
    EXPECT_EQ(ReceiveAll(FTarget, 1, 1000), (std::vector<std::string>{"paused"}));
}

} // namespace
} // namespace qb
