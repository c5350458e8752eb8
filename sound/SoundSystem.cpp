/*
 * Owns one capture and one playback device, passes the client's calls to them under FDeviceLock,
 * and brings lost devices back. A device's thread reports a loss through the handler from
 * LostHandler. DeviceLost marks it and wakes the recovery thread. That thread's RecoverDevices
 * frees the device (FreeLostDevice), later builds and opens a new one (Reopen, TryReopen) and
 * returns the delay to its next pass. Each direction's Generation ties every report and every
 * reopen to the device it was taken for, so work for a closed or replaced device is dropped.
 * Devices are opened and freed outside FDeviceLock, and TLinuxSound supplies the factories and
 * device lists.
 */
#include "sound/SoundSystem.h"

#include "base/LogFile.h"
#include "sound/AlsaSound.h"
#include "sound/FileSoundDevices.h"
#include "sound/PulseSound.h"
#include "sound/SoundRecoveryThread.h"

#include <algorithm>
#include <exception>
#include <string_view>
#include <type_traits>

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

namespace {

constexpr std::string_view RecoverySource = "TSoundBase.RecoverDevices";

std::string_view DirectionName(TSoundDirection direction) {
    return direction == sdInput ? "input" : "output";
}

// The returned reference is kept in FClock for the object's lifetime; a null Clock selects the
// shared monotonic instance.
IClock& ClockOf(const TSoundRecoveryOptions& options) {
    return options.Clock != nullptr ? *options.Clock : TMonotonicClock::Instance();
}

// Frees a device outside every lock: closing waits for the device's thread.
template <class TDevice> void Free(std::unique_ptr<TDevice>& device) noexcept {
    // Anything the device's destructor raises is swallowed, so the noexcept close paths and the
    // recovery pass go on.
    try {
        device.reset();
    } catch (...) {
    }
    device = nullptr;
}

} // namespace

TSoundBase::TSoundBase(IVoicePath* client, TWaveSaver* recorder, TSoundRecoveryOptions recovery)
    : FClient(client), FRecorder(recorder), FClock(ClockOf(recovery)),
      FRetryMs(std::max<std::int64_t>(recovery.RetryMs, 1)) {
    // The thread starts waiting with no timeout. No pass runs until the first Wake, which comes
    // only from DeviceLost or from an install that finds a loss already reported.
    if (recovery.Thread) FRecoveryThread = std::make_unique<TSoundRecoveryThread>([this] { return RecoverDevices(); });
}

TSoundBase::~TSoundBase() {
    // Runs first so that no pass frees or reopens a device while they are closed below. When a
    // derived destructor has already called it, this call finds the pointer empty and does
    // nothing.
    StopRecovery();
    // Input first: it feeds the voice path that the output drains.
    CloseInput();
    CloseOutput();
}

void TSoundBase::StopRecovery() noexcept {
    std::unique_ptr<TSoundRecoveryThread> thread;
    {
        std::lock_guard lock(FDeviceLock);
        // Once the pointer is null under the lock, DeviceLost and the installs see no thread to
        // wake.
        thread = std::move(FRecoveryThread);
    }
    // Outside the lock: a pass that is running takes it.
    thread.reset();
}

bool TSoundBase::SoundsPending() const {
    std::lock_guard lock(FDeviceLock);
    return FOutDevice != nullptr && FOutDevice->Active() && FOutDevice->SoundsPending();
}

void TSoundBase::SetSoundVolume(float volume) {
    // Stored first, so that a device installed later (InstallOutput, TryReopen) takes the volume
    // even while none is open or the output is lost.
    FSoundVolume.store(volume, std::memory_order_relaxed);
    std::lock_guard lock(FDeviceLock);
    if (FOutDevice) FOutDevice->SetSoundVolume(volume);
}

bool TSoundBase::PlaySound(std::shared_ptr<const std::vector<std::int16_t>> samples) {
    // Holding FDeviceLock for the whole call keeps the recovery thread from moving the device out
    // and freeing it during PlaySound.
    std::lock_guard lock(FDeviceLock);
    return FOutDevice != nullptr && FOutDevice->Active() && FOutDevice->PlaySound(std::move(samples));
}

bool TSoundBase::PlaySound(const std::int16_t* samples, int count) {
    std::lock_guard lock(FDeviceLock);
    return FOutDevice != nullptr && FOutDevice->Active() && FOutDevice->PlaySound(samples, count);
}

void TSoundBase::StopSounds() {
    std::lock_guard lock(FDeviceLock);
    if (FOutDevice) FOutDevice->StopSounds();
}

bool TSoundBase::HasInput() const {
    std::lock_guard lock(FDeviceLock);
    // A lost direction still counts, because its kind and id are kept for the reopening.
    return FInDevice != nullptr || FInRecovery.Lost;
}

bool TSoundBase::HasOutput() const {
    std::lock_guard lock(FDeviceLock);
    return FOutDevice != nullptr || FOutRecovery.Lost;
}

bool TSoundBase::InputLost() const {
    std::lock_guard lock(FDeviceLock);
    return FInRecovery.Lost;
}

bool TSoundBase::OutputLost() const {
    std::lock_guard lock(FDeviceLock);
    return FOutRecovery.Lost;
}

TSoundInDevice* TSoundBase::InDevice() const {
    std::lock_guard lock(FDeviceLock);
    return FInDevice.get();
}

TSoundOutDevice* TSoundBase::OutDevice() const {
    std::lock_guard lock(FDeviceLock);
    return FOutDevice.get();
}

void TSoundBase::SetDeviceHandler(TSoundDeviceHandler handler) {
    std::lock_guard lock(FHandlerLock);
    FHandler = std::move(handler);
}

// With the base factories, OpenInput and OpenOutput return false and a recovery try only
// reschedules itself.
std::unique_ptr<TSoundInDevice> TSoundBase::NewInputDevice(std::int32_t, bool) {
    return nullptr;
}

std::unique_ptr<TSoundOutDevice> TSoundBase::NewOutputDevice(std::int32_t) {
    return nullptr;
}

bool TSoundBase::OpenInput(std::int32_t kind, const std::string& id, bool force8Bit) {
    // Closing first bumps the generation, so a late loss report or an in-flight reopen for the
    // previous device is ignored. A kind with no factory leaves the direction closed.
    CloseInput();
    std::unique_ptr<TSoundInDevice> device = NewInputDevice(kind, force8Bit);
    return device != nullptr && InstallInput(std::move(device), kind, id);
}

bool TSoundBase::OpenOutput(std::int32_t kind, const std::string& id) {
    CloseOutput();
    std::unique_ptr<TSoundOutDevice> device = NewOutputDevice(kind);
    return device != nullptr && InstallOutput(std::move(device), kind, id);
}

void TSoundBase::ForgetLoss(TSoundDirection direction) noexcept {
    TRecovery& recovery = RecoveryOf(direction);
    // Any lost handler or TTarget holding the old number is now stale. Clearing Lost stops the
    // retries of this direction.
    ++recovery.Generation;
    recovery.LossReported = false;
    recovery.Lost = false;
    recovery.Message.clear();
}

void TSoundBase::CloseInput() noexcept {
    std::unique_ptr<TSoundInDevice> device;
    {
        std::lock_guard lock(FDeviceLock);
        device = std::move(FInDevice);
        FInKind = SoundKindNone;
        FInDeviceId.clear();
        FInForce8Bit = false;
        ForgetLoss(sdInput);
    }
    // Freed after the lock is released: closing waits for the device's thread, and that thread may
    // be inside DeviceLost waiting for FDeviceLock.
    Free(device);
}

void TSoundBase::CloseOutput() noexcept {
    std::unique_ptr<TSoundOutDevice> device;
    {
        std::lock_guard lock(FDeviceLock);
        device = std::move(FOutDevice);
        FOutKind = SoundKindNone;
        FOutDeviceId.clear();
        ForgetLoss(sdOutput);
    }
    Free(device);
}

TDeviceLostHandler TSoundBase::LostHandler(TSoundDirection direction, std::uint64_t generation) {
    // The generation is captured by value, so each device's reports carry the number it was
    // installed under.
    return [this, direction, generation](const std::string& message) { DeviceLost(direction, generation, message); };
}

void TSoundBase::Prepare(TSoundInDevice& device) {
    TVoiceProcessing settings;
    int playbackLag = 0;
    {
        std::lock_guard lock(FDeviceLock);
        settings = FVoiceProcessing;
        if (FOutDevice) playbackLag = FOutDevice->EchoLagSamples();
    }
    // The far-end hold-back is the playback lag plus the capture device's own. For example, 480 +
    // 160 gives 640 samples. With no output open, the hold-back is the capture lag alone.
    device.SetVoiceProcessing(settings, &FFarEnd, playbackLag + device.EchoLagSamples());
}

void TSoundBase::FollowPlaybackLag() noexcept {
    // Only acts when both devices are present, so a capture device installed before any playback
    // keeps its hold-back until an output arrives.
    if (FInDevice && FOutDevice) FInDevice->SetFarHoldBack(FOutDevice->EchoLagSamples() + FInDevice->EchoLagSamples());
}

void TSoundBase::Prepare(TSoundOutDevice& device) noexcept {
    device.SetFarEnd(&FFarEnd);
}

TVoiceProcessing TSoundBase::VoiceProcessing() const {
    std::lock_guard lock(FDeviceLock);
    return FVoiceProcessing;
}

bool TSoundBase::SetVoiceProcessing(const TVoiceProcessing& settings) {
    std::int32_t kind;
    std::string id;
    bool force8Bit;
    {
        std::lock_guard lock(FDeviceLock);
        // Equal settings return true without reopening the capture device.
        if (FVoiceProcessing == settings) return true;
        FVoiceProcessing = settings;
        kind = FInKind;
        id = FInDeviceId;
        force8Bit = FInForce8Bit;
    }
    // With no capture kind set, the settings are only stored and Prepare applies them at the next
    // open. A lost input still has its kind, so it is reopened here at once, which ends its
    // recovery.
    return kind == SoundKindNone || OpenInput(kind, id, force8Bit);
}

bool TSoundBase::InstallInput(std::unique_ptr<TSoundInDevice> device, std::int32_t kind, const std::string& id) {
    std::uint64_t generation;
    {
        std::lock_guard lock(FDeviceLock);
        generation = FInRecovery.Generation;
    }
    // The handler is given before Open, so a loss during Open is already recorded by DeviceLost
    // under this generation.
    device->SetLostHandler(LostHandler(sdInput, generation));
    Prepare(*device);
    // On false, or on an exception from Open, the local pointer frees the device and nothing is
    // stored.
    if (!device->Open(id)) return false;
    std::lock_guard lock(FDeviceLock);
    FInDevice = std::move(device);
    FInKind = kind;
    FInDeviceId = id;
    // Takes the device's own Force8Bit() rather than the caller's flag; SetVoiceProcessing and the
    // recovery reopen with this stored value.
    FInForce8Bit = FInDevice->Force8Bit();
    // A loss reported between Open and here waits for the next pass, which must come.
    if (FInRecovery.LossReported && FRecoveryThread) FRecoveryThread->Wake();
    return true;
}

bool TSoundBase::InstallOutput(std::unique_ptr<TSoundOutDevice> device, std::int32_t kind, const std::string& id) {
    std::uint64_t generation;
    {
        std::lock_guard lock(FDeviceLock);
        generation = FOutRecovery.Generation;
    }
    device->SetLostHandler(LostHandler(sdOutput, generation));
    Prepare(*device);
    if (!device->Open(id)) return false;
    std::lock_guard lock(FDeviceLock);
    FOutDevice = std::move(device);
    FOutDevice->SetSoundVolume(FSoundVolume.load(std::memory_order_relaxed));
    FOutKind = kind;
    FOutDeviceId = id;
    // The capture device's hold-back now follows the new playback device's lag.
    FollowPlaybackLag();
    if (FOutRecovery.LossReported && FRecoveryThread) FRecoveryThread->Wake();
    return true;
}

// On the lost device's own thread: only notes the loss, since freeing the device waits for that thread.
void TSoundBase::DeviceLost(TSoundDirection direction, std::uint64_t generation, const std::string& message) {
    std::lock_guard lock(FDeviceLock);
    TRecovery& recovery = RecoveryOf(direction);
    // A stale generation means the device was closed or replaced. A second report for the same
    // device is dropped, so Message keeps the first reason.
    if (recovery.Generation != generation || recovery.LossReported) return;
    recovery.LossReported = true;
    recovery.Message = message;
    // Woken under FDeviceLock, which is also the lock under which StopRecovery clears the pointer.
    if (FRecoveryThread) FRecoveryThread->Wake();
}

std::int64_t TSoundBase::RecoverDevices() {
    // All frees come before the reopens. A device freed in this pass is due only FRetryMs later,
    // so it is not reopened in the same pass.
    FreeLostDevice(sdInput);
    FreeLostDevice(sdOutput);
    Reopen(sdInput);
    Reopen(sdOutput);
    return NextRetryDelayMs();
}

void TSoundBase::FreeLostDevice(TSoundDirection direction) {
    std::unique_ptr<TSoundDevice> device;
    std::string message;
    {
        std::lock_guard lock(FDeviceLock);
        TRecovery& recovery = RecoveryOf(direction);
        if (!recovery.LossReported) return;
        if (direction == sdInput)
            device = std::move(FInDevice);
        else
            device = std::move(FOutDevice);
        // Not installed yet: InstallInput/InstallOutput wakes the next pass.
        if (!device) return;
        // Reports still coming from the freed device's thread now fail the generation check in
        // DeviceLost.
        ++recovery.Generation;
        recovery.LossReported = false;
        recovery.Lost = true;
        // For example, a loss freed at 10000 ms with a 3000 ms interval is first tried at 13000
        // ms.
        recovery.RetryAtMs = FClock.NowMs() + FRetryMs;
        message = std::move(recovery.Message);
        recovery.Message.clear();
    }
    Free(device);
    LogFmt(lvWarning, lcAll, RecoverySource, "%1 device lost, opening it again every %2 ms",
           {std::string(DirectionName(direction)), FRetryMs});
    // The handler runs on the thread making this pass, after the device is freed and no lock is
    // held.
    Notify({direction, dcLost, message});
}

void TSoundBase::Reopen(TSoundDirection direction) {
    TTarget target;
    {
        std::lock_guard lock(FDeviceLock);
        const TRecovery& recovery = RecoveryOf(direction);
        // Not lost, or not yet due. The kind and id are copied under the lock because the owner's
        // thread may change them.
        if (!recovery.Lost || FClock.NowMs() < recovery.RetryAtMs) return;
        if (direction == sdInput)
            target = {FInKind, FInDeviceId, FInForce8Bit, recovery.Generation};
        else
            target = {FOutKind, FOutDeviceId, false, recovery.Generation};
    }
    // The factory and Open run without FDeviceLock. The slot reference is only written inside
    // TryReopen, under the lock.
    const bool back = direction == sdInput
                          ? TryReopen(FInDevice, NewInputDevice(target.Kind, target.Force8Bit), direction, target)
                          : TryReopen(FOutDevice, NewOutputDevice(target.Kind), direction, target);
    if (!back) return;
    LogFmt(lvWarning, lcAll, RecoverySource, "%1 device back", {std::string(DirectionName(direction))});
    Notify({direction, dcBack, {}});
}

template <class TDevice>
bool TSoundBase::TryReopen(std::unique_ptr<TDevice>& slot, std::unique_ptr<TDevice> device, TSoundDirection direction,
                           const TTarget& target) {
    bool opened = false;
    if (device) {
        // SetQuietOpen(true) is set before Open on every retry.
        device->SetQuietOpen(true);
        device->SetLostHandler(LostHandler(direction, target.Generation));
        Prepare(*device);
        try {
            // Only std::exception is caught here; an exception of any other type passes to the
            // caller.
            opened = device->Open(target.Id);
        } catch (const std::exception& e) {
            // The back end says why at every try; the user heard of the loss once.
            Log(lvDebug, lcAll, RecoverySource, e.what());
        }
    }
    bool installed = false;
    {
        std::lock_guard lock(FDeviceLock);
        TRecovery& recovery = RecoveryOf(direction);
        // A matching generation means the owner has not closed or reopened this direction since
        // the target was taken.
        if (recovery.Lost && recovery.Generation == target.Generation) {
            if (opened) {
                // The generation is not bumped here: the new device's handler carries
                // target.Generation, so its own later losses still count.
                slot = std::move(device);
                if constexpr (std::is_base_of_v<TSoundOutDevice, TDevice>) {
                    slot->SetSoundVolume(FSoundVolume.load(std::memory_order_relaxed));
                    FollowPlaybackLag();
                }
                recovery.Lost = false;
                installed = true;
            } else {
                // A failed try is rescheduled; for example, a failure at 13000 ms is next tried at
                // 16000 ms.
                recovery.RetryAtMs = FClock.NowMs() + FRetryMs;
            }
        }
    }
    // Opened too late: the owner chose another device meanwhile.
    Free(device);
    return installed;
}

std::int64_t TSoundBase::NextRetryDelayMs() const {
    std::lock_guard lock(FDeviceLock);
    // A loss reported before its device was installed waits for the installation's wake-up, not for a spin.
    if ((FInRecovery.LossReported && FInDevice) || (FOutRecovery.LossReported && FOutDevice)) return 0;
    std::int64_t delay = -1;
    for (const TRecovery* recovery : {&FInRecovery, &FOutRecovery}) {
        if (!recovery->Lost) continue;
        // For example, at 12000 ms with input due at 13000 and output due at 14500, the delays are
        // 1000 and 2500, and the result is 1000. An overdue retry gives 0, and with nothing lost
        // the result stays -1.
        const std::int64_t left = std::max<std::int64_t>(recovery->RetryAtMs - FClock.NowMs(), 0);
        if (delay < 0 || left < delay) delay = left;
    }
    return delay;
}

void TSoundBase::Notify(const TSoundDeviceEvent& event) {
    TSoundDeviceHandler handler;
    {
        std::lock_guard lock(FHandlerLock);
        // The handler is copied under its own lock and called outside it, so the handler does not
        // run under FHandlerLock, and device calls never wait for it.
        handler = FHandler;
    }
    if (handler) handler(event);
}

// ---------------------------------------------------------------------------------------------
// TLinuxSound

TLinuxSound::TLinuxSound(IVoicePath* client, TWaveSaver* recorder, TSoundRecoveryOptions recovery)
    : TSoundBase(client, recorder, recovery), FPulseAvailable(qb::PulseAvailable()),
      FAlsaAvailable(qb::AlsaAvailable()) {
    LogFmt(lvDebug, lcAll, "TLinuxSound.Create", "PulseAudio available=%1, ALSA available=%2",
           {static_cast<std::int64_t>(FPulseAvailable), static_cast<std::int64_t>(FAlsaAvailable)});
}

TLinuxSound::~TLinuxSound() {
    // A pass calls the overridden factories, so the thread must end before this class's members
    // are destroyed.
    StopRecovery();
}

bool TLinuxSound::KindAvailable(std::int32_t kind) const noexcept {
    // PulseAudio is offered even when no server answers now: one may start later, and Open says why not.
    return kind == SoundKindPulse || (kind == SoundKindAlsa && FAlsaAvailable) || kind == SoundKindFile;
}

std::unique_ptr<TSoundOutDevice> TLinuxSound::NewOutputDevice(std::int32_t kind) {
    // Only the volume at creation; installs set the current one again under the lock.
    const float volume = SoundVolume();
    switch (kind) {
    case SoundKindPulse:
        return std::make_unique<TPulseSoundOut>(FClient, volume, FRecorder);
    case SoundKindAlsa:
        if (FAlsaAvailable) return std::make_unique<TAlsaSoundOut>(FClient, volume, FRecorder);
        return nullptr;
    case SoundKindFile:
        // File devices use the sound system's clock, so a given clock paces them as well as the
        // recovery.
        return std::make_unique<TFileSoundOut>(FClient, volume, FRecorder, TFileDeviceOptions{.Clock = &Clock()});
    default:
        return nullptr;
    }
}

std::unique_ptr<TSoundInDevice> TLinuxSound::NewInputDevice(std::int32_t kind, bool force8Bit) {
    switch (kind) {
    case SoundKindPulse:
        return std::make_unique<TPulseSoundIn>(FClient, force8Bit, FRecorder);
    case SoundKindAlsa:
        if (FAlsaAvailable) return std::make_unique<TAlsaSoundIn>(FClient, force8Bit, FRecorder);
        return nullptr;
    case SoundKindFile:
        return std::make_unique<TFileSoundIn>(FClient, force8Bit, FRecorder, TFileDeviceOptions{.Clock = &Clock()});
    default:
        return nullptr;
    }
}

void TLinuxSound::ListKinds(std::vector<std::string>& names, std::vector<std::int32_t>* kinds) const {
    names.clear();
    if (kinds) kinds->clear();
    // Names come out in this fixed order, and kinds stay parallel to names.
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
    // The single file entry has an empty id.
    ids.emplace_back();
}

} // namespace

void TLinuxSound::ListInputDevices(std::int32_t kind, std::vector<std::string>& names, std::vector<std::string>& ids) {
    names.clear();
    ids.clear();
    if (kind == SoundKindPulse) ListPulseDevices(true, names, ids);
    // An unknown kind, or ALSA when unavailable, leaves both lists empty.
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
