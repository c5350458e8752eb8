/*
 * Tests TGameVoice against TFakeSystem. TFakeSystem is at once the reader's dispatcher and the
 * source of a simulated HID backend and device monitor. All of them read and change THeadset
 * records under one mutex and signal one condition variable, so the test's thread can run queued
 * hand-overs with PumpUntil and wake on any change. TFeed counts read waits, which lets Settle and
 * SettleEvents tell when every queued report or plug event has been taken and handed over. Tests
 * drive input through Report, Plug, Unplug and Event, then check presses, lights, feature reports
 * sent and handle counts.
 */
#include "input/GameVoice.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace qb {
namespace {

using namespace std::chrono_literals;
using TPress = std::pair<int, bool>; // button, pressed
using TPresses = std::vector<TPress>;
using TReport = std::vector<std::uint8_t>;

// Upper bound for every wait in these tests, so a stuck reader fails an assertion instead of
// hanging the run.
constexpr auto PumpLimit = 5s;

// What a waiting reader takes from, with a count of the waits begun since the last item was taken: once the
// queue is empty and a wait has begun after the last take, the hand-over of that item has finished (hand-overs
// are synchronous).
template <class T> struct TFeed {
    std::deque<T> Items;
    // Push clears the count, so a wait that began before this item was queued is never taken as
    // proof that the item was handed over.
    int WaitsSinceTake = 0;
    // An empty queue alone is not enough: the reader may have taken the last item and still be
    // handing it over, and only its next wait shows it came back.
    bool Drained() const { return Items.empty() && WaitsSinceTake > 0; }
    void Push(T item) {
        Items.push_back(std::move(item));
        WaitsSinceTake = 0;
    }
};

struct THeadset {
    std::string Path;
    // Defaults to the product Open looks for; a test changes it to make a device Open never
    // matches.
    std::uint16_t ProductId = GameVoiceProductId;
    bool Plugged = true;
    // Bit 7 is read by the reader as PC control and the low seven bits as lights;
    // SendFeatureReport overwrites it, so a later handle reads what was last sent.
    std::uint8_t Feature = 0; // byte 1 of the feature report
    bool FeatureReadable = true;
    TFeed<std::uint8_t> Reports; // byte 1 of the input reports to come
    std::vector<TReport> Sent;   // feature reports received
    // Opens counts every handle ever made; OpenHandles drops again when a handle is destroyed, so
    // it counts only live ones.
    int Opens = 0;
    int OpenHandles = 0;
    int Generation = 0; // handles opened so far
    // Unplug copies Generation here, so every handle opened so far reads -1, while one opened
    // after a replug gets a higher generation and works. Example: first handle is generation 1,
    // unplug sets DeadUpTo to 1, the reopened handle is generation 2.
    int DeadUpTo = 0;   // handles of this generation and older fail to read (pulled out)
    // The timeout of every read call, failed ones included, checked by the destruction test.
    std::vector<int> ReadTimeouts;
};

// The system around the reader, behind one lock so that the test's thread can wait for any change: the HID
// layer, the device monitor and the engine's thread. The test's thread is the engine's thread: RunSync queues
// the task and waits until Pump has run it there.
class TFakeSystem final : public IUiDispatcher {
public:
    // Returned by Initialise of the backend and of the monitor respectively.
    bool HidWorks = true;
    bool MonitorWorks = true;

    // Registers the device without a plug event: a plugged one is found when a reader is built, an
    // unplugged one only after Plug.
    std::shared_ptr<THeadset> Add(std::string path, std::uint8_t feature = 0, bool plugged = true) {
        auto headset = std::make_shared<THeadset>();
        headset->Path = std::move(path);
        headset->Feature = feature;
        headset->Plugged = plugged;
        std::lock_guard lock(FLock);
        FHeadsets.push_back(headset);
        return headset;
    }

    void Plug(THeadset& headset) {
        std::lock_guard lock(FLock);
        headset.Plugged = true;
        FEvents.Push({THidPlugEvent::pkArrival, headset.Path});
        FChanged.notify_all();
    }
    // Pulling out fails the reads of the open handles and brings a removal event; either may be left out to see
    // that the other one alone is enough.
    void Unplug(THeadset& headset, bool readsFail = true, bool event = true) {
        std::lock_guard lock(FLock);
        headset.Plugged = false;
        if (readsFail) headset.DeadUpTo = headset.Generation;
        if (event) FEvents.Push({THidPlugEvent::pkRemoval, headset.Path});
        FChanged.notify_all();
    }
    // Push resets the wait count, so Settle waits for this byte's take and the wait after it.
    void Report(THeadset& headset, std::uint8_t bits) {
        std::lock_guard lock(FLock);
        headset.Reports.Push(bits);
        FChanged.notify_all();
    }
    // Any event, including an arrival for a path no headset has.
    void Event(THidPlugEvent event) {
        std::lock_guard lock(FLock);
        FEvents.Push(std::move(event));
        FChanged.notify_all();
    }

    // Runs queued tasks on this thread until `condition` (checked under the lock) holds; false when the limit
    // passed first.
    template <class F> bool PumpUntil(F condition, std::chrono::milliseconds limit = PumpLimit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        std::unique_lock lock(FLock);
        for (;;) {
            while (!FTasks.empty()) {
                TTask* task = FTasks.front();
                FTasks.pop_front();
                // The lock is dropped while the task runs, because the task may call the reader or
                // the handler, which reach handles and Locked and take FLock themselves; holding
                // it would deadlock.
                lock.unlock();
                (*task->Run)();
                lock.lock();
                // Marked done under the lock and signalled, which wakes the RunSync that queued
                // this task.
                task->Done = true;
                FChanged.notify_all();
            }
            if (condition()) return true;
            // Gives up only when the deadline has passed and no task is waiting; a wake-up, or a
            // task queued at the last moment, goes round the loop again.
            if (FChanged.wait_until(lock, deadline) == std::cv_status::timeout && FTasks.empty()) return condition();
        }
    }
    bool Settle(const THeadset& headset) {
        // True once the reader has taken every queued report and begun another read.
        return PumpUntil([&] { return headset.Reports.Drained(); });
    }
    bool SettleEvents() {
        // The same for plug events and the monitor's waits.
        return PumpUntil([&] { return FEvents.Drained(); });
    }
    // Waits without running tasks until one is queued: a reader is then caught in its hand-over.
    bool WaitForQueuedTask() {
        std::unique_lock lock(FLock);
        // Nothing is run here, so a reader thread that queued a task stays blocked in RunSync.
        return FChanged.wait_for(lock, PumpLimit, [&] { return !FTasks.empty(); });
    }
    template <class F> auto Locked(F read) {
        // Keeps the test's reads of headset fields consistent with the reader's threads; `read`
        // must not take FLock itself.
        std::lock_guard lock(FLock);
        return read();
    }

    void RunSync(const std::function<void()>& task) override {
        // The entry lives on this stack frame and the task is held by pointer; both stay valid
        // because this call returns only after Done is set. With no thread pumping, the caller
        // blocks for good, which the hand-over test relies on.
        TTask entry{&task};
        std::unique_lock lock(FLock);
        FTasks.push_back(&entry);
        FChanged.notify_all();
        FChanged.wait(lock, [&] { return entry.Done; });
    }

    // Each call makes a new object bound to this system; the fakes are defined below because they
    // need the private members.
    std::unique_ptr<IHidBackend> Backend();
    std::unique_ptr<IHidMonitor> Monitor();

private:
    friend class TFakeHandle;
    friend class TFakeBackend;
    friend class TFakeMonitor;

    // Queued by RunSync, run and marked done by PumpUntil.
    struct TTask {
        const std::function<void()>* Run;
        bool Done = false;
    };

    std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<std::shared_ptr<THeadset>> FHeadsets;
    TFeed<THidPlugEvent> FEvents;
    std::deque<TTask*> FTasks;
};

class TFakeHandle final : public IHidDevice {
public:
    TFakeHandle(TFakeSystem& system, std::shared_ptr<THeadset> headset)
        : FSystem(system), FHeadset(std::move(headset)), FPath(FHeadset->Path) {
        // The constructor runs inside TFakeBackend::Open, which already holds FLock, so these
        // counters are changed without locking again.
        FGeneration = ++FHeadset->Generation;
        ++FHeadset->Opens;
        ++FHeadset->OpenHandles;
    }
    ~TFakeHandle() override {
        std::lock_guard lock(FSystem.FLock);
        --FHeadset->OpenHandles;
        // Wakes PumpUntil calls waiting for OpenHandles to reach zero.
        FSystem.FChanged.notify_all();
    }

    const std::string& Path() const noexcept override { return FPath; }

    // Returns -1 once the handle is dead, 0 when the timeout passes with no report, else 2 bytes:
    // report ID 0 followed by the button bits.
    int ReadInputReport(MutableByteSpan report, int timeoutMs) override {
        std::unique_lock lock(FSystem.FLock);
        THeadset& headset = *FHeadset;
        headset.ReadTimeouts.push_back(timeoutMs);
        if (Dead()) return -1;
        if (headset.Reports.Items.empty()) {
            // The wait is counted and signalled before blocking, so Settle sees the feed drained
            // as soon as this read starts waiting.
            ++headset.Reports.WaitsSinceTake;
            FSystem.FChanged.notify_all();
            // The wait releases FLock, letting Report, Unplug and the test's thread run meanwhile.
            FSystem.FChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                      [&] { return Dead() || !headset.Reports.Items.empty(); });
            if (Dead()) return -1;
            if (headset.Reports.Items.empty()) return 0;
        }
        report[0] = 0;
        report[1] = headset.Reports.Items.front();
        headset.Reports.Items.pop_front();
        // A take resets the count, so Drained stays false until the reader comes back for another
        // read.
        headset.Reports.WaitsSinceTake = 0;
        return 2;
    }

    bool GetFeatureReport(MutableByteSpan report) override {
        std::lock_guard lock(FSystem.FLock);
        // The caller must put report ID 0 in byte 0 and give room for two bytes; an unreadable
        // feature, or a pulled-out handle, fails the call.
        if (!FHeadset->FeatureReadable || Dead() || report.size() < 2 || report[0] != 0) return false;
        report[1] = FHeadset->Feature;
        return true;
    }

    bool SendFeatureReport(ByteSpan report) override {
        std::lock_guard lock(FSystem.FLock);
        if (Dead()) return false;
        FHeadset->Sent.emplace_back(report.begin(), report.end());
        // The sent byte 1 becomes the headset's feature, as if the device stored it.
        if (report.size() >= 2) FHeadset->Feature = report[1];
        return true;
    }

private:
    bool Dead() const { return FGeneration <= FHeadset->DeadUpTo; }

    TFakeSystem& FSystem;
    std::shared_ptr<THeadset> FHeadset;
    std::string FPath;
    int FGeneration = 0;
};

class TFakeBackend final : public IHidBackend {
public:
    explicit TFakeBackend(TFakeSystem& system) : FSystem(system) {}
    bool Initialise() override { return FSystem.HidWorks; }
    // Returns the first plugged headset in Add order with the matching IDs; the path of any plug
    // event plays no part.
    std::unique_ptr<IHidDevice> Open(std::uint16_t vendorId, std::uint16_t productId) override {
        std::lock_guard lock(FSystem.FLock);
        for (auto& headset : FSystem.FHeadsets)
            if (headset->Plugged && vendorId == GameVoiceVendorId && productId == headset->ProductId)
                return std::make_unique<TFakeHandle>(FSystem, headset);
        return nullptr;
    }

private:
    TFakeSystem& FSystem;
};

class TFakeMonitor final : public IHidMonitor {
public:
    explicit TFakeMonitor(TFakeSystem& system) : FSystem(system) {}
    bool Initialise() override { return FSystem.MonitorWorks; }
    // Returns nothing when the timeout passes without an event; the wait is counted the same way
    // as in ReadInputReport.
    std::optional<THidPlugEvent> WaitEvent(int timeoutMs) override {
        std::unique_lock lock(FSystem.FLock);
        auto& events = FSystem.FEvents;
        if (events.Items.empty()) {
            ++events.WaitsSinceTake;
            FSystem.FChanged.notify_all();
            FSystem.FChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                      [&] { return !events.Items.empty(); });
            if (events.Items.empty()) return std::nullopt;
        }
        THidPlugEvent event = events.Items.front();
        events.Items.pop_front();
        events.WaitsSinceTake = 0;
        return event;
    }

private:
    TFakeSystem& FSystem;
};

std::unique_ptr<IHidBackend> TFakeSystem::Backend() {
    return std::make_unique<TFakeBackend>(*this);
}
std::unique_ptr<IHidMonitor> TFakeSystem::Monitor() {
    return std::make_unique<TFakeMonitor>(*this);
}

class GameVoiceTest : public ::testing::Test {
protected:
    // The handler checks that the sender is FReader, so presses must arrive only while FReader
    // holds this reader.
    std::unique_ptr<TGameVoice> Open() {
        return std::make_unique<TGameVoice>(FSystem, FSystem.Backend(), FSystem.Monitor(),
                                            [this](TGameVoice& sender, int button, bool pressed) {
                                                EXPECT_EQ(&sender, FReader.get());
                                                FPresses.emplace_back(button, pressed);
                                            });
    }
    // Sends button reports and waits until the reader has handed each one over.
    void Reports(THeadset& headset, const TReport& reports) {
        for (std::uint8_t bits : reports)
            FSystem.Report(headset, bits);
        // A fatal assertion inside this helper only returns from it; the calling test carries on.
        ASSERT_TRUE(FSystem.Settle(headset));
    }
    // Returns the presses gathered so far and clears them for the next check.
    TPresses TakePresses() { return std::exchange(FPresses, {}); }

    TFakeSystem FSystem;
    TPresses FPresses;
    std::unique_ptr<TGameVoice> FReader; // last: goes before the system it uses
};

TEST_F(GameVoiceTest, ButtonReportsGiveEveryChangeInButtonOrder) {
    constexpr TPress P0{0, true}, P1{1, true}, P2{2, true}, P3{3, true}, P4{4, true}, P5{5, true}, P6{6, true};
    constexpr TPress R0{0, false}, R1{1, false}, R2{2, false}, R3{3, false}, R4{4, false}, R5{5, false}, R6{6, false};
    struct TCase {
        const char* Name;
        std::uint8_t Feature;
        TReport Reports;
        TPresses Expected;
    };
    // "mixed changes" traced: 0x05 presses buttons 0 and 2; against 0x05, report 0x0A releases 0
    // and 2 and presses 1 and 3, listed by button as R0, P1, R2, P3. With feature 0x44 (bit 7
    // clear) the buttons start at 0x44, so report 0x44 changes nothing and 0x04 releases only
    // button 6. With feature 0x84 the buttons start at zero.
    const TCase cases[] = {
        {"one press", 0x00, {0x01}, {P0}},
        {"press and release", 0x00, {0x10, 0x00}, {P4, R4}},
        {"all at once", 0x00, {0x7F}, {P0, P1, P2, P3, P4, P5, P6}},
        {"all released at once", 0x00, {0x7F, 0x00}, {P0, P1, P2, P3, P4, P5, P6, R0, R1, R2, R3, R4, R5, R6}},
        {"mixed changes", 0x00, {0x05, 0x0A}, {P0, P2, R0, P1, R2, P3}},
        {"unchanged report", 0x00, {0x02, 0x02}, {P1}},
        {"bit 7 is no button", 0x00, {0x80, 0x81, 0x01}, {P0}},
        {"buttons start from the lights", 0x44, {0x44, 0x04}, {R6}},
        {"lights mean nothing under pc control", 0x84, {0x04}, {P2}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeSystem system;
        auto headset = system.Add("/dev/hidraw1", c.Feature);
        TPresses presses;
        // Declared after system, so it is destroyed first at the end of each case.
        TGameVoice reader(system, system.Backend(), system.Monitor(),
                          [&](TGameVoice& sender, int button, bool pressed) {
                              EXPECT_EQ(&sender, &reader);
                              presses.emplace_back(button, pressed);
                          });
        ASSERT_TRUE(reader.HasDevice());
        for (std::uint8_t bits : c.Reports)
            system.Report(*headset, bits);
        ASSERT_TRUE(system.Settle(*headset));
        EXPECT_EQ(presses, c.Expected);
        // Bit 7 is masked off: "bit 7 is no button" ends on 0x01.
        EXPECT_EQ(reader.ButtonBits(), c.Reports.back() & 0x7F);
    }
}

TEST_F(GameVoiceTest, CheckOutReadsLightsAndPcControl) {
    struct TCase {
        std::uint8_t Feature;
        bool Readable;
        std::uint8_t Lights;
        bool PcControl;
        std::uint8_t Buttons;
    };
    // Bit 7 of the feature is PC control and the low seven bits are lights. Example 0x85: lights
    // 0x05, PC control on, buttons 0. Without PC control the buttons start from the lights (0x7F
    // gives 0x7F); an unreadable feature leaves all zero but still counts as a device.
    const TCase cases[] = {
        {0x05, true, 0x05, false, 0x05}, {0x85, true, 0x05, true, 0x00},   {0xFF, true, 0x7F, true, 0x00},
        {0x7F, true, 0x7F, false, 0x7F}, {0x85, false, 0x00, false, 0x00},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "feature " << int(c.Feature) << " readable " << c.Readable);
        TFakeSystem system;
        auto headset = system.Add("/dev/hidraw1", c.Feature);
        headset->FeatureReadable = c.Readable;
        TGameVoice reader(system, system.Backend(), system.Monitor());
        EXPECT_TRUE(reader.HasDevice());
        EXPECT_EQ(reader.LightBits(), c.Lights);
        EXPECT_EQ(reader.PcControl(), c.PcControl);
        EXPECT_EQ(reader.ButtonBits(), c.Buttons);
        // Checking the device out must not write to it.
        EXPECT_TRUE(system.Locked([&] { return headset->Sent.empty(); }));
    }
}

// One step of a session: a call of the engine or a button report, then the lights and what reached the device.
TEST_F(GameVoiceTest, LightsFollowTheButtonsUnlessThePcControlsThem) {
    enum TOp { opReport, opSetLights, opSetPcControl };
    struct TStep {
        TOp Op;
        std::uint8_t Value;
        std::uint8_t Lights;
        std::vector<TReport> Sent;
    };
    // Traced: reports move the lights while PC control is off, and no step sends anything.
    // SetLights drops bit 7 from 0x83 and sends 0x03. Once PC control is on, bit 7 is added to
    // what is sent (0x12 goes out as 0x92) and reports leave the lights alone. Turning it off
    // sends the lights without bit 7.
    const TStep steps[] = {
        {opReport, 0x05, 0x05, {}},
        {opReport, 0x01, 0x01, {}},
        {opSetLights, 0x83, 0x03, {{0x00, 0x03}}},
        {opSetPcControl, 1, 0x03, {{0x00, 0x83}}},
        {opReport, 0x02, 0x03, {}},
        {opSetLights, 0xFF, 0x7F, {{0x00, 0xFF}}},
        {opSetLights, 0x12, 0x12, {{0x00, 0x92}}},
        {opSetPcControl, 0, 0x12, {{0x00, 0x12}}},
        {opReport, 0x06, 0x06, {}},
    };
    auto headset = FSystem.Add("/dev/hidraw1");
    FReader = Open();
    int index = 0;
    for (const TStep& step : steps) {
        SCOPED_TRACE(testing::Message() << "step " << index++);
        switch (step.Op) {
        case opReport:
            Reports(*headset, {step.Value});
            break;
        case opSetLights:
            FReader->SetLights(step.Value);
            break;
        case opSetPcControl:
            FReader->SetPcControl(step.Value != 0);
            break;
        }
        EXPECT_EQ(FReader->LightBits(), step.Lights);
        // Taking the sent reports each step means each expectation lists only that step's writes.
        EXPECT_EQ(FSystem.Locked([&] { return std::exchange(headset->Sent, {}); }), step.Sent);
    }
}

TEST_F(GameVoiceTest, ButtonHandlerCanSendTheButtonsAsLights) {
    auto headset = FSystem.Add("/dev/hidraw1");
    FReader = std::make_unique<TGameVoice>(FSystem, FSystem.Backend(), FSystem.Monitor(),
                                           [&](TGameVoice& sender, int button, bool pressed) {
                                               FPresses.emplace_back(button, pressed);
                                               // Calls back into the reader from inside its own
                                               // handler; ButtonBits already holds the whole new
                                               // report.
                                               sender.SetLights(sender.ButtonBits());
                                           });
    FReader->SetPcControl(true);
    Reports(*headset, {0x03, 0x02});
    EXPECT_EQ(TakePresses(), (TPresses{{0, true}, {1, true}, {0, false}}));
    auto sent = FSystem.Locked([&] { return headset->Sent; });
    // Traced: turning on PC control sends 0x80. Report 0x03 gives two presses, each sending 0x83.
    // Report 0x02 releases button 0 and sends 0x82.
    EXPECT_EQ(sent, (std::vector<TReport>{{0x00, 0x80}, {0x00, 0x83}, {0x00, 0x83}, {0x00, 0x82}}));
}

TEST_F(GameVoiceTest, UnplugAndReplugResumesReporting) {
    struct TCase {
        const char* Name;
        bool ReadsFail;
        bool Event;
    };
    const TCase cases[] = {
        {"read failure and removal event", true, true},
        {"removal event only", false, true},
        {"read failure only", true, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeSystem system;
        auto headset = system.Add("/dev/hidraw4");
        TPresses presses;
        TGameVoice reader(system, system.Backend(), system.Monitor(),
                          [&](TGameVoice&, int button, bool pressed) { presses.emplace_back(button, pressed); });
        system.Report(*headset, 0x01);
        system.Report(*headset, 0x00);
        ASSERT_TRUE(system.Settle(*headset));

        system.Unplug(*headset, c.ReadsFail, c.Event);
        // Waits also for the old handle to close, so the replug below opens a fresh one.
        ASSERT_TRUE(system.PumpUntil([&] { return !reader.HasDevice() && headset->OpenHandles == 0; }));

        system.Plug(*headset);
        ASSERT_TRUE(system.PumpUntil([&] { return reader.HasDevice(); }));
        system.Report(*headset, 0x40);
        ASSERT_TRUE(system.Settle(*headset));
        // Button 6 alone: after the replug the feature byte is still 0, so the buttons start from
        // zero.
        EXPECT_EQ(presses, (TPresses{{0, true}, {0, false}, {6, true}}));
        // Two opens in all and one live handle: the old handle was released, not leaked.
        EXPECT_EQ(system.Locked([&] { return std::pair(headset->Opens, headset->OpenHandles); }), std::pair(2, 1));
    }
}

TEST_F(GameVoiceTest, OnlyTheHeadsetIsCheckedOutAndOnlyItsRemovalCounts) {
    auto other = FSystem.Add("/dev/hidraw0", 0, false);
    // A product ID Open never matches, so this device is never opened even when plugged.
    other->ProductId = 0x0040;
    auto headset = FSystem.Add("/dev/hidraw1", 0, false);
    auto second = FSystem.Add("/dev/hidraw2", 0, false);
    FReader = Open();
    EXPECT_FALSE(FReader->HasDevice());

    FSystem.Plug(*other);
    ASSERT_TRUE(FSystem.SettleEvents());
    EXPECT_FALSE(FReader->HasDevice());

    FSystem.Plug(*headset);
    ASSERT_TRUE(FSystem.SettleEvents());
    EXPECT_TRUE(FReader->HasDevice());

    // A second headset is not taken while one is held; another device leaving changes nothing.
    FSystem.Plug(*second);
    FSystem.Unplug(*other);
    ASSERT_TRUE(FSystem.SettleEvents());
    EXPECT_TRUE(FReader->HasDevice());
    Reports(*headset, {0x08});
    EXPECT_EQ(TakePresses(), (TPresses{{3, true}}));
    // Only the held headset was opened: neither the other device's arrival nor the second
    // headset's was taken.
    EXPECT_EQ(FSystem.Locked([&] { return std::tuple(other->Opens, headset->Opens, second->Opens); }),
              std::tuple(0, 1, 0));

    // Once it goes, the next arrival takes whichever headset is there.
    FSystem.Unplug(*headset);
    ASSERT_TRUE(FSystem.PumpUntil([&] { return !FReader->HasDevice(); }));
    // An arrival whose path belongs to no headset still leads to an open, since Open ignores
    // paths; the first match by Add order is the second headset.
    FSystem.Event({THidPlugEvent::pkArrival, "/dev/hidraw9"});
    ASSERT_TRUE(FSystem.SettleEvents());
    EXPECT_TRUE(FReader->HasDevice());
    Reports(*second, {0x01});
    EXPECT_EQ(TakePresses(), (TPresses{{0, true}}));
}

TEST_F(GameVoiceTest, DisableAndEnableGivesAWorkingReader) {
    auto headset = FSystem.Add("/dev/hidraw1");
    FReader = Open();
    Reports(*headset, {0x02});
    EXPECT_EQ(TakePresses(), (TPresses{{1, true}}));

    FReader.reset();
    // Destruction closes the handle before it returns.
    EXPECT_EQ(FSystem.Locked([&] { return headset->OpenHandles; }), 0);

    FReader = Open();
    ASSERT_TRUE(FReader->HasDevice());
    // Report 0x00 changes nothing for the new reader, so only the later 0x20 gives a press.
    Reports(*headset, {0x00, 0x20});
    // The headset kept its lights (no PC control): the new reader starts from no button down.
    EXPECT_EQ(TakePresses(), (TPresses{{5, true}}));
    EXPECT_EQ(FSystem.Locked([&] { return std::pair(headset->Opens, headset->OpenHandles); }), std::pair(2, 1));
}

TEST_F(GameVoiceTest, MissingHidSupportRaisesTheText) {
    struct TCase {
        bool Hid;
        bool Monitor;
    };
    // Either part failing alone is enough to refuse construction.
    for (const TCase& c : {TCase{false, true}, TCase{true, false}, TCase{false, false}}) {
        SCOPED_TRACE(testing::Message() << "hid " << c.Hid << " monitor " << c.Monitor);
        TFakeSystem system;
        system.HidWorks = c.Hid;
        system.MonitorWorks = c.Monitor;
        auto headset = system.Add("/dev/hidraw1");
        try {
            TGameVoice reader(system, system.Backend(), system.Monitor());
            ADD_FAILURE() << "created without HID support";
        } catch (const EGameVoiceError& e) {
            EXPECT_STREQ(e.what(), "needed dll's for gamevoice not installed");
        }
        // Refused before any handle was opened.
        EXPECT_EQ(system.Locked([&] { return headset->Opens; }), 0);
    }
}

TEST_F(GameVoiceTest, DestructionStopsTheReceiveThreadPromptly) {
    auto headset = FSystem.Add("/dev/hidraw1");
    FReader = Open();
    Reports(*headset, {0x01});
    auto started = std::chrono::steady_clock::now();
    FReader.reset();
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, 1s);
    auto [handles, timeouts] = FSystem.Locked([&] { return std::pair(headset->OpenHandles, headset->ReadTimeouts); });
    EXPECT_EQ(handles, 0);
    // Every read timeout must be positive and at most 250 ms, bounding how long a stop request can
    // wait on a blocked read.
    ASSERT_FALSE(timeouts.empty());
    for (int timeout : timeouts) {
        EXPECT_GT(timeout, 0);
        EXPECT_LE(timeout, 250);
    }
}

TEST_F(GameVoiceTest, DestructionDoesNotWaitForAHandOverInProgress) {
    auto headset = FSystem.Add("/dev/hidraw1");
    FReader = Open();
    FSystem.Report(*headset, 0x01);
    // The reader has taken 0x01 and now blocks in RunSync until this thread pumps.
    ASSERT_TRUE(FSystem.WaitForQueuedTask());

    // Nobody runs the engine's thread meanwhile: a reader that waited for its hand-over would never finish.
    auto destroyed = std::async(std::launch::async, [&] { FReader.reset(); });
    bool finished = destroyed.wait_for(PumpLimit) == std::future_status::ready;
    EXPECT_TRUE(finished) << "destruction waits for the engine's thread";
    // If destruction did hang, a short pump runs the queued hand-over so the reader thread
    // finishes and get below returns.
    if (!finished) FSystem.PumpUntil([&] { return false; }, 100ms);
    destroyed.get();

    // The hand-over still runs later, reports nothing, and the thread then lets the device go.
    ASSERT_TRUE(FSystem.PumpUntil([&] { return headset->OpenHandles == 0; }));
    // The task that ran after destruction passed on no press; had it done so, the handler's check
    // against the now empty FReader would also fail.
    EXPECT_TRUE(FPresses.empty());
}

TEST_F(GameVoiceTest, SerialDispatcherReportsOnTheReceiveThreadAndStopsInsideATask) {
    TFakeSystem system;
    auto headset = system.Add("/dev/hidraw1");
    TSerialDispatcher serial;
    std::mutex lock;
    std::condition_variable changed;
    TPresses presses;
    std::thread::id reportedOn;
    // The reader dispatches through serial, so this system's task queue stays empty here and its
    // PumpUntil calls only wait.
    auto reader = std::make_unique<TGameVoice>(serial, system.Backend(), system.Monitor(),
                                               [&](TGameVoice&, int button, bool pressed) {
                                                   std::lock_guard guard(lock);
                                                   presses.emplace_back(button, pressed);
                                                   reportedOn = std::this_thread::get_id();
                                                   changed.notify_all();
                                               });
    system.Report(*headset, 0x01);
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, PumpLimit, [&] { return !presses.empty(); }));
        EXPECT_EQ(presses, (TPresses{{0, true}}));
        // The handler ran on a thread other than the test's.
        EXPECT_NE(reportedOn, std::this_thread::get_id());
    }

    // Destroyed while holding the dispatcher, with a report on its way that then cannot be handed over.
    auto destroyed = std::async(std::launch::async, [&] {
        serial.RunSync([&] {
            system.Report(*headset, 0x00);
            // Waits until the reader has taken 0x00, so its hand-over is pending, and needs the
            // dispatcher this task occupies, when the reset runs.
            system.PumpUntil([&] { return headset->Reports.Items.empty(); });
            reader.reset();
        });
    });
    ASSERT_EQ(destroyed.wait_for(PumpLimit), std::future_status::ready) << "destruction inside a task hangs";
    destroyed.get();
    ASSERT_TRUE(system.PumpUntil([&] { return headset->OpenHandles == 0; }));
    std::lock_guard guard(lock);
    // The release of button 0 was never delivered.
    EXPECT_EQ(presses, (TPresses{{0, true}}));
}

TEST(GameVoiceButtonNameTest, NamesTheSevenButtons) {
    // Buttons 0 to 6 have names; every other value, negative or 7 and above, gets the same text.
    const std::pair<int, const char*> names[] = {
        {0, "GV_ALL"}, {1, "GV_TEAM"},    {2, "GV_1"},        {3, "GV_2"},         {4, "GV_3"},
        {5, "GV_4"},   {6, "GV_COMMAND"}, {7, "Unknown key"}, {-1, "Unknown key"}, {255, "Unknown key"},
    };
    for (const auto& [button, name] : names)
        EXPECT_EQ(GameVoiceButtonName(button), name) << button;
}

// The real HID layer on this machine: it either opens (with or without a headset) or raises the text, and a
// reader on it stops promptly.
TEST(GameVoiceSystemTest, RealHidLayerOpensOrRaisesTheText) {
    TSerialDispatcher serial;
    std::unique_ptr<TGameVoice> reader;
    try {
        // An empty handler: this test watches no presses.
        reader = CreateGameVoice(serial, {});
    } catch (const EGameVoiceError& e) {
        EXPECT_STREQ(e.what(), "needed dll's for gamevoice not installed");
        // Skipping here ends the test, so the lines below run only with a reader.
        GTEST_SKIP() << "no HID support or device events here";
    }
    reader->SetLights(0x01);
    // The test expects the value set to read back whether or not a headset is present.
    EXPECT_EQ(reader->LightBits(), 0x01);
    auto started = std::chrono::steady_clock::now();
    reader.reset();
    // Stopping must not wait out a long read.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

} // namespace
} // namespace qb
