/*
 * Checks the X input reader in two layers. TRawInputFilter is fed X key and button codes directly,
 * to see how presses become engine codes and how duplicates are dropped. TXInputReader runs
 * against a private Xvfb server that xdotool drives. A TRecorder collects the callbacks, which may
 * come from the reader's thread, and WaitFor blocks until the expected number have arrived. The
 * server starts once for the suite and every fixture test shares it, so the layout test puts back
 * the key it changes. Each test gets its own lock file under a per-process folder.
 */
#include "input/XInputReader.h"

#include "input/KeyCodes.h"
#include "platform/InstanceLock.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/Xvfb.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <initializer_list>
#include <linux/input-event-codes.h>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Last: Xlib's macros (None, Bool, Status) break gtest's headers.
// clang-format off
#include <X11/Xlib.h>
#include <X11/keysym.h>
// clang-format on

extern char** environ;

namespace qb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::OnPath;
using testing::RunOnDisplay;
using testing::TScopedEnv;
using testing::TXvfb;

// One callback as the reader delivered it.
struct TReport {
    char Kind; // 'k' key, 'b' button
    int Code;
    bool Pressed;
    friend bool operator==(const TReport&, const TReport&) = default;
};

// Lets gtest print a report as kind, code and + or -, e.g. k157+, so a failed comparison of lists
// is readable.
void PrintTo(const TReport& r, std::ostream* os) {
    *os << r.Kind << r.Code << (r.Pressed ? "+" : "-");
}

TReport Key(int code, bool pressed) {
    return {'k', code, pressed};
}
TReport Button(int code, bool pressed) {
    return {'b', code, pressed};
}

// Collects the callbacks of any thread.
class TRecorder {
public:
    // The returned callbacks capture this, so the recorder must outlive whatever calls them; in
    // the fixture it is a member, destroyed after the reader that is local to each test body.
    TKeyCallback OnKey() {
        return [this](int code, bool pressed) { Add(Key(code, pressed)); };
    }
    TButtonCallback OnButton() {
        return [this](int code, bool pressed) { Add(Button(code, pressed)); };
    }
    // The reports once there are at least `count`, or what came within the time-out.
    std::vector<TReport> WaitFor(std::size_t count, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(FLock);
        // wait_for with a predicate also returns on time-out, so callers compare the whole list
        // rather than trusting the count; a count of 0 makes the predicate true at once.
        FChanged.wait_for(lock, timeout, [&] { return FReports.size() >= count; });
        return FReports;
    }

private:
    // Appends under the lock, then notifies after releasing it, so a woken waiter can take the
    // lock straight away.
    void Add(const TReport& report) {
        {
            std::lock_guard lock(FLock);
            FReports.push_back(report);
        }
        FChanged.notify_all();
    }

    std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<TReport> FReports;
};

// ---- The press/release tracking, without a server ----

struct TRawInput {
    char Kind; // 'k' X key code, 'b' X button
    int Code;
    bool Pressed;
};

// The X server numbers evdev keys as the Linux code plus 8, so KEY_A (30) is X key 38.
int XKeyOf(int linuxCode) {
    return linuxCode + 8;
}
std::string XKey(int linuxCode) {
    return std::to_string(XKeyOf(linuxCode));
}

// A Linux key code the engine has no code for.
int LinuxKeyWithoutKeyCode() {
    // Linux codes 1 to 247 map to X codes 9 to 255, the top of the X range; -1 means every one has
    // an engine code, which the caller's ASSERT_GT rejects.
    for (int code = 1; code < 248; ++code)
        if (LinuxKeyToKeyCode(code) < 0) return code;
    return -1;
}

// Each case feeds a fresh filter. Repeated presses of a held key and releases of keys never
// pressed are dropped. Right control, keypad enter and A come out as 157, 156 and 30. X buttons 1,
// 3 and 2 become 0, 1 and 2, and wheel, extra and zero buttons give nothing.
TEST(RawInputFilter, reports_each_change_of_a_key_or_button_once) {
    const int orphan = LinuxKeyWithoutKeyCode();
    ASSERT_GT(orphan, 0);
    struct TCase {
        const char* Name;
        std::vector<TRawInput> Input;
        std::vector<TReport> Expected;
    };
    const TCase cases[] = {
        {"right control with repeats",
         {{'k', XKeyOf(KEY_RIGHTCTRL), true},
          {'k', XKeyOf(KEY_RIGHTCTRL), true},
          {'k', XKeyOf(KEY_RIGHTCTRL), true},
          {'k', XKeyOf(KEY_RIGHTCTRL), false}},
         {Key(157, true), Key(157, false)}},
        {"keypad enter",
         {{'k', XKeyOf(KEY_KPENTER), true}, {'k', XKeyOf(KEY_KPENTER), false}},
         {Key(156, true), Key(156, false)}},
        {"a letter", {{'k', XKeyOf(KEY_A), true}, {'k', XKeyOf(KEY_A), false}}, {Key(30, true), Key(30, false)}},
        {"release without press, double release",
         {{'k', XKeyOf(KEY_A), false},
          {'k', XKeyOf(KEY_B), true},
          {'k', XKeyOf(KEY_B), false},
          {'k', XKeyOf(KEY_B), false}},
         {Key(48, true), Key(48, false)}},
        {"overlapping keys",
         {{'k', XKeyOf(KEY_A), true},
          {'k', XKeyOf(KEY_B), true},
          {'k', XKeyOf(KEY_A), true},
          {'k', XKeyOf(KEY_A), false},
          {'k', XKeyOf(KEY_B), false}},
         {Key(30, true), Key(48, true), Key(30, false), Key(48, false)}},
        {"key codes outside the X range or without an engine code",
         {{'k', 0, true}, {'k', 7, true}, {'k', 256, true}, {'k', -1, true}, {'k', XKeyOf(orphan), true}},
         {}},
        {"left, right, middle",
         {{'b', 1, true}, {'b', 1, false}, {'b', 3, true}, {'b', 3, false}, {'b', 2, true}, {'b', 2, false}},
         {Button(0, true), Button(0, false), Button(1, true), Button(1, false), Button(2, true), Button(2, false)}},
        {"wheel and extra buttons",
         {{'b', 4, true},
          {'b', 4, false},
          {'b', 5, true},
          {'b', 6, true},
          {'b', 7, true},
          {'b', 8, true},
          {'b', 0, true}},
         {}},
        {"held button",
         {{'b', 3, true}, {'b', 3, true}, {'b', 3, false}, {'b', 3, false}},
         {Button(1, true), Button(1, false)}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TRecorder recorder;
        TRawInputFilter filter(recorder.OnKey(), recorder.OnButton());
        for (const TRawInput& in : c.Input)
            in.Kind == 'k' ? filter.RawKey(in.Code, in.Pressed) : filter.RawButton(in.Code, in.Pressed);
        // A count of 0 and no time-out takes what is recorded so far, so the expected lists can
        // only match if the filter calls back before RawKey or RawButton returns.
        EXPECT_EQ(recorder.WaitFor(0, 0ms), c.Expected);
    }
}

// Null callbacks are allowed; feeding input must then simply not throw.
TEST(RawInputFilter, works_without_callbacks) {
    TRawInputFilter filter(nullptr, nullptr);
    EXPECT_NO_THROW(filter.RawKey(XKeyOf(KEY_A), true));
    EXPECT_NO_THROW(filter.RawButton(1, true));
}

// Only engine buttons 0 to 2 have names; anything else, negatives included, is "Unknown key".
TEST(XInputReaderNames, mouse_buttons_0_to_2_only) {
    const std::pair<int, const char*> cases[] = {
        {0, "Mouse btn 0"}, {1, "Mouse btn 1"}, {2, "Mouse btn 2"}, {3, "Unknown key"}, {-1, "Unknown key"}};
    for (const auto& [button, name] : cases)
        EXPECT_EQ(TXInputReader::ButtonName(button), name) << button;
}

// ---- Against a private X server ----

class XInputReaderTest : public ::testing::Test {
protected:
    // Runs once for all fixture tests. A missing tool is recorded in FMissing so that each test
    // skips. A failed server start leaves FServer empty with FWhy saying why, so that each test
    // fails.
    static void SetUpTestSuite() {
        if (!OnPath("xdotool")) {
            FMissing = "xdotool is not installed";
        } else if (!TXvfb::Installed()) {
            FMissing = "Xvfb is not installed";
        } else {
            FServer = TXvfb::Start(FWhy);
        }
    }
    static void TearDownTestSuite() { FServer.reset(); }

    // The folder name carries the pid, so separate test processes don't share a lock file.
    void SetUp() override {
        if (!FMissing.empty()) GTEST_SKIP() << FMissing;
        ASSERT_TRUE(FServer) << FWhy;
        FDir = fs::temp_directory_path() / ("qb-xinput-" + std::to_string(::getpid()));
        fs::create_directories(FDir);
    }
    void TearDown() override {
        if (!FDir.empty()) fs::remove_all(FDir);
    }

    // Points the reader at the private server and at a lock file inside the test's folder, so it
    // does not contend with a lock kept elsewhere.
    TXInputReaderOptions Options() const { return {FServer->Display(), FDir / "hook.lock"}; }

    std::unique_ptr<TXInputReader> Reader() {
        return std::make_unique<TXInputReader>(FRecorder.OnKey(), FRecorder.OnButton(), Options());
    }

    // The joined command line is only for the failure message; xdotool runs against the private
    // server's display and must exit with 0.
    void Xdotool(std::initializer_list<std::string> args) {
        std::vector<std::string> all{"xdotool"};
        all.insert(all.end(), args);
        std::string line;
        for (const std::string& a : all)
            line += a + " ";
        ASSERT_EQ(RunOnDisplay(FServer->Display(), all), 0) << line;
    }

    // Changes what X key code `code` produces, through a connection of the test's own.
    void SetKeySym(int code, KeySym sym) {
        ::Display* d = XOpenDisplay(FServer->Display().c_str());
        ASSERT_NE(d, nullptr);
        // Sets one keysym per code, for a single code starting at `code`.
        XChangeKeyboardMapping(d, code, 1, &sym, 1);
        // XSync makes the server apply the change before the connection closes, so the reader can
        // see it afterwards.
        XSync(d, False);
        XCloseDisplay(d);
    }

    // As `xset r on|off` does, for the core keyboard.
    void SetAutoRepeat(bool on) {
        ::Display* d = XOpenDisplay(FServer->Display().c_str());
        ASSERT_NE(d, nullptr);
        // Auto-repeat is a server setting, so it stays as set for later tests on the shared
        // server.
        on ? XAutoRepeatOn(d) : XAutoRepeatOff(d);
        XSync(d, False);
        XCloseDisplay(d);
    }

    // Polls until the reader reports `want`; returning the last name read lets a time-out show
    // what was there instead.
    static std::string WaitForName(const TXInputReader& reader, int keyCode, const std::string& want) {
        std::string name;
        testing::WaitUntil([&] { return (name = reader.KeyName(keyCode)) == want; });
        return name;
    }

    // Shared by all tests of the suite: created in SetUpTestSuite and destroyed in
    // TearDownTestSuite.
    static std::unique_ptr<TXvfb> FServer;
    static std::string FWhy;
    static std::string FMissing;
    fs::path FDir;
    TRecorder FRecorder;
};

std::unique_ptr<TXvfb> XInputReaderTest::FServer;
std::string XInputReaderTest::FWhy;
std::string XInputReaderTest::FMissing;

TEST_F(XInputReaderTest, keys_arrive_as_engine_key_codes) {
    auto reader = Reader();
    // By X key code: for a modifier keysym xdotool also presses the modifier's first key.
    Xdotool({"key", "--delay", "0", XKey(KEY_RIGHTCTRL), XKey(KEY_KPENTER), XKey(KEY_A)});
    // xdotool's key command presses and releases each key in turn, so presses and releases
    // alternate.
    const std::vector<TReport> expected{Key(157, true),  Key(157, false), Key(156, true),
                                        Key(156, false), Key(30, true),   Key(30, false)};
    EXPECT_EQ(FRecorder.WaitFor(expected.size()), expected);
}

// Clicks 4 and 5 are wheel steps and give nothing, so only 1, 3 and 2 appear, as 0, 1 and 2.
TEST_F(XInputReaderTest, left_right_middle_buttons_arrive_as_0_1_2_and_the_wheel_is_ignored) {
    auto reader = Reader();
    Xdotool({"click", "4", "click", "1", "click", "5", "click", "3", "click", "2"});
    const std::vector<TReport> expected{Button(0, true),  Button(0, false), Button(1, true),
                                        Button(1, false), Button(2, true),  Button(2, false)};
    EXPECT_EQ(FRecorder.WaitFor(expected.size()), expected);
}

TEST_F(XInputReaderTest, a_held_key_is_pressed_once) {
    auto reader = Reader();
    // With auto-repeat on, holding the key past the delay can make the server send repeated
    // presses, which must be swallowed.
    SetAutoRepeat(true);
    // Presses again while held, then held past the auto-repeat delay; "a" marks the end.
    Xdotool({"keydown", XKey(KEY_RIGHTCTRL), "keydown", XKey(KEY_RIGHTCTRL), "keydown", XKey(KEY_RIGHTCTRL)});
    std::this_thread::sleep_for(1s);
    Xdotool({"keyup", XKey(KEY_RIGHTCTRL), "key", XKey(KEY_A)});
    // The trailing A comes last, so once it is recorded any stray repeat of 157 would already be
    // in the list before it.
    const std::vector<TReport> expected{Key(157, true), Key(157, false), Key(30, true), Key(30, false)};
    EXPECT_EQ(FRecorder.WaitFor(expected.size()), expected);
}

TEST_F(XInputReaderTest, what_is_held_at_the_start_is_known_and_only_its_release_is_reported) {
    // Pressed before the reader exists, so the reader can only learn of them from the server's
    // state when it starts.
    Xdotool({"keydown", XKey(KEY_RIGHTCTRL), "mousedown", "3"});
    auto reader = Reader();
    THeldInput expectedHeld;
    // Held keys and buttons are indexed by engine code: 157 for right control and 1 for X button
    // 3.
    expectedHeld.Keys.set(157);
    expectedHeld.Buttons.set(1);
    EXPECT_EQ(reader->HeldAtStart().Keys, expectedHeld.Keys);
    EXPECT_EQ(reader->HeldAtStart().Buttons, expectedHeld.Buttons);
    // Pressed again while held: still no press; "a" marks the end.
    Xdotool({"keydown", XKey(KEY_RIGHTCTRL), "keyup", XKey(KEY_RIGHTCTRL), "mouseup", "3", "key", XKey(KEY_A)});
    // Only the releases of what was held at the start are reported, each without a matching press.
    const std::vector<TReport> expected{Key(157, false), Button(1, false), Key(30, true), Key(30, false)};
    EXPECT_EQ(FRecorder.WaitFor(expected.size()), expected);
}

TEST_F(XInputReaderTest, names_come_from_the_keyboard_layout) {
    auto reader = Reader();
    // Codes with no key, 0 and 256 here, are named "Unknown key".
    const std::pair<int, const char*> cases[] = {{157, "Control_R"}, {156, "KP_Enter"},  {30, "a"},
                                                 {29, "Control_L"},  {0, "Unknown key"}, {256, "Unknown key"}};
    for (const auto& [code, name] : cases)
        EXPECT_EQ(reader->KeyName(code), name) << code;
}

TEST_F(XInputReaderTest, names_follow_a_layout_change) {
    auto reader = Reader();
    // The reader is asked by engine code while the server is changed by X code, hence the two
    // conversions of the same Linux key.
    const int f13 = LinuxKeyToKeyCode(KEY_F13);
    const std::string original = reader->KeyName(f13);
    const KeySym originalSym = XStringToKeysym(original.c_str());
    // The original name must parse back to a keysym, or the mapping could not be restored for
    // later tests on the shared server.
    ASSERT_NE(originalSym, static_cast<KeySym>(NoSymbol)) << original;
    SetKeySym(XKeyOf(KEY_F13), XK_Greek_alpha);
    EXPECT_EQ(WaitForName(*reader, f13, "Greek_alpha"), "Greek_alpha");
    // Restores the key; waiting for the old name also shows that the reader follows a second
    // change.
    SetKeySym(XKeyOf(KEY_F13), originalSym);
    EXPECT_EQ(WaitForName(*reader, f13, original), original);
}

TEST_F(XInputReaderTest, a_second_reader_of_the_user_is_refused) {
    auto reader = Reader();
    try {
        // Uses the same lock file as the first reader, so construction must throw.
        TXInputReader second(nullptr, nullptr, Options());
        ADD_FAILURE() << "a second reader started";
    } catch (const EAlreadyRunning& e) {
        EXPECT_STREQ(e.what(), "Program is already running");
    }
    // The first one still works.
    Xdotool({"key", XKey(KEY_A)});
    const std::vector<TReport> expected{Key(30, true), Key(30, false)};
    EXPECT_EQ(FRecorder.WaitFor(expected.size()), expected);
}

TEST_F(XInputReaderTest, without_a_display_construction_fails_and_leaves_the_lock_free) {
    struct TCase {
        std::string Display;
        const char* Unset; // environment variable cleared for the case
        const char* MessagePart;
    };
    // Searches upward from 9000 for a display number with no X socket, so that opening it fails.
    int unused = 9000;
    while (fs::exists("/tmp/.X11-unix/X" + std::to_string(unused)))
        ++unused;
    const TCase cases[] = {
        {":" + std::to_string(unused), nullptr, "Cannot open the X display"},
        {"", "DISPLAY", "DISPLAY is not set"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.MessagePart);
        std::optional<TScopedEnv> unset;
        // Clears the variable only for the case that names one, until the end of this iteration.
        if (c.Unset != nullptr) unset.emplace(c.Unset, std::nullopt);
        TXInputReaderOptions options = Options();
        options.Display = c.Display;
        try {
            TXInputReader reader(nullptr, nullptr, options);
            ADD_FAILURE() << "constructed";
        } catch (const EXInputError& e) {
            EXPECT_NE(std::string(e.what()).find(c.MessagePart), std::string::npos) << e.what();
            // The message must also name the display that was tried.
            EXPECT_NE(std::string(e.what()).find(c.Display), std::string::npos) << e.what();
        }
        // Taking the lock afterwards shows that a failed construction released it.
        EXPECT_NO_THROW(TInstanceLock lock(options.LockFile));
    }
}

TEST_F(XInputReaderTest, losing_the_server_stops_the_reader_but_not_the_program) {
    std::string why;
    // A second server of this test's own, so killing it leaves the shared one for later tests.
    auto server = TXvfb::Start(why);
    ASSERT_TRUE(server) << why;
    TXInputReaderOptions options = Options();
    options.Display = server->Display();
    auto reader = std::make_unique<TXInputReader>(FRecorder.OnKey(), FRecorder.OnButton(), options);
    EXPECT_TRUE(reader->Connected());
    server->Kill();
    // The reader has to notice the loss by itself; WaitUntil polls until Connected turns false.
    EXPECT_TRUE(testing::WaitUntil([&] { return !reader->Connected(); }));
    EXPECT_EQ(reader->KeyName(30), "a"); // names stay as they were
    // Destroying a disconnected reader must still release the lock, which the next line checks.
    reader.reset();
    EXPECT_NO_THROW(TInstanceLock lock(options.LockFile));
}

} // namespace
} // namespace qb
