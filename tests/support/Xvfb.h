#pragma once

// A private X server for tests: Xvfb on the display number it picks itself, killed on destruction (and when the
// test process dies), and a way to run X clients such as xdotool on it. A test skips only where Xvfb is not
// installed; one that does not come up is a failure that shows the server's own output.

#include "tests/support/OnPath.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace qb::testing {

// Runs `argv` with DISPLAY set and returns its exit status (-1 when it could not run).
inline int RunOnDisplay(const std::string& display, std::vector<std::string> args) {
    std::vector<std::string> envStore;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string_view(*e).rfind("DISPLAY=", 0) != 0) envStore.emplace_back(*e);
    envStore.push_back("DISPLAY=" + display);
    std::vector<char*> envp;
    for (std::string& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// An Xvfb of its own, on the display number it picks itself; killed on destruction.
class TXvfb {
public:
    static bool Installed() { return OnPath("Xvfb"); }

    // Null, with `why` set, when it cannot be had: "Xvfb is not installed", or why it did not come up with
    // what it wrote.
    static std::unique_ptr<TXvfb> Start(std::string& why) {
        if (!Installed()) {
            why = "Xvfb is not installed";
            return nullptr;
        }
        // Its output goes to a nameless file, which never fills as a pipe nobody reads would.
        char logName[] = "/tmp/qb-xvfb-log-XXXXXX";
        const int log = ::mkstemp(logName);
        if (log < 0) {
            why = "mkstemp failed";
            return nullptr;
        }
        ::unlink(logName);
        int fds[2];
        if (::pipe(fds) != 0) {
            ::close(log);
            why = "pipe failed";
            return nullptr;
        }
        ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        std::string fdText = std::to_string(fds[1]);
        std::vector<std::string> argStore = {"Xvfb",     "-displayfd", fdText, "-nolisten", "tcp",
                                             "-noreset", "-screen",    "0",    "320x240x24"};
        std::vector<char*> argv;
        for (std::string& a : argStore)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid == 0) {
            // A test that dies leaves no server behind.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) ::_exit(1);
            ::dup2(log, 2);
            ::close(log);
            ::execvp("Xvfb", argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        if (pid < 0) {
            ::close(fds[0]);
            ::close(log);
            why = "Xvfb could not be started";
            return nullptr;
        }
        auto server = std::unique_ptr<TXvfb>(new TXvfb(pid));
        // Xvfb writes its display number once it accepts connections.
        std::string number;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (number.empty() || number.back() != '\n') {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fds[0], POLLIN, 0};
            char c = 0;
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0 || ::read(fds[0], &c, 1) != 1)
                break;
            number += c;
        }
        ::close(fds[0]);
        if (number.empty() || number.back() != '\n') {
            server->Kill();
            why = "Xvfb did not come up; its output:\n" + ReadLog(log);
            ::close(log);
            return nullptr;
        }
        ::close(log);
        number.pop_back();
        server->FDisplay = ":" + number;
        return server;
    }

    ~TXvfb() { Kill(); }

    void Kill() {
        if (FPid <= 0) return;
        ::kill(FPid, SIGTERM);
        ::waitpid(FPid, nullptr, 0);
        FPid = 0;
    }

    const std::string& Display() const { return FDisplay; }

private:
    explicit TXvfb(pid_t pid) : FPid(pid) {}

    static std::string ReadLog(int fd) {
        std::string text;
        char buffer[4096];
        for (off_t at = 0;;) {
            const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
            at += n;
        }
        return text;
    }

    pid_t FPid;
    std::string FDisplay;
};

} // namespace qb::testing
