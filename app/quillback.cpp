// quillback: the desktop client. A second start hands its connection address to the running client.

#include "base/LogFile.h"
#include "remote/RemoteTool.h"
#include "remote/SingleInstance.h"
#include "ui/AboutBox.h"
#include "ui/Application.h"
#include "ui/ImageList.h"
#include "ui/MainForm.h"
#include "ui/Translation.h"

#include <QIcon>
#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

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
    "Environment: QUILLBACK_REMOTE_CHANNEL names a private remote-control channel (see docs/REMOTE.md).\n";

// The About box shows this version and the package carries the project's: they must not drift apart.
static_assert(qb::ClientVersionParts[0] == QB_VERSION_MAJOR && qb::ClientVersionParts[1] == QB_VERSION_MINOR &&
              qb::ClientVersionParts[2] == QB_VERSION_PATCH && qb::ClientVersionParts[3] == QB_VERSION_TWEAK);

struct TOptionSpec {
    std::string_view Name;
    std::string_view Short;
    bool TakesValue;
};

// Names are matched without regard to case, as the debug switch always was ("-D", "--DEBUG").
constexpr TOptionSpec OptionSpecs[] = {
    {"--debug", "-d", false},
    {"--help", "-h", false},
    {"--version", "-v", false},
    {"--lang", "", true},
};

struct TCommandLine {
    std::map<std::string, std::string> Options; // by long name; "" for a switch
    std::vector<std::string> Address;           // what follows the options
    std::string Error;
};

bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Options come first ("--name value" or "--name=value"); the first word without a leading '-' starts the address.
TCommandLine ParseCommandLine(const std::vector<std::string>& args) {
    TCommandLine line;
    std::size_t i = 0;
    for (; i < args.size() && !args[i].empty() && args[i][0] == '-'; ++i) {
        const std::string& arg = args[i];
        const std::size_t equals = arg.find('=');
        const std::string_view name = std::string_view(arg).substr(0, equals);
        const TOptionSpec* spec = nullptr;
        for (const TOptionSpec& s : OptionSpecs)
            if (EqualNoCase(name, s.Name) || EqualNoCase(name, s.Short)) spec = &s;
        if (spec == nullptr || (!spec->TakesValue && equals != std::string::npos)) {
            line.Error = "unknown option " + arg;
            return line;
        }
        std::string value;
        if (spec->TakesValue) {
            if (equals != std::string::npos) {
                value = arg.substr(equals + 1);
            } else if (i + 1 < args.size()) {
                value = args[++i];
            }
            if (value.empty()) {
                line.Error = std::string(spec->Name) + " needs a value";
                return line;
            }
        }
        line.Options[std::string(spec->Name)] = value;
    }
    line.Address.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    return line;
}

} // namespace

int main(int argc, char** argv) {
    using namespace qb;
    const TCommandLine commandLine = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (!commandLine.Error.empty()) {
        std::fprintf(stderr, "quillback: %s\nRun quillback --help for the usage.\n", commandLine.Error.c_str());
        return 2;
    }
    if (commandLine.Options.contains("--help")) {
        std::fputs(Usage, stdout);
        return 0;
    }
    if (commandLine.Options.contains("--version")) {
        std::printf("quillback %s\n", ClientVersionText().toUtf8().constData());
        return 0;
    }
    const std::vector<std::string>& params = commandLine.Address;
    // A reader that went away must not kill us before the logout is sent.
    std::signal(SIGPIPE, SIG_IGN);

    const TShMemNames names = RemoteToolNames(std::getenv("QUILLBACK_REMOTE_CHANNEL"));
    const bool first = IsFirstInstance();
    if (!first) {
        ForwardCommandLine(params, first, names);
        return 0;
    }

    const bool debug = commandLine.Options.contains("--debug");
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
    // Before the first window is built: nothing retranslates one that already shows its texts.
    const auto lang = commandLine.Options.find("--lang");
    InstallTranslation(application, lang != commandLine.Options.end() ? lang->second : std::string());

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
