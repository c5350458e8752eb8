#pragma once

// What only the program around a session has: its window (or main loop), the menu's state and the
// own-flag actions as the menu runs them. The desktop main window and the headless client implement it.
//
// Threading: called only on the remote interpreter's thread.

#include "input/KeyActionTarget.h"

namespace qb {

class ISessionHost {
public:
    virtual ~ISessionHost() = default;

    virtual bool DisconnectEnabled() const = 0;
    // As the user's close command.
    virtual void Quit() = 0;
    // Restores the window, makes it the foreground window and posts it an empty message.
    virtual void BringToForeground() = 0;
    // Runs an own-flag action as its menu entry does (the mute setters among them).
    virtual void ExecuteAction(TMainAction action) = 0;
};

} // namespace qb
