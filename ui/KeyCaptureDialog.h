#pragma once

// The key capture dialog ("选择按键"): waits for the first press of a key, a mouse button or a headset button
// as the hot-key engine reports it, and hands back its input type and code. While it waits it is the engine's
// key-event listener; the listener it replaced is back when ChooseKey returns, however the dialog ended (a
// captured key, a close by the window manager, an exception). Where the interceptor hears only what is bound (the
// desktop portal), the dialog takes the keys and mouse buttons pressed on itself instead.
//
// Threading: user-interface thread only, which is the engine's thread.
// Ownership: the engine is not owned and must outlive the dialog.

#include "input/ClientKeyPressBase.h"

#include <QDialog>
#include <cstdint>
#include <functional>

class QLabel;

namespace qb {

class TfrmChooseKey final : public QDialog {
    Q_OBJECT

public:
    // `center` places the dialog just before it is shown; it may be empty.
    explicit TfrmChooseKey(TClientKeyPressBase& engine, std::function<void(QWidget*)> center = {},
                           QWidget* parent = nullptr);

    // Waits for a key; true when one was captured. Without an interceptor nothing could arrive, so it returns
    // at once with nothing. InputType and KeyCode read itNone and 0 when nothing was captured.
    bool ChooseKey();
    TInputType InputType() const noexcept { return FInputType; }
    std::uint8_t KeyCode() const noexcept { return FKeyCode; }

    // Called whenever the dialog is activated or deactivated, to re-apply the always-on-top option.
    void SetActivationHook(std::function<void(QWidget*)> hook) { FActivationHook = std::move(hook); }

    QLabel* PromptLabel() const noexcept { return lbPrompt; }

protected:
    void changeEvent(QEvent* event) override;
    // Keys reach the dialog through the engine; Escape and Enter must be captured, not close it.
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void KeyEvent(TInputType inputType, std::uint8_t keyCode, bool pressed);
    // Whether the dialog must hear keys itself, the engine's interceptor not reporting them.
    bool ListensItself() const;

    TClientKeyPressBase& FEngine;
    std::function<void(QWidget*)> FCenter;
    std::function<void(QWidget*)> FActivationHook;
    TKeyEventHandler FRemembered; // the engine's listener while the dialog waits
    bool FWaiting = false;
    TInputType FInputType = itNone;
    std::uint8_t FKeyCode = 0;

    QLabel* lbPrompt = nullptr;
};

} // namespace qb
