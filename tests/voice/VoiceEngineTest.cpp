// The voice engine on its own: a fake client stands where the connection would be, so the engine's rules run
// without a server, a socket or a sound device.

#include "voice/VoiceEngine.h"

#include "protocol/Packet.h"
#include "protocol/PacketHeaders.h"
#include "sound/AcmCelp.h"
#include "state/Flags.h"
#include "state/Players.h"

#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace qb {
namespace {

// The fake host reports this id as the own player, so the push-to-talk test expects it in the
// packet header and in the first speaking record.
constexpr std::uint32_t OwnId = 7;

// Stands where the connection would be and keeps everything the engine hands it (packets, own
// flags, callback records, merged mutes), so each test can inspect them after the calls.
class TFakeHost final : public IVoiceHost {
public:
    std::uint32_t VoiceOwnPlayerId() const noexcept override { return OwnId; }
    bool VoiceConnected() const noexcept override { return true; }
    bool VoiceRefusedByServer() override { return false; }
    bool VoiceTransportOpen() override { return true; }
    void SendVoice(std::unique_ptr<TPacket> packet) override { Sent.push_back(std::move(packet)); }
    // Returns nullopt when the new mutes equal the stored ones, as if nothing changed; otherwise
    // it stores and returns them, so Mutes always holds the last value that changed.
    std::optional<std::uint16_t> MergeOwnMuteFlags(std::uint16_t mutes) override {
        if (mutes == Mutes) return std::nullopt;
        Mutes = mutes;
        return mutes;
    }
    void SendOwnFlags(std::uint16_t flags) override { FlagsSent.push_back(flags); }
    // Every record is kept and reported as raised; Speaking and the refusal check in the mute test
    // decode them later.
    bool RaiseVoiceRecord(const TCallbackRecord& record) override {
        Records.push_back(record);
        return true;
    }
    TPlayers& VoicePlayers() noexcept override { return Players; }

    // Keeps only the records that decode as TCbSpeakStartStop, in the order they were raised.
    std::vector<TCbSpeakStartStop> Speaking() const {
        std::vector<TCbSpeakStartStop> out;
        for (const auto& r : Records)
            if (auto fields = ReadCallbackRecord<TCbSpeakStartStop>(r)) out.push_back(*fields);
        return out;
    }

    std::uint16_t Mutes = 0;
    std::vector<std::uint16_t> FlagsSent;
    std::vector<std::unique_ptr<TPacket>> Sent;
    std::vector<TCallbackRecord> Records;
    TPlayers Players;
};

// A machine without the codec-4 driver.
class TMissingCelpDriver final : public TAcmDriver {
public:
    // Every open fails with AcmNoDriver, so the engine finds codec 4 unusable.
    int Open(const TWaveFormatEx&, const TWaveFormatEx&, std::unique_ptr<TAcmStream>&) override { return AcmNoDriver; }
};

// Each case runs its steps on a fresh host and engine, then checks the last stored mutes, the last
// flags sent and whether any command reply carried error -105. In "a usable codec lifts it",
// muting input gives pfInputMuted, codec 4 adds pfOutputMuted, and codec 8 leaves only
// pfInputMuted, but the refusal stays among the records.
TEST(VoiceEngine, the_own_mute_flags_follow_the_mutes_and_a_codec_this_machine_cannot_use) {
    enum class TStep { MuteInput, MuteOutput, UnmuteInput, UnmuteOutput, Codec4, Codec8 };
    struct Case {
        const char* Name;
        std::vector<TStep> Steps;
        std::uint16_t Mutes;
        bool CodecRefused;
    } cases[] = {
        {"input", {TStep::MuteInput}, pfInputMuted, false},
        {"output", {TStep::MuteOutput}, pfOutputMuted, false},
        {"both", {TStep::MuteInput, TStep::MuteOutput}, pfInputMuted | pfOutputMuted, false},
        {"muted and unmuted", {TStep::MuteInput, TStep::UnmuteInput}, 0, false},
        {"codec 4 without its driver", {TStep::Codec4}, pfInputMuted | pfOutputMuted, true},
        {"an unmute changes nothing on codec 4",
         {TStep::Codec4, TStep::UnmuteOutput},
         pfInputMuted | pfOutputMuted,
         true},
        {"a usable codec lifts it", {TStep::MuteInput, TStep::Codec4, TStep::Codec8}, pfInputMuted, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeHost host;
        TMissingCelpDriver missing;
        TVoiceEngine engine(host, &missing);
        for (TStep step : c.Steps) {
            switch (step) {
            case TStep::MuteInput:
                engine.SetInputMuted(true);
                break;
            case TStep::MuteOutput:
                engine.SetOutputMuted(true);
                break;
            case TStep::UnmuteInput:
                engine.SetInputMuted(false);
                break;
            case TStep::UnmuteOutput:
                engine.SetOutputMuted(false);
                break;
            case TStep::Codec4:
                engine.SetSendCodec(4);
                break;
            case TStep::Codec8:
                engine.SetSendCodec(8);
                break;
            }
        }
        EXPECT_EQ(host.Mutes, c.Mutes);
        // back() is read only after this check, so each case must have sent its flags at least
        // once.
        ASSERT_FALSE(host.FlagsSent.empty());
        EXPECT_EQ(host.FlagsSent.back(), c.Mutes);
        bool refused = false;
        for (const auto& r : host.Records)
            if (auto reply = ReadCallbackRecord<TCbCommandReply>(r)) refused = refused || reply->ErrorCode == -105;
        EXPECT_EQ(refused, c.CodecRefused);
    }
}

TEST(VoiceEngine, push_to_talk_sends_packets_of_the_channel_codec_and_ends_the_utterance_on_release) {
    TFakeHost host;
    TVoiceEngine engine(host, nullptr);
    engine.SetSendCodec(8); // Speex, 800 samples a packet
    engine.SetPushToTalk(true);
    engine.SetPushToTalkKey(true);
    // One block holds exactly one packet's worth at a constant level, so a single store while the
    // key is held yields exactly one packet.
    std::vector<float> block(800, 1000.0f);
    float gain = 0;
    EXPECT_TRUE(engine.StoreSoundData(block.data(), 800, gain));
    ASSERT_EQ(host.Sent.size(), 1u);
    const TConstVoiceC2SHeader first = std::as_const(*host.Sent[0]).VoiceC2S();
    EXPECT_EQ(first.Codec(), 8);
    EXPECT_EQ(first.PlayerId(), OwnId);
    // The first utterance counts from 0.
    EXPECT_EQ(first.TalkCounter(), 0);
    EXPECT_GT(host.Sent[0]->Size(), VoiceC2SHeaderSize);

    // On release, the next store sends nothing and returns false. The engine's counter moves to 1,
    // and a stop record follows the start record.
    engine.SetPushToTalkKey(false);
    EXPECT_FALSE(engine.StoreSoundData(block.data(), 800, gain));
    EXPECT_EQ(host.Sent.size(), 1u);
    EXPECT_EQ(engine.TalkCounter(), 1);
    const auto speaking = host.Speaking();
    ASSERT_EQ(speaking.size(), 2u);
    EXPECT_EQ(speaking[0].PlayerId, OwnId);
    EXPECT_EQ(speaking[0].Speaking, 1);
    EXPECT_EQ(speaking[1].Speaking, 0);

    // Pressing again starts a new utterance; its packet carries the counter that the release
    // advanced.
    engine.SetPushToTalkKey(true);
    EXPECT_TRUE(engine.StoreSoundData(block.data(), 800, gain));
    ASSERT_EQ(host.Sent.size(), 2u);
    EXPECT_EQ(std::as_const(*host.Sent[1]).VoiceC2S().TalkCounter(), 1) << "a new utterance, a new counter";
}

} // namespace
} // namespace qb
