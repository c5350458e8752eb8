/*
 * Adds to the base hot-key engine an interceptor chosen by kind and an optional GameVoice headset,
 * both built by factories given at construction. Each path that frees a reader does so while a
 * dispatcher drop is held, so a reader thread waiting in RunSync is not joined while it waits for
 * this thread. Headset reports come through GameVoiceButton, which keeps FGameVoiceStates for
 * GetKeyState and passes changes to HandleKeyEvent. Once Shutdown has set FShutDown, neither
 * factory is called again.
 */
#include "input/LinuxKeyPress.h"

#include "base/LogFile.h"
#include "input/GameVoice.h"
#include "input/KeyErrors.h"
#include "input/KeyInterceptor.h"
#include "input/UiDispatcher.h"

#include <string_view>
#include <utility>

namespace qb {

TLinuxKeyPress::TLinuxKeyPress(ISession& client, IUiDispatcher& dispatcher, TInterceptorFactory interceptors,
                               THeadsetFactory headsets, IKeyActionTarget* actions)
    : TClientKeyPressBase(client, actions), FDispatcher(dispatcher), FInterceptorFactory(std::move(interceptors)),
      FHeadsetFactory(std::move(headsets)) {}

TLinuxKeyPress::~TLinuxKeyPress() {
    ReleaseInputs();
}

void TLinuxKeyPress::ReleaseInputs() noexcept {
    // One drop spans both releases; FreeGameVoice opens its own inside it, which works because
    // drops nest.
    const IUiDispatcher::TDropScope drop(FDispatcher);
    ReleaseInterceptor();
    FreeGameVoice();
}

void TLinuxKeyPress::Shutdown() noexcept {
    // Set first, so later AssignInterceptor and SetGameVoiceSupport calls return before reaching
    // their factories.
    FShutDown = true;
    ReleaseInputs();
}

void TLinuxKeyPress::AssignInterceptor(int kind) {
    {
        // Only the old reader's reports are dropped: the new one's are changes from what it finds down.
        const IUiDispatcher::TDropScope drop(FDispatcher);
        ReleaseInterceptor();
    }
    // The old interceptor is gone in every case; a kind such as 0 or 4, a missing factory or a
    // shut-down engine ends here with none.
    if (FShutDown || (kind != InterceptorEvdev && kind != InterceptorXInput && kind != InterceptorPortal) ||
        !FInterceptorFactory)
        return;
    try {
        SetInterceptor(FInterceptorFactory(kind, *this, FDispatcher));
    } catch (const std::exception& e) {
        LogException("TWindowsKeyPress.AssignInterceptor", e);
        ReportKeyError(e.what());
    }
}

std::string TLinuxKeyPress::GetKeyName(TInputType inputType, std::uint8_t keyCode) {
    if (inputType == itGameVoice) return GameVoiceButtonName(keyCode);
    return TClientKeyPressBase::GetKeyName(inputType, keyCode);
}

bool TLinuxKeyPress::GetKeyState(TInputType inputType, std::uint8_t keyCode) {
    // Codes 7 and up read as released rather than indexing past the array.
    if (inputType == itGameVoice) return keyCode < GameVoiceButtonCount && FGameVoiceStates[keyCode];
    return TClientKeyPressBase::GetKeyState(inputType, keyCode);
}

void TLinuxKeyPress::SetGameVoiceSupport(bool enable) {
    if (!enable) {
        FreeGameVoice();
        return;
    }
    // An open reader is kept, so turning support on twice opens one reader.
    if (FShutDown || FGameVoice || !FHeadsetFactory) return;
    try {
        auto headset = FHeadsetFactory([this](int button, bool pressed) { GameVoiceButton(button, pressed); });
        if (!headset) return;
        headset->SetPcControl(true);
        // Stored only after SetPcControl succeeded: a throw there destroys the local reader and
        // HasGameVoice stays false.
        FGameVoice = std::move(headset);
    } catch (...) {
        // Missing headset support only shows as the option reading off afterwards.
    }
}

void TLinuxKeyPress::FreeGameVoice() noexcept {
    if (!FGameVoice) return;
    const IUiDispatcher::TDropScope drop(FDispatcher);
    try {
        FGameVoice->SetPcControl(false);
    } catch (...) {
        // The headset may be gone already; the reader is freed all the same.
    }
    // Reset while the drop is held, so a report the reader's thread waits in returns before the
    // reader goes.
    FGameVoice.reset();
}

void TLinuxKeyPress::GameVoiceButton(int button, bool pressed) {
    if (button < 0 || button >= static_cast<int>(GameVoiceButtonCount)) return;
    const auto index = static_cast<std::size_t>(button);
    // A repeated down or up leaves the lights and the engine untouched.
    if (FGameVoiceStates[index] == pressed) return;
    FGameVoiceStates[index] = pressed;
    if (FGameVoice) {
        try {
            FGameVoice->SetLights(FGameVoice->ButtonBits());
        } catch (const std::exception& e) {
            // Lights are a courtesy; the button still counts.
            LogException("TLinuxKeyPress.GameVoiceButton", e);
        }
    }
    // Exact after the range check: button 3 becomes itGameVoice key code 3.
    HandleKeyEvent(itGameVoice, static_cast<std::uint8_t>(button), pressed);
}

} // namespace qb
