/*
 * Exercises the voice server end to end. Each fixture test starts one server on an ephemeral
 * loopback port, logs raw clients into channels, and sends voice either through a client's
 * connection or straight into the server's event handler. It then filters each listener's
 * delivered voice by speaker and talk counter to check routing, packet numbering, whispers,
 * speaking rights, codecs, mutes and download-limit thinning. Because relays reach a listener in
 * order, tests end with a marker packet and wait for it, so anything absent by then counts as
 * never relayed. The last test calls the rule functions directly, without a server.
 */
#include "protocol/PacketTypes.h"
#include "protocol/Requests.h"
#include "server/ServerRules.h"
#include "server/VoiceServer.h"
#include "state/Flags.h"
#include "tests/support/RawClient.h"
#include "tests/support/WaitUntil.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <thread>
#include <vector>

namespace qb::server {
namespace {

using qb::testing::TLoginRequest;
using qb::testing::TRawClient;
using TBytes = std::vector<std::uint8_t>;

constexpr std::uint8_t Channel = 0, Player = 1; // whisper target kinds
// Timeout in milliseconds for every WaitForVoice and WaitForType call in these tests.
constexpr int WaitMs = 5000;

// One whisper entry, encoded by ClientVoice as 5 bytes: the kind byte, then the id as
// little-endian 32 bits.
struct TTarget {
    std::uint8_t Kind;
    std::uint32_t Id;
};

// A client voice packet: header, the whisper list when there are targets, then the payload.
std::unique_ptr<TPacket> ClientVoice(std::uint32_t speaker, std::uint8_t codec, std::uint16_t talk,
                                     const TBytes& payload, const std::vector<TTarget>& targets = {}) {
    // Whisper list length is one count byte plus 5 bytes per target. For example, two targets take
    // 1 + 10 = 11 bytes, and no targets means no list at all, not an empty one.
    const std::size_t list = targets.empty() ? 0 : 1 + 5 * targets.size();
    // The first argument is 1 exactly when a whisper list follows. The buffer is sized for header,
    // list and payload together, so a one-target packet with a 3-byte payload is header + 6 + 3
    // bytes.
    auto packet =
        TPacket::NewVoiceC2S(targets.empty() ? 0 : 1, codec, speaker, talk, VoiceC2SHeaderSize + list + payload.size());
    auto bytes = packet->MutableBytes();
    // Write offset; everything after the fixed client header is filled in from here.
    std::size_t at = VoiceC2SHeaderSize;
    if (!targets.empty()) {
        bytes[at++] = static_cast<std::uint8_t>(targets.size());
        for (const auto& t : targets) {
            bytes[at] = t.Kind;
            // The id goes one byte past the kind byte, which is why each entry advances the offset
            // by 5.
            StoreLE<std::uint32_t>(bytes, at + 1, t.Id);
            at += 5;
        }
    }
    // The payload lands right after the list, or right after the header when there is none. An
    // empty payload copies nothing, which lets a test build a packet whose list runs to the very
    // end.
    std::copy(payload.begin(), payload.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    return packet;
}

// Skips the server-to-client header; the rest is compared byte for byte with what the speaker
// sent.
TBytes PayloadOf(const TPacket& voice) {
    auto bytes = voice.Bytes();
    return {bytes.begin() + VoiceS2CHeaderSize, bytes.end()};
}

// Each batch a test sends uses its own talk counter, so speaker plus talk picks out exactly that
// batch at a listener.
auto From(std::uint32_t speaker, std::uint16_t talk) {
    return [=](const TPacket& p) { return p.VoiceS2C().SpeakerId() == speaker && p.VoiceS2C().TalkCounter() == talk; };
}

// Keeps, in arrival order, only the packets from DeliveredVoice's result that match speaker and
// talk.
std::vector<std::unique_ptr<TPacket>> VoiceFrom(TRawClient& client, std::uint32_t speaker, std::uint16_t talk) {
    std::vector<std::unique_ptr<TPacket>> out;
    for (auto& p : client.DeliveredVoice())
        if (From(speaker, talk)(*p)) out.push_back(std::move(p));
    return out;
}

// The packet numbers a client got from one talk of a speaker, in arrival order.
std::vector<std::uint16_t> NumbersFrom(TRawClient& client, std::uint32_t speaker, std::uint16_t talk) {
    std::vector<std::uint16_t> out;
    for (const auto& p : VoiceFrom(client, speaker, talk))
        out.push_back(p->VoiceS2C().PacketNumber());
    return out;
}

// Expected packet numbers first, first+1, and so on, cut to 16 bits like the server's counter. For
// example, Numbers(75, 25) gives 75 through 99.
std::vector<std::uint16_t> Numbers(std::size_t first, std::size_t count) {
    std::vector<std::uint16_t> out;
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(static_cast<std::uint16_t>(first + i));
    return out;
}

// Two speakers talking at once, one frame each every 20 ms: a listener limited to ThinKbit can carry one of
// them but not both.
constexpr int FrameMs = 20;
constexpr std::size_t FramePayload = 100;
constexpr std::uint32_t ThinKbit = 50;
// One speaker sends 50 frames a second, each relayed as header plus 100 payload bytes.
constexpr std::size_t OneSpeakerBytesPerSecond = (VoiceS2CHeaderSize + FramePayload) * (1000 / FrameMs);
// Taking a kbit as 128 bytes, the limit is 6400 bytes a second. That is above 50 × (header + 100)
// but below twice it, which holds only while the server-to-client header is under 28 bytes.
static_assert(OneSpeakerBytesPerSecond < ThinKbit * 128 && ThinKbit * 128 < 2 * OneSpeakerBytesPerSecond);

class ServerVoiceTest : public ::testing::Test {
protected:
    // Port 0 lets the system pick a free port; clients reach the server through LocalAddress().
    void SetUp() override {
        TServerConfig config = DefaultServerConfig();
        config.ListenPort = 0;
        FServer = std::make_unique<TVoiceServer>(std::move(config), TServerState{}, TMonotonicClock::Instance(),
                                                 TVoiceServer::TLogSink{});
        FServer->Start();
    }
    void TearDown() override { FServer->Stop(200); }

    // Logs a client in and waits until the server counts it as connected. Failures are EXPECTs
    // tagged with the nickname, so the client is still returned and the test carries on.
    std::unique_ptr<TRawClient> Join(const TLoginRequest& request) {
        auto client = std::make_unique<TRawClient>();
        EXPECT_EQ(client->Login(FServer->LocalAddress(), request), lrAccepted) << request.Nickname;
        EXPECT_TRUE(client->WaitForType(ctLoginStep6, 10000)) << request.Nickname;
        // Voice is relayed once the server has the acknowledgement of LoginStep6 too.
        qb::testing::WaitUntil([&] { return FServer->Buffer().ConnectionState(client->PlayerId()) == csConnected; },
                               std::chrono::seconds(10));
        // The wait's own result is not checked; this line is what reports a client that never
        // became connected.
        EXPECT_EQ(FServer->Buffer().ConnectionState(client->PlayerId()), csConnected) << request.Nickname;
        return client;
    }
    // Linear search over the server's channels by name; returns 0 when no channel has that name.
    std::uint32_t ChannelId(const std::string& name) {
        for (const auto& c : FServer->Channels())
            if (c.Record.Name == name) return c.Record.ChannelId;
        return 0;
    }
    // Hands a voice packet to the server as its transport would: handled when this returns, so
    // relays of packets injected one after another reach a listener in that order.
    void Inject(std::unique_ptr<TPacket> packet) {
        // The packet's own PlayerId is taken as the sender. This bypasses the client's connection
        // entirely, so malformed packets and tens of thousands of packets can be fed without
        // network pacing.
        TIncomingEvent event{ieDelivered, packet->PlayerId(), std::move(packet)};
        FServer->HandleEvent(event);
    }

    // Both speakers send `frames` frames of one talk, paced as a codec sends them.
    static void TalkTogether(TRawClient& a, TRawClient& b, std::uint16_t talk, int frames) {
        // Frame i is due at start + 20·i ms. Sleeping until that absolute time keeps a late frame
        // from delaying all the later ones.
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < frames; ++i) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(FrameMs * i));
            // Speaker a always sends first within a frame, with payload bytes 0xA for a and 0xB
            // for b, using codec 5.
            a.Send(ClientVoice(a.PlayerId(), 5, talk, TBytes(FramePayload, 0xA)));
            b.Send(ClientVoice(b.PlayerId(), 5, talk, TBytes(FramePayload, 0xB)));
        }
    }

    std::unique_ptr<TVoiceServer> FServer;
};

// ---------------------------------------------------------------------------------------------

TEST_F(ServerVoiceTest, voice_reaches_the_channel_mates_only_with_consecutive_packet_numbers) {
    auto speaker = Join({.Nickname = "speaker"});
    auto mate = Join({.Nickname = "mate"});
    // Music is another channel; far should hear only the later whisper.
    auto far = Join({.Nickname = "far", .Channel = "Music"});
    const std::uint32_t speakerId = speaker->PlayerId();

    std::vector<TBytes> payloads;
    for (std::uint8_t i = 0; i < 3; ++i) {
        // Payload sizes 10, 17 and 24, with contents depending on both i and j, so a swapped or
        // truncated payload shows up.
        TBytes payload(10u + i * 7u);
        for (std::size_t j = 0; j < payload.size(); ++j)
            payload[j] = static_cast<std::uint8_t>(i * 31 + j);
        payloads.push_back(payload);
        speaker->Send(ClientVoice(speakerId, 5, 7, payload));
    }
    ASSERT_TRUE(mate->WaitForVoice(From(speakerId, 7), 3, WaitMs));
    auto got = VoiceFrom(*mate, speakerId, 7);
    ASSERT_EQ(got.size(), 3u);
    for (std::size_t i = 0; i < got.size(); ++i) {
        auto header = got[i]->VoiceS2C();
        EXPECT_EQ(header.Flags(), 0) << i;
        EXPECT_EQ(header.Codec(), 5) << i;
        // The header's PlayerId is the receiving player, while SpeakerId names the talker.
        EXPECT_EQ(header.PlayerId(), mate->PlayerId()) << i;
        // The speaker's first three packets are numbered 0, 1 and 2.
        EXPECT_EQ(header.PacketNumber(), i) << i;
        EXPECT_EQ(got[i]->Size(), VoiceS2CHeaderSize + payloads[i].size()) << i;
        EXPECT_EQ(PayloadOf(*got[i]), payloads[i]) << i;
    }

    // Markers that come after the relayed packets: whatever else reached these two arrived by then.
    speaker->Send(ClientVoice(speakerId, 5, 8, {1, 2, 3}, {{Player, far->PlayerId()}}));
    // Talk 9 from mate is a marker for the speaker, just as the whisper above is a marker for far.
    mate->Send(ClientVoice(mate->PlayerId(), 5, 9, {4, 5}));
    ASSERT_TRUE(far->WaitForVoice(From(speakerId, 8), 1, WaitMs));
    ASSERT_TRUE(speaker->WaitForVoice(From(mate->PlayerId(), 9), 1, WaitMs));
    auto atFar = far->DeliveredVoice();
    ASSERT_EQ(atFar.size(), 1u) << "another channel hears nothing but the whisper";
    // Packets 0 to 2 went to the channel, so the whisper gets number 3.
    EXPECT_EQ(atFar[0]->VoiceS2C().PacketNumber(), 3) << "whispers continue the speaker's numbering";
    EXPECT_EQ(atFar[0]->VoiceS2C().Flags(), 1);
    auto atSpeaker = speaker->DeliveredVoice();
    ASSERT_EQ(atSpeaker.size(), 1u) << "the speaker does not hear himself";
    EXPECT_EQ(atSpeaker[0]->VoiceS2C().SpeakerId(), mate->PlayerId());
    EXPECT_EQ(atSpeaker[0]->VoiceS2C().PacketNumber(), 0) << "numbering is per speaker";
}

TEST_F(ServerVoiceTest, packet_numbers_wrap_from_65535_to_0) {
    auto speaker = Join({.Nickname = "speaker", .Channel = "Music"});
    const std::uint32_t speakerId = speaker->PlayerId();
    // Alone in the channel: the packets are numbered but go nowhere.
    for (int i = 0; i < 65534; ++i)
        Inject(ClientVoice(speakerId, 9, 1, {0}));
    // The listener joins only now, so none of the earlier packets can reach it.
    auto listener = Join({.Nickname = "listener", .Channel = "Music"});
    for (std::uint8_t i = 0; i < 3; ++i)
        Inject(ClientVoice(speakerId, 9, 2, {i}));
    ASSERT_TRUE(listener->WaitForVoice(From(speakerId, 2), 3, WaitMs));
    auto got = VoiceFrom(*listener, speakerId, 2);
    ASSERT_EQ(got.size(), 3u);
    // Numbering goes on from 65534 and wraps after 65535 to 0.
    const std::uint16_t expected[] = {65534, 65535, 0};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(got[i]->VoiceS2C().PacketNumber(), expected[i]) << i;
        EXPECT_EQ(PayloadOf(*got[i]), TBytes{static_cast<std::uint8_t>(i)}) << i;
    }
}

TEST_F(ServerVoiceTest, whispers_reach_their_targets_only) {
    auto speaker = Join({.Nickname = "speaker"});
    auto mate = Join({.Nickname = "mate"});
    auto quiet = Join({.Nickname = "quiet", .Channel = "Lobby", .SubChannel = "Quiet Corner"});
    auto fan = Join({.Nickname = "fan", .Channel = "Music"});
    auto deaf = Join({.Nickname = "deaf", .Channel = "Music"});
    auto gamer = Join({.Nickname = "gamer", .Channel = "Games"});
    // The flag must be in place before any whisper is injected, hence the wait for the change
    // notification.
    deaf->Send(BuildChangePlayerFlags(deaf->PlayerId(), {pfNoWhisper}));
    ASSERT_TRUE(deaf->WaitForType(ctNotifyPlayerFlagsChanged, WaitMs));

    const std::uint32_t speakerId = speaker->PlayerId();
    const std::uint32_t lobby = ChannelId("Lobby"), music = ChannelId("Music"), corner = ChannelId("Quiet Corner");
    std::map<std::string, TRawClient*> clients{{"speaker", speaker.get()}, {"mate", mate.get()},
                                               {"quiet", quiet.get()},     {"fan", fan.get()},
                                               {"deaf", deaf.get()},       {"gamer", gamer.get()}};
    struct Case {
        const char* name;
        std::vector<TTarget> targets;
        std::set<std::string> hearers;
    } cases[] = {
        {"a player in another channel", {{Player, fan->PlayerId()}}, {"fan"}},
        {"a channel, without its no-whisper player", {{Channel, music}}, {"fan"}},
        {"a no-whisper player", {{Player, deaf->PlayerId()}}, {}},
        {"the own channel and the speaker himself", {{Channel, lobby}, {Player, speakerId}}, {"mate"}},
        {"a sub-channel, not its parent", {{Channel, corner}}, {"quiet"}},
        {"overlapping targets, one copy each",
         {{Player, fan->PlayerId()}, {Channel, music}, {Player, gamer->PlayerId()}},
         {"fan", "gamer"}},
        {"an unknown player and channel", {{Player, 9999}, {Channel, 9999}}, {}},
    };
    // Case k uses talk 100 + k, so each case's relays are told apart at every listener.
    std::uint16_t talk = 100;
    for (const auto& c : cases)
        Inject(ClientVoice(speakerId, 5, talk++, {7, 7, 7}, c.targets));
    // Markers: everything injected before them has reached each client once these have.
    Inject(ClientVoice(speakerId, 5, 1, {1},
                       {{Player, mate->PlayerId()},
                        {Player, quiet->PlayerId()},
                        {Player, fan->PlayerId()},
                        {Player, gamer->PlayerId()}}));
    // Fan's plain channel voice reaches deaf through Music and serves as deaf's marker, since deaf
    // is not a whisper target.
    Inject(ClientVoice(fan->PlayerId(), 9, 2, {2}));
    for (auto* c : {mate.get(), quiet.get(), fan.get(), gamer.get()})
        ASSERT_TRUE(c->WaitForVoice(From(speakerId, 1), 1, WaitMs));
    ASSERT_TRUE(deaf->WaitForVoice(From(fan->PlayerId(), 2), 1, WaitMs)) << "no-whisper still hears his channel";
    // Channel voice carries flags 0, while whispers carry 1.
    EXPECT_EQ(VoiceFrom(*deaf, fan->PlayerId(), 2)[0]->VoiceS2C().Flags(), 0);

    // Restarts at 100 to match the talk counters assigned when the cases were injected.
    talk = 100;
    for (const auto& c : cases) {
        for (const auto& [name, client] : clients) {
            auto got = VoiceFrom(*client, speakerId, talk);
            const bool hears = c.hearers.count(name) != 0;
            // One copy exactly: a duplicate from overlapping targets fails just as a missing relay
            // does.
            ASSERT_EQ(got.size(), hears ? 1u : 0u) << c.name << " at " << name;
            if (!hears) continue;
            EXPECT_EQ(got[0]->VoiceS2C().Flags(), 1) << c.name << " at " << name;
            EXPECT_EQ(PayloadOf(*got[0]), (TBytes{7, 7, 7})) << c.name << " at " << name;
        }
        ++talk;
    }
    // No case, including the whisper aimed at the speaker himself, comes back to the speaker.
    EXPECT_TRUE(speaker->DeliveredVoice().empty());
}

TEST_F(ServerVoiceTest, voice_is_dropped_without_the_right_to_speak_or_with_another_codec) {
    auto stageEar = Join({.Nickname = "stageEar", .Channel = "Stage"});
    auto musicEar = Join({.Nickname = "musicEar", .Channel = "Music"});
    auto plain = Join({.Nickname = "plain", .Channel = "Stage"});
    auto voiced = Join({.Nickname = "voiced", .Channel = "Stage"});
    // Logs in with the built-in administrator account, which gives the server-administrator right.
    auto admin = Join(
        {.Nickname = "boss", .LoginKind = lkRegistered, .LoginName = "admin", .Password = "admin", .Channel = "Stage"});
    auto player = Join({.Nickname = "player", .Channel = "Music"});
    auto muted = Join({.Nickname = "muted", .Channel = "Music"});
    // The administrator grants voiced a voice privilege in Stage; the test waits until voiced sees
    // the change.
    admin->Send(BuildChangeChannelPrivilege(admin->PlayerId(), {voiced->PlayerId(), praGrant, cpbVoiced}));
    ASSERT_TRUE(voiced->WaitForType(ctNotifyPlayerChannelPrivilegeChanged, WaitMs));
    // Only musicEar mutes this player; the check after the markers shows other listeners still
    // hear him.
    musicEar->Send(BuildMutePlayer(musicEar->PlayerId(), {muted->PlayerId(), 1}));
    ASSERT_TRUE(musicEar->WaitForType(ctPlayerMutePlayerReply, WaitMs));

    struct Case {
        const char* name;
        std::unique_ptr<TPacket> packet;
        TRawClient* ear;
        bool heard;
    } cases[] = {
        {"moderated, no privilege", ClientVoice(plain->PlayerId(), 5, 10, {1}), stageEar.get(), false},
        {"moderated, whisper without privilege",
         ClientVoice(plain->PlayerId(), 5, 11, {1}, {{Player, musicEar->PlayerId()}}), musicEar.get(), false},
        {"moderated, voiced", ClientVoice(voiced->PlayerId(), 5, 12, {1}), stageEar.get(), true},
        {"moderated, server administrator", ClientVoice(admin->PlayerId(), 5, 13, {1}), stageEar.get(), true},
        {"moderated, administrator with another codec", ClientVoice(admin->PlayerId(), 9, 14, {1}), stageEar.get(),
         false},
        {"channel codec", ClientVoice(player->PlayerId(), 9, 15, {1}), musicEar.get(), true},
        {"another codec", ClientVoice(player->PlayerId(), 5, 16, {1}), musicEar.get(), false},
        {"whisper list cut off", ClientVoice(player->PlayerId(), 9, 17, {}, {{Player, musicEar->PlayerId()}}),
         musicEar.get(), false},
        {"muted by the listener", ClientVoice(muted->PlayerId(), 9, 18, {1}), musicEar.get(), false},
    };
    // Claims three targets but carries one.
    cases[7].packet->MutableBytes()[VoiceC2SHeaderSize] = 3;

    // Speaker and talk are recorded before each packet is moved into the server.
    std::vector<std::pair<std::uint32_t, std::uint16_t>> sent;
    for (auto& c : cases) {
        sent.emplace_back(c.packet->PlayerId(), c.packet->VoiceC2S().TalkCounter());
        Inject(std::move(c.packet));
    }
    // Markers: the administrator's codec-5 voice reaches Stage and player's codec-9 voice reaches
    // Music, so both channels' earlier relays have arrived by then.
    Inject(ClientVoice(admin->PlayerId(), 5, 1, {9}));
    Inject(ClientVoice(player->PlayerId(), 9, 1, {9}));
    ASSERT_TRUE(stageEar->WaitForVoice(From(admin->PlayerId(), 1), 1, WaitMs));
    ASSERT_TRUE(musicEar->WaitForVoice(From(player->PlayerId(), 1), 1, WaitMs));
    EXPECT_TRUE(muted->WaitForVoice(From(player->PlayerId(), 1), 1, WaitMs))
        << "a mute holds for the muting player only";

    // Each case expects one copy or none at its chosen ear, looked up by the recorded speaker and
    // talk.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(VoiceFrom(*cases[i].ear, sent[i].first, sent[i].second).size(), cases[i].heard ? 1u : 0u)
            << cases[i].name;
}

TEST_F(ServerVoiceTest, a_listener_who_cannot_take_two_speakers_hears_one_whole_and_only_the_start_of_the_other) {
    constexpr int Frames = 80;
    auto a = Join({.Nickname = "a"});
    auto b = Join({.Nickname = "b"});
    struct Case {
        const char* name;
        std::uint32_t limit;
    } unlimited[] = {{"0 means no limit", 0}, {"largest signed limit", 0x7FFFFFFF}, {"largest limit", 0xFFFFFFFF}};
    std::vector<std::unique_ptr<TRawClient>> ears;
    for (const auto& c : unlimited)
        ears.push_back(Join({.Nickname = c.name, .DownloadLimit = c.limit}));
    auto thin = Join({.Nickname = "thin", .DownloadLimit = ThinKbit});

    TalkTogether(*a, *b, 1, Frames);

    for (std::size_t i = 0; i < ears.size(); ++i)
        for (auto* speaker : {a.get(), b.get()}) {
            // Unlimited listeners get all 80 frames of both speakers, numbered 0 to 79.
            EXPECT_TRUE(ears[i]->WaitForVoice(From(speaker->PlayerId(), 1), Frames, WaitMs)) << unlimited[i].name;
            EXPECT_EQ(NumbersFrom(*ears[i], speaker->PlayerId(), 1), Numbers(0, Frames)) << unlimited[i].name;
        }

    // Frame 79 of either speaker; waiting for one such packet means the speaker who was kept whole
    // has finished.
    auto lastFrame = [](const TPacket& p) { return p.VoiceS2C().PacketNumber() == Frames - 1; };
    ASSERT_TRUE(thin->WaitForVoice(lastFrame, 1, WaitMs)) << "no speaker reached the limited listener whole";
    // Nothing of the other speaker can follow: once thinning starts it is no longer queued.
    const std::uint32_t kept = VoiceFrom(*thin, a->PlayerId(), 1).size() == Frames ? a->PlayerId() : b->PlayerId();
    const std::uint32_t other = kept == a->PlayerId() ? b->PlayerId() : a->PlayerId();
    EXPECT_EQ(NumbersFrom(*thin, kept, 1), Numbers(0, Frames));
    const auto cut = NumbersFrom(*thin, other, 1);
    EXPECT_FALSE(cut.empty()) << "both were heard until the queue outgrew the limit";
    // The cut speaker's numbers form an unbroken prefix 0 to n−1: the relays stop, with no gaps
    // before the stop.
    EXPECT_EQ(cut, Numbers(0, cut.size())) << "the other speaker is cut off, not chopped";
    // Cut within the first 40 frames, so thinning began early in the talk.
    EXPECT_LT(cut.size(), static_cast<std::size_t>(Frames / 2));
    EXPECT_LT(thin->DeliveredVoice().size(), ears[0]->DeliveredVoice().size());
}

TEST_F(ServerVoiceTest, raising_the_download_limit_lets_both_speakers_through_again) {
    constexpr int ThinFrames = 75, FreeFrames = 25;
    auto a = Join({.Nickname = "a"});
    auto b = Join({.Nickname = "b"});
    struct Case {
        const char* name;
        std::uint32_t limit;
    } raises[] = {{"a limit that carries both", 256}, {"0 means no limit", 0}, {"largest limit", 0xFFFFFFFF}};
    std::vector<std::unique_ptr<TRawClient>> ears;
    for (const auto& c : raises)
        ears.push_back(Join({.Nickname = c.name, .DownloadLimit = ThinKbit}));

    TalkTogether(*a, *b, 1, ThinFrames);
    for (std::size_t i = 0; i < ears.size(); ++i) {
        const std::uint32_t self = ears[i]->PlayerId();
        // The new limit is followed by a connection-info request, whose reply comes only after the
        // new limit is in place.
        ears[i]->Send(BuildSetDownloadBandwidth(self, {raises[i].limit}));
        // Answered only after the new limit is in place: requests of one player are handled in order.
        ears[i]->Send(BuildRequestPlayerConnectionInfo(self, {self}));
    }
    for (std::size_t i = 0; i < ears.size(); ++i)
        ASSERT_TRUE(ears[i]->WaitForType(ctInfoReplyPlayerConnectionInfo, WaitMs)) << raises[i].name;
    // Talk 2 takes numbers 75 to 99, because numbering runs per speaker across talks.
    TalkTogether(*a, *b, 2, FreeFrames);

    for (std::size_t i = 0; i < ears.size(); ++i) {
        for (auto* speaker : {a.get(), b.get()}) {
            EXPECT_TRUE(ears[i]->WaitForVoice(From(speaker->PlayerId(), 2), FreeFrames, WaitMs)) << raises[i].name;
            EXPECT_EQ(NumbersFrom(*ears[i], speaker->PlayerId(), 2), Numbers(ThinFrames, FreeFrames)) << raises[i].name;
        }
        // Everything of the first talk has arrived before the second: it was thinned to one speaker.
        const std::size_t heardA = VoiceFrom(*ears[i], a->PlayerId(), 1).size();
        const std::size_t heardB = VoiceFrom(*ears[i], b->PlayerId(), 1).size();
        // In talk 1 one speaker arrived whole, 75 frames, and the other fell short.
        EXPECT_EQ(std::max(heardA, heardB), static_cast<std::size_t>(ThinFrames)) << raises[i].name;
        EXPECT_LT(std::min(heardA, heardB), static_cast<std::size_t>(ThinFrames)) << raises[i].name;
    }
}

TEST(ServerVoiceRules, speaking_in_moderated_channels_needs_a_privilege_or_administration) {
    // As these cases expect, a channel with a parent other than −1 is governed by the fourth
    // field, and a top-level channel by the third.
    const TChannelPlace open{1, -1, 0, 0}, stage{2, -1, cfModerated, 0}, wing{3, 2, 0, cfModerated};
    // Its own moderated flag is set, yet under open parent 1 anyone may speak.
    const TChannelPlace openSub{4, 1, cfModerated, 0}; // its own flag does not govern a sub-channel
    struct Case {
        const char* name;
        TActor actor;
        const TChannelPlace& place;
        bool maySpeak;
    } cases[] = {
        {"anyone in an open channel", {0, 0, 1, -1}, open, true},
        {"no privilege in a moderated channel", {ppRegistered, 0, 2, -1}, stage, false},
        {"no privilege under a moderated parent", {0, 0, 3, 2}, wing, false},
        {"under an open parent", {0, 0, 4, 1}, openSub, true},
        {"voiced", {0, pcpVoiced, 2, -1}, stage, true},
        {"operator", {0, pcpOperator, 2, -1}, stage, true},
        {"channel administrator", {0, pcpAdmin, 2, -1}, stage, true},
        {"auto-voice", {0, pcpAutoVoice, 2, -1}, stage, true},
        {"auto-operator", {0, pcpAutoOperator, 3, 2}, wing, true},
        {"server administrator", {ppServerAdmin, 0, 2, -1}, stage, true},
    };
    // Each case checks one actor against one place: any of the five channel privileges, or server
    // administration, lifts moderation.
    for (const auto& c : cases)
        EXPECT_EQ(TServerRules::MaySpeak(c.actor, c.place), c.maySpeak) << c.name;
    EXPECT_TRUE(TServerRules::VoiceCodecAccepted(9, 9));
    // A differing codec is refused.
    EXPECT_FALSE(TServerRules::VoiceCodecAccepted(5, 9));
    // 261 = 256 + 5, so cut to a byte it would equal 5; the rule must still refuse it.
    EXPECT_FALSE(TServerRules::VoiceCodecAccepted(5, 261)) << "no narrowing of the channel codec";
}

} // namespace
} // namespace qb::server
