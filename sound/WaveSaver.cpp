/*
 * Records a call to a WAV file: captured and played samples are queued into two rings of
 * fixed-size blocks, and a worker mixes them block by block into a file reached through
 * IWaveStream, with TWaveFileStream wrapping a POSIX descriptor. All shared state is guarded by
 * FLock, while file I/O runs outside it. The state moves from idle to starting on Start, to
 * recording once Step has written a provisional header, to stopping on Stop, a failure or the size
 * limit, and back to idle in Finish, which patches the header with the final sizes. The rest of
 * the file chooses and stores the folder recordings go to.
 */
#include "sound/WaveSaver.h"

#include "base/ConfigFile.h"
#include "base/LogFile.h"
#include "base/WireText.h"
#include "platform/Paths.h"
#include "sound/SoundFormat.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace qb {

namespace {

// Copies the four characters of a tag without its terminating zero.
void StoreTag(MutableByteSpan bytes, std::size_t offset, const char (&tag)[5]) noexcept {
    for (std::size_t i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<std::uint8_t>(tag[i]);
}

} // namespace

// Lays out a PCM header for one channel of 16-bit samples: the byte rate is the rate times 2 and
// the block alignment is 2; only the RIFF size and the data size vary.
std::array<std::uint8_t, WaveHeaderSize> BuildWaveHeader(std::uint32_t riffSize, std::uint32_t dataBytes) noexcept {
    std::array<std::uint8_t, WaveHeaderSize> header{};
    MutableByteSpan h(header);
    StoreTag(h, 0, "RIFF");
    StoreLE<std::uint32_t>(h, 4, riffSize);
    StoreTag(h, 8, "WAVE");
    StoreTag(h, 12, "fmt ");
    StoreLE<std::uint32_t>(h, 16, 16);
    StoreLE<std::uint16_t>(h, 20, 1); // PCM
    StoreLE<std::uint16_t>(h, 22, 1); // mono
    StoreLE<std::uint32_t>(h, 24, WaveSampleRate);
    StoreLE<std::uint32_t>(h, 28, WaveSampleRate * 2);
    StoreLE<std::uint16_t>(h, 32, 2);
    StoreLE<std::uint16_t>(h, 34, 16);
    StoreTag(h, 36, "data");
    StoreLE<std::uint32_t>(h, 40, dataBytes);
    return header;
}

// ---- TWaveFileStream ----

std::unique_ptr<TWaveFileStream> TWaveFileStream::Create(const std::filesystem::path& fileName) {
    // O_TRUNC empties an existing file, so a new recording replaces it; the 0666 mode is narrowed
    // by the process umask.
    int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw EWaveSaverError(fileName.string() + ": " + std::strerror(errno));
    return std::make_unique<TWaveFileStream>(TOpened{fd});
}

TWaveFileStream::~TWaveFileStream() {
    Close();
}

// Keeps errno for LastError and returns false, so a failing call can end with `return Fail()`.
bool TWaveFileStream::Fail() noexcept {
    FError = errno;
    return false;
}

bool TWaveFileStream::Seek(std::uint64_t position) noexcept {
    if (FFd < 0) return false;
    const off_t at = ::lseek(FFd, static_cast<off_t>(position), SEEK_SET);
    if (at < 0) return Fail();
    // Landing anywhere other than where asked is a failure, but records no error code.
    return at == static_cast<off_t>(position);
}

bool TWaveFileStream::Write(ByteSpan data) noexcept {
    if (FFd < 0) return false;
    while (!data.empty()) {
        ssize_t n = ::write(FFd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Fail();
        // A zero-byte write would loop forever; EIO gives LastError a code.
        if (n == 0) {
            errno = EIO; // a regular file takes at least one byte or names its error
            return Fail();
        }
        data = data.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

std::optional<std::uint64_t> TWaveFileStream::Length() noexcept {
    struct stat st {};
    if (FFd < 0) return std::nullopt;
    if (::fstat(FFd, &st) != 0) {
        Fail();
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(st.st_size);
}

bool TWaveFileStream::Truncate(std::uint64_t length) noexcept {
    if (FFd < 0) return false;
    return ::ftruncate(FFd, static_cast<off_t>(length)) == 0 || Fail();
}

bool TWaveFileStream::Close() noexcept {
    if (FFd < 0) return true;
    // The descriptor is forgotten before close, so a second call, such as the destructor's,
    // returns true and never closes it twice, even when close failed.
    int fd = FFd;
    FFd = -1;
    return ::close(fd) == 0 || Fail();
}

std::string WaveSaverEndText(const TWaveSaverEnd& end) {
    if (end.Reason == weLengthExceeded) return "the recording reached the size limit of a WAV file";
    // An error of 0 means none was recorded.
    const std::string why = end.Error != 0 ? std::generic_category().message(end.Error) : "unknown error";
    return "writing the recording failed: " + why;
}

// ---- TWaveSaver ----

TWaveSaver::TWaveSaver(TWaveSaverOptions options)
    : FOptions(std::move(options)), FMic(std::make_unique<TRing>()), FOut(std::make_unique<TRing>()),
      FMixBlock(std::make_unique<std::array<std::int16_t, WaveBlockSamples>>()) {
    // The thread starts last, after every member it uses is built; without RunThread no thread is
    // started here.
    if (FOptions.RunThread) FThread = std::thread([this] { Execute(); });
}

TWaveSaver::~TWaveSaver() {
    {
        std::lock_guard lock(FLock);
        // Set under the lock so that Execute's wait predicate cannot miss it between its check and
        // its sleep.
        FTerminated = true;
    }
    FWake.notify_all();
    if (FThread.joinable()) FThread.join();
    bool open;
    {
        std::lock_guard lock(FLock);
        open = FStream != nullptr;
    }
    // A recording the worker left open, or one never stepped because no thread ran, is closed here
    // with its header patched.
    if (open) Finish();
}

void TWaveSaver::Start(std::unique_ptr<IWaveStream> file) {
    if (!file) throw EWaveSaverError("No file to record to");
    std::lock_guard lock(FLock);
    // Throws while starting, recording or stopping; a new stream is taken only after Finish has
    // returned the saver to idle.
    if (FState != wsIdle) throw EWaveSaverError("Already recording");
    FStream = std::move(file);
    FLastResult = 0;
    FEnd.reset();
    // Add still ignores samples until the worker has written the header and moved to recording.
    FState = wsStarting;
}

void TWaveSaver::Stop() {
    std::lock_guard lock(FLock);
    // A stop before the header is written must not be lost: the user would see the recording as
    // stopped while the file kept growing, and could not start another one.
    if (FState == wsRecording || FState == wsStarting) FState = wsStopping;
}

std::uint8_t TWaveSaver::IsRecording() const {
    std::lock_guard lock(FLock);
    return FState;
}

int TWaveSaver::LastResult() const {
    std::lock_guard lock(FLock);
    return FLastResult;
}

std::uint64_t TWaveSaver::DataBytes() const {
    std::lock_guard lock(FLock);
    return FDataBytes;
}

std::size_t TWaveSaver::MicBlocksFull() const {
    std::lock_guard lock(FLock);
    return FMic->Full;
}

std::size_t TWaveSaver::OutBlocksFull() const {
    std::lock_guard lock(FLock);
    return FOut->Full;
}

void TWaveSaver::AddInput(const std::int16_t* samples, std::size_t count, float gain) {
    Add(*FMic, samples, count, gain, true);
}

void TWaveSaver::AddOutput(const std::int16_t* samples, std::size_t count) {
    Add(*FOut, samples, count, 1.0f, false);
}

void TWaveSaver::Add(TRing& ring, const std::int16_t* samples, std::size_t count, float gain, bool applyGain) {
    std::lock_guard lock(FLock);
    // Samples that arrive while starting or stopping are dropped.
    if (FState != wsRecording) return;
    std::size_t done = 0;
    // When the writer falls behind, the newest samples are dropped.
    while (done < count && ring.Full < WaveRingBlocks) {
        // The block being filled is the one after the Full complete blocks, with Fill samples
        // already in it. Example: with Fill 10 short of a block and 30 samples given, 10 complete
        // it, Full grows, and 20 start the next block.
        auto& block = ring.Blocks[(ring.Read + ring.Full) % WaveRingBlocks];
        std::size_t n = std::min(count - done, WaveBlockSamples - ring.Fill);
        std::int16_t* dst = block.data() + ring.Fill;
        // A null pointer stands for silence.
        if (!samples) {
            std::fill_n(dst, n, std::int16_t{0});
        } else if (applyGain) {
            for (std::size_t i = 0; i < n; ++i)
                dst[i] = FloatToSample(static_cast<float>(samples[done + i]) * gain);
        } else {
            std::copy_n(samples + done, n, dst);
        }
        done += n;
        ring.Fill += n;
        if (ring.Fill == WaveBlockSamples) {
            ++ring.Full;
            ring.Fill = 0;
        }
    }
}

// The state is read under the lock but acted on without it; each action takes the lock again for
// what it changes.
void TWaveSaver::Step() {
    std::uint8_t state;
    {
        std::lock_guard lock(FLock);
        state = FState;
    }
    switch (state) {
    case wsStarting:
        WriteHeader();
        break;
    case wsRecording:
        WriteBlock();
        break;
    case wsStopping:
        Report(Finish());
        break;
    default:
        break;
    }
}

void TWaveSaver::WriteHeader() {
    IWaveStream* stream;
    {
        std::lock_guard lock(FLock);
        stream = FStream.get();
    }
    auto length = stream->Length();
    bool ok = length.has_value();
    if (ok) {
        // The RIFF size counts the bytes after its first 8; a file of 8 bytes or fewer gives 0.
        std::uint64_t riff = *length > 8 ? *length - 8 : 0;
        auto header = BuildWaveHeader(static_cast<std::uint32_t>(riff), 0);
        // Writing from offset 0 leaves the position just after the header, where the first block
        // goes.
        ok = stream->Seek(0) && stream->Write(header);
    }
    const int error = ok ? 0 : stream->LastError();
    std::lock_guard lock(FLock);
    if (!ok) {
        FEnd = TWaveSaverEnd{weWriteFailed, error};
        FState = wsStopping;
    } else if (FState == wsStarting) {
        FState = wsRecording;
    }
}

void TWaveSaver::WriteBlock() {
    IWaveStream* stream = nullptr;
    {
        std::lock_guard lock(FLock);
        // Nothing is mixed until the output ring holds at least two full blocks and the mic ring
        // one.
        if (FOut->Full < 2 || FMic->Full < 1) return;
        // The limit is checked before writing, so the data never passes MaxDataBytes; the saver
        // then stops with WaveLengthExceeded as its last result.
        if (FDataBytes + WaveBlockBytes > FOptions.MaxDataBytes) {
            FLastResult = WaveLengthExceeded;
            FEnd = TWaveSaverEnd{weLengthExceeded, 0};
            FState = wsStopping;
        } else {
            const auto& out = FOut->Blocks[FOut->Read];
            const auto& mic = FMic->Blocks[FMic->Read];
            auto& mix = *FMixBlock;
            for (std::size_t i = 0; i < WaveBlockSamples; ++i) {
                // Summed in int and clamped: 30000 plus 10000 gives 32767 instead of wrapping.
                int sum = int{out[i]} + int{mic[i]};
                mix[i] = static_cast<std::int16_t>(std::clamp(sum, -32768, 32767));
            }
            stream = FStream.get();
        }
    }
    // Encoding and writing run outside the lock so Add is not held up by the disk; the ring blocks
    // are released only after the write succeeds.
    if (stream) {
        std::array<std::uint8_t, WaveBlockBytes> bytes;
        for (std::size_t i = 0; i < WaveBlockSamples; ++i)
            StoreLE<std::int16_t>(bytes, 2 * i, (*FMixBlock)[i]);
        if (stream->Write(bytes)) {
            std::lock_guard lock(FLock);
            FDataBytes += WaveBlockBytes;
            FOut->Read = (FOut->Read + 1) % WaveRingBlocks;
            FMic->Read = (FMic->Read + 1) % WaveRingBlocks;
            --FOut->Full;
            --FMic->Full;
            return;
        }
        const int error = stream->LastError();
        std::lock_guard lock(FLock);
        FEnd = TWaveSaverEnd{weWriteFailed, error};
    }
    // Reached after a failed write or at the size limit, with FEnd set either way.
    Report(Finish());
}

std::optional<TWaveSaverEnd> TWaveSaver::Finish() {
    IWaveStream* stream;
    std::uint64_t dataBytes;
    {
        std::lock_guard lock(FLock);
        // Entering stopping first makes Add drop samples while the file is being closed.
        FState = wsStopping;
        stream = FStream.get();
        dataBytes = FDataBytes;
    }
    if (stream) {
        auto length = stream->Length();
        bool ok = length.has_value();
        // A block that failed part of the way (a full disk) is cut off, so that the header describes every
        // byte after it.
        const std::uint64_t written = WaveHeaderSize + dataBytes;
        // Example: two blocks written plus 100 bytes of a failed third leave the length 100 bytes
        // past `written`, and the file is cut back to the header plus two blocks.
        if (ok && *length > written && stream->Truncate(written)) length = written;
        // The header itself is part of the file even when nothing had been written yet.
        std::uint64_t end = ok ? std::max<std::uint64_t>(*length, WaveHeaderSize) : 0;
        if (ok) {
            auto header = BuildWaveHeader(static_cast<std::uint32_t>(end - 8), static_cast<std::uint32_t>(dataBytes));
            ok = stream->Seek(0) && stream->Write(header);
        }
        // The position is left at the end; the stream is closed here only when every step
        // succeeded.
        if (ok) ok = stream->Seek(end);
        if (ok) stream->Close();
    }
    std::unique_ptr<IWaveStream> dropped;
    std::optional<TWaveSaverEnd> ended;
    {
        std::lock_guard lock(FLock);
        FMic->Clear();
        FOut->Clear();
        FDataBytes = 0;
        dropped = std::move(FStream);
        // Only an end set by a failure or the limit is returned; after a plain Stop nothing is
        // returned and Report stays silent.
        ended = std::exchange(FEnd, std::nullopt);
        FState = wsIdle;
    }
    // The stream's destructor releases the file even when a step above failed.
    return ended;
}

void TWaveSaver::Report(const std::optional<TWaveSaverEnd>& end) {
    if (!end) return;
    // Every abnormal end is logged, then passed to the optional OnEnded callback.
    Log(lvWarning, lcAll, "TWaveSaver.Execute", WaveSaverEndText(*end));
    if (FOptions.OnEnded) FOptions.OnEnded(*end);
}

void TWaveSaver::Execute() {
    for (;;) {
        {
            std::unique_lock lock(FLock);
            // wait_for returns true only once FTerminated is set; otherwise it times out after
            // Period and one Step runs.
            if (FWake.wait_for(lock, FOptions.Period, [this] { return FTerminated; })) break;
        }
        try {
            Step();
        } catch (const std::exception& e) {
            // A step that throws is logged, and the loop goes on with the next period.
            LogException("TWaveSaver.Execute", e);
        }
    }
    bool unfinished;
    {
        std::lock_guard lock(FLock);
        // A recording still stopping is left to the destructor, which finishes any stream that
        // remains.
        unfinished = FStream != nullptr && (FState == wsStarting || FState == wsRecording);
    }
    if (unfinished) Finish();
}

// ---- Recording folder ----

namespace {

// The value of XDG_DOCUMENTS_DIR in a user-dirs.dirs file: "$HOME/..." or an absolute path.
std::filesystem::path ReadUserDirsDocuments(const std::filesystem::path& file, const std::filesystem::path& home) {
    std::ifstream in(file);
    std::string line;
    std::filesystem::path result;
    // Each matching line overrides the ones before it, so the last valid one wins; an unreadable
    // file yields an empty path.
    while (std::getline(in, line)) {
        std::string_view l(line);
        while (!l.empty() && (l.front() == ' ' || l.front() == '\t'))
            l.remove_prefix(1);
        constexpr std::string_view key = "XDG_DOCUMENTS_DIR=";
        if (!l.starts_with(key)) continue;
        l.remove_prefix(key.size());
        // Only a double-quoted value counts: XDG_DOCUMENTS_DIR="$HOME/Docs" gives home/Docs, while
        // a relative value other than $HOME is ignored.
        if (l.size() < 2 || l.front() != '"') continue;
        auto close = l.find('"', 1);
        if (close == std::string_view::npos) continue;
        std::string_view value = l.substr(1, close - 1);
        if (value == "$HOME") {
            result = home;
        } else if (value.starts_with("$HOME/")) {
            result = home / value.substr(6);
        } else if (value.starts_with("/")) {
            result = value;
        }
    }
    return result;
}

bool IsDir(const std::filesystem::path& p) {
    std::error_code ec;
    // The error_code overload keeps a missing or unreadable path from throwing.
    return !p.empty() && std::filesystem::is_directory(p, ec);
}

} // namespace

std::filesystem::path DocumentsDir(const std::filesystem::path& home, const std::filesystem::path& configHome) {
    // Tried in order: the user-dirs entry, home/Documents, then home itself; empty when none of
    // them is a directory.
    if (!configHome.empty()) {
        auto documents = ReadUserDirsDocuments(configHome / "user-dirs.dirs", home);
        if (IsDir(documents)) return documents;
    }
    if (!home.empty()) {
        if (IsDir(home / "Documents")) return home / "Documents";
        if (IsDir(home)) return home;
    }
    return {};
}

std::filesystem::path DefaultRecordingDir() {
    const char* homeVar = std::getenv("HOME");
    std::filesystem::path home = homeVar && *homeVar ? homeVar : "";
    const char* configVar = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::path configHome =
        configVar && *configVar ? std::filesystem::path(configVar) : (home.empty() ? home : home / ".config");
    auto documents = DocumentsDir(home, configHome);
    // Without any usable folder, the program's own directory is the fallback.
    return documents.empty() ? paths::ProgramDir() : documents;
}

std::filesystem::path LoadRecordingDir(TConfigFile& config, const std::filesystem::path& fallback) {
    // Looked up without creating the section, so loading never adds one to the config.
    TMemoryStream* section = config.GetSection(sections::Recording, false);
    if (!section) return fallback;
    section->SetPosition(0);
    std::string dir;
    // A failed read or an empty string falls back as if nothing were stored.
    if (!section->ReadStrN(RecordingDirCapacity, dir) || dir.empty()) return fallback;
    return dir;
}

bool StoreRecordingDir(TConfigFile& config, const std::filesystem::path& dir) {
    // The config is saved only when the path was written.
    if (!WriteRecordingDir(config, dir)) return false;
    config.Save();
    return true;
}

bool WriteRecordingDir(TConfigFile& config, const std::filesystem::path& dir) {
    const std::string text = dir.string();
    // A path that would not fit whole in RecordingDirCapacity is refused rather than stored cut
    // short.
    if (!StoresWhole(text, RecordingDirCapacity)) return false;
    TMemoryStream* section = config.GetSection(sections::Recording, true);
    section->SetPosition(0);
    section->WriteStrN(RecordingDirCapacity, text);
    return true;
}

} // namespace qb
