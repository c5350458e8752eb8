#pragma once

// The reader of the GameVoice headset: seven buttons, each with a light. It holds the headset while it is
// plugged in, reads the button reports on a thread of its own and hands every report to the engine's thread
// (IUiDispatcher::RunSync), where OnButton tells which buttons went down or up. Plugging the headset in
// checks it out when none is held; pulling it out stops the thread and lets the device go.
//
// Ownership: the dispatcher is not owned and must outlive the reader; the HID layer and the monitor are owned.
// Threading: create, call and destroy the reader on the engine's thread, the one the dispatcher runs its tasks
// on; OnButton runs there as well. Destruction never waits for that thread, so it may also happen inside a
// dispatched task, but not inside OnButton itself.

#include "base/Exception.h"
#include "input/HidDevices.h"
#include "input/UiDispatcher.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qb {

QB_DECLARE_EXCEPTION(EGameVoiceError, Exception);

constexpr std::uint16_t GameVoiceVendorId = 0x045E;
constexpr std::uint16_t GameVoiceProductId = 0x003B;
constexpr int GameVoiceButtons = 7;
// How long one wait of the reader's threads lasts: the longest a stop request goes unnoticed.
constexpr int GameVoiceWaitMs = 100;

// "GV_ALL" ... "GV_COMMAND" for buttons 0 to 6, "Unknown key" for anything else.
std::string GameVoiceButtonName(int button);

class TGameVoice;
using TGameVoiceButtonEvent = std::function<void(TGameVoice& sender, int button, bool pressed)>;

class TGameVoice {
public:
    // Raises EGameVoiceError "needed dll's for gamevoice not installed" when the HID layer or the device
    // monitor cannot be set up. Checks out a headset that is already plugged in.
    TGameVoice(IUiDispatcher& dispatcher, std::unique_ptr<IHidBackend> hid, std::unique_ptr<IHidMonitor> monitor,
               TGameVoiceButtonEvent onButton = {});
    // Stops both threads and lets the device go. Leaves the lights as they are: hand them back to the headset
    // first with SetPcControl(false).
    ~TGameVoice();
    TGameVoice(const TGameVoice&) = delete;
    TGameVoice& operator=(const TGameVoice&) = delete;

    // Stores the lights (bit 7 dropped) and sends them with the PcControl bit.
    void SetLights(std::uint8_t bits);
    // Stores whether the computer drives the lights and sends the lights with it.
    void SetPcControl(bool on);
    void SetOnButton(TGameVoiceButtonEvent onButton) { FOnButton = std::move(onButton); }

    std::uint8_t LightBits() const noexcept { return FLightBits; }
    std::uint8_t ButtonBits() const noexcept { return FButtonBits; }
    bool PcControl() const noexcept { return FPcControl; }
    // A headset is plugged in and checked out.
    bool HasDevice() const noexcept { return FDevice != nullptr; }

private:
    class TWorker;

    void CheckOut();
    void Release();
    void NewButtonBits(std::uint8_t bits);
    void DeviceFailed(const IHidDevice* device);
    void PlugEvent(const THidPlugEvent& event);
    void SendFeatureReport();

    IUiDispatcher& FDispatcher;
    std::unique_ptr<IHidBackend> FHid;
    std::shared_ptr<IHidMonitor> FMonitor;
    std::shared_ptr<IHidDevice> FDevice;
    std::uint8_t FLightBits = 0;
    std::uint8_t FButtonBits = 0;
    bool FPcControl = false;
    TGameVoiceButtonEvent FOnButton;
    std::unique_ptr<TWorker> FReceiveThread;
    std::unique_ptr<TWorker> FMonitorThread;
};

// A reader on hidapi and libudev.
std::unique_ptr<TGameVoice> CreateGameVoice(IUiDispatcher& dispatcher, TGameVoiceButtonEvent onButton);

} // namespace qb
