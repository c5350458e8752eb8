// The client's voice: deciding when the user speaks, packing captured voice into packets of the channel's
// codec, the local loopback test, the mute and whisper state, the list of speaking players, filing
// received voice into the speakers' buffers and mixing them for playback.
//
// Lock order: FVoiceLock first; under it at most one of the channel list's lock, FBufferLock or the
// player list's lock. FIdentityLock is a leaf taken briefly for the own flags and privileges.

#include "base/Bytes.h"
#include "base/LogFile.h"
#include "protocol/Client.h"
#include "protocol/PacketHeaders.h"
#include "sound/AcmCelp.h"
#include "sound/Codecs.h"
#include "sound/Hvdi.h"
#include "sound/PlayerSoundData.h"
#include "sound/SoundFormat.h"
#include "sound/SpeexCodec.h"
#include "state/Flags.h"

#include <algorithm>
#include <cstring>

namespace qb {

namespace {

constexpr std::int32_t AcmCelpCodec = 4;
constexpr std::int16_t ResultCodecUnsupported = -105;
constexpr std::uint16_t PlayerMuteFlags = pfInputMuted | pfOutputMuted;
constexpr std::uint16_t ChannelSpeakPrivileges = pcpAdmin | pcpOperator | pcpVoiced | pcpAutoOperator | pcpAutoVoice;

bool IsSpeex(std::int32_t codec) noexcept {
    return codec >= FirstSpeexCodec && codec < CodecCount;
}

// Several clients may live in one process (tests, bots); the libraries are bound once for all of them.
std::mutex LibraryLock;
int LibraryUsers = 0;
bool WeLoadedSpeex = false;
bool WeLoadedHawkVoice = false;

} // namespace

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

bool ValidWhisperTargets(std::span<const std::uint8_t> list) noexcept {
    if (list.empty() || list[0] == 0) return false;
    if (list.size() != 1 + 5 * static_cast<std::size_t>(list[0])) return false;
    for (std::size_t i = 1; i < list.size(); i += 5)
        if (list[i] > 1) return false;
    return true;
}

TClient::TVoiceLibraries::TVoiceLibraries() {
    std::lock_guard lock(LibraryLock);
    if (LibraryUsers == 0) {
        int result = LoadHawkVoice();
        if (result != 0 && result != -1) throw EProtocol(HawkVoiceErrorText(result));
        WeLoadedHawkVoice = result == 0;
        hvdiHint(1, 0);
        result = LoadSpeexLibrary();
        if (result != 0 && result != -1) {
            if (WeLoadedHawkVoice) UnloadHawkVoice();
            WeLoadedHawkVoice = false;
            if (result == -3) UnloadSpeexLibrary(); // the half binding would only raise later
            throw EProtocol(SpeexErrorText(result));
        }
        WeLoadedSpeex = result == 0;
    }
    ++LibraryUsers;
}

TClient::TVoiceLibraries::~TVoiceLibraries() {
    std::lock_guard lock(LibraryLock);
    if (--LibraryUsers > 0) return;
    if (WeLoadedHawkVoice) UnloadHawkVoice();
    if (WeLoadedSpeex) UnloadSpeexLibrary();
    WeLoadedHawkVoice = WeLoadedSpeex = false;
}

void TClient::THvEncDeleter::operator()(THvdiEncState* state) const noexcept {
    hvdiDeleteEncState(state);
}
void TClient::THvDecDeleter::operator()(THvdiDecState* state) const noexcept {
    hvdiDeleteDecState(state);
}

void TClient::CreateVoice() {
    FSendBuffer.assign(VoiceBufferSamples, 0.0f);
    FSend16.assign(VoiceBufferSamples, 0);
    FLoopbackBuffer.assign(VoiceBufferSamples, 0.0f);
    FLoop16.assign(VoiceBufferSamples, 0);
    FSpeakingList.reserve(16);
    FMixSources.reserve(64);
    FNewSpeakers.reserve(64);
    FSendHvEncoder.reset(hvdiNewEncState());
    FLoopHvEncoder.reset(hvdiNewEncState());
    FLoopHvDecoder.reset(hvdiNewDecState());
    try {
        TAcmDriver& driver = FPlatform.CelpDriver ? *FPlatform.CelpDriver : CelpAcmDriver();
        auto send = std::make_unique<TACMCelpCompressor>(driver);
        auto loopCompressor = std::make_unique<TACMCelpCompressor>(driver);
        auto loopDecompressor = std::make_unique<TACMCelpDecompressor>(driver);
        send->Open();
        loopCompressor->Open();
        loopDecompressor->Open();
        FSendCelp = std::move(send);
        FLoopCelpCompressor = std::move(loopCompressor);
        FLoopCelpDecompressor = std::move(loopDecompressor);
        FCelpAvailable = true;
    } catch (const std::exception& e) {
        FCelpAvailable = false;
        Log(lvError, lcAll, "TClient.create CELP", e.what());
    }
    FSendSpeex = std::make_unique<TSpeexCoder>();
    FLoopSpeexEncoder = std::make_unique<TSpeexCoder>();
    FLoopSpeexDecoder = std::make_unique<TSpeexCoder>();
    qbSpeexEncoderInit(*FSendSpeex);
    qbSpeexEncoderInit(*FLoopSpeexEncoder);
    qbSpeexDecoderInit(*FLoopSpeexDecoder);
    SetLoopbackCodec(3);
}

// ---------------------------------------------------------------------------------------------
// Speaking list

bool TClient::IsSpeaking(std::int32_t playerId) {
    std::lock_guard voice(FVoiceLock);
    return std::find(FSpeakingList.begin(), FSpeakingList.end(), playerId) != FSpeakingList.end();
}

void TClient::AddSpeaking(std::int32_t playerId) {
    if (FSpeakingList.size() == FSpeakingList.capacity()) FSpeakingList.reserve(FSpeakingList.capacity() + 16);
    FSpeakingList.push_back(playerId);
    Raise(TCbSpeakStartStop{static_cast<std::uint32_t>(playerId), 1});
}

// However the own player leaves the list (silence, a block, a mute, the loopback test), the utterance has
// ended: listeners tell utterances apart by the counter, and one that repeats skips their start-up buffering.
void TClient::EndOwnUtterance(std::int32_t playerId) {
    if (playerId == static_cast<std::int32_t>(FOwnPlayerId.load()))
        FTalkCounter = static_cast<std::uint16_t>(FTalkCounter + 1); // 65535 is followed by 0
}

void TClient::RemoveSpeaking(std::int32_t playerId) {
    auto it = std::find(FSpeakingList.begin(), FSpeakingList.end(), playerId);
    if (it == FSpeakingList.end()) return;
    *it = FSpeakingList.back();
    FSpeakingList.pop_back();
    EndOwnUtterance(playerId);
    Raise(TCbSpeakStartStop{static_cast<std::uint32_t>(playerId), 0});
}

void TClient::RemoveAllSpeaking(bool notify) {
    while (!FSpeakingList.empty()) {
        std::int32_t id = FSpeakingList.back();
        FSpeakingList.pop_back();
        EndOwnUtterance(id);
        if (notify) Raise(TCbSpeakStartStop{static_cast<std::uint32_t>(id), 0});
    }
}

std::string TClient::SpeakingText() {
    std::lock_guard voice(FVoiceLock);
    std::string text;
    for (std::int32_t id : FSpeakingList)
        text += std::to_string(id) + ";";
    return text;
}

// ---------------------------------------------------------------------------------------------
// Settings

void TClient::SetSendCodec(std::int32_t codec) {
    bool unusable;
    {
        std::lock_guard voice(FVoiceLock);
        FSCodec = codec;
        FCurrentCodec = codec;
        TCodecEncoders encoders{[this](int libraryCodec) { hvdiEncStateSetCodec(FSendHvEncoder.get(), libraryCodec); },
                                FSendSpeex.get(), FCelpAvailable};
        FCodecUnusable = !sndi_SetCodec(codec, encoders);
        unusable = FCodecUnusable;
    }
    UpdateOwnMuteFlags();
    if (!unusable) return;
    std::lock_guard voice(FVoiceLock);
    TCbCommandReply reply;
    reply.ErrorCode = ResultCodecUnsupported;
    reply.Extra = 0;
    Raise(reply);
    RemoveAllSpeaking(true);
}

void TClient::SetLoopbackCodec(std::int32_t codec) {
    if (codec < 0 || codec >= CodecCount) throw EProtocol("illegal loopback codec");
    std::lock_guard voice(FVoiceLock);
    FLoopbackCodec = codec;
    TCodecEncoders encoders{[this](int libraryCodec) { hvdiEncStateSetCodec(FLoopHvEncoder.get(), libraryCodec); },
                            FLoopSpeexEncoder.get(), FCelpAvailable};
    FLoopbackCodecInUse = sndi_SetCodec(codec, encoders) ? codec : -1;
}

void TClient::SetLoopback(bool on) {
    std::lock_guard voice(FVoiceLock);
    if (on == FLoopbackActive) return;
    FLoopbackActive = on;
    if (on) {
        ClearReceiveBuffers();
        RemoveSpeaking(static_cast<std::int32_t>(FOwnPlayerId.load()));
    } else {
        FLoopbackCount = 0;
        RemoveSpeaking(static_cast<std::int32_t>(FOwnPlayerId.load()));
        ClearReceiveBuffers();
    }
}

bool TClient::SetInputMuted(bool muted) {
    {
        std::lock_guard voice(FVoiceLock);
        FInputMuted = muted;
        FSendCount = 0;
        if (muted) FVox.Reset();
    }
    return UpdateOwnMuteFlags();
}

bool TClient::SetOutputMuted(bool muted) {
    {
        std::lock_guard voice(FVoiceLock);
        FOutputMuted = muted;
        FLoopbackCount = 0;
        if (muted) RemoveAllSpeaking(true);
    }
    return UpdateOwnMuteFlags();
}

bool TClient::MuteAll() {
    {
        std::lock_guard voice(FVoiceLock);
        FInputMuted = true;
        FOutputMuted = true;
        FSendCount = 0;
        FVox.Reset();
        FLoopbackCount = 0;
    }
    return UpdateOwnMuteFlags();
}

void TClient::SetPushToTalk(bool on) {
    std::lock_guard voice(FVoiceLock);
    FPushToTalk = on;
}

void TClient::SetPushToTalkKey(bool down) {
    std::lock_guard voice(FVoiceLock);
    FPushToTalkDown = down;
    if (down) FVox.Reset();
}

void TClient::SetVoxLevel(std::int32_t level) {
    std::lock_guard voice(FVoiceLock);
    FVox.SetLevel(level);
}

void TClient::SetOutputVolume(float volume) {
    std::lock_guard voice(FVoiceLock);
    FOutputVolume = volume;
}

void TClient::SetWhisper(TWhisperTargets targets, bool active) {
    if (!targets.empty() && !ValidWhisperTargets(targets)) {
        Log(lvWarning, lcAll, "TClient.SetWhisper", "malformed whisper target list ignored");
        targets.clear();
    }
    std::lock_guard voice(FVoiceLock);
    FWhisperTargets = std::move(targets);
    FWhisperActive = active;
}

void TClient::ResetVoiceState() {
    std::lock_guard voice(FVoiceLock);
    FSpeakingList.clear();
    FSpeakingList.shrink_to_fit();
    FSendCount = 0;
    FLoopbackCount = 0;
    FWhisperTargets.clear();
    FWhisperActive = false;
}

bool TClient::UpdateOwnMuteFlags() {
    std::uint16_t flags;
    {
        std::lock_guard voice(FVoiceLock);
        std::uint16_t mutes = 0;
        if (FCodecUnusable) {
            mutes = PlayerMuteFlags;
        } else {
            if (FInputMuted) mutes |= pfInputMuted;
            if (FOutputMuted) mutes |= pfOutputMuted;
        }
        std::lock_guard identity(FIdentityLock);
        flags = static_cast<std::uint16_t>((FOwnFlags & ~PlayerMuteFlags) | mutes);
        if (flags == FOwnFlags) return false;
        FOwnFlags = flags;
    }
    if (FState == clsConnected) ChangePlayerFlags(flags);
    return true;
}

bool TClient::InputMuted() {
    std::lock_guard voice(FVoiceLock);
    return FInputMuted;
}

bool TClient::OutputMuted() {
    std::lock_guard voice(FVoiceLock);
    return FOutputMuted;
}

bool TClient::CodecUnusable() {
    std::lock_guard voice(FVoiceLock);
    return FCodecUnusable;
}

std::int32_t TClient::CurrentCodec() {
    std::lock_guard voice(FVoiceLock);
    return FCurrentCodec;
}

std::uint16_t TClient::TalkCounter() {
    std::lock_guard voice(FVoiceLock);
    return FTalkCounter;
}

std::int32_t TClient::LoopbackCodecInUse() {
    std::lock_guard voice(FVoiceLock);
    return FLoopbackCodecInUse;
}

int TClient::LoopbackCount() {
    std::lock_guard voice(FVoiceLock);
    return FLoopbackCount;
}

bool TClient::LoopbackActive() {
    std::lock_guard lock(FVoiceLock);
    return FLoopbackActive;
}

// ---------------------------------------------------------------------------------------------
// Sending

bool TClient::SendBlocked() {
    if (FInputMuted || FCodecUnusable) return true;
    std::uint16_t ownFlags, playerPrivileges, channelPrivileges;
    std::int32_t channelId;
    {
        std::lock_guard identity(FIdentityLock);
        ownFlags = FOwnFlags;
        playerPrivileges = FOwnPlayerPrivileges;
        channelPrivileges = FOwnChannelPrivileges;
        channelId = FOwnChannelId;
    }
    if (ownFlags & (pfInputMuted | pfOutputMuted | pfAway)) return true;
    if ((channelPrivileges & ChannelSpeakPrivileges) || (playerPrivileges & ppServerAdmin)) return false;
    // A sub-channel is moderated when its parent is.
    TChannelLink channel;
    if (channelId < 0 || !FChannels.GetLink(static_cast<std::uint32_t>(channelId), channel)) return false;
    if (channel.ParentId != -1) {
        TChannelLink parent;
        if (!FChannels.GetLink(static_cast<std::uint32_t>(channel.ParentId), parent)) return false;
        return (parent.ChannelFlags & cfModerated) != 0;
    }
    return (channel.ChannelFlags & cfModerated) != 0;
}

void TClient::AppendVoice(const float* samples, int count, float& gain) {
    const auto own = static_cast<std::int32_t>(FOwnPlayerId.load());
    if (std::find(FSpeakingList.begin(), FSpeakingList.end(), own) == FSpeakingList.end()) AddSpeaking(own);
    const int m = std::clamp(count, 0, VoiceBufferSamples - FSendCount);
    if (m == 0) return;
    float* at = FSendBuffer.data() + FSendCount;
    std::copy_n(samples, m, at);
    gain = FNormalizer.Process(at, m);
    FSendCount += m;
}

void TClient::DropSendSamples(int n) {
    n = std::min(n, FSendCount);
    std::copy(FSendBuffer.begin() + n, FSendBuffer.begin() + FSendCount, FSendBuffer.begin());
    FSendCount -= n;
}

int TClient::EncodeVoice(std::int32_t codec, int n, THvdiEncState* hv, TACMCelpCompressor* celp, TSpeexCoder* speex,
                         std::uint8_t* out) {
    try {
        if (codec == AcmCelpCodec) {
            if (celp == nullptr) return 0;
            std::span<std::uint8_t> in = celp->InBuffer();
            const int samples = std::min(n, static_cast<int>(in.size() / 2));
            for (int i = 0; i < samples; ++i)
                StoreLE<std::int16_t>(in, static_cast<std::size_t>(i) * 2,
                                      FloatToSample(FSendBuffer[static_cast<std::size_t>(i)]));
            const int produced = celp->Convert();
            const int bytes =
                std::clamp(produced, 0, std::min(EncodeCapacity, static_cast<int>(celp->OutBuffer().size())));
            std::copy_n(celp->OutBuffer().begin(), bytes, out);
            return bytes;
        }
        if (IsSpeex(codec)) {
            int bytes = EncodeCapacity;
            qbSpeexEncode(*speex, n, FSendBuffer.data(), bytes, out);
            return std::clamp(bytes, 0, EncodeCapacity);
        }
        FloatsToSamples(std::span<const float>(FSendBuffer.data(), static_cast<std::size_t>(n)),
                        std::span<std::int16_t>(FSend16.data(), static_cast<std::size_t>(n)));
        return std::max(0, hvdiPacketEncode(out, n, FSend16.data(), EncodeCapacity, nullptr, hv));
    } catch (const Exception& e) {
        LogException("TClient.snd_StoreSoundData", e);
        return 0;
    }
}

void TClient::SendVoicePacket(int n) {
    std::uint8_t encoded[EncodeCapacity];
    const int bytes = EncodeVoice(FCurrentCodec, n, FSendHvEncoder.get(), FSendCelp.get(), FSendSpeex.get(), encoded);
    DropSendSamples(n);
    if (bytes <= 0) return;
    const bool whisper = !FWhisperTargets.empty();
    const std::size_t total =
        VoiceC2SHeaderSize + (whisper ? FWhisperTargets.size() : 0) + static_cast<std::size_t>(bytes);
    auto packet = TPacket::NewVoiceC2S(whisper ? 1 : 0, static_cast<std::uint8_t>(FCurrentCodec), FOwnPlayerId,
                                       FTalkCounter, total);
    if (whisper) packet->Write(FWhisperTargets.data(), FWhisperTargets.size());
    packet->Write(encoded, static_cast<std::size_t>(bytes));
    try {
        FBuffer->Send(std::move(packet));
    } catch (const Exception& e) {
        LogException("TClient.snd_StoreSoundData", e);
    }
}

void TClient::RunLoopbackCoder(int n) {
    if (n <= 0 || FLoopbackCodecInUse == -1) return;
    while (FSendCount >= n) {
        std::uint8_t encoded[EncodeCapacity];
        const int bytes = EncodeVoice(FLoopbackCodecInUse, n, FLoopHvEncoder.get(), FLoopCelpCompressor.get(),
                                      FLoopSpeexEncoder.get(), encoded);
        DropSendSamples(n);
        const int room = VoiceBufferSamples - FLoopbackCount;
        if (bytes <= 0 || room <= 0) continue;
        float* at = FLoopbackBuffer.data() + FLoopbackCount;
        int decoded = 0;
        try {
            if (FLoopbackCodecInUse == AcmCelpCodec) {
                std::span<std::uint8_t> in = FLoopCelpDecompressor->InBuffer();
                const auto taken = std::min(in.size(), static_cast<std::size_t>(bytes));
                std::copy_n(encoded, taken, in.begin());
                std::fill(in.begin() + static_cast<std::ptrdiff_t>(taken), in.end(), std::uint8_t{0});
                const int produced = FLoopCelpDecompressor->Convert();
                ByteSpan pcm = FLoopCelpDecompressor->OutBuffer();
                // A packet decodes to more than the room left: the rest is dropped.
                decoded = std::min({produced / 2, static_cast<int>(pcm.size() / 2), room});
                for (int i = 0; i < decoded; ++i)
                    at[i] = static_cast<float>(LoadLE<std::int16_t>(pcm, static_cast<std::size_t>(i) * 2));
            } else if (IsSpeex(FLoopbackCodecInUse)) {
                decoded = room;
                try {
                    qbSpeexDecode(*FLoopSpeexDecoder, encoded, bytes, at, decoded);
                } catch (const ESpeexError&) {
                    // More frames than room: the frames that fitted stay.
                }
            } else {
                decoded = hvdiPacketDecode(encoded, bytes, FLoop16.data(), room, nullptr, FLoopHvDecoder.get());
                if (decoded > 0)
                    SamplesToFloats(std::span<const std::int16_t>(FLoop16.data(), static_cast<std::size_t>(decoded)),
                                    std::span<float>(at, static_cast<std::size_t>(decoded)));
            }
        } catch (const Exception& e) {
            LogException("TClient.snd_StoreSoundData", e);
            decoded = 0;
        }
        FLoopbackCount += std::clamp(decoded, 0, room);
    }
}

bool TClient::snd_StoreSoundData(const float* samples, int count, float& gain) {
    gain = 0;
    if (samples == nullptr || count < 0) count = 0;
    std::lock_guard voice(FVoiceLock);
    const auto own = static_cast<std::int32_t>(FOwnPlayerId.load());
    if (SendBlocked()) {
        RemoveSpeaking(own);
        return false;
    }
    if (FLoopbackActive) {
        const int n = GetSendSamples(FLoopbackCodec);
        RunLoopbackCoder(n);
        const bool speaking = FPushToTalk ? FPushToTalkDown : FVox.IsVoice(samples, count);
        if (speaking && n > 0) {
            AppendVoice(samples, count, gain);
            RunLoopbackCoder(n);
        } else {
            RemoveSpeaking(own);
        }
        return false;
    }
    std::lock_guard buffer(FBufferLock);
    if (FState != clsConnected || !FBuffer || FBuffer->Closed()) return false;
    const int n = GetSendSamples(FSCodec);
    const bool speaking = (FWhisperActive && !FWhisperTargets.empty()) || (FPushToTalk && FPushToTalkDown) ||
                          (!FPushToTalk && FVox.IsVoice(samples, count));
    if (speaking && n > 0) {
        AppendVoice(samples, count, gain);
        if (FSCodec != FCurrentCodec) Log(lvError, lcAll, "TClient.snd_StoreSoundData", "FSCodec <> FCurrentCodec");
        while (FSendCount >= n)
            SendVoicePacket(n);
        return true;
    }
    RemoveSpeaking(own);
    return false;
}

// ---------------------------------------------------------------------------------------------
// Receiving

void TClient::HandleVoicePacket(const TPacket& packet) {
    std::lock_guard voice(FVoiceLock);
    if (FOutputMuted || FCodecUnusable) return;
    if (packet.Size() < VoiceS2CHeaderSize) return;
    TConstVoiceS2CHeader header = packet.VoiceS2C();
    const std::uint32_t speaker = header.SpeakerId();
    if (LogEnabled(lvDebug, lcAll))
        LogFmt(lvDebug, lcAll, "TClientEventThread.HandleVoicePacket", "attemting to storing packet %1 from client %2",
               {static_cast<std::int64_t>(header.PacketNumber()), static_cast<std::int64_t>(speaker)});
    auto players = FPlayers.LockList();
    auto* data = static_cast<TPlayerSoundData*>(players.SoundData(speaker));
    if (data == nullptr) {
        TPlayerRecord record;
        if (!players.Get(speaker, record)) return;
        std::unique_ptr<TPlayerSoundData> created;
        try {
            created = std::make_unique<TPlayerSoundData>(TPlayerSoundData::DefaultInitialDelay, FCelpAvailable);
        } catch (const Exception& e) {
            // Without its CELP decoder the buffer still plays every other codec.
            LogException("TClientEventThread.HandleVoicePacket", e);
            created = std::make_unique<TPlayerSoundData>(TPlayerSoundData::DefaultInitialDelay, false);
        }
        // Only this client attaches sound data, always of this type.
        data = static_cast<TPlayerSoundData*>(players.AttachSoundData(speaker, std::move(created)));
        if (data == nullptr) return;
    }
    if (data->AddPacket(packet.Bytes()) && (header.Flags() & 1)) FLastWhisperer = static_cast<std::int32_t>(speaker);
}

void TClient::ClearReceiveBuffers() {
    std::lock_guard voice(FVoiceLock);
    {
        auto players = FPlayers.LockList();
        players.ForEachSoundData(
            [](std::uint32_t, TPlayerSoundDataBase& data) { static_cast<TPlayerSoundData&>(data).Clear(); });
    }
    FLoopbackCount = 0;
}

bool TClient::MixPlayback(float* output, int count) {
    std::lock_guard voice(FVoiceLock);
    if ((!FLoopbackActive && FState != clsConnected) || FOutputMuted || FCodecUnusable) {
        ClearReceiveBuffers();
        return false;
    }
    if (count <= 0 || output == nullptr) return false;
    const float volume = FOutputVolume;
    if (FLoopbackActive) {
        const int k = std::min(count, FLoopbackCount);
        if (k <= 0) return false;
        for (int i = 0; i < k; ++i)
            output[i] = FLoopbackBuffer[static_cast<std::size_t>(i)] * volume;
        std::fill(output + k, output + count, 0.0f);
        std::copy(FLoopbackBuffer.begin() + k, FLoopbackBuffer.begin() + FLoopbackCount, FLoopbackBuffer.begin());
        FLoopbackCount -= k;
        return true;
    }
    FMixSources.clear();
    FNewSpeakers.clear();
    {
        auto players = FPlayers.LockList();
        players.ForEachSoundData([&](std::uint32_t id, TPlayerSoundDataBase& base) {
            auto& data = static_cast<TPlayerSoundData&>(base);
            TMixSource source;
            if (!data.GetSoundDataBufferPointer(count, source.Current, source.CurrentCount, source.SecondCount,
                                                source.Second))
                return;
            source.PlayerId = static_cast<std::int32_t>(id);
            if (source.SecondCount == 0) source.Second = nullptr;
            FMixSources.push_back(source);
        });
        if (!FMixSources.empty()) {
            // Sum in the sources' order, last to first, then apply the volume once.
            std::fill(output, output + count, 0.0f);
            for (auto it = FMixSources.rbegin(); it != FMixSources.rend(); ++it) {
                const int first = std::min(it->CurrentCount, count);
                for (int i = 0; i < first; ++i)
                    output[i] += it->Current[i];
                if (it->Second != nullptr) {
                    const int second = std::min(it->SecondCount, count - first);
                    for (int i = 0; i < second; ++i)
                        output[first + i] += it->Second[i];
                }
            }
            for (int i = 0; i < count; ++i)
                output[i] *= volume;
        }
        players.ForEachSoundData(
            [](std::uint32_t, TPlayerSoundDataBase& data) { static_cast<TPlayerSoundData&>(data).Advance(); });
    }
    // Notifications outside the player list's lock: a sink may look players up.
    for (const TMixSource& source : FMixSources)
        if (std::find(FSpeakingList.begin(), FSpeakingList.end(), source.PlayerId) == FSpeakingList.end())
            AddSpeaking(source.PlayerId);
    const auto own = static_cast<std::int32_t>(FOwnPlayerId.load());
    for (std::size_t i = FSpeakingList.size(); i-- > 0;) {
        if (i >= FSpeakingList.size()) continue;
        const std::int32_t id = FSpeakingList[i];
        if (id == own) continue;
        const bool heard =
            std::any_of(FMixSources.begin(), FMixSources.end(), [id](const TMixSource& s) { return s.PlayerId == id; });
        if (!heard) RemoveSpeaking(id);
    }
    return !FMixSources.empty();
}

} // namespace qb
