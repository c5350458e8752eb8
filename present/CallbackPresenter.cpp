/*
 * Turns each callback record into a TPresentation of message lines, event sounds and changes for
 * the tree and the window, judged against a TSessionView read once per record by MakeSessionView.
 * Every Present overload depends only on its record and the view, fills the fields it cares about
 * and leaves the rest at their defaults. Lines go through Line. Sounds about other players go
 * through PlayerSound, which drops them while the own player is away or output-muted. The view's
 * lookup functions capture the session by reference, so a view must not outlive the session it
 * came from.
 */
#include "present/CallbackPresenter.h"

#include "protocol/Client.h"
#include "state/Flags.h"
#include "state/ResultCodes.h"

#include <array>

namespace qb {

// Scalars are copied now, but players and channels are looked up in the session only when a
// Present overload asks for them.
TSessionView MakeSessionView(ISession& session, const TWindowFlags& flags, bool readLoopback) {
    TSessionView view;
    view.State = session.State();
    const TOwnIdentity own = session.OwnIdentity();
    view.OwnPlayerId = own.OwnPlayerId;
    view.OwnChannelId = own.OwnChannelId;
    view.OwnFlags = session.OwnFlags();
    view.OwnPlayerPrivileges = own.OwnPlayerPrivileges;
    view.OwnChannelPrivileges = own.OwnChannelPrivileges;
    view.FindPlayer = [&session](std::uint32_t id, TPlayerRecord& out) { return session.GetPlayer(id, out); };
    view.FindChannel = [&session](std::uint32_t id, TChannelRecord& out) { return session.GetChannel(id, out); };
    view.Initializing = flags.Initializing;
    view.Closing = flags.Closing;
    view.ConnectPending = flags.ConnectPending;
    view.ReconnectPending = flags.ReconnectPending;
    view.AutoReconnect = flags.AutoReconnect;
    // The && stops before LoopbackActive() is called when the loopback is not asked for, so the
    // voice engine's lock is not taken.
    view.LoopbackActive = readLoopback && session.LoopbackActive();
    return view;
}

namespace {

using M = TMessageId;
using S = TEventSound;

// The trailing number is 0 here. Only the refused-command line, pushed directly, carries an error
// code there.
void Line(TPresentation& p, TLineColor color, bool bold, M id, std::vector<TMessageArg> args = {}) {
    p.Lines.push_back({id, std::move(args), color, bold, 0});
}

// Sounds about other players keep quiet while the own player is away or does not listen.
void PlayerSound(TPresentation& p, const TSessionView& session, S sound) {
    // Both bits must be clear. Either one alone silences the sound.
    if ((session.OwnFlags & (pfAway | pfOutputMuted)) == 0) p.Sounds.push_back(sound);
}

bool IsOwn(const TSessionView& session, std::uint32_t playerId) {
    return playerId == session.OwnPlayerId;
}

std::uint32_t OwnChannel(const TSessionView& session) {
    // The default -1, meaning no channel, becomes 4294967295 and so is not equal to any ordinary
    // channel id.
    return static_cast<std::uint32_t>(session.OwnChannelId);
}

bool FindChannel(const TSessionView& session, std::uint32_t id, TChannelRecord& out) {
    // Calling an empty std::function throws, and this check turns it into "not found".
    return session.FindChannel && session.FindChannel(id, out);
}

bool FindPlayer(const TSessionView& session, std::uint32_t id, TPlayerRecord& out) {
    return session.FindPlayer && session.FindPlayer(id, out);
}

} // namespace

// Reasons 1 to 4 each give one line and at most one sound, and any other reason gives an empty
// presentation. An ordinary close stays silent while the window itself is closing.
TPresentation Present(const TCbClose& record, const TSessionView& session) {
    TPresentation p;
    switch (record.Reason) {
    case 1:
        Line(p, LineBlue, false, M::ConnectionClosed);
        if (!session.Closing) p.Sounds.push_back(S::Disconnected);
        break;
    case 2:
        Line(p, LineBlue, false, M::KickedFromServer, {record.KickerNickname, record.ReasonText});
        p.Sounds.push_back(S::KickedFromServer);
        break;
    case 3:
        Line(p, LineBlue, false, M::ConnectionTimedOut);
        p.Sounds.push_back(S::ConnectionLost);
        break;
    case 4:
        Line(p, LineBlue, false, M::ServerWentOffline);
        p.Sounds.push_back(S::ConnectionLost);
        break;
    default:
        break;
    }
    // Only a timeout or an offline server schedules the reconnect dialog, and only with
    // auto-reconnect on and no other connection waiting.
    p.ReconnectPending = (record.Reason == 3 || record.Reason == 4) && !session.ConnectPending && session.AutoReconnect;
    return p;
}

TPresentation Present(const TCbConnecting& record, const TSessionView&) {
    TPresentation p;
    Line(p, LineBlue, false, M::ConnectingTo, {record.ServerName});
    if (!record.WelcomeText.empty()) Line(p, LineBlack, true, M::Verbatim, {record.WelcomeText});
    return p;
}

TPresentation Present(const TCbCommandReply& record, const TSessionView& session) {
    TPresentation p;
    if (record.ErrorCode == rcWrongChannelPassword && record.Extra != CommandReplyNoExtra) {
        // A refused switch is asked again, with the password of the top-level channel it belongs to.
        TChannelRecord refused, top;
        // A negative or unknown channel id gives an empty presentation: no line and no sound.
        if (record.Extra < 0 || !FindChannel(session, static_cast<std::uint32_t>(record.Extra), refused)) return p;
        top = refused;
        // The password that counts is the channel's own for a top-level channel, and its parent's
        // for a subchannel.
        if (!refused.IsTopLevel() && !FindChannel(session, static_cast<std::uint32_t>(refused.ParentId), top)) return p;
        if ((top.ChannelFlags & cfPassword) == 0) return p;
        p.Sounds.push_back(S::WrongPassword);
        p.AskPassword = TPasswordQuestion{static_cast<std::uint32_t>(record.Extra), top.Name};
        return p;
    }
    p.Lines.push_back({M::CommandRefused, {}, LineRed, true, record.ErrorCode});
    // Example: code -141 falls in the range and plays RegistrationFailed. A wrong password without
    // an extra channel id still plays WrongPassword after the red line.
    if (record.ErrorCode >= -143 && record.ErrorCode <= -140)
        p.Sounds.push_back(S::RegistrationFailed);
    else if (record.ErrorCode == rcWrongChannelPassword)
        p.Sounds.push_back(S::WrongPassword);
    else
        p.Sounds.push_back(S::Error);
    return p;
}

TPresentation Present(const TCbNewPlayer& record, const TSessionView& session) {
    TPresentation p;
    // The list knows more than the record (whether the player is muted here, for one).
    TPlayerRecord player;
    // The node is always set, from the list when the player is found there and otherwise from the
    // record alone. This holds even on the early return below.
    if (!FindPlayer(session, record.PlayerId, player)) player = PlayerRecordOf(record);
    p.PlayerNode = player;
    // The login's own list is no news; arrivals anywhere in view sound, only those in the own channel get a line.
    if (session.Initializing || record.InSwitchedChannel != 0) return p;
    // Only arrivals in the own channel get a line, but arrivals in any channel play a sound.
    if (static_cast<std::int32_t>(record.ChannelId) == session.OwnChannelId)
        Line(p, LineGreen, false, M::PlayerEnteredChannel, {record.Nickname});
    PlayerSound(p, session,
                (record.PlayerPrivileges & ppRegistered) != 0 ? S::RegisteredPlayerEntered : S::PlayerEntered);
    return p;
}

TPresentation Present(const TCbDeletePlayer& record, const TSessionView& session) {
    TPresentation p;
    const S left = record.WasRegistered != 0 ? S::RegisteredPlayerLeft : S::PlayerLeft;
    const std::string& nick = record.Nickname;
    // Reasons 1 to 5 give a line and a sound. Reason 6 gives only a line, and any other reason
    // gives nothing.
    switch (record.Reason) {
    case 1:
        Line(p, LineBlue, false, M::PlayerQuit, {nick});
        PlayerSound(p, session, left);
        break;
    case 2:
        Line(p, LineBlue, false, M::PlayerKickedFromServer, {nick, record.KickerNickname, record.ReasonText});
        PlayerSound(p, session, S::PlayerKicked);
        break;
    case 3:
        Line(p, LineBlue, false, M::PlayerTimedOut, {nick});
        PlayerSound(p, session, left);
        break;
    case 4:
        Line(p, LineBlue, false, M::PlayerQuitServerOffline, {nick});
        PlayerSound(p, session, left);
        break;
    case 5:
        // With no kicker name, the shorter message without a "by" argument is used.
        if (record.KickerNickname.empty())
            Line(p, LineBlue, false, M::PlayerKickedFromChannel, {nick, record.ReasonText});
        else
            Line(p, LineBlue, false, M::PlayerKickedFromChannelBy, {nick, record.KickerNickname, record.ReasonText});
        PlayerSound(p, session, S::PlayerKicked);
        break;
    case 6:
        Line(p, LineBlue, false, M::PlayerLeftChannel, {nick});
        break;
    default:
        break;
    }
    return p;
}

TPresentation Present(const TCbPlayerSwitchChannel& record, const TSessionView& session) {
    TPresentation p;
    // The kick line comes first and is added whatever channels are involved.
    if (record.Kicked != 0)
        Line(p, LineGreen, true, M::PlayerKickedOutOfChannel,
             {record.Nickname, record.FromChannelName, record.ReasonText});
    // The own player is tested first, so an own switch never also counts as leaving or entering
    // the own channel. Someone entering the own channel gets no sound.
    if (IsOwn(session, record.PlayerId)) {
        Line(p, LineGreen, false, M::OwnSwitchedChannel, {record.ToChannelName});
        p.Sounds.push_back(record.Kicked != 0 ? S::KickedFromChannel : S::SwitchedChannel);
        p.OwnChannelChanged = true;
    } else if (record.FromChannelId == OwnChannel(session)) {
        Line(p, LineGreen, false, M::PlayerLeftChannel, {record.Nickname});
        if (record.Kicked != 0) PlayerSound(p, session, S::PlayerKicked);
    } else if (record.ToChannelId == OwnChannel(session)) {
        Line(p, LineGreen, false, M::PlayerEnteredChannel, {record.Nickname});
    }
    return p;
}

TPresentation Present(const TCbPlayerMovedToChannel& record, const TSessionView& session) {
    TPresentation p;
    const std::uint32_t own = OwnChannel(session);
    // A line is added when the move touches the own channel, or when the own player did the
    // moving. Only the own player being moved plays a sound and marks the channel as changed.
    if (record.FromChannelId == own || record.ToChannelId == own || IsOwn(session, record.MoverId))
        Line(p, LineGreen, false, M::PlayerMovedBy, {record.Nickname, record.MoverNickname, record.ToChannelName});
    if (IsOwn(session, record.PlayerId)) {
        p.Sounds.push_back(S::SwitchedChannel);
        p.OwnChannelChanged = true;
    }
    return p;
}

TPresentation Present(const TCbPlayerFlagsChanged& record, const TSessionView& session) {
    TPresentation p;
    // A new request for voice sounds for the one who asks and for those who may grant it in that channel.
    if ((record.NewFlags & pfWantVoice) == 0 || (record.OldFlags & pfWantVoice) != 0) return p;
    TPlayerRecord player;
    // A player missing from the list, or muted locally, gives no sound.
    if (!FindPlayer(session, record.PlayerId, player) || player.MutedLocally != 0) return p;
    // The own player moderates here when it shares that channel and is either a server admin or a
    // channel admin or operator there.
    const bool moderatorHere = static_cast<std::int32_t>(player.ChannelId) == session.OwnChannelId &&
                               ((session.OwnPlayerPrivileges & ppServerAdmin) != 0 ||
                                (session.OwnChannelPrivileges & (pcpAdmin | pcpOperator)) != 0);
    if (IsOwn(session, record.PlayerId) || moderatorHere) p.Sounds.push_back(S::VoiceRequested);
    return p;
}

TPresentation Present(const TCbChannelPrivilegeChanged& record, const TSessionView& session) {
    TPresentation p;
    const bool own = IsOwn(session, record.PlayerId);
    // An action of 0 or 1 counts as a grant. Any other value counts as a revoke.
    const bool grant = record.Action <= 1;
    static constexpr std::array<M, 5> grants = {M::GrantChannelAdmin, M::GrantOperator, M::GrantVoice,
                                                M::GrantAutoOperator, M::GrantAutoVoice};
    static constexpr std::array<M, 5> revokes = {M::RevokeChannelAdmin, M::RevokeOperator, M::RevokeVoice,
                                                 M::RevokeAutoOperator, M::RevokeAutoVoice};
    // The auto privileges have no sound of their own.
    static constexpr std::array<std::optional<S>, 5> grantSounds = {S::ChannelAdminGranted, S::OperatorGranted,
                                                                    S::VoiceGranted, std::nullopt, std::nullopt};
    static constexpr std::array<std::optional<S>, 5> revokeSounds = {S::ChannelAdminRevoked, S::OperatorRevoked,
                                                                     S::VoiceRevoked, std::nullopt, std::nullopt};
    // Privilege numbers 0 to 4 index the four tables in step. Anything higher gives only the
    // unknown-privilege line.
    if (record.Privilege >= grants.size()) {
        Line(p, LineGreen, true, M::UnknownPrivilege);
        return p;
    }
    // For the own player, a message id stands in the target slot instead of the nickname.
    const TMessageArg target =
        own ? TMessageArg(grant ? M::OwnTargetOfGrant : M::OwnTargetOfRevoke) : TMessageArg(record.Nickname);
    Line(p, LineGreen, true, (grant ? grants : revokes)[record.Privilege], {record.ByNickname, target});
    // A sound plays only for the own player and only for the first three privileges. The auto
    // privileges have an empty entry.
    if (own)
        if (const std::optional<S> sound = (grant ? grantSounds : revokeSounds)[record.Privilege])
            p.Sounds.push_back(*sound);
    return p;
}

TPresentation Present(const TCbPlayerPrivilegeChanged& record, const TSessionView& session) {
    TPresentation p;
    // Privilege changes of other players produce nothing at all.
    if (!IsOwn(session, record.PlayerId)) return p;
    const bool grant = record.Action <= 1;
    const std::string& by = record.ByNickname;
    switch (record.Privilege) {
    case 0:
        Line(p, LineGreen, true, grant ? M::ServerAdminGranted : M::ServerAdminRevoked, {by});
        p.Sounds.push_back(grant ? S::ServerAdminGranted : S::ServerAdminRevoked);
        break;
    case 1:
        Line(p, LineGreen, true, grant ? M::CanRegisterGranted : M::CanRegisterRevoked, {by});
        break;
    case 2:
        // A completed registration names no one, so it carries no "by" argument.
        if (grant) {
            Line(p, LineGreen, true, M::RegistrationDone);
            p.Sounds.push_back(S::RegistrationDone);
        } else {
            Line(p, LineGreen, true, M::RegistrationRemoved, {by});
        }
        break;
    case 4:
        Line(p, LineGreen, true, grant ? M::ChannelLockOn : M::ChannelLockOff, {by});
        break;
    // Privilege 3 and anything above 4 land here.
    default:
        Line(p, LineGreen, true, M::UnknownPrivilege);
        break;
    }
    return p;
}

TPresentation Present(const TCbTextMessage& record, const TSessionView&) {
    TPresentation p;
    static constexpr std::array<M, 3> kinds = {M::TextKindServer, M::TextKindChannel, M::TextKindPlayer};
    // A kind of 3 or more is shown as "other" instead of indexing past the table.
    const M kind = record.Kind < kinds.size() ? kinds[record.Kind] : M::TextKindOther;
    Line(p, LineColorOfSender(record.Color), false, M::TextMessage, {kind, record.Nickname, record.Text});
    return p;
}

TPresentation Present(const TCbChannelPasswordChanged& record, const TSessionView&) {
    TPresentation p;
    Line(p, LineBlack, true, M::ChannelPasswordChanged, {record.ChannelName});
    return p;
}

TPresentation Present(const TCbAdminRegisterOk&, const TSessionView&) {
    TPresentation p;
    Line(p, LineBlack, true, M::RegistrationDone);
    p.Sounds.push_back(S::RegistrationDone);
    return p;
}

TPresentation Present(const TCbChannelChanged& record, const TSessionView& session) {
    TPresentation p;
    const TChannelRecord& before = record.OldChannel;
    const TChannelRecord& after = record.NewChannel;
    // The node shows the name and the flags only.
    if (before.Name != after.Name || before.ChannelFlags != after.ChannelFlags) p.ChannelText = after;
    // This is set whenever the changed channel is the own one, even if its text did not change.
    p.OwnActionsChanged = static_cast<std::int32_t>(after.ChannelId) == session.OwnChannelId;
    return p;
}

TPresentation Present(const TCbSpeakStartStop& record, const TSessionView& session) {
    TPresentation p;
    const bool speaking = record.Speaking != 0;
    // The own speaking state is reported even when not connected.
    if (IsOwn(session, record.PlayerId)) p.OwnSpeaking = speaking;
    if (session.State != clsConnected) return p;
    // A stop is always shown. A start is shown only without the loopback. Example: with the
    // loopback active, a start gives Show false and the following stop gives Show true.
    p.Speaking = TSpeakingMark{record.PlayerId, speaking, !speaking || !session.LoopbackActive};
    return p;
}

TPresentation Present(const TCbClosed&, const TSessionView& session) {
    TPresentation p;
    // A lost connection asks before it reconnects; a connection asked for meanwhile goes ahead.
    if (session.ReconnectPending)
        p.AfterClose = TAfterClose::AskReconnect;
    else if (session.ConnectPending)
        p.AfterClose = TAfterClose::Connect;
    return p;
}

} // namespace qb
