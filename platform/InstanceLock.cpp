#include "platform/InstanceLock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace qb {

namespace {

constexpr mode_t LockFileMode = 0600;

std::string Describe(const std::filesystem::path& path, const char* what, int err) {
    return std::string(what) + " " + path.string() + ": " + std::strerror(err);
}

} // namespace

TInstanceLock::TInstanceLock(std::filesystem::path path) : FPath(std::move(path)) {
    // No symlinks: in /tmp another user could point the name at a file of ours.
    int fd = ::open(FPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, LockFileMode);
    if (fd < 0) throw EInstanceLock(Describe(FPath, "Cannot open the lock file", errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        throw EInstanceLock(Describe(FPath, "Cannot examine the lock file", err));
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        throw EInstanceLock("The lock file " + FPath.string() + " is not a plain file of this user");
    }
    if ((st.st_mode & 07777) != LockFileMode && ::fchmod(fd, LockFileMode) != 0) {
        int err = errno;
        ::close(fd);
        throw EInstanceLock(Describe(FPath, "Cannot restrict the lock file", err));
    }
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) throw EAlreadyRunning("Program is already running");
        throw EInstanceLock(Describe(FPath, "Cannot lock", err));
    }
    FFd = fd;
}

TInstanceLock::~TInstanceLock() {
    if (FFd >= 0) ::close(FFd);
}

std::filesystem::path TInstanceLock::UserLockPath(std::string_view name) {
    return UserLockPath(name, std::getenv("XDG_RUNTIME_DIR"), static_cast<unsigned>(::geteuid()));
}

std::filesystem::path TInstanceLock::UserLockPath(std::string_view name, const char* runtimeDir, unsigned uid) {
    if (runtimeDir != nullptr && runtimeDir[0] == '/')
        return std::filesystem::path(runtimeDir) / (std::string(name) + ".lock");
    return std::filesystem::path("/tmp") / (std::string(name) + "-" + std::to_string(uid) + ".lock");
}

} // namespace qb
