/*
 * Builds the information panel's line lists from the session and decides the connection dialog's
 * address and the ban dialog's editing right. Each view returns nothing unless the session is
 * connected, looks up one record and feeds headings, values, codec lines and spacers into a TLines
 * builder, whose Take hands the finished vector over. When a channel or player lookup fails, the
 * view resets the record to its default and shows the unknown word for its texts. ServerTypeWords
 * turns the server type word into the two text ids that the server view joins.
 */
#include "present/InfoViews.h"

#include "state/Flags.h"
#include "state/Permissions.h"

#include <initializer_list>
#include <utility>

namespace qb {

namespace {

using M = TMessageId;

// Appends lines in call order. Each helper adds exactly one line, except Bits, which adds one per
// matching entry or a single InfoNone. Take moves the vector out, so a builder serves one view.
class TLines {
public:
    void Heading(M id) { FLines.push_back({TInfoLineKind::Heading, id, {}, 0}); }
    void Value(M id, std::vector<TMessageArg> args = {}) {
        FLines.push_back({TInfoLineKind::Value, id, std::move(args), 0});
    }
    // A raw string becomes a Verbatim value, so the window shows it untranslated.
    void Text(std::string text) { Value(M::Verbatim, {std::move(text)}); }
    void Codec(std::uint16_t codec) { FLines.push_back({TInfoLineKind::Codec, M::Verbatim, {}, codec}); }
    // A value-initialised TInfoLine is a Spacer with the Verbatim id, no arguments and codec 0.
    void Spacer() { FLines.push_back({}); }
    // One value per set bit in the listed order; "none" only when the whole word is 0.
    void Bits(std::uint16_t word, std::initializer_list<std::pair<std::uint16_t, TInfoLine>> entries) {
        if (word == 0) {
            Value(M::InfoNone);
            return;
        }
        // Bits missing from the entry list are ignored. A nonzero word whose set bits are all
        // unlisted therefore adds no line, and the heading is followed directly by the spacer.
        for (const auto& [bit, line] : entries)
            if ((word & bit) != 0) FLines.push_back(line);
    }
    std::vector<TInfoLine> Take() { return std::move(FLines); }

private:
    std::vector<TInfoLine> FLines;
};

TInfoLine ValueLine(M id, std::vector<TMessageArg> args = {}) {
    return {TInfoLineKind::Value, id, std::move(args), 0};
}

} // namespace

TServerTypeWords ServerTypeWords(std::uint16_t type) {
    TServerTypeWords words;
    // Freeware is tested before commercial and clan before public. A word with both bits of a pair
    // set reports the first one, so stFreeware|stCommercial gives ServerLicenceFreeware.
    words.Licence = (type & stFreeware) != 0     ? M::ServerLicenceFreeware
                    : (type & stCommercial) != 0 ? M::ServerLicenceCommercial
                                                 : M::ServerTypeUnknown;
    words.Kind = (type & stClan) != 0     ? M::ServerKindClan
                 : (type & stPublic) != 0 ? M::ServerKindPublic
                                          : M::ServerTypeUnknown;
    return words;
}

std::vector<TInfoLine> ServerView(ISession& session) {
    if (session.State() != clsConnected) return {};
    const TSessionServerInfo info = session.ServerInfo();
    const TServerTypeWords type = ServerTypeWords(info.ServerType);
    TLines w;
    w.Heading(M::InfoServer);
    w.Text(info.ServerName);
    w.Spacer();
    w.Heading(M::InfoServerAddress);
    w.Text(info.ServerHostAndPort);
    // The resolved address goes on its own line, in parentheses, below the host and port.
    w.Text("(" + info.ServerAddress + ")");
    w.Spacer();
    w.Heading(M::InfoVersion);
    w.Text(info.ServerVersion);
    w.Spacer();
    w.Heading(M::InfoServerType);
    // TwoWords takes both ids as arguments, so the window translates each one and joins them.
    w.Value(M::TwoWords, {type.Licence, type.Kind});
    w.Spacer();
    w.Heading(M::InfoPlatform);
    w.Text(info.ServerPlatform);
    w.Spacer();
    w.Heading(M::InfoWelcome);
    w.Text(info.WelcomeText);
    w.Spacer();
    return w.Take();
}

std::vector<TInfoLine> ChannelView(ISession& session, std::int32_t channelId) {
    if (session.State() != clsConnected) return {};
    TChannelRecord channel;
    // A negative id counts as unknown without calling GetChannel, so the unsigned cast only ever
    // sees ids of zero or more.
    const bool known = channelId >= 0 && session.GetChannel(static_cast<std::uint32_t>(channelId), channel);
    // After a failed lookup every field is the default, whatever GetChannel did with the record.
    if (!known) channel = TChannelRecord{};
    // Each text field of an unknown channel shows InfoUnknown instead of an empty string.
    auto text = [known](TLines& lines, const std::string& value) {
        if (known)
            lines.Text(value);
        else
            lines.Value(M::InfoUnknown);
    };
    TLines w;
    w.Heading(M::InfoChannel);
    text(w, channel.Name);
    w.Spacer();
    w.Heading(M::InfoTopic);
    text(w, channel.Topic);
    w.Spacer();
    w.Heading(M::InfoChannelPlayers);
    // An unknown channel is never counted and shows 0 players.
    const int players = known ? session.Players().CountInChannel(channel.ChannelId) : 0;
    const std::string maxUsers = std::to_string(channel.MaxUsers);
    // A default channel shows only its player count, with no maximum.
    if ((channel.ChannelFlags & cfDefault) != 0) w.Text(std::to_string(players));
    // A public server tells nobody how many sit in channels outside the own family.
    else if ((session.ServerInfo().ServerType & stPublic) != 0 &&
             !ChannelsRelated(session.Channels(), channelId, session.OwnChannelId()))
        w.Text("?/" + maxUsers);
    else
        w.Text(std::to_string(players) + "/" + maxUsers);
    w.Spacer();
    w.Heading(M::InfoCodec);
    // UnknownCodec makes the codec's name read "unknown".
    w.Codec(known ? channel.Codec : UnknownCodec);
    w.Spacer();
    w.Heading(M::InfoDescription);
    text(w, channel.Description);
    w.Spacer();
    return w.Take();
}

std::vector<TInfoLine> PlayerView(ISession& session, std::uint32_t playerId) {
    if (session.State() != clsConnected) return {};
    TPlayerRecord player;
    const bool known = session.GetPlayer(playerId, player);
    // As in ChannelView, a player that is not found keeps only default fields, and its nickname
    // shows as unknown.
    if (!known) player = TPlayerRecord{};
    TLines w;
    w.Heading(M::InfoPlayer);
    if (known)
        w.Text(player.Nickname);
    else
        w.Value(M::InfoUnknown);
    w.Spacer();
    w.Heading(M::InfoPlayerPrivileges);
    // The entry order is the order the privileges are listed in.
    w.Bits(player.PlayerPrivileges, {{ppServerAdmin, ValueLine(M::PrivilegeServerAdmin)},
                                     {ppSticky, ValueLine(M::PrivilegeSticky)},
                                     {ppCanRegister, ValueLine(M::PrivilegeCanRegister)},
                                     {ppRegistered, ValueLine(M::PrivilegeRegistered)}});
    w.Spacer();
    w.Heading(M::InfoChannelPrivileges);
    w.Bits(player.ChannelPrivileges, {{pcpAdmin, ValueLine(M::PrivilegeChannelAdmin)},
                                      {pcpAutoOperator, ValueLine(M::PrivilegeAutoOperator)},
                                      {pcpAutoVoice, ValueLine(M::PrivilegeAutoVoice)},
                                      {pcpOperator, ValueLine(M::PrivilegeOperator)},
                                      {pcpVoiced, ValueLine(M::PrivilegeVoice)}});
    w.Spacer();
    w.Heading(M::InfoPlayerFlags);
    // A voice request with a text becomes a WithReason line: the flag's text id plus the request
    // text as the reason.
    const TInfoLine wantVoice = player.VoiceRequestText.empty()
                                    ? ValueLine(M::FlagWantVoice)
                                    : ValueLine(M::WithReason, {M::FlagWantVoice, player.VoiceRequestText});
    w.Bits(player.PlayerFlags, {{pfWantVoice, wantVoice},
                                {pfNoWhisper, ValueLine(M::FlagNoWhisper)},
                                {pfAway, ValueLine(M::FlagAway)},
                                {pfInputMuted, ValueLine(M::FlagInputMuted)},
                                {pfOutputMuted, ValueLine(M::FlagOutputMuted)},
                                {pfChannelCommander, ValueLine(M::FlagChannelCommander)}});
    w.Spacer();
    return w.Take();
}

std::optional<std::string> ConnectionAddress(const TCbPlayerConnectionInfo& info, bool ownIsServerAdmin) {
    if (!ownIsServerAdmin) return std::nullopt;
    return info.IpAddress + ":" + std::to_string(info.Port);
}

bool MayEditBans(ISession& session) {
    // MayDragPlayers asks the same permission set the same way; only the permission number
    // differs.
    return session.ChannelPermissions(-1, false).Has(PermissionBanIp);
}

} // namespace qb
