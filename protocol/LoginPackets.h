#pragma once

// Bodies of the login handshake and of the scope notifications, built and parsed field by field.
// Both ends use them: the client builds LoginStep1 and LoginStep3 and parses the rest; the server
// stand-in does the opposite.

#include "protocol/Packet.h"
#include "state/PermissionSet.h"
#include "state/Records.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qb {

constexpr std::size_t LoginStep1Size = 180;
constexpr std::size_t LoginStep2Size = 436;
constexpr std::size_t LoginStep3Size = 120;
constexpr std::size_t LoginStep4MinSize = 28;
constexpr std::size_t LoginStep5Size = 468;
constexpr std::size_t LoginStep6MinSize = 280;
constexpr std::size_t PlayerEntrySize = 44;
constexpr std::size_t PlayersPerPacket = 10;
constexpr std::size_t NotifyPlayerEnteredScopeSize = 68;
constexpr std::size_t NotifyPlayerLeftScopeSize = 64;
constexpr std::size_t ChannelEntryMinSize = 19;
// Fixed fields and the three texts at their longest, terminators included.
constexpr std::size_t ChannelEntryMaxSize = 16 + ChannelNameArray + ChannelTopicArray + ChannelDescriptionArray;
// Largest LoginStep4 the server sends. The receiving transport hands a reassembly over before its last
// piece once it grows beyond MaxReassemblySize, and the rest then arrives as a LoginStep4 of its own that
// starts mid-entry; a quarter of that keeps every list whole with room to spare.
constexpr std::size_t LoginStep4MaxSize = MaxReassemblySize / 4;
static_assert(LoginStep4MinSize + ChannelEntryMaxSize <= LoginStep4MaxSize, "every entry fits a LoginStep4");

enum TLoginKind : std::uint8_t { lkAnonymous = 1, lkRegistered = 2 };

// LoginStep2 results as the server sends them.
enum TLoginResult : std::int32_t {
    lrAccepted = 1,
    lrBadLogin = -1,
    lrServerFull = -2,
    lrNoAnonymous = -3,
    lrNickInUse = -4,
    lrClientVersion = -5,
    lrBanned = -6,
    lrLoginInUse = -7,
};

// Reasons of NotifyPlayerLeftScope.
enum TLeaveReason : std::uint16_t {
    lrClosed = 1,
    lrKicked = 2,
    lrTimedOut = 3,
    lrServerOffline = 4,
};

struct TLoginStep1 {
    std::string ClientName;
    std::string OsName;
    std::array<std::uint16_t, 4> ClientVersion{};
    std::uint8_t AllowServerSideNick = 0;
    std::uint8_t LoginKind = lkAnonymous;
    std::string LoginName;
    std::string Password;
    std::string Nickname;
};

struct TLoginStep2 {
    std::string ServerName;
    std::string ServerPlatform;
    std::array<std::uint16_t, 4> ServerVersion{};
    std::int32_t LoginResult = 0;
    std::uint32_t AllowedCodecs = 0;
    std::uint16_t ServerType = 0;
    std::array<TPermissionSet, 6> Permissions{};
    std::uint32_t MaxUsers = 0;
    std::uint32_t ConnectionId = 0;
    std::uint32_t PlayerId = 0;
    std::string WelcomeText; // on refusal: the server's refusal text
};

struct TLoginStep3 {
    std::uint8_t Accepted = 1;
    std::string Channel;
    std::string SubChannel;
    std::string ChannelPassword;
    std::uint32_t DownloadLimit = 0; // kbit/s, 0 unlimited
};

struct TLoginStep6 {
    std::string HosterGfxUrl;
    std::string HosterLink;
};

struct TPlayerLeft {
    std::uint32_t PlayerId = 0;
    std::uint16_t Reason = lrClosed;
    std::uint32_t KickerId = 0;
    std::string ReasonText;
};

// Maintenance packets; header ids zero except where noted.
std::unique_ptr<TPacket> BuildLoginStep1(const TLoginStep1& body);
// False unless the packet is a 180-byte LoginStep1.
bool ParseLoginStep1(const TPacket& packet, TLoginStep1& body);
// The header carries the new connection's ids, so the reply is a well-formed maintenance packet.
std::unique_ptr<TPacket> BuildLoginStep2(const TLoginStep2& body);
// False unless the packet is a 436-byte LoginStep2. Permission sets are returned as sent.
bool ParseLoginStep2(const TPacket& packet, TLoginStep2& body);

// Commands; `playerId` is the receiving (server to client) or sending (client to server) player.
std::unique_ptr<TPacket> BuildLoginStep3(std::uint32_t playerId, const TLoginStep3& body);
bool ParseLoginStep3(const TPacket& packet, TLoginStep3& body);

// The channel entry: fixed fields then cstr(31) Name, cstr(257) Topic, cstr(4097) Description.
void WriteChannelEntry(TPacket& packet, const TChannelRecord& channel);
// Reads one entry within the remaining bytes; false (and nothing consumed) when a field or a text's
// terminator does not fit.
bool ReadChannelEntry(TByteReader& reader, TChannelRecord& channel);

std::unique_ptr<TPacket> BuildLoginStep4(std::uint32_t playerId, const std::vector<TChannelRecord>& channels);
// The channel list as LoginStep4 commands of whole entries, in list order, each at most LoginStep4MaxSize
// bytes; an empty list gives one packet that lists none.
std::vector<std::unique_ptr<TPacket>> BuildLoginStep4List(std::uint32_t playerId,
                                                          const std::vector<TChannelRecord>& channels);
// Entries parsed before a damaged one are returned; `complete` tells whether all ChannelCount parsed
// (and `failedIndex` names the first that did not).
std::vector<TChannelRecord> ParseLoginStep4(const TPacket& packet, bool& complete, std::size_t& failedIndex);

// The 44-byte player entry.
void WritePlayerEntry(MutableByteSpan bytes, std::size_t offset, const TPlayerRecord& player);
TPlayerRecord ReadPlayerEntry(ByteSpan bytes, std::size_t offset);

// Up to ten players in a 468-byte LoginStep5 (or NotifyPlayersInSwitchedChannel) packet.
std::unique_ptr<TPacket> BuildPlayerList(std::uint16_t type, std::uint32_t playerId,
                                         const std::vector<TPlayerRecord>& players);
// The used entries; an out-of-range count (0 or above 10) or a short packet yields none.
std::vector<TPlayerRecord> ParsePlayerList(const TPacket& packet);

std::unique_ptr<TPacket> BuildLoginStep6(std::uint32_t playerId, const TLoginStep6& body);
bool ParseLoginStep6(const TPacket& packet, TLoginStep6& body);

std::unique_ptr<TPacket> BuildPlayerEnteredScope(std::uint32_t playerId, const TPlayerRecord& player);
std::unique_ptr<TPacket> BuildPlayerLeftScope(std::uint32_t playerId, const TPlayerLeft& body);
bool ParsePlayerLeftScope(const TPacket& packet, TPlayerLeft& body);

} // namespace qb
