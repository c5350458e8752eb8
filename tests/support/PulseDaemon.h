#pragma once

// A private PulseAudio daemon for tests that run real sound devices, with null sinks and sources of their
// choice, and the environment that points the client library at it.
//
// Threading: construct, query and destroy on one thread; the daemon's log is read on a thread of its own.

#include "tests/support/ScopedEnv.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace qb::testing {

// A device the daemon loads at start: a null sink (which brings its monitor source "<name>.monitor") or a
// null source.
struct TNullDevice {
    bool Sink;
    std::string Name;
};

// A null sink "null-sink" made before a null source "null-source".
inline std::vector<TNullDevice> DefaultNullDevices() {
    return {{true, "null-sink"}, {false, "null-source"}};
}

// A PulseAudio daemon of its own in `dir`, reachable only through its socket there, with `devices` loaded in
// that order. Its log is read on a thread of its own, which also tells when the daemon is ready.
class TPulseDaemon {
public:
    static constexpr std::chrono::seconds StartPatience{5};

    explicit TPulseDaemon(const std::filesystem::path& dir,
                          const std::vector<TNullDevice>& devices = DefaultNullDevices())
        : FDir(dir) {
        std::filesystem::create_directories(FDir / "home");
        const std::string socket = (FDir / "native").string();
        std::vector<std::string> args = {"pulseaudio",          "-n",
                                         "--daemonize=no",      "--system=no",
                                         "--exit-idle-time=-1", "--use-pid-file=no",
                                         "--disable-shm=yes",   "--no-cpu-limit=yes",
                                         "--log-target=stderr", "--log-level=info"};
        for (const TNullDevice& device : devices) {
            args.push_back("-L");
            args.push_back(device.Sink ? "module-null-sink sink_name=" + device.Name
                                       : "module-null-source source_name=" + device.Name);
        }
        args.push_back("-L");
        args.push_back("module-native-protocol-unix auth-anonymous=1 socket=" + socket);
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            std::string entry = *e;
            for (const char* drop :
                 {"XDG_RUNTIME_DIR=", "PULSE_RUNTIME_PATH=", "HOME=", "PULSE_SERVER=", "DBUS_SESSION_BUS_ADDRESS="})
                if (entry.starts_with(drop)) entry.clear();
            if (!entry.empty()) env.push_back(entry);
        }
        env.push_back("XDG_RUNTIME_DIR=" + FDir.string());
        env.push_back("PULSE_RUNTIME_PATH=" + FDir.string());
        env.push_back("HOME=" + (FDir / "home").string());

        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) {
            FError = "pipe2 failed";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
        std::vector<char*> argv, envp;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const int spawned = ::posix_spawnp(&FPid, "pulseaudio", &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (spawned != 0) {
            ::close(out[0]);
            FPid = -1;
            FError = "pulseaudio could not be started: " + std::string(std::strerror(spawned));
            return;
        }
        FReader = std::thread([this, fd = out[0]] { ReadLog(fd); });
        std::unique_lock lock(FLock);
        if (!FChanged.wait_for(lock, StartPatience, [this] { return FReady || FEnded; })) {
            FError = "pulseaudio did not report its start within 5 s; its log:\n" + FLog;
        } else if (!FReady) {
            FError = "pulseaudio ended at start; its log:\n" + FLog;
        }
        lock.unlock();
        if (!FError.empty()) Kill();
    }
    ~TPulseDaemon() { Kill(); }
    TPulseDaemon(const TPulseDaemon&) = delete;
    TPulseDaemon& operator=(const TPulseDaemon&) = delete;

    // Empty when the daemon runs.
    const std::string& Error() const { return FError; }
    std::string Server() const { return "unix:" + (FDir / "native").string(); }
    const std::filesystem::path& Dir() const { return FDir; }

    // Kills the daemon at once, as a crash would, and reaps it.
    void Kill() {
        if (FPid > 0) {
            ::kill(FPid, SIGKILL);
            int status = 0;
            ::waitpid(FPid, &status, 0);
            FPid = -1;
        }
        if (FReader.joinable()) FReader.join();
    }

private:
    void ReadLog(int fd) {
        char buffer[4096];
        for (;;) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            std::lock_guard lock(FLock);
            if (n <= 0) {
                FEnded = true;
                break;
            }
            FLog.append(buffer, static_cast<std::size_t>(n));
            if (FLog.find("Daemon startup complete.") != std::string::npos) FReady = true;
            FChanged.notify_all();
        }
        FChanged.notify_all();
        ::close(fd);
    }

    std::filesystem::path FDir;
    pid_t FPid = -1;
    std::string FError;
    std::mutex FLock;
    std::condition_variable FChanged;
    std::string FLog;
    bool FReady = false;
    bool FEnded = false;
    std::thread FReader;
};

// Points the client library of this process at `daemon` (its server, configuration and cookie) while it lives.
class TPulseClientEnv {
public:
    explicit TPulseClientEnv(const TPulseDaemon& daemon)
        : FServer("PULSE_SERVER", daemon.Server()), FRuntime("XDG_RUNTIME_DIR", daemon.Dir().string()),
          FPulseRuntime("PULSE_RUNTIME_PATH", daemon.Dir().string()), FHome("HOME", (daemon.Dir() / "home").string()) {}

private:
    TScopedEnv FServer;
    TScopedEnv FRuntime;
    TScopedEnv FPulseRuntime;
    TScopedEnv FHome;
};

} // namespace qb::testing
