// Hot keys for real: keys pressed on a private X server, read by the XInput interceptor, drive a connected
// client through the engine: push-to-talk makes it transmit, a channel-switch binding moves it.

#include "input/ClientKeyPressBase.h"
#include "input/EvdevDevices.h"
#include "input/KeyErrors.h"
#include "input/LinuxKeyPress.h"
#include "input/SystemInterceptors.h"
#include "input/UiDispatcher.h"
#include "platform/InstanceLock.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"
#include "tests/support/VoiceServerFixture.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/Xvfb.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace qb {
namespace {

namespace fs = std::filesystem;

constexpr std::uint8_t RightControl = 157; // engine key code
constexpr int RightControlX = 105;         // its X key code on Xvfb's evdev-style keymap
constexpr std::uint8_t F2 = 60;
constexpr int F2X = 68;

using testing::WaitUntil;

class HotKeyXvfbTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::OnPath("xdotool")) GTEST_SKIP() << "xdotool is not installed";
        if (!testing::TXvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
        std::string why;
        FX = testing::TXvfb::Start(why);
        ASSERT_TRUE(FX) << why;
        FSpeaker = FServer.Connect("speaker", "Lobby");
        ASSERT_TRUE(FSpeaker);
        TXInputReaderOptions options;
        options.Display = FX->Display();
        options.LockFile = FDir / "hook.lock";
        FEngine = std::make_unique<TLinuxKeyPress>(
            *FSpeaker->Client, FDispatcher,
            [options](int kind, TClientKeyPressBase& engine,
                      IUiDispatcher& dispatcher) -> std::unique_ptr<TKeyInterceptorBase> {
                if (kind != InterceptorXInput) return nullptr;
                return std::make_unique<TXInputKeyInterceptor>(engine, dispatcher, options);
            });
        FEngine->AssignInterceptor(InterceptorXInput);
        ASSERT_TRUE(FEngine->HasInterceptor());
    }
    void TearDown() override { FEngine.reset(); }
    void Xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        ASSERT_EQ(testing::RunOnDisplay(FX->Display(), args), 0);
    }
    bool Store() {
        std::vector<float> silence(800, 0.0f);
        float gain = 0;
        return FSpeaker->Client->snd_StoreSoundData(silence.data(), 800, gain);
    }

    // Also the runtime folder, where readers made without a lock file of their own take the user's hot-key lock:
    // a client of the user running meanwhile keeps its lock, and the test does not fail for it.
    testing::TTempFolder FDir{"qb-hotkeys"};
    testing::TScopedEnv FRuntime{"XDG_RUNTIME_DIR", FDir.Path().string()};
    std::unique_ptr<testing::TXvfb> FX;
    testing::TVoiceServerFixture FServer;
    std::unique_ptr<testing::TVoiceClient> FSpeaker;
    TSerialDispatcher FDispatcher;
    std::unique_ptr<TLinuxKeyPress> FEngine;
};

TEST_F(HotKeyXvfbTest, holding_the_push_to_talk_key_in_another_window_makes_the_client_transmit) {
    FSpeaker->Client->SetPushToTalk(true);
    // The engine lives on the reader's thread behind the dispatcher: the test reaches it the same way.
    std::string name;
    FDispatcher.RunSync([&] {
        FEngine->AssignPushToTalkKey(itKeyboard, RightControl);
        name = FEngine->PushToTalkKeyName();
    });
    EXPECT_EQ(name, "Control_R");
    EXPECT_FALSE(Store()) << "key up";
    Xdotool({"keydown", std::to_string(RightControlX)});
    EXPECT_TRUE(WaitUntil([&] { return Store(); })) << "key held: even silence is sent";
    Xdotool({"keyup", std::to_string(RightControlX)});
    EXPECT_TRUE(WaitUntil([&] { return !Store(); })) << "key released";
    EXPECT_FALSE(Store());
    EXPECT_EQ(FSpeaker->Client->TalkCounter(), 1) << "one utterance";
}

TEST_F(HotKeyXvfbTest, push_to_talk_held_across_a_switch_of_interceptors_ends_when_the_key_goes_up) {
    FSpeaker->Client->SetPushToTalk(true);
    FDispatcher.RunSync([&] { FEngine->AssignPushToTalkKey(itKeyboard, RightControl); });
    Xdotool({"keydown", std::to_string(RightControlX)});
    ASSERT_TRUE(WaitUntil([&] { return Store(); }));
    // The new reader starts while the key is down and nothing else happens, so no report races the switch.
    FEngine->AssignInterceptor(InterceptorXInput);
    ASSERT_TRUE(FEngine->HasInterceptor());
    EXPECT_TRUE(Store()) << "still held";
    Xdotool({"keyup", std::to_string(RightControlX)});
    EXPECT_TRUE(WaitUntil([&] { return !Store(); })) << "the release reaches the engine through the new reader";
}

TEST_F(HotKeyXvfbTest, a_channel_switch_binding_moves_the_client) {
    auto combo = std::make_unique<TKeyCombo>();
    combo->AssignCombo(TKeyDef{itKeyboard, F2, "F2"}, NoKey(), NoKey(), "Games", kaSwitchToChannel);
    FDispatcher.RunSync([&] { FEngine->AddCombo(std::move(combo)); });
    const std::size_t before = FSpeaker->Recorder.Count(cb_PlayerSwitchChannel);
    Xdotool({"key", std::to_string(F2X)});
    ASSERT_TRUE(FSpeaker->Recorder.WaitFor(cb_PlayerSwitchChannel, 5000, before + 1));
    EXPECT_EQ(FSpeaker->Recorder.Last<TCbPlayerSwitchChannel>()->ToChannelName, "Games");
}

TEST_F(HotKeyXvfbTest, without_readable_input_devices_kind_1_uses_the_x_server_and_says_how_to_get_access) {
    if (EvdevAvailable()) GTEST_SKIP() << "this machine has readable input devices";
    std::vector<std::string> reports;
    std::unique_ptr<TKeyInterceptorBase> interceptor;
    {
        const testing::TScopedEnv display("DISPLAY", FX->Display());
        auto previous = SetKeyErrorReporter([&](const std::string& message) { reports.push_back(message); });
        interceptor = SystemInterceptorFactory()(InterceptorEvdev, *FEngine, FDispatcher);
        SetKeyErrorReporter(std::move(previous));
    }
    EXPECT_NE(dynamic_cast<TXInputKeyInterceptor*>(interceptor.get()), nullptr);
    EXPECT_THROW(TInstanceLock(FDir / "quillback-hook.lock"), EAlreadyRunning) << "it holds the hot-key lock";
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], EvdevUnavailableMessage());
    EXPECT_NE(reports[0].find("usermod -aG input"), std::string::npos);
    EXPECT_EQ(SystemInterceptorFactory()(7, *FEngine, FDispatcher), nullptr);
}

} // namespace
} // namespace qb
