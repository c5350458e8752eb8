/*
 * Answers the server's permission questions from six stored role sets. Effective unions the sets
 * of the roles a player holds. ServerRights and ChannelRights feed it the actor's privileges, and
 * ChannelRights then strips rights by channel position and channel flags. PlayerRights strips
 * further the grant or revoke rights that would change nothing on the target. The May predicates
 * are thin tests on those sets, so a rule changed in ChannelRights or PlayerRights changes the
 * predicates built on it; two static tables map privilege bits to their grant and revoke numbers.
 */
#include "server/ServerRules.h"

#include "state/Flags.h"

namespace qb::server {

namespace {

// One privilege bit with the permission numbers that grant and revoke it; -1 means no such
// permission, which callers treat as a refusal.
struct TPrivilegeRight {
    std::uint16_t Bit;
    int Grant;
    int Revoke;
};

// Indexed by the bit number of the request.
constexpr TPrivilegeRight ChannelPrivilegeRights[] = {
    {pcpAdmin, 50, 57}, {pcpOperator, 52, 59}, {pcpVoiced, 54, 61}, {pcpAutoOperator, 51, 58}, {pcpAutoVoice, 53, 60},
};
// The ppRegistered entry has no grant number, so PlayerRights skips it in its loop and handles
// registration on its own.
constexpr TPrivilegeRight PlayerPrivilegeRights[] = {
    {ppServerAdmin, pmGrantServerAdmin, pmRevokeServerAdmin},
    {ppCanRegister, 55, 62},
    {ppRegistered, -1, pmDeleteRegistrations},
};

// Looks up the grant or revoke number for a request's bit number; an index past the table, e.g. 5
// for the five-entry channel table, yields -1 instead of reading out of bounds.
template <std::size_t N> int RightOf(const TPrivilegeRight (&table)[N], std::uint8_t privilege, bool grant) noexcept {
    if (privilege >= N) return -1;
    return grant ? table[privilege].Grant : table[privilege].Revoke;
}

} // namespace

// Stores each role's set already reduced by MaskOnReceipt, so later checks see the set a client
// holds after receiving it.
TServerRules::TServerRules(const std::array<TPermissionSet, 6>& roleSets) {
    for (int role = 0; role < RoleCount; ++role)
        FRoleSets[static_cast<std::size_t>(role)] = MaskOnReceipt(role, roleSets[static_cast<std::size_t>(role)]);
}

// Unions the sets the bits select: server admin and the admin, operator and voiced channel bits
// each add one, and exactly one of the registered or anonymous sets is added, so a player with no
// privileges still gets the anonymous set; auto-operator and auto-voice add nothing here.
TPermissionSet TServerRules::Effective(const TPlayerRecord& player, std::uint16_t channelPrivileges) const {
    TPermissionSet set;
    if (player.PlayerPrivileges & ppServerAdmin) set.Union(FRoleSets[prServerAdmin]);
    if (channelPrivileges & pcpAdmin) set.Union(FRoleSets[prChannelAdmin]);
    if (channelPrivileges & pcpOperator) set.Union(FRoleSets[prChannelOperator]);
    if (channelPrivileges & pcpVoiced) set.Union(FRoleSets[prVoiced]);
    set.Union((player.PlayerPrivileges & ppRegistered) ? FRoleSets[prRegistered] : FRoleSets[prAnonymous]);
    return set;
}

// Only the player privileges are copied into a blank record; the actor's own channel privileges
// are passed along, so the roles of his current channel count server-wide.
TPermissionSet TServerRules::ServerRights(const TActor& actor) const {
    TPlayerRecord player;
    player.PlayerPrivileges = actor.PlayerPrivileges;
    return Effective(player, actor.ChannelPrivileges);
}

TPermissionSet TServerRules::ChannelRights(const TActor& actor, const TChannelPlace& channel,
                                           bool withChannelRules) const {
    TPlayerRecord player;
    player.PlayerPrivileges = actor.PlayerPrivileges;
    // Example: an actor in channel 7 under parent 3. Channel 7 is his own; channel 9 under 3, or
    // any channel under 7, is in his tree; channel 3 itself is only isOwnParent and gets no
    // channel roles.
    const bool isOwn = channel.ChannelId == actor.ChannelId;
    const bool isOwnParent =
        actor.ChannelParent != -1 && channel.ChannelId == static_cast<std::uint32_t>(actor.ChannelParent);
    // The top-level test comes first, so ParentId is never -1 when it is cast to unsigned for the
    // comparison with the actor's channel.
    const bool parentInOwnTree =
        !channel.IsTopLevel() && (static_cast<std::uint32_t>(channel.ParentId) == actor.ChannelId ||
                                  (actor.ChannelParent != -1 && channel.ParentId == actor.ChannelParent));
    TPermissionSet set = Effective(player, (isOwn || parentInOwnTree) ? actor.ChannelPrivileges : 0);
    // Inside his tree but outside his own channel and its parent, e.g. in sibling channel 9, the
    // own-channel text right is removed.
    if ((isOwn || parentInOwnTree) && !isOwn && !isOwnParent) set.Exclude(pmTextOwnChannel);
    // Without channel rules the set reflects roles only; MayEditChannel, MayChangeFlags,
    // MaySendText and part of MayCreateChannel use this form.
    if (!withChannelRules) return set;

    const std::uint16_t flags = channel.GoverningFlags();
    // Sub-channels can be created only in a top-level channel flagged hierarchical; a sub-channel
    // never allows it, whatever its parent's flags.
    if (!channel.IsTopLevel() || !(flags & cfHierarchical)) set.Exclude(pmCreateSubChannel);
    if (!(flags & cfModerated)) {
        // Outside a moderated tree the numbers 51 to 54 and 58 to 61 go; in the tables above these
        // are the grant and revoke numbers of every channel privilege except pcpAdmin.
        set.ExcludeRange(51, 54);
        set.ExcludeRange(58, 61);
    }
    // Unregistered trees lose the registered-join right, and a default tree allows no kick from
    // the channel. A registered actor loses the right to register himself.
    if (flags & cfUnregistered) set.Exclude(pmJoinRegistered);
    if (flags & cfDefault) set.Exclude(pmKickFromChannel);
    if (actor.PlayerPrivileges & ppRegistered) set.Exclude(pmRegisterSelf);
    return set;
}

TPermissionSet TServerRules::PlayerRights(const TActor& actor, const TChannelPlace& targetChannel,
                                          const TPlayerRecord& target, bool targetIsActor) const {
    // Starts from the rights in the channel where the target stands, with channel rules applied,
    // then strips the changes that would be no-ops.
    TPermissionSet set = ChannelRights(actor, targetChannel, true);
    // If the target holds a privilege, granting it is removed, otherwise revoking it is; e.g. a
    // voiced target loses grant 54 but keeps revoke 61.
    for (const auto& right : ChannelPrivilegeRights)
        set.Exclude((target.ChannelPrivileges & right.Bit) ? right.Grant : right.Revoke);
    for (const auto& right : PlayerPrivilegeRights) {
        // ppRegistered has no grant number (-1), so it is handled below rather than passing -1 to
        // Exclude.
        if (right.Bit == ppRegistered) continue;
        set.Exclude((target.PlayerPrivileges & right.Bit) ? right.Grant : right.Revoke);
    }
    // A registered target loses both 55 and 62, the ppCanRegister grant and revoke; an
    // unregistered one has no registration to delete.
    if (target.PlayerPrivileges & ppRegistered) {
        set.Exclude(55);
        set.Exclude(62);
    } else {
        set.Exclude(pmDeleteRegistrations);
    }
    // A player cannot send a private text to himself.
    if (targetIsActor) set.Exclude(pmTextPlayer);
    return set;
}

bool TServerRules::MayCreateChannel(const TActor& actor, std::uint16_t flags, const TChannelPlace* parent) const {
    // The create dialog offers what the actor holds without any channel role.
    TActor bare = actor;
    // With channel privileges zeroed, base holds only the server admin set and the registered or
    // anonymous set.
    bare.ChannelPrivileges = 0;
    const TPermissionSet base = ServerRights(bare);
    // The first gate is the right to create a registered or an unregistered channel, chosen by
    // cfUnregistered.
    if (!base.Has((flags & cfUnregistered) ? pmCreateUnregistered : pmCreateRegistered)) return false;
    if (parent != nullptr) {
        // A sub-channel can never be the default channel, and it needs the sub-channel right in
        // the parent under channel rules, which only a top-level hierarchical parent gives.
        if (flags & cfDefault) return false;
        if (!ChannelRights(actor, *parent, true).Has(pmCreateSubChannel)) return false;
        // The moderated check uses the parent's rights without channel rules, so channel roles in
        // the parent count but its flags do not.
        return !(flags & cfModerated) || ChannelRights(actor, *parent, false).Has(pmCreateModerated);
    }
    // A top-level channel needs one right from base for each of the default, moderated and
    // hierarchical flags it asks for.
    if ((flags & cfDefault) && !base.Has(pmCreateDefault)) return false;
    if ((flags & cfModerated) && !base.Has(pmCreateModerated)) return false;
    if ((flags & cfHierarchical) && !base.Has(pmCreateSubChannel)) return false;
    return true;
}

bool TServerRules::MayChangeFlags(const TActor& actor, const TChannelPlace& channel, std::uint16_t oldFlags,
                                  std::uint16_t newFlags) const {
    // Channel flag rules are not applied, so roles count as they stand in this channel.
    const TPermissionSet set = ChannelRights(actor, channel, false);
    // XOR marks flags turned on and flags turned off alike; e.g. old cfModerated and new
    // cfModerated|cfDefault toggles only cfDefault, which needs pmCreateDefault.
    const std::uint16_t changed = oldFlags ^ newFlags;
    // Flags missing from this table, such as cfPassword, may change without any right.
    struct {
        std::uint16_t Flag;
        int Permission;
    } const needs[] = {
        {cfHierarchical, pmCreateSubChannel},
        {cfModerated, pmCreateModerated},
        {cfUnregistered, pmCreateRegistered},
        {cfDefault, pmCreateDefault},
    };
    for (const auto& need : needs)
        if ((changed & need.Flag) && !set.Has(need.Permission)) return false;
    return true;
}

bool TServerRules::MayEditChannel(const TActor& actor, const TChannelPlace& channel, int permission) const {
    return ChannelRights(actor, channel, false).Has(permission);
}

bool TServerRules::MayEnter(const TActor& actor, const TChannelPlace& channel) const {
    // Trees whose governing flags are unregistered or default are open to anyone; other trees need
    // the registered-join right with channel rules applied.
    if (channel.GoverningFlags() & (cfUnregistered | cfDefault)) return true;
    return ChannelRights(actor, channel, true).Has(pmJoinRegistered);
}

bool TServerRules::MayJoin(const TPlayerRecord& player, std::uint16_t topFlags, const std::string& topPassword,
                           const std::string& password) const {
    // No password flag, or an empty stored password, means no check at all.
    if (!(topFlags & cfPassword) || topPassword.empty()) return true;
    // With channel privileges 0, only the server admin role and the registered or anonymous role
    // can waive the password here.
    if (Allowed(player, 0, JoinWithoutPassword)) return true;
    return password == topPassword;
}

int TServerRules::ChannelPrivilegePermission(std::uint8_t privilege, bool grant) noexcept {
    return RightOf(ChannelPrivilegeRights, privilege, grant);
}

int TServerRules::PlayerPrivilegePermission(std::uint8_t privilege, bool grant) noexcept {
    return RightOf(PlayerPrivilegeRights, privilege, grant);
}

bool TServerRules::MayChangeChannelPrivilege(const TActor& actor, const TChannelPlace& targetChannel,
                                             const TPlayerRecord& target, std::uint8_t privilege, bool grant) const {
    // Permission -1 (a bit past the table or the ppRegistered grant) refuses outright; otherwise
    // PlayerRights also refuses granting a held privilege or revoking one the target lacks.
    int permission = ChannelPrivilegePermission(privilege, grant);
    return permission >= 0 && PlayerRights(actor, targetChannel, target, false).Has(permission);
}

bool TServerRules::MayChangePlayerPrivilege(const TActor& actor, const TChannelPlace& targetChannel,
                                            const TPlayerRecord& target, std::uint8_t privilege, bool grant) const {
    int permission = PlayerPrivilegePermission(privilege, grant);
    return permission >= 0 && PlayerRights(actor, targetChannel, target, false).Has(permission);
}

bool TServerRules::MayActOnPlayer(const TActor& actor, const TChannelPlace& targetChannel, const TPlayerRecord& target,
                                  bool targetIsActor, int permission) const {
    return PlayerRights(actor, targetChannel, target, targetIsActor).Has(permission);
}

bool TServerRules::Outranks(const TActor& actor, const TPlayerRecord& target) noexcept {
    // True unless the target is a server admin and the actor is not.
    return !(target.PlayerPrivileges & ppServerAdmin) || (actor.PlayerPrivileges & ppServerAdmin);
}

bool TServerRules::MaySendText(const TActor& actor, const TChannelPlace* channel) const {
    // A null channel means a message to everyone, judged on server-wide rights.
    if (channel == nullptr) return ServerRights(actor).Has(pmTextEveryone);
    const bool own = channel->ChannelId == actor.ChannelId;
    // His own channel needs the own-channel right, any other the any-channel right, both without
    // flag rules.
    return ChannelRights(actor, *channel, false).Has(own ? pmTextOwnChannel : pmTextAnyChannel);
}

bool TServerRules::MayRegisterSelf(const TActor& actor) const {
    // An already registered actor is refused; otherwise ppCanRegister alone is enough.
    if (actor.PlayerPrivileges & ppRegistered) return false;
    return (actor.PlayerPrivileges & ppCanRegister) || ServerRights(actor).Has(pmRegisterSelf);
}

bool TServerRules::MayRegisterOthers(const TActor& actor, bool serverAdminAccount) const {
    const TPermissionSet set = ServerRights(actor);
    // Registering an administrator account also takes the right to grant server admin.
    return set.Has(pmRegisterPlayers) && (!serverAdminAccount || set.Has(pmGrantServerAdmin));
}

bool TServerRules::BanInForce(const TBanEntry& ban, std::int64_t nowUnixSeconds) noexcept {
    // Duration 0 never expires.
    if (ban.DurationMinutes == 0) return true;
    // Example: a ban since 1000 for 10 minutes holds while now is below 1600; the product is taken
    // in 64 bits.
    return nowUnixSeconds < ban.SinceUnixSeconds + std::int64_t{ban.DurationMinutes} * 60;
}

bool TServerRules::MaySpeak(const TActor& actor, const TChannelPlace& channel) noexcept {
    // Unmoderated governing flags let anyone speak; in a moderated tree server admin, or any one
    // of the five privilege bits the actor holds in his own channel, is enough.
    if (!(channel.GoverningFlags() & cfModerated)) return true;
    if (actor.PlayerPrivileges & ppServerAdmin) return true;
    return (actor.ChannelPrivileges & (pcpAdmin | pcpOperator | pcpVoiced | pcpAutoOperator | pcpAutoVoice)) != 0;
}

} // namespace qb::server
