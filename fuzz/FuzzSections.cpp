// Section bodies of the configuration file through the features that own them. Byte 0 picks the section;
// the rest is its body, planted in an otherwise empty file. Whatever the body, reading it must not fail, and
// what was read, stored the way the feature stores it, saved and loaded from the file again, reads back as
// the same values where the peers' code page has every character of its texts. Bytes the code page cannot
// read come in as U+FFFD, which it lacks: a feature that must keep a name whole (file and device names)
// refuses to store it, and the section keeps its bytes; the others store it as "?", and from that one pass
// on a load and store leaves the file byte for byte as it was.

#include "base/ConfigFile.h"
#include "base/WireText.h"
#include "fuzz/FuzzScratch.h"
#include "protocol/BandwidthSettings.h"
#include "settings/Bookmarks.h"
#include "settings/MainFormSettings.h"
#include "settings/VolumeSettings.h"
#include "settings/WeblistFilterSection.h"
#include "sound/SoundDeviceSettings.h"
#include "sound/SoundNotifications.h"
#include "sound/WaveSaver.h"
#include "tests/input/KeyPressFakes.h"
#include "web/WebDataSync.h"
#include "web/WebGet.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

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

std::vector<char> FileBytes() {
    std::ifstream in(ScratchFile(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool Representable(std::initializer_list<const std::string*> texts) {
    const TTextCodec codec = PeerCodec();
    return std::all_of(texts.begin(), texts.end(), [&](const std::string* text) { return codec.Represents(*text); });
}

bool Representable(const TConnectInfo& info) {
    return Representable({&info.Label, &info.Address, &info.Nickname, &info.LoginName, &info.Password, &info.Channel,
                          &info.SubChannel, &info.ChannelPassword});
}

// A name stored whole, as the features that refuse other names check it; loaded names always fit.
bool KeptWhole(const std::string& text, std::size_t capacity) {
    if (EncodedSize(text) > capacity) std::abort();
    return StoresWhole(text, capacity);
}

// For values that held a character the code page lacks: `second` was stored and loaded once. Storing it
// and loading again must change neither the values nor a byte of the file.
template <class T, class Load, class Store>
void ExpectFixedPoint(TConfigFile& config, const T& second, Load load, Store store) {
    const std::vector<char> once = FileBytes();
    store(config, second);
    const T third = load(*Reloaded(config));
    if (!(third == second) || FileBytes() != once) std::abort();
}

void SoundDevices(std::string_view name, ByteSpan body) {
    auto config = Planted(name, body);
    const TSoundDeviceSettings first = LoadSoundDeviceSettings(*config);
    const bool whole =
        KeptWhole(first.InputId, SoundDeviceIdCapacity) && KeptWhole(first.OutputId, SoundDeviceIdCapacity);
    if (StoreSoundDeviceSettings(*config, first) != whole) std::abort();
    // Refused, the planted section is still there and reads as before.
    if (LoadSoundDeviceSettings(*Reloaded(*config)) != first) std::abort();
}

void Sounds(std::string_view name, ByteSpan body) {
    constexpr std::string_view soundDir = "/usr/share/quillback/sounds/";
    auto config = Planted(name, body);
    const std::optional<TSoundSettings> first = LoadSoundSettings(*config, soundDir);
    if (!first) std::abort(); // the section is there
    if (first->Volume < 0 || first->Volume > MaxSoundVolumeTenths) std::abort();
    bool whole = true;
    for (const std::string& file : first->Files)
        whole = KeptWhole(file, SoundFileNameCapacity) && whole;
    if (StoreSoundSettings(*config, *first) != whole) std::abort();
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
    auto back = Reloaded(*config);
    const std::optional<TBookmarksSection> second = LoadBookmarks(*back);
    if (std::all_of(first->Bookmarks.begin(), first->Bookmarks.end(),
                    [](const TConnectInfo& info) { return Representable(info); })) {
        if (second != expected) std::abort();
        return;
    }
    if (!second) std::abort();
    const auto load = [](TConfigFile& c) { return *LoadBookmarks(c); };
    ExpectFixedPoint(*back, *second, load, StoreBookmarks);
}

void QuickConnect(std::string_view name, ByteSpan body) {
    auto config = Planted(name, body);
    const TConnectInfo first = LoadQuickConnect(*config);
    StoreQuickConnect(*config, first);
    auto back = Reloaded(*config);
    const TConnectInfo second = LoadQuickConnect(*back);
    if (Representable(first)) {
        if (second != first) std::abort();
        return;
    }
    ExpectFixedPoint(*back, second, LoadQuickConnect, StoreQuickConnect);
}

void MainForm(std::string_view name, ByteSpan body) {
    auto config = Planted(name, body);
    const std::optional<TMainFormSettings> first = LoadMainFormSettings(*config);
    if (!first) return;
    const std::string& guest = first->Options.DefaultGuestName;
    if (!IsValidUtf8(guest) || EncodedSize(guest) > GuestNameCapacity) std::abort();
    StoreMainFormSettings(*config, *first);
    auto back = Reloaded(*config);
    const std::optional<TMainFormSettings> second = LoadMainFormSettings(*back);
    if (Representable({&guest})) {
        if (second != first) std::abort();
        return;
    }
    if (!second) std::abort();
    const auto load = [](TConfigFile& c) { return *LoadMainFormSettings(c); };
    ExpectFixedPoint(*back, *second, load, StoreMainFormSettings);
}

void WeblistFilter(std::string_view name, ByteSpan body) {
    auto config = Planted(name, body);
    const std::optional<TWeblistFilterSection> first = LoadWeblistFilter(*config);
    if (!first) return;
    // What the dialog is given can be shown as it is.
    if (SanitizedWeblistFilterSection(*first) != *first) std::abort();
    WeblistFilterRecord(*first);
    StoreWeblistFilter(*config, *first);
    auto back = Reloaded(*config);
    const std::optional<TWeblistFilterSection> second = LoadWeblistFilter(*back);
    if (Representable({&first->ContainsText, &first->StartsText})) {
        if (second != first) std::abort();
        return;
    }
    if (!second) std::abort();
    const auto load = [](TConfigFile& c) { return *LoadWeblistFilter(c); };
    ExpectFixedPoint(*back, *second, load, StoreWeblistFilter);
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
    if (StoreRecordingDir(*config, first) != KeptWhole(first.string(), RecordingDirCapacity)) std::abort();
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

bool Representable(const TBindings& bindings) {
    if (!Representable({&bindings.PushToTalk.KeyName})) return false;
    for (const TKeyCombo& combo : bindings.Combos) {
        for (const TKeyDef& key : combo.Keys)
            if (!Representable({&key.KeyName})) return false;
        for (const std::string& param : combo.Params)
            if (!Representable({&param})) return false;
    }
    return true;
}

// The combos the section holds, in the order a load gives them.
TBindings LoadedBindings(TConfigFile& config) {
    qb::testing::TEngineHarness harness;
    harness.Engine.LoadActions(config); // what was saved reads without a fault
    return BindingsOf(harness.Engine);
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
    const bool representable = Representable(expected);
    first.Engine.SaveActions(*config);
    auto back = Reloaded(*config);
    const TBindings second = LoadedBindings(*back);
    // The section holds the combos last to first, so every load reverses the list.
    std::reverse(expected.Combos.begin(), expected.Combos.end());
    if (representable) {
        if (second != expected) std::abort();
        return;
    }
    // Every load reverses the order, so the file comes back byte for byte after two more rounds.
    const std::vector<char> once = FileBytes();
    auto round = [](TConfigFile& from) {
        qb::testing::TEngineHarness holder;
        holder.Engine.LoadActions(from);
        holder.Engine.SaveActions(from);
        return Reloaded(from);
    };
    auto twice = round(*back);
    TBindings third = LoadedBindings(*twice);
    std::reverse(third.Combos.begin(), third.Combos.end());
    if (third != second) std::abort();
    if (LoadedBindings(*round(*twice)) != second || FileBytes() != once) std::abort();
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
