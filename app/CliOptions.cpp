/*
 * Turns the headless client's arguments into TCliOptions in two stages. A loop sorts each argument
 * into flags, sound and text options checked on the spot, connection fields held as overrides, and
 * one positional address. Afterwards the positional is parsed as a connection URL, the overrides
 * replace its fields, and the merged result is trimmed, checked for a host and copied into the
 * open request. A --code-page value also becomes the process-wide peer code page before the texts
 * are cut. CliUsageText assembles the help text around the command parser's command list.
 */
#include "app/CliOptions.h"

#include "app/CliCommands.h"
#include "base/AsciiText.h"
#include "directory/ConnectInfo.h"
#include "directory/ConnectUrl.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

namespace qb {

namespace {

// An option whose value goes straight into a string member of TConnectInfo through the member
// pointer, so one loop applies every such option.
struct TValueOption {
    std::string_view Name;
    std::string TConnectInfo::*Field;
};

// Each entry's position is its slot in overrides; Address must stay first, as the static_assert
// below checks, because ForwardAddress reads slot 0.
constexpr std::array<TValueOption, 7> ValueOptions{{
    {"--address", &TConnectInfo::Address},
    {"--nickname", &TConnectInfo::Nickname},
    {"--login-name", &TConnectInfo::LoginName},
    {"--password", &TConnectInfo::Password},
    {"--channel", &TConnectInfo::Channel},
    {"--subchannel", &TConnectInfo::SubChannel},
    {"--channel-password", &TConnectInfo::ChannelPassword},
}};

} // namespace

bool ParseCliOptions(std::span<const std::string> args, TCliOptions& options, std::string& error) {
    // The result is reset first, so nothing carries over from an earlier call; on failure it keeps
    // whatever was parsed before the error.
    options = TCliOptions{};
    error.clear();
    std::optional<std::string> positional;
    // Connection fields are held aside until the URL is parsed, so an option wins over the URL
    // wherever it stands on the line; a repeated option keeps its last value.
    std::array<std::optional<std::string>, ValueOptions.size()> overrides;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" and anything after "--" count as positional, so an address starting with '-'
        // can be given after "--".
        if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            if (arg == "--") {
                optionsEnded = true;
                continue;
            }
            // Help and version return at once, leaving later arguments unchecked, the address
            // unresolved and the code page unchanged.
            if (arg == "--help" || arg == "-h") {
                options.Help = true;
                return true;
            }
            if (arg == "--version") {
                options.Version = true;
                return true;
            }
            // Only the debug flag is matched ignoring case, so -d and --DEBUG are accepted too.
            if (SameTextIgnoringCase(arg, "-D") || SameTextIgnoringCase(arg, "--debug")) {
                options.Debug = true;
                continue;
            }
            if (arg == "--remote") {
                options.Remote = true;
                continue;
            }
            if (arg == "--ptt" || arg == "--loop") {
                (arg == "--ptt" ? options.PushToTalk : options.Loop) = true;
                continue;
            }
            // Without '=' the find yields npos and substr keeps the whole argument as the name.
            const std::size_t equals = arg.find('=');
            const std::string_view name = std::string_view(arg).substr(0, equals);
            if (name == "--play" || name == "--record" || name == "--vox-level" || name == "--sound" ||
                name == "--input-device" || name == "--output-device" || name == "--code-page" ||
                name == "--noise-suppression" || name == "--echo-cancellation") {
                std::string value;
                // The value comes after '=' or from the next argument, which is taken even if it
                // starts with '-', so "--play --loop" plays a file named --loop.
                if (equals != std::string::npos) {
                    value = arg.substr(equals + 1);
                } else if (i + 1 < args.size()) {
                    value = args[++i];
                } else {
                    error = std::string(name) + " needs a value";
                    return false;
                }
                // An empty value, as in --play=, is refused like a missing one; the connection
                // options below accept an empty value.
                if (value.empty()) {
                    error = std::string(name) + " needs a value";
                    return false;
                }
                if (name == "--sound") {
                    // The kind is the word's index: pulse 0, alsa 1, file 2, which matches the
                    // default SoundKind of 2 for the file back end.
                    const std::array<std::string_view, 3> kinds{"pulse", "alsa", "file"};
                    auto found = std::find(kinds.begin(), kinds.end(), value);
                    if (found == kinds.end()) {
                        error = "--sound needs pulse, alsa or file, not " + value;
                        return false;
                    }
                    options.SoundKind = static_cast<std::int32_t>(found - kinds.begin());
                    options.SoundChosen = true;
                } else if (name == "--noise-suppression") {
                    auto level = ParseNoiseSuppression(value);
                    if (!level) {
                        error = "--noise-suppression needs off, low, medium or high, not " + value;
                        return false;
                    }
                    options.Processing.Suppression = *level;
                } else if (name == "--echo-cancellation") {
                    // Only lower-case on and off are accepted here, unlike the on/off arguments of
                    // commands.
                    if (value != "on" && value != "off") {
                        error = "--echo-cancellation needs on or off, not " + value;
                        return false;
                    }
                    options.Processing.EchoCancellation = value == "on";
                } else if (name == "--code-page") {
                    options.CodePage = FindCodePage(value);
                    if (options.CodePage == nullptr) {
                        error = "--code-page needs one of " + CodePageNames() + ", not " + value;
                        return false;
                    }
                } else if (name == "--input-device") {
                    options.InputDevice = value;
                } else if (name == "--output-device") {
                    options.OutputDevice = value;
                } else if (name == "--play") {
                    options.PlayFile = value;
                } else if (name == "--record") {
                    options.RecordFile = value;
                } else {
                    // The name left is --vox-level. from_chars must take the whole text, so "30x",
                    // "-1" and "1001" are refused and "300" is stored.
                    int level = -1;
                    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), level);
                    if (ec != std::errc{} || end != value.data() + value.size() || level < 0 || level > 1000) {
                        error = "--vox-level needs a number from 0 to 1000, not " + value;
                        return false;
                    }
                    options.VoxLevel = level;
                }
                continue;
            }
            // Any other dash argument must be one of the connection options, found by exact name.
            std::size_t index = ValueOptions.size();
            for (std::size_t k = 0; k < ValueOptions.size(); ++k)
                if (ValueOptions[k].Name == name) index = k;
            if (index == ValueOptions.size()) {
                error = "unknown option " + std::string(name);
                return false;
            }
            // Unlike the sound options, an empty value is kept and clears the URL's field.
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
        // A second non-option argument is an error naming both values rather than replacing the
        // first.
        if (positional) {
            error = "more than one address given (" + *positional + ", " + arg + ")";
            return false;
        }
        positional = arg;
    }

    // Texts are cut to their fields in the code page that will carry them.
    if (options.CodePage != nullptr) SetPeerCodePage(*options.CodePage);
    TConnectInfo info;
    // Without an address argument the login is anonymous and the server may assign the nickname;
    // Address stays empty unless --address sets it.
    if (positional) {
        info = ParseConnectUrl(*positional, CliGuestNickname);
    } else {
        info.Anonymous = true;
        info.ServerMayAssignNickname = true;
    }
    // Overrides go in after the URL has been parsed, so they replace its values field by field.
    for (std::size_t k = 0; k < ValueOptions.size(); ++k)
        if (overrides[k]) info.*ValueOptions[k].Field = *overrides[k];
    static_assert(ValueOptions[0].Field == &TConnectInfo::Address);
    // A running client is sent the text as written (--address, else the positional), not the
    // parsed URL; with neither it is empty.
    options.ForwardAddress = overrides[0] ? *overrides[0] : positional.value_or(std::string());
    // An empty nickname, from the URL or from an empty --nickname, falls back to Guest.
    if (info.Nickname.empty()) info.Nickname = CliGuestNickname;
    CutToCapacities(info);
    // Checked after merging, so --address alone without a positional is enough.
    if (info.Address.empty()) {
        error = "no server address given";
        return false;
    }

    TOpenRequest& request = options.Request;
    // On failure the error text comes from the split; a host that comes out empty is refused next
    // with its own message.
    if (!SplitConnectAddress(info.Address, request.Host, request.Port, error)) return false;
    if (request.Host.empty()) {
        error = "no server host in " + info.Address;
        return false;
    }
    request.Nickname = info.Nickname;
    request.LoginName = info.LoginName;
    request.Password = info.Password;
    // Anonymous follows only the login name, so a password without a login name goes to an
    // anonymous login.
    request.Anonymous = info.LoginName.empty();
    request.AllowServerSideNick = info.ServerMayAssignNickname;
    request.Channel = info.Channel;
    request.SubChannel = info.SubChannel;
    request.ChannelPassword = info.ChannelPassword;
    return true;
}

// The raw strings keep the printed layout; the command list between them comes from
// CliCommandHelp, so it always follows the verb table.
std::string CliUsageText() {
    std::string text = R"(usage: quillback-cli [options] [URL or ADDRESS]

Connects to a Quillback voice server, prints every event as one line and reads commands from
standard input, one per line. Commands typed before the login has completed wait for it (the line
cb_initDone). End of input disconnects and ends the program, as quit does, except when a sound
option is given: then only quit, SIGINT or SIGTERM end it. Without sound options it needs no sound
card: it hears silence and plays nowhere.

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
  --play FILE.wav                  speak this file (16-bit mono WAV at 22050 Hz) once logged in, in
                                   real time through the same filters as a microphone; the line
                                   "info: play finished" follows its end, silence after it
  --record FILE.wav                write what is heard (16-bit mono WAV at 22050 Hz); the file is
                                   complete once the program has ended
  --loop                           play that file over and over
  --sound pulse|alsa|file          sound back end of microphone and speakers (default file: silence
                                   in, nothing out, unless --play / --record name files)
  --input-device ID                the back end's capture device (PulseAudio source, ALSA PCM name)
  --output-device ID               the back end's playback device (PulseAudio sink, ALSA PCM name)
  --noise-suppression off|low|medium|high
                                   take stationary noise (fans, hum) off the microphone (default off)
  --echo-cancellation on|off       take what the speakers play off the microphone (default off)
  --code-page NAME                 code page of the server's and the other players' texts: GBK
                                   (the default), Big5, Shift_JIS, UHC, windows-1250, windows-1251,
                                   windows-1252 or UTF-8, or the code page's number (936, 950, ...);
                                   what this program prints and reads stays UTF-8
  --ptt                            talk with push-to-talk held instead of voice activation
  --vox-level N                    voice activation sensitivity, 0 (deaf) to 1000 (default 300)
  --remote                         let other programs drive this client (quillback-remote, see
                                   docs/REMOTE.md); a second start with --remote hands its address
                                   to the running client and ends
  -D, --debug                      write the diagnostic log file QBClient.log
  -h, --help                       show this text
  --version                        show the version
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
