#include "input/EvdevDevices.h"
#include "input/EvdevEventReader.h"
#include "input/EvdevReaderThread.h"
#include "platform/UniqueFd.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Unprivileged.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace qb {
namespace {

namespace fs = std::filesystem;

input_event Event(int type, int code, int value) {
    input_event e{};
    e.type = static_cast<unsigned short>(type);
    e.code = static_cast<unsigned short>(code);
    e.value = value;
    return e;
}
input_event Key(int code, int value) {
    return Event(EV_KEY, code, value);
}
input_event Syn(int code = SYN_REPORT) {
    return Event(EV_SYN, code, 0);
}

std::vector<unsigned char> Bytes(const std::vector<input_event>& events) {
    std::vector<unsigned char> bytes(events.size() * sizeof(input_event));
    for (std::size_t i = 0; i < events.size(); ++i)
        std::memcpy(bytes.data() + i * sizeof(input_event), &events[i], sizeof(input_event));
    return bytes;
}

void WriteAll(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        ASSERT_GT(n, 0) << std::strerror(errno);
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}
void WriteEvents(int fd, const std::vector<input_event>& events) {
    const auto bytes = Bytes(events);
    WriteAll(fd, bytes.data(), bytes.size());
}

struct TPipe {
    TUniqueFd Read;
    TUniqueFd Write;
};
TPipe MakePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    TPipe p{TUniqueFd(fds[0]), TUniqueFd(fds[1])};
    ::fcntl(p.Read.Get(), F_SETFL, O_NONBLOCK);
    return p;
}

// One reported change: 'k' keyboard key code or 'm' mouse button.
struct TChange {
    char Kind;
    int Code;
    bool Pressed;
    friend bool operator==(const TChange&, const TChange&) = default;
};
std::ostream& operator<<(std::ostream& out, const TChange& c) {
    return out << c.Kind << c.Code << (c.Pressed ? '+' : '-');
}

// Collects changes from any thread and lets the test wait for a number of them.
class TRecorder {
public:
    TEvdevKeyCallback KeyCallback() {
        return [this](int code, bool pressed) { Add({'k', code, pressed}); };
    }
    TEvdevButtonCallback ButtonCallback() {
        return [this](int button, bool pressed) { Add({'m', button, pressed}); };
    }
    std::vector<TChange> Changes() const {
        std::lock_guard lock(FLock);
        return FChanges;
    }
    bool WaitFor(std::size_t count) {
        std::unique_lock lock(FLock);
        return FChanged.wait_for(lock, std::chrono::seconds(10), [&] { return FChanges.size() >= count; });
    }

private:
    void Add(TChange change) {
        std::lock_guard lock(FLock);
        FChanges.push_back(change);
        FChanged.notify_all();
    }
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<TChange> FChanges;
};

bool NoKeyState(int, TEvdevKeyBits&) {
    return false;
}

// ---- The event stream of one device ----

TEST(EvdevEventReader, StreamsGiveTheExpectedChanges) {
    const struct {
        const char* Name;
        std::vector<input_event> Events;
        std::vector<TChange> Expected;
    } cases[] = {
        {"held key: press, repeats, release",
         {Key(KEY_A, 1), Syn(), Key(KEY_A, 2), Syn(), Key(KEY_A, 2), Syn(), Key(KEY_A, 0), Syn()},
         {{'k', 30, true}, {'k', 30, false}}},
        {"a repeat is no release",
         {Key(KEY_A, 1), Key(KEY_A, 2), Key(KEY_B, 1), Key(KEY_A, 2), Key(KEY_B, 0), Key(KEY_A, 0)},
         {{'k', 30, true}, {'k', 48, true}, {'k', 48, false}, {'k', 30, false}}},
        {"extended keys carry 0x80",
         {Key(KEY_RIGHTCTRL, 1), Key(KEY_KPENTER, 1), Key(KEY_KPENTER, 0), Key(KEY_RIGHTCTRL, 0)},
         {{'k', 157, true}, {'k', 156, true}, {'k', 156, false}, {'k', 157, false}}},
        {"mouse buttons",
         {Key(BTN_LEFT, 1), Syn(), Key(BTN_LEFT, 0), Key(BTN_SIDE, 1), Key(BTN_MIDDLE, 1)},
         {{'m', 0, true}, {'m', 0, false}, {'m', 3, true}, {'m', 2, true}}},
        {"codes without a key code and other event types are ignored",
         {Key(KEY_FN, 1), Key(BTN_EXTRA, 1), Event(EV_REL, REL_X, 5), Event(EV_MSC, MSC_SCAN, 0x1e),
          Event(EV_LED, LED_NUML, 1), Key(KEY_FN, 0), Key(KEY_B, 1)},
         {{'k', 48, true}}},
        {"a second press of a held key is not a new press",
         {Key(KEY_SPACE, 1), Key(KEY_SPACE, 1), Key(KEY_SPACE, 0), Key(KEY_SPACE, 0)},
         {{'k', 57, true}, {'k', 57, false}}},
        {"after an overflow the rest of the frame is dropped",
         {Key(KEY_A, 1), Syn(SYN_DROPPED), Key(KEY_B, 1), Key(KEY_A, 0), Syn(), Key(KEY_C, 1)},
         {{'k', 30, true}, {'k', 46, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TRecorder recorder;
        TEvdevEventReader reader(recorder.KeyCallback(), recorder.ButtonCallback(), NoKeyState);
        TPipe pipe = MakePipe();
        WriteEvents(pipe.Write.Get(), c.Events);
        EXPECT_TRUE(reader.ReadFrom(pipe.Read.Get()));
        EXPECT_EQ(recorder.Changes(), c.Expected);
        EXPECT_EQ(reader.PendingBytes(), 0u);
    }
}

TEST(EvdevEventReader, RecordSplitAcrossReadsAtEveryOffset) {
    const auto bytes = Bytes({Key(KEY_Q, 1), Key(KEY_Q, 0)});
    for (std::size_t split = 1; split < bytes.size(); ++split) {
        SCOPED_TRACE(split);
        TRecorder recorder;
        TEvdevEventReader reader(recorder.KeyCallback(), recorder.ButtonCallback(), NoKeyState);
        TPipe pipe = MakePipe();
        WriteAll(pipe.Write.Get(), bytes.data(), split);
        ASSERT_TRUE(reader.ReadFrom(pipe.Read.Get()));
        EXPECT_EQ(recorder.Changes().size(), split / sizeof(input_event));
        EXPECT_EQ(reader.PendingBytes(), split % sizeof(input_event));
        WriteAll(pipe.Write.Get(), bytes.data() + split, bytes.size() - split);
        ASSERT_TRUE(reader.ReadFrom(pipe.Read.Get()));
        EXPECT_EQ(recorder.Changes(), (std::vector<TChange>{{'k', 16, true}, {'k', 16, false}}));
        EXPECT_EQ(reader.PendingBytes(), 0u);
    }
}

TEST(EvdevEventReader, EmptyPipeWaitsAndEndOfFileIsGone) {
    TRecorder recorder;
    TEvdevEventReader reader(recorder.KeyCallback(), recorder.ButtonCallback(), NoKeyState);
    TPipe pipe = MakePipe();
    EXPECT_TRUE(reader.ReadFrom(pipe.Read.Get()));
    WriteEvents(pipe.Write.Get(), {Key(KEY_Z, 1)});
    pipe.Write.Reset();
    EXPECT_TRUE(reader.ReadFrom(pipe.Read.Get())); // the data before the end still counts
    EXPECT_FALSE(reader.ReadFrom(pipe.Read.Get()));
    EXPECT_EQ(recorder.Changes(), (std::vector<TChange>{{'k', 44, true}}));
}

TEST(EvdevEventReader, ReadErrorIsGone) {
    // A directory cannot be read: any error other than "try again" ends the device like ENODEV does.
    TUniqueFd dir(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(dir.Valid());
    TEvdevEventReader reader(nullptr, nullptr, NoKeyState);
    EXPECT_FALSE(reader.ReadFrom(dir.Get()));
}

TEST(EvdevEventReader, ReadOutcomes) {
    const struct {
        ssize_t Result;
        int Error;
        TEvdevReadOutcome Outcome;
    } cases[] = {
        {24, 0, TEvdevReadOutcome::Data},         {0, 0, TEvdevReadOutcome::Gone},
        {-1, ENODEV, TEvdevReadOutcome::Gone},    {-1, EIO, TEvdevReadOutcome::Gone},
        {-1, EAGAIN, TEvdevReadOutcome::Drained}, {-1, EWOULDBLOCK, TEvdevReadOutcome::Drained},
        {-1, EINTR, TEvdevReadOutcome::Retry},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClassifyEvdevRead(c.Result, c.Error), c.Outcome) << c.Result << " " << c.Error;
}

// A device's key state, as the kernel would report it.
struct TFakeKeyState {
    TEvdevKeyBits Down;
    bool Answers = true;
    int Queries = 0;
    TEvdevKeyStateQuery Query() {
        return [this](int, TEvdevKeyBits& down) {
            ++Queries;
            if (Answers) down = Down;
            return Answers;
        };
    }
};

TEST(EvdevEventReader, OverflowResyncsFromTheKeyState) {
    TRecorder recorder;
    TFakeKeyState state;
    TEvdevEventReader reader(recorder.KeyCallback(), recorder.ButtonCallback(), state.Query());
    reader.Handle(-1, Key(KEY_A, 1));
    reader.Handle(-1, Key(KEY_B, 1));
    // While events were lost, A went up, C and the left button went down; B stayed down.
    state.Down.set(KEY_B).set(KEY_C).set(BTN_LEFT);
    reader.Handle(-1, Syn(SYN_DROPPED));
    reader.Handle(-1, Key(KEY_D, 1)); // incomplete frame
    EXPECT_EQ(state.Queries, 0);
    reader.Handle(-1, Syn());
    EXPECT_EQ(state.Queries, 1);
    EXPECT_EQ(recorder.Changes(), (std::vector<TChange>{{'k', 30, true},
                                                        {'k', 48, true},
                                                        {'k', 30, false}, // releases first
                                                        {'k', 46, true},
                                                        {'m', 0, true}}));
    EXPECT_EQ(reader.Down(), state.Down);
}

TEST(EvdevEventReader, PrimeTakesHeldKeysWithoutReporting) {
    TRecorder recorder;
    TFakeKeyState state;
    state.Down.set(KEY_LEFTCTRL);
    TEvdevEventReader reader(recorder.KeyCallback(), recorder.ButtonCallback(), state.Query());
    reader.Prime(-1);
    EXPECT_TRUE(recorder.Changes().empty());
    reader.Handle(-1, Key(KEY_LEFTCTRL, 1));
    reader.Handle(-1, Key(KEY_LEFTCTRL, 0));
    EXPECT_EQ(recorder.Changes(), (std::vector<TChange>{{'k', 29, false}}));
}

TEST(EvdevEventReader, ReleaseAllReleasesKeysAndButtons) {
    TRecorder recorder;
    TEvdevEventReader reader(recorder.KeyCallback(), recorder.ButtonCallback(), NoKeyState);
    for (const auto& e : {Key(KEY_UP, 1), Key(BTN_RIGHT, 1), Key(KEY_X, 1), Key(KEY_X, 0), Key(KEY_FN, 1)})
        reader.Handle(-1, e);
    reader.ReleaseAll();
    EXPECT_EQ(
        recorder.Changes(),
        (std::vector<TChange>{
            {'k', 200, true}, {'m', 1, true}, {'k', 45, true}, {'k', 45, false}, {'k', 200, false}, {'m', 1, false}}));
    EXPECT_TRUE(reader.Down().none());
}

TEST(EvdevEventReader, FailingCallbackDoesNotLoseLaterEvents) {
    std::vector<int> seen;
    TEvdevEventReader reader(
        [&](int code, bool) {
            seen.push_back(code);
            if (code == 30) throw std::runtime_error("handler failed");
        },
        nullptr, NoKeyState);
    TPipe pipe = MakePipe();
    WriteEvents(pipe.Write.Get(), {Key(KEY_A, 1), Key(KEY_S, 1)});
    EXPECT_TRUE(reader.ReadFrom(pipe.Read.Get()));
    EXPECT_EQ(seen, (std::vector<int>{30, 31}));
    EXPECT_TRUE(reader.Down().test(KEY_A));
}

// ---- Device discovery ----

TEST(EvdevDevices, Classification) {
    std::set<int> allLetters;
    for (int code : {KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I, KEY_J, KEY_K, KEY_L, KEY_M,
                     KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R, KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z})
        allLetters.insert(code);
    std::set<int> lettersButZ = allLetters;
    lettersButZ.erase(KEY_Z);
    std::set<int> lettersAndMouse = allLetters;
    lettersAndMouse.insert(BTN_LEFT);
    const struct {
        const char* Name;
        std::set<int> Keys;
        bool Keyboard;
        bool Mouse;
    } cases[] = {
        {"full keyboard", allLetters, true, false},
        {"space bar only", {KEY_SPACE}, true, false},
        {"a letter missing", lettersButZ, false, false},
        {"mouse", {BTN_LEFT, BTN_RIGHT}, false, true},
        {"keyboard with touchpad", lettersAndMouse, true, true},
        {"power button", {KEY_POWER}, false, false},
        {"right button without left", {BTN_RIGHT, BTN_MIDDLE}, false, false},
        {"nothing", {}, false, false},
    };
    for (const auto& c : cases) {
        const TEvdevDeviceKinds kinds = ClassifyEvdevKeys([&](int code) { return c.Keys.contains(code); });
        EXPECT_EQ(kinds.Keyboard, c.Keyboard) << c.Name;
        EXPECT_EQ(kinds.Mouse, c.Mouse) << c.Name;
    }
}

TEST(EvdevDevices, NodeNames) {
    const struct {
        const char* Name;
        bool Node;
    } cases[] = {{"event0", true},   {"event12", true},  {"event", false}, {"mouse0", false}, {"mice", false},
                 {"event1a", false}, {"xevent1", false}, {"by-id", false}, {"", false}};
    for (const auto& c : cases)
        EXPECT_EQ(IsEvdevNodeName(c.Name), c.Node) << c.Name;
}

// Makes a file that stands for a device node.
void Touch(const fs::path& file) {
    std::ofstream(file).put('x');
}

TEST(EvdevDevices, RealOpenerRefusesWhatIsNoDevice) {
    testing::TTempFolder dir{"qb-evdev"};
    Touch(dir / "event0");
    for (const fs::path& node : {dir.Path() / "event0", dir.Path() / "event9", fs::path("/dev/null")}) {
        const TEvdevOpenResult result = OpenEvdevDevice(node);
        EXPECT_FALSE(result.Fd.Valid()) << node;
    }
}

TEST(EvdevDevices, Availability) {
    testing::TTempFolder dir{"qb-evdev"};
    EXPECT_FALSE(EvdevAvailable(dir.Path() / "missing"));
    EXPECT_FALSE(EvdevAvailable(dir.Path()));
    Touch(dir / "mouse0"); // not an event node
    EXPECT_FALSE(EvdevAvailable(dir.Path()));
    Touch(dir / "event3");
    EXPECT_TRUE(EvdevAvailable(dir.Path()));
}

TEST(EvdevDevices, UnreadableNodesAreNotAvailable) {
    testing::TTempFolder dir{"qb-evdev"};
    Touch(dir / "event0");
    ASSERT_TRUE(testing::GiveToUnprivileged(dir.Path()));
    ASSERT_TRUE(testing::GiveToUnprivileged(dir.Path() / "event0"));
    // Root opens any node whatever its mode: the check runs as a user that file permissions bind, and first
    // sees the node while it is readable, so that only the mode makes the difference.
    const testing::TChildOutcome outcome = testing::RunUnprivileged([&] {
        std::string seen = EvdevAvailable(dir.Path()) ? "readable: available" : "readable: unavailable";
        fs::permissions(dir.Path() / "event0", fs::perms::none);
        seen += EvdevAvailable(dir.Path()) ? ", unreadable: available" : ", unreadable: unavailable";
        return seen;
    });
    ASSERT_TRUE(outcome.Finished()) << outcome.Result;
    EXPECT_EQ(outcome.Result, "readable: available, unreadable: unavailable");
}

TEST(EvdevDevices, MessageTellsHowToGetAccess) {
    const std::string text = EvdevUnavailableMessage();
    EXPECT_NE(text.find("sudo usermod -aG input $USER"), std::string::npos) << text;
    EXPECT_NE(text.find("/dev/input"), std::string::npos) << text;
    EXPECT_NE(text.find("log in again"), std::string::npos) << text;
}

// Hands out pipes for the nodes of a temp dir: the test writes events into the write ends. Thread-safe,
// since the reader thread calls it.
class TFakeDevices {
public:
    void Set(const std::string& name, TEvdevDeviceKinds kinds) {
        std::lock_guard lock(FLock);
        FKinds[name] = kinds;
    }
    void Fail(const std::string& name) {
        std::lock_guard lock(FLock);
        FFailing.insert(name);
    }
    TEvdevOpener Opener() {
        return [this](const fs::path& node) {
            const std::string name = node.filename().string();
            std::unique_lock lock(FLock);
            FCalls.push_back(name);
            FCalled.notify_all();
            if (FFailing.contains(name)) throw std::runtime_error("cannot open " + name);
            TEvdevOpenResult result;
            const auto it = FKinds.find(name);
            if (it == FKinds.end() || !(it->second.Keyboard || it->second.Mouse)) return result;
            TPipe pipe = MakePipe();
            result.Fd = std::move(pipe.Read);
            result.Kinds = it->second;
            FWriters[name] = std::move(pipe.Write);
            return result;
        };
    }
    TEvdevSource Source(const fs::path& dir) { return {dir, Opener(), NoKeyState}; }
    std::vector<std::string> Calls() const {
        std::lock_guard lock(FLock);
        return FCalls;
    }
    bool WaitForCall(const std::string& name) {
        std::unique_lock lock(FLock);
        return FCalled.wait_for(lock, std::chrono::seconds(10),
                                [&] { return std::find(FCalls.begin(), FCalls.end(), name) != FCalls.end(); });
    }
    int Writer(const std::string& name) const {
        std::lock_guard lock(FLock);
        const auto it = FWriters.find(name);
        return it == FWriters.end() ? -1 : it->second.Get();
    }
    void CloseWriter(const std::string& name) {
        std::lock_guard lock(FLock);
        FWriters.erase(name);
    }

private:
    mutable std::mutex FLock;
    std::condition_variable FCalled;
    std::map<std::string, TEvdevDeviceKinds> FKinds;
    std::set<std::string> FFailing;
    std::vector<std::string> FCalls;
    std::map<std::string, TUniqueFd> FWriters;
};

constexpr TEvdevDeviceKinds Keyboard{true, false};
constexpr TEvdevDeviceKinds Mouse{false, true};
constexpr TEvdevDeviceKinds Neither{false, false};
constexpr int PollLimitMs = 5000; // returns as soon as something is ready

class EvdevDevicesTest : public ::testing::Test {
protected:
    testing::TTempFolder Dir{"qb-evdev"};
    TFakeDevices Fake;
    TRecorder Recorder;
    TEvdevDevices Devices{Fake.Source(Dir.Path()), Recorder.KeyCallback(), Recorder.ButtonCallback()};
    using TNames = std::vector<std::string>;
};

TEST_F(EvdevDevicesTest, OpensOnlyKeyboardsAndMiceAmongEventNodes) {
    Fake.Set("event0", Keyboard);
    Fake.Set("event1", Neither);
    Fake.Set("event2", Mouse);
    Fake.Set("mouse0", Mouse);
    for (const char* name : {"event0", "event1", "event2", "mouse0", "event2x"})
        Touch(Dir / name);
    Devices.Open();
    EXPECT_EQ(Devices.DeviceNames(), (TNames{"event0", "event2"}));
    EXPECT_EQ(Fake.Calls(), (TNames{"event0", "event1", "event2"}));
    EXPECT_TRUE(Devices.Kinds("event2").Mouse);
    EXPECT_FALSE(Devices.Kinds("event2").Keyboard);
    EXPECT_TRUE(Devices.Kinds("event0").Keyboard);
    EXPECT_FALSE(Devices.Kinds("event1").Keyboard || Devices.Kinds("event1").Mouse);
}

TEST_F(EvdevDevicesTest, MissingFolderCannotBeWatched) {
    TEvdevDevices devices(Fake.Source(Dir.Path() / "missing"), nullptr, nullptr);
    EXPECT_THROW(devices.Open(), EEvdevError);
}

TEST_F(EvdevDevicesTest, HotPlugAndRemoval) {
    Fake.Set("event4", Keyboard);
    Devices.Open();
    EXPECT_TRUE(Devices.DeviceNames().empty());

    Touch(Dir / "event4");
    Devices.PollOnce(PollLimitMs);
    ASSERT_EQ(Devices.DeviceNames(), (TNames{"event4"}));

    WriteEvents(Fake.Writer("event4"), {Key(KEY_F1, 1), Syn()});
    Devices.PollOnce(PollLimitMs);
    EXPECT_EQ(Recorder.Changes(), (std::vector<TChange>{{'k', 59, true}}));

    // Removing the device while F1 is held releases F1.
    fs::remove(Dir.Path() / "event4");
    Devices.PollOnce(PollLimitMs);
    EXPECT_TRUE(Devices.DeviceNames().empty());
    EXPECT_EQ(Recorder.Changes(), (std::vector<TChange>{{'k', 59, true}, {'k', 59, false}}));
}

TEST_F(EvdevDevicesTest, RenamedNodesComeAndGo) {
    Fake.Set("event7", Mouse);
    Devices.Open();
    Touch(Dir / "tmp-node");
    fs::rename(Dir.Path() / "tmp-node", Dir.Path() / "event7");
    for (int i = 0; i < 2 && Devices.DeviceNames().empty(); ++i) // the creation of tmp-node may come first
        Devices.PollOnce(PollLimitMs);
    ASSERT_EQ(Devices.DeviceNames(), (TNames{"event7"}));
    fs::rename(Dir.Path() / "event7", Dir.Path() / "gone");
    Devices.PollOnce(PollLimitMs);
    EXPECT_TRUE(Devices.DeviceNames().empty());
}

TEST_F(EvdevDevicesTest, EndOfFileClosesTheDeviceAndReleasesItsButtons) {
    Fake.Set("event0", Mouse);
    Fake.Set("event1", Keyboard);
    Touch(Dir / "event0");
    Touch(Dir / "event1");
    Devices.Open();
    WriteEvents(Fake.Writer("event0"), {Key(BTN_LEFT, 1), Syn()});
    Fake.CloseWriter("event0");
    for (int i = 0; i < 3 && Devices.DeviceNames().size() == 2; ++i)
        Devices.PollOnce(PollLimitMs);
    EXPECT_EQ(Devices.DeviceNames(), (TNames{"event1"}));
    EXPECT_EQ(Recorder.Changes(), (std::vector<TChange>{{'m', 0, true}, {'m', 0, false}}));
    // The node still exists, but nothing reopens it until it changes.
    EXPECT_EQ(Fake.Calls(), (TNames{"event0", "event1"}));
}

TEST_F(EvdevDevicesTest, EventsOfSeveralDevicesArrive) {
    Fake.Set("event0", Keyboard);
    Fake.Set("event1", Mouse);
    Touch(Dir / "event0");
    Touch(Dir / "event1");
    Devices.Open();
    WriteEvents(Fake.Writer("event0"), {Key(KEY_RIGHTALT, 1), Syn()});
    WriteEvents(Fake.Writer("event1"), {Key(BTN_MIDDLE, 1), Syn()});
    for (int i = 0; i < 2 && Recorder.Changes().size() < 2; ++i)
        Devices.PollOnce(PollLimitMs);
    const auto changes = Recorder.Changes();
    EXPECT_EQ(std::set<int>({changes.at(0).Code, changes.at(1).Code}), std::set<int>({184, 2}));
}

TEST_F(EvdevDevicesTest, WakeFdEndsTheWait) {
    Devices.Open();
    TUniqueFd wake(::eventfd(0, EFD_CLOEXEC));
    ASSERT_TRUE(wake.Valid());
    EXPECT_FALSE(Devices.PollOnce(0, wake.Get()));
    const std::uint64_t one = 1;
    ASSERT_EQ(::write(wake.Get(), &one, sizeof one), static_cast<ssize_t>(sizeof one));
    EXPECT_TRUE(Devices.PollOnce(PollLimitMs, wake.Get()));
}

// ---- The reader thread ----

TEST(EvdevReaderThread, ReportsKeysAndStops) {
    testing::TTempFolder dir{"qb-evdev"};
    TFakeDevices fake;
    TRecorder recorder;
    fake.Set("event0", Keyboard);
    Touch(dir / "event0");
    TEvdevReaderThread thread(recorder.KeyCallback(), recorder.ButtonCallback(), fake.Source(dir.Path()));
    WriteEvents(fake.Writer("event0"), {Key(KEY_LEFTALT, 1), Syn(), Key(KEY_LEFTALT, 2), Syn(), Key(KEY_LEFTALT, 0)});
    ASSERT_TRUE(recorder.WaitFor(2));
    thread.Stop();
    thread.Stop();
    EXPECT_EQ(recorder.Changes(), (std::vector<TChange>{{'k', 56, true}, {'k', 56, false}}));
}

TEST(EvdevReaderThread, GoesOnAfterAnError) {
    testing::TTempFolder dir{"qb-evdev"};
    TFakeDevices fake;
    TRecorder recorder;
    fake.Fail("event1");
    fake.Set("event2", Mouse);
    TEvdevReaderThread thread(recorder.KeyCallback(), recorder.ButtonCallback(), fake.Source(dir.Path()));
    Touch(dir / "event1");
    ASSERT_TRUE(fake.WaitForCall("event1"));
    Touch(dir / "event2");
    ASSERT_TRUE(fake.WaitForCall("event2"));
    WriteEvents(fake.Writer("event2"), {Key(BTN_RIGHT, 1), Syn()});
    ASSERT_TRUE(recorder.WaitFor(1));
    EXPECT_EQ(recorder.Changes(), (std::vector<TChange>{{'m', 1, true}}));
}

TEST(EvdevReaderThread, KnowsWhatTheDevicesHeldAtTheStartAndReportsOnlyItsRelease) {
    testing::TTempFolder dir{"qb-evdev"};
    TFakeDevices fake;
    TRecorder recorder;
    fake.Set("event0", Keyboard);
    fake.Set("event1", Mouse);
    Touch(dir / "event0");
    Touch(dir / "event1");
    TFakeKeyState state; // every device answers with the same bits
    state.Down.set(KEY_LEFTCTRL).set(BTN_RIGHT).set(KEY_FN);
    TEvdevSource source = fake.Source(dir.Path());
    source.KeyState = state.Query();
    TEvdevReaderThread thread(recorder.KeyCallback(), recorder.ButtonCallback(), source);
    THeldInput expected;
    expected.Keys.set(29); // left control; the Fn key has no engine code
    expected.Buttons.set(1);
    EXPECT_EQ(thread.HeldAtStart().Keys, expected.Keys);
    EXPECT_EQ(thread.HeldAtStart().Buttons, expected.Buttons);
    WriteEvents(fake.Writer("event0"), {Key(KEY_LEFTCTRL, 1), Syn(), Key(KEY_LEFTCTRL, 0), Syn()});
    ASSERT_TRUE(recorder.WaitFor(1));
    thread.Stop();
    EXPECT_EQ(recorder.Changes(), (std::vector<TChange>{{'k', 29, false}}));
}

TEST(EvdevReaderThread, MissingFolderFailsAtConstruction) {
    testing::TTempFolder dir{"qb-evdev"};
    TFakeDevices fake;
    EXPECT_THROW(TEvdevReaderThread(nullptr, nullptr, fake.Source(dir.Path() / "missing")), EEvdevError);
}

// ---- A real virtual keyboard, where the machine offers uinput ----

TEST(EvdevUinput, VirtualKeyboardIsReadForReal) {
    if (::access("/dev/uinput", W_OK) != 0 || ::access("/dev/input", R_OK) != 0)
        GTEST_SKIP() << "no writable /dev/uinput or no /dev/input on this machine: cannot create a virtual keyboard";
    std::unique_ptr<libevdev, void (*)(libevdev*)> device(libevdev_new(), libevdev_free);
    libevdev_set_name(device.get(), "quillback test keyboard");
    libevdev_enable_event_type(device.get(), EV_KEY);
    for (int code = KEY_ESC; code <= KEY_KPDOT; ++code)
        libevdev_enable_event_code(device.get(), EV_KEY, static_cast<unsigned>(code), nullptr);
    libevdev_enable_event_code(device.get(), EV_KEY, KEY_RIGHTCTRL, nullptr);
    libevdev_uinput* raw = nullptr;
    ASSERT_EQ(libevdev_uinput_create_from_device(device.get(), LIBEVDEV_UINPUT_OPEN_MANAGED, &raw), 0);
    std::unique_ptr<libevdev_uinput, void (*)(libevdev_uinput*)> uinput(raw, libevdev_uinput_destroy);
    const char* node = libevdev_uinput_get_devnode(uinput.get());
    ASSERT_NE(node, nullptr);
    const std::string name = fs::path(node).filename().string();

    TRecorder recorder;
    TEvdevDevices devices({}, recorder.KeyCallback(), recorder.ButtonCallback());
    devices.Open();
    auto isOpen = [&] {
        const auto names = devices.DeviceNames();
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    for (int i = 0; i < 50 && !isOpen(); ++i) // udev may still be setting up the node
        devices.PollOnce(100);
    ASSERT_TRUE(isOpen()) << name;

    for (const auto& [code, value] : {std::pair{KEY_RIGHTCTRL, 1}, {KEY_RIGHTCTRL, 2}, {KEY_RIGHTCTRL, 0}}) {
        libevdev_uinput_write_event(uinput.get(), EV_KEY, static_cast<unsigned>(code), value);
        libevdev_uinput_write_event(uinput.get(), EV_SYN, SYN_REPORT, 0);
    }
    auto ours = [&] {
        std::vector<TChange> changes;
        for (const TChange& c : recorder.Changes())
            if (c.Kind == 'k' && c.Code == 157) changes.push_back(c);
        return changes;
    };
    for (int i = 0; i < 50 && ours().size() < 2; ++i)
        devices.PollOnce(100);
    EXPECT_EQ(ours(), (std::vector<TChange>{{'k', 157, true}, {'k', 157, false}}));

    uinput.reset();
    for (int i = 0; i < 50 && isOpen(); ++i)
        devices.PollOnce(100);
    EXPECT_FALSE(isOpen());
}

} // namespace
} // namespace qb
