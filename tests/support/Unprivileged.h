#pragma once

// Runs part of a test in a forked child that file permissions bind, so that a read-only folder is read-only
// even when the tests run as root. As root the child becomes "nobody" (65534) without supplementary groups
// and, with that, without capabilities; any other user stays as it is, since permissions already bind it.
// Paths the child shall own are handed over with GiveToUnprivileged; their mode bits then decide alone.
//
// The child runs only the callable and leaves with _exit: no test assertions there, the callable reports
// through the string it returns.

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <grp.h>
#include <linux/capability.h>
#include <string>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qb::testing {

// The user and group the child runs as.
inline uid_t UnprivilegedUid() {
    return ::geteuid() == 0 ? 65534 : ::geteuid();
}
inline gid_t UnprivilegedGid() {
    return ::geteuid() == 0 ? 65534 : ::getegid();
}

// Makes the child's user the owner of `path`; nothing to do unless running as root. False on failure.
inline bool GiveToUnprivileged(const std::filesystem::path& path) {
    return ::geteuid() != 0 || ::chown(path.c_str(), UnprivilegedUid(), UnprivilegedGid()) == 0;
}

struct TChildOutcome {
    // As from waitpid; -1 when the child could not be started.
    int Status = -1;
    // What the callable returned, or why it did not run.
    std::string Result;

    bool Finished() const { return WIFEXITED(Status) && WEXITSTATUS(Status) == 0; }
};

namespace detail {

// True when the calling process has no effective capability left, CAP_DAC_OVERRIDE above all.
inline bool NoCapabilities() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    for (const auto& d : data)
        if (d.effective != 0) return false;
    return true;
}

inline bool DropToUnprivileged() {
    if (::geteuid() != 0) return true;
    const gid_t gid = UnprivilegedGid();
    const uid_t uid = UnprivilegedUid();
    return ::setgroups(0, nullptr) == 0 && ::setresgid(gid, gid, gid) == 0 && ::setresuid(uid, uid, uid) == 0 &&
           ::geteuid() == uid && NoCapabilities();
}

inline void WriteAll(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ::_exit(3);
        done += static_cast<std::size_t>(n);
    }
}

} // namespace detail

// Runs `fn` (returning std::string) in a forked child as the unprivileged user and waits for it. The child
// exits 0 after `fn` returned, 2 when `fn` threw, 4 when the rights could not be dropped.
template <class F> TChildOutcome RunUnprivileged(F&& fn) {
    TChildOutcome outcome;
    int fds[2];
    if (::pipe(fds) != 0) {
        outcome.Result = "pipe failed";
        return outcome;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        outcome.Result = "fork failed";
        return outcome;
    }
    if (pid == 0) {
        ::close(fds[0]);
        if (!detail::DropToUnprivileged()) {
            detail::WriteAll(fds[1], "could not become an unprivileged user");
            ::_exit(4);
        }
        try {
            detail::WriteAll(fds[1], fn());
        } catch (...) {
            detail::WriteAll(fds[1], "the callable threw");
            ::_exit(2);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        outcome.Result.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    while (::waitpid(pid, &outcome.Status, 0) < 0 && errno == EINTR) {
    }
    return outcome;
}

} // namespace qb::testing
