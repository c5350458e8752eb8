#pragma once

// The remote command interpreter: one command text from the shared-memory channel in, one reply text
// out. Replies use "\r" (13) as line separator and are at most RemoteReplyCapacity characters.
//
// Threading: user-interface thread only, like the target it drives. It keeps no state between
// commands besides the registered target.

#include "protocol/Session.h"
#include "remote/SessionHost.h"
#include "state/Records.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qb {

// The size of the shared-memory block a reply travels in.
constexpr std::size_t RemoteReplyCapacity = 65535;

enum TRemoteError : int {
    reNotConnected = -1,
    reNotInteger = -2,
    reUnknownCommand = -3,
    rePermissionDenied = -4,
    reNotReady = -5,
    reParameterExpected = -6,
    reParameterInvalid = -7,
    reChannelNotFound = -20,
    reParentNotFound = -21,
    reNotInChannel = -22,
    reNotModerated = -23,
    rePlayerNotFound = -40,
};

// "ERROR <code> <text>"; an unlisted code gets an empty text.
std::string ErrorReply(int code);

// Set texts: member names in the listed order joined by commas; "none" for an empty set (the player
// privileges always name ppRegistered or ppUnregistered).
std::string ChannelPrivilegesText(std::uint16_t privileges);
std::string PlayerPrivilegesText(std::uint16_t privileges);
std::string PlayerFlagsText(std::uint16_t flags);
std::string ChannelFlagsText(std::uint16_t flags);
std::string ServerTypeText(std::uint16_t type);

// "id parent players codec flags name\r" and "id channel chanprivs playerprivs flags nickname\r".
std::string ChannelLine(const TChannelRecord& channel, int playerCount);
std::string PlayerLine(const TPlayerRecord& player);

// The reply to one command; a null session or host (no main window yet) gives the error -5.
std::string ExecuteRemoteCommand(ISession* session, ISessionHost* host, std::string_view text);

// Holds the target the main window registers at the end of its creation; not owned.
class TRemoteCommandInterpreter {
public:
    void SetTarget(ISession* session, ISessionHost* host) noexcept {
        FSession = session;
        FHost = host;
    }
    std::string Execute(std::string_view text) const { return ExecuteRemoteCommand(FSession, FHost, text); }

private:
    ISession* FSession = nullptr;
    ISessionHost* FHost = nullptr;
};

} // namespace qb
