/*
 * Decides channel-tree actions from session lookups alone. Each channel rule first resolves the
 * channel and its parent through ChannelAndTop. The flags and stored password of that parent
 * decide, not those of the clicked channel. The permission checks read the own permission set.
 */
#include "present/TreeRules.h"

#include "state/Flags.h"

namespace qb {

namespace {

// The channel and its top-level channel (the channel itself when it is top-level).
bool ChannelAndTop(ISession& session, std::int32_t channelId, TChannelRecord& channel, TChannelRecord& top) {
    // A negative id fails before the unsigned cast.
    if (channelId < 0 || !session.GetChannel(static_cast<std::uint32_t>(channelId), channel)) return false;
    top = channel;
    // An unlisted parent makes the whole lookup fail, so callers treat the channel as unknown.
    return channel.IsTopLevel() || session.GetChannel(static_cast<std::uint32_t>(channel.ParentId), top);
}

} // namespace

bool ChannelSwitchAllowed(ISession& session, std::int32_t channelId) {
    TChannelRecord channel, top;
    // The own channel is never a switch target.
    if (channelId == session.OwnChannelId() || !ChannelAndTop(session, channelId, channel, top)) return false;
    return (top.ChannelFlags & (cfDefault | cfUnregistered)) != 0 ||
           session.ChannelPermissions(channelId, false).Has(PermissionJoinRegistered);
}

std::optional<TJoinPassword> JoinPassword(ISession& session, std::int32_t channelId) {
    TChannelRecord channel, top;
    if (!ChannelAndTop(session, channelId, channel, top)) return std::nullopt;
    TJoinPassword join;
    // Without a password flag, or with the permission to skip it, the result has an empty Password
    // and no AskFor.
    if ((top.ChannelFlags & cfPassword) == 0 ||
        session.ChannelPermissions(channelId, false).Has(PermissionJoinWithoutPassword))
        return join;
    // An empty stored password means the user is asked, naming the top-level channel.
    if (top.StoredPassword.empty())
        join.AskFor = top.Name;
    else
        join.Password = top.StoredPassword;
    return join;
}

std::optional<std::string> HotkeyJoinPassword(ISession& session, std::int32_t channelId) {
    TChannelRecord channel, top;
    if (!ChannelAndTop(session, channelId, channel, top)) return std::nullopt;
    const bool admin = (session.OwnPlayerPrivileges() & ppServerAdmin) != 0;
    if ((top.ChannelFlags & cfPassword) == 0 || admin) return std::string();
    // This may return an empty stored password; the hotkey path never asks for one.
    return top.StoredPassword;
}

bool ExpandWholeTree(ISession& session) {
    return (session.ServerInfo().ServerType & stClan) != 0;
}

bool MayDragPlayers(ISession& session) {
    return session.ChannelPermissions(-1, false).Has(PermissionMovePlayers);
}

} // namespace qb
