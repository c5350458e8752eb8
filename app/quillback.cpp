// quillback: the desktop client. A second start hands its connection address to the running client.

#include "base/LogFile.h"
#include "remote/RemoteTool.h"
#include "remote/SingleInstance.h"
#include "ui/AboutBox.h"
#include "ui/Application.h"
#include "ui/ImageList.h"
#include "ui/MainForm.h"

#include <QIcon>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr char Usage[] =
    "Usage: quillback [-d|--debug] [ADDRESS]\n"
    "\n"
    "The Quillback 2 voice chat client. ADDRESS connects at start, as host[:port] or as a connection URL:\n"
    "  quillback://host[:port]?nickname=NAME?loginname=LOGIN?password=PW?channel=CH?subchannel=SUB\n"
    "When the client is already running, the address is handed to it and this start ends.\n"
    "\n"
    "  -d, --debug    write every log line (QBClient.log beside the program or in ~/.local/state/quillback2/)\n"
    "  -h, --help     show this text\n"
    "  -v, --version  show the version\n"
    "\n"
    "Environment: QUILLBACK_REMOTE_CHANNEL names a private remote-control channel (see docs/REMOTE.md).\n";

} // namespace

int main(int argc, char** argv) {
    using namespace qb;
    std::vector<std::string> params(argv + 1, argv + argc);
    for (const std::string& p : params) {
        if (p.empty() || p[0] != '-') break;
        if (p == "-h" || p == "--help") {
            std::fputs(Usage, stdout);
            return 0;
        }
        if (p == "-v" || p == "--version") {
            std::printf("quillback %s\n", ClientVersionText().toUtf8().constData());
            return 0;
        }
        if (p != "-d" && p != "-D" && p != "--debug" && p != "--DEBUG") {
            std::fprintf(stderr, "quillback: unknown option %s (see quillback --help)\n", p.c_str());
            return 2;
        }
    }
    // A reader that went away must not kill us before the logout is sent.
    std::signal(SIGPIPE, SIG_IGN);

    const TShMemNames names = RemoteToolNames(std::getenv("QUILLBACK_REMOTE_CHANNEL"));
    const bool first = IsFirstInstance();
    if (!first) {
        ForwardCommandLine(params, first, names);
        return 0;
    }

    const bool debug = HasDebugSwitch(argc, argv);
    if (debug) {
        auto log = std::make_unique<TClientLogFile>(DefaultLogPath().string(), DebugLogLevels, AllLogCategories);
        log->StartLogging();
        InstallLogFile(std::move(log));
    }

    TApplication application(argc, argv);
    application.setApplicationName(QStringLiteral("quillback"));
    application.setApplicationVersion(ClientVersionText());
    application.setDesktopFileName(QStringLiteral("quillback"));
    application.setWindowIcon(QIcon::fromTheme(QStringLiteral("quillback"), ApplicationIcon()));

    TMainFormEnvironment environment;
    environment.Params = params;
    environment.RemoteNames = names;
    environment.LogForcedDebug = debug;
    int code = 0;
    {
        TMainForm form(std::move(environment));
        if (form.CreateFailed() || !form.CreateDialogs()) return 1;
        application.SetErrorHandler([&form](const std::exception& e) { form.ApplicationException(e); });
        form.show();
        code = TApplication::exec();
        application.SetErrorHandler({});
    }
    RemoveLogFile();
    return code;
}
