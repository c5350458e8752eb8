/*
 * Creates the main window's actions from one constant table and sets their enabled and checked
 * states. Each row gives an action's id, its untranslated caption, an image-list index and whether
 * it is checkable. The constructor walks the table, translates each caption under the main
 * window's context and stores the action in FActions at the index of its id. A compile-time check
 * keeps the table dense and in id order, so an id is at once a table index and an array index.
 * Apply then writes a TActionStates set onto the actions, and the constructor starts with the set
 * for TConnectionStep::Built.
 */
#include "ui/ActionController.h"

#include "ui/ImageList.h"

#include <QAction>
#include <QCoreApplication>

namespace qb {

namespace {

// One row of the action table; the caption is source text whose "&" marks the menu mnemonic.
struct TActionEntry {
    TActionId Id;
    const char* Caption;
    int Image; // -1: none
    bool Checkable;
};

using A = TActionId;

// The captions have always been the main window's texts.
constexpr char Context[] = "qb::TMainForm";

// The size comes from TActionId::Count: too many rows will not compile, and too few leave
// zero-initialised rows at the end whose id 0 fails InIdOrder.
constexpr std::array<TActionEntry, static_cast<std::size_t>(A::Count)> Entries = {{
    {A::SwitchChannel, QT_TRANSLATE_NOOP("qb::TMainForm", "切换到频道(&S)"), 44, false},
    {A::CreateChannel, QT_TRANSLATE_NOOP("qb::TMainForm", "创建频道(&C)"), 21, false},
    {A::CreateSubChannel, QT_TRANSLATE_NOOP("qb::TMainForm", "创建子频道(&R)"), 22, false},
    {A::EditChannel, QT_TRANSLATE_NOOP("qb::TMainForm", "编辑频道(&E)"), 25, false},
    {A::DeleteChannel, QT_TRANSLATE_NOOP("qb::TMainForm", "删除频道(&D)"), 23, false},
    {A::SendTextToChannel, QT_TRANSLATE_NOOP("qb::TMainForm", "向频道发送文本信息(&Y)"), 46, false},
    {A::SendTextToAll, QT_TRANSLATE_NOOP("qb::TMainForm", "向所有人发送文本信息(&T)"), 45, false},
    {A::SendTextToPlayer, QT_TRANSLATE_NOOP("qb::TMainForm", "向用户发送文本信息(&S)"), 51, false},
    {A::PlayerKick, QT_TRANSLATE_NOOP("qb::TMainForm", "踢出用户(&K)"), 30, false},
    {A::PlayerKickReason, QT_TRANSLATE_NOOP("qb::TMainForm", "踢出用户( 需要理由 )(&I)"), 31, false},
    {A::PlayerKickFromChannel, QT_TRANSLATE_NOOP("qb::TMainForm", "踢出频道(&C)"), 29, false},
    {A::PlayerBan, QT_TRANSLATE_NOOP("qb::TMainForm", "将IP列入黑名单(&B)"), 50, false},
    {A::PlayerMute, QT_TRANSLATE_NOOP("qb::TMainForm", "暂时屏蔽/解除屏蔽(&M)"), 49, false},
    {A::PlayerConnectionInfo, QT_TRANSLATE_NOOP("qb::TMainForm", "获取连接信息(&G)"), 26, false},
    {A::ChannelAdmin, QT_TRANSLATE_NOOP("qb::TMainForm", "频道管理员(&H)"), 17, false},
    {A::AutoOperator, QT_TRANSLATE_NOOP("qb::TMainForm", "自动操作员(&A)"), 33, false},
    {A::AutoVoice, QT_TRANSLATE_NOOP("qb::TMainForm", "自动发言(&U)"), 48, false},
    {A::Operator, QT_TRANSLATE_NOOP("qb::TMainForm", "操作员(&O)"), 32, false},
    {A::Voice, QT_TRANSLATE_NOOP("qb::TMainForm", "发言(&V)"), 47, false},
    {A::ServerAdmin, QT_TRANSLATE_NOOP("qb::TMainForm", "服务器管理员(&E)"), 40, false},
    {A::CanRegister, QT_TRANSLATE_NOOP("qb::TMainForm", "允许注册(&L)"), 37, false},
    {A::RegisteredRemove, QT_TRANSLATE_NOOP("qb::TMainForm", "注销注册(&R)"), 38, false},
    {A::PlayerRegister, QT_TRANSLATE_NOOP("qb::TMainForm", "注册到服务器(&E)"), 36, false},
    {A::PlayerAdminRegister, QT_TRANSLATE_NOOP("qb::TMainForm", "管理员注册用户到服务器(&D)"), 35, false},
    {A::Away, QT_TRANSLATE_NOOP("qb::TMainForm", "离开(&A)"), 4, true},
    {A::NoWhisper, QT_TRANSLATE_NOOP("qb::TMainForm", "拒绝来访(&B)"), 16, true},
    {A::InputMuted, QT_TRANSLATE_NOOP("qb::TMainForm", "麦克风静音(&M)"), 6, true},
    {A::OutputMuted, QT_TRANSLATE_NOOP("qb::TMainForm", "扬声器/耳机静音(&U)"), 5, true},
    {A::ChannelCommander, QT_TRANSLATE_NOOP("qb::TMainForm", "频道主持(&C)"), 7, true},
    {A::WantVoice, QT_TRANSLATE_NOOP("qb::TMainForm", "请求发言(&R)"), 39, true},
    {A::Connect, QT_TRANSLATE_NOOP("qb::TMainForm", "常用连接(&N)"), 19, false},
    {A::QuickConnect, QT_TRANSLATE_NOOP("qb::TMainForm", "快速连接(&Q)"), 20, false},
    {A::Disconnect, QT_TRANSLATE_NOOP("qb::TMainForm", "断开连接(&D)"), 24, false},
    {A::Quit, QT_TRANSLATE_NOOP("qb::TMainForm", "关闭Quillback(&L)"), 18, false},
    {A::ServerInfo, QT_TRANSLATE_NOOP("qb::TMainForm", "服务器连接信息(&S)"), 41, false},
    {A::ShowLocalConnectionInfo, QT_TRANSLATE_NOOP("qb::TMainForm", "本机连接信息(&L)"), 56, false},
    {A::ShowPermissions, QT_TRANSLATE_NOOP("qb::TMainForm", "用户权限列表(&P)"), 54, false},
    {A::ShowBans, QT_TRANSLATE_NOOP("qb::TMainForm", "察看黑名单 IP (&O)"), 53, false},
    {A::StartRecording, QT_TRANSLATE_NOOP("qb::TMainForm", "开始录音(&S)"), 57, false},
    {A::StopRecording, QT_TRANSLATE_NOOP("qb::TMainForm", "停止录音(&T)"), 52, false},
    {A::SoundSettings, QT_TRANSLATE_NOOP("qb::TMainForm", "声音输入/出设置(&S)"), 43, false},
    {A::KeySettings, QT_TRANSLATE_NOOP("qb::TMainForm", "热键设置(&K)"), 28, false},
    {A::Options, QT_TRANSLATE_NOOP("qb::TMainForm", "程序选项(&O)"), 34, false},
    {A::ReadManual, QT_TRANSLATE_NOOP("qb::TMainForm", "阅读手册(&R)"), -1, false},
    {A::About, QT_TRANSLATE_NOOP("qb::TMainForm", "关于(&A)"), -1, false},
}};

// Evaluated at compile time: row i must carry the id whose value is i, so a reordered, duplicated
// or missing row stops the build.
constexpr bool InIdOrder() {
    for (std::size_t i = 0; i < Entries.size(); ++i)
        if (static_cast<std::size_t>(Entries[i].Id) != i) return false;
    return true;
}
static_assert(InIdOrder(), "one entry per action, in the order of the ids");

} // namespace

TActionController::TActionController(QObject* owner) : QObject(owner) {
    for (const TActionEntry& e : Entries) {
        // The caption is translated once, here, under Context; the table only holds the source
        // text.
        auto* action = new QAction(QCoreApplication::translate(Context, e.Caption), this);
        // Rows with image -1 (ReadManual and About) get no icon.
        if (e.Image >= 0) action->setIcon(ImageListIcon(e.Image));
        // Only checkable actions can hold a checked state, so Apply's Checked values matter only
        // for the rows marked true.
        action->setCheckable(e.Checkable);
        // Stored by id rather than by loop position; InIdOrder makes the two the same.
        FActions[static_cast<std::size_t>(e.Id)] = action;
    }
    // The starting states come from the Qt-free rules for a controller that has just been built,
    // before any connection.
    Apply(ConnectionActionStates(TConnectionStep::Built));
}

// States are indexed like FActions. An empty Enabled or Checked leaves that action's current
// value, so partial rule sets can be applied one after another without undoing each other.
void TActionController::Apply(const TActionStates& states) {
    for (std::size_t i = 0; i < states.size(); ++i) {
        if (states[i].Enabled) FActions[i]->setEnabled(*states[i].Enabled);
        if (states[i].Checked) FActions[i]->setChecked(*states[i].Checked);
    }
}

} // namespace qb
