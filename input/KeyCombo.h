#pragma once

// Key definitions, the hot-key actions and the key combos that bind up to three keys to one action, with the
// byte forms they take in the configuration section and in key binding files:
//   TKeyDef (32 bytes): uint8 InputType, uint8 KeyCode, str[29] KeyName.
//   combo: three TKeyDef, int32 action, int32 parameter count, per parameter int32 byte length and the bytes.
//
// Plain values; no threading concerns.

#include "base/Bytes.h"
#include "base/Exception.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qb {

// Raised by the readers of bindings: invalid key definitions and actions, short data, unreadable files.
QB_DECLARE_EXCEPTION(EKeyBinding, Exception);

enum TInputType : std::uint8_t {
    itKeyboard = 0,  // key code 0..255: scan code, 0x80 added for extended keys
    itMouse = 1,     // button 0..3 (4 is accepted in files but never reported)
    itGameVoice = 2, // headset button 0..6
    itNone = 255,    // an empty slot
};

constexpr std::size_t KeyNameCapacity = 29;
// What an empty slot shows.
inline constexpr std::string_view NoKeyName = "无";
constexpr std::size_t KeyDefSize = 32;
constexpr std::size_t ComboKeyCount = 3;

struct TKeyDef {
    TInputType InputType = itNone;
    std::uint8_t KeyCode = 0;
    std::string KeyName; // display only, never used for matching; at most 29 bytes in the byte form

    bool Used() const noexcept { return InputType != itNone; }
    // Same key: input type and code; the name does not count.
    bool SameKey(TInputType inputType, std::uint8_t keyCode) const noexcept {
        return InputType == inputType && KeyCode == keyCode;
    }
    friend bool operator==(const TKeyDef&, const TKeyDef&) = default;
};

// An empty slot with the given display name.
inline TKeyDef NoKey(std::string name = {}) {
    return TKeyDef{itNone, 0, std::move(name)};
}

enum TKeyAction : std::int32_t {
    kaWhisperToPlayers = 1,
    kaWhisperToChannels = 2,
    kaWhisperToPreset = 3,
    kaWhisperToAllCommanders = 10,
    kaWhisperToCommandersInFamily = 11,
    kaWhisperToCommandersInParent = 12,
    kaWhisperToCommandersInSubchannels = 13,
    kaWhisperToCommandersInChannel = 14,
    kaWhisperToParentChannel = 15,
    kaWhisperToSubchannels = 16,
    kaWhisperToChannelFamily = 17,
    kaSwitchToChannel = 20,
    kaSwitchServer = 21,
    kaNextChannel = 22,
    kaPreviousChannel = 23,
    kaBindLastWhisperer = 30,
    kaToggleAway = 40,
    kaToggleInputMuted = 41,
    kaToggleOutputMuted = 42,
    kaToggleNoWhisper = 43,
    kaToggleChannelCommander = 44,
    kaSetVolume = 50,
    kaVolumeUp = 51,
    kaVolumeDown = 52,
};

// Whether `action` is one of the 24 action numbers.
bool IsValidKeyAction(std::int32_t action) noexcept;
// Valid actions below 20: held-down whispers. All other valid actions fire once per press.
bool IsWhisperAction(std::int32_t action) noexcept;

// Splits a parameter text into lines: CR LF, LF and CR each end a line; a break at the very end adds no empty
// line, so "" gives no parameter and "a\r\n" gives one.
std::vector<std::string> SplitParamLines(std::string_view text);

class TKeyCombo {
public:
    std::array<TKeyDef, ComboKeyCount> Keys{NoKey(), NoKey(), NoKey()};
    std::int32_t Action = kaWhisperToPlayers;
    std::vector<std::string> Params;

    // Copies the keys and the action, takes the parameters from `paramText` (one per line) and moves the used
    // slots forward in their order, so that no used slot follows an empty one; a slot emptied by the move
    // becomes itNone, code 0, named "无".
    void AssignCombo(const TKeyDef& key1, const TKeyDef& key2, const TKeyDef& key3, std::string_view paramText,
                     std::int32_t action);

    // Every parameter followed by CR LF.
    std::string ParamText() const;
    // The first parameter, or "" when there is none.
    std::string Param(std::size_t index) const { return index < Params.size() ? Params[index] : std::string(); }

    // "<key1>[ + <key2>][ + <key3>]" from the names of the used slots.
    std::string KeyText() const;
    // What the binding list shows for the action; "" for an invalid action number.
    std::string ActionText() const;

    friend bool operator==(const TKeyCombo&, const TKeyCombo&) = default;
};

// Checks a key definition as read from a section or a file; raises EKeyBinding "invalid KeyName",
// "invalid KeyCode" or "invalid InputType". `nameLength` is the stored length byte.
void ValidateKeyDef(std::uint8_t inputType, std::uint8_t keyCode, std::uint8_t nameLength);

// Reads one 32-byte key definition without checking it; a length byte above 29 reads 29 characters.
// Raises EKeyBinding "Stream read error" when fewer than 32 bytes remain.
TKeyDef ReadKeyDef(TByteReader& reader);
// Reads a combo (each key checked right after it is read, then the action); raises EKeyBinding on short
// data or invalid contents. A parameter count of 0 or less means no parameters.
TKeyCombo ReadCombo(TByteReader& reader);

// Byte forms, texts in the peers' code page; the name is cut to 29 bytes, whole characters only.
void WriteKeyDef(std::vector<std::uint8_t>& out, const TKeyDef& key);
void WriteCombo(std::vector<std::uint8_t>& out, const TKeyCombo& combo);
void AppendInt32(std::vector<std::uint8_t>& out, std::int32_t value);
std::int32_t ReadInt32(TByteReader& reader);

} // namespace qb
