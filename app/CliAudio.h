#pragma once

// The headless client's sound: the sound system with the file back end by default (a WAV file or silence as
// its microphone, a WAV file or nothing as its speakers, paced in real time), or a real back end when asked.
//
// Ownership: the client is not owned and must outlive this object. Threading: the owner's thread.

#include "app/CliOptions.h"
#include "protocol/Client.h"
#include "sound/SoundSystem.h"

#include <memory>
#include <string>

namespace qb {

class TCliAudio {
public:
    explicit TCliAudio(TClient& client) : FClient(client) {}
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
    std::int32_t FInputKind = SoundKindFile;
    std::string FInputId;
    bool FForce8Bit = false;
    bool FPlaysFile = false;
    std::unique_ptr<TLinuxSound> FSound;
};

} // namespace qb
