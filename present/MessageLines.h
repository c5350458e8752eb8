#pragma once

// A message-log line as the presenter decides it: which text with which arguments, in which colour, bold or not.
// The texts themselves belong to the window, which shows them in the installed language; here they are ids.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace qb {

struct TLineColor {
    std::uint8_t Red = 0;
    std::uint8_t Green = 0;
    std::uint8_t Blue = 0;
    friend bool operator==(const TLineColor&, const TLineColor&) = default;
};

inline constexpr TLineColor LineBlack{0, 0, 0};
inline constexpr TLineColor LineRed{255, 0, 0};
inline constexpr TLineColor LineBlue{0, 0, 255};
inline constexpr TLineColor LineGreen{0, 128, 0};
inline constexpr TLineColor LineMaroon{128, 0, 0};

// A colour as the senders' toolkit stores it in a text message: red in the low byte.
constexpr TLineColor LineColorOfSender(std::uint32_t color) noexcept {
    return {static_cast<std::uint8_t>(color & 0xFF), static_cast<std::uint8_t>((color >> 8) & 0xFF),
            static_cast<std::uint8_t>((color >> 16) & 0xFF)};
}

// Every text the presenter and the information views can ask for. The window keeps one entry per id, in this order.
enum class TMessageId : int {
    Verbatim,                  // the first argument as it is (a server's welcome text)
    CommandRefused,            // the result text of the line's code
    ConnectingTo,              // server name
    ConnectionClosed,          //
    KickedFromServer,          // kicker, reason
    ConnectionTimedOut,        //
    ServerWentOffline,         //
    ChannelPasswordChanged,    // channel name
    RegistrationDone,          //
    PlayerEnteredChannel,      // nickname
    PlayerLeftChannel,         // nickname
    PlayerQuit,                // nickname
    PlayerKickedFromServer,    // nickname, kicker, reason
    PlayerTimedOut,            // nickname
    PlayerQuitServerOffline,   // nickname
    PlayerKickedFromChannel,   // nickname, reason
    PlayerKickedFromChannelBy, // nickname, kicker, reason
    PlayerKickedOutOfChannel,  // nickname, channel, reason
    OwnSwitchedChannel,        // channel name
    PlayerMovedBy,             // nickname, mover, channel name
    TextMessage,               // kind, sender, text
    TextKindServer,
    TextKindChannel,
    TextKindPlayer,
    TextKindOther,
    GrantChannelAdmin, // by, target
    GrantOperator,
    GrantVoice,
    GrantAutoOperator,
    GrantAutoVoice,
    RevokeChannelAdmin, // by, target
    RevokeOperator,
    RevokeVoice,
    RevokeAutoOperator,
    RevokeAutoVoice,
    OwnTargetOfGrant,  // "you" in a grant line
    OwnTargetOfRevoke, // "your" in a revoke line
    UnknownPrivilege,
    ServerAdminGranted,  // by
    ServerAdminRevoked,  // by
    CanRegisterGranted,  // by
    CanRegisterRevoked,  // by
    RegistrationRemoved, // by
    ChannelLockOn,       // by
    ChannelLockOff,      // by
    // The information panel's headings and words.
    InfoServer,
    InfoServerAddress,
    InfoVersion,
    InfoServerType,
    InfoPlatform,
    InfoWelcome,
    InfoChannel,
    InfoTopic,
    InfoChannelPlayers,
    InfoCodec,
    InfoDescription,
    InfoPlayer,
    InfoPlayerPrivileges,
    InfoChannelPrivileges,
    InfoPlayerFlags,
    InfoUnknown,
    InfoNone,
    PrivilegeServerAdmin,
    PrivilegeSticky,
    PrivilegeCanRegister,
    PrivilegeRegistered,
    PrivilegeChannelAdmin,
    PrivilegeAutoOperator,
    PrivilegeAutoVoice,
    PrivilegeOperator,
    PrivilegeVoice,
    FlagWantVoice,
    FlagNoWhisper,
    FlagAway,
    FlagInputMuted,
    FlagOutputMuted,
    FlagChannelCommander,
    WithReason, // text, reason
    TwoWords,   // first, second
    ServerLicenceFreeware,
    ServerLicenceCommercial,
    ServerKindClan,
    ServerKindPublic,
    ServerTypeUnknown,
    Count
};

// An argument: a text from the server or the user, or another of the window's texts.
using TMessageArg = std::variant<std::string, TMessageId>;

struct TMessageLine {
    TMessageId Id = TMessageId::Verbatim;
    std::vector<TMessageArg> Args;
    TLineColor Color;
    bool Bold = false;
    std::int32_t Code = 0; // CommandRefused only
    friend bool operator==(const TMessageLine&, const TMessageLine&) = default;
};

} // namespace qb
