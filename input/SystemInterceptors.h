#pragma once

// The interceptors of this system, for the engine's factory: kind 1 reads the kernel's input devices (evdev),
// kind 2 the X server's raw input events (XInput 2). Both report every key and mouse button change to the
// engine through the dispatcher; repeats of held keys are filtered by the engine's comparison.
//
// Ownership: the engine owns the interceptor. Destroy it from a thread that is not the dispatcher's target
// while a report may be waiting there (the readers' destructors wait for their threads).

#include "input/KeyInterceptor.h"
#include "input/LinuxKeyPress.h"
#include "input/XInputReader.h"

#include <filesystem>
#include <memory>
#include <string>

namespace qb {

class TEvdevReaderThread;

// The name of a key or mouse button by the kernel's key names, as readers without names of their own give it.
std::string LinuxInputKeyName(TInputType inputType, std::uint8_t keyCode);

class TEvdevKeyInterceptor final : public TKeyInterceptorBase {
public:
    // EEvdevError when the device folder cannot be watched.
    TEvdevKeyInterceptor(TClientKeyPressBase& engine, IUiDispatcher& dispatcher,
                         const std::filesystem::path& dir = "/dev/input");
    ~TEvdevKeyInterceptor() override;
    int Kind() const noexcept override { return InterceptorEvdev; }
    std::string GetKeyName(TInputType inputType, std::uint8_t keyCode) override;
    std::optional<THeldInput> HeldAtStart() const override;

private:
    std::unique_ptr<TEvdevReaderThread> FReader;
};

class TXInputKeyInterceptor final : public TKeyInterceptorBase {
public:
    // Raises when there is no display, no XInput 2 or another process holds the hot keys.
    TXInputKeyInterceptor(TClientKeyPressBase& engine, IUiDispatcher& dispatcher, TXInputReaderOptions options = {});
    ~TXInputKeyInterceptor() override;
    int Kind() const noexcept override { return InterceptorXInput; }
    std::string GetKeyName(TInputType inputType, std::uint8_t keyCode) override;
    std::optional<THeldInput> HeldAtStart() const override;

private:
    std::unique_ptr<TXInputReader> FReader;
};

// The headset factory for TLinuxKeyPress: the GameVoice reader on hidapi, its buttons reported through
// `dispatcher` (which must outlive every headset it makes).
THeadsetFactory SystemHeadsetFactory(IUiDispatcher& dispatcher);

// The factory for TLinuxKeyPress: kind 1 evdev (when no input device can be read, the X server's events
// instead, and the user is told EvdevUnavailableMessage()), kind 2 XInput, anything else none.
TInterceptorFactory SystemInterceptorFactory();

} // namespace qb
