#pragma once

// A per-user single-instance lock: an exclusive flock on a small file. The kernel drops the lock when the
// holding descriptor is closed or the process dies, so a crashed client never blocks the next start.
// The descriptor is close-on-exec: programs the client starts do not keep the lock alive.
//
// Each TInstanceLock opens its own file description, so a second lock on the same file fails even within
// one process. Not thread-affine; construct and destroy from any thread.

#include "base/Exception.h"

#include <filesystem>
#include <string_view>

namespace qb {

// The lock file cannot be opened, is not a plain file of this user, or cannot be locked.
QB_DECLARE_EXCEPTION(EInstanceLock, Exception);
// Another holder has the lock: "Program is already running".
QB_DECLARE_EXCEPTION(EAlreadyRunning, EInstanceLock);

// The name of the lock that keeps a second client from watching the keyboard and mouse.
inline constexpr std::string_view HookLockName = "quillback-hook";

class TInstanceLock {
public:
    // Takes the lock on `path`, creating the file (mode 0600) when missing and tightening it to 0600 when
    // not. Raises EAlreadyRunning when someone else holds it, EInstanceLock on any other failure.
    explicit TInstanceLock(std::filesystem::path path);
    // Releases the lock; the file stays (removing it would race with a starting instance).
    ~TInstanceLock();
    TInstanceLock(const TInstanceLock&) = delete;
    TInstanceLock& operator=(const TInstanceLock&) = delete;

    const std::filesystem::path& Path() const noexcept { return FPath; }

    // $XDG_RUNTIME_DIR/<name>.lock, else /tmp/<name>-<uid>.lock (for the effective user).
    static std::filesystem::path UserLockPath(std::string_view name);
    // The same from given values: `runtimeDir` is used when it is an absolute path.
    static std::filesystem::path UserLockPath(std::string_view name, const char* runtimeDir, unsigned uid);

private:
    std::filesystem::path FPath;
    int FFd = -1;
};

} // namespace qb
