// The sound system's recovery of lost devices on a fake back end: the loss is said once, the dead device is
// freed, and the same device is tried again quietly at every interval of the fake clock until it opens or the
// owner chooses another one.

#include "sound/SoundSystem.h"
#include "tests/sound/SoundReports.h"
#include "tests/support/LogCapture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qb {
namespace {

using testing::TLogCapture;

// The only kind this fake system makes devices for; NewInputDevice and NewOutputDevice return null
// for any other kind, so SoundKindNone in the owner-choice test opens nothing.
constexpr std::int32_t FakeKind = 7;
// The fixture leaves the interval at its default; the warning counted at the end of the main test
// shows it as 3000 ms.
constexpr std::int64_t RetryMs = SoundReopenIntervalMs;

// What the fake devices do when opened, and what was asked of them.
struct TFakeBackEnd {
    // The two ways a down back end fails an open: Open calls OpenFailed and returns false, or it
    // throws ESoundDevice. The main test runs each with each direction.
    enum TDown : std::uint8_t { dnAnswerFalse, dnRaise };
    // Atomic because in the thread test the recovery thread reads it while the test thread flips
    // it.
    std::atomic<bool> Up{true}; // set by the test while the recovery thread may open
    TDown Down = dnAnswerFalse;
    // When set, Open reports the device lost right after activating it and still returns true, so
    // the owner's open succeeds with a loss already pending.
    bool LoseWhileOpening = false;
    std::vector<std::string> Opens; // "in <id>" or "out <id>", with " quiet" for a quiet open
    // Counted in the device destructor, which may run on the recovery thread; the tests compare it
    // before and after a pass to see that the dead device was destroyed.
    std::atomic<int> Freed{0};
    int InLag = 0, OutLag = 0; // the devices' EchoLagSamples
};

// Opens as the back end says; Lose does what a back end's thread does when its server goes away.
template <class TBase> class TFakeDevice final : public TBase {
public:
    // The back end is held by reference, so it must outlive every device; the remaining arguments
    // go straight to the base device's constructor.
    template <class... TArgs>
    TFakeDevice(TFakeBackEnd& backEnd, TArgs&&... args) : TBase(std::forward<TArgs>(args)...), FBackEnd(backEnd) {}
    ~TFakeDevice() override { ++FBackEnd.Freed; }
    // Each attempt is recorded before Up is checked, so failed tries appear in Opens too. Owner
    // opens come without " quiet", as in "out speaker", while recovery opens carry it.
    bool Open(const std::string& id) override {
        FBackEnd.Opens.push_back(std::string(std::is_base_of_v<TSoundInDevice, TBase> ? "in " : "out ") + id +
                                 (this->QuietOpen() ? " quiet" : ""));
        if (!FBackEnd.Up) {
            // The tests expect the two paths to be logged differently: a throw appears under
            // TSoundBase.RecoverDevices, while OpenFailed logs under TFake.Open, at ERROR for an
            // owner's open and at DEBUG for a quiet one.
            if (FBackEnd.Down == TFakeBackEnd::dnRaise) throw ESoundDevice("no server");
            this->OpenFailed("TFake.Open", "no server");
            return false;
        }
        this->SetActive(true);
        if (FBackEnd.LoseWhileOpening) Lose("gone while opening");
        return true;
    }
    void Close() override { this->SetActive(false); }
    // Read from the back end on every call, not at open. Changing OutLag before an open or a
    // reopen therefore changes what the capture device later holds back, e.g. 300 + 743 = 1043.
    int EchoLagSamples() const noexcept override {
        return std::is_base_of_v<TSoundInDevice, TBase> ? FBackEnd.InLag : FBackEnd.OutLag;
    }
    // The source name "TFake.Execute" is what the ERROR line counted in the main test carries.
    void Lose(const std::string& message) { this->DeviceLost("TFake.Execute", message); }

private:
    TFakeBackEnd& FBackEnd;
};
using TFakeIn = TFakeDevice<TSoundInDevice>;
using TFakeOut = TFakeDevice<TSoundOutDevice>;

class TFakeSound final : public TSoundBase {
public:
    TFakeSound(TFakeBackEnd& backEnd, TSoundRecoveryOptions options)
        : TSoundBase(nullptr, nullptr, options), FBackEnd(backEnd) {}
    // The recovery thread is stopped here, while this object's overrides and the back end it
    // refers to are still whole, rather than later in the base destructor.
    ~TFakeSound() override { StopRecovery(); }
    // The listings stay empty because the tests open devices by kind and id directly.
    void ListInputKinds(std::vector<std::string>&, std::vector<std::int32_t>*) override {}
    void ListInputDevices(std::int32_t, std::vector<std::string>&, std::vector<std::string>&) override {}
    void ListOutputKinds(std::vector<std::string>&, std::vector<std::int32_t>*) override {}
    void ListOutputDevices(std::int32_t, std::vector<std::string>&, std::vector<std::string>&) override {}

protected:
    std::unique_ptr<TSoundInDevice> NewInputDevice(std::int32_t kind, bool force8Bit) override {
        if (kind != FakeKind) return nullptr;
        // force8Bit is passed through, so a reopened input can be checked to come back 8-bit when
        // it was chosen that way.
        return std::make_unique<TFakeIn>(FBackEnd, nullptr, force8Bit, nullptr);
    }
    std::unique_ptr<TSoundOutDevice> NewOutputDevice(std::int32_t kind) override {
        if (kind != FakeKind) return nullptr;
        // The system's current SoundVolume() is given to each new device, which is how a volume
        // set while the output was lost reaches the device reopened later.
        return std::make_unique<TFakeOut>(FBackEnd, nullptr, SoundVolume(), nullptr);
    }

private:
    TFakeBackEnd& FBackEnd;
};

// What the device handler and the user were told, from whatever thread.
class TTold {
public:
    explicit TTold(TSoundBase& sound) {
        // The handler may run on the recovery thread, so events are stored under FLock and waiters
        // are woken. It captures this, which is why copying is deleted below.
        sound.SetDeviceHandler([this](const TSoundDeviceEvent& e) {
            std::lock_guard lock(FLock);
            FEvents.push_back(Text(e));
            FChanged.notify_all();
        });
    }
    TTold(const TTold&) = delete;
    TTold& operator=(const TTold&) = delete;

    static std::string Text(const TSoundDeviceEvent& e) {
        // A loss reads as direction, "lost " and the message, e.g. "out lost gone"; a return is
        // expected as "in back" or "out back".
        return std::string(e.Direction == sdInput ? "in " : "out ") + (e.Change == dcLost ? "lost " : "back") +
               e.Message;
    }
    // Returns a copy taken under the lock, so callers can read it while the thread keeps adding
    // events.
    std::vector<std::string> Events() const {
        std::lock_guard lock(FLock);
        return FEvents;
    }
    // What was put before the user, as opposed to what the device handler saw.
    std::vector<std::string> Reported() const { return FReports.Messages(); }
    bool WaitForEvents(std::size_t count) const {
        std::unique_lock lock(FLock);
        // Gives up after five seconds and returns false, so a thread that never reports fails the
        // test instead of hanging it.
        return FChanged.wait_for(lock, std::chrono::seconds(5), [&] { return FEvents.size() >= count; });
    }

private:
    mutable std::mutex FLock;
    mutable std::condition_variable FChanged;
    std::vector<std::string> FEvents;
    testing::TSoundReports FReports;
};

// Member order matters: the log capture is set up first, the clock and back end exist before the
// system that points at them, and FTold installs its handler only once the system exists.
class SoundRecoveryTest : public ::testing::Test {
protected:
    TLogCapture FLog;
    TFakeClock FClock;
    TFakeBackEnd FBackEnd;
    // With no thread, nothing recovers by itself; each test drives passes by calling
    // RecoverDevices and advancing the fake clock.
    TFakeSound FSound{FBackEnd, {.Clock = &FClock, .Thread = false}};
    TTold FTold{FSound};

    void OpenBoth() {
        // The input is chosen 8-bit so the tests can check that it comes back that way. Opens is
        // cleared afterwards, so only recovery tries are recorded.
        ASSERT_TRUE(FSound.OpenInput(FakeKind, "mic", true));
        ASSERT_TRUE(FSound.OpenOutput(FakeKind, "speaker"));
        FBackEnd.Opens.clear();
    }
    TSoundDevice* Device(TSoundDirection direction) const {
        // The cast gives both branches of the conditional the common base type.
        return direction == sdInput ? static_cast<TSoundDevice*>(FSound.InDevice()) : FSound.OutDevice();
    }
    void Lose(TSoundDirection direction, const std::string& message) {
        // The device is dereferenced, so this must run before a recovery pass has freed it. A
        // device that is not a fake makes dynamic_cast throw std::bad_cast.
        if (direction == sdInput)
            dynamic_cast<TFakeIn&>(*FSound.InDevice()).Lose(message);
        else
            dynamic_cast<TFakeOut&>(*FSound.OutDevice()).Lose(message);
    }
    bool Lost(TSoundDirection direction) const {
        return direction == sdInput ? FSound.InputLost() : FSound.OutputLost();
    }
    bool Has(TSoundDirection direction) const { return direction == sdInput ? FSound.HasInput() : FSound.HasOutput(); }
};

// The echo canceller holds the far end back by what the playback and the capture device buffer, also for a
// capture device that comes back after a loss and a playback device that changes under an open capture; without
// echo cancellation nothing is held back.
TEST_F(SoundRecoveryTest, the_capture_device_holds_the_far_end_back_by_both_devices_lags) {
    // The capture device holds back 300 + 1486 = 1786 once echo cancellation is on. A changed
    // speaker gives 300 + 743 = 1043, and a speaker that comes back with lag 900 gives 300 + 900 =
    // 1200.
    FBackEnd.InLag = 300;
    FBackEnd.OutLag = 1486;
    ASSERT_TRUE(FSound.OpenOutput(FakeKind, "speaker"));
    ASSERT_TRUE(FSound.OpenInput(FakeKind, "mic", false));
    EXPECT_EQ(FSound.InDevice()->FarHoldBack(), 0);
    ASSERT_TRUE(FSound.SetVoiceProcessing({TNoiseSuppression::Off, true}));
    EXPECT_EQ(FSound.InDevice()->FarHoldBack(), 1786);
    FBackEnd.OutLag = 743;
    ASSERT_TRUE(FSound.OpenOutput(FakeKind, "speaker"));
    EXPECT_EQ(FSound.InDevice()->FarHoldBack(), 1043) << "another speaker while the microphone stays open";
    FBackEnd.OutLag = 900;
    Lose(sdOutput, "server gone");
    // The first pass only frees the device and says the loss; the reopen comes on the pass one
    // interval later.
    FSound.RecoverDevices();
    FClock.Advance(RetryMs);
    FSound.RecoverDevices();
    ASSERT_NE(FSound.OutDevice(), nullptr);
    EXPECT_EQ(FSound.InDevice()->FarHoldBack(), 1200) << "a speaker that came back with another lag";
    FBackEnd.OutLag = 743;
    ASSERT_TRUE(FSound.OpenOutput(FakeKind, "speaker"));
    Lose(sdInput, "server gone");
    FSound.RecoverDevices();
    FClock.Advance(RetryMs);
    FSound.RecoverDevices();
    ASSERT_NE(FSound.InDevice(), nullptr);
    EXPECT_EQ(FSound.InDevice()->VoiceProcessing(), (TVoiceProcessing{TNoiseSuppression::Off, true}));
    EXPECT_EQ(FSound.InDevice()->FarHoldBack(), 1043);
}

TEST_F(SoundRecoveryTest, a_lost_device_is_said_once_freed_and_opened_again_quietly_at_every_interval) {
    const struct {
        TSoundDirection Direction;
        TFakeBackEnd::TDown Down;
        std::string Attempt;
        std::string Other;
    } cases[] = {
        {sdInput, TFakeBackEnd::dnAnswerFalse, "in mic quiet", "out"},
        {sdOutput, TFakeBackEnd::dnAnswerFalse, "out speaker quiet", "in"},
        {sdInput, TFakeBackEnd::dnRaise, "in mic quiet", "out"},
        {sdOutput, TFakeBackEnd::dnRaise, "out speaker quiet", "in"},
    };
    for (const auto& c : cases) {
        const TSoundDirection d = c.Direction;
        SCOPED_TRACE(c.Attempt + (c.Down == TFakeBackEnd::dnRaise ? " raising" : " answering false"));
        OpenBoth();
        const std::size_t told = FTold.Events().size();
        TSoundDevice* const other = Device(d == sdInput ? sdOutput : sdInput);
        const int freed = FBackEnd.Freed;
        FBackEnd.Up = false;
        FBackEnd.Down = c.Down;

        Lose(d, "server gone");
        EXPECT_FALSE(Device(d)->Active());
        // The pass at the loss frees the device and returns the wait until the first try, without
        // trying yet.
        EXPECT_EQ(FSound.RecoverDevices(), RetryMs);
        EXPECT_EQ(FBackEnd.Freed, freed + 1) << "the dead device is freed";
        EXPECT_EQ(Device(d), nullptr);
        EXPECT_TRUE(Lost(d));
        EXPECT_TRUE(Has(d)) << "a lost device still counts as chosen";

        // Not before the interval, then once per interval, each time quietly.
        FClock.Advance(RetryMs - 1);
        // One millisecond short, the pass returns the 1 ms that remains and tries nothing.
        EXPECT_EQ(FSound.RecoverDevices(), 1);
        EXPECT_TRUE(FBackEnd.Opens.empty());
        for (int attempt = 1; attempt <= 3; ++attempt) {
            // The first step of 1 ms reaches the interval exactly; each later step is a whole
            // interval, and each adds one quiet try.
            FClock.Advance(attempt == 1 ? 1 : RetryMs);
            EXPECT_EQ(FSound.RecoverDevices(), RetryMs);
            EXPECT_EQ(FBackEnd.Opens, std::vector<std::string>(static_cast<std::size_t>(attempt), c.Attempt));
        }
        FBackEnd.Up = true;
        FClock.Advance(RetryMs);
        // Once the device is back, the pass returns a negative value. Ten intervals later no
        // further open has been made.
        EXPECT_LT(FSound.RecoverDevices(), 0) << "nothing left to try";
        ASSERT_NE(Device(d), nullptr);
        EXPECT_TRUE(Device(d)->Active());
        EXPECT_FALSE(Lost(d));
        EXPECT_EQ(FBackEnd.Opens.size(), 4u);
        FClock.Advance(10 * RetryMs);
        FSound.RecoverDevices();
        EXPECT_EQ(FBackEnd.Opens.size(), 4u);

        const std::string direction = d == sdInput ? "in " : "out ";
        const std::vector<std::string> all = FTold.Events();
        // Events from earlier cases are skipped by starting at the count taken before this one.
        const std::vector<std::string> events(all.begin() + static_cast<std::ptrdiff_t>(told), all.end());
        EXPECT_EQ(events, (std::vector<std::string>{direction + "lost server gone", direction + "back"}));
        EXPECT_TRUE(FTold.Reported().empty()) << "neither the loss nor a failed try is put before the user";
        EXPECT_EQ(Device(d == sdInput ? sdOutput : sdInput), other) << c.Other << " untouched";
        EXPECT_EQ(d == sdInput ? FSound.InDeviceId() : FSound.OutDeviceId(), d == sdInput ? "mic" : "speaker");
        EXPECT_EQ(d == sdInput ? FSound.InKind() : FSound.OutKind(), FakeKind);
        EXPECT_TRUE(FSound.InputForced8Bit());
        EXPECT_TRUE(FSound.InDevice()->Force8Bit()) << "the input comes back as it was chosen";
    }
    const auto messages = FLog.Messages();
    // Over the four cases: one loss each makes 4 ERROR lines. Three failed tries in each of the
    // two answer-false cases make 6 lines under TFake.Open, and three in each of the two raising
    // cases make 6 under RecoverDevices. Two cases lose the output and two bring the input back.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "ERROR,All,TFake.Execute,server gone"), 4);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "DEBUG,All,TFake.Open,no server"), 6);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "DEBUG,All,TSoundBase.RecoverDevices,no server"), 6);
    EXPECT_EQ(std::count(messages.begin(), messages.end(),
                         "WARNING,All,TSoundBase.RecoverDevices,output device lost, opening it again every 3000 ms"),
              2);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "WARNING,All,TSoundBase.RecoverDevices,input device back"),
              2);
}

TEST_F(SoundRecoveryTest, a_failed_open_by_the_owner_is_still_put_before_the_user) {
    FBackEnd.Up = false;
    EXPECT_FALSE(FSound.OpenOutput(FakeKind, "speaker"));
    // The owner's open is not quiet: it is reported to the user and logged at ERROR.
    EXPECT_EQ(FBackEnd.Opens, std::vector<std::string>{"out speaker"});
    EXPECT_EQ(FTold.Reported(), std::vector<std::string>{"no server"});
    EXPECT_EQ(FLog.Messages(), std::vector<std::string>{"ERROR,All,TFake.Open,no server"});
    EXPECT_FALSE(FSound.HasOutput());
    FClock.Advance(10 * RetryMs);
    // A device that never opened is not counted as chosen, so no pass retries it.
    EXPECT_LT(FSound.RecoverDevices(), 0) << "only a device that was open is brought back";
    EXPECT_EQ(FBackEnd.Opens.size(), 1u);
}

TEST_F(SoundRecoveryTest, the_owner_choosing_a_device_ends_the_recovery) {
    const struct {
        const char* Name;
        // Without such a pass the loss is never said, because the owner's choice comes first.
        bool LossSeenFirst; // a pass ran between the loss and the owner's choice
        std::int32_t Kind;  // what the owner chooses
        std::vector<std::string> Events;
    } cases[] = {
        {"replaced before the pass", false, FakeKind, {}},
        {"replaced while lost", true, FakeKind, {"out lost gone"}},
        {"closed while lost", true, SoundKindNone, {"out lost gone"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        FBackEnd.Up = true;
        ASSERT_TRUE(FSound.OpenOutput(FakeKind, "speaker"));
        const std::size_t told = FTold.Events().size();
        Lose(sdOutput, "gone");
        if (c.LossSeenFirst) FSound.RecoverDevices();
        FBackEnd.Opens.clear();
        // OpenOutput succeeds only for the fake kind; SoundKindNone leaves no output at all.
        EXPECT_EQ(FSound.OpenOutput(c.Kind, "headset"), c.Kind == FakeKind);
        EXPECT_FALSE(FSound.OutputLost());
        EXPECT_EQ(FSound.HasOutput(), c.Kind == FakeKind);
        TSoundOutDevice* const chosen = FSound.OutDevice();
        // Three full intervals pass, yet the only open recorded is the owner's non-quiet "out
        // headset"; the old "speaker" is never retried.
        for (int i = 0; i < 3; ++i) {
            FClock.Advance(RetryMs);
            FSound.RecoverDevices();
        }
        EXPECT_EQ(FSound.OutDevice(), chosen) << "the late report of the replaced device is ignored";
        EXPECT_EQ(FBackEnd.Opens,
                  (c.Kind == FakeKind ? std::vector<std::string>{"out headset"} : std::vector<std::string>{}));
        const std::vector<std::string> all = FTold.Events();
        const std::vector<std::string> events(all.begin() + static_cast<std::ptrdiff_t>(told), all.end());
        EXPECT_EQ(events, c.Events);
    }
}

TEST_F(SoundRecoveryTest, sounds_of_a_lost_playback_device_neither_hold_the_close_nor_queue) {
    OpenBoth();
    // A long buffer, so the sound is still pending when checked.
    auto sound = std::make_shared<const std::vector<std::int16_t>>(22050 * 10, std::int16_t{1000});
    ASSERT_TRUE(FSound.PlaySound(sound));
    EXPECT_TRUE(FSound.SoundsPending());
    FBackEnd.Up = false;
    Lose(sdOutput, "gone");
    // At once, before the recovery has freed the device.
    EXPECT_FALSE(FSound.SoundsPending());
    EXPECT_FALSE(FSound.PlaySound(sound));
    FSound.RecoverDevices();
    EXPECT_FALSE(FSound.PlaySound(sound));
    EXPECT_FALSE(FSound.SoundsPending());
    // The volume set meanwhile is the back device's.
    FSound.SetSoundVolume(0.25f);
    FBackEnd.Up = true;
    FClock.Advance(RetryMs);
    FSound.RecoverDevices();
    ASSERT_NE(FSound.OutDevice(), nullptr);
    EXPECT_FLOAT_EQ(FSound.OutDevice()->SoundVolume(), 0.25f);
    EXPECT_TRUE(FSound.PlaySound(sound));
    EXPECT_TRUE(FSound.SoundsPending());
}

TEST_F(SoundRecoveryTest, a_device_lost_while_it_opens_is_freed_by_the_next_pass) {
    // Open returns true even though it loses the device, so OpenInput succeeds. The flag is
    // cleared before the pass so that the reopen can succeed.
    FBackEnd.LoseWhileOpening = true;
    ASSERT_TRUE(FSound.OpenInput(FakeKind, "mic", false));
    FBackEnd.LoseWhileOpening = false;
    EXPECT_EQ(FSound.RecoverDevices(), RetryMs);
    EXPECT_TRUE(FSound.InputLost());
    EXPECT_EQ(FTold.Events(), std::vector<std::string>{"in lost gone while opening"});
    FClock.Advance(RetryMs);
    FSound.RecoverDevices();
    EXPECT_FALSE(FSound.InputLost());
    EXPECT_EQ(FTold.Events().back(), "in back");
}

TEST(SoundRecoveryThread, the_thread_frees_a_lost_device_and_brings_it_back_by_itself) {
    TLogCapture log;
    TFakeBackEnd backEnd;
    // The real clock with a short interval: the thread waits in real time.
    TFakeSound sound(backEnd, {.RetryMs = 20});
    TTold told(sound);
    ASSERT_TRUE(sound.OpenOutput(FakeKind, "speaker"));
    ASSERT_TRUE(sound.OpenInput(FakeKind, "mic", false));
    // The back end is down before the loss, so the thread's first tries fail until Up is set again
    // below.
    backEnd.Up = false;
    dynamic_cast<TFakeOut&>(*sound.OutDevice()).Lose("gone");
    ASSERT_TRUE(told.WaitForEvents(1));
    EXPECT_EQ(told.Events(), std::vector<std::string>{"out lost gone"});
    backEnd.Up = true;
    ASSERT_TRUE(told.WaitForEvents(2));
    EXPECT_EQ(told.Events(), (std::vector<std::string>{"out lost gone", "out back"}));
    EXPECT_FALSE(sound.OutputLost());
    ASSERT_NE(sound.OutDevice(), nullptr);
    EXPECT_TRUE(sound.OutDevice()->Active());
}

} // namespace
} // namespace qb
