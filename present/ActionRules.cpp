/*
 * Computes, as plain functions of the facts they are given, what the selection, the own player,
 * the connection step and recording each say about the main window's actions. Every function
 * starts from an array of empty states and fills only the actions it rules on. A field it leaves
 * empty keeps whatever the window already shows, so the four results can be applied one after
 * another without undoing each other. Permissions are tested by number on a TPermissionSet, and
 * flags are tested by bit masks.
 */
#include "present/ActionRules.h"

#include "state/Flags.h"

#include <initializer_list>

namespace qb {

namespace {

using A = TActionId;

// The enum's value is the index. Every id below Count fits the array, and Count itself must never
// be passed.
TActionState& At(TActionStates& states, A id) {
    return states[static_cast<std::size_t>(id)];
}

// Sets only Enabled, to the same value for each listed id. Checked stays empty.
void Enable(TActionStates& states, std::initializer_list<A> ids, bool on) {
    for (A id : ids)
        At(states, id).Enabled = on;
}

// Stops at the first number held, and an empty list gives false.
bool HoldsAny(const TPermissionSet& set, std::initializer_list<int> numbers) {
    for (int n : numbers)
        if (set.Has(n)) return true;
    return false;
}

// The groups switched off as a whole when the selection is of the other kind or empty. The Channel
// case clears PlayerActions, the Player case clears ChannelActions, and Nothing clears both.
constexpr std::initializer_list<A> ChannelActions = {A::SendTextToChannel, A::SwitchChannel, A::CreateSubChannel,
                                                     A::DeleteChannel, A::EditChannel};
constexpr std::initializer_list<A> PlayerActions = {A::SendTextToPlayer,
                                                    A::PlayerKick,
                                                    A::PlayerBan,
                                                    A::PlayerConnectionInfo,
                                                    A::PlayerKickFromChannel,
                                                    A::PlayerKickReason,
                                                    A::ServerAdmin,
                                                    A::RegisteredRemove,
                                                    A::CanRegister,
                                                    A::ChannelAdmin,
                                                    A::AutoOperator,
                                                    A::AutoVoice,
                                                    A::Operator,
                                                    A::Voice,
                                                    A::PlayerMute};

} // namespace

// The switch rules on the selection's actions. The lines after it rule on the own channel's
// actions whatever is selected, so those four are filled even when nothing is selected.
TActionStates SelectionActionStates(const TSelectionFacts& facts) {
    TActionStates states{};
    const TPermissionSet& held = facts.Held;
    switch (facts.Selected) {
    case TSelectionKind::Channel:
        At(states, A::SwitchChannel).Enabled = facts.SwitchAllowed;
        At(states, A::CreateSubChannel).Enabled = held.Has(37);
        At(states, A::DeleteChannel).Enabled = held.Has(39);
        At(states, A::EditChannel).Enabled = HoldsAny(held, {40, 41, 42, 43, 44});
        At(states, A::SendTextToChannel).Enabled = HoldsAny(held, {74, 75});
        Enable(states, PlayerActions, false);
        break;
    case TSelectionKind::Player:
        Enable(states, ChannelActions, false);
        // Connection info and muting need no permission, so any selected player opens them.
        Enable(states, {A::PlayerConnectionInfo, A::PlayerMute}, true);
        At(states, A::SendTextToPlayer).Enabled = held.Has(76);
        // Both kick actions hang on the same permission number.
        Enable(states, {A::PlayerKick, A::PlayerKickReason}, held.Has(77));
        At(states, A::PlayerKickFromChannel).Enabled = held.Has(78);
        At(states, A::PlayerBan).Enabled = held.Has(24);
        At(states, A::RegisteredRemove).Enabled = held.Has(64);
        // Granting and revoking count alike: either opens the toggle.
        At(states, A::ServerAdmin).Enabled = HoldsAny(held, {49, 56});
        At(states, A::CanRegister).Enabled = HoldsAny(held, {55, 62});
        At(states, A::ChannelAdmin).Enabled = HoldsAny(held, {50, 57});
        At(states, A::AutoOperator).Enabled = HoldsAny(held, {51, 58});
        At(states, A::AutoVoice).Enabled = HoldsAny(held, {53, 60});
        At(states, A::Operator).Enabled = HoldsAny(held, {52, 59});
        At(states, A::Voice).Enabled = HoldsAny(held, {54, 61});
        break;
    case TSelectionKind::Nothing:
        Enable(states, ChannelActions, false);
        Enable(states, PlayerActions, false);
        break;
    }
    const TPermissionSet& own = facts.OwnChannel;
    const std::uint16_t privileges = facts.OwnPlayerPrivileges;
    At(states, A::SendTextToAll).Enabled = own.Has(73);
    // Example: a player who is not registered, lacks ppCanRegister and holds 65 in the own channel
    // gets true. The ppRegistered bit alone makes it false, whatever else holds.
    At(states, A::PlayerRegister).Enabled =
        (privileges & ppRegistered) == 0 && ((privileges & ppCanRegister) != 0 || own.Has(65));
    At(states, A::PlayerAdminRegister).Enabled = own.Has(63);
    At(states, A::CreateChannel).Enabled = HoldsAny(own, {34, 35, 36});
    return states;
}

// The Checked sides mirror the own flag bits one to one. Only WantVoice and ChannelCommander also
// get an Enabled side, and the other Enabled sides stay empty.
TActionStates SelfActionStates(const TSelfFacts& facts) {
    TActionStates states{};
    const std::uint16_t flags = facts.OwnFlags;
    At(states, A::Away).Checked = (flags & pfAway) != 0;
    At(states, A::NoWhisper).Checked = (flags & pfNoWhisper) != 0;
    At(states, A::InputMuted).Checked = (flags & pfInputMuted) != 0;
    At(states, A::OutputMuted).Checked = (flags & pfOutputMuted) != 0;
    At(states, A::WantVoice).Checked = (flags & pfWantVoice) != 0;
    At(states, A::ChannelCommander).Checked = (flags & pfChannelCommander) != 0;
    // Asking for voice only makes sense where it is moderated and one has no say of one's own.
    At(states, A::WantVoice).Enabled =
        facts.OwnChannelKnown && (facts.OwnChannelFlags & cfModerated) != 0 && facts.OwnChannelPrivileges == 0;
    // An unknown own channel closes it even if the permission set holds 79.
    At(states, A::ChannelCommander).Enabled = facts.OwnChannelKnown && facts.OwnChannelPermissions.Has(79);
    return states;
}

// Each step names only what it changes. Announced, for one, leaves Connect and Disconnect empty,
// so the Opened step's values stay shown.
TActionStates ConnectionActionStates(TConnectionStep step) {
    TActionStates states{};
    switch (step) {
    case TConnectionStep::Built:
        Enable(states, {A::Disconnect, A::StopRecording}, false);
        break;
    case TConnectionStep::Opened:
        Enable(states, {A::Connect, A::Disconnect}, true);
        At(states, A::QuickConnect).Enabled = false;
        break;
    case TConnectionStep::Announced:
        Enable(states, {A::ServerInfo, A::ShowBans, A::ShowLocalConnectionInfo, A::ShowPermissions}, true);
        break;
    case TConnectionStep::Closed:
        Enable(states, {A::Connect, A::QuickConnect}, true);
        // Closing shuts the connection's actions and the own-channel actions that
        // SelectionActionStates would otherwise leave open.
        Enable(states,
               {A::Disconnect, A::SwitchChannel, A::CreateChannel, A::PlayerRegister, A::PlayerAdminRegister,
                A::SendTextToAll, A::ShowLocalConnectionInfo, A::ShowPermissions, A::ServerInfo, A::ShowBans},
               false);
        break;
    }
    return states;
}

// Exactly one of the two actions is open at any time.
TActionStates RecordingActionStates(bool recording) {
    TActionStates states{};
    At(states, A::StartRecording).Enabled = !recording;
    At(states, A::StopRecording).Enabled = recording;
    return states;
}

} // namespace qb
