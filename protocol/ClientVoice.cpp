// The client's side of its voice: the whisper target lists, what the engine asks of the client, and the
// engine of a client made without voice.

#include "base/Bytes.h"
#include "base/LogFile.h"
#include "protocol/Client.h"
#include "state/Flags.h"

#include <algorithm>

namespace qb {

namespace {

// The two own-flag bits that the engine may change; MergeOwnMuteFlags replaces only these bits and
// leaves every other flag as it was.
constexpr std::uint16_t PlayerMuteFlags = pfInputMuted | pfOutputMuted;
// Holding any one of these channel privileges lets the user speak even in a moderated channel, so
// VoiceRefusedByServer returns false before it looks at the channel.
constexpr std::uint16_t ChannelSpeakPrivileges = pcpAdmin | pcpOperator | pcpVoiced | pcpAutoOperator | pcpAutoVoice;

// Sends nothing, mixes nothing and ignores the voice settings.
class TSilentVoice final : public IClientVoice {
public:
    // Zero gain and false report that nothing captured was kept, so no voice is ever built from
    // it.
    bool StoreSoundData(const float*, int, float& gain) override {
        gain = 0;
        return false;
    }
    bool MixPlayback(float*, int) override { return false; }
    void HandleVoicePacket(const TPacket&) override {}
    // The codec is still stored so that SendCodec and CurrentCodec report back what was set, even
    // though nothing is encoded.
    void SetSendCodec(std::int32_t codec) override { FSendCodec = codec; }
    void ConnectionStarting() override {}
    void ResetVoiceState() override {}
    void SetLoopbackCodec(std::int32_t) override {}
    void SetLoopback(bool) override {}
    bool SetInputMuted(bool) override { return false; }
    bool SetOutputMuted(bool) override { return false; }
    bool MuteAll() override { return false; }
    void SetPushToTalk(bool) override {}
    void SetPushToTalkKey(bool) override {}
    void SetVoxLevel(std::int32_t) override {}
    void SetOutputVolume(float) override {}
    void SetWhisper(TWhisperTargets, bool) override {}
    void ClearReceiveBuffers() override {}
    bool UpdateOwnMuteFlags() override { return false; }
    bool IsSpeaking(std::int32_t) override { return false; }
    std::string SpeakingText() override { return {}; }
    // -1 stands for "nobody has whispered".
    std::int32_t LastWhisperer() const noexcept override { return -1; }
    bool InputMuted() override { return false; }
    bool OutputMuted() override { return false; }
    bool CodecUnusable() override { return false; }
    bool CelpAvailable() const noexcept override { return false; }
    std::int32_t SendCodec() const noexcept override { return FSendCodec; }
    std::int32_t CurrentCodec() override { return FSendCodec; }
    std::uint16_t TalkCounter() override { return 0; }
    std::int32_t LoopbackCodecInUse() override { return -1; }
    int LoopbackCount() override { return 0; }
    bool LoopbackActive() override { return false; }

private:
    // Atomic, so the codec can be set and read from different threads without a lock.
    std::atomic<std::int32_t> FSendCodec{0};
};

} // namespace

std::unique_ptr<IClientVoice> MakeSilentVoice() {
    return std::make_unique<TSilentVoice>();
}

// Layout: one count byte, then five bytes per target, a kind byte (1 for a player, 0 otherwise)
// and the 32-bit little-endian id. Two targets give 1 + 5·2 = 11 bytes. Only the first 255 targets
// are kept, and an empty span gives an empty list.
TWhisperTargets BuildWhisperTargets(std::span<const TWhisperTarget> targets) {
    TWhisperTargets list;
    const std::size_t count = std::min<std::size_t>(targets.size(), 255);
    if (count == 0) return list;
    list.resize(1 + 5 * count);
    list[0] = static_cast<std::uint8_t>(count);
    for (std::size_t i = 0; i < count; ++i) {
        list[1 + 5 * i] = targets[i].IsPlayer ? 1 : 0;
        StoreLE<std::uint32_t>(list, 2 + 5 * i, targets[i].Id);
    }
    return list;
}

// The inverse check of BuildWhisperTargets. A count of 2 needs exactly 11 bytes; the loop then
// reads the kind bytes at 1 and 6 and refuses any value above 1. An empty list or a zero count is
// refused.
bool ValidWhisperTargets(std::span<const std::uint8_t> list) noexcept {
    if (list.empty() || list[0] == 0) return false;
    if (list.size() != 1 + 5 * static_cast<std::size_t>(list[0])) return false;
    for (std::size_t i = 1; i < list.size(); i += 5)
        if (list[i] > 1) return false;
    return true;
}

// ---------------------------------------------------------------------------------------------
// What the engine asks of the client; each may run under the engine's voice lock.

bool TClient::VoiceRefusedByServer() {
    // A snapshot taken under FIdentityLock, so the checks below see one consistent identity and
    // the channel lookups run without that lock held.
    std::uint16_t ownFlags, playerPrivileges, channelPrivileges;
    std::int32_t channelId;
    {
        std::lock_guard identity(FIdentityLock);
        ownFlags = FOwnFlags;
        playerPrivileges = FOwnPlayerPrivileges;
        channelPrivileges = FOwnChannelPrivileges;
        channelId = FOwnChannelId;
    }
    // A muted or away user is refused whatever their privileges.
    if (ownFlags & (pfInputMuted | pfOutputMuted | pfAway)) return true;
    if ((channelPrivileges & ChannelSpeakPrivileges) || (playerPrivileges & ppServerAdmin)) return false;
    // A sub-channel is moderated when its parent is.
    TChannelLink channel;
    // An unknown channel, or a negative id for none, does not refuse voice.
    if (channelId < 0 || !FChannels.GetLink(static_cast<std::uint32_t>(channelId), channel)) return false;
    // For a sub-channel only the parent's cfModerated flag is read. A parent missing from
    // FChannels counts as not moderated.
    if (channel.ParentId != -1) {
        TChannelLink parent;
        if (!FChannels.GetLink(static_cast<std::uint32_t>(channel.ParentId), parent)) return false;
        return (parent.ChannelFlags & cfModerated) != 0;
    }
    return (channel.ChannelFlags & cfModerated) != 0;
}

bool TClient::VoiceTransportOpen() {
    std::lock_guard buffer(FBufferLock);
    // The buffer must exist and be open, and the client must also be in clsConnected.
    return FState == clsConnected && FBuffer && !FBuffer->Closed();
}

void TClient::SendVoice(std::unique_ptr<TPacket> packet) {
    std::lock_guard buffer(FBufferLock);
    // With no buffer, or a closed one, the packet is dropped without a log entry.
    if (!FBuffer || FBuffer->Closed()) return;
    try {
        FBuffer->Send(std::move(packet));
    } catch (const Exception& e) {
        LogException("TClient.snd_StoreSoundData", e);
    }
}

// Example: FOwnFlags holds pfAway | pfInputMuted and mutes is pfOutputMuted, which gives pfAway |
// pfOutputMuted. Bits in mutes outside PlayerMuteFlags are ignored. nullopt when nothing changed,
// so the caller can skip telling the server.
std::optional<std::uint16_t> TClient::MergeOwnMuteFlags(std::uint16_t mutes) {
    std::lock_guard identity(FIdentityLock);
    const auto flags = static_cast<std::uint16_t>((FOwnFlags & ~PlayerMuteFlags) | (mutes & PlayerMuteFlags));
    if (flags == FOwnFlags) return std::nullopt;
    FOwnFlags = flags;
    return flags;
}

void TClient::SendOwnFlags(std::uint16_t flags) {
    // Outside clsConnected the flags are not sent and not queued for later.
    if (FState == clsConnected) ChangePlayerFlags(flags);
}

} // namespace qb
