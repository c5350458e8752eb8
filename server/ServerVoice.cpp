/*
 * Relays one client voice datagram to every player who should hear it. OnVoice first checks the
 * speaker's channel, the speaking rule and the codec. It then takes an optional whisper target
 * list off the front of the payload and draws one packet number for the whole datagram. For each
 * listener that HearsVoice accepts, it builds a separate server-to-client packet. HearsVoice
 * combines placement, the mute set, channel membership, sight and the whisper list read by
 * WhisperTargets.
 */
#include "base/Bytes.h"
#include "server/VoiceServer.h"
#include "state/Flags.h"

#include <algorithm>

namespace qb::server {

namespace {

constexpr std::uint8_t vfWhisper = 1; // Flags bit 0, in both directions
// One whisper target entry is a kind byte followed by a little-endian 32-bit id.
constexpr std::size_t WhisperEntrySize = 5;

enum TWhisperTargetKind : std::uint8_t {
    wtChannel = 0,
    wtPlayer = 1,
};

// Only whole 5-byte entries are read, so trailing bytes shorter than an entry are ignored; with 11
// bytes, two entries are checked and the last byte is skipped. A channel entry matches the
// listener's current channel, so whispering to a channel reaches everyone in it.
bool WhisperTargets(ByteSpan targets, std::uint32_t playerId, std::uint32_t channelId) noexcept {
    for (std::size_t at = 0; at + WhisperEntrySize <= targets.size(); at += WhisperEntrySize) {
        const std::uint8_t kind = targets[at];
        const std::uint32_t id = LoadLE<std::uint32_t>(targets, at + 1);
        if ((kind == wtPlayer && id == playerId) || (kind == wtChannel && id == channelId)) return true;
    }
    return false;
}

} // namespace

bool TVoiceServer::HearsVoice(const TServerPlayer& listener, const TServerPlayer& speaker, bool whispered,
                              ByteSpan targets) const {
    const std::uint32_t id = listener.Record.PlayerId;
    // Players not yet placed in a channel never hear, and neither does the speaker itself. Mutes
    // are keyed (listener, speaker), so a mute silences only that direction.
    if (!listener.InChannel || id == speaker.Record.PlayerId) return false;
    if (FMutes.contains({id, speaker.Record.PlayerId})) return false;
    if (!whispered) return listener.Record.ChannelId == speaker.Record.ChannelId;
    // A listener who cannot see the speaker could not tell whose voice it is.
    return !(listener.Record.PlayerFlags & pfNoWhisper) && Sees(listener, speaker) &&
           WhisperTargets(targets, id, listener.Record.ChannelId);
}

void TVoiceServer::OnVoice(TServerPlayer& speaker, const TPacket& packet) {
    if (!speaker.InChannel) return;
    const TServerChannel* channel = FindChannel(speaker.Record.ChannelId);
    if (channel == nullptr) return;
    const TConstVoiceC2SHeader in = packet.VoiceC2S();
    if (!TServerRules::MaySpeak(ActorOf(speaker), PlaceOf(*channel))) return;
    if (!TServerRules::VoiceCodecAccepted(in.Codec(), channel->Record.Codec)) return;

    const ByteSpan bytes = packet.Bytes();
    const bool whispered = (in.Flags() & vfWhisper) != 0;
    std::size_t payloadAt = VoiceC2SHeaderSize;
    ByteSpan targets;
    if (whispered) {
        // The byte after the header counts the entries: a count of 3 means 15 target bytes, and
        // the payload starts at header + 1 + 15. A datagram without even that count byte is
        // dropped.
        if (bytes.size() <= payloadAt) return;
        const std::size_t listSize = bytes[payloadAt] * WhisperEntrySize;
        if (bytes.size() < payloadAt + 1 + listSize) return; // a cut-off list
        targets = bytes.subspan(payloadAt + 1, listSize);
        payloadAt += 1 + listSize;
    }
    const ByteSpan payload = bytes.subspan(payloadAt);
    // The longer header must still fit the datagram a client reads.
    if (VoiceS2CHeaderSize + payload.size() > MaxDatagramSize) return;

    // The number is drawn once per datagram, so every listener gets the same number for it.
    const std::uint16_t number = speaker.NextPacketNumber++; // 65535 is followed by 0
    for (const auto& [id, listener] : FPlayers) {
        if (!HearsVoice(listener, speaker, whispered, targets)) continue;
        auto out = std::make_unique<TPacket>(); // from the packet pool
        out->SetSize(VoiceS2CHeaderSize + payload.size());
        StoreLE<std::uint16_t>(out->MutableBytes(), 0, pkVoiceS2C);
        auto header = out->VoiceS2C();
        header.SetFlags(whispered ? vfWhisper : std::uint8_t{0});
        header.SetCodec(in.Codec());
        // PlayerId addresses the receiving player, while SpeakerId names whose voice this is.
        header.SetPlayerId(id);
        header.SetTalkCounter(in.TalkCounter());
        header.SetSpeakerId(speaker.Record.PlayerId);
        header.SetPacketNumber(number);
        std::copy(payload.begin(), payload.end(), out->MutableBytes().begin() + VoiceS2CHeaderSize);
        FBuffer.Send(std::move(out));
    }
}

} // namespace qb::server
