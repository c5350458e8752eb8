/*
 * Builds and parses the login-step packets, the channel and player lists and the scope notices by
 * writing and reading fields at fixed little-endian byte offsets. Steps 1 and 2 are maintenance
 * packets sent with sequence 1; the rest are commands whose body starts at byte 24. Each Parse
 * function checks the packet kind and size first, and returns false or an empty result without
 * reading when they do not fit. Steps 1 and 2 demand an exact size, the others a minimum.
 * Variable-length data, the channel entries and the step-6 link, is appended after the fixed part
 * as zero-terminated texts.
 */
#include "protocol/LoginPackets.h"

#include "base/WireText.h"
#include "protocol/PacketTypes.h"

#include <algorithm>

namespace qb {

namespace {

constexpr std::size_t NameCap = StrNameCapacity;

// Maintenance and command packets both carry their type as a 16-bit value at byte 2, so these two
// helpers read the same field.
std::uint16_t MaintTypeOf(const TPacket& p) { return LoadLE<std::uint16_t>(p.Bytes(), 2); }
std::uint16_t CommandTypeOf(const TPacket& p) { return LoadLE<std::uint16_t>(p.Bytes(), 2); }

// The four 16-bit parts take bytes offset to offset+7; at offset 80 they end at 87, just before
// the single bytes at 88 and 89.
void WriteVersion(MutableByteSpan b, std::size_t offset, const std::array<std::uint16_t, 4>& v) {
    for (std::size_t i = 0; i < 4; ++i) StoreLE<std::uint16_t>(b, offset + 2 * i, v[i]);
}

std::array<std::uint16_t, 4> ReadVersion(ByteSpan b, std::size_t offset) {
    std::array<std::uint16_t, 4> v{};
    for (std::size_t i = 0; i < 4; ++i) v[i] = LoadLE<std::uint16_t>(b, offset + 2 * i);
    return v;
}

} // namespace

std::unique_ptr<TPacket> BuildLoginStep1(const TLoginStep1& body) {
    auto p = TPacket::NewMaint(mtLoginStep1, 0, LoginStep1Size);
    p->Maint().SetSequence(1);
    MutableByteSpan b = p->MutableBytes();
    WriteStrN(b, 20, NameCap, body.ClientName);
    WriteStrN(b, 50, NameCap, body.OsName);
    WriteVersion(b, 80, body.ClientVersion);
    b[88] = body.AllowServerSideNick;
    b[89] = body.LoginKind;
    WriteStrN(b, 90, NameCap, body.LoginName);
    WriteStrN(b, 120, NameCap, body.Password);
    WriteStrN(b, 150, NameCap, body.Nickname);
    return p;
}

bool ParseLoginStep1(const TPacket& packet, TLoginStep1& body) {
    // Any other size is refused, so a step-1 packet that is longer or shorter fails even when its
    // type matches.
    if (!packet.IsMaint() || packet.Size() != LoginStep1Size || MaintTypeOf(packet) != mtLoginStep1) return false;
    ByteSpan b = packet.Bytes();
    body.ClientName = ReadStrN(b, 20, NameCap);
    body.OsName = ReadStrN(b, 50, NameCap);
    body.ClientVersion = ReadVersion(b, 80);
    body.AllowServerSideNick = b[88];
    body.LoginKind = b[89];
    body.LoginName = ReadStrN(b, 90, NameCap);
    body.Password = ReadStrN(b, 120, NameCap);
    body.Nickname = ReadStrN(b, 150, NameCap);
    return true;
}

std::unique_ptr<TPacket> BuildLoginStep2(const TLoginStep2& body) {
    auto p = TPacket::NewMaint(mtLoginStep2, body.PlayerId, LoginStep2Size);
    // The connection id goes both into the maintenance header and into the body at byte 172, next
    // to the player id at 176.
    p->Maint().SetConnectionId(body.ConnectionId);
    p->Maint().SetSequence(1);
    MutableByteSpan b = p->MutableBytes();
    WriteStrN(b, 20, NameCap, body.ServerName);
    WriteStrN(b, 50, NameCap, body.ServerPlatform);
    WriteVersion(b, 80, body.ServerVersion);
    StoreLE<std::int32_t>(b, 88, body.LoginResult);
    StoreLE<std::uint32_t>(b, 92, body.AllowedCodecs);
    StoreLE<std::uint16_t>(b, 100, body.ServerType);
    // Permission sets are written one after another from byte 102. Their encoded total has to end
    // by byte 168, where MaxUsers is stored afterwards, or the two overlap.
    TByteWriter sets(b, 102);
    for (const auto& set : body.Permissions) set.Write(sets);
    StoreLE<std::uint32_t>(b, 168, body.MaxUsers);
    StoreLE<std::uint32_t>(b, 172, body.ConnectionId);
    StoreLE<std::uint32_t>(b, 176, body.PlayerId);
    WriteStrN(b, 180, StrLongCapacity, body.WelcomeText);
    return p;
}

bool ParseLoginStep2(const TPacket& packet, TLoginStep2& body) {
    if (!packet.IsMaint() || packet.Size() != LoginStep2Size || MaintTypeOf(packet) != mtLoginStep2) return false;
    ByteSpan b = packet.Bytes();
    body.ServerName = ReadStrN(b, 20, NameCap);
    body.ServerPlatform = ReadStrN(b, 50, NameCap);
    body.ServerVersion = ReadVersion(b, 80);
    body.LoginResult = LoadLE<std::int32_t>(b, 88);
    body.AllowedCodecs = LoadLE<std::uint32_t>(b, 92);
    body.ServerType = LoadLE<std::uint16_t>(b, 100);
    // The sets are read in the order Build writes them, so the size of the Permissions array fixes
    // how many are read.
    TByteReader sets(b, 102);
    for (auto& set : body.Permissions) set = TPermissionSet::Read(sets);
    body.MaxUsers = LoadLE<std::uint32_t>(b, 168);
    body.ConnectionId = LoadLE<std::uint32_t>(b, 172);
    body.PlayerId = LoadLE<std::uint32_t>(b, 176);
    body.WelcomeText = ReadStrN(b, 180, StrLongCapacity);
    return true;
}

std::unique_ptr<TPacket> BuildLoginStep3(std::uint32_t playerId, const TLoginStep3& body) {
    auto p = TPacket::NewCommand(ctLoginStep3, playerId, LoginStep3Size);
    MutableByteSpan b = p->MutableBytes();
    b[24] = body.Accepted;
    WriteStrN(b, 26, NameCap, body.Channel);
    WriteStrN(b, 56, NameCap, body.SubChannel);
    WriteStrN(b, 86, NameCap, body.ChannelPassword);
    StoreLE<std::uint32_t>(b, 116, body.DownloadLimit);
    return p;
}

bool ParseLoginStep3(const TPacket& packet, TLoginStep3& body) {
    // Unlike steps 1 and 2, a longer packet is accepted here; bytes past the fixed fields are
    // ignored.
    if (!packet.IsCommand() || packet.Size() < LoginStep3Size || CommandTypeOf(packet) != ctLoginStep3) return false;
    ByteSpan b = packet.Bytes();
    body.Accepted = b[24];
    body.Channel = ReadStrN(b, 26, NameCap);
    body.SubChannel = ReadStrN(b, 56, NameCap);
    body.ChannelPassword = ReadStrN(b, 86, NameCap);
    body.DownloadLimit = LoadLE<std::uint32_t>(b, 116);
    return true;
}

void WriteChannelEntry(TPacket& packet, const TChannelRecord& channel) {
    // Appends at the current end of the packet, so entries follow one another in call order after
    // whatever the packet already holds.
    packet.Seek(0, TSeekOrigin::End);
    packet.WriteValue<std::uint32_t>(channel.ChannelId);
    packet.WriteValue<std::uint16_t>(channel.ChannelFlags);
    packet.WriteValue<std::uint16_t>(channel.Codec);
    packet.WriteValue<std::int32_t>(channel.ParentId);
    packet.WriteValue<std::uint16_t>(channel.Order);
    packet.WriteValue<std::uint16_t>(channel.MaxUsers);
    // Each text is cut to one below the array limit that ReadChannelEntry reads it with.
    packet.WriteCString(CutToCapacity(channel.Name, ChannelNameArray - 1));
    packet.WriteCString(CutToCapacity(channel.Topic, ChannelTopicArray - 1));
    packet.WriteCString(CutToCapacity(channel.Description, ChannelDescriptionArray - 1));
}

bool ReadChannelEntry(TByteReader& reader, TChannelRecord& channel) {
    TByteReader r = reader; // commit only a complete entry
    TChannelRecord c;
    c.ChannelId = r.U32();
    c.ChannelFlags = r.U16();
    c.Codec = r.U16();
    c.ParentId = r.I32();
    c.Order = r.U16();
    c.MaxUsers = r.U16();
    auto name = ReadCStr(r, ChannelNameArray);
    // Each text is read only if the one before it succeeded, so a missing terminator stops the
    // entry there and the remaining reads are skipped.
    auto topic = name ? ReadCStr(r, ChannelTopicArray) : std::nullopt;
    auto description = topic ? ReadCStr(r, ChannelDescriptionArray) : std::nullopt;
    // On failure neither channel nor reader changes, so the caller can report the index and stop
    // at a known position.
    if (!r.Ok() || !description) return false;
    c.Name = std::move(*name);
    c.Topic = std::move(*topic);
    c.Description = std::move(*description);
    channel = std::move(c);
    reader = r;
    return true;
}

std::unique_ptr<TPacket> BuildLoginStep4(std::uint32_t playerId, const std::vector<TChannelRecord>& channels) {
    auto p = TPacket::NewCommand(ctLoginStep4, playerId, LoginStep4MinSize);
    // The count at byte 24 covers every entry; this single-packet form applies no size limit.
    StoreLE<std::int32_t>(p->MutableBytes(), 24, static_cast<std::int32_t>(channels.size()));
    for (const auto& c : channels) WriteChannelEntry(*p, c);
    return p;
}

std::vector<std::unique_ptr<TPacket>> BuildLoginStep4List(std::uint32_t playerId,
                                                          const std::vector<TChannelRecord>& channels) {
    std::vector<std::unique_ptr<TPacket>> out;
    std::int32_t count = 0;
    // Each new packet starts with only the fixed part and a zero count; finish stores the running
    // count at byte 24 of the last packet.
    auto start = [&] {
        out.push_back(TPacket::NewCommand(ctLoginStep4, playerId, LoginStep4MinSize));
        count = 0;
    };
    auto finish = [&] { StoreLE<std::int32_t>(out.back()->MutableBytes(), 24, count); };
    start();
    for (const auto& c : channels) {
        // An entry's length is known only once its texts are encoded: write it, and move it on when it overflows.
        std::size_t before = out.back()->Size();
        WriteChannelEntry(*out.back(), c);
        // Example: when an entry takes the packet past LoginStep4MaxSize, the size goes back to
        // before, the packet is closed with the entries it already held, and the entry is written
        // again as the first of a new packet, whose count then becomes one.
        if (out.back()->Size() > LoginStep4MaxSize) {
            out.back()->SetSize(before);
            finish();
            start();
            WriteChannelEntry(*out.back(), c);
        }
        ++count;
    }
    // The last packet is closed after the loop; with no channels the result is a single packet
    // with count 0.
    finish();
    return out;
}

std::vector<TChannelRecord> ParseLoginStep4(const TPacket& packet, bool& complete, std::size_t& failedIndex) {
    std::vector<TChannelRecord> out;
    complete = false;
    failedIndex = 0;
    if (!packet.IsCommand() || packet.Size() < LoginStep4MinSize) return out;
    // The count is used as written: zero or a negative value skips the loop and reports a
    // complete, empty list.
    std::int32_t count = LoadLE<std::int32_t>(packet.Bytes(), 24);
    TByteReader reader(packet.Bytes(), 28);
    for (std::int32_t i = 0; i < count; ++i) {
        TChannelRecord c;
        if (!ReadChannelEntry(reader, c)) {
            // The entries read before the broken one are returned with complete false, and
            // failedIndex names the first entry that failed.
            failedIndex = static_cast<std::size_t>(i);
            return out;
        }
        out.push_back(std::move(c));
    }
    complete = true;
    return out;
}

// Player id at +0, channel id at +4, the three 16-bit fields at +8, +10 and +12, and the nickname
// from +14.
void WritePlayerEntry(MutableByteSpan bytes, std::size_t offset, const TPlayerRecord& player) {
    StoreLE<std::uint32_t>(bytes, offset, player.PlayerId);
    StoreLE<std::uint32_t>(bytes, offset + 4, player.ChannelId);
    StoreLE<std::uint16_t>(bytes, offset + 8, player.ChannelPrivileges);
    StoreLE<std::uint16_t>(bytes, offset + 10, player.PlayerPrivileges);
    StoreLE<std::uint16_t>(bytes, offset + 12, player.PlayerFlags);
    WriteStrN(bytes, offset + 14, NameCap, player.Nickname);
}

TPlayerRecord ReadPlayerEntry(ByteSpan bytes, std::size_t offset) {
    TPlayerRecord p;
    p.PlayerId = LoadLE<std::uint32_t>(bytes, offset);
    p.ChannelId = LoadLE<std::uint32_t>(bytes, offset + 4);
    p.ChannelPrivileges = LoadLE<std::uint16_t>(bytes, offset + 8);
    p.PlayerPrivileges = LoadLE<std::uint16_t>(bytes, offset + 10);
    p.PlayerFlags = LoadLE<std::uint16_t>(bytes, offset + 12);
    p.Nickname = ReadStrN(bytes, offset + 14, NameCap);
    return p;
}

std::unique_ptr<TPacket> BuildPlayerList(std::uint16_t type, std::uint32_t playerId,
                                         const std::vector<TPlayerRecord>& players) {
    auto p = TPacket::NewCommand(type, playerId, LoginStep5Size);
    // Players beyond PlayersPerPacket are left out; the count at byte 24 tells the reader how many
    // entry slots from byte 28 are filled.
    std::size_t count = std::min(players.size(), PlayersPerPacket);
    StoreLE<std::uint32_t>(p->MutableBytes(), 24, static_cast<std::uint32_t>(count));
    for (std::size_t i = 0; i < count; ++i) WritePlayerEntry(p->MutableBytes(), 28 + i * PlayerEntrySize, players[i]);
    return p;
}

std::vector<TPlayerRecord> ParsePlayerList(const TPacket& packet) {
    std::vector<TPlayerRecord> out;
    if (!packet.IsCommand() || packet.Size() < LoginStep5Size) return out;
    std::uint32_t count = LoadLE<std::uint32_t>(packet.Bytes(), 24);
    // A count of 0 or above PlayersPerPacket yields an empty list, the same result as a packet of
    // the wrong kind or size.
    if (count < 1 || count > PlayersPerPacket) return out;
    for (std::uint32_t i = 0; i < count; ++i) out.push_back(ReadPlayerEntry(packet.Bytes(), 28 + i * PlayerEntrySize));
    return out;
}

std::unique_ptr<TPacket> BuildLoginStep6(std::uint32_t playerId, const TLoginStep6& body) {
    auto p = TPacket::NewCommand(ctLoginStep6, playerId, LoginStep6MinSize);
    WriteStrN(p->MutableBytes(), 24, StrLongCapacity, body.HosterGfxUrl);
    if (!body.HosterLink.empty()) {
        p->Seek(0, TSeekOrigin::End);
        // Appended as a zero-terminated text after the fixed step-6 fields and cut to 256
        // characters; an empty link appends nothing.
        p->WriteCString(CutToCapacity(body.HosterLink, 256));
    }
    return p;
}

bool ParseLoginStep6(const TPacket& packet, TLoginStep6& body) {
    if (!packet.IsCommand() || packet.Size() < LoginStep6MinSize) return false;
    body.HosterGfxUrl = ReadStrN(packet.Bytes(), 24, StrLongCapacity);
    TByteReader reader(packet.Bytes(), LoginStep6MinSize);
    // The limit of 257 is one above the 256 characters the builder cuts the link to.
    body.HosterLink = ReadCStrToEnd(reader, 257);
    return true;
}

std::unique_ptr<TPacket> BuildPlayerEnteredScope(std::uint32_t playerId, const TPlayerRecord& player) {
    auto p = TPacket::NewCommand(ctNotifyPlayerEnteredScope, playerId, NotifyPlayerEnteredScopeSize);
    WritePlayerEntry(p->MutableBytes(), 24, player);
    return p;
}

std::unique_ptr<TPacket> BuildPlayerLeftScope(std::uint32_t playerId, const TPlayerLeft& body) {
    auto p = TPacket::NewCommand(ctNotifyPlayerLeftScope, playerId, NotifyPlayerLeftScopeSize);
    MutableByteSpan b = p->MutableBytes();
    StoreLE<std::uint32_t>(b, 24, body.PlayerId);
    // Reason is 16 bits wide, so KickerId starts at byte 30 and the reason text at byte 34.
    StoreLE<std::uint16_t>(b, 28, body.Reason);
    StoreLE<std::uint32_t>(b, 30, body.KickerId);
    WriteStrN(b, 34, NameCap, body.ReasonText);
    return p;
}

bool ParsePlayerLeftScope(const TPacket& packet, TPlayerLeft& body) {
    if (!packet.IsCommand() || packet.Size() < NotifyPlayerLeftScopeSize) return false;
    ByteSpan b = packet.Bytes();
    body.PlayerId = LoadLE<std::uint32_t>(b, 24);
    body.Reason = LoadLE<std::uint16_t>(b, 28);
    body.KickerId = LoadLE<std::uint32_t>(b, 30);
    body.ReasonText = ReadStrN(b, 34, NameCap);
    return true;
}

} // namespace qb
