#pragma once

// "Quillback.Conf": all persistent settings, a scrambled container of named sections. Each section body
// belongs to one feature, which reads and writes its own fields in it; the container knows no fields.
//
// Threading: used from the user-interface thread only; no locking.

#include "base/Bytes.h"
#include "base/MemoryStream.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

constexpr std::uint32_t ConfigMagic = 0x1337F113;
constexpr std::uint32_t ConfigScrambleMask = 0x5C3E9B27;
constexpr std::size_t ConfigNameCapacity = 29;
// Length byte, name field, body size.
constexpr std::size_t ConfigSectionHeaderSize = 1 + ConfigNameCapacity + 4;

// XORs every whole little-endian 32-bit word (from offset 0) with the mask and each of the 0 to 3 bytes
// after the last whole word with the mask's low byte. Its own inverse.
void ScrambleConfigImage(MutableByteSpan image) noexcept;

// Section names. A feature reads its newest name first, then the older ones, and writes the newest only.
namespace sections {
inline constexpr std::string_view MainForm = "MainForm V2.0 beta 6";
inline constexpr std::string_view MainFormBeta5 = "MainForm V2.0 beta 5";
inline constexpr std::string_view ConnectInfo = "ConnectInfo V2.0 Apha4";
inline constexpr std::string_view ConnectInfoApha3 = "ConnectInfo V2.0 Apha3";
inline constexpr std::string_view QuickConnect = "QuickConnect V2.0 beta 1";
inline constexpr std::string_view WeblistFilter = "WeblistFilter V2.0 Apha1";
inline constexpr std::string_view WebDataSync = "WebDataSync V2.0 beta 1";
inline constexpr std::string_view SoundDevices = "SoundDevices V2.0 beta 2";
inline constexpr std::string_view SoundDevicesBeta1 = "SoundDevices V2.0 beta 1";
inline constexpr std::string_view VoiceProcessing = "VoiceProcessing V1";
inline constexpr std::string_view Sounds = "Sounds V2.0 beta 3";
inline constexpr std::string_view Volumes = "Volumes V2.0 beta 1";
inline constexpr std::string_view Recording = "Recording V2.0 beta 1";
inline constexpr std::string_view Actions = "Actions V2.0 beta";
inline constexpr std::string_view Bandwidth = "Bandwidth V2.0 beta 1";
inline constexpr std::string_view CodePage = "CodePage V1";
inline constexpr std::string_view HotKeys = "HotKeys V1";
} // namespace sections

class TConfigFile {
public:
    // Loads `fileName` when it exists. Never fails: whatever cannot be loaded is simply absent.
    explicit TConfigFile(std::filesystem::path fileName);
    TConfigFile(const TConfigFile&) = delete;
    TConfigFile& operator=(const TConfigFile&) = delete;
    // Does not save.
    ~TConfigFile() = default;

    // The body of the first section named `name` (ASCII letters compared without case). When there is
    // none: a new empty section under `name` if `createIfMissing`, else nullptr. The stream stays owned
    // here and keeps its address for the object's life; its position is wherever the last user left it.
    TMemoryStream* GetSection(std::string_view name, bool createIfMissing);

    // Writes the whole file. Never fails: errors are swallowed, and the old file then stays as it was
    // (the new image goes to a temporary file that replaces the old one only when complete).
    // A file that was found damaged at loading is first copied to FileName + ".bak".
    void Save() noexcept;

    const std::filesystem::path& FileName() const noexcept { return FFileName; }
    const std::vector<std::string>& Names() const noexcept { return FNames; }
    std::size_t SectionCount() const noexcept { return FSections.size(); }
    // Entry i of Names() belongs to Section(i).
    TMemoryStream& Section(std::size_t index) { return *FSections.at(index); }

    // False when a file existed but its contents did not load to their end.
    bool LoadedCompletely() const noexcept { return FLoadedCompletely; }
    std::filesystem::path BackupFileName() const { return FFileName.string() + ".bak"; }

private:
    void Load();
    std::vector<std::uint8_t> BuildImage() const;

    std::filesystem::path FFileName;
    std::vector<std::string> FNames;
    // The name bytes of a section read from the file; none for a section created since.
    std::vector<std::optional<std::string>> FStoredNames;
    std::vector<std::unique_ptr<TMemoryStream>> FSections;
    bool FLoadedCompletely = true;
    // The damaged file's bytes as read, kept until the backup is written.
    std::vector<std::uint8_t> FPendingBackup;
    bool FBackupPending = false;
};

// Writes `data` to `target` so that `target` is either the old file or the complete new one: a temporary
// file in the same folder (mode 0600) is written, synced and renamed over `target`. On failure the
// temporary file is removed and false returned.
bool ReplaceFileContents(const std::filesystem::path& target, ByteSpan data) noexcept;

// The configuration folder's "Quillback.Conf".
std::filesystem::path DefaultConfigPath();

} // namespace qb
