/*
 * Shows the own connection's packet and byte counters and its last-second and last-minute rates in
 * two groups of labels. Every Refresh reads the statistics callback once, whether it is called by
 * Execute, by the timer or directly. showEvent starts the timer and hideEvent stops it, so a
 * hidden dialog never polls.
 */
#include "ui/LocalConnectionDialog.h"

#include "ui/NumberFormats.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdint>
#include <utility>

namespace qb {

namespace {

// The buffer's counters are signed; a negative one (never expected) reads as 0 rather than a huge number.
std::uint64_t Unsigned(std::int64_t n) {
    return n > 0 ? static_cast<std::uint64_t>(n) : 0;
}

QString Text(const std::string& s) {
    return QString::fromStdString(s);
}

} // namespace

TfrmShowLocalConnection::TfrmShowLocalConnection(std::function<TBufferStatistics()> statistics,
                                                 std::function<void(QWidget*)> center, QWidget* parent)
    : TInfoDialog(std::move(center), parent), FStatistics(std::move(statistics)) {
    setWindowTitle(tr(" 本机连接状态 "));
    auto* layout = new QVBoxLayout(this);

    auto* counts = new QGroupBox(tr("  统  计  "), this);
    auto* countGrid = new QGridLayout(counts);
    lbPacketsSent = AddRow(countGrid, tr("发送包:"), true);
    lbBytesSent = AddRow(countGrid, tr("发送字节:"), true);
    lbPacketsReceived = AddRow(countGrid, tr("接收包:"), true);
    lbBytesReceived = AddRow(countGrid, tr("接收字节:"), true);
    layout->addWidget(counts);

    auto* rates = new QGroupBox(tr(" 带  宽 "), this);
    auto* rateGrid = new QGridLayout(rates);
    // The caption label goes at rowCount(), the next free row, and spans both columns, so each in
    // and out pair sits under its own caption.
    rateGrid->addWidget(new QLabel(tr("最后一秒"), this), rateGrid->rowCount(), 0, 1, 2);
    lbInNow = AddRow(rateGrid, tr("进:"), true);
    lbOutNow = AddRow(rateGrid, tr("出:"), true);
    rateGrid->addWidget(new QLabel(tr("最后一分"), this), rateGrid->rowCount(), 0, 1, 2);
    lbInMinute = AddRow(rateGrid, tr("进:"), true);
    lbOutMinute = AddRow(rateGrid, tr("出:"), true);
    layout->addWidget(rates);

    btnOk = AddOkButton(layout, tr("确  定(&O)"));

    // Only the interval is set here; the timer starts in showEvent.
    FTimer.setInterval(RefreshMs);
    connect(&FTimer, &QTimer::timeout, this, &TfrmShowLocalConnection::Refresh);
}

void TfrmShowLocalConnection::Execute() {
    // Refreshing first puts current values in the labels before the dialog appears. When the
    // dialog is already visible, that refresh is all it does and no second modal loop starts.
    Refresh();
    if (isVisible()) return;
    btnOk->setFocus();
    RunModal();
}

void TfrmShowLocalConnection::Refresh() {
    // An empty callback shows every label as zero.
    const TBufferStatistics s = FStatistics ? FStatistics() : TBufferStatistics{};
    lbPacketsSent->setText(Text(FormatCount(Unsigned(s.PacketsSent))));
    lbBytesSent->setText(Text(FormatBytes(Unsigned(s.BytesSent))));
    lbPacketsReceived->setText(Text(FormatCount(Unsigned(s.PacketsReceived))));
    lbBytesReceived->setText(Text(FormatBytes(Unsigned(s.BytesReceived))));
    lbInNow->setText(Text(FormatRate(s.InCurrent)));
    lbOutNow->setText(Text(FormatRate(s.OutCurrent)));
    lbInMinute->setText(Text(FormatRate(s.InAverage)));
    lbOutMinute->setText(Text(FormatRate(s.OutAverage)));
}

void TfrmShowLocalConnection::SetRefreshMs(int ms) {
    // A zero or negative interval becomes 1 ms, e.g. SetRefreshMs(0) polls every millisecond
    // rather than each time the event loop is idle.
    FTimer.setInterval(ms > 0 ? ms : 1);
}

void TfrmShowLocalConnection::showEvent(QShowEvent* event) {
    TInfoDialog::showEvent(event);
    FTimer.start();
}

void TfrmShowLocalConnection::hideEvent(QHideEvent* event) {
    // Stopped before the base class hides, so no refresh runs on a hidden dialog.
    FTimer.stop();
    TInfoDialog::hideEvent(event);
}

} // namespace qb
