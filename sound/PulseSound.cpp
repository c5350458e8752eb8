#include "sound/PulseSound.h"

#include "base/LogFile.h"
#include "platform/ThreadPriority.h"
#include "platform/UniqueFd.h"
#include "sound/SoundFormat.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <pulse/pulseaudio.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace qb {

namespace {

constexpr const char* ClientName = "Quillback";
constexpr std::string_view InOpenSource = "TWaveIn.Open";
constexpr std::string_view OutOpenSource = "TWaveOut.Open";
constexpr std::string_view InRunSource = "TPulseSoundIn.Execute";
constexpr std::string_view OutRunSource = "TPulseSoundOut.Execute";

struct TMainloopFree {
    void operator()(pa_mainloop* m) const noexcept { pa_mainloop_free(m); }
};

struct TContextRelease {
    void operator()(pa_context* c) const noexcept {
        pa_context_disconnect(c);
        pa_context_unref(c);
    }
};

struct TStreamRelease {
    void operator()(pa_stream* s) const noexcept {
        if (pa_stream_get_state(s) == PA_STREAM_READY) pa_stream_disconnect(s);
        pa_stream_unref(s);
    }
};

struct TOperationRelease {
    void operator()(pa_operation* o) const noexcept { pa_operation_unref(o); }
};

std::string ErrorMessage(std::string_view call, int error) {
    return std::string(call) + ": " + pa_strerror(error);
}

// A server connection on a private main loop. Whoever iterates the loop owns the object at that time.
class TPulseConnection {
public:
    // "" when connected, else "call: server's error text".
    std::string Connect(std::chrono::milliseconds timeout) {
        FMainloop.reset(pa_mainloop_new());
        if (!FMainloop) return ErrorMessage("pa_mainloop_new", PA_ERR_INTERNAL);
        FContext.reset(pa_context_new(pa_mainloop_get_api(FMainloop.get()), ClientName));
        if (!FContext) return ErrorMessage("pa_context_new", PA_ERR_INTERNAL);
        // A voice client must not start a sound server as a side effect of looking for one.
        if (pa_context_connect(FContext.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return ErrorMessage("pa_context_connect", pa_context_errno(FContext.get()));
        bool settled = RunUntil(
            [this] {
                pa_context_state_t state = pa_context_get_state(FContext.get());
                return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
            },
            timeout);
        pa_context_state_t state = pa_context_get_state(FContext.get());
        if (state == PA_CONTEXT_READY) return {};
        return ErrorMessage("pa_context_connect",
                            settled || !PA_CONTEXT_IS_GOOD(state) ? pa_context_errno(FContext.get()) : PA_ERR_TIMEOUT);
    }

    // Iterates the loop until `done` holds; false when `timeout` passed first or the loop failed.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            if (pa_mainloop_prepare(FMainloop.get(), static_cast<int>(left.count())) < 0 ||
                pa_mainloop_poll(FMainloop.get()) < 0 || pa_mainloop_dispatch(FMainloop.get()) < 0)
                return false;
        }
        return true;
    }

    void Reset() noexcept {
        FContext.reset();
        FMainloop.reset();
    }

    bool Connected() const noexcept { return FContext != nullptr; }
    pa_mainloop* Mainloop() const noexcept { return FMainloop.get(); }
    pa_mainloop_api* Api() const noexcept { return pa_mainloop_get_api(FMainloop.get()); }
    pa_context* Context() const noexcept { return FContext.get(); }
    int Errno() const noexcept { return pa_context_errno(FContext.get()); }

private:
    std::unique_ptr<pa_mainloop, TMainloopFree> FMainloop;
    std::unique_ptr<pa_context, TContextRelease> FContext;
};

// Whether a failed stream was refused for its sample format rather than for its device or the connection.
bool RefusesFormat(int error) noexcept {
    return error == PA_ERR_NOTSUPPORTED || error == PA_ERR_INVALID;
}

} // namespace

// ---- TPulseStream ----

class TPulseStream {
public:
    // Runs on the device's thread with one block: a captured one to process, or one to fill for playback.
    using TStep = std::function<void(std::uint8_t* block)>;

    // `onLost` runs on the device's thread, once, when the stream or its server went away; the thread ends then.
    TPulseStream(bool capture, std::string_view runSource, std::function<void(const std::string&)> onLost)
        : FCapture(capture), FRunSource(runSource), FOnLost(std::move(onLost)) {}
    ~TPulseStream() { Stop(); }
    TPulseStream(const TPulseStream&) = delete;
    TPulseStream& operator=(const TPulseStream&) = delete;

    std::string Connect() { return FConnection.Connect(PulseConnectTimeout); }

    // Creates and connects the stream in `format` on `device` (empty: the server's default); "" on success,
    // else the message, with the server's error code in LastError.
    std::string CreateStream(pa_sample_format_t format, const std::string& device) {
        FStream.reset();
        const pa_sample_spec spec{format, static_cast<std::uint32_t>(DeviceRate), 1};
        FBlockBytes = PulseBlockSamples * pa_sample_size(&spec);
        FSilence = format == PA_SAMPLE_U8 ? std::uint8_t{0x80} : std::uint8_t{0};
        const char* call = FCapture ? "pa_stream_connect_record" : "pa_stream_connect_playback";
        FStream.reset(
            pa_stream_new(FConnection.Context(), FCapture ? "Voice capture" : "Voice playback", &spec, nullptr));
        if (!FStream) return Failed("pa_stream_new", FConnection.Errno());

        const auto blockBytes = static_cast<std::uint32_t>(FBlockBytes);
        pa_buffer_attr attr;
        attr.maxlength = attr.tlength = attr.prebuf = attr.minreq = attr.fragsize = static_cast<std::uint32_t>(-1);
        const char* name = device.empty() ? nullptr : device.c_str();
        int result;
        if (FCapture) {
            // Asks the source itself for block-sized latency, so that capture arrives block by block.
            attr.fragsize = blockBytes;
            result = pa_stream_connect_record(FStream.get(), name, &attr, PA_STREAM_ADJUST_LATENCY);
        } else {
            // Three whole blocks queued and a request whenever a block's room is free. Without ADJUST_LATENCY the
            // three stay in the stream's own queue (the server keeps about one more block in the device). Playing
            // starts with the first block (the other two follow at once), so a queue the server cut below three
            // blocks can never wait for data that is only written in whole blocks.
            attr.tlength = PulseQueuedBlocks * blockBytes;
            attr.minreq = blockBytes;
            attr.prebuf = blockBytes;
            result = pa_stream_connect_playback(FStream.get(), name, &attr, PA_STREAM_NOFLAGS, nullptr, nullptr);
        }
        if (result < 0) return Failed(call, FConnection.Errno());
        bool settled = FConnection.RunUntil(
            [this] {
                pa_stream_state_t state = pa_stream_get_state(FStream.get());
                return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
            },
            PulseConnectTimeout);
        pa_stream_state_t state = pa_stream_get_state(FStream.get());
        if (state != PA_STREAM_READY)
            return Failed(call, settled || !PA_STREAM_IS_GOOD(state) ? FConnection.Errno() : PA_ERR_TIMEOUT);
        FBlock.assign(FBlockBytes, FSilence);
        FFill = 0;
        return {};
    }

    int LastError() const noexcept { return FLastError; }
    bool Connected() const noexcept { return FConnection.Connected(); }

    // The event that lets Stop end the thread's poll; "" when ready, else the message.
    std::string PrepareWake() {
        FWake.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (FWake.Get() < 0) return std::string("eventfd: ") + std::strerror(errno);
        if (FConnection.Api()->io_new(FConnection.Api(), FWake.Get(), PA_IO_EVENT_INPUT, &TPulseStream::WakeCallback,
                                      nullptr) == nullptr)
            return ErrorMessage("io_new", PA_ERR_INTERNAL);
        return {};
    }

    // Hands the connected stream to a new thread that serves it block by block.
    void Start(TStep step) {
        FStep = std::move(step);
        {
            std::lock_guard lock(FLock);
            FBlocks = 0;
            FRunning = true;
        }
        FStopping.store(false, std::memory_order_relaxed);
        FThread = std::thread([this] { Execute(); });
    }

    // Ends the thread and releases the stream and the connection; nothing happens when nothing is open.
    void Stop() {
        if (FThread.joinable()) {
            FStopping.store(true, std::memory_order_release);
            const std::uint64_t one = 1;
            [[maybe_unused]] ssize_t written = ::write(FWake.Get(), &one, sizeof one);
            FThread.join();
        }
        FStream.reset();
        FConnection.Reset(); // frees the wake-up event with the loop
        FWake.Reset();
        std::lock_guard lock(FLock);
        FRunning = false;
    }

    std::uint64_t Blocks() const {
        std::lock_guard lock(FLock);
        return FBlocks;
    }

    bool WaitForBlocks(std::uint64_t count, std::chrono::milliseconds timeout) const {
        std::unique_lock lock(FLock);
        FChanged.wait_for(lock, timeout, [&] { return FBlocks >= count || !FRunning; });
        return FBlocks >= count;
    }

    bool WaitForStop(std::chrono::milliseconds timeout) const {
        std::unique_lock lock(FLock);
        return FChanged.wait_for(lock, timeout, [&] { return !FRunning; });
    }

private:
    static void WakeCallback(pa_mainloop_api* api, pa_io_event*, int fd, pa_io_event_flags_t, void*) {
        std::uint64_t value;
        [[maybe_unused]] ssize_t got = ::read(fd, &value, sizeof value);
        api->quit(api, 0);
    }

    std::string Failed(std::string_view call, int error) {
        FLastError = error;
        return ErrorMessage(call, error);
    }

    void Execute() {
        RaiseToRealtimePriority();
        std::string failure;
        for (;;) {
            if (!Serve(failure)) break;
            if (pa_mainloop_iterate(FConnection.Mainloop(), 1, nullptr) < 0) {
                // The loop ends when Stop asks for it; anything else is a fault of the loop itself.
                if (!FStopping.load(std::memory_order_acquire))
                    failure = ErrorMessage("pa_mainloop_iterate", PA_ERR_IO);
                break;
            }
        }
        if (!failure.empty()) FOnLost(failure);
        {
            std::lock_guard lock(FLock);
            FRunning = false;
        }
        FChanged.notify_all();
    }

    // Processes what the server has delivered or has room for; false with `failure` when the stream is gone.
    bool Serve(std::string& failure) {
        if (pa_context_get_state(FConnection.Context()) != PA_CONTEXT_READY) {
            failure = ErrorMessage("pa_context_get_state", FConnection.Errno());
            return false;
        }
        if (pa_stream_get_state(FStream.get()) != PA_STREAM_READY) {
            failure = ErrorMessage("pa_stream_get_state", FConnection.Errno());
            return false;
        }
        return FCapture ? ServeCapture(failure) : ServePlayback(failure);
    }

    bool ServeCapture(std::string& failure) {
        for (;;) {
            std::size_t readable = pa_stream_readable_size(FStream.get());
            if (readable == static_cast<std::size_t>(-1)) {
                failure = ErrorMessage("pa_stream_readable_size", FConnection.Errno());
                return false;
            }
            if (readable == 0) return true;
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(FStream.get(), &data, &bytes) < 0) {
                failure = ErrorMessage("pa_stream_peek", FConnection.Errno());
                return false;
            }
            if (bytes == 0) return true;
            // A hole (no data) is what the source lost: silence.
            const auto* from = static_cast<const std::uint8_t*>(data);
            for (std::size_t done = 0; done < bytes;) {
                std::size_t take = std::min(bytes - done, FBlockBytes - FFill);
                if (from != nullptr)
                    std::memcpy(FBlock.data() + FFill, from + done, take);
                else
                    std::fill_n(FBlock.data() + FFill, take, FSilence);
                FFill += take;
                done += take;
                if (FFill == FBlockBytes) {
                    RunStep();
                    FFill = 0;
                }
            }
            if (pa_stream_drop(FStream.get()) < 0) {
                failure = ErrorMessage("pa_stream_drop", FConnection.Errno());
                return false;
            }
        }
    }

    bool ServePlayback(std::string& failure) {
        for (;;) {
            std::size_t room = pa_stream_writable_size(FStream.get());
            if (room == static_cast<std::size_t>(-1)) {
                failure = ErrorMessage("pa_stream_writable_size", FConnection.Errno());
                return false;
            }
            if (room < FBlockBytes) return true;
            RunStep();
            if (pa_stream_write(FStream.get(), FBlock.data(), FBlockBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
                failure = ErrorMessage("pa_stream_write", FConnection.Errno());
                return false;
            }
        }
    }

    // A block that raises is logged; playback then plays silence for it, so that the stream keeps its pace.
    void RunStep() {
        try {
            FStep(FBlock.data());
        } catch (const std::exception& e) {
            LogException(FRunSource, e);
            if (!FCapture) std::fill(FBlock.begin(), FBlock.end(), FSilence);
        } catch (...) {
            Log(lvWarning, lcAll, FRunSource, "Exception of an unknown type");
            if (!FCapture) std::fill(FBlock.begin(), FBlock.end(), FSilence);
        }
        {
            std::lock_guard lock(FLock);
            ++FBlocks;
        }
        FChanged.notify_all();
    }

    const bool FCapture;
    const std::string FRunSource;
    const std::function<void(const std::string&)> FOnLost;
    TUniqueFd FWake; // an eventfd that Stop writes to end the thread's poll; freed after the loop
    TPulseConnection FConnection;
    std::unique_ptr<pa_stream, TStreamRelease> FStream;
    int FLastError = 0;
    std::size_t FBlockBytes = 0;
    std::uint8_t FSilence = 0;
    std::vector<std::uint8_t> FBlock; // sized at connection, reused for every block
    std::size_t FFill = 0;
    TStep FStep;
    mutable std::mutex FLock;
    mutable std::condition_variable FChanged;
    std::uint64_t FBlocks = 0;
    bool FRunning = false;
    std::atomic<bool> FStopping{false};
    std::thread FThread;
};

// ---- Server queries ----

bool PulseAvailable() {
    TPulseConnection connection;
    return connection.Connect(PulseConnectTimeout).empty();
}

namespace {

struct TListing {
    struct TEntry {
        std::string Name;
        std::string Id;
        bool Monitor = false;
    };
    std::vector<TEntry> Entries;
    bool Done = false;
    bool Failed = false;

    void Add(int eol, const char* name, const char* description, bool monitor) {
        if (eol != 0) {
            Done = true;
            Failed = eol < 0;
            return;
        }
        if (name == nullptr) return;
        Entries.push_back({description != nullptr ? description : name, name, monitor});
    }
};

void SinkListed(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    static_cast<TListing*>(userdata)->Add(eol, info ? info->name : nullptr, info ? info->description : nullptr, false);
}

void SourceListed(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    static_cast<TListing*>(userdata)->Add(eol, info ? info->name : nullptr, info ? info->description : nullptr,
                                          info != nullptr && info->monitor_of_sink != PA_INVALID_INDEX);
}

} // namespace

void ListPulseDevices(bool capture, std::vector<std::string>& names, std::vector<std::string>& ids) {
    names.clear();
    ids.clear();
    TPulseConnection connection;
    if (!connection.Connect(PulseConnectTimeout).empty()) return;
    TListing listing;
    std::unique_ptr<pa_operation, TOperationRelease> operation(
        capture ? pa_context_get_source_info_list(connection.Context(), &SourceListed, &listing)
                : pa_context_get_sink_info_list(connection.Context(), &SinkListed, &listing));
    if (!operation) return;
    connection.RunUntil([&] { return listing.Done || pa_operation_get_state(operation.get()) != PA_OPERATION_RUNNING; },
                        PulseConnectTimeout);
    if (!listing.Done || listing.Failed) return;
    // A microphone is what the user looks for; what the speakers play comes after.
    std::stable_partition(listing.Entries.begin(), listing.Entries.end(),
                          [](const TListing::TEntry& e) { return !e.Monitor; });
    for (auto& entry : listing.Entries) {
        names.push_back(std::move(entry.Name));
        ids.push_back(std::move(entry.Id));
    }
}

// ---- TPulseSoundIn ----

TPulseSoundIn::TPulseSoundIn(IVoicePath* client, bool force8Bit, TWaveSaver* recorder)
    : TSoundInDevice(client, force8Bit, recorder) {}

TPulseSoundIn::~TPulseSoundIn() {
    Close();
}

bool TPulseSoundIn::Open(const std::string& id) {
    Close();
    auto stream =
        std::make_unique<TPulseStream>(true, InRunSource, [this](const std::string& m) { DeviceLost(InRunSource, m); });
    std::string error = stream->Connect();
    if (error.empty()) {
        FUse8Bit = Force8Bit();
        if (!FUse8Bit) {
            error = stream->CreateStream(PA_SAMPLE_S16NE, id);
            if (!error.empty() && RefusesFormat(stream->LastError())) {
                Log(lvDebug, lcAll, InOpenSource, "16 bit capture failed, trying 8 bit");
                FUse8Bit = true;
            }
        }
        if (FUse8Bit) error = stream->CreateStream(PA_SAMPLE_U8, id);
    }
    if (error.empty()) error = stream->PrepareWake();
    if (!error.empty()) {
        OpenFailed(InOpenSource, error);
        return false;
    }
    FStream = std::move(stream);
    SetActive(true);
    FStream->Start([this](std::uint8_t* block) { DoBlock(block); });
    return true;
}

void TPulseSoundIn::Close() {
    if (FStream) FStream->Stop();
    SetActive(false);
}

std::uint64_t TPulseSoundIn::Blocks() const {
    return FStream ? FStream->Blocks() : 0;
}

bool TPulseSoundIn::WaitForBlocks(std::uint64_t count, std::chrono::milliseconds timeout) const {
    return FStream && FStream->WaitForBlocks(count, timeout);
}

bool TPulseSoundIn::WaitForStop(std::chrono::milliseconds timeout) const {
    return !FStream || FStream->WaitForStop(timeout);
}

void TPulseSoundIn::DoBlock(const std::uint8_t* data) {
    if (FUse8Bit) {
        AppendCapture8Bit(data, PulseBlockSamples);
        for (std::size_t i = 0; i < FBlock.size(); ++i)
            FBlock[i] = Convert8BitSample(data[i]);
    } else {
        // The stream is in the machine's own byte order.
        std::memcpy(FBlock.data(), data, sizeof FBlock);
        AppendCapture(FBlock.data(), PulseBlockSamples);
    }
    ProcessCapture();
    DeliverCapture(FBlock.data(), PulseBlockSamples, false);
}

// ---- TPulseSoundOut ----

TPulseSoundOut::TPulseSoundOut(IVoicePath* client, float soundVolume, TWaveSaver* recorder)
    : TSoundOutDevice(client, soundVolume, recorder) {}

TPulseSoundOut::~TPulseSoundOut() {
    Close();
}

bool TPulseSoundOut::Open(const std::string& id) {
    Close();
    auto stream = std::make_unique<TPulseStream>(false, OutRunSource,
                                                 [this](const std::string& m) { DeviceLost(OutRunSource, m); });
    std::string error = stream->Connect();
    if (error.empty()) error = stream->CreateStream(PA_SAMPLE_S16NE, id);
    if (error.empty()) error = stream->PrepareWake();
    if (!error.empty()) {
        OpenFailed(OutOpenSource, error);
        return false;
    }
    FStream = std::move(stream);
    SetActive(true);
    FStream->Start([this](std::uint8_t* block) { DoBlock(block); });
    return true;
}

void TPulseSoundOut::Close() {
    if (FStream && FStream->Connected()) {
        Log(lvDebug, lcAll, "TWaveOut.Close", "closing waveout");
        FStream->Stop();
    }
    SetActive(false);
}

std::uint64_t TPulseSoundOut::Blocks() const {
    return FStream ? FStream->Blocks() : 0;
}

bool TPulseSoundOut::WaitForBlocks(std::uint64_t count, std::chrono::milliseconds timeout) const {
    return FStream && FStream->WaitForBlocks(count, timeout);
}

bool TPulseSoundOut::WaitForStop(std::chrono::milliseconds timeout) const {
    return !FStream || FStream->WaitForStop(timeout);
}

void TPulseSoundOut::DoBlock(std::uint8_t* data) {
    FetchVoiceForBlock(PulseBlockSamples);
    UpsampleMixAndOutput(FBlock.data(), PulseBlockSamples);
    std::memcpy(data, FBlock.data(), sizeof FBlock);
}

} // namespace qb
