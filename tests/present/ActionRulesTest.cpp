// The enable rules of the selection's and the own player's actions.

#include "present/ActionRules.h"

#include "state/Flags.h"

#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace qb {
namespace {

using A = TActionId;

// Includes each number in a fresh set, so an empty list gives the empty set that the cases use for
// "no rights". A repeated number is simply included again.
TPermissionSet Holding(std::initializer_list<int> numbers) {
    TPermissionSet set;
    for (int n : numbers)
        set.Include(n);
    return set;
}

// Relies on the own player's flag actions being declared as one unbroken run of TActionId, from
// Away to WantVoice. The self test expects every action outside that run to stay a default
// TActionState.
bool IsSelfAction(A id) {
    return id >= A::Away && id <= A::WantVoice;
}

// Everything from Away onward is not decided by the selection. This holds only while every
// selection action is declared before Away in TActionId.
bool OutsideTheSelection(A id) {
    return id >= A::Away;
}

// Each case names exactly the selection actions that must be open, and every other selection
// action must be explicitly closed. A player selection always opens PlayerConnectionInfo and
// PlayerMute, whatever permissions are held.
TEST(ActionRules, the_selection_opens_the_actions_its_permissions_allow) {
    struct Case {
        std::string Name;
        TSelectionFacts Facts;
        std::set<A> Enabled; // every other action of the selection is closed
    };
    // The own-channel permissions and the own privileges stay empty, so the channel cases check
    // that only the selection's permissions count.
    auto channel = [](TPermissionSet held, bool switchAllowed = false) {
        return TSelectionFacts{TSelectionKind::Channel, held, switchAllowed, {}, 0};
    };
    auto player = [](TPermissionSet held) { return TSelectionFacts{TSelectionKind::Player, held, false, {}, 0}; };
    // Nothing is selected, so only the own channel's permissions and the own privilege bits can
    // open an action. "registered" and "registered, may register" show that ppRegistered keeps
    // PlayerRegister closed even where ppCanRegister alone opens it.
    auto own = [](TPermissionSet ownChannel, std::uint16_t privileges = 0) {
        return TSelectionFacts{TSelectionKind::Nothing, {}, false, ownChannel, privileges};
    };
    // Each permission is given only by number and is checked only through the actions it opens.
    // The "no use" cases show that a player's permissions open nothing on a channel, and a
    // channel's permissions open nothing on a player.
    const std::vector<Case> cases = {
        {"nothing, no rights", own({}), {}},
        {"nothing, all own rights",
         own(Holding({73, 63, 36, 65})),
         {A::SendTextToAll, A::PlayerAdminRegister, A::CreateChannel, A::PlayerRegister}},
        {"create channel, first", own(Holding({34})), {A::CreateChannel}},
        {"create channel, second", own(Holding({35})), {A::CreateChannel}},
        {"registered", own(Holding({65}), ppRegistered), {}},
        {"may register", own({}, ppCanRegister), {A::PlayerRegister}},
        {"registered, may register", own({}, ppRegistered | ppCanRegister), {}},
        {"channel without rights", channel({}), {}},
        {"channel to switch to", channel({}, true), {A::SwitchChannel}},
        {"channel, sub channel and delete", channel(Holding({37, 39})), {A::CreateSubChannel, A::DeleteChannel}},
        {"channel, edit by name", channel(Holding({40})), {A::EditChannel}},
        {"channel, edit by codec", channel(Holding({44})), {A::EditChannel}},
        {"channel, text", channel(Holding({74})), {A::SendTextToChannel}},
        {"channel, text to the own", channel(Holding({75})), {A::SendTextToChannel}},
        {"channel, player rights are no use", channel(Holding({76, 77, 78, 24, 49})), {}},
        {"player without rights", player({}), {A::PlayerConnectionInfo, A::PlayerMute}},
        {"player, text, kicks, ban",
         player(Holding({76, 77, 78, 24})),
         {A::PlayerConnectionInfo, A::PlayerMute, A::SendTextToPlayer, A::PlayerKick, A::PlayerKickReason,
          A::PlayerKickFromChannel, A::PlayerBan}},
        {"player, granting",
         player(Holding({49, 55, 50, 51, 53, 52, 54})),
         {A::PlayerConnectionInfo, A::PlayerMute, A::ServerAdmin, A::CanRegister, A::ChannelAdmin, A::AutoOperator,
          A::AutoVoice, A::Operator, A::Voice}},
        {"player, revoking",
         player(Holding({56, 62, 57, 58, 60, 59, 61, 64})),
         {A::PlayerConnectionInfo, A::PlayerMute, A::ServerAdmin, A::CanRegister, A::ChannelAdmin, A::AutoOperator,
          A::AutoVoice, A::Operator, A::Voice, A::RegisteredRemove}},
        {"player, voice only", player(Holding({61})), {A::PlayerConnectionInfo, A::PlayerMute, A::Voice}},
        {"player, channel rights are no use",
         player(Holding({37, 39, 40, 74})),
         {A::PlayerConnectionInfo, A::PlayerMute}},
    };
    // Each of a player's permissions alone, to its action.
    const std::vector<std::pair<int, std::set<A>>> single = {
        {76, {A::SendTextToPlayer}},
        {77, {A::PlayerKick, A::PlayerKickReason}},
        {78, {A::PlayerKickFromChannel}},
        {24, {A::PlayerBan}},
        {64, {A::RegisteredRemove}},
        {49, {A::ServerAdmin}},
        {56, {A::ServerAdmin}},
        {55, {A::CanRegister}},
        {62, {A::CanRegister}},
        {50, {A::ChannelAdmin}},
        {57, {A::ChannelAdmin}},
        {51, {A::AutoOperator}},
        {58, {A::AutoOperator}},
        {53, {A::AutoVoice}},
        {60, {A::AutoVoice}},
        {52, {A::Operator}},
        {59, {A::Operator}},
        {54, {A::Voice}},
        {61, {A::Voice}},
    };
    // Adds one generated case for each single player permission to the hand-written cases. For
    // example, 77 expects {PlayerKick, PlayerKickReason, PlayerConnectionInfo, PlayerMute},
    // because the two always-open player actions are added to every one.
    std::vector<Case> all = cases;
    for (const auto& [permission, actions] : single) {
        std::set<A> enabled = actions;
        enabled.insert({A::PlayerConnectionInfo, A::PlayerMute});
        // The permission number goes into the case name, so a failure says which permission went
        // wrong.
        all.push_back({"player with permission " + std::to_string(permission), player(Holding({permission})), enabled});
    }
    for (const Case& c : all) {
        // The result holds one state per action, indexed by the action's integer value from 0 up
        // to, but not including, A::Count.
        const TActionStates states = SelectionActionStates(c.Facts);
        for (int i = 0; i < static_cast<int>(A::Count); ++i) {
            const auto id = static_cast<A>(i);
            const TActionState& state = states[static_cast<std::size_t>(i)];
            // The selection rules never tick or untick anything, so Checked must stay empty for
            // every action.
            EXPECT_FALSE(state.Checked.has_value()) << c.Name << ", action " << i;
            // Actions outside the selection must be left unset (nullopt) so that other rules can
            // decide them. Every selection action must be set to true or false; a closed action
            // reads false, never nullopt.
            if (OutsideTheSelection(id))
                EXPECT_FALSE(state.Enabled.has_value()) << c.Name << ", action " << i;
            else
                EXPECT_EQ(state.Enabled, std::optional<bool>(c.Enabled.contains(id))) << c.Name << ", action " << i;
        }
    }
}

// WantVoice opens only in a known, moderated own channel where the player is neither voiced nor
// operator. ChannelCommander opens only with permission 79 and a known own channel. Checked
// mirrors the own flags one by one.
TEST(ActionRules, the_own_flags_are_ticked_and_voice_is_asked_for_only_where_it_is_needed) {
    struct Case {
        const char* Name;
        TSelfFacts Facts;
        std::set<A> Checked;
        bool WantVoice;
        bool ChannelCommander;
    };
    // The second field marks the own channel as known. The own flags stay zero, so nothing is
    // ticked.
    auto in = [](std::uint16_t channelFlags, std::uint16_t channelPrivileges = 0, TPermissionSet own = {}) {
        return TSelfFacts{0, true, channelFlags, channelPrivileges, own};
    };
    // Sets only the own flags. The own channel is known but has no flags, privileges or
    // permissions, so neither WantVoice nor ChannelCommander may open.
    auto flagged = [](std::uint16_t flags) { return TSelfFacts{flags, true, 0, 0, {}}; };
    // "own channel unknown" holds both a moderated channel and permission 79, yet opens nothing.
    // This shows that both enable rules depend on the own channel being known. "recording is no
    // action" shows that pfRecording ticks none of the actions.
    const std::vector<Case> cases = {
        {"plain channel", in(0), {}, false, false},
        {"moderated", in(cfModerated), {}, true, false},
        {"moderated, voiced", in(cfModerated, pcpVoiced), {}, false, false},
        {"moderated, operator", in(cfModerated, pcpOperator), {}, false, false},
        {"own channel unknown", {0, false, cfModerated, 0, Holding({79})}, {}, false, false},
        {"may lead the channel", in(0, 0, Holding({79})), {}, false, true},
        {"away", flagged(pfAway), {A::Away}, false, false},
        {"no whisper", flagged(pfNoWhisper), {A::NoWhisper}, false, false},
        {"muted both ways", flagged(pfInputMuted | pfOutputMuted), {A::InputMuted, A::OutputMuted}, false, false},
        {"asking, leading",
         flagged(pfWantVoice | pfChannelCommander),
         {A::WantVoice, A::ChannelCommander},
         false,
         false},
        {"recording is no action", flagged(pfRecording), {}, false, false},
    };
    for (const Case& c : cases) {
        const TActionStates states = SelfActionStates(c.Facts);
        for (int i = 0; i < static_cast<int>(A::Count); ++i) {
            const auto id = static_cast<A>(i);
            const TActionState& state = states[static_cast<std::size_t>(i)];
            // Actions outside the self range must keep both Checked and Enabled empty, so that the
            // selection's results are not overwritten.
            if (!IsSelfAction(id)) {
                EXPECT_EQ(state, TActionState{}) << c.Name << ", action " << i;
                continue;
            }
            // Every self action gets an explicit tick state, true or false, never nullopt.
            EXPECT_EQ(state.Checked, std::optional<bool>(c.Checked.contains(id))) << c.Name << ", action " << i;
            // Only WantVoice and ChannelCommander get an enable state. The other self actions
            // leave Enabled unset.
            if (id == A::WantVoice)
                EXPECT_EQ(state.Enabled, std::optional<bool>(c.WantVoice)) << c.Name;
            else if (id == A::ChannelCommander)
                EXPECT_EQ(state.Enabled, std::optional<bool>(c.ChannelCommander)) << c.Name;
            else
                EXPECT_FALSE(state.Enabled.has_value()) << c.Name << ", action " << i;
        }
    }
}

// Each step is a partial update: only the actions it names get a value. For example, Opened
// enables Connect and Disconnect and closes QuickConnect, while every other action stays nullopt.
TEST(ActionRules, each_step_of_a_connection_and_a_recording_opens_and_closes_its_actions) {
    struct Case {
        const char* Name;
        TActionStates States;
        std::set<A> Opened;
        std::set<A> Closed; // every other action is left as it is
    };
    const std::vector<Case> cases = {
        {"built", ConnectionActionStates(TConnectionStep::Built), {}, {A::Disconnect, A::StopRecording}},
        {"opened", ConnectionActionStates(TConnectionStep::Opened), {A::Connect, A::Disconnect}, {A::QuickConnect}},
        {"announced",
         ConnectionActionStates(TConnectionStep::Announced),
         {A::ServerInfo, A::ShowBans, A::ShowLocalConnectionInfo, A::ShowPermissions},
         {}},
        {"closed",
         ConnectionActionStates(TConnectionStep::Closed),
         {A::Connect, A::QuickConnect},
         {A::Disconnect, A::SwitchChannel, A::CreateChannel, A::PlayerRegister, A::PlayerAdminRegister,
          A::SendTextToAll, A::ShowLocalConnectionInfo, A::ShowPermissions, A::ServerInfo, A::ShowBans}},
        {"recording", RecordingActionStates(true), {A::StopRecording}, {A::StartRecording}},
        {"not recording", RecordingActionStates(false), {A::StartRecording}, {A::StopRecording}},
    };
    for (const Case& c : cases)
        for (int i = 0; i < static_cast<int>(A::Count); ++i) {
            const auto id = static_cast<A>(i);
            // Opened is checked first, so an action listed in both sets would count as opened. No
            // case lists one in both.
            const std::optional<bool> expected = c.Opened.contains(id)   ? std::optional<bool>(true)
                                                 : c.Closed.contains(id) ? std::optional<bool>(false)
                                                                         : std::nullopt;
            // These steps never touch Checked, so it must be nullopt in every expected state.
            EXPECT_EQ(c.States[static_cast<std::size_t>(i)], (TActionState{expected, std::nullopt}))
                << c.Name << ", action " << i;
        }
}

} // namespace
} // namespace qb
