#pragma once

// Decoding of one evdev device's event stream into key and mouse-button changes. Key codes go through the
// key-code table (input/KeyCodes.h); codes without an entry are dropped. Auto-repeat (value 2) is dropped, so
// a held key gives exactly one press and one release.
//
// Threading: an object belongs to the thread that reads its device; callbacks run on that thread.

#include "input/KeyCodes.h"

#include <array>
#include <bitset>
#include <cstddef>
#include <functional>
#include <linux/input.h>
#include <sys/types.h>

namespace qb {

using TEvdevKeyCallback = std::function<void(int keyCode, bool pressed)>;
using TEvdevButtonCallback = std::function<void(int button, bool pressed)>;

// One bit per EV_KEY code: set while the key or button is down.
using TEvdevKeyBits = std::bitset<KEY_CNT>;
// Fills `down` with the device's current key state; false when the fd cannot tell (not an evdev device).
using TEvdevKeyStateQuery = std::function<bool(int fd, TEvdevKeyBits& down)>;

// The kernel's key state of an evdev device (EVIOCGKEY).
bool QueryEvdevKeyState(int fd, TEvdevKeyBits& down);

// Adds the keys and buttons of `down` that the engine knows to `held`, as the callbacks would name them.
void AddHeldInput(const TEvdevKeyBits& down, THeldInput& held);

// What to do after a read() of a device returned `result` with `error` (errno).
enum class TEvdevReadOutcome {
    Data,    // bytes arrived
    Retry,   // interrupted: read again
    Drained, // nothing more for now: wait for the next poll
    Gone     // end of file, device removed (ENODEV) or another error: close the device
};
TEvdevReadOutcome ClassifyEvdevRead(ssize_t result, int error) noexcept;

class TEvdevEventReader {
public:
    // Callbacks may be empty. `keyState` is asked after an overflow (SYN_DROPPED) and by Prime.
    TEvdevEventReader(TEvdevKeyCallback onKey, TEvdevButtonCallback onButton,
                      TEvdevKeyStateQuery keyState = QueryEvdevKeyState);

    // Takes the device's current key state as the known state without reporting anything, so keys held
    // when the device was opened are not reported as pressed again after an overflow.
    void Prime(int fd);

    // One read() of up to a buffer of records from `fd` (non-blocking or known to be readable). Whole
    // records are handled; the bytes of a partial record are kept for the next read. False when the device
    // is gone and must be closed.
    bool ReadFrom(int fd);

    // Handles one record. `fd` is the device, used only for resynchronising after an overflow.
    void Handle(int fd, const input_event& event);

    // Reports a release for every key and button still down, e.g. when the device disappeared.
    void ReleaseAll();

    const TEvdevKeyBits& Down() const noexcept { return FDown; }
    std::size_t PendingBytes() const noexcept { return FFill; }

private:
    void Change(int code, bool pressed);
    void Resync(int fd);

    TEvdevKeyCallback FOnKey;
    TEvdevButtonCallback FOnButton;
    TEvdevKeyStateQuery FKeyState;
    TEvdevKeyBits FDown;
    bool FDropping = false; // after SYN_DROPPED until the next SYN_REPORT
    std::array<unsigned char, 64 * sizeof(input_event)> FBuffer{};
    std::size_t FFill = 0;
};

} // namespace qb
