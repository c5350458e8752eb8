/*
 * Fake target for the remote command interpreter: it holds real channel and player lists, and
 * public fields that a test sets to fix the client state, own identity, privileges and server
 * info, which the getters return as they stand. Each action or request the interpreter makes is
 * written as one line of text to Calls rather than reaching a client, so a test compares Calls
 * with the lines it expects. Only the two mute actions change state, by flipping the own flags, so
 * a later OwnFlags read sees their effect.
 */
#pragma once

// A main window stand-in for the remote command interpreter: real channel and player lists, settable
// state and identity, and every action or request written to Calls as one line of text.

#include "remote/RemoteTarget.h"
#include "state/Flags.h"

#include <string>
#include <vector>

namespace qb::test {

// Fields are public so a test writes them directly before a command runs; nothing resets them
// between commands.
class TFakeRemoteTarget : public IRemoteTarget {
public:
    // Starts connected, so commands that need a connection pass unless a test sets another state.
    TClientState FState = clsConnected;
    TChannels FChannels;
    TPlayers FPlayers;
    TRemoteServerInfo FServerInfo;
    std::string FSpeakingText;
    std::uint32_t FOwnPlayerId = 0;
    std::int32_t FOwnChannelId = -1;
    std::int32_t FOwnChannelParent = -1;
    std::uint16_t FOwnFlags = 0;
    std::uint16_t FOwnPlayerPrivileges = 0;
    std::uint16_t FOwnChannelPrivileges = 0;
    bool FDisconnectEnabled = true;
    // One line per action or request, in call order; text arguments are wrapped in brackets so an
    // empty one still shows as "[]".
    std::vector<std::string> Calls;

    TClientState State() const override { return FState; }
    TChannels& Channels() override { return FChannels; }
    TPlayers& Players() override { return FPlayers; }
    TRemoteServerInfo ServerInfo() const override { return FServerInfo; }
    std::string SpeakingText() override { return FSpeakingText; }
    std::uint32_t OwnPlayerId() const override { return FOwnPlayerId; }
    std::int32_t OwnChannelId() const override { return FOwnChannelId; }
    std::int32_t OwnChannelParent() const override { return FOwnChannelParent; }
    std::uint16_t OwnFlags() const override { return FOwnFlags; }
    std::uint16_t OwnPlayerPrivileges() const override { return FOwnPlayerPrivileges; }
    std::uint16_t OwnChannelPrivileges() const override { return FOwnChannelPrivileges; }

    // Tries the connect record first, then the disconnect record; any other record kind is logged
    // as "Post ?", so an unexpected post still shows up in Calls.
    void PostCallback(const TCallbackRecord& record) override {
        if (auto connect = ReadCallbackRecord<TCbRemoteConnect>(record))
            Calls.push_back("Post RemoteConnect " + connect->Url);
        else if (ReadCallbackRecord<TCbRemoteDisconnect>(record))
            Calls.push_back("Post RemoteDisconnect");
        else
            Calls.push_back("Post ?");
    }
    bool DisconnectEnabled() const override { return FDisconnectEnabled; }
    void Quit() override { Calls.push_back("Quit"); }
    void BringToForeground() override { Calls.push_back("Foreground"); }
    // The mute actions toggle the own flag, as the main window's do through the client.
    void ExecuteAction(TMainAction action) override {
        switch (action) {
        case acpfInputMuted:
            // XOR toggles the bit, so running the action twice restores it: flags 0 become
            // pfInputMuted, then 0 again.
            FOwnFlags ^= pfInputMuted;
            Calls.push_back("Action acpfInputMuted");
            break;
        case acpfOutputMuted:
            FOwnFlags ^= pfOutputMuted;
            Calls.push_back("Action acpfOutputMuted");
            break;
        default:
            // Other actions are logged by their numeric enum value and change no state.
            Calls.push_back("Action " + std::to_string(static_cast<int>(action)));
        }
    }

    void SwitchChannel(std::uint32_t channelId, const std::string& password) override {
        Calls.push_back("SwitchChannel " + std::to_string(channelId) + " [" + password + "]");
    }
    void ChangePlayerFlags(std::uint16_t flags) override {
        Calls.push_back("ChangePlayerFlags " + std::to_string(flags));
    }
    void RequestVoice(const std::string& reason) override { Calls.push_back("RequestVoice [" + reason + "]"); }
    // action and privilege are uint8_t, so std::to_string logs them as numbers, not as characters.
    void ChangeChannelPrivilege(std::uint32_t playerId, std::uint8_t action, std::uint8_t privilege) override {
        Calls.push_back("ChangeChannelPrivilege " + std::to_string(playerId) + " " + std::to_string(action) + " " +
                        std::to_string(privilege));
    }
    void KickPlayerFromServer(std::uint32_t playerId, const std::string& reason) override {
        Calls.push_back("KickPlayerFromServer " + std::to_string(playerId) + " [" + reason + "]");
    }
    void KickPlayerFromChannel(std::uint32_t playerId, const std::string& reason) override {
        Calls.push_back("KickPlayerFromChannel " + std::to_string(playerId) + " [" + reason + "]");
    }
    void SendTextMessage(const std::string& text, std::uint32_t color, std::uint8_t kind,
                         std::uint32_t targetId) override {
        Calls.push_back("SendTextMessage [" + text + "] " + std::to_string(color) + " " + std::to_string(kind) + " " +
                        std::to_string(targetId));
    }
};

} // namespace qb::test
