#include "input/GameVoice.h"

#include "base/LogFile.h"

#include <array>
#include <mutex>
#include <thread>
#include <utility>

namespace qb {

namespace {

constexpr std::array<const char*, GameVoiceButtons> ButtonNames = {"GV_ALL", "GV_TEAM", "GV_1",      "GV_2",
                                                                   "GV_3",   "GV_4",    "GV_COMMAND"};
constexpr std::uint8_t ButtonMask = 0x7F;
constexpr std::uint8_t PcControlBit = 0x80;

} // namespace

std::string GameVoiceButtonName(int button) {
    if (button < 0 || button >= GameVoiceButtons) return "Unknown key";
    return ButtonNames[static_cast<std::size_t>(button)];
}

// A thread that waits for something (a report, a plug event) in waits of GameVoiceWaitMs and hands what came to
// the engine's thread synchronously. Stop never waits for the engine's thread: a thread caught in a hand-over is
// let go instead of joined; its hand-over then does nothing and it ends by itself, still holding what its wait
// needs (the device, the monitor) until then.
class TGameVoice::TWorker {
public:
    struct TStep {
        std::function<void()> Deliver; // run on the engine's thread unless stopped first; empty: nothing came
        bool Last = false;             // end the thread after this step
    };
    using TWait = std::function<TStep()>;

    TWorker(IUiDispatcher& dispatcher, std::string source) : FDispatcher(dispatcher), FSource(std::move(source)) {}
    ~TWorker() { Stop(); }
    TWorker(const TWorker&) = delete;
    TWorker& operator=(const TWorker&) = delete;

    void Start(TWait wait) {
        FThread = std::thread([shared = FShared, &dispatcher = FDispatcher, source = FSource, wait = std::move(wait)] {
            Execute(*shared, dispatcher, source, wait);
        });
    }

    // Lets the thread end after its current wait, without waiting for that; Stop follows.
    void RequestStop() {
        std::lock_guard lock(FShared->Lock);
        FShared->Stopped = true;
    }

    // Safe from inside this worker's own hand-over.
    void Stop() {
        if (!FThread.joinable()) return;
        bool inHandOver;
        {
            // Once stopped, the thread enters no further hand-over: one seen here is the last.
            std::lock_guard lock(FShared->Lock);
            FShared->Stopped = true;
            inHandOver = FShared->InHandOver;
        }
        // A hand-over running on another thread (a dispatcher that runs tasks on the caller's thread) finishes
        // before the owner can go; re-entrant for a stop from inside the hand-over.
        { std::lock_guard delivering(FShared->DeliverLock); }
        if (inHandOver)
            FThread.detach();
        else
            FThread.join();
    }

private:
    struct TShared {
        std::mutex Lock;
        bool Stopped = false;    // guarded by Lock
        bool InHandOver = false; // guarded by Lock
        std::recursive_mutex DeliverLock;
    };

    static void Execute(TShared& shared, IUiDispatcher& dispatcher, const std::string& source, const TWait& wait) {
        for (;;) {
            {
                std::lock_guard lock(shared.Lock);
                if (shared.Stopped) return;
            }
            TStep step;
            try {
                step = wait();
                if (step.Deliver) {
                    {
                        std::lock_guard lock(shared.Lock);
                        if (shared.Stopped) return;
                        shared.InHandOver = true;
                    }
                    try {
                        dispatcher.RunSync([&] {
                            std::lock_guard delivering(shared.DeliverLock);
                            {
                                std::lock_guard lock(shared.Lock);
                                if (shared.Stopped) return;
                            }
                            step.Deliver();
                        });
                    } catch (...) {
                        std::lock_guard lock(shared.Lock);
                        shared.InHandOver = false;
                        throw;
                    }
                    std::lock_guard lock(shared.Lock);
                    shared.InHandOver = false;
                }
            } catch (const std::exception& e) {
                LogException(source, e);
            } catch (...) {
                Log(lvWarning, lcAll, source, "Exception of an unknown type");
            }
            if (step.Last) return;
        }
    }

    IUiDispatcher& FDispatcher;
    std::string FSource;
    std::shared_ptr<TShared> FShared = std::make_shared<TShared>();
    std::thread FThread;
};

TGameVoice::TGameVoice(IUiDispatcher& dispatcher, std::unique_ptr<IHidBackend> hid,
                       std::unique_ptr<IHidMonitor> monitor, TGameVoiceButtonEvent onButton)
    : FDispatcher(dispatcher), FHid(std::move(hid)), FMonitor(std::move(monitor)), FOnButton(std::move(onButton)) {
    if (!FHid || !FHid->Initialise() || !FMonitor || !FMonitor->Initialise())
        throw EGameVoiceError("needed dll's for gamevoice not installed");
    // Subscribed first: a headset plugged in meanwhile waits in the monitor until its thread runs.
    CheckOut();
    FMonitorThread = std::make_unique<TWorker>(FDispatcher, "TGameVoice.DeviceChange");
    FMonitorThread->Start([this, monitor = FMonitor] {
        TWorker::TStep step;
        if (auto event = monitor->WaitEvent(GameVoiceWaitMs))
            step.Deliver = [this, event = std::move(*event)] { PlugEvent(event); };
        return step;
    });
}

TGameVoice::~TGameVoice() {
    // Both threads finish their current waits at the same time.
    FMonitorThread->RequestStop();
    if (FReceiveThread) FReceiveThread->RequestStop();
    FMonitorThread.reset();
    Release();
}

void TGameVoice::CheckOut() {
    if (FDevice) return;
    std::shared_ptr<IHidDevice> device = FHid->Open(GameVoiceVendorId, GameVoiceProductId);
    if (!device) return;
    std::array<std::uint8_t, 2> feature{0, 0};
    // A headset that does not answer keeps the state known so far; its buttons are read all the same.
    if (device->GetFeatureReport(feature)) {
        FLightBits = feature[1] & ButtonMask;
        FPcControl = (feature[1] & PcControlBit) != 0;
        if (!FPcControl) FButtonBits = FLightBits;
    }
    FDevice = device;
    FReceiveThread = std::make_unique<TWorker>(FDispatcher, "TGameVoiceReceiveThread.Execute");
    FReceiveThread->Start([this, device] {
        TWorker::TStep step;
        std::array<std::uint8_t, 2> report{};
        int read = device->ReadInputReport(report, GameVoiceWaitMs);
        if (read < 0) {
            // Pulled out (or broken): without this the device would stay held if no removal event came.
            step.Deliver = [this, gone = device.get()] { DeviceFailed(gone); };
            step.Last = true;
        } else if (read >= 2) {
            step.Deliver = [this, bits = report[1]] { NewButtonBits(bits); };
        }
        return step;
    });
}

void TGameVoice::Release() {
    FReceiveThread.reset();
    FDevice.reset();
}

void TGameVoice::NewButtonBits(std::uint8_t bits) {
    std::uint8_t old = FButtonBits;
    std::uint8_t now = bits & ButtonMask;
    FButtonBits = now;
    if (!FPcControl) FLightBits = now;
    if (!FOnButton) return;
    for (int button = 0; button < GameVoiceButtons; ++button) {
        auto mask = static_cast<std::uint8_t>(1u << button);
        bool was = (old & mask) != 0;
        bool is = (now & mask) != 0;
        if (was != is) FOnButton(*this, button, is);
    }
}

void TGameVoice::DeviceFailed(const IHidDevice* device) {
    if (FDevice.get() == device) Release();
}

void TGameVoice::PlugEvent(const THidPlugEvent& event) {
    if (event.Kind == THidPlugEvent::pkArrival)
        CheckOut();
    else if (FDevice && event.Path == FDevice->Path())
        Release();
}

void TGameVoice::SetLights(std::uint8_t bits) {
    FLightBits = bits & ButtonMask;
    SendFeatureReport();
}

void TGameVoice::SetPcControl(bool on) {
    FPcControl = on;
    SendFeatureReport();
}

void TGameVoice::SendFeatureReport() {
    if (!FDevice) return;
    std::array<std::uint8_t, 2> report{0, static_cast<std::uint8_t>(FLightBits | (FPcControl ? PcControlBit : 0))};
    FDevice->SendFeatureReport(report); // a headset that refuses keeps its own lights; nothing to do about it
}

std::unique_ptr<TGameVoice> CreateGameVoice(IUiDispatcher& dispatcher, TGameVoiceButtonEvent onButton) {
    return std::make_unique<TGameVoice>(dispatcher, CreateHidApiBackend(), CreateUdevHidMonitor(), std::move(onButton));
}

} // namespace qb
