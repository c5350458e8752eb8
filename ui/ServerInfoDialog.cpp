/*
 * Fills the server-statistics dialog from a TCbServerInfo record and keeps its uptime counting.
 * The captions are marked once for translation and then used twice: as row labels in the
 * constructor and, translated again, as the argument to ValueLabel in ShowInfo to reach each row's
 * value. The uptime lives in FUptime, which each record resets and Tick advances on FTimer. The
 * timer runs only between showEvent and hideEvent.
 */
#include "ui/ServerInfoDialog.h"

#include "ui/NumberFormats.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <string>
#include <utility>

namespace qb {

namespace {

// Marked with the class's context and translated where they are used, so the constructor and
// ShowInfo pass the same translated text for each row.
constexpr char Uptime[] = QT_TRANSLATE_NOOP("qb::TfrmShowServerInfo", "   运行时间:");
constexpr char PacketsSent[] = QT_TRANSLATE_NOOP("qb::TfrmShowServerInfo", "服务器发送包:");
constexpr char BytesSent[] = QT_TRANSLATE_NOOP("qb::TfrmShowServerInfo", "服务器发送字节:");
constexpr char PacketsReceived[] = QT_TRANSLATE_NOOP("qb::TfrmShowServerInfo", "服务器接收包:");
constexpr char BytesReceived[] = QT_TRANSLATE_NOOP("qb::TfrmShowServerInfo", "服务器接收字节:");
constexpr char Version[] = QT_TRANSLATE_NOOP("qb::TfrmShowServerInfo", "服务器版本:");
constexpr char Users[] = QT_TRANSLATE_NOOP("qb::TfrmShowServerInfo", "在线用户数:");
constexpr char Logins[] = QT_TRANSLATE_NOOP("qb::TfrmShowServerInfo", "合计登陆数:");
constexpr char InSecond[] = QT_TRANSLATE_NOOP("qb::TfrmShowServerInfo", "输入带宽 (最后一秒):");
constexpr char OutSecond[] = QT_TRANSLATE_NOOP("qb::TfrmShowServerInfo", "输出带宽 (最后一秒):");
constexpr char InMinute[] = QT_TRANSLATE_NOOP("qb::TfrmShowServerInfo", "输入带宽 (最后一分):");
constexpr char OutMinute[] = QT_TRANSLATE_NOOP("qb::TfrmShowServerInfo", "输出带宽 (最后一分):");

} // namespace

TfrmShowServerInfo::TfrmShowServerInfo(std::function<void(QWidget*)> center, QWidget* parent)
    : TInfoDialog(std::move(center), parent) {
    setWindowTitle(tr(" @ 服务器信息"));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    // Only the uptime row's value label is kept, because the timer rewrites it; the other rows are
    // reached through their captions.
    lbUptime = AddRow(grid, tr(Uptime));
    for (const char* caption : {PacketsSent, BytesSent, PacketsReceived, BytesReceived, Version, Users, Logins,
                                InSecond, OutSecond, InMinute, OutMinute})
        AddRow(grid, tr(caption));
    layout->addLayout(grid);

    btnOk = AddOkButton(layout, tr(" 确  定(&O)"));

    // One tick per second adds one second of uptime; SetTickMs can change the step.
    FTimer.setInterval(1000);
    connect(&FTimer, &QTimer::timeout, this, &TfrmShowServerInfo::Tick);
}

void TfrmShowServerInfo::ShowInfo(const TCbServerInfo& info) {
    auto set = [this](const char* caption, const std::string& text) {
        ValueLabel(tr(caption))->setText(QString::fromStdString(text));
    };
    // The record's uptime replaces the local count, which drops the ticks counted since the last
    // record.
    FUptime = info.UptimeSeconds;
    ShowUptime();
    set(PacketsSent, FormatCount(info.PacketsSent));
    set(BytesSent, FormatBytes(info.BytesSent));
    set(PacketsReceived, FormatCount(info.PacketsReceived));
    set(BytesReceived, FormatBytes(info.BytesReceived));
    set(Version, FormatVersion(info.ServerVersion));
    set(Users, std::to_string(info.CurrentUsers));
    set(Logins, std::to_string(info.TotalLogins));
    set(InSecond, FormatRate(info.InBandwidthLastSecond));
    set(OutSecond, FormatRate(info.OutBandwidthLastSecond));
    set(InMinute, FormatRate(info.InBandwidthLastMinute));
    set(OutMinute, FormatRate(info.OutBandwidthLastMinute));
    // A fresh record restarts the second, so the first tick comes a full second after it.
    if (FTimer.isActive()) FTimer.start();
}

void TfrmShowServerInfo::Execute(const TCbServerInfo& info) {
    ShowInfo(info);
    // A record that arrives while the dialog is open only refreshes the values, and RunModal is
    // not entered a second time.
    if (isVisible()) return;
    btnOk->setFocus();
    RunModal();
}

void TfrmShowServerInfo::SetTickMs(int ms) {
    // A zero or negative step becomes 1 ms.
    FTimer.setInterval(ms > 0 ? ms : 1);
}

void TfrmShowServerInfo::Tick() {
    ++FUptime;
    ShowUptime();
}

void TfrmShowServerInfo::ShowUptime() {
    lbUptime->setText(QString::fromStdString(FormatDuration(FUptime)));
}

void TfrmShowServerInfo::showEvent(QShowEvent* event) {
    TInfoDialog::showEvent(event);
    // Starting on show means the uptime advances only while the dialog is visible; when hidden it
    // keeps its last value until the next record.
    FTimer.start();
}

void TfrmShowServerInfo::hideEvent(QHideEvent* event) {
    // Stopped before the base class hides the dialog, so no tick lands on a hidden dialog.
    FTimer.stop();
    TInfoDialog::hideEvent(event);
}

} // namespace qb
