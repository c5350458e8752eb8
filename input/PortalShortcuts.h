#pragma once

// The hot keys as the desktop's global-shortcut portal sees them: one shortcut per bound action (push-to-talk
// and every combo of keyboard keys and mouse buttons), each with a stable id and the description the binding
// list shows. The desktop picks the trigger; when it reports a shortcut held or let go, the shortcut's own keys
// are reported down or up, so the engine handles it as if they had been pressed. Keys shared by shortcuts held
// at once are counted: a key goes up when the last shortcut holding it is let go.
//
// Also the choice of the interceptor at start and after one failed.
//
// Plain values; the key holder belongs to the engine's thread.

#include "input/KeyCombo.h"

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qb {

class TClientKeyPressBase;

inline constexpr std::string_view PushToTalkShortcutId = "push-to-talk";
// The description of push-to-talk, as the sound settings call it.
inline constexpr std::string_view PushToTalkDescription = "热键通话";

struct TPortalKey {
    TInputType Type = itKeyboard; // itKeyboard or itMouse
    std::uint8_t Code = 0;
    friend auto operator<=>(const TPortalKey&, const TPortalKey&) = default;
};

struct TPortalShortcut {
    std::string Id;
    std::string Description;
    std::vector<TPortalKey> Keys;
    friend bool operator==(const TPortalShortcut&, const TPortalShortcut&) = default;
};

// Push-to-talk first (when bound), then the combos in list order. A combo's id follows its action and
// parameters, not its place, so that deleting one does not hand its trigger to the next; two alike get "-2",
// "-3". Combos with a headset button are left out (the headset reports those itself).
std::vector<TPortalShortcut> PortalShortcuts(const TClientKeyPressBase& engine);
// The ids PortalShortcuts gives the combos, one per combo in list order; "" for a combo without a shortcut.
std::vector<std::string> PortalShortcutIdsOfCombos(const TClientKeyPressBase& engine);
// The id of the combo at `index`; "" when it has none there.
std::string PortalShortcutIdOfCombo(const TClientKeyPressBase& engine, int index);

using TPortalKeyChange = std::function<void(const TPortalKey& key, bool pressed)>;

class TPortalKeyHolder {
public:
    // Lets go of what is held (through `change`), then takes the new list.
    void SetShortcuts(std::vector<TPortalShortcut> shortcuts, const TPortalKeyChange& change);
    const std::vector<TPortalShortcut>& Shortcuts() const noexcept { return FShortcuts; }
    // An unknown id and a repeat are ignored.
    void Activated(std::string_view id, const TPortalKeyChange& change);
    void Deactivated(std::string_view id, const TPortalKeyChange& change);
    void ReleaseAll(const TPortalKeyChange& change);
    bool Held(std::string_view id) const { return FHeld.count(std::string(id)) != 0; }

private:
    const TPortalShortcut* Find(std::string_view id) const;

    std::vector<TPortalShortcut> FShortcuts;
    std::set<std::string> FHeld;
    std::map<TPortalKey, int> FHolders;
};

// What decides the interceptor: the user's preference and what this session offers.
struct THotKeyChoice {
    bool UsePortal = true;           // the desktop portal on a Wayland session
    bool DisableDirectInput = false; // the X server's events rather than the kernel's input devices
    bool Wayland = false;
    bool EvdevReadable = false;
};

// XDG_SESSION_TYPE "wayland", or a WAYLAND_DISPLAY without a session type saying otherwise.
bool IsWaylandSession(const char* sessionType, const char* waylandDisplay) noexcept;
// The interceptor kind to start with (InterceptorPortal, InterceptorEvdev or InterceptorXInput). The portal is
// tried on a Wayland session; whether it offers global shortcuts is learnt without waiting, by trying.
int FirstInterceptor(const THotKeyChoice& choice) noexcept;
// The kind that takes over when the portal refuses or goes away.
int InterceptorAfterPortal(const THotKeyChoice& choice) noexcept;

} // namespace qb
