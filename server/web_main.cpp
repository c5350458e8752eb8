// quillback-web: the web host stand-in (blacklist and banner images). See docs/WEB.md.

#include "server/StandInLog.h"
#include "server/StandInMain.h"
#include "server/WebServer.h"

#include <iostream>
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

// Fills TWebServerOptions from --root and --listen, blocks the stop signals, starts the web server
// and waits for one signal before stopping it. Unlike the voice server it has no reload, so any
// signal that ends the wait stops the server.
int main(int argc, char** argv) {
    using namespace qb;
    using namespace qb::server;
    // Fields stay at their TWebServerOptions defaults unless an option overwrites them.
    TWebServerOptions options;
    TStandInArgs args("quillback-web", Usage, argc, argv);
    while (args.Next()) {
        if (args.Is("--root")) {
            options.Root = args.Value();
        } else if (args.Is("--listen")) {
            // Listen writes the host and port directly into the options, with DefaultWebPort in
            // the default-port position.
            args.Listen(args.Value(), DefaultWebPort, options.ListenHost, options.ListenPort);
        } else {
            args.Unknown();
        }
    }

    // The signals are blocked before Start so that the single sigwait below receives them.
    const sigset_t signals = BlockStopSignals(false);

    TWebServer server(std::move(options), LogLine);
    try {
        server.Start();
    } catch (const std::exception& e) {
        // A failed Start ends the program with status 1.
        std::cerr << "quillback-web: cannot start: " << e.what() << "\n";
        return 1;
    }
    int received = 0;
    // There is a single wait: the first blocked signal to arrive leads straight to Stop.
    sigwait(&signals, &received);
    // Every signal other than SIGINT is logged as SIGTERM.
    LogLine(std::string("received ") + (received == SIGINT ? "SIGINT" : "SIGTERM"));
    server.Stop();
    return 0;
}
