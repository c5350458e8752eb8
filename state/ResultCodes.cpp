/*
 * Turns the numeric result codes declared in ResultCodes.h into the message text shown to the
 * user. Every message sits in one constant table of code/text pairs, and ResultText searches it in
 * order. A flag on an entry makes ResultText append MakerWebAddress to the stored text. Only the
 * rcServerFull and rcServerBlacklisted entries set that flag.
 */
#include "state/ResultCodes.h"

#include <algorithm>
#include <iterator>

namespace qb {

namespace {

// One table row: the code it answers, its fixed text, and whether MakerWebAddress is appended when
// the text is built.
struct TResultMessage {
    std::int32_t Code;
    std::string_view Text;
    // Defaults to false, so most rows can omit it and give only code and text.
    bool WithMakerAddress = false;
};

// Every code constant in ResultCodes.h except rcSuccess has exactly one row, and no two rows share
// a code, so the first match is the only match. Several rows carry the same text under different
// codes; a lookup still tells the codes apart by the code. A text may hold line breaks, sometimes
// as CR LF, and these are kept as written.
constexpr TResultMessage Messages[] = {
    {rcNeedRegistered, "需要注册用户完成操作"},
    {rcConnectionTimedOut, "连接超时"},
    {rcNoAnswer, "服务器无应答\r\n可能服务器已经离线\r\n也有可能服务器端没有运行"},
    {rcWrongPassword, "密码错误"},
    {rcServerFull, "服务器满员，请排队稍后\n有时间请访问", true},
    {rcHostNotResolved, "主机名称不能正确解释为ip地址"},
    {rcPortClosed, "此服务器端口已关闭"},
    {rcProtocolError, "服务器发来一个错误回应"},
    {rcAnonymousRefused, "此服务器不允许匿名用户访问，请联络服务器管理员。"},
    {rcClientVersionUnsupported, "此服务器不支持您的客户端版本"},
    {rcServerVersionUnsupported, "您的客户端不支持访问的服务器版本"},
    {rcConnectionReset, "请重新设定您的连接\r\n可能服务器根本没有运行，别着急哦"},
    {rcBadLogin, "登陆错误 (名称/密码)"},
    {rcAddressBanned, "不能登陆.你的地址已被列入黑名单."},
    {rcLoginInUse, "这个用户已经在服务器上登录了，请更换用户登陆"},
    {rcInternalError, "未知的 internal 错误"},
    {rcPlayerIdUnknown, "用户id不存在"},
    {rcPlayerNameUnknown, "用户名不存在"},
    {rcChannelIdUnknown, "频道Id不存在"},
    {rcParentChannelUnknown, "父频道不存在"},
    {rcCodecError, "编码错误"},
    {rcCodecNotSupported, "编码不支持"},
    {rcPlayerNotConnected, "用户没有连接"},
    {rcPointlessRequest, "没道理啊 争什么"},
    {rcInvalidCodec, "编码无效"},
    {rcChannelNotEmpty, "频道里面还有人呢"},
    {rcChannelHasPassword, "频道已加上密码"},
    {rcWrongChannelPassword, "密码错误"},
    {rcChannelCodecUnsupported, "频道使用了一个不被支持的编码器"},
    {rcChannelFull, "频道人员已满，稍候排队，嘿嘿。"},
    {rcChannelExists, "频道已存在"},
    {rcChannelNotHierarchical, "频道没有级别"},
    {rcNicknameInUse, "昵称已被别人用了"},
    {rcDefaultChannelUndeletable, "默认频道不能删除"},
    {rcFlagHasSubChannels, "不能移除标记，子频道还在"},
    {rcChannelAlreadySet, "频道已就绪"},
    {rcSubChannelPassword, "子频道不能设置密码"},
    {rcSubChannelLimit, "子频道已超限"},
    {rcModeratedChannel, "在有限制的频道内命令无效"},
    {rcPrivilegeAlreadyHeld, "已经有这个权限了"},
    {rcRegistrationNotAllowed, "不允许注册"},
    {rcLoginNameTaken, "用户名已占用"},
    {rcRegistrationWrongPassword, "密码错误"},
    {rcAlreadyRegistered, "已注册"},
    {rcNeedServerAdmin, "需要服务器管理员完成操作"},
    {rcNeedChannelAdmin, "需要频道管理员完成操作"},
    {rcNeedOperatorForVoice, "需要频道操作员给发言权限"},
    {rcNeedOperatorForPrivileges, "需要频道操作员给权限"},
    {rcNeedOperatorForSound, "需要频道操作员调整音质"},
    {rcNeedOperatorForDeop, "需要频道操作员来做deop"},
    {rcNeedAdminOrOperator, "需要服务器管理员,频道管理员或频道操作员完成操作"},
    {rcNeedServerOrChannelAdmin, "需要服务器管理员或频道管理员完成操作"},
    {rcInsufficientPermission, "Insufficient permission rights!"},
    {rcAlreadyServerAdmin, "服务器管理员准备完毕"},
    {rcAlreadyChannelAdmin, "频道管理员准备完毕"},
    {rcAlreadyChannelOperator, "频道操作员准备完毕"},
    {rcAlreadyVoiced, "Already channel voice"},
    {rcRegistrationAlreadyAllowed, "允许注册已备好"},
    {rcNotServerAdmin, "不是服务器管理员"},
    {rcNotChannelAdmin, "不是频道管理员"},
    {rcNotChannelOperator, "不是频道操作员"},
    {rcMayNotSpeakYet, "还不能在频道内发言"},
    {rcRegistrationNotAllowedYet, "还不允许注册"},
    {rcNotRegistered, "不是注册的"},
    {rcInheritedRights, "不能撤销继承的权利"},
    {rcRecordingTooLong, "以超出录音长度范围"},
    {rcServerBlacklisted, "服务器已被列入官方黑名单(banned)请查询官方网站\n中文版解决方案请访问", true},
};

} // namespace

// Builds a fresh string on each call, so the caller may change it freely. Lookup is a linear scan
// of about seventy rows.
std::string ResultText(std::int32_t code) {
    auto it = std::find_if(std::begin(Messages), std::end(Messages),
                           [code](const TResultMessage& m) { return m.Code == code; });
    // An unknown code, rcSuccess included, yields an empty string rather than a failure.
    if (it == std::end(Messages)) return {};
    std::string text(it->Text);
    // The address follows the stored text directly with nothing in between, so the text has to end
    // where the address should begin.
    if (it->WithMakerAddress) text += MakerWebAddress;
    return text;
}

} // namespace qb
