#include "server/ServerRules.h"

#include "state/Flags.h"

namespace qb::server {

TPermissionSet TServerRules::Effective(const TPlayerRecord& player, std::uint16_t channelPrivileges) const {
    TPermissionSet set;
    if (player.PlayerPrivileges & ppServerAdmin) set.Union(FRoleSets[0]);
    if (channelPrivileges & pcpAdmin) set.Union(FRoleSets[1]);
    if (channelPrivileges & pcpOperator) set.Union(FRoleSets[2]);
    if (channelPrivileges & pcpVoiced) set.Union(FRoleSets[3]);
    set.Union((player.PlayerPrivileges & ppRegistered) ? FRoleSets[4] : FRoleSets[5]);
    return set;
}

bool TServerRules::MayJoin(const TPlayerRecord& player, std::uint16_t topFlags, const std::string& topPassword,
                           const std::string& password) const {
    if (!(topFlags & cfPassword) || topPassword.empty()) return true;
    if (Allowed(player, 0, JoinWithoutPassword)) return true;
    return password == topPassword;
}

} // namespace qb::server
