/*
 * Drives the main window TMainForm through the MainFormTest fixture. MakeForm builds a window from
 * a TMainFormEnvironment whose factories a test may replace, and FServer runs the voice server it
 * connects to. Errors, Opened and PlayedSounds record the error boxes, opened links and event
 * sounds the window produced. Tests connect through ConnectToServer, the command line, remote
 * commands or the dialogs, then poll with WaitUntil so that server records reach the tree and the
 * log. Closing is timed on SoundClock through the fake sound's HoldMs and CloseWaitMs, so its
 * waits have exact bounds.
 */
#include "ui/MainForm.h"

#include "base/Exception.h"
#include "input/KeyInterceptor.h"
#include "input/LinuxKeyPress.h"
#include "remote/RemoteCommands.h"
#include "settings/MainFormSettings.h"
#include "sound/SoundSystem.h"
#include "state/ResultCodes.h"
#include "tests/remote/RemoteTestNames.h"
#include "tests/support/LogCapture.h"
#include "tests/support/VoiceServerFixture.h"
#include "tests/ui/MainFormFixture.h"
#include "ui/ChannelTreeWidget.h"
#include "ui/ConnectDialog.h"
#include "ui/HosterBanner.h"
#include "ui/KeyBindingsDialog.h"
#include "ui/QuickConnectDialog.h"
#include "ui/ReconnectDialog.h"
#include "ui/SoundSettingsDialog.h"
#include "ui/TreeNodeList.h"
#include "ui/TreeTexts.h"
#include "web/WebDataSync.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QTextBrowser>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <vector>

namespace qb {
namespace {

namespace fs = std::filesystem;
using testing::MainFormTest;
using testing::WaitUntil;

// The fresh window before any connection: title, disconnected status, enabled actions, default
// size 568 by 622 and the product name in the log. Errors must stay empty, so creation raised no
// error box.
TEST_F(MainFormTest, StartsDisconnectedWithItsLayout) {
    auto form = MakeForm();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Quillback 2"));
    EXPECT_EQ(form->StatusText(0), QStringLiteral("已断开"));
    EXPECT_TRUE(form->StatusText(1).isEmpty());
    EXPECT_TRUE(form->Actions().Action(TActionId::Connect)->isEnabled());
    EXPECT_FALSE(form->Actions().Action(TActionId::Disconnect)->isEnabled());
    EXPECT_FALSE(form->Actions().Action(TActionId::StopRecording)->isEnabled());
    EXPECT_FALSE(form->Menus().Players->menuAction()->isEnabled());
    EXPECT_EQ(form->size(), QSize(568, 622));
    EXPECT_TRUE(form->MessageLog()->toPlainText().contains(QStringLiteral("Quillback 2")));
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'\n').toStdString();
    // Every menu entry has its picture, except the help menu's.
    for (QMenu* menu : {form->Menus().GeneralPopup, form->Menus().ChannelPopup, form->Menus().PlayerPopup,
                        form->Menus().Self, form->Menus().Recording, form->Menus().Settings, form->Menus().Info})
        for (QAction* action : menu->actions()) {
            // Separators and entries that open a submenu carry no picture of their own, so only
            // leaf actions are checked. The failure message names the offending action by its
            // text.
            if (!action->isSeparator() && action->menu() == nullptr) {
                EXPECT_FALSE(action->icon().isNull()) << action->text().toStdString();
            }
        }
}

// Each step that fails while the window is made, from the first device to the last check: the factory hands back
// the error, logged, and no window; showing the error is left to the caller.
TEST_F(MainFormTest, FailedCreationHandsBackTheErrorAndNoWindow) {
    // Each case pairs the message one step throws with a function that replaces one factory of the
    // environment, so creation fails exactly at that step.
    struct Case {
        const char* Error;
        std::function<void(TMainFormEnvironment&)> Break;
    };
    const std::vector<Case> cases{
        {"no sound system",
         [](TMainFormEnvironment& env) {
             // The sound factory throws, so creation fails at the first device; the expected Error
             // is this exception text unchanged.
             env.SoundFactory = [](IVoicePath*, TWaveSaver*) -> std::unique_ptr<TSoundBase> {
                 throw Exception("no sound system");
             };
         }},
        {"no headset",
         [](TMainFormEnvironment& env) {
             env.Headsets = [](IUiDispatcher&) -> THeadsetFactory { throw Exception("no headset"); };
         }},
        {"no input devices",
         [](TMainFormEnvironment& env) {
             // The input check throws instead of answering, which reaches the last step of
             // creation.
             env.DirectInputAvailable = []() -> bool { throw Exception("no input devices"); };
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Error);
        // The capture is made inside the loop, so each case sees only the log lines of its own
        // attempt.
        testing::TLogCapture log;
        // Each case starts from a fresh fixture environment, so a factory broken for one case does
        // not carry over into the next.
        TMainFormEnvironment env = FormEnvironment();
        c.Break(env);
        // On failure Create hands back a TCreated whose Object is null and whose Error holds the
        // exception message.
        TCreated<TMainForm> created = TMainForm::Create(std::move(env));
        EXPECT_EQ(created.Object, nullptr);
        EXPECT_EQ(created.Error, QString::fromUtf8(c.Error));
        const std::vector<std::string> logged = log.Messages();
        // The expected line is level, scope, method and the exception class with its message. For
        // the first case it ends in ": no sound system".
        EXPECT_NE(std::find(logged.begin(), logged.end(),
                            std::string("WARNING,All,TMainForm.FormCreate,Exception Exception: ") + c.Error),
                  logged.end());
        // Every top-level widget is scanned after the failed creation; any TMainForm among them
        // would be a partly built window left alive.
        for (QWidget* window : QApplication::topLevelWidgets())
            EXPECT_EQ(qobject_cast<TMainForm*>(window), nullptr) << "a half-made window was left behind";
        EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'\n').toStdString();
    }
}

// The first window is destroyed at the end of the inner block, and the values read back below are
// the ones it stored.
TEST_F(MainFormTest, SettingsRoundTripAndMaximizedKeepsOnlyThePanes) {
    {
        auto form = MakeForm();
        form->Options.DefaultGuestName = "Gast";
        form->Options.BlockWhispersDefault = true;
        form->setGeometry(30, 40, 700, 500);
        // The window is shown and events are processed first, so the splitters have real geometry
        // when their sizes are set.
        form->show();
        QCoreApplication::processEvents();
        form->MainSplitter()->setSizes({260, 200});
        form->UpperSplitter()->setSizes({180, 500});
    }
    TMainFormSettings saved;
    {
        // A new TConfigFile on the same path reads what the destroyed window wrote.
        TConfigFile config(FDir / "Quillback.Conf");
        auto loaded = LoadMainFormSettings(config);
        ASSERT_TRUE(loaded);
        saved = *loaded;
    }
    EXPECT_EQ(saved.Options.DefaultGuestName, "Gast");
    EXPECT_TRUE(saved.Options.BlockWhispersDefault);
    // Width 700, height 500 and left 30 come from setGeometry; TreeWidth 180 comes from the first
    // pane of the upper splitter.
    EXPECT_EQ(saved.Geometry.Width, 700);
    EXPECT_EQ(saved.Geometry.Height, 500);
    EXPECT_EQ(saved.Geometry.Left, 30);
    EXPECT_EQ(saved.Geometry.TreeWidth, 180);
    EXPECT_FALSE(saved.Geometry.Maximized);

    // A maximized window keeps its pane sizes but not the saved rectangle.
    saved.Geometry.Maximized = true;
    // The width is changed to 333 so that a restored width of 333 would show the rectangle had
    // been applied despite Maximized.
    saved.Geometry.Width = 333;
    {
        TConfigFile config(FDir / "Quillback.Conf");
        StoreMainFormSettings(config, saved);
        // Saved to disk so that the next MakeForm loads these values.
        config.Save();
    }
    auto form = MakeForm();
    form->show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(form->windowState() & Qt::WindowMaximized);
    // The maximized window takes its width from the screen, not from the stored 333.
    EXPECT_NE(form->width(), 333);
    // The pane size 180 is still applied to the first pane of the upper splitter.
    EXPECT_EQ(form->UpperSplitter()->sizes().value(0), 180);
    EXPECT_EQ(form->Options.DefaultGuestName, "Gast");
}

TEST_F(MainFormTest, Beta5SectionLoadsWithoutStayOnTopAndIsSavedAsBeta6) {
    {
        TConfigFile config(FDir / "Quillback.Conf");
        TMainFormSettings s;
        // AlwaysOnTop is set true so the test would notice if it survived the older layout.
        s.Options.AlwaysOnTop = true; // not representable in the old layout
        s.Options.LogLevel = 1;
        s.Geometry = {10, 10, 400, 500, 200, 120, false};
        // The older section is built from the current format by removing the byte at offset 4. The
        // window is expected to load it without the stay-on-top setting.
        std::vector<std::uint8_t> beta5 = FormatMainFormSection(s);
        beta5.erase(beta5.begin() + 4);
        // The bytes go into the MainFormBeta5 section, created if missing, so the window reads
        // them through its old-section path.
        config.GetSection(sections::MainFormBeta5, true)->Write(beta5.data(), beta5.size());
        config.Save();
    }
    {
        auto form = MakeForm();
        EXPECT_FALSE(form->Options.AlwaysOnTop);
        EXPECT_EQ(form->Options.LogLevel, 1);
        // The expected size of 500 by 400 comes from the geometry written above.
        EXPECT_EQ(form->size(), QSize(500, 400));
    }
    TConfigFile config(FDir / "Quillback.Conf");
    // After the window was made and destroyed, the current MainForm section exists: what was
    // loaded from the old section is saved in the new layout.
    EXPECT_NE(config.GetSection(sections::MainForm, false), nullptr);
}

// A port that is not a number makes ConnectToServer throw EConnectAddress instead of returning
// false; the FAIL line catches the case where nothing was thrown.
TEST_F(MainFormTest, AnInvalidPortIsRefusedWithTheAddressAndThePortText) {
    auto form = MakeForm();
    form->ConnectInfo.Address = "127.0.0.1:abc";
    try {
        form->ConnectToServer(false);
        FAIL() << "no error";
    } catch (const EConnectAddress& e) {
        // The message quotes the whole address and then the port text in parentheses.
        EXPECT_STREQ(e.what(), "127.0.0.1:abc has an invalid port (abc)");
    }
    // Nothing of a connection is left after the refusal: an empty tree, Disconnect disabled and an
    // idle client.
    EXPECT_EQ(form->ChannelTree()->topLevelItemCount(), 0);
    EXPECT_FALSE(form->Actions().Action(TActionId::Disconnect)->isEnabled());
    EXPECT_EQ(form->Client().State(), clsIdle);
}

TEST_F(MainFormTest, ConnectsShowsTheRootAndTheOwnNameAndFillsTheTree) {
    auto form = MakeForm();
    form->ConnectInfo.Address = ServerAddress();
    form->ConnectInfo.Nickname = "张三";
    form->ConnectInfo.Anonymous = true;
    // ConnectToServer returns before the login completes. The root node already shows the server
    // name, and the rest is checked once WaitUntil sees the connection.
    ASSERT_TRUE(form->ConnectToServer(false));
    ASSERT_NE(form->RootNode(), nullptr);
    EXPECT_EQ(form->RootNode()->text(0).toStdString(), form->Client().ServerName());
    EXPECT_TRUE(form->Actions().Action(TActionId::Disconnect)->isEnabled());
    // Quick connect stays disabled while a connection is open.
    EXPECT_FALSE(form->Actions().Action(TActionId::QuickConnect)->isEnabled());
    ASSERT_TRUE(WaitUntil([&] { return Connected(*form); }, 10000));
    EXPECT_EQ(form->StatusText(0), QStringLiteral("张三 已连接"));
    EXPECT_FALSE(form->Initializing);
    EXPECT_TRUE(form->Menus().Players->menuAction()->isEnabled());
    // Event sound 1 greets the completed login.
    EXPECT_NE(std::find(form->PlayedSounds().begin(), form->PlayedSounds().end(), 1), form->PlayedSounds().end());
    QTreeWidgetItem* lobby = form->FindChannelNode(FServer.Channel["Lobby"]);
    ASSERT_NE(lobby, nullptr);
    QTreeWidgetItem* own = form->FindPlayerNode(form->Client().OwnPlayerId());
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->parent(), lobby);
    // The own node shows the nickname, two spaces and the player's flag list in parentheses.
    EXPECT_EQ(own->text(0), QStringLiteral("张三  (U)"));
    // The channel holding the own player is expanded.
    EXPECT_TRUE(lobby->isExpanded());
    EXPECT_TRUE(form->MessageLog()->toPlainText().contains(QStringLiteral("连接到 ") +
                                                           QString::fromStdString(ServerAddress())));
}

TEST_F(MainFormTest, TheCommandLineConnectsAndServerTextStaysPlain) {
    // Given the URL as a command-line argument, MakeForm connects on its own, taking the nickname
    // from the query.
    auto form = MakeForm({"quillback://" + ServerAddress() + "?nickname=Cmd"});
    ASSERT_TRUE(WaitUntil([&] { return Connected(*form); }, 10000));
    EXPECT_EQ(form->StatusText(0), QStringLiteral("Cmd 已连接"));

    auto other = FServer.Connect("Mallory", "Lobby");
    ASSERT_TRUE(other);
    // The text is full of markup; it must appear in the log as literal text, with no link made
    // from it.
    other->Client->SendTextMessage("<a href=\"file:///etc/passwd\">click</a> <b>bold</b>", 0, 0, 0);
    ASSERT_TRUE(
        WaitUntil([&] { return form->MessageLog()->toPlainText().contains(QStringLiteral("Mallory 说")); }, 5000));
    const QString plain = form->MessageLog()->toPlainText();
    EXPECT_TRUE(plain.contains(QStringLiteral("<a href=\"file:///etc/passwd\">click</a> <b>bold</b>")));
    // The HTML of the log holds no file link attribute, so the anchor was escaped rather than
    // rendered.
    EXPECT_FALSE(form->MessageLog()->toHtml().contains(QStringLiteral("href=\"file:")));
    other->Client->Disconnect();
}

// A login name the server does not know is refused. The loop first tries a reconnect, then a fresh
// attempt on the same window.
TEST_F(MainFormTest, ARefusedLoginIsShownInRedAndSoundsOnlyWhenNotAReconnect) {
    auto form = MakeForm();
    form->ConnectInfo.Address = ServerAddress();
    form->ConnectInfo.Nickname = "x";
    form->ConnectInfo.Anonymous = false;
    form->ConnectInfo.LoginName = "nobody";
    form->ConnectInfo.Password = "wrong";
    for (const bool reconnect : {true, false}) {
        const std::size_t before = form->PlayedSounds().size();
        // ConnectPending is set before each call to check that a refusal clears it.
        form->ConnectPending = true;
        EXPECT_FALSE(form->ConnectToServer(reconnect));
        EXPECT_FALSE(form->ConnectPending);
        // Only the sounds of this attempt are compared, taken from the size PlayedSounds had
        // before the call. A reconnect gives an empty list and a fresh attempt gives {30}.
        const std::vector<int> played(form->PlayedSounds().begin() + static_cast<std::ptrdiff_t>(before),
                                      form->PlayedSounds().end());
        EXPECT_EQ(played, reconnect ? std::vector<int>{} : std::vector<int>{30}) << reconnect;
        const QString html = form->MessageLog()->toHtml();
        EXPECT_TRUE(html.contains(QStringLiteral("#ff0000"))) << reconnect;
        // Either bold weight value is accepted in the HTML.
        EXPECT_TRUE(html.contains(QStringLiteral("font-weight:700")) ||
                    html.contains(QStringLiteral("font-weight:600")));
        EXPECT_EQ(form->StatusText(0), QStringLiteral("已断开"));
        EXPECT_FALSE(form->Actions().Action(TActionId::Disconnect)->isEnabled());
    }
    // The log shows the result code's text.
    bool anyResultText = false;
    // Every negative code from -300 to -1 is probed, since the test does not fix which code the
    // server answers. At least one non-empty ResultText must be in the log.
    for (std::int32_t code = -300; code < 0; ++code) {
        const std::string text = ResultText(code);
        if (!text.empty() && form->MessageLog()->toPlainText().contains(QString::fromStdString(text)))
            anyResultText = true;
    }
    EXPECT_TRUE(anyResultText);
}

TEST_F(MainFormTest, ClosingWhileConnectedWaitsForTheClosingSoundAtMostTheLimit) {
    // With HoldMs at -1 the closing sound never finishes, so closing can end only at the
    // CloseWaitMs limit of 1500.
    HoldMs = -1; // the sound never ends
    CloseWaitMs = 1500;
    auto form = MakeForm();
    form->ConnectInfo.Address = ServerAddress();
    form->ConnectInfo.Nickname = "Leaver";
    form->ConnectInfo.Anonymous = true;
    ASSERT_TRUE(form->ConnectToServer(false));
    ASSERT_TRUE(WaitUntil([&] { return Connected(*form); }, 10000));
    // Times come from SoundClock, which advances by LookMs at each look. A limit of 1500 therefore
    // gives a wait from 1500 up to, but not including, 1500 plus LookMs.
    const std::int64_t start = SoundClock.NowMs();
    form->close();
    // The wait ends at the first look past the limit (each look lets LookMs pass).
    const std::int64_t waited = SoundClock.NowMs() - start;
    EXPECT_GE(waited, 1500);
    EXPECT_LT(waited, 1500 + testing::TFakeSound::LookMs);
    EXPECT_TRUE(form->ShuttingDown);
    EXPECT_TRUE(form->Closing);
    // The last event sound is 2, the one closing waits for.
    EXPECT_EQ(form->PlayedSounds().back(), 2);
    // The connection menu is disabled once closing has begun.
    EXPECT_FALSE(form->Menus().Connection->menuAction()->isEnabled());

    // Records that arrive now are no longer presented.
    const std::size_t dispatched = form->DispatchedRecords();
    TCbTextMessage message;
    message.Nickname = "late";
    message.Text = "too late";
    form->Session().PostRecord(MakeCallbackRecord(message));
    // sendPostedEvents delivers the posted record now, so an unchanged count means the closing
    // window dropped it, not that it has not arrived yet.
    QCoreApplication::sendPostedEvents(); // the window's turn to take the record
    EXPECT_EQ(form->DispatchedRecords(), dispatched);
    EXPECT_FALSE(form->MessageLog()->toPlainText().contains(QStringLiteral("too late")));
}

TEST_F(MainFormTest, ClosingEndsAsSoonAsTheClosingSoundHasPlayed) {
    // The sound ends after 200 ms, well inside the 5000 limit, so closing must end with the sound
    // and not at the limit.
    HoldMs = 200;
    CloseWaitMs = 5000;
    auto form = MakeForm();
    form->ConnectInfo.Address = ServerAddress();
    form->ConnectInfo.Nickname = "Quick";
    form->ConnectInfo.Anonymous = true;
    ASSERT_TRUE(form->ConnectToServer(false));
    ASSERT_TRUE(WaitUntil([&] { return Connected(*form); }, 10000));
    const std::int64_t start = SoundClock.NowMs();
    form->close();
    const std::int64_t waited = SoundClock.NowMs() - start;
    EXPECT_GE(waited, 200);
    // The bound allows two look steps, for the look that sees the sound end plus the one before
    // it.
    EXPECT_LT(waited, 200 + 2 * testing::TFakeSound::LookMs);
    EXPECT_TRUE(form->ShuttingDown);
}

TEST_F(MainFormTest, RemoteCommandsRunOnTheWindowAndConnectIt) {
    // UniqueTestNames gives this test channel names of its own; they are unlinked once the window
    // is gone.
    RemoteNames = testing::UniqueTestNames();
    auto form = MakeForm();
    // The requester blocks until the window's thread has answered, so the window keeps pumping meanwhile.
    auto ask = [&](const std::string& command) {
        // The request runs on another thread. Meanwhile the main thread polls the future with a
        // zero wait inside WaitUntil, so the window's event loop is free to answer.
        auto reply = std::async(std::launch::async, [&] { return TrySendRemoteCommand(command, *RemoteNames); });
        EXPECT_TRUE(
            WaitUntil([&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 5000));
        return reply.get();
    };
    // GET_VERSION answers OK, a carriage return and the version text.
    EXPECT_EQ(ask("GET_VERSION"), std::optional<std::string>("OK\r2.0.33.7"));
    // CONNECT takes the same URL form as the command line. OK only says the request was taken; the
    // connection completes later.
    EXPECT_EQ(ask("CONNECT quillback://" + ServerAddress() + "?nickname=Remote"), std::optional<std::string>("OK"));
    ASSERT_TRUE(WaitUntil([&] { return Connected(*form); }, 10000));
    EXPECT_EQ(form->StatusText(0), QStringLiteral("Remote 已连接"));
    EXPECT_EQ(form->ConnectInfo.Nickname, "Remote");
    form.reset(); // stops the channel while nothing waits
    testing::UnlinkNames(*RemoteNames);
}

TEST_F(MainFormTest, TheBannerIsAtMost80PixelsHighAndWhispersAreBlockedByDefault) {
    auto form = MakeForm();
    form->Options.BlockWhispersDefault = true;
    form->ConnectInfo.Address = ServerAddress();
    form->ConnectInfo.Nickname = "Banner";
    form->ConnectInfo.Anonymous = true;
    ASSERT_TRUE(form->ConnectToServer(false));
    ASSERT_TRUE(WaitUntil([&] { return Connected(*form); }, 10000));
    // BlockWhispersDefault was set before connecting, so the own flags must come to carry
    // pfNoWhisper.
    ASSERT_TRUE(WaitUntil([&] { return (form->Client().OwnFlags() & pfNoWhisper) != 0; }, 5000));

    struct TCase {
        const char* File;
        const char* Format;
        int Height;
        int Shown;
    };
    // Height 120 is cut to 80, 50 is shown as is, and exactly 80 is kept at 80.
    const TCase cases[] = {{"tall.png", "PNG", 120, 80}, {"low.jpg", "JPEG", 50, 50}, {"exact.png", "PNG", 80, 80}};
    for (const TCase& c : cases) {
        QImage image(300, c.Height, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        const fs::path file = FDir / c.File;
        ASSERT_TRUE(image.save(QString::fromStdString(file.string()), c.Format));
        // LookupCachedImage is replaced so that the banner URL maps straight to the local file,
        // with no download.
        form->LookupCachedImage = [file](const std::string&) { return std::optional<fs::path>(file); };
        form->ShowHosterImage("http://banner.example/x", false);
        EXPECT_EQ(form->HosterBanner()->BannerHeight(), c.Shown) << c.File;
        EXPECT_FALSE(form->HosterBanner()->isHidden()) << c.File;
    }
    // A small file claiming a huge picture is not decoded.
    {
        // A 6000 by 4000 image of a single grey value compresses to a small PNG under 51200 bytes,
        // so only its declared size can get it refused.
        QImage huge(6000, 4000, QImage::Format_Grayscale8);
        huge.fill(0);
        const fs::path file = FDir / "huge.png";
        ASSERT_TRUE(huge.save(QString::fromStdString(file.string()), "PNG"));
        ASSERT_LT(fs::file_size(file), 51200u); // a size a banner download accepts
        // Drop clears the banner before, so a height of 0 comes from the refused image and not
        // from leftover state.
        form->HosterBanner()->Drop();
        form->LookupCachedImage = [file](const std::string&) { return std::optional<fs::path>(file); };
        form->ShowHosterImage("http://banner.example/huge", false);
        EXPECT_EQ(form->HosterBanner()->BannerHeight(), 0);
    }
    // Disconnecting drops it.
    form->Client().Disconnect();
    ASSERT_TRUE(WaitUntil([&] { return form->StatusText(0) == QStringLiteral("已断开"); }, 5000));
    EXPECT_TRUE(form->HosterBanner()->isHidden());
}

// A window connected as the server's administrator, for the tree tests.
class MainFormTreeTest : public MainFormTest {
protected:
    void SetUp() override {
        Form = MakeForm();
        Form->ConnectInfo.Address = ServerAddress();
        Form->ConnectInfo.Nickname = "zed";
        Form->ConnectInfo.Anonymous = false;
        Form->ConnectInfo.LoginName = "admin";
        Form->ConnectInfo.Password = "admin";
        // Asserts in SetUp stop each tree test before its body if the administrator login fails.
        ASSERT_TRUE(Form->ConnectToServer(false));
        ASSERT_TRUE(WaitUntil([&] { return Connected(*Form); }, 10000));
    }
    // Channel maps a channel name to the server's id and then to the tree node; Player does the
    // same for a client's own id. Both give null when no node exists.
    QTreeWidgetItem* Channel(const std::string& name) { return Form->FindChannelNode(FServer.Channel[name]); }
    QTreeWidgetItem* Player(TClient& client) { return Form->FindPlayerNode(client.OwnPlayerId()); }
    std::unique_ptr<TMainForm> Form;
};

TEST_F(MainFormTreeTest, SiblingOrderFollowsSortOrderRankAndText) {
    auto aaron = FServer.Connect("Aaron", "Lobby");
    ASSERT_TRUE(aaron);
    ASSERT_TRUE(WaitUntil([&] { return Player(*aaron->Client) != nullptr; }, 5000));
    QTreeWidgetItem* zed = Form->FindPlayerNode(Form->Client().OwnPlayerId());
    // Nodes the client knows nothing about fall through to the text comparison.
    auto loose = [](const char* text) {
        auto* node = new QTreeWidgetItem();
        node->setText(0, QString::fromUtf8(text));
        node->setData(0, Qt::UserRole, 1);
        return node;
    };
    // The loose nodes belong to no tree, so unique_ptrs own them.
    std::unique_ptr<QTreeWidgetItem> lowerB(loose("b")), upperA(loose("A")), symbolC(loose("-c-")), plainB(loose("B"));
    struct TCase {
        const char* What;
        QTreeWidgetItem* First;
        QTreeWidgetItem* Second;
    };
    // Each pair must order the same way both ways: negative for first against second and positive
    // reversed.
    const TCase cases[] = {
        {"sort order 0 before 10", Channel("Lobby"), Channel("Games")},
        {"sort order 20 before 40", Channel("Stage"), Channel("Music")},
        {"a channel before a player", Channel("Quiet Corner"), Player(*aaron->Client)},
        {"a server admin before a plain player, whatever the text", zed, Player(*aaron->Client)},
        {"texts ignore case", upperA.get(), lowerB.get()},
        {"texts ignore symbols", plainB.get(), symbolC.get()},
    };
    for (const TCase& c : cases) {
        ASSERT_NE(c.First, nullptr) << c.What;
        ASSERT_NE(c.Second, nullptr) << c.What;
        EXPECT_LT(Form->CompareTreeNodes(c.First, c.Second), 0) << c.What;
        EXPECT_GT(Form->CompareTreeNodes(c.Second, c.First), 0) << c.What;
    }
    // In the tree itself: subchannels above the players of their channel, the admin above Aaron.
    QTreeWidgetItem* lobby = Channel("Lobby");
    // Lobby holds at least its subchannel, zed and Aaron, checked in that order below.
    ASSERT_GE(lobby->childCount(), 3);
    EXPECT_EQ(lobby->child(0), Channel("Quiet Corner"));
    EXPECT_EQ(lobby->child(1), zed);
    EXPECT_EQ(lobby->child(2), Player(*aaron->Client));
    // The administrator's node shows the flag list "R SA".
    EXPECT_EQ(zed->text(0), QStringLiteral("zed  (R SA)"));
    aaron->Client->Disconnect();
}

TEST_F(MainFormTreeTest, RecordsFromTheServerKeepTheTreeInStep) {
    auto aaron = FServer.Connect("Aaron", "Lobby");
    ASSERT_TRUE(aaron);
    ASSERT_TRUE(WaitUntil([&] { return Player(*aaron->Client) != nullptr; }, 5000));
    EXPECT_EQ(Player(*aaron->Client)->parent(), Channel("Lobby"));
    EXPECT_TRUE(Form->MessageLog()->toPlainText().contains(QStringLiteral("Aaron 进入频道")));

    // An empty password is passed; the tree moves Aaron under Games and expands Games.
    aaron->Client->SwitchChannel(FServer.Channel["Games"], "");
    ASSERT_TRUE(WaitUntil([&] { return Player(*aaron->Client)->parent() == Channel("Games"); }, 5000));
    EXPECT_TRUE(Channel("Games")->isExpanded());
    EXPECT_TRUE(Form->MessageLog()->toPlainText().contains(QStringLiteral("Aaron 离开频道")));

    // Speaking swaps the image and back.
    const std::uint32_t aaronId = aaron->Client->OwnPlayerId();
    EXPECT_EQ(NodeImage(Player(*aaron->Client)), imgPlayer);
    // Speaking records are posted straight to the session: 1 starts speaking and 0 stops it.
    Form->Session().PostRecord(MakeCallbackRecord(TCbSpeakStartStop{aaronId, 1}));
    ASSERT_TRUE(WaitUntil([&] { return NodeImage(Player(*aaron->Client)) == imgPlayerSpeaking; }, 2000));
    Form->Session().PostRecord(MakeCallbackRecord(TCbSpeakStartStop{aaronId, 0}));
    ASSERT_TRUE(WaitUntil([&] { return NodeImage(Player(*aaron->Client)) == imgPlayer; }, 2000));

    // Flags change the image by the first rule that applies.
    aaron->Client->ChangePlayerFlags(pfAway);
    // Away is the only flag set here, so the away image is the expected one.
    ASSERT_TRUE(WaitUntil([&] { return NodeImage(Player(*aaron->Client)) == imgAway; }, 5000));

    // A channel made by the administrator appears, sorted, and goes again.
    TCreateChannelRequest request;
    request.Name = "Aardvark";
    request.ChannelFlags = cfUnregistered;
    request.Codec = 5;
    // Order 5 places the new channel between those of order 0 and Games at order 10.
    request.Order = 5;
    Form->Client().CreateChannel(request);
    QTreeWidgetItem* made = nullptr;
    ASSERT_TRUE(WaitUntil(
        [&] {
            // The lookup matches the full node text, the name followed by four spaces and the flag
            // suffix, searched through the whole tree.
            const auto found = Form->ChannelTree()->findItems(QStringLiteral("Aardvark    (U)"), Qt::MatchRecursive);
            made = found.isEmpty() ? nullptr : found[0];
            return made != nullptr;
        },
        5000));
    EXPECT_EQ(made->parent(), Form->RootNode());
    // Between the channels of sort order 0 and Games (10).
    const int at = Form->RootNode()->indexOfChild(made);
    EXPECT_EQ(Form->RootNode()->child(at + 1), Channel("Games"));
    EXPECT_EQ(Form->RootNode()->child(at - 1), Channel("Speex"));
    // Its creator went in; once he is back in the Lobby it can go.
    const auto madeId = static_cast<std::uint32_t>(Form->NodeId(made));
    Form->Client().SwitchChannel(FServer.Channel["Lobby"], "");
    ASSERT_TRUE(WaitUntil(
        [&] { return Form->Client().OwnChannelId() == static_cast<std::int32_t>(FServer.Channel["Lobby"]); }, 5000));
    Form->Client().DeleteChannel(madeId);
    ASSERT_TRUE(WaitUntil(
        [&] { return Form->ChannelTree()->findItems(QStringLiteral("Aardvark    (U)"), Qt::MatchRecursive).isEmpty(); },
        5000));

    aaron->Client->Disconnect();
    ASSERT_TRUE(WaitUntil([&] { return Form->FindPlayerNode(aaronId) == nullptr; }, 5000));
    EXPECT_TRUE(Form->MessageLog()->toPlainText().contains(QStringLiteral("Aaron 退出")));
    // After the disconnect the player index has also lost the id, not only the tree.
    EXPECT_EQ(Form->PlayerNodes().Find(static_cast<std::int32_t>(aaronId)), nullptr);
}

TEST_F(MainFormTreeTest, OwnChannelAndItsParentNeverCollapseAndDropsMoveOnlyElsewhere) {
    // Into a subchannel, so the own channel has a parent.
    Form->Client().SwitchChannel(FServer.Channel["Quiet Corner"], "");
    ASSERT_TRUE(WaitUntil(
        [&] { return Form->Client().OwnChannelId() == static_cast<std::int32_t>(FServer.Channel["Quiet Corner"]); },
        5000));
    QTreeWidgetItem* parent = Channel("Lobby");
    QTreeWidgetItem* games = Channel("Games");
    parent->setExpanded(true);
    games->setExpanded(true);
    // AllowCollapse is set before each attempt meant to be allowed; even then, the parent of the
    // own channel refuses to collapse.
    Form->AllowCollapse = true;
    parent->setExpanded(false);
    EXPECT_TRUE(parent->isExpanded());
    Form->AllowCollapse = true;
    games->setExpanded(false);
    EXPECT_FALSE(games->isExpanded());
    games->setExpanded(true);
    // With AllowCollapse false a collapse is refused even for a channel unrelated to the own one.
    Form->AllowCollapse = false; // a double click on the label
    games->setExpanded(false);
    EXPECT_TRUE(games->isExpanded());

    auto aaron = FServer.Connect("Aaron", "Lobby");
    ASSERT_TRUE(aaron);
    ASSERT_TRUE(WaitUntil([&] { return Player(*aaron->Client) != nullptr; }, 5000));
    auto* tree = static_cast<TChannelTreeWidget*>(Form->ChannelTree());
    // An administrator may drag players, but a player node takes no drops.
    EXPECT_TRUE(tree->CanDrag(Player(*aaron->Client))); // the administrator may move players
    EXPECT_FALSE(tree->AcceptsDrop(Player(*aaron->Client)));
    const std::size_t before = Form->DispatchedRecords();
    // Dropping Aaron onto the channel he is already in must send nothing, which the dispatched
    // count shows.
    tree->Dropped(Player(*aaron->Client), Channel("Lobby")); // where he is: nothing is sent
    // A predicate that is never true makes WaitUntil just run events for 300 ms, time for any
    // reply to arrive.
    WaitUntil([] { return false; }, 300);
    EXPECT_EQ(Form->DispatchedRecords(), before);
    tree->Dropped(Player(*aaron->Client), games);
    ASSERT_TRUE(WaitUntil([&] { return Player(*aaron->Client)->parent() == games; }, 5000));
    EXPECT_TRUE(Form->MessageLog()->toPlainText().contains(QStringLiteral("Aaron 被 zed 请到频道 Games")));

    // ChannelNames puts each channel on its own CRLF-ended line, with subchannels right after
    // their parent.
    EXPECT_NE(Form->ChannelNames().find("Lobby\r\nQuiet Corner\r\n"), std::string::npos);
    EXPECT_NE(Form->ChannelNames().find("Games\r\nStrategy\r\nShooters\r\n"), std::string::npos);
    aaron->Client->Disconnect();
}

TEST_F(MainFormTest, ABlacklistedServerIsRefusedWithTheExplanation) {
    {
        // What a blacklist refresh leaves in the settings.
        TConfigFile config(FDir / "Quillback.Conf");
        TWebDataList list;
        // One of the wildcard patterns matches the address the test server listens on.
        list.SetValue(WebDataBlacklist, "10.0.0.*,127.0.0.*");
        WriteWebDataSync(config, list);
        config.Save();
    }
    auto form = MakeForm();
    form->ConnectInfo.Address = ServerAddress();
    form->ConnectInfo.Nickname = "Banned";
    form->ConnectInfo.Anonymous = true;
    // The refusal comes before any login reaches the server, which still has no players.
    EXPECT_FALSE(form->ConnectToServer(false));
    // Exactly one error box, whose text begins with the blacklist explanation.
    ASSERT_EQ(Errors.size(), 1);
    EXPECT_TRUE(Errors[0].startsWith(QStringLiteral("此服务器已被列入官方黑名单"))) << Errors[0].toStdString();
    EXPECT_EQ(form->Client().State(), clsIdle);
    EXPECT_EQ(FServer.FServer->Players().size(), 0u);
}

TEST_F(MainFormTest, LinksOpenOnlyForSafeSchemes) {
    auto form = MakeForm();
    // The trailing punctuation after the link is trimmed before it is opened.
    QMetaObject::invokeMethod(form->MessageLog(), "anchorClicked", Q_ARG(QUrl, QUrl(QStringLiteral("http://a.b/c),"))));
    // The file scheme is refused, so Opened holds only the first link.
    QMetaObject::invokeMethod(form->MessageLog(), "anchorClicked",
                              Q_ARG(QUrl, QUrl(QStringLiteral("file:///etc/passwd"))));
    ASSERT_EQ(Opened.size(), 1);
    EXPECT_EQ(Opened[0], QUrl(QStringLiteral("http://a.b/c")));
}

// The dialogs as the menus open them, against the server stand-in.
class MainFormDialogsTest : public MainFormTest {
protected:
    std::unique_ptr<TMainForm> MakeFormWithDialogs() {
        auto form = MakeForm();
        // The dialogs must exist before the menu actions can open them.
        EXPECT_TRUE(form->CreateDialogs());
        return form;
    }
};

// Counts the living readers; reports nothing.
class TSilentInterceptor final : public TKeyInterceptorBase {
public:
    // The shared counter goes up in the constructor and down in the destructor, so it counts the
    // interceptors alive.
    TSilentInterceptor(TClientKeyPressBase& engine, IUiDispatcher& dispatcher, int& living)
        : TKeyInterceptorBase(engine, dispatcher), FLiving(living) {
        ++FLiving;
    }
    ~TSilentInterceptor() override { --FLiving; }
    // Every key gets the same name; the tests here never look at names.
    std::string GetKeyName(TInputType, std::uint8_t) override { return "Key"; }

private:
    int& FLiving;
};

TEST_F(MainFormDialogsTest, ARemoteQuitInsideAKeyDialogEndsHotKeysAndTheDialogStillStoresTheBindings) {
    int living = 0;
    // Every window made after this line uses the counting interceptor.
    Environment = [&](TMainFormEnvironment& env) {
        env.Interceptors = [&](int, TClientKeyPressBase& engine, IUiDispatcher& dispatcher) {
            return std::make_unique<TSilentInterceptor>(engine, dispatcher, living);
        };
    };
    struct TCase {
        const char* Name;
        TActionId Opens;
        std::function<QDialog*(TMainForm&)> Dialog;
    };
    const TCase cases[] = {
        {"key bindings", TActionId::KeySettings, [](TMainForm& f) { return f.findChild<TfrmKeybindings*>(); }},
        {"sound settings", TActionId::SoundSettings, [](TMainForm& f) { return f.findChild<TfrmSoundSettings*>(); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto form = MakeFormWithDialogs();
        form->ConnectInfo.Address = ServerAddress();
        form->ConnectInfo.Nickname = "Quitter";
        form->ConnectInfo.Anonymous = true;
        ASSERT_TRUE(form->ConnectToServer(false));
        ASSERT_TRUE(WaitUntil([&] { return Connected(*form); }, 10000));
        // A connected window has exactly one interceptor alive.
        ASSERT_EQ(living, 1);
        TLinuxKeyPress& engine = *form->KeyPress();
        // The push-to-talk key and three combos make up the bindings that must survive the quit.
        engine.AssignPushToTalkKey(itKeyboard, 42);
        for (const char* channel : {"Lobby", "Stage", "Games"}) {
            auto combo = std::make_unique<TKeyCombo>();
            combo->AssignCombo(TKeyDef{itKeyboard, 59, "F1"}, NoKey(), NoKey(), channel, kaSwitchToChannel);
            engine.AddCombo(std::move(combo));
        }
        // ActionsBody is the serialized bindings. The Actions section is emptied so the bytes
        // found afterwards can only come from the save made while the window closes.
        const std::vector<std::uint8_t> bindings = engine.ActionsBody();
        form->Config().GetSection(sections::Actions, true)->SetSize(0);

        QDialog* dialog = c.Dialog(*form);
        ASSERT_NE(dialog, nullptr);
        std::string reply;
        bool closedInside = false;
        // The timer fires inside the dialog's modal loop. QUIT runs while the dialog is open, the
        // lambda waits for shutdown, then rejects the dialog so trigger can return.
        QTimer::singleShot(0, dialog, [&] {
            reply = ExecuteRemoteCommand(&form->Session(), form.get(), "QUIT");
            closedInside = WaitUntil([&] { return form->ShuttingDown; }, 10000);
            dialog->reject();
        });
        // trigger stays in the dialog's loop until the timer rejects it.
        form->Actions().Action(c.Opens)->trigger();

        EXPECT_EQ(reply, "OK");
        EXPECT_TRUE(closedInside);
        EXPECT_EQ(living, 0) << "hot keys end when the window closes";
        // The key engine outlives the close: KeyPress still gives the same object.
        ASSERT_EQ(form->KeyPress(), &engine);
        TMemoryStream* stored = form->Config().GetSection(sections::Actions, false);
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(std::vector<std::uint8_t>(stored->Bytes().begin(), stored->Bytes().end()), bindings);
        // A later switch of the option makes no reader again.
        engine.AssignInterceptor(InterceptorXInput);
        EXPECT_EQ(living, 0);
    }
}

TEST_F(MainFormDialogsTest, QuickConnectThenABookmarkReplaceTheConnection) {
    auto form = MakeFormWithDialogs();
    TfrmQuickConnect* quick = form->QuickConnectDialog();
    QTimer::singleShot(0, quick, [&] {
        // Trailing spaces in the address field do not stop the connection.
        quick->AddressEdit()->setText(QString::fromStdString(ServerAddress()) + QStringLiteral("  "));
        quick->NicknameEdit()->setText(QStringLiteral("快客"));
        quick->ConnectButton()->click();
    });
    form->Actions().Action(TActionId::QuickConnect)->trigger();
    ASSERT_TRUE(WaitUntil([&] { return Connected(*form); }, 10000));
    EXPECT_EQ(form->StatusText(0), QStringLiteral("快客 已连接"));
    // A quick connection is given the label "Quick Connect".
    EXPECT_EQ(form->ConnectInfo.Label, "Quick Connect");

    // Picking a bookmark while connected closes this connection first and then opens the new one.
    TfrmConnect* dialog = form->ConnectDialog();
    TConnectInfo bookmark;
    bookmark.Label = "Home";
    bookmark.Address = ServerAddress();
    bookmark.Nickname = "Bookie";
    bookmark.Anonymous = true;
    bookmark.Channel = "Stage";
    QTimer::singleShot(0, dialog, [&] {
        dialog->AddBookmarkAndSelect(bookmark);
        dialog->ConnectButton()->click();
    });
    form->Actions().Action(TActionId::Connect)->trigger();
    // Right after trigger the new connection is still pending while the old one closes.
    EXPECT_TRUE(form->ConnectPending);
    ASSERT_TRUE(WaitUntil([&] { return form->StatusText(0) == QStringLiteral("Bookie 已连接"); }, 10000));
    QTreeWidgetItem* own = form->FindPlayerNode(form->Client().OwnPlayerId());
    ASSERT_NE(own, nullptr);
    // The bookmark's channel Stage is where the new login puts the own player.
    EXPECT_EQ(own->parent(), form->FindChannelNode(FServer.Channel["Stage"]));
    EXPECT_FALSE(form->ConnectPending);

    // The connect-to-bookmark hot key finds it by its label; the same label while connected does nothing.
    const std::size_t before = form->DispatchedRecords();
    // A bookmark hot key naming the label of the current connection is dispatched but leaves the
    // connection as it is.
    TCbConnectBookmark hotkey;
    hotkey.BookmarkName = "Home";
    form->Session().PostRecord(MakeCallbackRecord(hotkey));
    ASSERT_TRUE(WaitUntil([&] { return form->DispatchedRecords() > before; }, 2000));
    EXPECT_FALSE(form->ConnectPending);
    EXPECT_EQ(form->Client().State(), clsConnected);
}

TEST_F(MainFormDialogsTest, CancellingTheDialogsKeepsTheConnectionParameters) {
    auto form = MakeFormWithDialogs();
    form->ConnectInfo.Address = "kept.example:1234";
    QTimer::singleShot(0, form->QuickConnectDialog(), [&] {
        form->QuickConnectDialog()->AddressEdit()->setText(QStringLiteral("other.example"));
        form->QuickConnectDialog()->CancelButton()->click();
    });
    form->Actions().Action(TActionId::QuickConnect)->trigger();
    QTimer::singleShot(0, form->ConnectDialog(), [&] { form->ConnectDialog()->CancelButton()->click(); });
    form->Actions().Action(TActionId::Connect)->trigger();
    // Both dialogs were cancelled, so the address typed into quick connect never reached
    // ConnectInfo.
    EXPECT_EQ(form->ConnectInfo.Address, "kept.example:1234");
    EXPECT_EQ(form->Client().State(), clsIdle);
}

TEST_F(MainFormDialogsTest, ALostConnectionCountsDownAndReconnectsWhenTheServerIsBack) {
    auto form = MakeFormWithDialogs();
    // A 20 ms tick shortens the reconnect countdown for the test.
    form->ReconnectDialog()->SetTickMs(20);
    form->ConnectInfo.Address = ServerAddress();
    form->ConnectInfo.Nickname = "Phoenix";
    form->ConnectInfo.Anonymous = true;
    form->ConnectInfo.AutoReconnect = true;
    ASSERT_TRUE(form->ConnectToServer(false));
    ASSERT_TRUE(WaitUntil([&] { return Connected(*form); }, 10000));

    const std::uint16_t port = FServer.Address().Port();
    // The port is kept so the new server can listen where the client reconnects.
    FServer.FServer->Stop(100);
    // The dialog is modal: the server comes back from a timer running inside its loop, after failed attempts.
    bool dialogShown = false;
    // The 1200 ms timer runs in the window's thread and fires inside the reconnect dialog's loop.
    // It records that the dialog is visible, then starts a new server on the same port.
    QTimer::singleShot(1200, form.get(), [&] {
        dialogShown = form->ReconnectDialog()->isVisible();
        server::TServerConfig config = server::DefaultServerConfig();
        config.ListenPort = port;
        FServer.FServer = std::make_unique<server::TVoiceServer>(config, server::TServerState{},
                                                                 TMonotonicClock::Instance(), nullptr);
        FServer.FServer->Start();
    });
    // The status first reads disconnected; only then is the reconnect awaited, for up to 30 s.
    ASSERT_TRUE(WaitUntil([&] { return form->StatusText(0) == QStringLiteral("已断开"); }, 10000));
    ASSERT_TRUE(WaitUntil([&] { return Connected(*form); }, 30000));
    EXPECT_TRUE(dialogShown);
    EXPECT_FALSE(form->ReconnectDialog()->isVisible());
    EXPECT_FALSE(form->ReconnectDialog()->TimerActive());
    // Failed reconnect attempts are shown but never sound the error.
    EXPECT_TRUE(form->MessageLog()->toPlainText().contains(QStringLiteral("连接到 ")));
    // Sound 30 was never played, whatever the number of failed attempts.
    EXPECT_EQ(std::count(form->PlayedSounds().begin(), form->PlayedSounds().end(), 30), 0);
}

} // namespace
} // namespace qb
