// The engine driving a real protocol client: the not-connected rules of an idle
// client, and whispering and switching channel on a running server.

#include "input/LinuxKeyPress.h"
#include "input/UiDispatcher.h"
#include "protocol/PacketHeaders.h"
#include "protocol/PacketTypes.h"
#include "tests/input/KeyPressFakes.h"
#include "tests/support/RawClient.h"
#include "tests/support/VoiceServerFixture.h"
#include "voice/VoiceEngine.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

// Scan-style key codes of F1 to F4, the same values the key-code table maps.
constexpr int F1 = 59, F2 = 60, F3 = 61, F4 = 62;

// An engine over `client` with a hand-driven interceptor.
class TRealClientEngine {
public:
    // The engine calls this factory to build the interceptor of the given kind; it returns a fake
    // that tests drive through KeyChanged. FLiving and FDispatcher are declared before Engine, so
    // they are built before the engine that takes them and destroyed after it.
    explicit TRealClientEngine(TClient& client)
        : Engine(client, FDispatcher, [this](int kind, TClientKeyPressBase& e, IUiDispatcher& d) {
              return std::make_unique<testing::TFakeInterceptor>(e, d, kind, FLiving);
          }) {
        // Key reaches the engine through Interceptor(), which has one only after an interceptor is
        // assigned.
        Engine.AssignInterceptor(InterceptorEvdev);
    }
    // Binds a one-key keyboard combo with the other two slots empty; the key code is narrowed to a
    // byte.
    void Bind(std::int32_t action, std::string_view params, int key) {
        auto combo = std::make_unique<TKeyCombo>();
        combo->AssignCombo(TKeyDef{itKeyboard, static_cast<std::uint8_t>(key), "k"}, NoKey(), NoKey(), params, action);
        Engine.AddCombo(std::move(combo));
    }
    void Key(int code, bool pressed) { Engine.Interceptor()->KeyChanged(code, pressed); }

private:
    int FLiving = 0;
    TSerialDispatcher FDispatcher;

public:
    TLinuxKeyPress Engine;
};

// On an idle client only the two server switches post cb_ConnectBookmark, in press order and
// carrying their parameter as the bookmark name. The next and previous channel bindings post
// nothing.
TEST(KeyPressRealClient, an_idle_client_posts_only_the_server_switch) {
    testing::TCallbackRecorder recorder;
    TClient client(recorder.Sink(), AllClientOptions, TMonotonicClock::Instance(), VoiceClientPlatform());
    ASSERT_EQ(client.State(), clsIdle);
    TRealClientEngine keys(client);
    keys.Bind(kaNextChannel, "", F1);
    keys.Bind(kaSwitchServer, "Home", F2);
    keys.Bind(kaPreviousChannel, "", F3);
    keys.Bind(kaSwitchServer, "Work", F4);
    for (int key : {F1, F2, F3, F4}) {
        keys.Key(key, true);
        keys.Key(key, false);
    }
    EXPECT_EQ(recorder.Types(), (std::vector<std::uint32_t>{cb_ConnectBookmark, cb_ConnectBookmark}));
    const auto bookmarks = recorder.All<TCbConnectBookmark>();
    ASSERT_EQ(bookmarks.size(), 2u);
    EXPECT_EQ(bookmarks[0].BookmarkName, "Home");
    EXPECT_EQ(bookmarks[1].BookmarkName, "Work");
}

class KeyPressServerTest : public ::testing::Test {
protected:
    // The speaker joins Lobby and a raw client logs in to Games as Target. Setup waits until the
    // server hears Target and the speaker's recorder holds one cb_NewPlayer more than it did
    // before the login, so later name lookups can find Target.
    void SetUp() override {
        FSpeaker = FServer.Connect("speaker", "Lobby");
        ASSERT_TRUE(FSpeaker);
        const std::size_t known = FSpeaker->Recorder.Count(cb_NewPlayer);
        testing::TLoginRequest request;
        request.Nickname = "Target";
        request.Channel = "Games";
        ASSERT_EQ(FTarget.Login(FServer.Address(), request), lrAccepted);
        ASSERT_TRUE(FTarget.WaitForType(ctLoginStep6, 10000));
        ASSERT_TRUE(FServer.Hears(FTarget.PlayerId()));
        ASSERT_TRUE(FSpeaker->Recorder.WaitFor(cb_NewPlayer, 10000, known + 1)) << "the speaker sees the target";
    }
    TClient& Speaker() { return *FSpeaker->Client; }
    // Offers 800 silent samples to the client; tests read the result as whether voice would be
    // sent right now.
    bool Store() {
        const std::vector<float> silence(800, 0.0f);
        float gain = 0;
        return Speaker().snd_StoreSoundData(silence.data(), static_cast<int>(silence.size()), gain);
    }

    testing::TVoiceServerFixture FServer;
    std::unique_ptr<testing::TVoiceClient> FSpeaker;
    testing::TRawClient FTarget;
};

// "target" must find the player Target despite the case, and the speaker's own name adds no
// target. Push-to-talk is on but its key is up, so only the held whisper can make Store succeed.
// Bit 0 of the delivered flags marks a whisper.
TEST_F(KeyPressServerTest, a_held_whisper_binding_sends_to_the_named_player_only_while_held) {
    TRealClientEngine keys(Speaker());
    keys.Bind(kaWhisperToPlayers, "target\r\nspeaker", F1);
    Speaker().SetPushToTalk(true);
    EXPECT_FALSE(Store()) << "push-to-talk up and no whisper";

    keys.Key(F1, true);
    EXPECT_TRUE(Store());
    ASSERT_TRUE(FTarget.WaitForVoice([](const TPacket&) { return true; }, 1, 3000));
    auto heard = FTarget.DeliveredVoice();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0]->VoiceS2C().Flags() & 1, 1) << "whispered";
    EXPECT_EQ(heard[0]->VoiceS2C().SpeakerId(), Speaker().OwnPlayerId());

    keys.Key(F1, false);
    EXPECT_FALSE(Store()) << "released: nothing is sent";
}

// "GAMES" must find the channel Games despite the case. The callback count taken before the press
// makes the wait look only for the switch caused by this binding.
TEST_F(KeyPressServerTest, a_channel_switch_binding_moves_the_own_player) {
    std::uint32_t games = 0;
    ASSERT_TRUE(Speaker().FindChannelByName("Games", games));
    ASSERT_NE(Speaker().OwnChannelId(), static_cast<std::int32_t>(games));
    TRealClientEngine keys(Speaker());
    keys.Bind(kaSwitchToChannel, "GAMES", F2);
    const std::size_t before = FSpeaker->Recorder.Count(cb_PlayerSwitchChannel);
    keys.Key(F2, true);
    ASSERT_TRUE(FSpeaker->Recorder.WaitFor(cb_PlayerSwitchChannel, 10000, before + 1));
    const auto moved = FSpeaker->Recorder.Last<TCbPlayerSwitchChannel>();
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->PlayerId, Speaker().OwnPlayerId());
    EXPECT_EQ(moved->ToChannelId, games);
    EXPECT_EQ(Speaker().OwnChannelId(), static_cast<std::int32_t>(games));
}

} // namespace
} // namespace qb
