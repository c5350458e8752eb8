#pragma once

// The reconnect dialog: after a lost connection with auto-reconnect it counts down from 10 seconds, reconnects at 0
// and counts down again after every failed attempt, until an attempt succeeds or the user cancels.
//
// Threading: user-interface thread only.

#include <QDialog>
#include <QTimer>
#include <functional>

class QLabel;
class QPushButton;

namespace qb {

constexpr int ReconnectSeconds = 10;

class TfrmReconnect final : public QDialog {
    Q_OBJECT

public:
    // `connect` makes one reconnect attempt and reports whether it succeeded. `center` places the dialog just
    // before it is shown; it may be empty.
    explicit TfrmReconnect(std::function<bool()> connect, std::function<void(QWidget*)> center = {},
                           QWidget* parent = nullptr);

    // Counts down and reconnects until an attempt succeeds or the user cancels. The timer is stopped before an
    // attempt and on every return; an exception from `connect` passes through with the timer stopped.
    void Execute();

    // The countdown step; 1000 ms unless a test shortens it.
    void SetTickMs(int ms) { FTickMs = ms; }
    // One timer tick: a second less (not below 0); at 0 the dialog closes as confirmed.
    void Tick();

    int Remaining() const noexcept { return FRemaining; }
    QString Text() const;
    bool TimerActive() const { return FTimer.isActive(); }
    QPushButton* CancelButton() const noexcept { return btnCancel; }

private:
    void ShowRemaining();

    std::function<bool()> FConnect;
    std::function<void(QWidget*)> FCenter;
    QTimer FTimer;
    int FTickMs = 1000;
    int FRemaining = ReconnectSeconds;
    QLabel* lbText = nullptr;
    QPushButton* btnCancel = nullptr;
};

} // namespace qb
