/*
 * Tests the command-line remote tool: how its arguments split into options and a command, how
 * standard input and replies are reshaped, and, end to end, the built tool run as a child process
 * against a real shared-memory server. RunTool forks and executes the tool with pipes on its
 * standard input and output and only the channel prefix in its environment. It returns the exit
 * code and everything printed. The end-to-end test runs the tool once with no server, then starts
 * a TShMemCom whose handler records each command and answers with two lines.
 */
#include "remote/RemoteTool.h"

#include "tests/remote/RemoteTestNames.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace qb {
namespace {

// Options count only before the first command word, and "--" ends them. The words after that,
// options included, are joined with single blanks. With no words the command comes from standard
// input.
TEST(RemoteTool, arguments_give_options_and_command) {
    struct TCase {
        std::vector<std::string> Args;
        bool Raw;
        bool FromStdin;
        const char* Command;
    };
    const TCase cases[] = {
        {{}, false, true, ""},
        {{"--raw"}, true, true, ""},
        {{"FOREGROUND"}, false, false, "FOREGROUND"},
        {{"CONNECT", "host:8767"}, false, false, "CONNECT host:8767"},
        {{"--raw", "GET", "PLAYERS"}, true, false, "GET PLAYERS"},
        {{"--", "--raw"}, false, false, "--raw"},
        {{"SAY", "--raw"}, false, false, "SAY --raw"},
    };
    for (const TCase& c : cases) {
        TRemoteToolArgs a = ParseRemoteToolArgs(c.Args);
        EXPECT_EQ(a.Raw, c.Raw) << c.Command;
        EXPECT_EQ(a.FromStdin, c.FromStdin) << c.Command;
        EXPECT_EQ(a.Command, c.Command);
    }
}

// Help and version set their flag yet keep a following command, an unknown option sets Error and
// leaves the command empty, and after the first command word these spellings are plain command
// text.
TEST(RemoteTool, help_version_and_unknown_options_stand_only_before_the_command) {
    struct TCase {
        std::vector<std::string> Args;
        bool Help;
        bool Version;
        const char* Error;
        const char* Command;
    };
    const TCase cases[] = {
        {{"--help"}, true, false, "", ""},
        {{"-h", "GET_VERSION"}, true, false, "", "GET_VERSION"},
        {{"--raw", "--version"}, false, true, "", ""},
        {{"--bogus", "GET_VERSION"}, false, false, "unknown option --bogus", ""},
        {{"-x"}, false, false, "unknown option -x", ""},
        {{"GET_VERSION", "--help"}, false, false, "", "GET_VERSION --help"},
        {{"SAY", "-x"}, false, false, "", "SAY -x"},
        {{"--", "--version"}, false, false, "", "--version"},
    };
    for (const TCase& c : cases) {
        TRemoteToolArgs a = ParseRemoteToolArgs(c.Args);
        EXPECT_EQ(a.Help, c.Help) << c.Args[0];
        EXPECT_EQ(a.Version, c.Version) << c.Args[0];
        EXPECT_EQ(a.Error, c.Error) << c.Args[0];
        EXPECT_EQ(a.Command, c.Command) << c.Args[0];
    }
}

// Only trailing line breaks go; blanks and inner newlines stay.
TEST(RemoteTool, standard_input_loses_only_its_final_line_breaks) {
    EXPECT_EQ(TrimCommandInput("FOREGROUND\n"), "FOREGROUND");
    EXPECT_EQ(TrimCommandInput("FOREGROUND\r\n\n"), "FOREGROUND");
    EXPECT_EQ(TrimCommandInput("  SAY a\nb  "), "  SAY a\nb  ");
}

// Each carriage return or \r\n pair becomes one newline, and a final newline is added when
// missing, while an empty reply stays empty; raw mode prints the reply unchanged.
TEST(RemoteTool, reply_shows_carriage_returns_as_lines_unless_raw) {
    struct TCase {
        const char* Reply;
        bool Raw;
        const char* Printed;
    };
    const TCase cases[] = {
        {"a\rb\r", false, "a\nb\n"},
        {"a\r\nb", false, "a\nb\n"},
        {"a\r\rb", false, "a\n\nb\n"},
        {"OK", false, "OK\n"},
        {"", false, ""},
        {"a\rb", true, "a\rb"},
        {"", true, ""},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(FormatRemoteReply(c.Reply, c.Raw), c.Printed) << c.Reply << " raw " << c.Raw;
}

struct TToolRun {
    int ExitCode = -1;
    std::string Output;
};

// Runs quillback-remote on the channel `prefix` with `args`, feeding `input` to its standard input.
TToolRun RunTool(const std::string& prefix, const std::vector<std::string>& args, const std::string& input) {
    // in carries the given input to the tool's standard input; out brings its standard output
    // back.
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return {};
    std::vector<char*> argv{const_cast<char*>(QB_REMOTE_TOOL)};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::string env = "QUILLBACK_REMOTE_CHANNEL=" + prefix;
    // The environment holds only the channel variable, so the tool sees nothing else of the test's
    // environment.
    char* envp[] = {env.data(), nullptr};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        // The child closes every pipe end after dup2; a write end left open there would keep its
        // reader from ever seeing end of file.
        for (int fd : {in[0], in[1], out[0], out[1]})
            ::close(fd);
        ::execve(QB_REMOTE_TOOL, argv.data(), envp);
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // All input is written and the write end closed before reading, so the tool sees end of input.
    bool written = ::write(in[1], input.data(), input.size()) == static_cast<ssize_t>(input.size());
    ::close(in[1]);
    TToolRun run;
    char buf[4096];
    // Reads until end of file, which comes once the tool has exited and its output end is closed.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        run.Output.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A short write or an abnormal exit reports -1, which no case expects.
    run.ExitCode = written && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(RemoteToolProgram, sends_one_command_and_prints_the_reply) {
    const std::string prefix = "/qbtool_" + std::to_string(::getpid());
    // Names get "." plus the effective user id, and RemoteToolNames must derive the same mapping
    // name from the prefix alone.
    const TShMemNames names = TShMemNames::Make(prefix, "." + std::to_string(::geteuid()));
    EXPECT_EQ(RemoteToolNames(prefix.c_str()).Mapping, names.Mapping);

    // With no server on the channel the tool exits with 1 and prints nothing.
    TToolRun nobody = RunTool(prefix, {"FOREGROUND"}, "");
    EXPECT_EQ(nobody.ExitCode, 1);
    EXPECT_EQ(nobody.Output, "");

    // The mutex guards received between the handler and the test body.
    std::mutex mutex;
    std::vector<std::string> received;
    {
        // The server lives only inside this block, so it is destroyed before received's size is
        // checked.
        TShMemCom server(names, [&](const std::string& command) {
            std::lock_guard lock(mutex);
            received.push_back(command);
            return std::string("one\rtwo");
        });
        ASSERT_TRUE(server.Start());
        struct TCase {
            std::vector<std::string> Args;
            std::string Input;
            const char* Received;
            const char* Printed;
        };
        const TCase cases[] = {
            {{"GET", "STATUS"}, "", "GET STATUS", "one\ntwo\n"},
            {{"--raw", "GET"}, "", "GET", "one\rtwo"},
            {{}, "FOREGROUND\n", "FOREGROUND", "one\ntwo\n"},
        };
        for (const TCase& c : cases) {
            TToolRun run = RunTool(prefix, c.Args, c.Input);
            EXPECT_EQ(run.ExitCode, 0) << c.Received;
            EXPECT_EQ(run.Output, c.Printed) << c.Received;
            std::lock_guard lock(mutex);
            ASSERT_FALSE(received.empty());
            EXPECT_EQ(received.back(), c.Received);
        }
    }
    // One command per case; the run without a server recorded nothing.
    EXPECT_EQ(received.size(), 3u);
    // Removes the named objects, so a later run with the same process id starts clean.
    qb::testing::UnlinkNames(names);
}

} // namespace
} // namespace qb
