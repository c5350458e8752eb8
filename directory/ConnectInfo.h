#pragma once

// The parameters of one connection (where to, under which name, which channel) and their fixed
// 695-byte stored form, kept byte for byte in configuration sections for bookmarks, the quick
// connection and the current connection.

#include "base/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qb {

constexpr std::size_t ConnectInfoSize = 695;
constexpr std::uint16_t DefaultServerPort = 8767;

// Capacities of the text fields in bytes; the stored form is a length byte and that many bytes.
constexpr std::size_t ConnectInfoLongCapacity = 255; // label, address
constexpr std::size_t ConnectInfoNameCapacity = 29;  // nickname, login, passwords, channels

// Offsets of the stored form.
constexpr std::size_t ConnectInfoLabelOffset = 0;
constexpr std::size_t ConnectInfoAddressOffset = 256;
constexpr std::size_t ConnectInfoNicknameOffset = 512;
constexpr std::size_t ConnectInfoLoginNameOffset = 542;
constexpr std::size_t ConnectInfoPasswordOffset = 572;
constexpr std::size_t ConnectInfoChannelOffset = 602;
constexpr std::size_t ConnectInfoSubChannelOffset = 632;
constexpr std::size_t ConnectInfoChannelPasswordOffset = 662;
constexpr std::size_t ConnectInfoAnonymousOffset = 692;
constexpr std::size_t ConnectInfoServerMayAssignNicknameOffset = 693;
constexpr std::size_t ConnectInfoAutoReconnectOffset = 694;

// A default-constructed record is the valid empty record: no address, registered login, no flags.
struct TConnectInfo {
    std::string Label;      // bookmark name, "Quick Connect", "Serverlist" or empty; up to 255 bytes
    std::string Address;    // host, optionally ":" and the UDP port; up to 255 bytes
    std::string Nickname;   // up to 29 bytes each from here on
    std::string LoginName;  // registered login
    std::string Password;   // the login's password, or the server password for an anonymous login
    std::string Channel;    // channel to enter
    std::string SubChannel; // subchannel to enter
    std::string ChannelPassword;
    bool Anonymous = false; // anonymous (true) or registered login
    bool ServerMayAssignNickname = false;
    bool AutoReconnect = false; // after a time-out or server shutdown

    friend bool operator==(const TConnectInfo&, const TConnectInfo&) = default;
};

// Cuts every text to its field's capacity in the peers' code page, whole characters only. Whoever fills
// a record calls this, so the record equals its stored form read back.
void CutToCapacities(TConnectInfo& info);

// Writes the 695-byte form: each text as a length byte and its characters with the bytes past the
// length zero (texts are cut as by CutToCapacities), each flag as one byte 0 or 1. On too little
// room the writer fails and nothing is written.
bool WriteConnectInfo(TByteWriter& writer, const TConnectInfo& info);

// Reads the 695-byte form. A length byte above its field's capacity is cut to the capacity; a flag
// byte other than 0 reads as set. On too few bytes the reader fails, nothing is consumed and the
// result is the empty record. A record written by WriteConnectInfo reads back equal, and one read
// from well-formed bytes writes back byte-identical.
TConnectInfo ReadConnectInfo(TByteReader& reader);

// Splits a server address at its first ":" into host and port. Without ":" the port is 8767. A port
// text that is not a decimal number in 1..65535 is refused: the result is false and `error` holds
// "<address> has an invalid port (<port text>)".
// An IPv6 literal has colons of its own, so it is written in brackets as in URLs: "[::1]:8767" or
// "[::1]"; the host is then the text between the brackets, and anything after "]" other than
// ":port" is refused as a port text. Without a closing bracket the first-colon rule applies.
// On refusal `host` and `port` are left as they were.
bool SplitConnectAddress(std::string_view address, std::string& host, std::uint16_t& port, std::string& error);

} // namespace qb
