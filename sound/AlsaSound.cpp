/*
 * Plays and captures mono voice through ALSA. Open configures a PCM, then starts a
 * TAlsaDeviceThread whose loop calls Pass again and again until the thread is destroyed. Each Pass
 * checks how much the ring holds, then waits, sleeps on a TStreamPacer clock, or reads or writes
 * one block and counts it. An xrun or suspend is recovered inside the pass. A lost device ends the
 * loop and reports through DeviceLost, while any other exception is logged and retried after a
 * pause. Close must destroy the thread before the PCM, because Pass reads FPcm.
 */
#include "sound/AlsaSound.h"

#include "base/LogFile.h"
#include "platform/ThreadPriority.h"
#include "sound/SoundDeviceSettings.h"

#include <algorithm>
#include <alsa/asoundlib.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string_view>

namespace qb {

// Owns one open PCM handle and closes it on destruction; copying is deleted, so each handle is
// closed once.
struct TAlsaPcm {
    explicit TAlsaPcm(snd_pcm_t* handle) noexcept : Handle(handle) {}
    ~TAlsaPcm() {
        if (Handle != nullptr) snd_pcm_close(Handle);
    }
    TAlsaPcm(const TAlsaPcm&) = delete;
    TAlsaPcm& operator=(const TAlsaPcm&) = delete;
    snd_pcm_t* Handle;
};

namespace {

constexpr std::string_view CaptureOpenSource = "TDSoundIn.Open";
constexpr std::string_view CaptureThreadSource = "procedure TDXCaptureCallBack.Execute";
constexpr std::string_view PlaybackThreadSource = "procedure TDXCallBack.Execute";
// Half the device rate, the capture rate tried first; blocks read at it are zero-stuffed back to
// full length.
constexpr unsigned Rate11k = DeviceRate / 2;
// Bounds how long Close waits for a thread that sits in snd_pcm_wait.
constexpr int PollMs = 50;
// Pause after a failed pass, so that a device that went away is not hammered.
constexpr std::chrono::microseconds RetryDelay{250'000};

std::string ErrorText(long err) {
    return snd_strerror(static_cast<int>(err));
}

// An empty id, the first entry of ListAlsaHints, opens ALSA's "default" PCM. The pointer lives
// only as long as id.
const char* PcmName(const std::string& id) noexcept {
    return id.empty() ? "default" : id.c_str();
}

std::int64_t NowUs(const TAlsaDeviceOptions& options) noexcept {
    // An injected clock counts milliseconds, so pacing under it has millisecond resolution.
    if (options.PacingClock != nullptr) return options.PacingClock->NowMs() * 1000;
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct THwParamsFree {
    void operator()(snd_pcm_hw_params_t* p) const noexcept { snd_pcm_hw_params_free(p); }
};
using THwParams = std::unique_ptr<snd_pcm_hw_params_t, THwParamsFree>;

struct TSwParamsFree {
    void operator()(snd_pcm_sw_params_t* p) const noexcept { snd_pcm_sw_params_free(p); }
};
using TSwParams = std::unique_ptr<snd_pcm_sw_params_t, TSwParamsFree>;

THwParams NewHwParams() {
    snd_pcm_hw_params_t* p = nullptr;
    // Allocation failure is thrown as std::bad_alloc instead of being returned.
    if (snd_pcm_hw_params_malloc(&p) < 0) throw std::bad_alloc();
    return THwParams(p);
}

TSwParams NewSwParams() {
    snd_pcm_sw_params_t* p = nullptr;
    if (snd_pcm_sw_params_malloc(&p) < 0) throw std::bad_alloc();
    return TSwParams(p);
}

// snd_device_name_get_hint returns a malloc'ed string that the caller frees.
struct TFreeText {
    void operator()(char* p) const noexcept { std::free(p); }
};
using TText = std::unique_ptr<char, TFreeText>;

[[noreturn]] void RaiseUnrecovered(snd_pcm_t* pcm, int result, bool capture) {
    std::string message = (capture ? "TDXCaptureCallBack.Execute: " : "Restore: ") + ErrorText(result);
    // A gone-device code or a disconnected state throws ESoundDeviceLost, which makes Execute stop
    // the thread instead of retrying.
    if (AlsaErrorMeansGone(result) || snd_pcm_state(pcm) == SND_PCM_STATE_DISCONNECTED) throw ESoundDeviceLost(message);
    if (capture) throw EDSCapture(message);
    throw EDSound(message);
}

// Brings a stream back after an xrun or a suspend and says so; anything else is left to the caller's pass.
void Recover(snd_pcm_t* pcm, long err, bool capture) {
    const std::string_view source = capture ? CaptureThreadSource : PlaybackThreadSource;
    // snd_pcm_recover handles xruns and suspends; for any other code it returns an error, which
    // throws here.
    int result = snd_pcm_recover(pcm, static_cast<int>(err), 1);
    if (result < 0) RaiseUnrecovered(pcm, result, capture);
    // A recovered capture stream is only prepared; playback starts again by itself once enough is queued.
    if (capture && snd_pcm_state(pcm) == SND_PCM_STATE_PREPARED) {
        result = snd_pcm_start(pcm);
        if (result < 0) RaiseUnrecovered(pcm, result, capture);
    }
    // Logs the original error, not the recover result.
    LogFmt(lvWarning, lcAll, source, "%1, recovered", {ErrorText(err)});
}

} // namespace

// ---- free functions ----

bool AlsaErrorMeansGone(int error) noexcept {
    // Only these three codes count as a vanished device; every other code counts as recoverable.
    return error == -ENODEV || error == -EIO || error == -EBADFD;
}

bool AlsaAvailable() {
    void** hints = nullptr;
    // Any PCM hint counts as available. With no hints, a non-blocking open of the default playback
    // PCM decides, so a busy device does not stall the check.
    if (snd_device_name_hint(-1, "pcm", &hints) >= 0 && hints != nullptr) {
        bool any = hints[0] != nullptr;
        snd_device_name_free_hint(hints);
        if (any) return true;
    }
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return false;
    snd_pcm_close(pcm);
    return true;
}

void ListAlsaDevices(bool capture, std::vector<std::string>& names, std::vector<std::string>& ids) {
    std::vector<TAlsaDeviceHint> found;
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) >= 0 && hints != nullptr) {
        // A field that is missing from a hint becomes an empty string.
        auto field = [](void* hint, const char* id) {
            TText text(snd_device_name_get_hint(hint, id));
            return text ? std::string(text.get()) : std::string();
        };
        for (void** hint = hints; *hint != nullptr; ++hint)
            found.push_back({field(*hint, "NAME"), field(*hint, "DESC"), field(*hint, "IOID")});
        snd_device_name_free_hint(hints);
    }
    // If enumeration fails, found stays empty and the list still holds the default entry.
    ListAlsaHints(found, capture, names, ids);
}

void ListAlsaHints(const std::vector<TAlsaDeviceHint>& hints, bool capture, std::vector<std::string>& names,
                   std::vector<std::string>& ids) {
    names.clear();
    ids.clear();
    std::string defaultName = "default";
    for (const TAlsaDeviceHint& hint : hints) {
        if (hint.Name.empty()) continue;
        // A hint with no IOID serves both directions. Example: {"hw:0", "HDA\nAnalog", ""} is
        // listed for capture and playback as "HDA".
        if (!hint.IoId.empty() && hint.IoId != (capture ? "Input" : "Output")) continue;
        std::string shown = hint.Desc.substr(0, hint.Desc.find('\n'));
        if (shown.empty()) shown = hint.Name;
        // The "default" hint only renames the first entry and is not listed twice.
        if (hint.Name == "default") {
            defaultName = shown;
            continue;
        }
        names.push_back(shown);
        ids.push_back(hint.Name);
    }
    // Index 0 always holds the default device with an empty id, so names and ids stay parallel.
    names.insert(names.begin(), defaultName);
    ids.insert(ids.begin(), std::string());
}

int AlsaBlockBytes() noexcept {
    int bytes = DSBlockSize.load(std::memory_order_relaxed);
    // Only 1024, 2048 and 4096 bytes are accepted, giving 512, 1024 or 2048 samples; any other
    // value falls back to DefaultDSBlockSize.
    return bytes == 1024 || bytes == 2048 || bytes == 4096 ? bytes : DefaultDSBlockSize;
}

void ZeroStuff16Bit(std::span<const std::int16_t> in, std::span<std::int16_t> out) noexcept {
    // Doubles the sample count by putting a zero after each sample; n is capped so out is never
    // overrun. Example: 512 in, 1024 out.
    const std::size_t n = std::min(in.size(), out.size() / 2);
    for (std::size_t i = 0; i < n; ++i) {
        out[2 * i] = in[i];
        out[2 * i + 1] = 0;
    }
}

void ZeroStuff8Bit(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) noexcept {
    const std::size_t n = std::min(in.size(), out.size() / 2);
    if (n == 0) return;
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum += in[i];
    // Integer mean minus the unsigned midpoint. Example: a mean of 140 gives an offset of 12,
    // which is removed from each sample only if 12 exceeds Alsa8BitOffsetLimit.
    int offset = static_cast<int>(sum / static_cast<std::int64_t>(n)) - 128;
    if (offset >= -Alsa8BitOffsetLimit && offset <= Alsa8BitOffsetLimit) offset = 0;
    for (std::size_t i = 0; i < n; ++i) {
        out[2 * i] = static_cast<std::uint8_t>(std::clamp(int{in[i]} - offset, 0, 255));
        // 128 is silence for unsigned 8-bit samples, so the stuffed samples add no offset.
        out[2 * i + 1] = 128;
    }
}

// ---- TStreamPacer ----

TStreamPacer::TStreamPacer(int rate, int leadFrames) noexcept
    : FRate(std::max(rate, 1)), FLead(std::max(leadFrames, 0)) {}

void TStreamPacer::Restart(std::int64_t nowUs) noexcept {
    // Takes the current time as the point from which frames are counted.
    FAnchorUs = nowUs;
    FFrames = 0;
}

std::int64_t TStreamPacer::DelayUs(std::int64_t nowUs, int frames) const noexcept {
    // The first FLead frames of a run are never delayed.
    const std::int64_t ahead = FFrames + frames - FLead;
    if (ahead <= 0) return 0;
    // Rounded up: the frames are due once they have really passed.
    const std::int64_t due = FAnchorUs + (ahead * 1'000'000 + FRate - 1) / FRate;
    return std::max<std::int64_t>(due - nowUs, 0);
}

// ---- TAlsaDeviceThread ----

TAlsaDeviceThread::TAlsaDeviceThread(TPass pass, std::string source, std::chrono::microseconds retryDelay, TLost onLost)
    : FPass(std::move(pass)), FSource(std::move(source)), FRetryDelay(retryDelay), FOnLost(std::move(onLost)) {
    // The thread runs Execute as soon as it is created, so the pass and the loss handler must work
    // from the first call.
    FThread = std::thread([this] { Execute(); });
}

TAlsaDeviceThread::~TAlsaDeviceThread() {
    {
        // Terminated is set under the lock and Sleep is woken, so join waits at most for one pass.
        // A pass inside snd_pcm_wait returns within PollMs.
        std::lock_guard lock(FLock);
        FTerminated = true;
    }
    FWake.notify_all();
    if (FThread.joinable()) FThread.join();
}

bool TAlsaDeviceThread::Terminated() const {
    std::lock_guard lock(FLock);
    return FTerminated;
}

bool TAlsaDeviceThread::Sleep(std::chrono::microseconds time) {
    std::unique_lock lock(FLock);
    // Wakes early when the thread is terminated; the result is false in that case.
    FWake.wait_for(lock, time, [this] { return FTerminated; });
    return !FTerminated;
}

void TAlsaDeviceThread::CountBlock() {
    {
        std::lock_guard lock(FLock);
        ++FBlocks;
    }
    // Wakes WaitForBlocks callers; the same condition variable also signals the end of the loop.
    FBlockDone.notify_all();
}

std::uint64_t TAlsaDeviceThread::Blocks() const {
    std::lock_guard lock(FLock);
    return FBlocks;
}

bool TAlsaDeviceThread::WaitForBlocks(std::uint64_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(FLock);
    return FBlockDone.wait_for(lock, timeout, [&] { return FBlocks >= count; });
}

bool TAlsaDeviceThread::WaitForStop(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(FLock);
    // FEnded is set only after Execute's loop ends, whether by termination or by device loss.
    return FBlockDone.wait_for(lock, timeout, [&] { return FEnded; });
}

void TAlsaDeviceThread::Execute() {
    RaiseToRealtimePriority(); // refused: normal priority, only a risk of drop-outs
    while (!Terminated()) {
        try {
            FPass(*this);
        } catch (const ESoundDeviceLost& e) {
            // Passes would only fail again; the owner decides whether and when to try a new device.
            if (FOnLost) FOnLost(e.what());
            break;
        } catch (const std::exception& e) {
            LogException(FSource, e);
            // Sleep returns at once when the thread is terminated, so Close is not held up by the
            // pause.
            Sleep(FRetryDelay);
        } catch (...) {
            Log(lvWarning, lcAll, FSource, "Exception of an unknown type");
            Sleep(FRetryDelay);
        }
    }
    {
        std::lock_guard lock(FLock);
        // Set under the lock before notifying, so WaitForStop cannot miss it.
        FEnded = true;
    }
    FBlockDone.notify_all();
}

// ---- TAlsaSoundIn ----

TAlsaSoundIn::TAlsaSoundIn(IVoicePath* client, bool force8Bit, TWaveSaver* recorder, TAlsaDeviceOptions options)
    : TSoundInDevice(client, force8Bit, recorder), FOptions(std::move(options)) {}

TAlsaSoundIn::~TAlsaSoundIn() {
    // Closing here stops the thread before the members that Pass uses are destroyed.
    Close();
}

bool TAlsaSoundIn::TryFormat(TAlsaPcm& device, const TAlsaCaptureFormat& format) {
    snd_pcm_t* pcm = device.Handle;
    // The AcceptCaptureFormat option can veto a format before the device is asked.
    if (FOptions.AcceptCaptureFormat && !FOptions.AcceptCaptureFormat(format)) return false;
    THwParams hw = NewHwParams();
    // At the half rate a period is half a block, because zero-stuffing doubles it to
    // FBlockSamples.
    const int periodFrames = format.Rate == Rate11k ? FBlockSamples / 2 : FBlockSamples;
    snd_pcm_uframes_t period = static_cast<snd_pcm_uframes_t>(periodFrames);
    snd_pcm_uframes_t buffer = period * AlsaCaptureRingBlocks;
    // Without resampling the device must take the rate itself, so that the fallbacks mean what they say.
    if (snd_pcm_hw_params_any(pcm, hw.get()) < 0 ||
        snd_pcm_hw_params_set_rate_resample(pcm, hw.get(), format.Resample ? 1 : 0) < 0 ||
        snd_pcm_hw_params_set_access(pcm, hw.get(), SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
        snd_pcm_hw_params_set_format(pcm, hw.get(), format.EightBit ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16) < 0 ||
        snd_pcm_hw_params_set_channels(pcm, hw.get(), 1) < 0 ||
        snd_pcm_hw_params_set_rate(pcm, hw.get(), format.Rate, 0) < 0 ||
        snd_pcm_hw_params_set_period_size_near(pcm, hw.get(), &period, nullptr) < 0 ||
        snd_pcm_hw_params_set_buffer_size_near(pcm, hw.get(), &buffer) < 0 || snd_pcm_hw_params(pcm, hw.get()) < 0)
        return false;
    // FPeriodFrames keeps the requested count, which Pass reads in; FBufferFrames takes the size
    // the device granted.
    FPeriodFrames = periodFrames;
    FBufferFrames = static_cast<int>(buffer);
    return true;
}

bool TAlsaSoundIn::Open(const std::string& id) {
    // Closing first makes a second Open replace the running stream.
    Close();
    FClosedBlocks = 0;
    FBlockSamples = AlsaBlockBytes() / 2;
    snd_pcm_t* handle = nullptr;
    // Opened in blocking mode; the thread bounds its waits with snd_pcm_wait instead.
    int err = snd_pcm_open(&handle, PcmName(id), SND_PCM_STREAM_CAPTURE, 0);
    if (err < 0) throw EDSCapture("TDSoundIn.Open: (snd_pcm_open) " + ErrorText(err));
    // Owning the handle from here on means every throw below closes it.
    auto pcm = std::make_unique<TAlsaPcm>(handle);

    FUse8Bit = Force8Bit();
    FUse11k = true;
    bool resample = false;
    // Tries in order: half rate, full rate, full rate with ALSA resampling, each with 16 bit
    // before 8 bit. A forced 8 bit skips the 16-bit tries.
    for (;;) {
        const unsigned rate = FUse11k ? Rate11k : DeviceRate;
        bool ok = false;
        if (!FUse8Bit) {
            ok = TryFormat(*pcm, {false, rate, resample});
            if (!ok) Log(lvDebug, lcAll, CaptureOpenSource, "16 bit direct sound capture failed, trying 8 bit");
        }
        if (!ok && TryFormat(*pcm, {true, rate, resample})) {
            ok = true;
            FUse8Bit = true;
        }
        if (ok) break;
        if (FUse11k) {
            FUse11k = false;
        } else if (!resample) {
            // Many devices run at 44100 or 48000 only; ALSA's rate conversion still serves them.
            resample = true;
            Log(lvDebug, lcAll, CaptureOpenSource, "no exact capture rate, trying ALSA's rate conversion");
        } else {
            OpenFailed(CaptureOpenSource, "the device takes no capture format");
            return false;
        }
    }
    LogFmt(lvDebug, lcAll, CaptureOpenSource, "opend direct Capture  8bit=%1 , 11khz=%2",
           {static_cast<int>(FUse8Bit), static_cast<int>(FUse11k)});

    TSwParams sw = NewSwParams();
    // avail_min of one period makes snd_pcm_wait return when a whole period can be read.
    if ((err = snd_pcm_sw_params_current(handle, sw.get())) < 0 ||
        (err = snd_pcm_sw_params_set_avail_min(handle, sw.get(), static_cast<snd_pcm_uframes_t>(FPeriodFrames))) < 0 ||
        (err = snd_pcm_sw_params(handle, sw.get())) < 0)
        throw EDSCapture("TDSoundIn.Open: (snd_pcm_sw_params) " + ErrorText(err));
    if ((err = snd_pcm_start(handle)) < 0) throw EDSCapture("TDSoundIn.Open: (snd_pcm_start) " + ErrorText(err));

    // Only the read buffer of the chosen width is allocated; FBlock always holds FBlockSamples
    // 16-bit samples.
    FRead8.assign(FUse8Bit ? static_cast<std::size_t>(FPeriodFrames) : 0, 0);
    FRead16.assign(FUse8Bit ? 0 : static_cast<std::size_t>(FPeriodFrames), 0);
    FStuffed8.assign(FUse8Bit ? static_cast<std::size_t>(FBlockSamples) : 0, 0);
    FBlock.assign(static_cast<std::size_t>(FBlockSamples), 0);
    FFilled = 0;
    // The pacer runs at the capture rate and lets one period through undelayed.
    FPacer = TStreamPacer(FUse11k ? static_cast<int>(Rate11k) : DeviceRate, FPeriodFrames);
    FPacer.Restart(NowUs(FOptions));
    // The PCM and the active flag are set before the thread starts, since the first pass reads
    // FPcm.
    FPcm = std::move(pcm);
    SetActive(true);
    FThread = std::make_unique<TAlsaDeviceThread>(
        [this](TAlsaDeviceThread& thread) { Pass(thread); }, std::string(CaptureThreadSource), RetryDelay,
        [this](const std::string& message) { DeviceLost(CaptureThreadSource, message); });
    return true;
}

void TAlsaSoundIn::Close() {
    // The count is kept so Blocks still answers after the thread is gone.
    if (FThread) FClosedBlocks = FThread->Blocks();
    // Destroying the thread joins it, and that must happen before the PCM is dropped and closed.
    FThread.reset();
    if (FPcm) {
        snd_pcm_drop(FPcm->Handle);
        FPcm.reset();
    }
    SetActive(false);
    FFilled = 0;
    FRead8 = {};
    FRead16 = {};
    FStuffed8 = {};
    FBlock = {};
}

std::uint64_t TAlsaSoundIn::Blocks() const {
    return FThread ? FThread->Blocks() : FClosedBlocks;
}

bool TAlsaSoundIn::WaitForBlocks(std::uint64_t count, std::chrono::milliseconds timeout) const {
    return FThread && FThread->WaitForBlocks(count, timeout);
}

void TAlsaSoundIn::Pass(TAlsaDeviceThread& thread) {
    snd_pcm_t* pcm = FPcm->Handle;
    // A negative avail means an xrun, a suspend or a lost device, and goes to Recover.
    snd_pcm_sframes_t avail = snd_pcm_avail(pcm);
    if (avail < 0) {
        Recover(pcm, avail, true);
        return;
    }
    // A partial read earlier leaves FFilled frames in place; only the remainder of the period is
    // asked for.
    const int want = FPeriodFrames - FFilled;
    const std::int64_t now = NowUs(FOptions);
    if (avail < want) {
        // A device that is still filling produces at its own pace, so the pacer is re-anchored to
        // now.
        FPacer.Restart(now);
        int result = snd_pcm_wait(pcm, PollMs);
        if (result < 0) Recover(pcm, result, true);
        return;
    }
    // A ring that is always full belongs to a PCM that produces data on demand: hold it to the clock.
    if (avail < FBufferFrames) {
        FPacer.Restart(now);
    } else if (std::int64_t delay = FPacer.DelayUs(now, want); delay > 0) {
        thread.Sleep(std::chrono::microseconds(delay));
        return;
    }
    snd_pcm_sframes_t read = FUse8Bit
                                 ? snd_pcm_readi(pcm, FRead8.data() + FFilled, static_cast<snd_pcm_uframes_t>(want))
                                 : snd_pcm_readi(pcm, FRead16.data() + FFilled, static_cast<snd_pcm_uframes_t>(want));
    // Nothing ready yet; the next pass tries again.
    if (read == -EAGAIN) return;
    if (read < 0) {
        Recover(pcm, read, true);
        return;
    }
    FFilled += static_cast<int>(read);
    FPacer.Advance(static_cast<int>(read));
    // A short read keeps its frames and finishes the period in a later pass.
    if (FFilled < FPeriodFrames) return;
    FFilled = 0;
    Deliver();
    thread.CountBlock();
}

void TAlsaSoundIn::Deliver() {
    const auto frames = static_cast<std::size_t>(FPeriodFrames);
    // At the half rate a period is half a block, so stuffing fills FStuffed8 or FBlock exactly; at
    // full rate the copy does.
    if (FUse8Bit) {
        if (FUse11k)
            ZeroStuff8Bit(std::span(FRead8.data(), frames), FStuffed8);
        else
            std::copy_n(FRead8.begin(), frames, FStuffed8.begin());
        // The recorder receives the 8-bit samples before they are widened into FBlock.
        AppendCapture8Bit(FStuffed8.data(), FBlockSamples);
        std::transform(FStuffed8.begin(), FStuffed8.end(), FBlock.begin(), Convert8BitSample);
    } else {
        if (FUse11k)
            ZeroStuff16Bit(std::span(FRead16.data(), frames), FBlock);
        else
            std::copy_n(FRead16.begin(), frames, FBlock.begin());
        AppendCapture(FBlock.data(), FBlockSamples);
    }
    ProcessCapture();
    // FUse11k tells the client the block was zero-stuffed from the half rate.
    DeliverCapture(FBlock.data(), FBlockSamples, FUse11k);
}

// ---- TAlsaSoundOut ----

TAlsaSoundOut::TAlsaSoundOut(IVoicePath* client, float soundVolume, TWaveSaver* recorder, TAlsaDeviceOptions options)
    : TSoundOutDevice(client, soundVolume, recorder), FOptions(std::move(options)) {}

TAlsaSoundOut::~TAlsaSoundOut() {
    Close();
}

bool TAlsaSoundOut::Open(const std::string& id) {
    Close();
    FClosedBlocks = 0;
    FBlockSamples = AlsaBlockBytes() / 2;
    const auto block = static_cast<snd_pcm_uframes_t>(FBlockSamples);
    // Every failing call throws EDSound naming that call; the owned PCM closes on the way out.
    auto check = [](int err, const char* call) {
        if (err < 0) throw EDSound(std::string("TDSoundOut.Open(") + call + "): " + ErrorText(err));
    };
    snd_pcm_t* handle = nullptr;
    check(snd_pcm_open(&handle, PcmName(id), SND_PCM_STREAM_PLAYBACK, 0), "snd_pcm_open");
    auto pcm = std::make_unique<TAlsaPcm>(handle);

    THwParams hw = NewHwParams();
    snd_pcm_uframes_t period = block;
    snd_pcm_uframes_t buffer = block * AlsaPlaybackRingBlocks;
    check(snd_pcm_hw_params_any(handle, hw.get()), "snd_pcm_hw_params_any");
    check(snd_pcm_hw_params_set_access(handle, hw.get(), SND_PCM_ACCESS_RW_INTERLEAVED),
          "snd_pcm_hw_params_set_access");
    // Playback has no format fallback: 16-bit mono at DeviceRate or failure.
    check(snd_pcm_hw_params_set_format(handle, hw.get(), SND_PCM_FORMAT_S16), "snd_pcm_hw_params_set_format");
    check(snd_pcm_hw_params_set_channels(handle, hw.get(), 1), "snd_pcm_hw_params_set_channels");
    check(snd_pcm_hw_params_set_rate(handle, hw.get(), DeviceRate, 0), "snd_pcm_hw_params_set_rate");
    check(snd_pcm_hw_params_set_period_size_near(handle, hw.get(), &period, nullptr),
          "snd_pcm_hw_params_set_period_size_near");
    check(snd_pcm_hw_params_set_buffer_size_near(handle, hw.get(), &buffer), "snd_pcm_hw_params_set_buffer_size_near");
    check(snd_pcm_hw_params(handle, hw.get()), "snd_pcm_hw_params");
    // The granted buffer size is read back, because the lead and avail_min below depend on it.
    check(snd_pcm_hw_params_get_buffer_size(hw.get(), &buffer), "snd_pcm_hw_params_get_buffer_size");

    // Wake when no more than the lead is queued; start once the lead is.
    const snd_pcm_uframes_t lead = std::min<snd_pcm_uframes_t>(block * AlsaPlaybackLeadBlocks, buffer);
    TSwParams sw = NewSwParams();
    check(snd_pcm_sw_params_current(handle, sw.get()), "snd_pcm_sw_params_current");
    check(snd_pcm_sw_params_set_start_threshold(handle, sw.get(), lead), "snd_pcm_sw_params_set_start_threshold");
    // avail_min is buffer minus lead, so a wait returns once no more than the lead is queued; the
    // max keeps it at least 1 when the lead fills the whole buffer.
    check(snd_pcm_sw_params_set_avail_min(handle, sw.get(), std::max<snd_pcm_uframes_t>(buffer - lead, 1)),
          "snd_pcm_sw_params_set_avail_min");
    check(snd_pcm_sw_params(handle, sw.get()), "snd_pcm_sw_params");

    FBufferFrames = static_cast<int>(buffer);
    FBlock.assign(block, 0);
    // A PCM without a clock may run one block beyond the lead, as a real one has one playing.
    FPacer = TStreamPacer(DeviceRate, FBlockSamples * (AlsaPlaybackLeadBlocks + 1));
    FPacer.Restart(NowUs(FOptions));
    FPcm = std::move(pcm);
    SetActive(true);
    FThread = std::make_unique<TAlsaDeviceThread>(
        [this](TAlsaDeviceThread& thread) { Pass(thread); }, std::string(PlaybackThreadSource), RetryDelay,
        [this](const std::string& message) { DeviceLost(PlaybackThreadSource, message); });
    return true;
}

void TAlsaSoundOut::Close() {
    if (FThread) FClosedBlocks = FThread->Blocks();
    // The thread is joined before the PCM is dropped, since Pass writes through FPcm.
    FThread.reset();
    if (FPcm) {
        snd_pcm_drop(FPcm->Handle);
        FPcm.reset();
    }
    SetActive(false);
    FBlock = {};
}

std::uint64_t TAlsaSoundOut::Blocks() const {
    return FThread ? FThread->Blocks() : FClosedBlocks;
}

bool TAlsaSoundOut::WaitForBlocks(std::uint64_t count, std::chrono::milliseconds timeout) const {
    return FThread && FThread->WaitForBlocks(count, timeout);
}

void TAlsaSoundOut::Pass(TAlsaDeviceThread& thread) {
    snd_pcm_t* pcm = FPcm->Handle;
    snd_pcm_sframes_t avail = snd_pcm_avail(pcm);
    if (avail < 0) {
        Recover(pcm, avail, false);
        return;
    }
    // Frames still waiting in the ring, taken from the granted buffer size.
    const std::int64_t queued = FBufferFrames - avail;
    const std::int64_t now = NowUs(FOptions);
    // More than the lead is queued, so the pass waits for the device to drain instead of writing.
    if (queued > std::int64_t{FBlockSamples} * AlsaPlaybackLeadBlocks) {
        FPacer.Restart(now);
        int result = snd_pcm_wait(pcm, PollMs);
        if (result < 0) Recover(pcm, result, false);
        return;
    }
    // A ring that is always empty belongs to a PCM that takes data on demand: hold it to the clock.
    if (queued > 0) {
        FPacer.Restart(now);
    } else if (std::int64_t delay = FPacer.DelayUs(now, FBlockSamples); delay > 0) {
        thread.Sleep(std::chrono::microseconds(delay));
        return;
    }

    // The voice for this block is fetched and mixed into FBlock before anything is written.
    FetchVoiceForBlock(FBlockSamples);
    UpsampleMixAndOutput(FBlock.data(), FBlockSamples);
    int written = 0;
    // Short writes continue from where they stopped. EAGAIN waits up to PollMs, and an error is
    // recovered before the rest is retried. Termination ends the loop, so the join in Close is not
    // blocked.
    while (written < FBlockSamples && !thread.Terminated()) {
        snd_pcm_sframes_t n =
            snd_pcm_writei(pcm, FBlock.data() + written, static_cast<snd_pcm_uframes_t>(FBlockSamples - written));
        if (n == -EAGAIN) {
            snd_pcm_wait(pcm, PollMs);
        } else if (n < 0) {
            Recover(pcm, n, false);
        } else {
            written += static_cast<int>(n);
        }
    }
    // The whole block is counted on the pacer even when the loop ended early on termination.
    FPacer.Advance(FBlockSamples);
    thread.CountBlock();
}

} // namespace qb
