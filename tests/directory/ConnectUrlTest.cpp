/*
 * Checks the text form of a connect record: ParseConnectUrl turns a URL-like string into a
 * TConnectInfo, given a default nickname, and FormatConnectUrl writes a record back as text.
 * ExpectParsed compares every text field against a TUrlCase. It also checks the rules parsing
 * keeps for any input: Label is empty, Anonymous holds exactly when LoginName is empty, and
 * ServerMayAssignNickname and AutoReconnect are both set. Further tests cover percent decoding,
 * cutting to field capacities, format-then-parse round trips, and CommandLineAddress.
 */
#include "directory/ConnectUrl.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace qb {
namespace {

// Passed as the default nickname: a missing nickname key or an empty first nickname value both
// give this text.
constexpr std::string_view Guest = "Guest";

std::string Repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Fields left out of a brace initializer stay empty, so short table rows name only the address and
// nickname they care about.
struct TUrlCase {
    std::string Text;
    std::string Address;
    std::string Nickname;
    std::string LoginName = "";
    std::string Password = "";
    std::string Channel = "";
    std::string SubChannel = "";
    std::string ChannelPassword = "";
};

void ExpectParsed(const TUrlCase& c) {
    SCOPED_TRACE(c.Text);
    TConnectInfo info = ParseConnectUrl(c.Text, Guest);
    EXPECT_EQ(info.Label, "");
    EXPECT_EQ(info.Address, c.Address);
    EXPECT_EQ(info.Nickname, c.Nickname);
    EXPECT_EQ(info.LoginName, c.LoginName);
    EXPECT_EQ(info.Password, c.Password);
    EXPECT_EQ(info.Channel, c.Channel);
    EXPECT_EQ(info.SubChannel, c.SubChannel);
    EXPECT_EQ(info.ChannelPassword, c.ChannelPassword);
    // Anonymous is not taken from any URL key; it follows only from whether a login name was
    // given.
    EXPECT_EQ(info.Anonymous, c.LoginName.empty());
    EXPECT_TRUE(info.ServerMayAssignNickname);
    EXPECT_TRUE(info.AutoReconnect);
}

TEST(ConnectUrl, scheme_address_and_query_start) {
    // The scheme prefix is removed once, only at the very start and in any letter case; the
    // address ends at the first "/" or "?", and what follows is read as "?"-separated parameters.
    const TUrlCase cases[] = {
        {"quillback://10.0.0.1:8767?nickname=Bob?channel=Lobby", "10.0.0.1:8767", "Bob", "", "", "Lobby"},
        {"QUILLBACK://10.0.0.1/nickname=Bob", "10.0.0.1", "Bob"},
        {"QuillBack://host", "host", "Guest"},
        {"10.0.0.1", "10.0.0.1", "Guest"},
        {"quillback://", "", "Guest"},
        {"", "", "Guest"},
        {"host:8767/", "host:8767", "Guest"},
        {"host:8767/?nickname=Bob", "host:8767", "Bob"},          // "/" and "?" both open parameters
        {"host/x?nickname=Bob", "host", "Bob"},                   // "/" before "?" starts the query
        {"host?nickname=a/b", "host", "a/b"},                     // "/" after "?" is part of a value
        {"quillback:/host/nickname=Bob", "quillback:", "Guest"},  // no prefix; only the first "/" opens
        {"xquillback://host?nickname=Bob", "xquillback:", "Bob"}, // prefix only at the start
        {"quillback://quillback://h", "quillback:", "Guest"},     // removed once
        {"%41:1?nickname=%41", "%41:1", "A"},                     // the address is not decoded
    };
    for (const auto& c : cases)
        ExpectParsed(c);
}

TEST(ConnectUrl, keys_need_a_question_mark_and_the_first_occurrence_counts) {
    // Key names ignore case and must be followed directly by "="; only the first occurrence of a
    // key is used, even when empty; "&" is no separator, and a value runs to the next "?", so it
    // may contain "=".
    const TUrlCase cases[] = {
        {"h?NICKNAME=Bob?LoginName=Al?pAsSwOrD=PW", "h", "Bob", "Al", "PW"},
        {"h?subchannel=Sub?channelpassword=cpw", "h", "Guest", "", "", "", "Sub", "cpw"},
        {"h?channelpassword=cpw?subchannel=Sub?channel=Main?password=pw", "h", "Guest", "", "pw", "Main", "Sub", "cpw"},
        {"h?nickname=First?NickName=Second", "h", "First"},
        {"h?nickname=?nickname=Later", "h", "Guest"}, // the first one is empty and still counts
        {"h?nickname=Bob&channel=Lobby", "h", "Bob&channel=Lobby"},
        {"h?nickname", "h", "Guest"},
        {"h?nickname =Bob", "h", "Guest"},
        {"h?xnickname=Bob?nicknamex=Al", "h", "Guest"},
        {"h?channel=Lobby=x", "h", "Guest", "", "", "Lobby=x"},
        {"h?loginname=?password=server", "h", "Guest", "", "server"}, // empty login: anonymous
        {"h?loginname=alice", "h", "Guest", "alice"},
        {"h?unknown=1?nickname=MixedCase", "h", "MixedCase"},
    };
    for (const auto& c : cases)
        ExpectParsed(c);
}

TEST(ConnectUrl, values_are_percent_decoded) {
    struct Case {
        const char* Encoded;
        std::string Decoded;
    };
    // Malformed escapes stay literal: a lone %, one hex digit, or a non-hex digit; hex may be
    // either case, and %25 gives a % that is not decoded again.
    const Case cases[] = {
        {"A%20B%zz", "A B%zz"}, {"a+b", "a+b"},   {"%", "%"},
        {"x%4", "x%4"},         {"%4g", "%4g"},   {"%%41", "%A"},
        {"%2541", "%41"}, // decoded once only
        {"%c3%A9", "\xC3\xA9"}, {"%3F%2f", "?/"}, {"a%00b", std::string("a\0b", 3)},
        // Escapes that are no UTF-8 were made from the peers' code page (GBK here); what is no text there
        // either reads as U+FFFD, so no stray byte enters the program.
        {"%B4%F3%CC%FC", "大厅"}, {"%E5%A4%A7%E5%8E%85", "大厅"}, {"%FF", "\uFFFD"}, {"a%B4", "a\uFFFD"},
    };
    for (const auto& c : cases) {
        // Each encoded value becomes the channel of a full URL with a fixed nickname, so decoding
        // is checked in context.
        std::string text = std::string("h?channel=") + c.Encoded + "?nickname=N";
        ExpectParsed({text, "h", "N", "", "", c.Decoded});
    }
}

TEST(ConnectUrl, texts_are_cut_to_their_capacity) {
    const std::string ni = "\xE4\xBD\xA0";
    // Cutting happens after decoding: 300 address bytes become 255, 40 decoded "A" become 29, and
    // 15 decoded ni become 14 under the two-bytes-each count.
    TConnectInfo info = ParseConnectUrl("quillback://" + Repeat("a", 300) + "?nickname=" + Repeat("%41", 40) +
                                            "?channel=" + Repeat("%E4%BD%A0", 15) + "?password=" + Repeat("p", 29),
                                        Guest);
    EXPECT_EQ(info.Address, Repeat("a", 255));
    EXPECT_EQ(info.Nickname, Repeat("A", 29));
    EXPECT_EQ(info.Channel, Repeat(ni, 14)); // 28 bytes in GBK (C4 E3 each): a 15th would not fit whole
    EXPECT_EQ(info.Password, Repeat("p", 29));

    // The default nickname is cut to capacity too, and an empty default with an empty value gives
    // an empty nickname.
    EXPECT_EQ(ParseConnectUrl("h", Repeat("g", 40)).Nickname, Repeat("g", 29));
    EXPECT_EQ(ParseConnectUrl("h?nickname=", "").Nickname, "");
}

TEST(ConnectUrl, format_writes_lower_case_keys_and_encoded_values) {
    TConnectInfo info;
    info.Address = "h:1";
    info.Nickname = "A B?";
    info.Channel = "50%/x";
    // Keys are written in lower case in a fixed order, and empty fields are left out; space, ?, %
    // and / inside values become upper-case hex escapes.
    EXPECT_EQ(FormatConnectUrl(info), "quillback://h:1?nickname=A%20B%3F?channel=50%25%2Fx");

    TConnectInfo all;
    all.Address = "host";
    all.Nickname = "n";
    all.LoginName = "l";
    all.Password = "p";
    all.Channel = "c";
    all.SubChannel = "s";
    all.ChannelPassword = "cp";
    EXPECT_EQ(FormatConnectUrl(all),
              "quillback://host?nickname=n?loginname=l?password=p?channel=c?subchannel=s?channelpassword=cp");
    EXPECT_EQ(FormatConnectUrl(TConnectInfo{}), "quillback://");
}

TEST(ConnectUrl, format_then_parse_gives_the_same_values) {
    // The values mix characters the URL syntax uses (?, %, /, =, #) with spaces, controls, a zero
    // byte and non-ASCII text; the last one is 9*2+2=20 stored bytes, so no value is cut and the
    // comparison is exact.
    const std::string odd[] = {
        "?",
        "%",
        "/",
        "%41",
        "a+b",
        "x&y=z",
        " lead and trail ",
        "tab\there",
        "line\r\n",
        "\x7F\x01",
        "\xC3\xA9t\xC3\xA9",
        "频道一",
        "=",
        "?nickname=Evil",
        "#frag",
        "'\"\\",
        std::string("zero\0byte", 9),
        Repeat("%", 29),
        Repeat("\xE4\xBD\xA0", 9) + "xy",
    };
    for (const auto& value : odd) {
        SCOPED_TRACE(value);
        TConnectInfo info;
        info.Address = "[::1]:8767";
        info.Nickname = value;
        info.LoginName = value;
        info.Password = value;
        info.Channel = value;
        info.SubChannel = value;
        info.ChannelPassword = value;
        std::string url = FormatConnectUrl(info);
        // Printable ASCII only, so the URL survives a command line, a browser and a remote command.
        for (char ch : url)
            ASSERT_TRUE(ch > ' ' && ch < 0x7F) << url;

        TConnectInfo back = ParseConnectUrl(url, Guest);
        // The flags are set to what parsing must produce with a non-empty login, so the whole
        // record can be compared.
        info.Anonymous = false;
        info.ServerMayAssignNickname = true;
        info.AutoReconnect = true;
        EXPECT_EQ(back, info);
    }

    // Flags and label follow from the parse rules, not from the record.
    TConnectInfo anonymous;
    anonymous.Label = "Bookmark";
    anonymous.Address = "h";
    anonymous.Password = "server";
    // The URL carries no label, so Label comes back empty; the missing nickname becomes the
    // default, and the missing login makes the result anonymous.
    TConnectInfo back = ParseConnectUrl(FormatConnectUrl(anonymous), Guest);
    EXPECT_EQ(back.Label, "");
    EXPECT_EQ(back.Nickname, Guest);
    EXPECT_EQ(back.Password, "server");
    EXPECT_TRUE(back.Anonymous);
}

TEST(CommandLine, address_after_leading_options) {
    struct Case {
        std::vector<std::string> Params;
        std::string Address;
    };
    // Leading parameters that start with "-" are skipped, a bare "-" included; from the first
    // other parameter on, all are joined with single spaces, later options too; an empty parameter
    // ends the options, hence " h".
    const Case cases[] = {
        {{"-debug", "10.0.0.1:9000", "extra"}, "10.0.0.1:9000 extra"},
        {{}, ""},
        {{"-debug"}, ""},
        {{"-a", "-b"}, ""},
        {{"quillback://h?nickname=Bob"}, "quillback://h?nickname=Bob"},
        {{"host", "-x"}, "host -x"},
        {{"-a", "host", "-b", "y"}, "host -b y"},
        {{"-", "h"}, "h"},
        {{"", "h"}, " h"}, // an empty parameter is no option
        {{"a b", "c"}, "a b c"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CommandLineAddress(c.Params), c.Address) << c.Address;

    // With argc 4, the parameters after the first give "host:9000 -x"; with argc 1, the result is
    // empty.
    const char* argv[] = {"-program", "-debug", "host:9000", "-x", nullptr};
    EXPECT_EQ(CommandLineAddress(4, argv), "host:9000 -x");
    EXPECT_EQ(CommandLineAddress(1, argv), "");
}

} // namespace
} // namespace qb
