#pragma once

// Remote control of the headless client: other programs of the user drive it through the command channel
// (docs/REMOTE.md), the way they drive the desktop client.
//
// Threading: commands arrive on the channel's thread; the client's operations lock what they touch. Quit
// and the posted records reach the main loop through the callbacks it gives.

#include "protocol/Client.h"
#include "remote/RemoteTarget.h"

#include <functional>

namespace qb {

class TCliRemoteTarget final : public IRemoteTarget {
public:
    // `post` queues a record for the main loop (which prints it and acts on it); `quit` asks the loop to end.
    TCliRemoteTarget(TClient& client, std::function<void(const TCallbackRecord&)> post, std::function<void()> quit)
        : FClient(client), FPost(std::move(post)), FQuit(std::move(quit)) {}

    TClientState State() const override { return FClient.State(); }
    TChannels& Channels() override { return FClient.Channels(); }
    TPlayers& Players() override { return FClient.Players(); }
    TRemoteServerInfo ServerInfo() const override;
    std::string SpeakingText() override { return FClient.SpeakingText(); }
    std::uint32_t OwnPlayerId() const override { return FClient.OwnPlayerId(); }
    std::int32_t OwnChannelId() const override { return FClient.OwnChannelId(); }
    std::int32_t OwnChannelParent() const override { return FClient.OwnChannelParent(); }
    std::uint16_t OwnFlags() const override { return FClient.OwnFlags(); }
    std::uint16_t OwnPlayerPrivileges() const override { return FClient.OwnIdentity().OwnPlayerPrivileges; }
    std::uint16_t OwnChannelPrivileges() const override { return FClient.OwnIdentity().OwnChannelPrivileges; }
    void PostCallback(const TCallbackRecord& record) override { FPost(record); }
    bool DisconnectEnabled() const override { return FClient.State() != clsIdle; }
    void Quit() override { FQuit(); }
    void BringToForeground() override {} // no window
    void ExecuteAction(TMainAction action) override;
    void SwitchChannel(std::uint32_t channelId, const std::string& password) override {
        FClient.SwitchChannel(channelId, password);
    }
    void ChangePlayerFlags(std::uint16_t flags) override { FClient.ChangePlayerFlags(flags); }
    void RequestVoice(const std::string& reason) override { FClient.RequestVoice(reason); }
    void ChangeChannelPrivilege(std::uint32_t playerId, std::uint8_t action, std::uint8_t privilege) override {
        FClient.ChangeChannelPrivilege(playerId, action, privilege);
    }
    void KickPlayerFromServer(std::uint32_t playerId, const std::string& reason) override {
        FClient.KickPlayerFromServer(playerId, reason);
    }
    void KickPlayerFromChannel(std::uint32_t playerId, const std::string& reason) override {
        FClient.KickPlayerFromChannel(playerId, reason);
    }
    void SendTextMessage(const std::string& text, std::uint32_t color, std::uint8_t kind,
                         std::uint32_t targetId) override {
        FClient.SendTextMessage(text, color, kind, targetId);
    }

private:
    TClient& FClient;
    std::function<void(const TCallbackRecord&)> FPost;
    std::function<void()> FQuit;
};

} // namespace qb
