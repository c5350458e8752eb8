/*
 * Loads event sounds from PCM mono WAV files, keeps their settings in a binary configuration
 * section and queues the samples on a sink when an event fires. ReadSoundFile walks the RIFF
 * chunks through a positional file reader, checks the fmt chunk and returns shared samples.
 * TSoundNotifications stores those samples per event in a list and hands a share to the sink on
 * Play. LoadSettings and ApplySettings turn the stored or given settings into the enabled state,
 * the volume and the loaded files.
 */
#include "sound/SoundNotifications.h"

#include "base/Bytes.h"
#include "base/WireText.h"
#include "platform/Paths.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace qb {

namespace {

// Pairs an event's dialog text with its default file; entry i belongs to event i + 1.
struct TEventInfo {
    std::string_view Name;
    std::string_view File;
};

constexpr std::array<TEventInfo, SoundEventCount> EventInfos = {{
    {"已连接", "04.linkengaged.wav"},
    {"已断开", "03.linkdisengaged.wav"},
    {"失去连接", "26.yourconnterminated.wav"},
    {"踢出并且断开连接", "23.youwerekserver.wav"},
    {"用户已被踢出", "21.playerkicked.wav"},
    {"已从频道踢出", "22.youwerekicked.wav"},
    {"切换频道", "27.switchedchannel.wav"},
    {"用户进入", "07.newplayer.wav"},
    {"用户离开", "08.playerleft.wav"},
    {"注册用户进入", "11.memberjoined.wav"},
    {"注册用户离开", "12.memberleft.wav"},
    {"麦克风已静音，不能讲话", "29.micmuted.wav"},
    {"麦克风已激活，欢迎交流", "30.micactivated.wav"},
    {"音频已静音，不想听了", "32.soundmuted.wav"},
    {"音频已激活，有人说我坏话么", "34.soundresumed.wav"},
    {"已授权发言", "35.v_stat_granted.wav"},
    {"已解除发言", "36.v_stat_revoked.wav"},
    {"已请求发言", "37.v_requested.wav"},
    {"已授权操作", "38.op_stat_granted.wav"},
    {"操作权被解除", "39.op_stat_revoked.wav"},
    {"授予管理权", "40.adm_stat_granted.wav"},
    {"解除管理权", "41.adm_stat_revoked.wav"},
    {"授予服务管理权", "42.servadm_stat_granted.wav"},
    {"解除服务器管理权", "43.serveradm_stat_revoked.wav"},
    {"注册完成", "44.registrationcomplete.wav"},
    {"注册失败", "45.registrationfailed.wav"},
    {"密码不正确", "46.incorrectpassword.wav"},
    {"拒绝访问", "47.accessdenied.wav"},
    {"警告", "48.warning.wav"},
    {"错误", "49.error.wav"},
}};

// Event numbers run from 1 to 30, so event 5 gives index 4; 0, the trial slot, and anything beyond
// 30 give nullptr.
const TEventInfo* FindEventInfo(int event) noexcept {
    if (event < 1 || event > SoundEventCount) return nullptr;
    return &EventInfos[static_cast<std::size_t>(event - 1)];
}

constexpr std::size_t ChunkHeaderSize = 8;
constexpr std::size_t FmtSize = 16;

// Compares the first id.size() bytes of header with the id; the caller must pass at least that
// many bytes.
bool IsChunk(ByteSpan header, std::string_view id) noexcept {
    return std::equal(id.begin(), id.end(), header.begin(),
                      [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; });
}

// Sequential reading with forward seeks that may go past the end, as a file stream allows; the next read
// there fails.
class TSoundFileReader {
public:
    explicit TSoundFileReader(const std::filesystem::path& fileName) {
        FFd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
        if (FFd < 0) ThrowOpenError(fileName, errno);
        struct stat st {};
        if (::fstat(FFd, &st) != 0) ThrowOpenError(fileName, errno);
        // Opening a directory read-only can succeed, so it is refused here with the directory
        // error's message.
        if (S_ISDIR(st.st_mode)) ThrowOpenError(fileName, EISDIR);
        FSize = static_cast<std::uint64_t>(st.st_size);
    }
    ~TSoundFileReader() { ::close(FFd); }
    TSoundFileReader(const TSoundFileReader&) = delete;
    TSoundFileReader& operator=(const TSoundFileReader&) = delete;

    void Read(MutableByteSpan buffer) {
        std::size_t done = 0;
        while (done < buffer.size()) {
            // pread at the tracked position loops over short reads and retries on EINTR; end of
            // file or any other error raises SoundFileReadError's message.
            ssize_t got = ::pread(FFd, buffer.data() + done, buffer.size() - done, static_cast<off_t>(FPos));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) throw ESoundFile(std::string(SoundFileReadError));
            done += static_cast<std::size_t>(got);
            FPos += static_cast<std::uint64_t>(got);
        }
    }
    // Only moves the position, possibly beyond the size; Remaining then reports 0 and the next
    // Read fails.
    void Skip(std::uint64_t count) noexcept { FPos += count; }
    std::uint64_t Remaining() const noexcept { return FPos < FSize ? FSize - FPos : 0; }

private:
    [[noreturn]] static void ThrowOpenError(const std::filesystem::path& fileName, int error) {
        throw ESoundFile("Cannot open file \"" + fileName.string() + "\". " + std::generic_category().message(error));
    }

    int FFd = -1;
    std::uint64_t FSize = 0;
    std::uint64_t FPos = 0;
};

} // namespace

std::string_view SoundEventName(int event) noexcept {
    const TEventInfo* info = FindEventInfo(event);
    return info ? info->Name : std::string_view();
}

std::string_view SoundEventDefaultFile(int event) noexcept {
    const TEventInfo* info = FindEventInfo(event);
    return info ? info->File : std::string_view();
}

TSoundFile ReadSoundFile(const std::filesystem::path& fileName, std::int32_t sampleRate, std::int32_t bitsPerSample) {
    TSoundFileReader file(fileName);

    std::array<std::uint8_t, 12> riff{};
    file.Read(riff);
    // The RIFF header is 12 bytes: the tag, a length this reader ignores, and the form type at
    // offset 8.
    if (!IsChunk(ByteSpan(riff).first(4), "RIFF")) throw ESoundFile("Not a RIFF file");
    if (!IsChunk(ByteSpan(riff).subspan(8, 4), "WAVE")) throw ESoundFile("Not WAVE encoded file");

    std::array<std::uint8_t, ChunkHeaderSize> header{};
    // Chunks are skipped by their length alone: a writer that pads odd chunks is not followed.
    auto findChunk = [&](std::string_view id) {
        // Leaves the matching header in `header` for the caller; a file without the chunk ends in
        // a failed read and ESoundFile, not an endless loop.
        for (;;) {
            file.Read(header);
            if (IsChunk(header, id)) return;
            file.Skip(LoadLE<std::uint32_t>(header, 4));
        }
    };

    findChunk("fmt ");
    // Only the 16-byte PCM fmt body is accepted, so an 18-byte or extensible one is rejected.
    if (LoadLE<std::uint32_t>(header, 4) != FmtSize) throw ESoundFile("illegal fmt header size");
    std::array<std::uint8_t, FmtSize> fmt{};
    file.Read(fmt);
    TByteReader format(fmt);
    const std::uint16_t formatTag = format.U16();
    const std::uint16_t channels = format.U16();
    const std::uint32_t rate = format.U32();
    format.Skip(4); // bytes per second
    const std::uint16_t blockAlign = format.U16();
    const std::uint16_t bits = format.U16();
    if (formatTag != 1) throw ESoundFile("Not PCM encoded file");
    if (channels != 1) throw ESoundFile("Not a mono file");
    if (static_cast<std::int64_t>(rate) != sampleRate) throw ESoundFile("Invalid Samplerate");
    // Passes when the bits match or when the block alignment is 2, so a file whose bits field
    // differs but whose alignment is 2 still loads.
    if (bits != bitsPerSample && blockAlign != 2) throw ESoundFile("Invalid Bits Pers Sample");

    findChunk("data");
    TSoundFile result;
    result.DataHeader = header;
    // Only the samples that are there: the header's length may promise more than the file holds.
    const std::uint64_t bytes = std::min<std::uint64_t>(LoadLE<std::uint32_t>(header, 4), file.Remaining());
    // An odd byte count drops its last byte: 6001 bytes give 3000 samples.
    auto samples = std::make_shared<std::vector<std::int16_t>>(static_cast<std::size_t>(bytes / 2));
    // Reads up to 4096 samples per pass into this 8 KiB buffer and decodes them as little-endian.
    std::array<std::uint8_t, 8192> piece{};
    for (std::size_t done = 0; done < samples->size();) {
        const std::size_t count = std::min(piece.size() / 2, samples->size() - done);
        file.Read(MutableByteSpan(piece).first(count * 2));
        for (std::size_t i = 0; i < count; ++i)
            (*samples)[done + i] = LoadLE<std::int16_t>(piece, 2 * i);
        done += count;
    }
    result.Samples = std::move(samples);
    return result;
}

TSoundSettings DefaultSoundSettings(std::string_view soundDir) {
    TSoundSettings settings;
    // soundDir is joined without a separator, so it must already end with one.
    for (int event = 1; event <= SoundEventCount; ++event)
        settings.Files[static_cast<std::size_t>(event - 1)] =
            std::string(soundDir) + std::string(SoundEventDefaultFile(event));
    return settings;
}

std::optional<TSoundSettings> LoadSoundSettings(TConfigFile& config, std::string_view soundDir) {
    TMemoryStream* section = config.GetSection(sections::Sounds, false);
    if (section == nullptr) return std::nullopt;
    // Fields missing from a short body keep these defaults, so a body holding only the flag and
    // the volume keeps all thirty default files.
    TSoundSettings settings = DefaultSoundSettings(soundDir);
    section->SetPosition(0);
    std::uint8_t disabled = 0;
    if (!section->ReadValue(disabled)) return settings;
    settings.Disabled = disabled != 0;
    std::int32_t volume = 0;
    if (!section->ReadValue(volume)) return settings;
    // A damaged value must not turn the event sounds into a blast or invert them.
    settings.Volume = std::clamp(volume, std::int32_t{0}, MaxSoundVolumeTenths);
    // Files are read in event order; the first name the body does not hold stops the loop, and
    // later events keep their defaults.
    for (std::string& file : settings.Files)
        if (!section->ReadStrN(SoundFileNameCapacity, file)) break;
    return settings;
}

bool StoreSoundSettings(TConfigFile& config, const TSoundSettings& settings) {
    if (!WriteSoundSettings(config, settings)) return false;
    config.Save();
    return true;
}

bool WriteSoundSettings(TConfigFile& config, const TSoundSettings& settings) {
    // Every name is checked before the section is touched, so one bad name leaves the stored
    // section as it was.
    for (const std::string& file : settings.Files)
        if (!StoresWhole(file, SoundFileNameCapacity)) return false;
    TMemoryStream* section = config.GetSection(sections::Sounds, true);
    // Truncated and rewritten whole: 1 flag byte, 4 volume bytes and thirty 256-byte fields, 7685
    // bytes.
    section->SetSize(0);
    section->SetPosition(0);
    section->WriteBool(settings.Disabled);
    section->WriteValue<std::int32_t>(settings.Volume);
    for (const std::string& file : settings.Files)
        section->WriteStrN(SoundFileNameCapacity, file);
    return true;
}

TSoundNotifications::TSoundNotifications(std::int32_t sampleRate, IEventSoundSink* sound, std::int32_t bitsPerSample)
    : TSoundNotifications(sampleRate, sound, bitsPerSample, paths::SoundDir(paths::ProgramDir()).string()) {}

// The sink pointer is kept, not owned; null is allowed and makes Play, Disable and ApplySettings
// skip the sink.
TSoundNotifications::TSoundNotifications(std::int32_t sampleRate, IEventSoundSink* sound, std::int32_t bitsPerSample,
                                         std::string soundDir)
    : FSampleRate(sampleRate), FBitsPerSample(bitsPerSample), FSound(sound), FSoundDir(std::move(soundDir)) {}

void TSoundNotifications::LoadSound(int event, const std::string& fileName, bool raiseErrors) {
    try {
        // Unloading first means that any failure below, or an empty name, leaves the event silent
        // rather than on its old sound.
        UnloadSound(event);
        if (fileName.empty()) return;
        TSoundFile file = ReadSoundFile(fileName, FSampleRate, FBitsPerSample);
        FSounds.push_back(TLoadedSound{event, file.DataHeader, std::move(file.Samples)});
    } catch (...) {
        // With raiseErrors false, errors of every kind are dropped, not only ESoundFile.
        if (raiseErrors) throw;
    }
}

void TSoundNotifications::UnloadSound(int event) {
    auto found =
        std::find_if(FSounds.rbegin(), FSounds.rend(), [&](const TLoadedSound& s) { return s.Event == event; });
    // A queued playback keeps its own share of the samples.
    if (found != FSounds.rend()) FSounds.erase(std::next(found).base());
}

const TLoadedSound* TSoundNotifications::FindSound(int event) const noexcept {
    auto found =
        std::find_if(FSounds.rbegin(), FSounds.rend(), [&](const TLoadedSound& s) { return s.Event == event; });
    return found != FSounds.rend() ? &*found : nullptr;
}

bool TSoundNotifications::Play(int event) {
    // Event 0, the trial slot, passes this check; negative numbers never play.
    if (!FEnabled || event < 0 || FSound == nullptr) return false;
    const TLoadedSound* sound = FindSound(event);
    // The count is what the file really held, not what its data header promised.
    return sound != nullptr && FSound->PlaySound(sound->Samples);
}

void TSoundNotifications::Disable() {
    FEnabled = false;
    if (FSound != nullptr) FSound->StopSounds();
}

void TSoundNotifications::LoadSettings(TConfigFile& config) {
    if (std::optional<TSoundSettings> settings = LoadSoundSettings(config, FSoundDir)) {
        ApplySettings(*settings);
        return;
    }
    Enable();
    // Default files load with raiseErrors false, so a missing sounds folder only leaves the events
    // silent.
    for (int event = 1; event <= SoundEventCount; ++event)
        LoadSound(event, DefaultFileName(event), false);
}

void TSoundNotifications::ApplySettings(const TSoundSettings& settings) {
    if (settings.Disabled)
        Disable();
    else
        Enable();
    // Tenths become a gain: a stored 7 sets 0.7 on the sink, and 10 sets 1.0.
    if (FSound != nullptr) FSound->SetSoundVolume(static_cast<float>(settings.Volume) / 10.0f);
    // File slot i holds the name for event i + 1; an empty name just unloads that event.
    for (int event = 1; event <= SoundEventCount; ++event)
        LoadSound(event, settings.Files[static_cast<std::size_t>(event - 1)], false);
}

std::string TSoundNotifications::DefaultFileName(int event) const {
    const std::string_view file = SoundEventDefaultFile(event);
    return file.empty() ? std::string() : FSoundDir + std::string(file);
}

} // namespace qb
