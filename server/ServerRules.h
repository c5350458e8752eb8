#pragma once

// Who may do what on the server. Every permission decision of the server is made here, from the
// same permission sets the server sends to its clients.

#include "server/ServerConfig.h"
#include "state/PermissionSet.h"
#include "state/Records.h"

#include <array>

namespace qb::server {

class TServerRules {
public:
    explicit TServerRules(const std::array<TPermissionSet, 6>& roleSets) : FRoleSets(roleSets) {}

    // The union of the role sets that apply to `player` in `channelPrivileges` (its privileges in
    // the channel in question).
    TPermissionSet Effective(const TPlayerRecord& player, std::uint16_t channelPrivileges) const;
    bool Allowed(const TPlayerRecord& player, std::uint16_t channelPrivileges, int permission) const {
        return Effective(player, channelPrivileges).Has(permission);
    }

    // Whether `player` may enter a channel tree whose top-level channel has `topFlags` and
    // `topPassword`, giving `password`.
    bool MayJoin(const TPlayerRecord& player, std::uint16_t topFlags, const std::string& topPassword,
                 const std::string& password) const;
    // Anonymous players need the server password when one is set; registered players their own.
    static bool ServerPasswordAccepted(const TServerConfig& config, const std::string& password) {
        return config.ServerPassword.empty() || password == config.ServerPassword;
    }

    static constexpr int JoinWithoutPassword = 47;

private:
    std::array<TPermissionSet, 6> FRoleSets;
};

} // namespace qb::server
