#pragma once

// A session with a voice server as the rest of the program sees it: state, own identity, the lists,
// the server's fields and the requests. TClient is the real one; the hot-key engine, the remote
// interpreter and the headless client's commands know only this. What only the program around it has
// (quitting, the foreground, its menu's state) is ISessionHost (remote/SessionHost.h).
//
// Threading: as TClient's (Client.h). The lists take their own locks; SpeakingText takes the voice
// engine's lock.

#include "protocol/CallbackRecords.h"
#include "protocol/Requests.h"
#include "state/Channels.h"
#include "state/Permissions.h"
#include "state/Players.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

enum TClientState : std::uint8_t {
    clsIdle = 0,
    clsLoggingIn = 1,
    clsConnected = 2,
    clsClosing = 3,
};

// A session that has a server to leave: it is logging in or connected.
constexpr bool LoggingInOrConnected(TClientState state) noexcept {
    return state == clsLoggingIn || state == clsConnected;
}

struct TOpenRequest {
    std::string Host;
    std::uint16_t Port = 8767;
    std::string Nickname;
    std::string LoginName;
    std::string Password;
    bool Anonymous = true;
    bool AllowServerSideNick = false;
    std::string Channel;
    std::string SubChannel;
    std::string ChannelPassword;
};

// A whisper target list in its wire form (see TWhisperTarget in Client.h).
using TWhisperTargets = std::vector<std::uint8_t>;

// The server's fields as the login and later notifications left them.
struct TSessionServerInfo {
    std::string ServerName;
    std::string WelcomeText;
    std::string ServerVersion; // "%d.%d.%d.%d"
    std::string ServerPlatform;
    std::string ServerAddress;
    std::string ServerHostAndPort;
    std::uint16_t ServerType = 0; // TServerType bits
    std::uint32_t MaxUsers = 0;
    std::uint32_t AllowedCodecs = 0;
};

class ISession {
public:
    virtual ~ISession() = default;

    // Connects and logs in; 0 or a negative result code.
    virtual std::int32_t Open(const TOpenRequest& request, std::string& errorText) = 0;
    virtual void Disconnect() = 0;

    // State and lists. The lists stay owned by the session.
    virtual TClientState State() const = 0;
    virtual TChannels& Channels() = 0;
    virtual TPlayers& Players() = 0;
    virtual TSessionServerInfo ServerInfo() const = 0;
    // The speaking players' ids in list order, each followed by ";".
    virtual std::string SpeakingText() = 0;
    // The sender of the last whispered voice packet, -1 before anyone whispered.
    virtual std::int32_t LastWhisperer() const = 0;

    // Own identity.
    virtual std::uint32_t OwnPlayerId() const = 0;
    virtual std::int32_t OwnChannelId() const = 0;          // -1 while unknown
    virtual std::int32_t OwnChannelParent() const = 0;      // -1 for a top-level own channel
    virtual std::uint16_t OwnFlags() const = 0;             // TPlayerFlag bits
    virtual std::uint16_t OwnPlayerPrivileges() const = 0;  // TPlayerPrivilege bits
    virtual std::uint16_t OwnChannelPrivileges() const = 0; // TChannelPrivilege bits in the own channel
    // The own identity with the server's permission sets, read at once.
    virtual TOwnIdentity OwnIdentity() const = 0;
    // Whether the own player may give a channel this codec: the server allows it and this program speaks it.
    virtual bool CodecAllowed(std::uint16_t codec) const = 0;

    // The own permissions in a channel (-1: the server's own rules), or on a player.
    TPermissionSet ChannelPermissions(std::int32_t channelId, bool withoutChannelRules);
    TPermissionSet PlayerPermissions(std::uint32_t playerId);

    // Whether the player's voice is heard right now.
    virtual bool IsSpeaking(std::int32_t playerId) = 0;
    // The own voice comes back from the session's own loop (the sound test), not from the server.
    virtual bool LoopbackActive() = 0;

    // Lookups in the lists; channel names are looked up from the own channel's family outwards.
    bool GetChannel(std::uint32_t channelId, TChannelRecord& record) { return Channels().Get(channelId, record); }
    bool GetPlayer(std::uint32_t playerId, TPlayerRecord& record) { return Players().Get(playerId, record); }
    bool FindPlayerByName(std::string_view name, std::uint32_t& playerId) {
        return Players().FindByName(name, playerId);
    }
    bool FindChannelByName(std::string_view name, std::uint32_t& channelId) {
        return Channels().FindByName(name, OwnChannelParent(), OwnChannelId(), channelId);
    }
    std::vector<std::uint32_t> PlayerIds();  // list order
    std::vector<std::uint32_t> ChannelIds(); // list order

    // Push-to-talk and whisper keys (the hot-key engine's thread).
    virtual void SetPushToTalkKey(bool down) = 0;
    // Takes the list; an empty list means none.
    virtual void SetWhisper(TWhisperTargets targets, bool active) = 0;

    // Queues a record for the program's handler, through the same sink as the session's own records
    // (a copy is kept); false when nothing took it.
    virtual bool PostRecord(const TCallbackRecord& record) = 0;

    // Requests to the server. Each is queued; the answer, if any, arrives as a callback record.
    virtual void SwitchChannel(std::uint32_t channelId, const std::string& password) = 0;
    virtual void ChangePlayerFlags(std::uint16_t flags) = 0;
    virtual void RequestVoice(const std::string& reason) = 0;
    virtual void ChangeChannelPrivilege(std::uint32_t playerId, std::uint8_t action, std::uint8_t privilege) = 0;
    virtual void KickPlayerFromServer(std::uint32_t playerId, const std::string& reason) = 0;
    virtual void KickPlayerFromChannel(std::uint32_t playerId, const std::string& reason) = 0;
    virtual void SendTextMessage(const std::string& text, std::uint32_t color, std::uint8_t kind,
                                 std::uint32_t targetId) = 0;
    virtual void MovePlayer(std::uint32_t playerId, std::uint32_t channelId) = 0;
    virtual void BanPlayer(std::uint32_t playerId, std::uint16_t minutes, const std::string& reason) = 0;
    virtual void CreateChannel(const TCreateChannelRequest& request) = 0;
    virtual void DeleteChannel(std::uint32_t channelId) = 0;
    virtual void ChangeChannelTopic(std::uint32_t channelId, const std::string& topic) = 0;
    virtual void ChangeChannelPassword(std::uint32_t channelId, const std::string& password) = 0;
    virtual void ChangeChannelFlagsCodec(std::uint32_t channelId, std::uint16_t flags, std::uint16_t codec) = 0;
    virtual void ChangeChannelName(std::uint32_t channelId, const std::string& name) = 0;
    virtual void ChangeChannelDescription(std::uint32_t channelId, const std::string& description) = 0;
    virtual void ChangeChannelMaxUsers(std::uint32_t channelId, std::uint16_t maxUsers) = 0;
    virtual void ChangeChannelOrder(std::uint32_t channelId, std::uint16_t order) = 0;
    virtual void ChangePlayerPrivilege(std::uint32_t playerId, std::uint8_t action, std::uint8_t privilege) = 0;
    virtual void RegisterPlayer(const std::string& loginName, const std::string& password) = 0;
    virtual void AdminRegisterPlayer(const std::string& loginName, const std::string& password, bool serverAdmin) = 0;
    virtual void MutePlayer(std::uint32_t playerId, bool mute) = 0;
    virtual void AddIpBan(const std::string& ip, std::uint16_t minutes) = 0;
    virtual void DeleteIpBan(const std::string& ip) = 0;
    virtual void RequestPlayerConnectionInfo(std::uint32_t playerId) = 0;
    virtual void RequestServerInfo() = 0;
    virtual void RequestBanList() = 0;
};

} // namespace qb
