/*
 * Checks the two-way translation between Linux input event codes and the engine's key codes. The
 * key codes follow PC keyboard scan codes, with 0x80 added for E0-prefixed keys. The file also
 * checks the mouse-button mapping and the display names of keys. A table of known keys is checked
 * in both directions, and a sweep over every Linux code up to KEY_MAX proves the mapping is
 * one-to-one and stays below 256. Out-of-range or unmapped values must give -1, and names must
 * match exactly and fit the 29-character name field.
 */
#include "input/KeyCodes.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <map>
#include <string>

namespace qb {
namespace {

// One row of the known-key table; What only labels the row in SCOPED_TRACE, so a failure names the
// key. Example: keypad enter is 156 = 0x80 + 28, the scan code of enter with the E0 mark added.
struct TKnownKey {
    int Linux;
    int KeyCode;
    const char* What;
};

// Scan codes of a PC keyboard; 0x80 marks the E0-prefixed keys.
const TKnownKey KnownKeys[] = {
    {KEY_ESC, 1, "escape"},
    {KEY_1, 2, "1"},
    {KEY_0, 11, "0"},
    {KEY_BACKSPACE, 14, "backspace"},
    {KEY_TAB, 15, "tab"},
    {KEY_Q, 16, "Q"},
    {KEY_A, 30, "A"},
    {KEY_Z, 44, "Z"},
    {KEY_ENTER, 28, "enter"},
    {KEY_LEFTCTRL, 29, "left control"},
    {KEY_LEFTSHIFT, 42, "left shift"},
    {KEY_RIGHTSHIFT, 54, "right shift"},
    {KEY_LEFTALT, 56, "left alt"},
    {KEY_SPACE, 57, "space"},
    {KEY_CAPSLOCK, 58, "caps lock"},
    {KEY_F1, 59, "F1"},
    {KEY_F10, 68, "F10"},
    {KEY_F11, 87, "F11"},
    {KEY_F12, 88, "F12"},
    {KEY_NUMLOCK, 69, "num lock"},
    {KEY_SCROLLLOCK, 70, "scroll lock"},
    {KEY_KP7, 71, "keypad 7"},
    {KEY_KPMINUS, 74, "keypad minus"},
    {KEY_KP5, 76, "keypad 5"},
    {KEY_KPPLUS, 78, "keypad plus"},
    {KEY_KP0, 82, "keypad 0"},
    {KEY_KPDOT, 83, "keypad dot"},
    {KEY_KPASTERISK, 55, "keypad multiply"},
    {KEY_102ND, 86, "102nd key"},
    {KEY_KPENTER, 156, "keypad enter"},
    {KEY_RIGHTCTRL, 157, "right control"},
    {KEY_KPSLASH, 181, "keypad divide"},
    {KEY_SYSRQ, 183, "print screen"},
    {KEY_RIGHTALT, 184, "right alt"},
    {KEY_PAUSE, 197, "pause"},
    {KEY_HOME, 199, "home"},
    {KEY_UP, 200, "up"},
    {KEY_PAGEUP, 201, "page up"},
    {KEY_LEFT, 203, "left"},
    {KEY_RIGHT, 205, "right"},
    {KEY_END, 207, "end"},
    {KEY_DOWN, 208, "down"},
    {KEY_PAGEDOWN, 209, "page down"},
    {KEY_INSERT, 210, "insert"},
    {KEY_DELETE, 211, "delete"},
    {KEY_LEFTMETA, 219, "left windows"},
    {KEY_RIGHTMETA, 220, "right windows"},
    {KEY_COMPOSE, 221, "application"},
    {KEY_MUTE, 160, "mute"},
    {KEY_VOLUMEDOWN, 174, "volume down"},
    {KEY_VOLUMEUP, 176, "volume up"},
};

// Each row is checked both ways, so a mapping that is right in one direction but collides in the
// other still fails.
TEST(KeyCodes, WellKnownKeysMapBothWays) {
    for (const TKnownKey& k : KnownKeys) {
        SCOPED_TRACE(k.What);
        EXPECT_EQ(LinuxKeyToKeyCode(k.Linux), k.KeyCode);
        EXPECT_EQ(KeyCodeToLinuxKey(k.KeyCode), k.Linux);
    }
}

TEST(KeyCodes, OutOfRangeAndUnmappedGiveMinusOne) {
    // Negative, KEY_RESERVED, just past KEY_MAX and far out of range must all give -1, as must a
    // mouse button and two keys this mapping gives no key code.
    const int linuxCodes[] = {-1, KEY_RESERVED, KEY_MAX + 1, 100000, BTN_LEFT, KEY_MACRO, KEY_FN};
    for (int code : linuxCodes)
        EXPECT_EQ(LinuxKeyToKeyCode(code), -1) << code;
    // -1, 0 and values of 256 or more are outside the key-code range; 0x54 and 0xFF lie inside it
    // but have no Linux key.
    const int keyCodes[] = {-1, 0, 256, 1000, 0x54, 0xFF};
    for (int code : keyCodes)
        EXPECT_EQ(KeyCodeToLinuxKey(code), -1) << code;
}

// Every mapped Linux code round-trips and no two Linux codes share a key code, so a key the engine
// stores always names one physical key.
TEST(KeyCodes, MappingIsAOneToOneRoundTrip) {
    std::map<int, int> owner;
    int mapped = 0;
    // ASSERT_LT stops at the first key code that would not fit in a byte, because combos store key
    // codes as std::uint8_t.
    for (int code = 0; code <= KEY_MAX; ++code) {
        const int keyCode = LinuxKeyToKeyCode(code);
        if (keyCode < 0) continue;
        ++mapped;
        ASSERT_LT(keyCode, 256) << code;
        EXPECT_EQ(KeyCodeToLinuxKey(keyCode), code) << code;
        // emplace leaves fresh false when the key code already has an owner; it->second is that
        // earlier Linux code, so the message names both codes that collide.
        const auto [it, fresh] = owner.emplace(keyCode, code);
        EXPECT_TRUE(fresh) << "key code " << keyCode << " of " << code << " and " << it->second;
    }
    // The reverse sweep catches key codes that map to a Linux code which does not map back,
    // something the forward sweep cannot see.
    for (int keyCode = 0; keyCode < 256; ++keyCode) {
        const int code = KeyCodeToLinuxKey(keyCode);
        if (code >= 0) {
            EXPECT_EQ(LinuxKeyToKeyCode(code), keyCode) << keyCode;
        }
    }
    // A full PC keyboard: 83 keys of the basic block plus F11, F12, the 102nd key and the extended ones.
    EXPECT_GE(mapped, 104);
}

// Left, right, middle and side buttons become 0 to 3, and every other button is -1; the reverse
// mapping is checked only for mapped rows, and 4 and -1 have no Linux button.
TEST(KeyCodes, MouseButtons) {
    const struct {
        int Linux;
        int Button;
    } cases[] = {{BTN_LEFT, 0},   {BTN_RIGHT, 1},  {BTN_MIDDLE, 2}, {BTN_SIDE, 3},
                 {BTN_EXTRA, -1}, {BTN_TOUCH, -1}, {KEY_A, -1},     {-1, -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(LinuxButtonToMouseButton(c.Linux), c.Button) << c.Linux;
        if (c.Button >= 0) {
            EXPECT_EQ(MouseButtonToLinuxButton(c.Button), c.Linux);
        }
    }
    EXPECT_EQ(MouseButtonToLinuxButton(4), -1);
    EXPECT_EQ(MouseButtonToLinuxButton(-1), -1);
}

// Keypad keys are named "Num", meta keys "Super" and mapped buttons "Mouse btn N"; unmapped
// buttons, KEY_RESERVED, negative codes and codes past KEY_MAX all give "Unknown key".
TEST(KeyCodes, Names) {
    const struct {
        int Linux;
        const char* Name;
    } cases[] = {
        {KEY_LEFTCTRL, "Left Ctrl"},
        {KEY_RIGHTCTRL, "Right Ctrl"},
        {KEY_RIGHTSHIFT, "Right Shift"},
        {KEY_A, "A"},
        {KEY_1, "1"},
        {KEY_F1, "F1"},
        {KEY_F12, "F12"},
        {KEY_SPACE, "Space"},
        {KEY_ESC, "Esc"},
        {KEY_PAGEUP, "Page Up"},
        {KEY_CAPSLOCK, "Caps Lock"},
        {KEY_SYSRQ, "Print Screen"},
        {KEY_KP7, "Num 7"},
        {KEY_KPENTER, "Num Enter"},
        {KEY_LEFT, "Left"},
        {KEY_LEFTBRACE, "Left Brace"},
        {KEY_LEFTMETA, "Left Super"},
        {KEY_COMPOSE, "Menu"},
        {BTN_LEFT, "Mouse btn 0"},
        {BTN_SIDE, "Mouse btn 3"},
        {BTN_EXTRA, "Unknown key"},
        {BTN_TOUCH, "Unknown key"},
        {KEY_RESERVED, "Unknown key"},
        {-5, "Unknown key"},
        {KEY_MAX + 1, "Unknown key"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LinuxKeyName(c.Linux), c.Name) << c.Linux;
}

// Names end up in a 29-character field; none of the mapped keys should need cutting.
TEST(KeyCodes, EveryMappedKeyHasAShortName) {
    // size() counts bytes, so the 29 limit is in bytes. A double space would point to a name glued
    // from two parts with one part empty.
    for (int keyCode = 0; keyCode < 256; ++keyCode) {
        const int code = KeyCodeToLinuxKey(keyCode);
        if (code < 0) continue;
        const std::string name = LinuxKeyName(code);
        EXPECT_NE(name, "Unknown key") << code;
        EXPECT_FALSE(name.empty()) << code;
        EXPECT_LE(name.size(), 29u) << code;
        EXPECT_EQ(name.find("  "), std::string::npos) << name;
    }
}

} // namespace
} // namespace qb
