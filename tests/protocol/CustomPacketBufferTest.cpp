/*
 * Tests the custom packet buffer with a fake clock and no real sockets. BufferTest drives one
 * client-role buffer by hand: packets go in through Receive and Send, and the outgoing and
 * incoming queues are drained with the non-blocking Try calls, so nothing moves unless the test
 * advances the clock. ServerBufferTest does the same for a server-role buffer whose client is
 * registered with an address. The TransportPair tests join two buffers over simulated lossy links
 * to check fragmentation and exactly-once, in-order delivery under loss, duplication and
 * reordering.
 */
#include "protocol/CustomPacketBuffer.h"
#include "protocol/PacketTypes.h"
#include "tests/support/LossyLink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

namespace qb {
namespace {

using testing::TLinkProfile;
using testing::TTransportPair;

// The one player and connection the fixtures register; helpers stamp these ids into every packet
// they build unless told otherwise.
constexpr std::uint32_t Player = 7;
constexpr std::uint32_t Conn = 99;

// Builds a command the buffer will accept. The sequence is also written into the body at offset 24
// as a tag, so delivered packets can be matched to what was sent. The default size of 28 leaves
// exactly four bytes after offset 24 for that tag.
std::unique_ptr<TPacket> Command(std::uint32_t sequence, std::size_t size = 28, std::uint16_t type = 130,
                                 std::uint32_t connectionId = Conn, std::uint32_t player = Player) {
    auto p = TPacket::NewCommand(type, player, size);
    auto h = p->Command();
    h.SetSequence(sequence);
    h.SetConnectionId(connectionId);
    StoreLE<std::uint32_t>(p->MutableBytes(), 24, sequence); // body tag
    // The checksum is set last because it must cover every field written above; any later header
    // change needs another SetCrc, as the resend tests do.
    p->SetCrc();
    return p;
}

// The resend count is echoed back to the buffer, which uses it to decide whether the ack yields a
// round-trip sample.
std::unique_ptr<TPacket> AckFor(std::uint32_t sequence, std::uint16_t resendCount = 0) {
    return TPacket::NewAck(Conn, Player, sequence, resendCount);
}

// Lays out a 30-byte server-to-client voice datagram by hand: type at offset 0, connection id at
// 4, player at 8, voice counter at 12 and speaker at 16.
std::unique_ptr<TPacket> VoiceS2C(std::uint16_t counter, std::uint32_t speaker = 3) {
    std::vector<std::uint8_t> bytes(30, 0);
    StoreLE<std::uint16_t>(bytes, 0, pkVoiceS2C);
    StoreLE<std::uint32_t>(bytes, 4, Conn);
    StoreLE<std::uint32_t>(bytes, 8, Player);
    StoreLE<std::uint16_t>(bytes, 12, counter);
    StoreLE<std::uint32_t>(bytes, 16, speaker);
    return TPacket::FromDatagram(bytes);
}

// One client-role buffer driven by hand in virtual time.
class BufferTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so FClock exists before FBuffer is constructed with
    // it; swapping the two declarations would hand the buffer an unbuilt clock.
    BufferTest() : FBuffer(bfResend | bfKeepAlive, FClock) { FBuffer.AddConnection(Player, Conn, 1); }

    // Pulls packets until TryNextOutgoing returns null. It returns only what is ready at the
    // current virtual time, because the clock never moves inside it.
    std::vector<std::unique_ptr<TPacket>> Outgoing() {
        std::vector<std::unique_ptr<TPacket>> out;
        std::int32_t wait = 0;
        while (auto p = FBuffer.TryNextOutgoing(wait)) out.push_back(std::move(p));
        return out;
    }
    // Collects deliveries but stops after the first event of any other kind, so that event comes
    // last and anything behind it stays queued for a later call.
    std::vector<TIncomingEvent> Incoming() {
        std::vector<TIncomingEvent> out;
        TIncomingEvent e;
        std::int32_t wait = 0;
        while (FBuffer.TryNextIncoming(e, wait)) {
            // The kind is read before the move because e is moved from on the next line.
            bool stop = e.Kind != ieDelivered;
            out.push_back(std::move(e));
            if (stop) break;
        }
        return out;
    }
    // Reads back the tag that Command wrote at offset 24, for delivered commands only, so order
    // and duplicates can be checked by sequence.
    std::vector<std::uint32_t> DeliveredTags() {
        std::vector<std::uint32_t> tags;
        for (auto& e : Incoming())
            if (e.Kind == ieDelivered && e.Packet->IsCommand()) tags.push_back(LoadLE<std::uint32_t>(e.Packet->Bytes(), 24));
        return tags;
    }
    // Returns the exception text, or an empty string when Receive did not throw. Empty therefore
    // covers both an accepted packet and one dropped quietly.
    std::string ReceiveError(std::unique_ptr<TPacket> p) {
        try {
            FBuffer.Receive(std::move(p));
        } catch (const ECustomPacketBuffer& e) {
            return e.what();
        }
        return "";
    }
    // Receiving the server's LoginStep6 as command 1 moves the client connection to connected. Its
    // delivery and its ack are then drained so each test starts from empty queues, and the
    // server's next command is sequence 2.
    void Connect() {
        auto step6 = Command(1, 280, ctLoginStep6);
        FBuffer.Receive(std::move(step6));
        ASSERT_EQ(FBuffer.ConnectionState(Player), csConnected);
        Incoming();
        Outgoing();
    }

    TFakeClock FClock;
    TCustomPacketBuffer FBuffer;
};

TEST_F(BufferTest, out_of_order_commands_are_delivered_in_order_and_acked_per_arrival) {
    // Sequence 3 is held until 2 arrives. The duplicate 2 is acked again but not delivered again,
    // and acks leave in arrival order.
    for (std::uint32_t seq : {1u, 3u, 2u, 2u}) FBuffer.Receive(Command(seq));
    EXPECT_EQ(DeliveredTags(), (std::vector<std::uint32_t>{1, 2, 3}));
    std::vector<std::uint32_t> acked;
    for (auto& p : Outgoing()) {
        ASSERT_TRUE(p->IsAck());
        acked.push_back(p->Ack().Sequence());
    }
    EXPECT_EQ(acked, (std::vector<std::uint32_t>{1, 3, 2, 2}));
}

TEST_F(BufferTest, reorder_window_is_sixteen_commands) {
    FBuffer.Receive(Command(1 + 16)); // Expected + 16: neither acked nor delivered
    FBuffer.Receive(Command(1 + 15)); // Expected + 15: acked and held
    auto out = Outgoing();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]->Ack().Sequence(), 16u);
    EXPECT_TRUE(DeliveredTags().empty());
    // Filling the gap releases the held 16 behind 1 to 15; 17 was dropped on arrival, so it is not
    // among the sixteen tags.
    for (std::uint32_t seq = 1; seq <= 15; ++seq) FBuffer.Receive(Command(seq));
    auto tags = DeliveredTags();
    ASSERT_EQ(tags.size(), 16u);
    EXPECT_EQ(tags.back(), 16u);
}

TEST_F(BufferTest, acks_copy_resend_count_and_ids) {
    auto c = Command(1);
    // Changing the header invalidates the checksum, hence the SetCrc that follows.
    c->Command().SetResendCount(4);
    c->SetCrc();
    FBuffer.Receive(std::move(c));
    auto out = Outgoing();
    ASSERT_EQ(out.size(), 1u);
    auto ack = out[0]->Ack();
    EXPECT_EQ(ack.ResendCount(), 4);
    EXPECT_EQ(ack.ConnectionId(), Conn);
    EXPECT_EQ(ack.PlayerId(), Player);
    EXPECT_EQ(out[0]->Size(), AckSize);
}

TEST_F(BufferTest, ninth_command_waits_for_a_free_slot) {
    // Eight commands go in flight with sequences 1 to 8, and the ninth stays queued. An ack for 3,
    // not the oldest, is enough to free a slot: 7 left plus sequence 9 makes eight in flight
    // again.
    for (int i = 0; i < 9; ++i) FBuffer.Send(TPacket::NewCommand(ctSwitchChannel, Player, 58));
    auto out = Outgoing();
    ASSERT_EQ(out.size(), 8u);
    for (std::size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i]->Command().Sequence(), i + 1);
        EXPECT_EQ(out[i]->Command().ConnectionId(), Conn);
        EXPECT_TRUE(out[i]->IsValid());
    }
    EXPECT_EQ(FBuffer.QueuedCommands(Player), 1);
    FBuffer.Receive(AckFor(3));
    out = Outgoing();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]->Command().Sequence(), 9u);
    EXPECT_EQ(FBuffer.InFlightCount(Player), 8);
}

TEST_F(BufferTest, unacknowledged_command_is_resent_with_growing_resend_count) {
    FBuffer.Send(TPacket::NewCommand(ctSwitchChannel, Player, 58));
    ASSERT_EQ(Outgoing().size(), 1u);
    // With a 100 ms timeout, exactly 100 ms is not yet late. Each further 101 ms step passes the
    // timeout, giving one resend with the count raised by one.
    FClock.Advance(100);
    EXPECT_TRUE(Outgoing().empty()); // not more than 100 ms yet
    std::vector<std::uint16_t> counts;
    for (int i = 0; i < 3; ++i) {
        FClock.Advance(101);
        auto out = Outgoing();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0]->Command().Sequence(), 1u);
        EXPECT_TRUE(out[0]->IsValid()); // checksum covers the new count
        counts.push_back(out[0]->Command().ResendCount());
    }
    EXPECT_EQ(counts, (std::vector<std::uint16_t>{1, 2, 3}));
    // The ack carries resend count 3, so it refers to a resend and gives no sample; the timeout
    // stays at 100.
    FBuffer.Receive(AckFor(1, 3));
    EXPECT_EQ(FBuffer.InFlightCount(Player), 0);
    EXPECT_EQ(FBuffer.ResendTimeout(Player), 100); // an ack of a resend gives no sample
}

TEST_F(BufferTest, first_transmission_ack_gives_a_round_trip_sample) {
    FBuffer.Send(TPacket::NewCommand(ctSwitchChannel, Player, 58));
    Outgoing();
    FClock.Advance(90);
    FBuffer.Receive(AckFor(1, 0));
    EXPECT_EQ(FBuffer.ResendTimeout(Player), 100); // (15*50 + 90)/16 * 1.5 = 78.75 -> floor at 100
    // Fifteen more first-transmission round trips of 90 ms, acked with resend count 0 so each
    // counts as a sample, with sequences continuing at 2.
    for (int i = 0; i < 15; ++i) {
        FBuffer.Send(TPacket::NewCommand(ctSwitchChannel, Player, 58));
        Outgoing();
        FClock.Advance(90);
        FBuffer.Receive(AckFor(static_cast<std::uint32_t>(i + 2), 0));
    }
    EXPECT_EQ(FBuffer.ResendTimeout(Player), 135); // all samples 90: 1.5 x 90
}

TEST_F(BufferTest, voice_with_lower_counter_is_still_delivered) {
    // Connect comes first because voice received during login is rejected, as receive_rejections
    // shows.
    Connect();
    // Voice is not reordered by counter: 10 then 9 are both delivered, in arrival order.
    FBuffer.Receive(VoiceS2C(10));
    FBuffer.Receive(VoiceS2C(9));
    auto events = Incoming();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].Packet->VoiceS2C().VoiceCounter(), 10);
    EXPECT_EQ(events[1].Packet->VoiceS2C().VoiceCounter(), 9);
}

TEST_F(BufferTest, idle_connected_client_pings_every_1010_ms) {
    Connect();
    std::vector<std::int64_t> pingTimes;
    // Steps the clock one millisecond at a time for 3.5 s and records the virtual time at which
    // each ping leaves. That span holds three pings spaced 1010 ms or a little more.
    for (int ms = 0; ms < 3500; ++ms) {
        for (auto& p : Outgoing())
            if (p->IsMaint() && p->Maint().Type() == mtPing) pingTimes.push_back(FClock.NowMs());
        FClock.Advance(1);
    }
    ASSERT_EQ(pingTimes.size(), 3u);
    for (std::size_t i = 1; i < pingTimes.size(); ++i) {
        EXPECT_GE(pingTimes[i] - pingTimes[i - 1], 1010);
        EXPECT_LE(pingTimes[i] - pingTimes[i - 1], 1010 + 60); // within one send sweep
    }
}

TEST_F(BufferTest, pong_gives_a_sample_only_for_the_latest_ping) {
    Connect();
    // A pong is 24 bytes and carries the echoed ping sequence at offset 20; the checksum is set
    // after that field is written.
    auto pong = [](std::uint32_t echoed) {
        auto p = TPacket::NewMaint(mtPong, Player, 24);
        p->Maint().SetConnectionId(Conn);
        StoreLE<std::uint32_t>(p->MutableBytes(), 20, echoed);
        p->SetCrc();
        return p;
    };
    std::uint32_t pingSeq = 0;
    // Steps 1 ms at a time until the first ping leaves, within 1100 ms, and keeps its sequence so
    // the pongs can echo it.
    for (int ms = 0; ms < 1100 && pingSeq == 0; ++ms, FClock.Advance(1))
        for (auto& p : Outgoing())
            if (p->IsMaint() && p->Maint().Type() == mtPing) pingSeq = p->Maint().Sequence();
    ASSERT_NE(pingSeq, 0u);
    FClock.Advance(700);
    FBuffer.Receive(pong(pingSeq - 1)); // an older ping: no sample
    EXPECT_EQ(FBuffer.ResendTimeout(Player), 100);
    FBuffer.Receive(pong(pingSeq)); // 700 ms after the ping
    EXPECT_EQ(FBuffer.ResendTimeout(Player), 136); // (15 x 50 + 700) / 16 x 1.5 = 135.94
}

TEST_F(BufferTest, ping_is_answered_with_a_pong_echoing_its_sequence) {
    Connect();
    // An incoming ping with sequence 41 must produce one 24-byte pong that echoes 41 at offset 20
    // under this connection's id.
    auto ping = TPacket::NewMaint(mtPing, Player);
    ping->Maint().SetConnectionId(Conn);
    ping->Maint().SetSequence(41);
    ping->SetCrc();
    FBuffer.Receive(std::move(ping));
    auto out = Outgoing();
    ASSERT_EQ(out.size(), 1u);
    ASSERT_TRUE(out[0]->IsMaint());
    EXPECT_EQ(out[0]->Maint().Type(), mtPong);
    EXPECT_EQ(out[0]->Size(), 24u);
    EXPECT_EQ(LoadLE<std::uint32_t>(out[0]->Bytes(), 20), 41u);
    EXPECT_EQ(out[0]->Maint().ConnectionId(), Conn);
    EXPECT_TRUE(out[0]->IsValid());
}

TEST_F(BufferTest, silence_loses_the_connection_by_state) {
    // A connection still in login and silent for just under 2000 ms is not lost. The extra 60 ms
    // crosses the limit with room for a sweep, and the lost event names the player.
    FClock.Advance(1999);
    for (auto& e : Incoming()) EXPECT_NE(e.Kind, ieLost);
    FClock.Advance(60);
    auto events = Incoming();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().Kind, ieLost);
    EXPECT_EQ(events.back().PlayerId, Player);

    TFakeClock clock;
    // A second buffer whose connection is connected, because a connected connection has a longer
    // silence limit than one in login.
    TCustomPacketBuffer connected(bfResend | bfKeepAlive, clock);
    connected.AddConnection(Player, Conn, 1);
    connected.Receive(Command(1, 280, ctLoginStep6));
    // Polls every 10 ms and returns the elapsed time of the first lost event, or -1 if none comes
    // before the limit. The 10 ms step is why the expected window is 30000 to 30100.
    auto lostAt = [&](std::int64_t limit) -> std::int64_t {
        for (std::int64_t t = 0; t < limit; t += 10, clock.Advance(10)) {
            TIncomingEvent e;
            std::int32_t wait;
            while (connected.TryNextIncoming(e, wait))
                if (e.Kind == ieLost) return t;
        }
        return -1;
    };
    std::int64_t t = lostAt(40000);
    EXPECT_GE(t, 30000);
    EXPECT_LE(t, 30100);
}

TEST_F(BufferTest, login_reply_is_kept_only_while_awaited) {
    auto step2 = [] {
        // The login reply is a 436-byte maint packet sent to player 0.
        auto p = TPacket::NewMaint(mtLoginStep2, 0, 436);
        p->SetCrc();
        return p;
    };
    // Arrives before CaptureLoginReply(true), so it is not kept.
    FBuffer.Receive(step2());
    FBuffer.CaptureLoginReply(true);
    EXPECT_EQ(FBuffer.TakeLoginReply(), nullptr); // the early one was dropped
    FBuffer.Receive(step2());
    // TakeLoginReply hands the kept reply over once; the next call finds nothing.
    auto reply = FBuffer.TakeLoginReply();
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->Size(), 436u);
    EXPECT_EQ(FBuffer.TakeLoginReply(), nullptr);
}

TEST_F(BufferTest, receive_rejections) {
    auto badCrc = Command(1);
    // Flipping one bit of the tag after SetCrc leaves the checksum wrong.
    badCrc->MutableBytes()[25] ^= 1;
    auto c2s = TPacket::NewVoiceC2S(0, 5, Player, 1);
    c2s->VoiceC2S().SetConnectionId(Conn);
    struct Case {
        std::unique_ptr<TPacket> packet;
        const char* error;
    } cases[] = {
        {std::move(badCrc), "Invalid Packet"},
        {std::move(c2s), "C2S recv on Client"},
        {Command(1, 28, 130, Conn + 1), "wrong Connection + player combo"},
        {Command(1, 28, 130, Conn, Player + 1), ""}, // unknown player: dropped silently
        {VoiceS2C(1), "Recv voice data during login"},
    };
    // Each case is received on its own. After all of them nothing was delivered, including the
    // silently dropped unknown-player command.
    for (auto& c : cases) EXPECT_EQ(ReceiveError(std::move(c.packet)), c.error);
    EXPECT_TRUE(DeliveredTags().empty());
}

TEST_F(BufferTest, send_refuses_voice_before_connected_and_unknown_packets) {
    // Voice before the connection is connected is refused without an exception.
    auto voice = TPacket::NewVoiceC2S(0, 5, Player, 1, 30);
    FBuffer.Send(std::move(voice)); // pre-connected: silently refused
    EXPECT_TRUE(Outgoing().empty());
    // A 30-byte datagram typed as an ack with only the player id filled in is not something Send
    // accepts: it throws rather than sending.
    std::vector<std::uint8_t> junk(30, 0);
    StoreLE<std::uint16_t>(junk, 0, pkAck);
    StoreLE<std::uint32_t>(junk, 8, Player);
    EXPECT_THROW(FBuffer.Send(TPacket::FromDatagram(junk)), ECustomPacketBuffer);
}

TEST_F(BufferTest, send_limit_paces_commands_but_not_acks) {
    Connect();
    // Forty 60-byte voice packets use up the allowance, so the second of the two commands has to
    // wait for a later tick.
    FBuffer.SetSendLimit(Player, 8); // 1,024 bytes per second, 257 per tick
    for (int i = 0; i < 40; ++i) FBuffer.Send(TPacket::NewVoiceC2S(0, 5, Player, 1, 60));
    FBuffer.Send(TPacket::NewCommand(ctSwitchChannel, Player, 58));
    FBuffer.Send(TPacket::NewCommand(ctSwitchChannel, Player, 58));
    std::vector<std::int64_t> commandTimes;
    bool ackAtOnce = false;
    for (int ms = 0; ms < 1200; ++ms) {
        // Arriving at 300 ms, the server command 2 must be acked in that same millisecond despite
        // the limit.
        if (ms == 300) FBuffer.Receive(Command(2)); // LoginStep6 was the server's command 1
        for (auto& p : Outgoing()) {
            if (p->IsCommand()) commandTimes.push_back(FClock.NowMs());
            if (p->IsAck() && ms == 300) ackAtOnce = true;
        }
        FClock.Advance(1);
    }
    ASSERT_GE(commandTimes.size(), 2u);
    // The limiter's ticks started with the connection, so its boundaries fall at 250 and 500 ms.
    EXPECT_EQ(commandTimes[0], FClock.NowMs() - 1200);
    // The second command leaves at least 500 ms after the first.
    EXPECT_GE(commandTimes[1] - commandTimes[0], 500);
    EXPECT_TRUE(ackAtOnce);
}

// ----------------------------------------------------------------------------------------------
// Two transports across lossy links

TEST(TransportPair, long_command_is_fragmented_and_reassembled) {
    // Both links use a default profile; RecordWire keeps every client datagram so the fragments
    // can be inspected.
    TTransportPair pair({}, {});
    pair.Connect();
    pair.RecordWire = true;
    pair.Client.Send(TPacket::NewCommand(ctSendTextMessage, Player, 561));
    ASSERT_TRUE(pair.RunUntil([&] { return !pair.ServerEvents.empty(); }, 1000));
    std::vector<std::size_t> sizes;
    std::vector<int> follow;
    for (auto& d : pair.ClientWire)
        if (LoadLE<std::uint16_t>(d, 0) == pkCommand) {
            sizes.push_back(d.size());
            follow.push_back(d[18]);
        }
    // A 561-byte command leaves as pieces of 560 and 25 bytes, 24 bytes more than the command in
    // total, and the server delivers one 561-byte packet.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{560, 25}));
    EXPECT_EQ(follow, (std::vector<int>{1, 0}));
    ASSERT_EQ(pair.ServerEvents.size(), 1u);
    EXPECT_EQ(pair.ServerEvents[0].Packet->Size(), 561u);
    EXPECT_EQ(pair.ServerEvents[0].Packet->Command().Type(), ctSendTextMessage);
}

TEST(TransportPair, soak_at_thirty_percent_loss_delivers_exactly_once_in_order) {
    // Both directions lose 30% of datagrams, duplicate 10% and reorder 10%, with 5 ms delay and up
    // to 10 ms jitter.
    TLinkProfile bad{.Loss = 0.30, .Duplicate = 0.10, .Reorder = 0.10, .DelayMs = 5, .JitterMs = 10};
    TTransportPair pair(bad, bad, 20261212);
    pair.Connect();
    constexpr std::uint32_t N = 10000;
    // Every 97th command has a 1500-byte body, so it is fragmented; the rest are 28 to 67 bytes.
    auto body = [](std::uint32_t i) -> std::size_t { return i % 97 == 0 ? 1500 : 28 + i % 40; };
    std::uint32_t clientNext = 1, serverNext = 1;
    // Producers keep a few dozen commands waiting, as a busy client would; far fewer than the
    // 512 that count as a flood.
    auto topUp = [&](TCustomPacketBuffer& side, std::uint32_t& next, std::uint16_t type) {
        // Send until 48 commands are queued or all N are sent. The queued count keeps well under
        // the flood threshold tested below.
        while (next <= N && side.QueuedCommands(Player) < 48) {
            auto c = TPacket::NewCommand(type, Player, body(next));
            StoreLE<std::uint32_t>(c->MutableBytes(), 24, next++);
            side.Send(std::move(c));
        }
    };
    auto count = [](const std::vector<TIncomingEvent>& events) {
        return static_cast<std::uint32_t>(std::count_if(events.begin(), events.end(),
                                                        [](const auto& e) { return e.Kind == ieDelivered; }));
    };
    ASSERT_TRUE(pair.RunUntil(
        [&] {
            topUp(pair.Client, clientNext, ctSendTextMessage);
            topUp(pair.Server, serverNext, ctNotifyTextMessage);
            // Runs until both sides have seen N deliveries, topping up both producers on each
            // check.
            return count(pair.ServerEvents) >= N && count(pair.ClientEvents) >= N;
        },
        3'000'000));
    pair.Run(2000); // late duplicates must not be delivered again
    // Every event on both sides must be a delivery whose tag runs 1, 2, 3 and so on with no gap or
    // repeat, and whose size matches what body gave for that tag.
    for (auto* events : {&pair.ServerEvents, &pair.ClientEvents}) {
        std::uint32_t expected = 1;
        for (auto& e : *events) {
            ASSERT_EQ(e.Kind, ieDelivered);
            ASSERT_EQ(LoadLE<std::uint32_t>(e.Packet->Bytes(), 24), expected);
            ASSERT_EQ(e.Packet->Size(), body(expected));
            ++expected;
        }
        EXPECT_EQ(expected, N + 1);
    }
    EXPECT_TRUE(pair.Rejections.empty());
    // Resends stay bounded: the links carried at most a few times the commands sent.
    EXPECT_LT(pair.ToServer.Sent, 8 * static_cast<std::int64_t>(N));
    EXPECT_LT(pair.ToClient.Sent, 8 * static_cast<std::int64_t>(N));
}

} // namespace
} // namespace qb

namespace qb {
namespace {

TEST_F(BufferTest, flood_of_waiting_commands_reports_the_connection_lost) {
    Connect();
    // Eight commands fill the in-flight slots, leaving 513 waiting, one more than the 512 that
    // count as a flood.
    for (int i = 0; i < 8 + 513; ++i) FBuffer.Send(TPacket::NewCommand(ctSwitchChannel, Player, 58));
    Outgoing(); // eight go in flight, 513 wait
    // 60 ms lets the buffer's periodic check run and report the connection lost.
    FClock.Advance(60);
    auto events = Incoming();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().Kind, ieLost);
}

TEST_F(BufferTest, statistics_count_every_datagram_both_ways) {
    FBuffer.Receive(Command(1, 40));
    FBuffer.Receive(Command(2, 60));
    try {
        // A 10-byte datagram of 0xAB is counted in the statistics before Receive rejects it, so it
        // adds 10 bytes and one packet.
        FBuffer.Receive(TPacket::FromDatagram(std::vector<std::uint8_t>(10, 0xAB))); // counted, then rejected
    } catch (const ECustomPacketBuffer&) {
    }
    auto out = Outgoing(); // two acks
    TBufferStatistics s = FBuffer.GetStatistics();
    EXPECT_EQ(s.PacketsReceived, 3);
    EXPECT_EQ(s.BytesReceived, 40 + 60 + 10);
    EXPECT_EQ(s.PacketsSent, static_cast<std::int64_t>(out.size()));
    EXPECT_EQ(s.BytesSent, static_cast<std::int64_t>(out.size() * AckSize));
    // Rates are per 250 ms tick; before the first tick closes the current rate is 0.
    EXPECT_EQ(s.InCurrent, 0.0); // no tick has closed yet
    FClock.Advance(250);
    s = FBuffer.GetStatistics();
    // One closed tick saw 110 bytes, and four ticks make a second: 110 x 4 = 440.
    EXPECT_DOUBLE_EQ(s.InCurrent, 110.0 * 4); // one tick, extrapolated to a second
}

TEST_F(BufferTest, close_wakes_both_sides_and_waits_for_the_threads) {
    // The writer thread loops until NextOutgoing returns null, then reports itself finished as
    // thread 1; the event thread waits for ieBufferClosed and reports as thread 0. Close must wake
    // both and return once they have finished.
    std::thread writer([&] {
        while (FBuffer.NextOutgoing(-1)) {
        }
        FBuffer.ThreadFinished(1);
    });
    std::thread events([&] {
        while (FBuffer.NextIncoming().Kind != ieBufferClosed) {
        }
        FBuffer.ThreadFinished(0);
    });
    auto start = std::chrono::steady_clock::now();
    FBuffer.Close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    writer.join();
    events.join();
    EXPECT_TRUE(FBuffer.Closed());
    std::int32_t wait = 0;
    // After closing, the outgoing side hands out nothing.
    EXPECT_EQ(FBuffer.TryNextOutgoing(wait), nullptr);
}

TEST_F(BufferTest, closing_send_finishes_after_the_last_acknowledgement) {
    Connect();
    // The second argument marks this as the closing send: the connection turns to csClosing at
    // once and to csClosingSent when the logout leaves.
    FBuffer.Send(TPacket::NewCommand(ctLogout, Player), true);
    EXPECT_EQ(FBuffer.ConnectionState(Player), csClosing);
    auto out = Outgoing();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(FBuffer.ConnectionState(Player), csClosingSent);
    FBuffer.Send(TPacket::NewCommand(ctSwitchChannel, Player, 58)); // refused quietly now
    EXPECT_EQ(FBuffer.QueuedCommands(Player), 0);
    // The ack of the logout completes the close; after 60 ms a closed event is the last one
    // queued.
    FBuffer.Receive(AckFor(out[0]->Command().Sequence()));
    EXPECT_EQ(FBuffer.ConnectionState(Player), csClosed);
    FClock.Advance(60);
    auto events = Incoming();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().Kind, ieClosed);
}

} // namespace
} // namespace qb

namespace qb {
namespace {

constexpr std::int32_t IncomingLimit = 4096; // most deliveries the buffer holds for the event side

// Same command and tag as Command, with a resend count and a fresh checksum.
std::unique_ptr<TPacket> Resent(std::uint32_t sequence, std::uint16_t resendCount) {
    auto c = Command(sequence);
    c->Command().SetResendCount(resendCount);
    c->SetCrc();
    return c;
}

// Keeps the sequences of acks only, in output order, ignoring any other packets.
std::vector<std::uint32_t> AckedSequences(std::vector<std::unique_ptr<TPacket>> out) {
    std::vector<std::uint32_t> acked;
    for (auto& p : out)
        if (p->IsAck()) acked.push_back(p->Ack().Sequence());
    return acked;
}

TEST_F(BufferTest, command_that_does_not_fit_the_delivery_queue_is_not_acknowledged_until_resent_with_room) {
    // The read thread logs what Receive raises and goes on; so does this.
    auto arrive = [&](std::unique_ptr<TPacket> p) {
        try {
            FBuffer.Receive(std::move(p));
        } catch (const std::exception&) {
        }
    };
    std::uint32_t sequence = 1;
    // Sequences 1 to 4096 fill the delivery queue exactly. Acks are drained every 256 so the
    // outgoing side does not build up.
    for (; sequence <= static_cast<std::uint32_t>(IncomingLimit); ++sequence) {
        FBuffer.Receive(Command(sequence));
        if (sequence % 256 == 0) Outgoing(); // acknowledgements leave as they would
    }
    Outgoing();
    // With the queue full, next is 4097 and after is 4098.
    const std::uint32_t next = sequence, after = sequence + 1;
    arrive(Command(after)); // waits for `next` in the ring: it delivers nothing yet, so it is taken
    EXPECT_EQ(AckedSequences(Outgoing()), std::vector<std::uint32_t>{after});
    // 4097 would release itself and the held 4098, two deliveries into a full queue, so it is
    // refused and not acked.
    arrive(Command(next)); // would deliver two into a full queue
    EXPECT_TRUE(AckedSequences(Outgoing()).empty());

    TIncomingEvent taken;
    std::int32_t wait = 0;
    // Taking one delivery frees only one place in the queue.
    ASSERT_TRUE(FBuffer.TryNextIncoming(taken, wait));
    arrive(Resent(next, 1)); // room for one is not room for two
    EXPECT_TRUE(AckedSequences(Outgoing()).empty());
    ASSERT_TRUE(FBuffer.TryNextIncoming(taken, wait));
    // A second taken delivery frees two places, so the resend is taken and acked with its own
    // resend count, 2.
    arrive(Resent(next, 2));
    auto acks = Outgoing();
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0]->Ack().Sequence(), next);
    EXPECT_EQ(acks[0]->Ack().ResendCount(), 2);

    auto tags = DeliveredTags();
    // Two of the 4098 deliveries were taken by hand, so 4096 remain, tagged 3 up to 4098.
    ASSERT_EQ(tags.size(), static_cast<std::size_t>(IncomingLimit));
    for (std::size_t i = 0; i < tags.size(); ++i)
        ASSERT_EQ(tags[i], i + 3) << "in order, each once";
}

TEST_F(BufferTest, deliveries_of_a_removed_connection_are_not_handed_on) {
    constexpr std::uint32_t Other = Player + 1;
    Connect();
    // A second player shares the connection id; its commands start again at sequence 1.
    FBuffer.AddConnection(Other, Conn, 1);
    FBuffer.Receive(Command(2));
    FBuffer.Receive(VoiceS2C(1));
    FBuffer.Receive(Command(1, 28, 130, Conn, Other));
    FBuffer.Receive(Command(3));
    // Removing the player discards its deliveries still queued, commands 2 and 3 and the voice
    // packet, while the other player's delivery stays. The same player added back with a new
    // connection id starts its own sequence at 1.
    FBuffer.RemoveConnection(Player);
    FBuffer.AddConnection(Player, Conn + 1, 1); // the next session of the same player
    FBuffer.Receive(Command(1, 28, 130, Conn + 1));

    std::vector<std::pair<std::uint32_t, std::uint32_t>> delivered; // player, connection
    for (auto& e : Incoming()) {
        ASSERT_EQ(e.Kind, ieDelivered);
        delivered.emplace_back(e.PlayerId, e.Packet->ConnectionId());
    }
    EXPECT_EQ(delivered, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{Other, Conn}, {Player, Conn + 1}}));
}

// A server-role buffer with one client in login, driven by hand in virtual time.
class ServerBufferTest : public ::testing::Test {
protected:
    // A server-role buffer with the client registered at a known address; FClock is declared first
    // so it exists when FBuffer is built.
    ServerBufferTest() : FBuffer(bfResend | bfKeepAlive, FClock, TBufferRole::Server) {
        FBuffer.AddConnection(Player, Conn, 1, FClientAddress);
    }
    std::vector<std::unique_ptr<TPacket>> Outgoing() {
        std::vector<std::unique_ptr<TPacket>> out;
        std::int32_t wait = 0;
        while (auto p = FBuffer.TryNextOutgoing(wait))
            out.push_back(std::move(p));
        return out;
    }
    // Sends a 40-byte command, expects exactly one datagram out, and returns its sequence, or 0 if
    // nothing left.
    std::uint32_t SendCommand(std::uint16_t type) {
        FBuffer.Send(TPacket::NewCommand(type, Player, 40));
        auto out = Outgoing();
        EXPECT_EQ(out.size(), 1u);
        return out.empty() ? 0 : out[0]->Command().Sequence();
    }
    // Sends one server-to-client voice packet and reports whether a voice packet left straight
    // away.
    bool VoiceGoesOut() {
        FBuffer.Send(VoiceS2C(1));
        for (auto& p : Outgoing())
            if (p->IsVoiceS2C()) return true;
        return false;
    }

    TFakeClock FClock;
    TNetAddress FClientAddress = *TNetAddress::FromIp("127.0.0.1", 40001);
    TCustomPacketBuffer FBuffer;
};

TEST_F(ServerBufferTest, voice_flows_once_login_step6_and_every_command_before_it_are_acknowledged) {
    // Login steps 4, 5 and 6, then an ordinary command sent after step 6.
    std::uint32_t channels = SendCommand(ctLoginStep4);
    std::uint32_t players = SendCommand(ctLoginStep5);
    std::uint32_t end = SendCommand(ctLoginStep6);
    std::uint32_t later = SendCommand(ctNotifyPlayerEnteredScope);
    EXPECT_FALSE(VoiceGoesOut());
    // Out of order: LoginStep6 is acknowledged while the client may still wait for the player list.
    for (std::uint32_t acked : {end, channels, later}) {
        FBuffer.Receive(AckFor(acked));
        EXPECT_EQ(FBuffer.ConnectionState(Player), csPreConnected) << "after the ack of " << acked;
        EXPECT_FALSE(VoiceGoesOut());
    }
    FBuffer.Receive(AckFor(players));
    EXPECT_EQ(FBuffer.ConnectionState(Player), csConnected);
    EXPECT_TRUE(VoiceGoesOut());
}

TEST_F(ServerBufferTest, only_a_refusing_login_step3_from_the_client_address_may_lack_the_connection_id) {
    auto step3 = [](std::uint8_t accepted, std::uint32_t connectionId) {
        auto p = TPacket::NewCommand(ctLoginStep3, Player, 120);
        // Byte 24 is the accepted flag, 0 for a refusal.
        p->MutableBytes()[24] = accepted;
        p->Command().SetSequence(1);
        p->Command().SetConnectionId(connectionId);
        p->SetCrc();
        return p;
    };
    const TNetAddress stranger = *TNetAddress::FromIp("127.0.0.1", 40002);
    struct Case {
        const char* name;
        std::uint8_t accepted;
        std::uint32_t connectionId;
        const TNetAddress* from;
        bool connected;
        bool delivered;
    } cases[] = {
        {"refusal", 0, 0, &FClientAddress, false, true},
        {"acceptance without the id", 1, 0, &FClientAddress, false, false},
        {"refusal from another address", 0, 0, &stranger, false, false},
        {"refusal after the login", 0, 0, &FClientAddress, true, false},
        {"refusal with a wrong id", 0, Conn + 1, &FClientAddress, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh buffer so no state carries over between cases; MarkConnected
        // stands in for a finished login.
        TCustomPacketBuffer buffer(bfResend | bfKeepAlive, FClock, TBufferRole::Server);
        buffer.AddConnection(Player, Conn, 1, FClientAddress);
        if (c.connected) buffer.MarkConnected(Player);
        auto packet = step3(c.accepted, c.connectionId);
        packet->SetPeer(*c.from);
        std::string error;
        try {
            buffer.Receive(std::move(packet));
        } catch (const ECustomPacketBuffer& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.delivered ? "" : "wrong Connection + player combo");
        TIncomingEvent event;
        std::int32_t wait = 0;
        bool got = buffer.TryNextIncoming(event, wait) && event.Kind == ieDelivered;
        EXPECT_EQ(got, c.delivered);
        if (got) {
            EXPECT_EQ(event.PlayerId, Player);
            EXPECT_EQ(event.Packet->Command().Type(), ctLoginStep3);
        }
        std::int32_t sendWait = 0;
        EXPECT_EQ(buffer.TryNextOutgoing(sendWait), nullptr) << "nothing is acknowledged";
    }
}

} // namespace
} // namespace qb
