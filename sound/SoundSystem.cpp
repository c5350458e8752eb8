#include "sound/SoundSystem.h"

#include "base/LogFile.h"
#include "sound/AlsaSound.h"
#include "sound/FileSoundDevices.h"
#include "sound/PulseSound.h"

namespace qb {

std::string SoundKindName(std::int32_t kind) {
    switch (kind) {
    case SoundKindPulse:
        return "PulseAudio";
    case SoundKindAlsa:
        return "ALSA";
    case SoundKindFile:
        return "File";
    default:
        return "";
    }
}

// ---------------------------------------------------------------------------------------------
// TSoundBase

TSoundBase::~TSoundBase() {
    // Input first: it feeds the voice path that the output drains.
    CloseInput();
    CloseOutput();
}

bool TSoundBase::SoundsPending() const {
    return FOutDevice != nullptr && FOutDevice->SoundsPending();
}

void TSoundBase::SetSoundVolume(float volume) {
    FSoundVolume = volume;
    if (FOutDevice) FOutDevice->SetSoundVolume(volume);
}

bool TSoundBase::PlaySound(std::shared_ptr<const std::vector<std::int16_t>> samples) {
    return FOutDevice != nullptr && FOutDevice->PlaySound(std::move(samples));
}

bool TSoundBase::PlaySound(const std::int16_t* samples, int count) {
    return FOutDevice != nullptr && FOutDevice->PlaySound(samples, count);
}

void TSoundBase::StopSounds() {
    if (FOutDevice) FOutDevice->StopSounds();
}

void TSoundBase::CloseInput() noexcept {
    try {
        FInDevice.reset();
    } catch (...) {
    }
    FInDevice = nullptr;
    FInKind = SoundKindNone;
    FInDeviceId.clear();
}

void TSoundBase::CloseOutput() noexcept {
    try {
        FOutDevice.reset();
    } catch (...) {
    }
    FOutDevice = nullptr;
    FOutKind = SoundKindNone;
    FOutDeviceId.clear();
}

bool TSoundBase::InstallInput(std::unique_ptr<TSoundInDevice> device, std::int32_t kind, const std::string& id) {
    if (!device->Open(id)) return false;
    FInDevice = std::move(device);
    FInKind = kind;
    FInDeviceId = id;
    return true;
}

bool TSoundBase::InstallOutput(std::unique_ptr<TSoundOutDevice> device, std::int32_t kind, const std::string& id) {
    if (!device->Open(id)) return false;
    FOutDevice = std::move(device);
    FOutKind = kind;
    FOutDeviceId = id;
    return true;
}

// ---------------------------------------------------------------------------------------------
// TLinuxSound

TLinuxSound::TLinuxSound(IVoicePath* client, TWaveSaver* recorder)
    : TSoundBase(client, recorder), FPulseAvailable(qb::PulseAvailable()), FAlsaAvailable(qb::AlsaAvailable()) {
    LogFmt(lvDebug, lcAll, "TLinuxSound.Create", "PulseAudio available=%1, ALSA available=%2",
           {static_cast<std::int64_t>(FPulseAvailable), static_cast<std::int64_t>(FAlsaAvailable)});
}

TLinuxSound::~TLinuxSound() = default;

bool TLinuxSound::KindAvailable(std::int32_t kind) const noexcept {
    // PulseAudio is offered even when no server answers now: one may start later, and Open says why not.
    return kind == SoundKindPulse || (kind == SoundKindAlsa && FAlsaAvailable) || kind == SoundKindFile;
}

bool TLinuxSound::OpenOutput(std::int32_t kind, const std::string& id) {
    CloseOutput();
    if (!KindAvailable(kind)) return false;
    std::unique_ptr<TSoundOutDevice> device;
    switch (kind) {
    case SoundKindPulse:
        device = std::make_unique<TPulseSoundOut>(FClient, FSoundVolume, FRecorder);
        break;
    case SoundKindAlsa:
        device = std::make_unique<TAlsaSoundOut>(FClient, FSoundVolume, FRecorder);
        break;
    default:
        device = std::make_unique<TFileSoundOut>(FClient, FSoundVolume, FRecorder);
        break;
    }
    return InstallOutput(std::move(device), kind, id);
}

bool TLinuxSound::OpenInput(std::int32_t kind, const std::string& id, bool force8Bit) {
    CloseInput();
    if (!KindAvailable(kind)) return false;
    std::unique_ptr<TSoundInDevice> device;
    switch (kind) {
    case SoundKindPulse:
        device = std::make_unique<TPulseSoundIn>(FClient, force8Bit, FRecorder);
        break;
    case SoundKindAlsa:
        device = std::make_unique<TAlsaSoundIn>(FClient, force8Bit, FRecorder);
        break;
    default:
        device = std::make_unique<TFileSoundIn>(FClient, force8Bit, FRecorder);
        break;
    }
    return InstallInput(std::move(device), kind, id);
}

void TLinuxSound::ListKinds(std::vector<std::string>& names, std::vector<std::int32_t>* kinds) const {
    names.clear();
    if (kinds) kinds->clear();
    for (std::int32_t kind : {SoundKindPulse, SoundKindAlsa, SoundKindFile}) {
        if (!KindAvailable(kind)) continue;
        names.push_back(SoundKindName(kind));
        if (kinds) kinds->push_back(kind);
    }
}

void TLinuxSound::ListInputKinds(std::vector<std::string>& names, std::vector<std::int32_t>* kinds) {
    ListKinds(names, kinds);
}

void TLinuxSound::ListOutputKinds(std::vector<std::string>& names, std::vector<std::int32_t>* kinds) {
    ListKinds(names, kinds);
}

namespace {

void ListFileDevices(bool capture, std::vector<std::string>& names, std::vector<std::string>& ids) {
    names.push_back(capture ? "Silence" : "Nowhere");
    ids.emplace_back();
}

} // namespace

void TLinuxSound::ListInputDevices(std::int32_t kind, std::vector<std::string>& names, std::vector<std::string>& ids) {
    names.clear();
    ids.clear();
    if (kind == SoundKindPulse) ListPulseDevices(true, names, ids);
    if (kind == SoundKindAlsa && FAlsaAvailable) ListAlsaDevices(true, names, ids);
    if (kind == SoundKindFile) ListFileDevices(true, names, ids);
}

void TLinuxSound::ListOutputDevices(std::int32_t kind, std::vector<std::string>& names, std::vector<std::string>& ids) {
    names.clear();
    ids.clear();
    if (kind == SoundKindPulse) ListPulseDevices(false, names, ids);
    if (kind == SoundKindAlsa && FAlsaAvailable) ListAlsaDevices(false, names, ids);
    if (kind == SoundKindFile) ListFileDevices(false, names, ids);
}

} // namespace qb
