// Exact bytes of the login handshake, the scope notifications and the client's voice header, written
// field by field from the layout: client and server share the builders and parsers, so a round trip alone
// would not notice a field moved in both.

#include "protocol/Client.h"
#include "protocol/LoginPackets.h"
#include "protocol/PacketTypes.h"
#include "tests/support/ByteImage.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <tuple>
#include <vector>

namespace qb {
namespace {

using namespace qb::testing;

// Four distinct bytes, so an id in the wrong byte order or at the wrong offset changes the image.
constexpr std::uint32_t OwnId = 0x0A0B0C0D;

// Names offsets 0 to 15 only; bodies built on this header start at 20, and bytes 16 to 19 are
// named by no field.
std::vector<TField> MaintHeader(std::uint16_t type, std::uint32_t connectionId, std::uint32_t playerId,
                                std::uint32_t sequence) {
    return {U16(0, 0xBEF4), U16(2, type), U32(4, connectionId), U32(8, playerId), U32(12, sequence)};
}
// Only offsets 0, 2 and 8 are named; command bodies start at 24.
std::vector<TField> CommandHeader(std::uint16_t type) {
    return {U16(0, 0xBEF0), U16(2, type), U32(8, OwnId)};
}
// Takes the header by value and appends the body fields to it.
std::vector<TField> Join(std::vector<TField> a, const std::vector<TField>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One packet: its exact image, how the code builds it, and whether parsing gives the values back.
struct TImageCase {
    std::string Name;
    std::size_t Size;
    std::vector<TField> Fields;
    // Build makes the packet under test, and ParsesAsExpected is run both on that packet and on
    // one made from the layout image.
    std::function<std::unique_ptr<TPacket>()> Build;
    std::function<bool(const TPacket&)> ParsesAsExpected;
};

// Tuples of references compare member by member, so two bodies are equal exactly when these listed
// members are.
auto Tie(const TLoginStep1& b) {
    return std::tie(b.ClientName, b.OsName, b.ClientVersion, b.AllowServerSideNick, b.LoginKind, b.LoginName,
                    b.Password, b.Nickname);
}
auto Tie(const TLoginStep2& b) {
    return std::tie(b.ServerName, b.ServerPlatform, b.ServerVersion, b.LoginResult, b.AllowedCodecs, b.ServerType,
                    b.Permissions, b.MaxUsers, b.ConnectionId, b.PlayerId, b.WelcomeText);
}
auto Tie(const TLoginStep3& b) {
    return std::tie(b.Accepted, b.Channel, b.SubChannel, b.ChannelPassword, b.DownloadLimit);
}
auto Tie(const TLoginStep6& b) {
    return std::tie(b.HosterGfxUrl, b.HosterLink);
}
auto Tie(const TPlayerLeft& b) {
    return std::tie(b.PlayerId, b.Reason, b.KickerId, b.ReasonText);
}

template <class Body>
std::function<bool(const TPacket&)> ParsesTo(bool (*parse)(const TPacket&, Body&), const Body& expected) {
    // Captures expected by copy, so the check stays valid after LoginCases returns; the parse must
    // both succeed and fill every tied member.
    return [=](const TPacket& p) {
        Body out{};
        return parse(p, out) && Tie(out) == Tie(expected);
    };
}

// 66 distinct bytes: the six 11-byte permission sets, role after role.
std::vector<std::uint8_t> PermissionBytes() {
    // Bytes 0x40 to 0x81, each different, so a set written to the wrong place or in the wrong
    // order changes the image.
    std::vector<std::uint8_t> bytes(66);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(0x40 + i);
    return bytes;
}
std::array<TPermissionSet, 6> PermissionSets() {
    const std::vector<std::uint8_t> bytes = PermissionBytes();
    std::array<TPermissionSet, 6> sets{};
    // Permission n of a role is bit n % 8 of byte role * 11 + n / 8, low bit first; for example,
    // role 1, permission 10 reads bit 2 of byte 12, 0x4C, which is set.
    for (std::size_t role = 0; role < 6; ++role)
        for (int n = 0; n < TPermissionSet::PermissionCount; ++n)
            if ((bytes[role * 11 + static_cast<std::size_t>(n) / 8] >> (n % 8)) & 1) sets[role].Include(n);
    return sets;
}

// Sets every channel member, so the comparison leaves no field at its default.
TChannelRecord ChannelEntry(std::uint32_t id, std::uint16_t flags, std::uint16_t codec, std::int32_t parent,
                            std::uint16_t order, std::uint16_t maxUsers, std::string name, std::string topic,
                            std::string description) {
    TChannelRecord c;
    c.ChannelId = id;
    c.ChannelFlags = flags;
    c.Codec = codec;
    c.ParentId = parent;
    c.Order = order;
    c.MaxUsers = maxUsers;
    c.Name = std::move(name);
    c.Topic = std::move(topic);
    c.Description = std::move(description);
    return c;
}

TPlayerRecord PlayerEntry(std::uint32_t id, std::uint32_t channel, std::uint16_t channelPrivileges,
                          std::uint16_t playerPrivileges, std::uint16_t flags, std::string nickname) {
    TPlayerRecord p;
    p.PlayerId = id;
    p.ChannelId = channel;
    p.ChannelPrivileges = channelPrivileges;
    p.PlayerPrivileges = playerPrivileges;
    p.PlayerFlags = flags;
    p.Nickname = std::move(nickname);
    return p;
}

std::vector<TImageCase> LoginCases() {
    // lkRegistered is expected as byte 2 at offset 89, and AllowServerSideNick as byte 1 at 88.
    const TLoginStep1 step1{"Quillback", "Linux 6.1", {0x0102, 0x0304, 0x0506, 0x0708}, 1, lkRegistered, "login",
                            "secret",    "nick"};
    // lrNickInUse goes out as 0xFFFFFFFC at offset 88; ConnectionId and PlayerId appear both in
    // the body and at header offsets 4 and 8.
    const TLoginStep2 step2{"Server",         "Platform", {0x0002, 0x0103, 0x0011, 0x0405},
                            lrNickInUse,      0x1A2B3C4D, 0x0506,
                            PermissionSets(), 0x11223344, 0x21222324,
                            0x31323334,       "Welcome"};
    const TLoginStep3 step3{1, "Lobby", "Corner", "door", 0x41424344};

    // Parent -1 is expected as 0xFFFFFFFF at offset 36.
    const TChannelRecord top = ChannelEntry(0x51525354, 0x0102, 0x0304, -1, 0x0506, 0x0708, "Top", "Tt", "Ddd");
    // The empty description still takes its terminating zero byte.
    const TChannelRecord sub = ChannelEntry(0x61626364, 0x1112, 0x1314, 0x51525354, 0x1516, 0x1718, "Sub", "topic", "");
    // Entries follow each other: 16 fixed bytes, then the three terminated texts.
    const std::size_t second = 28 + 16 + 4 + 3 + 4;
    // The first entry starts at 28, after the count at 24: 16 fixed bytes plus 4 for Top, 3 for Tt
    // and 4 for Ddd put the second entry at 55, and 16 + 4 + 6 + 1 more make the packet 82 bytes.
    const std::size_t step4Size = second + 16 + 4 + 6 + 1;

    const TPlayerRecord alice = PlayerEntry(0x71727374, 0x51525354, 0x0102, 0x0304, 0x0506, "alice");
    const TPlayerRecord bob = PlayerEntry(0x81828384, 0x61626364, 0x1112, 0x1314, 0x1516, "bob");

    // The link's 19 characters and its zero byte are the 20 bytes after offset 280; with an empty
    // link the packet ends at 280, with no zero byte at all.
    const TLoginStep6 step6{"http://img.example/b.png", "http://example.org/"};
    const TLoginStep6 step6NoLink{"http://img.example/c.png", ""};
    // Reason is 16 bits at 28, so KickerId sits unaligned at 30, and the text at 34 fills the
    // packet to 64.
    const TPlayerLeft left{0x91929394, 0x0203, 0xA1A2A3A4, "bye"};

    // As the next offsets show, each Str29 field spans 30 bytes and each Str255 256: Quillback at
    // 20, Linux 6.1 at 50, and the hoster image from 24 to 280.
    return {
        {"LoginStep1", 180,
         Join(MaintHeader(mtLoginStep1, 0, 0, 1),
              {Str29(20, "Quillback"), Str29(50, "Linux 6.1"), U16(80, 0x0102), U16(82, 0x0304), U16(84, 0x0506),
               U16(86, 0x0708), U8(88, 1), U8(89, 2), Str29(90, "login"), Str29(120, "secret"), Str29(150, "nick")}),
         [=] { return BuildLoginStep1(step1); }, ParsesTo(ParseLoginStep1, step1)},
        {"LoginStep2", 436,
         Join(MaintHeader(mtLoginStep2, 0x21222324, 0x31323334, 1),
              {Str29(20, "Server"), Str29(50, "Platform"), U16(80, 0x0002), U16(82, 0x0103), U16(84, 0x0011),
               U16(86, 0x0405), U32(88, 0xFFFFFFFC), U32(92, 0x1A2B3C4D), U16(100, 0x0506), Raw(102, PermissionBytes()),
               U32(168, 0x11223344), U32(172, 0x21222324), U32(176, 0x31323334), Str255(180, "Welcome")}),
         [=] { return BuildLoginStep2(step2); }, ParsesTo(ParseLoginStep2, step2)},
        {"LoginStep3", 120,
         Join(CommandHeader(ctLoginStep3),
              {U8(24, 1), Str29(26, "Lobby"), Str29(56, "Corner"), Str29(86, "door"), U32(116, 0x41424344)}),
         [=] { return BuildLoginStep3(OwnId, step3); }, ParsesTo(ParseLoginStep3, step3)},
        {"LoginStep4", step4Size,
         Join(CommandHeader(ctLoginStep4),
              {U32(24, 2), U32(28, 0x51525354), U16(32, 0x0102), U16(34, 0x0304), U32(36, 0xFFFFFFFF), U16(40, 0x0506),
               U16(42, 0x0708), Text(44, "Top"), Text(48, "Tt"), Text(51, "Ddd"), U32(second, 0x61626364),
               U16(second + 4, 0x1112), U16(second + 6, 0x1314), U32(second + 8, 0x51525354), U16(second + 12, 0x1516),
               U16(second + 14, 0x1718), Text(second + 16, "Sub"), Text(second + 20, "topic"), Text(second + 26, "")}),
         [=] {
             // Both channels go into one packet here; the split into several packets is checked by
             // LoginStep4ListTest.
             return BuildLoginStep4(OwnId, {top, sub});
         },
         [=](const TPacket& p) {
             // complete must come back true; failed is filled by the parse but not read by this
             // check.
             bool complete = false;
             std::size_t failed = 0;
             return ParseLoginStep4(p, complete, failed) == std::vector<TChannelRecord>{top, sub} && complete;
         }},
        {"LoginStep5", 468,
         Join(CommandHeader(ctLoginStep5),
              {U32(24, 2), U32(28, 0x71727374), U32(32, 0x51525354), U16(36, 0x0102), U16(38, 0x0304), U16(40, 0x0506),
               Str29(42, "alice"), U32(72, 0x81828384), U32(76, 0x61626364), U16(80, 0x1112), U16(82, 0x1314),
               U16(84, 0x1516), Str29(86, "bob")}),
         [=] {
             // Player entries are 44 bytes, at 28 and 72, yet the expected packet is 468 bytes,
             // more than two entries fill.
             return BuildPlayerList(ctLoginStep5, OwnId, {alice, bob});
         },
         [=](const TPacket& p) {
             // Compares the whole parsed list, so an extra or missing entry fails the case.
             return ParsePlayerList(p) == std::vector<TPlayerRecord>{alice, bob};
         }},
        {"LoginStep6", 280 + 20,
         Join(CommandHeader(ctLoginStep6), {Str255(24, "http://img.example/b.png"), Text(280, "http://example.org/")}),
         [=] { return BuildLoginStep6(OwnId, step6); }, ParsesTo(ParseLoginStep6, step6)},
        {"LoginStep6 without a link", 280, Join(CommandHeader(ctLoginStep6), {Str255(24, "http://img.example/c.png")}),
         [=] { return BuildLoginStep6(OwnId, step6NoLink); }, ParsesTo(ParseLoginStep6, step6NoLink)},
        {"NotifyPlayerEnteredScope", 68,
         Join(CommandHeader(ctNotifyPlayerEnteredScope), {U32(24, 0x71727374), U32(28, 0x51525354), U16(32, 0x0102),
                                                          U16(34, 0x0304), U16(36, 0x0506), Str29(38, "alice")}),
         [=] { return BuildPlayerEnteredScope(OwnId, alice); },
         [=](const TPacket& p) { return p.Size() >= 68 && ReadPlayerEntry(p.Bytes(), 24) == alice; }},
        {"NotifyPlayerLeftScope", 64,
         Join(CommandHeader(ctNotifyPlayerLeftScope),
              {U32(24, 0x91929394), U16(28, 0x0203), U32(30, 0xA1A2A3A4), Str29(34, "bye")}),
         [=] { return BuildPlayerLeftScope(OwnId, left); }, ParsesTo(ParsePlayerLeftScope, left)},
    };
}

// The size is asserted before the byte loop, so both images are read at the same offsets; each
// ASSERT_EQ stops at the first differing byte and reports its offset.
void CheckImage(const TImageCase& c, const TPacket& packet) {
    const std::vector<std::uint8_t> actual = BytesOf(packet);
    const std::vector<std::uint8_t> expected = Image(c.Size, c.Fields);
    ASSERT_EQ(actual.size(), c.Size);
    for (std::size_t i = 0; i < actual.size(); ++i)
        ASSERT_EQ(actual[i], expected[i]) << "first difference at offset " << i;
}

TEST(LoginBytes, each_packet_has_its_exact_bytes_and_parses_back) {
    for (const auto& c : LoginCases()) {
        SCOPED_TRACE(c.Name);
        auto packet = c.Build();
        ASSERT_NE(packet, nullptr);
        CheckImage(c, *packet);
        EXPECT_TRUE(c.ParsesAsExpected(*packet));
        // This parse starts from the layout image rather than from the builder's bytes, so the
        // parser is checked against the layout directly.
        EXPECT_TRUE(c.ParsesAsExpected(*TPacket::FromDatagram(Image(c.Size, c.Fields))))
            << "the image written from the layout";
    }
}

TEST(LoginBytes, a_received_login_step2_image_gives_the_client_its_fields) {
    // The header's ids, as the transport reads them, are those of the body.
    auto p = TPacket::FromDatagram(Image(
        436, Join(MaintHeader(mtLoginStep2, 0x21222324, 0x31323334, 1), {U32(172, 0x21222324), U32(176, 0x31323334)})));
    // The transport's ids are read from header offsets 4 and 8, the only header fields besides the
    // type here.
    EXPECT_EQ(p->ConnectionId(), 0x21222324u);
    EXPECT_EQ(p->PlayerId(), 0x31323334u);
    TLoginStep2 body;
    // The parse succeeds even though no body field is named besides the two ids at 172 and 176.
    ASSERT_TRUE(ParseLoginStep2(*p, body));
    EXPECT_EQ(body.ConnectionId, 0x21222324u);
    EXPECT_EQ(body.PlayerId, 0x31323334u);
}

// The client's voice header: Flags, Codec, PlayerId and TalkCounter from the builder, ConnectionId and
// VoiceCounter as the transport fills them when the packet leaves.
TEST(LoginBytes, client_voice_header_fields_sit_at_their_offsets) {
    struct Case {
        const char* Name;
        std::uint8_t Flags;
        std::uint8_t Codec;
        std::uint16_t TalkCounter;
    } cases[] = {{"plain", 0, 0x0C, 0x1A2B}, {"whispered", 1, 0x04, 0xFFFE}};
    const std::vector<std::uint8_t> payload = {0xE1, 0xE2, 0xE3};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::vector<TField> fields = {U16(0, 0xBEF2), U8(2, c.Flags),  U8(3, c.Codec),         U32(4, 0x11223344),
                                            U32(8, OwnId),  U16(12, 0x5566), U16(14, c.TalkCounter), Raw(16, payload)};
        // The size counts the 16-byte header and the payload; Write puts the payload after the
        // header, at offset 16.
        auto packet = TPacket::NewVoiceC2S(c.Flags, c.Codec, OwnId, c.TalkCounter, 16 + payload.size());
        packet->Write(payload.data(), payload.size());
        // These setters write through the header view, at offsets 4 and 12, between fields the
        // builder already placed.
        packet->VoiceC2S().SetConnectionId(0x11223344);
        packet->VoiceC2S().SetVoiceCounter(0x5566);
        const std::vector<std::uint8_t> image = Image(16 + payload.size(), fields);
        EXPECT_EQ(BytesOf(*packet), image);

        auto received = TPacket::FromDatagram(image);
        // FromDatagram must recognise the image as a client voice packet before its header view is
        // used.
        ASSERT_TRUE(received->IsVoiceC2S());
        // A const reference, so the checks use the read-only VoiceC2S view.
        const TPacket& in = *received;
        auto h = in.VoiceC2S();
        EXPECT_EQ(h.Flags(), c.Flags);
        EXPECT_EQ(h.Codec(), c.Codec);
        EXPECT_EQ(h.ConnectionId(), 0x11223344u);
        EXPECT_EQ(h.PlayerId(), OwnId);
        EXPECT_EQ(h.VoiceCounter(), 0x5566);
        EXPECT_EQ(h.TalkCounter(), c.TalkCounter);
    }
}

TEST(LoginBytes, whisper_target_list_is_a_count_then_kind_and_id_per_target) {
    const TWhisperTarget targets[] = {{true, 0x01020304}, {false, 0x0A0B0C0D}};
    // One count byte, then for each target a kind byte (1 for true) and a 4-byte id: 1 + 2 × 5 =
    // 11 bytes.
    const std::vector<std::uint8_t> image =
        Image(11, {U8(0, 2), U8(1, 1), U32(2, 0x01020304), U8(6, 0), U32(7, 0x0A0B0C0D)});
    EXPECT_EQ(BuildWhisperTargets(targets), image);
    // ValidWhisperTargets accepts the same image the builder produced.
    EXPECT_TRUE(ValidWhisperTargets(image));
}

} // namespace
} // namespace qb
