#pragma once

// What the information panel and the information dialogs show, without Qt: the panel's server, channel and
// player views as headings and values (text ids and the server's own texts), the connection dialog's address rule
// and the ban dialog's editing rule. The window writes the lines into its widgets in the installed language.

#include "present/MessageLines.h"
#include "protocol/CallbackRecords.h"
#include "protocol/Session.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qb {

enum class TInfoLineKind : std::uint8_t { Heading, Value, Spacer, Codec };

// One paragraph of the panel: a text id with its arguments (Verbatim: the argument as it is), or a codec's name
// by its number (the names belong to the sound library).
struct TInfoLine {
    TInfoLineKind Kind = TInfoLineKind::Spacer;
    TMessageId Id = TMessageId::Verbatim;
    std::vector<TMessageArg> Args;
    std::uint16_t Codec = 0;
    friend bool operator==(const TInfoLine&, const TInfoLine&) = default;
};

// A codec number no codec has: its name reads "unknown".
inline constexpr std::uint16_t UnknownCodec = 0xFFFF;

// Each view is empty while the session is not connected.
std::vector<TInfoLine> ServerView(ISession& session);
// A channel that is not (or no longer) listed shows as unknown.
std::vector<TInfoLine> ChannelView(ISession& session, std::int32_t channelId);
std::vector<TInfoLine> PlayerView(ISession& session, std::uint32_t playerId);

// The server's type as its licence and its kind (each "unknown" when no bit says).
struct TServerTypeWords {
    TMessageId Licence = TMessageId::ServerTypeUnknown;
    TMessageId Kind = TMessageId::ServerTypeUnknown;
    friend bool operator==(const TServerTypeWords&, const TServerTypeWords&) = default;
};
TServerTypeWords ServerTypeWords(std::uint16_t serverType);

// The player's address and port as the connection dialog shows it; nullopt (shown as hidden) unless the own player
// is a server admin.
std::optional<std::string> ConnectionAddress(const TCbPlayerConnectionInfo& info, bool ownIsServerAdmin);

// The permission to add and delete bans on the server.
inline constexpr int PermissionBanIp = 24;
bool MayEditBans(ISession& session);

} // namespace qb
