#pragma once

// Carries out the headless client's commands: resolves player and channel names to ids through the
// client's lists, makes the request, and prints what the command itself has to say (lists, help,
// "error: ..." lines). The server's answers arrive later as callback records, printed elsewhere.
//
// Threading: main thread only, like the client's requests.

#include "app/CliCommands.h"
#include "protocol/Client.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

// What the session needs of a client; TClientCliAdapter forwards to a TClient.
class ICliClient {
public:
    virtual ~ICliClient() = default;

    virtual bool FindPlayerByName(std::string_view name, std::uint32_t& playerId) = 0;
    virtual bool FindChannelByName(std::string_view name, std::uint32_t& channelId) = 0;
    virtual bool GetPlayer(std::uint32_t playerId, TPlayerRecord& record) = 0;
    virtual bool GetChannel(std::uint32_t channelId, TChannelRecord& record) = 0;
    virtual std::vector<std::uint32_t> PlayerIds() = 0;  // list order
    virtual std::vector<std::uint32_t> ChannelIds() = 0; // list order
    virtual std::uint32_t OwnPlayerId() = 0;
    virtual std::int32_t OwnChannelId() = 0;
    virtual std::uint16_t OwnFlags() = 0;

    virtual void SwitchChannel(std::uint32_t channelId, const std::string& password) = 0;
    virtual void SendTextMessage(const std::string& text, std::uint8_t kind, std::uint32_t targetId) = 0;
    virtual void ChangePlayerFlags(std::uint16_t flags) = 0;
    virtual void RequestVoice(const std::string& text) = 0;
    virtual void KickPlayerFromServer(std::uint32_t playerId, const std::string& reason) = 0;
    virtual void KickPlayerFromChannel(std::uint32_t playerId, const std::string& reason) = 0;
    virtual void MovePlayer(std::uint32_t playerId, std::uint32_t channelId) = 0;
    virtual void BanPlayer(std::uint32_t playerId, std::uint16_t minutes, const std::string& reason) = 0;
    virtual void CreateChannel(const TCreateChannelRequest& request) = 0;
    virtual void DeleteChannel(std::uint32_t channelId) = 0;
    virtual void ChangeChannelTopic(std::uint32_t channelId, const std::string& topic) = 0;
    virtual void RegisterPlayer(const std::string& loginName, const std::string& password) = 0;
    virtual void RequestPlayerConnectionInfo(std::uint32_t playerId) = 0;
    virtual void RequestServerInfo() = 0;
    virtual void RequestBanList() = 0;
};

// Forwards to a client it does not own. Texts are sent in colour 0.
class TClientCliAdapter final : public ICliClient {
public:
    explicit TClientCliAdapter(TClient& client) : FClient(client) {}

    bool FindPlayerByName(std::string_view name, std::uint32_t& playerId) override;
    bool FindChannelByName(std::string_view name, std::uint32_t& channelId) override;
    bool GetPlayer(std::uint32_t playerId, TPlayerRecord& record) override;
    bool GetChannel(std::uint32_t channelId, TChannelRecord& record) override;
    std::vector<std::uint32_t> PlayerIds() override;
    std::vector<std::uint32_t> ChannelIds() override;
    std::uint32_t OwnPlayerId() override;
    std::int32_t OwnChannelId() override;
    std::uint16_t OwnFlags() override;

    void SwitchChannel(std::uint32_t channelId, const std::string& password) override;
    void SendTextMessage(const std::string& text, std::uint8_t kind, std::uint32_t targetId) override;
    void ChangePlayerFlags(std::uint16_t flags) override;
    void RequestVoice(const std::string& text) override;
    void KickPlayerFromServer(std::uint32_t playerId, const std::string& reason) override;
    void KickPlayerFromChannel(std::uint32_t playerId, const std::string& reason) override;
    void MovePlayer(std::uint32_t playerId, std::uint32_t channelId) override;
    void BanPlayer(std::uint32_t playerId, std::uint16_t minutes, const std::string& reason) override;
    void CreateChannel(const TCreateChannelRequest& request) override;
    void DeleteChannel(std::uint32_t channelId) override;
    void ChangeChannelTopic(std::uint32_t channelId, const std::string& topic) override;
    void RegisterPlayer(const std::string& loginName, const std::string& password) override;
    void RequestPlayerConnectionInfo(std::uint32_t playerId) override;
    void RequestServerInfo() override;
    void RequestBanList() override;

private:
    TClient& FClient;
};

enum class TCliAction : std::uint8_t {
    Continue,
    Quit, // quit or disconnect: the caller disconnects and ends
};

class TCliSession {
public:
    using TLineOut = std::function<void(const std::string& line)>;

    // Keeps references to both; they must outlive the session.
    TCliSession(ICliClient& client, TLineOut out) : FClient(client), FOut(std::move(out)) {}

    TCliAction Execute(const TCliCommand& command);
    TCliAction ExecuteLine(std::string_view line) { return Execute(ParseCliCommand(line)); }

private:
    // A numeric text names the player or channel with that id when the list has it; otherwise the
    // text is looked up as a name; a numeric text without a match is passed on for the server to
    // judge (the client need not know every player). False (with an error line) otherwise.
    bool ResolvePlayer(const std::string& text, std::uint32_t& playerId);
    bool ResolveChannel(const std::string& text, std::uint32_t& channelId);
    void ChangeOwnFlag(std::uint16_t flag, bool on);
    void CreateChannel(const TCliCommand& command);
    void ListPlayers();
    void ListChannels();
    void Error(const std::string& text);

    ICliClient& FClient;
    TLineOut FOut;
};

} // namespace qb
