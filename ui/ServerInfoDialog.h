#pragma once

// The server's statistics, opened when the server answers a server-info request. The uptime goes on counting,
// one second per second, while the dialog is shown.
//
// Threading: user-interface thread only.

#include "protocol/CallbackRecords.h"
#include "ui/InfoDialog.h"

#include <QTimer>
#include <cstdint>
#include <functional>

class QLabel;
class QPushButton;

namespace qb {

class TfrmShowServerInfo final : public TInfoDialog {
    Q_OBJECT

public:
    explicit TfrmShowServerInfo(std::function<void(QWidget*)> center = {}, QWidget* parent = nullptr);

    // Fills the values from the record; the uptime starts again from the record's.
    void ShowInfo(const TCbServerInfo& info);
    // The main window's hook for the record: fills the values and runs the dialog modally (only refills when it is
    // already open).
    void Execute(const TCbServerInfo& info);

    // The uptime step; 1000 ms unless a test shortens it.
    void SetTickMs(int ms);
    // One timer tick: a second more of uptime.
    void Tick();
    std::uint64_t UptimeSeconds() const noexcept { return FUptime; }
    bool TimerActive() const { return FTimer.isActive(); }
    QPushButton* OkButton() const noexcept { return btnOk; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void ShowUptime();

    QTimer FTimer;
    std::uint64_t FUptime = 0; // seconds; wider than the record's so that it never wraps while counting
    QLabel* lbUptime = nullptr;
    QPushButton* btnOk = nullptr;
};

} // namespace qb
