/*
 * Runs the server side of the UDP voice protocol on three threads around a TCustomPacketBuffer.
 * The read thread feeds datagrams into the buffer, and the write thread sends its outgoing
 * packets. The event thread hands each delivered event to HandleEvent, which holds FStateLock and
 * either starts a login or dispatches a player's command through the handler table. A login runs
 * in two steps. LoginStep1 passes CheckLogin and gets a raw LoginStep2. LoginStep3 then places the
 * player and queues the channel and player lists in FLoginBacklog, which the write thread releases
 * as the player's reliable queue drains. DropPlayer undoes a player everywhere and tells those who
 * saw it.
 */
#include "server/VoiceServer.h"

#include "base/AsciiText.h"
#include "base/WireText.h"
#include "protocol/PacketTypes.h"
#include "server/PasswordHash.h"
#include "state/Flags.h"

#include <chrono>

namespace qb::server {

namespace {

// Datagrams the transport makes of a command.
std::int32_t PiecesOf(const TPacket& command) {
    // A command within one datagram is one piece. A larger one is split after its header into
    // MaxFragmentBody-sized pieces, rounding up, so a body two and a half fragments long makes 3.
    if (command.Size() <= MaxCommandDatagram) return 1;
    return static_cast<std::int32_t>((command.Size() - CommandHeaderSize + MaxFragmentBody - 1) / MaxFragmentBody);
}

} // namespace

// Ids follow configuration order from 1, so channel i gets id i+1. That is why
// config.Channels[ChannelId - 1] below finds a record's own entry.
std::vector<TServerChannel> BuildChannels(const TServerConfig& config) {
    std::vector<TServerChannel> out;
    std::uint32_t id = 1;
    for (const auto& c : config.Channels) {
        TServerChannel ch;
        ch.Record.ChannelId = id++;
        ch.Record.ChannelFlags = c.Flags;
        ch.Record.Codec = c.Codec;
        ch.Record.Order = c.Order;
        ch.Record.MaxUsers = c.MaxUsers;
        ch.Record.Name = c.Name;
        ch.Record.Topic = c.Topic;
        ch.Record.Description = c.Description;
        ch.Password = c.Password;
        // A configured password always shows in the flags, whatever the configured flags say.
        if (!c.Password.empty()) ch.Record.ChannelFlags |= cfPassword;
        out.push_back(std::move(ch));
    }
    // Only channels without a parent of their own can be parents, matched by name ignoring case.
    // If several match, the last one wins. An unmatched parent name leaves ParentId as the
    // record's default.
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::string& parent = config.Channels[i].Parent;
        if (parent.empty()) continue;
        for (const auto& candidate : out)
            if (config.Channels[candidate.Record.ChannelId - 1].Parent.empty() &&
                SameTextIgnoringCase(candidate.Record.Name, parent))
                out[i].Record.ParentId = static_cast<std::int32_t>(candidate.Record.ChannelId);
    }
    return out;
}

TVoiceServer::TVoiceServer(TServerConfig config, TServerState state, const IClock& clock, TLogSink log)
    : FConfig(std::move(config)), FState(std::move(state)), FClock(clock), FLog(std::move(log)),
      FRules(FConfig.RolePermissions), FBuffer(bfResend | bfKeepAlive, clock, TBufferRole::Server),
      FChannels(BuildChannels(FConfig)), FRandom(std::random_device{}()) {
    // Uptime is measured on the injected clock, while the wall-clock start is kept separately in
    // Unix seconds.
    FStartedMs = FClock.NowMs();
    FStartedUnixSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Runs in the body, so FChannels is already built from the configuration when registered
    // channels are added.
    RestoreRegisteredChannels();
}

TVoiceServer::~TVoiceServer() {
    // No grace period here: the announcements are sent but not waited for.
    if (FRunning) Stop(0);
}

void TVoiceServer::Log(const std::string& line) {
    if (FLog) FLog(line);
}

std::string TVoiceServer::Describe(const TServerPlayer& player) const {
    return "player " + std::to_string(player.Record.PlayerId) + " \"" + player.Record.Nickname + "\" (" +
           player.Peer.ToString() + ")";
}

// ---------------------------------------------------------------------------------------------
// Threads

void TVoiceServer::Start() {
    auto address = TNetAddress::FromIp(FConfig.ListenHost, FConfig.ListenPort);
    if (!address) throw ESocketError("bad listen address " + FConfig.ListenHost, EINVAL);
    FSocket.Bind(*address);
    // FRunning is set before the threads start because ReadLoop exits as soon as it reads false.
    FRunning = true;
    FReadThread = std::thread([this] { ReadLoop(); });
    FWriteThread = std::thread([this] { WriteLoop(); });
    FEventThread = std::thread([this] { EventLoop(); });
    Log("listening on " + FSocket.LocalAddress().ToString() + " (" + FConfig.Name + ", " +
        std::to_string(FChannels.size()) + " channels)");
}

void TVoiceServer::ReadLoop() {
    std::array<std::uint8_t, MaxDatagramSize> buffer{};
    while (FRunning) {
        try {
            std::size_t size = 0;
            TNetAddress from;
            // The 200 ms timeout lets the loop notice FRunning turning false; Closed comes once
            // Stop has closed the socket.
            auto result = FSocket.Receive(buffer, size, from, 200);
            if (result == TUdpSocket::TReceiveResult::Closed) break;
            if (result == TUdpSocket::TReceiveResult::Timeout) continue;
            // Any exception is logged and the loop goes on, so one bad datagram never ends the
            // read thread.
            FBuffer.Receive(TPacket::FromDatagram(ByteSpan(buffer.data(), size), from));
        } catch (const ECustomPacketBuffer& e) {
            Log(std::string("rejected datagram: ") + e.what());
        } catch (const std::exception& e) {
            Log(std::string("read thread: ") + e.what());
        }
    }
}

void TVoiceServer::WriteLoop() {
    while (!FBuffer.Closed()) {
        try {
            auto packet = FBuffer.NextOutgoing(-1);
            // Every datagram may have made room in a reliable queue that held-back login data waits for.
            if (FLoginBacklogged) {
                std::lock_guard lock(FStateLock);
                ReleaseLoginData();
            }
            if (!packet) continue;
            // Packets with no peer set are dropped here, not sent.
            if (packet->Peer().IsSet()) FSocket.SendTo(packet->Bytes(), packet->Peer());
        } catch (const std::exception& e) {
            Log(std::string("write thread: ") + e.what());
        }
    }
    FBuffer.ThreadFinished(1);
}

void TVoiceServer::EventLoop() {
    for (;;) {
        try {
            TIncomingEvent event = FBuffer.NextIncoming();
            // Closing the buffer in Stop is what ends this loop.
            if (event.Kind == ieBufferClosed) break;
            HandleEvent(event);
        } catch (const std::exception& e) {
            Log(std::string("event thread: ") + e.what());
        }
    }
    FBuffer.ThreadFinished(0);
}

void TVoiceServer::Stop(std::int64_t graceMs) {
    // exchange makes a second call, including the destructor's, a no-op.
    if (!FRunning.exchange(false)) return;
    std::vector<std::uint32_t> ids;
    {
        std::lock_guard lock(FStateLock);
        FLoginBacklog.clear(); // the notice goes out at once, not behind login data
        for (auto& [id, player] : FPlayers) {
            ids.push_back(id);
            Send(BuildPlayerLeftScope(id, {id, lrServerOffline, 0, ""}));
        }
    }
    Log("going offline, telling " + std::to_string(ids.size()) + " player(s)");
    // One deadline covers all players, so the whole wait is at most graceMs. With 0 the loop below
    // ends at once.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
    for (std::uint32_t id : ids)
        while (FBuffer.InFlightCount(id) + FBuffer.QueuedCommands(id) > 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Closing the buffer ends the write and event loops, and closing the socket ends the read
    // loop, so all three joins return.
    FBuffer.Close();
    FSocket.Close();
    for (auto* t : {&FReadThread, &FWriteThread, &FEventThread})
        if (t->joinable()) t->join();
    Log("stopped");
}

// ---------------------------------------------------------------------------------------------
// Dispatch

void TVoiceServer::Send(std::unique_ptr<TPacket> packet) {
    // Counted when handed over, even if the packet then waits in the backlog.
    if (packet) CountSent(*packet);
    // Behind login data still held back, so that nothing overtakes the channel and player lists.
    if (packet && packet->IsCommand())
        if (auto held = FLoginBacklog.find(packet->PlayerId()); held != FLoginBacklog.end()) {
            held->second.push_back(std::move(packet));
            return;
        }
    FBuffer.Send(std::move(packet));
}

// Needs FStateLock held by the caller. For each player, commands leave in order until the next one
// would push the reliable queue over LoginQueueBudget. With a budget of 32 and 30 queued, a
// 3-piece command waits. An empty queue always takes the front command, so a command larger than
// the budget can never stall.
void TVoiceServer::ReleaseLoginData() {
    for (auto it = FLoginBacklog.begin(); it != FLoginBacklog.end();) {
        auto& [id, held] = *it;
        while (!held.empty()) {
            std::int32_t queued = FBuffer.QueuedCommands(id);
            if (queued > 0 && queued + PiecesOf(*held.front()) > LoginQueueBudget) break;
            FBuffer.Send(std::move(held.front()));
            held.pop_front();
        }
        // Removing an emptied entry ends the holding for that player, so its later commands go
        // straight to the transport.
        it = held.empty() ? FLoginBacklog.erase(it) : std::next(it);
    }
    FLoginBacklogged = !FLoginBacklog.empty();
}

void TVoiceServer::HandleEvent(TIncomingEvent& event) {
    // Every handler runs under the lock, so Players(), Channels() and Stop see consistent state.
    std::lock_guard lock(FStateLock);
    if (event.Kind == ieLost || event.Kind == ieClosed) {
        auto it = FPlayers.find(event.PlayerId);
        if (it != FPlayers.end()) Log(Describe(it->second) + " timed out");
        DropPlayer(event.PlayerId, event.Kind == ieLost ? lrTimedOut : lrClosed, 0, "");
        return;
    }
    if (event.Kind != ieDelivered || !event.Packet) return;
    TPacket& packet = *event.Packet;
    // Maintenance packets come from clients that have no player yet, so they are handled before
    // the player lookup.
    if (packet.IsMaint()) {
        OnLoginStep1(packet);
        return;
    }
    auto it = FPlayers.find(event.PlayerId);
    // Packets from unknown players, such as those just dropped, are ignored.
    if (it == FPlayers.end()) return;
    if (packet.IsVoiceC2S()) return OnVoice(it->second, packet);
    if (!packet.IsCommand()) return;
    CountReceived(event.PlayerId, packet);
    std::uint16_t type = packet.Command().Type();
    // The first row with a matching type wins. Its MinSize is checked first, so a handler may read
    // that many bytes without checking.
    for (const auto& handler : RequestHandlers()) {
        if (handler.Type != type) continue;
        if (packet.Size() < handler.MinSize) {
            Log(std::string("invalid packet size for ") + handler.Name + " from " + Describe(it->second));
            return;
        }
        (this->*handler.Handle)(it->second, packet);
        return;
    }
    Log("unhandled command " + std::string(CommandTypeName(type)) + " (" + std::to_string(type) + ") from " +
        Describe(it->second));
}

// ---------------------------------------------------------------------------------------------
// Login

void TVoiceServer::Refuse(const TNetAddress& peer, std::int32_t result, const std::string& text) {
    // Sent raw with the peer set, because a refused client never gets a connection in the buffer.
    TLoginStep2 reply;
    reply.ServerName = FConfig.Name;
    reply.ServerPlatform = FConfig.Platform;
    reply.ServerVersion = FConfig.Version;
    reply.LoginResult = result;
    reply.WelcomeText = text;
    auto packet = BuildLoginStep2(reply);
    packet->SetPeer(peer);
    FBuffer.SendRaw(std::move(packet));
    Log("login refused (" + std::to_string(result) + ") for " + peer.ToString() + (text.empty() ? "" : ": " + text));
}

// Checks run in a fixed order and the first failure decides the result: ban, client major version,
// account or anonymous rules, a full server, then the nickname. Only a ban fills refusal.
std::int32_t TVoiceServer::CheckLogin(const TLoginStep1& login, const TNetAddress& peer, std::string& nickname,
                                      std::uint16_t& privileges, std::string& refusal) {
    std::string host = peer.Host();
    const std::int64_t now = NowUnixSeconds();
    for (const auto& ban : FState.Bans)
        if (ban.IpAddress == host && TServerRules::BanInForce(ban, now)) {
            refusal = ban.Text;
            return lrBanned;
        }
    if (login.ClientVersion[0] < FConfig.MinClientMajor) return lrClientVersion;
    privileges = 0;
    if (login.LoginKind == lkRegistered) {
        const TAccountConfig* account = nullptr;
        // Configured accounts are searched before stored registrations and the last match wins, so
        // a registration overrides a configured account of the same name.
        for (const auto* list : {&FConfig.Accounts, &FState.Registrations})
            for (const auto& a : *list)
                if (SameTextIgnoringCase(a.LoginName, login.LoginName)) account = &a;
        if (account == nullptr || !VerifyPassword(account->PasswordHash, login.Password)) return lrBadLogin;
        // A registered name can be logged in only once, ignoring case.
        for (const auto& [id, p] : FPlayers)
            if (SameTextIgnoringCase(p.LoginName, login.LoginName)) return lrLoginInUse;
        privileges = ppRegistered | (account->ServerAdmin ? ppServerAdmin : 0);
    } else {
        if (!FConfig.AllowAnonymous) return lrNoAnonymous;
        if (!TServerRules::ServerPasswordAccepted(FConfig, login.Password)) return lrBadLogin;
    }
    if (FPlayers.size() >= FConfig.MaxPlayers) return lrServerFull;
    // Falls back from the nickname to the login name, then to "Player".
    nickname = login.Nickname.empty() ? (login.LoginName.empty() ? "Player" : login.LoginName) : login.Nickname;
    auto inUse = [&](const std::string& name) {
        for (const auto& [id, p] : FPlayers)
            if (SameTextIgnoringCase(p.Record.Nickname, name)) return true;
        return false;
    };
    if (inUse(nickname)) {
        if (!login.AllowServerSideNick) return lrNickInUse;
        // Suffixes start at 2 after the base is cut to 25 by CutToCapacity: with "Anna" taken, the
        // result is "Anna2", or "Anna3" if that is taken too.
        std::string base(CutToCapacity(nickname, 25));
        for (int n = 2; inUse(nickname); ++n) nickname = base + std::to_string(n);
    }
    return lrAccepted;
}

void TVoiceServer::OnLoginStep1(TPacket& packet) {
    TLoginStep1 login;
    // An unparsable LoginStep1 gets no answer at all.
    if (!ParseLoginStep1(packet, login)) return;
    const TNetAddress& peer = packet.Peer();
    // A client that did not hear our LoginStep2 starts over: forget its half-made login.
    for (auto it = FPlayers.begin(); it != FPlayers.end();) {
        // Only players from the same address that are not yet placed are removed, so a placed
        // player at that address keeps its session.
        if (it->second.Peer == peer && !it->second.InChannel) {
            FBuffer.RemoveConnection(it->first);
            it = FPlayers.erase(it);
        } else {
            ++it;
        }
    }
    std::string nickname, refusal;
    std::uint16_t privileges = 0;
    std::int32_t result = CheckLogin(login, peer, nickname, privileges, refusal);
    if (result != lrAccepted) {
        Refuse(peer, result, refusal);
        return;
    }
    TServerPlayer player;
    player.Record.PlayerId = FNextPlayerId++;
    player.Record.Nickname = nickname;
    player.Record.PlayerPrivileges = privileges;
    // A random connection id in 1..0x7FFFFFFF, while player ids only grow and are never reused.
    player.ConnectionId = std::uniform_int_distribution<std::uint32_t>(1, 0x7FFFFFFF)(FRandom);
    player.Peer = peer;
    player.LoginName = login.LoginKind == lkRegistered ? login.LoginName : "";
    player.ClientVersion = login.ClientVersion;
    player.ClientPlatform = login.OsName;
    // The connection is registered before LoginStep2 goes out, so the client's next packets find
    // it.
    FBuffer.AddConnection(player.Record.PlayerId, player.ConnectionId, 1, peer);

    TLoginStep2 reply;
    reply.ServerName = FConfig.Name;
    reply.ServerPlatform = FConfig.Platform;
    reply.ServerVersion = FConfig.Version;
    reply.LoginResult = lrAccepted;
    reply.AllowedCodecs = FConfig.AllowedCodecs;
    reply.ServerType = FConfig.ServerType;
    reply.Permissions = FConfig.RolePermissions;
    reply.MaxUsers = FConfig.MaxPlayers;
    reply.ConnectionId = player.ConnectionId;
    reply.PlayerId = player.Record.PlayerId;
    reply.WelcomeText = FConfig.WelcomeText;
    auto step2 = BuildLoginStep2(reply);
    step2->SetPeer(peer);
    FBuffer.SendRaw(std::move(step2));
    Log("login accepted: " + Describe(player) + (player.LoginName.empty() ? " anonymous" : " as " + player.LoginName) +
        ", client " + login.ClientName + " on " + login.OsName);
    // Inserted last; Describe above still reads the player before it is moved.
    FPlayers.emplace(player.Record.PlayerId, std::move(player));
}

const TServerChannel* TVoiceServer::FindChannel(std::uint32_t id) const {
    for (const auto& c : FChannels)
        if (c.Record.ChannelId == id) return &c;
    return nullptr;
}

const TServerChannel* TVoiceServer::TopOf(const TServerChannel& channel) const {
    // Looks one level up only, which fits BuildChannels allowing only top-level parents. A missing
    // parent yields the channel itself.
    if (channel.Record.IsTopLevel()) return &channel;
    const TServerChannel* parent = FindChannel(static_cast<std::uint32_t>(channel.Record.ParentId));
    return parent ? parent : &channel;
}

const TServerChannel* TVoiceServer::DefaultChannel() const {
    for (const auto& c : FChannels)
        if (c.Record.ChannelFlags & cfDefault) return &c;
    // Without a cfDefault channel the first channel serves; with no channels at all the result is
    // null.
    return FChannels.empty() ? nullptr : &FChannels.front();
}

const TServerChannel* TVoiceServer::PlaceOnLogin(const TServerPlayer& player, const TLoginStep3& step3) {
    const TServerChannel* wanted = nullptr;
    for (const auto& c : FChannels)
        if (c.Record.IsTopLevel() && SameTextIgnoringCase(c.Record.Name, step3.Channel)) wanted = &c;
    if (wanted && !step3.SubChannel.empty()) {
        const TServerChannel* sub = nullptr;
        for (const auto& c : FChannels)
            if (c.Record.ParentId == static_cast<std::int32_t>(wanted->Record.ChannelId) &&
                SameTextIgnoringCase(c.Record.Name, step3.SubChannel))
                sub = &c;
        // An unknown sub-channel leaves the player in the top-level channel.
        if (sub) wanted = sub;
    }
    if (wanted) {
        const TServerChannel* top = TopOf(*wanted);
        std::size_t inside = 0;
        for (const auto& [id, p] : FPlayers)
            if (p.InChannel && p.Record.ChannelId == wanted->Record.ChannelId) ++inside;
        // A MaxUsers of 0 means no limit; only placed players count.
        bool full = wanted->Record.MaxUsers != 0 && inside >= wanted->Record.MaxUsers;
        // The family's top channel supplies the flags and password, so a sub-channel shares its
        // parent's password.
        if (!full && FRules.MayJoin(player.Record, top->Record.ChannelFlags, top->Password, step3.ChannelPassword))
            return wanted;
        Log(Describe(player) + " may not enter " + wanted->Record.Name + (full ? " (full)" : " (password)"));
    }
    // The fallback channel is taken without checking its own limit or password.
    return DefaultChannel();
}

bool TVoiceServer::Sees(const TServerPlayer& viewer, const TServerPlayer& other) const {
    // On a public server a player sees only the players of its own channel or channel family.
    return SeesAt(viewer, other.Record.ChannelId);
}

void TVoiceServer::SendLoginData(TServerPlayer& player) {
    std::uint32_t id = player.Record.PlayerId;
    std::vector<TChannelRecord> channels;
    for (const auto& c : FChannels) channels.push_back(c.Record);
    // A long channel list is more pieces than the player's reliable queue takes: the login data waits in a
    // backlog that the write thread feeds to the transport as the queue drains.
    FLoginBacklog[id];
    for (auto& step4 : BuildLoginStep4List(id, channels))
        Send(std::move(step4));

    std::vector<TPlayerRecord> visible;
    for (const auto& [otherId, other] : FPlayers)
        if (other.InChannel && Sees(player, other)) visible.push_back(other.Record);
    // Batches of PlayersPerPacket: 25 visible players with 10 per packet give packets of 10, 10
    // and 5.
    for (std::size_t i = 0; i < visible.size(); i += PlayersPerPacket) {
        std::vector<TPlayerRecord> batch(visible.begin() + static_cast<long>(i),
                                         visible.begin() +
                                             static_cast<long>(std::min(visible.size(), i + PlayersPerPacket)));
        Send(BuildPlayerList(ctLoginStep5, id, batch));
    }
    Send(BuildLoginStep6(id, {FConfig.HosterGfxUrl, FConfig.HosterLink}));
    // Hands over as much as the queue takes now; the write thread releases the rest.
    ReleaseLoginData();
    // Voice follows once the client has acknowledged this: the transport sees to that.
}

void TVoiceServer::OnLoginStep3(TServerPlayer& player, TPacket& packet) {
    if (player.InChannel) return; // a second LoginStep3 changes nothing
    TLoginStep3 step3;
    ParseLoginStep3(packet, step3);
    std::uint32_t id = player.Record.PlayerId;
    // A client that refused was never placed, so it is removed without any announcement.
    if (!step3.Accepted) {
        Log(Describe(player) + " refused our server version");
        FBuffer.RemoveConnection(id);
        FSessions.erase(id);
        FPlayers.erase(id);
        return;
    }
    const TServerChannel* channel = PlaceOnLogin(player, step3);
    if (channel == nullptr) {
        DropPlayer(id, lrClosed, 0, "no channel");
        return;
    }
    player.Record.ChannelId = channel->Record.ChannelId;
    // Set before SendLoginData, so the player list can include the newcomer and others' views
    // count it as placed.
    player.InChannel = true;
    OnPlayerPlaced(player);
    FBuffer.SetSendLimit(id, static_cast<std::int32_t>(step3.DownloadLimit));
    SendLoginData(player);
    // Others learn of the newcomer only after its own login data has been queued.
    for (const auto& [otherId, other] : FPlayers)
        if (otherId != id && other.InChannel && Sees(other, player))
            Send(BuildPlayerEnteredScope(otherId, player.Record));
    Log(Describe(player) + " joined channel " + channel->Record.Name);
}

void TVoiceServer::OnLogout(TServerPlayer& player, TPacket&) {
    Log(Describe(player) + " logged out");
    DropPlayer(player.Record.PlayerId, lrClosed, 0, "");
}

void TVoiceServer::DropPlayer(std::uint32_t playerId, std::uint16_t reason, std::uint32_t kickerId,
                              const std::string& text) {
    auto it = FPlayers.find(playerId);
    // Cleanup runs even for an unknown id, clearing traces of a half-made login.
    FBuffer.RemoveConnection(playerId);
    FSessions.erase(playerId);
    FLoginBacklog.erase(playerId);
    if (it == FPlayers.end()) return;
    // Moved out before erasing so AnnounceDeparture gets the player's record. Only placed players
    // were ever visible, so only they are announced.
    TServerPlayer gone = std::move(it->second);
    FPlayers.erase(it);
    if (gone.InChannel) AnnounceDeparture(gone, reason, kickerId, text);
}

std::vector<TServerPlayer> TVoiceServer::Players() {
    std::lock_guard lock(FStateLock);
    std::vector<TServerPlayer> out;
    // Copies taken under the lock, so callers on other threads get a consistent snapshot.
    for (const auto& [id, p] : FPlayers) out.push_back(p);
    return out;
}

std::vector<TServerChannel> TVoiceServer::Channels() {
    std::lock_guard lock(FStateLock);
    return FChannels;
}

} // namespace qb::server
