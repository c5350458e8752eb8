#pragma once

// The hot-key engine: one global push-to-talk key and an ordered list of key combos, each binding up to three
// keys to an action. It receives every key state change from the active interceptor, feeds push-to-talk and the
// whisper target list to the client and performs the one-shot actions. Its bindings live in the configuration
// section "Actions V2.0 beta" and travel as key binding files (".kbn").
//
// Threading: every entry point runs on one thread, the engine's (the user-interface thread in the desktop
// client). Interceptors hand their changes over through an IUiDispatcher, so nothing here locks.
// Ownership: the engine owns its interceptor and its combos; the client and the action target are not owned
// and must outlive it.

#include "input/KeyActionTarget.h"
#include "input/KeyCodes.h"
#include "input/KeyCombo.h"
#include "protocol/Session.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qb {

class TConfigFile;
class TKeyInterceptorBase;

constexpr std::uint32_t KeyBindingMagic = 0xBC13FDA7;
constexpr std::uint8_t KeyBindingVersion = 1;
constexpr std::size_t KeyBindingHeaderSize = 10; // magic, version, second byte, combo count
constexpr std::size_t KeyStateCount = 256;
constexpr std::size_t MouseStateCount = 4;
inline constexpr std::string_view UnknownKeyName = "Unknown key";

// Called after the engine has handled a change (the key-capture dialog listens here).
using TKeyEventHandler = std::function<void(TInputType inputType, std::uint8_t keyCode, bool pressed)>;

struct TComboTexts {
    std::string KeyText;
    std::string ActionText;
    friend bool operator==(const TComboTexts&, const TComboTexts&) = default;
};

class TClientKeyPressBase {
public:
    explicit TClientKeyPressBase(ISession& client, IKeyActionTarget* actions = nullptr);
    // Frees the interceptor first, so that no key event arrives while the rest goes.
    virtual ~TClientKeyPressBase();
    TClientKeyPressBase(const TClientKeyPressBase&) = delete;
    TClientKeyPressBase& operator=(const TClientKeyPressBase&) = delete;

    // Replaces the interceptor: the old one is freed before the new one is made.
    virtual void AssignInterceptor(int kind) = 0;
    // "无" for itNone; otherwise the interceptor's name of the key, "Unknown key" without an interceptor.
    virtual std::string GetKeyName(TInputType inputType, std::uint8_t keyCode);
    // The last reported state of a keyboard key or of mouse buttons 0 to 3; false for anything else.
    virtual bool GetKeyState(TInputType inputType, std::uint8_t keyCode);

    // One state change of one key: push-to-talk, then the combos, then OnKeyEvent.
    void HandleKeyEvent(TInputType inputType, std::uint8_t keyCode, bool pressed);
    // Rebuilds the whisper target list from the combos whose keys are all down and hands it to the client.
    void UpdateWhisperTargets();

    // ---- Queries ----
    const TKeyDef& PushToTalkKey() const noexcept { return FPushToTalkKey; }
    const std::string& PushToTalkKeyName() const noexcept { return FPushToTalkKey.KeyName; }
    bool HasInterceptor() const noexcept { return FInterceptor != nullptr; }
    TKeyInterceptorBase* Interceptor() const noexcept { return FInterceptor.get(); }
    // The kind of the current interceptor (LinuxKeyPress.h), 0 without one.
    int InterceptorKind() const noexcept;
    int ComboCount() const noexcept { return static_cast<int>(FCombos.size()); }
    // The combo at `index` (owned by the engine), or nullptr when out of range.
    TKeyCombo* GetCombo(int index) const noexcept;
    static TComboTexts ComboTexts(const TKeyCombo& combo);
    // Clears both lists, then appends the texts of every combo in list order.
    void FillComboLists(std::vector<std::string>& keyTexts, std::vector<std::string>& actionTexts) const;
    bool StoredKeyState(std::uint8_t keyCode) const noexcept { return FKeyStates[keyCode]; }
    bool StoredMouseState(std::uint8_t button) const noexcept {
        return button < MouseStateCount && FMouseStates[button];
    }

    // ---- Changes ----
    // Appends and takes ownership, then rebuilds the whisper targets.
    void AddCombo(std::unique_ptr<TKeyCombo> combo);
    // Nothing happens for an index out of range.
    void DeleteCombo(int index);
    // Frees all, then rebuilds the whisper targets.
    void ClearCombos();
    // Releases push-to-talk at the client first, then stores the key with its current name.
    void AssignPushToTalkKey(TInputType inputType, std::uint8_t keyCode);
    void SetOnKeyEvent(TKeyEventHandler handler) { FOnKeyEvent = std::move(handler); }
    const TKeyEventHandler& OnKeyEvent() const noexcept { return FOnKeyEvent; }
    void SetActionTarget(IKeyActionTarget* actions) noexcept { FActions = actions; }
    // Tells the interceptor the bindings changed. The changes above do so themselves; whoever edits a combo in
    // place (GetCombo) calls it afterwards.
    void BindingsChanged();
    // Called when the desktop reports other triggers for the bound actions, and when the interceptor changes
    // (the key binding list shows the triggers where the desktop assigns them).
    void SetOnDesktopTriggersChanged(std::function<void()> handler) { FOnDesktopTriggersChanged = std::move(handler); }
    void DesktopTriggersChanged() {
        if (FOnDesktopTriggersChanged) FOnDesktopTriggersChanged();
    }

    // ---- Whisper presets: digit -> nickname, memory only ----
    // The nickname stored under `digit`, "" when none.
    std::string WhisperPreset(std::string_view digit) const;
    // An empty nickname removes the entry.
    void SetWhisperPreset(std::string_view digit, std::string_view nickname);
    const std::vector<std::pair<std::string, std::string>>& WhisperPresets() const noexcept { return FWhisperPresets; }

    // ---- Persistence ----
    // Clears the combos, then reads the section. Without the section push-to-talk becomes none. Raises
    // EKeyBinding on damaged contents; the combos read before the damage stay.
    void LoadActions(TConfigFile& config);
    // Writes the section from position 0 (created when missing); does not save the file.
    void SaveActions(TConfigFile& config);
    // Replaces the combos with those of a key binding file. Failures are logged and reported (KeyErrors.h);
    // true when the whole file was read.
    bool ImportKeys(const std::filesystem::path& fileName);
    // Writes all combos to a new key binding file; failures are logged and reported. True when written.
    bool ExportKeys(const std::filesystem::path& fileName);

    // The byte forms, for the section and for the files.
    std::vector<std::uint8_t> ActionsBody() const;
    std::vector<std::uint8_t> KeyBindingFile() const;

protected:
    ISession& Client() noexcept { return FClient; }
    // Takes `interceptor` as the current one; frees an old one first. The stored key states then follow what
    // it found down at its start: a key the engine holds that is up by now is handled as released (it went up
    // while no reader listened, and push-to-talk or a whisper must end), a key found down is only stored (its
    // press was nobody's to report, so it fires nothing). A reader that cannot tell leaves the states alone.
    void SetInterceptor(std::unique_ptr<TKeyInterceptorBase> interceptor);
    void ReleaseInterceptor() noexcept;

private:
    friend class TKeyInterceptorBase;

    // Store a reported state; false when it equals the stored one (a repeat).
    bool ChangeKeyState(std::uint8_t keyCode, bool pressed) noexcept;
    bool ChangeMouseState(std::uint8_t button, bool pressed) noexcept;
    void AdoptHeldInput(const THeldInput& held);

    bool AllKeysDown(const TKeyCombo& combo);
    void PerformAction(const TKeyCombo& combo);
    // Appends the combos of `count` records from `reader`, renaming keys when `rename`.
    void ReadCombos(TByteReader& reader, std::int32_t count, bool rename);
    // Combos from the last to the first, as the section and the files hold them.
    void WriteCombos(std::vector<std::uint8_t>& out) const;

    ISession& FClient;
    IKeyActionTarget* FActions;
    TKeyEventHandler FOnKeyEvent;
    std::function<void()> FOnDesktopTriggersChanged;
    std::array<bool, KeyStateCount> FKeyStates{};
    std::array<bool, MouseStateCount> FMouseStates{};
    std::unique_ptr<TKeyInterceptorBase> FInterceptor;
    TKeyDef FPushToTalkKey;
    std::vector<std::unique_ptr<TKeyCombo>> FCombos;
    std::vector<std::pair<std::string, std::string>> FWhisperPresets;
};

} // namespace qb
