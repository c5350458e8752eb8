#pragma once

// Recording of the conversation to a 22050 Hz mono 16-bit WAV file: the transmitted microphone signal
// mixed with everything the speakers play. The devices hand their blocks in on their own threads; the
// recorder's thread mixes half-second blocks and writes them.
//
// Threading: AddInput (capture thread), AddOutput (playback thread), Start / Stop / IsRecording (main
// thread) and the writer thread all take the recorder's lock; the writer releases it while it writes.

#include "base/Bytes.h"
#include "base/Exception.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace qb {

class TConfigFile;

QB_DECLARE_EXCEPTION(EWaveSaverError, Exception);

constexpr int WaveSampleRate = 22050;
constexpr std::size_t WaveHeaderSize = 44;
constexpr std::size_t WaveBlockSamples = 11025; // half a second
constexpr std::size_t WaveBlockBytes = WaveBlockSamples * 2;
constexpr std::size_t WaveRingBlocks = 4; // two seconds per ring
// The RIFF size (file length - 8 = 36 + data bytes) must fit in 32 bits.
constexpr std::uint64_t WaveMaxDataBytes = 0xFFFFFFFFull - (WaveHeaderSize - 8);
// Result of a recording that was finished because the file reached the WAV size limit.
constexpr int WaveLengthExceeded = -1900;

// The 44-byte header of a PCM mono 16-bit 22050 Hz file.
std::array<std::uint8_t, WaveHeaderSize> BuildWaveHeader(std::uint32_t riffSize, std::uint32_t dataBytes) noexcept;

// Output of a recording. Used by the writer thread only once handed to Start.
class IWaveStream {
public:
    virtual ~IWaveStream() = default;
    virtual bool Seek(std::uint64_t position) noexcept = 0;
    // Writes all of `data` at the position, or fails (perhaps after writing part of it).
    virtual bool Write(ByteSpan data) noexcept = 0;
    virtual std::optional<std::uint64_t> Length() noexcept = 0;
    virtual bool Close() noexcept = 0;
    // Cuts the file to `length` bytes. Default: the stream cannot, and says so.
    virtual bool Truncate(std::uint64_t /*length*/) noexcept { return false; }
    // The system's error number of the last call that failed; 0 when the stream does not know one.
    virtual int LastError() const noexcept { return 0; }
};

// A file on disk; closed by Close or at destruction.
class TWaveFileStream final : public IWaveStream {
public:
    // Creates the file, replacing an existing one. Raises EWaveSaverError when it cannot be created.
    static std::unique_ptr<TWaveFileStream> Create(const std::filesystem::path& fileName);
    ~TWaveFileStream() override;
    TWaveFileStream(const TWaveFileStream&) = delete;
    TWaveFileStream& operator=(const TWaveFileStream&) = delete;

    bool Seek(std::uint64_t position) noexcept override;
    bool Write(ByteSpan data) noexcept override;
    std::optional<std::uint64_t> Length() noexcept override;
    bool Close() noexcept override;
    bool Truncate(std::uint64_t length) noexcept override;
    int LastError() const noexcept override { return FError; }

private:
    struct TOpened {
        int Fd;
    };

public:
    explicit TWaveFileStream(TOpened opened) noexcept : FFd(opened.Fd) {}

private:
    bool Fail() noexcept;

    int FFd;
    int FError = 0;
};

// Why a recording ended without its owner's Stop.
enum TWaveEndReason : std::uint8_t { weWriteFailed, weLengthExceeded };
struct TWaveSaverEnd {
    TWaveEndReason Reason = weWriteFailed;
    int Error = 0; // weWriteFailed: the system's error number, 0 when the stream did not say
};
// The reason in English, for the log file; a failed write with the system's message.
std::string WaveSaverEndText(const TWaveSaverEnd& end);

struct TWaveSaverOptions {
    // False: no thread is started and the owner drives the writer by calling Step (tests).
    bool RunThread = true;
    std::chrono::milliseconds Period{100};
    std::uint64_t MaxDataBytes = WaveMaxDataBytes;
    // Told once when a recording ends by itself (a failed write, the size limit), after its file is finished
    // and the recorder is idle again; never for a Stop or for the recording the destructor finishes. Runs on
    // the writer's thread (the caller of Step without one), outside the recorder's lock.
    std::function<void(const TWaveSaverEnd& end)> OnEnded{};
};

class TWaveSaver {
public:
    enum TState : std::uint8_t { wsIdle = 0, wsStarting = 1, wsRecording = 2, wsStopping = 3 };

    explicit TWaveSaver(TWaveSaverOptions options = {});
    // Ends the thread and finishes a recording whose file is still open.
    ~TWaveSaver();
    TWaveSaver(const TWaveSaver&) = delete;
    TWaveSaver& operator=(const TWaveSaver&) = delete;

    // Takes the file. Raises EWaveSaverError "Already recording" unless idle.
    void Start(std::unique_ptr<IWaveStream> file);
    // Ends the recording under way (also one whose header is not written yet).
    void Stop();
    // Non-zero while a recording is under way.
    std::uint8_t IsRecording() const;

    // A captured block at 22050 per second; `samples` null: not transmitted, recorded as silence.
    void AddInput(const std::int16_t* samples, std::size_t count, float gain);
    // A played block at 22050 per second; null records silence.
    void AddOutput(const std::int16_t* samples, std::size_t count);

    // One pass of the writer, what the thread does every period. Only for a recorder created without
    // its thread (RunThread false), which its owner drives.
    void Step();

    // 0, or WaveLengthExceeded when the last recording was finished at the size limit.
    int LastResult() const;
    std::uint64_t DataBytes() const;
    std::size_t MicBlocksFull() const;
    std::size_t OutBlocksFull() const;

private:
    struct TRing {
        std::array<std::array<std::int16_t, WaveBlockSamples>, WaveRingBlocks> Blocks{};
        std::size_t Read = 0;
        std::size_t Full = 0;
        std::size_t Fill = 0;
        void Clear() noexcept { Read = Full = Fill = 0; }
    };

    void Add(TRing& ring, const std::int16_t* samples, std::size_t count, float gain, bool applyGain);
    void WriteHeader();
    void WriteBlock();
    // The recording's end, if it ended by itself.
    std::optional<TWaveSaverEnd> Finish();
    void Report(const std::optional<TWaveSaverEnd>& end);
    void Execute();

    const TWaveSaverOptions FOptions;
    mutable std::mutex FLock;
    std::uint8_t FState = wsIdle;
    std::unique_ptr<IWaveStream> FStream;
    std::unique_ptr<TRing> FMic;
    std::unique_ptr<TRing> FOut;
    std::unique_ptr<std::array<std::int16_t, WaveBlockSamples>> FMixBlock;
    std::uint64_t FDataBytes = 0;
    int FLastResult = 0;
    std::optional<TWaveSaverEnd> FEnd; // set where a recording fails or hits the limit, taken by Finish

    std::condition_variable FWake;
    bool FTerminated = false; // guarded by FLock
    std::thread FThread;
};

// The documents folder: XDG_DOCUMENTS_DIR from `configHome`/user-dirs.dirs, else `home`/Documents,
// else `home`; empty when none of these is an existing directory.
std::filesystem::path DocumentsDir(const std::filesystem::path& home, const std::filesystem::path& configHome);
// DocumentsDir of this user, or the program's directory when there is none.
std::filesystem::path DefaultRecordingDir();

// Bytes of the folder's str[255] field in the "Recording V2.0 beta 1" section.
constexpr std::size_t RecordingDirCapacity = 255;

// The directory of the last recording from the "Recording V2.0 beta 1" section, `fallback` without one.
std::filesystem::path LoadRecordingDir(TConfigFile& config, const std::filesystem::path& fallback);
// Stores the directory and saves the configuration. A directory too long for the section, or with a character
// the peers' code page lacks, is not stored (it would come back as another folder); returns false then.
bool StoreRecordingDir(TConfigFile& config, const std::filesystem::path& dir);
// The same without saving, for callers that rewrite several sections and save once.
bool WriteRecordingDir(TConfigFile& config, const std::filesystem::path& dir);

} // namespace qb
