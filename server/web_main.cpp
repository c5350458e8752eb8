// quillback-web: the web host stand-in (blacklist and banner images). See docs/WEB.md.

#include "platform/NetAddress.h"
#include "platform/UdpSocket.h"
#include "server/StandInLog.h"
#include "server/WebServer.h"

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <mutex>
#include <string>

namespace {

const char* Usage = R"(usage: quillback-web [options]

Runs the Quillback web host stand-in: serves the blacklist the client downloads once a day
(/index_abuselist2.php) and hoster banner images over HTTP/1.1. Without --root it listens on
127.0.0.1:45649 and serves an empty blacklist and a built-in banner at /banner.png.

options:
  --listen ADDR:PORT   address to listen on ([::1]:PORT for IPv6; default 127.0.0.1:45649)
  --root DIR           serve the files under DIR by GET and HEAD; /index_abuselist2.php answers
                       with DIR/blacklist.txt (empty when missing)
  --version            print the version and exit
  --help               show this text

The client asks the host named by QUILLBACK_WEB (e.g. http://127.0.0.1:45649), else this default.
)";

} // namespace

int main(int argc, char** argv) {
    using namespace qb;
    using namespace qb::server;
    TWebServerOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](const char* name) -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "quillback-web: " << name << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            std::cout << Usage;
            return 0;
        } else if (arg == "--version") {
            std::cout << "quillback-web " QB_VERSION "\n";
            return 0;
        } else if (arg == "--root") {
            options.Root = value("--root");
        } else if (arg == "--listen") {
            const std::string listen = value("--listen");
            std::string host;
            std::uint16_t port = 0;
            if (!SplitHostPort(listen, host, port, DefaultWebPort) || !TNetAddress::FromIp(host, port)) {
                std::cerr << "quillback-web: bad --listen address " << listen << " (want ADDR:PORT)\n";
                return 2;
            }
            options.ListenHost = host;
            options.ListenPort = port;
        } else {
            std::cerr << "quillback-web: unknown option " << arg << "\nRun quillback-web --help for the usage.\n";
            return 2;
        }
    }

    // Signals are taken by sigwait below, so no worker thread is interrupted by them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    TWebServer server(std::move(options), LogLine);
    try {
        server.Start();
    } catch (const std::exception& e) {
        std::cerr << "quillback-web: cannot start: " << e.what() << "\n";
        return 1;
    }
    int received = 0;
    sigwait(&signals, &received);
    LogLine(std::string("received ") + (received == SIGINT ? "SIGINT" : "SIGTERM"));
    server.Stop();
    return 0;
}
