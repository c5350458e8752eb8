/*
 * Implements the client's voice engine: StoreSoundData, under FVoiceLock, either runs the loopback
 * test or, when voice detection, push-to-talk or an active whisper says the user speaks, collects
 * samples in FSendBuffer and sends one encoded packet per full codec frame. HandleVoicePacket
 * files received packets into per-player TPlayerSoundData buffers attached to the host's player
 * list. MixPlayback sums those buffers, or replays the loopback buffer, and keeps FSpeakingList in
 * step, raising start and stop records. Mute and codec state feed MuteFlags, which the host merges
 * and sends. A process-wide count shared by every engine binds the codec libraries once.
 */
#include "voice/VoiceEngine.h"

#include "base/LogFile.h"
#include "protocol/Client.h"
#include "protocol/Packet.h"
#include "protocol/PacketHeaders.h"
#include "sound/AcmCelp.h"
#include "sound/Codecs.h"
#include "sound/Hvdi.h"
#include "sound/PlayerSoundData.h"
#include "sound/SpeexCodec.h"
#include "state/Flags.h"
#include "state/Players.h"

#include <algorithm>

namespace qb {

namespace {

// Error code of the command reply that SetSendCodec raises when the send encoders refuse the
// codec.
constexpr std::int16_t ResultCodecUnsupported = -105;
// Log source for encode and decode failures and for the send codec mismatch in StoreSoundData.
constexpr const char* SendSource = "TClient.snd_StoreSoundData";

// Several clients may live in one process (tests, bots); the libraries are bound once for all of them.
std::mutex LibraryLock;
// Number of live TVoiceLibraries objects in the process; only the step from 0 loads and only the
// step back to 0 unloads.
int LibraryUsers = 0;
// Set only when the load call returned 0, so a result of -1, which is accepted, never leads to an
// unload here.
bool WeLoadedSpeex = false;
bool WeLoadedHawkVoice = false;

} // namespace

TVoiceFactory VoiceEngineFactory(TAcmDriver* celpDriver) {
    return [celpDriver](IVoiceHost& host) -> std::unique_ptr<IClientVoice> {
        return std::make_unique<TVoiceEngine>(host, celpDriver);
    };
}

TClientPlatform VoiceClientPlatform(TAcmDriver* celpDriver) {
    TClientPlatform platform;
    platform.Voice = VoiceEngineFactory(celpDriver);
    return platform;
}

// Only the first user loads. HawkVoice is bound before Speex; a Speex failure unloads HawkVoice
// again, and the throw skips the increment, so the next engine retries from a count of 0.
TVoiceEngine::TVoiceLibraries::TVoiceLibraries() {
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

// The last user to leave unloads whatever the first user's loads flagged, then clears the flags
// for a later first user.
TVoiceEngine::TVoiceLibraries::~TVoiceLibraries() {
    std::lock_guard lock(LibraryLock);
    if (--LibraryUsers > 0) return;
    if (WeLoadedHawkVoice) UnloadHawkVoice();
    if (WeLoadedSpeex) UnloadSpeexLibrary();
    WeLoadedHawkVoice = WeLoadedSpeex = false;
}

// FVoiceLibraries is built before this body runs, so a library error aborts construction before
// any coder exists. Both sample buffers hold VoiceBufferSamples (8192) zeros; FSendCount and
// FLoopbackCount mark how much of each is in use.
TVoiceEngine::TVoiceEngine(IVoiceHost& host, TAcmDriver* celpDriver) : FHost(host) {
    FSendBuffer.assign(VoiceBufferSamples, 0.0f);
    FLoopbackBuffer.assign(VoiceBufferSamples, 0.0f);
    FSpeakingList.reserve(16);
    FMixSources.reserve(64);
    // Codec 4 comes with all three of its convertors or not at all.
    TAcmDriver& driver = celpDriver ? *celpDriver : CelpAcmDriver();
    try {
        // The three coder sets are built into locals and moved in only after all three succeed;
        // FCelpAvailable is true only on that path.
        auto send = std::make_unique<TVoiceEncoders>(&driver);
        auto loopEncoders = std::make_unique<TVoiceEncoders>(&driver);
        auto loopDecoders = std::make_unique<TVoiceDecoders>(&driver);
        FSendEncoders = std::move(send);
        FLoopEncoders = std::move(loopEncoders);
        FLoopDecoders = std::move(loopDecoders);
        FCelpAvailable = true;
    } catch (const std::exception& e) {
        FCelpAvailable = false;
        Log(lvError, lcAll, "TClient.create CELP", e.what());
        // Fallback without a driver, so the engine still constructs and every field has a coder
        // set.
        FSendEncoders = std::make_unique<TVoiceEncoders>(nullptr);
        FLoopEncoders = std::make_unique<TVoiceEncoders>(nullptr);
        FLoopDecoders = std::make_unique<TVoiceDecoders>(nullptr);
    }
    // Default loopback codec 3; FLoopbackCodecInUse becomes 3, or -1 when the loopback encoders
    // refuse it.
    SetLoopbackCodec(3);
}

TVoiceEngine::~TVoiceEngine() = default;

// ---------------------------------------------------------------------------------------------
// Speaking list

bool TVoiceEngine::Speaking(std::int32_t playerId) const noexcept {
    // Linear search; callers hold FVoiceLock.
    return std::find(FSpeakingList.begin(), FSpeakingList.end(), playerId) != FSpeakingList.end();
}

// Locking wrapper for callers outside the engine; the private Speaking assumes the lock is held.
bool TVoiceEngine::IsSpeaking(std::int32_t playerId) {
    TLock voice(FVoiceLock);
    return Speaking(playerId);
}

void TVoiceEngine::AddSpeaking(std::int32_t playerId) {
    // Grows capacity in steps of 16 instead of the vector's own growth.
    if (FSpeakingList.size() == FSpeakingList.capacity()) FSpeakingList.reserve(FSpeakingList.capacity() + 16);
    FSpeakingList.push_back(playerId);
    Raise(MakeCallbackRecord(TCbSpeakStartStop{static_cast<std::uint32_t>(playerId), 1}));
}

// However the own player leaves the list (silence, a block, a mute, the loopback test), the utterance has
// ended: listeners tell utterances apart by the counter, and one that repeats skips their start-up buffering.
void TVoiceEngine::EndOwnUtterance(std::int32_t playerId) {
    if (playerId == OwnId()) FTalkCounter = static_cast<std::uint16_t>(FTalkCounter + 1); // 65535 is followed by 0
}

// Swap-with-last removal: from {3,7,9}, removing 3 leaves {9,7}, so the list's order is not kept.
// Removing an absent id raises nothing.
void TVoiceEngine::RemoveSpeaking(std::int32_t playerId) {
    auto it = std::find(FSpeakingList.begin(), FSpeakingList.end(), playerId);
    if (it == FSpeakingList.end()) return;
    *it = FSpeakingList.back();
    FSpeakingList.pop_back();
    EndOwnUtterance(playerId);
    Raise(MakeCallbackRecord(TCbSpeakStartStop{static_cast<std::uint32_t>(playerId), 0}));
}

// With notify false no stop records are raised, yet the own player still advances the talk
// counter.
void TVoiceEngine::RemoveAllSpeaking(bool notify) {
    while (!FSpeakingList.empty()) {
        std::int32_t id = FSpeakingList.back();
        FSpeakingList.pop_back();
        EndOwnUtterance(id);
        if (notify) Raise(MakeCallbackRecord(TCbSpeakStartStop{static_cast<std::uint32_t>(id), 0}));
    }
}

// A list {3,7} gives "3;7;"; an empty list gives an empty string.
std::string TVoiceEngine::SpeakingText() {
    TLock voice(FVoiceLock);
    std::string text;
    for (std::int32_t id : FSpeakingList)
        text += std::to_string(id) + ";";
    return text;
}

// ---------------------------------------------------------------------------------------------
// Settings

void TVoiceEngine::SetSendCodec(std::int32_t codec) {
    // The codec is stored as both FSCodec and FCurrentCodec. The lock is released before
    // UpdateOwnMuteFlags because that takes FVoiceLock itself, and std::mutex cannot be locked
    // twice by one thread.
    bool unusable;
    {
        TLock voice(FVoiceLock);
        FSCodec = codec;
        FCurrentCodec = codec;
        FCodecUnusable = !FSendEncoders->SetCodec(codec);
        unusable = FCodecUnusable;
    }
    UpdateOwnMuteFlags();
    // For an unusable codec the error reply is raised and every speaker is dropped with stop
    // records, under the lock again.
    if (!unusable) return;
    TLock voice(FVoiceLock);
    TCbCommandReply reply;
    reply.ErrorCode = ResultCodecUnsupported;
    reply.Extra = 0;
    Raise(MakeCallbackRecord(reply));
    RemoveAllSpeaking(true);
}

void TVoiceEngine::SetLoopbackCodec(std::int32_t codec) {
    // Checked before locking: a codec outside 0..CodecCount-1 throws and changes nothing.
    if (codec < 0 || codec >= CodecCount) throw EProtocol("illegal loopback codec");
    TLock voice(FVoiceLock);
    FLoopbackCodec = codec;
    // -1 makes RunLoopbackCoder do nothing until a usable codec is set.
    FLoopbackCodecInUse = FLoopEncoders->SetCodec(codec) ? codec : -1;
}

void TVoiceEngine::SetLoopback(bool on) {
    TLock voice(FVoiceLock);
    if (on == FLoopbackActive) return;
    FLoopbackActive = on;
    // Both directions drop the own player (advancing the talk counter) and empty the received
    // buffers; turning off also discards pending loopback samples.
    if (on) {
        ClearReceiveBuffersLocked();
        RemoveSpeaking(OwnId());
    } else {
        FLoopbackCount = 0;
        RemoveSpeaking(OwnId());
        ClearReceiveBuffersLocked();
    }
}

bool TVoiceEngine::SetInputMuted(bool muted) {
    {
        TLock voice(FVoiceLock);
        FInputMuted = muted;
        // A partial frame in the send buffer is discarded, so no old samples start the next
        // utterance.
        FSendCount = 0;
        if (muted) FVox.Reset();
    }
    return UpdateOwnMuteFlags();
}

bool TVoiceEngine::SetOutputMuted(bool muted) {
    {
        TLock voice(FVoiceLock);
        FOutputMuted = muted;
        FLoopbackCount = 0;
        // Muting output drops every speaker with stop records; unmuting leaves the list as it is.
        if (muted) RemoveAllSpeaking(true);
    }
    return UpdateOwnMuteFlags();
}

// Unlike SetOutputMuted this leaves the speaking list alone. Returns whether own flags were sent.
bool TVoiceEngine::MuteAll() {
    {
        TLock voice(FVoiceLock);
        FInputMuted = true;
        FOutputMuted = true;
        FSendCount = 0;
        FVox.Reset();
        FLoopbackCount = 0;
    }
    return UpdateOwnMuteFlags();
}

void TVoiceEngine::SetPushToTalk(bool on) {
    TLock voice(FVoiceLock);
    FPushToTalk = on;
}

void TVoiceEngine::SetPushToTalkKey(bool down) {
    TLock voice(FVoiceLock);
    FPushToTalkDown = down;
    // Pressing the key resets the voice detector.
    if (down) FVox.Reset();
}

void TVoiceEngine::SetVoxLevel(std::int32_t level) {
    TLock voice(FVoiceLock);
    FVox.SetLevel(level);
}

void TVoiceEngine::SetOutputVolume(float volume) {
    TLock voice(FVoiceLock);
    FOutputVolume = volume;
}

void TVoiceEngine::SetWhisper(TWhisperTargets targets, bool active) {
    // A malformed list is replaced by an empty one, while `active` is still stored.
    if (!targets.empty() && !ValidWhisperTargets(targets)) {
        Log(lvWarning, lcAll, "TClient.SetWhisper", "malformed whisper target list ignored");
        targets.clear();
    }
    TLock voice(FVoiceLock);
    FWhisperTargets = std::move(targets);
    FWhisperActive = active;
}

void TVoiceEngine::ResetVoiceState() {
    TLock voice(FVoiceLock);
    // No stop records are raised, and the talk counter and mute flags are kept.
    FSpeakingList.clear();
    FSpeakingList.shrink_to_fit();
    FSendCount = 0;
    FLoopbackCount = 0;
    FWhisperTargets.clear();
    FWhisperActive = false;
}

// A codec this machine cannot use mutes both ways, whatever the user chose.
std::uint16_t TVoiceEngine::MuteFlags() const noexcept {
    // Example: input muted only gives pfInputMuted; an unusable codec gives both flags whatever
    // the user set.
    if (FCodecUnusable) return pfInputMuted | pfOutputMuted;
    return static_cast<std::uint16_t>((FInputMuted ? pfInputMuted : 0) | (FOutputMuted ? pfOutputMuted : 0));
}

bool TVoiceEngine::UpdateOwnMuteFlags() {
    std::optional<std::uint16_t> flags;
    {
        // Merged under the voice lock, so two updates cannot store their flags in the wrong order.
        TLock voice(FVoiceLock);
        // The host may answer nullopt, in which case nothing is sent and false is returned;
        // sending happens after the lock is released.
        flags = FHost.MergeOwnMuteFlags(MuteFlags());
    }
    if (!flags) return false;
    FHost.SendOwnFlags(*flags);
    return true;
}

bool TVoiceEngine::InputMuted() {
    TLock voice(FVoiceLock);
    return FInputMuted;
}

bool TVoiceEngine::OutputMuted() {
    TLock voice(FVoiceLock);
    return FOutputMuted;
}

bool TVoiceEngine::CodecUnusable() {
    TLock voice(FVoiceLock);
    return FCodecUnusable;
}

std::int32_t TVoiceEngine::CurrentCodec() {
    TLock voice(FVoiceLock);
    return FCurrentCodec;
}

std::uint16_t TVoiceEngine::TalkCounter() {
    TLock voice(FVoiceLock);
    return FTalkCounter;
}

std::int32_t TVoiceEngine::LoopbackCodecInUse() {
    TLock voice(FVoiceLock);
    return FLoopbackCodecInUse;
}

int TVoiceEngine::LoopbackCount() {
    TLock voice(FVoiceLock);
    return FLoopbackCount;
}

bool TVoiceEngine::LoopbackActive() {
    TLock voice(FVoiceLock);
    return FLoopbackActive;
}

// ---------------------------------------------------------------------------------------------
// Sending

bool TVoiceEngine::SendBlocked() {
    // Runs under FVoiceLock; any one of the three blocks sending and loopback alike.
    return FInputMuted || FCodecUnusable || FHost.VoiceRefusedByServer();
}

void TVoiceEngine::AppendVoice(const float* samples, int count, float& gain) {
    const std::int32_t own = OwnId();
    // The own player is marked speaking before the room check, so it happens even when no sample
    // fits.
    if (!Speaking(own)) AddSpeaking(own);
    // Takes only what fits: with 8000 samples buffered and 500 offered, 192 are copied and 308
    // dropped. When nothing fits, `gain` keeps the caller's value.
    const int m = std::clamp(count, 0, VoiceBufferSamples - FSendCount);
    if (m == 0) return;
    float* at = FSendBuffer.data() + FSendCount;
    std::copy_n(samples, m, at);
    // The normalizer works in place on the newly appended samples only.
    gain = FNormalizer.Process(at, m);
    FSendCount += m;
}

void TVoiceEngine::DropSendSamples(int n) {
    // Shifts the unsent samples to the front; n is clamped to what is buffered.
    n = std::min(n, FSendCount);
    std::copy(FSendBuffer.begin() + n, FSendBuffer.begin() + FSendCount, FSendBuffer.begin());
    FSendCount -= n;
}

int TVoiceEngine::EncodeVoice(std::int32_t codec, int n, TVoiceEncoders& encoders, MutableByteSpan out) {
    IVoiceEncoder* encoder = encoders.For(codec);
    if (encoder == nullptr) return 0;
    // Only Exception-derived errors are logged and turned into 0; others propagate.
    try {
        return encoder->Encode(std::span<const float>(FSendBuffer.data(), static_cast<std::size_t>(n)), out);
    } catch (const Exception& e) {
        LogException(SendSource, e);
        return 0;
    }
}

void TVoiceEngine::SendVoicePacket(int n) {
    std::uint8_t encoded[EncodeCapacity];
    const int bytes = EncodeVoice(FCurrentCodec, n, *FSendEncoders, encoded);
    // Samples are dropped even when encoding fails, so a failing codec cannot stall the buffer.
    DropSendSamples(n);
    if (bytes <= 0) return;
    // The whisper bit and target bytes depend only on the target list being non-empty, not on
    // FWhisperActive.
    const bool whisper = !FWhisperTargets.empty();
    const std::size_t total =
        VoiceC2SHeaderSize + (whisper ? FWhisperTargets.size() : 0) + static_cast<std::size_t>(bytes);
    auto packet = TPacket::NewVoiceC2S(whisper ? 1 : 0, static_cast<std::uint8_t>(FCurrentCodec),
                                       FHost.VoiceOwnPlayerId(), FTalkCounter, total);
    if (whisper) packet->Write(FWhisperTargets.data(), FWhisperTargets.size());
    packet->Write(encoded, static_cast<std::size_t>(bytes));
    FHost.SendVoice(std::move(packet));
}

void TVoiceEngine::RunLoopbackCoder(int n) {
    // Each pass encodes one frame of n samples and decodes it into the loopback buffer until fewer
    // than n remain.
    if (n <= 0 || FLoopbackCodecInUse == -1) return;
    IVoiceDecoder* decoder = FLoopDecoders->For(FLoopbackCodecInUse);
    while (FSendCount >= n) {
        std::uint8_t encoded[EncodeCapacity];
        const int bytes = EncodeVoice(FLoopbackCodecInUse, n, *FLoopEncoders, encoded);
        DropSendSamples(n);
        const int room = VoiceBufferSamples - FLoopbackCount;
        // With no encoded bytes, no room or no decoder the frame is still consumed, only not
        // replayed.
        if (bytes <= 0 || room <= 0 || decoder == nullptr) continue;
        int decoded = 0;
        try {
            decoder->Decode(ByteSpan(encoded, static_cast<std::size_t>(bytes)),
                            std::span<float>(FLoopbackBuffer.data() + FLoopbackCount, static_cast<std::size_t>(room)),
                            decoded);
        } catch (const ESpeexError&) {
            // More frames than room: the frames that fitted stay.
        } catch (const Exception& e) {
            LogException(SendSource, e);
            decoded = 0;
        }
        // Room 100 and a decoder reporting 160 adds 100; a negative count adds nothing.
        FLoopbackCount += std::clamp(decoded, 0, room);
    }
}

bool TVoiceEngine::StoreSoundData(const float* samples, int count, float& gain) {
    gain = 0;
    // Null or negative input counts as zero samples.
    if (samples == nullptr || count < 0) count = 0;
    TLock voice(FVoiceLock);
    const std::int32_t own = OwnId();
    if (SendBlocked()) {
        RemoveSpeaking(own);
        return false;
    }
    if (FLoopbackActive) {
        // Frames already buffered are coded before the new samples are appended, and again after.
        // The loopback path never sends and always returns false.
        const int n = GetSendSamples(FLoopbackCodec);
        RunLoopbackCoder(n);
        const bool speaking = FPushToTalk ? FPushToTalkDown : FVox.IsVoice(samples, count);
        // n of 0 counts as silence, so nothing is appended for a codec without a frame size.
        if (speaking && n > 0) {
            AppendVoice(samples, count, gain);
            RunLoopbackCoder(n);
        } else {
            RemoveSpeaking(own);
        }
        return false;
    }
    // A closed transport returns without touching the speaking list.
    if (!FHost.VoiceTransportOpen()) return false;
    const int n = GetSendSamples(FSCodec);
    // An active whisper with targets forces speaking; the detector is consulted only when
    // push-to-talk is off.
    const bool speaking = (FWhisperActive && !FWhisperTargets.empty()) || (FPushToTalk && FPushToTalkDown) ||
                          (!FPushToTalk && FVox.IsVoice(samples, count));
    if (speaking && n > 0) {
        AppendVoice(samples, count, gain);
        if (FSCodec != FCurrentCodec) Log(lvError, lcAll, SendSource, "FSCodec <> FCurrentCodec");
        // Sends every full frame: with n 320 and 700 samples buffered, two packets go and 60
        // samples wait.
        while (FSendCount >= n)
            SendVoicePacket(n);
        return true;
    }
    RemoveSpeaking(own);
    return false;
}

// ---------------------------------------------------------------------------------------------
// Receiving

void TVoiceEngine::HandleVoicePacket(const TPacket& packet) {
    TLock voice(FVoiceLock);
    // Packets are dropped while output is muted, the codec is unusable or the packet is shorter
    // than the header.
    if (FOutputMuted || FCodecUnusable) return;
    if (packet.Size() < VoiceS2CHeaderSize) return;
    TConstVoiceS2CHeader header = packet.VoiceS2C();
    const std::uint32_t speaker = header.SpeakerId();
    if (LogEnabled(lvDebug, lcAll))
        LogFmt(lvDebug, lcAll, "TClientEventThread.HandleVoicePacket", "attemting to storing packet %1 from client %2",
               {static_cast<std::int64_t>(header.PacketNumber()), static_cast<std::int64_t>(speaker)});
    auto players = FHost.VoicePlayers().LockList();
    // A buffer is attached lazily on a speaker's first packet; a speaker not in the player list is
    // ignored.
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
        // Only the engine attaches sound data, always of this type.
        data = static_cast<TPlayerSoundData*>(players.AttachSoundData(speaker, std::move(created)));
        // A failed attach drops the packet.
        if (data == nullptr) return;
    }
    // The last whisperer is recorded only when the buffer accepts the packet and flag bit 0 is
    // set.
    if (data->AddPacket(packet.Bytes()) && (header.Flags() & 1)) FLastWhisperer = static_cast<std::int32_t>(speaker);
}

// Caller holds FVoiceLock; the player list's lock is taken inside it, keeping the
// voice-then-players order.
void TVoiceEngine::ClearReceiveBuffersLocked() {
    {
        auto players = FHost.VoicePlayers().LockList();
        players.ForEachSoundData(
            [](std::uint32_t, TPlayerSoundDataBase& data) { static_cast<TPlayerSoundData&>(data).Clear(); });
    }
    FLoopbackCount = 0;
}

void TVoiceEngine::ClearReceiveBuffers() {
    TLock voice(FVoiceLock);
    ClearReceiveBuffersLocked();
}

bool TVoiceEngine::MixPlayback(float* output, int count) {
    TLock voice(FVoiceLock);
    // While silent for these reasons, received audio is discarded each block so it cannot play
    // late.
    if ((!FLoopbackActive && !FHost.VoiceConnected()) || FOutputMuted || FCodecUnusable) {
        ClearReceiveBuffersLocked();
        return false;
    }
    if (count <= 0 || output == nullptr) return false;
    const float volume = FOutputVolume;
    if (FLoopbackActive) {
        // With count 512 and 300 loopback samples, 300 are played, 212 zeros follow and the buffer
        // empties.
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
    {
        auto players = FHost.VoicePlayers().LockList();
        players.ForEachSoundData([&](std::uint32_t id, TPlayerSoundDataBase& base) {
            auto& data = static_cast<TPlayerSoundData&>(base);
            TMixSource source;
            // Each buffer yields up to two runs of samples; a buffer returning false is left out
            // of the mix and, below, of the speakers.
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
                    // The second run fills the part of `output` the first run left, so together
                    // they never pass `count`.
                    const int second = std::min(it->SecondCount, count - first);
                    for (int i = 0; i < second; ++i)
                        output[first + i] += it->Second[i];
                }
            }
            for (int i = 0; i < count; ++i)
                output[i] *= volume;
        }
        // Every buffer advances, including those that gave no samples this block.
        players.ForEachSoundData(
            [](std::uint32_t, TPlayerSoundDataBase& data) { static_cast<TPlayerSoundData&>(data).Advance(); });
    }
    // Notifications outside the player list's lock: a sink may look players up.
    for (const TMixSource& source : FMixSources)
        if (!Speaking(source.PlayerId)) AddSpeaking(source.PlayerId);
    const std::int32_t own = OwnId();
    // Backward by index because RemoveSpeaking moves the last entry into the removed slot; the
    // size check guards against a list that has shrunk.
    for (std::size_t i = FSpeakingList.size(); i-- > 0;) {
        if (i >= FSpeakingList.size()) continue;
        const std::int32_t id = FSpeakingList[i];
        // The own player's entry belongs to the sending side and is left alone here.
        if (id == own) continue;
        const bool heard =
            std::any_of(FMixSources.begin(), FMixSources.end(), [id](const TMixSource& s) { return s.PlayerId == id; });
        if (!heard) RemoveSpeaking(id);
    }
    // True when at least one player's samples were mixed.
    return !FMixSources.empty();
}

} // namespace qb
