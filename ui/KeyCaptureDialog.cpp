#include "ui/KeyCaptureDialog.h"

#include "input/KeyCodes.h"
#include "input/KeyInterceptor.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <iterator>
#include <utility>

namespace qb {
namespace {

// Puts the remembered listener back when the wait ends, by whatever way it ends.
class TListenerRestore {
public:
    TListenerRestore(TClientKeyPressBase& engine, TKeyEventHandler& remembered, bool& waiting) noexcept
        : FEngine(engine), FRemembered(remembered), FWaiting(waiting) {}
    ~TListenerRestore() {
        FWaiting = false;
        FEngine.SetOnKeyEvent(std::move(FRemembered));
        FRemembered = nullptr;
    }
    TListenerRestore(const TListenerRestore&) = delete;
    TListenerRestore& operator=(const TListenerRestore&) = delete;

private:
    TClientKeyPressBase& FEngine;
    TKeyEventHandler& FRemembered;
    bool& FWaiting;
};

} // namespace

TfrmChooseKey::TfrmChooseKey(TClientKeyPressBase& engine, std::function<void(QWidget*)> center, QWidget* parent)
    : QDialog(parent), FEngine(engine), FCenter(std::move(center)) {
    setWindowTitle(tr("选择按键"));
    // No close button: the dialog ends with the key it waits for.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
    auto* layout = new QVBoxLayout(this);
    lbPrompt = new QLabel(tr("按下一个键 "), this);
    lbPrompt->setAlignment(Qt::AlignCenter);
    layout->addWidget(lbPrompt);
    setMinimumWidth(220);
}

bool TfrmChooseKey::ChooseKey() {
    FInputType = itNone;
    FKeyCode = 0;
    if (!FEngine.HasInterceptor()) return false;

    FRemembered = FEngine.OnKeyEvent();
    const TListenerRestore restore(FEngine, FRemembered, FWaiting);
    FWaiting = true;
    FEngine.SetOnKeyEvent(
        [this](TInputType inputType, std::uint8_t keyCode, bool pressed) { KeyEvent(inputType, keyCode, pressed); });
    if (FCenter) FCenter(this);
    // A key handled while the dialog was being placed has already ended the wait.
    if (FWaiting) exec();
    return FInputType != itNone;
}

void TfrmChooseKey::KeyEvent(TInputType inputType, std::uint8_t keyCode, bool pressed) {
    if (!pressed || !FWaiting) return;
    FWaiting = false;
    FInputType = inputType;
    FKeyCode = keyCode;
    // The engine calls a copy of this handler, so replacing it here is safe.
    FEngine.SetOnKeyEvent(FRemembered);
    if (isVisible()) accept();
}

bool TfrmChooseKey::ListensItself() const {
    const TKeyInterceptorBase* interceptor = FEngine.Interceptor();
    return FWaiting && interceptor != nullptr && !interceptor->ReportsEveryKey();
}

void TfrmChooseKey::keyPressEvent(QKeyEvent* event) {
    event->accept();
    if (!ListensItself() || event->isAutoRepeat()) return;
    // X11 and Wayland both number keys as the kernel does, plus 8.
    const int code = LinuxKeyToKeyCode(static_cast<int>(event->nativeScanCode()) - 8);
    if (code >= 0) KeyEvent(itKeyboard, static_cast<std::uint8_t>(code), true);
}

void TfrmChooseKey::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (!ListensItself()) return;
    // In the engine's order: left, right, middle, side.
    constexpr Qt::MouseButton Buttons[] = {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton, Qt::BackButton};
    int button = -1;
    for (int i = 0; i < static_cast<int>(std::size(Buttons)); ++i)
        if (event->button() == Buttons[i]) button = i;
    if (button >= 0) KeyEvent(itMouse, static_cast<std::uint8_t>(button), true);
}

void TfrmChooseKey::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && FActivationHook) FActivationHook(this);
}

} // namespace qb
