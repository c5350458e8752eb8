/*
 * Turns the raw input_event stream of one evdev device into key and mouse-button changes for the
 * engine. Each reader keeps FDown, the Linux key codes it takes as down, and reports only changes
 * to it through Change, which maps a code to an engine mouse button or key code. Prime seeds FDown
 * when a device opens, ReadFrom drains the fd and feeds whole records to Handle, and after the
 * kernel reports dropped events Resync compares FDown with the device's present state. ReleaseAll
 * reports every held code released when a device goes away.
 */
#include "input/EvdevEventReader.h"

#include "base/LogFile.h"
#include "input/KeyCodes.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <sys/ioctl.h>
#include <unistd.h>
#include <utility>

namespace qb {

namespace {

// A Linux EV_KEY code as the engine takes it: a mouse button, else a keyboard key; -1 in both: neither.
struct TEngineInput {
    int Button = -1;
    int Key = -1;
};

TEngineInput EngineInputOf(int linuxCode) noexcept {
    // Buttons are checked first, so a code both mappings accept counts only as a button.
    if (const int button = LinuxButtonToMouseButton(linuxCode); button >= 0) return {button, -1};
    return {-1, LinuxKeyToKeyCode(linuxCode)};
}

} // namespace

// Only sets bits, never clears them, so calls for several devices accumulate; codes mapping
// outside the held bitsets are skipped.
void AddHeldInput(const TEvdevKeyBits& down, THeldInput& held) {
    for (std::size_t code = 0; code < KEY_CNT; ++code) {
        if (!down.test(code)) continue;
        const TEngineInput input = EngineInputOf(static_cast<int>(code));
        if (input.Button >= 0 && static_cast<std::size_t>(input.Button) < held.Buttons.size())
            held.Buttons.set(static_cast<std::size_t>(input.Button));
        else if (input.Key >= 0 && static_cast<std::size_t>(input.Key) < held.Keys.size())
            held.Keys.set(static_cast<std::size_t>(input.Key));
    }
}

bool QueryEvdevKeyState(int fd, TEvdevKeyBits& down) {
    // EVIOCGKEY fills one bit per code, the lowest bit of each byte first; (KEY_CNT + 7) / 8
    // rounds up to whole bytes.
    unsigned char bits[(KEY_CNT + 7) / 8] = {};
    if (::ioctl(fd, EVIOCGKEY(sizeof bits), bits) < 0) return false;
    // Reset only after the ioctl succeeded, so on failure the caller's bits stay as they were.
    down.reset();
    for (std::size_t code = 0; code < KEY_CNT; ++code)
        if ((bits[code / 8] >> (code % 8) & 1u) != 0) down.set(code);
    return true;
}

TEvdevReadOutcome ClassifyEvdevRead(ssize_t result, int error) noexcept {
    if (result > 0) return TEvdevReadOutcome::Data;
    // A read of 0 is end of file and, like any error other than EINTR and EAGAIN, ends the device.
    if (result == 0) return TEvdevReadOutcome::Gone;
    if (error == EINTR) return TEvdevReadOutcome::Retry;
    if (error == EAGAIN || error == EWOULDBLOCK) return TEvdevReadOutcome::Drained;
    return TEvdevReadOutcome::Gone;
}

TEvdevEventReader::TEvdevEventReader(TEvdevKeyCallback onKey, TEvdevButtonCallback onButton,
                                     TEvdevKeyStateQuery keyState)
    : FOnKey(std::move(onKey)), FOnButton(std::move(onButton)), FKeyState(std::move(keyState)) {}

void TEvdevEventReader::Prime(int fd) {
    TEvdevKeyBits now;
    // Without a query, or when it fails, FDown stays unchanged; no callback fires here.
    if (FKeyState && FKeyState(fd, now)) FDown = now;
}

// Reads at most once per call once data arrives; poll reports the fd again if more is waiting.
// False only when the device is gone.
bool TEvdevEventReader::ReadFrom(int fd) {
    constexpr std::size_t RecordSize = sizeof(input_event);
    ssize_t got;
    for (;;) {
        // Appends after the partial record kept from the previous call.
        got = ::read(fd, FBuffer.data() + FFill, FBuffer.size() - FFill);
        const TEvdevReadOutcome outcome = ClassifyEvdevRead(got, got < 0 ? errno : 0);
        if (outcome == TEvdevReadOutcome::Retry) continue;
        if (outcome == TEvdevReadOutcome::Drained) return true;
        if (outcome == TEvdevReadOutcome::Gone) return false;
        break;
    }
    FFill += static_cast<std::size_t>(got);
    const std::size_t count = FFill / RecordSize;
    std::array<input_event, std::tuple_size_v<decltype(FBuffer)> / RecordSize> events;
    for (std::size_t i = 0; i < count; ++i)
        std::memcpy(&events[i], FBuffer.data() + i * RecordSize, RecordSize);
    // Keep the partial record before handling, so a callback cannot leave the buffer half consumed.
    const std::size_t used = count * RecordSize;
    // E.g. with 24-byte records and FFill 50, two records (48 bytes) are taken and 2 bytes move to
    // the front.
    std::memmove(FBuffer.data(), FBuffer.data() + used, FFill - used);
    FFill -= used;
    for (std::size_t i = 0; i < count; ++i)
        Handle(fd, events[i]);
    return true;
}

void TEvdevEventReader::Handle(int fd, const input_event& event) {
    if (FDropping) {
        // The events up to the next report belong to a frame the kernel could not deliver completely.
        if (event.type == EV_SYN && event.code == SYN_REPORT) {
            FDropping = false;
            // The report that ends the incomplete frame is where the device state is read again.
            Resync(fd);
        }
        return;
    }
    if (event.type == EV_SYN && event.code == SYN_DROPPED) {
        FDropping = true;
        return;
    }
    // Codes at or past KEY_CNT would fall outside FDown.
    if (event.type != EV_KEY || event.code >= KEY_CNT) return;
    if (event.value == 1)
        Change(event.code, true);
    else if (event.value == 0)
        Change(event.code, false);
    // value 2 is the kernel's auto-repeat
}

void TEvdevEventReader::ReleaseAll() {
    for (std::size_t code = 0; code < KEY_CNT; ++code)
        if (FDown.test(code)) Change(static_cast<int>(code), false);
}

void TEvdevEventReader::Change(int code, bool pressed) {
    const auto bit = static_cast<std::size_t>(code);
    // A repeated press, or a release of a code never seen down, fires nothing.
    if (FDown.test(bit) == pressed) return;
    // FDown is updated before the callback, so a throwing callback leaves the state current.
    FDown.set(bit, pressed);
    try {
        const TEngineInput input = EngineInputOf(code);
        if (input.Button >= 0) {
            if (FOnButton) FOnButton(input.Button, pressed);
            return;
        }
        // A code mapping to neither still changes FDown, so its later release fires nothing.
        if (input.Key >= 0 && FOnKey) FOnKey(input.Key, pressed);
    } catch (const std::exception& e) {
        // One failing handler must not cost the other keys of the batch their state.
        LogException("TEvdevEventReader.Change", e);
    }
}

void TEvdevEventReader::Resync(int fd) {
    TEvdevKeyBits now;
    // When the query fails, FDown stays and the changes lost in the drop are not reported.
    if (!FKeyState || !FKeyState(fd, now)) return;
    // XOR gives exactly the codes whose state differs between FDown and the device.
    const TEvdevKeyBits changed = now ^ FDown;
    // Releases first, so that the presses cannot complete a combination with a key that is already up.
    for (std::size_t code = 0; code < KEY_CNT; ++code)
        if (changed.test(code) && !now.test(code)) Change(static_cast<int>(code), false);
    for (std::size_t code = 0; code < KEY_CNT; ++code)
        if (changed.test(code) && now.test(code)) Change(static_cast<int>(code), true);
}

} // namespace qb
