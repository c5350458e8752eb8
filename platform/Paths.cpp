#include "platform/Paths.h"

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace qb::paths {

namespace fs = std::filesystem;

namespace {
constexpr const char* AppFolder = "quillback2";
}

fs::path ProgramDir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && exe.has_parent_path()) return exe.parent_path();
    return fs::current_path(ec);
}

fs::path XdgAppDir(std::string_view envVar, std::string_view homeFallback) {
    fs::path base;
    const char* env = std::getenv(std::string(envVar).c_str());
    if (env != nullptr && env[0] == '/') {
        base = env;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        base = fs::path(home) / homeFallback;
    } else {
        return {};
    }
    fs::path dir = base / AppFolder;
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return dir;
    fs::create_directories(dir, ec);
    if (ec) return {};
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    return dir;
}

fs::path ConfigDir() {
    fs::path dir = XdgAppDir("XDG_CONFIG_HOME", ".config");
    return dir.empty() ? ProgramDir() : dir;
}

fs::path StateDir() {
    fs::path dir = XdgAppDir("XDG_STATE_HOME", ".local/state");
    return dir.empty() ? ProgramDir() : dir;
}

fs::path DataPath(const fs::path& programDir, const fs::path& relative) {
    const fs::path beside = programDir / relative;
    const fs::path installed = (programDir / ".." / "share" / "quillback" / relative).lexically_normal();
    std::error_code ec;
    if (fs::exists(beside, ec)) return beside;
    if (fs::exists(installed, ec)) return installed;
    return beside;
}

fs::path SoundDir(const fs::path& programDir) {
    // Folders only: a file that happens to carry the name is not the sounds.
    const fs::path beside = programDir / "sounds" / "";
    const fs::path installed = (programDir / ".." / "share" / "quillback" / "sounds" / "").lexically_normal();
    std::error_code ec;
    if (fs::is_directory(beside, ec)) return beside;
    if (fs::is_directory(installed, ec)) return installed;
    return beside;
}

bool IsInstalledProgramDir(const fs::path& programDir) {
    std::error_code ec;
    return !fs::exists(programDir / "sounds", ec) && fs::is_directory(programDir / ".." / "share" / "quillback", ec);
}

bool IsWritableDir(const fs::path& dir) {
    std::string probe = (dir / ".qb-write-probe-XXXXXX").string();
    int fd = ::mkstemp(probe.data());
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

} // namespace qb::paths
