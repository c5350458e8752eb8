#pragma once

// The one object through which the client reaches the audio hardware: one capture and one playback device,
// each opened on a back end (kind 0 "PulseAudio", 1 "ALSA", 2 "File"), fed from and draining into the client's
// voice path, with event sounds queued on the playback device.
//
// A device that goes away (its sound server ended, its headset was unplugged) is freed and opened again on
// the same kind and id every few seconds (TSoundRecoveryOptions::RetryMs), quietly, on the recovery thread, until it
// opens or the owner chooses another device; the device handler hears of the loss and of the return once each.
//
// Ownership: owns both devices; the client and the recorder are not owned and must outlive it.
// Threading: Open*, List*, SetDeviceHandler and the destructor belong to the owner's (main) thread, as do the
// kind and id queries. PlaySound, StopSounds, SoundsPending, SetSoundVolume, HasInput and HasOutput may be
// called from any thread. The recovery thread replaces lost devices under the devices' lock; nothing holds
// that lock while a device opens or closes.

#include "platform/Clock.h"
#include "sound/SoundDevice.h"
#include "sound/SoundDeviceSettings.h"
#include "sound/SoundNotifications.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qb {

class IVoicePath;
class TWaveSaver;
class TSoundRecoveryThread;

enum TSoundDirection : std::uint8_t { sdInput, sdOutput };
enum TSoundDeviceChange : std::uint8_t { dcLost, dcBack };

struct TSoundDeviceEvent {
    TSoundDirection Direction;
    TSoundDeviceChange Change;
    std::string Message; // the back end's reason for a loss; empty when back
};
// Runs on the recovery thread (or whoever calls RecoverDevices); must not wait for the owner's thread.
using TSoundDeviceHandler = std::function<void(const TSoundDeviceEvent&)>;

// A lost device is tried again this long after its loss and after every failed try; a sound server that
// restarts is back well within it.
constexpr std::int64_t SoundReopenIntervalMs = 3000;

struct TSoundRecoveryOptions {
    // Times the recovery and paces the file devices. Null: the monotonic clock; must outlive the sound system.
    IClock* Clock = nullptr;
    bool Thread = true; // false: no recovery thread; the owner calls RecoverDevices
    std::int64_t RetryMs = SoundReopenIntervalMs;
};

class TSoundBase : public IEventSoundSink {
public:
    TSoundBase(IVoicePath* client, TWaveSaver* recorder, TSoundRecoveryOptions recovery = {});
    ~TSoundBase() override;
    TSoundBase(const TSoundBase&) = delete;
    TSoundBase& operator=(const TSoundBase&) = delete;

    // False also while the playback device is lost: its sounds will never drain.
    virtual bool SoundsPending() const;
    // Replaces the device of the direction (ending the recovery of a lost one). Kind -1 only closes it. False
    // when the kind is not available or the device did not open; an exception raised by a back end's Open
    // reaches the caller (no device then).
    virtual bool OpenOutput(std::int32_t kind, const std::string& id);
    virtual bool OpenInput(std::int32_t kind, const std::string& id, bool force8Bit);
    virtual std::int32_t Reserved3(std::int32_t) { return 0; }
    // The names of the available back ends, with their kind numbers in `kinds` when given.
    virtual void ListInputKinds(std::vector<std::string>& names, std::vector<std::int32_t>* kinds = nullptr) = 0;
    virtual void ListInputDevices(std::int32_t kind, std::vector<std::string>& names,
                                  std::vector<std::string>& ids) = 0;
    virtual void ListOutputKinds(std::vector<std::string>& names, std::vector<std::int32_t>* kinds = nullptr) = 0;
    virtual void ListOutputDevices(std::int32_t kind, std::vector<std::string>& names,
                                   std::vector<std::string>& ids) = 0;

    // A device is open in the direction, or was lost and is being opened again.
    bool HasInput() const;
    bool HasOutput() const;
    // The direction's device was lost and is not back yet.
    bool InputLost() const;
    bool OutputLost() const;
    bool InputForced8Bit() const noexcept { return FInKind != SoundKindNone && FInForce8Bit; }
    void SetSoundVolume(float volume) override;
    float SoundVolume() const noexcept { return FSoundVolume.load(std::memory_order_relaxed); }
    // Queues an event sound on the playback device (nothing without one, or while it is lost). The samples
    // are shared, so the sound may be replaced or unloaded while it plays.
    bool PlaySound(std::shared_ptr<const std::vector<std::int16_t>> samples) override;
    bool PlaySound(const std::int16_t* samples, int count);
    void StopSounds() override;

    std::int32_t InKind() const noexcept { return FInKind; }
    std::int32_t OutKind() const noexcept { return FOutKind; }
    // The kind and id stay those of a lost device while it is being opened again.
    const std::string& InDeviceId() const noexcept { return FInDeviceId; }
    const std::string& OutDeviceId() const noexcept { return FOutDeviceId; }
    // The open devices (null while lost). A lost device is freed by the recovery thread: use the pointer on
    // the owner's thread at once, never keep it.
    TSoundInDevice* InDevice() const;
    TSoundOutDevice* OutDevice() const;

    // Before any device opens.
    void SetDeviceHandler(TSoundDeviceHandler handler);
    // Noise suppression and echo cancellation for the capture device (both off at first). An open capture
    // device is opened again to take a change; false when that fails.
    bool SetVoiceProcessing(const TVoiceProcessing& settings);
    TVoiceProcessing VoiceProcessing() const;
    // One pass of the recovery: frees the devices lost since the last pass and tries again those whose time
    // has come. Answers the milliseconds until the next try is due, negative when none is. The recovery
    // thread runs it; without one (TSoundRecoveryOptions::Thread false) the owner does.
    std::int64_t RecoverDevices();

protected:
    // A new, unopened device of the kind for OpenInput/OpenOutput and the recovery; null when the kind is not
    // available.
    virtual std::unique_ptr<TSoundInDevice> NewInputDevice(std::int32_t kind, bool force8Bit);
    virtual std::unique_ptr<TSoundOutDevice> NewOutputDevice(std::int32_t kind);

    // Ends the recovery thread. A class that overrides the factories calls it first in its destructor, so that
    // no pass reaches it half destroyed.
    void StopRecovery() noexcept;
    // Frees the present device of the direction (an exception while freeing is swallowed).
    void CloseInput() noexcept;
    void CloseOutput() noexcept;
    // Opens `device` and stores it on success; an exception from Open passes with nothing stored.
    bool InstallInput(std::unique_ptr<TSoundInDevice> device, std::int32_t kind, const std::string& id);
    bool InstallOutput(std::unique_ptr<TSoundOutDevice> device, std::int32_t kind, const std::string& id);
    IClock& Clock() const noexcept { return FClock; }

    // The playback device's voice on its way to the capture device's echo canceller; outlives both.
    TFarEndRing FFarEnd;
    // Written under FDeviceLock; the owner's thread reads the kinds and ids without it (it is their only
    // writer), every other thread under it.
    std::unique_ptr<TSoundInDevice> FInDevice;
    std::unique_ptr<TSoundOutDevice> FOutDevice;
    IVoicePath* FClient;
    std::int32_t FInKind = SoundKindNone;
    std::int32_t FOutKind = SoundKindNone;
    std::string FInDeviceId;
    std::string FOutDeviceId;
    bool FInForce8Bit = false;
    std::atomic<float> FSoundVolume{DefaultSoundVolume};
    TWaveSaver* FRecorder;

private:
    // The recovery's view of one direction.
    struct TRecovery {
        // Counts the devices given a lost handler, so that the report of a device already replaced is ignored.
        std::uint64_t Generation = 0;
        bool LossReported = false; // by the device's thread; the next pass frees the device
        bool Lost = false;         // freed; tried again from RetryAtMs on
        std::int64_t RetryAtMs = 0;
        std::string Message;
    };
    struct TTarget {
        std::int32_t Kind;
        std::string Id;
        bool Force8Bit;
        std::uint64_t Generation;
    };

    // Before a device of the direction opens: what it needs of the sound system besides the client.
    void Prepare(TSoundInDevice& device);
    void Prepare(TSoundOutDevice& device) noexcept;
    // Under FDeviceLock, after a playback device came in: the echo canceller's far end follows its lag.
    void FollowPlaybackLag() noexcept;

    TRecovery& RecoveryOf(TSoundDirection direction) noexcept {
        return direction == sdInput ? FInRecovery : FOutRecovery;
    }
    // Under FDeviceLock.
    void ForgetLoss(TSoundDirection direction) noexcept;
    TDeviceLostHandler LostHandler(TSoundDirection direction, std::uint64_t generation);
    void DeviceLost(TSoundDirection direction, std::uint64_t generation, const std::string& message);
    void FreeLostDevice(TSoundDirection direction);
    void Reopen(TSoundDirection direction);
    template <class TDevice>
    bool TryReopen(std::unique_ptr<TDevice>& slot, std::unique_ptr<TDevice> device, TSoundDirection direction,
                   const TTarget& target);
    std::int64_t NextRetryDelayMs() const;
    void Notify(const TSoundDeviceEvent& event);

    IClock& FClock;
    const std::int64_t FRetryMs;
    mutable std::mutex FDeviceLock; // the device pointers, the kinds, the ids and the recovery states
    TRecovery FInRecovery;
    TRecovery FOutRecovery;
    TVoiceProcessing FVoiceProcessing; // under FDeviceLock
    std::mutex FHandlerLock;
    TSoundDeviceHandler FHandler;
    std::unique_ptr<TSoundRecoveryThread> FRecoveryThread; // under FDeviceLock: device threads wake it
};

// The back ends of this system: PulseAudio (when a server answers), ALSA (when libasound has a device) and
// the file devices (always).
class TLinuxSound final : public TSoundBase {
public:
    TLinuxSound(IVoicePath* client, TWaveSaver* recorder, TSoundRecoveryOptions recovery = {});
    ~TLinuxSound() override;

    void ListInputKinds(std::vector<std::string>& names, std::vector<std::int32_t>* kinds = nullptr) override;
    void ListInputDevices(std::int32_t kind, std::vector<std::string>& names, std::vector<std::string>& ids) override;
    void ListOutputKinds(std::vector<std::string>& names, std::vector<std::int32_t>* kinds = nullptr) override;
    void ListOutputDevices(std::int32_t kind, std::vector<std::string>& names, std::vector<std::string>& ids) override;

    bool PulseAvailable() const noexcept { return FPulseAvailable; }
    bool AlsaAvailable() const noexcept { return FAlsaAvailable; }

protected:
    std::unique_ptr<TSoundInDevice> NewInputDevice(std::int32_t kind, bool force8Bit) override;
    std::unique_ptr<TSoundOutDevice> NewOutputDevice(std::int32_t kind) override;

private:
    void ListKinds(std::vector<std::string>& names, std::vector<std::int32_t>* kinds) const;
    bool KindAvailable(std::int32_t kind) const noexcept;
    bool FPulseAvailable;
    bool FAlsaAvailable;
};

// The display name of a back-end kind: "PulseAudio", "ALSA", "File"; empty for any other number.
std::string SoundKindName(std::int32_t kind);

} // namespace qb
