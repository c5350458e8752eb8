// The program's engine: how interceptors are chosen, made and replaced, how their reports reach the engine
// (one press and one release per held key), and the headset's buttons.

#include "base/Exception.h"
#include "tests/input/KeyPressFakes.h"
#include "tests/support/LogCapture.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace qb {
namespace {

using testing::TEngineHarness;
using testing::TErrorBoxes;
using testing::TKeySession;

// Keyboard codes used throughout: push-to-talk is bound to Shift and the whisper combo to F1, and
// only their match with the codes passed to Key and Bind matters.
constexpr int Shift = 42, F1 = 59;

// The engine collapses repeated reports: five presses of Shift give one "+" and one
// SetPushToTalkKey(1), and three releases give one "-" and one SetPushToTalkKey(0); mouse button 3
// is collapsed the same way.
TEST(KeyInterceptorTest, a_held_key_yields_one_press_and_one_release_whatever_the_repeat) {
    TEngineHarness h;
    h.Engine.AssignInterceptor(InterceptorEvdev);
    std::vector<std::string> events;
    // Logs each event the engine passes on as type/code plus a sign; the expected list shows
    // keyboard events as type 0 and mouse events as type 1.
    h.Engine.SetOnKeyEvent([&](TInputType type, std::uint8_t code, bool pressed) {
        events.push_back(std::to_string(type) + "/" + std::to_string(code) + (pressed ? "+" : "-"));
    });
    h.Engine.AssignPushToTalkKey(itKeyboard, Shift);
    // Only the calls that the key changes cause are compared, so anything logged while assigning
    // push-to-talk is dropped here.
    h.Client.Calls.clear();
    for (int i = 0; i < 5; ++i)
        h.Key(Shift, true);
    for (int i = 0; i < 3; ++i)
        h.Key(Shift, false);
    for (int i = 0; i < 4; ++i)
        h.Interceptor().MouseButtonChanged(3, true);
    h.Interceptor().MouseButtonChanged(3, false);
    h.Interceptor().MouseButtonChanged(3, false);
    EXPECT_EQ(events, (std::vector<std::string>{"0/42+", "0/42-", "1/3+", "1/3-"}));
    EXPECT_EQ(h.Client.Calls, (std::vector<std::string>{"SetPushToTalkKey(1)", "SetPushToTalkKey(0)"}));
}

// Keyboard codes outside 0..255 and the mouse buttons -1, 4 and 5 are dropped before any callback;
// the edges 255 and 0 are both reported and stored.
TEST(KeyInterceptorTest, codes_outside_the_state_arrays_are_ignored) {
    TEngineHarness h;
    h.Engine.AssignInterceptor(InterceptorEvdev);
    int events = 0;
    h.Engine.SetOnKeyEvent([&](TInputType, std::uint8_t, bool) { ++events; });
    for (int code : {-1, 256, 1000})
        h.Key(code, true);
    for (int button : {-1, 4, 5})
        h.Interceptor().MouseButtonChanged(button, true);
    EXPECT_EQ(events, 0);
    h.Key(255, true);
    h.Interceptor().MouseButtonChanged(0, true);
    EXPECT_EQ(events, 2);
    EXPECT_TRUE(h.Engine.StoredKeyState(255));
    EXPECT_TRUE(h.Engine.StoredMouseState(0));
}

// Runs the tasks on the thread that calls Pump; RunSync waits until its task has run there.
class TPumpDispatcher final : public IUiDispatcher {
public:
    // Each call takes the next ticket, queues a pointer to the caller's task and blocks until Pump
    // has finished that many tasks; tasks run in queue order, so FDone >= ticket means this one
    // has run, and the caller staying blocked keeps the pointer valid.
    void RunSync(const std::function<void()>& task) override {
        std::unique_lock lock(FLock);
        const std::uint64_t ticket = ++FQueued;
        FTasks.push_back(&task);
        FChanged.notify_all();
        // The predicate also covers a task that finishes before this thread starts waiting, and
        // spurious wakeups.
        FChanged.wait(lock, [&] { return FDone >= ticket; });
    }
    // Runs `count` tasks as they arrive.
    void Pump(int count) {
        // Each pass takes one task and drops the lock while it runs, so the reader can queue its
        // next call meanwhile and the task never runs under FLock.
        for (int i = 0; i < count; ++i) {
            std::unique_lock lock(FLock);
            FChanged.wait(lock, [&] { return !FTasks.empty(); });
            const std::function<void()>* task = FTasks.front();
            FTasks.pop_front();
            lock.unlock();
            (*task)();
            lock.lock();
            // FDone counts finished tasks; notify_all wakes every blocked RunSync, and each one
            // checks its own ticket.
            ++FDone;
            FChanged.notify_all();
        }
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<const std::function<void()>*> FTasks;
    // Both counters are read and written only under FLock.
    std::uint64_t FQueued = 0, FDone = 0;
};

// The reader thread calls the interceptor directly. The test relies on each of its five calls
// posting exactly one RunSync task: with fewer, Pump(5) would block forever, and with more,
// reader.join would. The repeats still reach the engine thread and are dropped there.
TEST(KeyInterceptorTest, changes_from_a_reader_thread_are_handled_on_the_engine_thread) {
    TKeySession client;
    TPumpDispatcher dispatcher;
    int living = 0;
    // No headset factory or action target is given here, unlike in the harness.
    TLinuxKeyPress engine(client, dispatcher, [&](int kind, TClientKeyPressBase& e, IUiDispatcher& d) {
        return std::make_unique<testing::TFakeInterceptor>(e, d, kind, living);
    });
    engine.AssignInterceptor(InterceptorXInput);
    const auto engineThread = std::this_thread::get_id();
    std::vector<std::string> events;
    engine.SetOnKeyEvent([&](TInputType, std::uint8_t code, bool pressed) {
        // Every callback must run on the thread that pumps, which is the one that built the
        // engine.
        EXPECT_EQ(std::this_thread::get_id(), engineThread);
        events.push_back(std::to_string(code) + (pressed ? "+" : "-"));
    });

    // Taken before the thread starts, so the reader never reads the engine while the test thread
    // uses it.
    TKeyInterceptorBase* interceptor = engine.Interceptor();
    std::thread reader([interceptor] {
        interceptor->KeyChanged(30, true);
        interceptor->KeyChanged(30, true); // the system's repeat
        interceptor->KeyChanged(30, true);
        interceptor->KeyChanged(30, false);
        interceptor->MouseButtonChanged(1, true);
    });
    // Pumping must come before join, because the reader stays blocked in each RunSync until its
    // task is pumped.
    dispatcher.Pump(5);
    reader.join();
    EXPECT_EQ(events, (std::vector<std::string>{"30+", "30-", "1+"}));
}

// When NextHeld is empty, the new interceptor cannot tell what is down. The engine then keeps its
// stored states: no releases, and push-to-talk and the whisper stay on. Later presses of those
// keys are repeats, and only the real releases end them.
TEST(KeyInterceptorTest, switching_interceptors_while_keys_are_held_reports_no_releases) {
    TEngineHarness h;
    h.Engine.AssignInterceptor(InterceptorEvdev);
    h.Engine.AssignPushToTalkKey(itKeyboard, Shift);
    h.Bind(kaWhisperToPlayers, "nobody", F1);
    h.Key(Shift, true);
    h.Key(F1, true);
    h.Interceptor().MouseButtonChanged(2, true);
    h.Client.Calls.clear();

    h.Engine.AssignInterceptor(InterceptorXInput);
    ASSERT_EQ(h.Made.size(), 2u);
    // Both factory calls see no living interceptor: the first because none exists yet, the second
    // because the old one was destroyed first.
    EXPECT_EQ(h.LivingAtCreation, (std::vector<int>{0, 0})) << "the old interceptor goes before the new one comes";
    EXPECT_EQ(h.Living, 1);
    EXPECT_EQ(h.Interceptor().Kind(), InterceptorXInput);
    EXPECT_TRUE(h.Client.Calls.empty()) << "nothing released";
    EXPECT_TRUE(h.Engine.GetKeyState(itKeyboard, Shift));
    EXPECT_TRUE(h.Engine.GetKeyState(itKeyboard, F1));
    EXPECT_TRUE(h.Engine.GetKeyState(itMouse, 2));

    // The new reader finds the keys down at its start: no second press.
    h.Key(Shift, true);
    h.Key(F1, true);
    EXPECT_TRUE(h.Client.Calls.empty());
    h.Key(Shift, false);
    h.Key(F1, false);
    EXPECT_EQ(h.Client.Calls, (std::vector<std::string>{"SetPushToTalkKey(0)", "SetWhisper(0)"}));
    // Whispers records each SetWhisper call; the last one must switch the whisper off.
    EXPECT_FALSE(h.Client.Whispers.back().Active);
}

// When the new interceptor reports what it found down, the engine takes that set as its key state.
// Keys that were down but are found up get their release handling. Keys found down that were never
// reported are stored without firing, so pressing them again counts as a repeat.
TEST(KeyInterceptorTest, a_switch_takes_the_key_state_the_new_reader_finds) {
    constexpr int A = 30, B = 48;
    using Log = std::vector<std::string>;
    struct TCase {
        const char* Name;
        std::vector<int> DownBefore; // reported by the old reader
        std::vector<int> FoundDown;  // by the new one at its start
        Log AtSwitch;
        std::vector<int> PressedAfter; // each pressed in turn, none released
        Log AfterPresses;
    };
    const TCase cases[] = {
        {"held through the switch: nothing reported, the combo still needs only its other key",
         {Shift, A, F1},
         {Shift, A, F1},
         {},
         {B},
         {"volume up"}},
        {"released during the switch: push-to-talk and the whisper end, the combo waits for both keys again",
         {Shift, A, F1},
         {},
         {"SetPushToTalkKey(0)", "SetWhisper(0)"},
         {B, A},
         {"volume up"}},
        {"pressed during the switch: stored without firing", {}, {A}, {}, {B}, {"volume up"}},
        {"pressed during the switch, then pressed again: a repeat", {}, {A}, {}, {A}, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TEngineHarness h;
        h.Engine.AssignInterceptor(InterceptorEvdev);
        h.Engine.AssignPushToTalkKey(itKeyboard, Shift);
        h.Bind(kaWhisperToPlayers, "nobody", F1);
        // Volume up needs both A and B; TFakeActions writes it into Client.Calls as "volume up"
        // when the second key goes down while the first is stored as down.
        h.Bind(kaVolumeUp, "", A, B);
        for (const int key : c.DownBefore)
            h.Key(key, true);
        h.Client.Calls.clear();

        // Keys is a set indexed by key code, so each found key sets its own position.
        THeldInput found;
        for (const int key : c.FoundDown)
            found.Keys.set(static_cast<std::size_t>(key));
        h.NextHeld = found;
        h.Engine.AssignInterceptor(InterceptorXInput);
        EXPECT_EQ(h.Client.Calls, c.AtSwitch);
        // After the switch, the stored state of each of the four keys must equal the found set,
        // whatever was down before it.
        for (const int key : {Shift, A, B, F1}) {
            const bool down = std::find(c.FoundDown.begin(), c.FoundDown.end(), key) != c.FoundDown.end();
            EXPECT_EQ(h.Engine.GetKeyState(itKeyboard, static_cast<std::uint8_t>(key)), down) << key;
        }

        h.Client.Calls.clear();
        for (const int key : c.PressedAfter)
            h.Key(key, true);
        EXPECT_EQ(h.Client.Calls, c.AfterPresses);
    }
}

// Mouse buttons follow the found set as well: button 1 was down but is found up, so one release
// event is posted, while button 2 is found down and stays down without a new event.
TEST(KeyInterceptorTest, a_switch_releases_a_mouse_button_the_new_reader_finds_up) {
    TEngineHarness h;
    h.Engine.AssignInterceptor(InterceptorEvdev);
    std::vector<std::string> events;
    h.Engine.SetOnKeyEvent([&](TInputType type, std::uint8_t code, bool pressed) {
        events.push_back(std::to_string(type) + "/" + std::to_string(code) + (pressed ? "+" : "-"));
    });
    h.Interceptor().MouseButtonChanged(1, true);
    h.Interceptor().MouseButtonChanged(2, true);
    // Cleared so that only the events the switch causes are compared.
    events.clear();

    THeldInput found;
    found.Buttons.set(2);
    h.NextHeld = found;
    h.Engine.AssignInterceptor(InterceptorXInput);
    EXPECT_EQ(events, (std::vector<std::string>{std::to_string(itMouse) + "/1-"}));
    EXPECT_FALSE(h.Engine.GetKeyState(itMouse, 1));
    EXPECT_TRUE(h.Engine.GetKeyState(itMouse, 2));
}

// Only kinds 1 to 3 are made. For any other kind the old interceptor is still destroyed, and Made
// staying at one entry shows the factory is not even called.
TEST(KeyInterceptorTest, only_kinds_1_to_3_make_an_interceptor) {
    struct Case {
        int Kind;
        bool Made;
    } cases[] = {{1, true}, {2, true}, {3, true}, {0, false}, {4, false}, {-1, false}};
    for (const Case& c : cases) {
        TEngineHarness h;
        h.Engine.AssignInterceptor(InterceptorEvdev);
        h.Engine.AssignInterceptor(c.Kind);
        EXPECT_EQ(h.Engine.HasInterceptor(), c.Made) << c.Kind;
        EXPECT_EQ(h.Living, c.Made ? 1 : 0) << c.Kind << ": the old one is freed in any case";
        EXPECT_EQ(h.Made.size(), c.Made ? 2u : 1u) << c.Kind;
        if (c.Made) {
            EXPECT_EQ(h.Interceptor().Kind(), c.Kind);
        }
    }
}

// Whatever the factory throws, EKeyBinding or another std::exception, AssignInterceptor catches
// it. The old interceptor is already gone, a warning naming the exception type and message is
// logged, and the message alone goes to the error reporter. With no interceptor, key names fall
// back to "Unknown key".
TEST(KeyInterceptorTest, a_failing_interceptor_is_logged_and_reported_and_leaves_none) {
    struct Case {
        std::function<void()> Raise;
        const char* Logged;
        const char* Reported;
    } cases[] = {
        {[] { throw EKeyBinding("Permission denied on /dev/input/event3"); },
         "WARNING,All,TWindowsKeyPress.AssignInterceptor,Exception EKeyBinding: Permission denied on /dev/input/event3",
         "Permission denied on /dev/input/event3"},
        {[] { throw std::runtime_error("Cannot open display"); },
         "WARNING,All,TWindowsKeyPress.AssignInterceptor,Exception std::exception: Cannot open display",
         "Cannot open display"},
    };
    for (const Case& c : cases) {
        TKeySession client;
        TSerialDispatcher dispatcher;
        int living = 0;
        // The first assign succeeds, so the failing one starts with an interceptor that must be
        // freed.
        bool fail = false;
        TLinuxKeyPress engine(client, dispatcher, [&](int kind, TClientKeyPressBase& e, IUiDispatcher& d) {
            if (fail) c.Raise();
            return std::make_unique<testing::TFakeInterceptor>(e, d, kind, living);
        });
        engine.AssignInterceptor(InterceptorXInput);
        ASSERT_TRUE(engine.HasInterceptor());

        // Both captures start after the first assign, so they hold only the failing call's output;
        // TErrorBoxes puts the previous reporter back at the end of the scope.
        testing::TLogCapture log;
        TErrorBoxes boxes;
        fail = true;
        engine.AssignInterceptor(InterceptorEvdev);
        EXPECT_FALSE(engine.HasInterceptor());
        EXPECT_EQ(living, 0);
        EXPECT_EQ(log.LastMessage(), c.Logged);
        EXPECT_EQ(boxes.Messages, std::vector<std::string>{c.Reported});
        EXPECT_EQ(engine.GetKeyName(itKeyboard, 30), "Unknown key");
    }
}

// A factory that returns null, or no factory at all, leaves no interceptor and raises no error
// message.
TEST(KeyInterceptorTest, a_factory_that_makes_nothing_leaves_no_interceptor_quietly) {
    TKeySession client;
    TSerialDispatcher dispatcher;
    TLinuxKeyPress engine(client, dispatcher, [](int, TClientKeyPressBase&, IUiDispatcher&) {
        return std::unique_ptr<TKeyInterceptorBase>();
    });
    TErrorBoxes boxes;
    engine.AssignInterceptor(InterceptorEvdev);
    EXPECT_FALSE(engine.HasInterceptor());
    EXPECT_TRUE(boxes.Messages.empty());

    TLinuxKeyPress withoutFactory(client, dispatcher, {});
    withoutFactory.AssignInterceptor(InterceptorEvdev);
    EXPECT_FALSE(withoutFactory.HasInterceptor());
}

// ---- The headset ----

class TFakeHeadset final : public IHeadset {
public:
    // Every entry is logged as "gv<serial>", so the serial shows which opening an entry came from.
    TFakeHeadset(int serial, std::vector<std::string>& log, THeadsetButtonHandler onButton)
        : FSerial(serial), FLog(log), FOnButton(std::move(onButton)) {}
    ~TFakeHeadset() override { FLog.push_back(Name() + " closed"); }
    std::uint8_t ButtonBits() const override { return FBits; }
    void SetLights(std::uint8_t bits) override { FLog.push_back(Name() + " lights " + std::to_string(bits)); }
    void SetPcControl(bool on) override {
        FLog.push_back(Name() + (on ? " pc on" : " pc off"));
        // The call is logged before it may throw, so a failing pc on still shows up, as "gv2 pc
        // on" does in the failing-open test.
        if (on ? FailPcOn : FailPcOff) throw std::runtime_error("device gone");
    }
    // An input report: the reader compares with its last bits and calls back per changed button.
    void Report(std::uint8_t bits) {
        const std::uint8_t old = FBits;
        FBits = bits;
        // Only buttons 0..6 are checked, and the XOR picks out the changed bits: old 0b101 and new
        // 0b100 differ only in bit 0, so button 0 is reported as released.
        for (int button = 0; button < 7; ++button)
            if (((old ^ bits) >> button) & 1) FOnButton(button, (bits >> button) & 1);
    }
    // What a reader would pass on if it repeated a button's state.
    void Repeat(int button, bool pressed) { FOnButton(button, pressed); }
    bool FailPcOn = false;
    bool FailPcOff = false;

private:
    std::string Name() const { return "gv" + std::to_string(FSerial); }
    int FSerial;
    std::vector<std::string>& FLog;
    THeadsetButtonHandler FOnButton;
    std::uint8_t FBits = 0;
};

class HeadsetTest : public ::testing::Test {
protected:
    HeadsetTest()
        : FActions(FClient.Calls),
          FEngine(
              FClient, FDispatcher, {},
              [this](THeadsetButtonHandler onButton) -> std::unique_ptr<IHeadset> {
                  ++FOpened;
                  // Thrown before any headset exists, so nothing is closed, but FOpened is already
                  // 1 and the next headset is gv2.
                  if (FFailOpen) throw std::runtime_error("hidapi missing");
                  auto headset = std::make_unique<TFakeHeadset>(FOpened, FClient.Calls, std::move(onButton));
                  headset->FailPcOn = FFailPcOn;
                  FHeadset = headset.get();
                  return headset;
              },
              &FActions) {}

    void BindButton(std::int32_t action, std::uint8_t button) {
        auto combo = std::make_unique<TKeyCombo>();
        // A single headset button; the other two slots are empty.
        combo->AssignCombo(TKeyDef{itGameVoice, button, "GV_" + std::to_string(button)}, NoKey("无"), NoKey("无"), "",
                           action);
        FEngine.AddCombo(std::move(combo));
    }

    int FOpened = 0;
    bool FFailOpen = false;
    bool FFailPcOn = false;
    TFakeHeadset* FHeadset = nullptr;
    TKeySession FClient;
    testing::TFakeActions FActions;
    TSerialDispatcher FDispatcher;
    TLinuxKeyPress FEngine;
};

// For each changed button the engine first sets the lights to the current bits and then acts.
// 0b101 gives "lights 5" before push-to-talk on button 0 and again before the record from button
// 2. Going to 0b100 changes only button 0: "lights 4", then push-to-talk off.
TEST_F(HeadsetTest, buttons_light_up_and_work_as_keys) {
    BindButton(kaNextChannel, 2);
    FEngine.AssignPushToTalkKey(itGameVoice, 0);
    FEngine.SetGameVoiceSupport(true);
    ASSERT_TRUE(FEngine.HasGameVoice());
    ASSERT_EQ(FEngine.GameVoice(), FHeadset);
    FClient.Calls.clear();

    FHeadset->Report(0b0000101);
    EXPECT_EQ(FClient.Calls,
              (std::vector<std::string>{"gv1 lights 5", "SetPushToTalkKey(1)", "gv1 lights 5", "PostRecord(44)"}));
    EXPECT_TRUE(FEngine.GetKeyState(itGameVoice, 0));
    EXPECT_TRUE(FEngine.GetKeyState(itGameVoice, 2));
    EXPECT_FALSE(FEngine.GetKeyState(itGameVoice, 1));

    FClient.Calls.clear();
    // A repeat of the already-down button 2 and a report of button 9 change nothing, not even the
    // lights.
    FHeadset->Repeat(2, true);
    FHeadset->Repeat(9, true);
    EXPECT_TRUE(FClient.Calls.empty()) << "an unchanged or unknown button does nothing";

    FHeadset->Report(0b0000100);
    EXPECT_EQ(FClient.Calls, (std::vector<std::string>{"gv1 lights 4", "SetPushToTalkKey(0)"}));
}

// Turning support on while a reader is open keeps it. Off turns pc control off and then destroys
// the reader, and a second off does nothing. On again opens a new reader, gv2, and the earlier
// binding still works through it.
TEST_F(HeadsetTest, on_off_on_gives_a_working_reader_and_on_while_open_keeps_it) {
    BindButton(kaVolumeUp, 3);
    FClient.Calls.clear();
    FEngine.SetGameVoiceSupport(true);
    FEngine.SetGameVoiceSupport(true);
    EXPECT_EQ(FOpened, 1) << "an open reader stays";
    // Opening logs only pc on, with no lights.
    EXPECT_EQ(FClient.Calls, (std::vector<std::string>{"gv1 pc on"}));

    FEngine.SetGameVoiceSupport(false);
    EXPECT_FALSE(FEngine.HasGameVoice());
    EXPECT_EQ(FClient.Calls, (std::vector<std::string>{"gv1 pc on", "gv1 pc off", "gv1 closed"}));
    FEngine.SetGameVoiceSupport(false);
    EXPECT_EQ(FClient.Calls.size(), 3u);

    FEngine.SetGameVoiceSupport(true);
    ASSERT_TRUE(FEngine.HasGameVoice());
    EXPECT_EQ(FOpened, 2);
    FClient.Calls.clear();
    FHeadset->Report(0b0001000);
    EXPECT_EQ(FClient.Calls, (std::vector<std::string>{"gv2 lights 8", "volume up"}));
}

// Neither a failing open nor a failing pc on leaves a reader or shows an error message; the reader
// whose pc on failed is destroyed.
TEST_F(HeadsetTest, a_reader_that_cannot_open_leaves_none_and_says_nothing) {
    TErrorBoxes boxes;
    FFailOpen = true;
    FEngine.SetGameVoiceSupport(true);
    EXPECT_FALSE(FEngine.HasGameVoice());
    FFailOpen = false;
    FFailPcOn = true;
    FEngine.SetGameVoiceSupport(true);
    EXPECT_FALSE(FEngine.HasGameVoice());
    EXPECT_EQ(FClient.Calls, (std::vector<std::string>{"gv2 pc on", "gv2 closed"}));
    EXPECT_TRUE(boxes.Messages.empty());
}

// Even when SetPcControl(false) throws, the headset is destroyed and none remains.
TEST_F(HeadsetTest, errors_while_closing_are_ignored) {
    FEngine.SetGameVoiceSupport(true);
    FHeadset->FailPcOff = true;
    FEngine.SetGameVoiceSupport(false);
    EXPECT_FALSE(FEngine.HasGameVoice());
    EXPECT_EQ(FClient.Calls.back(), "gv1 closed");
}

// The engine's destructor turns pc control off and closes the headset. A separate engine with its
// own log is used; the fixture's engine never opens one here.
TEST_F(HeadsetTest, the_engine_hands_the_lights_back_when_it_goes) {
    std::vector<std::string> log;
    {
        TSerialDispatcher dispatcher;
        TLinuxKeyPress engine(FClient, dispatcher, {}, [&](THeadsetButtonHandler onButton) {
            return std::make_unique<TFakeHeadset>(7, log, std::move(onButton));
        });
        engine.SetGameVoiceSupport(true);
    }
    EXPECT_EQ(log, (std::vector<std::string>{"gv7 pc on", "gv7 pc off", "gv7 closed"}));
}

// Buttons 0..6 have fixed names, and 7 and above are "Unknown key". Keyboard names come from the
// interceptor, so with none they are unknown too, and itNone gets the empty-slot label that
// BindButton also uses.
TEST_F(HeadsetTest, button_names_and_states) {
    const char* names[] = {"GV_ALL", "GV_TEAM", "GV_1", "GV_2", "GV_3", "GV_4", "GV_COMMAND", "Unknown key"};
    for (std::uint8_t button = 0; button < 8; ++button)
        EXPECT_EQ(FEngine.GetKeyName(itGameVoice, button), names[button]);
    EXPECT_EQ(FEngine.GetKeyName(itGameVoice, 255), "Unknown key");
    EXPECT_EQ(FEngine.GetKeyName(itKeyboard, 1), "Unknown key") << "no interceptor";
    EXPECT_EQ(FEngine.GetKeyName(itNone, 1), "无");

    // Calls the button path directly. States are stored per input type, so headset button 6 being
    // down says nothing about keyboard or mouse code 6.
    FEngine.GameVoiceButton(6, true);
    EXPECT_TRUE(FEngine.GetKeyState(itGameVoice, 6));
    EXPECT_FALSE(FEngine.GetKeyState(itGameVoice, 7));
    EXPECT_FALSE(FEngine.GetKeyState(itKeyboard, 6)) << "the headset has its own states";
    EXPECT_FALSE(FEngine.GetKeyState(itMouse, 6));
}

} // namespace
} // namespace qb
