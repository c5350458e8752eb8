#include "app/GuiCommandLine.h"

#include "base/AsciiText.h"
#include "directory/ConnectUrl.h"
#include "remote/SingleInstance.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace qb {

namespace {

struct TOptionSpec {
    std::string_view Name;
    std::string_view Short;
    bool TakesValue;
};

// Names are matched without regard to case, as the debug switch always was ("-D", "--DEBUG").
constexpr TOptionSpec OwnOptions[] = {
    {"--debug", "-d", false},
    {"--help", "-h", false},
    {"--version", "-v", false},
    {"--lang", "", true},
};

// What QGuiApplication and QApplication take from the command line, named as Qt matches them: with one dash
// or two, and exactly in this case. A session manager restarts the client with "-session <id>".
constexpr std::string_view QtValueOptions[] = {
    "-platform", "-platformpluginpath", "-platformtheme", "-plugin", "-qwindowgeometry", "-qwindowicon",
    "-qwindowtitle", "-session", "-display", "-geometry", "-style", "-stylesheet",
};
constexpr std::string_view QtSwitches[] = {
    "-reverse", "-widgetcount", "-nograb", "-dograb", "-sync", "-qmljsdebugger", "-dialogs", "-fontengine",
};

// "--style" is "-style" to Qt.
std::string_view QtName(std::string_view name) {
    return name.starts_with("--") ? name.substr(1) : name;
}

bool IsOneOf(std::string_view name, std::span<const std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

std::optional<std::string> TGuiCommandLine::ForwardedCommand() const {
    return qb::ForwardedCommand(AnyArguments, CommandLineAddress(Address));
}

TGuiCommandLine ParseGuiCommandLine(std::span<const std::string> args) {
    TGuiCommandLine line;
    line.AnyArguments = !args.empty();
    std::size_t i = 0;
    for (; i < args.size() && args[i].starts_with('-'); ++i) {
        const std::string& arg = args[i];
        const std::size_t equals = arg.find('=');
        const std::string_view name = std::string_view(arg).substr(0, equals);
        const TOptionSpec* spec = nullptr;
        for (const TOptionSpec& s : OwnOptions)
            if ((SameTextIgnoringCase(name, s.Name) || SameTextIgnoringCase(name, s.Short)) && (s.TakesValue || equals == std::string::npos))
                spec = &s;
        if (spec == nullptr) {
            if (IsOneOf(QtName(name), QtValueOptions)) {
                if (equals == std::string::npos) ++i; // its value, which is no address
            } else if (!IsOneOf(QtName(name), QtSwitches)) {
                line.Ignored.push_back(arg);
            }
            continue;
        }
        if (spec->TakesValue) {
            std::string value;
            if (equals != std::string::npos) {
                value = arg.substr(equals + 1);
            } else if (i + 1 < args.size()) {
                value = args[++i];
            }
            if (value.empty()) {
                line.Error = std::string(spec->Name) + " needs a value";
                return line;
            }
            line.Lang = value;
        } else if (spec->Name == "--debug") {
            line.Debug = true;
        } else if (spec->Name == "--help") {
            line.Help = true;
        } else {
            line.Version = true;
        }
    }
    if (i < args.size()) line.Address.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    return line;
}

} // namespace qb
