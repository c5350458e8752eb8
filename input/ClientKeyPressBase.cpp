/*
 * Tracks the pressed state of keyboard keys and mouse buttons, matches each change against an
 * owned list of key combos, and turns matches into client actions, whisper target updates and the
 * push-to-talk signal. An optional interceptor supplies key names and the input already held when
 * it is installed; AdoptHeldInput shows the expected order of calls: store the new state first,
 * then call HandleKeyEvent only when that state really changed. Whisper targets are rebuilt from
 * every whisper combo currently held down, not from the single key that changed. Bindings are
 * stored as a config section (push-to-talk key, then combos) or exported as a file with a six-byte
 * header ahead of the combos, and BindingsChanged tells the interceptor after each edit.
 */
#include "input/ClientKeyPressBase.h"

#include "base/AsciiText.h"
#include "base/ConfigFile.h"
#include "base/LogFile.h"
#include "base/WireText.h"
#include "input/KeyErrors.h"
#include "input/KeyInterceptor.h"
#include "protocol/Client.h"
#include "state/Records.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>

namespace qb {

// Ties the held-input bitsets to the stored state arrays, so AdoptHeldInput's loops stay in range
// for both.
static_assert(THeldInput{}.Keys.size() == KeyStateCount && THeldInput{}.Buttons.size() == MouseStateCount);

namespace {

// Unused key slots are skipped, so an empty slot never matches an incoming key.
bool ContainsKey(const TKeyCombo& combo, TInputType inputType, std::uint8_t keyCode) noexcept {
    for (const TKeyDef& key : combo.Keys)
        if (key.Used() && key.SameKey(inputType, keyCode)) return true;
    return false;
}

// The only actions HandleKeyEvent performs while not connected; every other non-whisper action
// waits for a connection.
bool OfflineAction(std::int32_t action) noexcept {
    return action == kaSwitchServer || action == kaSetVolume || action == kaVolumeUp || action == kaVolumeDown;
}

// The text without surrounding blanks and control characters, as a decimal integer with an optional sign.
std::optional<int> ParseVolume(std::string_view text) {
    // Example: " +12\t" trims to "+12", the plus is stripped and from_chars gives 12; "-5" gives
    // -5. The plus is handled by hand because from_chars does not accept a leading '+'.
    text = Trim(text, TBlanks::Controls);
    const bool plus = !text.empty() && text.front() == '+';
    if (plus) text.remove_prefix(1);
    // Rejects an empty number, a doubled sign such as "++3", and "+-3".
    if (text.empty() || text.front() == '+' || (plus && text.front() == '-')) return std::nullopt;
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Out-of-range values fail with an error, and trailing text such as "12a" fails the end check.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

TKeyDef NamedKey(TInputType inputType, std::uint8_t keyCode, std::string_view name) {
    // The name is cut so it fits the stored key-name field.
    return TKeyDef{inputType, keyCode, std::string(CutToCapacity(name, KeyNameCapacity))};
}

std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    if (!in) throw EKeyBinding("Cannot open file \"" + fileName.string() + "\"");
    std::vector<std::uint8_t> data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // End of file is not an error here; only a failed read sets the bad bit.
    if (in.bad()) throw EKeyBinding("Cannot read file \"" + fileName.string() + "\"");
    return data;
}

} // namespace

TClientKeyPressBase::TClientKeyPressBase(ISession& client, IKeyActionTarget* actions)
    : FClient(client), FActions(actions), FPushToTalkKey(NoKey(std::string(NoKeyName))) {}

TClientKeyPressBase::~TClientKeyPressBase() {
    ReleaseInterceptor();
}

// itNone is named without an interceptor; every other type needs one, otherwise it gets the
// unknown name.
std::string TClientKeyPressBase::GetKeyName(TInputType inputType, std::uint8_t keyCode) {
    if (inputType == itNone) return std::string(NoKeyName);
    if (!FInterceptor) return std::string(UnknownKeyName);
    return FInterceptor->GetKeyName(inputType, keyCode);
}

bool TClientKeyPressBase::GetKeyState(TInputType inputType, std::uint8_t keyCode) {
    if (inputType == itKeyboard) return FKeyStates[keyCode];
    if (inputType == itMouse) return StoredMouseState(keyCode);
    return false;
}

bool TClientKeyPressBase::ChangeKeyState(std::uint8_t keyCode, bool pressed) noexcept {
    // Reports whether the state actually changed, so a repeated press or release is not handled
    // twice.
    if (FKeyStates[keyCode] == pressed) return false;
    FKeyStates[keyCode] = pressed;
    return true;
}

bool TClientKeyPressBase::ChangeMouseState(std::uint8_t button, bool pressed) noexcept {
    // Buttons beyond the stored range are ignored and reported as unchanged.
    if (button >= MouseStateCount || FMouseStates[button] == pressed) return false;
    FMouseStates[button] = pressed;
    return true;
}

void TClientKeyPressBase::SetInterceptor(std::unique_ptr<TKeyInterceptorBase> interceptor) {
    // The old interceptor is gone before the new one is installed, and DesktopTriggersChanged runs
    // even when the new one is null.
    ReleaseInterceptor();
    FInterceptor = std::move(interceptor);
    DesktopTriggersChanged();
    if (!FInterceptor) return;
    if (const std::optional<THeldInput> held = FInterceptor->HeldAtStart()) AdoptHeldInput(*held);
}

void TClientKeyPressBase::AdoptHeldInput(const THeldInput& held) {
    // Releases are handled one by one, and each may run code; the presses are stored first, so that every
    // release is judged against the true state of the other keys.
    std::vector<std::uint8_t> releasedKeys;
    std::vector<std::uint8_t> releasedButtons;
    // Keys already down are stored silently: no HandleKeyEvent runs for them, so no combo fires
    // just because the interceptor found it held at start.
    for (std::size_t code = 0; code < KeyStateCount; ++code) {
        if (held.Keys.test(code))
            FKeyStates[code] = true;
        else if (FKeyStates[code])
            releasedKeys.push_back(static_cast<std::uint8_t>(code));
    }
    for (std::size_t button = 0; button < MouseStateCount; ++button) {
        if (held.Buttons.test(button))
            FMouseStates[button] = true;
        else if (FMouseStates[button])
            releasedButtons.push_back(static_cast<std::uint8_t>(button));
    }
    // The state is tested again because an earlier release handler may already have released this
    // key.
    for (const std::uint8_t code : releasedKeys)
        if (ChangeKeyState(code, false)) HandleKeyEvent(itKeyboard, code, false);
    for (const std::uint8_t button : releasedButtons)
        if (ChangeMouseState(button, false)) HandleKeyEvent(itMouse, button, false);
}

int TClientKeyPressBase::InterceptorKind() const noexcept {
    // Zero stands for no interceptor.
    return FInterceptor ? FInterceptor->Kind() : 0;
}

void TClientKeyPressBase::BindingsChanged() {
    if (FInterceptor) FInterceptor->BindingsChanged();
}

void TClientKeyPressBase::ReleaseInterceptor() noexcept {
    FInterceptor.reset();
}

bool TClientKeyPressBase::AllKeysDown(const TKeyCombo& combo) {
    bool anyUsed = false;
    for (const TKeyDef& key : combo.Keys) {
        if (!key.Used()) continue;
        anyUsed = true;
        if (!GetKeyState(key.InputType, key.KeyCode)) return false;
    }
    // A combo without a single key (possible only from a damaged file) is never down.
    return anyUsed;
}

void TClientKeyPressBase::HandleKeyEvent(TInputType inputType, std::uint8_t keyCode, bool pressed) {
    // Push-to-talk follows its key whether connected or not, ahead of any combo handling.
    if (FPushToTalkKey.SameKey(inputType, keyCode)) FClient.SetPushToTalkKey(pressed);

    // Taken once, so an action that changes the connection does not change the decisions for later
    // combos in the same event.
    const bool connected = FClient.State() == clsConnected;
    if (pressed) {
        bool whisperHit = false;
        // By index: an action may run code that changes the list.
        for (std::size_t i = 0; i < FCombos.size(); ++i) {
            // The pressed key is already stored as down, so for a combo Ctrl+F1 either pressing F1
            // with Ctrl held or Ctrl with F1 held fires it.
            if (!ContainsKey(*FCombos[i], inputType, keyCode) || !AllKeysDown(*FCombos[i])) continue;
            if (IsWhisperAction(FCombos[i]->Action)) {
                // Whisper combos do not act one by one; a single rebuild after the loop covers
                // them all, and only while connected.
                whisperHit = whisperHit || connected;
            } else if (connected || OfflineAction(FCombos[i]->Action)) {
                // A copy, because the action may change FCombos and destroy the combo it came
                // from.
                const TKeyCombo combo = *FCombos[i];
                PerformAction(combo);
            }
        }
        if (whisperHit) UpdateWhisperTargets();
    } else if (connected) {
        for (const auto& combo : FCombos) {
            if (!IsWhisperAction(combo->Action) || !ContainsKey(*combo, inputType, keyCode)) continue;
            // The released key is already stored as up, so only the combo's other keys are
            // checked: the combo was fully down until now and must leave the whisper targets.
            bool othersDown = true;
            for (const TKeyDef& key : combo->Keys)
                if (key.Used() && !key.SameKey(inputType, keyCode) && !GetKeyState(key.InputType, key.KeyCode))
                    othersDown = false;
            if (othersDown) {
                UpdateWhisperTargets();
                // One rebuild accounts for every combo, so the search stops at the first hit.
                break;
            }
        }
    }

    if (FOnKeyEvent) {
        // A copy: the handler may replace itself (the key-capture dialog restores the previous one).
        const TKeyEventHandler handler = FOnKeyEvent;
        handler(inputType, keyCode, pressed);
    }
}

// Gathers the targets of every fully held whisper combo, dropping duplicates and the own player,
// and sends them with an active flag that is set even when no target was found.
void TClientKeyPressBase::UpdateWhisperTargets() {
    std::vector<TWhisperTarget> targets;
    bool active = false;
    const std::uint32_t ownPlayer = FClient.OwnPlayerId();
    const std::int32_t ownChannel = FClient.OwnChannelId();
    const std::int32_t ownParent = FClient.OwnChannelParent();
    TChannels& channels = FClient.Channels();
    TPlayers& players = FClient.Players();

    auto add = [&](bool isPlayer, std::uint32_t id) {
        if (isPlayer && id == ownPlayer) return;
        for (const TWhisperTarget& t : targets)
            if (t.IsPlayer == isPlayer && t.Id == id) return;
        targets.push_back({isPlayer, id});
    };
    auto addChildren = [&](std::int32_t parent) {
        std::vector<std::uint32_t> children;
        channels.ListChildren(parent, children);
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            add(false, *it);
    };

    // Combos and their parameters are walked last to first; the duplicate check keeps the first
    // occurrence, which sets the order of the target list.
    for (auto it = FCombos.rbegin(); it != FCombos.rend(); ++it) {
        const TKeyCombo& combo = **it;
        if (!IsWhisperAction(combo.Action) || !AllKeysDown(combo)) continue;
        active = true;
        std::uint32_t id = 0;
        switch (combo.Action) {
        case kaWhisperToPlayers:
            for (auto p = combo.Params.rbegin(); p != combo.Params.rend(); ++p)
                if (players.FindByName(*p, id)) add(true, id);
            break;
        case kaWhisperToChannels:
            for (auto p = combo.Params.rbegin(); p != combo.Params.rend(); ++p)
                if (channels.FindByName(*p, ownParent, ownChannel, id)) add(false, id);
            break;
        case kaWhisperToPreset: {
            const std::string name = WhisperPreset(combo.Param(0));
            if (!name.empty() && players.FindByName(name, id)) add(true, id);
            break;
        }
        case kaWhisperToAllCommanders:
        case kaWhisperToCommandersInFamily:
        case kaWhisperToCommandersInParent:
        case kaWhisperToCommandersInSubchannels:
        case kaWhisperToCommandersInChannel: {
            std::vector<std::uint8_t> found;
            players.CollectCommanders(combo.Action, channels, ownParent, ownChannel, ownPlayer, found);
            // The found bytes are packed records of WhisperTargetSize bytes: a kind byte, then a
            // little-endian id at offset 1; a trailing partial record is ignored.
            for (std::size_t at = 0; at + WhisperTargetSize <= found.size(); at += WhisperTargetSize)
                add(found[at] == WhisperKindPlayer, LoadLE<std::uint32_t>(found, at + 1));
            break;
        }
        case kaWhisperToParentChannel:
            // -1 stands for no parent channel.
            if (ownParent != -1) add(false, static_cast<std::uint32_t>(ownParent));
            break;
        case kaWhisperToSubchannels:
            // Without a known own channel, the "children of -1" would be every top-level channel.
            if (ownChannel >= 0) addChildren(ownChannel);
            break;
        case kaWhisperToChannelFamily:
            if (ownChannel < 0) break;
            // For a top-level channel only its children are whispered; otherwise the parent and
            // every child ListChildren gives for that parent.
            if (ownParent == -1) {
                addChildren(ownChannel);
            } else {
                add(false, static_cast<std::uint32_t>(ownParent));
                addChildren(ownParent);
            }
            break;
        default:
            break;
        }
    }
    // Sent even when no whisper combo is held, so releasing the last one clears the whisper.
    FClient.SetWhisper(BuildWhisperTargets(targets), active);
}

void TClientKeyPressBase::PerformAction(const TKeyCombo& combo) {
    switch (combo.Action) {
    case kaSwitchToChannel: {
        std::uint32_t id = 0;
        const std::int32_t ownChannel = FClient.OwnChannelId();
        if (!FClient.Channels().FindByName(combo.Param(0), FClient.OwnChannelParent(), ownChannel, id)) break;
        // Widened to 64 bits so the unsigned id and the signed own channel compare by value; no
        // switch to the current channel.
        if (static_cast<std::int64_t>(id) == ownChannel) break;
        // The second parameter is cut to fit before it is sent.
        FClient.SwitchChannel(id, std::string(CutToCapacity(combo.Param(1), StrNameCapacity)));
        break;
    }
    case kaSwitchServer:
        // Posted as a record rather than run inside the key handler.
        FClient.PostRecord(MakeCallbackRecord(TCbConnectBookmark{combo.Param(0)}));
        break;
    case kaNextChannel:
        FClient.PostRecord(MakeCallbackRecord(TCbNextChannel{}));
        break;
    case kaPreviousChannel:
        FClient.PostRecord(MakeCallbackRecord(TCbPreviousChannel{}));
        break;
    case kaBindLastWhisperer: {
        const std::int32_t last = FClient.LastWhisperer();
        // A negative value means no last whisperer; the empty name then removes the preset.
        const std::string name =
            last < 0 ? std::string() : FClient.Players().GetNickname(static_cast<std::uint32_t>(last));
        SetWhisperPreset(combo.Param(0), name);
        break;
    }
    case kaToggleAway:
    case kaToggleInputMuted:
    case kaToggleOutputMuted:
    case kaToggleNoWhisper:
    case kaToggleChannelCommander:
        // Relies on the toggle actions being consecutive and in the same order as the main actions
        // from acpfAway: kaToggleInputMuted, one past kaToggleAway, maps to acpfAway + 1.
        if (FActions) FActions->ExecuteAction(static_cast<TMainAction>(acpfAway + (combo.Action - kaToggleAway)));
        break;
    case kaSetVolume:
        if (FActions)
            if (auto value = ParseVolume(combo.ParamText())) FActions->SetVolumeHotkey(*value);
        break;
    case kaVolumeUp:
        if (FActions) FActions->VolumeUp();
        break;
    case kaVolumeDown:
        if (FActions) FActions->VolumeDown();
        break;
    default:
        break;
    }
}

TKeyCombo* TClientKeyPressBase::GetCombo(int index) const noexcept {
    // Out-of-range indexes give null instead of failing.
    if (index < 0 || index >= static_cast<int>(FCombos.size())) return nullptr;
    return FCombos[static_cast<std::size_t>(index)].get();
}

TComboTexts TClientKeyPressBase::ComboTexts(const TKeyCombo& combo) {
    return {combo.KeyText(), combo.ActionText()};
}

void TClientKeyPressBase::FillComboLists(std::vector<std::string>& keyTexts,
                                         std::vector<std::string>& actionTexts) const {
    keyTexts.clear();
    actionTexts.clear();
    for (const auto& combo : FCombos) {
        TComboTexts texts = ComboTexts(*combo);
        keyTexts.push_back(std::move(texts.KeyText));
        actionTexts.push_back(std::move(texts.ActionText));
    }
}

void TClientKeyPressBase::AddCombo(std::unique_ptr<TKeyCombo> combo) {
    // A null combo is ignored.
    if (!combo) return;
    FCombos.push_back(std::move(combo));
    // Rebuilt because the new combo may already be held down.
    UpdateWhisperTargets();
    BindingsChanged();
}

void TClientKeyPressBase::DeleteCombo(int index) {
    if (index < 0 || index >= static_cast<int>(FCombos.size())) return;
    FCombos.erase(FCombos.begin() + index);
    BindingsChanged();
}

void TClientKeyPressBase::ClearCombos() {
    FCombos.clear();
    UpdateWhisperTargets();
    BindingsChanged();
}

void TClientKeyPressBase::AssignPushToTalkKey(TInputType inputType, std::uint8_t keyCode) {
    // Push-to-talk is released first so that the old key, if held, does not leave it switched on.
    FClient.SetPushToTalkKey(false);
    FPushToTalkKey = NamedKey(inputType, keyCode, GetKeyName(inputType, keyCode));
    BindingsChanged();
}

std::string TClientKeyPressBase::WhisperPreset(std::string_view digit) const {
    // Preset keys match ignoring case; an unknown key gives an empty name.
    for (const auto& [key, name] : FWhisperPresets)
        if (SameTextIgnoringCase(key, digit)) return name;
    return {};
}

void TClientKeyPressBase::SetWhisperPreset(std::string_view digit, std::string_view nickname) {
    for (auto it = FWhisperPresets.begin(); it != FWhisperPresets.end(); ++it) {
        if (!SameTextIgnoringCase(it->first, digit)) continue;
        // An empty nickname removes the preset; the return right after erase keeps the invalidated
        // iterator unused.
        if (nickname.empty())
            FWhisperPresets.erase(it);
        else
            it->second = nickname;
        return;
    }
    // A new preset is added only for a non-empty nickname.
    if (!nickname.empty()) FWhisperPresets.emplace_back(digit, nickname);
}

void TClientKeyPressBase::WriteCombos(std::vector<std::uint8_t>& out) const {
    // The count comes first, then the combos written last to first.
    AppendInt32(out, static_cast<std::int32_t>(FCombos.size()));
    for (auto it = FCombos.rbegin(); it != FCombos.rend(); ++it)
        WriteCombo(out, **it);
}

void TClientKeyPressBase::ReadCombos(TByteReader& reader, std::int32_t count, bool rename) {
    for (std::int32_t i = 0; i < count; ++i) {
        auto combo = std::make_unique<TKeyCombo>(ReadCombo(reader));
        // When renaming, every key slot takes the name the interceptor gives now, in place of the
        // stored one.
        if (rename)
            for (TKeyDef& key : combo->Keys)
                key = NamedKey(key.InputType, key.KeyCode, GetKeyName(key.InputType, key.KeyCode));
        FCombos.push_back(std::move(combo));
    }
}

std::vector<std::uint8_t> TClientKeyPressBase::ActionsBody() const {
    std::vector<std::uint8_t> body;
    WriteKeyDef(body, FPushToTalkKey);
    WriteCombos(body);
    return body;
}

std::vector<std::uint8_t> TClientKeyPressBase::KeyBindingFile() const {
    std::vector<std::uint8_t> file;
    // Header of the file: int32 magic, a version byte and a byte written as 1; ImportKeys expects
    // these six bytes.
    const std::int32_t magic = static_cast<std::int32_t>(KeyBindingMagic);
    AppendInt32(file, magic);
    file.push_back(KeyBindingVersion);
    file.push_back(1);
    WriteCombos(file);
    return file;
}

void TClientKeyPressBase::LoadActions(TConfigFile& config) {
    // Clearing also rebuilds whisper targets and notifies the interceptor before anything is read.
    ClearCombos();
    TMemoryStream* section = config.GetSection(sections::Actions, false);
    if (section == nullptr) {
        // No stored section leaves push-to-talk unassigned.
        FPushToTalkKey = NamedKey(itNone, 0, GetKeyName(itNone, 0));
        return;
    }
    TByteReader reader(section->Bytes());
    TKeyDef pushToTalk = ReadKeyDef(reader);
    // The stored key is not checked like a combo's: an unknown type or code makes it none, the name is
    // already cut to its 29 characters.
    try {
        ValidateKeyDef(pushToTalk.InputType, pushToTalk.KeyCode, 0);
        FPushToTalkKey = std::move(pushToTalk);
    } catch (const EKeyBinding&) {
        FPushToTalkKey = NamedKey(itNone, 0, GetKeyName(itNone, 0));
    }
    // The combo count is read from the stream just after the push-to-talk key.
    ReadCombos(reader, ReadInt32(reader), false);
    BindingsChanged();
}

void TClientKeyPressBase::SaveActions(TConfigFile& config) {
    TMemoryStream* section = config.GetSection(sections::Actions, true);
    const std::vector<std::uint8_t> body = ActionsBody();
    section->SetPosition(0);
    // The body is written from the start of the section.
    section->Write(body.data(), body.size());
}

bool TClientKeyPressBase::ImportKeys(const std::filesystem::path& fileName) {
    try {
        const std::vector<std::uint8_t> data = ReadWholeFile(fileName);
        TByteReader reader(data);
        // Six bytes cover the magic, the version and the flag byte.
        if (!reader.Has(6)) throw EKeyBinding("Stream read error");
        const std::uint32_t magic = reader.U32();
        const std::uint8_t version = reader.U8();
        reader.U8(); // written as 1, never looked at
        if (magic != KeyBindingMagic) {
            ReportKeyError("这不是一个自定义按键文件");
            return false;
        }
        // Only versions below 2 are accepted.
        if (version >= 2) {
            ReportKeyError("错误的文件版本");
            return false;
        }
        // Existing combos are cleared only after the header passes, so a rejected header leaves
        // the bindings as they were.
        ClearCombos();
        // Keys are renamed only when an interceptor can supply names.
        ReadCombos(reader, ReadInt32(reader), HasInterceptor());
        BindingsChanged();
        return true;
    } catch (const std::exception& e) {
        LogException("TClientKeyPressBase.ImportKeys", e);
        ReportKeyError("按键绑定有一个错");
        return false;
    }
}

bool TClientKeyPressBase::ExportKeys(const std::filesystem::path& fileName) {
    try {
        const std::vector<std::uint8_t> data = KeyBindingFile();
        std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
        if (!out) throw EKeyBinding("Cannot create file \"" + fileName.string() + "\"");
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        // Closed before the check so that a failure while flushing is caught too.
        out.close();
        if (!out) throw EKeyBinding("Cannot write file \"" + fileName.string() + "\"");
        return true;
    } catch (const std::exception& e) {
        LogException("TClientKeyPressBase.ExportKeys", e);
        ReportKeyError("按键绑定输出错误");
        return false;
    }
}

} // namespace qb
