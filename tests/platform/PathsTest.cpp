/*
 * Checks where the program keeps its files: the config folder under XDG_CONFIG_HOME or HOME, the
 * state folder, the fallback to the program's own folder, the writable-folder probe, and how data
 * and sounds are found beside the executable or under an install prefix. Each test works in a
 * FreshDir of its own and points the environment at it through TScopedEnv, so the real user's
 * folders are not used.
 */
#include "platform/Paths.h"

#include "tests/support/ScopedEnv.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vector>

namespace qb {
namespace {

namespace fs = std::filesystem;

using testing::TScopedEnv;

// Named by tag and pid and emptied first, so a leftover from an earlier run with the same pid
// can't change the result.
fs::path FreshDir(const char* tag) {
    fs::path dir = fs::temp_directory_path() / (std::string("qb-paths-") + tag + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

TEST(Paths, config_dir_follows_xdg_and_is_private) {
    fs::path base = FreshDir("xdg");
    TScopedEnv env("XDG_CONFIG_HOME", base.string());
    fs::path dir = paths::ConfigDir();
    EXPECT_EQ(dir, base / "quillback2");
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // The folder ConfigDir makes must be private to its owner: 0700.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    fs::remove_all(base);
}

TEST(Paths, config_dir_defaults_under_home) {
    fs::path home = FreshDir("home");
    // A relative XDG_CONFIG_HOME is ignored, so HOME decides.
    TScopedEnv xdg("XDG_CONFIG_HOME", "relative/is/ignored");
    TScopedEnv h("HOME", home.string());
    EXPECT_EQ(paths::ConfigDir(), home / ".config" / "quillback2");
    // Only the parent is checked; the name of the state folder itself is left to StateDir.
    EXPECT_EQ(paths::StateDir().parent_path(), home / ".local" / "state");
    fs::remove_all(home);
}

TEST(Paths, unusable_base_falls_back_to_program_dir) {
    fs::path base = FreshDir("file");
    std::FILE* f = std::fopen((base / "blocker").c_str(), "w");
    std::fclose(f);
    TScopedEnv env("XDG_CONFIG_HOME", (base / "blocker").string()); // a file, so no folder can be made in it
    // When no config folder can be made, ConfigDir gives the program's own folder instead.
    EXPECT_EQ(paths::ConfigDir(), paths::ProgramDir());
    fs::remove_all(base);
}

TEST(Paths, writable_probe_tells_writable_from_missing) {
    fs::path dir = FreshDir("probe");
    // A true result needs the folder to exist and to accept the probe file.
    EXPECT_TRUE(paths::IsWritableDir(dir));
    EXPECT_FALSE(paths::IsWritableDir(dir / "missing"));
    EXPECT_TRUE(fs::is_empty(dir)); // the probe file is removed again
    fs::remove_all(dir);
}

// A build tree keeps the data beside the executables; an install prefix keeps it in share/quillback beside bin/.
TEST(Paths, data_is_found_beside_the_program_or_under_its_install_prefix) {
    // Each case makes empty files under a fresh root and passes root/bin as the program folder.
    // The copy beside bin wins. share/quillback is used only when the data is there and not
    // beside. With neither, the path beside bin is given.
    struct TCase {
        const char* Name;
        std::vector<const char*> Files; // made under the tree's root
        const char* Expected;           // what DataPath(root/bin, "manual/index.htm") gives, under the root
        const char* ExpectedSounds;     // what SoundDir(root/bin) gives, under the root
        bool Installed;                 // IsInstalledProgramDir(root/bin): no log file is written there
    };
    const TCase cases[] = {
        {"build tree",
         {"bin/manual/index.htm", "bin/sounds/49.error.wav"},
         "bin/manual/index.htm",
         "bin/sounds/",
         false},
        {"installed",
         {"share/quillback/manual/index.htm", "share/quillback/sounds/49.error.wav"},
         "share/quillback/manual/index.htm",
         "share/quillback/sounds/",
         true},
        {"both: the copy beside wins",
         {"bin/manual/index.htm", "bin/sounds/49.error.wav", "share/quillback/manual/index.htm",
          "share/quillback/sounds/49.error.wav"},
         "bin/manual/index.htm",
         "bin/sounds/",
         false},
        {"neither: beside, for the message that names it", {}, "bin/manual/index.htm", "bin/sounds/", false},
        {"another program's data is not ours",
         {"share/other/manual/index.htm"},
         "bin/manual/index.htm",
         "bin/sounds/",
         false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const fs::path root = FreshDir("data");
        fs::create_directories(root / "bin");
        for (const char* file : c.Files) {
            fs::create_directories((root / file).parent_path());
            std::FILE* f = std::fopen((root / file).c_str(), "w");
            ASSERT_NE(f, nullptr);
            std::fclose(f);
        }
        EXPECT_EQ(paths::DataPath(root / "bin", fs::path("manual") / "index.htm"), root / c.Expected);
        EXPECT_EQ(paths::SoundDir(root / "bin"), root / c.ExpectedSounds);
        // True only in the case where the data was found under share/quillback and not beside bin.
        EXPECT_EQ(paths::IsInstalledProgramDir(root / "bin"), c.Installed);
        fs::remove_all(root);
    }
}

} // namespace
} // namespace qb
