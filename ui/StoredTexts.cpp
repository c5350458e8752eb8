/*
 * Gathers every text the configuration stores, so that changing the peer code page can first list
 * what would be lost and then rewrite each section. TStoredTexts::Load reads each section into an
 * optional member, and TextFields walks the present members in file order, pairing each text with
 * its field's byte capacity and whether it is secret. Lost tests those fields against a target
 * page, and Store writes the present members back through their section writers. The order of the
 * SetPeerCodePage calls in AdoptUnmarkedStoredTexts and SwitchStoredCodePage decides the page in
 * which texts are loaded and stored.
 */
#include "ui/StoredTexts.h"

#include "base/CodePageSection.h"
#include "base/WireText.h"
#include "sound/WaveSaver.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>

namespace qb {

namespace {

// Used for key-combo parameter lines, which have no fixed field size, so only characters the page
// cannot represent make them lost.
constexpr std::size_t Unlimited = std::numeric_limits<std::size_t>::max();

// Text refers into the TStoredTexts given to TextFields, so a field is valid only while that
// object lives.
struct TTextField {
    const std::string& Text;
    std::size_t Capacity; // code-page bytes
    bool Secret;
};

// Every stored text with the capacity of its field, in the order of the file.
std::vector<TTextField> TextFields(const TStoredTexts& texts) {
    std::vector<TTextField> fields;
    // Label and address take the long capacity and the six other fields the name capacity; the two
    // passwords are marked secret.
    auto connectInfo = [&](const TConnectInfo& info) {
        fields.push_back({info.Label, ConnectInfoLongCapacity, false});
        fields.push_back({info.Address, ConnectInfoLongCapacity, false});
        fields.push_back({info.Nickname, ConnectInfoNameCapacity, false});
        fields.push_back({info.LoginName, ConnectInfoNameCapacity, false});
        fields.push_back({info.Password, ConnectInfoNameCapacity, true});
        fields.push_back({info.Channel, ConnectInfoNameCapacity, false});
        fields.push_back({info.SubChannel, ConnectInfoNameCapacity, false});
        fields.push_back({info.ChannelPassword, ConnectInfoNameCapacity, true});
    };
    // An empty slot's name is never shown.
    auto key = [&](const TKeyDef& def) {
        if (def.Used()) fields.push_back({def.KeyName, KeyNameCapacity, false});
    };
    if (texts.Bookmarks)
        for (const TConnectInfo& info : texts.Bookmarks->Bookmarks)
            connectInfo(info);
    if (texts.QuickConnect) connectInfo(*texts.QuickConnect);
    if (texts.WeblistFilter) {
        fields.push_back({texts.WeblistFilter->ContainsText, WeblistFilterTextCapacity, false});
        fields.push_back({texts.WeblistFilter->StartsText, WeblistFilterTextCapacity, false});
    }
    if (texts.MainForm) fields.push_back({texts.MainForm->Options.DefaultGuestName, GuestNameCapacity, false});
    if (texts.Sounds)
        for (const std::string& file : texts.Sounds->Files)
            fields.push_back({file, SoundFileNameCapacity, false});
    if (texts.RecordingDir) fields.push_back({*texts.RecordingDir, RecordingDirCapacity, false});
    if (texts.SoundDevices) {
        fields.push_back({texts.SoundDevices->InputId, SoundDeviceIdCapacity, false});
        fields.push_back({texts.SoundDevices->OutputId, SoundDeviceIdCapacity, false});
    }
    if (texts.Actions) {
        key(texts.Actions->PushToTalk);
        for (const TKeyCombo& combo : texts.Actions->Combos) {
            for (const TKeyDef& def : combo.Keys)
                key(def);
            // Worked: a channel switch with params {channel, password} marks index 1 secret, and
            // every line of any other action is not secret.
            for (std::size_t i = 0; i < combo.Params.size(); ++i) {
                // The second line of a channel switch is the channel's password.
                const bool secret = combo.Action == kaSwitchToChannel && i == 1;
                fields.push_back({combo.Params[i], Unlimited, secret});
            }
        }
    }
    return fields;
}

// Reads the push-to-talk key, then a count and that many combos; a section that raises EKeyBinding
// counts as absent, so Lost skips it and Store leaves it untouched.
std::optional<TStoredActions> LoadStoredActions(TConfigFile& config) {
    TMemoryStream* section = config.GetSection(sections::Actions, false);
    if (section == nullptr) return std::nullopt;
    try {
        TByteReader reader(section->Bytes());
        TStoredActions actions;
        actions.PushToTalk = ReadKeyDef(reader);
        const std::int32_t count = ReadInt32(reader);
        for (std::int32_t i = 0; i < count; ++i)
            actions.Combos.push_back(ReadCombo(reader));
        return actions;
    } catch (const EKeyBinding&) {
        return std::nullopt;
    }
}

// Uses the layout LoadStoredActions reads, and resets size and position to 0 before writing so
// that a shorter body leaves none of the old bytes behind.
void StoreActions(TConfigFile& config, const TStoredActions& actions) {
    std::vector<std::uint8_t> body;
    WriteKeyDef(body, actions.PushToTalk);
    AppendInt32(body, static_cast<std::int32_t>(actions.Combos.size()));
    for (const TKeyCombo& combo : actions.Combos)
        WriteCombo(body, combo);
    TMemoryStream* section = config.GetSection(sections::Actions, true);
    section->SetSize(0);
    section->SetPosition(0);
    section->Write(body.data(), body.size());
}

bool HasSection(TConfigFile& config, std::string_view name) {
    return config.GetSection(name, false) != nullptr;
}

// Keeps text when StoresWhole accepts it, otherwise the fallback if that is accepted, otherwise an
// empty string.
std::string WholeOr(const std::string& text, std::size_t capacity, const std::string& fallback) {
    if (StoresWhole(text, capacity)) return text;
    return StoresWhole(fallback, capacity) ? fallback : std::string();
}

} // namespace

// QuickConnect, Recording and the sound devices are loaded only when their section exists, so an
// absent section stays absent and Store does not create it.
TStoredTexts TStoredTexts::Load(TConfigFile& config, std::string soundDir) {
    TStoredTexts texts;
    texts.SoundDir = std::move(soundDir);
    texts.Bookmarks = LoadBookmarks(config);
    if (HasSection(config, sections::QuickConnect)) texts.QuickConnect = LoadQuickConnect(config);
    texts.WeblistFilter = LoadWeblistFilter(config);
    texts.MainForm = LoadMainFormSettings(config);
    texts.Sounds = LoadSoundSettings(config, texts.SoundDir);
    if (HasSection(config, sections::Recording)) texts.RecordingDir = LoadRecordingDir(config, {}).string();
    if (HasSection(config, sections::SoundDevices) || HasSection(config, sections::SoundDevicesBeta1))
        texts.SoundDevices = LoadSoundDeviceSettings(config);
    texts.Actions = LoadStoredActions(config);
    return texts;
}

// A non-empty text is lost when the page cannot represent it or its encoded size exceeds the field
// capacity; equal entries are listed once, so a secret password shared by two bookmarks appears a
// single time.
std::vector<TLostText> TStoredTexts::Lost(const TCodePageInfo& page) const {
    const TTextCodec codec(page);
    std::vector<TLostText> lost;
    for (const TTextField& field : TextFields(*this)) {
        if (field.Text.empty()) continue;
        if (codec.Represents(field.Text) && codec.EncodedSize(field.Text) <= field.Capacity) continue;
        TLostText text{field.Text, field.Secret};
        if (std::find(lost.begin(), lost.end(), text) == lost.end()) lost.push_back(std::move(text));
    }
    return lost;
}

// Each present member goes back through its own writer; sound files, the recording folder and
// device ids are first passed through WholeOr.
void TStoredTexts::Store(TConfigFile& config) const {
    if (Bookmarks) StoreBookmarks(config, *Bookmarks);
    if (QuickConnect) StoreQuickConnect(config, *QuickConnect);
    if (WeblistFilter) StoreWeblistFilter(config, *WeblistFilter);
    if (MainForm) StoreMainFormSettings(config, *MainForm);
    if (Sounds) {
        TSoundSettings sounds = *Sounds;
        // A sound file that StoresWhole rejects falls back to the default file for the same slot
        // under SoundDir.
        const TSoundSettings defaults = DefaultSoundSettings(SoundDir);
        for (std::size_t i = 0; i < sounds.Files.size(); ++i)
            sounds.Files[i] = WholeOr(sounds.Files[i], SoundFileNameCapacity, defaults.Files[i]);
        WriteSoundSettings(config, sounds);
    }
    // An empty folder reads as the default one.
    if (RecordingDir) WriteRecordingDir(config, WholeOr(*RecordingDir, RecordingDirCapacity, std::string()));
    if (SoundDevices) {
        TSoundDeviceSettings devices = *SoundDevices;
        devices.InputId = WholeOr(devices.InputId, SoundDeviceIdCapacity, std::string());
        devices.OutputId = WholeOr(devices.OutputId, SoundDeviceIdCapacity, std::string());
        WriteSoundDeviceSettings(config, devices);
    }
    if (Actions) StoreActions(config, *Actions);
}

// Loads every text as UTF-8 and restores the previous page even when loading throws; the texts are
// rewritten in the current page only when some byte is 0x80 or above, no text contains U+FFFD, and
// the current page is not UTF-8. Worked: texts that are all ASCII leave beyondAscii false, so
// nothing is rewritten, but the page setting is stored either way.
bool AdoptUnmarkedStoredTexts(TConfigFile& config, std::string soundDir) {
    const TCodePageInfo& current = PeerCodec().Page();
    SetPeerCodePage(*FindCodePage(Utf8CodePage));
    TStoredTexts asUtf8;
    try {
        asUtf8 = TStoredTexts::Load(config, std::move(soundDir));
    } catch (...) {
        SetPeerCodePage(current);
        throw;
    }
    SetPeerCodePage(current);
    bool beyondAscii = false;
    bool wellFormed = true;
    for (const TTextField& field : TextFields(asUtf8)) {
        beyondAscii = beyondAscii || std::any_of(field.Text.begin(), field.Text.end(),
                                                 [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
        // Bytes that are no UTF-8 read as U+FFFD.
        wellFormed = wellFormed && field.Text.find("\uFFFD") == std::string::npos;
    }
    const bool rewrite = beyondAscii && wellFormed && current.Number != Utf8CodePage;
    if (rewrite) asUtf8.Store(config);
    StoreCodePageSetting(config, current);
    return rewrite;
}

// Loads with the current page and asks confirm only when something would be lost; a refusal
// returns false with nothing changed, and an empty confirm proceeds without asking. Otherwise the
// new page is set before the texts are stored, then the setting is recorded and the file saved.
bool SwitchStoredCodePage(TConfigFile& config, const TCodePageInfo& page, std::string soundDir,
                          const std::function<bool(const std::vector<TLostText>& lost)>& confirm) {
    const TStoredTexts texts = TStoredTexts::Load(config, std::move(soundDir));
    const std::vector<TLostText> lost = texts.Lost(page);
    if (!lost.empty() && confirm && !confirm(lost)) return false;
    SetPeerCodePage(page);
    texts.Store(config);
    StoreCodePageSetting(config, page);
    config.Save();
    return true;
}

} // namespace qb
