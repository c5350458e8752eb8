/*
 * Makes the core's Chinese texts show in the installed language. Each text is marked once in an
 * unused array so lupdate can extract it under a context. At run time the core's own string is
 * passed to QCoreApplication::translate under the same context, so the source text itself is the
 * lookup key. When no translation matches, Qt returns the source text, which is why a changed core
 * text stays Chinese. ResultMessage also strips a trailing web address before the lookup and
 * appends it again afterwards.
 */
#include "ui/CoreTexts.h"

#include "sound/SoundNotifications.h"
#include "state/PermissionSet.h"
#include "state/ResultCodes.h"

#include <QCoreApplication>
#include <QStringList>
#include <string>

namespace qb {

namespace {

// Each context string must equal, byte for byte, the literal in the QT_TRANSLATE_NOOP calls below.
// lupdate files entries under the literal, and the lookup uses this constant. If the two differ,
// nothing is found and the Chinese text is shown.
constexpr char ResultContext[] = "qb::ResultText";
constexpr char PermissionContext[] = "qb::PermissionSet";
constexpr char SoundEventContext[] = "qb::SoundNotifications";
constexpr char KeyErrorContext[] = "qb::KeyErrors";
constexpr char ShortcutContext[] = "qb::PortalShortcuts";

// The core's texts as it writes them, for lupdate; lookups go by the text itself.
[[maybe_unused]] constexpr const char* ResultTexts[] = {
    QT_TRANSLATE_NOOP("qb::ResultText", "需要注册用户完成操作"),
    QT_TRANSLATE_NOOP("qb::ResultText", "连接超时"),
    QT_TRANSLATE_NOOP("qb::ResultText", "服务器无应答\r\n可能服务器已经离线\r\n也有可能服务器端没有运行"),
    QT_TRANSLATE_NOOP("qb::ResultText", "密码错误"),
    QT_TRANSLATE_NOOP("qb::ResultText", "服务器满员，请排队稍后\n有时间请访问"),
    QT_TRANSLATE_NOOP("qb::ResultText", "主机名称不能正确解释为ip地址"),
    QT_TRANSLATE_NOOP("qb::ResultText", "此服务器端口已关闭"),
    QT_TRANSLATE_NOOP("qb::ResultText", "服务器发来一个错误回应"),
    QT_TRANSLATE_NOOP("qb::ResultText", "此服务器不允许匿名用户访问，请联络服务器管理员。"),
    QT_TRANSLATE_NOOP("qb::ResultText", "此服务器不支持您的客户端版本"),
    QT_TRANSLATE_NOOP("qb::ResultText", "您的客户端不支持访问的服务器版本"),
    QT_TRANSLATE_NOOP("qb::ResultText", "请重新设定您的连接\r\n可能服务器根本没有运行，别着急哦"),
    QT_TRANSLATE_NOOP("qb::ResultText", "登陆错误 (名称/密码)"),
    QT_TRANSLATE_NOOP("qb::ResultText", "不能登陆.你的地址已被列入黑名单."),
    QT_TRANSLATE_NOOP("qb::ResultText", "这个用户已经在服务器上登录了，请更换用户登陆"),
    QT_TRANSLATE_NOOP("qb::ResultText", "未知的 internal 错误"),
    QT_TRANSLATE_NOOP("qb::ResultText", "用户id不存在"),
    QT_TRANSLATE_NOOP("qb::ResultText", "用户名不存在"),
    QT_TRANSLATE_NOOP("qb::ResultText", "频道Id不存在"),
    QT_TRANSLATE_NOOP("qb::ResultText", "父频道不存在"),
    QT_TRANSLATE_NOOP("qb::ResultText", "编码错误"),
    QT_TRANSLATE_NOOP("qb::ResultText", "编码不支持"),
    QT_TRANSLATE_NOOP("qb::ResultText", "用户没有连接"),
    QT_TRANSLATE_NOOP("qb::ResultText", "没道理啊 争什么"),
    QT_TRANSLATE_NOOP("qb::ResultText", "编码无效"),
    QT_TRANSLATE_NOOP("qb::ResultText", "频道里面还有人呢"),
    QT_TRANSLATE_NOOP("qb::ResultText", "频道已加上密码"),
    QT_TRANSLATE_NOOP("qb::ResultText", "频道使用了一个不被支持的编码器"),
    QT_TRANSLATE_NOOP("qb::ResultText", "频道人员已满，稍候排队，嘿嘿。"),
    QT_TRANSLATE_NOOP("qb::ResultText", "频道已存在"),
    QT_TRANSLATE_NOOP("qb::ResultText", "频道没有级别"),
    QT_TRANSLATE_NOOP("qb::ResultText", "昵称已被别人用了"),
    QT_TRANSLATE_NOOP("qb::ResultText", "默认频道不能删除"),
    QT_TRANSLATE_NOOP("qb::ResultText", "不能移除标记，子频道还在"),
    QT_TRANSLATE_NOOP("qb::ResultText", "频道已就绪"),
    QT_TRANSLATE_NOOP("qb::ResultText", "子频道不能设置密码"),
    QT_TRANSLATE_NOOP("qb::ResultText", "子频道已超限"),
    QT_TRANSLATE_NOOP("qb::ResultText", "在有限制的频道内命令无效"),
    QT_TRANSLATE_NOOP("qb::ResultText", "已经有这个权限了"),
    QT_TRANSLATE_NOOP("qb::ResultText", "不允许注册"),
    QT_TRANSLATE_NOOP("qb::ResultText", "用户名已占用"),
    QT_TRANSLATE_NOOP("qb::ResultText", "已注册"),
    QT_TRANSLATE_NOOP("qb::ResultText", "需要服务器管理员完成操作"),
    QT_TRANSLATE_NOOP("qb::ResultText", "需要频道管理员完成操作"),
    QT_TRANSLATE_NOOP("qb::ResultText", "需要频道操作员给发言权限"),
    QT_TRANSLATE_NOOP("qb::ResultText", "需要频道操作员给权限"),
    QT_TRANSLATE_NOOP("qb::ResultText", "需要频道操作员调整音质"),
    QT_TRANSLATE_NOOP("qb::ResultText", "需要频道操作员来做deop"),
    QT_TRANSLATE_NOOP("qb::ResultText", "需要服务器管理员,频道管理员或频道操作员完成操作"),
    QT_TRANSLATE_NOOP("qb::ResultText", "需要服务器管理员或频道管理员完成操作"),
    QT_TRANSLATE_NOOP("qb::ResultText", "Insufficient permission rights!"),
    QT_TRANSLATE_NOOP("qb::ResultText", "服务器管理员准备完毕"),
    QT_TRANSLATE_NOOP("qb::ResultText", "频道管理员准备完毕"),
    QT_TRANSLATE_NOOP("qb::ResultText", "频道操作员准备完毕"),
    QT_TRANSLATE_NOOP("qb::ResultText", "Already channel voice"),
    QT_TRANSLATE_NOOP("qb::ResultText", "允许注册已备好"),
    QT_TRANSLATE_NOOP("qb::ResultText", "不是服务器管理员"),
    QT_TRANSLATE_NOOP("qb::ResultText", "不是频道管理员"),
    QT_TRANSLATE_NOOP("qb::ResultText", "不是频道操作员"),
    QT_TRANSLATE_NOOP("qb::ResultText", "还不能在频道内发言"),
    QT_TRANSLATE_NOOP("qb::ResultText", "还不允许注册"),
    QT_TRANSLATE_NOOP("qb::ResultText", "不是注册的"),
    QT_TRANSLATE_NOOP("qb::ResultText", "不能撤销继承的权利"),
    QT_TRANSLATE_NOOP("qb::ResultText", "以超出录音长度范围"),
    QT_TRANSLATE_NOOP("qb::ResultText", "服务器已被列入官方黑名单(banned)请查询官方网站\n中文版解决方案请访问"),
};

// Every entry must match the text the core hands to PermissionCaption exactly, spaces and brackets
// included, because that text is the key. An entry that differs by one character is never matched.
[[maybe_unused]] constexpr const char* PermissionTexts[] = {
    QT_TRANSLATE_NOOP("qb::PermissionSet", "Webadmin 注册用户"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "列出已注册用户"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "更换自己的密码"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "更换所有用户的密码"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "设置权限"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "列出所有服务器"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "添加服务器"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "删除服务器"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "修改服务器端口"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "修改webpost链接"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "编辑服务器名"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "编辑服务器最大用户数"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "编辑欢迎信息"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "编辑服务器密码"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "编辑服务器类型"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "编辑允许编码器"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "黑名单 ip"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "在频道中移动用户"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "停止服务器"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "开启服务器"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "加入注册"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "创建注册"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "创建未注册"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "创建子频道"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "设立有限制的"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "删除频道"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "编辑名称"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "编辑密码"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "编辑主题"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "编辑描述"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "编辑排序"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "编辑最大用户数"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "编码设置"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "加入无需密码"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "授权 SA"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "授权 CA"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "授权 auto-OP"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "授权 OP"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "授权 auto-Voice"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "授权 Voice"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "授权允许注册"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "解除 SA"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "解除 CA"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "解除 Auto-OP"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "解除 OP"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "解除 Auto-Voice"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "解除 Voice"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "解除允许注册"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "注册用户"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "删除注册用户"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "允许自行注册"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "发送文本信息给每一个人"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "发送文本信息给本频道"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "发送文本信息到所有频道"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "发送文本信息到用户"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "从服务器踢出用户"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "从频道踢出用户"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "允许频道主持"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "<管理员>"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "<频道权限>"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "<用户权限>"),
    QT_TRANSLATE_NOOP("qb::PermissionSet", "<其他>"),
};

// These must equal what SoundEventName returns for each event. SoundEventCaption translates that
// name, so the order here does not matter to the lookup.
[[maybe_unused]] constexpr const char* SoundEventTexts[] = {
    QT_TRANSLATE_NOOP("qb::SoundNotifications", "已连接"),
    QT_TRANSLATE_NOOP("qb::SoundNotifications", "已断开"),
    QT_TRANSLATE_NOOP("qb::SoundNotifications", "失去连接"),
    QT_TRANSLATE_NOOP("qb::SoundNotifications", "踢出并且断开连接"),
    QT_TRANSLATE_NOOP("qb::SoundNotifications", "用户已被踢出"),
    QT_TRANSLATE_NOOP("qb::SoundNotifications", "已从频道踢出"),
    QT_TRANSLATE_NOOP("qb::SoundNotifications", "切换频道"),
    QT_TRANSLATE_NOOP("qb::SoundNotifications", "用户进入"),
    QT_TRANSLATE_NOOP("qb::SoundNotifications", "用户离开"),
    QT_TRANSLATE_NOOP("qb::SoundNotifications", "注册用户进入"),
    QT_TRANSLATE_NOOP("qb::SoundNotifications", "注册用户离开"),
    QT_TRANSLATE_NOOP("qb::SoundNotifications", "麦克风已静音，不能讲话"),
    QT_TRANSLATE_NOOP("qb::SoundNotifications", "麦克风已激活，欢迎交流"),
    QT_TRANSLATE_NOOP("qb::SoundNotifications", "音频已静音，不想听了"),
    QT_TRANSLATE_NOOP("qb::SoundNotifications", "音频已激活，有人说我坏话么"),
    QT_TRANSLATE_NOOP("qb::SoundNotifications", "已授权发言"),
    QT_TRANSLATE_NOOP("qb::SoundNotifications", "已解除发言"),
    QT_TRANSLATE_NOOP("qb::SoundNotifications", "已请求发言"),
    QT_TRANSLATE_NOOP("qb::SoundNotifications", "已授权操作"),
    QT_TRANSLATE_NOOP("qb::SoundNotifications", "操作权被解除"),
    QT_TRANSLATE_NOOP("qb::SoundNotifications", "授予管理权"),
    QT_TRANSLATE_NOOP("qb::SoundNotifications", "解除管理权"),
    QT_TRANSLATE_NOOP("qb::SoundNotifications", "授予服务管理权"),
    QT_TRANSLATE_NOOP("qb::SoundNotifications", "解除服务器管理权"),
    QT_TRANSLATE_NOOP("qb::SoundNotifications", "注册完成"),
    QT_TRANSLATE_NOOP("qb::SoundNotifications", "注册失败"),
    QT_TRANSLATE_NOOP("qb::SoundNotifications", "密码不正确"),
    QT_TRANSLATE_NOOP("qb::SoundNotifications", "拒绝访问"),
    QT_TRANSLATE_NOOP("qb::SoundNotifications", "警告"),
    QT_TRANSLATE_NOOP("qb::SoundNotifications", "错误"),
};

// lupdate reads each macro where it stands and files it under that macro's own context. Grouping
// or laying these out two per line has no effect on the catalogue.
[[maybe_unused]] constexpr const char* ServerTypeWords[] = {
    QT_TRANSLATE_NOOP("qb::ServerType", "共享软件"),   QT_TRANSLATE_NOOP("qb::ServerType", "商业广告"),
    QT_TRANSLATE_NOOP("qb::ServerType", "未知"),       QT_TRANSLATE_NOOP("qb::ServerType", "专用服务器"),
    QT_TRANSLATE_NOOP("qb::ServerType", "公共服务器"),
};

// The last entry sits in this array but carries the PortalShortcuts context. That is still
// correct: lupdate uses the macro's context, not the array, and ShortcutDescription looks it up
// with ShortcutContext.
[[maybe_unused]] constexpr const char* KeyErrorTexts[] = {
    QT_TRANSLATE_NOOP("qb::KeyErrors", "这不是一个自定义按键文件"),
    QT_TRANSLATE_NOOP("qb::KeyErrors", "错误的文件版本"),
    QT_TRANSLATE_NOOP("qb::KeyErrors", "按键绑定有一个错"),
    QT_TRANSLATE_NOOP("qb::KeyErrors", "按键绑定输出错误"),
    QT_TRANSLATE_NOOP("qb::PortalShortcuts", "热键通话"),
};

// Shared by every public lookup here. It converts the core's text into the null-terminated form
// translate needs and returns the source text unchanged when the catalogue has no match.
QString Translated(const char* context, std::string_view text) {
    // A string_view need not end in a null byte, and translate reads a C string. So the text is
    // copied into a std::string whose c_str() is terminated.
    const std::string source(text);
    return QCoreApplication::translate(context, source.c_str());
}

} // namespace

// Gets the core's text for `code`. If that text ends in MakerWebAddress, only the part before the
// address is translated and the address is appended untranslated. Otherwise the whole text is
// translated.
QString ResultMessage(std::int32_t code) {
    // The string is kept in a local so the view below stays valid. A view of a temporary returned
    // by ResultText would dangle.
    const std::string text = ResultText(code);
    const std::string_view view = text;
    // A few messages end in the maker's address, which is the same in every language.
    if (view.size() > MakerWebAddress.size() && view.ends_with(MakerWebAddress)) {
        // The strict greater-than test above guarantees a non-empty prefix, so a text that is only
        // the address goes to the whole-text lookup instead. Example: a 50-byte text ending in a
        // 20-byte address gives a 30-byte prefix, bytes 0 to 29, and that prefix must match a
        // ResultTexts entry.
        const std::string_view message = view.substr(0, view.size() - MakerWebAddress.size());
        // The address is decoded as UTF-8 and appended after the translated part, keeping whatever
        // line breaks end the prefix.
        return Translated(ResultContext, message) + QString::fromUtf8(MakerWebAddress.data(), MakerWebAddress.size());
    }
    // Texts without the address, and any code ResultText leaves empty, are looked up as they are.
    return Translated(ResultContext, view);
}

// The core's label is its own key, so this works for both single permissions and group captions as
// long as PermissionTexts holds the exact string.
QString PermissionCaption(std::string_view text) {
    return Translated(PermissionContext, text);
}

// The event number goes to SoundEventName first. Only the returned name is translated, so the
// range check for `event` is whatever SoundEventName applies.
QString SoundEventCaption(int event) {
    return Translated(SoundEventContext, SoundEventName(event));
}

// Any text with no KeyErrorTexts entry comes back as given, which is how other messages pass
// through untouched.
QString KeyErrorMessage(std::string_view text) {
    return Translated(KeyErrorContext, text);
}

// Looks up under PortalShortcuts, the context of the one entry placed among KeyErrorTexts.
QString ShortcutDescription(std::string_view text) {
    return Translated(ShortcutContext, text);
}

} // namespace qb
