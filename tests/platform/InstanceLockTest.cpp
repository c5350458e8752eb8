/*
 * Checks TInstanceLock, the single-instance lock: where its per-user file lives, the file's
 * permissions, and who can hold it at one time. The fixture gives each test a fresh folder named
 * by pid with a lock path in it. SecondLockError tries a second lock to tell held from free.
 * Holding is checked within one process, from a forked child, after the holder is killed, and
 * across a program the holder spawned. Paths that are not a plain file must raise an EInstanceLock
 * naming the path, not EAlreadyRunning, and a file owned by another user must be refused.
 */
#include "platform/InstanceLock.h"

#include "tests/support/ScopedEnv.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawnp so the spawned program gets this process's environment.
extern char** environ;

namespace qb {
namespace {

namespace fs = std::filesystem;

class InstanceLockTest : public ::testing::Test {
protected:
    // Removes leftovers of an earlier run with the same pid before creating the folder.
    void SetUp() override {
        FDir = fs::temp_directory_path() / ("qb-lock-" + std::to_string(::getpid()));
        fs::remove_all(FDir);
        fs::create_directories(FDir);
        FPath = FDir / "test.lock";
    }
    void TearDown() override { fs::remove_all(FDir); }

    // lstat, so a symlink at the path is reported as itself; the mask keeps the permission and
    // special bits and drops the file type.
    unsigned Mode() const {
        struct stat st {};
        EXPECT_EQ(::lstat(FPath.c_str(), &st), 0);
        return st.st_mode & 07777;
    }

    // The message of the EAlreadyRunning a second lock raises; "" when it does not raise that.
    std::string SecondLockError() const {
        // Any exception other than EAlreadyRunning propagates and fails the calling test.
        try {
            TInstanceLock second(FPath);
        } catch (const EAlreadyRunning& e) {
            return e.what();
        }
        return "";
    }

    fs::path FDir;
    fs::path FPath;
};

// A runtime dir is used only when it is absolute, and a trailing slash normalises to the same
// path. An unset, empty or relative one falls back to a /tmp file named with the uid.
TEST(InstanceLockPath, follows_the_runtime_dir_else_a_per_user_tmp_file) {
    struct TCase {
        const char* RuntimeDir;
        unsigned Uid;
        const char* Expected;
    };
    const TCase cases[] = {
        {"/run/user/1000", 1000, "/run/user/1000/quillback-hook.lock"},
        {"/run/user/1000/", 1000, "/run/user/1000/quillback-hook.lock"},
        {nullptr, 1000, "/tmp/quillback-hook-1000.lock"},
        {"", 42, "/tmp/quillback-hook-42.lock"},
        {"relative/dir", 7, "/tmp/quillback-hook-7.lock"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.RuntimeDir != nullptr ? c.RuntimeDir : "(unset)");
        EXPECT_EQ(TInstanceLock::UserLockPath(HookLockName, c.RuntimeDir, c.Uid).lexically_normal(),
                  fs::path(c.Expected));
    }
}

// What a test isolates by pointing XDG_RUNTIME_DIR at a folder of its own.
TEST(InstanceLockPath, of_this_process_follows_its_runtime_dir) {
    // The fallback is named with the effective uid, so the one-argument overload must use that
    // uid.
    const std::string unset = "/tmp/quillback-hook-" + std::to_string(::geteuid()) + ".lock";
    const struct {
        std::optional<std::string> RuntimeDir;
        std::string Expected;
    } cases[] = {
        {"/run/user/test-a", "/run/user/test-a/quillback-hook.lock"},
        {"/run/user/test-b", "/run/user/test-b/quillback-hook.lock"},
        {std::nullopt, unset},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.RuntimeDir.value_or("(unset)"));
        // Sets XDG_RUNTIME_DIR, or removes it for nullopt, while this iteration runs.
        testing::TScopedEnv runtime("XDG_RUNTIME_DIR", c.RuntimeDir);
        EXPECT_EQ(TInstanceLock::UserLockPath(HookLockName).lexically_normal(), fs::path(c.Expected));
    }
}

TEST_F(InstanceLockTest, creates_a_private_file) {
    ::umask(022);
    TInstanceLock lock(FPath);
    EXPECT_EQ(lock.Path(), FPath);
    EXPECT_EQ(Mode(), 0600u);
}

TEST_F(InstanceLockTest, tightens_an_existing_open_file_to_0600) {
    int fd = ::open(FPath.c_str(), O_CREAT | O_WRONLY, 0666);
    ASSERT_GE(fd, 0);
    // fchmod ignores the umask, so the file really starts as 0666.
    ASSERT_EQ(::fchmod(fd, 0666), 0);
    ::close(fd);
    TInstanceLock lock(FPath);
    EXPECT_EQ(Mode(), 0600u);
}

TEST_F(InstanceLockTest, second_lock_in_the_same_process_fails_until_the_first_is_released) {
    {
        TInstanceLock first(FPath);
        // Refused within the same process, not only from another one.
        EXPECT_EQ(SecondLockError(), "Program is already running");
        EXPECT_EQ(SecondLockError(), "Program is already running"); // a failed attempt leaves the holder alone
    }
    EXPECT_EQ(SecondLockError(), "");
}

TEST_F(InstanceLockTest, a_child_process_cannot_take_a_held_lock) {
    TInstanceLock lock(FPath);
    // The forked child still has the parent's lock object in its memory, yet a new lock it builds
    // must be refused.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int code = 3;
        try {
            TInstanceLock second(FPath);
            code = 0;
        } catch (const EAlreadyRunning& e) {
            code = std::strcmp(e.what(), "Program is already running") == 0 ? 1 : 2;
        } catch (...) {
            code = 4;
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "0 took the lock, 2 wrong text, 3/4 other failure";
}

TEST_F(InstanceLockTest, the_kernel_releases_the_lock_of_a_dead_holder) {
    // The pipe tells the parent when the child holds the lock, so the checks below don't race the
    // child's start.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        char result = 'f';
        try {
            TInstanceLock held(FPath);
            // 'x' is written only once the lock is taken; on failure the catch falls through and
            // 'f' is written instead.
            result = 'x';
            (void)!::write(ready[1], &result, 1);
            // Keeps holding until it is killed; SIGKILL gives it no chance to release the lock
            // itself.
            for (;;)
                ::pause();
        } catch (...) {
        }
        (void)!::write(ready[1], &result, 1);
        ::_exit(1);
    }
    ::close(ready[1]);
    char result = 0;
    // Blocks until the child reports; if the child ends without writing, read returns 0 and the
    // assertion fails.
    ASSERT_EQ(::read(ready[0], &result, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(result, 'x') << "the child could not take the lock";

    // Before the kill, the child's lock is in force.
    EXPECT_EQ(SecondLockError(), "Program is already running");
    ::kill(child, SIGKILL);
    int status = 0;
    // Reaping the child makes sure it is gone before the lock is tried again.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(SecondLockError(), "");
}

TEST_F(InstanceLockTest, programs_started_by_the_holder_do_not_keep_it) {
    // The lock is dropped at the end of the block, while sleep, started inside it, keeps running.
    pid_t sleeper = 0;
    {
        TInstanceLock lock(FPath);
        char arg0[] = "sleep";
        char arg1[] = "30";
        char* argv[] = {arg0, arg1, nullptr};
        ASSERT_EQ(::posix_spawnp(&sleeper, "sleep", nullptr, nullptr, argv, environ), 0);
    }
    // Tried before sleep is killed, so a hold that sleep inherited would still show as held.
    const std::string error = SecondLockError();
    ::kill(sleeper, SIGKILL);
    ::waitpid(sleeper, nullptr, 0);
    EXPECT_EQ(error, "");
}

TEST_F(InstanceLockTest, refuses_paths_that_are_not_a_plain_file) {
    // Three refusals: a symlink to a missing target, a directory, and a path whose parent folder
    // is missing.
    fs::path target = FDir / "target";
    fs::path dir = FDir / "dir";
    fs::create_directories(dir);
    fs::create_symlink(target, FPath);
    const fs::path paths[] = {FPath, dir, FDir / "missing" / "x.lock"};
    for (const fs::path& p : paths) {
        SCOPED_TRACE(p.string());
        try {
            TInstanceLock lock(p);
            ADD_FAILURE() << "locked";
        } catch (const EAlreadyRunning&) {
            ADD_FAILURE() << "reported as running";
        } catch (const EInstanceLock& e) {
            // The message names the path that was refused.
            EXPECT_NE(std::string(e.what()).find(p.string()), std::string::npos) << e.what();
        }
    }
    // The target is still absent, which shows the lock created no file through the symlink.
    EXPECT_FALSE(fs::exists(fs::symlink_status(target))) << "the symlink was followed";
}

TEST_F(InstanceLockTest, refuses_a_file_of_another_user) {
    // Changing a file's owner needs root, so elsewhere the test is skipped.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
    int fd = ::open(FPath.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // Hands the file to another uid and gid while keeping its mode at 0600.
    ASSERT_EQ(::fchown(fd, 65534, 65534), 0);
    ::close(fd);
    EXPECT_THROW(TInstanceLock lock(FPath), EInstanceLock);
}

} // namespace
} // namespace qb
