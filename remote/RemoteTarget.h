#pragma once

// What the remote command interpreter needs of the program: the client's state and lists, the own
// identity, the server's fields, and the main window's actions and requests. The desktop main window
// and the headless client implement it; tests use a fake.
//
// Threading: called only on the user-interface thread (the interpreter's thread). The lists take
// their own locks; SpeakingText takes the client's voice lock.

#include "input/KeyActionTarget.h"
#include "protocol/CallbackRecords.h"
#include "protocol/Client.h"
#include "state/Channels.h"
#include "state/Players.h"

#include <cstdint>
#include <string>

namespace qb {

using TRemoteServerInfo = TSessionServerInfo;

class IRemoteTarget {
public:
    virtual ~IRemoteTarget() = default;

    // Client state and lists. The lists stay owned by the target.
    virtual TClientState State() const = 0;
    virtual TChannels& Channels() = 0;
    virtual TPlayers& Players() = 0;
    virtual TRemoteServerInfo ServerInfo() const = 0;
    // The speaking players' ids in list order, each followed by ";" (TClient::SpeakingText).
    virtual std::string SpeakingText() = 0;

    // Own identity.
    virtual std::uint32_t OwnPlayerId() const = 0;
    virtual std::int32_t OwnChannelId() const = 0;          // -1 while unknown
    virtual std::int32_t OwnChannelParent() const = 0;      // -1 for a top-level own channel
    virtual std::uint16_t OwnFlags() const = 0;             // TPlayerFlag bits
    virtual std::uint16_t OwnPlayerPrivileges() const = 0;  // TPlayerPrivilege bits
    virtual std::uint16_t OwnChannelPrivileges() const = 0; // TChannelPrivilege bits in the own channel

    // Main window.
    // Hands a callback record to the main window's queue (a copy is kept); it is handled later.
    virtual void PostCallback(const TCallbackRecord& record) = 0;
    virtual bool DisconnectEnabled() const = 0;
    // As the user's close command.
    virtual void Quit() = 0;
    // Restores the window, makes it the foreground window and posts it an empty message.
    virtual void BringToForeground() = 0;
    // Runs an own-flag action as its menu entry does (the mute setters among them).
    virtual void ExecuteAction(TMainAction action) = 0;

    // Requests to the server (queued only).
    virtual void SwitchChannel(std::uint32_t channelId, const std::string& password) = 0;
    virtual void ChangePlayerFlags(std::uint16_t flags) = 0;
    virtual void RequestVoice(const std::string& reason) = 0;
    virtual void ChangeChannelPrivilege(std::uint32_t playerId, std::uint8_t action, std::uint8_t privilege) = 0;
    virtual void KickPlayerFromServer(std::uint32_t playerId, const std::string& reason) = 0;
    virtual void KickPlayerFromChannel(std::uint32_t playerId, const std::string& reason) = 0;
    virtual void SendTextMessage(const std::string& text, std::uint32_t color, std::uint8_t kind,
                                 std::uint32_t targetId) = 0;
};

} // namespace qb
