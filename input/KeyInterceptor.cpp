/*
 * Forwards key and button changes from any reader thread to the engine's thread, waiting until
 * each has been handled. There the engine first updates its stored state and handles the event
 * only when that state actually changed.
 */
#include "input/KeyInterceptor.h"

#include "input/ClientKeyPressBase.h"
#include "input/UiDispatcher.h"

namespace qb {

TKeyInterceptorBase::~TKeyInterceptorBase() = default;

void TKeyInterceptorBase::KeyChanged(int keyCode, bool pressed) {
    // Out-of-range codes are dropped before the cast to uint8_t, which would otherwise wrap, so
    // 300 would become 44.
    if (keyCode < 0 || keyCode >= static_cast<int>(KeyStateCount)) return;
    const auto code = static_cast<std::uint8_t>(keyCode);
    FDispatcher.RunSync([this, code, pressed] {
        if (FEngine.ChangeKeyState(code, pressed)) FEngine.HandleKeyEvent(itKeyboard, code, pressed);
    });
}

void TKeyInterceptorBase::MouseButtonChanged(int button, bool pressed) {
    if (button < 0 || button >= static_cast<int>(MouseStateCount)) return;
    const auto code = static_cast<std::uint8_t>(button);
    FDispatcher.RunSync([this, code, pressed] {
        if (FEngine.ChangeMouseState(code, pressed)) FEngine.HandleKeyEvent(itMouse, code, pressed);
    });
}

} // namespace qb
