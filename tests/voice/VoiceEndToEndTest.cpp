// Two or three real clients talking through the server stand-in in real time: what one says, the others
// hear, after the delay their receive buffers imply.

#include "protocol/Client.h"
#include "sound/Codecs.h"
#include "sound/PlayerSoundData.h"
#include "sound/SoundFormat.h"
#include "sound/VoiceProcessor.h"
#include "tests/sound/VoiceProcessorSignals.h"
#include "tests/support/SpeechQuality.h"
#include "tests/support/UdpLossyProxy.h"
#include "tests/support/VoiceServerFixture.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace qb {
namespace {

using testing::TVoiceClient;

constexpr int Block = 745; // about what a sound device asks for per block at 8000 per second
constexpr auto BlockTime = std::chrono::microseconds(1'000'000LL * Block / 8000);

// The speaker says `speech` block by block in real time, then stays quiet for `tailBlocks`; after every
// block each listener's playback mix is collected, as the sound devices would. `beforeBlock` may change
// the speaker's state before block k.
std::vector<std::vector<std::int16_t>> Talk(TClient& speaker, const std::vector<TClient*>& listeners,
                                            const std::vector<std::int16_t>& speech, int tailBlocks,
                                            const std::function<void(int)>& beforeBlock = {}) {
    std::vector<std::vector<std::int16_t>> heard(listeners.size());
    std::vector<float> in(Block), out(Block);
    const int blocks = static_cast<int>(speech.size()) / Block + tailBlocks;
    auto due = std::chrono::steady_clock::now();
    for (int k = 0; k < blocks; ++k) {
        if (beforeBlock) beforeBlock(k);
        for (int i = 0; i < Block; ++i) {
            const std::size_t at = static_cast<std::size_t>(k * Block + i);
            in[static_cast<std::size_t>(i)] = at < speech.size() ? speech[at] : 0.0f;
        }
        float gain = 0;
        speaker.snd_StoreSoundData(in.data(), Block, gain);
        for (std::size_t l = 0; l < listeners.size(); ++l) {
            if (!listeners[l]->MixPlayback(out.data(), Block)) std::fill(out.begin(), out.end(), 0.0f);
            for (float v : out)
                heard[l].push_back(FloatToSample(v));
        }
        due += BlockTime;
        std::this_thread::sleep_until(due);
    }
    return heard;
}

double Rms(const std::vector<std::int16_t>& x, std::size_t from, std::size_t to) {
    to = std::min(to, x.size());
    if (from >= to) return 0;
    double sum = 0;
    for (std::size_t i = from; i < to; ++i)
        sum += double(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

struct TTalkCase {
    const char* Channel;
    std::int32_t Codec;
    double MinCorrelation;
};

class VoiceEndToEndTest : public ::testing::TestWithParam<TTalkCase> {
protected:
    testing::TVoiceServerFixture FServer;
};

// The listener hears the speaker's phrases after the start-up delay plus at most a packet and a few blocks,
// and sees the speaker start and stop talking once.
void ExpectHeard(const std::vector<std::int16_t>& speech, const std::vector<std::int16_t>& heard, TTalkCase c,
                 TVoiceClient& listener, std::uint32_t speakerId) {
    const int packet = GetSendSamples(c.Codec);
    const std::size_t earliest = TPlayerSoundData::DefaultInitialDelay;
    const std::size_t latest = earliest + static_cast<std::size_t>(packet + 3 * Block);
    auto match = testing::FindDelayedCopy(speech, heard, latest + 2000);
    EXPECT_GT(match.Correlation, c.MinCorrelation) << "codec " << c.Codec << ", lag " << match.Lag;
    EXPECT_GE(match.Lag + 160, earliest) << "codec " << c.Codec;
    EXPECT_LE(match.Lag, latest) << "codec " << c.Codec;
    std::vector<std::uint8_t> events;
    for (const auto& r : listener.Recorder.All<TCbSpeakStartStop>())
        if (r.PlayerId == speakerId) events.push_back(r.Speaking);
    EXPECT_EQ(events, (std::vector<std::uint8_t>{1, 0})) << "codec " << c.Codec;
}

TEST_P(VoiceEndToEndTest, the_listener_hears_the_speaker_after_the_buffer_delay) {
    const TTalkCase c = GetParam();
    auto a = FServer.Connect("alice", c.Channel);
    auto b = FServer.Connect("bob", c.Channel);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->Client->CurrentCodec(), c.Codec);
    const auto speech = testing::SpeechPhrases(8000 * 2);
    auto heard = Talk(*a->Client, {b->Client.get()}, speech, 22);
    ExpectHeard(speech, heard[0], c, *b, a->Client->OwnPlayerId());
}

INSTANTIATE_TEST_SUITE_P(Codecs, VoiceEndToEndTest,
                         ::testing::Values(TTalkCase{"Speex", 10, 0.85}, TTalkCase{"GSM", 3, 0.85},
                                           TTalkCase{"CELP", 1, 0.7}, TTalkCase{"ACM", 4, 0.8}),
                         [](const auto& info) { return std::string(info.param.Channel); });

// Alice talks; Bob listens on speakers, so his microphone hears what he plays (40 ms late, through a small room,
// at -6 dB) and sends what his voice activation lets through. What comes back to Alice is her own voice, unless
// Bob's echo canceller takes it off. Both clients run their voice paths in real time, block by block, as the
// sound devices would; the far end reaches Bob's canceller as it is fetched for playback.
double OwnVoiceBack(bool echoCancellation) {
    testing::TVoiceServerFixture server;
    auto a = server.Connect("alice", "Speex");
    auto b = server.Connect("bob", "Speex");
    EXPECT_TRUE(a && b);
    if (!a || !b) return 0;
    TFarEndRing ring;
    TVoiceProcessor processor;
    processor.Configure({TNoiseSuppression::Off, echoCancellation}, &ring);
    const auto speech = testing::SpeechPhrases(8000 * 8, 21);
    const auto room = testing::RoomResponse(-6.0);
    std::vector<float> played, in(Block), out(Block), mic(Block);
    std::vector<std::int16_t> back;
    const int blocks = static_cast<int>(speech.size()) / Block;
    auto due = std::chrono::steady_clock::now();
    for (int k = 0; k < blocks; ++k) {
        for (int i = 0; i < Block; ++i)
            in[static_cast<std::size_t>(i)] = speech[static_cast<std::size_t>(k * Block + i)];
        float gain = 0;
        a->Client->snd_StoreSoundData(in.data(), Block, gain);
        if (!b->Client->MixPlayback(out.data(), Block)) std::fill(out.begin(), out.end(), 0.0f);
        ring.Push(out.data(), Block);
        played.insert(played.end(), out.begin(), out.end());
        for (int i = 0; i < Block; ++i)
            mic[static_cast<std::size_t>(i)] =
                testing::EchoAt(played, room, 320, static_cast<std::size_t>(k * Block + i));
        processor.Process(mic.data(), Block);
        b->Client->snd_StoreSoundData(mic.data(), Block, gain);
        if (!a->Client->MixPlayback(out.data(), Block)) std::fill(out.begin(), out.end(), 0.0f);
        for (float v : out)
            back.push_back(FloatToSample(v));
        due += BlockTime;
        std::this_thread::sleep_until(due);
    }
    // From 4 s on: the canceller has learnt the room within 3 s, and what Bob sent before has been played.
    return Rms(back, 4 * 8000, back.size());
}

TEST(VoiceEndToEnd, echo_cancellation_keeps_the_own_voice_from_coming_back_through_the_others_speakers) {
    const double off = OwnVoiceBack(false);
    const double on = OwnVoiceBack(true);
    ASSERT_GT(off, 100.0) << "without cancellation Alice hears herself";
    const double drop = 20 * std::log10(off / std::max(on, 1e-3));
    std::printf("own voice back: rms %.1f without, %.1f with echo cancellation (%.1f dB lower)\n", off, on, drop);
    EXPECT_GE(drop, 20.0);
}

TEST(VoiceEndToEnd, voice_survives_five_percent_loss_both_ways) {
    testing::TVoiceServerFixture server;
    testing::TLinkProfile lossy;
    lossy.Loss = 0.05;
    lossy.SpareLogin = true;
    testing::TUdpLossyProxy proxy(server.Address(), lossy, lossy, 11);
    proxy.Start();
    const TNetAddress through = proxy.Address();
    auto a = server.Connect("alice", "Speex", &through);
    auto b = server.Connect("bob", "Speex", &through);
    ASSERT_TRUE(a && b);
    const auto speech = testing::SpeechPhrases(8000 * 4);
    auto heard = Talk(*a->Client, {b->Client.get()}, speech, 22);
    EXPECT_GT(proxy.ToClient().Lost + proxy.ToTarget().Lost, 0) << "the link did lose datagrams";
    // A lost packet is played as 256 samples of silence, shorter than the packet, so the rest of the
    // utterance comes earlier by the difference, and a buffer that runs out of packets while playing starts
    // again after its delay: compare half-second pieces, each at its own lag, no later than the lossless
    // one plus one more delay.
    const std::size_t piece = 4000;
    const std::size_t latest = TPlayerSoundData::DefaultInitialDelay + GetSendSamples(10) + 3 * Block;
    const std::size_t latestAfterRestart = latest + TPlayerSoundData::DefaultInitialDelay;
    int good = 0, pieces = 0;
    for (std::size_t at = 0; at + piece <= speech.size(); at += piece, ++pieces) {
        const std::vector<std::int16_t> part(speech.begin() + static_cast<std::ptrdiff_t>(at),
                                             speech.begin() + static_cast<std::ptrdiff_t>(at + piece));
        if (heard[0].size() <= at) break;
        const std::vector<std::int16_t> tail(heard[0].begin() + static_cast<std::ptrdiff_t>(at), heard[0].end());
        const auto match = testing::FindDelayedCopy(part, tail, latestAfterRestart);
        if (match.Correlation > 0.7) ++good;
    }
    EXPECT_GE(good, pieces * 3 / 4) << "of " << pieces << " half-second pieces";
    std::vector<std::uint8_t> events;
    for (const auto& r : b->Recorder.All<TCbSpeakStartStop>())
        if (r.PlayerId == a->Client->OwnPlayerId()) events.push_back(r.Speaking);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), 1);
    EXPECT_EQ(events.back(), 0);
}

TEST(VoiceEndToEnd, a_player_in_another_channel_hears_only_what_is_whispered_to_him) {
    testing::TVoiceServerFixture server;
    auto a = server.Connect("alice", "Lobby");
    auto b = server.Connect("bob", "Lobby");
    auto c = server.Connect("carol", "Games");
    ASSERT_TRUE(a && b && c);
    a->Client->SetPushToTalk(true);
    a->Client->SetPushToTalkKey(true);
    const auto speech = testing::SpeechPhrases(8000 * 3);
    const int half = static_cast<int>(speech.size()) / Block / 2;
    const TWhisperTarget targets[] = {{true, c->Client->OwnPlayerId()}};
    auto heard = Talk(*a->Client, {b->Client.get(), c->Client.get()}, speech, 10, [&](int k) {
        if (k == 0) a->Client->SetWhisper(BuildWhisperTargets(targets), true);
        if (k == half) a->Client->SetWhisper({}, false);
    });
    // Played about Delay samples late: compare the halves with that shift and a margin.
    const std::size_t shift = TPlayerSoundData::DefaultInitialDelay;
    const std::size_t switchAt = static_cast<std::size_t>(half * Block) + shift;
    const std::size_t margin = 3000;
    const double carolFirst = Rms(heard[1], shift + margin, switchAt - margin);
    const double carolSecond = Rms(heard[1], switchAt + margin, switchAt + speech.size() / 2 - margin);
    const double bobFirst = Rms(heard[0], shift + margin, switchAt - margin);
    const double bobSecond = Rms(heard[0], switchAt + margin, switchAt + speech.size() / 2 - margin);
    EXPECT_GT(carolFirst, 500) << "the whisper reached carol";
    EXPECT_LT(carolSecond, 30) << "after the whisper carol hears nothing";
    EXPECT_LT(bobFirst, 30) << "bob does not hear the whisper";
    EXPECT_GT(bobSecond, 500) << "bob hears the open voice";
    EXPECT_EQ(c->Client->LastWhisperer(), static_cast<std::int32_t>(a->Client->OwnPlayerId()));
    EXPECT_EQ(b->Client->LastWhisperer(), -1);
}

} // namespace
} // namespace qb
