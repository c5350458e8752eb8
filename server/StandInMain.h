#pragma once

// What the stand-ins' main functions share: the option loop's messages and exit codes, --listen
// parsing, and the signals they wait for.

#include "base/TextCodec.h"
#include "platform/NetAddress.h"
#include "platform/UdpSocket.h"

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <pthread.h>
#include <string>

namespace qb::server {

class TStandInArgs {
public:
    TStandInArgs(std::string program, const char* usage, int argc, char** argv)
        : FProgram(std::move(program)), FUsage(usage), FArgc(argc), FArgv(argv) {}

    // Steps to the next argument; false after the last. --help and --version are answered here and exit.
    bool Next() {
        if (++FIndex >= FArgc) return false;
        FArg = FArgv[FIndex];
        if (FArg == "--help" || FArg == "-h") {
            std::cout << FUsage;
            std::exit(0);
        }
        if (FArg == "--version") {
            std::cout << FProgram << " " QB_VERSION "\n";
            std::exit(0);
        }
        return true;
    }
    bool Is(const char* option) const { return FArg == option; }
    // The option's value; a missing one ends the program with exit code 2.
    std::string Value() {
        if (FIndex + 1 >= FArgc) {
            std::cerr << FProgram << ": " << FArg << " needs a value\n";
            std::exit(2);
        }
        return FArgv[++FIndex];
    }
    [[noreturn]] void Unknown() const {
        std::cerr << FProgram << ": unknown option " << FArg << "\nRun " << FProgram << " --help for the usage.\n";
        std::exit(2);
    }
    // Parses "ADDR:PORT" (or "[v6]:PORT"); a bad one ends the program with exit code 2.
    void Listen(const std::string& text, std::uint16_t defaultPort, std::string& host, std::uint16_t& port) const {
        if (!SplitHostPort(text, host, port, defaultPort) || !TNetAddress::FromIp(host, port)) {
            std::cerr << FProgram << ": bad --listen address " << text << " (want ADDR:PORT)\n";
            std::exit(2);
        }
    }
    // Makes `text` ("GBK", "936", ...) the code page of every text this process exchanges with its peers;
    // an unknown one ends the program with exit code 2.
    void CodePage(const std::string& text) const {
        const TCodePageInfo* page = FindCodePage(text);
        if (page == nullptr) {
            std::cerr << FProgram << ": --code-page needs one of " << CodePageNames() << ", not " << text << "\n";
            std::exit(2);
        }
        SetPeerCodePage(*page);
    }
    const std::string& Program() const noexcept { return FProgram; }

private:
    std::string FProgram;
    const char* FUsage;
    int FArgc;
    char** FArgv;
    int FIndex = 0;
    std::string FArg;
};

// Blocks SIGINT and SIGTERM (and SIGHUP when asked) for this thread and every thread started after, so
// sigwait takes them and no worker thread is interrupted by them. Call before starting any thread.
inline sigset_t BlockStopSignals(bool hangUpToo) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    if (hangUpToo) sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

} // namespace qb::server
