/*
 * Implements the combo helpers: action lookup and display texts, parameter line splitting, and
 * reading and writing key definitions and combos in their byte form. ActionInfos is the only list
 * of valid actions, and IsValidKeyAction, IsWhisperAction and ActionText all look actions up in
 * it. Reading goes through TRawKeyDef so that ReadCombo can check the raw type, code and length
 * byte before a TKeyDef is built. Writing follows the same layout: key definitions first, then the
 * action and the length-prefixed parameters. Any read that runs short raises EKeyBinding through
 * ShortData.
 */
#include "input/KeyCombo.h"

#include "base/AsciiText.h"
#include "base/WireText.h"

#include <algorithm>

namespace qb {

namespace {

// One action number and the base text that ActionText starts from.
struct TActionInfo {
    TKeyAction Action;
    const char* Text;
};

// The binding list's texts; parameters are added by ActionText.
constexpr TActionInfo ActionInfos[] = {
    {kaWhisperToPlayers, "whisper to"},
    {kaWhisperToChannels, "whisper to channel"},
    {kaWhisperToPreset, "whisper to preset"},
    {kaWhisperToAllCommanders, "whisper to all channel commanders"},
    {kaWhisperToCommandersInFamily, "whisper to chan. com. in chan. family"},
    {kaWhisperToCommandersInParent, "whisper to chan. com. in parent channel"},
    {kaWhisperToCommandersInSubchannels, "whisper to chan. com. in subchannels"},
    {kaWhisperToCommandersInChannel, "whisper to chan. com. in channel"},
    {kaWhisperToParentChannel, "whisper to parent channel"},
    {kaWhisperToSubchannels, "whisper to subchannels"},
    {kaWhisperToChannelFamily, "对频道组私聊"},
    {kaSwitchToChannel, "对频道私聊"},
    {kaSwitchServer, "切换服务器"},
    {kaNextChannel, "切换到下一个频道"},
    {kaPreviousChannel, "切换到上一个频道"},
    {kaBindLastWhisperer, "绑定最后的私聊到预置键"},
    {kaToggleAway, "切换为离开"},
    {kaToggleInputMuted, "切换为麦克风静音"},
    {kaToggleOutputMuted, "切换为输出静音"},
    {kaToggleNoWhisper, "切换为拒绝私聊"},
    {kaToggleChannelCommander, "切换为频道主持"},
    {kaSetVolume, "设置音量为"},
    {kaVolumeUp, "增加音量 10%"},
    {kaVolumeDown, "减少音量 10%"},
};

// A linear search by number; nullptr for any number not listed, which is exactly what makes an
// action invalid.
const TActionInfo* FindAction(std::int32_t action) noexcept {
    for (const TActionInfo& info : ActionInfos)
        if (info.Action == action) return &info;
    return nullptr;
}

// Every read that runs out of bytes ends here with the same message.
[[noreturn]] void ShortData() {
    throw EKeyBinding("Stream read error");
}

// The first character of a UTF-8 text (a lone byte when the text is not well formed there).
std::string FirstCharacter(std::string_view text) {
    // The lead byte gives the length: below 0x80 one byte, from 0xC0 two, from 0xE0 three, from
    // 0xF0 four; a stray continuation byte counts as one.
    if (text.empty()) return {};
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    length = std::min(length, text.size());
    // Any following byte that is not of the form 10xxxxxx marks the sequence as malformed, and
    // only the lead byte is returned.
    for (std::size_t i = 1; i < length; ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return std::string(text.substr(0, 1));
    return std::string(text.substr(0, length));
}

} // namespace

bool IsValidKeyAction(std::int32_t action) noexcept {
    return FindAction(action) != nullptr;
}

// Relies on every whisper action number being below kaSwitchToChannel (20) and every other valid
// action being at or above it.
bool IsWhisperAction(std::int32_t action) noexcept {
    return action < kaSwitchToChannel && IsValidKeyAction(action);
}

std::vector<std::string> SplitParamLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The loop ends once start reaches the end, so a trailing break adds no empty line; a break in
    // the middle does, so a, LF, LF, b gives a, an empty line, then b.
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
        // A CR followed directly by LF is taken as one break, so CR LF never produces an extra
        // empty line.
        if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
    }
    return lines;
}

void TKeyCombo::AssignCombo(const TKeyDef& key1, const TKeyDef& key2, const TKeyDef& key3, std::string_view paramText,
                            std::int32_t action) {
    const std::array<TKeyDef, ComboKeyCount> given{key1, key2, key3};
    std::size_t next = 0;
    // Used keys are packed to the front in their original order, so (none, Ctrl, A) becomes Ctrl,
    // A in slots 0 and 1.
    for (const TKeyDef& key : given)
        if (key.Used()) Keys[next++] = key;
    // Nothing used at all: keep the slots as given rather than invent names.
    if (next == 0) Keys = given;
    // Runs only when at least one key was used; every slot after the packed ones gets an empty key
    // named NoKeyName, so a single used key fills slots 1 and 2.
    for (; next > 0 && next < ComboKeyCount; ++next)
        Keys[next] = NoKey(std::string(NoKeyName));
    Action = action;
    // Parameters replace the old list; they are not appended.
    Params = SplitParamLines(paramText);
}

// Every parameter gets its own CR LF, so splitting the result gives the same list back, empty
// parameters included, unless a parameter itself holds a line break.
std::string TKeyCombo::ParamText() const {
    std::string text;
    for (const std::string& param : Params) {
        text += param;
        text += "\r\n";
    }
    return text;
}

std::string TKeyCombo::KeyText() const {
    // Slot 0 is shown even when it is empty; later slots appear only when used.
    std::string text = Keys[0].KeyName;
    for (std::size_t i = 1; i < ComboKeyCount; ++i)
        if (Keys[i].Used()) text += " + " + Keys[i].KeyName;
    return text;
}

std::string TKeyCombo::ActionText() const {
    const TActionInfo* info = FindAction(Action);
    if (info == nullptr) return {};
    std::string text = info->Text;
    switch (Action) {
    // Player and channel whispers list every parameter after the base text, separated by commas.
    case kaWhisperToPlayers:
    case kaWhisperToChannels: {
        text += " ";
        for (std::size_t i = 0; i < Params.size(); ++i) {
            if (i > 0) text += ", ";
            text += Params[i];
        }
        break;
    }
    // These actions show only the first whole UTF-8 character of the parameter text.
    case kaWhisperToPreset:
    case kaBindLastWhisperer:
        text += " " + FirstCharacter(ParamText());
        break;
    case kaSwitchToChannel:
    case kaSwitchServer:
        text += " " + Param(0);
        break;
    case kaSetVolume:
        // The trimmed parameter text is appended directly to the base text, with no space in
        // between, followed by a percent sign.
        text += std::string(Trim(ParamText(), TBlanks::Controls)) + " %";
        break;
    default:
        break;
    }
    return text;
}

void ValidateKeyDef(std::uint8_t inputType, std::uint8_t keyCode, std::uint8_t nameLength) {
    // Each input type has its own limits: keyboard codes need no check because any byte is a key
    // code, mouse codes go up to 4 and headset codes up to 6. The length byte is checked for
    // keyboard and mouse only, itNone passes unchecked, and any other type byte is rejected.
    switch (inputType) {
    case itKeyboard:
        if (nameLength > KeyNameCapacity) throw EKeyBinding("invalid KeyName");
        return;
    case itMouse:
        if (keyCode > 4) throw EKeyBinding("invalid KeyCode");
        if (nameLength > KeyNameCapacity) throw EKeyBinding("invalid KeyName");
        return;
    case itGameVoice:
        if (keyCode > 6) throw EKeyBinding("invalid KeyCode");
        return;
    case itNone:
        return;
    default:
        throw EKeyBinding("invalid InputType");
    }
}

namespace {

// A key definition as stored, before validation; NameBytes always covers the full 29-byte field,
// whatever NameLength says.
struct TRawKeyDef {
    std::uint8_t InputType = itNone;
    std::uint8_t KeyCode = 0;
    std::uint8_t NameLength = 0;
    ByteSpan NameBytes; // all 29 character bytes
};

TRawKeyDef ReadRawKeyDef(TByteReader& reader) {
    // All 32 bytes are checked up front, so the field reads below need no checks of their own and
    // the whole definition is always consumed.
    if (!reader.Has(KeyDefSize)) ShortData();
    TRawKeyDef raw;
    raw.InputType = reader.U8();
    raw.KeyCode = reader.U8();
    raw.NameLength = reader.U8();
    raw.NameBytes = reader.Bytes(KeyNameCapacity);
    return raw;
}

TKeyDef ToKeyDef(const TRawKeyDef& raw) {
    // The length byte is clamped to 29 here because ReadKeyDef does not validate it; a stored
    // length of 40 decodes 29 bytes.
    const std::size_t length = std::min<std::size_t>(raw.NameLength, KeyNameCapacity);
    return TKeyDef{static_cast<TInputType>(raw.InputType), raw.KeyCode, DecodeText(raw.NameBytes.first(length))};
}

} // namespace

TKeyDef ReadKeyDef(TByteReader& reader) {
    return ToKeyDef(ReadRawKeyDef(reader));
}

std::int32_t ReadInt32(TByteReader& reader) {
    if (!reader.Has(4)) ShortData();
    return reader.I32();
}

TKeyCombo ReadCombo(TByteReader& reader) {
    TKeyCombo combo;
    // Each key is validated right after it is read, so a bad first key raises before the other two
    // are read.
    for (TKeyDef& key : combo.Keys) {
        const TRawKeyDef raw = ReadRawKeyDef(reader);
        ValidateKeyDef(raw.InputType, raw.KeyCode, raw.NameLength);
        key = ToKeyDef(raw);
    }
    combo.Action = ReadInt32(reader);
    if (!IsValidKeyAction(combo.Action)) throw EKeyBinding("Invalid action");
    // A count of 0 or below runs the loop zero times and leaves Params empty.
    const std::int32_t count = ReadInt32(reader);
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t length = ReadInt32(reader);
        // Checked against what is left before anything is allocated: a damaged length must not ask for gigabytes.
        if (length < 0 || !reader.Has(static_cast<std::size_t>(length))) ShortData();
        ByteSpan bytes = reader.Bytes(static_cast<std::size_t>(length));
        combo.Params.push_back(DecodeText(bytes));
    }
    return combo;
}

void AppendInt32(std::vector<std::uint8_t>& out, std::int32_t value) {
    std::uint8_t raw[4];
    // The value is stored little-endian through StoreLE into a 4-byte buffer, then appended.
    StoreLE<std::int32_t>(MutableByteSpan(raw, sizeof raw), 0, value);
    out.insert(out.end(), raw, raw + sizeof raw);
}

void WriteKeyDef(std::vector<std::uint8_t>& out, const TKeyDef& key) {
    // The buffer is KeyDefSize long, so whatever WriteStrN writes for the name must fit in the 30
    // bytes after type and code.
    std::uint8_t raw[KeyDefSize];
    TByteWriter writer(MutableByteSpan(raw, sizeof raw));
    writer.U8(key.InputType);
    writer.U8(key.KeyCode);
    WriteStrN(writer, KeyNameCapacity, key.KeyName);
    out.insert(out.end(), raw, raw + sizeof raw);
}

void WriteCombo(std::vector<std::uint8_t>& out, const TKeyCombo& combo) {
    for (const TKeyDef& key : combo.Keys)
        WriteKeyDef(out, key);
    AppendInt32(out, combo.Action);
    AppendInt32(out, static_cast<std::int32_t>(combo.Params.size()));
    for (const std::string& param : combo.Params) {
        const std::string bytes = EncodeText(param);
        // The length written is that of the EncodeText result, the same bytes that ReadCombo later
        // hands to DecodeText.
        AppendInt32(out, static_cast<std::int32_t>(bytes.size()));
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
}

} // namespace qb
