// quillback-server: the voice server stand-in. See docs/SERVER.md.

#include "server/ServerConfig.h"
#include "server/StandInLog.h"
#include "server/VoiceServer.h"

#include <csignal>
#include <ctime>
#include <iostream>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

const char* Usage = R"(usage: quillback-server [options]

Runs a Quillback voice server. Without options it listens on 127.0.0.1:8767 with a built-in
configuration: a default channel, channels with sub-channels, a moderated and a password-protected
channel, and one server administrator account (admin / admin).

options:
  --listen ADDR:PORT       address to listen on (overrides the configuration; [::1]:PORT for IPv6)
  --config FILE            read the configuration from FILE (format: docs/SERVER.md); SIGHUP
                           reads it again and announces the new server properties
  --print-default-config   print the built-in configuration in the file format and exit
  --hash-password          read a password from standard input, print its hash for an [account] entry
  --version                print the version and exit
  --help                   show this text
)";

} // namespace

int main(int argc, char** argv) {
    using namespace qb;
    using namespace qb::server;
    std::string configFile, listen;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](const char* name) -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "quillback-server: " << name << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            std::cout << Usage;
            return 0;
        } else if (arg == "--version") {
            std::cout << "quillback-server " QB_VERSION "\n";
            return 0;
        } else if (arg == "--config") {
            configFile = value("--config");
        } else if (arg == "--listen") {
            listen = value("--listen");
        } else if (arg == "--print-default-config") {
            std::cout << FormatServerConfig(DefaultServerConfig());
            return 0;
        } else if (arg == "--hash-password") {
            std::string password;
            std::getline(std::cin, password);
            std::cout << HashPassword(password) << "\n";
            return 0;
        } else {
            std::cerr << "quillback-server: unknown option " << arg << "\nRun quillback-server --help for the usage.\n";
            return 2;
        }
    }

    TServerConfig config;
    if (configFile.empty()) {
        config = DefaultServerConfig();
    } else {
        std::string error;
        auto loaded = LoadServerConfig(configFile, error);
        if (!loaded) {
            std::cerr << "quillback-server: " << error << "\n";
            return 1;
        }
        config = std::move(*loaded);
    }
    if (!listen.empty()) {
        std::string host;
        std::uint16_t port = 0;
        if (!SplitHostPort(listen, host, port, 8767) || !TNetAddress::FromIp(host, port)) {
            std::cerr << "quillback-server: bad --listen address " << listen << " (want ADDR:PORT)\n";
            return 2;
        }
        config.ListenHost = host;
        config.ListenPort = port;
    }
    TServerState state;
    if (!config.StateFile.empty()) {
        std::string error;
        auto loaded = LoadServerState(config.StateFile, error);
        if (!loaded) {
            std::cerr << "quillback-server: " << error << "\n";
            return 1;
        }
        state = std::move(*loaded);
    }

    // Signals are taken by sigwait below, so no worker thread is interrupted by them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    const std::string listenHost = config.ListenHost;
    const std::uint16_t listenPort = config.ListenPort;
    TVoiceServer server(std::move(config), std::move(state), TMonotonicClock::Instance(), LogLine);
    try {
        server.Start();
    } catch (const std::exception& e) {
        std::cerr << "quillback-server: cannot listen: " << e.what() << "\n";
        return 1;
    }
    int received = 0;
    for (;;) {
        sigwait(&signals, &received);
        if (received != SIGHUP) break;
        if (configFile.empty()) {
            LogLine("received SIGHUP: no configuration file to reload");
            continue;
        }
        std::string error;
        auto reloaded = LoadServerConfig(configFile, error);
        if (!reloaded) {
            LogLine("received SIGHUP: configuration not reloaded: " + error);
            continue;
        }
        if (!listen.empty()) {
            reloaded->ListenHost = listenHost;
            reloaded->ListenPort = listenPort;
        }
        server.Reload(std::move(*reloaded));
    }
    LogLine(std::string("received ") + (received == SIGINT ? "SIGINT" : "SIGTERM"));
    server.Stop();
    return 0;
}
