// The voice server dies without a word (SIGKILL) in the middle of a session: the window reports the time-out,
// and with auto-reconnect the reconnect dialog brings it back into its channel once the server runs again on the
// same port. The server is the real executable in a child process, so nothing of it survives the kill.

#include "platform/UdpSocket.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FreeUdpPort.h"
#include "tests/support/LeapingClock.h"
#include "tests/ui/MainFormFixture.h"
#include "ui/MainForm.h"
#include "ui/ReconnectDialog.h"

#include <QTextBrowser>
#include <QTimer>
#include <QTreeWidgetItem>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qb {
namespace {

using testing::FreeUdpPort;
using testing::TChildProcess;
using testing::TLeapingClock;
using testing::WaitUntil;

// The transport gives up after 30 s of silence (its own test pins that in virtual time). The window's clock
// leaps past the limit once the server is dead, so that the time-out comes within a sweep of the connections.
constexpr std::int64_t SilenceLimitMs = 30'000;
constexpr int TimeOutWaitMs = 10'000;
constexpr int ConnectWaitMs = 20'000;
// A server restarted on the port of a killed one may find it still taken for a moment.
constexpr int RestartWaitMs = 10'000;
// A reconnect dialog still open after this long has failed; cancelling it ends the nested loop it runs.
constexpr int GiveUpReconnectingMs = 60'000;

const QString TimedOut = QStringLiteral("连接超时");

// The server executable listening on 127.0.0.1:`port`.
class TServerProcess {
public:
    explicit TServerProcess(std::uint16_t port)
        : FChild(QB_SERVER_BINARY, {"--listen", "127.0.0.1:" + std::to_string(port)}), FPort(port) {
        // Hashing the built-in administrator's password is slow by design, slower still on a busy machine.
        FChild.SetWaitMs(30'000);
        FListening = FChild.WaitForLine({"listening on 127.0.0.1:" + std::to_string(port)}).has_value();
    }
    // On a port free a moment ago; another program may take it meanwhile, so a few are tried.
    static std::unique_ptr<TServerProcess> OnAFreePort() {
        for (int attempt = 0; attempt < 5; ++attempt) {
            auto server = std::make_unique<TServerProcess>(FreeUdpPort());
            if (server->Listening()) return server;
        }
        return nullptr;
    }
    // On `port` again, tried until it listens or RestartWaitMs have passed; the last try, listening or not.
    static std::unique_ptr<TServerProcess> Restarted(std::uint16_t port) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(RestartWaitMs);
        for (;;) {
            auto server = std::make_unique<TServerProcess>(port);
            if (server->Listening() || std::chrono::steady_clock::now() > deadline) return server;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    bool Listening() const { return FListening; }
    std::uint16_t Port() const { return FPort; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(FPort); }
    // Kills it outright, as a crash or a pulled plug would; false when it did not go.
    bool Kill() {
        if (::kill(FChild.Pid(), SIGKILL) != 0) return false;
        FChild.WaitExit();
        return ::kill(FChild.Pid(), 0) != 0;
    }
    // Whether `nickname` logged in, seen within `waitMs`.
    bool LoggedIn(const std::string& nickname, int waitMs) {
        FChild.SetWaitMs(waitMs);
        return FChild.WaitForLine({"login accepted", "\"" + nickname + "\""}).has_value();
    }
    std::string Output() const { return FChild.Output(); }

private:
    TChildProcess FChild;
    std::uint16_t FPort;
    bool FListening = false;
};

std::optional<std::uint32_t> ChannelNamed(TClient& client, const std::string& name) {
    std::vector<std::uint32_t> ids;
    client.Channels().ListIds(ids);
    for (std::uint32_t id : ids)
        if (client.Channels().GetName(id) == name) return id;
    return std::nullopt;
}

bool Logged(TMainForm& form, const QString& line) {
    return form.MessageLog()->toPlainText().contains(line);
}

class ServerKilledTest : public testing::MainFormTest {
protected:
    ServerKilledTest() {
        Environment = [this](TMainFormEnvironment& env) { env.TransportClock = &FClock; };
    }

    // A window connected as `nickname` to `server` and moved into the sub-channel Strategy (under Games), so that
    // a reconnect has to remember more than the default channel.
    std::unique_ptr<TMainForm> ConnectedForm(const TServerProcess& server, const std::string& nickname,
                                             bool autoReconnect) {
        auto form = MakeForm();
        if (!form->CreateDialogs()) {
            ADD_FAILURE() << "no dialogs";
            return nullptr;
        }
        form->ConnectInfo.Address = server.Address();
        form->ConnectInfo.Nickname = nickname;
        form->ConnectInfo.Anonymous = true;
        form->ConnectInfo.AutoReconnect = autoReconnect;
        EXPECT_TRUE(form->ConnectToServer(false));
        EXPECT_TRUE(WaitUntil([&] { return Connected(*form); }, ConnectWaitMs));
        const auto strategy = ChannelNamed(form->Client(), "Strategy");
        if (!strategy) {
            ADD_FAILURE() << "no channel Strategy";
            return nullptr;
        }
        form->Client().SwitchChannel(*strategy, "");
        EXPECT_TRUE(WaitUntil([&] { return form->ConnectInfo.SubChannel == "Strategy"; }, ConnectWaitMs));
        EXPECT_EQ(form->ConnectInfo.Channel, "Games");
        return form;
    }

    // Waits until every record the window had been posted before has been handled: a record handled late may
    // post another, hence two markers.
    static void Settle(TMainForm& form) {
        for (int round = 0; round < 2; ++round) {
            TCbTextMessage marker;
            marker.Nickname = "test";
            marker.Text = "settled " + std::to_string(round);
            const std::size_t before = form.DispatchedRecords();
            form.Session().PostRecord(MakeCallbackRecord(marker));
            EXPECT_TRUE(WaitUntil([&] { return form.DispatchedRecords() > before; }, ConnectWaitMs));
        }
    }

    // The windows' connections run on it; it outlives them.
    TLeapingClock FClock;
};

TEST_F(ServerKilledTest, TheTimeOutOpensTheReconnectDialogWhichRejoinsTheRestartedServerInTheSameChannel) {
    auto server = TServerProcess::OnAFreePort();
    ASSERT_TRUE(server);
    const std::uint16_t port = server->Port();
    auto form = ConnectedForm(*server, "Survivor", true);
    ASSERT_TRUE(form);
    ASSERT_TRUE(server->LoggedIn("Survivor", ConnectWaitMs));

    // The dialog runs its own event loop; what it shows is read from inside that loop, where the server is also
    // brought back, so the countdown (shortened: its length is not under test) ends in a successful attempt.
    TfrmReconnect& dialog = *form->ReconnectDialog();
    dialog.SetTickMs(50);
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, &dialog, &QDialog::reject);
    int dialogs = 0;
    bool dialogVisible = false;
    QString logAtDialog, dialogText;
    const auto show = form->ShowReconnect;
    form->ShowReconnect = [&] {
        ++dialogs;
        // Reconnecting starts a new message log, so the time-out is looked for now.
        logAtDialog = form->MessageLog()->toPlainText();
        QTimer::singleShot(0, &dialog, [&] {
            dialogVisible = dialog.isVisible();
            dialogText = dialog.Text();
            server = TServerProcess::Restarted(port);
        });
        giveUp.start(GiveUpReconnectingMs);
        show();
    };

    const std::size_t soundsBefore = form->PlayedSounds().size();
    ASSERT_TRUE(server->Kill());
    FClock.Leap(SilenceLimitMs);
    ASSERT_TRUE(WaitUntil([&] { return dialogs > 0; }, TimeOutWaitMs))
        << form->MessageLog()->toPlainText().toStdString();
    giveUp.stop();
    EXPECT_TRUE(logAtDialog.contains(TimedOut)) << logAtDialog.toStdString();
    EXPECT_FALSE(logAtDialog.contains(QStringLiteral("服务器下线"))) << "a killed server says nothing";
    const std::vector<int> sounds(form->PlayedSounds().begin() + static_cast<std::ptrdiff_t>(soundsBefore),
                                  form->PlayedSounds().end());
    ASSERT_FALSE(sounds.empty());
    EXPECT_EQ(sounds.front(), 3) << "the sound of a lost connection";
    EXPECT_TRUE(dialogVisible);
    EXPECT_TRUE(dialogText.contains(QStringLiteral("系统将自动在"))) << dialogText.toStdString();

    ASSERT_TRUE(server->Listening()) << server->Output();
    EXPECT_EQ(server->Port(), port);
    ASSERT_TRUE(WaitUntil([&] { return Connected(*form); }, ConnectWaitMs));
    EXPECT_EQ(form->StatusText(0), QStringLiteral("Survivor 已连接"));
    EXPECT_TRUE(server->LoggedIn("Survivor", ConnectWaitMs)) << server->Output();
    EXPECT_EQ(dialogs, 1);
    EXPECT_FALSE(dialog.isVisible());

    const auto strategy = ChannelNamed(form->Client(), "Strategy");
    ASSERT_TRUE(strategy);
    EXPECT_EQ(form->Client().OwnChannelId(), static_cast<std::int32_t>(*strategy));
    QTreeWidgetItem* own = form->FindPlayerNode(form->Client().OwnPlayerId());
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->parent(), form->FindChannelNode(*strategy));
    EXPECT_FALSE(form->ReconnectPending);
}

TEST_F(ServerKilledTest, WithoutAutoReconnectTheTimeOutIsReportedAndNothingIsTried) {
    auto server = TServerProcess::OnAFreePort();
    ASSERT_TRUE(server);
    const std::uint16_t port = server->Port();
    auto form = ConnectedForm(*server, "Loner", false);
    ASSERT_TRUE(form);
    ASSERT_TRUE(server->LoggedIn("Loner", ConnectWaitMs));

    // Should the dialog come anyway, it would reconnect at once to the server restarted below.
    TfrmReconnect& dialog = *form->ReconnectDialog();
    dialog.SetTickMs(10);
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, &dialog, &QDialog::reject);
    int dialogs = 0;
    const auto show = form->ShowReconnect;
    form->ShowReconnect = [&] {
        ++dialogs;
        giveUp.start(GiveUpReconnectingMs);
        show();
    };

    const std::size_t soundsBefore = form->PlayedSounds().size();
    ASSERT_TRUE(server->Kill());
    FClock.Leap(SilenceLimitMs);
    ASSERT_TRUE(WaitUntil([&] { return Logged(*form, TimedOut) && form->Client().State() == clsIdle; }, TimeOutWaitMs))
        << form->MessageLog()->toPlainText().toStdString();
    {
        // Another program holds the port for a moment: the restart tries again instead of giving up.
        TUdpSocket holder;
        holder.Bind(*TNetAddress::FromIp("127.0.0.1", port));
        std::jthread release([&holder] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            holder.Close();
        });
        server = TServerProcess::Restarted(port);
    }
    ASSERT_TRUE(server->Listening()) << server->Output();
    Settle(*form);
    giveUp.stop();

    EXPECT_EQ(dialogs, 0);
    EXPECT_FALSE(form->ReconnectPending);
    EXPECT_EQ(form->Client().State(), clsIdle);
    EXPECT_EQ(form->StatusText(0), QStringLiteral("已断开"));
    EXPECT_TRUE(form->Actions().Action(TActionId::Connect)->isEnabled());
    EXPECT_FALSE(form->Actions().Action(TActionId::Disconnect)->isEnabled());
    const std::vector<int> sounds(form->PlayedSounds().begin() + static_cast<std::ptrdiff_t>(soundsBefore),
                                  form->PlayedSounds().end());
    EXPECT_EQ(sounds, std::vector<int>{3});
    EXPECT_FALSE(server->LoggedIn("Loner", 500)) << server->Output();
}

} // namespace
} // namespace qb
