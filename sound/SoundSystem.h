#pragma once

// The one object through which the client reaches the audio hardware: one capture and one playback device,
// each opened on a back end (kind 0 "PulseAudio", 1 "ALSA", 2 "File"), fed from and draining into the client's
// voice path, with event sounds queued on the playback device.
//
// Ownership: owns both devices; the client and the recorder are not owned and must outlive it.
// Threading: Open*, List* and the destructor belong to the owner's (main) thread; PlaySound, StopSounds,
// SoundsPending and SetSoundVolume may be called from any thread while no device is being (re)opened.

#include "sound/SoundDevice.h"
#include "sound/SoundDeviceSettings.h"
#include "sound/SoundNotifications.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qb {

class IVoicePath;
class TWaveSaver;

class TSoundBase : public IEventSoundSink {
public:
    TSoundBase(IVoicePath* client, TWaveSaver* recorder) noexcept : FClient(client), FRecorder(recorder) {}
    ~TSoundBase() override;
    TSoundBase(const TSoundBase&) = delete;
    TSoundBase& operator=(const TSoundBase&) = delete;

    virtual bool SoundsPending() const;
    // Replaces the device of the direction. Kind -1 only closes it. False when the kind is not available or
    // the device did not open; an exception raised by a back end's Open reaches the caller (no device then).
    virtual bool OpenOutput(std::int32_t kind, const std::string& id) = 0;
    virtual bool OpenInput(std::int32_t kind, const std::string& id, bool force8Bit) = 0;
    virtual std::int32_t Reserved3(std::int32_t) { return 0; }
    // The names of the available back ends, with their kind numbers in `kinds` when given.
    virtual void ListInputKinds(std::vector<std::string>& names, std::vector<std::int32_t>* kinds = nullptr) = 0;
    virtual void ListInputDevices(std::int32_t kind, std::vector<std::string>& names,
                                  std::vector<std::string>& ids) = 0;
    virtual void ListOutputKinds(std::vector<std::string>& names, std::vector<std::int32_t>* kinds = nullptr) = 0;
    virtual void ListOutputDevices(std::int32_t kind, std::vector<std::string>& names,
                                   std::vector<std::string>& ids) = 0;

    bool HasInput() const noexcept { return FInDevice != nullptr; }
    bool HasOutput() const noexcept { return FOutDevice != nullptr; }
    bool InputForced8Bit() const noexcept { return FInDevice != nullptr && FInDevice->Force8Bit(); }
    void SetSoundVolume(float volume) override;
    float SoundVolume() const noexcept { return FSoundVolume; }
    // Queues an event sound on the playback device (nothing without one). The samples are shared, so the
    // sound may be replaced or unloaded while it plays.
    bool PlaySound(std::shared_ptr<const std::vector<std::int16_t>> samples) override;
    bool PlaySound(const std::int16_t* samples, int count);
    void StopSounds() override;

    std::int32_t InKind() const noexcept { return FInKind; }
    std::int32_t OutKind() const noexcept { return FOutKind; }
    const std::string& InDeviceId() const noexcept { return FInDeviceId; }
    const std::string& OutDeviceId() const noexcept { return FOutDeviceId; }
    TSoundInDevice* InDevice() const noexcept { return FInDevice.get(); }
    TSoundOutDevice* OutDevice() const noexcept { return FOutDevice.get(); }

protected:
    // Frees the present device of the direction (an exception while freeing is swallowed).
    void CloseInput() noexcept;
    void CloseOutput() noexcept;
    // Opens `device` and stores it on success; an exception from Open passes with nothing stored.
    bool InstallInput(std::unique_ptr<TSoundInDevice> device, std::int32_t kind, const std::string& id);
    bool InstallOutput(std::unique_ptr<TSoundOutDevice> device, std::int32_t kind, const std::string& id);

    std::unique_ptr<TSoundInDevice> FInDevice;
    std::unique_ptr<TSoundOutDevice> FOutDevice;
    IVoicePath* FClient;
    std::int32_t FInKind = SoundKindNone;
    std::int32_t FOutKind = SoundKindNone;
    std::string FInDeviceId;
    std::string FOutDeviceId;
    float FSoundVolume = DefaultSoundVolume;
    TWaveSaver* FRecorder;
};

// The back ends of this system: PulseAudio (when a server answers), ALSA (when libasound has a device) and
// the file devices (always).
class TLinuxSound final : public TSoundBase {
public:
    TLinuxSound(IVoicePath* client, TWaveSaver* recorder);
    ~TLinuxSound() override;

    bool OpenOutput(std::int32_t kind, const std::string& id) override;
    bool OpenInput(std::int32_t kind, const std::string& id, bool force8Bit) override;
    void ListInputKinds(std::vector<std::string>& names, std::vector<std::int32_t>* kinds = nullptr) override;
    void ListInputDevices(std::int32_t kind, std::vector<std::string>& names, std::vector<std::string>& ids) override;
    void ListOutputKinds(std::vector<std::string>& names, std::vector<std::int32_t>* kinds = nullptr) override;
    void ListOutputDevices(std::int32_t kind, std::vector<std::string>& names, std::vector<std::string>& ids) override;

    bool PulseAvailable() const noexcept { return FPulseAvailable; }
    bool AlsaAvailable() const noexcept { return FAlsaAvailable; }

private:
    void ListKinds(std::vector<std::string>& names, std::vector<std::int32_t>* kinds) const;
    bool KindAvailable(std::int32_t kind) const noexcept;
    bool FPulseAvailable;
    bool FAlsaAvailable;
};

// The display name of a back-end kind: "PulseAudio", "ALSA", "File"; empty for any other number.
std::string SoundKindName(std::int32_t kind);

} // namespace qb
