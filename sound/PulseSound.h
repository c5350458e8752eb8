#pragma once

// Back end kind 0 on Linux, shown "PulseAudio": the block scheme of the Wave devices over a PulseAudio server
// (PipeWire's Pulse server serves as well). Capture delivers 2048-sample blocks of 22050-per-second mono, 16-bit
// or, when forced or when the server refuses 16 bits, 8-bit; playback keeps three 2048-sample blocks queued in
// the server (about 280 ms) and builds the next one whenever the server has room for a whole block.
//
// Device ids are the server's source and sink names; an empty id is the server's default device.
//
// Ownership: the client and the recorder are not owned and must outlive the device.
// Threading: Open, Close and the queries belong to the owner's thread. Every block runs on the device's own
// thread (real-time priority where the system grants it), which Close ends and waits for before it releases
// anything. A device whose stream or server goes away becomes inactive, logs that and tells its lost handler
// once (TSoundDevice), and stops its thread by itself; Close is still needed to release the rest.

#include "sound/SoundDevice.h"
#include "sound/SoundFormat.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qb {

constexpr int PulseBlockSamples = 2048;
// Playback blocks waiting in the server, as the Wave device keeps three blocks queued.
constexpr int PulseQueuedBlocks = 3;
// How long Open, listing and the availability check wait for the server before giving up.
constexpr std::chrono::milliseconds PulseConnectTimeout{5000};

// Whether a server can be reached now (never starts one).
bool PulseAvailable();
// Clears both lists and adds every playback (capture false) or capture device of the server: its description
// as the name and its server name as the id. For capture the real sources come first, then the monitors of
// the playback devices. Both lists stay empty when no server answers.
void ListPulseDevices(bool capture, std::vector<std::string>& names, std::vector<std::string>& ids);

// The server connection, the stream and the thread that serves it; private to the back end.
class TPulseStream;

class TPulseSoundIn final : public TSoundInDevice {
public:
    TPulseSoundIn(IVoicePath* client, bool force8Bit, TWaveSaver* recorder);
    ~TPulseSoundIn() override;

    // On failure logs (source "TWaveIn.Open") and reports (unless quiet) the failing call with the server's
    // error text and answers false.
    bool Open(const std::string& id) override;
    // Safe in every state, also after the server went away.
    void Close() override;

    // The stream really captures 8-bit samples (forced, or the server refused 16 bits).
    bool Use8Bit() const noexcept { return FUse8Bit; }
    // Blocks delivered since the last Open.
    std::uint64_t Blocks() const;
    // False when `timeout` passed first or the device stopped before.
    bool WaitForBlocks(std::uint64_t count, std::chrono::milliseconds timeout) const;
    // Waits until the device's thread has ended (closed, or its server went away); false on timeout.
    bool WaitForStop(std::chrono::milliseconds timeout) const;

private:
    void DoBlock(const std::uint8_t* data);

    bool FUse8Bit = false;
    std::array<std::int16_t, PulseBlockSamples> FBlock{};
    std::unique_ptr<TPulseStream> FStream;
};

class TPulseSoundOut final : public TSoundOutDevice {
public:
    TPulseSoundOut(IVoicePath* client, float soundVolume, TWaveSaver* recorder);
    ~TPulseSoundOut() override;

    // On failure logs (source "TWaveOut.Open") and reports (unless quiet) the failing call with the server's
    // error text and answers false.
    bool Open(const std::string& id) override;
    // Safe in every state, also after the server went away.
    void Close() override;
    // A block's room is asked for when the server has two of the three queued blocks left to play.
    int EchoLagSamples() const noexcept override {
        return (PulseQueuedBlocks - 1) * PulseBlockSamples * VoiceRate / DeviceRate;
    }

    // Blocks written since the last Open.
    std::uint64_t Blocks() const;
    bool WaitForBlocks(std::uint64_t count, std::chrono::milliseconds timeout) const;
    bool WaitForStop(std::chrono::milliseconds timeout) const;

private:
    void DoBlock(std::uint8_t* data);

    std::array<std::int16_t, PulseBlockSamples> FBlock{};
    std::unique_ptr<TPulseStream> FStream;
};

} // namespace qb
