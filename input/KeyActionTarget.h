#pragma once

// What a hot key can do outside the engine and the client: the main window's own-flag actions and the voice
// volume slider of the sound settings dialog. The desktop client implements it; tests record the calls.
//
// Threading: called on the engine's thread, which is the user-interface thread in the desktop client.

namespace qb {

// The main window's actions that toggle an own flag.
enum TMainAction { acpfAway, acpfInputMuted, acpfOutputMuted, acpfNoWhisper, acpfChannelCommander };

class IKeyActionTarget {
public:
    virtual ~IKeyActionTarget() = default;
    // Runs the action exactly as if the user had chosen its menu entry.
    virtual void ExecuteAction(TMainAction action) = 0;
    // Puts the volume slider (21 positions, 0 % to 200 %) to percent / 10; the slider keeps to its range.
    virtual void SetVolumeHotkey(int percent) = 0;
    // One position up, unless at 200 %.
    virtual void VolumeUp() = 0;
    // One position down, unless at 0 %.
    virtual void VolumeDown() = 0;
};

} // namespace qb
