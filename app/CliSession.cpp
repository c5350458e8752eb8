/*
 * Turns one parsed command into requests on the session and prints what the command itself
 * produces. Verbs that name players or channels first go through ResolvePlayer or ResolveChannel.
 * When a lookup fails, that helper has already printed an "error:" line, so the request is
 * skipped. The who and channels verbs read the session's lists and print one line per entry with
 * QuoteText. Help prints the help text one line at a time. Quit and disconnect only return
 * TCliAction::Quit, and the caller does the rest.
 */
#include "app/CliSession.h"

#include "app/RecordFormat.h"
#include "protocol/Requests.h"
#include "state/Flags.h"

#include <charconv>

namespace qb {

namespace {

// Only a non-empty run of ASCII digits that fits in 32 bits counts as an id. "12a" fails in the
// loop, and "4294967296" fails because from_chars reports a range error.
bool ParseId(const std::string& text, std::uint32_t& id) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    return ec == std::errc() && end == text.data() + text.size();
}

std::uint16_t ToU16(const std::string& digits) {
    // If ParseId fails, value stays 0, so the result is 0 rather than garbage.
    std::uint32_t value = 0;
    ParseId(digits, value); // the parser has checked the range
    return static_cast<std::uint16_t>(value);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The session

TCliAction TCliSession::Execute(const TCliCommand& command) {
    // A parse error ends the command here. The switch below then indexes Args without size checks,
    // so it relies on the parser having filled every position the verb uses.
    if (!command.Error.empty()) {
        Error(command.Error);
        return TCliAction::Continue;
    }
    const auto& a = command.Args;
    std::uint32_t player = 0;
    std::uint32_t channel = 0;
    switch (command.Verb) {
    case TCliVerb::None:
        break;
    case TCliVerb::Switch:
        // Each request is sent only after its ids resolve. A failed lookup has already printed its
        // error, so nothing goes out.
        if (ResolveChannel(a[0], channel)) FSession.SwitchChannel(channel, a[1]);
        break;
    case TCliVerb::Msg:
        // A message to everyone needs no target id, so it passes 0. Only channel and player
        // messages carry a resolved id.
        FSession.SendTextMessage(a[0], 0, ttEveryone, 0);
        break;
    case TCliVerb::MsgChannel:
        if (ResolveChannel(a[0], channel)) FSession.SendTextMessage(a[1], 0, ttChannel, channel);
        break;
    case TCliVerb::MsgPlayer:
        if (ResolvePlayer(a[0], player)) FSession.SendTextMessage(a[1], 0, ttPlayer, player);
        break;
    case TCliVerb::Flags:
        // This replaces the whole flag set with the given number, while away and mute change a
        // single bit through ChangeOwnFlag.
        FSession.ChangePlayerFlags(ToU16(a[0]));
        break;
    case TCliVerb::Away:
        ChangeOwnFlag(pfAway, a[0] == "on");
        break;
    case TCliVerb::Mute:
        ChangeOwnFlag(pfInputMuted, a[0] == "on");
        break;
    case TCliVerb::Voice:
        FSession.RequestVoice(a[0]);
        break;
    case TCliVerb::Kick:
        if (ResolvePlayer(a[0], player)) FSession.KickPlayerFromServer(player, a[1]);
        break;
    case TCliVerb::KickChannel:
        if (ResolvePlayer(a[0], player)) FSession.KickPlayerFromChannel(player, a[1]);
        break;
    case TCliVerb::Move:
        if (ResolvePlayer(a[0], player) && ResolveChannel(a[1], channel)) FSession.MovePlayer(player, channel);
        break;
    case TCliVerb::Ban:
        // An empty duration argument is sent as 0 minutes.
        if (ResolvePlayer(a[0], player)) FSession.BanPlayer(player, a[1].empty() ? 0 : ToU16(a[1]), a[2]);
        break;
    case TCliVerb::Create:
        CreateChannel(command);
        break;
    case TCliVerb::Delete:
        if (ResolveChannel(a[0], channel)) FSession.DeleteChannel(channel);
        break;
    case TCliVerb::Topic:
        if (ResolveChannel(a[0], channel)) FSession.ChangeChannelTopic(channel, a[1]);
        break;
    case TCliVerb::Register:
        FSession.RegisterPlayer(a[0], a[1]);
        break;
    case TCliVerb::Info:
        // Without an argument, the request asks about the own player.
        if (a[0].empty())
            FSession.RequestPlayerConnectionInfo(FSession.OwnPlayerId());
        else if (ResolvePlayer(a[0], player))
            FSession.RequestPlayerConnectionInfo(player);
        break;
    case TCliVerb::ServerInfo:
        FSession.RequestServerInfo();
        break;
    case TCliVerb::Bans:
        FSession.RequestBanList();
        break;
    case TCliVerb::Who:
        ListPlayers();
        break;
    case TCliVerb::Channels:
        ListChannels();
        break;
    case TCliVerb::Help: {
        std::string_view help = CliCommandHelp();
        // Each line goes to FOut separately. For "a\nb", "a" is printed, then "b", and npos ends
        // the loop. For "a\n", the empty remainder ends it.
        while (!help.empty()) {
            const std::size_t end = help.find('\n');
            FOut(std::string(help.substr(0, end)));
            if (end == std::string_view::npos) break;
            help.remove_prefix(end + 1);
        }
        break;
    }
    case TCliVerb::Disconnect:
    case TCliVerb::Quit:
        // Nothing is disconnected here. The caller disconnects on Quit.
        return TCliAction::Quit;
    }
    return TCliAction::Continue;
}

bool TCliSession::ResolvePlayer(const std::string& text, std::uint32_t& playerId) {
    TPlayerRecord record;
    std::uint32_t id = 0;
    const bool numeric = ParseId(text, id);
    // Order matters. A listed id wins over a player whose nickname is those same digits, then the
    // name is tried, then an unknown number is passed through. For example, "7" with no player 7
    // and nobody named "7" still yields 7.
    if (numeric && FSession.GetPlayer(id, record)) {
        playerId = id;
        return true;
    }
    if (FSession.FindPlayerByName(text, playerId)) return true;
    if (numeric) {
        playerId = id;
        return true;
    }
    Error("no player " + QuoteText(text));
    return false;
}

bool TCliSession::ResolveChannel(const std::string& text, std::uint32_t& channelId) {
    TChannelRecord record;
    std::uint32_t id = 0;
    const bool numeric = ParseId(text, id);
    // Same resolution order as ResolvePlayer, applied to the channel list.
    if (numeric && FSession.GetChannel(id, record)) {
        channelId = id;
        return true;
    }
    if (FSession.FindChannelByName(text, channelId)) return true;
    if (numeric) {
        channelId = id;
        return true;
    }
    Error("no channel " + QuoteText(text));
    return false;
}

void TCliSession::ChangeOwnFlag(std::uint16_t flag, bool on) {
    // Reads the current flags and sets or clears one bit. For example, flags 0x5 with flag 0x4
    // turned off gives 0x1.
    const std::uint16_t flags = FSession.OwnFlags();
    FSession.ChangePlayerFlags(static_cast<std::uint16_t>(on ? flags | flag : flags & ~flag));
}

// A temporary channel, so that a player without the right to create lasting ones can use it; it
// takes the codec of its parent, or of the own channel for a top-level channel.
void TCliSession::CreateChannel(const TCliCommand& command) {
    // Args holds the name, the parent and the password, in that order. The password may be empty.
    TCreateChannelRequest request;
    request.Name = command.Args[0];
    request.Password = command.Args[2];
    request.ChannelFlags = cfUnregistered;
    TChannelRecord codecSource;
    bool haveCodec = false;
    if (!command.Args[1].empty()) {
        std::uint32_t parent = 0;
        // An unresolvable parent stops the creation; the error line is already out.
        if (!ResolveChannel(command.Args[1], parent)) return;
        request.ParentId = static_cast<std::int32_t>(parent);
        haveCodec = FSession.GetChannel(parent, codecSource);
    }
    // Falls back to the own channel when there is no parent or the parent is missing from the
    // list. A negative own id means there is no channel, and the request then keeps its default
    // codec.
    if (!haveCodec && FSession.OwnChannelId() >= 0)
        haveCodec = FSession.GetChannel(static_cast<std::uint32_t>(FSession.OwnChannelId()), codecSource);
    if (haveCodec) request.Codec = codecSource.Codec;
    FSession.CreateChannel(request);
}

void TCliSession::ListPlayers() {
    for (std::uint32_t id : FSession.PlayerIds()) {
        TPlayerRecord p;
        // An id can disappear between PlayerIds and GetPlayer; such ids are skipped.
        if (!FSession.GetPlayer(id, p)) continue;
        TChannelRecord c;
        const bool known = FSession.GetChannel(p.ChannelId, c);
        // A player in an unlisted channel gets an empty quoted name, so every line has the same
        // fields.
        FOut("player id=" + std::to_string(p.PlayerId) + " nickname=" + QuoteText(p.Nickname) +
             " channel=" + std::to_string(p.ChannelId) + " " + QuoteText(known ? c.Name : "") +
             " flags=" + std::to_string(p.PlayerFlags) + " cprivs=" + std::to_string(p.ChannelPrivileges) +
             " pprivs=" + std::to_string(p.PlayerPrivileges));
    }
}

void TCliSession::ListChannels() {
    // Players are copied once, and each channel then counts its players from that copy.
    std::vector<TPlayerRecord> players;
    for (std::uint32_t id : FSession.PlayerIds()) {
        TPlayerRecord p;
        if (FSession.GetPlayer(id, p)) players.push_back(p);
    }
    for (std::uint32_t id : FSession.ChannelIds()) {
        TChannelRecord c;
        if (!FSession.GetChannel(id, c)) continue;
        std::size_t count = 0;
        for (const auto& p : players)
            if (p.ChannelId == c.ChannelId) ++count;
        FOut("channel id=" + std::to_string(c.ChannelId) + " " + QuoteText(c.Name) +
             " parent=" + std::to_string(c.ParentId) + " flags=" + std::to_string(c.ChannelFlags) + " codec=" +
             std::to_string(c.Codec) + " order=" + std::to_string(c.Order) + " maxusers=" + std::to_string(c.MaxUsers) +
             " players=" + std::to_string(count) + " topic=" + QuoteText(c.Topic));
    }
}

void TCliSession::Error(const std::string& text) {
    FOut("error: " + text);
}

} // namespace qb
