#include "app/CliAudio.h"

#include "sound/WavFile.h"

namespace qb {

bool TCliAudio::Open(const TCliOptions& options, std::string& error) {
    if (!options.PlayFile.empty()) {
        try {
            ReadWavFile(options.PlayFile); // refuse a wrong file before connecting, not after
        } catch (const Exception& e) {
            error = e.what();
            return false;
        }
        FPlayFile = options.PlayFile;
    }
    if (options.PushToTalk) {
        FClient.SetPushToTalk(true);
        FClient.SetPushToTalkKey(true);
    }
    if (options.VoxLevel >= 0) FClient.SetVoxLevel(options.VoxLevel);
    if (!options.RecordFile.empty()) {
        auto output = std::make_unique<TFileSoundOut>(&FClient, 0.7f, nullptr);
        if (!output->Open(options.RecordFile)) {
            error = output->LastError();
            return false;
        }
        FOutput = std::move(output);
    }
    return true;
}

bool TCliAudio::StartPlaying(std::string& error) {
    if (FPlayFile.empty() || FInput) return true;
    auto input = std::make_unique<TFileSoundIn>(&FClient, false, nullptr);
    if (!input->Open(FPlayFile)) {
        error = input->LastError();
        return false;
    }
    FInput = std::move(input);
    return true;
}

void TCliAudio::Close() {
    if (FInput) FInput->Close();
    FInput.reset();
    if (FOutput) FOutput->Close();
    FOutput.reset();
}

} // namespace qb
