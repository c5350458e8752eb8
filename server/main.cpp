// quillback-server: the voice server stand-in. See docs/SERVER.md.

#include "server/PasswordHash.h"
#include "server/ServerConfig.h"
#include "server/StandInLog.h"
#include "server/StandInMain.h"
#include "server/VoiceServer.h"

#include <iostream>
#include <optional>
#include <string>
#include <utility>

namespace {

const char* Usage = R"(usage: quillback-server [options]

Runs a Quillback voice server. Without options it listens on 127.0.0.1:8767 with a built-in
configuration: a default channel, channels with sub-channels, a moderated and a password-protected
channel, and one server administrator account (admin / admin).

options:
  --listen ADDR:PORT       address to listen on (overrides the configuration; [::1]:PORT for IPv6)
  --config FILE            read the configuration from FILE (format: docs/SERVER.md); SIGHUP
                           reads it again and announces the new server properties
  --code-page NAME         code page of the texts players see and send: GBK (the default), Big5,
                           Shift_JIS, UHC, windows-1250, windows-1251, windows-1252 or UTF-8, or its
                           number (936, 950, ...); the configuration file stays UTF-8
  --print-default-config   print the built-in configuration in the file format and exit
  --hash-password          read a password from standard input, print its hash for an [account] entry
  --version                print the version and exit
  --help                   show this text
)";

} // namespace

// Parses the options, builds the configuration from the file or the built-in default, applies any
// --listen override, loads the state file and starts the server. It then waits on the blocked stop
// signals: SIGHUP reloads the configuration file and any other signal stops the server.
int main(int argc, char** argv) {
    using namespace qb;
    using namespace qb::server;
    // Empty means the built-in configuration is used, and SIGHUP then has nothing to reload.
    std::string configFile;
    // Kept over reloads, which would otherwise take the file's address.
    std::optional<std::pair<std::string, std::uint16_t>> listen;
    TStandInArgs args("quillback-server", Usage, argc, argv);
    // Options are handled in command-line order, so --print-default-config and --hash-password
    // exit before any later option is looked at.
    while (args.Next()) {
        if (args.Is("--config")) {
            configFile = args.Value();
        } else if (args.Is("--code-page")) {
            args.CodePage(args.Value());
        } else if (args.Is("--listen")) {
            // A later --listen replaces an earlier one, because the pair is emplaced afresh each
            // time.
            listen.emplace();
            // 8767 goes in the default-port position, matching the address the usage text gives;
            // Listen writes the host and port straight into the pair.
            args.Listen(args.Value(), 8767, listen->first, listen->second);
        } else if (args.Is("--print-default-config")) {
            std::cout << FormatServerConfig(DefaultServerConfig());
            return 0;
        } else if (args.Is("--hash-password")) {
            std::string password;
            // Only the first line of standard input is hashed, without its newline.
            std::getline(std::cin, password);
            std::cout << HashPassword(password) << "\n";
            return 0;
        } else {
            args.Unknown();
        }
    }

    TServerConfig config;
    if (configFile.empty()) {
        config = DefaultServerConfig();
    } else {
        std::string error;
        auto loaded = LoadServerConfig(configFile, error);
        // A configuration that does not load ends the program with status 1 before anything
        // listens.
        if (!loaded) {
            std::cerr << "quillback-server: " << error << "\n";
            return 1;
        }
        config = std::move(*loaded);
    }
    // Applied after loading, so --listen wins over the file's address.
    if (listen) {
        config.ListenHost = listen->first;
        config.ListenPort = listen->second;
    }
    TServerState state;
    // Without a state file the server starts from a default TServerState; a named file that fails
    // to load is fatal.
    if (!config.StateFile.empty()) {
        std::string error;
        auto loaded = LoadServerState(config.StateFile, error);
        if (!loaded) {
            std::cerr << "quillback-server: " << error << "\n";
            return 1;
        }
        state = std::move(*loaded);
    }

    // Blocked before the server is built and started, so that these signals wait for sigwait below
    // instead of taking their default action.
    const sigset_t signals = BlockStopSignals(true);

    TVoiceServer server(std::move(config), std::move(state), TMonotonicClock::Instance(), LogLine);
    try {
        // An exception from Start is reported as a failure to listen, with status 1.
        server.Start();
    } catch (const std::exception& e) {
        std::cerr << "quillback-server: cannot listen: " << e.what() << "\n";
        return 1;
    }
    int received = 0;
    for (;;) {
        // sigwait blocks until one of the blocked signals arrives; SIGHUP goes round the loop
        // again, and every other signal leaves it.
        sigwait(&signals, &received);
        if (received != SIGHUP) break;
        if (configFile.empty()) {
            LogLine("received SIGHUP: no configuration file to reload");
            continue;
        }
        std::string error;
        auto reloaded = LoadServerConfig(configFile, error);
        // A file that fails to load leaves the running configuration in place; only the error is
        // logged.
        if (!reloaded) {
            LogLine("received SIGHUP: configuration not reloaded: " + error);
            continue;
        }
        if (listen) {
            reloaded->ListenHost = listen->first;
            reloaded->ListenPort = listen->second;
        }
        // The server keeps running with the reloaded configuration.
        server.Reload(std::move(*reloaded));
    }
    // Every signal other than SIGINT is logged as SIGTERM.
    LogLine(std::string("received ") + (received == SIGINT ? "SIGINT" : "SIGTERM"));
    server.Stop();
    return 0;
}
