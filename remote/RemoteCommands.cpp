/*
 * Interprets text commands from a remote-control channel. ExecuteRemoteCommand splits the text at
 * the first space into a command word and a parameter, builds a TInterpreter around the session
 * and host, and lets it find the word in a fixed table. Each handler checks connection state,
 * parses ids or names, and either posts a request through ISession or ISessionHost or formats a
 * reply. Replies are "OK\r" followed by '\r'-terminated lines, or "ERROR <code> <text>". The free
 * functions turn flag sets, records and the server type into the text those lines use.
 */
#include "remote/RemoteCommands.h"

#include "base/WireText.h"
#include "protocol/Client.h"
#include "state/Flags.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

namespace qb {

namespace {

// Links a flag bit to the name used both in replies and, for SetPlayerFlags, as the word searched
// for in a parameter.
struct TNamedBit {
    std::uint16_t Bit;
    const char* Name;
};

// Table order is the order in which the names appear in a comma list.
constexpr std::array<TNamedBit, 5> ChannelPrivilegeNames{{{pcpAdmin, "pcpAdmin"},
                                                          {pcpOperator, "pcpOperator"},
                                                          {pcpAutoOperator, "pcpAutoOperator"},
                                                          {pcpVoiced, "pcpVoiced"},
                                                          {pcpAutoVoice, "pcpAutoVoice"}}};
constexpr std::array<TNamedBit, 7> PlayerFlagNames{{{pfChannelCommander, "pfChannelCommander"},
                                                    {pfWantVoice, "pfWantVoice"},
                                                    {pfNoWhisper, "pfNoWhisper"},
                                                    {pfAway, "pfAway"},
                                                    {pfInputMuted, "pfInputMuted"},
                                                    {pfOutputMuted, "pfOutputMuted"},
                                                    {pfRecording, "pfRecording"}}};
constexpr std::array<TNamedBit, 5> ChannelFlagNames{{{cfUnregistered, "cfUnregistered"},
                                                     {cfModerated, "cfModerated"},
                                                     {cfPassword, "cfPassword"},
                                                     {cfHierarchical, "cfHierarchical"},
                                                     {cfDefault, "cfDefault"}}};

// Joins the names of set bits in table order, separated by commas; bits without a table entry are
// ignored. For example, pcpAdmin|pcpVoiced gives "pcpAdmin,pcpVoiced", and no matching bit gives
// "none".
template <std::size_t N> std::string SetText(std::uint16_t bits, const std::array<TNamedBit, N>& names) {
    std::string text;
    for (const TNamedBit& name : names)
        if (bits & name.Bit) {
            text += name.Name;
            text += ',';
        }
    if (text.empty()) return "none";
    // Drops the trailing comma left by the last name.
    text.pop_back();
    return text;
}

// The first call only measures; the second writes into a string of exactly that length, and
// size()+1 lets snprintf put its terminator in the string's own terminating slot.
template <class... TArgs> std::string Format(const char* format, TArgs... args) {
    int length = std::snprintf(nullptr, 0, format, args...);
    std::string text(static_cast<std::size_t>(length), '\0');
    std::snprintf(text.data(), text.size() + 1, format, args...);
    return text;
}

// The whole text as a signed 32-bit decimal number.
std::optional<std::int32_t> ToInteger(std::string_view text) {
    // One leading '+' is stripped because from_chars does not accept it; "+42" gives 42, "-7"
    // gives -7.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // Empty text, a lone "+" and a doubled "++42" are refused here.
    if (text.empty() || text.front() == '+') return std::nullopt;
    std::int32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed, so "12ab" fails; values outside the int32 range fail with
    // result_out_of_range.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Splits at the first occurrence of `separator`; the second part is empty (and `found` false) without it.
std::pair<std::string_view, std::string_view> SplitAt(std::string_view text, char separator, bool* found = nullptr) {
    // Only the first separator splits; later separators stay in the second part, so reasons and
    // message texts may contain spaces.
    std::size_t at = text.find(separator);
    if (found) *found = at != std::string_view::npos;
    if (at == std::string_view::npos) return {text, {}};
    return {text.substr(0, at), text.substr(at + 1)};
}

// Returns an owning copy of the prefix that CutToCapacity allows for maxBytes.
std::string Cut(std::string_view text, std::size_t maxBytes) {
    return std::string(CutToCapacity(text, maxBytes));
}

// Appends `line` unless the reply would then exceed the block; false once it stops.
bool AppendLine(std::string& reply, const std::string& line) {
    // The check comes before the append, so a line that would cross the capacity is dropped whole
    // and the reply stays unchanged.
    if (reply.size() + line.size() > RemoteReplyCapacity) return false;
    reply += line;
    return true;
}

// Option word that makes the channel-info commands also list the channel's players.
constexpr std::string_view PlayersTooOption = "GET_PLAYERS_TOO";

// Built anew for each command in ExecuteRemoteCommand; it only holds the two references and keeps
// no state between commands.
class TInterpreter {
public:
    TInterpreter(ISession& session, ISessionHost& host) : FSession(session), FHost(host) {}

    std::string Run(std::string_view word, std::string_view param) {
        struct TCommand {
            std::string_view Word;
            std::string (TInterpreter::*Run)(std::string_view);
        };
        // Lookup is a linear scan with an exact, case-sensitive match on the word; any word not
        // listed gets reUnknownCommand.
        static constexpr std::array<TCommand, 24> Commands{{
            {"CONNECT", &TInterpreter::Connect},
            {"DISCONNECT", &TInterpreter::Disconnect},
            {"QUIT", &TInterpreter::Quit},
            {"FOREGROUND", &TInterpreter::Foreground},
            {"SWITCH_CHANNEL_NAME", &TInterpreter::SwitchChannelName},
            {"SWITCH_CHANNEL_ID", &TInterpreter::SwitchChannelId},
            {"GET_VERSION", &TInterpreter::GetVersion},
            {"GET_SERVER_INFO", &TInterpreter::GetServerInfo},
            {"GET_USER_INFO", &TInterpreter::GetUserInfo},
            {"GET_CHANNEL_INFO_ID", &TInterpreter::GetChannelInfoId},
            {"GET_CHANNEL_INFO_NAME", &TInterpreter::GetChannelInfoName},
            {"GET_PLAYER_INFO_ID", &TInterpreter::GetPlayerInfoId},
            {"GET_PLAYER_INFO_NAME", &TInterpreter::GetPlayerInfoName},
            {"GET_CHANNELS", &TInterpreter::GetChannels},
            {"GET_PLAYERS", &TInterpreter::GetPlayers},
            {"GET_SPEAKERS", &TInterpreter::GetSpeakers},
            {"SET_PLAYER_FLAGS", &TInterpreter::SetPlayerFlags},
            {"SET_WANT_VOICE_REASON", &TInterpreter::SetWantVoiceReason},
            {"SET_OPERATOR", &TInterpreter::SetOperator},
            {"SET_VOICE", &TInterpreter::SetVoice},
            {"KICK_PLAYER_FROM_SERVER", &TInterpreter::KickPlayerFromServer},
            {"KICK_PLAYER_FROM_CHANNEL", &TInterpreter::KickPlayerFromChannel},
            {"SEND_TEXT_MESSAGE_TO_CHANNEL", &TInterpreter::SendTextMessageToChannel},
            {"SEND_TEXT_MESSAGE", &TInterpreter::SendTextMessage},
        }};
        for (const TCommand& command : Commands)
            if (command.Word == word) return (this->*command.Run)(param);
        return ErrorReply(reUnknownCommand);
    }

private:
    bool Connected() const { return FSession.State() == clsConnected; }

    std::string Connect(std::string_view param) {
        TCbRemoteConnect fields;
        // There is no connected check here. The URL is posted as a callback record, so "OK" means
        // only that the record was posted, not that a connection was made.
        fields.Url = Cut(param, CbCommandTextCapacity);
        FSession.PostRecord(MakeCallbackRecord(fields));
        return "OK";
    }

    std::string Disconnect(std::string_view) {
        // When the host has disconnecting turned off, the reply is reNotConnected.
        if (!FHost.DisconnectEnabled()) return ErrorReply(reNotConnected);
        FSession.PostRecord(MakeCallbackRecord(TCbRemoteDisconnect{}));
        return "OK";
    }

    std::string Quit(std::string_view) {
        FHost.Quit();
        return "OK";
    }

    std::string Foreground(std::string_view) {
        FHost.BringToForeground();
        return "OK";
    }

    std::optional<std::uint32_t> FindChannel(std::string_view name) {
        std::uint32_t id = NoId;
        if (!FSession.FindChannelByName(name, id)) return std::nullopt;
        return id;
    }

    bool ChannelExists(std::int32_t id) {
        TChannelRecord channel;
        // A negative id becomes a large unsigned value after the cast and is simply looked up as
        // that value.
        return FSession.Channels().Get(static_cast<std::uint32_t>(id), channel);
    }

    std::string SwitchChannelName(std::string_view param) {
        // The name and password are separated by a carriage return because channel names may
        // contain spaces; without one, the password is empty.
        auto [name, password] = SplitAt(param, '\r');
        if (!Connected()) return ErrorReply(reNotConnected);
        std::optional<std::uint32_t> id = FindChannel(name);
        if (!id) return ErrorReply(reChannelNotFound);
        FSession.SwitchChannel(*id, Cut(password, StrNameCapacity));
        return "OK";
    }

    std::string SwitchChannelId(std::string_view param) {
        // The id and password are split at the first space. Connection is checked before the id is
        // parsed, so a disconnected session reports reNotConnected even for a malformed id.
        auto [idText, password] = SplitAt(param, ' ');
        if (!Connected()) return ErrorReply(reNotConnected);
        std::optional<std::int32_t> id = ToInteger(idText);
        if (!id) return ErrorReply(reNotInteger);
        if (!ChannelExists(*id)) return ErrorReply(reChannelNotFound);
        FSession.SwitchChannel(static_cast<std::uint32_t>(*id), std::string(password));
        return "OK";
    }

    std::string GetVersion(std::string_view) {
        const auto& v = TClient::ClientVersion;
        return Format("OK\r%d.%d.%d.%d", v[0], v[1], v[2], v[3]);
    }

    std::string GetServerInfo(std::string_view) {
        if (!Connected()) return ErrorReply(reNotConnected);
        TSessionServerInfo info = FSession.ServerInfo();
        std::string reply = "OK\r";
        // Six text fields, each ending in '\r', then the server type, then max users, codecs,
        // channel count and player count; the last number has no trailing '\r'.
        for (const std::string* text : {&info.ServerName, &info.WelcomeText, &info.ServerVersion, &info.ServerPlatform,
                                        &info.ServerAddress, &info.ServerHostAndPort})
            reply += *text + "\r";
        reply += ServerTypeText(info.ServerType) + "\r";
        reply += Format("%u\r%u\r%d\r%d", info.MaxUsers, info.AllowedCodecs, FSession.Channels().Count(),
                        FSession.Players().Count());
        return reply;
    }

    std::string ChannelLineOf(const TChannelRecord& channel) {
        return ChannelLine(channel, FSession.Players().CountInChannel(channel.ChannelId));
    }

    std::string GetUserInfo(std::string_view) {
        if (!Connected()) return ErrorReply(reNotConnected);
        TPlayerRecord own;
        if (!FSession.Players().Get(FSession.OwnPlayerId(), own)) return ErrorReply(rePlayerNotFound);
        TChannelRecord channel;
        if (!FSession.Channels().Get(static_cast<std::uint32_t>(FSession.OwnChannelId()), channel))
            return ErrorReply(reChannelNotFound);
        std::string parentLine;
        // A top-level channel still gets a parent line, built from a placeholder record with NoId
        // and parent 0 and a player count of 0, so the reply always has player, channel and parent
        // lines.
        if (channel.IsTopLevel()) {
            TChannelRecord none;
            none.ChannelId = NoId;
            none.ParentId = 0;
            parentLine = ChannelLine(none, 0);
        } else {
            TChannelRecord parent;
            if (!FSession.Channels().Get(static_cast<std::uint32_t>(channel.ParentId), parent))
                return ErrorReply(reParentNotFound);
            parentLine = ChannelLineOf(parent);
        }
        return "OK\r" + PlayerLine(own) + ChannelLineOf(channel) + parentLine;
    }

    std::string ChannelInfo(std::uint32_t id, std::string_view option) {
        TChannelRecord channel;
        if (!FSession.Channels().Get(id, channel)) return ErrorReply(reChannelNotFound);
        std::string reply = "OK\r";
        // Returns only the channel line when the option is not exactly GET_PLAYERS_TOO, and only
        // the header when even the channel line does not fit.
        if (!AppendLine(reply, ChannelLineOf(channel)) || option != PlayersTooOption) return reply;
        std::vector<std::uint32_t> players;
        FSession.Players().ListInChannel(id, players);
        for (std::uint32_t playerId : players) {
            TPlayerRecord player;
            // A player listed in the channel but no longer found on lookup is skipped, not
            // reported as an error.
            if (!FSession.Players().Get(playerId, player)) continue;
            if (!AppendLine(reply, PlayerLine(player))) break;
        }
        return reply;
    }

    std::string GetChannelInfoId(std::string_view param) {
        // Unlike the id-based channel switch, the id here is parsed before the connection check,
        // so a malformed id reports reNotInteger even while disconnected.
        auto [idText, option] = SplitAt(param, ' ');
        std::optional<std::int32_t> id = ToInteger(idText);
        if (!id) return ErrorReply(reNotInteger);
        if (!Connected()) return ErrorReply(reNotConnected);
        return ChannelInfo(static_cast<std::uint32_t>(*id), option);
    }

    std::string GetChannelInfoName(std::string_view param) {
        // Name and option are separated by '\r', as in SwitchChannelName, since the name may
        // contain spaces.
        auto [name, option] = SplitAt(param, '\r');
        if (!Connected()) return ErrorReply(reNotConnected);
        std::optional<std::uint32_t> id = FindChannel(name);
        if (!id) return ErrorReply(reChannelNotFound);
        return ChannelInfo(*id, option);
    }

    std::string PlayerInfo(std::uint32_t id) {
        TPlayerRecord player;
        if (!FSession.Players().Get(id, player)) return ErrorReply(rePlayerNotFound);
        return "OK\r" + PlayerLine(player);
    }

    std::string GetPlayerInfoId(std::string_view param) {
        // The whole parameter must be the id; this command takes no option.
        std::optional<std::int32_t> id = ToInteger(param);
        if (!id) return ErrorReply(reNotInteger);
        if (!Connected()) return ErrorReply(reNotConnected);
        return PlayerInfo(static_cast<std::uint32_t>(*id));
    }

    std::string GetPlayerInfoName(std::string_view param) {
        if (!Connected()) return ErrorReply(reNotConnected);
        std::uint32_t id = NoId;
        // The whole parameter, spaces included, is the name looked up.
        if (!FSession.Players().FindByName(param, id)) return ErrorReply(rePlayerNotFound);
        return PlayerInfo(id);
    }

    std::string GetChannels(std::string_view) {
        if (!Connected()) return ErrorReply(reNotConnected);
        std::vector<std::uint32_t> ids;
        FSession.Channels().ListIds(ids);
        std::string reply = "OK\r";
        for (std::uint32_t id : ids) {
            TChannelRecord channel;
            // Ids that vanish between listing and lookup are skipped, and listing stops at the
            // first channel line that would not fit.
            if (!FSession.Channels().Get(id, channel)) continue;
            if (!AppendLine(reply, ChannelLineOf(channel))) break;
        }
        return reply;
    }

    std::string GetPlayers(std::string_view) {
        if (!Connected()) return ErrorReply(reNotConnected);
        std::vector<std::uint32_t> ids;
        FSession.Players().ListIds(ids);
        std::string reply = "OK\r";
        for (std::uint32_t id : ids) {
            TPlayerRecord player;
            // Same rules as GetChannels: a missing player is skipped, and the list ends at the
            // first line that would overflow.
            if (!FSession.Players().Get(id, player)) continue;
            if (!AppendLine(reply, PlayerLine(player))) break;
        }
        return reply;
    }

    std::string GetSpeakers(std::string_view) {
        if (!Connected()) return ErrorReply(reNotConnected);
        std::string reply = "OK\r" + FSession.SpeakingText();
        if (reply.size() > RemoteReplyCapacity) {
            // Whole ids only.
            std::size_t last = reply.rfind(';', RemoteReplyCapacity - 1);
            reply.resize(last == std::string::npos ? 3 : last + 1);
        }
        return reply;
    }

    std::string SetPlayerFlags(std::string_view param) {
        if (!Connected()) return ErrorReply(reNotConnected);
        // Matches a flag name anywhere in the parameter, so any separators and any order are
        // accepted.
        auto names = [param](std::string_view name) { return param.find(name) != std::string_view::npos; };
        struct TMuteAction {
            std::uint16_t Flag;
            const char* Name;
            TMainAction Action;
        };
        static constexpr TMuteAction MuteActions[] = {{pfOutputMuted, "pfOutputMuted", acpfOutputMuted},
                                                      {pfInputMuted, "pfInputMuted", acpfInputMuted}};
        // Mute bits change only through host actions, and only when the requested state differs
        // from the current one, so each action works as a toggle toward the requested state.
        for (const TMuteAction& mute : MuteActions)
            if (names(mute.Name) != ((FSession.OwnFlags() & mute.Flag) != 0)) FHost.ExecuteAction(mute.Action);

        // Flags are read again after the actions have run. The muted and recording bits are kept
        // as they now are, each of the four settable bits is set only if named, and any settable
        // bit not named is cleared.
        std::uint16_t own = FSession.OwnFlags();
        std::uint16_t flags = own & (pfInputMuted | pfOutputMuted | pfRecording);
        static constexpr TNamedBit Settable[] = {{pfChannelCommander, "pfChannelCommander"},
                                                 {pfNoWhisper, "pfNoWhisper"},
                                                 {pfAway, "pfAway"},
                                                 {pfWantVoice, "pfWantVoice"}};
        for (const TNamedBit& flag : Settable)
            if (names(flag.Name)) flags |= flag.Bit;
        FSession.ChangePlayerFlags(flags);
        return "OK\r";
    }

    std::string SetWantVoiceReason(std::string_view param) {
        if (!Connected()) return ErrorReply(reNotConnected);
        // An empty reason is refused; a non-empty one is cut to StrNameCapacity before the request
        // is made.
        if (param.empty()) return ErrorReply(reParameterExpected);
        FSession.RequestVoice(Cut(param, StrNameCapacity));
        return "OK\r";
    }

    std::string ChangePrivilege(std::string_view param, std::uint8_t privilege) {
        if (!Connected()) return ErrorReply(reNotConnected);
        bool blank = false;
        // A space is required: "5" alone gives reParameterExpected, while "5 grGrant" goes on to
        // parsing.
        auto [idText, grant] = SplitAt(param, ' ', &blank);
        if (!blank) return ErrorReply(reParameterExpected);
        std::optional<std::int32_t> id = ToInteger(idText);
        if (!id) return ErrorReply(reNotInteger);
        std::string_view grantText = CutToCapacity(grant, StrLongCapacity);
        std::uint8_t action = 0;
        // "grGrant" maps to action code 0 and "grRevoke" to 2; any other word, compared after the
        // cut, is reParameterInvalid.
        if (grantText == "grGrant")
            action = 0;
        else if (grantText == "grRevoke")
            action = 2;
        else
            return ErrorReply(reParameterInvalid);
        TPlayerRecord player;
        if (!FSession.Players().Get(static_cast<std::uint32_t>(*id), player)) return ErrorReply(rePlayerNotFound);
        std::int32_t ownChannelId = FSession.OwnChannelId();
        // The target must be in the caller's current channel.
        if (static_cast<std::int32_t>(player.ChannelId) != ownChannelId) return ErrorReply(reNotInChannel);
        TChannelRecord ownChannel;
        if (!FSession.Channels().Get(static_cast<std::uint32_t>(ownChannelId), ownChannel))
            return ErrorReply(reChannelNotFound);
        if (!(ownChannel.ChannelFlags & cfModerated)) return ErrorReply(reNotModerated);
        // Changes are allowed only in a moderated channel, and only for a caller who is channel
        // admin or operator there, or a server admin.
        if (!(FSession.OwnChannelPrivileges() & (pcpAdmin | pcpOperator)) &&
            !(FSession.OwnPlayerPrivileges() & ppServerAdmin))
            return ErrorReply(rePermissionDenied);
        FSession.ChangeChannelPrivilege(player.PlayerId, action, privilege);
        return "OK\r";
    }

    // The privilege code handed to ChangeChannelPrivilege is 1 for SetOperator and 2 for SetVoice.
    std::string SetOperator(std::string_view param) { return ChangePrivilege(param, 1); }
    std::string SetVoice(std::string_view param) { return ChangePrivilege(param, 2); }

    // The checks both kicks share; the kicked player's record on success, else the error reply.
    std::string KickChecks(std::string_view param, bool fromServer, TPlayerRecord& player, std::string& reason) {
        // An empty return means success. ErrorReply always produces text starting with "ERROR", so
        // any failure is non-empty.
        if (param.empty()) return ErrorReply(reParameterExpected);
        auto [idText, reasonText] = SplitAt(param, ' ');
        std::optional<std::int32_t> id = ToInteger(idText);
        if (!id) return ErrorReply(reNotInteger);
        if (!Connected()) return ErrorReply(reNotConnected);
        bool serverAdmin = (FSession.OwnPlayerPrivileges() & ppServerAdmin) != 0;
        bool channelAdmin = (FSession.OwnChannelPrivileges() & pcpAdmin) != 0;
        // A server admin may kick from either place. A channel admin may kick only from the
        // channel, and only players in their own channel (checked below); anyone else is denied.
        if (!serverAdmin && (fromServer || !channelAdmin)) return ErrorReply(rePermissionDenied);
        if (!FSession.Players().Get(static_cast<std::uint32_t>(*id), player)) return ErrorReply(rePlayerNotFound);
        if (!serverAdmin && static_cast<std::int32_t>(player.ChannelId) != FSession.OwnChannelId())
            return ErrorReply(rePermissionDenied);
        // The reason is everything after the first space, cut to StrNameCapacity; with no space it
        // is empty.
        reason = Cut(reasonText, StrNameCapacity);
        return {};
    }

    std::string KickPlayerFromServer(std::string_view param) {
        TPlayerRecord player;
        std::string reason;
        if (std::string error = KickChecks(param, true, player, reason); !error.empty()) return error;
        FSession.KickPlayerFromServer(player.PlayerId, reason);
        return "OK\r";
    }

    std::string KickPlayerFromChannel(std::string_view param) {
        TPlayerRecord player;
        std::string reason;
        if (std::string error = KickChecks(param, false, player, reason); !error.empty()) return error;
        FSession.KickPlayerFromChannel(player.PlayerId, reason);
        return "OK\r";
    }

    std::string SendTextMessageToChannel(std::string_view param) {
        if (!Connected()) return ErrorReply(reNotConnected);
        // Permission is checked before parsing, so an unprivileged caller gets rePermissionDenied
        // even for a malformed parameter.
        if (!(FSession.OwnPlayerPrivileges() & ppServerAdmin) && !(FSession.OwnChannelPrivileges() & pcpAdmin))
            return ErrorReply(rePermissionDenied);
        bool blank = false;
        // Expects "<id> <text>"; a missing space or empty text gives reParameterExpected.
        auto [idText, text] = SplitAt(param, ' ', &blank);
        if (!blank) return ErrorReply(reParameterExpected);
        std::optional<std::int32_t> id = ToInteger(idText);
        if (!id) return ErrorReply(reNotInteger);
        if (text.empty()) return ErrorReply(reParameterExpected);
        // The id is cast to unsigned, so the -1 passed by SendTextMessage arrives as 4294967295.
        FSession.SendTextMessage(std::string(text), 0, 1, static_cast<std::uint32_t>(*id));
        return "OK\r";
    }

    std::string SendTextMessage(std::string_view param) {
        if (!Connected()) return ErrorReply(reNotConnected);
        if (!(FSession.OwnPlayerPrivileges() & ppServerAdmin)) return ErrorReply(rePermissionDenied);
        // A server-wide message reuses the channel path with id -1; the server-admin check above
        // means the channel handler's own check passes. An empty param becomes "-1 " and fails
        // with reParameterExpected.
        return SendTextMessageToChannel("-1 " + std::string(param));
    }

    ISession& FSession;
    ISessionHost& FHost;
};

} // namespace

std::string ErrorReply(int code) {
    static constexpr std::pair<int, const char*> Texts[] = {
        {reNotConnected, "NOT CONNECTED"},
        {reNotInteger, "PARAM IS NOT VALID INTEGER"},
        {reUnknownCommand, "UNKNOWN COMMANDS"},
        {rePermissionDenied, "PERMISSION DENIED"},
        {reNotReady, "PROGRAM NOT READY"},
        {reParameterExpected, "PARAMETER EXPECTED"},
        {reParameterInvalid, "PARAM IS NOT VALID"},
        {reChannelNotFound, "CHANNEL NOT FOUND"},
        {reParentNotFound, "PARENT CHANNEL NOT FOUND"},
        {reNotInChannel, "NOT IN CHANNEL"},
        {reNotModerated, "CHANNEL IS NOT MODERATED"},
        {rePlayerNotFound, "PLAYER NOT FOUND"},
    };
    const char* text = "";
    for (const auto& [listed, listedText] : Texts)
        if (listed == code) text = listedText;
    return Format("ERROR %d %s", code, text);
}

std::string ChannelPrivilegesText(std::uint16_t privileges) {
    return SetText(privileges, ChannelPrivilegeNames);
}
std::string PlayerFlagsText(std::uint16_t flags) {
    return SetText(flags, PlayerFlagNames);
}
std::string ChannelFlagsText(std::uint16_t flags) {
    return SetText(flags, ChannelFlagNames);
}

std::string PlayerPrivilegesText(std::uint16_t privileges) {
    std::string text;
    // The registration word always comes last, so the text is never empty; a registered server
    // admin gives "ppServerAdmin,ppRegistered".
    if (privileges & ppServerAdmin) text += "ppServerAdmin,";
    if (privileges & ppCanRegister) text += "ppCanRegister,";
    text += (privileges & ppRegistered) ? "ppRegistered" : "ppUnregistered";
    return text;
}

std::string ServerTypeText(std::uint16_t type) {
    // stPublic|stFreeware gives "stPublic,stFreeware"; with neither stFreeware nor stCommercial
    // set, the text ends with the comma, as in "stClan,".
    std::string text = (type & stPublic) ? "stPublic," : "stClan,";
    if (type & stFreeware) text += "stFreeware";
    if (type & stCommercial) text += "stCommercial";
    return text;
}

std::string ChannelLine(const TChannelRecord& channel, int playerCount) {
    // Field order is id, parent, player count, codec, flags, name. The name comes last so it may
    // contain spaces, and the line ends in '\r'.
    return Format("%d %d %d %d %s %s\r", static_cast<std::int32_t>(channel.ChannelId), channel.ParentId, playerCount,
                  static_cast<int>(channel.Codec), ChannelFlagsText(channel.ChannelFlags).c_str(),
                  channel.Name.c_str());
}

std::string PlayerLine(const TPlayerRecord& player) {
    // Field order is id, channel, channel privileges, player privileges, flags, nickname. The
    // nickname comes last so it may contain spaces.
    return Format("%d %d %s %s %s %s\r", static_cast<std::int32_t>(player.PlayerId),
                  static_cast<std::int32_t>(player.ChannelId), ChannelPrivilegesText(player.ChannelPrivileges).c_str(),
                  PlayerPrivilegesText(player.PlayerPrivileges).c_str(), PlayerFlagsText(player.PlayerFlags).c_str(),
                  player.Nickname.c_str());
}

std::string ExecuteRemoteCommand(ISession* session, ISessionHost* host, std::string_view text) {
    // Without both a session and a host, every command gets reNotReady.
    if (!session || !host) return ErrorReply(reNotReady);
    // With no space, the whole text is the word and the parameter is empty.
    auto [word, param] = SplitAt(text, ' ');
    std::string reply = TInterpreter(*session, *host).Run(word, param);
    // The lists stop at whole lines before this; the cut only guards the fixed-form replies.
    if (reply.size() > RemoteReplyCapacity) reply.resize(RemoteReplyCapacity);
    return reply;
}

} // namespace qb
