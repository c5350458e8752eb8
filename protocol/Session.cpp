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

} // namespace qb
