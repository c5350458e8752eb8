#include "app/CliSession.h"

#include "app/RecordFormat.h"
#include "protocol/Requests.h"
#include "state/Flags.h"

#include <charconv>

namespace qb {

namespace {

bool ParseId(const std::string& text, std::uint32_t& id) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    return ec == std::errc() && end == text.data() + text.size();
}

std::uint16_t ToU16(const std::string& digits) {
    std::uint32_t value = 0;
    ParseId(digits, value); // the parser has checked the range
    return static_cast<std::uint16_t>(value);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The adapter

bool TClientCliAdapter::FindPlayerByName(std::string_view name, std::uint32_t& playerId) {
    return FClient.FindPlayerByName(name, playerId);
}
bool TClientCliAdapter::FindChannelByName(std::string_view name, std::uint32_t& channelId) {
    return FClient.FindChannelByName(name, channelId);
}
bool TClientCliAdapter::GetPlayer(std::uint32_t playerId, TPlayerRecord& record) {
    return FClient.GetPlayer(playerId, record);
}
bool TClientCliAdapter::GetChannel(std::uint32_t channelId, TChannelRecord& record) {
    return FClient.GetChannel(channelId, record);
}
std::vector<std::uint32_t> TClientCliAdapter::PlayerIds() {
    std::vector<std::uint32_t> ids;
    FClient.Players().ListIds(ids);
    return ids;
}
std::vector<std::uint32_t> TClientCliAdapter::ChannelIds() {
    std::vector<std::uint32_t> ids;
    FClient.Channels().ListIds(ids);
    return ids;
}
std::uint32_t TClientCliAdapter::OwnPlayerId() {
    return FClient.OwnPlayerId();
}
std::int32_t TClientCliAdapter::OwnChannelId() {
    return FClient.OwnChannelId();
}
std::uint16_t TClientCliAdapter::OwnFlags() {
    return FClient.OwnFlags();
}
void TClientCliAdapter::SwitchChannel(std::uint32_t channelId, const std::string& password) {
    FClient.SwitchChannel(channelId, password);
}
void TClientCliAdapter::SendTextMessage(const std::string& text, std::uint8_t kind, std::uint32_t targetId) {
    FClient.SendTextMessage(text, 0, kind, targetId);
}
void TClientCliAdapter::ChangePlayerFlags(std::uint16_t flags) {
    FClient.ChangePlayerFlags(flags);
}
void TClientCliAdapter::RequestVoice(const std::string& text) {
    FClient.RequestVoice(text);
}
void TClientCliAdapter::KickPlayerFromServer(std::uint32_t playerId, const std::string& reason) {
    FClient.KickPlayerFromServer(playerId, reason);
}
void TClientCliAdapter::KickPlayerFromChannel(std::uint32_t playerId, const std::string& reason) {
    FClient.KickPlayerFromChannel(playerId, reason);
}
void TClientCliAdapter::MovePlayer(std::uint32_t playerId, std::uint32_t channelId) {
    FClient.MovePlayer(playerId, channelId);
}
void TClientCliAdapter::BanPlayer(std::uint32_t playerId, std::uint16_t minutes, const std::string& reason) {
    FClient.BanPlayer(playerId, minutes, reason);
}
void TClientCliAdapter::CreateChannel(const TCreateChannelRequest& request) {
    FClient.CreateChannel(request);
}
void TClientCliAdapter::DeleteChannel(std::uint32_t channelId) {
    FClient.DeleteChannel(channelId);
}
void TClientCliAdapter::ChangeChannelTopic(std::uint32_t channelId, const std::string& topic) {
    FClient.ChangeChannelTopic(channelId, topic);
}
void TClientCliAdapter::RegisterPlayer(const std::string& loginName, const std::string& password) {
    FClient.RegisterPlayer(loginName, password);
}
void TClientCliAdapter::RequestPlayerConnectionInfo(std::uint32_t playerId) {
    FClient.RequestPlayerConnectionInfo(playerId);
}
void TClientCliAdapter::RequestServerInfo() {
    FClient.RequestServerInfo();
}
void TClientCliAdapter::RequestBanList() {
    FClient.RequestBanList();
}

// ---------------------------------------------------------------------------------------------
// The session

TCliAction TCliSession::Execute(const TCliCommand& command) {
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
        if (ResolveChannel(a[0], channel)) FClient.SwitchChannel(channel, a[1]);
        break;
    case TCliVerb::Msg:
        FClient.SendTextMessage(a[0], ttEveryone, 0);
        break;
    case TCliVerb::MsgChannel:
        if (ResolveChannel(a[0], channel)) FClient.SendTextMessage(a[1], ttChannel, channel);
        break;
    case TCliVerb::MsgPlayer:
        if (ResolvePlayer(a[0], player)) FClient.SendTextMessage(a[1], ttPlayer, player);
        break;
    case TCliVerb::Flags:
        FClient.ChangePlayerFlags(ToU16(a[0]));
        break;
    case TCliVerb::Away:
        ChangeOwnFlag(pfAway, a[0] == "on");
        break;
    case TCliVerb::Mute:
        ChangeOwnFlag(pfInputMuted, a[0] == "on");
        break;
    case TCliVerb::Voice:
        FClient.RequestVoice(a[0]);
        break;
    case TCliVerb::Kick:
        if (ResolvePlayer(a[0], player)) FClient.KickPlayerFromServer(player, a[1]);
        break;
    case TCliVerb::KickChannel:
        if (ResolvePlayer(a[0], player)) FClient.KickPlayerFromChannel(player, a[1]);
        break;
    case TCliVerb::Move:
        if (ResolvePlayer(a[0], player) && ResolveChannel(a[1], channel)) FClient.MovePlayer(player, channel);
        break;
    case TCliVerb::Ban:
        if (ResolvePlayer(a[0], player)) FClient.BanPlayer(player, a[1].empty() ? 0 : ToU16(a[1]), a[2]);
        break;
    case TCliVerb::Create:
        CreateChannel(command);
        break;
    case TCliVerb::Delete:
        if (ResolveChannel(a[0], channel)) FClient.DeleteChannel(channel);
        break;
    case TCliVerb::Topic:
        if (ResolveChannel(a[0], channel)) FClient.ChangeChannelTopic(channel, a[1]);
        break;
    case TCliVerb::Register:
        FClient.RegisterPlayer(a[0], a[1]);
        break;
    case TCliVerb::Info:
        if (a[0].empty())
            FClient.RequestPlayerConnectionInfo(FClient.OwnPlayerId());
        else if (ResolvePlayer(a[0], player))
            FClient.RequestPlayerConnectionInfo(player);
        break;
    case TCliVerb::ServerInfo:
        FClient.RequestServerInfo();
        break;
    case TCliVerb::Bans:
        FClient.RequestBanList();
        break;
    case TCliVerb::Who:
        ListPlayers();
        break;
    case TCliVerb::Channels:
        ListChannels();
        break;
    case TCliVerb::Help: {
        std::string_view help = CliCommandHelp();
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
        return TCliAction::Quit;
    }
    return TCliAction::Continue;
}

bool TCliSession::ResolvePlayer(const std::string& text, std::uint32_t& playerId) {
    TPlayerRecord record;
    std::uint32_t id = 0;
    const bool numeric = ParseId(text, id);
    if (numeric && FClient.GetPlayer(id, record)) {
        playerId = id;
        return true;
    }
    if (FClient.FindPlayerByName(text, playerId)) return true;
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
    if (numeric && FClient.GetChannel(id, record)) {
        channelId = id;
        return true;
    }
    if (FClient.FindChannelByName(text, channelId)) return true;
    if (numeric) {
        channelId = id;
        return true;
    }
    Error("no channel " + QuoteText(text));
    return false;
}

void TCliSession::ChangeOwnFlag(std::uint16_t flag, bool on) {
    const std::uint16_t flags = FClient.OwnFlags();
    FClient.ChangePlayerFlags(static_cast<std::uint16_t>(on ? flags | flag : flags & ~flag));
}

// A temporary channel, so that a player without the right to create lasting ones can use it; it
// takes the codec of its parent, or of the own channel for a top-level channel.
void TCliSession::CreateChannel(const TCliCommand& command) {
    TCreateChannelRequest request;
    request.Name = command.Args[0];
    request.Password = command.Args[2];
    request.ChannelFlags = cfUnregistered;
    TChannelRecord codecSource;
    bool haveCodec = false;
    if (!command.Args[1].empty()) {
        std::uint32_t parent = 0;
        if (!ResolveChannel(command.Args[1], parent)) return;
        request.ParentId = static_cast<std::int32_t>(parent);
        haveCodec = FClient.GetChannel(parent, codecSource);
    }
    if (!haveCodec && FClient.OwnChannelId() >= 0)
        haveCodec = FClient.GetChannel(static_cast<std::uint32_t>(FClient.OwnChannelId()), codecSource);
    if (haveCodec) request.Codec = codecSource.Codec;
    FClient.CreateChannel(request);
}

void TCliSession::ListPlayers() {
    for (std::uint32_t id : FClient.PlayerIds()) {
        TPlayerRecord p;
        if (!FClient.GetPlayer(id, p)) continue;
        TChannelRecord c;
        const bool known = FClient.GetChannel(p.ChannelId, c);
        FOut("player id=" + std::to_string(p.PlayerId) + " nickname=" + QuoteText(p.Nickname) +
             " channel=" + std::to_string(p.ChannelId) + " " + QuoteText(known ? c.Name : "") +
             " flags=" + std::to_string(p.PlayerFlags) + " cprivs=" + std::to_string(p.ChannelPrivileges) +
             " pprivs=" + std::to_string(p.PlayerPrivileges));
    }
}

void TCliSession::ListChannels() {
    std::vector<TPlayerRecord> players;
    for (std::uint32_t id : FClient.PlayerIds()) {
        TPlayerRecord p;
        if (FClient.GetPlayer(id, p)) players.push_back(p);
    }
    for (std::uint32_t id : FClient.ChannelIds()) {
        TChannelRecord c;
        if (!FClient.GetChannel(id, c)) continue;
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
