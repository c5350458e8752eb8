/*
 * Handles the requests a logged-in client sends to the voice server: creating and editing
 * channels, moving, kicking and banning players, changing privileges and flags, registering
 * accounts, and answering information and text-message requests. RequestHandlers binds each
 * command type to one member handler. Each handler follows the same order: parse the packet (a
 * parse failure goes to Malformed), refuse with a negative code for bad input, a missing target or
 * a failed FRules check, and only then change server state. Changes to stored channels, accounts
 * and bans are written with SaveState. Receivers are then told through ToEveryone, ToViewersOf or
 * a direct Send.
 */
#include "base/AsciiText.h"
#include "base/WireText.h"
#include "protocol/PacketTypes.h"
#include "protocol/Requests.h"
#include "server/PasswordHash.h"
#include "server/VoiceServer.h"
#include "state/Flags.h"

#include <algorithm>
#include <limits>

namespace qb::server {

namespace {

// Flags a client may ask for on a channel. cfPassword is left out because it is set or cleared
// from whether a password is present, never taken from a request.
constexpr std::uint16_t CreatableFlags = cfUnregistered | cfModerated | cfHierarchical | cfDefault;
// Upper bounds a request may name. Order and MaxUsers above these are refused as rfPointless
// rather than clamped.
constexpr std::uint16_t MaxChannelOrder = 64000;
constexpr std::uint16_t MaxChannelUsers = 32000;
// Highest codec index accepted. It also bounds the shift into FConfig.AllowedCodecs, where codec n
// tests bit n.
constexpr std::uint16_t HighestCodec = 12;
// Passwords given at channel creation are cut to this many bytes before use.
constexpr std::size_t PasswordMax = 29;
// Mask of the low seven player-flag bits; any higher bits in a ChangePlayerFlags request are
// dropped.
constexpr std::uint16_t KnownPlayerFlags = 0x7F;
// Highest privilege index a privilege request may name; indices above these are refused before any
// table lookup or shift.
constexpr std::uint8_t LastChannelPrivilegeBit = cpbAutoVoice;
constexpr std::uint8_t LastPlayerPrivilegeBit = ppbRegistered;

// Result codes of refused requests.
enum TRefusal : std::int32_t {
    rfNoSuchPlayer = -100,
    rfNoSuchChannel = -102,
    rfNoSuchParent = -103,
    rfCodecNotSupported = -105,
    rfPointless = -107,
    rfInvalidCodec = -108,
    rfChannelNotEmpty = -109,
    rfChannelHasPassword = -110,
    rfWrongChannelPassword = -111,
    rfChannelFull = -113,
    rfChannelExists = -114,
    rfNoHierarchy = -115,
    rfDefaultChannel = -117,
    rfSubChannelsExist = -118,
    rfAlreadyInChannel = -119,
    rfSubChannelPassword = -120,
    rfSubChannelLimit = -121,
    // Shared by the channel and player privilege tables below for grants of privileges the target
    // already holds.
    rfAlreadyHeld = -131,
    rfRegistrationNotAllowed = -140,
    rfLoginTaken = -141,
    rfBadPassword = -142,
    rfAlreadyRegistered = -143,
    // Sent when TServerRules::Outranks fails for the actor against the target, before any
    // channel-specific rule is tried.
    rfNeedsServerAdmin = -1000,
    rfInsufficientRights = -1009,
};

// Refusal of a grant of a channel privilege the target holds, or a revocation of one it lacks.
std::int32_t PointlessChannelPrivilegeChange(std::uint8_t privilege, bool grant) {
    // Both tables are indexed by the privilege index. The callers check that index against
    // LastChannelPrivilegeBit before calling, so the lookup stays inside the five entries.
    static constexpr std::int32_t held[] = {-1021, -1022, -1023, rfAlreadyHeld, rfAlreadyHeld};
    static constexpr std::int32_t lacking[] = {-1031, -1032, -1033, rfPointless, rfPointless};
    return grant ? held[privilege] : lacking[privilege];
}

// Player counterpart of the table above: three entries indexed by player privilege index,
// range-checked against LastPlayerPrivilegeBit by the caller.
std::int32_t PointlessPlayerPrivilegeChange(std::uint8_t privilege, bool grant) {
    static constexpr std::int32_t held[] = {-1020, -1024, rfAlreadyRegistered};
    static constexpr std::int32_t lacking[] = {-1030, -1034, -1035};
    return grant ? held[privilege] : lacking[privilege];
}

// The canonical text of a numeric address, so that spellings of one address ("::1", "0::1") compare
// equal; empty when the text is no address.
std::string CanonicalIp(const std::string& text) {
    // Port 0 is only a placeholder needed to build the address; just the host text is kept.
    auto address = TNetAddress::FromIp(text, 0);
    return address ? address->Host() : std::string();
}

} // namespace

std::span<const TVoiceServer::THandler> TVoiceServer::RequestHandlers() {
    // Each row binds a command type to a display name, a size constant and the member handler. The
    // static array is built once, on first call, and the returned span views it for the rest of
    // the program.
    static const THandler handlers[] = {
        {ctLoginStep3, "LoginStep3", LoginStep3Size, &TVoiceServer::OnLoginStep3},
        {ctLogout, "Logout", CommandHeaderSize, &TVoiceServer::OnLogout},
        {ctCreateChannel, "CreateChannel", CreateChannelFixedSize, &TVoiceServer::OnCreateChannel},
        {ctChangeChannelPassword, "ChangeChannelPassword", ChangeChannelPasswordSize,
         &TVoiceServer::OnChangeChannelPassword},
        {ctChangeChannelFlagsCodec, "ChangeChannelFlagsCodec", ChangeChannelFlagsCodecSize,
         &TVoiceServer::OnChangeChannelFlagsCodec},
        {ctChangeChannelName, "ChangeChannelName", ChangeChannelNameFixedSize, &TVoiceServer::OnChangeChannelName},
        {ctChangeChannelTopic, "ChangeChannelTopic", ChangeChannelTopicFixedSize, &TVoiceServer::OnChangeChannelTopic},
        {ctChangeChannelDescription, "ChangeChannelDescription", ChangeChannelDescriptionFixedSize,
         &TVoiceServer::OnChangeChannelDescription},
        {ctDeleteChannel, "DeleteChannel", DeleteChannelSize, &TVoiceServer::OnDeleteChannel},
        {ctChangeChannelMaxUsers, "ChangeChannelMaxUsers", ChangeChannelMaxUsersSize,
         &TVoiceServer::OnChangeChannelMaxUsers},
        {ctChangeChannelOrder, "ChangeChannelOrder", ChangeChannelOrderSize, &TVoiceServer::OnChangeChannelOrder},
        {ctKickPlayerFromServer, "KickPlayerFromServer", KickPlayerSize, &TVoiceServer::OnKickPlayerFromServer},
        {ctKickPlayerFromChannel, "KickPlayerFromChannel", KickPlayerSize, &TVoiceServer::OnKickPlayerFromChannel},
        {ctSwitchChannel, "SwitchChannel", SwitchChannelSize, &TVoiceServer::OnSwitchChannel},
        {ctChangePlayerFlags, "ChangePlayerFlags", ChangePlayerFlagsSize, &TVoiceServer::OnChangePlayerFlags},
        {ctRequestVoice, "RequestVoice", RequestVoiceSize, &TVoiceServer::OnRequestVoice},
        {ctChangeChannelPrivilege, "ChangeChannelPrivilege", ChangePrivilegeSize,
         &TVoiceServer::OnChangeChannelPrivilege},
        {ctChangePlayerPrivilege, "ChangePlayerPrivilege", ChangePrivilegeSize, &TVoiceServer::OnChangePlayerPrivilege},
        {ctRegisterPlayer, "RegisterPlayer", RegisterPlayerSize, &TVoiceServer::OnRegisterPlayer},
        {ctAdminRegisterPlayer, "AdminRegisterPlayer", AdminRegisterPlayerSize, &TVoiceServer::OnAdminRegisterPlayer},
        {ctMutePlayer, "MutePlayer", MutePlayerSize, &TVoiceServer::OnMutePlayer},
        {ctAddIpBan, "AddIpBan", AddIpBanFixedSize, &TVoiceServer::OnAddIpBan},
        {ctBanPlayer, "BanPlayer", BanPlayerSize, &TVoiceServer::OnBanPlayer},
        {ctDeleteIpBan, "DeleteIpBan", DeleteIpBanFixedSize, &TVoiceServer::OnDeleteIpBan},
        {ctMovePlayer, "MovePlayer", MovePlayerSize, &TVoiceServer::OnMovePlayer},
        {ctSetDownloadBandwidth, "SetDownloadBandwidth", SetDownloadBandwidthSize,
         &TVoiceServer::OnSetDownloadBandwidth},
        {ctRequestPlayerConnectionInfo, "RequestPlayerConnectionInfo", RequestPlayerConnectionInfoSize,
         &TVoiceServer::OnRequestPlayerConnectionInfo},
        {ctRequestServerInfo, "RequestServerInfo", RequestServerInfoSize, &TVoiceServer::OnRequestServerInfo},
        {ctRequestBanList, "RequestBanList", RequestBanListSize, &TVoiceServer::OnRequestBanList},
        {ctSendTextMessage, "SendTextMessage", SendTextMessageFixedSize, &TVoiceServer::OnSendTextMessage},
    };
    return handlers;
}

// ---------------------------------------------------------------------------------------------
// Channels

void TVoiceServer::OnCreateChannel(TServerPlayer& player, TPacket& packet) {
    // Text fields are trimmed and cut, and flags are masked, before any check. A request that is
    // too long therefore succeeds shortened instead of being refused.
    TCreateChannelRequest request;
    if (!ParseCreateChannel(packet, request)) return Malformed(player, "CreateChannel");
    auto refuse = [&](std::int32_t code) { RefuseRequest(player, ctCreateChannel, code); };

    const std::string name(CutToCapacity(Trim(request.Name, TBlanks::Whitespace), NotifiedChannelNameMax));
    const std::uint16_t flags = request.ChannelFlags & CreatableFlags;
    const std::string password(CutToCapacity(request.Password, PasswordMax));
    // An empty name is refused only after trimming, so a name made only of whitespace counts as
    // empty.
    if (name.empty() || request.Order > MaxChannelOrder || request.MaxUsers > MaxChannelUsers)
        return refuse(rfPointless);

    TChannelPlace parentPlace;
    const TChannelPlace* parent = nullptr;
    // ParentId -1 means a top-level channel; any other value must name an existing channel.
    if (request.ParentId != -1) {
        const TServerChannel* parentChannel = FindChannel(static_cast<std::uint32_t>(request.ParentId));
        if (parentChannel == nullptr) return refuse(rfNoSuchParent);
        // Only top-level parents are accepted, and a new sub-channel may not itself be
        // hierarchical, so channels never nest deeper than two levels.
        if (!parentChannel->Record.IsTopLevel() || (flags & cfHierarchical)) return refuse(rfSubChannelLimit);
        if (!(parentChannel->Record.ChannelFlags & cfHierarchical)) return refuse(rfNoHierarchy);
        // Sub-channels never carry a password; SwitchChannel checks the password of the top-level
        // channel instead.
        if (!password.empty()) return refuse(rfSubChannelPassword);
        // A sub-channel of an unregistered parent must also be unregistered.
        if ((parentChannel->Record.ChannelFlags & cfUnregistered) && !(flags & cfUnregistered))
            return refuse(rfPointless);
        parentPlace = PlaceOf(*parentChannel);
        parent = &parentPlace;
    }
    // The range check comes first, so the shift below only ever sees codec 0 to 12. For example,
    // codec 3 is allowed only when bit 3 of AllowedCodecs is set.
    if (request.Codec > HighestCodec) return refuse(rfInvalidCodec);
    if (!((FConfig.AllowedCodecs >> request.Codec) & 1u)) return refuse(rfCodecNotSupported);
    // The default channel must be registered and open. When this request is granted, the previous
    // default loses its flag further down.
    if (flags & cfDefault) {
        if (flags & cfUnregistered) return refuse(rfPointless);
        if (!password.empty()) return refuse(rfChannelHasPassword);
    }
    // Names are unique among siblings under one parent; NoId means no channel is excluded from the
    // comparison.
    if (NameTaken(name, request.ParentId, NoId)) return refuse(rfChannelExists);
    if (!FRules.MayCreateChannel(ActorOf(player), flags, parent)) return refuse(rfInsufficientRights);

    TServerChannel channel;
    // FNextChannelId keeps rising even while low ids are being reused. For example, with
    // FNextChannelId at 32768 and channels 1, 2 and 4 present, the new channel gets id 3.
    channel.Record.ChannelId = FNextChannelId++;
    // NotifyChannelDestroyed carries 16 signed bits: past them, reuse the lowest free id.
    if (channel.Record.ChannelId > 0x7FFF)
        for (channel.Record.ChannelId = 1; FindChannel(channel.Record.ChannelId);)
            ++channel.Record.ChannelId;
    // cfPassword is derived here from the cut password, as the mask at the top removed any
    // client-supplied value.
    channel.Record.ChannelFlags = static_cast<std::uint16_t>(flags | (password.empty() ? 0 : cfPassword));
    channel.Record.Codec = request.Codec;
    channel.Record.ParentId = request.ParentId;
    channel.Record.Order = request.Order;
    channel.Record.MaxUsers = request.MaxUsers;
    channel.Record.Name = name;
    channel.Record.Topic = std::string(CutToCapacity(request.Topic, NotifiedChannelTopicMax));
    channel.Record.Description = std::string(CutToCapacity(request.Description, NotifiedChannelDescriptionMax));
    channel.Password = password;
    const std::uint32_t id = channel.Record.ChannelId;
    // The id and a copy of the record are taken before the move into FChannels, because the local
    // channel object is empty after std::move.
    const TChannelRecord record = channel.Record;

    // The old default is remembered by id, not by pointer, and looked up again after push_back.
    // That way the lookup does not depend on pointers into FChannels surviving its growth.
    TServerChannel* oldDefault = nullptr;
    if (flags & cfDefault)
        for (auto& c : FChannels)
            if (c.Record.ChannelFlags & cfDefault) oldDefault = &c;
    const std::uint32_t oldDefaultId = oldDefault ? oldDefault->Record.ChannelId : NoId;
    FChannels.push_back(std::move(channel));
    // Every new id enters FStoredChannels here. Only registered channels trigger a save at
    // creation, but later edits save whenever the id is in this set.
    FStoredChannels.insert(id);
    Log(Describe(player) + " created channel " + name + " (" + std::to_string(id) + ")");
    if (!(flags & cfUnregistered)) SaveState();
    // Everyone learns of the channel before the old default is demoted and before the creator is
    // moved into it. Receivers therefore already have the channel when those later notices arrive.
    ToEveryone([&](std::uint32_t receiver) { return BuildChannelCreated(receiver, {player.Record.PlayerId, record}); });
    // ChangeFlags handles both the update and the notice for the demoted default, with the creator
    // named as the actor.
    if (TServerChannel* previous = oldDefaultId != NoId ? MutableChannel(oldDefaultId) : nullptr)
        ChangeFlags(*previous, static_cast<std::uint16_t>(previous->Record.ChannelFlags & ~cfDefault),
                    previous->Record.Codec, player.Record.PlayerId);

    // The creator moves in and runs the new channel.
    Relocate(player, id, TRelocation::Switch, player.Record.PlayerId, "");
    // The creator becomes channel admin in the new channel. The notice names the server as
    // granter, with actor 0, because no player granted it.
    SetChannelPrivileges(player, static_cast<std::uint16_t>(player.Record.ChannelPrivileges | pcpAdmin));
    const std::uint32_t creator = player.Record.PlayerId;
    ToViewersOf(player, [&](std::uint32_t receiver) {
        return BuildPlayerChannelPrivilegeChanged(receiver, {creator, pchGrantedByServer, cpbAdmin, 0});
    });
}

void TVoiceServer::OnChangeChannelPassword(TServerPlayer& player, TPacket& packet) {
    TChangeChannelPasswordRequest request;
    if (!ParseChangeChannelPassword(packet, request)) return Malformed(player, "ChangeChannelPassword");
    auto refuse = [&](std::int32_t code) { RefuseRequest(player, ctChangeChannelPassword, code); };
    TServerChannel* channel = MutableChannel(request.ChannelId);
    if (channel == nullptr) return refuse(rfNoSuchChannel);
    // Only top-level channels hold passwords, matching the creation rule for sub-channels.
    if (!channel->Record.IsTopLevel()) return refuse(rfSubChannelPassword);
    // The default channel may have its password removed but never set.
    if ((channel->Record.ChannelFlags & cfDefault) && !request.Password.empty()) return refuse(rfChannelHasPassword);
    if (!FRules.MayEditChannel(ActorOf(player), PlaceOf(*channel), pmEditPassword)) return refuse(rfInsufficientRights);

    channel->Password = request.Password;
    Log(Describe(player) + (request.Password.empty() ? " removed the password of " : " set the password of ") +
        channel->Record.Name);
    // cfPassword follows whether the new password is empty. When the flag changes, ChangeFlags
    // takes care of saving and notifying; otherwise only the stored state is rewritten.
    std::uint16_t flags = channel->Record.ChannelFlags;
    flags = request.Password.empty() ? static_cast<std::uint16_t>(flags & ~cfPassword)
                                     : static_cast<std::uint16_t>(flags | cfPassword);
    if (flags != channel->Record.ChannelFlags)
        ChangeFlags(*channel, flags, channel->Record.Codec, player.Record.PlayerId);
    else if (FStoredChannels.count(request.ChannelId) > 0)
        SaveState();
    // Only the requester gets a reply. Other clients hear of the change only through the flag
    // notice, and only when the flag changed.
    Send(BuildChannelPasswordChanged(player.Record.PlayerId, {request.ChannelId}));
}

void TVoiceServer::OnChangeChannelFlagsCodec(TServerPlayer& player, TPacket& packet) {
    TChangeChannelFlagsCodecRequest request;
    if (!ParseChangeChannelFlagsCodec(packet, request)) return Malformed(player, "ChangeChannelFlagsCodec");
    auto refuse = [&](std::int32_t code) { RefuseRequest(player, ctChangeChannelFlagsCodec, code); };
    TServerChannel* channel = MutableChannel(request.ChannelId);
    if (channel == nullptr) return refuse(rfNoSuchChannel);

    const std::uint16_t oldFlags = channel->Record.ChannelFlags;
    // The requested flags are masked the same way as at creation.
    const std::uint16_t wanted = request.ChannelFlags & CreatableFlags;
    // cfPassword follows the password: it can be dropped here, not set.
    const bool dropPassword = (oldFlags & cfPassword) && !(request.ChannelFlags & cfPassword);
    const std::uint16_t flags =
        static_cast<std::uint16_t>(wanted | ((oldFlags & cfPassword) && !dropPassword ? cfPassword : 0));
    const bool codecChanged = request.Codec != channel->Record.Codec;
    // gained and lost hold the bits that differ, so each check below reacts only to an actual
    // change, not to a flag that is merely restated.
    const auto gained = static_cast<std::uint16_t>(flags & ~oldFlags);
    const auto lost = static_cast<std::uint16_t>(oldFlags & ~flags);
    // Sub-channels are found by scanning for direct children; the creation rules allow no deeper
    // level.
    bool hasSubs = false, hasRegisteredSubs = false;
    for (const auto& c : FChannels)
        if (c.Record.ParentId == static_cast<std::int32_t>(request.ChannelId)) {
            hasSubs = true;
            hasRegisteredSubs |= !(c.Record.ChannelFlags & cfUnregistered);
        }
    const TServerChannel* parent =
        channel->Record.IsTopLevel() ? nullptr : FindChannel(static_cast<std::uint32_t>(channel->Record.ParentId));

    // The codec is checked only when it changes, so a channel whose codec has since been
    // disallowed can still have its flags edited.
    if (codecChanged && request.Codec > HighestCodec) return refuse(rfInvalidCodec);
    if (codecChanged && !((FConfig.AllowedCodecs >> request.Codec) & 1u)) return refuse(rfCodecNotSupported);
    if (parent && (gained & cfHierarchical)) return refuse(rfSubChannelLimit);
    // A channel cannot stop being hierarchical while it has sub-channels, and cannot become
    // unregistered while any sub-channel is registered.
    if ((lost & cfHierarchical) && hasSubs) return refuse(rfSubChannelsExist);
    if ((gained & cfUnregistered) && hasRegisteredSubs) return refuse(rfSubChannelsExist);
    // The default flag cannot be removed directly; it only moves when another channel gains it.
    // Sub-channels can never become the default.
    if ((lost & cfDefault) || (parent && (gained & cfDefault))) return refuse(rfPointless);
    if ((flags & cfDefault) && (flags & cfUnregistered)) return refuse(rfPointless);
    // A password-protected channel must drop its password (possibly in this same request) before
    // it can become the default.
    if ((gained & cfDefault) && (flags & cfPassword)) return refuse(rfChannelHasPassword);
    if (parent && (parent->Record.ChannelFlags & cfUnregistered) && (lost & cfUnregistered)) return refuse(rfPointless);
    const TActor actor = ActorOf(player);
    const TChannelPlace place = PlaceOf(*channel);
    // Permission is checked once for each kind of change: the flag change itself, a codec change,
    // and a password drop.
    if (!FRules.MayChangeFlags(actor, place, oldFlags & CreatableFlags, wanted) ||
        (codecChanged && !FRules.MayEditChannel(actor, place, pmEditCodec)) ||
        (dropPassword && !FRules.MayEditChannel(actor, place, pmEditPassword)))
        return refuse(rfInsufficientRights);

    // Nothing is changed until every check above has passed, so a refused request leaves the
    // channel untouched.
    if (dropPassword) channel->Password.clear();
    // Any other channel holding cfDefault is demoted first, each with its own ChangeFlags notice,
    // so at most one default remains.
    if (gained & cfDefault)
        for (auto& c : FChannels)
            if (c.Record.ChannelId != request.ChannelId && (c.Record.ChannelFlags & cfDefault))
                ChangeFlags(c, static_cast<std::uint16_t>(c.Record.ChannelFlags & ~cfDefault), c.Record.Codec,
                            player.Record.PlayerId);
    // The pointer is looked up again because ChangeFlags ran on other channels in between.
    channel = MutableChannel(request.ChannelId);
    ChangeFlags(*channel, flags, request.Codec, player.Record.PlayerId);
}

void TVoiceServer::OnChangeChannelName(TServerPlayer& player, TPacket& packet) {
    TChangeChannelNameRequest request;
    if (!ParseChangeChannelName(packet, request)) return Malformed(player, "ChangeChannelName");
    const std::uint32_t id = request.ChannelId;
    auto refuse = [&](std::int32_t code) { RefuseRequest(player, ctChangeChannelName, code); };
    TServerChannel* channel = MutableChannel(id);
    if (channel == nullptr) return refuse(rfNoSuchChannel);
    // Trimmed and cut like a new name. An empty result is refused, so a channel always keeps a
    // name.
    const std::string name(CutToCapacity(Trim(request.Name, TBlanks::Whitespace), NotifiedChannelNameMax));
    if (name.empty()) return refuse(rfPointless);
    // The channel's own id is excluded, so renaming a channel to its current name is not refused
    // as a duplicate.
    if (NameTaken(name, channel->Record.ParentId, id)) return refuse(rfChannelExists);
    if (!FRules.MayEditChannel(ActorOf(player), PlaceOf(*channel), pmEditName)) return refuse(rfInsufficientRights);
    channel->Record.Name = name;
    if (FStoredChannels.count(id) > 0) SaveState();
    ToEveryone([&](std::uint32_t receiver) {
        return BuildChannelNameChanged(receiver, {id, player.Record.PlayerId, name});
    });
}

void TVoiceServer::OnChangeChannelTopic(TServerPlayer& player, TPacket& packet) {
    TChangeChannelTopicRequest request;
    if (!ParseChangeChannelTopic(packet, request)) return Malformed(player, "ChangeChannelTopic");
    const std::uint32_t id = request.ChannelId;
    auto refuse = [&](std::int32_t code) { RefuseRequest(player, ctChangeChannelTopic, code); };
    TServerChannel* channel = MutableChannel(id);
    if (channel == nullptr) return refuse(rfNoSuchChannel);
    if (!FRules.MayEditChannel(ActorOf(player), PlaceOf(*channel), pmEditTopic)) return refuse(rfInsufficientRights);
    // The topic may be empty; an empty topic simply clears it. Overlong text is cut to
    // NotifiedChannelTopicMax, not refused.
    channel->Record.Topic = std::string(CutToCapacity(request.Topic, NotifiedChannelTopicMax));
    if (FStoredChannels.count(id) > 0) SaveState();
    ToEveryone([&](std::uint32_t receiver) {
        return BuildChannelTopicChanged(receiver, {id, player.Record.PlayerId, channel->Record.Topic});
    });
}

void TVoiceServer::OnChangeChannelDescription(TServerPlayer& player, TPacket& packet) {
    TChangeChannelDescriptionRequest request;
    if (!ParseChangeChannelDescription(packet, request)) return Malformed(player, "ChangeChannelDescription");
    const std::uint32_t id = request.ChannelId;
    auto refuse = [&](std::int32_t code) { RefuseRequest(player, ctChangeChannelDescription, code); };
    TServerChannel* channel = MutableChannel(id);
    if (channel == nullptr) return refuse(rfNoSuchChannel);
    if (!FRules.MayEditChannel(ActorOf(player), PlaceOf(*channel), pmEditDescription))
        return refuse(rfInsufficientRights);
    // Handled like the topic: cut to capacity, empty allowed, then saved only for stored channels
    // and sent to everyone.
    channel->Record.Description = std::string(CutToCapacity(request.Description, NotifiedChannelDescriptionMax));
    if (FStoredChannels.count(id) > 0) SaveState();
    ToEveryone([&](std::uint32_t receiver) {
        return BuildChannelDescriptionChanged(receiver, {id, player.Record.PlayerId, channel->Record.Description});
    });
}

void TVoiceServer::OnDeleteChannel(TServerPlayer& player, TPacket& packet) {
    TDeleteChannelRequest request;
    if (!ParseDeleteChannel(packet, request)) return Malformed(player, "DeleteChannel");
    auto refuse = [&](std::int32_t code) { RefuseRequest(player, ctDeleteChannel, code); };
    const TServerChannel* channel = FindChannel(request.ChannelId);
    if (channel == nullptr) return refuse(rfNoSuchChannel);
    // The default channel can never be deleted, whatever the actor's rights.
    if (channel->Record.ChannelFlags & cfDefault) return refuse(rfDefaultChannel);
    if (!FRules.MayEditChannel(ActorOf(player), PlaceOf(*channel), pmDeleteChannel))
        return refuse(rfInsufficientRights);
    // A channel counts as occupied when players are in it or in any direct sub-channel. Because
    // sub-channels only nest one level, this covers every channel that would go with it.
    bool occupied = PlayersIn(request.ChannelId) > 0;
    for (const auto& c : FChannels)
        if (c.Record.ParentId == static_cast<std::int32_t>(request.ChannelId) && PlayersIn(c.Record.ChannelId) > 0)
            occupied = true;
    if (occupied) return refuse(rfChannelNotEmpty);
    RemoveChannel(request.ChannelId, player.Record.PlayerId);
}

void TVoiceServer::OnChangeChannelMaxUsers(TServerPlayer& player, TPacket& packet) {
    TChangeChannelMaxUsersRequest request;
    if (!ParseChangeChannelMaxUsers(packet, request)) return Malformed(player, "ChangeChannelMaxUsers");
    auto refuse = [&](std::int32_t code) { RefuseRequest(player, ctChangeChannelMaxUsers, code); };
    TServerChannel* channel = MutableChannel(request.ChannelId);
    if (channel == nullptr) return refuse(rfNoSuchChannel);
    // MaxUsers 0 means no limit, as the check in OnSwitchChannel shows.
    if (request.MaxUsers > MaxChannelUsers) return refuse(rfPointless);
    if (!FRules.MayEditChannel(ActorOf(player), PlaceOf(*channel), pmEditMaxUsers)) return refuse(rfInsufficientRights);
    channel->Record.MaxUsers = request.MaxUsers;
    if (FStoredChannels.count(request.ChannelId) > 0) SaveState();
    ToEveryone([&](std::uint32_t receiver) {
        return BuildChannelMaxUsersChanged(receiver, {request.ChannelId, request.MaxUsers, player.Record.PlayerId});
    });
}

void TVoiceServer::OnChangeChannelOrder(TServerPlayer& player, TPacket& packet) {
    TChangeChannelOrderRequest request;
    if (!ParseChangeChannelOrder(packet, request)) return Malformed(player, "ChangeChannelOrder");
    auto refuse = [&](std::int32_t code) { RefuseRequest(player, ctChangeChannelOrder, code); };
    TServerChannel* channel = MutableChannel(request.ChannelId);
    if (channel == nullptr) return refuse(rfNoSuchChannel);
    // Values above MaxChannelOrder are refused here as well as at creation.
    if (request.Order > MaxChannelOrder) return refuse(rfPointless);
    if (!FRules.MayEditChannel(ActorOf(player), PlaceOf(*channel), pmEditOrder)) return refuse(rfInsufficientRights);
    channel->Record.Order = request.Order;
    if (FStoredChannels.count(request.ChannelId) > 0) SaveState();
    ToEveryone([&](std::uint32_t receiver) {
        return BuildChannelOrderChanged(receiver, {request.ChannelId, request.Order, player.Record.PlayerId});
    });
}

// ---------------------------------------------------------------------------------------------
// Players

void TVoiceServer::OnKickPlayerFromServer(TServerPlayer& player, TPacket& packet) {
    TKickPlayerRequest request;
    if (!ParseKickPlayerFromServer(packet, request)) return Malformed(player, "KickPlayerFromServer");
    auto refuse = [&](std::int32_t code) { RefuseRequest(player, ctKickPlayerFromServer, code); };
    TServerPlayer* target = FindPlayer(request.PlayerId);
    if (target == nullptr) return refuse(rfNoSuchPlayer);
    // Kicking oneself from the server is refused outright, and the rule check below is asked with
    // the self flag false.
    if (target == &player) return refuse(rfPointless);
    const TActor actor = ActorOf(player);
    if (!TServerRules::Outranks(actor, target->Record)) return refuse(rfNeedsServerAdmin);
    const TServerChannel* channel = FindChannel(target->Record.ChannelId);
    if (!channel || !FRules.MayActOnPlayer(actor, PlaceOf(*channel), target->Record, false, pmKickFromServer))
        return refuse(rfInsufficientRights);
    KickFromServer(request.PlayerId, player.Record.PlayerId, request.Reason);
}

void TVoiceServer::OnKickPlayerFromChannel(TServerPlayer& player, TPacket& packet) {
    TKickPlayerRequest request;
    if (!ParseKickPlayerFromChannel(packet, request)) return Malformed(player, "KickPlayerFromChannel");
    auto refuse = [&](std::int32_t code) { RefuseRequest(player, ctKickPlayerFromChannel, code); };
    TServerPlayer* target = FindPlayer(request.PlayerId);
    if (target == nullptr) return refuse(rfNoSuchPlayer);
    const TServerChannel* lobby = DefaultChannel();
    const TServerChannel* channel = FindChannel(target->Record.ChannelId);
    // Refused when there is no default channel or the target is already in it, since the kick
    // moves the target into the default channel.
    if (lobby == nullptr || channel == nullptr || channel == lobby) return refuse(rfPointless);
    const TActor actor = ActorOf(player);
    if (!TServerRules::Outranks(actor, target->Record)) return refuse(rfNeedsServerAdmin);
    // Unlike a server kick, a player may kick himself from a channel; the rules are told when the
    // target is the actor.
    if (!FRules.MayActOnPlayer(actor, PlaceOf(*channel), target->Record, target == &player, pmKickFromChannel))
        return refuse(rfInsufficientRights);
    Relocate(*target, lobby->Record.ChannelId, TRelocation::Kick, player.Record.PlayerId, request.Reason);
}

void TVoiceServer::OnSwitchChannel(TServerPlayer& player, TPacket& packet) {
    TSwitchChannelRequest request;
    if (!ParseSwitchChannel(packet, request)) return Malformed(player, "SwitchChannel");
    auto refuse = [&](std::int32_t code, std::int32_t extra = ErrorExtraAbsent) {
        RefuseRequest(player, ctSwitchChannel, code, extra);
    };
    const TServerChannel* channel = FindChannel(request.ChannelId);
    if (channel == nullptr) return refuse(rfNoSuchChannel);
    if (request.ChannelId == player.Record.ChannelId) return refuse(rfAlreadyInChannel);
    if (!FRules.MayEnter(ActorOf(player), PlaceOf(*channel))) return refuse(rfInsufficientRights);
    // The password and join rules use the top-level channel, so entering a sub-channel needs the
    // password of its parent.
    const TServerChannel* top = TopOf(*channel);
    if (!FRules.MayJoin(player.Record, top->Record.ChannelFlags, top->Password, request.Password))
        return refuse(rfWrongChannelPassword, static_cast<std::int32_t>(request.ChannelId));
    // Full when the count has reached the limit. For example, with MaxUsers 5 and five players
    // inside, a sixth is refused.
    if (channel->Record.MaxUsers != 0 && PlayersIn(request.ChannelId) >= channel->Record.MaxUsers)
        return refuse(rfChannelFull);
    Relocate(player, request.ChannelId, TRelocation::Switch, player.Record.PlayerId, "");
}

void TVoiceServer::OnChangePlayerFlags(TServerPlayer& player, TPacket& packet) {
    TChangePlayerFlagsRequest request;
    if (!ParseChangePlayerFlags(packet, request)) return Malformed(player, "ChangePlayerFlags");
    const std::uint16_t old = player.Record.PlayerFlags;
    std::uint16_t flags = request.PlayerFlags & KnownPlayerFlags;
    // A voice request is made with RequestVoice; here it can only be withdrawn.
    flags = static_cast<std::uint16_t>((flags & ~pfWantVoice) | (flags & old & pfWantVoice));
    // Permission is asked only when cfChannelCommander is newly gained, so keeping or dropping it
    // is always allowed.
    if ((flags & pfChannelCommander) && !(old & pfChannelCommander) && !FRules.MayBeCommander(ActorOf(player)))
        return RefuseRequest(player, ctChangePlayerFlags, rfInsufficientRights);
    player.Record.PlayerFlags = flags;
    // A withdrawn voice request also loses its text, so no stale text remains for a later request.
    if (!(flags & pfWantVoice)) player.Record.VoiceRequestText.clear();
    const std::uint32_t id = player.Record.PlayerId;
    ToViewersOf(player, [&](std::uint32_t receiver) { return BuildPlayerFlagsChanged(receiver, {id, flags}); });
}

void TVoiceServer::OnRequestVoice(TServerPlayer& player, TPacket& packet) {
    TVoiceRequest request;
    if (!ParseRequestVoice(packet, request)) return Malformed(player, "RequestVoice");
    const TServerChannel* channel = FindChannel(player.Record.ChannelId);
    // Voice requests make sense only in a moderated channel.
    if (channel == nullptr || !(channel->Record.ChannelFlags & cfModerated))
        return RefuseRequest(player, ctRequestVoice, rfPointless);
    // Players who already hold admin, operator or voice rights in the channel are refused with
    // their own code and left unchanged.
    if (player.Record.ChannelPrivileges & (pcpAdmin | pcpOperator | pcpVoiced))
        return RefuseRequest(player, ctRequestVoice, -1023);
    player.Record.PlayerFlags |= pfWantVoice;
    player.Record.VoiceRequestText = request.VoiceRequestText;
    const std::uint32_t id = player.Record.PlayerId;
    ToViewersOf(player, [&](std::uint32_t receiver) {
        return BuildPlayerRequestedVoice(receiver, {id, request.VoiceRequestText});
    });
}

void TVoiceServer::OnChangeChannelPrivilege(TServerPlayer& player, TPacket& packet) {
    TChangePrivilegeRequest request;
    if (!ParseChangeChannelPrivilege(packet, request)) return Malformed(player, "ChangeChannelPrivilege");
    auto refuse = [&](std::int32_t code) { RefuseRequest(player, ctChangeChannelPrivilege, code); };
    TServerPlayer* target = FindPlayer(request.PlayerId);
    if (target == nullptr) return refuse(rfNoSuchPlayer);
    if ((request.Action != praGrant && request.Action != praRevoke) || request.Privilege > LastChannelPrivilegeBit)
        return refuse(rfPointless);
    const bool grant = request.Action == praGrant;
    // The request names a bit index; for example, privilege 2 maps to bit value 4 in
    // ChannelPrivileges.
    const auto bit = static_cast<std::uint16_t>(1u << request.Privilege);
    // A grant of a held bit or a revocation of a missing one is refused with a privilege-specific
    // code from the table.
    if (((target->Record.ChannelPrivileges & bit) != 0) == grant)
        return refuse(PointlessChannelPrivilegeChange(request.Privilege, grant));
    const TServerChannel* channel = FindChannel(target->Record.ChannelId);
    if (!channel ||
        !FRules.MayChangeChannelPrivilege(ActorOf(player), PlaceOf(*channel), target->Record, request.Privilege, grant))
        return refuse(rfInsufficientRights);

    // SetChannelPrivileges applies the new mask; viewers of the target are notified separately
    // below.
    SetChannelPrivileges(*target, grant ? static_cast<std::uint16_t>(target->Record.ChannelPrivileges | bit)
                                        : static_cast<std::uint16_t>(target->Record.ChannelPrivileges & ~bit));
    const std::uint32_t targetId = request.PlayerId;
    const std::uint32_t actorId = player.Record.PlayerId;
    const std::uint8_t action = grant ? pchGrantedByPlayer : pchRevokedByPlayer;
    ToViewersOf(*target, [&](std::uint32_t receiver) {
        return BuildPlayerChannelPrivilegeChanged(receiver, {targetId, action, request.Privilege, actorId});
    });
    // A player who may speak now has no voice request left.
    if (grant && (bit & (pcpAdmin | pcpOperator | pcpVoiced)) && (target->Record.PlayerFlags & pfWantVoice)) {
        // Cleared directly on the record, then announced with a separate flags notice after the
        // privilege notice.
        target->Record.PlayerFlags &= static_cast<std::uint16_t>(~pfWantVoice);
        target->Record.VoiceRequestText.clear();
        const std::uint16_t flags = target->Record.PlayerFlags;
        ToViewersOf(*target, [&](std::uint32_t receiver) {
            return BuildPlayerFlagsChanged(receiver, {targetId, flags});
        });
    }
}

void TVoiceServer::OnChangePlayerPrivilege(TServerPlayer& player, TPacket& packet) {
    TChangePrivilegeRequest request;
    if (!ParseChangePlayerPrivilege(packet, request)) return Malformed(player, "ChangePlayerPrivilege");
    auto refuse = [&](std::int32_t code) { RefuseRequest(player, ctChangePlayerPrivilege, code); };
    TServerPlayer* target = FindPlayer(request.PlayerId);
    if (target == nullptr) return refuse(rfNoSuchPlayer);
    if ((request.Action != praGrant && request.Action != praRevoke) || request.Privilege > LastPlayerPrivilegeBit)
        return refuse(rfPointless);
    const bool grant = request.Action == praGrant;
    // Registration is granted by registering.
    if (grant && request.Privilege == ppbRegistered) return refuse(rfPointless);
    // bit is the value form of the index, while the pp constants below are value masks and the ppb
    // constants are indices.
    const auto bit = static_cast<std::uint16_t>(1u << request.Privilege);
    if (((target->Record.PlayerPrivileges & bit) != 0) == grant)
        return refuse(PointlessPlayerPrivilegeChange(request.Privilege, grant));
    // The right to register is meaningless for a player who is already registered, so changing it
    // is refused.
    if (request.Privilege == ppbCanRegister && (target->Record.PlayerPrivileges & ppRegistered))
        return refuse(rfAlreadyRegistered);
    const TServerChannel* channel = FindChannel(target->Record.ChannelId);
    if (!channel ||
        !FRules.MayChangePlayerPrivilege(ActorOf(player), PlaceOf(*channel), target->Record, request.Privilege, grant))
        return refuse(rfInsufficientRights);

    target->Record.PlayerPrivileges = grant ? static_cast<std::uint16_t>(target->Record.PlayerPrivileges | bit)
                                            : static_cast<std::uint16_t>(target->Record.PlayerPrivileges & ~bit);
    // The stored account is touched only when the target has one. Server-admin status is written
    // back to it. Revoking registration removes every registration whose login matches, ignoring
    // case.
    if (TAccountConfig* account = StoredAccount(target->LoginName)) {
        if (request.Privilege == ppbServerAdmin) {
            account->ServerAdmin = grant;
            SaveState();
        } else if (request.Privilege == ppbRegistered) {
            const std::string login = account->LoginName;
            std::erase_if(FState.Registrations,
                          [&](const TAccountConfig& a) { return SameTextIgnoringCase(a.LoginName, login); });
            SaveState();
        }
    }
    // The log names the privilege by its index.
    Log(Describe(player) + (grant ? " granted " : " revoked ") + "player privilege " +
        std::to_string(request.Privilege) + (grant ? " to " : " from ") + Describe(*target));
    const std::uint32_t targetId = request.PlayerId;
    const std::uint32_t actorId = player.Record.PlayerId;
    const std::uint8_t action = grant ? pchGrantedByPlayer : pchRevokedByPlayer;
    ToViewersOf(*target, [&](std::uint32_t receiver) {
        return BuildPlayerPrivilegesChanged(receiver, {targetId, action, request.Privilege, actorId});
    });
}

void TVoiceServer::OnRegisterPlayer(TServerPlayer& player, TPacket& packet) {
    TRegisterPlayerRequest request;
    if (!ParseRegisterPlayer(packet, request)) return Malformed(player, "RegisterPlayer");
    auto refuse = [&](std::int32_t code) { RefuseRequest(player, ctRegisterPlayer, code); };
    // A player registers at most once.
    if (player.Record.PlayerPrivileges & ppRegistered) return refuse(rfAlreadyRegistered);
    if (!FRules.MayRegisterSelf(ActorOf(player))) return refuse(rfRegistrationNotAllowed);
    // The login is trimmed and must not be empty. Logins are checked against existing accounts
    // before anything is hashed.
    const std::string login(Trim(request.LoginName, TBlanks::Whitespace));
    if (login.empty()) return refuse(rfPointless);
    if (request.Password.empty()) return refuse(rfBadPassword);
    if (AccountExists(login)) return refuse(rfLoginTaken);
    std::string hash;
    // A hashing failure is logged and reported as a refusal; no account is added in that case.
    try {
        hash = HashPassword(request.Password);
    } catch (const EPasswordHash& e) {
        Log(std::string("registration failed: ") + e.what());
        return refuse(rfRegistrationNotAllowed);
    }
    // The new account is saved before the player's record changes, and is never a server
    // administrator.
    FState.Registrations.push_back({login, hash, false});
    SaveState();
    player.LoginName = login;
    // Registering grants ppRegistered and removes ppCanRegister in one step. Viewers are told of
    // the grant as coming from the server.
    player.Record.PlayerPrivileges =
        static_cast<std::uint16_t>((player.Record.PlayerPrivileges | ppRegistered) & ~ppCanRegister);
    Log(Describe(player) + " registered as " + login);
    const std::uint32_t id = player.Record.PlayerId;
    ToViewersOf(player, [&](std::uint32_t receiver) {
        return BuildPlayerPrivilegesChanged(receiver, {id, pchGrantedByServer, ppbRegistered, 0});
    });
}

void TVoiceServer::OnAdminRegisterPlayer(TServerPlayer& player, TPacket& packet) {
    TAdminRegisterPlayerRequest request;
    if (!ParseAdminRegisterPlayer(packet, request)) return Malformed(player, "AdminRegisterPlayer");
    auto refuse = [&](std::int32_t code) { RefuseRequest(player, ctAdminRegisterPlayer, code); };
    const bool serverAdmin = request.ServerAdmin != 0;
    // Whether the new account is to be a server administrator is passed to the rules, so that kind
    // of account can need more rights.
    if (!FRules.MayRegisterOthers(ActorOf(player), serverAdmin)) return refuse(rfInsufficientRights);
    const std::string login(Trim(request.LoginName, TBlanks::Whitespace));
    if (login.empty()) return refuse(rfPointless);
    if (request.Password.empty()) return refuse(rfBadPassword);
    if (AccountExists(login)) return refuse(rfLoginTaken);
    std::string hash;
    try {
        hash = HashPassword(request.Password);
    } catch (const EPasswordHash& e) {
        Log(std::string("registration failed: ") + e.what());
        return refuse(rfRegistrationNotAllowed);
    }
    // Only the account is stored; no connected player's record changes, and only the requester
    // gets the confirmation.
    FState.Registrations.push_back({login, hash, serverAdmin});
    SaveState();
    Log(Describe(player) + " registered the account " + login + (serverAdmin ? " (server administrator)" : ""));
    Send(BuildPlayerAdminRegisterok(player.Record.PlayerId));
}

void TVoiceServer::OnMutePlayer(TServerPlayer& player, TPacket& packet) {
    TMutePlayerRequest request;
    if (!ParseMutePlayer(packet, request)) return Malformed(player, "MutePlayer");
    if (FindPlayer(request.PlayerId) == nullptr) return RefuseRequest(player, ctMutePlayer, rfNoSuchPlayer);
    if (request.PlayerId == player.Record.PlayerId) return RefuseRequest(player, ctMutePlayer, rfPointless);
    const std::uint8_t muted = request.Mute != 0 ? 1 : 0;
    // FMutes holds pairs of requester id and muted id, so one player's mute does not affect what
    // other players hear.
    if (muted)
        FMutes.insert({player.Record.PlayerId, request.PlayerId});
    else
        FMutes.erase({player.Record.PlayerId, request.PlayerId});
    // The reply echoes the normalized state, 1 or 0, whatever non-zero value was sent.
    Send(BuildPlayerMutePlayerReply(player.Record.PlayerId, {request.PlayerId, muted}));
}

void TVoiceServer::OnMovePlayer(TServerPlayer& player, TPacket& packet) {
    TMovePlayerRequest request;
    if (!ParseMovePlayer(packet, request)) return Malformed(player, "MovePlayer");
    auto refuse = [&](std::int32_t code) { RefuseRequest(player, ctMovePlayer, code); };
    TServerPlayer* target = FindPlayer(request.PlayerId);
    if (target == nullptr) return refuse(rfNoSuchPlayer);
    if (FindChannel(request.ChannelId) == nullptr) return refuse(rfNoSuchChannel);
    if (target->Record.ChannelId == request.ChannelId) return refuse(rfAlreadyInChannel);
    const TActor actor = ActorOf(player);
    // The rank check comes before the general move right. Unlike SwitchChannel, no password or
    // user-limit check is made for the destination.
    if (!TServerRules::Outranks(actor, target->Record)) return refuse(rfNeedsServerAdmin);
    if (!FRules.MayMovePlayers(actor)) return refuse(rfInsufficientRights);
    Relocate(*target, request.ChannelId, TRelocation::Move, player.Record.PlayerId, "");
}

// ---------------------------------------------------------------------------------------------
// Bans

void TVoiceServer::OnAddIpBan(TServerPlayer& player, TPacket& packet) {
    TAddIpBanRequest request;
    if (!ParseAddIpBan(packet, request)) return Malformed(player, "AddIpBan");
    if (!FRules.MayManageBans(ActorOf(player))) return RefuseRequest(player, ctAddIpBan, rfInsufficientRights);
    // The address is canonicalized before storage, so "::1" and "0::1" give the same entry. Text
    // that is not a numeric address comes back empty and is refused.
    const std::string ip = CanonicalIp(std::string(Trim(request.IpAddress, TBlanks::Whitespace)));
    if (ip.empty()) return RefuseRequest(player, ctAddIpBan, rfPointless);
    // An existing ban on the same address is replaced, which keeps at most one entry per address
    // from this path. The new entry starts now, with empty text.
    std::erase_if(FState.Bans, [&](const TBanEntry& ban) { return CanonicalIp(ban.IpAddress) == ip; });
    FState.Bans.push_back({ip, request.DurationMinutes, NowUnixSeconds(), ""});
    SaveState();
    Log(Describe(player) + " banned " + ip);
}

void TVoiceServer::OnBanPlayer(TServerPlayer& player, TPacket& packet) {
    TBanPlayerRequest request;
    if (!ParseBanPlayer(packet, request)) return Malformed(player, "BanPlayer");
    auto refuse = [&](std::int32_t code) { RefuseRequest(player, ctBanPlayer, code); };
    TServerPlayer* target = FindPlayer(request.PlayerId);
    if (target == nullptr) return refuse(rfNoSuchPlayer);
    if (target == &player) return refuse(rfPointless);
    const TActor actor = ActorOf(player);
    if (!TServerRules::Outranks(actor, target->Record)) return refuse(rfNeedsServerAdmin);
    const TServerChannel* channel = FindChannel(target->Record.ChannelId);
    if (!channel || !FRules.MayActOnPlayer(actor, PlaceOf(*channel), target->Record, false, pmBanIp))
        return refuse(rfInsufficientRights);
    // The ban uses the host the target is connected from. The ban reason becomes the entry text
    // and is reused for the kick.
    const std::string ip = target->Peer.Host();
    std::erase_if(FState.Bans, [&](const TBanEntry& ban) { return CanonicalIp(ban.IpAddress) == ip; });
    FState.Bans.push_back({ip, request.DurationMinutes, NowUnixSeconds(), request.Reason});
    SaveState();
    Log(Describe(player) + " banned " + ip);
    // The kick follows the save, so the ban is already stored when the target is removed.
    KickFromServer(request.PlayerId, player.Record.PlayerId, request.Reason);
}

void TVoiceServer::OnDeleteIpBan(TServerPlayer& player, TPacket& packet) {
    TDeleteIpBanRequest request;
    if (!ParseDeleteIpBan(packet, request)) return Malformed(player, "DeleteIpBan");
    if (!FRules.MayManageBans(ActorOf(player))) return RefuseRequest(player, ctDeleteIpBan, rfInsufficientRights);
    const std::string raw(Trim(request.IpAddress, TBlanks::Whitespace));
    const std::string ip = CanonicalIp(raw);
    // A match on the raw text removes entries whose text CanonicalIp cannot parse. The !ip.empty()
    // guard is needed because every unparsable entry canonicalizes to empty, so an unparsable
    // request would otherwise match all of them.
    auto removed = std::erase_if(FState.Bans, [&](const TBanEntry& ban) {
        return ban.IpAddress == raw || (!ip.empty() && CanonicalIp(ban.IpAddress) == ip);
    });
    // Nothing saved when no entry matched; the requester is refused instead.
    if (removed == 0) return RefuseRequest(player, ctDeleteIpBan, rfPointless);
    SaveState();
    Log(Describe(player) + " lifted the ban of " + raw);
}

void TVoiceServer::OnRequestBanList(TServerPlayer& player, TPacket& packet) {
    if (!ParseRequestBanList(packet)) return Malformed(player, "RequestBanList");
    if (!FRules.MayManageBans(ActorOf(player))) return RefuseRequest(player, ctRequestBanList, rfInsufficientRights);
    const std::int64_t now = NowUnixSeconds();
    // Bans no longer in force are pruned before listing, and the state is saved only when at least
    // one was removed.
    if (std::erase_if(FState.Bans, [now](const TBanEntry& ban) { return !TServerRules::BanInForce(ban, now); }) > 0)
        SaveState();
    std::vector<TBanListEntry> entries;
    for (const auto& ban : FState.Bans)
        entries.push_back({ban.IpAddress, ban.DurationMinutes, ban.Text});
    Send(BuildInfoReplyBanIpList(player.Record.PlayerId, entries));
}

// ---------------------------------------------------------------------------------------------
// Connection and information

void TVoiceServer::OnSetDownloadBandwidth(TServerPlayer& player, TPacket& packet) {
    TSetDownloadBandwidthRequest request;
    if (!ParseSetDownloadBandwidth(packet, request)) return Malformed(player, "SetDownloadBandwidth");
    // Values above the signed 32-bit maximum are clamped. For example, 0xFFFFFFFF becomes
    // 2147483647.
    auto limit = static_cast<std::int32_t>(
        std::min<std::uint32_t>(request.DownloadLimit, std::numeric_limits<std::int32_t>::max()));
    FBuffer.SetSendLimit(player.Record.PlayerId, limit);
}

void TVoiceServer::OnRequestPlayerConnectionInfo(TServerPlayer& player, TPacket& packet) {
    TPlayerConnectionInfoRequest request;
    if (!ParseRequestPlayerConnectionInfo(packet, request)) return Malformed(player, "RequestPlayerConnectionInfo");
    const TServerPlayer* target = FindPlayer(request.PlayerId);
    if (target == nullptr) return RefuseRequest(player, ctRequestPlayerConnectionInfo, rfNoSuchPlayer);
    // Millisecond times are turned into whole seconds, with negative spans clamped to 0. For
    // example, now 125500 and SinceMs 5000 give 120 connected seconds.
    const std::int64_t now = FClock.NowMs();
    TPlayerConnectionInfo info;
    info.PlayerId = request.PlayerId;
    // Without a session entry the times and counters keep their values from the
    // default-constructed TPlayerConnectionInfo.
    if (auto it = FSessions.find(request.PlayerId); it != FSessions.end()) {
        const TSession& s = it->second;
        info.ConnectedSeconds = static_cast<std::uint32_t>(std::max<std::int64_t>(0, now - s.SinceMs) / 1000);
        info.IdleSeconds = static_cast<std::uint32_t>(std::max<std::int64_t>(0, now - s.LastActiveMs) / 1000);
        info.PacketsSent = s.PacketsSent;
        info.BytesSent = s.BytesSent;
        info.PacketsReceived = s.PacketsReceived;
        info.BytesReceived = s.BytesReceived;
    }
    info.ClientVersion = target->ClientVersion;
    // Address, port and login are filled only when the rules allow it; the rules are told whether
    // the actor asked about himself.
    if (FRules.MaySeeAddress(ActorOf(player), target == &player)) {
        info.IpAddress = target->Peer.Host();
        info.Port = target->Peer.Port();
        info.LoginName = target->LoginName;
    }
    info.ChannelId = target->Record.ChannelId;
    info.ChannelPrivileges = target->Record.ChannelPrivileges;
    info.PlayerPrivileges = target->Record.PlayerPrivileges;
    info.ClientPlatform = target->ClientPlatform;
    Send(BuildInfoReplyPlayerConnectionInfo(player.Record.PlayerId, info));
}

void TVoiceServer::OnRequestServerInfo(TServerPlayer& player, TPacket& packet) {
    if (!ParseRequestServerInfo(packet)) return Malformed(player, "RequestServerInfo");
    const TBufferStatistics statistics = FBuffer.GetStatistics();
    // Rates are clamped into the unsigned 32-bit range; a negative rate becomes 0.
    auto rate = [](double bytesPerSecond) {
        return static_cast<std::uint32_t>(std::clamp(bytesPerSecond, 0.0, 4294967295.0));
    };
    TServerInfo info;
    info.UptimeSeconds = static_cast<std::uint32_t>(std::max<std::int64_t>(0, FClock.NowMs() - FStartedMs) / 1000);
    info.ServerVersion = FConfig.Version;
    // Only players already in a channel count as current users.
    for (const auto& [id, p] : FPlayers)
        if (p.InChannel) ++info.CurrentUsers;
    info.PacketsSent = static_cast<std::uint64_t>(statistics.PacketsSent);
    info.BytesSent = static_cast<std::uint64_t>(statistics.BytesSent);
    info.PacketsReceived = static_cast<std::uint64_t>(statistics.PacketsReceived);
    info.BytesReceived = static_cast<std::uint64_t>(statistics.BytesReceived);
    info.InBandwidthLastSecond = rate(statistics.InCurrent);
    info.OutBandwidthLastSecond = rate(statistics.OutCurrent);
    info.InBandwidthLastMinute = rate(statistics.InAverage);
    info.OutBandwidthLastMinute = rate(statistics.OutAverage);
    info.TotalLogins = FTotalLogins;
    Send(BuildInfoReplyServerInfo(player.Record.PlayerId, info));
}

void TVoiceServer::OnSendTextMessage(TServerPlayer& player, TPacket& packet) {
    TSendTextMessageRequest request;
    if (!ParseSendTextMessage(packet, request)) return Malformed(player, "SendTextMessage");
    auto refuse = [&](std::int32_t code) { RefuseRequest(player, ctSendTextMessage, code); };
    const TActor actor = ActorOf(player);
    // Text is cut to NotifiedTextMessageMax. The sender's nickname goes with the message; his
    // player id does not.
    TTextMessage message{request.Color, request.Kind, player.Record.Nickname,
                         std::string(CutToCapacity(request.Text, NotifiedTextMessageMax))};
    std::vector<std::uint32_t> recipients;
    switch (request.Kind) {
    case ttEveryone:
        // A message to everyone is checked without a channel place and reaches every player in a
        // channel, the sender included.
        if (!FRules.MaySendText(actor, nullptr)) return refuse(rfInsufficientRights);
        for (const auto& [id, p] : FPlayers)
            if (p.InChannel) recipients.push_back(id);
        break;
    case ttChannel: {
        const TServerChannel* channel = FindChannel(request.TargetId);
        if (channel == nullptr) return refuse(rfNoSuchChannel);
        const TChannelPlace place = PlaceOf(*channel);
        if (!FRules.MaySendText(actor, &place)) return refuse(rfInsufficientRights);
        // The sender is among them only in his own channel; otherwise his client shows its own copy.
        for (const auto& [id, p] : FPlayers)
            if (p.InChannel && p.Record.ChannelId == request.TargetId) recipients.push_back(id);
        break;
    }
    case ttPlayer: {
        const TServerPlayer* target = FindPlayer(request.TargetId);
        if (target == nullptr) return refuse(rfNoSuchPlayer);
        // Messages to oneself are refused. The rule check uses the target's current channel.
        if (target == &player) return refuse(rfPointless);
        const TServerChannel* channel = FindChannel(target->Record.ChannelId);
        if (!channel || !FRules.MayActOnPlayer(actor, PlaceOf(*channel), target->Record, false, pmTextPlayer))
            return refuse(rfInsufficientRights);
        recipients.push_back(request.TargetId);
        break;
    }
    // Any other message kind is refused as rfPointless.
    default:
        return refuse(rfPointless);
    }
    // Every recipient gets a packet built for his own id.
    for (std::uint32_t id : recipients)
        Send(BuildTextMessage(id, message));
}

} // namespace qb::server
