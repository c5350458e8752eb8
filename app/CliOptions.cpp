#include "app/CliOptions.h"

#include "app/CliCommands.h"
#include "directory/ConnectInfo.h"
#include "directory/ConnectUrl.h"

#include <array>
#include <optional>

namespace qb {

namespace {

struct TValueOption {
    std::string_view Name;
    std::string TConnectInfo::*Field;
};

constexpr std::array<TValueOption, 7> ValueOptions{{
    {"--address", &TConnectInfo::Address},
    {"--nickname", &TConnectInfo::Nickname},
    {"--login-name", &TConnectInfo::LoginName},
    {"--password", &TConnectInfo::Password},
    {"--channel", &TConnectInfo::Channel},
    {"--subchannel", &TConnectInfo::SubChannel},
    {"--channel-password", &TConnectInfo::ChannelPassword},
}};

bool EqualNoCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
        if (x != y) return false;
    }
    return true;
}

} // namespace

bool ParseCliOptions(std::span<const std::string> args, TCliOptions& options, std::string& error) {
    options = TCliOptions{};
    error.clear();
    std::optional<std::string> positional;
    std::array<std::optional<std::string>, ValueOptions.size()> overrides;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            if (arg == "--") {
                optionsEnded = true;
                continue;
            }
            if (arg == "--help" || arg == "-h") {
                options.Help = true;
                return true;
            }
            if (EqualNoCase(arg, "-D") || EqualNoCase(arg, "--debug")) {
                options.Debug = true;
                continue;
            }
            const std::size_t equals = arg.find('=');
            const std::string_view name = std::string_view(arg).substr(0, equals);
            std::size_t index = ValueOptions.size();
            for (std::size_t k = 0; k < ValueOptions.size(); ++k)
                if (ValueOptions[k].Name == name) index = k;
            if (index == ValueOptions.size()) {
                error = "unknown option " + std::string(name);
                return false;
            }
            if (equals != std::string::npos) {
                overrides[index] = arg.substr(equals + 1);
            } else if (i + 1 < args.size()) {
                overrides[index] = args[++i];
            } else {
                error = std::string(name) + " needs a value";
                return false;
            }
            continue;
        }
        if (positional) {
            error = "more than one address given (" + *positional + ", " + arg + ")";
            return false;
        }
        positional = arg;
    }

    TConnectInfo info;
    if (positional) {
        info = ParseConnectUrl(*positional, CliGuestNickname);
    } else {
        info.Anonymous = true;
        info.ServerMayAssignNickname = true;
    }
    for (std::size_t k = 0; k < ValueOptions.size(); ++k)
        if (overrides[k]) info.*ValueOptions[k].Field = *overrides[k];
    if (info.Nickname.empty()) info.Nickname = CliGuestNickname;
    CutToCapacities(info);
    if (info.Address.empty()) {
        error = "no server address given";
        return false;
    }

    TOpenRequest& request = options.Request;
    if (!SplitConnectAddress(info.Address, request.Host, request.Port, error)) return false;
    if (request.Host.empty()) {
        error = "no server host in " + info.Address;
        return false;
    }
    request.Nickname = info.Nickname;
    request.LoginName = info.LoginName;
    request.Password = info.Password;
    request.Anonymous = info.LoginName.empty();
    request.AllowServerSideNick = info.ServerMayAssignNickname;
    request.Channel = info.Channel;
    request.SubChannel = info.SubChannel;
    request.ChannelPassword = info.ChannelPassword;
    return true;
}

std::string CliUsageText() {
    std::string text = R"(usage: quillback-cli [options] [URL or ADDRESS]

Connects to a Quillback voice server without sound, prints every event as one line and reads
commands from standard input, one per line. Commands typed before the login has completed wait
for it (the line cb_initDone). End of input disconnects and ends the program, as quit does.

URL or ADDRESS:
  quillback://HOST[:PORT]?nickname=NAME?channel=NAME...   a connection URL (keys nickname,
                                   loginname, password, channel, subchannel, channelpassword)
  HOST[:PORT]                      a server address; the port defaults to 8767; [::1]:PORT for IPv6

options (they override the URL's values):
  --address HOST[:PORT]            server address
  --nickname NAME                  nickname (default "Guest")
  --login-name NAME                registered login name (without one the login is anonymous)
  --password TEXT                  the login's password, or the server password for an anonymous login
  --channel NAME                   channel to enter
  --subchannel NAME                sub-channel of that channel to enter
  --channel-password TEXT          password of that channel
  -D, --debug                      write the diagnostic log file QBClient.log
  -h, --help                       show this text
  An option's value may also be given as --option=VALUE.

output:
  Each event is one line: its name and its fields as key=value, texts in double quotes with \",
  \\, \n, \r, \t and \xNN escapes; a name that belongs to an id follows the id as a quoted word:
    cb_PlayerSwitchChannel player=3 nickname="bob" from=1 "Lobby" to=4 "Music" kicked=0 cprivs=0
  cb_CommandReply (a refused request) also carries the result code's message. Lines of who and
  channels start with "player" and "channel"; refused command lines start with "error:".

commands:
)";
    text += CliCommandHelp();
    text += R"(
exit codes:
  0  after quit, disconnect, end of input, SIGINT or SIGTERM (each disconnects cleanly)
  1  the login failed (the result code, its message and the server's text go to standard error)
  2  usage error
  3  the server ended the connection (kicked, timed out or server offline)
)";
    return text;
}

} // namespace qb
