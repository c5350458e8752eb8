// quillback-directory: the server-list directory stand-in. See docs/DIRECTORY.md.

#include "server/DirectoryServer.h"
#include "server/StandInLog.h"
#include "server/StandInMain.h"

#include <iostream>
#include <string>

namespace {

// Passed to TStandInArgs along with argv. The options described here are the ones main tests, plus
// --version and --help, which main does not test itself.
const char* Usage = R"(usage: quillback-directory [options]

Runs the Quillback server-list directory: answers the public server list requests of the client on
TCP port 45648 with the servers of a list, filtered as each request asks. Without options it listens
on 127.0.0.1:45648 and serves a built-in list whose first entry is the local voice server
(127.0.0.1:8767).

options:
  --listen ADDR:PORT        address to listen on ([::1]:PORT for IPv6; default 127.0.0.1:45648)
  --servers FILE            serve the servers listed in FILE (format: docs/DIRECTORY.md); SIGHUP
                            reads it again
  --code-page NAME          code page of the server names sent: GBK (the default), Big5, Shift_JIS,
                            UHC, windows-1250, windows-1251, windows-1252 or UTF-8, or its number;
                            the servers file stays UTF-8
  --print-default-servers   print the built-in list in the file format and exit
  --version                 print the version and exit
  --help                    show this text

The client asks the directory named by QUILLBACK_DIRECTORY (host:port), else 127.0.0.1:45648.
)";

} // namespace

// Parses the options, loads the list and starts the server. Then this thread waits on signals
// until one other than SIGHUP arrives.
int main(int argc, char** argv) {
    using namespace qb;
    using namespace qb::server;
    std::string serversFile;
    TDirectoryServerOptions options;
    TStandInArgs args("quillback-directory", Usage, argc, argv);
    while (args.Next()) {
        if (args.Is("--servers")) {
            serversFile = args.Value();
        } else if (args.Is("--code-page")) {
            args.CodePage(args.Value());
        } else if (args.Is("--listen")) {
            args.Listen(args.Value(), DirectoryPort, options.ListenHost, options.ListenPort);
        } else if (args.Is("--print-default-servers")) {
            // Prints and exits at once, so options after it are never read.
            std::cout << FormatDirectoryServers(DefaultDirectoryServers());
            return 0;
        } else {
            args.Unknown();
        }
    }

    TDirectoryServers servers = DefaultDirectoryServers();
    // A bad servers file ends the program with status 1 before anything listens.
    if (!serversFile.empty()) {
        std::string error;
        auto loaded = LoadDirectoryServers(serversFile, error);
        if (!loaded) {
            std::cerr << "quillback-directory: " << error << "\n";
            return 1;
        }
        servers = std::move(*loaded);
    }

    // Taken before the server exists, so threads it starts inherit this mask, and sigwait below
    // receives the signals of the returned set on this thread.
    const sigset_t signals = BlockStopSignals(true);

    TDirectoryServer server(std::move(servers), options, LogLine);
    try {
        server.Start();
    } catch (const std::exception& e) {
        std::cerr << "quillback-directory: cannot listen: " << e.what() << "\n";
        return 1;
    }
    int received = 0;
    for (;;) {
        // SIGHUP rereads the servers file. A failed reload, or running without a file, keeps the
        // list already being served.
        sigwait(&signals, &received);
        if (received != SIGHUP) break;
        if (serversFile.empty()) {
            LogLine("received SIGHUP: no servers file to reload");
            continue;
        }
        std::string error;
        auto reloaded = LoadDirectoryServers(serversFile, error);
        if (!reloaded) {
            LogLine("received SIGHUP: servers not reloaded: " + error);
            continue;
        }
        LogLine("received SIGHUP: serving " + std::to_string(reloaded->size()) + " servers");
        server.SetServers(std::move(*reloaded));
    }
    // Stopping happens only here, after the wait loop ends, so the server keeps answering
    // throughout every reload.
    LogLine(std::string("received ") + (received == SIGINT ? "SIGINT" : "SIGTERM"));
    server.Stop();
    return 0;
}
