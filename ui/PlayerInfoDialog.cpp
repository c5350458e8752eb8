#include "ui/PlayerInfoDialog.h"

#include "ui/NumberFormats.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

namespace qb {

namespace {

const QString Nickname = QStringLiteral("昵     称:");
const QString LoginName = QStringLiteral("登 陆 名:");
const QString PlayerPrivileges = QStringLiteral("用户权限:");
const QString ChannelName = QStringLiteral("当前频道:");
const QString ChannelPrivileges = QStringLiteral("所在频道标志:");
const QString Version = QStringLiteral("客户端版本:");
const QString Platform = QStringLiteral("客户端系统:");
const QString Connected = QStringLiteral("已连接:");
const QString Ping = QStringLiteral("Ping:");
const QString Idle = QStringLiteral("空闲:");
const QString Loss = QStringLiteral("丢失包:");
const QString PacketsSent = QStringLiteral("服务器发送包:");
const QString BytesSent = QStringLiteral("服务器发送字节:");
const QString PacketsReceived = QStringLiteral("服务器接收包:");
const QString BytesReceived = QStringLiteral("服务器接收字节:");
const QString Address = QStringLiteral("客户端 IP:");

QString Text(const std::string& utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

} // namespace

TfrmShowConnectionInfo::TfrmShowConnectionInfo(std::function<bool()> ownIsServerAdmin,
                                               std::function<void(QWidget*)> center, QWidget* parent)
    : TInfoDialog(std::move(center), parent), FOwnIsServerAdmin(std::move(ownIsServerAdmin)) {
    setWindowTitle(QStringLiteral(" 连接信息"));
    auto* layout = new QVBoxLayout(this);

    auto* user = new QGroupBox(QStringLiteral("  用户信息  "), this);
    auto* userGrid = new QGridLayout(user);
    for (const QString* caption :
         {&Nickname, &LoginName, &PlayerPrivileges, &ChannelName, &ChannelPrivileges, &Version, &Platform})
        AddRow(userGrid, *caption);
    layout->addWidget(user);

    auto* connection = new QGroupBox(QStringLiteral("  连接信息  "), this);
    auto* connectionGrid = new QGridLayout(connection);
    for (const QString* caption :
         {&Connected, &Ping, &Idle, &Loss, &PacketsSent, &BytesSent, &PacketsReceived, &BytesReceived, &Address})
        AddRow(connectionGrid, *caption);
    layout->addWidget(connection);

    btnOk = AddOkButton(layout, QStringLiteral("确   认(&O)"));
}

void TfrmShowConnectionInfo::ShowInfo(const TCbPlayerConnectionInfo& info) {
    auto set = [this](const QString& caption, const std::string& text) { ValueLabel(caption)->setText(Text(text)); };
    set(Nickname, info.Nickname);
    set(LoginName, info.LoginName);
    set(PlayerPrivileges, PlayerPrivilegeList(info.PlayerPrivileges));
    set(ChannelName, info.ChannelName);
    set(ChannelPrivileges, ChannelPrivilegeList(info.ChannelPrivileges));
    set(Version, FormatVersion(info.ClientVersion));
    set(Platform, info.ClientPlatform);
    set(Connected, FormatDuration(info.ConnectedSeconds));
    set(Ping, FormatPing(info.Ping));
    set(Idle, FormatDuration(info.IdleSeconds));
    set(Loss, FormatLoss(info.PacketLoss));
    set(PacketsSent, FormatCount(info.PacketsSent));
    set(BytesSent, FormatBytes(info.BytesSent));
    set(PacketsReceived, FormatCount(info.PacketsReceived));
    set(BytesReceived, FormatBytes(info.BytesReceived));
    const bool showAddress = FOwnIsServerAdmin && FOwnIsServerAdmin();
    set(Address, showAddress ? info.IpAddress + ":" + std::to_string(info.Port) : std::string("隐藏"));
}

void TfrmShowConnectionInfo::Execute(const TCbPlayerConnectionInfo& info) {
    ShowInfo(info);
    if (isVisible()) return;
    btnOk->setFocus();
    RunModal();
}

} // namespace qb
