#pragma once

// Translation between Linux input codes (linux/input-event-codes.h, as delivered by evdev; X11 key codes are
// these plus 8) and the key codes the hot-key engine stores: set-1 scan codes with 0x80 added for extended
// keys (right control 157, keypad enter 156, up 200, ...), mouse buttons 0 to 3.
//
// All functions are pure and thread-safe.

#include <bitset>
#include <string>

namespace qb {

// Keyboard keys (engine key codes) and mouse buttons 0 to 3 that were down at one moment.
struct THeldInput {
    std::bitset<256> Keys;
    std::bitset<4> Buttons;
};

// The engine's keyboard key code (0..255) of a Linux KEY_* code; -1 when the key has no code.
int LinuxKeyToKeyCode(int linuxCode) noexcept;

// The inverse: the Linux KEY_* code of an engine key code; -1 when no Linux key maps to it.
int KeyCodeToLinuxKey(int keyCode) noexcept;

// BTN_LEFT, BTN_RIGHT, BTN_MIDDLE, BTN_SIDE give 0..3; anything else -1.
int LinuxButtonToMouseButton(int linuxCode) noexcept;

// The inverse: BTN_* code of mouse button 0..3; -1 otherwise.
int MouseButtonToLinuxButton(int button) noexcept;

// Display name of a Linux key or button code: "Left Ctrl", "Page Up", "Num 7", "F1", "A", ...;
// "Mouse btn %d" for the four mouse buttons; "Unknown key" for anything that is not a KEY_* code.
std::string LinuxKeyName(int linuxCode);

} // namespace qb
