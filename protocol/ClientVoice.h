#pragma once

// The seam between the client and its voice engine. The client owns the connection, the lists and the own
// identity; the engine owns capture-to-packet, the receive buffers, the mix and the loopback test. Each sees
// the other only through the interface here, so the protocol code carries no codec.
//
// A client made without an engine (no factory in its platform) has no voice: nothing is sent or mixed and
// the voice settings are ignored.

#include "protocol/CallbackRecords.h"
#include "protocol/Session.h"
#include "sound/VoicePath.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qb {

class TPacket;
class TPlayers;

// What the engine asks of its client. Every call may come under the engine's voice lock, so none of them
// may call back into the engine.
class IVoiceHost {
public:
    virtual ~IVoiceHost() = default;
    virtual std::uint32_t VoiceOwnPlayerId() const noexcept = 0;
    // Logged in and not closing.
    virtual bool VoiceConnected() const noexcept = 0;
    // The own flags, privileges or a moderated channel keep the user from speaking.
    virtual bool VoiceRefusedByServer() = 0;
    // Whether voice packets can be handed to the transport now.
    virtual bool VoiceTransportOpen() = 0;
    // Hands one voice packet to the transport; a refusal is logged, not raised.
    virtual void SendVoice(std::unique_ptr<TPacket> packet) = 0;
    // Puts `mutes` (pfInputMuted, pfOutputMuted) into the own flags; the new flags when they changed.
    virtual std::optional<std::uint16_t> MergeOwnMuteFlags(std::uint16_t mutes) = 0;
    // Tells the server the own flags when connected.
    virtual void SendOwnFlags(std::uint16_t flags) = 0;
    virtual bool RaiseVoiceRecord(const TCallbackRecord& record) = 0;
    // The player list whose records carry the speakers' receive buffers.
    virtual TPlayers& VoicePlayers() noexcept = 0;
};

// What the client hands its engine and what it forwards to it from its own voice calls.
class IClientVoice : public IVoicePath {
public:
    // What arrives from the connection; event thread, never under a list lock.
    virtual void HandleVoicePacket(const TPacket& packet) = 0;
    virtual void SetSendCodec(std::int32_t codec) = 0;
    // A login begins: the last whisperer is forgotten.
    virtual void ConnectionStarting() = 0;
    virtual void ResetVoiceState() = 0;

    // The user's controls; main thread. See TClient for their meaning.
    virtual void SetLoopbackCodec(std::int32_t codec) = 0;
    virtual void SetLoopback(bool on) = 0;
    virtual bool SetInputMuted(bool muted) = 0;
    virtual bool SetOutputMuted(bool muted) = 0;
    virtual bool MuteAll() = 0;
    virtual void SetPushToTalk(bool on) = 0;
    virtual void SetPushToTalkKey(bool down) = 0;
    virtual void SetVoxLevel(std::int32_t level) = 0;
    virtual void SetOutputVolume(float volume) = 0;
    virtual void SetWhisper(TWhisperTargets targets, bool active) = 0;
    virtual void ClearReceiveBuffers() = 0;
    virtual bool UpdateOwnMuteFlags() = 0;

    // State.
    virtual bool IsSpeaking(std::int32_t playerId) = 0;
    virtual std::string SpeakingText() = 0;
    virtual std::int32_t LastWhisperer() const noexcept = 0;
    virtual bool InputMuted() = 0;
    virtual bool OutputMuted() = 0;
    virtual bool CodecUnusable() = 0;
    virtual bool CelpAvailable() const noexcept = 0;
    virtual std::int32_t SendCodec() const noexcept = 0;
    virtual std::int32_t CurrentCodec() = 0;
    virtual std::uint16_t TalkCounter() = 0;
    virtual std::int32_t LoopbackCodecInUse() = 0;
    virtual int LoopbackCount() = 0;
    virtual bool LoopbackActive() = 0;
};

// Makes the engine of a client under construction; it must not call the host before the client is built.
using TVoiceFactory = std::function<std::unique_ptr<IClientVoice>(IVoiceHost& host)>;

// The engine of a client without voice.
std::unique_ptr<IClientVoice> MakeSilentVoice();

} // namespace qb
