#pragma once

// The voice server stand-in: the peer the client talks to, built on the same transport. It keeps
// the channels and the logged-in players, performs the login from the server's side, answers
// logouts and reports players that leave or fall silent.
//
// Threads: Start() runs a read thread (socket -> transport), a write thread (transport -> socket)
// and an event thread (delivered packets -> handlers). Handlers run on the event thread only;
// FStateLock guards the channels and players against Stop() on the caller's thread.

#include "platform/Clock.h"
#include "platform/UdpSocket.h"
#include "protocol/CustomPacketBuffer.h"
#include "protocol/LoginPackets.h"
#include "server/ServerConfig.h"
#include "server/ServerRules.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <random>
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
};

class TVoiceServer {
public:
    using TLogSink = std::function<void(const std::string&)>;

    static constexpr std::array<std::uint16_t, 4> ServerVersion{2, 0, 24, 1};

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

    std::int32_t CheckLogin(const TLoginStep1& login, const TNetAddress& peer, std::string& nickname,
                            std::uint16_t& privileges, std::string& refusal);
    void Refuse(const TNetAddress& peer, std::int32_t result, const std::string& text);
    const TServerChannel* PlaceOnLogin(const TServerPlayer& player, const TLoginStep3& step3);
    const TServerChannel* FindChannel(std::uint32_t id) const;
    const TServerChannel* TopOf(const TServerChannel& channel) const;
    const TServerChannel* DefaultChannel() const;
    bool Sees(const TServerPlayer& viewer, const TServerPlayer& other) const;
    void SendLoginData(TServerPlayer& player);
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

    std::atomic<bool> FRunning{false};
    std::thread FReadThread, FWriteThread, FEventThread;
};

// Channels of a configuration as records with ids from 1 and resolved parents.
std::vector<TServerChannel> BuildChannels(const TServerConfig& config);

} // namespace qb::server
