// Section bodies of the configuration file through the features that own them. Byte 0 picks the section;
// the rest is its body, planted in an otherwise empty file. Whatever the body, reading it must not fail,
// and what was read, stored the way the feature stores it, saved and loaded from the file again, reads back
// as the same values.

#include "base/ConfigFile.h"
#include "fuzz/FuzzScratch.h"
#include "protocol/BandwidthSettings.h"
#include "sound/SoundDeviceSettings.h"
#include "sound/SoundNotifications.h"
#include "sound/WaveSaver.h"
#include "tests/input/KeyPressFakes.h"
#include "ui/Bookmarks.h"
#include "ui/MainFormSettings.h"
#include "ui/VolumeSettings.h"
#include "ui/WeblistFilterSection.h"
#include "web/WebDataSync.h"
#include "web/WebGet.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace qb;

const fs::path& ScratchFile() {
    static const qb::fuzz::TScratch scratch("sections");
    static const fs::path file = scratch.Dir / "Quillback.Conf";
    return file;
}

// A fresh file holding only `body` under `name`; the stream's position is left after the body, as any
// earlier user may have left it.
std::unique_ptr<TConfigFile> Planted(std::string_view name, ByteSpan body) {
    std::error_code ec;
    fs::remove(ScratchFile(), ec);
    auto config = std::make_unique<TConfigFile>(ScratchFile());
    config->GetSection(name, true)->Write(body.data(), body.size());
    return config;
}

// Saves `config` and loads the file it wrote.
std::unique_ptr<TConfigFile> Reloaded(TConfigFile& config) {
    config.Save();
    auto back = std::make_unique<TConfigFile>(ScratchFile());
    if (!back->LoadedCompletely()) std::abort();
    return back;
}

void SoundDevices(std::string_view name, ByteSpan body) {
    auto config = Planted(name, body);
    const TSoundDeviceSettings first = LoadSoundDeviceSettings(*config);
    if (!StoreSoundDeviceSettings(*config, first)) std::abort();
    if (LoadSoundDeviceSettings(*Reloaded(*config)) != first) std::abort();
}

void Sounds(std::string_view name, ByteSpan body) {
    constexpr std::string_view soundDir = "/usr/share/quillback/sounds/";
    auto config = Planted(name, body);
    const std::optional<TSoundSettings> first = LoadSoundSettings(*config, soundDir);
    if (!first) std::abort(); // the section is there
    if (first->Volume < 0 || first->Volume > MaxSoundVolumeTenths) std::abort();
    if (!StoreSoundSettings(*config, *first)) std::abort();
    if (LoadSoundSettings(*Reloaded(*config), soundDir) != first) std::abort();
}

void Volumes(std::string_view name, ByteSpan body) {
    auto config = Planted(name, body);
    const std::optional<TVolumeSettings> first = LoadVolumeSettings(*config);
    if (first.has_value() != ParseVolumesSection(body).has_value()) std::abort();
    if (!first) return;
    const float volume = VoiceVolumeForPosition(first->VolumePosition);
    const std::int32_t level = VoxLevelForPosition(first->VoxPosition);
    if (!(volume >= 0.0f && volume <= 11.0f) || level < 0 || level > 1000) std::abort();
    StoreVolumeSettings(*config, *first);
    if (LoadVolumeSettings(*Reloaded(*config)) != first) std::abort();
}

void Bookmarks(std::string_view name, ByteSpan body) {
    const bool apha3 = name == sections::ConnectInfoApha3;
    auto config = Planted(name, body);
    const std::optional<TBookmarksSection> first = LoadBookmarks(*config);
    if (!first) return; // the dialog keeps its defaults
    if (BookmarksSectionSize(first->Bookmarks.size(), apha3) > body.size()) std::abort();
    if (first->Width.has_value() == apha3) std::abort();
    StoreBookmarks(*config, *first);
    // Only the newer form is written, and it always has a width.
    TBookmarksSection expected = *first;
    expected.Width = first->Width.value_or(0);
    if (LoadBookmarks(*Reloaded(*config)) != expected) std::abort();
}

void QuickConnect(std::string_view name, ByteSpan body) {
    auto config = Planted(name, body);
    const TConnectInfo first = LoadQuickConnect(*config);
    StoreQuickConnect(*config, first);
    if (LoadQuickConnect(*Reloaded(*config)) != first) std::abort();
}

void MainForm(std::string_view name, ByteSpan body) {
    auto config = Planted(name, body);
    const std::optional<TMainFormSettings> first = LoadMainFormSettings(*config);
    if (!first) return;
    if (first->Options.DefaultGuestName.size() > GuestNameCapacity) std::abort();
    StoreMainFormSettings(*config, *first);
    if (LoadMainFormSettings(*Reloaded(*config)) != first) std::abort();
}

void WeblistFilter(std::string_view name, ByteSpan body) {
    auto config = Planted(name, body);
    const std::optional<TWeblistFilterSection> first = LoadWeblistFilter(*config);
    if (!first) return;
    // What the dialog is given can be shown as it is.
    if (SanitizedWeblistFilterSection(*first) != *first) std::abort();
    WeblistFilterRecord(*first);
    StoreWeblistFilter(*config, *first);
    if (LoadWeblistFilter(*Reloaded(*config)) != first) std::abort();
}

class TFixedClock final : public ILocalClock {
public:
    TLocalTime Now() const override { return {2026, 2, 28, 23, 59, 58}; }
};

void WebData(std::string_view name, ByteSpan body) {
    auto config = Planted(name, body);
    const TWebDataList first = ReadWebDataSync(*config);
    for (const std::string& line : first.Lines())
        if (line.find_first_of("\r\n") != std::string::npos) std::abort();
    WriteWebDataSync(*config, first);
    auto back = Reloaded(*config);
    if (ReadWebDataSync(*back) != first) std::abort();

    // The schedule over whatever the section held: right after an attempt nothing is due.
    const TFixedClock clock;
    BlacklistSyncDue(*back, clock);
    TWebGetResult result;
    result.Success = !body.empty() && (body[0] & 1) != 0;
    result.Text = "10.0.0.1\r\n10.0.0.2";
    StoreBlacklistResult(*back, result, clock.Now());
    if (BlacklistSyncDue(*back, clock)) std::abort();
    const TWebDataList stored = ReadWebDataSync(*back);
    if (stored.Value(WebDataLastTryDate) != FormatTryDate(clock.Now())) std::abort();
    if (result.Success && stored.Value(WebDataBlacklist) != "10.0.0.110.0.0.2") std::abort();
}

void Bandwidth(std::string_view name, ByteSpan body) {
    auto config = Planted(name, body);
    const TBandwidthLimits first = ReadBandwidthSection(*config);
    WriteBandwidthSection(*config, first);
    if (ReadBandwidthSection(*Reloaded(*config)) != first) std::abort();
}

void Recording(std::string_view name, ByteSpan body) {
    const fs::path fallback = "/home/someone/Documents";
    auto config = Planted(name, body);
    const fs::path first = LoadRecordingDir(*config, fallback);
    if (first.empty()) std::abort();
    if (!StoreRecordingDir(*config, first)) std::abort();
    if (LoadRecordingDir(*Reloaded(*config), fallback) != first) std::abort();
}

struct TBindings {
    TKeyDef PushToTalk;
    std::vector<TKeyCombo> Combos;
    friend bool operator==(const TBindings&, const TBindings&) = default;
};

TBindings BindingsOf(const TClientKeyPressBase& engine) {
    TBindings out{engine.PushToTalkKey(), {}};
    for (int i = 0; i < engine.ComboCount(); ++i)
        out.Combos.push_back(*engine.GetCombo(i));
    return out;
}

void Actions(std::string_view name, ByteSpan body) {
    auto config = Planted(name, body);
    qb::testing::TEngineHarness first;
    try {
        first.Engine.LoadActions(*config);
    } catch (const EKeyBinding&) {
        // The combos read before the damage stay; they are what gets saved.
    }
    TBindings expected = BindingsOf(first.Engine);
    first.Engine.SaveActions(*config);
    auto back = Reloaded(*config);
    qb::testing::TEngineHarness second;
    second.Engine.LoadActions(*back); // what was saved reads without a fault
    // The section holds the combos last to first, so every load reverses the list.
    std::reverse(expected.Combos.begin(), expected.Combos.end());
    if (BindingsOf(second.Engine) != expected) std::abort();
}

struct TReader {
    std::string_view Section;
    void (*Run)(std::string_view name, ByteSpan body);
};

constexpr std::array<TReader, 14> Readers{{
    {sections::SoundDevices, SoundDevices},
    {sections::SoundDevicesBeta1, SoundDevices},
    {sections::Sounds, Sounds},
    {sections::Volumes, Volumes},
    {sections::ConnectInfo, Bookmarks},
    {sections::ConnectInfoApha3, Bookmarks},
    {sections::QuickConnect, QuickConnect},
    {sections::MainForm, MainForm},
    {sections::MainFormBeta5, MainForm},
    {sections::WeblistFilter, WeblistFilter},
    {sections::WebDataSync, WebData},
    {sections::Bandwidth, Bandwidth},
    {sections::Recording, Recording},
    {sections::Actions, Actions},
}};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const TReader& reader = Readers[data[0] % Readers.size()];
    reader.Run(reader.Section, ByteSpan(data + 1, size - 1));
    return 0;
}
