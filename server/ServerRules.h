#pragma once

// Who may do what on the server. Every permission decision of the server is made here, from the
// same permission sets the server sends to its clients, reduced the way clients reduce them, so
// that an action a client offers is one the server grants. docs/SERVER.md ("Permission rules")
// describes the rules in words. Plain values; any thread.

#include "server/ServerState.h"
#include "state/PermissionSet.h"
#include "state/Records.h"

#include <array>
#include <cstdint>
#include <string>

namespace qb::server {

// The permission numbers the server checks.
enum TPermission : int {
    pmBanIp = 24,
    pmMovePlayers = 25,
    pmJoinRegistered = 33,
    pmCreateRegistered = 34,
    pmCreateUnregistered = 35,
    pmCreateDefault = 36,
    pmCreateSubChannel = 37,
    pmCreateModerated = 38,
    pmDeleteChannel = 39,
    pmEditName = 40,
    pmEditPassword = 41,
    pmEditTopic = 42,
    pmEditDescription = 43,
    pmEditOrder = 44,
    pmEditMaxUsers = 45,
    pmEditCodec = 46,
    pmJoinWithoutPassword = 47,
    pmGrantServerAdmin = 49,
    pmRevokeServerAdmin = 56,
    pmRegisterPlayers = 63,
    pmDeleteRegistrations = 64,
    pmRegisterSelf = 65,
    pmTextEveryone = 73,
    pmTextOwnChannel = 74,
    pmTextAnyChannel = 75,
    pmTextPlayer = 76,
    pmKickFromServer = 77,
    pmKickFromChannel = 78,
    pmChannelCommander = 79,
};

// The acting player as the rules see him: his privileges and where he stands.
struct TActor {
    std::uint16_t PlayerPrivileges = 0;  // TPlayerPrivilege bits
    std::uint16_t ChannelPrivileges = 0; // TChannelPrivilege bits in his own channel
    std::uint32_t ChannelId = NoId;
    std::int32_t ChannelParent = -1; // -1 when his channel is top-level
};

// A channel as the rules see it. A sub-channel is governed by its parent's flags.
struct TChannelPlace {
    std::uint32_t ChannelId = NoId;
    std::int32_t ParentId = -1;
    std::uint16_t Flags = 0;
    std::uint16_t ParentFlags = 0; // only for a sub-channel
    bool IsTopLevel() const noexcept { return ParentId == -1; }
    std::uint16_t GoverningFlags() const noexcept { return IsTopLevel() ? Flags : ParentFlags; }
};

class TServerRules {
public:
    // The sets are stored reduced by the per-role masks clients apply on receipt.
    explicit TServerRules(const std::array<TPermissionSet, 6>& roleSets);

    // The union of the role sets that apply to `player` in `channelPrivileges` (its privileges in
    // the channel in question).
    TPermissionSet Effective(const TPlayerRecord& player, std::uint16_t channelPrivileges) const;
    bool Allowed(const TPlayerRecord& player, std::uint16_t channelPrivileges, int permission) const {
        return Effective(player, channelPrivileges).Has(permission);
    }

    // Server-wide rights: the actor's roles including those of his own channel.
    TPermissionSet ServerRights(const TActor& actor) const;
    // Rights in `channel`: his channel roles count when the channel is his own or a sub-channel of
    // his channel or of his channel's parent. `withChannelRules` applies the channel's flags.
    TPermissionSet ChannelRights(const TActor& actor, const TChannelPlace& channel, bool withChannelRules) const;
    // Rights for actions on `target` (standing in `targetChannel`), without the grants of privileges
    // it holds and the revocations of those it lacks.
    TPermissionSet PlayerRights(const TActor& actor, const TChannelPlace& targetChannel, const TPlayerRecord& target,
                                bool targetIsActor) const;

    // Creating a channel with `flags`: under `parent` (a sub-channel) or top-level (parent null).
    bool MayCreateChannel(const TActor& actor, std::uint16_t flags, const TChannelPlace* parent) const;
    // Changing the flags of `channel` from `oldFlags` to `newFlags` (cfPassword excluded).
    bool MayChangeFlags(const TActor& actor, const TChannelPlace& channel, std::uint16_t oldFlags,
                        std::uint16_t newFlags) const;
    // One of the channel edits (pmEditName ... pmEditCodec) or pmDeleteChannel.
    bool MayEditChannel(const TActor& actor, const TChannelPlace& channel, int permission) const;
    // Entering a channel tree: registered trees need pmJoinRegistered (the default channel does not).
    bool MayEnter(const TActor& actor, const TChannelPlace& channel) const;
    // Whether `player` may enter a channel tree whose top-level channel has `topFlags` and
    // `topPassword`, giving `password`.
    bool MayJoin(const TPlayerRecord& player, std::uint16_t topFlags, const std::string& topPassword,
                 const std::string& password) const;

    // Privilege changes; `privilege` is the bit number of the request, `grant` tells grant from revoke.
    bool MayChangeChannelPrivilege(const TActor& actor, const TChannelPlace& targetChannel, const TPlayerRecord& target,
                                   std::uint8_t privilege, bool grant) const;
    bool MayChangePlayerPrivilege(const TActor& actor, const TChannelPlace& targetChannel, const TPlayerRecord& target,
                                  std::uint8_t privilege, bool grant) const;
    // Grant and revoke permission numbers of a privilege bit; -1 for a bit without one.
    static int ChannelPrivilegePermission(std::uint8_t privilege, bool grant) noexcept;
    static int PlayerPrivilegePermission(std::uint8_t privilege, bool grant) noexcept;

    // Kicks, bans, moves and player text messages act on a player (pmKickFromServer, pmKickFromChannel,
    // pmBanIp, pmTextPlayer).
    bool MayActOnPlayer(const TActor& actor, const TChannelPlace& targetChannel, const TPlayerRecord& target,
                        bool targetIsActor, int permission) const;
    // Only a server administrator may kick, ban or move a server administrator.
    static bool Outranks(const TActor& actor, const TPlayerRecord& target) noexcept;
    bool MayMovePlayers(const TActor& actor) const { return ServerRights(actor).Has(pmMovePlayers); }

    // Text messages to everyone (channel null) or to a channel.
    bool MaySendText(const TActor& actor, const TChannelPlace* channel) const;
    // Registration of oneself, and of others (an administrator account needs pmGrantServerAdmin too).
    bool MayRegisterSelf(const TActor& actor) const;
    bool MayRegisterOthers(const TActor& actor, bool serverAdminAccount) const;
    // The ban list and IP bans.
    bool MayManageBans(const TActor& actor) const { return ServerRights(actor).Has(pmBanIp); }
    // The address, port and login name in a connection report: one's own, or with the right to ban.
    bool MaySeeAddress(const TActor& actor, bool targetIsActor) const { return targetIsActor || MayManageBans(actor); }
    // Setting pfChannelCommander in one's own flags.
    bool MayBeCommander(const TActor& actor) const { return ServerRights(actor).Has(pmChannelCommander); }

    // Voice in a moderated channel (the parent's flags decide for a sub-channel) needs a channel
    // privilege there or server administration, the same test clients make before they send.
    static bool MaySpeak(const TActor& actor, const TChannelPlace& channel) noexcept;
    // Voice must be coded with the speaker's channel codec: listeners set their decoders by it.
    static bool VoiceCodecAccepted(std::uint8_t codec, std::uint16_t channelCodec) noexcept {
        return codec == channelCodec;
    }

    // Anonymous players need the server password when one is set; registered players their own.
    static bool ServerPasswordAccepted(const TServerConfig& config, const std::string& password) {
        return config.ServerPassword.empty() || password == config.ServerPassword;
    }
    // Whether a ban still holds at `nowUnixSeconds` (duration 0: for ever).
    static bool BanInForce(const TBanEntry& ban, std::int64_t nowUnixSeconds) noexcept;

    static constexpr int JoinWithoutPassword = pmJoinWithoutPassword;

private:
    std::array<TPermissionSet, 6> FRoleSets;
};

} // namespace qb::server
