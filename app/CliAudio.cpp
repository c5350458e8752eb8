/*
 * Builds the headless client's sound from parsed options. Open checks any file to play or record,
 * sets the talking mode on the client, creates the sound system and opens only the speakers.
 * StartCapture later opens the microphone from the kind and id that Open stored. Playing and
 * PlayFinished look at the input device to tell whether a one-shot file is still being spoken.
 * Close drops the sound system, and after that StartCapture returns true while Playing and
 * PlayFinished return false.
 */
#include "app/CliAudio.h"

#include "sound/FileSoundDevices.h"
#include "sound/WavFile.h"

namespace qb {

namespace {

// Builds the message for a failed open, e.g. ("speakers", kind, "x", "busy") gives "cannot open
// the speakers on <kind name> device x: busy"; an empty id drops the device part and an empty
// reason drops the colon.
std::string OpenError(const char* direction, std::int32_t kind, const std::string& id, const std::string& why) {
    std::string text = std::string("cannot open the ") + direction + " on " + SoundKindName(kind);
    if (!id.empty()) text += " device " + id;
    return why.empty() ? text : text + ": " + why;
}

// A loss becomes an error line carrying the event's message; any other change is reported as the
// device being back.
std::string DeviceLine(const TSoundDeviceEvent& event) {
    const std::string device = event.Direction == sdInput ? "microphone" : "speakers";
    if (event.Change == dcLost) return "error: sound " + device + " lost: " + event.Message;
    return "info: sound " + device + " back";
}

} // namespace

bool TCliAudio::Open(const TCliOptions& options, std::string& error) {
    if (!options.PlayFile.empty()) {
        try {
            ReadWavFile(options.PlayFile); // refuse a wrong file before connecting, not after
        } catch (const Exception& e) {
            error = e.what();
            return false;
        }
    }
    if (options.PushToTalk) {
        FClient.SetPushToTalk(true);
        FClient.SetPushToTalkKey(true);
    }
    if (options.VoxLevel >= 0) FClient.SetVoxLevel(options.VoxLevel);

    // A file to play replaces the chosen back end for the microphone; with Loop the id also
    // carries FileLoopPrefix in front of the path.
    FInputKind = options.PlayFile.empty() ? options.SoundKind : SoundKindFile;
    FInputId = options.PlayFile.empty()
                   ? options.InputDevice
                   : (options.Loop ? std::string(FileLoopPrefix) : std::string()) + options.PlayFile;
    // Only a one-shot play can finish, so a looping file never counts for Playing or PlayFinished.
    FPlaysFile = !options.PlayFile.empty() && !options.Loop;
    const std::int32_t outputKind = options.RecordFile.empty() ? options.SoundKind : SoundKindFile;
    const std::string outputId = options.RecordFile.empty() ? options.OutputDevice : options.RecordFile;

    if (!options.RecordFile.empty()) {
        try {
            TWavWriter::Create(options.RecordFile); // a folder that does not exist is said before connecting
        } catch (const Exception& e) {
            error = e.what();
            return false;
        }
    }
    // Created only after both file checks pass, so a refused file leaves FSound empty and
    // StartCapture does nothing.
    FSound = std::make_unique<TLinuxSound>(&FClient, nullptr);
    FSound->SetVoiceProcessing(options.Processing); // no device is open yet
    if (FReport) FSound->SetDeviceHandler([report = FReport](const TSoundDeviceEvent& e) { report(DeviceLine(e)); });
    try {
        // Only the output opens here, and the input waits for StartCapture. A false return and an
        // exception give the same message, the latter with its reason.
        if (!FSound->OpenOutput(outputKind, outputId)) {
            error = OpenError("speakers", outputKind, outputId, "");
            return false;
        }
    } catch (const Exception& e) {
        error = OpenError("speakers", outputKind, outputId, e.what());
        return false;
    }
    return true;
}

bool TCliAudio::StartCapture(std::string& error) {
    // Without a sound system, or with the microphone already open, there is nothing to do and it
    // counts as success, so repeated calls are harmless.
    if (!FSound || FSound->HasInput()) return true;
    try {
        if (FSound->OpenInput(FInputKind, FInputId, FForce8Bit)) return true;
        error = OpenError("microphone", FInputKind, FInputId, "");
    } catch (const Exception& e) {
        error = OpenError("microphone", FInputKind, FInputId, e.what());
    }
    return false;
}

bool TCliAudio::Playing() const {
    return FPlaysFile && FSound && FSound->HasInput() && !PlayFinished();
}

bool TCliAudio::PlayFinished() const {
    if (!FPlaysFile || !FSound) return false;
    // Any input device that is not a file device casts to null, which reads as not finished.
    auto* file = dynamic_cast<TFileSoundIn*>(FSound->InDevice());
    return file != nullptr && file->Finished();
}

void TCliAudio::Close() {
    FSound.reset();
}

} // namespace qb
