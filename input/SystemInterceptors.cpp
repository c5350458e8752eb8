/*
 * Builds the system readers behind the engine's two factories: an evdev and an XInput interceptor,
 * each owning a reader whose key and button callbacks go to the interceptor base's KeyChanged and
 * MouseButtonChanged, and a GameVoice headset wrapping its reader behind IHeadset.
 * SystemInterceptorFactory maps kinds to interceptors and turns an evdev request into XInput when
 * no device can be read. Evdev key names come from the kernel's names, XInput's from the reader's
 * copy of the X keymap.
 */
#include "input/SystemInterceptors.h"

#include "base/LogFile.h"
#include "input/EvdevDevices.h"
#include "input/EvdevReaderThread.h"
#include "input/GameVoice.h"
#include "input/KeyCodes.h"
#include "input/KeyErrors.h"
#include "input/XInputReader.h"

namespace qb {

namespace {

std::string MouseButtonName(std::uint8_t button, int highest) {
    // With highest 4, button 4 gives "Mouse btn 4" and 5 gives "Unknown key".
    return button <= highest ? "Mouse btn " + std::to_string(button) : "Unknown key";
}

class TGameVoiceHeadset final : public IHeadset {
public:
    TGameVoiceHeadset(IUiDispatcher& dispatcher, THeadsetButtonHandler onButton)
        : FReader(CreateGameVoice(dispatcher, [onButton = std::move(onButton)](TGameVoice&, int button, bool pressed) {
              // An empty handler is allowed; reports are then dropped.
              if (onButton) onButton(button, pressed);
          })) {}
    std::uint8_t ButtonBits() const override { return FReader->ButtonBits(); }
    void SetLights(std::uint8_t bits) override { FReader->SetLights(bits); }
    void SetPcControl(bool on) override { FReader->SetPcControl(on); }

private:
    std::unique_ptr<TGameVoice> FReader;
};

} // namespace

THeadsetFactory SystemHeadsetFactory(IUiDispatcher& dispatcher) {
    // The dispatcher is captured by reference, so it must outlive the factory and every headset it
    // makes.
    return [&dispatcher](THeadsetButtonHandler onButton) -> std::unique_ptr<IHeadset> {
        return std::make_unique<TGameVoiceHeadset>(dispatcher, std::move(onButton));
    };
}

TEvdevKeyInterceptor::TEvdevKeyInterceptor(TClientKeyPressBase& engine, IUiDispatcher& dispatcher,
                                           const std::filesystem::path& dir)
    : TKeyInterceptorBase(engine, dispatcher) {
    TEvdevSource source;
    source.Dir = dir;
    // The callbacks capture this and start arriving once the reader runs; a throw here ends
    // construction with no interceptor.
    FReader = std::make_unique<TEvdevReaderThread>(
        [this](int key, bool pressed) { KeyChanged(key, pressed); },
        [this](int button, bool pressed) { MouseButtonChanged(button, pressed); }, source);
}

TEvdevKeyInterceptor::~TEvdevKeyInterceptor() {
    // Ends the reader, and the thread that calls KeyChanged, in the destructor body, before the
    // interceptor's base part is torn down.
    FReader.reset();
}

std::optional<THeldInput> TEvdevKeyInterceptor::HeldAtStart() const {
    return FReader->HeldAtStart();
}

std::string LinuxInputKeyName(TInputType inputType, std::uint8_t keyCode) {
    if (inputType == itKeyboard) {
        // Engine codes go through the kernel's key numbers first; codes with no kernel key give
        // "Unknown key".
        const int linuxCode = KeyCodeToLinuxKey(keyCode);
        return linuxCode < 0 ? "Unknown key" : LinuxKeyName(linuxCode);
    }
    // Mouse buttons 0 to 4 get names here, while XInput's ButtonName stops at 2.
    if (inputType == itMouse) return MouseButtonName(keyCode, 4);
    return "Unknown key";
}

std::string TEvdevKeyInterceptor::GetKeyName(TInputType inputType, std::uint8_t keyCode) {
    return LinuxInputKeyName(inputType, keyCode);
}

TXInputKeyInterceptor::TXInputKeyInterceptor(TClientKeyPressBase& engine, IUiDispatcher& dispatcher,
                                             TXInputReaderOptions options)
    : TKeyInterceptorBase(engine, dispatcher) {
    FReader = std::make_unique<TXInputReader>([this](int key, bool pressed) { KeyChanged(key, pressed); },
                                              [this](int button, bool pressed) { MouseButtonChanged(button, pressed); },
                                              options);
}

TXInputKeyInterceptor::~TXInputKeyInterceptor() {
    FReader.reset();
}

std::optional<THeldInput> TXInputKeyInterceptor::HeldAtStart() const {
    return FReader->HeldAtStart();
}

std::string TXInputKeyInterceptor::GetKeyName(TInputType inputType, std::uint8_t keyCode) {
    // Names come from the reader's copy of the X keymap, so they follow the current layout.
    if (inputType == itKeyboard) return FReader->KeyName(keyCode);
    if (inputType == itMouse) return TXInputReader::ButtonName(keyCode);
    return "Unknown key";
}

TInterceptorFactory SystemInterceptorFactory() {
    return
        [](int kind, TClientKeyPressBase& engine, IUiDispatcher& dispatcher) -> std::unique_ptr<TKeyInterceptorBase> {
            if (kind == InterceptorEvdev) {
                // Checked before construction, so an unreadable device set falls back to XInput; a
                // throw from the constructor still reaches AssignInterceptor.
                if (EvdevAvailable()) return std::make_unique<TEvdevKeyInterceptor>(engine, dispatcher);
                // No readable input device: the X server's events still work, and the user learns how to get more.
                Log(lvWarning, lcAll, "TLinuxKeyPress.AssignInterceptor", EvdevUnavailableMessage());
                // Reported although a working interceptor is returned.
                ReportKeyError(EvdevUnavailableMessage());
                return std::make_unique<TXInputKeyInterceptor>(engine, dispatcher);
            }
            if (kind == InterceptorXInput) return std::make_unique<TXInputKeyInterceptor>(engine, dispatcher);
            // The portal kind and any other kind get null here.
            return nullptr;
        };
}

} // namespace qb
