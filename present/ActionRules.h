#pragma once

// Which of the main window's actions are open and which own flags are ticked, as a function of the session's state.
// The window's action controller applies the result to its menu entries.

#include "state/PermissionSet.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace qb {

// The main window's actions: first those of the selection and of the own player, then those of the connection and
// the program.
enum class TActionId : int {
    SwitchChannel,
    CreateChannel,
    CreateSubChannel,
    EditChannel,
    DeleteChannel,
    SendTextToChannel,
    SendTextToAll,
    SendTextToPlayer,
    PlayerKick,
    PlayerKickReason,
    PlayerKickFromChannel,
    PlayerBan,
    PlayerMute,
    PlayerConnectionInfo,
    ChannelAdmin,
    AutoOperator,
    AutoVoice,
    Operator,
    Voice,
    ServerAdmin,
    CanRegister,
    RegisteredRemove,
    PlayerRegister,
    PlayerAdminRegister,
    Away,
    NoWhisper,
    InputMuted,
    OutputMuted,
    ChannelCommander,
    WantVoice,
    Connect,
    QuickConnect,
    Disconnect,
    Quit,
    ServerInfo,
    ShowLocalConnectionInfo,
    ShowPermissions,
    ShowBans,
    StartRecording,
    StopRecording,
    SoundSettings,
    KeySettings,
    Options,
    ReadManual,
    About,
    Count
};

// What a rule says about one action; an empty field leaves that side of the action as it is.
struct TActionState {
    std::optional<bool> Enabled;
    std::optional<bool> Checked;
    friend bool operator==(const TActionState&, const TActionState&) = default;
};

using TActionStates = std::array<TActionState, static_cast<std::size_t>(TActionId::Count)>;

enum class TSelectionKind { Nothing, Channel, Player };

// A selection in the tree of a connected session.
struct TSelectionFacts {
    TSelectionKind Selected = TSelectionKind::Nothing;
    TPermissionSet Held;        // the own permissions on the selected channel or player
    bool SwitchAllowed = false; // a selected channel can be switched to (the tree's rule)
    TPermissionSet OwnChannel;  // the own permissions in the own channel
    std::uint16_t OwnPlayerPrivileges = 0;
};

// The own player's flags and what its channel allows.
struct TSelfFacts {
    std::uint16_t OwnFlags = 0;
    bool OwnChannelKnown = false;
    std::uint16_t OwnChannelFlags = 0; // of the own channel, when known
    std::uint16_t OwnChannelPrivileges = 0;
    TPermissionSet OwnChannelPermissions; // in the own channel, when known
};

// The steps of a connection that change the actions: the window is built, the login succeeded, the server has
// announced itself, the connection is closed.
enum class TConnectionStep { Built, Opened, Announced, Closed };

// The selection's rules apply while connected only.
TActionStates SelectionActionStates(const TSelectionFacts& facts);
TActionStates SelfActionStates(const TSelfFacts& facts);
TActionStates ConnectionActionStates(TConnectionStep step);
TActionStates RecordingActionStates(bool recording);

} // namespace qb
