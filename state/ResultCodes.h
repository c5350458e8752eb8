/*
 * Declares every result code as a signed 32-bit constant, along with the one function that gives
 * each code its display text. Zero means success. A single positive value, rcNeedRegistered,
 * stands apart from the negative codes. The negative codes fall into number bands: connect and
 * login failures in the tens, server refusals from -100 down, permission refusals from -1000 down,
 * and locally raised codes at -1900 and -2000. ResultText in ResultCodes.cpp holds the matching
 * texts, keyed by these exact values, so renumbering a constant moves its message with it.
 */
#pragma once

// Result codes of the client's operations and of refused requests, and the texts shown for them.

#include <cstdint>
#include <string>
#include <string_view>

namespace qb {

// Our own web address, appended to the messages that send the user to the maker's site.
inline constexpr std::string_view MakerWebAddress = "https://quillback.example.org";

// No message is tied to this code, so ResultText returns an empty string for it.
inline constexpr std::int32_t rcSuccess = 0;
// This is the only positive code, so a check for failure that looks only at negative values will
// miss it.
inline constexpr std::int32_t rcNeedRegistered = 1002;
// Connecting and logging in.
inline constexpr std::int32_t rcConnectionTimedOut = -10;
// The connect and login band runs from -10 to -23 with no gaps.
inline constexpr std::int32_t rcNoAnswer = -11;
inline constexpr std::int32_t rcWrongPassword = -12;
inline constexpr std::int32_t rcServerFull = -13;
inline constexpr std::int32_t rcHostNotResolved = -14;
inline constexpr std::int32_t rcPortClosed = -15;
inline constexpr std::int32_t rcProtocolError = -16;
inline constexpr std::int32_t rcAnonymousRefused = -17;
inline constexpr std::int32_t rcClientVersionUnsupported = -18;
inline constexpr std::int32_t rcServerVersionUnsupported = -19;
inline constexpr std::int32_t rcConnectionReset = -20;
inline constexpr std::int32_t rcBadLogin = -21;
inline constexpr std::int32_t rcAddressBanned = -22;
inline constexpr std::int32_t rcLoginInUse = -23;
// This code stands alone, below the login band and above the refusal band.
inline constexpr std::int32_t rcInternalError = -50;
// Refusals sent by the server.
inline constexpr std::int32_t rcPlayerIdUnknown = -100;
inline constexpr std::int32_t rcPlayerNameUnknown = -101;
inline constexpr std::int32_t rcChannelIdUnknown = -102;
inline constexpr std::int32_t rcParentChannelUnknown = -103;
inline constexpr std::int32_t rcCodecError = -104;
inline constexpr std::int32_t rcCodecNotSupported = -105;
inline constexpr std::int32_t rcPlayerNotConnected = -106;
inline constexpr std::int32_t rcPointlessRequest = -107;
inline constexpr std::int32_t rcInvalidCodec = -108;
inline constexpr std::int32_t rcChannelNotEmpty = -109;
inline constexpr std::int32_t rcChannelHasPassword = -110;
inline constexpr std::int32_t rcWrongChannelPassword = -111;
inline constexpr std::int32_t rcChannelCodecUnsupported = -112;
inline constexpr std::int32_t rcChannelFull = -113;
inline constexpr std::int32_t rcChannelExists = -114;
inline constexpr std::int32_t rcChannelNotHierarchical = -115;
inline constexpr std::int32_t rcNicknameInUse = -116;
inline constexpr std::int32_t rcDefaultChannelUndeletable = -117;
inline constexpr std::int32_t rcFlagHasSubChannels = -118;
inline constexpr std::int32_t rcChannelAlreadySet = -119;
inline constexpr std::int32_t rcSubChannelPassword = -120;
inline constexpr std::int32_t rcSubChannelLimit = -121;
// Between -121 and -130, and again between -131 and -140, no values are assigned, so the refusal
// band has gaps.
inline constexpr std::int32_t rcModeratedChannel = -130;
inline constexpr std::int32_t rcPrivilegeAlreadyHeld = -131;
inline constexpr std::int32_t rcRegistrationNotAllowed = -140;
inline constexpr std::int32_t rcLoginNameTaken = -141;
inline constexpr std::int32_t rcRegistrationWrongPassword = -142;
inline constexpr std::int32_t rcAlreadyRegistered = -143;
// The permission band has no -1002, and it is split into sub-ranges: "need" from -1000 to -1009,
// "already" from -1020 to -1024, and "not" from -1030 to -1036.
inline constexpr std::int32_t rcNeedServerAdmin = -1000;
inline constexpr std::int32_t rcNeedChannelAdmin = -1001;
inline constexpr std::int32_t rcNeedOperatorForVoice = -1003;
inline constexpr std::int32_t rcNeedOperatorForPrivileges = -1004;
inline constexpr std::int32_t rcNeedOperatorForSound = -1005;
inline constexpr std::int32_t rcNeedOperatorForDeop = -1006;
inline constexpr std::int32_t rcNeedAdminOrOperator = -1007;
inline constexpr std::int32_t rcNeedServerOrChannelAdmin = -1008;
inline constexpr std::int32_t rcInsufficientPermission = -1009;
inline constexpr std::int32_t rcAlreadyServerAdmin = -1020;
inline constexpr std::int32_t rcAlreadyChannelAdmin = -1021;
inline constexpr std::int32_t rcAlreadyChannelOperator = -1022;
inline constexpr std::int32_t rcAlreadyVoiced = -1023;
inline constexpr std::int32_t rcRegistrationAlreadyAllowed = -1024;
inline constexpr std::int32_t rcNotServerAdmin = -1030;
inline constexpr std::int32_t rcNotChannelAdmin = -1031;
inline constexpr std::int32_t rcNotChannelOperator = -1032;
inline constexpr std::int32_t rcMayNotSpeakYet = -1033;
inline constexpr std::int32_t rcRegistrationNotAllowedYet = -1034;
inline constexpr std::int32_t rcNotRegistered = -1035;
inline constexpr std::int32_t rcInheritedRights = -1036;
// Local to other parts of the program.
inline constexpr std::int32_t rcRecordingTooLong = -1900;
// When ResultText builds the text for this code, MakerWebAddress is appended to it.
inline constexpr std::int32_t rcServerBlacklisted = -2000;

// The message shown for `code`; empty for a code without one (0 included).
std::string ResultText(std::int32_t code);

} // namespace qb
