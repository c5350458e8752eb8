#pragma once

// The headless client's sound: the sound system with the file back end by default (a WAV file or silence as
// its microphone, a WAV file or nothing as its speakers, paced in real time), or a real back end when asked.
//
// A device that goes away (its sound server ended, say) is opened again by the sound system; the report
// function hears of the loss and of the return, one line each, on the sound system's recovery thread.
//
// Ownership: the client is not owned and must outlive this object. Threading: the owner's thread.

#include "app/CliOptions.h"
#include "protocol/Client.h"
#include "sound/SoundSystem.h"

#include <functional>
#include <memory>
#include <string>

namespace qb {

class TCliAudio {
public:
    using TReport = std::function<void(const std::string& line)>;

    explicit TCliAudio(TClient& client, TReport report = {}) : FClient(client), FReport(std::move(report)) {}
    ~TCliAudio() { Close(); }
    TCliAudio(const TCliAudio&) = delete;
    TCliAudio& operator=(const TCliAudio&) = delete;

    // Checks the file to play, sets the talking mode and opens the speakers (the recording). False with
    // `error` set when the file to play is refused or the playback device cannot be opened.
    bool Open(const TCliOptions& options, std::string& error);
    // Opens the microphone (once the login is complete, so that nothing is lost before it).
    bool StartCapture(std::string& error);
    bool Playing() const;
    bool PlayFinished() const;
    // Stops the microphone, then the speakers (a recording's header is finished then).
    void Close();

private:
    TClient& FClient;
    TReport FReport;
    std::int32_t FInputKind = SoundKindFile;
    std::string FInputId;
    bool FForce8Bit = false;
    bool FPlaysFile = false;
    std::unique_ptr<TLinuxSound> FSound;
};

} // namespace qb
