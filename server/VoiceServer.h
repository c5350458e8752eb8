#pragma once

// The voice server stand-in: the peer the client talks to, built on the same transport. It keeps
// the channels and the logged-in players, performs the login from the server's side, answers
// every request of its players and reports players that leave or fall silent.
//
// Threads: Start() runs a read thread (socket -> transport), a write thread (transport -> socket)
// and an event thread (delivered packets -> handlers). Handlers run on the event thread only;
// FStateLock guards the channels, players and state against Stop() and Reload() on other threads.

#include "platform/Clock.h"
#include "platform/UdpSocket.h"
#include "protocol/CustomPacketBuffer.h"
#include "protocol/LoginPackets.h"
#include "protocol/Notifications.h"
#include "server/ServerRules.h"
#include "server/ServerState.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace qb::server {

struct TServerChannel {
    TChannelRecord Record;
    std::string Password;
};

struct TServerPlayer {
    TPlayerRecord Record;
    std::uint32_t ConnectionId = 0;
    TNetAddress Peer;
    std::string LoginName; // empty: anonymous
    std::array<std::uint16_t, 4> ClientVersion{};
    std::string ClientPlatform;
    bool InChannel = false; // LoginStep3 has placed the player
    std::uint16_t NextPacketNumber = 0; // of the next voice packet relayed from this player
};

class TVoiceServer {
public:
    using TLogSink = std::function<void(const std::string&)>;

    static constexpr std::array<std::uint16_t, 4> ServerVersion = DefaultServerVersion;

    TVoiceServer(TServerConfig config, TServerState state, const IClock& clock, TLogSink log);
    ~TVoiceServer();
    TVoiceServer(const TVoiceServer&) = delete;
    TVoiceServer& operator=(const TVoiceServer&) = delete;

    // Binds the configured address and starts the threads. ESocketError when the address is taken.
    void Start();
    // Announces reason 4 (server went offline) to every player, waits up to `graceMs` for the
    // announcements to be acknowledged, then stops the threads.
    void Stop(std::int64_t graceMs = 1000);
    TNetAddress LocalAddress() const { return FSocket.LocalAddress(); }

    // The transport-facing core, for tests that drive the server without sockets.
    TCustomPacketBuffer& Buffer() noexcept { return FBuffer; }
    void HandleEvent(TIncomingEvent& event);

    // Snapshots for tests and the log.
    std::vector<TServerPlayer> Players();
    std::vector<TServerChannel> Channels();

    // Takes over a new configuration's server properties, accounts and permission sets (the listen
    // address, the channels and the state file stay) and announces them to every player. Any thread.
    void Reload(TServerConfig config);

private:
    // One row per command type a client may send: the dispatch table (server/ServerRequests.cpp).
    struct THandler {
        std::uint16_t Type;
        const char* Name;
        std::size_t MinSize;
        void (TVoiceServer::*Handle)(TServerPlayer& player, TPacket& packet);
    };
    static std::span<const THandler> RequestHandlers();

    void ReadLoop();
    void WriteLoop();
    void EventLoop();

    void OnLoginStep1(TPacket& packet);
    void OnLoginStep3(TServerPlayer& player, TPacket& packet);
    void OnLogout(TServerPlayer& player, TPacket& packet);

    // ---- Request handlers (server/ServerRequests.cpp) ----

    // What the server counts per logged-in player for the connection report. Commands only:
    // acknowledgements, pings and resends are the transport's business.
    struct TSession {
        std::int64_t SinceMs = 0;
        std::int64_t LastActiveMs = 0;
        std::uint32_t PacketsSent = 0, BytesSent = 0;
        std::uint32_t PacketsReceived = 0, BytesReceived = 0;
    };
    // How a player comes to change channels; it picks the notification the others get.
    enum class TRelocation { Switch, Kick, Move };

    void OnCreateChannel(TServerPlayer& player, TPacket& packet);
    void OnChangeChannelPassword(TServerPlayer& player, TPacket& packet);
    void OnChangeChannelFlagsCodec(TServerPlayer& player, TPacket& packet);
    void OnChangeChannelName(TServerPlayer& player, TPacket& packet);
    void OnChangeChannelTopic(TServerPlayer& player, TPacket& packet);
    void OnChangeChannelDescription(TServerPlayer& player, TPacket& packet);
    void OnDeleteChannel(TServerPlayer& player, TPacket& packet);
    void OnChangeChannelMaxUsers(TServerPlayer& player, TPacket& packet);
    void OnChangeChannelOrder(TServerPlayer& player, TPacket& packet);
    void OnKickPlayerFromServer(TServerPlayer& player, TPacket& packet);
    void OnKickPlayerFromChannel(TServerPlayer& player, TPacket& packet);
    void OnSwitchChannel(TServerPlayer& player, TPacket& packet);
    void OnChangePlayerFlags(TServerPlayer& player, TPacket& packet);
    void OnRequestVoice(TServerPlayer& player, TPacket& packet);
    void OnChangeChannelPrivilege(TServerPlayer& player, TPacket& packet);
    void OnChangePlayerPrivilege(TServerPlayer& player, TPacket& packet);
    void OnRegisterPlayer(TServerPlayer& player, TPacket& packet);
    void OnAdminRegisterPlayer(TServerPlayer& player, TPacket& packet);
    void OnMutePlayer(TServerPlayer& player, TPacket& packet);
    void OnAddIpBan(TServerPlayer& player, TPacket& packet);
    void OnBanPlayer(TServerPlayer& player, TPacket& packet);
    void OnDeleteIpBan(TServerPlayer& player, TPacket& packet);
    void OnMovePlayer(TServerPlayer& player, TPacket& packet);
    void OnSetDownloadBandwidth(TServerPlayer& player, TPacket& packet);
    void OnRequestPlayerConnectionInfo(TServerPlayer& player, TPacket& packet);
    void OnRequestServerInfo(TServerPlayer& player, TPacket& packet);
    void OnRequestBanList(TServerPlayer& player, TPacket& packet);
    void OnSendTextMessage(TServerPlayer& player, TPacket& packet);

    // An error reply to `player` for the refused `command`.
    void RefuseRequest(const TServerPlayer& player, std::uint16_t command, std::int32_t result,
                       std::int32_t extra = ErrorExtraAbsent);
    void Malformed(const TServerPlayer& player, const char* request);
    TActor ActorOf(const TServerPlayer& player) const;
    TChannelPlace PlaceOf(const TServerChannel& channel) const;
    TServerChannel* MutableChannel(std::uint32_t id);
    TServerPlayer* FindPlayer(std::uint32_t id);
    std::size_t PlayersIn(std::uint32_t channelId) const;
    // Channels whose players see each other on a public server: the same channel or one family.
    bool SameScope(std::uint32_t a, std::uint32_t b) const;
    // Whether `viewer` sees a player standing in `channelId`.
    bool SeesAt(const TServerPlayer& viewer, std::uint32_t channelId) const;
    bool NameTaken(const std::string& name, std::int32_t parentId, std::uint32_t except) const;
    // Channel changes go to every placed player: all of them hold the whole channel tree.
    void ToEveryone(const std::function<std::unique_ptr<TPacket>(std::uint32_t receiver)>& build);
    // Player changes go to the players that see `subject` (the subject included).
    void ToViewersOf(const TServerPlayer& subject,
                     const std::function<std::unique_ptr<TPacket>(std::uint32_t receiver)>& build);
    std::uint16_t PrivilegesIn(std::uint32_t playerId, std::uint32_t channelId);
    void SetChannelPrivileges(TServerPlayer& player, std::uint16_t privileges);
    void Relocate(TServerPlayer& player, std::uint32_t toChannelId, TRelocation how, std::uint32_t actorId,
                  const std::string& reason);
    // Tells the players that saw `gone` that it left, then forgets its traces.
    void AnnounceDeparture(const TServerPlayer& gone, std::uint16_t reason, std::uint32_t kickerId,
                           const std::string& text);
    void KickFromServer(std::uint32_t targetId, std::uint32_t kickerId, const std::string& reason);
    // An unregistered channel goes once nobody is in it or in its sub-channels.
    void RemoveIfAbandoned(std::uint32_t channelId);
    void RemoveChannel(std::uint32_t channelId, std::uint32_t byPlayerId);
    void ChangeFlags(TServerChannel& channel, std::uint16_t flags, std::uint16_t codec, std::uint32_t byPlayerId);
    void RestoreRegisteredChannels();
    void SaveState();
    bool AccountExists(const std::string& loginName) const;
    TAccountConfig* StoredAccount(const std::string& loginName);
    void OnPlayerPlaced(const TServerPlayer& player);
    void CountSent(const TPacket& packet);
    void CountReceived(std::uint32_t playerId, const TPacket& packet);
    std::int64_t NowUnixSeconds() const;

    // ---- Voice relay (server/ServerVoice.cpp) ----

    // Relays a voice packet of `speaker` to the other players of his channel, or with a whisper
    // list to its targets. Drops it when he may not speak or uses another codec than his channel.
    void OnVoice(TServerPlayer& speaker, const TPacket& packet);
    // Whether `listener` gets `speaker`'s voice; `targets` holds the 5-byte entries of a whisper list.
    bool HearsVoice(const TServerPlayer& listener, const TServerPlayer& speaker, bool whispered,
                    ByteSpan targets) const;

    std::map<std::uint32_t, TSession> FSessions;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint16_t> FChannelPrivileges; // (player, channel)
    std::set<std::pair<std::uint32_t, std::uint32_t>> FMutes;                            // (by, muted)
    std::set<std::uint32_t> FStoredChannels; // registered channels kept in the state file
    std::uint32_t FNextChannelId = 1;
    std::int64_t FStartedMs = 0;
    std::int64_t FStartedUnixSeconds = 0;
    std::uint64_t FTotalLogins = 0;

    // ---- Login and shared helpers (server/VoiceServer.cpp) ----

    std::int32_t CheckLogin(const TLoginStep1& login, const TNetAddress& peer, std::string& nickname,
                            std::uint16_t& privileges, std::string& refusal);
    void Refuse(const TNetAddress& peer, std::int32_t result, const std::string& text);
    const TServerChannel* PlaceOnLogin(const TServerPlayer& player, const TLoginStep3& step3);
    const TServerChannel* FindChannel(std::uint32_t id) const;
    const TServerChannel* TopOf(const TServerChannel& channel) const;
    const TServerChannel* DefaultChannel() const;
    bool Sees(const TServerPlayer& viewer, const TServerPlayer& other) const;
    void SendLoginData(TServerPlayer& player);
    // Hands held-back login data to the transport while each player's reliable queue has room for it.
    void ReleaseLoginData();
    // Removes the player and its connection and tells the others (reason of NotifyPlayerLeftScope).
    void DropPlayer(std::uint32_t playerId, std::uint16_t reason, std::uint32_t kickerId, const std::string& text);
    void Send(std::unique_ptr<TPacket> packet);
    void Log(const std::string& line);
    std::string Describe(const TServerPlayer& player) const;

    TServerConfig FConfig;
    TServerState FState;
    const IClock& FClock;
    TLogSink FLog;
    TServerRules FRules;
    TCustomPacketBuffer FBuffer;
    TUdpSocket FSocket;

    std::mutex FStateLock; // guards FChannels, FPlayers, FNextPlayerId
    std::vector<TServerChannel> FChannels;
    std::map<std::uint32_t, TServerPlayer> FPlayers;
    std::uint32_t FNextPlayerId = 1;
    std::mt19937 FRandom;
    // Commands for players whose login data is not yet all with the transport, in order; guarded by
    // FStateLock. At most LoginQueueBudget pieces wait in a player's reliable queue: the transport reports a
    // connection with more than MaxWaitingCommands as overloaded.
    static constexpr std::int32_t LoginQueueBudget = TCustomPacketBuffer::MaxWaitingCommands / 2;
    std::map<std::uint32_t, std::deque<std::unique_ptr<TPacket>>> FLoginBacklog;
    std::atomic<bool> FLoginBacklogged{false}; // FLoginBacklog holds something; read without the lock

    std::atomic<bool> FRunning{false};
    std::thread FReadThread, FWriteThread, FEventThread;
};

// Channels of a configuration as records with ids from 1 and resolved parents.
std::vector<TServerChannel> BuildChannels(const TServerConfig& config);

} // namespace qb::server
