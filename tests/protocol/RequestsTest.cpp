/*
 * Table-driven tests for the client request builders and parsers. Each TRequestCase holds a
 * builder, the request's total size, the fields it must write beyond the header, and two parse
 * checks. CheckBytes compares the built packet with an image made from those fields. The same
 * cases feed four tests: exact bytes with parsing back, agreement with the command type table,
 * refusal of short or foreign packets, and cutting of texts at their limits. A last test feeds
 * hand-made bodies to the parsers to probe each text limit and terminator.
 */
#include "protocol/Requests.h"

#include "protocol/PacketTypes.h"
#include "state/Flags.h"
#include "tests/support/ByteImage.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace qb {
namespace {

using namespace qb::testing;

// Every builder gets this id and every expected image holds it at offset 8. Its four bytes differ,
// so a byte-order slip shows.
constexpr std::uint32_t OwnId = 0x0A0B0C0D;

// Puts the header fields first: the class word 0xBEF0 at 0, the request type at 2 and OwnId at 8.
// Header bytes not listed here are whatever Image leaves for unlisted offsets.
std::vector<std::uint8_t> ExpectedImage(std::uint16_t type, std::size_t size, std::vector<TField> fields) {
    fields.insert(fields.begin(), {U16(0, 0xBEF0), U16(2, type), U32(8, OwnId)});
    return Image(size, fields);
}

// Copies bytes into a fresh received packet, so a parser sees what the server would get rather
// than the builder's own object.
std::unique_ptr<TPacket> Datagram(const std::vector<std::uint8_t>& bytes) {
    return TPacket::FromDatagram(bytes);
}

// A request: how to build it, the exact bytes it must produce, and what its parser must make of them.
struct TRequestCase {
    // Names the case in SCOPED_TRACE output.
    std::string Name;
    std::uint16_t Type;
    // Total bytes the builder must produce, including every text terminator.
    std::size_t Size;
    // Expected fields beyond the header, as offsets with their bytes.
    std::vector<TField> Fields;
    // Builds the request from the case's body with OwnId as the sender.
    std::function<std::unique_ptr<TPacket>()> Build;
    // Parses and compares with the expected body; false when refused or different.
    std::function<bool(const TPacket&)> ParsesAsExpected;
    // Parses into a default body; true when refused and the body was left untouched.
    std::function<bool(const TPacket&)> RefusesUntouched;
};

// Full form of a case: expectedBack differs from body when the builder cuts texts to their limits.
// The lambdas capture body, build and parse by value, so the returned case outlives these
// arguments.
template <class Body>
TRequestCase Case(std::string name, std::uint16_t type, std::size_t size, std::vector<TField> fields, Body body,
                  std::unique_ptr<TPacket> (*build)(std::uint32_t, const Body&), bool (*parse)(const TPacket&, Body&),
                  Body expectedBack) {
    return {std::move(name),
            type,
            size,
            std::move(fields),
            [=] { return build(OwnId, body); },
            [=](const TPacket& p) {
                // Parsing into a default body must succeed and give exactly expectedBack, compared
                // with the body type's operator==.
                Body out{};
                return parse(p, out) && out == expectedBack;
            },
            [=](const TPacket& p) {
                // A refusal must return false and leave the body equal to a default one, so a
                // parser may not fill fields before it decides to refuse.
                Body out{};
                return !parse(p, out) && out == Body{};
            }};
}

// For bodies that come back unchanged, the built body is also the expected result.
template <class Body>
TRequestCase Case(std::string name, std::uint16_t type, std::size_t size, std::vector<TField> fields, Body body,
                  std::unique_ptr<TPacket> (*build)(std::uint32_t, const Body&), bool (*parse)(const TPacket&, Body&)) {
    return Case(std::move(name), type, size, std::move(fields), body, build, parse, body);
}

// A request without a body is its 24-byte command header alone and has no expected fields; its
// parser takes only the packet, so refusal is just a false result.
TRequestCase Bodiless(std::string name, std::uint16_t type, std::unique_ptr<TPacket> (*build)(std::uint32_t),
                      bool (*parse)(const TPacket&)) {
    return {std::move(name),
            type,
            24,
            {},
            [=] { return build(OwnId); },
            parse,
            [=](const TPacket& p) { return !parse(p); }};
}

// Checks the size first with ASSERT, so the loop never reads past either image. The byte loop then
// stops at the first mismatch and reports its offset.
void CheckBytes(const TRequestCase& c, const TPacket& packet) {
    std::vector<std::uint8_t> actual = BytesOf(packet);
    std::vector<std::uint8_t> expected = ExpectedImage(c.Type, c.Size, c.Fields);
    ASSERT_EQ(actual.size(), c.Size);
    for (std::size_t i = 0; i < actual.size(); ++i)
        ASSERT_EQ(actual[i], expected[i]) << "first difference at offset " << i;
}

// Values are chosen with distinct bytes so that a wrong offset or byte order shows.
std::vector<TRequestCase> RegularRequests() {
    // Each offset list traces the layout. CreateChannel has fixed fields from 28 to 39, then
    // terminated texts from 40: Lobby with its zero fills 40 to 45, the 9-byte topic 46 to 55, the
    // 20-byte description 56 to 76 and pw 77 to 79, giving 80 bytes. The privilege requests expect
    // their enum values as single bytes at 28 and 29.
    return {
        Case("CreateChannel", ctCreateChannel, 80,
             {U16(28, 0x1A2B), U16(30, 0x0C0D), U32(32, 0x0102ABCD), U16(36, 0x3344), U16(38, 0x0055),
              Text(40, "Lobby"), Text(46, "Talk here"), Text(56, "A longer description"), Text(77, "pw")},
             TCreateChannelRequest{.ChannelFlags = 0x1A2B,
                                   .Codec = 0x0C0D,
                                   .Name = "Lobby",
                                   .Topic = "Talk here",
                                   .Description = "A longer description",
                                   .Password = "pw",
                                   .ParentId = 0x0102ABCD,
                                   .Order = 0x3344,
                                   .MaxUsers = 0x0055},
             BuildCreateChannel, ParseCreateChannel),
        Case("ChangeChannelPassword", ctChangeChannelPassword, 58, {U32(24, 0x11223344), Str29(28, "secret")},
             TChangeChannelPasswordRequest{0x11223344, "secret"}, BuildChangeChannelPassword,
             ParseChangeChannelPassword),
        Case("ChangeChannelFlagsCodec", ctChangeChannelFlagsCodec, 32,
             {U32(24, 0x11223344), U16(28, 0x0A0B), U16(30, 0x0C0D)},
             TChangeChannelFlagsCodecRequest{0x11223344, 0x0A0B, 0x0C0D}, BuildChangeChannelFlagsCodec,
             ParseChangeChannelFlagsCodec),
        Case("ChangeChannelName", ctChangeChannelName, 36, {U32(24, 0x21222324), Text(28, "General")},
             TChangeChannelNameRequest{0x21222324, "General"}, BuildChangeChannelName, ParseChangeChannelName),
        Case("ChangeChannelTopic", ctChangeChannelTopic, 33, {U32(24, 0x25262728), Text(28, "News")},
             TChangeChannelTopicRequest{0x25262728, "News"}, BuildChangeChannelTopic, ParseChangeChannelTopic),
        Case("ChangeChannelDescription", ctChangeChannelDescription, 34, {U32(24, 0x292A2B2C), Text(28, "About")},
             TChangeChannelDescriptionRequest{0x292A2B2C, "About"}, BuildChangeChannelDescription,
             ParseChangeChannelDescription),
        Case("DeleteChannel", ctDeleteChannel, 28, {U32(24, 0x31323334)}, TDeleteChannelRequest{0x31323334},
             BuildDeleteChannel, ParseDeleteChannel),
        Case("ChangeChannelMaxUsers", ctChangeChannelMaxUsers, 30, {U32(24, 0x41424344), U16(28, 0x0506)},
             TChangeChannelMaxUsersRequest{0x41424344, 0x0506}, BuildChangeChannelMaxUsers, ParseChangeChannelMaxUsers),
        Case("ChangeChannelOrder", ctChangeChannelOrder, 30, {U32(24, 0x51525354), U16(28, 0x0708)},
             TChangeChannelOrderRequest{0x51525354, 0x0708}, BuildChangeChannelOrder, ParseChangeChannelOrder),
        Bodiless("Logout", ctLogout, BuildLogout, ParseLogout),
        Case("KickPlayerFromServer", ctKickPlayerFromServer, 58, {U32(24, 0x61626364), Str29(28, "spam")},
             TKickPlayerRequest{0x61626364, "spam"}, BuildKickPlayerFromServer, ParseKickPlayerFromServer),
        Case("KickPlayerFromChannel", ctKickPlayerFromChannel, 58, {U32(24, 0x71727374), Str29(28, "noise")},
             TKickPlayerRequest{0x71727374, "noise"}, BuildKickPlayerFromChannel, ParseKickPlayerFromChannel),
        Case("SwitchChannel", ctSwitchChannel, 58, {U32(24, 0x81828384), Str29(28, "door")},
             TSwitchChannelRequest{0x81828384, "door"}, BuildSwitchChannel, ParseSwitchChannel),
        Case("ChangePlayerFlags", ctChangePlayerFlags, 26, {U16(24, pfAway | pfOutputMuted | pfRecording)},
             TChangePlayerFlagsRequest{pfAway | pfOutputMuted | pfRecording}, BuildChangePlayerFlags,
             ParseChangePlayerFlags),
        Case("RequestVoice", ctRequestVoice, 54, {Str29(24, "may I speak")}, TVoiceRequest{"may I speak"},
             BuildRequestVoice, ParseRequestVoice),
        Case("ChangeChannelPrivilege", ctChangeChannelPrivilege, 30, {U32(24, 0x91929394), U8(28, 2), U8(29, 3)},
             TChangePrivilegeRequest{0x91929394, praRevoke, cpbAutoOperator}, BuildChangeChannelPrivilege,
             ParseChangeChannelPrivilege),
        Case("ChangePlayerPrivilege", ctChangePlayerPrivilege, 30, {U32(24, 0xA1A2A3A4), U8(28, 0), U8(29, 2)},
             TChangePrivilegeRequest{0xA1A2A3A4, praGrant, ppbRegistered}, BuildChangePlayerPrivilege,
             ParseChangePlayerPrivilege),
        Case("RegisterPlayer", ctRegisterPlayer, 84, {Str29(24, "alice"), Str29(54, "pw1")},
             TRegisterPlayerRequest{"alice", "pw1"}, BuildRegisterPlayer, ParseRegisterPlayer),
        Case("AdminRegisterPlayer", ctAdminRegisterPlayer, 85, {Str29(24, "bob"), Str29(54, "pw2"), U8(84, 1)},
             TAdminRegisterPlayerRequest{"bob", "pw2", 1}, BuildAdminRegisterPlayer, ParseAdminRegisterPlayer),
        Case("MutePlayer", ctMutePlayer, 29, {U32(24, 0xB1B2B3B4), U8(28, 1)}, TMutePlayerRequest{0xB1B2B3B4, 1},
             BuildMutePlayer, ParseMutePlayer),
        Case("AddIpBan", ctAddIpBan, 35, {U16(24, 0x05A0), Text(26, "10.1.2.3")}, TAddIpBanRequest{0x05A0, "10.1.2.3"},
             BuildAddIpBan, ParseAddIpBan),
        Case("BanPlayer", ctBanPlayer, 60, {U32(24, 0xC1C2C3C4), U16(28, 0x0E10), Str29(30, "cheating")},
             TBanPlayerRequest{0xC1C2C3C4, 0x0E10, "cheating"}, BuildBanPlayer, ParseBanPlayer),
        Case("DeleteIpBan", ctDeleteIpBan, 33, {Text(24, "10.1.2.3")}, TDeleteIpBanRequest{"10.1.2.3"},
             BuildDeleteIpBan, ParseDeleteIpBan),
        Case("MovePlayer", ctMovePlayer, 32, {U32(24, 0xD1D2D3D4), U32(28, 0xE1E2E3E4)},
             TMovePlayerRequest{0xD1D2D3D4, 0xE1E2E3E4}, BuildMovePlayer, ParseMovePlayer),
        Case("SetDownloadBandwidth", ctSetDownloadBandwidth, 28, {U32(24, 0x01020304)},
             TSetDownloadBandwidthRequest{0x01020304}, BuildSetDownloadBandwidth, ParseSetDownloadBandwidth),
        Case("RequestPlayerConnectionInfo", ctRequestPlayerConnectionInfo, 28, {U32(24, 0xF1F2F3F4)},
             TPlayerConnectionInfoRequest{0xF1F2F3F4}, BuildRequestPlayerConnectionInfo,
             ParseRequestPlayerConnectionInfo),
        Bodiless("RequestServerInfo", ctRequestServerInfo, BuildRequestServerInfo, ParseRequestServerInfo),
        Bodiless("RequestBanList", ctRequestBanList, BuildRequestBanList, ParseRequestBanList),
        Case("SendTextMessage", ctSendTextMessage, 39,
             {U32(24, 0x00FF8040), U8(28, 2), U32(29, 0x12345678), Text(33, "hello")},
             TSendTextMessageRequest{"hello", 0x00FF8040, ttPlayer, 0x12345678}, BuildSendTextMessage,
             ParseSendTextMessage),
    };
}

// Each case is built, matched byte for byte, and parsed twice: from the built packet and from a
// datagram copy of its bytes.
TEST(Requests, every_request_has_its_exact_bytes_and_parses_back) {
    auto cases = RegularRequests();
    std::vector<std::uint16_t> covered;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Collects every type in the list for the coverage check that follows.
        covered.push_back(c.Type);
        auto packet = c.Build();
        ASSERT_NE(packet, nullptr);
        CheckBytes(c, *packet);
        EXPECT_TRUE(c.ParsesAsExpected(*packet));
        EXPECT_TRUE(c.ParsesAsExpected(*Datagram(BytesOf(*packet)))) << "as the server receives it";
    }
    // Every client request type of the protocol table is in the list above.
    for (std::uint16_t type = 200; type < 500; ++type) {
        // Walks command types 200 to 499 in the table. A new client request added there without a
        // case here fails this loop.
        const TPacketTypeInfo* row = FindCommandType(type);
        if (row == nullptr || row->Size == 0) continue; // server-to-client types carry no sender size
        EXPECT_NE(std::find(covered.begin(), covered.end(), type), covered.end()) << row->Name;
    }
}

// The type table's sender size is what the builder writes: the whole packet, or for a request with texts
// the fixed part, where the first terminated text starts.
TEST(Requests, type_table_gives_the_size_each_builder_writes) {
    // A row without texts must state the whole packet size. For a row with texts, its size must be
    // the offset of a field ending in a zero byte, and every fixed field starting before that
    // offset must end at or before it. For CreateChannel the first text is at 40 and the last
    // fixed field, U16 at 38, ends there.
    for (const auto& c : RegularRequests()) {
        SCOPED_TRACE(c.Name);
        const TPacketTypeInfo* row = FindCommandType(c.Type);
        ASSERT_NE(row, nullptr);
        if (!row->HasTexts) {
            EXPECT_EQ(row->Size, c.Size);
            continue;
        }
        auto firstText = std::find_if(c.Fields.begin(), c.Fields.end(), [&](const TField& f) {
            return f.Offset == row->Size && !f.Bytes.empty() && f.Bytes.back() == 0;
        });
        EXPECT_NE(firstText, c.Fields.end()) << "no text starts at " << row->Size;
        for (const TField& f : c.Fields) {
            if (f.Offset < row->Size) {
                EXPECT_LE(f.Offset + f.Bytes.size(), row->Size) << "fixed field at " << f.Offset;
            }
        }
    }
}

TEST(Requests, parsers_refuse_short_foreign_and_non_command_packets) {
    for (const auto& c : RegularRequests()) {
        SCOPED_TRACE(c.Name);
        // Built once per case; each variant below edits a copy of these bytes.
        std::vector<std::uint8_t> bytes = BytesOf(*c.Build());

        // One byte short: a fixed field or the last text's terminator is missing.
        std::vector<std::uint8_t> shorter(bytes.begin(), bytes.end() - 1);
        // Dropping the last byte removes either the final text's terminator or the tail of a fixed
        // field, and either must be refused.
        EXPECT_TRUE(c.RefusesUntouched(*Datagram(shorter))) << "one byte short";

        // Same bytes under another request type (several share a layout).
        for (std::uint16_t other : {ctKickPlayerFromServer, ctKickPlayerFromChannel, ctLoginStep3}) {
            if (other == c.Type) continue;
            std::vector<std::uint8_t> foreign = bytes;
            // Rewrites only the type word at offset 2. The kick requests and SwitchChannel share a
            // 58-byte layout with an id at 24 and a str[29] at 28, so only the type tells them
            // apart.
            StoreLE<std::uint16_t>(foreign, 2, other);
            EXPECT_TRUE(c.RefusesUntouched(*Datagram(foreign))) << "type " << other;
        }

        std::vector<std::uint8_t> maint = bytes;
        // Changes the class word at offset 0 to maintenance while keeping every other byte.
        StoreLE<std::uint16_t>(maint, 0, pkMaint);
        EXPECT_TRUE(c.RefusesUntouched(*Datagram(maint))) << "maintenance class";

        // Bytes after the body are ignored.
        std::vector<std::uint8_t> longer = bytes;
        // An extra byte after a complete body must not make a parser refuse.
        longer.push_back(0x5A);
        EXPECT_TRUE(c.ParsesAsExpected(*Datagram(longer))) << "one trailing byte";
    }
}

// Joins count copies of unit; a count of 0 gives an empty string.
std::string Repeat(const std::string& unit, std::size_t count) {
    std::string s;
    for (std::size_t i = 0; i < count; ++i)
        s += unit;
    return s;
}

// Texts beyond their limits: what is sent, and what the server reads back.
TEST(Requests, texts_are_cut_exactly_as_far_as_their_limits) {
    // Too-long texts sized one past the limits tested below. CreateChannel cuts name and password
    // to 31 bytes, topic to 257 and description to 4097; str[29] fields hold 29 bytes.
    const std::string name40(40, 'N'), password40(40, 'P');
    const std::string topic300(300, 'T'), description5000(5000, 'D');
    const std::string longName(100, 'L');
    const std::string longIp = "fe80:0000:0000:0000:0202:b3ff:fe1e:8329:ffff:ffff:0000:1234";
    // Sixteen characters of two bytes each in the peers' code page (频 is GBK C6 B5): 32 bytes, so a cut
    // at 31 or 29 bytes would end inside a character.
    const std::string wide = Repeat("频", 16);
    // Builds count peer-code-page characters as raw bytes, two per character, for comparison with
    // the encoded image.
    auto wideBytes = [](std::size_t count) { return Repeat("\xC6\xB5", count); };
    const std::string text1000 = Repeat("0123456789", 100);

    // The first case gives each text its limit plus one terminator, 40+32+258+4098+32 bytes, so
    // the texts start at 40, 72, 330 and 4428. With ParentId left unset, the test expects all ones
    // in the 32-bit field at 32.
    std::vector<TRequestCase> cases = {
        Case("CreateChannel with every text too long", ctCreateChannel, 40 + 32 + 258 + 4098 + 32,
             {Text(40, name40.substr(0, 31)), Text(72, topic300.substr(0, 257)),
              Text(330, description5000.substr(0, 4097)), Text(4428, password40.substr(0, 31)), U32(32, 0xFFFFFFFF)},
             TCreateChannelRequest{
                 .Name = name40, .Topic = topic300, .Description = description5000, .Password = password40},
             BuildCreateChannel, ParseCreateChannel,
             TCreateChannelRequest{.Name = name40.substr(0, 31),
                                   .Topic = topic300.substr(0, 257),
                                   .Description = description5000.substr(0, 4097),
                                   .Password = password40.substr(0, 31)}),
        Case("CreateChannel name cut before a split character", ctCreateChannel, 40 + 31 + 1 + 1 + 1,
             {Text(40, wideBytes(15)), U32(32, 0xFFFFFFFF)}, TCreateChannelRequest{.Name = wide}, BuildCreateChannel,
             ParseCreateChannel, TCreateChannelRequest{.Name = Repeat("频", 15)}),
        Case("ChangeChannelTopic too long", ctChangeChannelTopic, 28 + 258,
             {U32(24, 9), Text(28, topic300.substr(0, 257))}, TChangeChannelTopicRequest{9, topic300},
             BuildChangeChannelTopic, ParseChangeChannelTopic, TChangeChannelTopicRequest{9, topic300.substr(0, 257)}),
        Case("ChangeChannelDescription too long", ctChangeChannelDescription, 28 + 4098,
             {U32(24, 9), Text(28, description5000.substr(0, 4097))},
             TChangeChannelDescriptionRequest{9, description5000}, BuildChangeChannelDescription,
             ParseChangeChannelDescription, TChangeChannelDescriptionRequest{9, description5000.substr(0, 4097)}),
        Case("ChangeChannelName in full", ctChangeChannelName, 28 + 101, {U32(24, 9), Text(28, longName)},
             TChangeChannelNameRequest{9, longName}, BuildChangeChannelName, ParseChangeChannelName),
        Case("ChangeChannelPassword str[29]", ctChangeChannelPassword, 58,
             {U32(24, 9), Str29(28, password40.substr(0, 29))}, TChangeChannelPasswordRequest{9, password40},
             BuildChangeChannelPassword, ParseChangeChannelPassword,
             TChangeChannelPasswordRequest{9, password40.substr(0, 29)}),
        Case("SwitchChannel password of wide characters", ctSwitchChannel, 58, {U32(24, 9), Str29(28, wideBytes(14))},
             TSwitchChannelRequest{9, wide}, BuildSwitchChannel, ParseSwitchChannel,
             TSwitchChannelRequest{9, Repeat("频", 14)}),
        Case("KickPlayerFromChannel reason str[29]", ctKickPlayerFromChannel, 58,
             {U32(24, 9), Str29(28, name40.substr(0, 29))}, TKickPlayerRequest{9, name40}, BuildKickPlayerFromChannel,
             ParseKickPlayerFromChannel, TKickPlayerRequest{9, name40.substr(0, 29)}),
        Case("RequestVoice str[29]", ctRequestVoice, 54, {Str29(24, name40.substr(0, 29))}, TVoiceRequest{name40},
             BuildRequestVoice, ParseRequestVoice, TVoiceRequest{name40.substr(0, 29)}),
        Case("AdminRegisterPlayer both names str[29]", ctAdminRegisterPlayer, 85,
             {Str29(24, name40.substr(0, 29)), Str29(54, password40.substr(0, 29))},
             TAdminRegisterPlayerRequest{name40, password40, 0}, BuildAdminRegisterPlayer, ParseAdminRegisterPlayer,
             TAdminRegisterPlayerRequest{name40.substr(0, 29), password40.substr(0, 29), 0}),
        Case("BanPlayer reason ends at its zero byte", ctBanPlayer, 60, {U32(24, 9), Str29(30, "abc")},
             TBanPlayerRequest{9, 0, std::string("abc\0def", 7)}, BuildBanPlayer, ParseBanPlayer,
             TBanPlayerRequest{9, 0, "abc"}),
        Case("BanPlayer reason str[29]", ctBanPlayer, 60, {U32(24, 9), U16(28, 60), Str29(30, name40.substr(0, 29))},
             TBanPlayerRequest{9, 60, name40}, BuildBanPlayer, ParseBanPlayer,
             TBanPlayerRequest{9, 60, name40.substr(0, 29)}),
        Case("AddIpBan address in full", ctAddIpBan, 26 + longIp.size() + 1, {Text(26, longIp)},
             TAddIpBanRequest{0, longIp}, BuildAddIpBan, ParseAddIpBan),
        Case("DeleteIpBan address in full", ctDeleteIpBan, 24 + longIp.size() + 1, {Text(24, longIp)},
             TDeleteIpBanRequest{longIp}, BuildDeleteIpBan, ParseDeleteIpBan),
        // Longer than one fragment's body: still one packet; the transport splits it.
        Case("SendTextMessage of 1000 characters", ctSendTextMessage, 33 + 1001,
             {U8(28, 1), U32(29, 77), Text(33, text1000)}, TSendTextMessageRequest{text1000, 0, ttChannel, 77},
             BuildSendTextMessage, ParseSendTextMessage),
        Case("SendTextMessage ends at an embedded zero", ctSendTextMessage, 33 + 3, {Text(33, "ab")},
             TSendTextMessageRequest{std::string("ab\0cd", 5), 0, ttEveryone, 0}, BuildSendTextMessage,
             ParseSendTextMessage, TSendTextMessageRequest{"ab", 0, ttEveryone, 0}),
    };
    // Each case must match byte for byte and parse back to its expected, possibly cut, body from a
    // received copy.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto packet = c.Build();
        CheckBytes(c, *packet);
        EXPECT_TRUE(c.ParsesAsExpected(*Datagram(BytesOf(*packet))));
    }
}

// 2000 characters give 33+2000+1 = 2034 bytes, more than one fragment's body after the header. The
// builder still writes one packet with zero fragments to follow, and the text parses back whole.
TEST(Requests, long_text_message_stays_one_unfragmented_packet) {
    const std::string text(2000, 'x');
    auto packet = BuildSendTextMessage(OwnId, {text, 0x123456, ttEveryone, 0});
    ASSERT_EQ(packet->Size(), 33u + 2000u + 1u);
    EXPECT_GT(packet->Size(), CommandHeaderSize + MaxFragmentBody);
    EXPECT_EQ(packet->Command().FragmentsToFollow(), 0);
    TSendTextMessageRequest back;
    ASSERT_TRUE(ParseSendTextMessage(*packet, back));
    EXPECT_EQ(back.Text, text);
}

// A hand-made body after the fixed part, checked against each parser's text limits.
TEST(Requests, parsers_hold_texts_to_their_limits_and_terminators) {
    // n letters plus a terminator, so tc(31) takes 32 bytes and tc(0) is a lone zero.
    auto tc = [](std::size_t n) { return std::string(n, 'a') + '\0'; };
    auto create = [](const TPacket& p) {
        TCreateChannelRequest b;
        return ParseCreateChannel(p, b);
    };
    auto topic = [](const TPacket& p) {
        TChangeChannelTopicRequest b;
        return ParseChangeChannelTopic(p, b);
    };
    auto description = [](const TPacket& p) {
        TChangeChannelDescriptionRequest b;
        return ParseChangeChannelDescription(p, b);
    };
    auto name = [](const TPacket& p) {
        TChangeChannelNameRequest b;
        return ParseChangeChannelName(p, b);
    };
    auto addBan = [](const TPacket& p) {
        TAddIpBanRequest b;
        return ParseAddIpBan(p, b);
    };
    auto deleteBan = [](const TPacket& p) {
        TDeleteIpBanRequest b;
        return ParseDeleteIpBan(p, b);
    };
    auto message = [](const TPacket& p) {
        TSendTextMessageRequest b;
        return ParseSendTextMessage(p, b);
    };
    // Each row pairs a request type and the length of its fixed part with a hand-made tail and
    // whether the parser must accept it.
    struct {
        const char* Name;
        std::uint16_t Type;
        std::size_t Fixed;
        std::string Tail;
        std::function<bool(const TPacket&)> Parse;
        bool Accepted;
    } cases[] = {
        {"channel name of 31", ctCreateChannel, 40, tc(31) + tc(0) + tc(0) + tc(0), create, true},
        {"channel name of 32", ctCreateChannel, 40, tc(32) + tc(0) + tc(0) + tc(0), create, false},
        {"channel topic of 257", ctCreateChannel, 40, tc(1) + tc(257) + tc(0) + tc(0), create, true},
        {"channel topic of 258", ctCreateChannel, 40, tc(1) + tc(258) + tc(0) + tc(0), create, false},
        {"channel description of 4097", ctCreateChannel, 40, tc(1) + tc(1) + tc(4097) + tc(0), create, true},
        {"channel description of 4098", ctCreateChannel, 40, tc(1) + tc(1) + tc(4098) + tc(0), create, false},
        {"channel password of 31", ctCreateChannel, 40, tc(1) + tc(1) + tc(1) + tc(31), create, true},
        {"channel password of 32", ctCreateChannel, 40, tc(1) + tc(1) + tc(1) + tc(32), create, false},
        {"channel password unterminated", ctCreateChannel, 40, tc(1) + tc(1) + tc(1) + "pw", create, false},
        {"channel texts missing", ctCreateChannel, 40, tc(1) + tc(1), create, false},
        {"topic of 257", ctChangeChannelTopic, 28, tc(257), topic, true},
        {"topic of 258", ctChangeChannelTopic, 28, tc(258), topic, false},
        {"description of 4097", ctChangeChannelDescription, 28, tc(4097), description, true},
        {"description of 4098", ctChangeChannelDescription, 28, tc(4098), description, false},
        {"name of 2000", ctChangeChannelName, 28, tc(2000), name, true},
        {"name unterminated", ctChangeChannelName, 28, "abc", name, false},
        {"ban address unterminated", ctAddIpBan, 26, "1.2.3.4", addBan, false},
        {"unban address unterminated", ctDeleteIpBan, 24, "1.2.3.4", deleteBan, false},
        {"message of 3000", ctSendTextMessage, 33, tc(3000), message, true},
        {"message unterminated", ctSendTextMessage, 33, std::string(600, 'm'), message, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Only the class and type words are set and the rest of the fixed part stays zero.
        // Accepting the good rows shows these parsers do not check the checksum or ids.
        std::vector<std::uint8_t> bytes(c.Fixed, 0);
        StoreLE<std::uint16_t>(bytes, 0, pkCommand);
        StoreLE<std::uint16_t>(bytes, 2, c.Type);
        bytes.insert(bytes.end(), c.Tail.begin(), c.Tail.end());
        EXPECT_EQ(c.Parse(*Datagram(bytes)), c.Accepted);
    }
}

} // namespace
} // namespace qb
