#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qb {

// Where the program and the user's files live.
namespace paths {

// Folder of the running executable (from /proc/self/exe); the current folder if that fails.
std::filesystem::path ProgramDir();

// $XDG_CONFIG_HOME/quillback2, default ~/.config/quillback2. Created (mode 0700) when missing.
// Falls back to ProgramDir() when the folder cannot be made.
std::filesystem::path ConfigDir();

// $XDG_STATE_HOME/quillback2, default ~/.local/state/quillback2. Created when missing; falls back
// to ProgramDir().
std::filesystem::path StateDir();

// A data file or folder of the program: `programDir`/`relative` when it exists (a build tree, a portable copy),
// else `programDir`/../share/quillback/`relative` when that exists (an install prefix), else the first.
std::filesystem::path DataPath(const std::filesystem::path& programDir, const std::filesystem::path& relative);

// The event-sound folder, DataPath(programDir, "sounds") with a trailing separator.
std::filesystem::path SoundDir(const std::filesystem::path& programDir);

// True when `programDir` is the bin/ folder of an install prefix: no data beside it, ours under
// ../share/quillback. Such a folder holds programs only, however writable it is (~/.local/bin, or any for root).
bool IsInstalledProgramDir(const std::filesystem::path& programDir);

// True when a file can be created in `dir` (checked by creating and removing a probe file).
bool IsWritableDir(const std::filesystem::path& dir);

// The application folder under an XDG base: $`envVar`/quillback2 or $HOME/`homeFallback`/quillback2.
// Created when missing; empty path when neither variable gives a usable base or creation fails.
std::filesystem::path XdgAppDir(std::string_view envVar, std::string_view homeFallback);

} // namespace paths
} // namespace qb
