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
        auto form = ConnectedForm(nickname, channel, admin);
        EXPECT_TRUE(form);
        return form;
    }

    static void Select(TMainForm& form, QTreeWidgetItem* node) {
        ASSERT_NE(node, nullptr);
        form.ChannelTree()->setCurrentItem(node);
    }

    // Waits until the window knows the player and shows his node.
    static QTreeWidgetItem* PlayerNode(TMainForm& form, std::uint32_t id) {
        WaitUntil([&] { return form.FindPlayerNode(id) != nullptr; }, 5000);
        return form.FindPlayerNode(id);
    }
};

// The answers the window's questions get, installed before it is made.
class MainFormAskingTest : public MainFormActionsTest {
protected:
    std::unique_ptr<TMainForm> ConnectAnswering(const std::string& nickname, bool admin) {
        AnswerQuestions();
        return Connect(nickname, admin);
    }
};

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
        std::vector<std::pair<QAction * TMainForm::*, bool>> Expected;
    };
    auto channel = [this](const char* name) {
        return [this, name](TMainForm& f) { return f.FindChannelNode(FServer.Channel[name]); };
    };
    auto player = [otherId](TMainForm& f) { return PlayerNode(f, otherId); };
    auto root = [](TMainForm& f) { return f.RootNode(); };
    const Case cases[] = {
        {"own channel, all permissions",
         admin.get(),
         channel("Lobby"),
         {{&TMainForm::acSwitchChannel, false},
          {&TMainForm::acEditChannel, true},
          {&TMainForm::acDeleteChannel, true},
          {&TMainForm::acPlayerKick, false}}},
        {"a hierarchical channel", form.get(), channel("Games"), {{&TMainForm::acCreateSubChannel, true}}},
        // Only one level of subchannels.
        {"subchannel of a registered channel, anonymous holds 33",
         form.get(),
         channel("Strategy"),
         {{&TMainForm::acSwitchChannel, true},
          {&TMainForm::acCreateSubChannel, false},
          {&TMainForm::acEditChannel, false},
          {&TMainForm::acDeleteChannel, false},
          {&TMainForm::acSendTextMessageToChannel, true},
          {&TMainForm::acPlayerMute, false}}},
        {"another player, anonymous",
         form.get(),
         player,
         {{&TMainForm::acSwitchChannel, false},
          {&TMainForm::acSendTextMessageToPlayer, true},
          {&TMainForm::acPlayerKick, false},
          {&TMainForm::acPlayerKickReason, false},
          {&TMainForm::acPlayerBan, false},
          {&TMainForm::acPlayerMute, true},
          {&TMainForm::acPlayerConnectionInfo, true},
          {&TMainForm::acppServerAdmin, false}}},
        // Nobody is kicked out of the default channel, voice means nothing outside a moderated one, and an
        // anonymous player has no registration to remove.
        {"another player, server admin",
         admin.get(),
         player,
         {{&TMainForm::acPlayerKick, true},
          {&TMainForm::acPlayerKickFromChannel, false},
          {&TMainForm::acPlayerBan, true},
          {&TMainForm::acppServerAdmin, true},
          {&TMainForm::acpcfChannelAdmin, true},
          {&TMainForm::acpcfVoice, false},
          {&TMainForm::acppRegisteredRemove, false},
          {&TMainForm::acppCanRegister, true}}},
        {"the root, anonymous",
         form.get(),
         root,
         {{&TMainForm::acSwitchChannel, false},
          {&TMainForm::acPlayerMute, false},
          {&TMainForm::acSendTextMessageToPlayer, false},
          {&TMainForm::acCreateChannel, true},
          {&TMainForm::acSendTextMessageToAll, true},
          {&TMainForm::acPlayerAdminRegister, false}}},
        {"the root, server admin",
         admin.get(),
         root,
         {{&TMainForm::acPlayerAdminRegister, true}, {&TMainForm::acPlayerRegister, false}}},
    };
    for (const Case& c : cases) {
        Select(*c.Form, c.Node(*c.Form));
        for (const auto& [action, enabled] : c.Expected)
            EXPECT_EQ((c.Form->*action)->isEnabled(), enabled)
                << c.What << ": " << (c.Form->*action)->text().toStdString();
    }

    // Without permission 33 for anonymous players, a registered channel's subchannel cannot be entered.
    server::TServerConfig config = server::DefaultServerConfig();
    config.RolePermissions[5].Exclude(33);
    FServer.FServer->Reload(config);
    ASSERT_TRUE(WaitUntil([&] { return !form->Client().ChannelPermissions(-1, true).Has(33); }, 5000));
    Select(*form, form->RootNode());
    Select(*form, form->FindChannelNode(FServer.Channel["Strategy"]));
    EXPECT_FALSE(form->acSwitchChannel->isEnabled());
    other->Client->Disconnect();
}

TEST_F(MainFormActionsTest, AskingForVoiceOnlyInAModeratedChannelWithoutPrivileges) {
    auto form = Connect("Shy", false);
    form->UpdateSelfActions();
    EXPECT_FALSE(form->acpfWantVoice->isEnabled()); // the Lobby is not moderated
    form->Client().SwitchChannel(FServer.Channel["Stage"], "");
    ASSERT_TRUE(
        WaitUntil([&] { return form->Client().OwnChannelId() == static_cast<int>(FServer.Channel["Stage"]); }, 5000));
    ASSERT_TRUE(WaitUntil([&] { return form->acpfWantVoice->isEnabled(); }, 5000));

    // Voiced by the admin, he no longer needs to ask.
    auto admin = FServer.Connect("Boss", "Stage", nullptr, "admin");
    ASSERT_TRUE(admin);
    admin->Client->ChangeChannelPrivilege(form->Client().OwnPlayerId(), 0, 2);
    EXPECT_TRUE(WaitUntil([&] { return !form->acpfWantVoice->isEnabled(); }, 5000));
    admin->Client->Disconnect();
}

TEST_F(MainFormAskingTest, BanningOneselfIsRefusedAndKicksAskFirst) {
    auto form = ConnectAnswering("Boss", true);
    auto victim = FServer.Connect("Victim", "Lobby");
    ASSERT_TRUE(victim);
    const std::uint32_t victimId = victim->Client->OwnPlayerId();

    Select(*form, form->FindPlayerNode(form->Client().OwnPlayerId()));
    form->acPlayerBan->trigger();
    ASSERT_EQ(Errors.size(), 1);
    EXPECT_EQ(Errors[0], QStringLiteral("把自己搞到黑名单中好像不是聪明的行为吧！你没救了..."));
    EXPECT_TRUE(Asked.empty()); // no reason was asked for: nothing is sent

    // Kick without reason: a No keeps him, a Yes kicks him.
    Select(*form, PlayerNode(*form, victimId));
    ConfirmAnswer = false;
    form->acPlayerKick->trigger();
    ASSERT_EQ(Asked.size(), 1u);
    EXPECT_EQ(Asked[0], QStringLiteral("你确定要踢 Victim?"));
    WaitUntil([] { return false; }, 300);
    EXPECT_NE(form->FindPlayerNode(victimId), nullptr);

    // With reason: the reason is asked for instead, and even an empty one is sent.
    Entered = QString();
    form->acPlayerKickReason->trigger();
    ASSERT_EQ(Asked.size(), 2u);
    EXPECT_EQ(Asked[1], QStringLiteral("将用户 Victim 从服务器踢出去，哼，我怒了！|输入踢人原因"));
    EXPECT_TRUE(WaitUntil([&] { return form->FindPlayerNode(victimId) == nullptr; }, 5000));
}

TEST_F(MainFormAskingTest, RevokingOnesOwnChannelAdminAsksFirst) {
    auto form = ConnectAnswering("Keeper", false);
    auto admin = FServer.Connect("Boss", "Lobby", nullptr, "admin");
    ASSERT_TRUE(admin);
    const std::uint32_t own = form->Client().OwnPlayerId();
    admin->Client->ChangeChannelPrivilege(own, 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return (form->Client().OwnIdentity().OwnChannelPrivileges & pcpAdmin) != 0; }, 5000));

    Select(*form, form->FindPlayerNode(own));
    ConfirmAnswer = false;
    form->acpcfChannelAdmin->trigger();
    ASSERT_EQ(Asked.size(), 1u);
    EXPECT_EQ(Asked[0], QStringLiteral("你确认要解除自己 CA 的权限么?"));
    WaitUntil([] { return false; }, 300);
    EXPECT_NE(form->Client().OwnIdentity().OwnChannelPrivileges & pcpAdmin, 0);

    ConfirmAnswer = true;
    form->acpcfChannelAdmin->trigger();
    EXPECT_TRUE(WaitUntil([&] { return (form->Client().OwnIdentity().OwnChannelPrivileges & pcpAdmin) == 0; }, 5000));
    admin->Client->Disconnect();
}

TEST_F(MainFormActionsTest, ChannelAndPlayerViewsShowServerTextPlain) {
    auto form = Connect("Reader", false);
    auto admin = FServer.Connect("Boss", "Lobby", nullptr, "admin");
    ASSERT_TRUE(admin);
    const std::uint32_t lobby = FServer.Channel["Lobby"];
    admin->Client->ChangeChannelTopic(lobby, "<b>bold</b> {\\rtf\\objlink\\;}www.example.org/x \\RTF<i>");
    admin->Client->ChangePlayerFlags(pfAway | pfNoWhisper);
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
    EXPECT_TRUE(html.contains(QStringLiteral("href=\"http://www.example.org/x\"")));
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
