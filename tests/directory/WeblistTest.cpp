// The public server list's records: filter and request bytes, server entries and their column texts,
// the country table, the reply parser, sorting, and the directory stand-in's filters and list file.

#include "directory/Weblist.h"

#include "directory/Countries.h"
#include "directory/WeblistReply.h"
#include "server/DirectoryServer.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace qb {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Joins byte pieces in order, so expected images can be built from a fixed head plus text bytes.
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Copies the text's bytes unchanged, with no terminator, so callers supply any escape bytes and
// zeros themselves.
Bytes TextBytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// One entry as a directory sends it, with a name part of exactly `nameBytes` bytes.
Bytes RawEntry(std::uint16_t flags, std::uint16_t players, std::uint16_t max, std::uint16_t country, std::uint32_t ip,
               std::uint16_t port, std::string_view name, std::size_t nameBytes) {
    // The length byte counts what follows it: 14 bytes of numbers plus the name part, for example
    // 20 for a six-byte name.
    Bytes out(1 + 14 + nameBytes, 0);
    TByteWriter w(out);
    w.U8(static_cast<std::uint8_t>(14 + nameBytes));
    w.U16(flags);
    w.U16(players);
    w.U16(max);
    w.U16(country);
    // Written in the order flags, players, max, country, address and port, which puts the 32-bit
    // address at bytes 9 to 12 of the entry.
    w.U32(ip);
    w.U16(port);
    // substr limits the copy to nameBytes; if name is shorter, the remaining bytes stay zero from
    // the buffer's initialisation.
    w.Bytes(AsBytes(name.substr(0, nameBytes)));
    return out;
}

// Names in list order, so the tests check both the content and the ordering.
std::vector<std::string> Names(const TWeblistList& list) {
    std::vector<std::string> names;
    for (const TWeblistEntry& e : list.Entries())
        names.push_back(e.Name());
    return names;
}

// ---- Filter record and request ----

TEST(WeblistRequest, bytes_follow_the_filter) {
    const std::string fifteen = "abcdefghijklmno";
    // After the length byte comes a fixed 1, the country flag, the country as two little-endian
    // bytes, then password, player mode, N as two bytes, type and name mode, and last the name
    // text (empty when not sent) with a closing zero.
    struct Case {
        const char* what;
        TWeblistFilter filter;
        Bytes expected;
    } cases[] = {
        {"everything", {}, {11, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"continent 1000 sets the country flag", {.Country = 1000}, {11, 1, 1, 0xE8, 0x03, 0, 0, 0, 0, 0, 0, 0}},
        {"a country code", {.Country = 4428}, {11, 1, 1, 0x4C, 0x11, 0, 0, 0, 0, 0, 0, 0}},
        {"a code below 1000 leaves the flag clear", {.Country = 999}, {11, 1, 0, 0xE7, 0x03, 0, 0, 0, 0, 0, 0, 0}},
        {"password, type and at-least players",
         {.PasswordFilter = wpfWithoutPassword,
          .PlayerFilter = wplAtLeast,
          .PlayerCount = 300,
          .TypeFilter = wtfPublic},
         {11, 1, 0, 0, 0, 2, 2, 0x2C, 0x01, 2, 0, 0}},
        {"N is sent only by the modes that use it",
         {.PlayerFilter = wplFull, .PlayerCount = 7},
         {11, 1, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0}},
        {"a 15-character name gives L = 26",
         {.NameFilter = wnfContains, .NameText = fifteen},
         Concat({{26, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1}, TextBytes(fifteen), {0}})},
        {"a longer name is cut to 15",
         {.NameFilter = wnfStartsWith, .NameText = fifteen + "pqr"},
         Concat({{26, 1, 0, 0, 0, 0, 0, 0, 0, 0, 2}, TextBytes(fifteen), {0}})},
        {"a name is not sent when the name filter is off",
         {.NameFilter = wnfAll, .NameText = "ignored"},
         {11, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a cut never splits a character",
         // 语音 is D3 EF D2 F4 in GBK: the seventh character would end at byte 16
         {.NameFilter = wnfContains, .NameText = "ab语音语音语音语"},
         Concat({{25, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1},
                 TextBytes("ab\xD3\xEF\xD2\xF4\xD3\xEF\xD2\xF4\xD3\xEF\xD2\xF4"),
                 {0}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes request = BuildWeblistRequest(c.filter);
        EXPECT_EQ(request, c.expected);
        // The length byte counts the rest of the request: a 15-byte name gives 10 field bytes + 15
        // text bytes + 1 zero = 26.
        EXPECT_EQ(request.size(), std::size_t{request[0]} + 1u);
        // The directory reads back what the client meant.
        auto parsed = ParseWeblistRequest(ByteSpan(request).subspan(1));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->Filter, NormalizedWeblistFilter(c.filter));
        // The flag byte, and so CountryChosen, is set for codes from 1000 up, 1000 included.
        EXPECT_EQ(parsed->CountryChosen, c.filter.Country >= 1000);
    }
}

TEST(WeblistRequest, directory_refuses_malformed_bodies) {
    // Bodies start after the length byte: the first byte must be 1, at least 11 bytes are needed,
    // and a name needs its zero within 15 text bytes.
    struct Case {
        const char* what;
        Bytes body;
    } cases[] = {
        {"empty", {}},
        {"shorter than 11", {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"another request kind", {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"name without its zero", Concat({{1, 0, 0, 0, 0, 0, 0, 0, 0, 1}, TextBytes("abc")})},
        {"name longer than 15", Concat({{1, 0, 0, 0, 0, 0, 0, 0, 0, 1}, TextBytes("abcdefghijklmnop"), {0}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(ParseWeblistRequest(c.body));
    }
}

TEST(WeblistFilterRecord, is_24_bytes_field_by_field_and_reads_back) {
    const TWeblistFilter filter{.Country = 3119,
                                .PasswordFilter = wpfWithPassword,
                                .PlayerFilter = wplAtMost,
                                .PlayerCount = 500,
                                .TypeFilter = wtfDedicated,
                                .NameFilter = wnfStartsWith,
                                .NameText = "Lobby"};
    // One extra byte pre-set to 0xEE shows that the writer stops after WeblistFilterSize bytes.
    Bytes record(WeblistFilterSize + 1, 0xEE);
    TByteWriter writer(record);
    ASSERT_TRUE(WriteWeblistFilter(writer, filter));
    EXPECT_EQ(writer.Position(), WeblistFilterSize);
    // Country 3119 (0x0C2F) takes two little-endian bytes, then password and player mode take one
    // each, N=500 (0x01F4) takes two, type and name mode one each, and the name is padded with
    // zeros to 16 bytes: 2+1+1+2+1+1+16 = 24.
    const Bytes expected = Concat({{0x2F, 0x0C, 1, 3, 0xF4, 0x01, 1, 2}, TextBytes("Lobby"), Bytes(11, 0), {0xEE}});
    EXPECT_EQ(record, expected);

    TByteReader reader(record);
    EXPECT_EQ(ReadWeblistFilter(reader), filter);
    EXPECT_EQ(reader.Position(), WeblistFilterSize);

    // A reader one byte short fails and returns the default filter, not a partly filled one.
    TByteReader shortReader(ByteSpan(record).first(WeblistFilterSize - 1));
    EXPECT_EQ(ReadWeblistFilter(shortReader), TWeblistFilter{});
    EXPECT_FALSE(shortReader.Ok());

    Bytes small(WeblistFilterSize - 1);
    TByteWriter smallWriter(small);
    EXPECT_FALSE(WriteWeblistFilter(smallWriter, filter));
}

// ---- Entries ----

TEST(WeblistEntry, column_texts_from_a_server) {
    // Columns are name, type, password, players, country name and dotted address with port;
    // players are right-aligned to at least four digits, and the type text depends only on the
    // dedicated flag.
    struct Case {
        TWeblistServer server;
        std::array<std::string, WeblistColumnCount> columns;
    } cases[] = {
        {{0, 3, 16, 4428, 0x7F000001, 8767, "Lobby"},
         {"Lobby", "公共", "No", "   3/  16", "Germany", "127.0.0.1:8767"}},
        {{wsfPassword | wsfDedicated, 12, 32, 1000, 0xC0A80A01, 9000, "x"},
         {"x", "专用", "Yes", "  12/  32", "Africa", "192.168.10.1:9000"}},
        {{wsfDedicated, 65535, 65535, 9999, 0xFFFFFFFF, 65535, ""},
         {"", "专用", "No", "65535/65535", "Unknown", "255.255.255.255:65535"}},
        {{wsfPassword, 0, 0, 1149, 0x0A000203, 1, "A name far longer than its column allows"},
         {"A name far longer than its colu", "公共", "Yes", "   0/   0", "Réunion", "10.0.2.3:1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server.Name);
        const TWeblistEntry entry = MakeWeblistEntry(c.server);
        EXPECT_EQ(entry.Columns, c.columns);
        for (std::size_t i = 0; i < WeblistColumnCount; ++i)
            EXPECT_LT(entry.Columns[i].size(), WeblistColumnSizes[i]);
        EXPECT_EQ(entry.PasswordProtected(), (c.server.Flags & wsfPassword) != 0);
    }
}

TEST(WeblistEntry, server_entry_round_trips_and_cuts_the_name_to_30_bytes) {
    // The 40-byte name exceeds the wire limit, so 30 name bytes are kept plus one final byte: 1
    // length byte + 14 number bytes + 31 = 46 bytes in all.
    const TWeblistServer server{wsfDedicated, 5, 10, 2457, 0x01020304, 8767, std::string(40, 'n')};
    Bytes wire(WeblistServerWireSize(server));
    TByteWriter writer(wire);
    ASSERT_TRUE(WriteWeblistServer(writer, server));
    EXPECT_EQ(wire.size(), 1u + 14u + 31u);
    EXPECT_EQ(wire[0], WeblistEntryMaxLength);
    // The address is one little-endian 32-bit value whose top byte is the first part.
    EXPECT_EQ((Bytes{wire.begin() + 9, wire.begin() + 13}), (Bytes{4, 3, 2, 1}));
    TByteReader reader(ByteSpan(wire).subspan(1));
    // The name part's size is the length byte minus the 14 number bytes, 31 here.
    TWeblistServer back = ReadWeblistServer(reader, wire[0] - 14u);
    TWeblistServer expected = server;
    expected.Name.resize(30);
    EXPECT_EQ(back, expected);
}

// ---- Country table ----

TEST(Countries, names_by_code) {
    // Continents and regions share the table with countries, and any code not in it, negative or
    // too large ones included, gives "Unknown".
    struct Case {
        int code;
        std::string_view name;
    } cases[] = {
        {1000, "Africa"},
        {1100, "Eastern Africa"},
        {1116, "Burundi"},
        {1149, "Réunion"},
        {1541, "venezuela"},
        {2360, "Venezuela"},
        {3119, "China"},
        {4000, "Europe"},
        {4259, "United Kingdom"},
        {5319, "Micronesia"},
        {6000, "Antartica"},
        {1524, "Cote d'Ivoire"},
        {2370, "South Georgia and the South Sandwich Islands"},
        {0, "Unknown"},
        {999, "Unknown"},
        {1001, "Unknown"},
        {7000, "Unknown"},
        {-1000, "Unknown"},
        {65535, "Unknown"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CountryName(c.code), c.name) << c.code;
    EXPECT_EQ(CountryTable().size(), 267u);
    EXPECT_EQ(CountryTable().front().Code, 1000);
    EXPECT_EQ(CountryTable().back().Code, 6000);
    for (const TCountry& c : CountryTable())
        EXPECT_LT(c.Name.size(), WeblistColumnSizes[wcCountry]) << c.Code;
}

// Area 0 contains every code; otherwise a code lies inside its own region and continent: 4428 is
// in 4000, 4400 and 4428 but not in 4300 or 4426, and 9999 counts under 9000.
TEST(Countries, codes_fall_under_their_region_and_continent) {
    struct Case {
        int code, area;
        bool inside;
    } cases[] = {
        {4428, 0, true},     {4428, 4000, true},  {4428, 4400, true},  {4428, 4428, true},
        {4428, 4300, false}, {4428, 3000, false}, {4428, 4426, false}, {4400, 4000, true},
        {4000, 4400, false}, {9999, 9000, true},  {1149, 1100, true},  {1200, 1100, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CountryInArea(c.code, c.area), c.inside) << c.code << " in " << c.area;
}

// ---- Reply parser ----

const Bytes GoodReply = Concat({RawEntry(0, 3, 16, 4428, 0x7F000001, 8767, std::string("Lobby\0", 6), 6),
                                RawEntry(wsfPassword, 1, 8, 3119, 0xC0000201, 9000, "Tea", 4),
                                {0}});

TEST(WeblistReply, complete_reply_in_any_split_gives_the_same_list) {
    // Every split point, including an empty first or second part, must give the same list, so the
    // parser keeps partial entries between Feed calls.
    for (std::size_t split = 0; split <= GoodReply.size(); ++split) {
        TWeblistReplyParser parser;
        parser.Feed(ByteSpan(GoodReply).first(split));
        EXPECT_EQ(parser.Feed(ByteSpan(GoodReply).subspan(split)), wrsComplete) << split;
        // The list can be taken only after the closing zero length has been read.
        auto list = parser.TakeList();
        ASSERT_TRUE(list) << split;
        EXPECT_EQ(Names(*list), (std::vector<std::string>{"Lobby", "Tea"}));
        EXPECT_EQ((*list)[0].Address(), "127.0.0.1:8767");
        EXPECT_EQ((*list)[1].Column(wcCountry), "China");
        EXPECT_TRUE((*list)[1].PasswordProtected());
    }
    // Feeding one byte at a time is the finest split possible and must still end complete with two
    // entries.
    TWeblistReplyParser bytewise;
    for (std::uint8_t b : GoodReply)
        bytewise.Feed(ByteSpan(&b, 1));
    EXPECT_EQ(bytewise.State(), wrsComplete);
    EXPECT_EQ(bytewise.Count(), 2u);
}

TEST(WeblistReply, empty_list_and_bytes_after_the_end) {
    TWeblistReplyParser parser;
    // A leading zero length is an empty list, and the bytes after it are ignored rather than
    // treated as an error.
    const Bytes reply = {0, 20, 1, 2, 3};
    EXPECT_EQ(parser.Feed(reply), wrsComplete);
    auto list = parser.TakeList();
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->Empty());
}

TEST(WeblistReply, last_name_byte_is_taken_as_the_end) {
    // The name part "Tea!" has no zero: its last byte is dropped, not read past.
    TWeblistReplyParser parser;
    EXPECT_EQ(parser.Feed(Concat({RawEntry(0, 0, 0, 0, 0, 0, "Tea!", 4), {0}})), wrsComplete);
    auto list = parser.TakeList();
    ASSERT_TRUE(list);
    EXPECT_EQ(Names(*list), (std::vector<std::string>{"Tea"}));
}

TEST(WeblistReply, bad_length_byte_fails_and_drops_what_was_read) {
    // Length bytes outside 15 to 45 are refused even after a good entry, and that entry is
    // dropped; 15 and 45, a one-byte name and the 31-byte maximum, are accepted below.
    for (std::uint8_t length : {1, 14, 46, 127, 128, 200, 255}) {
        TWeblistReplyParser parser;
        const Bytes reply = Concat({RawEntry(0, 1, 2, 4428, 1, 2, "ok", 3), {length}, Bytes(60, 0)});
        EXPECT_EQ(parser.Feed(reply), wrsBadLength) << int{length};
        EXPECT_EQ(parser.TakeList(), nullptr);
    }
    for (std::uint8_t length : {15, 45}) {
        TWeblistReplyParser parser;
        // length - 14u is the name part: 1 byte for 15, 31 bytes for 45.
        const Bytes reply = Concat({RawEntry(0, 1, 2, 4428, 1, 2, "ok", length - 14u), {0}});
        EXPECT_EQ(parser.Feed(reply), wrsComplete) << int{length};
    }
}

TEST(WeblistReply, truncated_reply_is_not_a_list) {
    // Cuts at the start, inside the numbers, inside the first name and just before the closing
    // zero all leave the parser reading, with no list.
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{10}, std::size_t{19}, GoodReply.size() - 1}) {
        TWeblistReplyParser parser;
        EXPECT_EQ(parser.Feed(ByteSpan(GoodReply).first(cut)), wrsReading) << cut;
        EXPECT_EQ(parser.TakeList(), nullptr) << cut;
    }
    TWeblistReplyParser inside;
    // After five bytes the parser is within the first entry's 14 number bytes.
    inside.Feed(ByteSpan(GoodReply).first(5));
    EXPECT_TRUE(inside.InsideEntry());
}

// ---- Sorting ----

TEST(WeblistSort, by_columns_left_to_right_without_case_and_name_decoration) {
    // Entries differ only in name and player counts, so other columns never decide the order.
    auto entry = [](std::string name, std::uint16_t players, std::uint16_t max) {
        return MakeWeblistEntry({0, players, max, 4428, 0x7F000001, 8767, std::move(name)});
    };
    TWeblistList list;
    for (auto e : {entry("Zulu", 1, 2), entry("~~~", 3, 16), entry("beta", 12, 32), entry("[NL] Alpha", 5, 8),
                   entry("Yak", 0, 4), entry("ALPHA", 40, 50)})
        list.Add(std::move(e));

    // Names compare without regard to case, so ALPHA comes before beta, and the bracketed tag does
    // not push "[NL] Alpha" to the end.
    list.Sort();
    EXPECT_EQ(Names(list), (std::vector<std::string>{"ALPHA", "beta", "[NL] Alpha", "Yak", "~~~", "Zulu"}));

    // The players text is right-aligned, so ordering it as text gives 0/4, 1/2, 3/16, 5/8, 12/32
    // and 40/50, as the numbers would.
    TWeblistColumnOrder playersFirst{wcPlayers, wcName, wcType, wcPassword, wcCountry, wcAddress};
    list.Sort(playersFirst);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"Yak", "Zulu", "~~~", "[NL] Alpha", "beta", "ALPHA"}));
}

// ---- The directory stand-in's side ----

server::TDirectoryServers SampleServers() {
    // Each line holds an address with optional port, a country code, online/max, comma-separated
    // flags or "-", and the rest of the line as the name, spaces included.
    std::string error;
    auto servers = server::ParseDirectoryServers("127.0.0.1:8767   4428  0/64   dedicated          Local Lobby\n"
                                                 "192.0.2.10       4259  12/32  public             Tea Room\n"
                                                 "192.0.2.11:9000  3119  3/16   dedicated,password 语音大厅\n"
                                                 "192.0.2.12:9001  2457  50/50  -                  Full house\n"
                                                 "192.0.2.13:9002  4426  8/8    password           lobby two\n",
                                                 error);
    // A parse failure shows the error text and yields an empty list, so the later tests fail on
    // content.
    EXPECT_TRUE(servers) << error;
    return servers.value_or(server::TDirectoryServers{});
}

TEST(DirectoryServerFilter, applies_every_filter_of_the_request) {
    // At least 8 counts online players (12, 50, 8), while at most 16 compares the maximum (16, 8);
    // full means online equals max; public is any non-dedicated entry; name matching ignores ASCII
    // case and handles multi-byte text; unknown mode values filter nothing.
    struct Case {
        const char* what;
        TWeblistFilter filter;
        std::vector<std::string> names;
    } cases[] = {
        {"all", {}, {"Local Lobby", "Tea Room", "语音大厅", "Full house", "lobby two"}},
        {"continent Europe", {.Country = 4000}, {"Local Lobby", "Tea Room", "lobby two"}},
        {"region Western Europe", {.Country = 4400}, {"Local Lobby", "lobby two"}},
        {"country Germany", {.Country = 4428}, {"Local Lobby"}},
        {"with password", {.PasswordFilter = wpfWithPassword}, {"语音大厅", "lobby two"}},
        {"without password", {.PasswordFilter = wpfWithoutPassword}, {"Local Lobby", "Tea Room", "Full house"}},
        {"empty", {.PlayerFilter = wplEmpty}, {"Local Lobby"}},
        {"at least 8 players", {.PlayerFilter = wplAtLeast, .PlayerCount = 8}, {"Tea Room", "Full house", "lobby two"}},
        {"at most 16 maximum", {.PlayerFilter = wplAtMost, .PlayerCount = 16}, {"语音大厅", "lobby two"}},
        {"full", {.PlayerFilter = wplFull}, {"Full house", "lobby two"}},
        {"dedicated", {.TypeFilter = wtfDedicated}, {"Local Lobby", "语音大厅"}},
        {"public", {.TypeFilter = wtfPublic}, {"Tea Room", "Full house", "lobby two"}},
        {"name contains", {.NameFilter = wnfContains, .NameText = "LOBBY"}, {"Local Lobby", "lobby two"}},
        {"name starts with", {.NameFilter = wnfStartsWith, .NameText = "lobby"}, {"lobby two"}},
        {"non-ASCII name", {.NameFilter = wnfContains, .NameText = "大厅"}, {"语音大厅"}},
        {"filters combine",
         {.Country = 4000, .PasswordFilter = wpfWithPassword, .PlayerFilter = wplFull},
         {"lobby two"}},
        {"unknown filter values pass all",
         {.PasswordFilter = 9, .PlayerFilter = 9, .TypeFilter = 9, .NameFilter = 9},
         {"Local Lobby", "Tea Room", "语音大厅", "Full house", "lobby two"}},
    };
    const server::TDirectoryServers servers = SampleServers();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Through the reply bytes and the client's parser, as the list page will see it.
        TWeblistReplyParser parser;
        // The reply must hold only matching servers, in file order, and end so that the parser
        // reports it complete.
        EXPECT_EQ(parser.Feed(server::BuildWeblistReply(servers, c.filter)), wrsComplete);
        auto list = parser.TakeList();
        ASSERT_TRUE(list);
        EXPECT_EQ(Names(*list), c.names);
    }
}

TEST(DirectoryServerList, file_lines_read_and_written_back) {
    const server::TDirectoryServers servers = SampleServers();
    ASSERT_EQ(servers.size(), 5u);
    EXPECT_EQ(servers[1], (TWeblistServer{0, 12, 32, 4259, 0xC000020A, 8767, "Tea Room"}));
    EXPECT_EQ(servers[2], (TWeblistServer{wsfPassword | wsfDedicated, 3, 16, 3119, 0xC000020B, 9000, "语音大厅"}));
    std::string error;
    // Formatting and parsing again must give the same records, both for the sample and for the
    // built-in default list.
    EXPECT_EQ(server::ParseDirectoryServers(server::FormatDirectoryServers(servers), error), servers) << error;
    EXPECT_FALSE(server::DefaultDirectoryServers().empty());
    EXPECT_EQ(server::ParseDirectoryServers(server::FormatDirectoryServers(server::DefaultDirectoryServers()), error),
              server::DefaultDirectoryServers());
}

TEST(DirectoryServerList, bad_lines_are_refused_with_their_number) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"# comment\n\n1.2.3.4 4428 1/2 -\n", "line 3: want ADDRESS[:PORT] COUNTRY PLAYERS/MAX FLAGS NAME"},
        {"host.example 4428 1/2 - Name\n", "line 1: bad IPv4 address host.example"},
        {"1.2.3.4:0 4428 1/2 - Name\n", "line 1: bad port in 1.2.3.4:0"},
        {"1.2.3.4:70000 4428 1/2 - Name\n", "line 1: bad port in 1.2.3.4:70000"},
        {"1.2.3.4 Germany 1/2 - Name\n", "line 1: bad country code Germany"},
        {"1.2.3.4 4428 12 - Name\n", "line 1: bad players 12 (want ONLINE/MAX)"},
        {"1.2.3.4 4428 1/2 secret Name\n", "line 1: unknown flag secret (want password, dedicated, public or -)"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(server::ParseDirectoryServers(c.text, error)) << c.text;
        EXPECT_EQ(error, c.error);
    }
}

} // namespace
} // namespace qb
