#pragma once

// The client's voice: deciding when the user speaks, packing captured voice into packets of the channel's
// codec, the local loopback test, the mute and whisper state, the list of speaking players, filing received
// voice into the speakers' buffers and mixing them for playback. One engine per client, made by the client
// through VoiceEngineFactory and owned by it; it reaches the connection only through IVoiceHost.
//
// Threading: the setters run on the main thread, StoreSoundData on the capture thread, MixPlayback on the
// playback thread, HandleVoicePacket and SetSendCodec on the event thread. FVoiceLock guards the whole voice
// state; under it at most the player list's lock (the speakers' buffers live in the player records) and the
// host's leaf locks. Callback records are raised under it, so a sink must not call back into the engine on the
// raising thread.

#include "protocol/Client.h"
#include "protocol/ClientVoice.h"
#include "sound/VoiceCoders.h"
#include "sound/VoiceNormalizer.h"
#include "sound/Vox.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace qb {

class TAcmDriver;

// Makes engines whose codec 4 uses `celpDriver` (outliving them); none: the built-in driver.
TVoiceFactory VoiceEngineFactory(TAcmDriver* celpDriver = nullptr);
// The system's services with a voice engine: what a client that speaks and listens is made with.
TClientPlatform VoiceClientPlatform(TAcmDriver* celpDriver = nullptr);

class TVoiceEngine final : public IClientVoice {
public:
    static constexpr int VoiceBufferSamples = 8192;
    static constexpr int EncodeCapacity = 1024;

    // Loads the codec libraries for the first engine of the process. Raises EProtocol when a library is
    // there but cannot be bound.
    TVoiceEngine(IVoiceHost& host, TAcmDriver* celpDriver);
    ~TVoiceEngine() override;
    TVoiceEngine(const TVoiceEngine&) = delete;
    TVoiceEngine& operator=(const TVoiceEngine&) = delete;

    bool StoreSoundData(const float* samples, int count, float& gain) override;
    bool MixPlayback(float* output, int count) override;

    void HandleVoicePacket(const TPacket& packet) override;
    void SetSendCodec(std::int32_t codec) override;
    void ConnectionStarting() override { FLastWhisperer = -1; }
    void ResetVoiceState() override;

    void SetLoopbackCodec(std::int32_t codec) override;
    void SetLoopback(bool on) override;
    bool SetInputMuted(bool muted) override;
    bool SetOutputMuted(bool muted) override;
    bool MuteAll() override;
    void SetPushToTalk(bool on) override;
    void SetPushToTalkKey(bool down) override;
    void SetVoxLevel(std::int32_t level) override;
    void SetOutputVolume(float volume) override;
    void SetWhisper(TWhisperTargets targets, bool active) override;
    void ClearReceiveBuffers() override;
    bool UpdateOwnMuteFlags() override;

    bool IsSpeaking(std::int32_t playerId) override;
    std::string SpeakingText() override;
    std::int32_t LastWhisperer() const noexcept override { return FLastWhisperer; }
    bool InputMuted() override;
    bool OutputMuted() override;
    bool CodecUnusable() override;
    bool CelpAvailable() const noexcept override { return FCelpAvailable; }
    std::int32_t SendCodec() const noexcept override { return FSCodec; }
    std::int32_t CurrentCodec() override;
    std::uint16_t TalkCounter() override;
    std::int32_t LoopbackCodecInUse() override;
    int LoopbackCount() override;
    bool LoopbackActive() override;

private:
    using TLock = std::lock_guard<std::mutex>;

    // Loads the codec libraries for the first engine of the process and unloads them after the last.
    struct TVoiceLibraries {
        TVoiceLibraries();
        ~TVoiceLibraries();
        TVoiceLibraries(const TVoiceLibraries&) = delete;
        TVoiceLibraries& operator=(const TVoiceLibraries&) = delete;
    };
    struct TMixSource {
        const float* Current = nullptr;
        const float* Second = nullptr;
        int CurrentCount = 0;
        int SecondCount = 0;
        std::int32_t PlayerId = 0;
    };

    // All below run under FVoiceLock.
    std::int32_t OwnId() const noexcept { return static_cast<std::int32_t>(FHost.VoiceOwnPlayerId()); }
    bool Speaking(std::int32_t playerId) const noexcept;
    void AddSpeaking(std::int32_t playerId);
    void RemoveSpeaking(std::int32_t playerId);
    void RemoveAllSpeaking(bool notify);
    // Advances the talk counter when `playerId` is the own player, who has just left the speaking list.
    void EndOwnUtterance(std::int32_t playerId);
    void ClearReceiveBuffersLocked();
    bool SendBlocked();
    void AppendVoice(const float* samples, int count, float& gain);
    void RunLoopbackCoder(int n);
    void SendVoicePacket(int n);
    // Encodes the first n samples of the send buffer into `out` with `encoders`; the byte count, 0 on failure.
    int EncodeVoice(std::int32_t codec, int n, TVoiceEncoders& encoders, MutableByteSpan out);
    void DropSendSamples(int n);
    std::uint16_t MuteFlags() const noexcept;
    bool Raise(const TCallbackRecord& record) { return FHost.RaiseVoiceRecord(record); }

    TVoiceLibraries FVoiceLibraries; // first member: every coder dies before it
    IVoiceHost& FHost;
    std::mutex FVoiceLock;

    bool FInputMuted = false;
    bool FOutputMuted = false;
    bool FCodecUnusable = false;
    std::atomic<std::int32_t> FSCodec{0}; // also read without the lock
    std::int32_t FCurrentCodec = 0;
    std::atomic<std::int32_t> FLastWhisperer{-1};
    std::vector<float> FSendBuffer;
    int FSendCount = 0;
    bool FLoopbackActive = false;
    std::int32_t FLoopbackCodec = 3;
    std::int32_t FLoopbackCodecInUse = -1;
    std::vector<float> FLoopbackBuffer;
    int FLoopbackCount = 0;
    bool FCelpAvailable = false;
    std::unique_ptr<TVoiceEncoders> FSendEncoders;
    std::unique_ptr<TVoiceEncoders> FLoopEncoders;
    std::unique_ptr<TVoiceDecoders> FLoopDecoders;
    float FOutputVolume = 1.0f;
    TVox FVox{300};
    TVoiceNormalizer FNormalizer;
    bool FPushToTalk = false;
    bool FPushToTalkDown = false;
    TWhisperTargets FWhisperTargets; // empty: none
    bool FWhisperActive = false;
    std::uint16_t FTalkCounter = 0;
    std::vector<std::int32_t> FSpeakingList;
    std::vector<TMixSource> FMixSources; // reused every block
};

} // namespace qb
