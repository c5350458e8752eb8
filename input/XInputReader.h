#pragma once

// The keyboard and mouse reader of an X session. It opens its own connection to the X server and listens
// for XInput 2 raw key and button events on the root window, which arrive whatever window has the focus
// (under XWayland, whenever the compositor passes input to X clients).
//
// Keys are reported as the engine's key codes (X key code - 8 is the Linux code), mouse buttons 1, 3, 2 as
// 0, 1, 2; the wheel and further buttons are dropped. Raw events repeat while a key is held; the reader
// reports each key's press and release once. What is already down when it starts is asked of the server, so
// the release of a key held since before is reported too.
//
// Threading: the callbacks run on the reader's own thread, one at a time; the owner hands them on to the
// engine's thread. KeyName and ButtonName may be called from any thread. Do not destroy the reader from
// inside one of its callbacks.

#include "base/Exception.h"
#include "input/KeyCodes.h"

#include <array>
#include <bitset>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace qb {

// No X display, no XInput 2, or the X server refused the event selection.
QB_DECLARE_EXCEPTION(EXInputError, Exception);

using TKeyCallback = std::function<void(int keyCode, bool pressed)>;
using TButtonCallback = std::function<void(int button, bool pressed)>;

// The state tracking of the reader: turns raw X key codes and button numbers into single press and release
// reports. Not thread-safe; the reader feeds it from its thread only.
class TRawInputFilter {
public:
    TRawInputFilter(TKeyCallback onKey, TButtonCallback onButton);

    // An X key code (8..255). Codes without an engine key code are dropped.
    void RawKey(int xKeyCode, bool pressed);
    // An X button number (1 left, 2 middle, 3 right, 4 and up wheel and extra buttons).
    void RawButton(int xButton, bool pressed);
    // Takes a key or button as down without reporting it: it was held when reading began, so only its release
    // is news.
    void HeldKey(int xKeyCode);
    void HeldButton(int xButton);
    // What the filter holds as down, as engine codes.
    THeldInput Down() const;

private:
    TKeyCallback FOnKey;
    TButtonCallback FOnButton;
    std::bitset<256> FKeysDown;
    std::array<bool, 3> FButtonsDown{};
};

struct TXInputReaderOptions {
    std::string Display;            // X display name; empty: $DISPLAY
    std::filesystem::path LockFile; // single-instance lock; empty: the user's hook lock
};

class TXInputReader {
public:
    // Takes the single-instance lock (EAlreadyRunning "Program is already running" when another reader holds
    // it), connects to the display and starts reading. Raises EXInputError when there is no display or it
    // has no XInput 2.0; nothing is left held then.
    TXInputReader(TKeyCallback onKey, TButtonCallback onButton, TXInputReaderOptions options = {});
    // Stops the thread, closes the connection and releases the lock.
    ~TXInputReader();
    TXInputReader(const TXInputReader&) = delete;
    TXInputReader& operator=(const TXInputReader&) = delete;

    // The keyboard layout's name of an engine key code: the key's unshifted keysym in the first group
    // ("Control_R", "a", "KP_Enter"); "Unknown key" when the layout has none. Follows layout changes.
    std::string KeyName(int keyCode) const;
    // "Mouse btn 0".."Mouse btn 2"; "Unknown key" for anything else.
    static std::string ButtonName(int button);

    // False once the connection to the X server has been lost; the reader then reports nothing more.
    bool Connected() const noexcept;
    // The keys and buttons the X server had down when reading began; the reports are changes from this.
    const THeldInput& HeldAtStart() const noexcept;

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

} // namespace qb
