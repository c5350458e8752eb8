/*
 * Checks the binary callback records: a 4-byte little-endian type code followed by fixed-offset
 * fields. KnownFields builds one record of every type with distinct values, and the tests check
 * the type table and every field's bytes and offset, with zeros elsewhere. Further tests check
 * that the layout tables cover each byte once with unique keys, that ban-list entries parse, that
 * readers round-trip and refuse wrong or short input, that texts are cut in the peers' GBK code
 * page, and that records copied from reply bytes match.
 */
#include "protocol/CallbackRecords.h"

#include "base/Bytes.h"
#include "base/WireText.h"
#include "protocol/CallbackLayout.h"
#include "protocol/Notifications.h"
#include "state/Flags.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace qb {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The text is copied without any terminator. Callers that need a zero build their std::string with
// an explicit length so the embedded zero is kept.
Bytes ToBytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// Every field has a different multi-byte value, so a field at the wrong offset or in the wrong
// byte order shows up.
TChannelRecord OldChannel() {
    TChannelRecord r;
    r.ChannelId = 0x11223344;
    r.ChannelFlags = cfModerated | cfPassword;
    r.Codec = 5;
    r.ParentId = -1;
    r.Order = 0x0102;
    r.MaxUsers = 0x0304;
    r.Name = "Lobby";
    r.Topic = "chat about things";
    r.Description = "A long description";
    return r;
}

// The changed flags, codec, non-ASCII name and topic make the two channel halves of
// cb_ChannelChanged distinguishable.
TChannelRecord NewChannel() {
    TChannelRecord r = OldChannel();
    r.ChannelFlags = cfHierarchical;
    r.Codec = 11;
    r.Name = "大厅";
    r.Topic = "new topic";
    return r;
}

// Two ban entries as the reply carries them: cstr IpAddress, uint16 DurationMinutes, cstr BanText.
Bytes BanEntries() {
    // The explicit length 9 keeps the address's terminating zero.
    Bytes out = ToBytes(std::string("10.0.0.1\0", 9));
    // This is the low byte of the little-endian uint16 duration: 0x3C is 60.
    out.push_back(0x3C); // 60 minutes
    out.push_back(0x00);
    Bytes text = ToBytes(std::string("spam\0", 5));
    out.insert(out.end(), text.begin(), text.end());
    // 15 bytes: 11 address characters and their terminator, a zero uint16 duration, and the lone
    // terminator of an empty text.
    Bytes second = ToBytes(std::string("192.168.1.7\0\0\0\0", 15)); // unlimited, empty text
    out.insert(out.end(), second.begin(), second.end());
    return out;
}

// One record of every type with a distinct value in every field.
auto KnownFields() {
    // As with the channel, every field gets its own byte pattern, so the layout test can tell
    // fields apart.
    TCbPlayerConnectionInfo info;
    info.PlayerId = 0x01000001;
    info.ConnectedSeconds = 0x02000002;
    info.PacketLoss = 0x0303;
    info.Ping = 0x0404;
    info.IdleSeconds = 0x05000005;
    info.ClientVersion = {2, 0, 32, 60};
    info.PacketsSent = 0x06000006;
    info.BytesSent = 0x07000007;
    info.PacketsReceived = 0x08000008;
    info.BytesReceived = 0x09000009;
    info.IpAddress = "192.168.100.200";
    info.Port = 8767;
    info.LoginName = "login";
    info.ChannelId = 0x0A00000A;
    info.ChannelPrivileges = 0x0B0B;
    info.PlayerPrivileges = 0x0C0C;
    info.Nickname = "Infoplayer";
    info.ChannelName = "Infochannel";
    info.ClientPlatform = "Linux";

    TCbServerInfo server;
    server.UptimeSeconds = 0x10000010;
    // The unused field is filled as well, so the round trip checks that it is carried.
    server.Unused = 0x11000011;
    server.ServerVersion = {2, 0, 20, 1};
    server.CurrentUsers = 0x12000012;
    server.PacketsSent = 0x1300000000000013ull;
    server.BytesSent = 0x1400000000000014ull;
    server.PacketsReceived = 0x1500000000000015ull;
    server.BytesReceived = 0x1600000000000016ull;
    server.InBandwidthLastSecond = 0x17000017;
    server.OutBandwidthLastSecond = 0x18000018;
    server.InBandwidthLastMinute = 0x19000019;
    server.OutBandwidthLastMinute = 0x1A00001A;
    server.TotalLogins = 0x1B0000000000001Bull;

    // The tuple lists the types in ascending code order, the same order as ExpectedTypes; the
    // per-index checks below rely on this.
    return std::make_tuple(
        TCbCommandReply{-111, 303, 0xA1B2C3D4u, -5}, TCbClose{0x01020304u, "Kicker", 2, "bye now"},
        TCbConnecting{"Server One", "Welcome 欢迎"}, TCbNewChannel{OldChannel()},
        TCbDeleteChannel{-1, 0x55667788u, "Gone", "Admin"},
        TCbNewPlayer{0x0A0B0C0Du, 0x01010202u, 0x0304, 0x0506, 0x0708, "Nick", "please", 1},
        TCbDeletePlayer{0x10203040u, -1, 5, "spam", "Victim", "Boss", 1},
        TCbPlayerSwitchChannel{0x0BADF00Du, "Switcher", 0x0B0B0B0Bu, "From", 0x0C0C0C0Cu, "To", 0x0102, 1, "out"},
        TCbChannelPasswordChanged{0x77000077u, "Secret"}, TCbInitDone{"http://gfx/banner.png", "http://hoster"},
        TCbChannelChanged{OldChannel(), NewChannel()}, TCbAdminRegisterOk{},
        TCbPlayerFlagsChanged{0x99000099u, "Flaggy", 0x0011, 0x0022, 1, "voice pls"},
        TCbChannelPrivilegeChanged{0x31000031u, "Target", 0x32000032u, "Actor", 3, 2},
        TCbPlayerPrivilegeChanged{0x41000041u, "Target2", 0x42000042u, "Actor2", 0, 2},
        TCbTextMessage{0x00FF8040u, TextMessageOwnEcho, "Someone", "Hello 你好"}, TCbSpeakStartStop{0x12345678u, 1},
        TCbShowReconnect{}, info, server, TCbPlayerMuted{0x24682468u, 1}, TCbServerPropertiesChanged{},
        TCbBanList{2, BanEntries()},
        TCbPlayerMovedToChannel{0x51000051u, "Moved", 0x52000052u, "Here", 0x53000053u, "There", 0x5454, "Mover",
                                0x55000055u},
        TCbCommandLine{}, TCbRemoteDisconnect{}, TCbRemoteConnect{"qb://voice.example.org:8767?nickname=x"},
        TCbNextChannel{}, TCbPreviousChannel{}, TCbConnectBookmark{"My server"}, TCbClosed{});
}

// Builds one record per tuple element in the same order, so records[i] belongs to
// ExpectedTypes[i].
std::vector<TCallbackRecord> KnownRecords() {
    return std::apply([](const auto&... fields) { return std::vector<TCallbackRecord>{MakeCallbackRecord(fields)...}; },
                      KnownFields());
}

// On a missing type it reports a failure and returns a static empty record instead of throwing.
const TCallbackRecord& RecordOf(const std::vector<TCallbackRecord>& records, std::uint32_t type) {
    for (const auto& r : records)
        if (r.Type() == type) return r;
    static const TCallbackRecord none;
    ADD_FAILURE() << "no known record of type " << type;
    return none;
}

// ---- Types, names and sizes ----

struct TTypeRow {
    std::uint32_t Type;
    const char* Name;
    std::size_t Size;
};

// Sizes include the 4-byte type code. cb_BanList lists only its fixed 8 bytes, since its entries
// follow. cb_NewChannel is 4 + 4404 and cb_ChannelChanged is 4 + 2 × 4404, so a channel part takes
// 4404 bytes.
const TTypeRow ExpectedTypes[] = {
    {0, "cb_CommandReply", 16},
    {1, "cb_close", 70},
    {2, "cb_connecting", 290},
    {3, "cb_NewChannel", 4408},
    {4, "cb_DeleteChannel", 72},
    {5, "cb_NewPlayer", 83},
    {6, "cb_DeletePlayer", 105},
    {7, "cb_PlayerSwitchChannel", 139},
    {8, "cb_ChannelPasswordChanged", 38},
    {9, "cb_initDone", 518},
    {10, "cb_ChannelChanged", 8812},
    {12, "cb_AdminRegisterOk", 4},
    {13, "cb_PlayerFlagsChanged", 73},
    {14, "cb_ChannelPrivilegeChanged", 74},
    {15, "cb_PlayerPrivilegeChanged", 74},
    {16, "cb_TextMessage", 4136},
    {17, "cb_SpeakStartStop", 9},
    {18, "cb_ShowReconnect", 4},
    {19, "cb_PlayerConnectionInfo", 204},
    {20, "cb_ServerInfo", 80},
    {21, "cb_PlayerMuted", 9},
    {22, "cb_ServerPropertiesChanged", 4},
    {23, "cb_BanList", 8},
    {24, "cb_PlayerMovedToChannel", 142},
    {40, "cb_CommandLine", 4},
    {41, "cb_RemoteDisconnect", 4},
    {42, "cb_RemoteConnect", 260},
    {44, "cb_NextChannel", 4},
    {45, "cb_PreviousChannel", 4},
    {46, "cb_ConnectBookmark", 260},
    {50, "cb_Closed", 4},
};

// The table must hold exactly these rows in this order, and only type 23 may be marked
// variable-size.
TEST(CallbackTypes, table_lists_every_type_with_its_name_and_size) {
    auto table = CallbackTypes();
    ASSERT_EQ(table.size(), std::size(ExpectedTypes));
    for (std::size_t i = 0; i < table.size(); ++i) {
        const TTypeRow& want = ExpectedTypes[i];
        SCOPED_TRACE(want.Name);
        EXPECT_EQ(static_cast<std::uint32_t>(table[i].Type), want.Type);
        EXPECT_EQ(table[i].Name, want.Name);
        EXPECT_EQ(table[i].Size, want.Size);
        EXPECT_EQ(table[i].VariableSize, want.Type == 23);
        EXPECT_EQ(CallbackTypeName(want.Type), want.Name);
        EXPECT_EQ(CallbackRecordSize(want.Type), want.Size);
    }
}

TEST(CallbackTypes, gaps_and_foreign_codes_have_no_name_or_size) {
    // Codes in the gaps, above the last type, with the high bit set and NoCallbackType all give an
    // empty name and size 0.
    for (std::uint32_t type : {11u, 25u, 39u, 43u, 47u, 49u, 51u, 100u, 0x80000000u, NoCallbackType}) {
        EXPECT_EQ(CallbackTypeName(type), "") << type;
        EXPECT_EQ(CallbackRecordSize(type), 0u) << type;
    }
}

// Checks each field struct's static Type and Size against the table, and that the structs appear
// in the table's order with none missing or repeated.
TEST(CallbackTypes, field_structs_cover_every_type_once_with_the_table_size) {
    std::vector<std::uint32_t> seen;
    std::apply(
        [&](const auto&... fields) {
            auto check = [&](const auto& f) {
                using T = std::decay_t<decltype(f)>;
                seen.push_back(T::Type);
                EXPECT_EQ(T::Size, CallbackRecordSize(T::Type)) << CallbackTypeName(T::Type);
            };
            (check(fields), ...);
        },
        KnownFields());
    std::vector<std::uint32_t> expected;
    for (const TTypeRow& row : ExpectedTypes)
        expected.push_back(row.Type);
    EXPECT_EQ(seen, expected);
}

// The type is the first 4 bytes read little-endian: 01 02 03 04 gives 0x04030201. Fewer than 4
// bytes, or none, give NoCallbackType.
TEST(CallbackRecord, type_is_read_from_offset_zero) {
    EXPECT_EQ(TCallbackRecord(Bytes{0x2A, 0, 0, 0, 9}).Type(), 42u);
    EXPECT_EQ(TCallbackRecord(Bytes{0x01, 0x02, 0x03, 0x04}).Type(), 0x04030201u);
    EXPECT_EQ(TCallbackRecord(Bytes{0x01, 0x00, 0x00}).Type(), NoCallbackType);
    EXPECT_EQ(TCallbackRecord().Type(), NoCallbackType);
}

// ---- Layout: every field at its offset ----

// One expected field: the bytes a record of `Type` must hold at `Offset`.
struct TFieldRow {
    std::uint32_t Type;
    std::size_t Offset;
    Bytes Expected;
    std::string What;
};

// Writes `width` bytes, least significant first. A negative value wraps through uint64, so -1 over
// 4 bytes is FF FF FF FF and -111 over 2 bytes is 91 FF.
TFieldRow Int(std::uint32_t type, std::size_t offset, std::size_t width, std::int64_t value) {
    Bytes b;
    auto v = static_cast<std::uint64_t>(value);
    for (std::size_t i = 0; i < width; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return {type, offset, b, "int@" + std::to_string(offset)};
}

// A char[n] field: the text, then zeros to the end of the array.
TFieldRow Chars(std::uint32_t type, std::size_t offset, std::size_t arraySize, std::string_view text) {
    Bytes b = ToBytes(text);
    b.resize(arraySize, 0);
    return {type, offset, b, "char[" + std::to_string(arraySize) + "]@" + std::to_string(offset)};
}

// A str[255] field: length byte, text, zeros.
TFieldRow Str255(std::uint32_t type, std::size_t offset, std::string_view text) {
    // The length byte is followed by the text and zeros, 256 bytes in all.
    Bytes b{static_cast<std::uint8_t>(text.size())};
    Bytes t = ToBytes(text);
    b.insert(b.end(), t.begin(), t.end());
    b.resize(256, 0);
    return {type, offset, b, "str[255]@" + std::to_string(offset)};
}

Bytes ChannelPart(const TChannelRecord& channel) {
    // Bytes the writer does not set stay 0xEE, so the comparison with the record fails unless the
    // writer fills the whole channel part.
    Bytes b(ChannelCallbackSize, 0xEE);
    TByteWriter w(b);
    EXPECT_TRUE(WriteChannelCallbackPart(w, channel));
    return b;
}

// Offsets are absolute within the record, so the first field of each type starts at 4, right after
// the code. Types with no fields besides the code have no rows.
std::vector<TFieldRow> FieldRows() {
    return {
        Int(0, 4, 2, -111),
        Int(0, 6, 2, 303),
        Int(0, 8, 4, 0xA1B2C3D4),
        Int(0, 12, 4, -5),

        Int(1, 4, 4, 0x01020304),
        Chars(1, 8, 30, "Kicker"),
        Int(1, 38, 2, 2),
        Chars(1, 40, 30, "bye now"),

        Chars(2, 4, 30, "Server One"),
        Chars(2, 34, 256, "Welcome \xBB\xB6\xD3\xAD"), // 欢迎 in GBK

        {3, 4, ChannelPart(OldChannel()), "channel"},

        Int(4, 4, 4, -1),
        Int(4, 8, 4, 0x55667788),
        Chars(4, 12, 30, "Gone"),
        Chars(4, 42, 30, "Admin"),

        Int(5, 4, 4, 0x0A0B0C0D),
        Int(5, 8, 4, 0x01010202),
        Int(5, 12, 2, 0x0304),
        Int(5, 14, 2, 0x0506),
        Int(5, 16, 2, 0x0708),
        Chars(5, 18, 30, "Nick"),
        Chars(5, 48, 30, "please"),
        Int(5, 78, 4, 0),
        Int(5, 82, 1, 1),

        Int(6, 4, 4, 0x10203040),
        Int(6, 8, 4, -1),
        Int(6, 12, 2, 5),
        Chars(6, 14, 30, "spam"),
        Chars(6, 44, 30, "Victim"),
        Chars(6, 74, 30, "Boss"),
        Int(6, 104, 1, 1),

        Int(7, 4, 4, 0x0BADF00D),
        Chars(7, 8, 30, "Switcher"),
        Int(7, 38, 4, 0x0B0B0B0B),
        Chars(7, 42, 30, "From"),
        Int(7, 72, 4, 0x0C0C0C0C),
        Chars(7, 76, 30, "To"),
        Int(7, 106, 2, 0x0102),
        Int(7, 108, 1, 1),
        Chars(7, 109, 30, "out"),

        Int(8, 4, 4, 0x77000077),
        Chars(8, 8, 30, "Secret"),

        Chars(9, 4, 257, "http://gfx/banner.png"),
        Chars(9, 261, 257, "http://hoster"),

        {10, 4, ChannelPart(OldChannel()), "old channel"},
        {10, 4408, ChannelPart(NewChannel()), "new channel"},

        Int(13, 4, 4, 0x99000099),
        Chars(13, 8, 30, "Flaggy"),
        Int(13, 38, 2, 0x0011),
        Int(13, 40, 2, 0x0022),
        Int(13, 42, 1, 1),
        Chars(13, 43, 30, "voice pls"),

        Int(14, 4, 4, 0x31000031),
        Chars(14, 8, 30, "Target"),
        Int(14, 38, 4, 0x32000032),
        Chars(14, 42, 30, "Actor"),
        Int(14, 72, 1, 3),
        Int(14, 73, 1, 2),

        Int(15, 4, 4, 0x41000041),
        Chars(15, 8, 30, "Target2"),
        Int(15, 38, 4, 0x42000042),
        Chars(15, 42, 30, "Actor2"),
        Int(15, 72, 1, 0),
        Int(15, 73, 1, 2),

        Int(16, 4, 4, 0x00FF8040),
        Int(16, 8, 1, 250),
        Chars(16, 9, 30, "Someone"),
        Chars(16, 39, 4097, "Hello \xC4\xE3\xBA\xC3"), // 你好 in GBK

        Int(17, 4, 4, 0x12345678),
        Int(17, 8, 1, 1),

        Int(19, 4, 4, 0x01000001),
        Int(19, 8, 4, 0x02000002),
        Int(19, 12, 2, 0x0303),
        Int(19, 14, 2, 0x0404),
        Int(19, 16, 4, 0x05000005),
        Int(19, 20, 2, 2),
        Int(19, 22, 2, 0),
        Int(19, 24, 2, 32),
        Int(19, 26, 2, 60),
        Int(19, 28, 4, 0x06000006),
        Int(19, 32, 4, 0x07000007),
        Int(19, 36, 4, 0x08000008),
        Int(19, 40, 4, 0x09000009),
        Chars(19, 44, 30, "192.168.100.200"),
        Int(19, 74, 2, 8767),
        Chars(19, 76, 30, "login"),
        Int(19, 106, 4, 0x0A00000A),
        Int(19, 110, 2, 0x0B0B),
        Int(19, 112, 2, 0x0C0C),
        Chars(19, 114, 30, "Infoplayer"),
        Chars(19, 144, 30, "Infochannel"),
        Chars(19, 174, 30, "Linux"),

        Int(20, 4, 4, 0x10000010),
        Int(20, 8, 4, 0x11000011),
        Int(20, 12, 2, 2),
        Int(20, 14, 2, 0),
        Int(20, 16, 2, 20),
        Int(20, 18, 2, 1),
        Int(20, 20, 4, 0x12000012),
        Int(20, 24, 8, 0x1300000000000013),
        Int(20, 32, 8, 0x1400000000000014),
        Int(20, 40, 8, 0x1500000000000015),
        Int(20, 48, 8, 0x1600000000000016),
        Int(20, 56, 4, 0x17000017),
        Int(20, 60, 4, 0x18000018),
        Int(20, 64, 4, 0x19000019),
        Int(20, 68, 4, 0x1A00001A),
        Int(20, 72, 8, 0x1B0000000000001B),

        Int(21, 4, 4, 0x24682468),
        Int(21, 8, 1, 1),

        Int(23, 4, 4, 2),
        {23, 8, BanEntries(), "ban entries"},

        Int(24, 4, 4, 0x51000051),
        Chars(24, 8, 30, "Moved"),
        Int(24, 38, 4, 0x52000052),
        Chars(24, 42, 30, "Here"),
        Int(24, 72, 4, 0x53000053),
        Chars(24, 76, 30, "There"),
        Int(24, 106, 2, 0x5454),
        Chars(24, 108, 30, "Mover"),
        Int(24, 138, 4, 0x55000055),

        Str255(42, 4, "qb://voice.example.org:8767?nickname=x"),
        Str255(46, 4, "My server"),
    };
}

// A ban list's size is its fixed 8 bytes plus the entry bytes.
TEST(CallbackLayout, every_record_has_its_size_and_type_code) {
    auto records = KnownRecords();
    ASSERT_EQ(records.size(), std::size(ExpectedTypes));
    for (std::size_t i = 0; i < records.size(); ++i) {
        const TTypeRow& want = ExpectedTypes[i];
        SCOPED_TRACE(want.Name);
        std::size_t size = want.Type == cb_BanList ? 8 + BanEntries().size() : want.Size;
        ASSERT_EQ(records[i].Size(), size);
        EXPECT_EQ(records[i].Type(), want.Type);
        // Every code is below 256, so the code's first byte is the whole value and the next three
        // are zero.
        EXPECT_EQ(records[i].Data()[0], want.Type); // little-endian code
        EXPECT_EQ(records[i].Data()[1] | records[i].Data()[2] | records[i].Data()[3], 0);
    }
}

// Every field at its offset, and nothing written anywhere else: bytes outside the listed fields are 0.
TEST(CallbackLayout, every_field_sits_at_its_offset_and_nothing_else_is_written) {
    // `covered` marks, per record, the bytes that some listed field claims, which lets a second
    // pass check the bytes that no field claims.
    auto records = KnownRecords();
    std::vector<std::vector<bool>> covered;
    for (const auto& r : records)
        covered.emplace_back(r.Size(), false);

    for (const TFieldRow& row : FieldRows()) {
        SCOPED_TRACE(std::string(CallbackTypeName(row.Type)) + " " + row.What);
        std::size_t index = 0;
        // Finds the record of the row's type by a linear search; each type occurs once.
        while (index < records.size() && records[index].Type() != row.Type)
            ++index;
        ASSERT_LT(index, records.size());
        ByteSpan bytes = records[index].Bytes();
        // This assertion stops the row before reading past the record's end.
        ASSERT_LE(row.Offset + row.Expected.size(), bytes.size());
        Bytes actual(bytes.begin() + static_cast<std::ptrdiff_t>(row.Offset),
                     bytes.begin() + static_cast<std::ptrdiff_t>(row.Offset + row.Expected.size()));
        EXPECT_EQ(actual, row.Expected);
        for (std::size_t i = 0; i < row.Expected.size(); ++i) {
            // Two rows claiming the same byte point to overlapping fields in the expected layout.
            EXPECT_FALSE(covered[index][row.Offset + i]) << "fields overlap at " << row.Offset + i;
            covered[index][row.Offset + i] = true;
        }
    }
    for (std::size_t index = 0; index < records.size(); ++index) {
        ByteSpan bytes = records[index].Bytes();
        // The check starts at 4 because the type code is checked elsewhere.
        for (std::size_t i = 4; i < bytes.size(); ++i) {
            if (!covered[index][i]) {
                EXPECT_EQ(bytes[i], 0) << CallbackTypeName(records[index].Type()) << " stray byte at " << i;
            }
        }
    }
}

// Within a channel part, ChannelId is at +0, Codec at +6, ParentId at +8 and Name at +16. The old
// part starts at 4 and the new one at 4408, which is 4 + 4404.
TEST(CallbackLayout, channel_fields_appear_shifted_by_the_type_code) {
    auto records = KnownRecords();
    ByteSpan changed = RecordOf(records, cb_ChannelChanged).Bytes();
    EXPECT_EQ(LoadLE<std::uint32_t>(changed, 4), 0x11223344u);    // old ChannelId
    EXPECT_EQ(LoadLE<std::uint32_t>(changed, 4408), 0x11223344u); // new ChannelId
    EXPECT_EQ(LoadLE<std::uint16_t>(changed, 4 + 6), 5);          // old Codec
    EXPECT_EQ(LoadLE<std::uint16_t>(changed, 4408 + 6), 11);      // new Codec
    EXPECT_EQ(LoadLE<std::int32_t>(changed, 4408 + 8), -1);       // new ParentId
    // "Lobby" occupies 5 bytes from the name's offset.
    EXPECT_EQ(std::string(changed.begin() + 4 + 16, changed.begin() + 4 + 21), "Lobby");
    // The GBK form of the new name takes 4 bytes, and the fifth byte must be its terminator.
    EXPECT_EQ(std::string(changed.begin() + 4408 + 16, changed.begin() + 4408 + 21),
              std::string("\xB4\xF3\xCC\xFC\0", 5)); // 大厅 in GBK
}

// ---- The layout tables themselves ----

// What a type's table says: the byte spans of its rows and the keys of its line in order ("" for a
// quoted word after a value).
struct TLayoutFacts {
    // The byte ranges the table's rows claim; rows of size 0 are left out.
    std::vector<TCbByteSpan> Spans;
    // The offset a tail row gives, if the type has one.
    std::optional<std::size_t> TailOffset;
    // The keys in line order; an empty string marks a quoted word that follows a value.
    std::vector<std::string> Keys;
};

// Zero rows, tail rows and channel rows carry no key of their own. A channel row adds the keys of
// ChannelLineKeys instead.
template <class T, class Row> void AddRow(TLayoutFacts& facts, const Row& row) {
    if constexpr (!std::is_same_v<Row, TCbZeroRow> && !std::is_same_v<Row, TCbTailRow<T>> &&
                  !std::is_same_v<Row, TCbChannelRow<T>>) {
        facts.Keys.emplace_back(row.Key);
    }
    if constexpr (std::is_same_v<Row, TCbTailRow<T>>) {
        facts.TailOffset = row.Offset;
    } else if constexpr (std::is_same_v<Row, TCbChannelRow<T>>) {
        std::apply(
            [&](const auto&... key) {
                // A row compared with another channel uses each ChangedKey and skips empty ones. A
                // plain channel row uses each Key, empty ones included.
                for (std::string_view k : {(row.ComparedWith ? key.ChangedKey : key.Key)...})
                    if (row.ComparedWith == nullptr || !k.empty()) facts.Keys.emplace_back(k);
            },
            ChannelLineKeys);
    }
    const TCbByteSpan span = RowBytes(row);
    if (span.Size > 0) facts.Spans.push_back(span);
}

// Folds over the rows of CallbackLayout<T> in their declared order, so the keys come out in line
// order.
template <class T> TLayoutFacts FactsOf() {
    TLayoutFacts facts;
    std::apply([&](const auto&... row) { (AddRow<T>(facts, row), ...); }, CallbackLayout<T>);
    return facts;
}

// A null pointer to the tuple type lets the lambda deduce the pack T... without building the
// tuple. It then calls `check` once per field struct with std::type_identity<T>.
template <class F> void ForEachFieldStruct(F check) {
    [&]<class... T>(std::tuple<T...>*) {
        (check(std::type_identity<T>{}), ...);
    }(static_cast<TCallbackFieldStructs*>(nullptr));
}

// A gap would leave bytes no reader looks at, an overlap would let one field overwrite another.
TEST(CallbackLayoutTables, rows_cover_every_byte_after_the_type_code_exactly_once) {
    ForEachFieldStruct([]<class T>(std::type_identity<T>) {
        SCOPED_TRACE(CallbackTypeName(T::Type));
        const TLayoutFacts facts = FactsOf<T>();
        // A count per byte of the record; the code bytes stay 0 and are not checked.
        std::vector<int> uses(T::Size, 0);
        for (const TCbByteSpan& span : facts.Spans) {
            ASSERT_GE(span.Offset, CallbackCodeSize);
            ASSERT_LE(span.Offset + span.Size, T::Size) << "row at " << span.Offset;
            for (std::size_t i = span.Offset; i < span.Offset + span.Size; ++i)
                ++uses[i];
        }
        // Every byte after the code must belong to exactly one row.
        for (std::size_t i = CallbackCodeSize; i < T::Size; ++i)
            EXPECT_EQ(uses[i], 1) << "byte " << i;
        if (facts.TailOffset) {
            // The tail starts exactly at the end of the fixed part, so for cb_BanList the entries
            // begin at 8.
            EXPECT_EQ(*facts.TailOffset, T::Size);
        }
    });
}

// A script picks fields out of the line by key, so no key may repeat, and a quoted name only makes
// sense right after the value it names.
TEST(CallbackLayoutTables, line_keys_are_unique_and_names_follow_a_value) {
    ForEachFieldStruct([]<class T>(std::type_identity<T>) {
        SCOPED_TRACE(CallbackTypeName(T::Type));
        const std::vector<std::string> keys = FactsOf<T>().Keys;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            // An empty key must directly follow a non-empty one, and it is exempt from the
            // uniqueness check.
            if (keys[i].empty()) {
                EXPECT_TRUE(i > 0 && !keys[i - 1].empty()) << "quoted word at " << i;
                continue;
            }
            EXPECT_EQ(std::count(keys.begin(), keys.end(), keys[i]), 1) << keys[i];
        }
    });
}

// ---- Ban list entries ----

TEST(CallbackBanList, entries_are_read_as_far_as_they_are_whole) {
    // The first entry takes 9 + 2 + 5 = 16 bytes and the second 15, so the buffer holds 31 bytes.
    const Bytes two = BanEntries(); // "10.0.0.1" 60 "spam", "192.168.1.7" 0 ""
    const TBanListEntry first{"10.0.0.1", 60, "spam"};
    const TBanListEntry second{"192.168.1.7", 0, ""};
    // The count limits how many entries are read; a count past the available entries stops at the
    // last whole one, and a zero or negative count reads none. Cutting the last byte removes the
    // second entry's text terminator, and keeping 10 bytes leaves the first entry's address but
    // only one byte of its duration.
    const struct {
        const char* What;
        std::int32_t Count;
        Bytes Entries;
        std::vector<TBanListEntry> Expected;
    } cases[] = {
        {"both", 2, two, {first, second}},
        {"count below the entries", 1, two, {first}},
        {"count beyond the entries", 3, two, {first, second}},
        {"no count", 0, two, {}},
        {"negative count", -1, two, {}},
        {"cut inside the second text", 2, Bytes(two.begin(), two.end() - 1), {first}},
        {"cut inside the first duration", 2, Bytes(two.begin(), two.begin() + 10), {}},
        {"address without terminator", 1, ToBytes("10.0.0.1"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(ReadBanListEntries(TCbBanList{c.Count, c.Entries}), c.Expected);
    }
}

// ---- Readers ----

TEST(CallbackReaders, every_type_round_trips_through_its_record) {
    // The round trip checks both directions: the fields read back equal those written, and
    // rebuilding from the read fields gives the same bytes.
    std::apply(
        [](const auto&... fields) {
            auto check = [](const auto& f) {
                using T = std::decay_t<decltype(f)>;
                SCOPED_TRACE(CallbackTypeName(T::Type));
                TCallbackRecord record = MakeCallbackRecord(f);
                std::optional<T> back = ReadCallbackRecord<T>(record);
                ASSERT_TRUE(back.has_value());
                EXPECT_TRUE(*back == f);
                EXPECT_EQ(MakeCallbackRecord(*back), record);
            };
            (check(fields), ...);
        },
        KnownFields());
}

TEST(CallbackReaders, every_reader_refuses_records_of_every_other_type) {
    auto records = KnownRecords();
    std::apply(
        [&](const auto&... fields) {
            auto check = [&](const auto& f) {
                using T = std::decay_t<decltype(f)>;
                for (const TCallbackRecord& r : records) {
                    // Pad so that only the type code can decide.
                    Bytes padded(r.Bytes().begin(), r.Bytes().end());
                    // Every record is padded to CbChannelChangedSize, the largest fixed size, so
                    // no reader can refuse a record for being short.
                    padded.resize(std::max<std::size_t>(padded.size(), CbChannelChangedSize), 0);
                    EXPECT_EQ(ReadCallbackRecord<T>(ByteSpan(padded)).has_value(), r.Type() == T::Type)
                        << "reader " << CallbackTypeName(T::Type) << " on " << CallbackTypeName(r.Type());
                }
            };
            (check(fields), ...);
        },
        KnownFields());
}

TEST(CallbackReaders, every_reader_refuses_a_record_one_byte_short) {
    std::apply(
        [](const auto&... fields) {
            auto check = [](const auto& f) {
                using T = std::decay_t<decltype(f)>;
                SCOPED_TRACE(CallbackTypeName(T::Type));
                TCallbackRecord record = MakeCallbackRecord(f);
                ByteSpan full = record.Bytes();
                // The exact fixed size is accepted; for cb_BanList that is 8 bytes, so its entries
                // are not required.
                EXPECT_TRUE(ReadCallbackRecord<T>(full.first(T::Size)).has_value());
                EXPECT_FALSE(ReadCallbackRecord<T>(full.first(T::Size - 1)).has_value());
                EXPECT_FALSE(ReadCallbackRecord<T>(full.first(2)).has_value());
                EXPECT_FALSE(ReadCallbackRecord<T>(ByteSpan()).has_value());
            };
            (check(fields), ...);
        },
        KnownFields());
}

TEST(CallbackReaders, a_longer_record_reads_its_fields_and_ignores_the_tail) {
    // cb_PlayerMuted is 9 bytes; the two extra bytes must not cause a refusal.
    TCallbackRecord record = MakeCallbackRecord(TCbPlayerMuted{7, 1});
    Bytes longer(record.Bytes().begin(), record.Bytes().end());
    longer.insert(longer.end(), {0xAA, 0xBB});
    auto muted = ReadCallbackRecord<TCbPlayerMuted>(ByteSpan(longer));
    ASSERT_TRUE(muted.has_value());
    EXPECT_EQ(muted->PlayerId, 7u);
    EXPECT_EQ(muted->Muted, 1);
}

// The stored password is not written into the record, so it reads back empty. The channels compare
// equal once the original's password is cleared.
TEST(CallbackReaders, channel_records_carry_no_stored_password) {
    TChannelRecord channel = OldChannel();
    channel.StoredPassword = "hunter2";
    auto back = ReadCallbackRecord<TCbNewChannel>(MakeCallbackRecord(TCbNewChannel{channel}));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->Channel.StoredPassword, "");
    channel.StoredPassword.clear();
    EXPECT_EQ(back->Channel, channel);
}

TEST(CallbackReaders, a_text_without_terminator_reads_to_the_end_of_its_array) {
    // A record from elsewhere may fill a char[30] completely; the reader stops at the array's end.
    TCallbackRecord record = MakeCallbackRecord(TCbClose{1, "", 3, "after"});
    // Bytes 8 to 37 are KickerNickname's char[30]. Filling all 30 with 'x' removes its terminator,
    // and the reader still returns only 29 of them.
    Bytes bytes(record.Bytes().begin(), record.Bytes().end());
    std::fill(bytes.begin() + 8, bytes.begin() + 38, 'x');
    auto close = ReadCallbackRecord<TCbClose>(ByteSpan(bytes));
    ASSERT_TRUE(close.has_value());
    EXPECT_EQ(close->KickerNickname, std::string(29, 'x'));
    // The overfilled name does not affect Reason at 38 or ReasonText at 40.
    EXPECT_EQ(close->Reason, 3);
    EXPECT_EQ(close->ReasonText, "after");
}

// ---- Text cuts ----

std::string Repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// A char[30] keeps at most 29 text bytes and its terminator, and the text is only cut between
// whole encoded characters. Example: "ab" + 19 × 中 is 40 bytes; keeping 13 of them gives 28 bytes,
// because the 14th would end at byte 30. Each 😀 becomes one "?" byte, so 1 + 39 = 40 bytes, of
// which 29 are kept.
TEST(CallbackTexts, a_40_byte_text_in_a_char30_is_cut_to_at_most_29_bytes_on_a_character_boundary) {
    // In the peers' code page (GBK) 中 is D6 D0 and é is A8 A6; GBK has no 😀, which goes as "?".
    struct Case {
        std::string Text; // 40 bytes once encoded
        std::string Kept; // the bytes the array holds
        std::string Back; // what reads back
    };
    const Case cases[] = {
        {std::string(40, 'n'), std::string(29, 'n'), std::string(29, 'n')},
        // the fourteenth 2-byte character would end at byte 30
        {"ab" + Repeat("中", 19), "ab" + Repeat("\xD6\xD0", 13), "ab" + Repeat("中", 13)},
        {"ab" + Repeat("é", 13) + Repeat("中", 6), "ab" + Repeat("\xA8\xA6", 13), "ab" + Repeat("é", 13)},
        // the boundary falls exactly after a character
        {"a" + Repeat("中", 14) + Repeat("é", 5) + "x", "a" + Repeat("\xD6\xD0", 14), "a" + Repeat("中", 14)},
        {"x" + Repeat("😀", 39), "x" + std::string(28, '?'), "x" + std::string(28, '?')},
    };
    for (const Case& c : cases) {
        // EncodedSize counts bytes in the peers' code page, not in UTF-8.
        ASSERT_EQ(EncodedSize(c.Text), 40u);
        SCOPED_TRACE(c.Text);
        TCallbackRecord record = MakeCallbackRecord(TCbClose{9, c.Text, 1, c.Text});
        ByteSpan bytes = record.Bytes();
        // KickerNickname at 8 and ReasonText at 40 are both char[30] and must be cut the same way,
        // with zeros up to the end of each array.
        for (std::size_t offset : {std::size_t{8}, std::size_t{40}}) {
            EXPECT_EQ(std::string(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                                  bytes.begin() + static_cast<std::ptrdiff_t>(offset + c.Kept.size())),
                      c.Kept);
            for (std::size_t i = offset + c.Kept.size(); i < offset + 30; ++i)
                EXPECT_EQ(bytes[i], 0) << i;
        }
        EXPECT_EQ(LoadLE<std::uint16_t>(bytes, 38), 1); // the cut did not run into Reason
        auto back = ReadCallbackRecord<TCbClose>(record);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->KickerNickname, c.Back);
        EXPECT_EQ(back->ReasonText, c.Back);
    }
}

// Each text keeps its array size minus one: char[30] keeps 29, char[256] keeps 255, char[257]
// keeps 256 and char[4097] keeps 4096. A str[255] keeps up to 255 bytes after its length byte.
TEST(CallbackTexts, long_texts_are_cut_to_each_fields_capacity) {
    const std::string ascii(5000, 'w');
    auto connecting = ReadCallbackRecord<TCbConnecting>(MakeCallbackRecord(TCbConnecting{ascii, ascii}));
    ASSERT_TRUE(connecting.has_value());
    EXPECT_EQ(connecting->ServerName.size(), 29u);
    EXPECT_EQ(connecting->WelcomeText.size(), 255u);

    auto init = ReadCallbackRecord<TCbInitDone>(MakeCallbackRecord(TCbInitDone{ascii, ascii}));
    ASSERT_TRUE(init.has_value());
    EXPECT_EQ(init->HosterGfxUrl.size(), 256u);
    EXPECT_EQ(init->HosterLink.size(), 256u);

    auto text = ReadCallbackRecord<TCbTextMessage>(MakeCallbackRecord(TCbTextMessage{1, 0, "n", ascii}));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->Text, ascii.substr(0, 4096));

    // 中 takes 3 bytes in UTF-8, so 100 of them are 300 bytes and 85 × 3 = 255 fill the field
    // exactly. The URL is therefore kept in UTF-8, not in the 2-byte code page.
    const std::string wide = Repeat("中", 100); // 300 bytes; str[255] keeps 85 characters
    TCallbackRecord remote = MakeCallbackRecord(TCbRemoteConnect{wide});
    // The length byte records the 255 bytes kept, not the 300 given.
    EXPECT_EQ(remote.Bytes()[4], 255);
    auto url = ReadCallbackRecord<TCbRemoteConnect>(remote);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->Url, Repeat("中", 85));
    // A URL stays the user's UTF-8: characters the peers' code page lacks must not turn into "?" on the way.
    const std::string foreign = "quillback://ø.example:8767?nickname=Jörg?channel=😀";
    EXPECT_EQ(ReadCallbackRecord<TCbRemoteConnect>(MakeCallbackRecord(TCbRemoteConnect{foreign}))->Url, foreign);
    // The bookmark name is also a str[255], so 255 of the 5000 ASCII bytes remain.
    auto bookmark = ReadCallbackRecord<TCbConnectBookmark>(MakeCallbackRecord(TCbConnectBookmark{ascii}));
    ASSERT_TRUE(bookmark.has_value());
    EXPECT_EQ(bookmark->BookmarkName, ascii.substr(0, 255));
}

// ---- Records that copy reply bytes ----

TEST(CallbackRawRecords, server_info_carries_reply_bytes_24_to_99_from_offset_4) {
    // A zeroed 100-byte reply in which only bytes 24 to 99 carry values. Those 76 bytes follow the
    // 4-byte code in the record, giving 80 bytes.
    Bytes packet(100, 0);
    auto put = [&](std::size_t offset, std::size_t width, std::uint64_t value) {
        for (std::size_t i = 0; i < width; ++i)
            packet[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    put(24, 4, 86400);      // UptimeSeconds
    put(28, 4, 0xDEADBEEF); // not used
    put(32, 2, 2);          // ServerVersion
    put(34, 2, 0);
    put(36, 2, 20);
    put(38, 2, 1);
    put(40, 4, 17);                 // CurrentUsers
    put(44, 8, 0x0000000500000001); // PacketsSent
    put(52, 8, 0x0000000600000002); // BytesSent
    put(60, 8, 0x0000000700000003); // PacketsReceived
    put(68, 8, 0x0000000800000004); // BytesReceived
    put(76, 4, 1000);
    put(80, 4, 2000);
    put(84, 4, 3000);
    put(88, 4, 4000);
    put(92, 8, 0x0000000900000005); // TotalLogins

    // Only the 76 bytes after the reply's first 24 are copied, so the packet's header never
    // reaches the record.
    TCallbackRecord raw = MakeRawCallbackRecord(cb_ServerInfo, ByteSpan(packet).subspan(24, 76));
    ASSERT_EQ(raw.Size(), CbServerInfoSize);
    auto info = ReadCallbackRecord<TCbServerInfo>(raw);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->UptimeSeconds, 86400u);
    EXPECT_EQ(info->Unused, 0xDEADBEEFu);
    EXPECT_EQ(info->ServerVersion, (std::array<std::uint16_t, 4>{2, 0, 20, 1}));
    EXPECT_EQ(info->CurrentUsers, 17u);
    EXPECT_EQ(info->PacketsSent, 0x0000000500000001u);
    EXPECT_EQ(info->BytesSent, 0x0000000600000002u);
    EXPECT_EQ(info->PacketsReceived, 0x0000000700000003u);
    EXPECT_EQ(info->BytesReceived, 0x0000000800000004u);
    EXPECT_EQ(info->InBandwidthLastSecond, 1000u);
    EXPECT_EQ(info->OutBandwidthLastSecond, 2000u);
    EXPECT_EQ(info->InBandwidthLastMinute, 3000u);
    EXPECT_EQ(info->OutBandwidthLastMinute, 4000u);
    EXPECT_EQ(info->TotalLogins, 0x0000000900000005u);
    // Rebuilding from the fields must give exactly the copied bytes, which ties the raw copy to
    // the field layout.
    EXPECT_EQ(MakeCallbackRecord(*info), raw); // building from the fields gives the same bytes
}

// The record drops the reply's 24 header bytes and adds a 4-byte code, so its size is
// packet.size() - 24 + 4 = packet.size() - 20.
TEST(CallbackRawRecords, ban_list_is_the_reply_minus_20_bytes) {
    struct Case {
        std::int32_t Count;
        Bytes Entries;
    };
    // Negative counts, with or without entry bytes, are copied as they are, and the built and raw
    // records must still agree.
    const Case cases[] = {{2, BanEntries()}, {0, {}}, {-1, {}}, {-7, BanEntries()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Count);
        // The 0x5A filler makes any header byte that leaked into the record visible.
        Bytes packet(24, 0x5A); // header bytes the record does not carry
        for (std::size_t i = 0; i < 4; ++i)
            packet.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(c.Count) >> (8 * i)));
        packet.insert(packet.end(), c.Entries.begin(), c.Entries.end());

        TCallbackRecord raw = MakeRawCallbackRecord(cb_BanList, ByteSpan(packet).subspan(24));
        EXPECT_EQ(raw.Size(), packet.size() - 20);
        TCallbackRecord built = MakeCallbackRecord(TCbBanList{c.Count, c.Entries});
        EXPECT_EQ(built, raw);
        auto list = ReadCallbackRecord<TCbBanList>(raw);
        ASSERT_TRUE(list.has_value());
        EXPECT_EQ(list->Count, c.Count);
        EXPECT_EQ(list->Entries, c.Entries);
    }
}

} // namespace
} // namespace qb
