// The client's voice: what it sends for captured blocks (observed by a bare listener through the
// server), the mute and loopback state, and what it plays from voice packets fed to it.

#include "protocol/Client.h"
#include "protocol/Notifications.h"
#include "protocol/PacketHeaders.h"
#include "protocol/PacketTypes.h"
#include "sound/Codecs.h"
#include "sound/PlayerSoundData.h"
#include "sound/SoundFormat.h"
#include "sound/SpeexCodec.h"
#include "state/Flags.h"
#include "tests/support/RawClient.h"
#include "tests/support/SpeechQuality.h"
#include "tests/support/VoiceServerFixture.h"
#include "tests/support/WaitUntil.h"
#include "voice/VoiceEngine.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

namespace qb {
namespace {

using testing::TRawClient;
using testing::TVoiceClient;

// Builds `count` samples of a sine at `hz`, taking 8000 samples per second; for example, 440 Hz
// advances the phase by 2·π·440/8000 ≈ 0.35 radians per sample.
std::vector<float> Tone(int count, float amplitude, double hz = 440.0) {
    std::vector<float> out(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        out[static_cast<std::size_t>(i)] = amplitude * static_cast<float>(std::sin(2 * M_PI * hz * i / 8000.0));
    return out;
}

// Hands one captured block to the client and reports whether it was taken for sending. The gain
// starts at -1 so that a call that leaves it untouched reads as "not taken" to the check below.
bool Store(TClient& client, const std::vector<float>& block) {
    float gain = -1;
    bool taken = client.snd_StoreSoundData(block.data(), static_cast<int>(block.size()), gain);
    EXPECT_EQ(taken, gain > 0) << "the gain is reported exactly for blocks that were taken";
    return taken;
}

// The speaker is a full client connected through the fixture server, and the listener is a bare
// client logged into the same channel, so whatever the speaker sends shows up in the listener's
// delivered voice.
class ClientVoiceTest : public ::testing::Test {
protected:
    // The speaker connects first. The listener then waits for login step 6 and for the server to
    // count it as a hearer, because otherwise the first voice packets could be routed before it is
    // there to receive them.
    void SetUp() override {
        FSpeaker = FServer.Connect("speaker", FChannel);
        ASSERT_TRUE(FSpeaker);
        testing::TLoginRequest request;
        request.Nickname = "listener";
        request.Channel = FChannel;
        ASSERT_EQ(FListener.Login(FServer.Address(), request), lrAccepted);
        ASSERT_TRUE(FListener.WaitForType(ctLoginStep6, 10000));
        ASSERT_TRUE(FServer.Hears(FListener.PlayerId()));
    }
    // Valid only after SetUp has connected the speaker; every test reaches the client under test
    // through here.
    TClient& Speaker() { return *FSpeaker->Client; }
    // Voice packets the listener has received so far, after waiting until there are `count`.
    std::vector<std::unique_ptr<TPacket>> Heard(std::size_t count, int timeoutMs = 3000) {
        // Any packet counts toward `count`, and the wait's own result is ignored, so callers
        // assert the returned size themselves.
        FListener.WaitForVoice([](const TPacket&) { return true; }, count, timeoutMs);
        return FListener.DeliveredVoice();
    }
    // The server echoes every flag change; an older echo arriving late briefly restores the old flags, so
    // a test waits for the echo of its last change (which also proves the server was told).
    bool Echoed(std::uint16_t mutes) {
        // Only the newest flag change recorded for the own player is compared, and only its two
        // mute bits, so other flag bits and other players' changes cannot satisfy or spoil the
        // wait. After 5 s it returns false.
        const std::uint32_t me = Speaker().OwnPlayerId();
        return testing::WaitUntil(
            [&] {
                std::optional<TCbPlayerFlagsChanged> last;
                for (const auto& r : FSpeaker->Recorder.All<TCbPlayerFlagsChanged>())
                    if (r.PlayerId == me) last = r;
                return last && (last->NewFlags & (pfInputMuted | pfOutputMuted)) == mutes;
            },
            std::chrono::seconds(5));
    }
    // Confirms that nothing more arrives: a short settling wait, bounded.
    std::size_t HeardSettled() {
        // Unlike Heard, this waits for no particular count: it sleeps 150 ms and then counts, so a
        // packet that was not supposed to be sent has had time to show up.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        return FListener.DeliveredVoice().size();
    }

    // Derived fixtures overwrite this in their constructors, which run before SetUp reads it to
    // choose the channel.
    std::string FChannel = "Lobby";
    // Declared before the clients, so as a member it is destroyed after them: the speaker and
    // listener go away while the server still runs.
    testing::TVoiceServerFixture FServer;
    std::unique_ptr<TVoiceClient> FSpeaker;
    TRawClient FListener;
};

TEST_F(ClientVoiceTest, push_to_talk_sends_while_the_key_is_held_and_counts_utterances) {
    // With push-to-talk on, only the key decides what is sent; the level of the block does not,
    // which is why silence serves as the test signal.
    Speaker().SetPushToTalk(true);
    const auto silence = std::vector<float>(800, 0.0f);
    EXPECT_FALSE(Store(Speaker(), silence)) << "key up";

    Speaker().SetPushToTalkKey(true);
    EXPECT_TRUE(Store(Speaker(), silence)) << "a held key sends even silence";
    EXPECT_TRUE(Store(Speaker(), silence));
    // The first store after the key is released ends the utterance, and that is what advances the
    // counter to 1.
    Speaker().SetPushToTalkKey(false);
    EXPECT_FALSE(Store(Speaker(), silence));
    EXPECT_EQ(Speaker().TalkCounter(), 1);
    Speaker().SetPushToTalkKey(true);
    EXPECT_TRUE(Store(Speaker(), silence));

    auto heard = Heard(3);
    ASSERT_EQ(heard.size(), 3u);
    // The two packets sent while the key was first held carry counter 0, and the one after the
    // second press carries 1.
    const std::uint16_t talks[] = {0, 0, 1};
    for (std::size_t i = 0; i < 3; ++i) {
        auto header = heard[i]->VoiceS2C();
        EXPECT_EQ(header.SpeakerId(), Speaker().OwnPlayerId());
        EXPECT_EQ(header.Codec(), 5);
        EXPECT_EQ(header.TalkCounter(), talks[i]) << "packet " << i;
        // Bit 0 of the voice flags marks a whisper (see the whisper test); ordinary speech leaves
        // it clear.
        EXPECT_EQ(header.Flags() & 1, 0);
    }
    auto records = FSpeaker->Recorder.All<TCbSpeakStartStop>();
    ASSERT_EQ(records.size(), 3u);
    // Each callback is a start (1) or a stop (0) for the own player: press, release, press.
    EXPECT_EQ(records[0], (TCbSpeakStartStop{Speaker().OwnPlayerId(), 1}));
    EXPECT_EQ(records[1], (TCbSpeakStartStop{Speaker().OwnPlayerId(), 0}));
    EXPECT_EQ(records[2], (TCbSpeakStartStop{Speaker().OwnPlayerId(), 1}));
}

TEST_F(ClientVoiceTest, voice_activation_holds_one_second_then_ends_the_utterance_once) {
    // A 745-sample block is not a whole number of packets, so the hold is measured in samples
    // rather than in blocks.
    const auto loud = Tone(745, 8000);
    const auto quiet = std::vector<float>(745, 0.0f);
    EXPECT_TRUE(Store(Speaker(), loud));
    int taken = 0, blocks = 0;
    // The cap of 20 blocks ends the loop if the hold never expires. Ten quiet blocks cover 7450
    // samples, short of 8000, so the eleventh is still taken; after it 8195 samples are covered
    // and the twelfth is refused.
    while (blocks < 20 && Store(Speaker(), quiet))
        ++taken, ++blocks;
    // The hold spans 8000 samples: quiet blocks count until they have covered it, 11 of 745.
    EXPECT_EQ(taken, 11);
    EXPECT_FALSE(Store(Speaker(), quiet));
    EXPECT_EQ(Speaker().TalkCounter(), 1) << "one utterance ended once";
    // One start for the loud block and one stop when the hold ran out.
    EXPECT_EQ(FSpeaker->Recorder.Count(cb_SpeakStartStop), 2u);
    EXPECT_EQ(Speaker().SpeakingText(), "");
}

// Ways of cutting an utterance off in mid-speech, each with the way back.
struct TCutOffCase {
    const char* Name;
    std::function<void(TClient&)> Block;
    std::function<void(TClient&)> Lift;
    std::uint16_t EchoedMutes; // the own mutes the server echoes while blocked; 0 when it is not told
};

TEST_F(ClientVoiceTest, an_utterance_cut_off_in_mid_speech_ends_with_the_talk_counter_advanced) {
    const std::uint32_t me = Speaker().OwnPlayerId();
    const auto own = static_cast<std::uint32_t>(Speaker().OwnChannelId());
    TChannelRecord lobby;
    ASSERT_TRUE(Speaker().GetChannel(own, lobby));
    // Feeds a channel property change for the own channel straight into the client, as if the
    // server had sent it. The server itself is not told, which is why these cases echo no mutes.
    auto channelBecomes = [me, own](std::uint16_t flags, std::uint16_t codec) {
        return [=](TClient& c) { c.HandleDelivered(BuildChannelPropertiesChanged(me, {own, flags, codec, 0})); };
    };
    // Likewise sets the own player's flags locally only, so the "away" case has nothing to wait
    // for from the server.
    auto ownFlagsBecome = [me](std::uint16_t flags) {
        return [=](TClient& c) { c.HandleDelivered(BuildPlayerFlagsChanged(me, {me, flags})); };
    };
    // Only the two mute setters and the unusable-codec case change the own mute flags and so
    // produce an echo; the unusable codec turns on both mutes itself.
    const TCutOffCase cases[] = {
        {"input mute", [](TClient& c) { c.SetInputMuted(true); }, [](TClient& c) { c.SetInputMuted(false); },
         pfInputMuted},
        {"output mute", [](TClient& c) { c.SetOutputMuted(true); }, [](TClient& c) { c.SetOutputMuted(false); },
         pfOutputMuted},
        {"away", ownFlagsBecome(pfAway), ownFlagsBecome(0), 0},
        {"moderation", channelBecomes(cfModerated, lobby.Codec), channelBecomes(lobby.ChannelFlags, lobby.Codec), 0},
        {"unusable codec", channelBecomes(lobby.ChannelFlags, 13), channelBecomes(lobby.ChannelFlags, lobby.Codec),
         pfInputMuted | pfOutputMuted},
        {"loopback test",
         [](TClient& c) {
             c.SetLoopback(true);
             c.SetPushToTalkKey(false); // the test itself is not spoken into
         },
         [](TClient& c) {
             c.SetLoopback(false);
             c.SetPushToTalkKey(true);
         },
         0},
    };
    // The key is held across all cases, so each case begins in mid-utterance and only its Block
    // ends the utterance.
    Speaker().SetPushToTalk(true);
    Speaker().SetPushToTalkKey(true);
    // Exactly one codec packet of samples, so each store that is taken puts exactly one packet on
    // the wire.
    const auto block = Tone(GetSendSamples(lobby.Codec), 3000); // one packet
    std::size_t sent = 0;
    // Each case adds two packets, one before the cut and one after the lift, so `sent` indexes the
    // listener's running total.
    for (const TCutOffCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_TRUE(Store(Speaker(), block));
        // Read after the first store, so this is the counter of the utterance the cut interrupts.
        const std::uint16_t before = Speaker().TalkCounter();
        c.Block(Speaker());
        // Waiting for the echo before the next store keeps a late, older echo from restoring the
        // unmuted flags while the case expects to be blocked.
        if (c.EchoedMutes != 0) {
            ASSERT_TRUE(Echoed(c.EchoedMutes));
        }
        EXPECT_FALSE(Store(Speaker(), block));
        EXPECT_FALSE(Speaker().IsSpeaking(static_cast<std::int32_t>(me)));
        // The cast wraps like the client's 16-bit counter, so 65535 would be followed by 0.
        const auto after = static_cast<std::uint16_t>(before + 1);
        EXPECT_EQ(Speaker().TalkCounter(), after);
        c.Lift(Speaker());
        if (c.EchoedMutes != 0) {
            ASSERT_TRUE(Echoed(0));
        }
        // After the lift the same held key sends again, and this packet is the first of the new
        // utterance.
        EXPECT_TRUE(Store(Speaker(), block));
        sent += 2;
        auto heard = Heard(sent);
        ASSERT_EQ(heard.size(), sent);
        // The packet before the cut keeps the old counter, and the one after it carries the
        // advanced one.
        EXPECT_EQ(heard[sent - 2]->VoiceS2C().TalkCounter(), before);
        EXPECT_EQ(heard[sent - 1]->VoiceS2C().TalkCounter(), after) << "the next utterance on the wire";
    }
}

TEST_F(ClientVoiceTest, the_talk_counter_follows_65535_with_0_on_the_wire) {
    Speaker().SetPushToTalk(true);
    const float none = 0;
    float gain = 0;
    // Each pass is one press and one release with zero samples, so one utterance ends without any
    // packet being sent; after 65535 passes the counter reads 65535.
    for (int i = 0; i < 65535; ++i) { // utterances too short to fill a packet
        Speaker().SetPushToTalkKey(true);
        Speaker().snd_StoreSoundData(&none, 0, gain);
        Speaker().SetPushToTalkKey(false);
        Speaker().snd_StoreSoundData(&none, 0, gain);
    }
    // Drops the start and stop records of those passes so that later checks see only what follows.
    FSpeaker->Recorder.Clear();
    ASSERT_EQ(Speaker().TalkCounter(), 65535);
    const auto block = Tone(GetSendSamples(Speaker().CurrentCodec()), 3000);
    Speaker().SetPushToTalkKey(true);
    EXPECT_TRUE(Store(Speaker(), block));
    Speaker().SetPushToTalkKey(false);
    EXPECT_FALSE(Store(Speaker(), block));
    // Ending the utterance sent with 65535 wraps the counter to 0.
    EXPECT_EQ(Speaker().TalkCounter(), 0);
    Speaker().SetPushToTalkKey(true);
    EXPECT_TRUE(Store(Speaker(), block));
    auto heard = Heard(2);
    ASSERT_EQ(heard.size(), 2u);
    // The wire carries the counter unchanged: 65535, then 0 for the next utterance.
    EXPECT_EQ(heard[0]->VoiceS2C().TalkCounter(), 65535);
    EXPECT_EQ(heard[1]->VoiceS2C().TalkCounter(), 0);
}

class ClientVoiceSpeexTest : public ClientVoiceTest {
protected:
    // Runs every test of this fixture in the "Speex" channel instead of "Lobby".
    ClientVoiceSpeexTest() { FChannel = "Speex"; }
};

// Holds the player list lock while reading. A speaker that has no sound data yet reports the
// default start-up delay, which is the delay its first packet would meet.
int DelayFor(TClient& listener, std::uint32_t speaker) {
    auto players = listener.Players().LockList();
    const auto* data = static_cast<const TPlayerSoundData*>(players.SoundData(speaker));
    return data ? data->Delay() : TPlayerSoundData::DefaultInitialDelay;
}

// The longest run of samples in [from, to) quieter than `level`.
std::size_t LongestQuietRun(const std::vector<std::int16_t>& x, std::size_t from, std::size_t to, int level) {
    std::size_t longest = 0, run = 0;
    for (std::size_t i = from; i < std::min(to, x.size()); ++i) {
        run = std::abs(x[i]) < level ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

// A listener in another channel gets the packets the bare listener hears, each at once, and mixes one block
// per captured block: both sides keep the same time without a clock.
TEST_F(ClientVoiceSpeexTest, after_a_mute_in_mid_speech_the_listener_buffers_the_next_utterance_and_plays_it_whole) {
    // A second full client in another channel still sees the speaker and is fed the same packets
    // by hand, so its playback can be inspected block by block.
    auto hearer = FServer.Connect("hearer", "Games");
    ASSERT_TRUE(hearer);
    TClient& listener = *hearer->Client;
    const std::uint32_t speaker = Speaker().OwnPlayerId();
    TPlayerRecord seen;
    ASSERT_TRUE(listener.GetPlayer(speaker, seen)) << "the listener sees the speaker";
    // One block per packet, so every speaking step adds exactly one packet and one block of
    // output.
    const int block = GetSendSamples(Speaker().CurrentCodec()); // one packet per block
    const auto tone = Tone(block, 8000);                        // a whole number of periods: seamless
    Speaker().SetPushToTalk(true);
    Speaker().SetPushToTalkKey(true);

    // ArrivedAt and Delay are captured when an utterance's first packet is handed to the hearer,
    // and Packets counts its packets until a silent step ends it.
    struct TUtterance {
        std::size_t ArrivedAt = 0; // in the listener's output
        int Delay = 0;             // the listener's start-up delay when it arrived
        int Packets = 0;
        bool Ended = false;
    };
    std::vector<TUtterance> utterances;
    std::vector<std::uint16_t> talks;
    std::vector<std::int16_t> played;
    std::vector<float> out(static_cast<std::size_t>(block));
    // Each step mirrors one capture period. The speaker stores a block, the packet it sends (if
    // any) is passed to the hearer, and the hearer mixes exactly one block, so the hearer's output
    // advances in step with the speaker's capture.
    auto step = [&](bool speaks) {
        EXPECT_EQ(Store(Speaker(), tone), speaks);
        if (speaks) {
            // One more packet is expected for each speaking step, so any extra or missing packet
            // fails here.
            auto heard = Heard(talks.size() + 1);
            ASSERT_EQ(heard.size(), talks.size() + 1);
            auto& packet = heard.back();
            talks.push_back(packet->VoiceS2C().TalkCounter());
            // A new utterance record starts at the first packet after a silent step, noting where
            // in the output it arrived and the delay it will meet.
            if (utterances.empty() || utterances.back().Ended)
                utterances.push_back({played.size(), DelayFor(listener, speaker), 0, false});
            ++utterances.back().Packets;
            listener.HandleDelivered(std::move(packet));
        } else if (!utterances.empty()) {
            utterances.back().Ended = true;
        }
        // A false return leaves `out` untouched, so it is zeroed; otherwise the previous block
        // would be recorded a second time.
        if (!listener.MixPlayback(out.data(), block)) std::fill(out.begin(), out.end(), 0.0f);
        for (float v : out)
            played.push_back(FloatToSample(v));
    };

    for (int k = 0; k < 10; ++k)
        step(true);
    Speaker().SetInputMuted(true);
    ASSERT_TRUE(Echoed(pfInputMuted));
    // Fifteen silent steps of one packet's length each play out everything the hearer holds, so
    // the second utterance starts from an empty buffer.
    for (int k = 0; k < 15; ++k) // 1.5 s: the listener's buffer runs dry
        step(false);
    Speaker().SetInputMuted(false);
    ASSERT_TRUE(Echoed(0));
    for (int k = 0; k < 15; ++k)
        step(true);
    Speaker().SetPushToTalkKey(false);
    for (int k = 0; k < 10; ++k) // the listener plays out what it holds
        step(false);

    // 10 packets before the mute plus 15 after it.
    ASSERT_EQ(talks.size(), 25u);
    ASSERT_EQ(utterances.size(), 2u);
    EXPECT_EQ(talks[9], talks.front());
    EXPECT_EQ(talks[10], static_cast<std::uint16_t>(talks.front() + 1)) << "the counter on the wire after the mute";
    EXPECT_EQ(talks.back(), talks[10]);
    for (std::size_t u = 0; u < utterances.size(); ++u) {
        SCOPED_TRACE("utterance " + std::to_string(u + 1));
        const TUtterance& t = utterances[u];
        // The onset is the first sample at or after arrival whose magnitude reaches 1000.
        std::size_t onset = t.ArrivedAt;
        while (onset < played.size() && std::abs(played[onset]) < 1000)
            ++onset;
        // Playback starts no earlier than the start-up delay and at most one block later, because
        // mixing proceeds in whole blocks.
        EXPECT_GE(onset, t.ArrivedAt + static_cast<std::size_t>(t.Delay)) << "played before its start-up delay";
        EXPECT_LE(onset, t.ArrivedAt + static_cast<std::size_t>(t.Delay + block));
        // The last block is left out of the gap check. For 15 packets the check covers 14 blocks
        // from the onset, and any run of 40 samples below 300 counts as a gap.
        const std::size_t length = static_cast<std::size_t>(t.Packets * block);
        EXPECT_LT(LongestQuietRun(played, onset, onset + length - static_cast<std::size_t>(block), 300), 40u)
            << "a gap in the utterance";
    }
    std::vector<std::uint8_t> events;
    // Only the hearer's callbacks about the speaker are kept: a start and a stop for each of the
    // two utterances.
    for (const auto& r : hearer->Recorder.All<TCbSpeakStartStop>())
        if (r.PlayerId == speaker) events.push_back(r.Speaking);
    EXPECT_EQ(events, (std::vector<std::uint8_t>{1, 0, 1, 0}));
}

class ClientVoiceGsmTest : public ClientVoiceTest {
protected:
    ClientVoiceGsmTest() { FChannel = "GSM"; }
};

TEST_F(ClientVoiceGsmTest, blocks_are_cut_into_packets_of_the_codec_size) {
    // Codec 3 sends 480 samples per packet, which is what the leftover arithmetic below relies on.
    ASSERT_EQ(Speaker().CurrentCodec(), 3);
    ASSERT_EQ(GetSendSamples(3), 480);
    Speaker().SetPushToTalk(true);
    Speaker().SetPushToTalkKey(true);
    const auto block = Tone(745, 3000);
    Store(Speaker(), block); // 745: one packet, 265 kept
    EXPECT_EQ(Heard(1).size(), 1u);
    // The 265 leftover samples must not go out on their own while they wait for the next block.
    EXPECT_EQ(HeardSettled(), 1u);
    Store(Speaker(), block); // 1010: two packets, 50 kept
    EXPECT_EQ(Heard(3).size(), 3u);
    EXPECT_EQ(HeardSettled(), 3u);
    // Every packet on the wire is tagged with the channel's codec.
    for (const auto& packet : FListener.DeliveredVoice())
        EXPECT_EQ(packet->VoiceS2C().Codec(), 3);
}

TEST_F(ClientVoiceTest, whispering_sends_flagged_voice_to_the_targets_even_with_the_key_up) {
    // The target sits in another channel, so it can hear the speaker only through the whisper.
    TRawClient target;
    testing::TLoginRequest request;
    request.Nickname = "target";
    request.Channel = "Games";
    ASSERT_EQ(target.Login(FServer.Address(), request), lrAccepted);
    ASSERT_TRUE(target.WaitForType(ctLoginStep6, 10000));
    ASSERT_TRUE(FServer.Hears(target.PlayerId()));

    Speaker().SetPushToTalk(true);
    // Encoded as flag byte 1 followed by the target's id (see the byte test below).
    const TWhisperTarget targets[] = {{true, target.PlayerId()}};
    Speaker().SetWhisper(BuildWhisperTargets(targets), true);
    // The key is up, yet the block is taken because a whisper list is set.
    EXPECT_TRUE(Store(Speaker(), std::vector<float>(800, 0.0f)));
    ASSERT_TRUE(target.WaitForVoice([](const TPacket&) { return true; }, 1, 3000));
    auto whispered = target.DeliveredVoice();
    ASSERT_EQ(whispered.size(), 1u);
    EXPECT_EQ(whispered[0]->VoiceS2C().Flags() & 1, 1);
    EXPECT_EQ(whispered[0]->VoiceS2C().SpeakerId(), Speaker().OwnPlayerId());
    // The same-channel listener gets nothing: the whisper goes only to the listed target.
    EXPECT_EQ(HeardSettled(), 0u) << "a whisper reaches its targets only";

    Speaker().SetWhisper({}, false);
    EXPECT_FALSE(Store(Speaker(), std::vector<float>(800, 0.0f))) << "key up, no whisper: nothing";
}

// Layout: one count byte, then for each target a flag byte (0 or 1) and a 4-byte little-endian id.
// For example, 0x01020304 becomes 4, 3, 2, 1.
TEST(WhisperTargets, lists_are_built_and_checked_byte_for_byte) {
    const TWhisperTarget targets[] = {{true, 0x01020304}, {false, 7}};
    auto list = BuildWhisperTargets(targets);
    const std::vector<std::uint8_t> expected = {2, 1, 4, 3, 2, 1, 0, 7, 0, 0, 0};
    EXPECT_EQ(list, expected);
    EXPECT_TRUE(ValidWhisperTargets(list));
    // An empty target list builds to no bytes, while the empty byte list fails validation in the
    // cases below.
    EXPECT_TRUE(BuildWhisperTargets({}).empty());
    struct Case {
        std::vector<std::uint8_t> bytes;
        bool valid;
    } cases[] = {{{}, false},
                 {{0}, false},
                 {{1, 1, 0, 0, 0}, false},
                 {{1, 2, 0, 0, 0, 0}, false},
                 {{1, 0, 9, 0, 0, 0}, true},
                 {{2, 1, 9, 0, 0, 0}, false}};
    for (const auto& c : cases)
        EXPECT_EQ(ValidWhisperTargets(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
}

TEST_F(ClientVoiceTest, mutes_block_sending_and_show_in_the_own_flags_once) {
    Speaker().SetPushToTalk(true);
    Speaker().SetPushToTalkKey(true);
    // The setter returns true only when the flag actually changes.
    EXPECT_TRUE(Speaker().SetInputMuted(true));
    EXPECT_FALSE(Speaker().SetInputMuted(true)) << "no change, nothing sent";
    EXPECT_TRUE(Speaker().OwnFlags() & pfInputMuted);
    EXPECT_FALSE(Store(Speaker(), std::vector<float>(800, 0.0f)));
    ASSERT_TRUE(Echoed(pfInputMuted));
    EXPECT_TRUE(Speaker().SetInputMuted(false));
    ASSERT_TRUE(Echoed(0));
    // The only block taken in this test, which is why the listener ends up with exactly one
    // packet.
    EXPECT_TRUE(Store(Speaker(), std::vector<float>(800, 0.0f)));
    // Sets both mutes at once; the call returns true here, where both mute bits end up set.
    EXPECT_TRUE(Speaker().MuteAll());
    EXPECT_EQ(Speaker().OwnFlags() & (pfInputMuted | pfOutputMuted), pfInputMuted | pfOutputMuted);
    EXPECT_FALSE(Store(Speaker(), std::vector<float>(800, 0.0f)));
    EXPECT_TRUE(Echoed(pfInputMuted | pfOutputMuted));
    EXPECT_EQ(HeardSettled(), 1u);
}

TEST_F(ClientVoiceTest, an_unusable_codec_reports_105_mutes_both_ways_and_blocks_voice) {
    Speaker().SetPushToTalk(true);
    Speaker().SetPushToTalkKey(true);
    EXPECT_TRUE(Store(Speaker(), std::vector<float>(800, 0.0f)));
    // The properties change is fed locally only; the server never hears of codec 13.
    TChannelPropertiesChanged body;
    body.ChannelId = static_cast<std::uint32_t>(Speaker().OwnChannelId());
    body.ChannelFlags = 0;
    body.Codec = 13;
    Speaker().HandleDelivered(BuildChannelPropertiesChanged(Speaker().OwnPlayerId(), body));
    EXPECT_TRUE(Speaker().CodecUnusable());
    // The client reports the unusable codec as a command reply with error -105 and extra 0.
    auto reply = FSpeaker->Recorder.Last<TCbCommandReply>();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->ErrorCode, -105);
    EXPECT_EQ(reply->Extra, 0);
    EXPECT_EQ(Speaker().OwnFlags() & (pfInputMuted | pfOutputMuted), pfInputMuted | pfOutputMuted);
    // Called again with nothing changed, it returns false and sends nothing.
    EXPECT_FALSE(Speaker().UpdateOwnMuteFlags()) << "a second evaluation changes nothing";
    EXPECT_FALSE(Store(Speaker(), std::vector<float>(800, 0.0f)));
    ASSERT_TRUE(Echoed(pfInputMuted | pfOutputMuted));
    auto speaking = FSpeaker->Recorder.All<TCbSpeakStartStop>();
    // Losing the codec in mid-utterance removes the own player from the speaking list, which shows
    // as a final stop.
    ASSERT_FALSE(speaking.empty());
    EXPECT_EQ(speaking.back().Speaking, 0) << "the own player left the speaking list";

    // Restoring codec 5 clears both mutes again and reports them to the server, hence the wait for
    // the echo of 0.
    body.Codec = 5;
    Speaker().HandleDelivered(BuildChannelPropertiesChanged(Speaker().OwnPlayerId(), body));
    EXPECT_FALSE(Speaker().CodecUnusable());
    EXPECT_EQ(Speaker().OwnFlags() & (pfInputMuted | pfOutputMuted), 0);
    ASSERT_TRUE(Echoed(0));
    EXPECT_TRUE(Store(Speaker(), std::vector<float>(800, 0.0f)));
}

TEST(ClientVoiceModeration, moderated_channels_silence_players_without_privilege_but_not_administrators) {
    // A separate server fixture, because both players join "Stage" rather than the fixture's usual
    // channel.
    testing::TVoiceServerFixture server;
    auto guest = server.Connect("guest", "Stage");
    auto admin = server.Connect("boss", "Stage", nullptr, "admin");
    ASSERT_TRUE(guest && admin);
    // Both clients hold the key, so the difference in what is taken comes from the players alone.
    for (auto* c : {guest->Client.get(), admin->Client.get()}) {
        c->SetPushToTalk(true);
        c->SetPushToTalkKey(true);
    }
    const auto block = std::vector<float>(800, 100.0f);
    EXPECT_FALSE(Store(*guest->Client, block));
    EXPECT_TRUE(Store(*admin->Client, block));
}

TEST_F(ClientVoiceTest, moderation_follows_the_parent_channel_and_yields_to_each_speaking_privilege) {
    const std::uint32_t me = Speaker().OwnPlayerId();
    // These channel ids exist only on the client: each is fed as a locally created channel. No
    // channel 9998 is ever created, so UnderUnknown has a parent the client does not know.
    constexpr std::uint32_t ModeratedTop = 9001, UnderModerated = 9002, OpenTop = 9003, ModeratedUnderOpen = 9004,
                            UnderUnknown = 9005, Unknown = 9999;
    const struct {
        std::uint32_t Id;
        std::int32_t Parent;
        std::uint16_t Flags;
    } channels[] = {{ModeratedTop, -1, cfModerated | cfHierarchical},
                    {UnderModerated, ModeratedTop, 0},
                    {OpenTop, -1, cfHierarchical},
                    {ModeratedUnderOpen, OpenTop, cfModerated},
                    {UnderUnknown, 9998, cfModerated}};
    // All channels use codec 5, so an unusable codec never interferes with the moderation checks.
    for (const auto& c : channels) {
        TChannelCreated created;
        created.Channel.ChannelId = c.Id;
        created.Channel.ParentId = c.Parent;
        created.Channel.ChannelFlags = c.Flags;
        created.Channel.Codec = 5;
        created.Channel.Name = "c" + std::to_string(c.Id);
        Speaker().HandleDelivered(BuildChannelCreated(me, created));
    }
    const struct {
        const char* Name;
        std::uint32_t Channel;
        std::uint16_t ChannelPrivileges;
        bool ServerAdmin;
        // The cases show that a moderated hierarchical parent silences its open sub-channel, and
        // that an open hierarchical parent does not make its moderated sub-channel silent. Any
        // single channel privilege or server administration lifts moderation, and an unknown
        // channel or parent is not treated as moderated.
        bool Sent;
    } cases[] = {
        {"moderated top-level channel", ModeratedTop, 0, false, false},
        {"sub-channel of a moderated channel", UnderModerated, 0, false, false},
        {"moderated sub-channel of an open channel", ModeratedUnderOpen, 0, false, true},
        {"open top-level channel", OpenTop, 0, false, true},
        {"channel administrator", UnderModerated, pcpAdmin, false, true},
        {"operator", UnderModerated, pcpOperator, false, true},
        {"voiced", UnderModerated, pcpVoiced, false, true},
        {"auto-operator", UnderModerated, pcpAutoOperator, false, true},
        {"auto-voice", UnderModerated, pcpAutoVoice, false, true},
        {"server administrator", UnderModerated, 0, true, true},
        {"no privilege left", UnderModerated, 0, false, false},
        {"own channel unknown", Unknown, 0, false, true},
        {"parent unknown", UnderUnknown, 0, false, true},
    };
    Speaker().SetPushToTalk(true);
    Speaker().SetPushToTalkKey(true);
    const auto block = std::vector<float>(800, 100.0f);
    // Tracks the channel the player is in now, so each switch packet names where the player came
    // from.
    auto from = static_cast<std::uint32_t>(Speaker().OwnChannelId());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Speaker().HandleDelivered(BuildPlayerSwitchedChannel(me, {me, from, c.Channel, c.ChannelPrivileges}));
        from = c.Channel;
        ASSERT_EQ(Speaker().OwnChannelId(), static_cast<std::int32_t>(c.Channel));
        // Server administration is granted just around the store and revoked right after it, so
        // that the following "no privilege left" case shows it no longer applies.
        if (c.ServerAdmin) Speaker().HandleDelivered(BuildPlayerPrivilegesChanged(me, {me, pchGrantedByServer, 0, 0}));
        EXPECT_EQ(Store(Speaker(), block), c.Sent);
        if (c.ServerAdmin) Speaker().HandleDelivered(BuildPlayerPrivilegesChanged(me, {me, pchRevokedByServer, 0, 0}));
    }
}

struct TLoopbackCase {
    // Codec used for the loopback test, and the least correlation between captured and played
    // speech accepted for it.
    std::int32_t Codec;
    double MinCorrelation;
};

class ClientLoopbackTest : public ClientVoiceTest, public ::testing::WithParamInterface<TLoopbackCase> {};

TEST_P(ClientLoopbackTest, own_voice_comes_back_decoded_and_nothing_is_sent) {
    const TLoopbackCase c = GetParam();
    Speaker().SetLoopbackCodec(c.Codec);
    ASSERT_EQ(Speaker().LoopbackCodecInUse(), c.Codec);
    Speaker().SetLoopback(true);
    Speaker().SetPushToTalk(true);
    Speaker().SetPushToTalkKey(true);
    // Half volume, so that the played samples are doubled back to the scale of the input.
    Speaker().SetOutputVolume(0.5f);
    auto speech = testing::SpeechPhrases(8000 * 3);
    std::vector<std::int16_t> played;
    std::vector<float> out(745);
    // Only whole 745-sample blocks are fed: 24000 samples give 32 blocks (23840 samples), and the
    // last 160 are dropped.
    for (std::size_t at = 0; at + 745 <= speech.size(); at += 745) {
        std::vector<float> block(speech.begin() + static_cast<std::ptrdiff_t>(at),
                                 speech.begin() + static_cast<std::ptrdiff_t>(at + 745));
        float gain = 0;
        // Checked on every block: the loopback buffer stays at or below 8192 samples while
        // playback drains it.
        EXPECT_FALSE(Speaker().snd_StoreSoundData(block.data(), 745, gain)) << "test voice is never reported sent";
        ASSERT_LE(Speaker().LoopbackCount(), 8192);
        if (Speaker().MixPlayback(out.data(), 745))
            for (float v : out)
                played.push_back(static_cast<std::int16_t>(std::lround(v * 2))); // undo the volume
    }
    EXPECT_GT(played.size(), speech.size() / 2);
    // Played back at most a packet and a block late.
    auto match = testing::FindDelayedCopy(speech, played, 2000);
    EXPECT_GT(match.Correlation, c.MinCorrelation) << "lag " << match.Lag;
    // A lag no longer than one packet of the codec plus one 745-sample block.
    EXPECT_LE(match.Lag, static_cast<std::size_t>(GetSendSamples(c.Codec) + 745));
    // The listener hears nothing: loopback voice does not go to the server.
    EXPECT_EQ(HeardSettled(), 0u);
    Speaker().SetLoopback(false);
    // Switching loopback off empties its buffer.
    EXPECT_EQ(Speaker().LoopbackCount(), 0);
}

// Each case becomes its own test, named after the codec, for example "codec3".
INSTANTIATE_TEST_SUITE_P(Codecs, ClientLoopbackTest,
                         ::testing::Values(TLoopbackCase{3, 0.85}, TLoopbackCase{1, 0.6}, TLoopbackCase{4, 0.8},
                                           TLoopbackCase{10, 0.85}),
                         [](const auto& info) { return "codec" + std::to_string(info.param.Codec); });

TEST_F(ClientVoiceTest, loopback_codec_must_be_a_codec) {
    // A valid codec is set first, so that the rejected values can be shown to leave it in place.
    Speaker().SetLoopbackCodec(10);
    for (int bad : {-1, 13}) {
        try {
            Speaker().SetLoopbackCodec(bad);
            ADD_FAILURE() << bad << " was accepted";
        } catch (const EProtocol& e) {
            EXPECT_STREQ(e.what(), "illegal loopback codec");
        }
    }
    EXPECT_EQ(Speaker().LoopbackCodecInUse(), 10);
}

TEST_F(ClientVoiceTest, a_full_loopback_buffer_never_overflows) {
    Speaker().SetLoopbackCodec(4); // 480 samples per packet
    Speaker().SetLoopback(true);
    Speaker().SetPushToTalk(true);
    Speaker().SetPushToTalkKey(true);
    const auto block = Tone(745, 2000);
    // Forty blocks of 745 give 29800 samples with nothing mixed out, far more than the 8192-sample
    // cap.
    for (int i = 0; i < 40; ++i) { // about 30,000 samples, nothing played
        float gain = 0;
        Speaker().snd_StoreSoundData(block.data(), 745, gain);
        ASSERT_LE(Speaker().LoopbackCount(), 8192);
    }
    // Ends within one packet of the cap: at least 8192 − 480 = 7712 samples.
    EXPECT_GE(Speaker().LoopbackCount(), 8192 - 480);
}

// ---------------------------------------------------------------------------------------------
// Receiving: packets fed to the client as its event thread would.

class ClientReceiveTest : public ClientVoiceTest {
protected:
    // Ids count up from 5000. Each player is placed in the speaker's channel through an
    // entered-scope packet, as the server would announce it.
    std::uint32_t AddPlayer(const std::string& nickname) {
        TPlayerRecord p;
        p.PlayerId = FNextId++;
        p.ChannelId = static_cast<std::uint32_t>(Speaker().OwnChannelId());
        p.Nickname = nickname;
        Speaker().HandleDelivered(BuildPlayerEnteredScope(Speaker().OwnPlayerId(), p));
        return p.PlayerId;
    }
    // A server voice packet of codec 10 carrying `samples` (800).
    std::unique_ptr<TPacket> VoicePacket(std::uint32_t speaker, std::uint16_t number, const std::vector<float>& samples,
                                         std::uint8_t flags = 0, std::uint16_t talk = 0) {
        // `bytes` goes in as the buffer's capacity and comes back as the encoded length.
        std::uint8_t encoded[1024];
        int bytes = sizeof encoded;
        // The mode is set on every call, so each packet is encoded as codec 10.
        qbSpeexSetMode(FEncoder, 10 - FirstSpeexCodec);
        qbSpeexEncode(FEncoder, static_cast<int>(samples.size()), samples.data(), bytes, encoded);
        auto packet = std::make_unique<TPacket>();
        // The vector starts zeroed, so the header bytes not written below stay 0.
        std::vector<std::uint8_t> bytesOut(VoiceS2CHeaderSize + static_cast<std::size_t>(bytes));
        // Header fields are little-endian: type at offset 0, flags at 2, codec at 3, talk counter
        // at 14, speaker id at 16 and packet number at 20. The encoded speech follows the header.
        StoreLE<std::uint16_t>(bytesOut, 0, pkVoiceS2C);
        bytesOut[2] = flags;
        bytesOut[3] = 10;
        StoreLE<std::uint16_t>(bytesOut, 14, talk);
        StoreLE<std::uint32_t>(bytesOut, 16, speaker);
        StoreLE<std::uint16_t>(bytesOut, 20, number);
        std::copy_n(encoded, bytes, bytesOut.begin() + VoiceS2CHeaderSize);
        return TPacket::FromDatagram(bytesOut);
    }
    void SetUp() override {
        // The base SetUp runs first so that the speaker exists before the encoder is prepared.
        ClientVoiceTest::SetUp();
        qbSpeexEncoderInit(FEncoder);
    }
    void TearDown() override { qbSpeexEncoderDone(FEncoder); }

    TSpeexCoder FEncoder;
    std::uint32_t FNextId = 5000;
};

TEST_F(ClientReceiveTest, two_speakers_are_mixed_after_the_start_delay_and_leave_the_speaking_list) {
    const std::uint32_t a = AddPlayer("a"), b = AddPlayer("b");
    const auto toneA = Tone(800, 6000, 300), toneB = Tone(800, 6000, 700);
    // Six 800-sample packets per speaker. B's numbers run 65533, 65534, 65535, 0, 1, 2, so they
    // must be ordered across the wrap.
    for (std::uint16_t n = 0; n < 6; ++n) {
        Speaker().HandleDelivered(VoicePacket(a, static_cast<std::uint16_t>(100 + n), toneA));
        Speaker().HandleDelivered(VoicePacket(b, static_cast<std::uint16_t>(65533 + n), toneB)); // wraps
    }
    // Double volume, so that each 6000-level tone should mix out at 12000.
    Speaker().SetOutputVolume(2.0f);
    std::vector<float> out(512);
    // The first 4096 samples of each utterance are the start-up delay.
    for (int i = 0; i < 8; ++i)
        EXPECT_FALSE(Speaker().MixPlayback(out.data(), 512)) << "block " << i;
    EXPECT_EQ(Speaker().SpeakingText(), "");
    std::vector<float> mixed;
    // Mixes until no speaker has anything left; six packets of 800 mean at least 4800 samples.
    while (Speaker().MixPlayback(out.data(), 512))
        mixed.insert(mixed.end(), out.begin(), out.end());
    EXPECT_GE(mixed.size(), 4800u);
    // Both tones are there at twice their level: correlate with each reference at its best lag.
    auto energyAt = [&](double hz) {
        // A single-frequency DFT over 4096 samples, starting 200 samples in. The factor 2/N turns
        // the result into the tone's amplitude, so a 6000 tone at volume 2 reads about 12000.
        double re = 0, im = 0;
        for (std::size_t i = 0; i < 4096; ++i) {
            re += mixed[i + 200] * std::cos(2 * M_PI * hz * static_cast<double>(i) / 8000.0);
            im += mixed[i + 200] * std::sin(2 * M_PI * hz * static_cast<double>(i) / 8000.0);
        }
        return 2 * std::hypot(re, im) / 4096;
    };
    EXPECT_NEAR(energyAt(300), 12000, 4000);
    EXPECT_NEAR(energyAt(700), 12000, 4000);
    // A frequency neither speaker sent stays low, showing that the two tones add without strong
    // distortion.
    EXPECT_LT(energyAt(1500), 1500);
    auto records = FSpeaker->Recorder.All<TCbSpeakStartStop>();
    int starts = 0, stops = 0;
    for (const auto& r : records)
        (r.Speaking ? starts : stops) += (r.PlayerId == a || r.PlayerId == b) ? 1 : 0;
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(stops, 2);
    EXPECT_EQ(Speaker().SpeakingText(), "");
}

TEST_F(ClientReceiveTest, receive_buffers_are_cleared_when_not_connected_and_when_the_loopback_test_changes) {
    testing::TCallbackRecorder idleRecorder;
    // A client that never connects, with its own callback recorder, used for the not-connected
    // cases.
    TClient idle(idleRecorder.Sink(), AllClientOptions, TMonotonicClock::Instance(), VoiceClientPlatform());
    const struct {
        const char* Name;
        bool Connected;
        std::function<void(TClient&)> BeforeFiling;
        std::function<void(TClient&)> Action;
        bool Cleared;
    } cases[] = {
        {"mixing while connected", true, {}, {}, false},
        {"mixing while not connected", false, {}, {}, true},
        {"mixing the loopback test while not connected", false, [](TClient& c) { c.SetLoopback(true); }, {}, false},
        {"loopback switched on", true, {}, [](TClient& c) { c.SetLoopback(true); }, true},
        {"loopback switched off", true, [](TClient& c) { c.SetLoopback(true); },
         [](TClient& c) { c.SetLoopback(false); }, true},
    };
    const auto tone = Tone(800, 3000);
    std::vector<float> out(512);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TClient& client = c.Connected ? Speaker() : idle;
        std::uint32_t speaker;
        if (c.Connected) {
            // A connected client learns of the player from a server packet; the idle one has the
            // player added to its list directly.
            speaker = AddPlayer("talker");
        } else {
            TPlayerRecord p;
            p.PlayerId = speaker = FNextId++;
            p.Nickname = "talker";
            idle.Players().Add(p);
        }
        if (c.BeforeFiling) c.BeforeFiling(client);
        for (std::uint16_t n = 0; n < 3; ++n)
            client.HandleDelivered(VoicePacket(speaker, n, tone, 0, 7));
        if (c.Action)
            c.Action(client);
        else
            EXPECT_FALSE(client.MixPlayback(out.data(), 512)); // cleared, or still within the start-up delay
        {
            auto players = client.Players().LockList();
            const auto* data = static_cast<const TPlayerSoundData*>(players.SoundData(speaker));
            ASSERT_NE(data, nullptr);
            if (c.Cleared) {
                // Cleared means every receive field is reset: no slots, no data, not playing, and
                // last talk -1.
                EXPECT_EQ(data->SlotsFilled(), 0);
                EXPECT_EQ(data->SoundDataSize(), 0);
                EXPECT_FALSE(data->Playing());
                EXPECT_EQ(data->LastTalk(), -1);
            } else {
                EXPECT_EQ(data->SlotsFilled(), 3);
                EXPECT_TRUE(data->Playing());
                EXPECT_EQ(data->LastTalk(), 7);
            }
        }
        // Loopback is switched off after every case, so the next case starts without it.
        client.SetLoopback(false);
    }
}

TEST_F(ClientReceiveTest, muted_speakers_drop_voice_and_whispers_name_the_last_whisperer) {
    const std::uint32_t a = AddPlayer("a"), b = AddPlayer("b");
    const auto tone = Tone(800, 3000);
    // -1 until some whisper has arrived.
    EXPECT_EQ(Speaker().LastWhisperer(), -1);
    Speaker().HandleDelivered(VoicePacket(a, 10, tone, 1));
    EXPECT_EQ(Speaker().LastWhisperer(), static_cast<std::int32_t>(a));
    // Each accepted whisper replaces the previous whisperer.
    Speaker().HandleDelivered(VoicePacket(b, 20, tone, 1));
    EXPECT_EQ(Speaker().LastWhisperer(), static_cast<std::int32_t>(b));
    Speaker().HandleDelivered(VoicePacket(a, 10, tone, 1)); // a duplicate is dropped
    Speaker().HandleDelivered(VoicePacket(a, 40, tone, 1)); // outside the window
    EXPECT_EQ(Speaker().LastWhisperer(), static_cast<std::int32_t>(b));
    // A speaker not in the player list changes nothing.
    Speaker().HandleDelivered(VoicePacket(9999, 1, tone, 1)); // nobody we know
    EXPECT_EQ(Speaker().LastWhisperer(), static_cast<std::int32_t>(b));

    // With output muted, a new packet from a is not played.
    Speaker().SetOutputMuted(true);
    Speaker().HandleDelivered(VoicePacket(a, 11, tone, 1));
    std::vector<float> out(512);
    EXPECT_FALSE(Speaker().MixPlayback(out.data(), 512));
    Speaker().SetOutputMuted(false);
    // Twenty blocks (10240 samples) run far past the 4096-sample start-up delay, so anything still
    // buffered from earlier packets would have played by now.
    for (int i = 0; i < 20; ++i)
        EXPECT_FALSE(Speaker().MixPlayback(out.data(), 512)) << "buffers were cleared";
}

} // namespace
} // namespace qb
