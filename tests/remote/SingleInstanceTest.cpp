/*
 * Tests the single-instance helpers. ForwardedCommand turns command-line parameters into the
 * command a later start would forward, or none. ForwardCommandLine sends that command over a
 * TShMemCom channel with unique names. IsFirstInstance is asked in forked children that point
 * XDG_RUNTIME_DIR at a temporary folder, so the lock file lives there.
 */
#include "remote/SingleInstance.h"

#include "tests/remote/RemoteTestNames.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace qb {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(ForwardedCommand, follows_the_command_line) {
    struct TCase {
        std::vector<std::string> Params;
        std::optional<std::string> Command;
    };
    // Leading options are dropped; from the first non-option parameter on, every parameter joins
    // the CONNECT command, options included, as {"host", "-d", "extra"} shows.
    const TCase cases[] = {
        {{}, "FOREGROUND"},
        {{"-d"}, std::nullopt},
        {{"-d", "-x"}, std::nullopt},
        {{"voice.example.org:8767"}, "CONNECT voice.example.org:8767"},
        {{"-d", "qb://host/?nickname=Al"}, "CONNECT qb://host/?nickname=Al"},
        {{"host", "-d", "extra"}, "CONNECT host -d extra"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ForwardedCommand(c.Params), c.Command) << (c.Params.empty() ? "(none)" : c.Params[0]);
}

TEST(ForwardCommandLine, a_later_start_sends_its_command_and_the_first_sends_none) {
    TShMemNames names = qb::testing::UniqueTestNames();
    std::vector<std::string> received;
    {
        TShMemCom server(names, [&](const std::string& c) {
            received.push_back(c);
            return std::string("OK");
        });
        ASSERT_TRUE(server.Start());
        const std::vector<std::string> none, onlyOption{"-d"}, address{"-d", "10.0.0.1:8767"};
        // With the flag false nothing reaches the server, whatever the parameters; the result
        // mirrors the flag in every case here.
        EXPECT_FALSE(ForwardCommandLine(none, false, names));
        EXPECT_FALSE(ForwardCommandLine(onlyOption, false, names));
        EXPECT_FALSE(ForwardCommandLine(address, false, names));
        EXPECT_TRUE(ForwardCommandLine(none, true, names));
        EXPECT_TRUE(ForwardCommandLine(address, true, names));
    }
    EXPECT_EQ(received, (std::vector<std::string>{"FOREGROUND", "CONNECT 10.0.0.1:8767"}));
    // Without a client the flag still comes back.
    const std::vector<std::string> none;
    EXPECT_FALSE(ForwardCommandLine(none, false, names, {50ms, 50ms}));
    qb::testing::UnlinkNames(names);
}

// Children that ask IsFirstInstance() with their own runtime folder, so no real client is involved.
class FirstInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name carries the pid so concurrent runs do not share a lock file; remove_all
        // clears what an earlier run of the same pid left.
        FDir = fs::temp_directory_path() / ("qb-first-" + std::to_string(::getpid()));
        fs::remove_all(FDir);
        fs::create_directories(FDir);
    }
    void TearDown() override { fs::remove_all(FDir); }

    // Forks a child that reports IsFirstInstance() on `report` and then waits for a byte on `hold`.
    pid_t StartChild(int report, int hold) {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("XDG_RUNTIME_DIR", FDir.c_str(), 1);
            // Asking twice checks that a process already holding the lock still counts as first.
            char answer = IsFirstInstance() && IsFirstInstance() ? '1' : '0';
            if (::write(report, &answer, 1) != 1) ::_exit(2);
            char byte;
            // Blocks until the parent writes to `hold`, keeping the child and its lock alive
            // meanwhile.
            if (::read(hold, &byte, 1) < 0) ::_exit(2);
            ::_exit(0);
        }
        return pid;
    }
    char Answer(int report) {
        char answer = '?';
        EXPECT_EQ(::read(report, &answer, 1), 1);
        return answer;
    }

    fs::path FDir;
};

TEST_F(FirstInstanceTest, only_the_first_process_runs_until_it_ends) {
    int report[2], hold[2];
    ASSERT_EQ(::pipe(report), 0);
    ASSERT_EQ(::pipe(hold), 0);
    pid_t first = StartChild(report[1], hold[0]);
    EXPECT_EQ(Answer(report[0]), '1');
    EXPECT_TRUE(fs::exists(FDir / "quillback.lock"));
    pid_t second = StartChild(report[1], hold[0]);
    EXPECT_EQ(Answer(report[0]), '0');
    // Let both go; once the first has ended, a new start is the first again.
    ASSERT_EQ(::write(hold[1], "xx", 2), 2);
    ::waitpid(first, nullptr, 0);
    ::waitpid(second, nullptr, 0);
    // Writes the byte before the third child starts, so its read returns at once and the waitpid
    // below does not hang.
    ASSERT_EQ(::write(hold[1], "x", 1), 1);
    pid_t third = StartChild(report[1], hold[0]);
    EXPECT_EQ(Answer(report[0]), '1');
    ::waitpid(third, nullptr, 0);
    for (int fd : {report[0], report[1], hold[0], hold[1]})
        ::close(fd);
}

} // namespace
} // namespace qb
