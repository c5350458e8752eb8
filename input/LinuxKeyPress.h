#pragma once

// The program's hot-key engine: the engine of ClientKeyPressBase.h plus the choice of the keyboard and mouse
// interceptor and the GameVoice headset's seven buttons. The interceptors and the headset reader are made by
// factories the program hands in, so that the engine knows no device layer (and tests put fakes there).
//
// Threading: as the base engine, everything runs on the engine's thread; the interceptors use the dispatcher
// given here, and the headset reader calls its button callback on the engine's thread. Whatever frees a reader
// here drops the dispatcher's waiting reports first, since the reader's thread may wait in one of them while
// this thread waits for that thread to end.
// Ownership: owns the interceptor and the headset reader; the dispatcher, client and action target outlive it.

#include "input/ClientKeyPressBase.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qb {

class IUiDispatcher;

// Kinds of AssignInterceptor.
constexpr int InterceptorEvdev = 1;  // the kernel's input devices
constexpr int InterceptorXInput = 2; // the X server's raw input events
constexpr int InterceptorPortal = 3; // the desktop's global-shortcut portal

// Makes the interceptor of `kind` (1 to 3) for `engine`, reporting through `dispatcher`; raises when it cannot
// be set up. A null result leaves the engine without an interceptor.
using TInterceptorFactory = std::function<std::unique_ptr<TKeyInterceptorBase>(int kind, TClientKeyPressBase& engine,
                                                                               IUiDispatcher& dispatcher)>;

// The open headset reader as the engine uses it.
class IHeadset {
public:
    virtual ~IHeadset() = default;
    // The button bits of the last input report, bit n for button n.
    virtual std::uint8_t ButtonBits() const = 0;
    virtual void SetLights(std::uint8_t bits) = 0;
    // On: the computer drives the lights; off hands them back to the headset.
    virtual void SetPcControl(bool on) = 0;
};

// A headset button (0 to 6) went down or up; called on the engine's thread.
using THeadsetButtonHandler = std::function<void(int button, bool pressed)>;
// Opens the headset reader with `onButton` as its button callback; raises when that is not possible.
using THeadsetFactory = std::function<std::unique_ptr<IHeadset>(THeadsetButtonHandler onButton)>;

constexpr std::size_t GameVoiceButtonCount = 7;

class TLinuxKeyPress : public TClientKeyPressBase {
public:
    TLinuxKeyPress(ISession& client, IUiDispatcher& dispatcher, TInterceptorFactory interceptors,
                   THeadsetFactory headsets = {}, IKeyActionTarget* actions = nullptr);
    // The interceptor goes first, then the headset reader, which gets its lights back.
    ~TLinuxKeyPress() override;

    // Frees the current interceptor; kinds 1 to 3 then make a new one, any other kind leaves none. A failure
    // is logged and reported (KeyErrors.h); the engine then has no interceptor.
    void AssignInterceptor(int kind) override;
    // The end of hot keys when the program closes: frees the interceptor and the headset reader for good, so
    // that neither AssignInterceptor nor SetGameVoiceSupport makes a new one. The engine itself stays usable
    // (bindings, names, saving) for the dialogs that refer to it until its owner goes.
    void Shutdown() noexcept;
    bool IsShutDown() const noexcept { return FShutDown; }
    // Headset buttons 0 to 6 are "GV_ALL", "GV_TEAM", "GV_1" to "GV_4", "GV_COMMAND".
    std::string GetKeyName(TInputType inputType, std::uint8_t keyCode) override;
    bool GetKeyState(TInputType inputType, std::uint8_t keyCode) override;

    // Off frees an open reader (its errors ignored). On keeps an open reader, else opens one and gives the
    // computer the lights; when that fails there is no reader and nothing is reported.
    void SetGameVoiceSupport(bool enable);
    bool HasGameVoice() const noexcept { return FGameVoice != nullptr; }
    IHeadset* GameVoice() const noexcept { return FGameVoice.get(); }

    // The headset's button callback: a changed button updates the lights and is handled as a key event.
    void GameVoiceButton(int button, bool pressed);

private:
    void ReleaseInputs() noexcept;
    void FreeGameVoice() noexcept;

    IUiDispatcher& FDispatcher;
    TInterceptorFactory FInterceptorFactory;
    THeadsetFactory FHeadsetFactory;
    std::unique_ptr<IHeadset> FGameVoice;
    std::array<bool, GameVoiceButtonCount> FGameVoiceStates{};
    bool FShutDown = false;
};

} // namespace qb
