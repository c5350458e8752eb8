// Every installed program answers --help and --version on standard output and refuses an unknown option with
// exit code 2 and its reason on standard error, before it opens a window, a socket or the remote channel.
// The desktop client alone skips unknown options (a desktop or session manager may pass its own); that is
// checked where a running client can receive its second start (GuiProcessTest).

#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitUntil.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace qb {
namespace {

namespace fs = std::filesystem;

struct TRun {
    int Exit = -1; // -1: killed after the time limit or ended by a signal
    std::string Out;
    std::string Err;
};

std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// Runs `binary` with `args`, standard output and standard error to separate files, for at most ten seconds.
TRun RunProgram(const fs::path& dir, const std::string& binary, const std::vector<std::string>& args) {
    const fs::path out = dir / "out", err = dir / "err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> all{binary};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    TRun run;
    if (spawned != 0) return run;
    int status = 0;
    if (!testing::WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) != 0; }, std::chrono::seconds(10))) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    run.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.Out = ReadAll(out);
    run.Err = ReadAll(err);
    return run;
}

class ProgramOptions : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(FDir / "run");
        // Should a program start for real after all, it finds no display, no sound server and no client of ours.
        for (const auto& [name, value] : {std::pair<const char*, std::string>{"QT_QPA_PLATFORM", "offscreen"},
                                          {"XDG_RUNTIME_DIR", (FDir / "run").string()},
                                          {"XDG_CONFIG_HOME", (FDir / "config").string()},
                                          {"XDG_STATE_HOME", (FDir / "state").string()},
                                          {"QUILLBACK_REMOTE_CHANNEL", "/qbopt_" + std::to_string(::getpid())}})
            FEnvironment.push_back(std::make_unique<testing::TScopedEnv>(name, value));
    }

    testing::TTempFolder FFolder{"qb-options"};
    const fs::path& FDir = FFolder.Path();
    std::vector<std::unique_ptr<testing::TScopedEnv>> FEnvironment;
};

TEST_F(ProgramOptions, HelpVersionAndUnknownOptionsOfEveryProgram) {
    struct TProgram {
        std::string Name;
        std::string Binary;
        bool RefusesUnknownOptions = true;
    };
    const std::vector<TProgram> programs{
        {"quillback-cli", QB_CLI_BINARY},       {"quillback-remote", QB_REMOTE_TOOL},
        {"quillback-server", QB_SERVER_BINARY}, {"quillback-directory", QB_DIRECTORY_BINARY},
        {"quillback-web", QB_WEB_BINARY},
#ifdef QB_GUI_BINARY
        {"quillback", QB_GUI_BINARY, false},
#endif
    };
    for (const TProgram& p : programs) {
        SCOPED_TRACE(p.Name);

        const TRun help = RunProgram(FDir, p.Binary, {"--help"});
        EXPECT_EQ(help.Exit, 0);
        std::string usage = FirstLine(help.Out);
        for (char& c : usage)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(usage.rfind("usage: " + p.Name + " ", 0), 0u) << help.Out;
        EXPECT_NE(help.Out.find("--version"), std::string::npos) << "the usage lists --version";
        EXPECT_EQ(help.Err, "");

        const TRun version = RunProgram(FDir, p.Binary, {"--version"});
        EXPECT_EQ(version.Exit, 0);
        EXPECT_EQ(version.Out, p.Name + " " QB_VERSION "\n");
        EXPECT_EQ(version.Err, "");

        if (!p.RefusesUnknownOptions) continue;
        const TRun bogus = RunProgram(FDir, p.Binary, {"--bogus"});
        EXPECT_EQ(bogus.Exit, 2);
        EXPECT_EQ(bogus.Out, "");
        EXPECT_EQ(FirstLine(bogus.Err), p.Name + ": unknown option --bogus") << bogus.Err;
        EXPECT_LE(std::count(bogus.Err.begin(), bogus.Err.end(), '\n'), 2) << "a reason, not the whole usage";
    }
}

} // namespace
} // namespace qb
