// Runs the real quillback-cli binary as child processes against an in-process server.

#include "base/Bytes.h"
#include "server/VoiceServer.h"
#include "sound/WavFile.h"
#include "state/ResultCodes.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SpeechQuality.h"
#include "tests/support/TempFolder.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace qb {
namespace {

using TClock = std::chrono::steady_clock;
// This limit applies to ServerHasPlayers; the TChildProcess waits are outside this file, so WaitMs
// is not claimed to cover them.
constexpr int WaitMs = 5000; // every wait is bounded by this

// quillback-cli as a child process.
class TCliProcess : public testing::TChildProcess {
public:
    // QB_CLI_BINARY has to be defined when the test is built. It gives the path of the client
    // program.
    explicit TCliProcess(const std::vector<std::string>& args) : TChildProcess(QB_CLI_BINARY, args) {}
};

class CliProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The config is built once for all tests. ListenPort 0 lets the system pick a free port,
        // so runs don't collide over a fixed port.
        static const server::TServerConfig config = [] {
            server::TServerConfig c = server::DefaultServerConfig();
            c.ListenPort = 0;
            return c;
        }();
        // A fresh server with empty state is created for each test, so player counts always start
        // at zero.
        FServer = std::make_unique<server::TVoiceServer>(config, server::TServerState{}, TMonotonicClock::Instance(),
                                                         nullptr);
        FServer->Start();
        // The real port is read back after Start, because the configured port was 0.
        FAddress = "127.0.0.1:" + std::to_string(FServer->LocalAddress().Port());
    }
    void TearDown() override { FServer->Stop(200); }

    // Waits until the server has `count` players; false after WaitMs.
    bool ServerHasPlayers(std::size_t count) {
        // Polls every 10 ms. Players can leave the server a little after the client process has
        // exited, so a single check right away could fail.
        const auto deadline = TClock::now() + std::chrono::milliseconds(WaitMs);
        while (FServer->Players().size() != count) {
            if (TClock::now() > deadline) return false;
            ::poll(nullptr, 0, 10);
        }
        return true;
    }
    // The number after "player=" in a record line.
    static std::string PlayerIdOf(const std::string& line) {
        // Worked example: in "cb_NewPlayer player=5 nickname=..." the 7-character "player=" ends
        // just before "5", and the next space ends the id, giving "5". A line that has no
        // "player=" gives "", which callers assert against.
        const std::size_t at = line.find("player=");
        if (at == std::string::npos) return "";
        // When there is no space after the id, find returns npos, and the length passed to substr
        // runs past the end, so the id takes the rest of the line.
        return line.substr(at + 7, line.find(' ', at) - at - 7);
    }

    std::unique_ptr<server::TVoiceServer> FServer;
    std::string FAddress;
};

TEST_F(CliProcessTest, two_clients_message_switch_and_leave) {
    TCliProcess a({FAddress, "--nickname", "alice"});
    ASSERT_TRUE(a.WaitForLine({"cb_initDone"})) << a.Output();
    // The second client connects through the URL form, so both ways of giving an address are used
    // in one run.
    TCliProcess b({"quillback://" + FAddress + "?nickname=bob"});
    ASSERT_TRUE(b.WaitForLine({"cb_initDone"})) << b.Output();
    auto bobSeen = a.WaitForLine({"cb_NewPlayer ", "nickname=\"bob\""});
    ASSERT_TRUE(bobSeen) << a.Output();
    // The id is taken from alice's view of bob. The later lines are matched against this id, which
    // ties them to the same player.
    const std::string bobId = PlayerIdOf(*bobSeen);
    ASSERT_FALSE(bobId.empty());

    a.Send("msg hello");
    auto message = b.WaitForLine({"cb_TextMessage ", "text=\"hello\""});
    ASSERT_TRUE(message) << b.Output();
    // The message should arrive with kind 0 and name alice as its sender.
    EXPECT_NE(message->find("kind=0 "), std::string::npos) << *message;
    EXPECT_NE(message->find("nickname=\"alice\""), std::string::npos) << *message;

    b.Send("switch Music");
    auto switched = a.WaitForLine({"cb_PlayerSwitchChannel player=" + bobId + " nickname=\"bob\" from="});
    ASSERT_TRUE(switched) << a.Output();
    EXPECT_NE(switched->find("\"Lobby\" to="), std::string::npos) << *switched;
    EXPECT_NE(switched->find("\"Music\" kicked=0"), std::string::npos) << *switched;

    b.Send("quit");
    EXPECT_EQ(b.WaitExit(), 0) << b.Output();
    ASSERT_GE(b.Lines().size(), 2u);
    // Worked order: after "quit" the last two lines are the close callback with reason 1, then
    // "cb_Closed". So the close event is printed before the final line.
    EXPECT_EQ(b.Lines()[b.Lines().size() - 2].rfind("cb_close reason=1 ", 0), 0u) << b.Output();
    EXPECT_EQ(b.Lines().back(), "cb_Closed");
    auto left = a.WaitForLine({"cb_DeletePlayer player=" + bobId + " nickname=\"bob\""});
    EXPECT_TRUE(left) << a.Output();

    a.Send("quit");
    EXPECT_EQ(a.WaitExit(), 0) << a.Output();
    EXPECT_EQ(a.Lines().back(), "cb_Closed");
    EXPECT_TRUE(ServerHasPlayers(0));
}

// Every way of ending the client has to log it out. That includes end of input, SIGINT and
// SIGTERM; each must exit with code 0.
TEST_F(CliProcessTest, early_input_waits_for_the_login_and_every_end_disconnects_cleanly) {
    const struct {
        const char* Name;
        int Signal; // 0: end of input
    } cases[] = {{"end of input", 0}, {"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TCliProcess cli({FAddress, "--nickname=eve"});
        // Written before the login can have completed: it must still see its own player.
        cli.Send("who");
        auto listed = cli.WaitForLine({"player id=", "nickname=\"eve\" channel="});
        ASSERT_TRUE(listed) << cli.Output();
        auto done = std::find(cli.Lines().begin(), cli.Lines().end(), "cb_initDone gfxurl=\"\" link=\"\"");
        auto who = std::find(cli.Lines().begin(), cli.Lines().end(), *listed);
        // The player list has to come after the login-done line in the output.
        EXPECT_LT(done, who) << cli.Output();
        ASSERT_TRUE(ServerHasPlayers(1));
        if (c.Signal == 0)
            cli.CloseInput();
        else
            ::kill(cli.Pid(), c.Signal);
        EXPECT_EQ(cli.WaitExit(), 0) << cli.Output();
        EXPECT_EQ(cli.Lines().back(), "cb_Closed") << cli.Output();
        // The server count falls to zero within WaitMs only if the client logged out on its way
        // down.
        EXPECT_TRUE(ServerHasPlayers(0)); // the logout reached the server: no time-out was needed
    }
}

TEST_F(CliProcessTest, a_kicked_client_ends_with_code_3) {
    // This test assumes the default server config accepts the admin/admin login and grants the
    // right to kick.
    TCliProcess admin({FAddress, "--login-name", "admin", "--password", "admin", "--nickname", "boss"});
    ASSERT_TRUE(admin.WaitForLine({"cb_initDone"})) << admin.Output();
    TCliProcess victim({FAddress, "--nickname", "mallory"});
    ASSERT_TRUE(victim.WaitForLine({"cb_initDone"})) << victim.Output();
    ASSERT_TRUE(admin.WaitForLine({"cb_NewPlayer ", "nickname=\"mallory\""})) << admin.Output();

    admin.Send("kick mallory enough");
    // A client that is kicked exits with code 3, unlike the 0 of a normal end.
    EXPECT_EQ(victim.WaitExit(), 3) << victim.Output();
    // The close line gives reason 2, the kicker's nickname and the kick text.
    EXPECT_TRUE(victim.WaitForLine({"cb_close reason=2 ", "\"boss\"", "text=\"enough\""})) << victim.Output();
    EXPECT_TRUE(admin.WaitForLine({"cb_DeletePlayer ", "nickname=\"mallory\" reason=2"})) << admin.Output();
    admin.Send("quit");
    EXPECT_EQ(admin.WaitExit(), 0) << admin.Output();
}

TEST_F(CliProcessTest, a_refused_login_ends_with_code_1_and_the_result_message) {
    TCliProcess cli({FAddress, "--login-name", "admin", "--password", "wrong"});
    // A refused login exits with code 1. The last line gives the numeric code and the same text
    // ResultText returns for it.
    EXPECT_EQ(cli.WaitExit(), 1) << cli.Output();
    EXPECT_EQ(cli.Lines().back(),
              "error: login failed code=" + std::to_string(rcBadLogin) + " message=\"" + ResultText(rcBadLogin) + "\"");
    // The refused login must not leave a player on the server.
    EXPECT_TRUE(ServerHasPlayers(0));
}

// A WAV file of the devices' format at `path`.
std::string WriteWav(const std::string& path, const std::vector<std::int16_t>& samples) {
    auto writer = TWavWriter::Create(path);
    writer->Append(samples.data(), samples.size());
    writer->Close();
    return path;
}

TEST_F(CliProcessTest, one_client_speaks_a_file_and_another_records_it) {
    // The arguments to SpeechPhrases are passed through unchanged; only 22050, the sample rate
    // named in the format error later in this file, is known here.
    const auto speech = testing::SpeechPhrases(22050 * 3, 5, 22050);
    const testing::TTempFolder folder("qb-cli-wav");
    const std::string played = WriteWav(folder / "speech.wav", speech);
    const std::string recorded = folder / "heard.wav";
    TCliProcess listener({FAddress, "--nickname", "ear", "--record", recorded});
    ASSERT_TRUE(listener.WaitForLine({"cb_initDone"})) << listener.Output();
    TCliProcess speaker({FAddress, "--nickname", "mouth", "--play", played});
    ASSERT_TRUE(speaker.WaitForLine({"cb_initDone"})) << speaker.Output();
    // A talking or listening client keeps running without input.
    speaker.CloseInput();
    listener.CloseInput();
    auto start = speaker.WaitForLine({"cb_SpeakStartStop", "speaking=1"});
    ASSERT_TRUE(start) << speaker.Output();
    const std::string id = PlayerIdOf(*start);
    // The id the speaker sees for itself must match the one in the listener's start event, so both
    // name the same player.
    ASSERT_TRUE(listener.WaitForLine({"cb_SpeakStartStop", "player=" + id, "speaking=1"})) << listener.Output();
    ASSERT_TRUE(speaker.WaitForLine({"info: play finished"})) << speaker.Output();
    // The speaker's voice activation holds a second, the listener's buffer half a second more.
    ASSERT_TRUE(listener.WaitForLine({"cb_SpeakStartStop", "player=" + id, "speaking=0"})) << listener.Output();
    ::kill(speaker.Pid(), SIGTERM);
    ::kill(listener.Pid(), SIGINT);
    EXPECT_EQ(speaker.WaitExit(), 0) << speaker.Output();
    EXPECT_EQ(listener.WaitExit(), 0) << listener.Output();
    EXPECT_TRUE(ServerHasPlayers(0));

    const auto heard = ReadWavFile(recorded);
    // The recording has to be longer than the source, because it also holds silence before and
    // after the speech.
    ASSERT_GT(heard.size(), speech.size());
    // The delayed copy is searched at every lag from 0 to the extra length of the recording. The
    // final argument is passed unchanged.
    auto match = testing::FindDelayedCopy(speech, heard, heard.size() - speech.size(), 220);
    // A correlation above 0.8 shows the speech came through recognisable despite coding and delay.
    // The lag found is printed if this check fails.
    EXPECT_GT(match.Correlation, 0.8) << "lag " << match.Lag;
}

// Exits with code 2 before any connection attempt. Port 1 on the local host is never reached.
TEST(CliProcess, a_file_of_another_format_is_refused_before_connecting) {
    const testing::TTempFolder folder("qb-cli-stereo");
    const std::string path = folder / "stereo.wav";
    {
        // 44100 Hz stereo: a header the reader must refuse.
        std::vector<std::uint8_t> image(44, 0);
        auto put = [&](std::size_t at, const char* four) { std::copy_n(four, 4, image.begin() + at); };
        put(0, "RIFF");
        // The RIFF size counts the bytes after this field: 44 - 8 = 36.
        StoreLE<std::uint32_t>(image, 4, 36);
        put(8, "WAVE");
        put(12, "fmt ");
        StoreLE<std::uint32_t>(image, 16, 16);
        // Format 1 is PCM, with 2 channels. The byte rate is 44100 × 4 and the block align is 4,
        // because each frame holds two 16-bit samples.
        StoreLE<std::uint16_t>(image, 20, 1);
        StoreLE<std::uint16_t>(image, 22, 2);
        StoreLE<std::uint32_t>(image, 24, 44100);
        StoreLE<std::uint32_t>(image, 28, 44100 * 4);
        StoreLE<std::uint16_t>(image, 32, 4);
        StoreLE<std::uint16_t>(image, 34, 16);
        put(36, "data");
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(image.data(), 1, image.size(), f);
        std::fclose(f);
    }
    TCliProcess cli({"127.0.0.1:1", "--play", path});
    EXPECT_EQ(cli.WaitExit(), 2);
    ASSERT_FALSE(cli.Lines().empty());
    // The error must name both the format that was found and the one that is expected.
    EXPECT_NE(cli.Lines().front().find("44100 Hz stereo, expected 16-bit mono WAV at 22050 Hz"), std::string::npos)
        << cli.Output();
}

// Runs `command` through the shell; its standard output and exit code.
std::pair<int, std::string> Capture(const std::string& command) {
    std::string out;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {-1, out};
    char buffer[4096];
    // Reads until end of file, so the whole output is returned even when it is larger than the
    // buffer.
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, got);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST_F(CliProcessTest, other_programs_drive_the_client_and_a_second_start_hands_over_its_address) {
    // A channel and an instance lock of the test's own, so that a real client of this user is not touched.
    const testing::TTempFolder runtime("qb-cli-remote");
    // The channel name includes the process id, so test runs happening at the same time don't
    // share a remote channel.
    const std::string channel = "/qbclitest" + std::to_string(::getpid());
    ::setenv("QUILLBACK_REMOTE_CHANNEL", channel.c_str(), 1);
    const char* oldRuntime = std::getenv("XDG_RUNTIME_DIR");
    // The old value is kept so it can be put back afterwards. An unset variable is recorded as ""
    // and tracked by oldRuntime.
    const std::string savedRuntime = oldRuntime ? oldRuntime : "";
    ::setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
    {
        TCliProcess first({FAddress, "--nickname", "bot", "--remote"});
        ASSERT_TRUE(first.WaitForLine({"cb_initDone"})) << first.Output();
        // The remote tool's path comes from QB_REMOTE_TOOL. It exits 0 and writes "OK" followed by
        // a value line for each query answered.
        auto [code, reply] = Capture(std::string(QB_REMOTE_TOOL) + " GET_VERSION");
        EXPECT_EQ(code, 0);
        EXPECT_EQ(reply, "OK\n2.0.33.7\n");
        auto [playersCode, players] = Capture(std::string(QB_REMOTE_TOOL) + " GET_PLAYERS");
        EXPECT_EQ(playersCode, 0);
        EXPECT_NE(players.find(" bot"), std::string::npos) << players;

        // Run with --remote while another client holds the instance, this process forwards its
        // address to the first client and exits 0. It does not connect.
        TCliProcess second({"192.0.2.7:8767", "--remote"});
        EXPECT_EQ(second.WaitExit(), 0) << second.Output();
        EXPECT_TRUE(first.WaitForLine({"cb_RemoteConnect", "192.0.2.7:8767"})) << first.Output();

        // The QUIT request makes the first client exit with code 0 and log out, as the following
        // checks expect.
        auto [quitCode, quitReply] = Capture(std::string(QB_REMOTE_TOOL) + " QUIT");
        EXPECT_EQ(quitCode, 0);
        EXPECT_EQ(first.WaitExit(), 0) << first.Output();
        EXPECT_TRUE(ServerHasPlayers(0)) << "the client logged out";
        auto [goneCode, gone] = Capture(std::string(QB_REMOTE_TOOL) + " GET_VERSION 2>/dev/null");
        // After the first client has exited, the tool finds nothing to answer and exits with code
        // 1. Its error output is thrown away in the shell command.
        EXPECT_EQ(goneCode, 1) << "no client answers any more: " << gone;
    }
    ::unsetenv("QUILLBACK_REMOTE_CHANNEL");
    // Restores the environment variable to its earlier value, or removes it if it was unset
    // before.
    oldRuntime ? ::setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1) : ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(CliProcess, usage_errors_end_with_code_2_and_help_with_0) {
    const struct {
        std::vector<std::string> Args;
        int Code;
        std::string Expected;
    } cases[] = {
        {{}, 2, "quillback-cli: no server address given"},
        {{"127.0.0.1", "--bogus"}, 2, "quillback-cli: unknown option --bogus"},
        {{"127.0.0.1:0"}, 2, "quillback-cli: 127.0.0.1:0 has an invalid port (0)"},
        {{"--help"}, 0, "usage: quillback-cli"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Expected);
        TCliProcess cli(c.Args);
        EXPECT_EQ(cli.WaitExit(), c.Code);
        ASSERT_FALSE(cli.Lines().empty());
        // The check uses rfind at position 0, which makes it a prefix test on the first line of
        // output.
        EXPECT_EQ(cli.Lines().front().rfind(c.Expected, 0), 0u) << cli.Output();
    }
}

} // namespace
} // namespace qb
