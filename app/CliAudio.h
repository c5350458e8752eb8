#pragma once

// The headless client's sound: a WAV file as its microphone and a WAV file (or nothing) as its speakers,
// both paced in real time on their own threads through the same capture and playback paths as sound cards.
//
// Ownership: the client is not owned and must outlive this object. Threading: the owner's thread.

#include "app/CliOptions.h"
#include "protocol/Client.h"
#include "sound/FileSoundDevices.h"

#include <memory>
#include <string>

namespace qb {

class TCliAudio {
public:
    explicit TCliAudio(TClient& client) : FClient(client) {}
    ~TCliAudio() { Close(); }
    TCliAudio(const TCliAudio&) = delete;
    TCliAudio& operator=(const TCliAudio&) = delete;

    // Checks the file to play, sets the talking mode and opens the recording. False with `error` set when
    // the file to play is refused or the recording cannot be created.
    bool Open(const TCliOptions& options, std::string& error);
    // Starts speaking the file (once the login is complete, so that nothing is lost before it).
    bool StartPlaying(std::string& error);
    bool Active() const noexcept { return !FPlayFile.empty() || FOutput != nullptr; }
    bool Playing() const noexcept { return FInput != nullptr && !FInput->Finished(); }
    bool PlayFinished() const noexcept { return FInput != nullptr && FInput->Finished(); }
    // Stops speaking, then the recording (whose header is finished then).
    void Close();

private:
    TClient& FClient;
    std::string FPlayFile;
    std::unique_ptr<TFileSoundIn> FInput;
    std::unique_ptr<TFileSoundOut> FOutput;
};

} // namespace qb
