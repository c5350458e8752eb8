/*
 * Maps each presenter message id to a source text and the context it is translated under, in one
 * constexpr table where entry i must hold id i, checked at compile time. MessageText(id) looks the
 * entry up and either runs it through QCoreApplication::translate with its context and
 * disambiguation or returns the UTF-8 source unchanged. MessageText(id, args) then fills %1 to %3
 * in a single QString::arg call; each argument is raw UTF-8 text or another message id resolved
 * the same way. MessageLineText sends refused commands to ResultMessage by their code instead, and
 * LineQColor turns a line colour into a QColor.
 */
#include "ui/MessageTexts.h"

#include "ui/CoreTexts.h"
#include "ui/RichText.h"

#include <QCoreApplication>
#include <array>
#include <string>

namespace qb {

namespace {

// The main window's context: these lines have always been its own texts.
constexpr char Context[] = "qb::TMainForm";
// InfoUnknown and ServerTypeUnknown have the same source text; this second context lets a
// translation give the server-type word a different rendering from the information label.
constexpr char ServerTypeContext[] = "qb::ServerType";

// One table row. Context defaults to the main window's context, so only ServerTypeEntry has to
// name another one.
struct TMessageEntry {
    TMessageId Id;
    const char* Source;
    const char* Comment;
    bool Translated; // false: shown as written in every language
    const char* Context = qb::Context;
};

using M = TMessageId;

// A translated row under the main window's context, with an optional disambiguation that becomes
// the third argument of translate.
constexpr TMessageEntry Entry(M id, const char* source, const char* comment = nullptr) {
    return {id, source, comment, true};
}
constexpr TMessageEntry ServerTypeEntry(M id, const char* source) {
    return {id, source, nullptr, true, ServerTypeContext};
}
// What QT_TRANSLATE_NOOP3 gives: a source with its disambiguation.
struct TSourceWithComment {
    // Source and Comment are filled in that order from the brace list that QT_TRANSLATE_NOOP3
    // expands to.
    const char* Source;
    const char* Comment;
};
// Takes the QT_TRANSLATE_NOOP3 result directly, so a disambiguated text keeps its comment both for
// extraction and for the lookup at run time.
constexpr TMessageEntry Entry(M id, TSourceWithComment text) {
    return {id, text.Source, text.Comment, true};
}
// A row shown as written: pure placeholder patterns such as "%1 (%2)", the empty text of
// CommandRefused, and texts kept in one language.
constexpr TMessageEntry Untranslated(M id, const char* source) {
    return {id, source, nullptr, false};
}

// Sized by M::Count. QT_TRANSLATE_NOOP yields only its source text; its context argument is read
// by the extraction tool alone, and the lookup uses the row's Context, so the two must name the
// same context. A missing row would be zero-initialised with id 0, which InIdOrder rejects at any
// index but the first.
constexpr std::array<TMessageEntry, static_cast<std::size_t>(M::Count)> Entries = {{
    Untranslated(M::Verbatim, "%1"),
    Untranslated(M::CommandRefused, ""),
    Entry(M::ConnectingTo, QT_TRANSLATE_NOOP("qb::TMainForm", "连接到服务器 %1")),
    Entry(M::ConnectionClosed, QT_TRANSLATE_NOOP("qb::TMainForm", "连接被关闭")),
    Entry(M::KickedFromServer, QT_TRANSLATE_NOOP("qb::TMainForm", "可怜的你被踢出来了，是 %1 (%2) 干的，找他算账~！")),
    Entry(M::ConnectionTimedOut, QT_TRANSLATE_NOOP("qb::TMainForm", "连接超时")),
    Entry(M::ServerWentOffline, QT_TRANSLATE_NOOP("qb::TMainForm", "服务器下线")),
    Entry(M::ChannelPasswordChanged, QT_TRANSLATE_NOOP("qb::TMainForm", " %1 密码更换成功")),
    Entry(M::RegistrationDone, QT_TRANSLATE_NOOP("qb::TMainForm", "注册成功")),
    Entry(M::PlayerEnteredChannel, QT_TRANSLATE_NOOP("qb::TMainForm", "%1 进入频道")),
    Entry(M::PlayerLeftChannel, QT_TRANSLATE_NOOP("qb::TMainForm", "%1 离开频道")),
    Entry(M::PlayerQuit, QT_TRANSLATE_NOOP("qb::TMainForm", "%1 退出")),
    Entry(M::PlayerKickedFromServer, QT_TRANSLATE_NOOP("qb::TMainForm", "%1 被从服务器踢出去了，不信你去问 %2 (%3)")),
    Entry(M::PlayerTimedOut, QT_TRANSLATE_NOOP("qb::TMainForm", "%1 超时退出")),
    Entry(M::PlayerQuitServerOffline, QT_TRANSLATE_NOOP("qb::TMainForm", "%1 退出 (服务器下线)")),
    Entry(M::PlayerKickedFromChannel, QT_TRANSLATE_NOOP("qb::TMainForm", "%1 从频道 (%2) 给踢出来了！@_@")),
    Entry(M::PlayerKickedFromChannelBy,
          QT_TRANSLATE_NOOP("qb::TMainForm", "%1 从频道给踢出去了，你问问 %2 (%3) 就知道了....$_$")),
    Entry(M::PlayerKickedOutOfChannel, QT_TRANSLATE_NOOP("qb::TMainForm", "%1 被从频道 %2 踢出来了(%3)")),
    Entry(M::OwnSwitchedChannel, QT_TRANSLATE_NOOP("qb::TMainForm", "您已切换到频道 %1")),
    Entry(M::PlayerMovedBy, QT_TRANSLATE_NOOP("qb::TMainForm", "%1 被 %2 请到频道 %3")),
    Entry(M::TextMessage, QT_TRANSLATE_NOOP("qb::TMainForm", "[%1]  %2 说: %3")),
    Entry(M::TextKindServer, QT_TRANSLATE_NOOP("qb::TMainForm", "服务器广播")),
    Entry(M::TextKindChannel, QT_TRANSLATE_NOOP("qb::TMainForm", "频道短信")),
    Entry(M::TextKindPlayer, QT_TRANSLATE_NOOP("qb::TMainForm", "短信")),
    Untranslated(M::TextKindOther, "You"),
    Entry(M::GrantChannelAdmin, QT_TRANSLATE_NOOP("qb::TMainForm", "%1 授权 %2 频道管理员")),
    Entry(M::GrantOperator, QT_TRANSLATE_NOOP("qb::TMainForm", "%1 授权 %2 操作员")),
    Entry(M::GrantVoice, QT_TRANSLATE_NOOP("qb::TMainForm", "%1 授权 %2 语音")),
    Entry(M::GrantAutoOperator, QT_TRANSLATE_NOOP("qb::TMainForm", "%1 授权 %2 自动操作员")),
    Entry(M::GrantAutoVoice, QT_TRANSLATE_NOOP("qb::TMainForm", "%1 授权 %2 自助发言")),
    Entry(M::RevokeChannelAdmin, QT_TRANSLATE_NOOP("qb::TMainForm", "%1 撤销 %2 频道管理员权限")),
    Entry(M::RevokeOperator, QT_TRANSLATE_NOOP("qb::TMainForm", "%1 撤销 %2 操作员权限")),
    Entry(M::RevokeVoice, QT_TRANSLATE_NOOP("qb::TMainForm", "%1 撤销 %2 语音权限")),
    Entry(M::RevokeAutoOperator, QT_TRANSLATE_NOOP("qb::TMainForm", "%1 撤销 %2 自助语音权限")),
    Entry(M::RevokeAutoVoice, QT_TRANSLATE_NOOP("qb::TMainForm", "%1 撤销 %2 Auto-Voice rights")),
    Entry(M::OwnTargetOfGrant, QT_TRANSLATE_NOOP3("qb::TMainForm", "you", "the own player, given a channel privilege")),
    Entry(M::OwnTargetOfRevoke,
          QT_TRANSLATE_NOOP3("qb::TMainForm", "your", "the own player, losing a channel privilege")),
    Untranslated(M::UnknownPrivilege, "Unknown privilege changed"),
    Entry(M::ServerAdminGranted, QT_TRANSLATE_NOOP("qb::TMainForm", "%1 提升您为服务器管理员")),
    Entry(M::ServerAdminRevoked, QT_TRANSLATE_NOOP("qb::TMainForm", "%1 解除您的服务器管理权")),
    Entry(M::CanRegisterGranted, QT_TRANSLATE_NOOP("qb::TMainForm", "%1 授权你注册的权限")),
    Entry(M::CanRegisterRevoked, QT_TRANSLATE_NOOP("qb::TMainForm", "%1 解除你注册的权限")),
    Entry(M::RegistrationRemoved,
          QT_TRANSLATE_NOOP("qb::TMainForm", "%1 已清除你的注册信息，不要气馁，振奋精神，乌云背后就是光明所在。")),
    Entry(M::ChannelLockOn, QT_TRANSLATE_NOOP("qb::TMainForm", "%1 将您锁定在此频道")),
    Entry(M::ChannelLockOff, QT_TRANSLATE_NOOP("qb::TMainForm", "%1 为您解除在此频道的锁定")),
    Entry(M::InfoServer, QT_TRANSLATE_NOOP("qb::TMainForm", "服务器:")),
    Entry(M::InfoServerAddress, QT_TRANSLATE_NOOP("qb::TMainForm", "服务器 IP:")),
    Entry(M::InfoVersion, QT_TRANSLATE_NOOP("qb::TMainForm", "版本:")),
    Entry(M::InfoServerType, QT_TRANSLATE_NOOP("qb::TMainForm", "类型:")),
    Entry(M::InfoPlatform, QT_TRANSLATE_NOOP("qb::TMainForm", "系统平台:")),
    Entry(M::InfoWelcome, QT_TRANSLATE_NOOP("qb::TMainForm", "欢迎信息:")),
    Entry(M::InfoChannel, QT_TRANSLATE_NOOP("qb::TMainForm", "频道:")),
    Entry(M::InfoTopic, QT_TRANSLATE_NOOP("qb::TMainForm", "主题:")),
    Entry(M::InfoChannelPlayers, QT_TRANSLATE_NOOP("qb::TMainForm", "频道内用户:")),
    Entry(M::InfoCodec, QT_TRANSLATE_NOOP("qb::TMainForm", "编码器:")),
    Entry(M::InfoDescription, QT_TRANSLATE_NOOP("qb::TMainForm", "描述:")),
    Entry(M::InfoPlayer, QT_TRANSLATE_NOOP("qb::TMainForm", "用户:")),
    Entry(M::InfoPlayerPrivileges, QT_TRANSLATE_NOOP("qb::TMainForm", "标记:")),
    Entry(M::InfoChannelPrivileges, QT_TRANSLATE_NOOP("qb::TMainForm", "频道属性:")),
    Entry(M::InfoPlayerFlags, QT_TRANSLATE_NOOP("qb::TMainForm", "用户属性:")),
    Entry(M::InfoUnknown, QT_TRANSLATE_NOOP("qb::TMainForm", "未知")),
    Entry(M::InfoNone, QT_TRANSLATE_NOOP("qb::TMainForm", "无")),
    Entry(M::PrivilegeServerAdmin, QT_TRANSLATE_NOOP("qb::TMainForm", "服务器管理员")),
    Entry(M::PrivilegeSticky, QT_TRANSLATE_NOOP("qb::TMainForm", "锁定")),
    Entry(M::PrivilegeCanRegister, QT_TRANSLATE_NOOP("qb::TMainForm", "允许注册")),
    Entry(M::PrivilegeRegistered, QT_TRANSLATE_NOOP("qb::TMainForm", "已注册")),
    Entry(M::PrivilegeChannelAdmin, QT_TRANSLATE_NOOP("qb::TMainForm", "频道管理员")),
    Entry(M::PrivilegeAutoOperator, QT_TRANSLATE_NOOP("qb::TMainForm", "自动操作")),
    Entry(M::PrivilegeAutoVoice, QT_TRANSLATE_NOOP("qb::TMainForm", "自动语音")),
    Untranslated(M::PrivilegeOperator, "Ops"),
    Entry(M::PrivilegeVoice, QT_TRANSLATE_NOOP("qb::TMainForm", "语音")),
    Entry(M::FlagWantVoice, QT_TRANSLATE_NOOP("qb::TMainForm", "请求语音")),
    Entry(M::FlagNoWhisper, QT_TRANSLATE_NOOP("qb::TMainForm", "不接受私聊")),
    Entry(M::FlagAway, QT_TRANSLATE_NOOP("qb::TMainForm", "用户离开")),
    Entry(M::FlagInputMuted, QT_TRANSLATE_NOOP("qb::TMainForm", "麦克风静音")),
    Entry(M::FlagOutputMuted, QT_TRANSLATE_NOOP("qb::TMainForm", "扬声器/耳机已静音 他听不到")),
    Entry(M::FlagChannelCommander, QT_TRANSLATE_NOOP("qb::TMainForm", "频道主持")),
    Untranslated(M::WithReason, "%1 (%2)"),
    Untranslated(M::TwoWords, "%1 %2"),
    ServerTypeEntry(M::ServerLicenceFreeware, QT_TRANSLATE_NOOP("qb::ServerType", "共享软件")),
    ServerTypeEntry(M::ServerLicenceCommercial, QT_TRANSLATE_NOOP("qb::ServerType", "商业广告")),
    ServerTypeEntry(M::ServerKindClan, QT_TRANSLATE_NOOP("qb::ServerType", "专用服务器")),
    ServerTypeEntry(M::ServerKindPublic, QT_TRANSLATE_NOOP("qb::ServerType", "公共服务器")),
    ServerTypeEntry(M::ServerTypeUnknown, QT_TRANSLATE_NOOP("qb::ServerType", "未知")),
}};

// Runs at compile time and compares each position with its entry's id, so MessageText can index
// the table by id directly.
constexpr bool InIdOrder() {
    for (std::size_t i = 0; i < Entries.size(); ++i)
        if (static_cast<std::size_t>(Entries[i].Id) != i) return false;
    return true;
}
// Adding an id to TMessageId therefore needs a row at exactly the same position here, or the build
// stops.
static_assert(InIdOrder(), "one entry per message id, in the order of the ids");

// A nested id is translated on its own, without arguments; TextMessage's %1, for example, receives
// the translated TextKindServer, TextKindChannel or TextKindPlayer word.
QString ArgText(const TMessageArg& arg) {
    // Raw text arrives as UTF-8, such as nicknames or channel names received from the server.
    if (const auto* text = std::get_if<std::string>(&arg)) return FromUtf8(*text);
    return MessageText(std::get<TMessageId>(arg));
}

} // namespace

QString MessageText(TMessageId id) {
    // std::array::at throws std::out_of_range for an id outside the table, M::Count included,
    // rather than reading past its end.
    const TMessageEntry& e = Entries.at(static_cast<std::size_t>(id));
    // When the installed translation has no entry for the context, source and comment, translate
    // gives back the source text itself.
    return e.Translated ? QCoreApplication::translate(e.Context, e.Source, e.Comment) : QString::fromUtf8(e.Source);
}

QString MessageLineText(const TMessageLine& line) {
    // CommandRefused has an empty text of its own; the line's Code chooses the result message
    // instead, and any Args are not used.
    if (line.Id == M::CommandRefused) return ResultMessage(line.Code);
    return MessageText(line.Id, line.Args);
}

QString MessageText(TMessageId id, const std::vector<TMessageArg>& a) {
    // All arguments in one step: a "%1" inside a nickname stays as it is.
    const QString text = MessageText(id);
    // Only the first three arguments reach the text; no pattern in the table uses a fourth.
    switch (a.size()) {
    case 0:
        return text;
    case 1:
        return text.arg(ArgText(a[0]));
    case 2:
        // Multi-argument arg replaces all markers in one pass: WithReason "%1 (%2)" with {"a%2",
        // "flood"} gives "a%2 (flood)", while two chained single calls would have put "flood"
        // inside the nickname.
        return text.arg(ArgText(a[0]), ArgText(a[1]));
    default:
        // Four or more arguments: everything after the third is ignored.
        return text.arg(ArgText(a[0]), ArgText(a[1]), ArgText(a[2]));
    }
}

QColor LineQColor(TLineColor color) {
    // TLineColor carries 0–255 channels, taken here as fully opaque.
    return QColor(color.Red, color.Green, color.Blue);
}

} // namespace qb
