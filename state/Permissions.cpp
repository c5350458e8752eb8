/*
 * Works out what the own player may do from the per-role sets in TOwnIdentity and the channel and
 * player lists. ChannelPermissions starts from the server-wide role sets and adds channel-role
 * sets when the channel is the own channel or a child of the own channel or of its parent. It then
 * removes permissions according to the channel's flags. PlayerPermissions takes that result for
 * the target's channel and drops grants or revokes that would change nothing. FindChannel returns
 * a copy, so no list lock is held between lookups.
 */
#include "state/Permissions.h"

#include "state/Flags.h"

#include <optional>

namespace qb {

namespace {

std::optional<TChannelRecord> FindChannel(const TChannels& channels, std::int32_t id) {
    // -1 means no channel and is never looked up.
    if (id == -1) return std::nullopt;
    TChannelRecord record;
    if (!channels.Get(static_cast<std::uint32_t>(id), record)) return std::nullopt;
    return record;
}

// Removes the grant permission of a privilege the target holds, or the revoke permission of one
// it lacks.
void DropPointlessChange(TPermissionSet& set, bool held, int grant, int revoke) {
    set.Exclude(held ? grant : revoke);
}

} // namespace

TPermissionSet RolePermissions(const TOwnIdentity& own, int role) {
    // Only the low seven bits select the role: 130 gives 2, the channel-operator set, and 6..127
    // give an empty set.
    int index = role & 0x7F;
    if (index >= RoleCount) return {};
    return own.Permissions[static_cast<std::size_t>(index)];
}

TPermissionSet ChannelPermissions(const TOwnIdentity& own, const TChannels& channels, std::int32_t channelId,
                                  bool withoutChannelRules) {
    TPermissionSet set;
    const bool registered = own.OwnPlayerPrivileges & ppRegistered;
    if (own.OwnPlayerPrivileges & ppServerAdmin) set = own.Permissions[prServerAdmin];
    set.Union(own.Permissions[registered ? prRegistered : prAnonymous]);

    const std::optional<TChannelRecord> channel = FindChannel(channels, channelId);
    // An unknown channel, including -1 for the whole server, gets no channel-role sets, and unless
    // channel rules are skipped it loses the listed permissions outright.
    if (!channel) {
        if (withoutChannelRules) return set;
        for (int n : {37, 74, 75, 78})
            set.Exclude(n);
        set.ExcludeRange(39, 44);
        set.ExcludeRange(51, 54);
        set.ExcludeRange(58, 61);
        return set;
    }

    const std::optional<TChannelRecord> parent =
        channel->IsTopLevel() ? std::nullopt : FindChannel(channels, channel->ParentId);

    const bool isOwn = own.OwnChannelId != -1 && channelId == own.OwnChannelId;
    const bool isOwnParent = own.OwnChannelParent != -1 && channelId == own.OwnChannelParent;
    const bool parentInOwnTree =
        parent &&
        ((own.OwnChannelId != -1 && parent->ChannelId == static_cast<std::uint32_t>(own.OwnChannelId)) ||
         (own.OwnChannelParent != -1 && parent->ChannelId == static_cast<std::uint32_t>(own.OwnChannelParent)));
    // Example: own channel 5 without parent and channel 7 with parent 5 give isOwn false and
    // parentInOwnTree true. The own channel privileges then add their role sets, and 74 is removed
    // because it stays only in the own channel or its parent.
    if (isOwn || parentInOwnTree) {
        if (own.OwnChannelPrivileges & pcpAdmin) set.Union(own.Permissions[prChannelAdmin]);
        if (own.OwnChannelPrivileges & pcpOperator) set.Union(own.Permissions[prChannelOperator]);
        if (own.OwnChannelPrivileges & pcpVoiced) set.Union(own.Permissions[prVoiced]);
        if (!isOwn && !isOwnParent) set.Exclude(74);
    }

    if (withoutChannelRules) return set;

    // The rules of a sub-channel come from its parent's flags.
    std::uint16_t flags = channel->ChannelFlags;
    // When a sub-channel's parent is unknown, parent is empty, so the channel's own flags apply
    // and 37 is not removed here.
    if (parent) {
        set.Exclude(37);
        flags = parent->ChannelFlags;
    }
    if (!(flags & cfHierarchical)) set.Exclude(37);
    if (!(flags & cfModerated)) {
        set.ExcludeRange(51, 54);
        set.ExcludeRange(58, 61);
    }
    if (flags & cfUnregistered) set.Exclude(33);
    if (flags & cfDefault) set.Exclude(78);
    if (registered) set.Exclude(65);
    return set;
}

TPermissionSet PlayerPermissions(const TOwnIdentity& own, const TChannels& channels, const TPlayers& players,
                                 std::uint32_t playerId) {
    TPlayerRecord target;
    if (!players.Get(playerId, target)) return {};
    TPermissionSet set = ChannelPermissions(own, channels, static_cast<std::int32_t>(target.ChannelId), false);
    const std::uint16_t channelPrivileges = target.ChannelPrivileges;
    const std::uint16_t playerPrivileges = target.PlayerPrivileges;
    // Each pair is grant, then revoke: for a target who is channel operator, 52 is removed and 59
    // kept.
    DropPointlessChange(set, channelPrivileges & pcpAdmin, 50, 57);
    DropPointlessChange(set, channelPrivileges & pcpOperator, 52, 59);
    DropPointlessChange(set, channelPrivileges & pcpVoiced, 54, 61);
    DropPointlessChange(set, channelPrivileges & pcpAutoOperator, 51, 58);
    DropPointlessChange(set, channelPrivileges & pcpAutoVoice, 53, 60);
    DropPointlessChange(set, playerPrivileges & ppServerAdmin, 49, 56);
    DropPointlessChange(set, playerPrivileges & ppCanRegister, 55, 62);
    // A registered target loses both 55 and 62 whatever ppCanRegister says; an unregistered one
    // loses 64.
    if (playerPrivileges & ppRegistered) {
        set.Exclude(55);
        set.Exclude(62);
    } else {
        set.Exclude(64);
    }
    if (playerId == own.OwnPlayerId) set.Exclude(76);
    return set;
}

bool ChannelsRelated(const TChannels& channels, std::int32_t a, std::int32_t b) {
    // This is checked before any lookup, so equal ids count as related even when unknown or -1.
    if (a == b) return true;
    const std::optional<TChannelRecord> channelA = FindChannel(channels, a);
    const std::optional<TChannelRecord> channelB = FindChannel(channels, b);
    if (!channelA || !channelB) return false;
    // This keeps two top-level channels from matching as siblings in the parent comparison below.
    if (channelA->IsTopLevel() && channelB->IsTopLevel()) return false;
    return channelA->ParentId == b || channelB->ParentId == a || channelA->ParentId == channelB->ParentId;
}

bool ChannelHasFlags(const TChannels& channels, std::int32_t channelId, std::uint16_t flags) {
    std::optional<TChannelRecord> channel = FindChannel(channels, channelId);
    if (!channel) return false;
    // A flags argument of 0 gives true for any known channel whose needed parent is also known.
    if (!channel->IsTopLevel()) {
        channel = FindChannel(channels, channel->ParentId);
        if (!channel) return false;
    }
    return (channel->ChannelFlags & flags) == flags;
}

bool CodecAllowed(const TOwnIdentity& own, int codec, bool celpAvailable) {
    // The range check keeps the shift inside the 32-bit mask, so codec 40 gives false.
    if (own.LoggingInOrConnected) return codec >= 0 && codec < 32 && ((own.AllowedCodecs >> codec) & 1u);
    if (codec == 4) return celpAvailable;
    return codec >= 0 && codec <= 12;
}

} // namespace qb
