// Runs the real desktop client (offscreen) as child processes: its options, and a second start handing its
// connection URL to the running one, as a browser's quillback:// link does.

#include "platform/InstanceLock.h"
#include "remote/RemoteTool.h"
#include "remote/ShMemCom.h"
#include "server/VoiceServer.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitUntil.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qb {
namespace {

namespace fs = std::filesystem;
using testing::TChildProcess;

// Starts the desktop client binary with the given words and environment, and sets the child's wait
// to 20000 ms.
class TGuiProcess : public TChildProcess {
public:
    TGuiProcess(const std::vector<std::string>& args, const std::vector<std::string>& env)
        : TChildProcess(QB_GUI_BINARY, args, env) {
        SetWaitMs(20000);
    }
};

// Each case runs the client offscreen, then checks its exit code and that its output contains the
// text. A missing language value exits with 2, and the parse error is prefixed with the program
// name.
TEST(GuiOptions, VersionHelpAndBadOptions) {
    struct Case {
        std::vector<std::string> Args;
        int Exit;
        std::string Output;
    };
    const Case cases[] = {
        {{"--version"}, 0, "quillback 2.0.33.7"},
        {{"--help"}, 0, "Usage: quillback"},
        {{"--lang"}, 2, "quillback: --lang needs a value"},
    };
    for (const Case& c : cases) {
        TGuiProcess gui(c.Args, {"QT_QPA_PLATFORM=offscreen"});
        // c.Args[0] names the failing case.
        EXPECT_EQ(gui.WaitExit(), c.Exit) << c.Args[0];
        EXPECT_NE(gui.Output().find(c.Output), std::string::npos) << gui.Output();
    }
}

class GuiProcessTest : public ::testing::Test {
protected:
    // Each test gets a private folder with run, config and state directories, a voice server on a
    // port the system picks, and a remote channel name unique to this process. run gets mode 0700,
    // which the XDG base directory specification requires of a runtime directory.
    void SetUp() override {
        for (const char* sub : {"run", "config", "state"})
            fs::create_directories(FDir / sub);
        ::chmod((FDir / "run").c_str(), 0700);
        server::TServerConfig config = server::DefaultServerConfig();
        config.ListenPort = 0;
        FServer = std::make_unique<server::TVoiceServer>(config, server::TServerState{}, TMonotonicClock::Instance(),
                                                         nullptr);
        FServer->Start();
        FAddress = "127.0.0.1:" + std::to_string(FServer->LocalAddress().Port());
        // The pid keeps test processes that run side by side from sharing one channel.
        FChannel = "/qbgui_" + std::to_string(::getpid());
    }
    void TearDown() override { FServer->Stop(100); }

    // A private desktop session: its own instance lock, settings and remote-control channel; no sound server.
    std::vector<std::string> Environment() const {
        // PULSE_SERVER names a socket that is never created, so the client finds no sound server.
        return {"QT_QPA_PLATFORM=offscreen",
                "XDG_RUNTIME_DIR=" + (FDir / "run").string(),
                "XDG_CONFIG_HOME=" + (FDir / "config").string(),
                "XDG_STATE_HOME=" + (FDir / "state").string(),
                "PULSE_SERVER=unix:" + (FDir / "run" / "no-pulse").string(),
                "QUILLBACK_REMOTE_CHANNEL=" + FChannel};
    }

    // Polls the server's player list for up to twenty seconds until its sorted nicknames equal the
    // argument. Callers must therefore pass names sorted, and an empty vector waits until every
    // player has left.
    bool WaitForPlayers(const std::vector<std::string>& nicknames) {
        return testing::WaitUntil(
            [&] {
                std::vector<std::string> present;
                for (const auto& p : FServer->Players())
                    present.push_back(p.Record.Nickname);
                std::sort(present.begin(), present.end());
                return present == nicknames;
            },
            std::chrono::seconds(20));
    }

    testing::TTempFolder FFolder{"qb-gui"};
    // A reference into FFolder; it must be declared after FFolder so it binds to an already built
    // member.
    const fs::path& FDir = FFolder.Path();
    std::unique_ptr<server::TVoiceServer> FServer;
    std::string FAddress;
    std::string FChannel;
};

// The first client logs in as First. A second start with another URL exits 0 and only hands its
// URL over. QUIT through the remote tool then ends the first client, which leaves its settings
// file under XDG_CONFIG_HOME.
TEST_F(GuiProcessTest, ASecondStartHandsItsUrlToTheRunningClient) {
    TGuiProcess first({"quillback://" + FAddress + "?nickname=First"}, Environment());
    ASSERT_TRUE(WaitForPlayers({"First"}));

    TGuiProcess second({"quillback://" + FAddress + "?nickname=Second?channel=Stage"}, Environment());
    EXPECT_EQ(second.WaitExit(), 0) << second.Output();
    // The running client leaves and comes back under the new name; no second client ever logs in.
    ASSERT_TRUE(WaitForPlayers({"Second"}));

    // The remote tool reaches the client through the same channel name that Environment() sets.
    TChildProcess quit(QB_REMOTE_TOOL, {"QUIT"}, Environment());
    EXPECT_EQ(quit.WaitExit(), 0) << quit.Output();
    EXPECT_EQ(first.WaitExit(), 0) << first.Output();
    EXPECT_TRUE(WaitForPlayers({}));
    EXPECT_TRUE(fs::exists(FDir / "config" / "quillback2" / "Quillback.Conf"));
}

// The environment names a platform that does not exist, so the client can only reach the server if
// it took "-platform offscreen" from its words. The login as First also shows that -style,
// -session, -reverse and their values were not read as the address.
TEST_F(GuiProcessTest, TheFirstStartLeavesQtItsOwnOptions) {
    // Only the command line's -platform makes a window possible here.
    std::vector<std::string> environment = Environment();
    for (std::string& entry : environment)
        if (entry.starts_with("QT_QPA_PLATFORM=")) entry = "QT_QPA_PLATFORM=no-such-platform";
    TGuiProcess first({"-platform", "offscreen", "-style", "Fusion", "-session", "1a2b3c_4", "-reverse",
                       "quillback://" + FAddress + "?nickname=First"},
                      environment);
    EXPECT_TRUE(WaitForPlayers({"First"})) << first.Output();

    // The unmodified Environment() carries the same channel name.
    TChildProcess quit(QB_REMOTE_TOOL, {"QUIT"}, Environment());
    EXPECT_EQ(quit.WaitExit(), 0) << quit.Output();
    EXPECT_EQ(first.WaitExit(), 0) << first.Output();
}

// The test takes the instance lock and serves the channel itself, so every client started here
// acts as a second start. The handler records each command and answers "OK".
TEST_F(GuiProcessTest, ASecondStartForwardsItsAddressOnlyAndSkipsUnknownOptions) {
    // The running client as a second start sees it: the instance lock taken and the channel served.
    TInstanceLock running(FDir / "run" / "quillback.lock");
    // received is shared with the channel's handler, so every access to it goes through this
    // mutex.
    std::mutex mutex;
    std::vector<std::string> received;
    TShMemCom channel(RemoteToolNames(FChannel.c_str()), [&](const std::string& command) {
        std::lock_guard lock(mutex);
        received.push_back(command);
        return std::string("OK");
    });
    ASSERT_TRUE(channel.Start());

    struct TCase {
        std::vector<std::string> Args;
        std::vector<std::string> Sent;
        std::string Output;
    };
    // No words forward FOREGROUND and options alone forward nothing. Each unknown option prints
    // one "skipping unknown option" line yet the start still exits 0. Qt options and their values
    // pass silently.
    const TCase cases[] = {
        {{}, {"FOREGROUND"}, ""},
        {{"-d"}, {}, ""},
        {{"--debug", "--lang", "en"}, {}, ""},
        {{"--bogus"}, {}, "quillback: skipping unknown option --bogus\n"},
        {{"-d", "-x", "quillback://h:1?nickname=A"},
         {"CONNECT quillback://h:1?nickname=A"},
         "quillback: skipping unknown option -x\n"},
        {{"-platform", "offscreen", "-style", "Fusion"}, {}, ""},
        {{"-session", "1a2b3c_4", "h:2"}, {"CONNECT h:2"}, ""},
    };
    for (const TCase& c : cases) {
        std::string trace;
        for (const std::string& a : c.Args)
            trace += a + " ";
        SCOPED_TRACE(trace.empty() ? "(none)" : trace);
        {
            std::lock_guard lock(mutex);
            received.clear();
        }
        TGuiProcess second(c.Args, Environment());
        EXPECT_EQ(second.WaitExit(), 0);
        EXPECT_EQ(second.Output(), c.Output);
        std::lock_guard lock(mutex);
        EXPECT_EQ(received, c.Sent);
    }
}

} // namespace
} // namespace qb
