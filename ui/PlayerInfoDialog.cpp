/*
 * Shows one player's connection-info record as caption/value rows in two group boxes. The
 * constructor adds every row through AddRow under its translated caption. ShowInfo later finds
 * each value label by that same translated caption and writes the formatted field into it. Execute
 * fills the values and runs the dialog modally unless it is already visible. The player's address
 * appears only when the server-admin callback returns true; otherwise a translated placeholder is
 * shown.
 */
#include "ui/PlayerInfoDialog.h"

#include "present/InfoViews.h"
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

// Untranslated keys shared by the constructor and ShowInfo; both pass them through tr, and the
// resulting text links a row to its value label.
constexpr char Nickname[] = QT_TRANSLATE_NOOP("qb::TfrmShowConnectionInfo", "昵     称:");
constexpr char LoginName[] = QT_TRANSLATE_NOOP("qb::TfrmShowConnectionInfo", "登 陆 名:");
constexpr char PlayerPrivileges[] = QT_TRANSLATE_NOOP("qb::TfrmShowConnectionInfo", "用户权限:");
constexpr char ChannelName[] = QT_TRANSLATE_NOOP("qb::TfrmShowConnectionInfo", "当前频道:");
constexpr char ChannelPrivileges[] = QT_TRANSLATE_NOOP("qb::TfrmShowConnectionInfo", "所在频道标志:");
constexpr char Version[] = QT_TRANSLATE_NOOP("qb::TfrmShowConnectionInfo", "客户端版本:");
constexpr char Platform[] = QT_TRANSLATE_NOOP("qb::TfrmShowConnectionInfo", "客户端系统:");
constexpr char Connected[] = QT_TRANSLATE_NOOP("qb::TfrmShowConnectionInfo", "已连接:");
constexpr char Ping[] = QT_TRANSLATE_NOOP("qb::TfrmShowConnectionInfo", "Ping:");
constexpr char Idle[] = QT_TRANSLATE_NOOP("qb::TfrmShowConnectionInfo", "空闲:");
constexpr char Loss[] = QT_TRANSLATE_NOOP("qb::TfrmShowConnectionInfo", "丢失包:");
constexpr char PacketsSent[] = QT_TRANSLATE_NOOP("qb::TfrmShowConnectionInfo", "服务器发送包:");
constexpr char BytesSent[] = QT_TRANSLATE_NOOP("qb::TfrmShowConnectionInfo", "服务器发送字节:");
constexpr char PacketsReceived[] = QT_TRANSLATE_NOOP("qb::TfrmShowConnectionInfo", "服务器接收包:");
constexpr char BytesReceived[] = QT_TRANSLATE_NOOP("qb::TfrmShowConnectionInfo", "服务器接收字节:");
constexpr char Address[] = QT_TRANSLATE_NOOP("qb::TfrmShowConnectionInfo", "客户端 IP:");

// Takes the length from the string itself rather than stopping at the first null byte.
QString Text(const std::string& utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

} // namespace

TfrmShowConnectionInfo::TfrmShowConnectionInfo(std::function<bool()> ownIsServerAdmin,
                                               std::function<void(QWidget*)> center, QWidget* parent)
    : TInfoDialog(std::move(center), parent), FOwnIsServerAdmin(std::move(ownIsServerAdmin)) {
    setWindowTitle(tr(" 连接信息"));
    auto* layout = new QVBoxLayout(this);

    auto* user = new QGroupBox(tr("  用户信息  "), this);
    auto* userGrid = new QGridLayout(user);
    // Rows are added in list order, so this order is the on-screen order.
    for (const char* caption :
         {Nickname, LoginName, PlayerPrivileges, ChannelName, ChannelPrivileges, Version, Platform})
        AddRow(userGrid, tr(caption));
    layout->addWidget(user);

    auto* connection = new QGroupBox(tr("  连接信息  "), this);
    auto* connectionGrid = new QGridLayout(connection);
    for (const char* caption :
         {Connected, Ping, Idle, Loss, PacketsSent, BytesSent, PacketsReceived, BytesReceived, Address})
        AddRow(connectionGrid, tr(caption));
    layout->addWidget(connection);

    btnOk = AddOkButton(layout, tr("确   认(&O)"));
}

void TfrmShowConnectionInfo::ShowInfo(const TCbPlayerConnectionInfo& info) {
    // Every value goes through this lambda, so each caption here must be one that the constructor
    // added.
    auto set = [this](const char* caption, const std::string& text) { ValueLabel(tr(caption))->setText(Text(text)); };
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
    // An empty callback counts as not admin; an empty result from ConnectionAddress shows the
    // translated placeholder in place of an address.
    const std::optional<std::string> address = ConnectionAddress(info, FOwnIsServerAdmin && FOwnIsServerAdmin());
    set(Address, address ? *address : tr("隐藏").toStdString());
}

// When the dialog is already open, the new record only replaces the shown values.
void TfrmShowConnectionInfo::Execute(const TCbPlayerConnectionInfo& info) {
    ShowInfo(info);
    if (isVisible()) return;
    btnOk->setFocus();
    RunModal();
}

} // namespace qb
