// Opens every dialog of the desktop client from its menu or its action, as a user would, against an in-process
// voice server, and saves a picture of each: qb_dialog_shots OUTPUT_FOLDER. Run by scripts/screenshot-dialogs.

#include "base/ConfigFile.h"
#include "server/DirectoryServer.h"
#include "server/VoiceServer.h"
#include "settings/WeblistFilterSection.h"
#include "tests/support/PumpUntil.h"
#include "ui/ImageList.h"
#include "ui/MainForm.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPixmap>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdlib.h>
#include <string>

namespace {

using namespace qb;
namespace fs = std::filesystem;

using testing::WaitUntil;

// Runs `open` and, once a modal dialog shows (at once or when the server's answer arrives), saves it and closes
// it.
bool Shoot(const fs::path& file, const std::function<void()>& open) {
    // shot and seenFor live on this stack frame and are used by the timer's lambda; poll is
    // stopped before returning, so the lambda never runs after they are gone.
    bool shot = false;
    QTimer poll;
    // With a 50 ms interval and the six-tick check below, a dialog is grabbed no sooner than about
    // 300 ms after it is first seen.
    poll.setInterval(50);
    // Counts ticks that saw a visible modal widget. It is reset only after a grab, not when the
    // modal goes away.
    int seenFor = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible()) return;
        if (++seenFor < 6) return; // let layouts, timers and first refreshes settle
        modal->grab().save(QString::fromStdString(file.string()));
        shot = true;
        // Resetting the count means a modal that appears later needs its own six ticks before it
        // is grabbed.
        seenFor = 0;
        // reject() ends a dialog's exec() loop, so an action that opened it with exec() can
        // return. A modal widget that is not a QDialog is closed instead.
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    });
    poll.start();
    // If open runs the dialog modally, this call blocks until the timer rejects that dialog. If
    // the dialog appears only once the server's answer arrives, WaitUntil keeps waiting for up to
    // 10000 ms.
    open();
    WaitUntil([&] { return shot; }, 10000);
    poll.stop();
    // Each picture reports one line with its path, "wrote" or "MISSING". A missing picture counts
    // as a failure but does not stop the run.
    std::printf("%s %s\n", shot ? "wrote" : "MISSING", file.string().c_str());
    return shot;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: qb_dialog_shots PROGRAM_DIR OUTPUT_FOLDER\n");
        return 2;
    }
    // Line buffering sends each "wrote"/"MISSING" line out as soon as it is printed, even when
    // stdout is a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QApplication application(argc, argv);
    const fs::path programDir = argv[1];
    const fs::path out = argv[2];
    fs::create_directories(out);
    // mkdtemp creates the directory and rewrites the trailing XXXXXX of pattern in place. pattern
    // then holds the unique folder used as the form's config dir, and it is removed at the end.
    std::string pattern = (fs::temp_directory_path() / "qb-shots-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    const fs::path config = pattern;

    server::TServerConfig serverConfig = server::DefaultServerConfig();
    // Port 0 lets the system choose a free port. The chosen one is read back from LocalAddress for
    // the connect address and for the bot.
    serverConfig.ListenPort = 0;
    server::TVoiceServer server(serverConfig, server::TServerState{}, TMonotonicClock::Instance(), nullptr);
    server.Start();
    const std::string address = "127.0.0.1:" + std::to_string(server.LocalAddress().Port());
    // The public list comes from a directory of its own, asked with a filter already chosen.
    server::TDirectoryServerOptions directoryOptions;
    directoryOptions.ListenPort = 0;
    // The directory also listens on a system-chosen port. Its loopback address is exported,
    // overwriting any earlier value, before the form is created.
    server::TDirectoryServer directory(server::DefaultDirectoryServers(), directoryOptions);
    directory.Start();
    ::setenv("QUILLBACK_DIRECTORY", ("127.0.0.1:" + std::to_string(directory.Port())).c_str(), 1);
    {
        // The inner scope saves and closes the config file before the form is created on the same
        // folder.
        TConfigFile settings(config / "Quillback.Conf");
        StoreWeblistFilter(settings, TWeblistFilterSection{});
        settings.Save();
    }

    TMainFormEnvironment env;
    env.ConfigDir = config;
    env.ProgramDir = programDir;
    // Tray icon, blacklist refresh and DirectInput are switched off, so the form starts without
    // them.
    env.AllowTrayIcon = false;
    env.RefreshBlacklist = false;
    env.DirectInputAvailable = [] { return false; };
    // A machine without sound devices would stop here at a modal error box.
    env.ErrorBox = [](const QString& text) { std::fprintf(stderr, "error box: %s\n", qUtf8Printable(text)); };
    // Counts pictures that were never grabbed. Any failure makes the exit code 1. The main
    // window's grab is not counted.
    int failures = 0;
    {
        // The form and the bot live in this block, so they are destroyed before the servers are
        // stopped.
        TCreated<TMainForm> created = TMainForm::Create(std::move(env));
        if (!created) {
            std::fprintf(stderr, "error box: %s\n", qUtf8Printable(created.Error));
            return 1;
        }
        TMainForm& form = *created.Object;
        if (!form.CreateDialogs()) return 1;
        form.show();
        // Quick connect is offered only while not connected.
        if (!Shoot(out / "quick-connect.png", [&] { form.Actions().Action(TActionId::QuickConnect)->trigger(); }))
            ++failures;
        // Connects with the admin login, so the admin-only dialogs below have data to show.
        form.ConnectInfo.Address = address;
        form.ConnectInfo.Nickname = "管理员";
        form.ConnectInfo.LoginName = form.ConnectInfo.Password = "admin";
        form.ConnectInfo.Anonymous = false;
        form.ConnectToServer(false);
        // Without the connected status in the first status field within 10 s, every later dialog
        // would have no server behind it, so the run stops with 1.
        if (!WaitUntil([&] { return form.StatusText(0).endsWith(QStringLiteral(" 已连接")); }, 10000)) return 1;

        // A second client joins, so the tree holds another player whose connection info can be
        // opened. Its packet sink accepts every packet.
        TClient bot([](const std::uint8_t*, std::size_t) { return true; }, AllClientOptions);
        TOpenRequest request;
        request.Host = "127.0.0.1";
        request.Port = server.LocalAddress().Port();
        request.Nickname = "小明";
        std::string error;
        bot.Open(request, error);
        WaitUntil([&] { return form.FindPlayerNode(bot.OwnPlayerId()) != nullptr; }, 5000);

        QTreeWidget* tree = form.ChannelTree();
        auto select = [&](QTreeWidgetItem* node) { tree->setCurrentItem(node); };
        std::uint32_t lobbyId = 0;
        // If no channel named Lobby is found, lobbyId keeps 0.
        bot.FindChannelByName("Lobby", lobbyId);

        const std::pair<const char*, std::function<void()>> shots[] = {
            {"connect.png", [&] { form.Actions().Action(TActionId::Connect)->trigger(); }},
            {"server-list.png",
             [&] {
                 // singleShot(0) queues the tab switch. If trigger() runs the dialog modally, the
                 // queued call runs inside that modal loop, where the dialog is already the active
                 // modal widget, and turns to tab index 1.
                 QTimer::singleShot(0, [] {
                     if (QWidget* dialog = QApplication::activeModalWidget())
                         if (auto* pages = dialog->findChild<QTabWidget*>()) pages->setCurrentIndex(1);
                 });
                 form.Actions().Action(TActionId::Connect)->trigger();
             }},
            {"create-channel.png",
             [&] {
                 select(form.RootNode());
                 form.Actions().Action(TActionId::CreateChannel)->trigger();
             }},
            {"edit-channel.png",
             [&] {
                 select(form.FindChannelNode(lobbyId));
                 form.Actions().Action(TActionId::EditChannel)->trigger();
             }},
            {"send-message.png", [&] { form.Actions().Action(TActionId::SendTextToAll)->trigger(); }},
            {"register.png", [&] { form.Actions().Action(TActionId::PlayerAdminRegister)->trigger(); }},
            {"player-connection-info.png",
             [&] {
                 select(form.FindPlayerNode(bot.OwnPlayerId()));
                 form.Actions().Action(TActionId::PlayerConnectionInfo)->trigger();
             }},
            {"server-info.png", [&] { form.Actions().Action(TActionId::ServerInfo)->trigger(); }},
            {"local-connection.png", [&] { form.Actions().Action(TActionId::ShowLocalConnectionInfo)->trigger(); }},
            {"permissions.png", [&] { form.Actions().Action(TActionId::ShowPermissions)->trigger(); }},
            {"ip-bans.png", [&] { form.Actions().Action(TActionId::ShowBans)->trigger(); }},
            {"key-bindings.png", [&] { form.Actions().Action(TActionId::KeySettings)->trigger(); }},
            {"sound-settings.png", [&] { form.Actions().Action(TActionId::SoundSettings)->trigger(); }},
            {"options.png", [&] { form.Actions().Action(TActionId::Options)->trigger(); }},
            {"options-other.png",
             [&] {
                 // The same queued switch as for the server list, but it goes to the last tab,
                 // count() - 1, whatever the number of pages.
                 QTimer::singleShot(0, [] {
                     if (QWidget* dialog = QApplication::activeModalWidget())
                         if (auto* pages = dialog->findChild<QTabWidget*>()) pages->setCurrentIndex(pages->count() - 1);
                 });
                 form.Actions().Action(TActionId::Options)->trigger();
             }},
            {"about.png", [&] { form.Actions().Action(TActionId::About)->trigger(); }},
        };
        // The predicate is always false, so this only lets events run for 500 ms before the main
        // window is grabbed.
        WaitUntil([] { return false; }, 500);
        form.grab().save(QString::fromStdString((out / "main-window.png").string()));
        for (const auto& [name, open] : shots)
            if (!Shoot(out / name, open)) ++failures;
        bot.Disconnect();
        form.close();
    }
    server.Stop(100);
    std::error_code ignored;
    // The error_code overload never throws, so the exit code depends only on the failure count.
    fs::remove_all(config, ignored);
    return failures == 0 ? 0 : 1;
}
