#pragma once

// What a callback record means for the user, given the session's state: message-log lines, event sounds, and what
// the window must do beyond its tree (remember the own channel, reconnect, ask for a password). The window applies
// the result to its widgets; nothing here knows a widget.

#include "present/EventSounds.h"
#include "present/MessageLines.h"
#include "protocol/CallbackRecords.h"
#include "protocol/Session.h"
#include "state/Records.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qb {

// The state a record is presented against, read once per record.
struct TSessionView {
    TClientState State = clsIdle;
    std::uint32_t OwnPlayerId = 0;
    std::int32_t OwnChannelId = -1;
    std::uint16_t OwnFlags = 0;
    std::uint16_t OwnPlayerPrivileges = 0;
    std::uint16_t OwnChannelPrivileges = 0;
    // The lists; empty functions find nothing.
    std::function<bool(std::uint32_t playerId, TPlayerRecord& out)> FindPlayer;
    std::function<bool(std::uint32_t channelId, TChannelRecord& out)> FindChannel;
    // What the window adds: the login's first lists are arriving, the window is closing, a connection is wanted,
    // the current connection reconnects by itself.
    bool Initializing = false;
    bool Closing = false;
    bool ConnectPending = false;
    bool ReconnectPending = false;
    bool AutoReconnect = false;
    // The own voice comes back from the client's own loop: its speaking is not shown again.
    bool LoopbackActive = false;
};

// What the window adds to the session's state (see TSessionView).
struct TWindowFlags {
    bool Initializing = false;
    bool Closing = false;
    bool ConnectPending = false;
    bool ReconnectPending = false;
    bool AutoReconnect = false;
};

// The session's state at this moment with the window's flags. The loopback is read only when asked: it takes the
// voice engine's lock.
TSessionView MakeSessionView(ISession& session, const TWindowFlags& flags, bool readLoopback = false);

// A refused channel switch to ask again for: the channel, and the channel whose password counts (its top-level
// parent for a subchannel).
struct TPasswordQuestion {
    std::uint32_t ChannelId = 0;
    std::string PasswordChannelName;
    friend bool operator==(const TPasswordQuestion&, const TPasswordQuestion&) = default;
};

// What follows a connection's end: nothing, the reconnect dialog, or the connection that was waiting for it.
enum class TAfterClose { Nothing, AskReconnect, Connect };

// A player's speaking mark: looked for in the tree, and changed there when Show.
struct TSpeakingMark {
    std::uint32_t PlayerId = 0;
    bool Speaking = false;
    bool Show = false;
    friend bool operator==(const TSpeakingMark&, const TSpeakingMark&) = default;
};

struct TPresentation {
    // The tree: a player's node made anew, a channel's text renewed, a speaking mark.
    std::optional<TPlayerRecord> PlayerNode;
    std::optional<TChannelRecord> ChannelText;
    std::optional<TSpeakingMark> Speaking;
    // The own player started or stopped speaking.
    std::optional<bool> OwnSpeaking;
    std::vector<TMessageLine> Lines;
    std::vector<TEventSound> Sounds;
    // The own player is in another channel: remember it for a reconnect, and the own actions change.
    bool OwnChannelChanged = false;
    // The own player's actions may open or close: its channel changed.
    bool OwnActionsChanged = false;
    // The reconnect dialog is due once the connection has closed.
    bool ReconnectPending = false;
    std::optional<TPasswordQuestion> AskPassword;
    TAfterClose AfterClose = TAfterClose::Nothing;
    friend bool operator==(const TPresentation&, const TPresentation&) = default;
};

TPresentation Present(const TCbClose& record, const TSessionView& session);
TPresentation Present(const TCbConnecting& record, const TSessionView& session);
TPresentation Present(const TCbCommandReply& record, const TSessionView& session);
TPresentation Present(const TCbNewPlayer& record, const TSessionView& session);
TPresentation Present(const TCbDeletePlayer& record, const TSessionView& session);
TPresentation Present(const TCbPlayerSwitchChannel& record, const TSessionView& session);
TPresentation Present(const TCbPlayerMovedToChannel& record, const TSessionView& session);
TPresentation Present(const TCbPlayerFlagsChanged& record, const TSessionView& session);
TPresentation Present(const TCbChannelPrivilegeChanged& record, const TSessionView& session);
TPresentation Present(const TCbPlayerPrivilegeChanged& record, const TSessionView& session);
TPresentation Present(const TCbTextMessage& record, const TSessionView& session);
TPresentation Present(const TCbChannelPasswordChanged& record, const TSessionView& session);
TPresentation Present(const TCbAdminRegisterOk& record, const TSessionView& session);
TPresentation Present(const TCbChannelChanged& record, const TSessionView& session);
TPresentation Present(const TCbSpeakStartStop& record, const TSessionView& session);
TPresentation Present(const TCbClosed& record, const TSessionView& session);

} // namespace qb
