#pragma once

// The own connection's traffic counters and rates, refreshed every 250 ms while shown.
//
// Threading: user-interface thread only; the statistics source is called on it.

#include "protocol/CustomPacketBuffer.h"
#include "ui/InfoDialog.h"

#include <QTimer>
#include <functional>

class QLabel;
class QPushButton;

namespace qb {

class TfrmShowLocalConnection final : public TInfoDialog {
    Q_OBJECT

public:
    static constexpr int RefreshMs = 250;

    // `statistics` gives the client's current counters and rates (the client's GetStatistics); empty reads as all
    // zero.
    explicit TfrmShowLocalConnection(std::function<TBufferStatistics()> statistics,
                                     std::function<void(QWidget*)> center = {}, QWidget* parent = nullptr);

    // The main window's hook for the action: shows the current values and runs the dialog modally.
    void Execute();
    // Reads the statistics and shows them (the timer's step).
    void Refresh();
    void SetRefreshMs(int ms);
    bool TimerActive() const { return FTimer.isActive(); }

    QLabel* PacketsSentLabel() const noexcept { return lbPacketsSent; }
    QLabel* BytesSentLabel() const noexcept { return lbBytesSent; }
    QLabel* PacketsReceivedLabel() const noexcept { return lbPacketsReceived; }
    QLabel* BytesReceivedLabel() const noexcept { return lbBytesReceived; }
    QLabel* InNowLabel() const noexcept { return lbInNow; }
    QLabel* OutNowLabel() const noexcept { return lbOutNow; }
    QLabel* InMinuteLabel() const noexcept { return lbInMinute; }
    QLabel* OutMinuteLabel() const noexcept { return lbOutMinute; }
    QPushButton* OkButton() const noexcept { return btnOk; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::function<TBufferStatistics()> FStatistics;
    QTimer FTimer;
    QLabel* lbPacketsSent = nullptr;
    QLabel* lbBytesSent = nullptr;
    QLabel* lbPacketsReceived = nullptr;
    QLabel* lbBytesReceived = nullptr;
    QLabel* lbInNow = nullptr;
    QLabel* lbOutNow = nullptr;
    QLabel* lbInMinute = nullptr;
    QLabel* lbOutMinute = nullptr;
    QPushButton* btnOk = nullptr;
};

} // namespace qb
