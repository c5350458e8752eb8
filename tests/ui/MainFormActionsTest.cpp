// The main window's actions against the voice server stand-in: which are enabled for a selection and the own
// permissions, what they ask and what they send; and the information panel's views.

#include "server/ServerConfig.h"
#include "state/Flags.h"
#include "tests/ui/MainFormFixture.h"
#include "ui/MainForm.h"

#include <QAction>
#include <QTextBrowser>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace qb {
namespace {

using testing::MainFormTest;
using testing::WaitUntil;

class MainFormActionsTest : public MainFormTest {
protected:
    // The window connected as `nickname`, anonymously or as the server's admin account.
    std::unique_ptr<TMainForm> Connect(const std::string& nickname, bool admin, const std::string& channel = "") {
        // ConnectedForm is the fixture's helper. EXPECT_TRUE is used because gtest's fatal ASSERT
        // macros compile only in functions returning void, so a failed connection is recorded and
        // a null pointer still comes back.
        auto form = ConnectedForm(nickname, channel, admin);
        EXPECT_TRUE(form);
        return form;
    }

    // A failing ASSERT_NE returns from Select only, not from the calling test, so the old
    // selection stays and the test goes on to its checks.
    static void Select(TMainForm& form, QTreeWidgetItem* node) {
        ASSERT_NE(node, nullptr);
        // Every check after a Select reads the actions or the info panel at once, so the tests
        // rely on the window updating them when the current item changes, with no waiting.
        form.ChannelTree()->setCurrentItem(node);
    }

    // Waits until the window knows the player and shows his node.
    static QTreeWidgetItem* PlayerNode(TMainForm& form, std::uint32_t id) {
        // The node exists only once the player's record has come in over the connection. WaitUntil
        // only reports whether the condition held, so the node is looked up again; it is null if
        // 5000 ms passed without it.
        WaitUntil([&] { return form.FindPlayerNode(id) != nullptr; }, 5000);
        return form.FindPlayerNode(id);
    }
};

// The answers the window's questions get, installed before it is made.
class MainFormAskingTest : public MainFormActionsTest {
protected:
    std::unique_ptr<TMainForm> ConnectAnswering(const std::string& nickname, bool admin) {
        // The questions' outcomes come from the fixture's ConfirmAnswer and Entered, and what was
        // asked or refused lands in Asked and Errors, which the tests below set and read.
        AnswerQuestions();
        return Connect(nickname, admin);
    }
};

// Two windows on one server, an anonymous one and one logged in as admin, are checked from a
// table. Each case selects a node in one window and compares only the actions it lists. A reload
// of the server configuration then shows that entering a subchannel follows the permissions.
TEST_F(MainFormActionsTest, EnableRulesFollowTheSelectionAndTheOwnPermissions) {
    auto form = Connect("Anon", false);
    auto admin = Connect("Boss", true);
    auto other = FServer.Connect("Other", "Lobby");
    ASSERT_TRUE(other);
    const std::uint32_t otherId = other->Client->OwnPlayerId();

    struct Case {
        const char* What;
        TMainForm* Form;
        std::function<QTreeWidgetItem*(TMainForm&)> Node;
        std::vector<std::pair<TActionId, bool>> Expected;
    };
    // Each lookup runs against the window it is given, as each window keeps its own tree; the
    // channel's id comes from the fixture's name map.
    auto channel = [this](const char* name) {
        return [this, name](TMainForm& f) { return f.FindChannelNode(FServer.Channel[name]); };
    };
    auto player = [otherId](TMainForm& f) { return PlayerNode(f, otherId); };
    auto root = [](TMainForm& f) { return f.RootNode(); };
    const Case cases[] = {
        {"own channel, all permissions",
         admin.get(),
         channel("Lobby"),
         {{TActionId::SwitchChannel, false},
          {TActionId::EditChannel, true},
          {TActionId::DeleteChannel, true},
          {TActionId::PlayerKick, false}}},
        {"a hierarchical channel", form.get(), channel("Games"), {{TActionId::CreateSubChannel, true}}},
        // Only one level of subchannels.
        {"subchannel of a registered channel, anonymous holds 33",
         form.get(),
         channel("Strategy"),
         {{TActionId::SwitchChannel, true},
          {TActionId::CreateSubChannel, false},
          {TActionId::EditChannel, false},
          {TActionId::DeleteChannel, false},
          {TActionId::SendTextToChannel, true},
          {TActionId::PlayerMute, false}}},
        {"another player, anonymous",
         form.get(),
         player,
         {{TActionId::SwitchChannel, false},
          {TActionId::SendTextToPlayer, true},
          {TActionId::PlayerKick, false},
          {TActionId::PlayerKickReason, false},
          {TActionId::PlayerBan, false},
          {TActionId::PlayerMute, true},
          {TActionId::PlayerConnectionInfo, true},
          {TActionId::ServerAdmin, false}}},
        // Nobody is kicked out of the default channel, voice means nothing outside a moderated one, and an
        // anonymous player has no registration to remove.
        {"another player, server admin",
         admin.get(),
         player,
         {{TActionId::PlayerKick, true},
          {TActionId::PlayerKickFromChannel, false},
          {TActionId::PlayerBan, true},
          {TActionId::ServerAdmin, true},
          {TActionId::ChannelAdmin, true},
          {TActionId::Voice, false},
          {TActionId::RegisteredRemove, false},
          {TActionId::CanRegister, true}}},
        {"the root, anonymous",
         form.get(),
         root,
         {{TActionId::SwitchChannel, false},
          {TActionId::PlayerMute, false},
          {TActionId::SendTextToPlayer, false},
          {TActionId::CreateChannel, true},
          {TActionId::SendTextToAll, true},
          {TActionId::PlayerAdminRegister, false}}},
        {"the root, server admin",
         admin.get(),
         root,
         {{TActionId::PlayerAdminRegister, true}, {TActionId::PlayerRegister, false}}},
    };
    for (const Case& c : cases) {
        Select(*c.Form, c.Node(*c.Form));
        for (const auto& [action, enabled] : c.Expected)
            EXPECT_EQ(c.Form->Actions().Action(action)->isEnabled(), enabled)
                << c.What << ": " << c.Form->Actions().Action(action)->text().toStdString();
    }

    // Without permission 33 for anonymous players, a registered channel's subchannel cannot be entered.
    server::TServerConfig config = server::DefaultServerConfig();
    // Starting from DefaultServerConfig, only this exclusion differs from the built-in
    // configuration when the server reloads.
    config.RolePermissions[5].Exclude(33);
    FServer.FServer->Reload(config);
    // The window's client learns of the reload only over the connection, so the test waits until
    // its own channel permissions no longer hold 33 before selecting.
    ASSERT_TRUE(WaitUntil([&] { return !form->Client().ChannelPermissions(-1, true).Has(33); }, 5000));
    // setCurrentItem on the item that is already current emits no change, so the root is selected
    // in between to make the window evaluate the Strategy node again.
    Select(*form, form->RootNode());
    Select(*form, form->FindChannelNode(FServer.Channel["Strategy"]));
    EXPECT_FALSE(form->Actions().Action(TActionId::SwitchChannel)->isEnabled());
    other->Client->Disconnect();
}

// WantVoice is checked three times: in Lobby, after a switch into Stage, and after an admin on
// another client changes the own player's privileges there.
TEST_F(MainFormActionsTest, AskingForVoiceOnlyInAModeratedChannelWithoutPrivileges) {
    auto form = Connect("Shy", false);
    form->UpdateSelfActions();
    EXPECT_FALSE(form->Actions().Action(TActionId::WantVoice)->isEnabled()); // the Lobby is not moderated
    form->Client().SwitchChannel(FServer.Channel["Stage"], "");
    // Two waits: first for the client to report Stage as its channel, then separately for the
    // action to follow.
    ASSERT_TRUE(
        WaitUntil([&] { return form->Client().OwnChannelId() == static_cast<int>(FServer.Channel["Stage"]); }, 5000));
    ASSERT_TRUE(WaitUntil([&] { return form->Actions().Action(TActionId::WantVoice)->isEnabled(); }, 5000));

    // Voiced by the admin, he no longer needs to ask.
    auto admin = FServer.Connect("Boss", "Stage", nullptr, "admin");
    ASSERT_TRUE(admin);
    // The change comes from another client, so the window sees it only when the server's notice
    // arrives; hence the wait below rather than a direct check.
    admin->Client->ChangeChannelPrivilege(form->Client().OwnPlayerId(), 0, 2);
    EXPECT_TRUE(WaitUntil([&] { return !form->Actions().Action(TActionId::WantVoice)->isEnabled(); }, 5000));
    admin->Client->Disconnect();
}

// The window is the server admin. Banning its own player ends in one error and no question.
// Kicking Victim asks a yes/no question, and kicking with a reason asks for the reason instead.
TEST_F(MainFormAskingTest, BanningOneselfIsRefusedAndKicksAskFirst) {
    auto form = ConnectAnswering("Boss", true);
    auto victim = FServer.Connect("Victim", "Lobby");
    ASSERT_TRUE(victim);
    const std::uint32_t victimId = victim->Client->OwnPlayerId();

    Select(*form, form->FindPlayerNode(form->Client().OwnPlayerId()));
    form->Actions().Action(TActionId::PlayerBan)->trigger();
    ASSERT_EQ(Errors.size(), 1);
    EXPECT_EQ(Errors[0], QStringLiteral("把自己搞到黑名单中好像不是聪明的行为吧！你没救了..."));
    EXPECT_TRUE(Asked.empty()); // no reason was asked for: nothing is sent

    // Kick without reason: a No keeps him, a Yes kicks him.
    Select(*form, PlayerNode(*form, victimId));
    // A No to the confirmation this kick is expected to ask.
    ConfirmAnswer = false;
    form->Actions().Action(TActionId::PlayerKick)->trigger();
    ASSERT_EQ(Asked.size(), 1u);
    EXPECT_EQ(Asked[0], QStringLiteral("你确定要踢 Victim?"));
    // Runs events for 300 ms with a condition that never holds, so a kick that had been sent would
    // have time to remove the node checked next.
    WaitUntil([] { return false; }, 300);
    EXPECT_NE(form->FindPlayerNode(victimId), nullptr);

    // With reason: the reason is asked for instead, and even an empty one is sent.
    Entered = QString();
    // ConfirmAnswer is still false, yet Victim is kicked: this action asks only for the reason,
    // not for the yes/no confirmation.
    form->Actions().Action(TActionId::PlayerKickReason)->trigger();
    ASSERT_EQ(Asked.size(), 2u);
    EXPECT_EQ(Asked[1], QStringLiteral("将用户 Victim 从服务器踢出去，哼，我怒了！|输入踢人原因"));
    EXPECT_TRUE(WaitUntil([&] { return form->FindPlayerNode(victimId) == nullptr; }, 5000));
}

// An admin on another client makes the window's player channel admin. He then revokes it himself
// through the ChannelAdmin action: a No keeps the privilege, a Yes drops it.
TEST_F(MainFormAskingTest, RevokingOnesOwnChannelAdminAsksFirst) {
    auto form = ConnectAnswering("Keeper", false);
    auto admin = FServer.Connect("Boss", "Lobby", nullptr, "admin");
    ASSERT_TRUE(admin);
    const std::uint32_t own = form->Client().OwnPlayerId();
    admin->Client->ChangeChannelPrivilege(own, 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return (form->Client().OwnIdentity().OwnChannelPrivileges & pcpAdmin) != 0; }, 5000));

    Select(*form, form->FindPlayerNode(own));
    ConfirmAnswer = false;
    form->Actions().Action(TActionId::ChannelAdmin)->trigger();
    ASSERT_EQ(Asked.size(), 1u);
    EXPECT_EQ(Asked[0], QStringLiteral("你确认要解除自己 CA 的权限么?"));
    // The same 300 ms pause: a revocation that had been sent would show in the privileges checked
    // next.
    WaitUntil([] { return false; }, 300);
    EXPECT_NE(form->Client().OwnIdentity().OwnChannelPrivileges & pcpAdmin, 0);

    ConfirmAnswer = true;
    form->Actions().Action(TActionId::ChannelAdmin)->trigger();
    EXPECT_TRUE(WaitUntil([&] { return (form->Client().OwnIdentity().OwnChannelPrivileges & pcpAdmin) == 0; }, 5000));
    admin->Client->Disconnect();
}

// An admin on another client sets Lobby's topic and his own flags. The info panel must show the
// topic's tags as plain text, drop the markers, make the bare address a link, and list Boss's
// flags in his player view.
TEST_F(MainFormActionsTest, ChannelAndPlayerViewsShowServerTextPlain) {
    auto form = Connect("Reader", false);
    auto admin = FServer.Connect("Boss", "Lobby", nullptr, "admin");
    ASSERT_TRUE(admin);
    const std::uint32_t lobby = FServer.Channel["Lobby"];
    admin->Client->ChangeChannelTopic(lobby, "<b>bold</b> {\\rtf\\objlink\\;}www.example.org/x \\RTF<i>");
    admin->Client->ChangePlayerFlags(pfAway | pfNoWhisper);
    // The window's copy of the channel must hold the new topic before Lobby is selected, or the
    // panel would show the old one.
    ASSERT_TRUE(WaitUntil(
        [&] {
            TChannelRecord c;
            return form->Client().GetChannel(lobby, c) && c.Topic.find("bold") != std::string::npos;
        },
        5000));

    Select(*form, form->FindChannelNode(lobby));
    const QString text = form->InfoPanel()->toPlainText();
    EXPECT_TRUE(text.contains(QStringLiteral("频道:\nLobby"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("<b>bold</b> www.example.org/x <i>"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("rtf"), Qt::CaseInsensitive));
    EXPECT_TRUE(text.contains(QStringLiteral("频道内用户:\n2"))) << text.toStdString(); // the default channel
    EXPECT_TRUE(text.contains(QStringLiteral("编码器:\n"))) << text.toStdString();
    const QString html = form->InfoPanel()->toHtml();
    // The bare address becomes an http link in the HTML, though the tags around it stay text.
    EXPECT_TRUE(html.contains(QStringLiteral("href=\"http://www.example.org/x\"")));
    // The tags were written as text, so their '<' is escaped in the HTML and '<b>bold' never
    // appears there.
    EXPECT_FALSE(html.contains(QStringLiteral("<b>bold")));

    const std::uint32_t bossId = admin->Client->OwnPlayerId();
    ASSERT_TRUE(WaitUntil(
        [&] {
            TPlayerRecord p;
            return form->Client().GetPlayer(bossId, p) && (p.PlayerFlags & pfAway) != 0;
        },
        5000));
    Select(*form, PlayerNode(*form, bossId));
    const QString player = form->InfoPanel()->toPlainText();
    EXPECT_TRUE(player.contains(QStringLiteral("用户:\nBoss"))) << player.toStdString();
    EXPECT_TRUE(player.contains(QStringLiteral("标记:\n服务器管理员\n已注册"))) << player.toStdString();
    EXPECT_TRUE(player.contains(QStringLiteral("频道属性:\n无"))) << player.toStdString();
    EXPECT_TRUE(player.contains(QStringLiteral("用户属性:\n不接受私聊\n用户离开"))) << player.toStdString();
    admin->Client->Disconnect();
}

} // namespace
} // namespace qb
