/*
 * Non-virtual ISession helpers that copy ids from the session's lists into vectors, and compute
 * own permissions by handing the own identity and lists to free permission functions.
 */
#include "protocol/Session.h"

namespace qb {

std::vector<std::uint32_t> ISession::PlayerIds() {
    std::vector<std::uint32_t> ids;
    Players().ListIds(ids);
    return ids;
}

std::vector<std::uint32_t> ISession::ChannelIds() {
    std::vector<std::uint32_t> ids;
    Channels().ListIds(ids);
    return ids;
}

TPermissionSet ISession::ChannelPermissions(std::int32_t channelId, bool withoutChannelRules) {
    // The qb:: prefix calls the free function, not this member of the same name.
    return qb::ChannelPermissions(OwnIdentity(), Channels(), channelId, withoutChannelRules);
}

TPermissionSet ISession::PlayerPermissions(std::uint32_t playerId) {
    return qb::PlayerPermissions(OwnIdentity(), Channels(), Players(), playerId);
}

} // namespace qb
