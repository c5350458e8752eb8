/*
 * Tests for the notification packet builders and parsers, run against a single table of wire
 * cases. Each case pairs a builder with its parser, an exact packet size, and the expected offset
 * of every field and text. One test checks that each built packet holds every value at its offset
 * and zero in every byte no check names. Another checks that each packet parses back to the body
 * it was built from, both as built and as a copy made from its datagram bytes. Further
 * table-driven tests cover minimum sizes, refusal of other types and kinds, error-packet type
 * words and the optional Extra, ban-list truncation, text limits, 16-bit channel-id widening and
 * player-list counts.
 */
#include "protocol/Notifications.h"

#include "base/WireText.h"
#include "protocol/LoginPackets.h"
#include "protocol/PacketTypes.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace qb {
namespace {

// Every built case writes this value, and the first test expects it at offset 8. Its four bytes
// all differ, so a store at the wrong offset or in the wrong byte order shows up as a mismatch.
constexpr std::uint32_t Receiver = 0x0A0B0C0D;

// Expected bytes of a str[N] field: length byte, characters, zero padding.
std::string StrField(std::string_view text, std::size_t capacity) {
    // The field is capacity + 1 bytes. For example, StrField("too loud", 29) gives 30 bytes: the
    // length byte 8, the eight characters, then 21 zero bytes.
    std::string field(capacity + 1, '\0');
    field[0] = static_cast<char>(text.size());
    field.replace(1, text.size(), text);
    return field;
}

// A zero-terminated wire text. CStr("Lobby") is six bytes, which is why the size of case 110 adds
// 6 for it.
std::string CStr(std::string_view text) {
    return std::string(text) + '\0';
}

// Reads a little-endian unsigned value and widens it to 64 bits, so every TFieldCheck compares
// against a single type. Any width other than 1, 2 or 4 is read as 8 bytes. Signed fields are
// therefore expected as their unsigned bit patterns, for example ParentId -2 as 0xFFFFFFFE.
std::uint64_t LoadField(ByteSpan bytes, std::size_t offset, std::size_t width) {
    switch (width) {
    case 1:
        return bytes[offset];
    case 2:
        return LoadLE<std::uint16_t>(bytes, offset);
    case 4:
        return LoadLE<std::uint32_t>(bytes, offset);
    default:
        return LoadLE<std::uint64_t>(bytes, offset);
    }
}

std::string BytesAt(const TPacket& p, std::size_t offset, std::size_t count) {
    // A range past the end returns a marker string instead of reading out of bounds, so the
    // EXPECT_EQ fails with a readable value.
    if (offset + count > p.Size()) return "<beyond the packet>";
    return {reinterpret_cast<const char*>(p.Bytes().data() + offset), count};
}

// Makes a new packet from the first size bytes of another. Tests use it for truncated datagrams
// and for what a receiver sees when it rebuilds a packet from raw bytes.
std::unique_ptr<TPacket> Prefix(const TPacket& p, std::size_t size) {
    return TPacket::FromDatagram(p.Bytes().first(size));
}

// Every byte is zero except the kind word pkCommand at 0 and the type at 2, so the receiver word
// and all body fields are zero. Parser tests use it to probe acceptance at exact sizes without
// depending on any builder.
std::unique_ptr<TPacket> ZeroCommand(std::uint16_t type, std::size_t size) {
    std::vector<std::uint8_t> bytes(size, 0);
    StoreLE<std::uint16_t>(bytes, 0, pkCommand);
    StoreLE<std::uint16_t>(bytes, 2, type);
    return TPacket::FromDatagram(bytes);
}

// One numeric field expected at Offset, Width bytes wide, read by LoadField.
struct TFieldCheck {
    std::size_t Offset;
    std::size_t Width;
    std::uint64_t Value;
};

// One exact byte run expected at Offset. Used for str[N] fields, zero-terminated texts and raw
// permission bitsets.
struct TBytesCheck {
    std::size_t Offset;
    std::string Bytes;
};

// One row of the wire table. Size is the exact expected packet size. Fields and Texts together
// must cover every body byte that may be non-zero, because the first test requires every other
// byte to be zero.
struct TWireCase {
    std::string Name;
    std::uint16_t Type;
    std::size_t Size;
    std::function<std::unique_ptr<TPacket>()> Build;
    std::function<bool(const TPacket&)> ParsesBack; // parses and gives back what was built
    std::vector<TFieldCheck> Fields;
    std::vector<TBytesCheck> Texts;
};

// Adapts a typed body, a builder and a parser into a TWireCase. Both lambdas capture the body by
// value, so the case stays valid after the caller's local is gone. Body must be
// default-constructible and comparable with ==.
template <class Body, class BuildFn, class ParseFn>
TWireCase Case(std::string name, std::uint16_t type, std::size_t size, Body body, BuildFn build, ParseFn parse,
               std::vector<TFieldCheck> fields, std::vector<TBytesCheck> texts = {}) {
    return {std::move(name),
            type,
            size,
            [=] { return build(Receiver, body); },
            [=](const TPacket& p) {
                // out starts value-initialised. A parser that skips a field therefore passes only
                // if the built body held the default value there.
                Body out{};
                return parse(p, out) && out == body;
            },
            std::move(fields),
            std::move(texts)};
}

// ChannelPrivileges comes from the low five bits of the id. For 0x11121314 that gives 0x14, and
// for 7 it gives 7; these are the values case 108 expects at offsets 36 and 80.
TPlayerRecord Player(std::uint32_t id, std::uint32_t channel, std::string nick) {
    TPlayerRecord p;
    p.PlayerId = id;
    p.ChannelId = channel;
    p.ChannelPrivileges = static_cast<std::uint16_t>(id & 0x1F);
    p.PlayerPrivileges = 0x0104;
    p.PlayerFlags = 0x0042;
    p.Nickname = std::move(nick);
    return p;
}

std::vector<TWireCase> WireCases() {
    std::vector<TWireCase> cases;

    // The body starts at 24 with three 4-byte values and a 2-byte value, then a str[29] reason at
    // 38; 38 + 30 = 68 bytes.
    cases.push_back(Case("102 kicked from channel", ctNotifyPlayerKickedFromChannel, 68,
                         TPlayerKickedFromChannel{0x11121314, 0x21222324, 0x31323334, 0x4142, "too loud"},
                         BuildPlayerKickedFromChannel, ParsePlayerKickedFromChannel,
                         {{24, 4, 0x11121314}, {28, 4, 0x21222324}, {32, 4, 0x31323334}, {36, 2, 0x4142}},
                         {{38, StrField("too loud", 29)}}));
    cases.push_back(Case("103 switched channel", ctNotifyPlayerSwitchedChannel, 38,
                         TPlayerSwitchedChannel{0x11121314, 0x21222324, 0x31323334, 0x4142}, BuildPlayerSwitchedChannel,
                         ParsePlayerSwitchedChannel,
                         {{24, 4, 0x11121314}, {28, 4, 0x21222324}, {32, 4, 0x31323334}, {36, 2, 0x4142}}));
    cases.push_back(Case("104 flags changed", ctNotifyPlayerFlagsChanged, 30, TPlayerFlagsChanged{0x11121314, 0x4142},
                         BuildPlayerFlagsChanged, ParsePlayerFlagsChanged, {{24, 4, 0x11121314}, {28, 2, 0x4142}}));
    // The body holds UTF-8 text while the check expects the different bytes written out here. So
    // the builder converts the text for the wire, and the parse-back test shows the parser
    // converts it back. 28 + 30 = 58 bytes.
    cases.push_back(Case("105 requested voice", ctNotifyPlayerRequestedVoice, 58,
                         TPlayerRequestedVoice{0x11121314, "让我说话"}, BuildPlayerRequestedVoice,
                         ParsePlayerRequestedVoice, {{24, 4, 0x11121314}},
                         {{28, StrField("\xC8\xC3\xCE\xD2\xCB\xB5\xBB\xB0", 29)}})); // GBK
    // The action is expected as one byte at 28 and the second value as one byte at 29.
    // pchRevokedByServer shows up as 3 here, and pchGrantedByServer as 1 in case 107.
    cases.push_back(Case("106 channel privilege", ctNotifyPlayerChannelPrivilegeChanged, 34,
                         TPrivilegeChanged{0x11121314, pchRevokedByServer, 4, 0x51525354},
                         BuildPlayerChannelPrivilegeChanged, ParsePlayerChannelPrivilegeChanged,
                         {{24, 4, 0x11121314}, {28, 1, 3}, {29, 1, 4}, {30, 4, 0x51525354}}));
    cases.push_back(Case("107 player privileges", ctNotifyPlayerPrivilegesChanged, 34,
                         TPrivilegeChanged{0x11121314, pchGrantedByServer, 2, 0x51525354}, BuildPlayerPrivilegesChanged,
                         ParsePlayerPrivilegesChanged,
                         {{24, 4, 0x11121314}, {28, 1, 1}, {29, 1, 2}, {30, 4, 0x51525354}}));
    // Count at 24, then 44-byte records (4 + 4 + 2 + 2 + 2 + 30) at 28 and 72. The packet is 28 +
    // 10 × 44 = 468 bytes whatever the count, and the eight unused record slots must stay zero.
    cases.push_back(Case("108 players in switched channel", ctNotifyPlayersInSwitchedChannel, 468,
                         std::vector<TPlayerRecord>{Player(0x11121314, 0x21222324, "Ann"), Player(7, 9, "Bob")},
                         BuildPlayersInSwitchedChannel, ParsePlayersInSwitchedChannel,
                         {{24, 4, 2},
                          {28, 4, 0x11121314},
                          {32, 4, 0x21222324},
                          {36, 2, 0x14},
                          {38, 2, 0x0104},
                          {40, 2, 0x0042},
                          {72, 4, 7},
                          {76, 4, 9},
                          {80, 2, 7},
                          {82, 2, 0x0104},
                          {84, 2, 0x0042}},
                         {{42, StrField("Ann", 29)}, {86, StrField("Bob", 29)}}));
    cases.push_back(
        Case("109 moved to channel", ctNotifyPlayerMovedToChannel, 42,
             TPlayerMovedToChannel{0x11121314, 0x21222324, 0x31323334, 0x61626364, 0x4142}, BuildPlayerMovedToChannel,
             ParsePlayerMovedToChannel,
             {{24, 4, 0x11121314}, {28, 4, 0x21222324}, {32, 4, 0x31323334}, {36, 4, 0x61626364}, {40, 2, 0x4142}}));

    // ParentId -2 is stored in four bytes and is expected at 36 as 0xFFFFFFFE.
    TChannelRecord channel;
    channel.ChannelId = 0x21222324;
    channel.ChannelFlags = 0x0A0B;
    channel.Codec = 0x0C0D;
    channel.ParentId = -2;
    channel.Order = 0x1516;
    channel.MaxUsers = 0x1718;
    channel.Name = "Lobby";
    channel.Topic = "Talk";
    channel.Description = "About";
    // A 4-byte value at 24, the 16 fixed record bytes from 28 to 43, then the three
    // zero-terminated texts from 44: 28 + 16 + 6 + 5 + 6 = 61 bytes.
    cases.push_back(Case("110 channel created", ctNotifyChannelCreated, 28 + 16 + 6 + 5 + 6,
                         TChannelCreated{0x71727374, channel}, BuildChannelCreated, ParseChannelCreated,
                         {{24, 4, 0x71727374},
                          {28, 4, 0x21222324},
                          {32, 2, 0x0A0B},
                          {34, 2, 0x0C0D},
                          {36, 4, 0xFFFFFFFE},
                          {40, 2, 0x1516},
                          {42, 2, 0x1718}},
                         {{44, CStr("Lobby") + CStr("Talk") + CStr("About")}}));

    // Three notifications with the same shape: two 4-byte values, then one zero-terminated text at
    // 32. Text is the body's value and OnWire the bytes the builder must write, which differ for
    // the first row.
    struct TTextRow {
        const char* Name;
        std::uint16_t Type;
        std::unique_ptr<TPacket> (*Build)(std::uint32_t, const TChannelTextChanged&);
        bool (*Parse)(const TPacket&, TChannelTextChanged&);
        const char* Text;
        const char* OnWire;
    } textRows[] = {
        {"111 name changed", ctNotifyChannelNameChanged, BuildChannelNameChanged, ParseChannelNameChanged, "大厅",
         "\xB4\xF3\xCC\xFC"},
        {"112 topic changed", ctNotifyChannelTopicChanged, BuildChannelTopicChanged, ParseChannelTopicChanged,
         "new topic", "new topic"},
        {"114 description changed", ctNotifyChannelDescriptionChanged, BuildChannelDescriptionChanged,
         ParseChannelDescriptionChanged, "a longer description", "a longer description"},
    };
    for (const auto& row : textRows) {
        std::string onWire = row.OnWire;
        // For example, "new topic" is 9 bytes, so the packet is 32 + 9 + 1 = 42 bytes.
        cases.push_back(Case(row.Name, row.Type, 32 + onWire.size() + 1,
                             TChannelTextChanged{0x21222324, 0x71727374, row.Text}, row.Build, row.Parse,
                             {{24, 4, 0x21222324}, {28, 4, 0x71727374}}, {{32, CStr(onWire)}}));
    }

    cases.push_back(Case("113 properties changed", ctNotifyChannelPropertiesChanged, 36,
                         TChannelPropertiesChanged{0x21222324, 0x0A0B, 0x0C0D, 0x71727374},
                         BuildChannelPropertiesChanged, ParseChannelPropertiesChanged,
                         {{24, 4, 0x21222324}, {28, 2, 0x0A0B}, {30, 2, 0x0C0D}, {32, 4, 0x71727374}}));
    // The channel id is 16 bits on the wire: -2 appears as 0xFFFE at 24, and the 4-byte value
    // follows directly at 26, for 30 bytes.
    cases.push_back(Case("115 channel destroyed", ctNotifyChannelDestroyed, 30, TChannelDestroyed{-2, 0x51525354},
                         BuildChannelDestroyed, ParseChannelDestroyed, {{24, 2, 0xFFFE}, {26, 4, 0x51525354}}));
    cases.push_back(Case("116 max users changed", ctNotifyChannelMaxUsersChanged, 34,
                         TChannelMaxUsersChanged{0x21222324, 0x4142, 0x71727374}, BuildChannelMaxUsersChanged,
                         ParseChannelMaxUsersChanged, {{24, 4, 0x21222324}, {28, 2, 0x4142}, {30, 4, 0x71727374}}));
    cases.push_back(Case("117 order changed", ctNotifyChannelOrderChanged, 34,
                         TChannelOrderChanged{0x21222324, 0x4142, 0x71727374}, BuildChannelOrderChanged,
                         ParseChannelOrderChanged, {{24, 4, 0x21222324}, {28, 2, 0x4142}, {30, 4, 0x71727374}}));

    // Fixed part: a 4-byte color at 24, one byte at 28, and the str[29] sender from 29 to 58. The
    // zero-terminated text starts at 59. These expected text bytes are 10 long, giving 70 bytes.
    const std::string messageOnWire = "hello \xCA\xC0\xBD\xE7";
    cases.push_back(Case("130 text message", ctNotifyTextMessage, 59 + messageOnWire.size() + 1,
                         TTextMessage{0x00FF8040, 2, "Alice", "hello 世界"}, BuildTextMessage, ParseTextMessage,
                         {{24, 4, 0x00FF8040}, {28, 1, 2}}, {{29, StrField("Alice", 29)}, {59, CStr(messageOnWire)}}));

    // Each role's permission set gets two entries, role × 13 + 1 and 87 − role, so neighbouring
    // roles' 11-byte blocks differ. The expected bytes come from Bytes(), so the test checks
    // placement, not the bitset's own encoding.
    TServerPropertiesChanged props;
    props.AllowedCodecs = 0x11121314;
    props.Unused = 0x21222324;
    props.ServerType = 0x0506;
    for (int role = 0; role < RoleCount; ++role) {
        props.Permissions[role].Include(role * 13 + 1);
        props.Permissions[role].Include(87 - role);
    }
    props.MaxUsers = 0x31323334;
    // A 200-byte prefix pushes the welcome text well past the 29-byte limit of other fields; it
    // lands in a str[255] at 104 (256 bytes, ending at 359). The server name's str[29] at 360 ends
    // the packet at 390.
    props.WelcomeText = std::string(200, 'w') + "欢迎";
    props.ServerName = "Quill";
    std::vector<TBytesCheck> propTexts;
    for (int role = 0; role < RoleCount; ++role) {
        const auto& bytes = props.Permissions[role].Bytes();
        propTexts.push_back({34 + 11 * static_cast<std::size_t>(role), std::string(bytes.begin(), bytes.end())});
    }
    propTexts.push_back({104, StrField(std::string(200, 'w') + "\xBB\xB6\xD3\xAD", 255)});
    propTexts.push_back({360, StrField("Quill", 29)});
    cases.push_back(Case("140 server properties", ctNotifyServerPropertiesChanged, 390, props,
                         BuildServerPropertiesChanged, ParseServerPropertiesChanged,
                         {{24, 4, 0x11121314}, {28, 4, 0x21222324}, {32, 2, 0x0506}, {100, 4, 0x31323334}}, propTexts));

    cases.push_back(Case("204 password changed", ctChannelPasswordChanged, 28, TChannelPasswordChanged{0x21222324},
                         BuildChannelPasswordChanged, ParseChannelPasswordChanged, {{24, 4, 0x21222324}}));
    // Built by hand because this reply has no body for Case to carry. ParsesBack only checks that
    // the parser accepts the packet.
    cases.push_back({"311 admin register ok",
                     ctPlayerAdminRegisterok,
                     24,
                     [] { return BuildPlayerAdminRegisterok(Receiver); },
                     [](const TPacket& p) { return ParsePlayerAdminRegisterok(p); },
                     {},
                     {}});
    cases.push_back(Case("321 mute reply", ctPlayerMutePlayerReply, 29, TPlayerMuteReply{0x11121314, 1},
                         BuildPlayerMutePlayerReply, ParsePlayerMutePlayerReply, {{24, 4, 0x11121314}, {28, 1, 1}}));

    // Texts are str[29] fields: address 64–93, login name 96–125, platform 134–163. The 2-byte
    // port sits at 94, so the packet is 164 bytes.
    TPlayerConnectionInfo info;
    info.PlayerId = 0x11121314;
    info.ConnectedSeconds = 0x21222324;
    info.PacketLoss = 0x3132;
    info.Ping = 0x3334;
    info.IdleSeconds = 0x41424344;
    info.ClientVersion = {0x0102, 0x0304, 0x0506, 0x0708};
    info.PacketsSent = 0x51525354;
    info.BytesSent = 0x61626364;
    info.PacketsReceived = 0x71727374;
    info.BytesReceived = 0x81828384;
    info.IpAddress = "192.168.10.20";
    info.Port = 0x9192;
    info.LoginName = "admin";
    info.ChannelId = 0xA1A2A3A4;
    info.ChannelPrivileges = 0xB1B2;
    info.PlayerPrivileges = 0xC1C2;
    info.ClientPlatform = "Linux";
    cases.push_back(
        Case("404 connection info", ctInfoReplyPlayerConnectionInfo, 164, info, BuildInfoReplyPlayerConnectionInfo,
             ParseInfoReplyPlayerConnectionInfo,
             {{24, 4, 0x11121314},
              {28, 4, 0x21222324},
              {32, 2, 0x3132},
              {34, 2, 0x3334},
              {36, 4, 0x41424344},
              {40, 2, 0x0102},
              {42, 2, 0x0304},
              {44, 2, 0x0506},
              {46, 2, 0x0708},
              {48, 4, 0x51525354},
              {52, 4, 0x61626364},
              {56, 4, 0x71727374},
              {60, 4, 0x81828384},
              {94, 2, 0x9192},
              {126, 4, 0xA1A2A3A4},
              {130, 2, 0xB1B2},
              {132, 2, 0xC1C2}},
             {{64, StrField("192.168.10.20", 29)}, {96, StrField("admin", 29)}, {134, StrField("Linux", 29)}}));

    TServerInfo server;
    server.UptimeSeconds = 0x11121314;
    server.Unused = 0x21222324;
    server.ServerVersion = {0x0102, 0x0304, 0x0506, 0x0708};
    server.CurrentUsers = 0x31323334;
    server.PacketsSent = 0x4142434445464748;
    server.BytesSent = 0x5152535455565758;
    server.PacketsReceived = 0x6162636465666768;
    server.BytesReceived = 0x7172737475767778;
    server.InBandwidthLastSecond = 0x81828384;
    server.OutBandwidthLastSecond = 0x91929394;
    server.InBandwidthLastMinute = 0xA1A2A3A4;
    server.OutBandwidthLastMinute = 0xB1B2B3B4;
    server.TotalLogins = 0xC1C2C3C4C5C6C7C8;
    // Counters at 44, 52, 60, 68 and 92 are 8 bytes wide, and the bandwidth values at 76–91 are 4
    // bytes, giving 100 bytes in all.
    cases.push_back(Case("406 server info", ctInfoReplyServerInfo, 100, server, BuildInfoReplyServerInfo,
                         ParseInfoReplyServerInfo,
                         {{24, 4, 0x11121314},
                          {28, 4, 0x21222324},
                          {32, 2, 0x0102},
                          {34, 2, 0x0304},
                          {36, 2, 0x0506},
                          {38, 2, 0x0708},
                          {40, 4, 0x31323334},
                          {44, 8, 0x4142434445464748},
                          {52, 8, 0x5152535455565758},
                          {60, 8, 0x6162636465666768},
                          {68, 8, 0x7172737475767778},
                          {76, 4, 0x81828384},
                          {80, 4, 0x91929394},
                          {84, 4, 0xA1A2A3A4},
                          {88, 4, 0xB1B2B3B4},
                          {92, 8, 0xC1C2C3C4C5C6C7C8}}));

    // Each ban entry is a zero-terminated address, a 2-byte duration (90 is 0x5A) and a
    // zero-terminated reason. The non-ASCII reason is expected in its converted wire bytes.
    std::vector<TBanListEntry> bans{{"10.0.0.*", 0, "spam"}, {"192.168.1.2", 90, "洪水"}};
    std::string banBytes = CStr("10.0.0.*") + std::string("\x00\x00", 2) + CStr("spam") + CStr("192.168.1.2") +
                           std::string("\x5A\x00", 2) + CStr("\xBA\xE9\xCB\xAE");
    cases.push_back({"411 ban list",
                     ctInfoReplyBanIpList,
                     28 + banBytes.size(),
                     [=] { return BuildInfoReplyBanIpList(Receiver, bans); },
                     [=](const TPacket& p) {
                         TBanList out;
                         // Preset to false so a passing comparison proves the parser set Complete
                         // itself.
                         out.Complete = false;
                         return ParseInfoReplyBanIpList(p, out) && out == TBanList{2, bans, true};
                     },
                     {{24, 4, 2}},
                     {{28, banBytes}}});

    // The type word carries the error code in 16 bits: -111 is 0xFF91. The body is the failed
    // command (2 bytes at 24), a 4-byte reference at 26 and Extra at 30 (-7 as 0xFFFFFFF9), for 34
    // bytes.
    cases.push_back(Case("error with Extra", 0xFF91, 34, TErrorPacket{-111, ctSwitchChannel, 0x21222324, -7},
                         BuildErrorPacket, ParseErrorPacket,
                         {{24, 2, ctSwitchChannel}, {26, 4, 0x21222324}, {30, 4, 0xFFFFFFF9}}));
    // With ErrorExtraAbsent nothing is written at 30, so the packet stops at 30 bytes. -32768
    // becomes the type word 0x8000.
    cases.push_back(Case("error without Extra", 0x8000, 30,
                         TErrorPacket{-32768, ctDeleteChannel, 0x21222324, ErrorExtraAbsent}, BuildErrorPacket,
                         ParseErrorPacket, {{24, 2, ctDeleteChannel}, {26, 4, 0x21222324}}));
    return cases;
}

TEST(Notifications, every_field_at_its_offset_and_nothing_else_written) {
    for (const auto& c : WireCases()) {
        SCOPED_TRACE(c.Name);
        auto p = c.Build();
        ASSERT_TRUE(p);
        ASSERT_EQ(p->Size(), c.Size);
        ByteSpan b = p->Bytes();
        // Only the kind, type and receiver words of the header are named. Bytes 4 to 7 and 12 to
        // 23 are left unmarked, so they must be zero.
        EXPECT_EQ(LoadLE<std::uint16_t>(b, 0), pkCommand);
        EXPECT_EQ(LoadLE<std::uint16_t>(b, 2), c.Type);
        EXPECT_EQ(LoadLE<std::uint32_t>(b, 8), Receiver);

        // Marks each byte claimed by a header word or a case check. Any byte left unmarked and
        // non-zero is data the builder wrote where no field was expected.
        std::vector<bool> named(p->Size(), false);
        auto mark = [&](std::size_t offset, std::size_t count) {
            // Stops at the packet's size, so a check reaching past the end cannot index out of
            // range. That check already fails through BytesAt.
            for (std::size_t i = offset; i < offset + count && i < named.size(); ++i)
                named[i] = true;
        };
        mark(0, 4);
        mark(8, 4);
        for (const auto& f : c.Fields) {
            EXPECT_EQ(LoadField(b, f.Offset, f.Width), f.Value) << "field at " << f.Offset;
            mark(f.Offset, f.Width);
        }
        for (const auto& t : c.Texts) {
            EXPECT_EQ(BytesAt(*p, t.Offset, t.Bytes.size()), t.Bytes) << "text at " << t.Offset;
            mark(t.Offset, t.Bytes.size());
        }
        for (std::size_t i = 0; i < named.size(); ++i)
            if (!named[i]) {
                EXPECT_EQ(b[i], 0) << "byte " << i << " belongs to no field";
            }
    }
}

TEST(Notifications, every_body_parses_back_to_what_was_built) {
    for (const auto& c : WireCases()) {
        SCOPED_TRACE(c.Name);
        auto p = c.Build();
        EXPECT_TRUE(c.ParsesBack(*p));
        // The receiving side sees the datagram, not the builder's object.
        EXPECT_TRUE(c.ParsesBack(*Prefix(*p, p->Size())));
    }
}

// For rows that only test acceptance: parses into a fresh body and discards it.
template <class Body, class ParseFn> std::function<bool(const TPacket&)> Parses(ParseFn parse) {
    return [parse](const TPacket& p) {
        Body out{};
        return parse(p, out);
    };
}

TEST(Notifications, parsers_refuse_short_packets_and_other_types) {
    struct Row {
        std::uint16_t Type;
        std::size_t Constant;
        // Compared against the library's constant, so a change to either side is caught.
        std::size_t Minimum;        // as the protocol states it
        // Case 110 needs 47: 44 zero bytes hold no text terminators, while 44 + 3 zeros form three
        // empty texts.
        std::size_t SmallestParsed; // the minimum, unless zero bytes there cannot form a body
        std::function<bool(const TPacket&)> Parse;
    } rows[] = {
        {ctNotifyPlayerKickedFromChannel, NotifyPlayerKickedFromChannelMinSize, 68, 68,
         Parses<TPlayerKickedFromChannel>(ParsePlayerKickedFromChannel)},
        {ctNotifyPlayerSwitchedChannel, NotifyPlayerSwitchedChannelMinSize, 38, 38,
         Parses<TPlayerSwitchedChannel>(ParsePlayerSwitchedChannel)},
        {ctNotifyPlayerFlagsChanged, NotifyPlayerFlagsChangedMinSize, 30, 30,
         Parses<TPlayerFlagsChanged>(ParsePlayerFlagsChanged)},
        {ctNotifyPlayerRequestedVoice, NotifyPlayerRequestedVoiceMinSize, 58, 58,
         Parses<TPlayerRequestedVoice>(ParsePlayerRequestedVoice)},
        {ctNotifyPlayerChannelPrivilegeChanged, NotifyPlayerChannelPrivilegeChangedMinSize, 34, 34,
         Parses<TPrivilegeChanged>(ParsePlayerChannelPrivilegeChanged)},
        {ctNotifyPlayerPrivilegesChanged, NotifyPlayerPrivilegesChangedMinSize, 34, 34,
         Parses<TPrivilegeChanged>(ParsePlayerPrivilegesChanged)},
        {ctNotifyPlayersInSwitchedChannel, NotifyPlayersInSwitchedChannelMinSize, 468, 468,
         Parses<std::vector<TPlayerRecord>>(ParsePlayersInSwitchedChannel)},
        {ctNotifyPlayerMovedToChannel, NotifyPlayerMovedToChannelMinSize, 42, 42,
         Parses<TPlayerMovedToChannel>(ParsePlayerMovedToChannel)},
        // 16 fixed bytes and three empty texts
        {ctNotifyChannelCreated, NotifyChannelCreatedMinSize, 44, 47, Parses<TChannelCreated>(ParseChannelCreated)},
        {ctNotifyChannelNameChanged, NotifyChannelNameChangedMinSize, 32, 32,
         Parses<TChannelTextChanged>(ParseChannelNameChanged)},
        {ctNotifyChannelTopicChanged, NotifyChannelTopicChangedMinSize, 32, 32,
         Parses<TChannelTextChanged>(ParseChannelTopicChanged)},
        {ctNotifyChannelPropertiesChanged, NotifyChannelPropertiesChangedMinSize, 36, 36,
         Parses<TChannelPropertiesChanged>(ParseChannelPropertiesChanged)},
        {ctNotifyChannelDescriptionChanged, NotifyChannelDescriptionChangedMinSize, 32, 32,
         Parses<TChannelTextChanged>(ParseChannelDescriptionChanged)},
        {ctNotifyChannelDestroyed, NotifyChannelDestroyedMinSize, 30, 30,
         Parses<TChannelDestroyed>(ParseChannelDestroyed)},
        {ctNotifyChannelMaxUsersChanged, NotifyChannelMaxUsersChangedMinSize, 34, 34,
         Parses<TChannelMaxUsersChanged>(ParseChannelMaxUsersChanged)},
        {ctNotifyChannelOrderChanged, NotifyChannelOrderChangedMinSize, 34, 34,
         Parses<TChannelOrderChanged>(ParseChannelOrderChanged)},
        {ctNotifyTextMessage, NotifyTextMessageMinSize, 59, 59, Parses<TTextMessage>(ParseTextMessage)},
        {ctNotifyServerPropertiesChanged, NotifyServerPropertiesChangedMinSize, 390, 390,
         Parses<TServerPropertiesChanged>(ParseServerPropertiesChanged)},
        {ctChannelPasswordChanged, ChannelPasswordChangedMinSize, 28, 28,
         Parses<TChannelPasswordChanged>(ParseChannelPasswordChanged)},
        {ctPlayerAdminRegisterok, PlayerAdminRegisterokMinSize, 24, 24,
         [](const TPacket& p) { return ParsePlayerAdminRegisterok(p); }},
        {ctPlayerMutePlayerReply, PlayerMutePlayerReplyMinSize, 29, 29,
         Parses<TPlayerMuteReply>(ParsePlayerMutePlayerReply)},
        {ctInfoReplyPlayerConnectionInfo, InfoReplyPlayerConnectionInfoMinSize, 164, 164,
         Parses<TPlayerConnectionInfo>(ParseInfoReplyPlayerConnectionInfo)},
        {ctInfoReplyServerInfo, InfoReplyServerInfoMinSize, 100, 100, Parses<TServerInfo>(ParseInfoReplyServerInfo)},
        {ctInfoReplyBanIpList, InfoReplyBanIpListMinSize, 28, 28, Parses<TBanList>(ParseInfoReplyBanIpList)},
        {0xFF91, ErrorPacketMinSize, 30, 30, Parses<TErrorPacket>(ParseErrorPacket)},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << "type " << r.Type);
        EXPECT_EQ(r.Constant, r.Minimum);
        // A zero-filled packet of the smallest parsed size must be accepted, and so must one with
        // 40 extra zero bytes, so trailing data is tolerated.
        EXPECT_TRUE(r.Parse(*ZeroCommand(r.Type, r.SmallestParsed)));
        EXPECT_TRUE(r.Parse(*ZeroCommand(r.Type, r.SmallestParsed + 40)));
        // A minimum equal to the header size is only the 311 reply. Its one-byte-short case is
        // checked separately after the loop.
        if (r.Minimum > CommandHeaderSize) {
            EXPECT_FALSE(r.Parse(*ZeroCommand(r.Type, r.Minimum - 1)));
        }
        // Right size, wrong type: a neighbour type, and for error replies the last non-error type.
        std::uint16_t other = IsErrorPacketType(r.Type) ? std::uint16_t{0x7FFF} : std::uint16_t(r.Type + 1);
        EXPECT_FALSE(r.Parse(*ZeroCommand(other, r.SmallestParsed)));
        // Right type word, but a maintenance packet.
        auto maint = ZeroCommand(r.Type, r.SmallestParsed);
        // Keeps the type and size valid but overwrites the kind word at offset 0, so refusal can
        // only come from the kind check.
        StoreLE<std::uint16_t>(maint->MutableBytes(), 0, pkMaint);
        EXPECT_FALSE(r.Parse(*maint));
    }
    // A header-only packet is not even a 311 once it is cut short of the command header.
    EXPECT_FALSE(ParsePlayerAdminRegisterok(*ZeroCommand(ctPlayerAdminRegisterok, 23)));
}

// The type word is the low 16 bits of the code: -1000 gives 0xFC18. An Extra of -1 or 0 is still
// written (34 bytes); only ErrorExtraAbsent leaves the packet at 30.
TEST(Notifications, error_packet_code_and_extra) {
    struct Row {
        std::int32_t Code;
        std::int32_t Extra;
        std::size_t Size;
        std::uint16_t TypeWord;
    } rows[] = {
        {-111, 42, 34, 0xFF91},  {-111, ErrorExtraAbsent, 30, 0xFF91},  {-1, -1, 34, 0xFFFF},
        {-32768, 0, 34, 0x8000}, {-1000, ErrorExtraAbsent, 30, 0xFC18},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.Code << " extra " << r.Extra);
        auto p = BuildErrorPacket(Receiver, TErrorPacket{r.Code, 303, 99, r.Extra});
        ASSERT_EQ(p->Size(), r.Size);
        EXPECT_EQ(LoadLE<std::uint16_t>(p->Bytes(), 2), r.TypeWord);
        TErrorPacket out;
        ASSERT_TRUE(ParseErrorPacket(*p, out));
        EXPECT_EQ(out.ErrorCode, r.Code);
        EXPECT_EQ(out.Extra, r.Extra);
    }
}

// Below 30 bytes the packet is refused. From 30 to 33 the partial Extra is ignored and reported as
// absent. Only at 34 is 12345 read back.
TEST(Notifications, error_packet_extra_needs_34_bytes) {
    auto full = BuildErrorPacket(Receiver, TErrorPacket{-111, ctSwitchChannel, 5, 12345});
    struct Row {
        std::size_t Size;
        bool Parsed;
        std::int32_t Extra;
    } rows[] = {{29, false, 0}, {30, true, ErrorExtraAbsent}, {33, true, ErrorExtraAbsent}, {34, true, 12345}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.Size);
        TErrorPacket out;
        ASSERT_EQ(ParseErrorPacket(*Prefix(*full, r.Size), out), r.Parsed);
        if (!r.Parsed) continue;
        EXPECT_EQ(out.ErrorCode, -111);
        EXPECT_EQ(out.FailedCommand, ctSwitchChannel);
        EXPECT_EQ(out.Reference, 5u);
        EXPECT_EQ(out.Extra, r.Extra);
    }
}

// Rows cover zero, positive codes and codes below -32768, none of which fits a negative 16-bit
// type word. Each must throw EPacket instead of building a packet.
TEST(Notifications, error_packet_builder_refuses_codes_that_are_no_error_type) {
    for (std::int32_t code : {0, 1, 32767, -32769, -100000})
        EXPECT_THROW(BuildErrorPacket(Receiver, TErrorPacket{code, 303, 0, ErrorExtraAbsent}), EPacket) << code;
}

// Any prefix of at least 28 bytes is accepted. Only whole entries are kept, Count is reported as
// written, and Complete is true only when all Count entries were read.
TEST(Notifications, ban_list_complete_or_cut_short) {
    std::vector<TBanListEntry> bans{{"1.2.3.4", 0, "first"}, {"5.6.7.*", 60, ""}, {"9.9.9.9", 65535, "third"}};
    auto full = BuildInfoReplyBanIpList(Receiver, bans);
    const std::size_t first = 8 + 2 + 6;  // "1.2.3.4\0", duration, "first\0"
    const std::size_t second = 8 + 2 + 1; // "5.6.7.*\0", duration, "\0"
    ASSERT_EQ(full->Size(), 28 + first + second + 8 + 2 + 6);

    // For example, 28 + 16 + 11 + 8 + 1 = 64 bytes holds the third address but one duration byte,
    // so that entry is dropped and two remain.
    struct Row {
        const char* What;
        std::size_t Size;
        std::size_t Entries;
        bool Complete;
    } rows[] = {
        {"whole list", full->Size(), 3, true},
        {"last zero byte missing", full->Size() - 1, 2, false},
        {"third cut inside its duration", 28 + first + second + 8 + 1, 2, false},
        {"second text's zero missing", 28 + first + second - 1, 1, false},
        {"second address unterminated", 28 + first + 4, 1, false},
        {"only the count", 28, 0, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.What);
        TBanList out;
        ASSERT_TRUE(ParseInfoReplyBanIpList(*Prefix(*full, r.Size), out));
        EXPECT_EQ(out.Count, 3);
        EXPECT_EQ(out.Complete, r.Complete);
        ASSERT_EQ(out.Entries.size(), r.Entries);
        for (std::size_t i = 0; i < r.Entries; ++i)
            EXPECT_EQ(out.Entries[i], bans[i]);
    }
}

// Entries are read until Count is reached or the data ends. Count 1 stops after one entry,
// complete. Count 0 or -1 reads none, complete. 5 or INT32_MAX reads both present entries and
// reports incomplete.
TEST(Notifications, ban_list_count_disagreeing_with_entries) {
    auto p = BuildInfoReplyBanIpList(Receiver, {{"1.2.3.4", 5, "x"}, {"5.6.7.8", 6, "y"}});
    struct Row {
        std::int32_t Count;
        std::size_t Entries;
        bool Complete;
    } rows[] = {{5, 2, false}, {1, 1, true}, {0, 0, true}, {-1, 0, true}, {2147483647, 2, false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.Count);
        // Overwrites only the count in the same packet, so each row sees the same two entries.
        StoreLE<std::int32_t>(p->MutableBytes(), 24, r.Count);
        TBanList out;
        ASSERT_TRUE(ParseInfoReplyBanIpList(*p, out));
        EXPECT_EQ(out.Count, r.Count);
        EXPECT_EQ(out.Entries.size(), r.Entries);
        EXPECT_EQ(out.Complete, r.Complete);
    }
}

// The 16-bit wire id is read as signed, and WideChannelId sign-extends it. 0xFFFF becomes -1 and
// 0xFFFFFFFF, while 0x7FFF stays 32767.
TEST(Notifications, channel_destroyed_id_is_16_bits_widened_with_sign) {
    struct Row {
        std::uint16_t Wire;
        std::int16_t Id;
        std::uint32_t Wide;
    } rows[] = {{0xFFFF, -1, 0xFFFFFFFF}, {0x8000, -32768, 0xFFFF8000}, {0x7FFF, 32767, 0x7FFF}, {5, 5, 5}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.Wire);
        auto p = ZeroCommand(ctNotifyChannelDestroyed, 30);
        StoreLE<std::uint16_t>(p->MutableBytes(), 24, r.Wire);
        // A distinct value at 26 proves ByPlayerId is read right after the two-byte id, not at 28.
        StoreLE<std::uint32_t>(p->MutableBytes(), 26, 0xDEADBEEF);
        TChannelDestroyed out;
        ASSERT_TRUE(ParseChannelDestroyed(*p, out));
        EXPECT_EQ(out.ChannelId, r.Id);
        EXPECT_EQ(out.WideChannelId(), r.Wide);
        EXPECT_EQ(out.ByPlayerId, 0xDEADBEEFu);
        // The channel id's field is two bytes: ByPlayerId follows directly.
        auto built = BuildChannelDestroyed(Receiver, out);
        EXPECT_EQ(LoadLE<std::uint16_t>(built->Bytes(), 24), r.Wire);
        EXPECT_EQ(LoadLE<std::uint32_t>(built->Bytes(), 26), 0xDEADBEEFu);
    }
}

TEST(Notifications, text_message_text_runs_to_its_zero_or_the_packet_end) {
    auto built = BuildTextMessage(Receiver, TTextMessage{1, 0, "Al", "abc"});
    // 5059 'x' bytes whose first 59 are copied from a real packet, so header and fixed fields are
    // valid and the text has no zero byte.
    std::vector<std::uint8_t> unterminated(59 + 5000, 'x');
    std::copy_n(built->Bytes().begin(), 59, unterminated.begin());
    struct Row {
        const char* What;
        std::unique_ptr<TPacket> Packet;
        std::string Text;
    } rows[] = {
        {"exactly 59 bytes", Prefix(*built, 59), ""},
        {"no zero byte", Prefix(*built, 62), "abc"},
        {"with its zero byte", Prefix(*built, 63), "abc"},
        {"longer than 4,096 characters", TPacket::FromDatagram(unterminated), std::string(4096, 'x')},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.What);
        TTextMessage out;
        ASSERT_TRUE(ParseTextMessage(*r.Packet, out));
        EXPECT_EQ(out.Text, r.Text);
        EXPECT_EQ(out.SenderNickname, "Al");
        EXPECT_EQ(out.Color, 1u);
    }
}

// Limits count wire bytes after conversion: name 30, topic 256, description and message text 4096.
// A two-byte wire character that would straddle the limit is dropped whole.
TEST(Notifications, builders_cut_texts_to_their_limits) {
    auto cutText = [](std::string text) { return BuildTextMessage(Receiver, TTextMessage{0, 0, "", text}); };
    auto cutName = [](std::string text) { return BuildChannelNameChanged(Receiver, {1, 0, text}); };
    auto cutTopic = [](std::string text) { return BuildChannelTopicChanged(Receiver, {1, 0, text}); };
    auto cutDescription = [](std::string text) { return BuildChannelDescriptionChanged(Receiver, {1, 0, text}); };
    // 频 is two bytes in the peers' code page (GBK C6 B5); after an odd "a" an even limit splits one.
    std::string han, hanOnWire;
    // Each character pairs with two wire bytes in hanOnWire, so byte counts on the wire are easy
    // to compute.
    for (int i = 0; i < 2100; ++i) {
        han += "频";
        hanOnWire += "\xC6\xB5";
    }
    struct Row {
        const char* What;
        std::function<std::unique_ptr<TPacket>(std::string)> Build;
        std::size_t TextOffset;
        std::string Text;
        std::string OnWire;
    } rows[] = {
        {"name of 40", cutName, 32, std::string(40, 'n'), std::string(30, 'n')},
        {"name of 30", cutName, 32, std::string(30, 'n'), std::string(30, 'n')},
        {"name ending in a split character", cutName, 32, "a" + han.substr(0, 16 * 3), "a" + hanOnWire.substr(0, 28)},
        {"topic of 300", cutTopic, 32, std::string(300, 't'), std::string(256, 't')},
        {"description of 5000", cutDescription, 32, std::string(5000, 'd'), std::string(4096, 'd')},
        {"text of 5000", cutText, 59, std::string(5000, 'm'), std::string(4096, 'm')},
        {"text of 2100 Han characters", cutText, 59, "a" + han, "a" + hanOnWire.substr(0, 4094)},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.What);
        auto p = r.Build(r.Text);
        // For example, a 40-byte name gives 32 + 30 + 1 = 63 bytes, so the terminator is written
        // even after a cut.
        ASSERT_EQ(p->Size(), r.TextOffset + r.OnWire.size() + 1);
        EXPECT_EQ(BytesAt(*p, r.TextOffset, r.OnWire.size() + 1), CStr(r.OnWire));
    }
}

TEST(Notifications, channel_text_parsers_stop_at_their_limits) {
    struct Row {
        std::uint16_t Type;
        bool (*Parse)(const TPacket&, TChannelTextChanged&);
        std::size_t Max;
    } rows[] = {
        {ctNotifyChannelNameChanged, ParseChannelNameChanged, 30},
        {ctNotifyChannelTopicChanged, ParseChannelTopicChanged, 256},
        {ctNotifyChannelDescriptionChanged, ParseChannelDescriptionChanged, 4096},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.Type);
        // Unterminated and longer than the limit: read up to the limit.
        auto p = ZeroCommand(r.Type, 32 + r.Max + 10);
        StoreLE<std::uint32_t>(p->MutableBytes(), 24, 77);
        for (std::size_t i = 32; i < p->Size(); ++i)
            p->MutableBytes()[i] = 'q';
        TChannelTextChanged out;
        ASSERT_TRUE(r.Parse(*p, out));
        EXPECT_EQ(out.ChannelId, 77u);
        EXPECT_EQ(out.Text, std::string(r.Max, 'q'));
        // Unterminated and short: read to the packet's end.
        ASSERT_TRUE(r.Parse(*Prefix(*p, 35), out));
        EXPECT_EQ(out.Text, "qqq");
    }
}

// Each 40-byte input must come out as length byte 29 followed by 29 bytes. The 30-byte field has
// no room for a terminator.
TEST(Notifications, str29_fields_are_cut_to_29_bytes) {
    const std::string long40(40, 'r');
    struct Row {
        const char* What;
        std::unique_ptr<TPacket> Packet;
        std::size_t Offset;
    } rows[] = {
        {"102 reason", BuildPlayerKickedFromChannel(Receiver, {1, 2, 3, 4, long40}), 38},
        {"105 voice request", BuildPlayerRequestedVoice(Receiver, {1, long40}), 28},
        {"130 sender", BuildTextMessage(Receiver, {1, 0, long40, "x"}), 29},
        {"140 server name",
         BuildServerPropertiesChanged(Receiver,
                                      [&] {
                                          TServerPropertiesChanged s;
                                          s.ServerName = long40;
                                          return s;
                                      }()),
         360},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.What);
        EXPECT_EQ(BytesAt(*r.Packet, r.Offset, 30), StrField(std::string(29, 'r'), 29));
    }
}

// The built packet is 44 + 2 + 2 + 5 = 53 bytes. The prefixes drop the description's terminator,
// hold no texts, or end inside the unterminated topic ("n\0t"). Each is refused, and the unchanged
// Unused and ChannelId show the body is written only on success.
TEST(Notifications, channel_created_with_damaged_entry_is_refused_and_leaves_body_alone) {
    TChannelCreated created;
    created.Channel.ChannelId = 9;
    created.Channel.Name = "n";
    created.Channel.Topic = "t";
    created.Channel.Description = "desc";
    auto p = BuildChannelCreated(Receiver, created);
    TChannelCreated out;
    out.Unused = 1234;
    for (std::size_t size : {p->Size() - 1, std::size_t{44}, std::size_t{47}}) {
        SCOPED_TRACE(size);
        EXPECT_FALSE(ParseChannelCreated(*Prefix(*p, size), out));
        EXPECT_EQ(out.Unused, 1234u);
        EXPECT_EQ(out.Channel.ChannelId, 0u);
    }
    ASSERT_TRUE(ParseChannelCreated(*p, out));
    EXPECT_EQ(out.Channel.Description, "desc");
    // StoredPassword has no wire field, so it stays empty after parsing.
    EXPECT_TRUE(out.Channel.StoredPassword.empty());
}

// Twelve players still give a 468-byte packet, and only the first ten are parsed back.
TEST(Notifications, players_in_switched_channel_counts) {
    std::vector<TPlayerRecord> twelve;
    for (std::uint32_t i = 1; i <= 12; ++i)
        twelve.push_back(Player(i, 100 + i, "p" + std::to_string(i)));
    auto p = BuildPlayersInSwitchedChannel(Receiver, twelve);
    ASSERT_EQ(p->Size(), 468u);
    std::vector<TPlayerRecord> out;
    ASSERT_TRUE(ParsePlayersInSwitchedChannel(*p, out));
    ASSERT_EQ(out.size(), 10u);
    EXPECT_EQ(out.back(), twelve[9]);

    struct Row {
        std::uint32_t Count;
        std::size_t Players;
    } rows[] = {{0, 0}, {1, 1}, {10, 10}, {11, 0}, {0xFFFFFFFF, 0}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.Count);
        StoreLE<std::uint32_t>(p->MutableBytes(), 24, r.Count);
        out.assign(3, TPlayerRecord{});
        ASSERT_TRUE(ParsePlayersInSwitchedChannel(*p, out));
        EXPECT_EQ(out.size(), r.Players);
    }
}

// Each pch value maps to one grant or revoke flag and a by-server flag. Value 4 sets none of the
// three.
TEST(Notifications, privilege_change_actions) {
    struct Row {
        std::uint8_t Action;
        bool Grants, Revokes, ByServer;
    } rows[] = {
        {pchGrantedByPlayer, true, false, false},
        {pchGrantedByServer, true, false, true},
        {pchRevokedByPlayer, false, true, false},
        {pchRevokedByServer, false, true, true},
        {4, false, false, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(int{r.Action});
        EXPECT_EQ(PrivilegeChangeGrants(r.Action), r.Grants);
        EXPECT_EQ(PrivilegeChangeRevokes(r.Action), r.Revokes);
        EXPECT_EQ(PrivilegeChangeByServer(r.Action), r.ByServer);
    }
}

} // namespace
} // namespace qb
