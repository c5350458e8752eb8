/*
 * Converts between Linux evdev key and button codes and the engine's key codes, and builds display
 * names for them. BuildTables fills two lookup arrays once, at compile time, one for each
 * direction, with -1 for codes that have no partner. The four mouse buttons are a short list that
 * is searched in order. LinuxKeyName takes the libevdev name of a KEY_* code, drops its prefix and
 * turns it into words through Readable. Readable applies fixed overrides first, then known
 * prefixes, then capitalises each underscore-separated word.
 */
#include "input/KeyCodes.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <libevdev/libevdev.h>
#include <linux/input-event-codes.h>
#include <string_view>
#include <utility>

namespace qb {

namespace {

// One pairing of a Linux KEY_* code with the engine key code it maps to; BuildTables enters it in
// both directions.
struct TKeyPair {
    int Linux;
    int KeyCode;
};

// Linux codes 1..83 (Esc to keypad dot) are the set-1 scan codes themselves; the rest is listed here.
// Extended keys (E0 prefix) carry 0x80.
constexpr TKeyPair ExtraKeys[] = {
    {KEY_102ND, 0x56},
    {KEY_F11, 0x57},
    {KEY_F12, 0x58},
    {KEY_F13, 0x64},
    {KEY_F14, 0x65},
    {KEY_F15, 0x66},
    {KEY_KATAKANAHIRAGANA, 0x70},
    {KEY_RO, 0x73},
    {KEY_HENKAN, 0x79},
    {KEY_MUHENKAN, 0x7B},
    {KEY_YEN, 0x7D},
    {KEY_KPEQUAL, 0x8D},
    {KEY_PREVIOUSSONG, 0x90},
    {KEY_NEXTSONG, 0x99},
    {KEY_KPENTER, 0x9C},
    {KEY_RIGHTCTRL, 0x9D},
    {KEY_MUTE, 0xA0},
    {KEY_CALC, 0xA1},
    {KEY_PLAYPAUSE, 0xA2},
    {KEY_STOPCD, 0xA4},
    {KEY_VOLUMEDOWN, 0xAE},
    {KEY_VOLUMEUP, 0xB0},
    {KEY_HOMEPAGE, 0xB2},
    {KEY_KPCOMMA, 0xB3},
    {KEY_KPSLASH, 0xB5},
    {KEY_SYSRQ, 0xB7},
    {KEY_RIGHTALT, 0xB8},
    {KEY_PAUSE, 0xC5},
    {KEY_HOME, 0xC7},
    {KEY_UP, 0xC8},
    {KEY_PAGEUP, 0xC9},
    {KEY_LEFT, 0xCB},
    {KEY_RIGHT, 0xCD},
    {KEY_END, 0xCF},
    {KEY_DOWN, 0xD0},
    {KEY_PAGEDOWN, 0xD1},
    {KEY_INSERT, 0xD2},
    {KEY_DELETE, 0xD3},
    {KEY_LEFTMETA, 0xDB},
    {KEY_RIGHTMETA, 0xDC},
    {KEY_COMPOSE, 0xDD}, // the application (menu) key of PC keyboards
    {KEY_POWER, 0xDE},
    {KEY_SLEEP, 0xDF},
    {KEY_WAKEUP, 0xE3},
    {KEY_SEARCH, 0xE5},
    {KEY_BOOKMARKS, 0xE6},
    {KEY_REFRESH, 0xE7},
    {KEY_STOP, 0xE8},
    {KEY_FORWARD, 0xE9},
    {KEY_BACK, 0xEA},
    {KEY_COMPUTER, 0xEB},
    {KEY_MAIL, 0xEC},
    {KEY_MEDIA, 0xED},
};

// Engine key codes are one byte wide, so the reverse table needs 256 entries; LinuxCodeCount
// covers every value up to KEY_MAX.
constexpr int KeyCodeCount = 256;
constexpr int LinuxCodeCount = KEY_MAX + 1;

// Both lookups, indexed by the source code, with -1 for no mapping; short holds 0..255, any Linux
// code up to KEY_MAX, and -1.
struct TTables {
    std::array<short, LinuxCodeCount> ToKeyCode{};
    std::array<short, KeyCodeCount> ToLinux{};
};

// Sets every entry to -1, then adds the identity range and the ExtraKeys pairs; add writes both
// arrays, so a later pair for the same code overwrites an earlier one.
constexpr TTables BuildTables() {
    TTables t;
    for (auto& v : t.ToKeyCode)
        v = -1;
    for (auto& v : t.ToLinux)
        v = -1;
    auto add = [&t](int linuxCode, int keyCode) {
        t.ToKeyCode[static_cast<std::size_t>(linuxCode)] = static_cast<short>(keyCode);
        t.ToLinux[static_cast<std::size_t>(keyCode)] = static_cast<short>(linuxCode);
    };
    // Identity range: in this range Linux code n maps to engine code n and back.
    for (int code = KEY_ESC; code <= KEY_KPDOT; ++code)
        add(code, code);
    for (const TKeyPair& p : ExtraKeys)
        add(p.Linux, p.KeyCode);
    return t;
}

// Built during compilation, so lookups need no run-time set-up and the tables never change, which
// is what keeps the functions free of shared mutable state.
constexpr TTables Tables = BuildTables();

// The index in this array is the engine's mouse button number: BTN_LEFT is 0, BTN_SIDE is 3.
constexpr int MouseButtons[] = {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE, BTN_SIDE};

// Names whose evdev spelling does not read well by the general rule below.
constexpr std::pair<std::string_view, std::string_view> NameOverrides[] = {
    {"ESC", "Esc"},
    {"CAPSLOCK", "Caps Lock"},
    {"NUMLOCK", "Num Lock"},
    {"SCROLLLOCK", "Scroll Lock"},
    {"PAGEUP", "Page Up"},
    {"PAGEDOWN", "Page Down"},
    {"SYSRQ", "Print Screen"},
    {"LEFTMETA", "Left Super"},
    {"RIGHTMETA", "Right Super"},
    {"COMPOSE", "Menu"},
    {"102ND", "102nd Key"},
    {"PLAYPAUSE", "Play/Pause"},
    {"PREVIOUSSONG", "Previous Track"},
    {"NEXTSONG", "Next Track"},
    {"STOPCD", "Stop Media"},
    {"VOLUMEUP", "Volume Up"},
    {"VOLUMEDOWN", "Volume Down"},
};

// "LEFTCTRL" -> "Left Ctrl", "KPENTER" -> "Num Enter", "BRIGHTNESS_CYCLE" -> "Brightness Cycle".
std::string Readable(std::string_view name) {
    // Overrides are checked first and only against the whole name, so PAGEUP becomes Page Up
    // before any prefix rule could split it.
    for (const auto& [from, to] : NameOverrides)
        if (name == from) return std::string(to);
    constexpr std::pair<std::string_view, std::string_view> Prefixes[] = {
        {"KP", "Num "}, {"LEFT", "Left "}, {"RIGHT", "Right "}};
    // The name must be longer than the prefix, so a bare KP or LEFT falls through to the general
    // rule instead of recursing on an empty rest. The rest goes through Readable again, so
    // RIGHTCTRL gives Right plus Readable(CTRL), which is Right Ctrl.
    for (const auto& [prefix, words] : Prefixes)
        if (name.size() > prefix.size() && name.starts_with(prefix)) {
            std::string_view rest = name.substr(prefix.size());
            // An underscore right after the prefix is dropped so that the joined words get a
            // single space.
            if (rest.starts_with('_')) rest.remove_prefix(1);
            return std::string(words) + Readable(rest);
        }
    std::string out;
    bool wordStart = true;
    // General rule: each underscore becomes a space and each word keeps only its first letter
    // upper case, so F1 stays F1.
    for (char c : name) {
        if (c == '_') {
            out += ' ';
            wordStart = true;
            continue;
        }
        // The char is cast to unsigned char because toupper and tolower need a value representable
        // as unsigned char.
        const auto u = static_cast<unsigned char>(c);
        out += static_cast<char>(wordStart ? std::toupper(u) : std::tolower(u));
        wordStart = false;
    }
    return out;
}

} // namespace

// The table is indexed directly, so negative codes or codes beyond KEY_MAX return -1 before any
// access.
int LinuxKeyToKeyCode(int linuxCode) noexcept {
    if (linuxCode < 0 || linuxCode >= LinuxCodeCount) return -1;
    return Tables.ToKeyCode[static_cast<std::size_t>(linuxCode)];
}

int KeyCodeToLinuxKey(int keyCode) noexcept {
    if (keyCode < 0 || keyCode >= KeyCodeCount) return -1;
    return Tables.ToLinux[static_cast<std::size_t>(keyCode)];
}

// A linear search over four entries; the index found is the button number.
int LinuxButtonToMouseButton(int linuxCode) noexcept {
    for (int i = 0; i < static_cast<int>(std::size(MouseButtons)); ++i)
        if (MouseButtons[i] == linuxCode) return i;
    return -1;
}

int MouseButtonToLinuxButton(int button) noexcept {
    if (button < 0 || button >= static_cast<int>(std::size(MouseButtons))) return -1;
    return MouseButtons[button];
}

// Mouse buttons are tested first because their BTN_* names would fail the KEY_ prefix check below
// and come out as Unknown key.
std::string LinuxKeyName(int linuxCode) {
    const int button = LinuxButtonToMouseButton(linuxCode);
    if (button >= 0) {
        char text[32];
        std::snprintf(text, sizeof text, "Mouse btn %d", button);
        return text;
    }
    // KEY_RESERVED and anything beyond KEY_MAX get no name; this also keeps negative values away
    // from the unsigned cast.
    if (linuxCode <= KEY_RESERVED || linuxCode >= LinuxCodeCount) return "Unknown key";
    const char* name = libevdev_event_code_get_name(EV_KEY, static_cast<unsigned>(linuxCode));
    constexpr std::string_view KeyPrefix = "KEY_";
    // Only KEY_* names are accepted; a name that is exactly KEY_ would leave nothing to convert,
    // so it also gives Unknown key.
    if (name == nullptr || !std::string_view(name).starts_with(KeyPrefix) || std::string_view(name) == KeyPrefix)
        return "Unknown key";
    return Readable(std::string_view(name).substr(KeyPrefix.size()));
}

} // namespace qb
