#pragma once

// A program run as a child process, with its standard input and its merged output on pipes, for tests of the
// real executables. Every wait is bounded.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace qb::testing {

// One child process with its standard input and its merged output on pipes.
class TChildProcess {
public:
    using TClock = std::chrono::steady_clock;

    // `environment` entries ("NAME=value") replace or extend the test's own environment.
    TChildProcess(const std::string& binary, const std::vector<std::string>& args,
                  const std::vector<std::string>& environment = {}) {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
        std::vector<std::string> all{binary};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env = environment;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry(*e);
            const std::string name = entry.substr(0, entry.find('=') + 1);
            bool replaced = false;
            for (const auto& own : environment)
                replaced = replaced || own.compare(0, name.size(), name) == 0;
            if (!replaced) env.push_back(entry);
        }
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const int spawned = posix_spawn(&FPid, binary.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        FIn = in[1];
        FOut = out[0];
        if (spawned != 0) {
            FPid = -1;
            throw std::runtime_error("posix_spawn failed");
        }
    }
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;
    virtual ~TChildProcess() {
        CloseInput();
        if (FOut >= 0) ::close(FOut);
        if (FPid > 0 && !FStatus) {
            ::kill(FPid, SIGKILL);
            int status = 0;
            ::waitpid(FPid, &status, 0);
        }
    }

    pid_t Pid() const { return FPid; }
    // Bounds every wait (5 s unless set).
    void SetWaitMs(int ms) { FWaitMs = ms; }

    void Send(const std::string& line) {
        const std::string text = line + "\n";
        ASSERT_EQ(::write(FIn, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void CloseInput() {
        if (FIn >= 0) ::close(FIn);
        FIn = -1;
    }

    // The first output line, from the start, that contains every part; nullopt after the wait bound.
    std::optional<std::string> WaitForLine(const std::vector<std::string>& parts) {
        const auto deadline = TClock::now() + std::chrono::milliseconds(FWaitMs);
        for (std::size_t scanned = 0;;) {
            for (; scanned < FLines.size(); ++scanned) {
                bool all = true;
                for (const auto& p : parts)
                    all = all && FLines[scanned].find(p) != std::string::npos;
                if (all) return FLines[scanned];
            }
            if (!ReadSome(deadline)) return std::nullopt;
        }
    }

    // Reads the output to its end and reaps the child: its exit code, or -1 after the wait bound or when it
    // did not exit normally.
    int WaitExit() {
        const auto deadline = TClock::now() + std::chrono::milliseconds(FWaitMs);
        while (!FEof)
            if (!ReadSome(deadline) && !FEof) return -1;
        while (!FStatus) {
            int status = 0;
            pid_t done = ::waitpid(FPid, &status, WNOHANG);
            if (done == FPid) {
                FStatus = status;
            } else if (TClock::now() > deadline) {
                return -1;
            } else {
                ::poll(nullptr, 0, 10);
            }
        }
        return WIFEXITED(*FStatus) ? WEXITSTATUS(*FStatus) : -1;
    }

    const std::vector<std::string>& Lines() const { return FLines; }
    std::string Output() const {
        std::string all;
        for (const auto& l : FLines)
            all += l + "\n";
        return all + FPartial;
    }

private:
    // False at the deadline or at the end of the output.
    bool ReadSome(TClock::time_point deadline) {
        if (FEof) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
        if (left <= 0) return false;
        pollfd fd{FOut, POLLIN, 0};
        const int ready = ::poll(&fd, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) return true;
        if (ready <= 0) return false;
        char bytes[4096];
        const ssize_t got = ::read(FOut, bytes, sizeof bytes);
        if (got <= 0) {
            FEof = true;
            if (!FPartial.empty()) FLines.push_back(FPartial);
            FPartial.clear();
            return false;
        }
        FPartial.append(bytes, static_cast<std::size_t>(got));
        for (std::size_t end; (end = FPartial.find('\n')) != std::string::npos;) {
            FLines.push_back(FPartial.substr(0, end));
            FPartial.erase(0, end + 1);
        }
        return true;
    }

    pid_t FPid = -1;
    int FWaitMs = 5000;
    int FIn = -1;
    int FOut = -1;
    bool FEof = false;
    std::optional<int> FStatus;
    std::vector<std::string> FLines;
    std::string FPartial;
};

} // namespace qb::testing
