#pragma once

// The base of the readers that watch the keyboard and the mouse system-wide and report single key and button
// state changes to the hot-key engine.
//
// Threading: KeyChanged and MouseButtonChanged may be called from any thread (a reader's own thread included).
// Each hands its change to the engine's thread through the IUiDispatcher and returns when it has been handled;
// the comparison with the engine's stored state happens there too, so a held key that the system repeats
// yields one press and one release. A derived class stops its threads in its destructor and must not wait for
// a thread that is blocked in RunSync while the engine's thread is the one destroying it.
// Ownership: the engine owns its interceptor; the interceptor refers to the engine and the dispatcher, which
// outlive it.

#include "input/KeyCodes.h"
#include "input/KeyCombo.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qb {

class IUiDispatcher;
class TClientKeyPressBase;

class TKeyInterceptorBase {
public:
    TKeyInterceptorBase(TClientKeyPressBase& engine, IUiDispatcher& dispatcher) noexcept
        : FEngine(engine), FDispatcher(dispatcher) {}
    virtual ~TKeyInterceptorBase();
    TKeyInterceptorBase(const TKeyInterceptorBase&) = delete;
    TKeyInterceptorBase& operator=(const TKeyInterceptorBase&) = delete;

    // Display text of a key of this reader, "Unknown key" for what it does not know. Engine's thread.
    virtual std::string GetKeyName(TInputType inputType, std::uint8_t keyCode) = 0;
    // What was down when the reader started, asked of the device before its first report; the reader's later
    // reports are changes from it. Empty when the reader cannot tell. Engine's thread.
    virtual std::optional<THeldInput> HeldAtStart() const { return std::nullopt; }
    // InterceptorEvdev, InterceptorXInput or InterceptorPortal (LinuxKeyPress.h); 0 for others.
    virtual int Kind() const noexcept { return 0; }
    // False for a reader that hears only what is bound (the desktop portal): key capture must then listen
    // itself. Engine's thread.
    virtual bool ReportsEveryKey() const noexcept { return true; }
    // The engine's push-to-talk key or combos changed. Engine's thread.
    virtual void BindingsChanged() {}
    // Where the desktop assigns the triggers: what it reports for a shortcut id (PortalShortcuts.h), "" while
    // unknown, and a request to show its own dialog for them (false when there is none). Engine's thread.
    virtual std::string DesktopTrigger(std::string_view /*shortcutId*/) const { return {}; }
    virtual bool ConfigureDesktopTriggers() { return false; }

    // A keyboard key (code 0..255; others are ignored) went down or up.
    void KeyChanged(int keyCode, bool pressed);
    // Mouse button 0..3 (others are ignored) went down or up.
    void MouseButtonChanged(int button, bool pressed);

    TClientKeyPressBase& Engine() const noexcept { return FEngine; }

private:
    TClientKeyPressBase& FEngine;
    IUiDispatcher& FDispatcher;
};

} // namespace qb
