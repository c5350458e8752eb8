// What the main window shows and sounds for the records of a real connection: other clients act on the
// server stand-in, the window presents the result.

#include "protocol/PacketTypes.h"
#include "protocol/Requests.h"
#include "server/VoiceServer.h"
#include "state/Flags.h"
#include "state/ResultCodes.h"
#include "tests/support/VoiceServerFixture.h"
#include "tests/ui/MainFormFixture.h"
#include "ui/MainForm.h"
#include "ui/MessageColors.h"

#include <QAction>
#include <QApplication>
#include <QInputDialog>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>
#include <QTreeWidgetItem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace qb {
namespace {

using testing::MainFormTest;
using testing::TVoiceClient;
using testing::WaitUntil;

// A message sent with colour value 0 is expected in this colour, as in the own-channel text case.
const QColor Black(0, 0, 0);

// One line of the message log without its time stamp.
struct TLine {
    QString Text;
    // Colour and weight are read from the block's first fragment; see LogLines.
    QColor Color;
    bool Bold = false;
    // The defaulted equality compares text, colour and weight; EXPECT_EQ on vectors of lines
    // relies on it.
    friend bool operator==(const TLine&, const TLine&) = default;
};

// gtest finds this overload by argument-dependent lookup. When a comparison fails, it prints each
// line's text, colour name and a bold mark.
void PrintTo(const TLine& line, std::ostream* os) {
    *os << '"' << line.Text.toStdString() << "\" " << line.Color.name().toStdString() << (line.Bold ? " bold" : "");
}

TLine Plain(const QColor& color, const QString& text) {
    return {text, color, false};
}
TLine Bold(const QColor& color, const QString& text) {
    return {text, color, true};
}
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// The log's lines from block `from` on; each must begin with its "[hh:mm:ss] " stamp.
std::vector<TLine> LogLines(const TMainForm& form, int from) {
    // Compiled once for all calls and anchored at the start, so a stamp later in the text does not
    // count.
    static const QRegularExpression stamp(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] "));
    std::vector<TLine> lines;
    // Each block is one paragraph of the log, so each log line gives one TLine.
    for (QTextBlock block = form.MessageLog()->document()->findBlockByNumber(from); block.isValid();
         block = block.next()) {
        const QString text = block.text();
        const QRegularExpressionMatch match = stamp.match(text);
        // A block without a stamp is reported but still kept whole, since capturedLength is 0 when
        // nothing matched.
        EXPECT_TRUE(match.hasMatch()) << text.toStdString();
        // A line is judged by the format of its start; bold means a weight of at least
        // QFont::Bold.
        const QTextCharFormat format = block.begin().fragment().charFormat();
        lines.push_back(
            {text.mid(match.capturedLength()), format.foreground().color(), format.fontWeight() >= QFont::Bold});
    }
    return lines;
}

// The new log lines and the new entries of PlayedSounds since one observation began.
struct TSeen {
    std::vector<TLine> Lines;
    std::vector<int> Sounds;
};

// One thing done and what the window is to show and sound for it.
struct TStep {
    const char* What;
    // Runs before the closing broadcast and may wait for its own effect first.
    std::function<void()> Act;
    TClient* Witness; // sends the closing broadcast; null: the window's own client
    // Compared in full, so one extra line or sound fails the step.
    std::vector<TLine> Lines;
    std::vector<int> Sounds;
};

class MainFormEventsTest : public MainFormTest {
protected:
    // A window connected into `channel` (a top-level channel); as the server's administrator when `admin`.
    std::unique_ptr<TMainForm> Open(const std::string& nickname, const std::string& channel, bool admin = false) {
        return ConnectedForm(nickname, channel, admin);
    }
    std::unique_ptr<TVoiceClient> Join(const std::string& nickname, const std::string& channel,
                                       const std::string& login = "") {
        // The client connects outside the window; a non-empty login logs it into that account.
        return FServer.Connect(nickname, channel, nullptr, login);
    }
    // at() throws for a name the server has no channel for, rather than adding an entry.
    std::uint32_t Id(const std::string& channel) { return FServer.Channel.at(channel); }

    // Without a playback device the window mutes its output, which silences other players' sounds.
    static bool HearOthers(TMainForm& form) {
        form.Client().SetOutputMuted(false);
        // True once the server's answer has cleared pfOutputMuted in the own flags, false after
        // 5000 ms.
        return WaitUntil([&] { return (form.Client().OwnFlags() & pfOutputMuted) == 0; }, 5000);
    }
    static bool SetOwnFlags(TMainForm& form, std::uint16_t flags) {
        // Succeeds only when the own flags equal `flags` exactly, so callers pass the whole set
        // with one bit changed.
        form.Client().ChangePlayerFlags(flags);
        return WaitUntil([&] { return form.Client().OwnFlags() == flags; }, 5000);
    }
    // Waits until `observer` sees `player` in `channel`.
    static bool WaitInChannel(TClient& observer, std::uint32_t player, std::uint32_t channel) {
        return WaitUntil(
            [&] {
                TPlayerRecord record;
                // A missing record keeps the wait going.
                return observer.GetPlayer(player, record) && record.ChannelId == channel;
            },
            5000);
    }
    static bool WaitGone(TClient& observer, std::uint32_t player) {
        return WaitUntil(
            [&] {
                TPlayerRecord record;
                // Gone means the observer's client holds no record for the id any more.
                return !observer.GetPlayer(player, record);
            },
            5000);
    }

    // Runs `act`, then has `witness` broadcast a token and waits for it at the window: the server handles one
    // player's requests in order, so whatever `act` caused has been presented by then. Acts that end at another
    // client than the witness wait for their effect there first.
    TSeen Observe(TMainForm& form, TClient* witness, const std::function<void()>& act) {
        // The block count and sound count taken before acting mark where this step's lines and
        // sounds begin.
        const int fromBlock = form.MessageLog()->document()->blockCount();
        const std::size_t fromSound = form.PlayedSounds().size();
        act();
        // FSync makes each token unique, so a line left over from an earlier step cannot end the
        // wait.
        const QString token = QStringLiteral("sync %1").arg(++FSync);
        (witness ? *witness : form.Client()).SendTextMessage(token.toStdString(), 0, ttEveryone, 0);
        // Once the broadcast is shown, the token's line is the log's last block, hence endsWith on
        // the whole plain text.
        EXPECT_TRUE(WaitUntil([&] { return form.MessageLog()->toPlainText().endsWith(token); }, 5000))
            << token.toStdString();
        // Seen removes the token's line, leaving only what the act caused.
        return Seen(form, fromBlock, fromSound, token);
    }
    // The same for records posted to the window itself: two markers, so that a record posted while the first
    // was handled has been handled too.
    TSeen ObservePosted(TMainForm& form, const std::function<void()>& act, std::optional<int> from = std::nullopt) {
        // `from` lets a caller start earlier than the current end, as the login test does with 0.
        const int fromBlock = from ? *from : form.MessageLog()->document()->blockCount();
        const std::size_t fromSound = form.PlayedSounds().size();
        act();
        const QString token = QStringLiteral("mark %1").arg(++FSync);
        // In the second round the log already ends with the token, so only the rise of
        // DispatchedRecords shows that the second marker was handled.
        for (int round = 0; round < 2; ++round) {
            TCbTextMessage marker;
            // Shown like a text message from "test", so Seen drops both marker lines along with
            // the other token lines.
            marker.Nickname = "test";
            marker.Text = token.toStdString();
            const std::size_t before = form.DispatchedRecords();
            // The marker goes through the session's record queue, behind whatever `act` posted.
            form.Session().PostRecord(MakeCallbackRecord(marker));
            EXPECT_TRUE(WaitUntil(
                [&] { return form.DispatchedRecords() > before && form.MessageLog()->toPlainText().endsWith(token); },
                5000));
        }
        return Seen(form, fromBlock, fromSound, token);
    }
    // Steps run in order against one window and build on one another. Each is compared on its own
    // slice of log and sounds, and SCOPED_TRACE names the step in every failure.
    void Run(TMainForm& form, const std::vector<TStep>& steps) {
        for (const TStep& step : steps) {
            SCOPED_TRACE(step.What);
            const TSeen seen = Observe(form, step.Witness, step.Act);
            EXPECT_EQ(seen.Lines, step.Lines);
            EXPECT_EQ(seen.Sounds, step.Sounds);
        }
    }

    // Replaces the server by one with the built-in configuration changed by `edit`.
    void RestartServer(const std::function<void(server::TServerConfig&)>& edit) {
        // The old server stops before the new one is made; the tests open their windows only after
        // the restart.
        FServer.FServer->Stop(100);
        server::TServerConfig config = server::DefaultServerConfig();
        // Port 0 lets the system pick a free port.
        config.ListenPort = 0;
        edit(config);
        FServer.FServer = std::make_unique<server::TVoiceServer>(config, server::TServerState{},
                                                                 TMonotonicClock::Instance(), nullptr);
        FServer.FServer->Start();
        // Ids may differ on the new server, so the name map behind Id is rebuilt from its
        // channels.
        FServer.Channel.clear();
        for (const auto& c : FServer.FServer->Channels())
            FServer.Channel[c.Record.Name] = c.Record.ChannelId;
    }

private:
    // Drops every line ending in " 说: " plus the token, which covers the witness's broadcast and
    // both markers. The sounds kept are those played after fromSound.
    static TSeen Seen(const TMainForm& form, int fromBlock, std::size_t fromSound, const QString& token) {
        TSeen seen;
        for (TLine& line : LogLines(form, fromBlock))
            if (!line.Text.endsWith(QStringLiteral(" 说: ") + token)) seen.Lines.push_back(std::move(line));
        seen.Sounds.assign(form.PlayedSounds().begin() + static_cast<std::ptrdiff_t>(fromSound),
                           form.PlayedSounds().end());
        return seen;
    }
    // Shared by Observe and ObservePosted, so tokens never repeat within a test.
    int FSync = 0;
};

// Early is in Lobby before the window connects. His node must come with the initial records, which
// give no line and no sound of their own.
TEST_F(MainFormEventsTest, PlayersPresentAtLoginMakeNoLineAndNoSound) {
    auto early = Join("Early", "Lobby");
    ASSERT_TRUE(early);
    auto form = Open("Watcher", "Lobby");
    ASSERT_TRUE(form);
    // From block 0, so every line since connecting is compared; the act itself does nothing.
    const TSeen seen = ObservePosted(
        *form, [] {}, 0);
    // Early's node exists, though no line mentioned him.
    EXPECT_NE(form->FindPlayerNode(early->Client->OwnPlayerId()), nullptr);
    const std::vector<TLine> expected = {
        Plain(Black, QStringLiteral("连接到 ") + Q(ServerAddress())),
        Plain(ColorBlue, QStringLiteral("连接到服务器 Quillback Test Server")),
        Bold(Black, Q(server::DefaultServerConfig().WelcomeText)),
    };
    EXPECT_EQ(seen.Lines, expected);
    // The whole list of sounds since the window was made holds a single entry.
    EXPECT_EQ(form->PlayedSounds(), std::vector<int>{1});
}

// The window sits in Games while Boss, an admin in Music, is the witness. Players join, switch,
// are moved, kicked and leave, in and out of Games, and the window's lines and sounds are checked
// for each.
TEST_F(MainFormEventsTest, OthersJoiningSwitchingMovedKickedAndLeavingAreShownAndSound) {
    auto boss = Join("Boss", "Music", "admin");
    ASSERT_TRUE(boss);
    // A registered player who is no administrator.
    boss->Client->AdminRegisterPlayer("carol", "carol", false);
    ASSERT_TRUE(boss->Recorder.WaitFor(cb_AdminRegisterOk, 5000));
    auto form = Open("Watcher", "Games");
    ASSERT_TRUE(form);
    // Without this the window stays output-muted and the sounds expected below would not play.
    ASSERT_TRUE(HearOthers(*form));
    TClient& b = *boss->Client;
    // Created inside the steps, so the lambdas below hold them by reference and read ids only
    // after the joins.
    std::unique_ptr<TVoiceClient> ann, carol;
    auto annId = [&] { return ann->Client->OwnPlayerId(); };
    auto carolId = [&] { return carol->Client->OwnPlayerId(); };
    // Waits at the mover's own client, so the switch has been handled before Boss's token is sent.
    auto switchTo = [&](std::unique_ptr<TVoiceClient>& who, const char* channel) {
        who->Client->SwitchChannel(Id(channel), "");
        ASSERT_TRUE(WaitInChannel(*who->Client, who->Client->OwnPlayerId(), Id(channel)));
    };
    // Waits at Boss, who sends the move and is the witness.
    auto move = [&](std::uint32_t player, const char* channel) {
        b.MovePlayer(player, Id(channel));
        ASSERT_TRUE(WaitInChannel(b, player, Id(channel)));
    };
    const QColor green = ColorGreen, blue = ColorBlue;
    // Switches and moves between other channels give nothing. Kicks, quits and server kicks give a
    // line even when they happen elsewhere. A registered player's join in Lobby gives only a
    // sound.
    Run(*form,
        {
            {"an anonymous player joins the own channel",
             [&] { ann = Join("Ann", "Games"); },
             &b,
             {Plain(green, QStringLiteral("Ann 进入频道"))},
             {8}},
            {"a registered player joins elsewhere", [&] { carol = Join("Carol", "Lobby", "carol"); }, &b, {}, {10}},
            {"a player switches out of the own channel",
             [&] { switchTo(ann, "Music"); },
             &b,
             {Plain(green, QStringLiteral("Ann 离开频道"))},
             {}},
            {"a player switches into the own channel",
             [&] { switchTo(ann, "Games"); },
             &b,
             {Plain(green, QStringLiteral("Ann 进入频道"))},
             {}},
            {"a switch between other channels", [&] { switchTo(carol, "Stage"); }, &b, {}, {}},
            {"a move into the own channel",
             [&] { move(carolId(), "Games"); },
             &b,
             {Plain(green, QStringLiteral("Carol 被 Boss 请到频道 Games"))},
             {}},
            {"a move out of the own channel",
             [&] { move(carolId(), "Music"); },
             &b,
             {Plain(green, QStringLiteral("Carol 被 Boss 请到频道 Music"))},
             {}},
            {"a move between other channels", [&] { move(carolId(), "Stage"); }, &b, {}, {}},
            {"a kick out of the own channel",
             [&] { b.KickPlayerFromChannel(annId(), "noise"); },
             &b,
             {Bold(green, QStringLiteral("Ann 被从频道 Games 踢出来了(noise)")),
              Plain(green, QStringLiteral("Ann 离开频道"))},
             {5}},
            {"a kick out of another channel",
             [&] { b.KickPlayerFromChannel(carolId(), "later"); },
             &b,
             {Bold(green, QStringLiteral("Carol 被从频道 Stage 踢出来了(later)"))},
             {}},
            {"a registered player quits",
             [&] {
                 // The id is read before the disconnect and then waited on at Boss.
                 const std::uint32_t id = carolId();
                 carol->Client->Disconnect();
                 ASSERT_TRUE(WaitGone(b, id));
             },
             &b,
             {Plain(blue, QStringLiteral("Carol 退出"))},
             {11}},
            {"an anonymous player is kicked from the server",
             [&] { b.KickPlayerFromServer(annId(), "bye"); },
             &b,
             {Plain(blue, QStringLiteral("Ann 被从服务器踢出去了，不信你去问 Boss (bye)"))},
             {5}},
        });
    // The kicked player's node is gone from the window's player map; Find takes a signed id, hence
    // the cast.
    EXPECT_EQ(form->PlayerNodes().Find(static_cast<std::int32_t>(annId())), nullptr);
}

// On a restarted public server, the test checks what Ann's switches, a kick and the own player's
// switch show, and that Ann comes back into view without a line of her own.
TEST_F(MainFormEventsTest, OnAPublicServerPlayersLeavingTheFamilyAreShownAsLeavingOrKicked) {
    // Comes before any client connects, since the restart replaces the server.
    RestartServer([](server::TServerConfig& config) { config.ServerType = stPublic; });
    auto boss = Join("Boss", "Music", "admin");
    ASSERT_TRUE(boss);
    auto ann = Join("Ann", "Games");
    ASSERT_TRUE(ann);
    auto form = Open("Watcher", "Games");
    ASSERT_TRUE(form);
    ASSERT_TRUE(HearOthers(*form));
    // Ann is the witness for her own switches, so her token follows her request at the server.
    TClient& a = *ann->Client;
    const std::uint32_t annId = a.OwnPlayerId();
    auto switchTo = [&](const char* channel) {
        a.SwitchChannel(Id(channel), "");
        ASSERT_TRUE(WaitInChannel(a, annId, Id(channel)));
    };
    // The kick step has Boss as witness and the last step has the window itself; leaving lines are
    // blue, the returning one green.
    Run(*form, {
                   {"a switch into another family",
                    [&] { switchTo("Music"); },
                    &a,
                    {Plain(ColorBlue, QStringLiteral("Ann 离开频道"))},
                    {}},
                   {"a switch back into view",
                    [&] { switchTo("Games"); },
                    &a,
                    {Plain(ColorGreen, QStringLiteral("Ann 进入频道"))},
                    {8}},
                   {"a kick into another family",
                    [&] { boss->Client->KickPlayerFromChannel(annId, "out"); },
                    boss->Client.get(),
                    {Plain(ColorBlue, QStringLiteral("Ann 从频道 (out) 给踢出来了！@_@"))},
                    {5}},
                   // Those already in the new family come into view without a line or a sound.
                   {"the own player follows her",
                    [&] { form->Client().SwitchChannel(Id("Lobby"), ""); },
                    nullptr,
                    {Plain(ColorGreen, QStringLiteral("您已切换到频道 Lobby"))},
                    {7}},
               });
    // Ann has a node again after the own switch, although that step showed a line only for the own
    // player.
    EXPECT_NE(form->FindPlayerNode(annId), nullptr);
}

// Leave records are posted to the window directly, one per reason code, including codes the server
// never sends. Between cases, a posted join record puts the player back.
TEST_F(MainFormEventsTest, LeaveReasonsTheStandInNeverSendsStillGetTheirLinesAndSounds) {
    auto form = Open("Watcher", "Lobby");
    ASSERT_TRUE(form);
    ASSERT_TRUE(HearOthers(*form));
    struct TCase {
        const char* What;
        std::uint16_t Reason;
        const char* Kicker;
        bool Registered;
        std::vector<TLine> Lines;
        std::vector<int> Sounds;
    };
    // Reasons 7 and 99 leave no line and no sound, yet the node still goes.
    const TCase cases[] = {
        {"timed out", 3, "", false, {Plain(ColorBlue, QStringLiteral("Leaver 超时退出"))}, {9}},
        {"timed out, registered", 3, "", true, {Plain(ColorBlue, QStringLiteral("Leaver 超时退出"))}, {11}},
        {"server went down", 4, "", false, {Plain(ColorBlue, QStringLiteral("Leaver 退出 (服务器下线)"))}, {9}},
        {"kicked from the channel by someone",
         5,
         "Boss",
         false,
         {Plain(ColorBlue, QStringLiteral("Leaver 从频道给踢出去了，你问问 Boss (why) 就知道了....$_$"))},
         {5}},
        {"left the channel", 6, "", true, {Plain(ColorBlue, QStringLiteral("Leaver 离开频道"))}, {}},
        {"left the view", 7, "", false, {}, {}},
        {"an unknown reason", 99, "", false, {}, {}},
    };
    // A real join first, so the window has a node and a record to start from.
    auto leaver = Join("Leaver", "Lobby");
    ASSERT_TRUE(leaver);
    const std::uint32_t id = leaver->Client->OwnPlayerId();
    ASSERT_TRUE(WaitUntil([&] { return form->FindPlayerNode(id) != nullptr; }, 5000));
    // Brings him back into the tree without a line or a sound; the first time while he is shown, which must not
    // leave a second node behind.
    TCbNewPlayer back;
    back.PlayerId = id;
    back.ChannelId = Id("Lobby");
    back.Nickname = "Leaver";
    back.InSwitchedChannel = 1;
    // Each case first reposts `back` and waits for it to be dispatched, so the node exists before
    // the leave record arrives.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        // DispatchedRecords counts handled records, so its rise shows that `back` was processed.
        const std::size_t before = form->DispatchedRecords();
        form->Session().PostRecord(MakeCallbackRecord(back));
        ASSERT_TRUE(WaitUntil([&] { return form->DispatchedRecords() > before; }, 5000));
        ASSERT_NE(form->FindPlayerNode(id), nullptr);
        TCbDeletePlayer record;
        record.PlayerId = id;
        record.Reason = c.Reason;
        // ReasonText and KickerNickname appear only in the kick case's line.
        record.ReasonText = "why";
        record.Nickname = "Leaver";
        record.KickerNickname = c.Kicker;
        // Only WasRegistered differs between the first two cases, and it alone changes the sound.
        record.WasRegistered = c.Registered ? 1 : 0;
        const TSeen seen = ObservePosted(*form, [&] { form->Session().PostRecord(MakeCallbackRecord(record)); });
        EXPECT_EQ(seen.Lines, c.Lines);
        EXPECT_EQ(seen.Sounds, c.Sounds);
        // The node goes whatever the reason, unknown ones included.
        EXPECT_EQ(form->FindPlayerNode(id), nullptr);
    }
}

// The window is the server admin and makes Boss one too. The window switches, is moved and kicked,
// and moves Boss. Each step must show its lines and sounds, put the own node under the client's
// channel and store the channel for reconnecting.
TEST_F(MainFormEventsTest, OwnSwitchesMovesAndKicksSoundAndAreRememberedForReconnecting) {
    auto boss = Join("Boss", "Music");
    ASSERT_TRUE(boss);
    auto form = Open("Self", "Lobby", true);
    ASSERT_TRUE(form);
    TClient& b = *boss->Client;
    // Only a server administrator may move or kick one.
    form->Client().ChangePlayerPrivilege(b.OwnPlayerId(), praGrant, 0);
    // Waits at Boss's own client, since his moves and kicks below need the right.
    ASSERT_TRUE(WaitUntil([&] { return (b.OwnIdentity().OwnPlayerPrivileges & ppServerAdmin) != 0; }, 5000));
    TClient& own = form->Client();
    const std::uint32_t self = own.OwnPlayerId();
    struct TCase {
        const char* What;
        std::function<void()> Act;
        TClient* Witness;
        std::vector<TLine> Lines;
        std::vector<int> Sounds;
        std::string Channel, SubChannel, Password; // remembered for reconnecting
    };
    const TCase cases[] = {
        {"a switch into a subchannel",
         [&] { own.SwitchChannel(Id("Strategy"), ""); },
         nullptr,
         {Plain(ColorGreen, QStringLiteral("您已切换到频道 Strategy"))},
         {7},
         "Games",
         "Strategy",
         ""},
        {"a switch into a channel with a password",
         [&] { own.SwitchChannel(Id("Private"), "secret"); },
         nullptr,
         {Plain(ColorGreen, QStringLiteral("您已切换到频道 Private"))},
         {7},
         "Private",
         "",
         "secret"},
        {"moved by another player",
         [&] {
             b.MovePlayer(self, Id("Music"));
             ASSERT_TRUE(WaitInChannel(b, self, Id("Music")));
         },
         &b,
         {Plain(ColorGreen, QStringLiteral("Self 被 Boss 请到频道 Music"))},
         {7},
         "Music",
         "",
         ""},
        {"kicked from the channel",
         [&] {
             b.KickPlayerFromChannel(self, "go");
             ASSERT_TRUE(WaitInChannel(b, self, Id("Lobby")));
         },
         &b,
         {Bold(ColorGreen, QStringLiteral("Self 被从频道 Music 踢出来了(go)")),
          Plain(ColorGreen, QStringLiteral("您已切换到频道 Lobby"))},
         {6},
         "Lobby",
         "",
         ""},
        {"moving another player between other channels",
         [&] { own.MovePlayer(b.OwnPlayerId(), Id("Stage")); },
         nullptr,
         {Plain(ColorGreen, QStringLiteral("Boss 被 Self 请到频道 Stage"))},
         {},
         "Lobby",
         "",
         ""},
    };
    // Cases build on each other: each starts where the previous one left the own player.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        // Set before each case, so the check below sees whether this step cleared it.
        form->IsReconnect = true;
        const TSeen seen = Observe(*form, c.Witness, c.Act);
        EXPECT_EQ(seen.Lines, c.Lines);
        EXPECT_EQ(seen.Sounds, c.Sounds);
        // A subchannel is stored under its parent with its own name in SubChannel. A password from
        // an earlier switch is not kept after a move or a kick.
        EXPECT_EQ(form->ConnectInfo.Channel, c.Channel);
        EXPECT_EQ(form->ConnectInfo.SubChannel, c.SubChannel);
        EXPECT_EQ(form->ConnectInfo.ChannelPassword, c.Password);
        // Only the own player's arrival ends a reconnect.
        EXPECT_EQ(form->IsReconnect, c.Sounds.empty());
        // The own node must hang under the channel the client reports, whatever brought him there.
        EXPECT_EQ(form->FindPlayerNode(self)->parent(),
                  form->FindChannelNode(static_cast<std::uint32_t>(own.OwnChannelId())));
    }
}

// The own player's away and output-mute flags silence other players' sounds, never the own ones.
struct TSoundRuleCase {
    const char* Name;
    bool OutputMuted;
    bool Away;
};

// Runs the same steps for each own-flag case, using the fixture's helpers.
class PlayerSoundRuleTest : public MainFormEventsTest, public ::testing::WithParamInterface<TSoundRuleCase> {};

TEST_P(PlayerSoundRuleTest, SilencesOnlyOtherPlayersSounds) {
    const TSoundRuleCase c = GetParam();
    auto boss = Join("Boss", "Music", "admin");
    ASSERT_TRUE(boss);
    auto form = Open("Self", "Games");
    ASSERT_TRUE(form);
    // Left output-muted as the window makes itself; this is the OutputMuted case.
    if (!c.OutputMuted) {
        ASSERT_TRUE(HearOthers(*form));
    }
    if (c.Away) {
        // SetOwnFlags needs the whole set, so pfAway is added to the current flags.
        ASSERT_TRUE(SetOwnFlags(*form, static_cast<std::uint16_t>(form->Client().OwnFlags() | pfAway)));
    }
    TClient& b = *boss->Client;
    TClient& own = form->Client();
    std::unique_ptr<TVoiceClient> ann;
    // Others' sounds are heard only when neither flag is set.
    const bool hear = !c.OutputMuted && !c.Away;
    // The expected sounds for a step caused by another player: the sound, or nothing.
    auto heard = [&](int sound) { return hear ? std::vector<int>{sound} : std::vector<int>{}; };
    // The own switch and the own privilege change sound in every case.
    Run(*form, {
                   {"a join",
                    [&] { ann = Join("Ann", "Games"); },
                    &b,
                    {Plain(ColorGreen, QStringLiteral("Ann 进入频道"))},
                    heard(8)},
                   {"a kick from the own channel",
                    [&] {
                        b.KickPlayerFromChannel(ann->Client->OwnPlayerId(), "x");
                        // Waits at Boss until Ann is in Lobby, where the channel kick sends her.
                        ASSERT_TRUE(WaitInChannel(b, ann->Client->OwnPlayerId(), Id("Lobby")));
                    },
                    &b,
                    {Bold(ColorGreen, QStringLiteral("Ann 被从频道 Games 踢出来了(x)")),
                     Plain(ColorGreen, QStringLiteral("Ann 离开频道"))},
                    heard(5)},
                   {"a leave",
                    [&] {
                        // The id is read before the disconnect and then waited on at Boss.
                        const std::uint32_t id = ann->Client->OwnPlayerId();
                        ann->Client->Disconnect();
                        ASSERT_TRUE(WaitGone(b, id));
                    },
                    &b,
                    {Plain(ColorBlue, QStringLiteral("Ann 退出"))},
                    heard(9)},
                   {"an own switch",
                    [&] { own.SwitchChannel(Id("Stage"), ""); },
                    nullptr,
                    {Plain(ColorGreen, QStringLiteral("您已切换到频道 Stage"))},
                    {7}},
                   {"an own privilege",
                    [&] { b.ChangeChannelPrivilege(own.OwnPlayerId(), praGrant, 2); },
                    &b,
                    {Bold(ColorGreen, QStringLiteral("Boss 授权 you 语音"))},
                    {16}},
               });
}

// The last argument names each instance after its case, so a failure shows which flags were set.
INSTANTIATE_TEST_SUITE_P(OwnFlags, PlayerSoundRuleTest,
                         ::testing::Values(TSoundRuleCase{"OutputMuted", true, false},
                                           TSoundRuleCase{"Away", false, true},
                                           TSoundRuleCase{"Listening", false, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Boss changes channel and server privileges of the own player and of Ann. Every change shows its
// bold line except Ann's server privilege, and only some changes of the own player sound.
TEST_F(MainFormEventsTest, PrivilegeChangesShowTheirTextsAndSoundOnlyForTheOwnPlayer) {
    auto boss = Join("Boss", "Stage", "admin");
    ASSERT_TRUE(boss);
    auto ann = Join("Ann", "Stage");
    ASSERT_TRUE(ann);
    auto form = Open("Self", "Stage");
    ASSERT_TRUE(form);
    TClient& b = *boss->Client;
    const std::uint32_t self = form->Client().OwnPlayerId();
    const std::uint32_t annId = ann->Client->OwnPlayerId();
    struct TChange {
        bool Channel; // else a server privilege
        std::uint32_t Target;
        std::uint8_t Action;
        std::uint8_t Privilege;
        const char* Line; // empty: none
        std::vector<int> Sounds;
    };
    // The lines are UTF-8 literals, compared after QString::fromUtf8.
    const TChange changes[] = {
        {true, self, praGrant, 0, "Boss 授权 you 频道管理员", {21}},
        {true, self, praRevoke, 0, "Boss 撤销 your 频道管理员权限", {22}},
        {true, self, praGrant, 1, "Boss 授权 you 操作员", {19}},
        {true, self, praRevoke, 1, "Boss 撤销 your 操作员权限", {20}},
        {true, self, praGrant, 2, "Boss 授权 you 语音", {16}},
        {true, self, praRevoke, 2, "Boss 撤销 your 语音权限", {17}},
        {true, self, praGrant, 3, "Boss 授权 you 自动操作员", {}},
        {true, self, praRevoke, 3, "Boss 撤销 your 自助语音权限", {}},
        {true, self, praGrant, 4, "Boss 授权 you 自助发言", {}},
        {true, self, praRevoke, 4, "Boss 撤销 your Auto-Voice rights", {}},
        {true, annId, praGrant, 0, "Boss 授权 Ann 频道管理员", {}},
        {true, annId, praRevoke, 0, "Boss 撤销 Ann 频道管理员权限", {}},
        {false, self, praGrant, 0, "Boss 提升您为服务器管理员", {23}},
        {false, self, praRevoke, 0, "Boss 解除您的服务器管理权", {24}},
        {false, self, praGrant, 1, "Boss 授权你注册的权限", {}},
        {false, self, praRevoke, 1, "Boss 解除你注册的权限", {}},
        {false, annId, praGrant, 1, "", {}},
    };
    std::vector<TStep> steps;
    // Each change becomes a step with Boss as witness. An empty Line stands for no line, and the
    // step's name then falls back to a fixed text.
    for (const TChange& c : changes) {
        std::vector<TLine> lines;
        if (*c.Line) lines.push_back(Bold(ColorGreen, QString::fromUtf8(c.Line)));
        // The lambda copies `c`, so each step keeps its own change after the loop moves on.
        steps.push_back({*c.Line ? c.Line : "another player's server privilege",
                         [&b, c] {
                             if (c.Channel)
                                 b.ChangeChannelPrivilege(c.Target, c.Action, c.Privilege);
                             else
                                 b.ChangePlayerPrivilege(c.Target, c.Action, c.Privilege);
                         },
                         &b, lines, c.Sounds});
    }
    // Registering oneself: the server grants the registered privilege.
    steps.push_back({"may register again",
                     [&] { b.ChangePlayerPrivilege(self, praGrant, 1); },
                     &b,
                     {Bold(ColorGreen, QStringLiteral("Boss 授权你注册的权限"))},
                     {}});
    // The window's own client sends this and gets the answer, so it is its own witness.
    steps.push_back({"registers",
                     [&] { form->Client().RegisterPlayer("selfie", "pw"); },
                     nullptr,
                     {Bold(ColorGreen, QStringLiteral("注册成功"))},
                     {25}});
    steps.push_back(
        {"registration cleared",
         [&] { b.ChangePlayerPrivilege(self, praRevoke, 2); },
         &b,
         {Bold(ColorGreen, QStringLiteral("Boss 已清除你的注册信息，不要气馁，振奋精神，乌云背后就是光明所在。"))},
         {}});
    // All steps run in order, so each grant comes before its revocation.
    Run(*form, steps);
}

// Ann asks for voice in Stage while the own player's standing changes. The own request always
// sounds. Ann's sounds only while the own player is operator or server admin, is in her channel,
// and has not muted her locally.
TEST_F(MainFormEventsTest, AVoiceRequestSoundsForTheOwnPlayerAndForModeratorsOfTheChannel) {
    auto boss = Join("Boss", "Music", "admin");
    ASSERT_TRUE(boss);
    auto ann = Join("Ann", "Stage");
    ASSERT_TRUE(ann);
    auto form = Open("Self", "Stage");
    ASSERT_TRUE(form);
    TClient& b = *boss->Client;
    TClient& a = *ann->Client;
    TClient& own = form->Client();
    const std::uint32_t annId = a.OwnPlayerId();
    // Waits at Ann's client until her flags carry pfWantVoice.
    auto annRequests = [&] {
        a.RequestVoice("please");
        ASSERT_TRUE(WaitUntil([&] { return (a.OwnFlags() & pfWantVoice) != 0; }, 5000));
    };
    // Clears the flag again, so the next request is a new one.
    auto annWithdraws = [&] {
        a.ChangePlayerFlags(static_cast<std::uint16_t>(a.OwnFlags() & ~pfWantVoice));
        ASSERT_TRUE(WaitUntil([&] { return (a.OwnFlags() & pfWantVoice) == 0; }, 5000));
    };
    // MutedLocally is read from the own client's record of Ann.
    auto annMutedHere = [&] {
        TPlayerRecord record;
        return own.GetPlayer(annId, record) && record.MutedLocally != 0;
    };
    // Ann is her own witness for requests and withdrawals; no withdrawal sounds.
    Run(*form, {
                   {"the own request", [&] { own.RequestVoice("me"); }, nullptr, {}, {18}},
                   {"the own withdrawal",
                    [&] { own.ChangePlayerFlags(static_cast<std::uint16_t>(own.OwnFlags() & ~pfWantVoice)); },
                    nullptr,
                    {},
                    {}},
                   {"another's request to a plain player", annRequests, &a, {}, {}},
                   {"withdrawn", annWithdraws, &a, {}, {}},
                   {"made operator",
                    [&] { b.ChangeChannelPrivilege(own.OwnPlayerId(), praGrant, 1); },
                    &b,
                    {Bold(ColorGreen, QStringLiteral("Boss 授权 you 操作员"))},
                    {19}},
                   {"another's request to an operator", annRequests, &a, {}, {18}},
                   {"withdrawn again", annWithdraws, &a, {}, {}},
                   {"muted here",
                    [&] {
                        own.MutePlayer(annId, true);
                        ASSERT_TRUE(WaitUntil(annMutedHere, 5000));
                    },
                    nullptr,
                    {},
                    {}},
                   {"a muted player's request", annRequests, &a, {}, {}},
                   {"withdrawn once more", annWithdraws, &a, {}, {}},
                   {"unmuted",
                    [&] {
                        own.MutePlayer(annId, false);
                        ASSERT_TRUE(WaitUntil([&] { return !annMutedHere(); }, 5000));
                    },
                    nullptr,
                    {},
                    {}},
                   {"made server administrator",
                    [&] { b.ChangePlayerPrivilege(own.OwnPlayerId(), praGrant, 0); },
                    &b,
                    {Bold(ColorGreen, QStringLiteral("Boss 提升您为服务器管理员"))},
                    {23}},
                   {"leaves for the Lobby",
                    [&] { own.SwitchChannel(Id("Lobby"), ""); },
                    nullptr,
                    {Plain(ColorGreen, QStringLiteral("您已切换到频道 Lobby"))},
                    {7}},
                   {"a request in another channel", annRequests, &a, {}, {}},
                   {"withdrawn in another channel", annWithdraws, &a, {}, {}},
                   {"back in the Stage",
                    [&] { own.SwitchChannel(Id("Stage"), ""); },
                    nullptr,
                    {Plain(ColorGreen, QStringLiteral("您已切换到频道 Stage"))},
                    {7}},
                   // Still operator here: that goes, the administrator's right stays.
                   {"no longer operator",
                    [&] { b.ChangeChannelPrivilege(own.OwnPlayerId(), praRevoke, 1); },
                    &b,
                    {Bold(ColorGreen, QStringLiteral("Boss 撤销 your 操作员权限"))},
                    {20}},
                   {"a request to a server administrator", annRequests, &a, {}, {18}},
               });
}

// Ann's messages to everyone, to the channel and to the own player, and the window's own messages,
// each show label, name and text in the sent colour.
TEST_F(MainFormEventsTest, TextMessagesShowLabelNameAndTextInTheirColour) {
    auto ann = Join("Ann", "Lobby");
    ASSERT_TRUE(ann);
    auto form = Open("Self", "Lobby", true); // may write to other channels
    ASSERT_TRUE(form);
    TClient& a = *ann->Client;
    TClient& own = form->Client();
    // Worked values: 0x0000FF shows red, 0xFF0000 blue, and 0x123456 becomes red 0x56, green 0x34,
    // blue 0x12. An own message to another channel shows that channel's name where a player's name
    // would stand.
    const std::uint32_t self = own.OwnPlayerId();
    // Colours travel with red in the low byte.
    Run(*form, {
                   {"to everyone",
                    [&] { a.SendTextMessage("hello all", 0x0000FF, ttEveryone, 0); },
                    &a,
                    {Plain(ColorRed, QStringLiteral("[服务器广播]  Ann 说: hello all"))},
                    {}},
                   {"to the channel",
                    [&] { a.SendTextMessage("hi channel", 0x008000, ttChannel, Id("Lobby")); },
                    &a,
                    {Plain(ColorGreen, QStringLiteral("[频道短信]  Ann 说: hi channel"))},
                    {}},
                   {"to the own player",
                    [&] { a.SendTextMessage("psst", 0xFF0000, ttPlayer, self); },
                    &a,
                    {Plain(ColorBlue, QStringLiteral("[短信]  Ann 说: psst"))},
                    {}},
                   {"own, to another channel",
                    [&] { form->Session().SendTextMessage("over there", 0x800080, ttChannel, Id("Games")); },
                    nullptr,
                    {Plain(QColor(128, 0, 128), QStringLiteral("[You]  Games 说: over there"))},
                    {}},
                   {"own, to a player",
                    [&] { form->Session().SendTextMessage("hi Ann", 0x123456, ttPlayer, a.OwnPlayerId()); },
                    nullptr,
                    {Plain(QColor(0x56, 0x34, 0x12), QStringLiteral("[You]  Ann 说: hi Ann"))},
                    {}},
                   {"own, to the own channel",
                    [&] { form->Session().SendTextMessage("here", 0, ttChannel, Id("Lobby")); },
                    nullptr,
                    {Plain(Black, QStringLiteral("[频道短信]  Self 说: here"))},
                    {}},
               });
}

// The welcome text in the info panel loses its markers in any letter case, and a broadcast's
// markup stays plain characters in the log.
TEST_F(MainFormEventsTest, ServerTextStaysPlainAndTheInfoPanelDropsLinkMarkers) {
    RestartServer([](server::TServerConfig& config) {
        // Markers in several spellings and letter cases, around literal HTML tags.
        config.WelcomeText = "Hi {\\rtf\\objlink\\;}<b>there</b> \\RTF\\ObjLink\\r\\objlinktf www.quillback.example";
    });
    auto ann = Join("Ann", "Lobby");
    ASSERT_TRUE(ann);
    auto form = Open("Self", "Lobby");
    ASSERT_TRUE(form);
    // The panel shows the server view with the welcome text cleaned of every marker, the markup as text.
    EXPECT_TRUE(form->InfoPanel()->toPlainText().contains(QStringLiteral("Hi <b>there</b>  www.quillback.example")))
        << form->InfoPanel()->toPlainText().toStdString();
    // No remnant of any marker, in any letter case.
    EXPECT_FALSE(form->InfoPanel()->toPlainText().contains(QStringLiteral("rtf"), Qt::CaseInsensitive));
    EXPECT_FALSE(form->InfoPanel()->toPlainText().contains(QStringLiteral("objlink"), Qt::CaseInsensitive));

    // In the message log, markup and markers are plain characters: nothing becomes bold, italic or a marker link.
    const std::string markup = "<b>bold</b> <i>it</i> {\\rtf\\objlink\\;}file:///etc/passwd";
    // Ann is the witness of her own message.
    const TSeen seen =
        Observe(*form, ann->Client.get(), [&] { ann->Client->SendTextMessage(markup, 0, ttEveryone, 0); });
    ASSERT_EQ(seen.Lines.size(), 1u);
    // Colour 0 gives a black line.
    EXPECT_EQ(seen.Lines[0], Plain(Black, QStringLiteral("[服务器广播]  Ann 说: ") + Q(markup)));
    // The last block is the token's line, so the one before it holds Ann's message.
    const QTextBlock block = form->MessageLog()->document()->lastBlock().previous();
    ASSERT_TRUE(block.text().contains(Q(markup)));
    // Every fragment of that line must be plain, not just the first one LogLines looks at.
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        EXPECT_LT(it.fragment().charFormat().fontWeight(), QFont::Bold) << it.fragment().text().toStdString();
        EXPECT_FALSE(it.fragment().charFormat().fontItalic());
        EXPECT_FALSE(it.fragment().charFormat().isAnchor()) << it.fragment().text().toStdString();
    }
}

// Answers to the window's admin commands either show as bold black lines or go to the
// ShowServerInfo, ShowPlayerConnectionInfo and ShowBanList hooks.
TEST_F(MainFormEventsTest, AnswersToTheAdministratorAreShownOrHandedToTheirDialogs) {
    auto form = Open("Self", "Lobby", true);
    ASSERT_TRUE(form);
    TClient& own = form->Client();
    // The window's own client is the witness for both commands.
    Run(*form, {
                   {"a channel password changed",
                    [&] { own.ChangeChannelPassword(Id("Private"), "fresh"); },
                    nullptr,
                    {Bold(Black, QStringLiteral(" Private 密码更换成功"))},
                    {}},
                   {"a player registered",
                    [&] { own.AdminRegisterPlayer("dave", "pw", false); },
                    nullptr,
                    {Bold(Black, QStringLiteral("注册成功"))},
                    {25}},
               });
    std::optional<TCbServerInfo> server;
    std::optional<TCbPlayerConnectionInfo> connection;
    std::optional<TCbBanList> bans;
    // Each hook stores its record, so the test can read it after the wait.
    form->ShowServerInfo = [&](const TCbServerInfo& info) { server = info; };
    form->ShowPlayerConnectionInfo = [&](const TCbPlayerConnectionInfo& info) { connection = info; };
    form->ShowBanList = [&](const TCbBanList& list) { bans = list; };
    own.RequestServerInfo();
    own.RequestPlayerConnectionInfo(own.OwnPlayerId());
    // The ban is requested before the list, and one player's requests are handled in order, so the
    // list holds it.
    own.AddIpBan("192.0.2.7", 30);
    own.RequestBanList();
    // All three answers must arrive, in any order.
    ASSERT_TRUE(WaitUntil([&] { return server && connection && bans; }, 5000));
    // Only the window's client is connected.
    EXPECT_EQ(server->CurrentUsers, 1u);
    EXPECT_EQ(connection->PlayerId, own.OwnPlayerId());
    EXPECT_EQ(bans->Count, 1);
}

// Refused commands show ResultText in red bold with a sound. A wrong-password reply to a switch
// shows only when it names no channel, and it never opens an input dialog.
TEST_F(MainFormEventsTest, RefusalsShowTheResultTextInRedBoldWithTheirSound) {
    auto ann = Join("Ann", "Lobby");
    ASSERT_TRUE(ann);
    auto form = Open("Self", "Lobby");
    ASSERT_TRUE(form);
    TClient& own = form->Client();
    // The text comes from ResultText, so the expectation follows that table.
    auto red = [](std::int32_t code) { return std::vector<TLine>{Bold(ColorRed, Q(ResultText(code)))}; };
    Run(*form, {
                   {"a kick without the right",
                    [&] { own.KickPlayerFromServer(ann->Client->OwnPlayerId(), "x"); },
                    nullptr,
                    red(rcInsufficientPermission),
                    {30}},
                   {"a registration without the right",
                    [&] { own.RegisterPlayer("self", "pw"); },
                    nullptr,
                    red(rcRegistrationNotAllowed),
                    {26}},
               });
    // A wrong channel password without the channel, or for a channel without a password, asks nothing.
    struct TCase {
        const char* What;
        std::int32_t Extra;
        std::vector<TLine> Lines;
        std::vector<int> Sounds;
    };
    // Extra carries the channel of the failed switch.
    const TCase cases[] = {
        {"no channel", CommandReplyNoExtra, red(rcWrongChannelPassword), {27}},
        {"a channel without a password", static_cast<std::int32_t>(Id("Lobby")), {}, {}},
        {"an unknown channel", 987654, {}, {}},
        {"a negative channel", -5, {}, {}},
    };
    int prompts = 0;
    // Every 10 ms the timer rejects and counts any input dialog, so a prompt neither blocks the
    // test nor goes unseen.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QInputDialog*>(QApplication::activeModalWidget())) {
            ++prompts;
            box->reject();
        }
    });
    watch.start(10);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TCbCommandReply reply;
        // The error code and command are the same in every case; only Extra differs.
        reply.ErrorCode = static_cast<std::int16_t>(rcWrongChannelPassword);
        reply.FailedCommand = ctSwitchChannel;
        reply.Extra = c.Extra;
        const TSeen seen = ObservePosted(*form, [&] { form->Session().PostRecord(MakeCallbackRecord(reply)); });
        EXPECT_EQ(seen.Lines, c.Lines);
        EXPECT_EQ(seen.Sounds, c.Sounds);
    }
    // No case opened a prompt.
    EXPECT_EQ(prompts, 0);
}

// A switch with a wrong password asks once for the password of its top-level channel and tries
// again with the answer; cancelling stays in Lobby.
TEST_F(MainFormEventsTest, AWrongChannelPasswordAsksForTheTopLevelPasswordAndTriesAgain) {
    RestartServer([](server::TServerConfig& config) {
        // Vault is a subchannel of Private, so switching into it must ask for Private's password.
        server::TChannelConfig vault;
        vault.Name = "Vault";
        vault.Parent = "Private";
        config.Channels.push_back(vault);
    });
    auto form = Open("Self", "Lobby");
    ASSERT_TRUE(form);
    TClient& own = form->Client();
    struct TPrompt {
        QString Title, Label;
        bool Masked = false;
    };
    std::vector<TPrompt> prompts;
    std::optional<QString> answer; // nullopt: cancel
    QTimer watch;
    // Polls every 10 ms for a modal input dialog, records its title, label and masking, then
    // answers with `answer` or cancels.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        prompts.push_back({box->windowTitle(), box->labelText(), box->textEchoMode() == QLineEdit::Password});
        if (answer) {
            box->setTextValue(*answer);
            box->accept();
        } else {
            box->reject();
        }
    });
    watch.start(10);
    struct TCase {
        const char* What;
        const char* Channel;
        std::optional<QString> Answer;
        const char* EndsIn;
        std::vector<TLine> Lines;
        std::vector<int> Sounds;
    };
    const TCase cases[] = {
        {"a top-level channel",
         "Private",
         QStringLiteral("secret"),
         "Private",
         {Plain(ColorGreen, QStringLiteral("您已切换到频道 Private"))},
         {27, 7}},
        {"a subchannel",
         "Vault",
         QStringLiteral("secret"),
         "Vault",
         {Plain(ColorGreen, QStringLiteral("您已切换到频道 Vault"))},
         {27, 7}},
        {"cancelled", "Private", std::nullopt, "Lobby", {}, {27}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        // Back to Lobby between cases, in an Observe of its own, so those lines do not count for
        // the case.
        if (own.OwnChannelId() != static_cast<std::int32_t>(Id("Lobby")))
            Observe(*form, nullptr, [&] { own.SwitchChannel(Id("Lobby"), ""); });
        prompts.clear();
        answer = c.Answer;
        const TSeen seen = Observe(*form, nullptr, [&] {
            // The act waits until a prompt was recorded and closed, so any retry is sent before
            // the token.
            own.SwitchChannel(Id(c.Channel), "wrong");
            ASSERT_TRUE(
                WaitUntil([&] { return !prompts.empty() && QApplication::activeModalWidget() == nullptr; }, 5000));
        });
        EXPECT_EQ(seen.Lines, c.Lines);
        // The wrong password's sound 27 comes first, then the switch's 7 once the retry succeeds;
        // a cancel leaves only the first.
        EXPECT_EQ(seen.Sounds, c.Sounds);
        EXPECT_EQ(own.OwnChannelId(), static_cast<std::int32_t>(Id(c.EndsIn)));
        ASSERT_EQ(prompts.size(), 1u);
        EXPECT_EQ(prompts[0].Title, QStringLiteral("密码错误"));
        // The label names Private even when switching to Vault.
        EXPECT_EQ(prompts[0].Label, QStringLiteral("进入 Private 密码"));
        EXPECT_TRUE(prompts[0].Masked);
        if (c.Answer) {
            // Both successful cases store Private with its password for reconnecting.
            EXPECT_EQ(form->ConnectInfo.Channel, "Private");
            EXPECT_EQ(form->ConnectInfo.ChannelPassword, "secret");
        }
    }
}

// How a connection ends, and whether the window then offers to reconnect.
struct TCloseCase {
    const char* Name;
    bool AutoReconnect;
    // The four ways the connection ends, chosen in the act below.
    enum { TimeOut, ServerDown, User, Kicked } How;
    const char* Line;
    int Sound;
    bool Dialog;
};

class CloseTest : public MainFormEventsTest, public ::testing::WithParamInterface<TCloseCase> {};

// Each ending must give its blue line and sound and the disconnected status. Only a lost
// connection with AutoReconnect set offers to reconnect.
TEST_P(CloseTest, OnlyALostAutoReconnectingConnectionAsksToReconnect) {
    const TCloseCase c = GetParam();
    std::unique_ptr<TVoiceClient> boss;
    // Boss is needed only to kick.
    if (c.How == TCloseCase::Kicked) {
        boss = Join("Boss", "Music", "admin");
        ASSERT_TRUE(boss);
    }
    auto form = Open("Self", "Lobby");
    ASSERT_TRUE(form);
    int dialogs = 0;
    // Counts offers instead of showing the dialog.
    form->ShowReconnect = [&] { ++dialogs; };
    form->ConnectInfo.AutoReconnect = c.AutoReconnect;
    const TSeen seen = ObservePosted(*form, [&] {
        switch (c.How) {
        case TCloseCase::TimeOut:
            // The transport gives up after 30 s of silence; the client reports it this way.
            form->Client().ConnectionEnded(3, 0, "");
            break;
        case TCloseCase::ServerDown:
            FServer.FServer->Stop(100);
            break;
        case TCloseCase::User:
            form->Actions().Action(TActionId::Disconnect)->trigger();
            break;
        case TCloseCase::Kicked:
            boss->Client->KickPlayerFromServer(form->Client().OwnPlayerId(), "enough");
            break;
        }
        // Waits for idle inside the act, so the markers follow every record the ending produced.
        ASSERT_TRUE(WaitUntil([&] { return form->Client().State() == clsIdle; }, 5000));
    });
    EXPECT_EQ(seen.Lines, std::vector<TLine>{Plain(ColorBlue, QString::fromUtf8(c.Line))});
    EXPECT_EQ(seen.Sounds, std::vector<int>{c.Sound});
    // The first status field reads the same disconnected text in every case.
    EXPECT_EQ(form->StatusText(0), QStringLiteral("已断开"));
    EXPECT_EQ(dialogs, c.Dialog ? 1 : 0);
    // ReconnectPending stays false in every case, also where the offer was made.
    EXPECT_FALSE(form->ReconnectPending);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, CloseTest,
    ::testing::Values(TCloseCase{"TimeOut", true, TCloseCase::TimeOut, "连接超时", 3, true},
                      TCloseCase{"ServerDown", true, TCloseCase::ServerDown, "服务器下线", 3, true},
                      TCloseCase{"TimeOutWithoutAutoReconnect", false, TCloseCase::TimeOut, "连接超时", 3, false},
                      TCloseCase{"ClosedByTheUser", true, TCloseCase::User, "连接被关闭", 2, false},
                      TCloseCase{"Kicked", true, TCloseCase::Kicked,
                                 "可怜的你被踢出来了，是 Boss (enough) 干的，找他算账~！", 4, false}),
    [](const auto& info) { return std::string(info.param.Name); });

// A connect request that is pending when the old connection times out is carried out instead of
// the reconnect offer.
TEST_F(MainFormEventsTest, AConnectionPendingWhenTheOldOneTimesOutIsMadeInsteadOfAskingToReconnect) {
    auto form = Open("Self", "Lobby");
    ASSERT_TRUE(form);
    int dialogs = 0;
    form->ShowReconnect = [&] { ++dialogs; };
    form->ConnectInfo.AutoReconnect = true;
    // As a connect request from elsewhere leaves it; the server still holds the old name.
    form->ConnectInfo.Nickname = "Next";
    form->ConnectPending = true;
    const std::size_t before = form->PlayedSounds().size();
    // The same timeout report as in CloseTest.
    form->Client().ConnectionEnded(3, 0, "");
    ASSERT_TRUE(WaitUntil([&] { return form->PlayedSounds().size() > before; }, 5000));
    // The first sound after the report is 3, the same one CloseTest expects for a lost connection.
    EXPECT_EQ(form->PlayedSounds()[before], 3);
    // The new connection starts a new log and greets with its sound.
    ASSERT_TRUE(WaitUntil([&] { return form->StatusText(0) == QStringLiteral("Next 已连接"); }, 10000));
    EXPECT_EQ(form->PlayedSounds().back(), 1);
    // Handles the records still queued, so the checks below see the final state.
    ObservePosted(*form, [] {});
    EXPECT_EQ(dialogs, 0);
    EXPECT_FALSE(form->ConnectPending);
}

} // namespace
} // namespace qb
