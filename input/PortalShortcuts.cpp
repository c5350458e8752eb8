/*
 * Turns the engine's bindings into desktop-portal shortcuts and portal events back into key
 * changes. Collect walks push-to-talk and the combos, and the three public functions are views of
 * its result, so their ids agree for one engine state. TPortalKeyHolder keeps the list, the held
 * ids and a per-key count of holding shortcuts; keys are reported through the change callback only
 * when a count leaves or reaches zero. The last functions pick the interceptor kind from the
 * session and preferences.
 */
#include "input/PortalShortcuts.h"

#include "input/ClientKeyPressBase.h"
#include "input/LinuxKeyPress.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qb {

namespace {

bool PortalKeyOf(const TKeyDef& key, TPortalKey& out) {
    // Headset buttons and other input types have no portal key, which makes the whole combo
    // unportable.
    if (key.InputType != itKeyboard && key.InputType != itMouse) return false;
    out = {key.InputType, key.KeyCode};
    return true;
}

// FNV-1a: short, stable across runs and builds.
std::uint32_t Hash(std::string_view text) noexcept {
    std::uint32_t h = 2166136261u;
    for (unsigned char c : text) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

std::string ComboId(const TKeyCombo& combo) {
    char id[48];
    // E.g. action 5 whose parameters hash to 0x1a2b gives "action-5-00001a2b"; %08x always writes
    // eight hex digits, which with any int fits 48 bytes.
    std::snprintf(id, sizeof id, "action-%d-%08x", static_cast<int>(combo.Action), Hash(combo.ParamText()));
    return id;
}

// The shortcuts with, for each combo index, the place of its shortcut (-1 without one).
std::vector<TPortalShortcut> Collect(const TClientKeyPressBase& engine, std::vector<int>* comboPlaces) {
    std::vector<TPortalShortcut> out;
    TPortalKey key;
    // Push-to-talk joins only when bound to a keyboard key or mouse button, and takes no combo
    // place.
    if (PortalKeyOf(engine.PushToTalkKey(), key))
        out.push_back({std::string(PushToTalkShortcutId), std::string(PushToTalkDescription), {key}});
    std::map<std::string, int> seen;
    for (int i = 0; i < engine.ComboCount(); ++i) {
        const TKeyCombo& combo = *engine.GetCombo(i);
        TPortalShortcut shortcut;
        bool portable = true;
        for (const TKeyDef& def : combo.Keys) {
            // Empty slots are skipped, so a combo of only empty slots ends with no keys and is
            // left out.
            if (!def.Used()) continue;
            // The key is still pushed, but the shortcut is dropped below, so its value does not
            // matter.
            if (!PortalKeyOf(def, key)) portable = false;
            shortcut.Keys.push_back(key);
        }
        if (!portable || shortcut.Keys.empty()) {
            // -1 keeps comboPlaces at one entry per combo, aligned with combo indexes.
            if (comboPlaces != nullptr) comboPlaces->push_back(-1);
            continue;
        }
        shortcut.Id = ComboId(combo);
        // Counted per base id: the first keeps it, a second identical combo gets
        // "action-5-00001a2b-2", a third "-3".
        if (const int n = ++seen[shortcut.Id]; n > 1) shortcut.Id += "-" + std::to_string(n);
        shortcut.Description = combo.ActionText();
        // Taken before the push, so it is this shortcut's index in out, one higher when
        // push-to-talk is first.
        if (comboPlaces != nullptr) comboPlaces->push_back(static_cast<int>(out.size()));
        out.push_back(std::move(shortcut));
    }
    return out;
}

} // namespace

std::vector<TPortalShortcut> PortalShortcuts(const TClientKeyPressBase& engine) {
    return Collect(engine, nullptr);
}

std::vector<std::string> PortalShortcutIdsOfCombos(const TClientKeyPressBase& engine) {
    std::vector<int> places;
    const std::vector<TPortalShortcut> shortcuts = Collect(engine, &places);
    std::vector<std::string> ids;
    ids.reserve(places.size());
    for (const int place : places)
        ids.push_back(place < 0 ? std::string() : shortcuts[static_cast<std::size_t>(place)].Id);
    return ids;
}

std::string PortalShortcutIdOfCombo(const TClientKeyPressBase& engine, int index) {
    const std::vector<std::string> ids = PortalShortcutIdsOfCombos(engine);
    // Rebuilds the whole list on each call; negative or too large indexes give "".
    return index >= 0 && index < static_cast<int>(ids.size()) ? ids[static_cast<std::size_t>(index)] : std::string();
}

const TPortalShortcut* TPortalKeyHolder::Find(std::string_view id) const {
    for (const TPortalShortcut& shortcut : FShortcuts)
        if (shortcut.Id == id) return &shortcut;
    return nullptr;
}

void TPortalKeyHolder::SetShortcuts(std::vector<TPortalShortcut> shortcuts, const TPortalKeyChange& change) {
    // Releasing first puts every held key up against the old list, whose ids may not exist in the
    // new one.
    ReleaseAll(change);
    FShortcuts = std::move(shortcuts);
}

void TPortalKeyHolder::Activated(std::string_view id, const TPortalKeyChange& change) {
    const TPortalShortcut* shortcut = Find(id);
    // A repeat of a held id returns here, so one shortcut never counts a key twice.
    if (shortcut == nullptr || !FHeld.insert(shortcut->Id).second) return;
    // Copied: a change may run an action that replaces the list.
    const std::vector<TPortalKey> keys = shortcut->Keys;
    for (const TPortalKey& key : keys)
        if (++FHolders[key] == 1) change(key, true);
}

void TPortalKeyHolder::Deactivated(std::string_view id, const TPortalKeyChange& change) {
    const TPortalShortcut* shortcut = Find(id);
    if (shortcut == nullptr || FHeld.erase(shortcut->Id) == 0) return;
    const std::vector<TPortalKey> keys = shortcut->Keys;
    // Keys go up in the reverse of the order they went down.
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
        auto holder = FHolders.find(*it);
        if (holder == FHolders.end()) continue;
        // Another held shortcut still holds this key, so it stays down.
        if (--holder->second > 0) continue;
        FHolders.erase(holder);
        change(*it, false);
    }
}

void TPortalKeyHolder::ReleaseAll(const TPortalKeyChange& change) {
    std::map<TPortalKey, int> holders;
    // Swapped out before the callbacks run, so a change that re-enters the holder finds it empty.
    holders.swap(FHolders);
    FHeld.clear();
    for (const auto& [key, count] : holders)
        change(key, false);
}

bool IsWaylandSession(const char* sessionType, const char* waylandDisplay) noexcept {
    // A non-empty session type decides alone: "x11" gives false even with WAYLAND_DISPLAY set.
    if (sessionType != nullptr && *sessionType != '\0') return std::strcmp(sessionType, "wayland") == 0;
    return waylandDisplay != nullptr && *waylandDisplay != '\0';
}

int FirstInterceptor(const THotKeyChoice& choice) noexcept {
    if (choice.UsePortal && choice.Wayland) return InterceptorPortal;
    return InterceptorAfterPortal(choice);
}

int InterceptorAfterPortal(const THotKeyChoice& choice) noexcept {
    // Only a readable evdev without DisableDirectInput gives InterceptorEvdev; every other case
    // gives InterceptorXInput.
    return !choice.DisableDirectInput && choice.EvdevReadable ? InterceptorEvdev : InterceptorXInput;
}

} // namespace qb
