// Hot keys through the desktop portal: a stand-in portal on a private session bus binds the engine's actions,
// reports them held and let go, refuses or goes away; the engine then moves on to the next interceptor.

#include "input/LinuxKeyPress.h"
#include "input/PortalShortcuts.h"
#include "input/UiDispatcher.h"
#include "portal/PortalKeyInterceptor.h"
#include "tests/input/KeyPressFakes.h"
#include "tests/portal/FakePortal.h"
#include "tests/support/FakeSession.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/VoiceServerFixture.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace qb {
namespace {

constexpr std::uint8_t RightControl = 157;
constexpr std::uint8_t F5 = 63, F6 = 64, F7 = 65;
constexpr int WaitMs = 10000;

// One QCoreApplication for the whole test program, made before the first test and destroyed after
// the last, for the Qt D-Bus connections to run on.
class TQtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // These are static because QCoreApplication keeps references to argc and argv for its
        // whole life.
        static int argc = 1;
        static char name[] = "test_portal_hotkeys";
        static char* argv[] = {name, nullptr};
        FApp = std::make_unique<QCoreApplication>(argc, argv);
    }
    void TearDown() override { FApp.reset(); }

private:
    std::unique_ptr<QCoreApplication> FApp;
};
[[maybe_unused]] ::testing::Environment* const QtEnvironment = ::testing::AddGlobalTestEnvironment(new TQtEnvironment);

using testing::WaitUntil;

// Each test gets its own private bus, with the fake portal and the client on separate connections
// so that every call crosses the daemon.
class PortalHotKeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (FBus.Address().isEmpty()) {
            // A missing dbus-daemon skips the test, recognised by the exact text TPrivateBus sets;
            // any other start failure fails it.
            if (FBus.Why() == "dbus-daemon is not installed") GTEST_SKIP() << FBus.Why();
            FAIL() << FBus.Why();
        }
        const QString test = QString::fromStdString(::testing::UnitTest::GetInstance()->current_test_info()->name());
        FPortal = std::make_unique<testing::TFakePortal>(FBus.Connect("portal " + test));
        ASSERT_TRUE(FPortal->Registered());
        FOptions.Bus = FBus.Connect("client " + test);
        ASSERT_TRUE(FOptions.Bus->isConnected());
    }
    void TearDown() override {
        // The engine goes first, while the fake portal is still on the bus.
        FEngine.reset();
        FPortal.reset();
    }

    // An engine over `session` whose kinds 1 and 2 are hand-driven fakes and whose kind 3 is the portal.
    TLinuxKeyPress& MakeEngine(ISession& session) {
        // Every kind other than the portal is a fake interceptor sharing FLiving, which the
        // hand-over test reads once the portal gives up.
        TInterceptorFactory others = [this](int kind, TClientKeyPressBase& engine, IUiDispatcher& dispatcher) {
            return std::make_unique<testing::TFakeInterceptor>(engine, dispatcher, kind, FLiving);
        };
        // The portal factory receives the other kinds' factory and the kind to fall back to,
        // evdev, which the hand-over test waits for.
        FEngine = std::make_unique<TLinuxKeyPress>(session, FDispatcher,
                                                   PortalInterceptorFactory(
                                                       std::move(others), [] { return InterceptorEvdev; }, FOptions));
        return *FEngine;
    }
    // Null whenever the engine's current interceptor is not the portal one.
    TPortalKeyInterceptor* Portal() const { return dynamic_cast<TPortalKeyInterceptor*>(FEngine->Interceptor()); }
    bool Bound() const { return Portal() != nullptr && Portal()->IsBound(); }
    static void Bind(TLinuxKeyPress& engine, std::int32_t action, std::string_view params,
                     std::vector<std::uint8_t> keys) {
        auto combo = std::make_unique<TKeyCombo>();
        // Up to three keys make a combo; unused places stay NoKey, and keys past the third are
        // dropped.
        TKeyDef defs[3] = {NoKey(), NoKey(), NoKey()};
        for (std::size_t i = 0; i < keys.size() && i < 3; ++i)
            defs[i] = TKeyDef{itKeyboard, keys[i], "k"};
        combo->AssignCombo(defs[0], defs[1], defs[2], params, action);
        engine.AddCombo(std::move(combo));
    }
    std::vector<QString> BoundIds() const {
        std::vector<QString> ids;
        for (const auto& entry : FPortal->Bound)
            ids.push_back(entry.Id);
        return ids;
    }

    // Declared first so it is destroyed last, after the engine, the client's options and the fake
    // portal that use it.
    testing::TPrivateBus FBus;
    std::unique_ptr<testing::TFakePortal> FPortal;
    TPortalInterceptorOptions FOptions;
    TSerialDispatcher FDispatcher;
    int FLiving = 0;
    std::unique_ptr<TLinuxKeyPress> FEngine;
};

TEST_F(PortalHotKeysTest, push_to_talk_held_through_the_portal_makes_a_connected_client_send_for_that_stretch_only) {
    testing::TVoiceServerFixture server;
    auto speaker = server.Connect("speaker", "Lobby");
    ASSERT_TRUE(speaker);
    TClient& client = *speaker->Client;
    client.SetPushToTalk(true);
    // Offers 800 samples of silence and returns whether the client took them for sending, which it
    // does only while push-to-talk is held.
    auto store = [&client] {
        std::vector<float> silence(800, 0.0f);
        float gain = 0;
        return client.snd_StoreSoundData(silence.data(), 800, gain);
    };
    TLinuxKeyPress& engine = MakeEngine(client);
    engine.AssignPushToTalkKey(itKeyboard, RightControl);
    engine.AssignInterceptor(InterceptorPortal);
    ASSERT_EQ(engine.InterceptorKind(), InterceptorPortal);
    // Binding runs asynchronously over the bus, so the test waits until the portal interceptor
    // reports it bound.
    ASSERT_TRUE(WaitUntil([&] { return Bound(); }, WaitMs));
    ASSERT_EQ(BoundIds(), (std::vector<QString>{"push-to-talk"}));
    EXPECT_EQ(FPortal->Bound[0].Options.value("description").toString(), QStringLiteral("热键通话"));
    EXPECT_EQ(FPortal->AppIds, (std::vector<QString>{"quillback"})) << "named by its desktop entry";
    // Zero means Register reached the portal before any property query or session call.
    EXPECT_EQ(FPortal->CallsBeforeRegistering, 0) << "the registration comes before any other call";

    EXPECT_FALSE(store()) << "not held";
    FPortal->Activate("push-to-talk");
    // Activated arrives as a bus signal handled in the event loop, so the first buffers may still
    // be refused; the wait allows for that.
    EXPECT_TRUE(WaitUntil([&] { return store(); }, WaitMs)) << "held: even silence is sent";
    EXPECT_TRUE(store());
    FPortal->Deactivate("push-to-talk");
    EXPECT_TRUE(WaitUntil([&] { return !store(); }, WaitMs)) << "let go";
    EXPECT_FALSE(store());
    EXPECT_EQ(client.TalkCounter(), 1) << "one utterance";
    EXPECT_EQ(engine.InterceptorKind(), InterceptorPortal);
}

// Shortcuts that share a key: the key stays down until the last of them is let go, so that a held binding does
// not end when another one on the same key is released.
TEST_F(PortalHotKeysTest, each_bound_action_is_one_shortcut_and_reports_its_own_keys) {
    test::TFakeSession session;
    TLinuxKeyPress& engine = MakeEngine(session);
    engine.AssignPushToTalkKey(itKeyboard, RightControl);
    Bind(engine, kaNextChannel, "", {F5, F6});
    Bind(engine, kaPreviousChannel, "", {F5, F7});
    engine.AssignInterceptor(InterceptorPortal);
    ASSERT_TRUE(WaitUntil([&] { return Bound(); }, WaitMs));
    const std::vector<QString> ids = BoundIds();
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids[0], "push-to-talk");
    // Combos map to shortcut ids by their index in the order they were added, after push-to-talk
    // in first place.
    EXPECT_EQ(ids[1].toStdString(), PortalShortcutIdOfCombo(engine, 0));
    EXPECT_EQ(ids[2].toStdString(), PortalShortcutIdOfCombo(engine, 1));
    EXPECT_EQ(FPortal->Bound[2].Options.value("description").toString(), QStringLiteral("切换到上一个频道"));

    session.Calls.clear();
    FPortal->Activate("push-to-talk");
    FPortal->Activate(ids[1]);
    FPortal->Activate(ids[2]);
    // F7 going down shows that the third Activated was handled; the two before it came earlier
    // from the same connection.
    ASSERT_TRUE(WaitUntil([&] { return engine.GetKeyState(itKeyboard, F7); }, WaitMs));
    FPortal->Deactivate(ids[1]);
    ASSERT_TRUE(WaitUntil([&] { return !engine.GetKeyState(itKeyboard, F6); }, WaitMs));
    // Both combos share F5, so releasing one of them must not release it.
    EXPECT_TRUE(engine.GetKeyState(itKeyboard, F5)) << "still held by the other shortcut";
    FPortal->Deactivate(ids[2]);
    FPortal->Deactivate("push-to-talk");
    // Once RightControl is up, the Deactivated sent just before it has been handled too, so F5 and
    // F7 are checked without a wait.
    ASSERT_TRUE(WaitUntil([&] { return !engine.GetKeyState(itKeyboard, RightControl); }, WaitMs));
    EXPECT_FALSE(engine.GetKeyState(itKeyboard, F5));
    EXPECT_FALSE(engine.GetKeyState(itKeyboard, F7));
    // Each combo posts its record once, on activation; push-to-talk turns on with its activation
    // and off with its own release.
    EXPECT_EQ(session.Calls, (std::vector<std::string>{
                                 "SetPushToTalkKey(1)", "PostRecord(" + std::to_string(cb_NextChannel) + ")",
                                 "PostRecord(" + std::to_string(cb_PreviousChannel) + ")", "SetPushToTalkKey(0)"}));
}

TEST_F(PortalHotKeysTest, the_desktops_triggers_are_shown_and_follow_its_changes) {
    FPortal->HasRegistry = false; // an older portal: the registration fails, the rest goes on
    test::TFakeSession session;
    TLinuxKeyPress& engine = MakeEngine(session);
    engine.AssignPushToTalkKey(itKeyboard, RightControl);
    // Set before binding, so the BindShortcuts response already reports it.
    FPortal->Triggers["push-to-talk"] = "Ctrl+Alt+T";
    engine.AssignInterceptor(InterceptorPortal);
    ASSERT_TRUE(WaitUntil([&] { return Bound(); }, WaitMs));
    EXPECT_EQ(engine.Interceptor()->DesktopTrigger("push-to-talk"), "Ctrl+Alt+T");
    // ShortcutsChanged carries the whole bound list with the new trigger, and the interceptor must
    // refresh its copy from it.
    FPortal->ChangeTrigger("push-to-talk", "Meta+Space");
    EXPECT_TRUE(
        WaitUntil([&] { return engine.Interceptor()->DesktopTrigger("push-to-talk") == "Meta+Space"; }, WaitMs));
    EXPECT_FALSE(engine.Interceptor()->ReportsEveryKey());
}

// A change of the bindings is one new session with the whole list, however many changes it took.
TEST_F(PortalHotKeysTest, changed_bindings_are_bound_again_in_one_new_session) {
    test::TFakeSession session;
    TLinuxKeyPress& engine = MakeEngine(session);
    engine.AssignInterceptor(InterceptorPortal);
    ASSERT_TRUE(WaitUntil([&] { return Bound(); }, WaitMs));
    EXPECT_EQ(FPortal->SessionsCreated, 1);
    EXPECT_TRUE(FPortal->Bound.isEmpty());
    engine.AssignPushToTalkKey(itKeyboard, RightControl);
    Bind(engine, kaNextChannel, "", {F5});
    Bind(engine, kaPreviousChannel, "", {F6});
    // Three changes made in a row must reach the portal as one BindShortcuts with all three
    // entries, in one new session, with the old one closed.
    ASSERT_TRUE(WaitUntil([&] { return FPortal->Bound.size() == 3; }, WaitMs));
    // The portal records the list before it sends the response, so the interceptor being bound is
    // waited for separately.
    ASSERT_TRUE(WaitUntil([&] { return Bound(); }, WaitMs));
    EXPECT_EQ(FPortal->SessionsCreated, 2);
    EXPECT_EQ(FPortal->SessionsClosed, 1);

    // Other keys behind the same actions: the desktop's triggers stand, and its dialog does not come up again;
    // the new key is what an activation reports.
    engine.AssignPushToTalkKey(itKeyboard, F7);
    // A condition that never holds turns this into a 200 ms pause.
    WaitUntil([] { return false; }, 200); // nothing is to happen: time for a new session to show if one came
    EXPECT_EQ(FPortal->SessionsCreated, 2);
    FPortal->Activate("push-to-talk");
    // Activating the unchanged id now reports the newly assigned key.
    EXPECT_TRUE(WaitUntil([&] { return engine.GetKeyState(itKeyboard, F7); }, WaitMs));
    EXPECT_FALSE(engine.GetKeyState(itKeyboard, RightControl));
}

TEST_F(PortalHotKeysTest, configuring_asks_the_desktops_own_dialog_or_binds_anew) {
    for (unsigned version : {1u, 2u}) {
        SCOPED_TRACE(version);
        FPortal->Version = version;
        // The fake portal lives across both passes, so its session count is reset, and
        // ConfigureCalls is compared to its value before the call.
        FPortal->SessionsCreated = 0;
        test::TFakeSession session;
        TLinuxKeyPress& engine = MakeEngine(session);
        engine.AssignPushToTalkKey(itKeyboard, RightControl);
        engine.AssignInterceptor(InterceptorPortal);
        ASSERT_TRUE(WaitUntil([&] { return Bound(); }, WaitMs));
        const int configured = FPortal->ConfigureCalls;
        // True in both versions: at version 2 the portal's ConfigureShortcuts is called within the
        // existing session; at version 1 the hot keys are bound anew in a second session.
        EXPECT_TRUE(engine.Interceptor()->ConfigureDesktopTriggers());
        if (version >= 2) {
            EXPECT_TRUE(WaitUntil([&] { return FPortal->ConfigureCalls == configured + 1; }, WaitMs));
            EXPECT_EQ(FPortal->SessionsCreated, 1);
        } else {
            EXPECT_TRUE(WaitUntil([&] { return FPortal->SessionsCreated == 2 && Bound(); }, WaitMs))
                << "a new binding brings up the desktop's dialog";
        }
        // The engine is destroyed before this pass's session goes out of scope, and the next pass
        // builds a new one.
        FEngine.reset();
    }
}

// Whatever way the portal ends, the end is logged once and the next interceptor takes over; push-to-talk held
// through the portal ends with it.
TEST_F(PortalHotKeysTest, a_portal_that_refuses_or_goes_away_hands_over_to_the_next_interceptor) {
    struct TCase {
        const char* What;
        std::function<void(testing::TFakePortal&)> Before; // before the interceptor is made
        bool Held;                                         // push-to-talk held, then the portal goes away
        const char* Logged;
    };
    // A portal gone from the bus is logged like one without the GlobalShortcuts interface, and a
    // cancelled binding like a refused one.
    const TCase cases[] = {
        {"no GlobalShortcuts", [](auto& p) { p.OffersShortcuts = false; }, false, "offers no global shortcuts"},
        {"no portal at all", [](auto& p) { p.Vanish(); }, false, "offers no global shortcuts"},
        {"session refused", [](auto& p) { p.CreateResponse = 2; }, false, "refused a global-shortcut session"},
        {"binding refused", [](auto& p) { p.BindResponse = 2; }, false, "the desktop refused the hot keys"},
        {"binding cancelled", [](auto& p) { p.BindResponse = 1; }, false, "the desktop refused the hot keys"},
        {"gone mid-session", [](auto&) {}, true, "the desktop portal went away"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        // Each case starts with a fresh fake portal and fresh client options on the same private
        // bus, so switches set by an earlier case do not carry over.
        TearDown();
        SetUp();
        // The capture lives only for this case, so the count below sees this case's messages
        // alone.
        testing::TLogCapture log;
        test::TFakeSession session;
        TLinuxKeyPress& engine = MakeEngine(session);
        engine.AssignPushToTalkKey(itKeyboard, RightControl);
        c.Before(*FPortal);
        engine.AssignInterceptor(InterceptorPortal);
        if (c.Held) {
            ASSERT_TRUE(WaitUntil([&] { return Bound(); }, WaitMs));
            FPortal->Activate("push-to-talk");
            ASSERT_TRUE(WaitUntil([&] { return engine.GetKeyState(itKeyboard, RightControl); }, WaitMs));
            FPortal->Vanish();
        }
        // Every case ends in the hand-over to the evdev kind named as the fallback.
        ASSERT_TRUE(WaitUntil([&] { return engine.InterceptorKind() == InterceptorEvdev; }, WaitMs));
        EXPECT_FALSE(engine.GetKeyState(itKeyboard, RightControl));
        if (c.Held) {
            EXPECT_EQ(session.Calls.back(), "SetPushToTalkKey(0)") << "push-to-talk ended with the portal";
        }
        const auto messages = log.Messages();
        EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                                [&](const std::string& m) { return m.find(c.Logged) != std::string::npos; }),
                  1)
            << ::testing::PrintToString(messages);
        // FLiving carries over between cases, yet each case expects exactly 1.
        EXPECT_EQ(FLiving, 1) << "the fake evdev reader took over";
    }
}

} // namespace
} // namespace qb
