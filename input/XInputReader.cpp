#include "input/XInputReader.h"

#include "base/LogFile.h"
#include "input/KeyCodes.h"
#include "platform/InstanceLock.h"
#include "platform/ThreadPriority.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <string_view>
#include <sys/eventfd.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace qb {

// ---- TRawInputFilter ----

namespace {

// The engine's key code of an X key code, -1 when it has none.
int EngineKey(int xKeyCode) noexcept {
    if (xKeyCode < 8 || xKeyCode > 255) return -1;
    const int keyCode = LinuxKeyToKeyCode(xKeyCode - 8);
    return keyCode < 0 || keyCode > 255 ? -1 : keyCode;
}

// The engine's mouse button of an X button: left, right, middle; -1 for the wheel and the rest.
int EngineButton(int xButton) noexcept {
    switch (xButton) {
    case 1:
        return 0;
    case 3:
        return 1;
    case 2:
        return 2;
    default:
        return -1;
    }
}

} // namespace

TRawInputFilter::TRawInputFilter(TKeyCallback onKey, TButtonCallback onButton)
    : FOnKey(std::move(onKey)), FOnButton(std::move(onButton)) {}

void TRawInputFilter::RawKey(int xKeyCode, bool pressed) {
    const int keyCode = EngineKey(xKeyCode);
    if (keyCode < 0) return;
    if (FKeysDown.test(static_cast<std::size_t>(keyCode)) == pressed) return; // a repeat, or a stray release
    FKeysDown.set(static_cast<std::size_t>(keyCode), pressed);
    if (FOnKey) FOnKey(keyCode, pressed);
}

void TRawInputFilter::RawButton(int xButton, bool pressed) {
    const int button = EngineButton(xButton);
    if (button < 0) return;
    bool& down = FButtonsDown[static_cast<std::size_t>(button)];
    if (down == pressed) return;
    down = pressed;
    if (FOnButton) FOnButton(button, pressed);
}

void TRawInputFilter::HeldKey(int xKeyCode) {
    if (const int keyCode = EngineKey(xKeyCode); keyCode >= 0) FKeysDown.set(static_cast<std::size_t>(keyCode));
}

void TRawInputFilter::HeldButton(int xButton) {
    if (const int button = EngineButton(xButton); button >= 0) FButtonsDown[static_cast<std::size_t>(button)] = true;
}

THeldInput TRawInputFilter::Down() const {
    THeldInput held;
    held.Keys = FKeysDown;
    for (std::size_t button = 0; button < FButtonsDown.size(); ++button)
        held.Buttons.set(button, FButtonsDown[button]);
    return held;
}

// ---- TXInputReader ----

namespace {

constexpr std::string_view ExecuteSource = "TXInputReader.Execute";
constexpr const char* UnknownKey = "Unknown key";
// After a failure the loop goes on, but not in a tight circle at real-time priority.
constexpr int ErrorPauseMs = 100;

// Xlib ends the process when a connection is lost: first its process-wide I/O error handler, then the
// display's exit handler. For the reader's own displays both return instead, and Xlib then answers every
// further call on such a display without touching its socket; other displays keep the handler there was.
std::mutex OwnDisplaysLock;
std::vector<Display*> OwnDisplays;     // guarded by OwnDisplaysLock
XIOErrorHandler ForeignIOErrorHandler; // set once, before the first own display is registered

int OnIOError(Display* display) {
    {
        std::lock_guard lock(OwnDisplaysLock);
        if (std::find(OwnDisplays.begin(), OwnDisplays.end(), display) != OwnDisplays.end()) return 0;
    }
    return ForeignIOErrorHandler != nullptr ? ForeignIOErrorHandler(display) : 0;
}

void NoteConnectionLost(Display* /*display*/, void* lost) {
    static_cast<std::atomic<bool>*>(lost)->store(true);
}

void RegisterOwnDisplay(Display* display, std::atomic<bool>* lost) {
    static std::once_flag installed;
    std::call_once(installed, [] { ForeignIOErrorHandler = XSetIOErrorHandler(OnIOError); });
    XSetIOErrorExitHandler(display, NoteConnectionLost, lost);
    std::lock_guard lock(OwnDisplaysLock);
    OwnDisplays.push_back(display);
}

struct TDisplayCloser {
    void operator()(Display* display) const noexcept {
        XCloseDisplay(display);
        std::lock_guard lock(OwnDisplaysLock);
        std::erase(OwnDisplays, display);
    }
};
using TDisplayPtr = std::unique_ptr<Display, TDisplayCloser>;

// Wakes the reader's poll when it is to stop.
class TWakeFd {
public:
    TWakeFd() : FFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (FFd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    }
    ~TWakeFd() { ::close(FFd); }
    TWakeFd(const TWakeFd&) = delete;
    TWakeFd& operator=(const TWakeFd&) = delete;

    int Fd() const noexcept { return FFd; }
    void Signal() noexcept {
        const std::uint64_t one = 1;
        (void)!::write(FFd, &one, sizeof one);
    }
    // Returns after `ms` or as soon as it is signalled (the signal stays for the next poll).
    void Wait(int ms) const noexcept {
        pollfd fd{FFd, POLLIN, 0};
        (void)::poll(&fd, 1, ms);
    }
    void Drain() noexcept {
        std::uint64_t count = 0;
        (void)!::read(FFd, &count, sizeof count);
    }

private:
    int FFd;
};

std::string QuotedName(const std::string& display) {
    return "\"" + display + "\"";
}

} // namespace

struct TXInputReader::TImpl {
    TImpl(TKeyCallback onKey, TButtonCallback onButton, const TXInputReaderOptions& options);
    ~TImpl();

    void Execute();
    // Handles what is queued, then waits for more. False once the connection is gone.
    bool Pass();
    void Handle(XEvent& event);
    void LoadNames();
    // Primes the filter with what the server has down now.
    void TakeHeldInput();

    TInstanceLock Lock; // first in, last out
    std::atomic<bool> ConnectionLost{false};
    TDisplayPtr XDisplay;
    int XiOpcode = 0;
    int XkbEventBase = -1;
    bool HungUp = false; // reader thread only
    TWakeFd Wake;
    TRawInputFilter Filter;
    THeldInput HeldAtStart; // set before the thread starts, then read-only
    mutable std::mutex NamesLock;
    std::array<std::string, 256> Names; // by X key code; guarded by NamesLock
    std::atomic<bool> Terminated{false};
    std::thread Thread; // last: starts once the rest is set up
};

TXInputReader::TImpl::TImpl(TKeyCallback onKey, TButtonCallback onButton, const TXInputReaderOptions& options)
    : Lock(options.LockFile.empty() ? TInstanceLock::UserLockPath(HookLockName) : options.LockFile),
      Filter(std::move(onKey), std::move(onButton)) {
    const std::string name = options.Display.empty() ? std::string(XDisplayName(nullptr)) : options.Display;
    if (name.empty()) throw EXInputError("No X display: DISPLAY is not set");
    Display* display = XOpenDisplay(name.c_str());
    if (display == nullptr) throw EXInputError("Cannot open the X display " + QuotedName(name));
    XDisplay.reset(display);
    RegisterOwnDisplay(display, &ConnectionLost);

    int eventBase = 0;
    int errorBase = 0;
    if (!XQueryExtension(display, "XInputExtension", &XiOpcode, &eventBase, &errorBase))
        throw EXInputError("The X display " + QuotedName(name) + " has no XInput extension");
    // 2.2 asked: raw events then reach the root window even while another client grabs the devices.
    int major = 2;
    int minor = 2;
    if (XIQueryVersion(display, &major, &minor) != Success || major < 2)
        throw EXInputError("The X display " + QuotedName(name) + " does not support XInput 2.0");

    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> maskBits{};
    XISetMask(maskBits.data(), XI_RawKeyPress);
    XISetMask(maskBits.data(), XI_RawKeyRelease);
    XISetMask(maskBits.data(), XI_RawButtonPress);
    XISetMask(maskBits.data(), XI_RawButtonRelease);
    XIEventMask mask{};
    mask.deviceid = XIAllMasterDevices;
    mask.mask_len = static_cast<int>(maskBits.size());
    mask.mask = maskBits.data();
    if (XISelectEvents(display, DefaultRootWindow(display), &mask, 1) != Success)
        throw EXInputError("The X display " + QuotedName(name) + " refused the XInput event selection");

    // Layout changes arrive as XKB notifications where the server has XKB, else as core MappingNotify.
    int xkbOpcode = 0;
    int xkbError = 0;
    int xkbMajor = XkbMajorVersion;
    int xkbMinor = XkbMinorVersion;
    if (XkbQueryExtension(display, &xkbOpcode, &eventBase, &xkbError, &xkbMajor, &xkbMinor)) {
        const unsigned long xkbMask = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
        if (XkbSelectEvents(display, XkbUseCoreKbd, xkbMask, xkbMask)) XkbEventBase = eventBase;
    }
    LoadNames();
    // After the selection: a change from here on is queued as an event and is judged against this state.
    TakeHeldInput();
    XSync(display, False);
    if (ConnectionLost) throw EXInputError("The X display " + QuotedName(name) + " closed the connection");

    Thread = std::thread([this] { Execute(); });
}

TXInputReader::TImpl::~TImpl() {
    Terminated = true;
    Wake.Signal();
    if (Thread.joinable()) Thread.join();
}

void TXInputReader::TImpl::Execute() {
    RaiseToRealtimePriority(); // refused: normal priority, hot keys only come a little later under load
    while (!Terminated) {
        try {
            if (!Pass()) break;
        } catch (const std::exception& e) {
            LogException(ExecuteSource, e);
            Wake.Wait(ErrorPauseMs);
        } catch (...) {
            Log(lvWarning, lcAll, ExecuteSource, "Exception of an unknown type");
            Wake.Wait(ErrorPauseMs);
        }
    }
}

bool TXInputReader::TImpl::Pass() {
    Display* display = XDisplay.get();
    while (!Terminated && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        Handle(event);
    }
    if (ConnectionLost || HungUp) {
        Log(lvWarning, lcAll, ExecuteSource, "The connection to the X server is lost");
        ConnectionLost = true;
        // Xlib leaves a broken display locked for the thread that met the error: only this one can close it.
        XDisplay.reset();
        return false;
    }
    if (Terminated) return false;
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {Wake.Fd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) return true;
        throw std::system_error(errno, std::generic_category(), "poll");
    }
    if ((fds[1].revents & POLLIN) != 0) Wake.Drain();
    // Whatever the server sent before hanging up is read on the next round, then the reader gives up.
    if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) HungUp = true;
    return true;
}

void TXInputReader::TImpl::Handle(XEvent& event) {
    XGenericEventCookie& cookie = event.xcookie;
    if (cookie.type == GenericEvent && cookie.extension == XiOpcode) {
        if (!XGetEventData(XDisplay.get(), &cookie)) return;
        struct TDataGuard {
            Display* D;
            XGenericEventCookie* C;
            ~TDataGuard() { XFreeEventData(D, C); }
        } guard{XDisplay.get(), &cookie};
        const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
        switch (cookie.evtype) {
        case XI_RawKeyPress:
            Filter.RawKey(raw->detail, true);
            break;
        case XI_RawKeyRelease:
            Filter.RawKey(raw->detail, false);
            break;
        case XI_RawButtonPress:
            Filter.RawButton(raw->detail, true);
            break;
        case XI_RawButtonRelease:
            Filter.RawButton(raw->detail, false);
            break;
        default:
            break;
        }
    } else if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
        if (event.xmapping.request == MappingKeyboard) LoadNames();
    } else if (XkbEventBase >= 0 && event.type == XkbEventBase) {
        const int kind = reinterpret_cast<const XkbAnyEvent&>(event).xkb_type;
        if (kind == XkbMapNotify || kind == XkbNewKeyboardNotify) LoadNames();
    }
}

void TXInputReader::TImpl::TakeHeldInput() {
    Display* display = XDisplay.get();
    char keys[32] = {};
    XQueryKeymap(display, keys);
    for (int code = 8; code < 256; ++code)
        if ((static_cast<unsigned char>(keys[code / 8]) >> (code % 8) & 1u) != 0) Filter.HeldKey(code);
    Window root = 0;
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    int winX = 0;
    int winY = 0;
    unsigned int mask = 0;
    if (XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &winX, &winY, &mask)) {
        const std::pair<unsigned int, int> buttons[] = {{Button1Mask, 1}, {Button2Mask, 2}, {Button3Mask, 3}};
        for (const auto& [bit, xButton] : buttons)
            if ((mask & bit) != 0) Filter.HeldButton(xButton);
    }
    HeldAtStart = Filter.Down();
}

void TXInputReader::TImpl::LoadNames() {
    Display* display = XDisplay.get();
    int minCode = 0;
    int maxCode = 0;
    XDisplayKeycodes(display, &minCode, &maxCode);
    std::array<std::string, 256> names;
    if (minCode >= 8 && maxCode <= 255 && minCode <= maxCode) {
        int perCode = 0;
        KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &perCode);
        if (syms != nullptr) {
            // Column 0 of the core map is the first group's unshifted symbol.
            for (int code = minCode; code <= maxCode && perCode > 0; ++code) {
                const KeySym sym = syms[(code - minCode) * perCode];
                if (sym == NoSymbol) continue;
                if (const char* text = XKeysymToString(sym)) names[static_cast<std::size_t>(code)] = text;
            }
            XFree(syms);
        }
    }
    std::lock_guard lock(NamesLock);
    Names = std::move(names);
}

TXInputReader::TXInputReader(TKeyCallback onKey, TButtonCallback onButton, TXInputReaderOptions options)
    : FImpl(std::make_unique<TImpl>(std::move(onKey), std::move(onButton), options)) {}

TXInputReader::~TXInputReader() = default;

std::string TXInputReader::KeyName(int keyCode) const {
    const int linuxCode = KeyCodeToLinuxKey(keyCode);
    if (linuxCode < 0 || linuxCode + 8 > 255) return UnknownKey;
    std::lock_guard lock(FImpl->NamesLock);
    const std::string& name = FImpl->Names[static_cast<std::size_t>(linuxCode + 8)];
    return name.empty() ? std::string(UnknownKey) : name;
}

std::string TXInputReader::ButtonName(int button) {
    if (button < 0 || button > 2) return UnknownKey;
    return "Mouse btn " + std::to_string(button);
}

bool TXInputReader::Connected() const noexcept {
    return !FImpl->ConnectionLost;
}

const THeldInput& TXInputReader::HeldAtStart() const noexcept {
    return FImpl->HeldAtStart;
}

} // namespace qb
