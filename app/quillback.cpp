// quillback: the desktop client. A second start hands its connection address to the running client.

#include "app/GuiCommandLine.h"
#include "base/LogFile.h"
#include "remote/RemoteTool.h"
#include "remote/SingleInstance.h"
#include "ui/AboutBox.h"
#include "ui/Application.h"
#include "ui/ImageList.h"
#include "ui/MainForm.h"
#include "ui/Translation.h"

#include <QIcon>
#include <QMessageBox>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Printed as is for --help; the options it lists are parsed by ParseGuiCommandLine, not here.
constexpr char Usage[] =
    "Usage: quillback [OPTIONS] [ADDRESS]\n"
    "\n"
    "The Quillback 2 voice chat client. ADDRESS connects at start, as host[:port] or as a connection URL:\n"
    "  quillback://host[:port]?nickname=NAME?loginname=LOGIN?password=PW?channel=CH?subchannel=SUB\n"
    "When the client is already running, the address is handed to it (without one, its window comes to the\n"
    "front) and this start ends.\n"
    "\n"
    "  -d, --debug    write every log line (QBClient.log beside the program or in ~/.local/state/quillback2/)\n"
    "  --lang en      English user interface; default: the system locale, Chinese otherwise\n"
    "  -h, --help     show this text\n"
    "  -v, --version  show the version\n"
    "\n"
    "Qt's own options (-platform NAME, -style NAME, -session ID, ...) are left to Qt; other unknown options\n"
    "before ADDRESS are skipped.\n"
    "\n"
    "Environment: QUILLBACK_REMOTE_CHANNEL names a private remote-control channel (see docs/REMOTE.md).\n";

// The About box shows this version and the package carries the project's: they must not drift apart.
static_assert(qb::ClientVersionParts[0] == QB_VERSION_MAJOR && qb::ClientVersionParts[1] == QB_VERSION_MINOR &&
              qb::ClientVersionParts[2] == QB_VERSION_PATCH && qb::ClientVersionParts[3] == QB_VERSION_TWEAK);

} // namespace

int main(int argc, char** argv) {
    using namespace qb;
    // argv[0] is left out, so the parser sees only what the user typed.
    const std::vector<std::string> args(argv + 1, argv + argc);
    const TGuiCommandLine commandLine = ParseGuiCommandLine(args);
    // A parse error ends the start with status 2 before anything else happens, so a bad option
    // never forwards a command to a running client or starts a new one.
    if (!commandLine.Error.empty()) {
        std::fprintf(stderr, "quillback: %s\nRun quillback --help for the usage.\n", commandLine.Error.c_str());
        return 2;
    }
    // Help and version return before the single-instance check, so both still answer while another
    // client is running.
    if (commandLine.Help) {
        std::fputs(Usage, stdout);
        return 0;
    }
    if (commandLine.Version) {
        std::printf("quillback %s\n", ClientVersionText().toUtf8().constData());
        return 0;
    }
    // Unknown options only produce a notice and the start goes on: with Ignored = {"-x", "-y"} the
    // line reads "skipping unknown options -x -y".
    if (!commandLine.Ignored.empty()) {
        std::string ignored;
        for (const std::string& option : commandLine.Ignored)
            ignored += " " + option;
        std::fprintf(stderr, "quillback: skipping unknown option%s%s\n", commandLine.Ignored.size() > 1 ? "s" : "",
                     ignored.c_str());
    }
    // A reference into commandLine, which lives to the end of main; the vector is copied into
    // environment.Params below.
    const std::vector<std::string>& params = commandLine.Address;
    // A reader that went away must not kill us before the logout is sent.
    std::signal(SIGPIPE, SIG_IGN);

    // Worked out before the instance check, because both the forwarding path and the main form use
    // the same channel names.
    const TShMemNames names = RemoteToolNames(std::getenv("QUILLBACK_REMOTE_CHANNEL"));
    const bool first = IsFirstInstance();
    if (!first) {
        // The reply is not looked at: the running client either acts on it or is not there.
        if (const auto command = commandLine.ForwardedCommand()) SendRemoteCommand(*command, names);
        return 0;
    }

    // Only with the debug switch is a log installed at this point, before the application object
    // is built, so the lines written during setup and form creation can be recorded.
    if (commandLine.Debug) {
        auto log = std::make_unique<TClientLogFile>(DefaultLogPath().string(), DebugLogLevels, AllLogCategories);
        log->StartLogging();
        InstallLogFile(std::move(log));
    }

    // Gets the untouched argc and argv, so Qt sees its own options itself.
    TApplication application(argc, argv);
    application.setApplicationName(QStringLiteral("quillback"));
    application.setApplicationVersion(ClientVersionText());
    application.setDesktopFileName(QStringLiteral("quillback"));
    application.setWindowIcon(QIcon::fromTheme(QStringLiteral("quillback"), ApplicationIcon()));
    // Before the first window is built: nothing retranslates one that already shows its texts.
    InstallTranslation(application, commandLine.Lang);

    TMainFormEnvironment environment;
    environment.Params = params;
    environment.RemoteNames = names;
    environment.LogForcedDebug = commandLine.Debug;
    int code = 0;
    {
        TCreated<TMainForm> created = TMainForm::Create(std::move(environment));
        if (!created) {
            // Creation failure is shown with no parent window, because none exists yet; the start
            // then ends with 1.
            QMessageBox::critical(nullptr, QString::fromUtf8(ProgramName), created.Error);
            return 1;
        }
        TMainForm& form = *created.Object;
        // A failure here ends with 1 and shows no message of its own.
        if (!form.CreateDialogs()) return 1;
        // The handler holds the form by reference; it is cleared at the end of the event loop,
        // before the block destroys the form.
        application.SetErrorHandler([&form](const std::exception& e) { form.ApplicationException(e); });
        form.show();
        code = TApplication::exec();
        application.SetErrorHandler({});
    }
    // The returned log is a temporary that is destroyed at the end of this statement, which writes
    // its closing banner and closes the file.
    RemoveLogFile();
    return code;
}
