// The records hot keys and the remote control post to the main window, switching into password channels and the
// actions that ask before they act; against the voice server stand-in.

#include "protocol/CallbackRecords.h"
#include "protocol/Requests.h"
#include "remote/ShMemCom.h"
#include "state/Flags.h"
#include "tests/remote/RemoteTestNames.h"
#include "tests/ui/MainFormFixture.h"
#include "ui/BanEntries.h"
#include "ui/ConnectDialog.h"
#include "ui/MainForm.h"

#include <QAction>
#include <QTextBrowser>
#include <QTreeWidget>
#include <chrono>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace qb {
namespace {

using testing::MainFormTest;
using testing::WaitUntil;

class MainFormRecordsTest : public MainFormTest {
protected:
    std::uint32_t Id(const std::string& channel) const { return FServer.Channel.at(channel); }

    bool InChannel(TMainForm& form, const std::string& channel) {
        return WaitUntil([&] { return form.Client().OwnChannelId() == static_cast<std::int32_t>(Id(channel)); }, 5000);
    }
    // Moves the window's own player there with `password` (which the client then stores).
    bool MoveTo(TMainForm& form, const std::string& channel, const std::string& password = "") {
        // Skips the switch when the player is already there. No request is sent, and the password
        // the client stores for that channel stays as it was.
        if (form.Client().OwnChannelId() == static_cast<std::int32_t>(Id(channel))) return true;
        form.Client().SwitchChannel(Id(channel), password);
        return InChannel(form, channel);
    }
    // Gives an empty password, besides the failure, when the window does not know the channel.
    std::string StoredPassword(TMainForm& form, const std::string& channel) {
        TChannelRecord record;
        EXPECT_TRUE(form.Client().GetChannel(Id(channel), record)) << channel;
        return record.StoredPassword;
    }
    // Gives no privileges for a player the window does not know.
    std::uint16_t Privileges(TMainForm& form, std::uint32_t playerId) {
        TPlayerRecord player;
        return form.Client().GetPlayer(playerId, player) ? player.PlayerPrivileges : 0;
    }
    // A password on Games, so that its subchannels need it too; the window `witness` knows it when this returns.
    void LockGames(TMainForm& admin, TMainForm& witness) {
        admin.Client().ChangeChannelPassword(Id("Games"), "gamepw");
        ASSERT_TRUE(WaitUntil(
            [&] {
                TChannelRecord games;
                // The witness is checked rather than the admin, so that the cases that follow see
                // the password flag the other window will act on.
                return witness.Client().GetChannel(Id("Games"), games) && (games.ChannelFlags & cfPassword) != 0;
            },
            5000));
    }
    static void Select(TMainForm& form, QTreeWidgetItem* node) {
        ASSERT_NE(node, nullptr);
        // Through the root, so that the enable rules run again for a node that stayed selected.
        form.ChannelTree()->setCurrentItem(form.RootNode());
        form.ChannelTree()->setCurrentItem(node);
    }

    // Waits until the records posted to the window so far have been handled: a marker posted after them, handled in
    // order, reaches the log.
    void Handled(TMainForm& form) {
        // The marker is a text message record from "test". Its log line reads " 说: mark N".
        WaitForLine(form, [&](const std::string& token) { Mark(form, token); });
    }
    // Waits until the server has answered the requests the window sent so far: it handles one player's requests in
    // order, so its answers to them arrive before the echo of a later broadcast.
    void Settle(TMainForm& form) {
        // The token goes to everyone as a text message, and the window logs its own message when
        // the server sends it back.
        WaitForLine(form, [&](const std::string& token) { form.Session().SendTextMessage(token, 0, ttEveryone, 0); });
    }

    // Sends a remote-control command; the requester blocks until the window's thread has answered, so the window
    // keeps handling events meanwhile.
    std::optional<std::string> Remote(const std::string& command) {
        // The command runs on another thread, while WaitUntil keeps this thread handling the
        // window's events. Without that, the window could never answer. `command` is captured by
        // reference, which is sound because the reply is awaited before returning.
        auto reply = std::async(std::launch::async, [&] { return TrySendRemoteCommand(command, *RemoteNames); });
        EXPECT_TRUE(
            WaitUntil([&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 5000));
        return reply.get();
    }

    std::vector<std::string> ServerNicknames() {
        std::vector<std::string> names;
        for (const auto& player : FServer.FServer->Players())
            names.push_back(player.Record.Nickname);
        return names;
    }

private:
    // Posts the marker straight into the session's record queue, as if it had come from the
    // server. It is handled in order after the records posted before it.
    static void Mark(TMainForm& form, const std::string& token) {
        TCbTextMessage marker;
        marker.Nickname = "test";
        marker.Text = token;
        form.Session().PostRecord(MakeCallbackRecord(marker));
    }
    // Each wait gets a new numbered token, because earlier markers stay in the log. A fixed token
    // would be found at once.
    void WaitForLine(TMainForm& form, const std::function<void(const std::string&)>& send) {
        const std::string token = "mark " + std::to_string(++FMarks);
        send(token);
        EXPECT_TRUE(WaitUntil(
            [&] { return form.MessageLog()->toPlainText().contains(QString::fromStdString(" 说: " + token)); }, 5000))
            << token;
    }
    int FMarks = 0;
};

TEST_F(MainFormRecordsTest, ChannelHotKeysWalkTheTreeOverPlayersAndRoundItsEnds) {
    auto boss = FServer.Connect("Boss", "Lobby", nullptr, "admin");
    ASSERT_TRUE(boss);
    // Games and its two subchannels last, so that walking back from the first channel ends in a subchannel.
    boss->Client->ChangeChannelOrder(Id("Games"), 50);
    ASSERT_TRUE(WaitUntil(
        [&] {
            TChannelRecord games;
            return boss->Client->GetChannel(Id("Games"), games) && games.Order == 50;
        },
        5000));
    auto form = ConnectedForm("Walker", "Lobby");
    ASSERT_TRUE(form);
    // In tree order: ACM, CELP, GSM, Lobby (Quiet Corner, then Boss), Speex, Stage, Private, Music,
    // Games (Strategy, Shooters).
    struct TCase {
        const char* What;
        const char* From;
        bool Next;
        const char* To;
    };
    // Each case starts from its own channel. For example, from Lobby the next key enters Quiet
    // Corner before passing Lobby's players. From Shooters, the last node, it wraps round to ACM.
    const TCase cases[] = {
        {"down into the subchannel", "Lobby", true, "Quiet Corner"},
        {"over the own node and the parent's players", "Quiet Corner", true, "Speex"},
        {"back over the parent's players into its subchannel", "Speex", false, "Quiet Corner"},
        {"back from a subchannel to its channel", "Strategy", false, "Games"},
        {"from the last node round to the first", "Shooters", true, "ACM"},
        {"back from the first node round to the last subchannel", "ACM", false, "Shooters"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        ASSERT_TRUE(MoveTo(*form, c.From));
        form->Session().PostRecord(c.Next ? MakeCallbackRecord(TCbNextChannel{})
                                          : MakeCallbackRecord(TCbPreviousChannel{}));
        // Handled makes sure the window has acted on the hot key. Settle then makes sure the
        // server has answered the switch it sent, before the channel is compared.
        Handled(*form);
        Settle(*form);
        EXPECT_EQ(form->Client().OwnChannelId(), static_cast<std::int32_t>(Id(c.To)));
    }
}

TEST_F(MainFormRecordsTest, ChannelHotKeysSendTheTopLevelStoredPasswordOnlyWhereOneIsNeeded) {
    // Entered stays nullopt, so every password prompt is cancelled and a refused switch stays
    // where it was.
    AnswerQuestions(); // prompts are cancelled
    // The administrator is also a window, because the last case presses the hot key in it.
    auto boss = ConnectedForm("Boss", "Lobby", true);
    auto form = ConnectedForm("Walker", "Lobby");
    ASSERT_TRUE(boss && form);
    LockGames(*boss, *form);
    // In tree order: ACM, CELP, GSM, Lobby (Quiet Corner), Speex, Games (Strategy, Shooters), Stage, Private,
    // Music. A switch stores the password it sends as its top-level channel's, so the stored one tells what was sent.
    struct TMove {
        const char* Channel;
        const char* Password;
    };
    struct TCase {
        const char* What;
        TMainForm* Form;
        std::vector<TMove> Moves; // the last one is where the hot key is pressed
        bool Next;
        const char* EndsIn;
        const char* Top;  // the target's top-level channel
        const char* Sent; // the password stored for it afterwards
        std::vector<QString> Asked;
    };
    // Moves with a password also store it. For example, "Music" with "junk" stores junk for Music,
    // yet the previous key from ACM wraps to Music without sending it, so afterwards nothing is
    // stored there. The admin case moves into Private with "wrong", but the hot key sends none.
    const TCase cases[] = {
        {"nothing stored: none, and the refusal asks",
         form.get(),
         {{"Speex", ""}},
         true,
         "Speex",
         "Games",
         "",
         {QStringLiteral("密码错误|进入 Games 密码")}},
        {"a subchannel: its channel's stored password",
         form.get(),
         {{"Shooters", "gamepw"}},
         false,
         "Strategy",
         "Games",
         "gamepw",
         {}},
        {"a channel without a password: none, whatever is stored",
         form.get(),
         {{"Music", "junk"}, {"ACM", ""}},
         false,
         "Music",
         "Music",
         "",
         {}},
        {"a password channel: its stored password, without asking",
         form.get(),
         {{"Private", "secret"}, {"Stage", ""}},
         true,
         "Private",
         "Private",
         "secret",
         {}},
        {"a server admin: none, whatever is stored",
         boss.get(),
         {{"Private", "wrong"}, {"Stage", ""}},
         true,
         "Private",
         "Private",
         "",
         {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        for (const TMove& move : c.Moves)
            ASSERT_TRUE(MoveTo(*c.Form, move.Channel, move.Password));
        // Cleared after the moves, so only the hot key's own prompts are compared.
        Asked.clear();
        c.Form->Session().PostRecord(c.Next ? MakeCallbackRecord(TCbNextChannel{})
                                            : MakeCallbackRecord(TCbPreviousChannel{}));
        Handled(*c.Form);
        Settle(*c.Form);
        EXPECT_EQ(c.Form->Client().OwnChannelId(), static_cast<std::int32_t>(Id(c.EndsIn)));
        EXPECT_EQ(StoredPassword(*c.Form, c.Top), c.Sent);
        EXPECT_EQ(Asked, c.Asked);
    }
}

TEST_F(MainFormRecordsTest, SwitchingToAPasswordChannelSendsTheStoredPasswordOrAsksForIt) {
    AnswerQuestions();
    auto boss = ConnectedForm("Boss", "Lobby", true);
    auto form = ConnectedForm("Guest", "Lobby");
    ASSERT_TRUE(boss && form);
    LockGames(*boss, *form);
    const QString askPrivate = QStringLiteral("需要密码|进入 Private 密码");
    struct TCase {
        const char* What;
        TMainForm* Form;
        const char* Target;
        std::optional<QString> Entered; // nullopt: Cancel
        std::vector<QString> Asked;
        const char* EndsIn;
    };
    // The cases build on each other. "the entered password" stores secret for Private, and the
    // next case then switches with it without asking.
    const TCase cases[] = {
        {"Cancel stays", form.get(), "Private", std::nullopt, {askPrivate}, "Lobby"},
        // Sent, the empty password would be refused and asked for again.
        {"an empty entry sends nothing", form.get(), "Private", QString(), {askPrivate}, "Lobby"},
        {"the entered password", form.get(), "Private", QStringLiteral("secret"), {askPrivate}, "Private"},
        {"the stored password, without asking", form.get(), "Private", std::nullopt, {}, "Private"},
        {"a subchannel asks for its channel's password",
         form.get(),
         "Strategy",
         QStringLiteral("gamepw"),
         {QStringLiteral("需要密码|进入 Games 密码")},
         "Strategy"},
        {"who may join without a password is not asked", boss.get(), "Private", std::nullopt, {}, "Private"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        ASSERT_TRUE(MoveTo(*c.Form, "Lobby"));
        Asked.clear();
        PromptsMasked.clear();
        Entered = c.Entered;
        // The switch is made through the menu action on the selected node, not through the hot key
        // records.
        Select(*c.Form, c.Form->FindChannelNode(Id(c.Target)));
        ASSERT_TRUE(c.Form->Actions().Action(TActionId::SwitchChannel)->isEnabled());
        c.Form->Actions().Action(TActionId::SwitchChannel)->trigger();
        Settle(*c.Form);
        EXPECT_EQ(Asked, c.Asked);
        // Every password prompt has to mask its entry. With no prompt, both lists are empty.
        EXPECT_EQ(PromptsMasked, std::vector<bool>(c.Asked.size(), true));
        EXPECT_EQ(c.Form->Client().OwnChannelId(), static_cast<std::int32_t>(Id(c.EndsIn)));
    }
}

TEST_F(MainFormRecordsTest, DeletingAChannelGrantingOrDroppingServerAdminAndBanningAskFirst) {
    AnswerQuestions();
    auto form = ConnectedForm("Boss", "Lobby", true);
    auto other = FServer.Connect("Other", "Lobby");
    ASSERT_TRUE(form && other);
    const std::uint32_t ownId = form->Client().OwnPlayerId();
    const std::uint32_t otherId = other->Client->OwnPlayerId();
    const std::uint32_t music = Id("Music");
    ASSERT_TRUE(WaitUntil([&] { return form->FindPlayerNode(otherId) != nullptr; }, 5000));
    // Filled by ShowBanList when the server's ban list arrives, in place of the window's own
    // display.
    std::optional<TCbBanList> bans;
    form->ShowBanList = [&](const TCbBanList& list) { bans = list; };

    // Nodes are looked up at each use through these functions.
    auto channelNode = [&] { return form->FindChannelNode(music); };
    auto otherNode = [&] { return form->FindPlayerNode(otherId); };
    auto ownNode = [&] { return form->FindPlayerNode(ownId); };
    auto serverAdmin = [&](std::uint32_t id) { return (Privileges(*form, id) & ppServerAdmin) != 0; };
    struct TCase {
        const char* What;
        std::function<QTreeWidgetItem*()> Node;
        TActionId Action;
        std::vector<QString> Asked; // empty: acts at once
        std::vector<TQuestionKind> Kinds;
        std::function<bool()> Done;
    };
    // Order matters: Other gets server admin and loses it before being banned. The window's own
    // admin right is dropped last, after the actions that need it. Banning asks through a text
    // prompt, so it has a question text but no question kind.
    const TCase cases[] = {
        {"deleting a channel",
         channelNode,
         TActionId::DeleteChannel,
         {QStringLiteral("你确定要删除频道 Music ?")},
         {TQuestionKind::Warning},
         [&] { return form->FindChannelNode(music) == nullptr; }},
        {"granting server admin",
         otherNode,
         TActionId::ServerAdmin,
         {QStringLiteral("你确认是否要授权 SA 权限么?")},
         {TQuestionKind::Information},
         [&] { return serverAdmin(otherId); }},
        {"taking it from another", otherNode, TActionId::ServerAdmin, {}, {}, [&] { return !serverAdmin(otherId); }},
        {"banning",
         otherNode,
         TActionId::PlayerBan,
         {QStringLiteral("加入黑名单|Other 被列入黑名单是因为 :")},
         {},
         [&] { return form->FindPlayerNode(otherId) == nullptr; }},
        {"dropping one's own server admin",
         ownNode,
         TActionId::ServerAdmin,
         {QStringLiteral("你确认要解除自己 SA 的权限么?")},
         {TQuestionKind::Information},
         [&] { return !serverAdmin(ownId); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        QAction* action = form->Actions().Action(c.Action);
        Select(*form, c.Node());
        ASSERT_TRUE(action->isEnabled());
        if (!c.Asked.empty()) {
            Asked.clear();
            QuestionKinds.clear();
            // First answers No, and cancels the ban prompt through a reset Entered. Done must
            // still be false after that.
            ConfirmAnswer = false;
            Entered.reset();
            action->trigger();
            Settle(*form);
            EXPECT_EQ(Asked, c.Asked);
            EXPECT_EQ(QuestionKinds, c.Kinds);
            EXPECT_FALSE(c.Done()) << "done after No";
        }
        Asked.clear();
        ConfirmAnswer = true;
        // "spam" becomes the ban reason and appears in the ban list entry below.
        Entered = QStringLiteral("spam");
        // Selected again so that the enable rules run once more before the second trigger.
        Select(*form, c.Node());
        action->trigger();
        EXPECT_EQ(Asked, c.Asked);
        EXPECT_TRUE(WaitUntil(c.Done, 5000));

        if (action == form->Actions().Action(TActionId::PlayerBan)) {
            // A ban from the player menu lasts until it is lifted.
            form->Actions().Action(TActionId::ShowBans)->trigger();
            ASSERT_TRUE(WaitUntil([&] { return bans.has_value(); }, 5000));
            EXPECT_EQ(ParseBanEntries(bans->Count, bans->Entries),
                      (std::vector<TBanListEntry>{{"127.0.0.1", 0, "spam"}}));
        }
    }
}

TEST_F(MainFormRecordsTest, RemoteConnectAndDisconnectActOnTheWindowConnectedOrNot) {
    // Set before MakeForm, so this window opens its remote-control channel under names unique to
    // this test.
    RemoteNames = testing::UniqueTestNames();
    auto form = MakeForm();
    const std::string url = "quillback://" + ServerAddress();
    struct TCase {
        const char* What;
        std::string Command;
        const char* Reply;
        const char* Status;
        std::vector<std::string> OnServer;
        const char* Channel; // null: not connected
    };
    // The cases run in order on one window. The third CONNECT arrives while First is connected,
    // and afterwards the server holds only Second. The old connection was therefore closed, not
    // kept beside the new one.
    const TCase cases[] = {
        {"disconnecting while idle is refused", "DISCONNECT", "ERROR -1 NOT CONNECTED", "已断开", {}, nullptr},
        {"connecting while idle", "CONNECT " + url + "?nickname=First", "OK", "First 已连接", {"First"}, "Lobby"},
        {"connecting while connected closes the old connection first",
         "CONNECT " + url + "?nickname=Second?channel=Music",
         "OK",
         "Second 已连接",
         {"Second"},
         "Music"},
        {"disconnecting while connected", "DISCONNECT", "OK", "已断开", {}, nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(Remote(c.Command), std::optional<std::string>(c.Reply));
        const QString status = QString::fromUtf8(c.Status);
        EXPECT_TRUE(WaitUntil(
            [&] {
                return form->StatusText(0) == status &&
                       form->Client().State() == (c.Channel != nullptr ? clsConnected : clsIdle);
            },
            10000))
            << form->StatusText(0).toStdString();
        EXPECT_TRUE(WaitUntil([&] { return ServerNicknames() == c.OnServer; }, 5000));
        if (c.Channel != nullptr) {
            EXPECT_EQ(form->Client().OwnChannelId(), static_cast<std::int32_t>(Id(c.Channel)));
        }
        EXPECT_FALSE(form->ConnectPending);
    }
    form.reset(); // stops the channel while nothing waits
    testing::UnlinkNames(*RemoteNames);
}

TEST_F(MainFormRecordsTest, ABookmarkHotKeyConnectsReplacesTheConnectionOrLeavesIt) {
    auto form = MakeForm();
    // The bookmarks live in the connect dialog, so the dialogs must exist before any can be added.
    ASSERT_TRUE(form->CreateDialogs());
    for (const auto& [label, nickname, channel] :
         {std::tuple{"Home", "Homer", ""}, std::tuple{"Work", "Worker", "Music"}}) {
        TConnectInfo bookmark;
        bookmark.Label = label;
        bookmark.Address = ServerAddress();
        bookmark.Nickname = nickname;
        bookmark.Channel = channel;
        bookmark.Anonymous = true;
        form->ConnectDialog()->AddBookmarkAndSelect(bookmark);
    }
    struct TCase {
        const char* What;
        bool DisconnectFirst;
        const char* Label;
        const char* Nickname; // connected as
        const char* Channel;
        bool NewConnection;
    };
    // The cases run in order, each starting from the connection the one before left. The last case
    // disconnects first, so the same bookmark finds the window idle.
    const TCase cases[] = {
        {"idle: connects to it", false, "Home", "Homer", "Lobby", true},
        {"another while connected: closes, then connects to it", false, "Work", "Worker", "Music", true},
        {"an unknown one leaves the connection", false, "Nowhere", "Worker", "Music", false},
        {"the current one while connected leaves it", false, "Work", "Worker", "Music", false},
        {"the current one while idle connects again", true, "Work", "Worker", "Music", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        if (c.DisconnectFirst) {
            form->Actions().Action(TActionId::Disconnect)->trigger();
            ASSERT_TRUE(WaitUntil([&] { return form->Client().State() == clsIdle; }, 5000));
        }
        // The player id tells a new connection from the old one. In the last case the status reads
        // "Worker 已连接" both before and after.
        const std::uint32_t before = form->Client().OwnPlayerId();
        form->Session().PostRecord(MakeCallbackRecord(TCbConnectBookmark{c.Label}));
        if (c.NewConnection) {
            const QString status = QString::fromUtf8(c.Nickname) + QStringLiteral(" 已连接");
            ASSERT_TRUE(WaitUntil(
                [&] { return form->StatusText(0) == status && form->Client().OwnPlayerId() != before; }, 10000));
        } else {
            // No change is expected here, so instead of waiting for one, the test waits until the
            // record has been handled and then checks that the same connection remains.
            Handled(*form);
            EXPECT_EQ(form->Client().State(), clsConnected);
            EXPECT_EQ(form->Client().OwnPlayerId(), before);
        }
        EXPECT_EQ(form->StatusText(0), QString::fromUtf8(c.Nickname) + QStringLiteral(" 已连接"));
        // Exactly one player on the server: a replaced connection must not leave the previous
        // nickname behind.
        EXPECT_EQ(ServerNicknames(), std::vector<std::string>{c.Nickname});
        EXPECT_EQ(form->Client().OwnChannelId(), static_cast<std::int32_t>(Id(c.Channel)));
        EXPECT_FALSE(form->ConnectPending);
    }
}

} // namespace
} // namespace qb
