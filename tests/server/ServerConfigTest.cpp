/*
 * Tests parsing, validating and formatting of the server configuration, saving and loading of the
 * server state file, password hashing and the built-in default configuration. Parse tests feed
 * text through the Parse wrapper, then check either the resulting TServerConfig fields or an error
 * string that must begin with "file:line: " and contain a given fragment. File tests use a fixture
 * that gives each test its own temporary folder, writes and reads files there and removes the
 * folder afterwards. Format tests render a configuration, parse the text back, compare field by
 * field with ExpectSameConfig and require that a second rendering is byte-identical. SetOf and
 * Members turn permission ranges into sorted number lists, so a failure prints a readable list.
 */
#include "server/ServerConfig.h"

#include "server/PasswordHash.h"
#include "server/ServerState.h"
#include "state/Flags.h"
#include "tests/support/CodePageScope.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qb::server {
namespace {

namespace fs = std::filesystem;

// A stand-in hash for parsing tests: the parser checks the encoding's form, not the hash itself.
const std::string SampleHash = "$argon2id$v=19$m=65536,t=2,p=1$c2FsdHNhbHRzYWx0$aGFzaGhhc2hoYXNoaGFzaA";

// Calls ParseServerConfig with the file name moved to the end so tests can omit it. The default
// "test.conf" is the prefix the error-case test expects at the start of each message.
std::optional<TServerConfig> Parse(std::string_view text, std::string& error, std::string_view fileName = "test.conf") {
    return ParseServerConfig(text, fileName, error);
}

// Includes every number of each inclusive range: {{8, 10}, {63, 63}} yields 8, 9, 10 and 63. A
// pair whose first is above its last adds nothing, because the inner loop never runs.
TPermissionSet SetOf(std::initializer_list<std::pair<int, int>> ranges) {
    TPermissionSet set;
    for (auto [first, last] : ranges)
        for (int n = first; n <= last; ++n)
            set.Include(n);
    return set;
}

// Probes 0 through 99 in ascending order, so two sets compare equal exactly when their vectors do,
// and gtest prints both lists on a mismatch. Members at 100 or above would not show up, but the
// permission numbers in these tests stop at 87.
std::vector<int> Members(const TPermissionSet& set) {
    std::vector<int> out;
    for (int n = 0; n < 100; ++n)
        if (set.Has(n)) out.push_back(n);
    return out;
}

// Used both for parsed configurations and for channels read back from a state file, so it compares
// only the channel fields that both paths fill.
void ExpectSameChannel(const TChannelConfig& expected, const TChannelConfig& actual) {
    // The trace names the expected channel, so a failure inside a loop over channels says which
    // one differed.
    SCOPED_TRACE("channel " + expected.Name);
    EXPECT_EQ(expected.Name, actual.Name);
    EXPECT_EQ(expected.Topic, actual.Topic);
    EXPECT_EQ(expected.Description, actual.Description);
    EXPECT_EQ(expected.Flags, actual.Flags);
    EXPECT_EQ(expected.Codec, actual.Codec);
    EXPECT_EQ(expected.Parent, actual.Parent);
    EXPECT_EQ(expected.Order, actual.Order);
    EXPECT_EQ(expected.MaxUsers, actual.MaxUsers);
    EXPECT_EQ(expected.Password, actual.Password);
}

// Field by field, so that a failure names the field; operator== then covers anything added later.
void ExpectSameConfig(const TServerConfig& expected, const TServerConfig& actual) {
    EXPECT_EQ(expected.Name, actual.Name);
    EXPECT_EQ(expected.WelcomeText, actual.WelcomeText);
    EXPECT_EQ(expected.Platform, actual.Platform);
    EXPECT_EQ(expected.Version, actual.Version);
    EXPECT_EQ(expected.ListenHost, actual.ListenHost);
    EXPECT_EQ(expected.ListenPort, actual.ListenPort);
    EXPECT_EQ(expected.ServerPassword, actual.ServerPassword);
    EXPECT_EQ(expected.AllowAnonymous, actual.AllowAnonymous);
    EXPECT_EQ(expected.MaxPlayers, actual.MaxPlayers);
    EXPECT_EQ(expected.ServerType, actual.ServerType);
    EXPECT_EQ(expected.AllowedCodecs, actual.AllowedCodecs);
    EXPECT_EQ(expected.HosterGfxUrl, actual.HosterGfxUrl);
    EXPECT_EQ(expected.HosterLink, actual.HosterLink);
    EXPECT_EQ(expected.MinClientMajor, actual.MinClientMajor);
    EXPECT_EQ(expected.StateFile, actual.StateFile);
    // An ASSERT rather than an EXPECT, so the helper returns before the indexed loop reads past
    // the end of a shorter vector; the same holds for the accounts below.
    ASSERT_EQ(expected.Channels.size(), actual.Channels.size());
    for (std::size_t i = 0; i < expected.Channels.size(); ++i)
        ExpectSameChannel(expected.Channels[i], actual.Channels[i]);
    ASSERT_EQ(expected.Accounts.size(), actual.Accounts.size());
    for (std::size_t i = 0; i < expected.Accounts.size(); ++i) {
        EXPECT_EQ(expected.Accounts[i].LoginName, actual.Accounts[i].LoginName);
        EXPECT_EQ(expected.Accounts[i].PasswordHash, actual.Accounts[i].PasswordHash);
        EXPECT_EQ(expected.Accounts[i].ServerAdmin, actual.Accounts[i].ServerAdmin);
    }
    // Loops over the indices of expected's role array, which is the same type in both
    // configurations. It compares through Members because the output then shows the numbers that
    // differ.
    for (std::size_t role = 0; role < expected.RolePermissions.size(); ++role)
        EXPECT_EQ(Members(expected.RolePermissions[role]), Members(actual.RolePermissions[role])) << "role " << role;
    // Checked last. It fails only if the configurations differ in a field that the checks above do
    // not list.
    EXPECT_TRUE(expected == actual);
}

// Returns a pointer into config.Channels for the first exact, case-sensitive name match, or
// nullptr. The pointer stays valid only while that vector is not changed.
const TChannelConfig* FindChannel(const TServerConfig& config, std::string_view name) {
    for (const TChannelConfig& ch : config.Channels)
        if (ch.Name == name) return &ch;
    return nullptr;
}

// ---- parsing a complete file

const std::string FullExample = R"(# A complete configuration
; with both comment styles

[server]
name = Example Server
welcome = "  Hello!\nSecond line\t(tab) "
platform = Debian
version = 2.0.16.65535
listen = [::1]:9100
password = s#cr;t=1
anonymous = no
max_players = 250
type = public, commercial
codecs = 0-3,5-12
hoster_gfx_url = http://example.org/banner.png
hoster_link = http://example.org/#top
min_client_major = 3
state_file = data/state.txt

[permissions]
server_admin = 0-87
channel_admin = 33-47,73-79
channel_operator = 40
voiced = none
registered = 8-10, 63
anonymous = 73

[channel Sub]
parent = main hall
topic = Below
order = 5

[channel Main Hall]
topic = The big room
description = Line 1\nLine 2 with \\ backslash and "quotes"
flags = hierarchical, moderated, default
codec = 12
order = 64000
max_players = 32000

[channel Locked]
password = open sesame
codec = 0
flags = unregistered

[account alice]
password_hash = )" + SampleHash +
                                R"(
server_admin = yes

[ACCOUNT bob]
Password_Hash = )" + SampleHash +
                                R"(
)";

// Parses the complete example twice, once as written and once with every LF turned into CRLF and a
// byte order mark in front, and expects the same values both times. Line endings and the mark must
// therefore never leak into values, for example a trailing CR in "Debian".
TEST(ServerConfigParse, ReadsEveryFieldOfACompleteFile) {
    struct TVariant {
        const char* Name;
        std::string Text;
    };
    // Copies FullExample character by character and replaces each '\n' with "\r\n", including the
    // final one and those in the raw text.
    std::string crlf;
    for (char c : FullExample)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const TVariant variants[] = {{"plain", FullExample}, {"crlf with byte order mark", "\xEF\xBB\xBF" + crlf}};

    for (const TVariant& v : variants) {
        SCOPED_TRACE(v.Name);
        std::string error;
        // An absolute configuration path, so that the relative state_file "data/state.txt"
        // resolves to "/srv/qb/data/state.txt", as the check further down expects.
        auto c = Parse(v.Text, error, "/srv/qb/server.conf");
        ASSERT_TRUE(c) << error;
        EXPECT_TRUE(error.empty());
        EXPECT_EQ("Example Server", c->Name);
        // The quoted value keeps its leading and trailing spaces, and the \n and \t escapes inside
        // it become real newline and tab bytes.
        EXPECT_EQ("  Hello!\nSecond line\t(tab) ", c->WelcomeText);
        EXPECT_EQ("Debian", c->Platform);
        EXPECT_EQ((std::array<std::uint16_t, 4>{2, 0, 16, 65535}), c->Version);
        // "[::1]:9100" loses its brackets in the host, and the port after the closing bracket is
        // parsed separately.
        EXPECT_EQ("::1", c->ListenHost);
        EXPECT_EQ(9100, c->ListenPort);
        // The unquoted value "s#cr;t=1" shows three rules: # and ; inside a value do not start a
        // comment, and only the first '=' on a line separates key from value.
        EXPECT_EQ("s#cr;t=1", c->ServerPassword);
        EXPECT_FALSE(c->AllowAnonymous);
        EXPECT_EQ(250u, c->MaxPlayers);
        EXPECT_EQ(stPublic | stCommercial, c->ServerType);
        // "0-3,5-12" sets bits 0 to 12 except bit 4. That is 0x1FFF minus 0x10, giving 0x1FEF.
        EXPECT_EQ(0x1FEFu, c->AllowedCodecs);
        EXPECT_EQ("http://example.org/banner.png", c->HosterGfxUrl);
        EXPECT_EQ("http://example.org/#top", c->HosterLink);
        EXPECT_EQ(3, c->MinClientMajor);
        EXPECT_EQ(fs::path("/srv/qb/data/state.txt"), c->StateFile);

        EXPECT_EQ(Members(SetOf({{0, 87}})), Members(c->RolePermissions[prServerAdmin]));
        EXPECT_EQ(Members(SetOf({{33, 47}, {73, 79}})), Members(c->RolePermissions[prChannelAdmin]));
        EXPECT_EQ(std::vector<int>{40}, Members(c->RolePermissions[prChannelOperator]));
        // The word "none" yields an empty set rather than an error.
        EXPECT_TRUE(c->RolePermissions[prVoiced].Empty());
        // A space after the comma in "8-10, 63" is accepted.
        EXPECT_EQ((std::vector<int>{8, 9, 10, 63}), Members(c->RolePermissions[prRegistered]));
        EXPECT_EQ(std::vector<int>{73}, Members(c->RolePermissions[prAnonymous]));

        // Channels keep file order, so Sub comes first even though its parent is defined after it.
        ASSERT_EQ(3u, c->Channels.size());
        const TChannelConfig& sub = c->Channels[0];
        EXPECT_EQ("Sub", sub.Name);
        EXPECT_EQ("Main Hall", sub.Parent) << "a parent defined later, named without case, gets its own spelling";
        EXPECT_EQ("Below", sub.Topic);
        EXPECT_EQ(5, sub.Order);
        EXPECT_EQ(5, sub.Codec) << "codec defaults to 5";
        EXPECT_EQ(0, sub.Flags);

        const TChannelConfig& main = c->Channels[1];
        EXPECT_EQ("Main Hall", main.Name);
        EXPECT_EQ("", main.Parent);
        EXPECT_EQ("The big room", main.Topic);
        EXPECT_EQ("Line 1\nLine 2 with \\ backslash and \"quotes\"", main.Description);
        // A comma-separated flag list ORs the named flags together.
        EXPECT_EQ(cfHierarchical | cfModerated | cfDefault, main.Flags);
        EXPECT_EQ(12, main.Codec);
        EXPECT_EQ(64000, main.Order);
        EXPECT_EQ(32000, main.MaxUsers);

        const TChannelConfig& locked = c->Channels[2];
        EXPECT_EQ("open sesame", locked.Password);
        EXPECT_EQ(cfUnregistered | cfPassword, locked.Flags) << "a password brings the password flag";
        EXPECT_EQ(0, locked.Codec);

        // The header "[ACCOUNT bob]" and the key "Password_Hash" are matched regardless of case.
        // Bob's entry has no server_admin line, so that field stays false.
        ASSERT_EQ(2u, c->Accounts.size());
        EXPECT_EQ("alice", c->Accounts[0].LoginName);
        EXPECT_EQ(SampleHash, c->Accounts[0].PasswordHash);
        EXPECT_TRUE(c->Accounts[0].ServerAdmin);
        EXPECT_EQ("bob", c->Accounts[1].LoginName);
        EXPECT_FALSE(c->Accounts[1].ServerAdmin);
    }
}

// A file holding only one channel section is valid. Every other value must equal a
// default-constructed TServerConfig.
TEST(ServerConfigParse, OmittedKeysKeepTheBuiltInValues) {
    std::string error;
    auto c = Parse("[channel Only]\n", error);
    ASSERT_TRUE(c) << error;
    TServerConfig plain;
    EXPECT_EQ(plain.Name, c->Name);
    EXPECT_EQ(plain.ListenHost, c->ListenHost);
    EXPECT_EQ(plain.ListenPort, c->ListenPort);
    EXPECT_EQ(plain.MaxPlayers, c->MaxPlayers);
    EXPECT_EQ(plain.AllowedCodecs, c->AllowedCodecs);
    EXPECT_EQ((std::array<std::uint16_t, 4>{2, 0, 24, 1}), c->Version);
    EXPECT_TRUE(c->StateFile.empty());
    EXPECT_TRUE(c->Accounts.empty());
    // Roles not named in the file keep the built-in sets.
    EXPECT_EQ(Members(SetOf({{0, 87}})), Members(c->RolePermissions[prServerAdmin]));
    EXPECT_EQ((std::vector<int>{73, 74, 76}), Members(c->RolePermissions[prVoiced]));
    EXPECT_EQ((std::vector<int>{33, 35, 37, 73, 74, 76}), Members(c->RolePermissions[prAnonymous]));
}

// Child is defined first but is a sub-channel, so Top, as the first top-level channel, receives
// cfDefault.
TEST(ServerConfigParse, FirstTopLevelChannelBecomesDefaultWhenNoneIsFlagged) {
    std::string error;
    auto c = Parse("[channel Child]\nparent = Top\n[channel Top]\n[channel Other]\n", error);
    ASSERT_TRUE(c) << error;
    ASSERT_EQ(3u, c->Channels.size());
    EXPECT_EQ(0, c->Channels[0].Flags & cfDefault) << "a sub-channel is never the default";
    EXPECT_EQ(cfDefault, c->Channels[1].Flags & cfDefault);
    EXPECT_EQ(0, c->Channels[2].Flags & cfDefault);

    // An explicit default elsewhere is kept and the first channel stays plain.
    c = Parse("[channel Top]\n[channel Other]\nflags = default\n", error);
    // The second parse reuses c and error. When one channel is flagged default, no other channel
    // gains the flag.
    ASSERT_TRUE(c) << error;
    EXPECT_EQ(0, c->Channels[0].Flags & cfDefault);
    EXPECT_EQ(cfDefault, c->Channels[1].Flags & cfDefault);
}

TEST(ServerConfigParse, NamesAtTheirLimitsAndRepeatedSubChannelNamesAreAccepted) {
    // Limits count bytes in the peers' code page: 中文 is 4 bytes in GBK (D6 D0 CE C4) but 6 in UTF-8.
    const std::string name30 = std::string(10, 'x') + "\xE4\xB8\xAD\xE6\x96\x87" + std::string(16, 'y');
    // The UTF-8 form is 10 + 6 + 16 = 32 bytes. In the peers' code page the same name counts 30
    // bytes, exactly the channel-name limit.
    ASSERT_EQ(32u, name30.size());
    // The file holds a 29-byte server name (its limit), name30, A, B, two channels both named Same
    // under different parents, and a last channel called name30 plus "x", one byte over the limit.
    std::string text = "[server]\nname = " + std::string(29, 'n') + "\n[channel " + name30 +
                       "]\n[channel A]\nflags = hierarchical\n[channel B]\n[channel Same]\nparent = A\n"
                       "[channel Same]\nparent = B\n[channel " +
                       name30 + "x]\n";
    std::string error;
    EXPECT_FALSE(Parse(text, error)) << "the last channel name has 31 bytes in GBK";
    // Removes the "x", so the last channel now has the same name as the first top-level channel.
    text.erase(text.rfind("x]"), 1);
    EXPECT_FALSE(Parse(text, error)) << "now it repeats a top-level name";
    // Erases from the last "[channel" to the end of the text, dropping that channel. The remaining
    // file must parse.
    text.erase(text.rfind("[channel"));
    auto c = Parse(text, error);
    ASSERT_TRUE(c) << error;
    EXPECT_EQ(name30, c->Channels[0].Name);
    // The channels are, in order, name30, A, B, Same, Same. Indices 3 and 4 are therefore the two
    // equally named sub-channels, one under each parent.
    EXPECT_EQ("A", c->Channels[3].Parent);
    EXPECT_EQ("B", c->Channels[4].Parent);
}

// ---- every validation error names its file and line

TEST(ServerConfigParse, ErrorsNameFileLineAndFault) {
    // Each case holds the file text, a fragment that must appear in the message and the line
    // number expected in the "test.conf:N: " prefix.
    struct TCase {
        const char* Name;
        std::string Text;
        const char* Fragment;
        int Line;
    };
    // One byte over the 256-byte topic limit.
    const std::string longTopic(257, 't');
    const TCase cases[] = {
        {"unknown section", "[server]\n[colours]\n", "unknown section [colours]", 2},
        {"unknown server key", "[server]\ncolour = red\n[channel A]\n", "unknown key 'colour' in [server]", 2},
        {"unknown channel key", "[channel A]\ncolour = red\n", "unknown key 'colour' in [channel A]", 2},
        {"unknown account key", "[channel A]\n[account x]\nrole = 1\n", "unknown key 'role' in [account x]", 3},
        {"unknown role", "[permissions]\nguest = 1\n[channel A]\n", "unknown key 'guest' in [permissions]", 2},
        {"key outside of sections", "# intro\nname = X\n", "outside of any [section]", 2},
        {"line without equals sign", "[server]\nname\n", "expected 'key = value'", 2},
        {"missing key", "[server]\n = 5\n", "key is missing", 2},
        {"unclosed header", "[server\n", "must end with ']'", 1},
        {"server section with a name", "[server main]\n", "[server] takes no name", 1},
        {"channel without a name", "[channel]\n", "[channel] needs a name", 1},
        {"server section twice", "[server]\n[channel A]\n[server]\n", "[server] appears twice (first on line 1)", 3},
        {"key twice", "[server]\nname = a\n\nName = b\n", "'name' appears twice in this section (first on line 2)", 4},
        {"letters in a number", "[server]\nmax_players = 3x\n[channel A]\n", "max_players: '3x' is not a number", 2},
        {"negative number", "[channel A]\norder = -1\n", "order: '-1' is not a number", 2},
        {"number below range", "[server]\nmax_players = 0\n", "max_players: 0 is out of range 1..32000", 2},
        {"order above range", "[channel A]\norder = 64001\n", "order: 64001 is out of range 0..64000", 2},
        {"channel players above range", "[channel A]\nmax_players = 32001\n", "out of range 0..32000", 2},
        {"client major above 16 bits", "[server]\nmin_client_major = 65536\n", "out of range 0..65535", 2},
        {"version of three numbers", "[server]\nversion = 2.0.16\n", "version: '2.0.16' is not four numbers", 2},
        {"version of five numbers", "[server]\nversion = 2.0.16.0.1\n", "is not four numbers", 2},
        {"version with an empty part", "[server]\nversion = 2..16.0\n", "version: '' is not a number", 2},
        {"version with a letter", "[server]\nversion = 2.0.x.0\n", "version: 'x' is not a number", 2},
        {"version part above 16 bits", "[server]\nversion = 2.0.65536.0\n", "version: 65536 is out of range", 2},
        {"channel codec above 12", "[channel A]\ncodec = 13\n", "codec: 13 is out of range 0..12", 2},
        {"server codec above 12", "[server]\ncodecs = 0-13\n", "codecs: 13 is out of range 0..12", 2},
        {"codec the server does not allow", "[server]\ncodecs = 0-4\n[channel A]\n",
         "channel 'A': codec 5 is not among the server's codecs", 3},
        {"codec the server does not allow, given", "[server]\ncodecs = 1\n[channel A]\n\ncodec = 2\n",
         "codec 2 is not among", 5},
        {"bad boolean", "[server]\nanonymous = maybe\n", "anonymous: expected yes or no, not 'maybe'", 2},
        {"unknown server type", "[server]\ntype = clan, private\n", "type: unknown server type 'private'", 2},
        {"unknown channel flag", "[channel A]\nflags = loud\n", "flags: unknown channel flag 'loud'", 2},
        {"channel name of 31 bytes", "[channel A]\n\n[channel " + std::string(31, 'c') + "]\n",
         "the name is longer than 30 bytes", 3},
        {"topic of 257 bytes", "[channel A]\ntopic = " + longTopic + "\n", "topic is longer than 256 bytes", 2},
        {"server name of 30 bytes", "[server]\nname = " + std::string(30, 'n') + "\n[channel A]\n",
         "server name is longer than 29 bytes", 2},
        {"empty server name", "[server]\nname =\n[channel A]\n", "server name is empty", 2},
        {"parent that does not exist", "[channel A]\n[channel B]\nparent = Nope\n",
         "channel 'B': parent 'Nope' is not a channel", 3},
        {"parent that is a sub-channel", "[channel A]\n[channel B]\nparent = A\n[channel C]\n\nparent = B\n",
         "parent 'B' is itself a sub-channel", 6},
        {"own name as parent", "[channel A]\n[channel B]\nparent = B\n", "parent 'B' is itself a sub-channel", 3},
        {"top-level name twice", "[channel Lobby]\n[channel Games]\n[channel lobby]\n",
         "top-level channel of this name exists already", 3},
        {"sub-channel name twice", "[channel A]\n[channel S]\nparent = A\n[channel s]\nparent = a\n",
         "sub-channel of this name exists already under 'A'", 4},
        {"two defaults", "[channel A]\nflags = default\n[channel B]\ncodec = 3\nflags = moderated, default\n",
         "more than one default channel ('A' is the default already)", 5},
        {"default sub-channel", "[channel A]\n[channel S]\nparent = A\nflags = default\n",
         "a sub-channel cannot be the default channel", 4},
        {"sub-channel with a password", "[channel A]\n[channel S]\nparent = A\npassword = x\n",
         "channel 'S': a sub-channel cannot have a password", 4},
        {"password flag without a password", "[channel A]\nflags = password\n", "the password flag needs a password",
         2},
        {"no channels", "[server]\nname = Empty\n\n", "no channels defined", 3},
        {"empty file", "", "no channels defined", 1},
        {"listen host that is a name", "[server]\nlisten = localhost:8767\n", "listen: 'localhost:8767' is not", 2},
        {"listen bad IPv4", "[server]\nlisten = 256.1.1.1:8767\n", "listen:", 2},
        {"listen IPv6 without brackets", "[server]\nlisten = ::1:8767\n", "listen:", 2},
        {"listen port zero", "[server]\nlisten = 127.0.0.1:0\n", "listen:", 2},
        {"listen port too large", "[server]\nlisten = 127.0.0.1:65536\n", "listen:", 2},
        {"listen unclosed bracket", "[server]\nlisten = [::1:8767\n", "listen:", 2},
        {"unknown escape", "[server]\nwelcome = a\\qb\n", "unknown escape '\\q'", 2},
        {"trailing backslash", "[server]\nwelcome = a\\\n", "single backslash", 2},
        {"escaped zero byte", "[server]\nwelcome = a\\x00b\n", "\\x00 is not allowed", 2},
        {"short hex escape", "[server]\nwelcome = a\\x4\n", "two hexadecimal digits", 2},
        {"missing closing quote", "[server]\nwelcome = \"open\n", "missing closing quote", 2},
        {"invalid UTF-8", "[channel A]\ntopic = \xC3\x28\n", "not valid UTF-8", 2},
        {"account without hash", "[channel A]\n[account bob]\nserver_admin = yes\n",
         "account 'bob': password_hash is missing", 2},
        {"account with a plain password", "[channel A]\n[account bob]\npassword_hash = secret\n", "not an encoded hash",
         3},
        {"account twice",
         "[channel A]\n[account Bob]\npassword_hash = " + SampleHash +
             "\n[account bob]\npassword_hash = " + SampleHash + "\n",
         "account 'bob': defined twice", 4},
        {"login name of 30 bytes",
         "[channel A]\n[account " + std::string(30, 'l') + "]\npassword_hash = " + SampleHash + "\n",
         "login name is longer than 29 bytes", 2},
        {"permission above 87", "[permissions]\nvoiced = 73, 80-88\n", "voiced: 88 is out of range 0..87", 2},
        {"reversed range", "[permissions]\nvoiced = 9-3\n", "voiced: reversed range '9-3'", 2},
        {"empty list", "[permissions]\nvoiced =\n", "empty list", 2},
        {"empty list entry", "[permissions]\nvoiced = 1,,2\n", "empty entry", 2},
        {"word in a number list", "[permissions]\nvoiced = all\n", "voiced: 'all' is not a number", 2},
    };
    // Each case runs with a fresh error string. Using substr keeps the prefix check safe when the
    // message is shorter than the expected prefix.
    for (const TCase& tc : cases) {
        SCOPED_TRACE(tc.Name);
        std::string error;
        EXPECT_FALSE(Parse(tc.Text, error));
        std::string position = "test.conf:" + std::to_string(tc.Line) + ": ";
        EXPECT_EQ(position, error.substr(0, position.size())) << error;
        EXPECT_NE(std::string::npos, error.find(tc.Fragment)) << error;
    }
}

// Checks the list syntax shared by "codecs" in [server] and the role keys of [permissions]. The
// "2-", "-2" and "1-2-3" cases show that a range splits at its first '-', leaving an empty side or
// "2-3" as a failing number.
TEST(ServerConfigParse, ListsOfCodecsAndPermissions) {
    struct TCase {
        const char* Key; // "codecs" or a role of [permissions]
        const char* Value;
        std::vector<int> Members; // when Error is null
        const char* Error;
    };
    // "codecs = none" parses to an empty mask, so the error comes from the channel's default codec
    // 5 no longer being allowed, not from the list itself.
    const TCase cases[] = {
        {"codecs", "0-12", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, nullptr},
        {"codecs", "0-3,5-12", {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12}, nullptr},
        {"codecs", " 7 , 3-4 ,3", {3, 4, 7}, nullptr},
        {"codecs", "12", {12}, nullptr},
        {"codecs", "none", {}, "not among the server's codecs"},
        {"codecs", "13", {}, "13 is out of range 0..12"},
        {"codecs", "2-", {}, "'' is not a number"},
        {"codecs", "-2", {}, "'' is not a number"},
        {"codecs", "1-2-3", {}, "'2-3' is not a number"},
        {"anonymous", "0-87", {}, nullptr}, // filled below: every number
        {"anonymous",
         "33-47,73-79",
         {33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 73, 74, 75, 76, 77, 78, 79},
         nullptr},
        {"voiced", "None", {}, nullptr},
        {"voiced", "87, 0", {0, 87}, nullptr},
        {"voiced", "5-5", {5}, nullptr},
        {"voiced", "88", {}, "88 is out of range 0..87"},
        {"voiced", "1;2", {}, "'1;2' is not a number"},
    };
    for (const TCase& tc : cases) {
        SCOPED_TRACE(std::string(tc.Key) + " = " + tc.Value);
        bool codecs = std::string_view(tc.Key) == "codecs";
        // The "0-87" case leaves Members empty in the table; the loop fills it with all 88
        // numbers.
        std::vector<int> expected = tc.Members;
        if (std::string_view(tc.Value) == "0-87")
            for (int n = 0; n <= 87; ++n)
                expected.push_back(n);
        // The channel uses an allowed codec so that the list alone decides.
        std::string channel = "[channel A]\n";
        // With a list such as "12", the channel's default codec 5 would be rejected. Giving it the
        // smallest listed codec leaves success or failure to the list alone. Error cases have an
        // empty expected list, so they keep the default.
        if (codecs && !expected.empty()) channel += "codec = " + std::to_string(expected.front()) + "\n";
        std::string text = codecs ? "[server]\ncodecs = " + std::string(tc.Value) + "\n" + channel
                                  : "[permissions]\n" + std::string(tc.Key) + " = " + tc.Value + "\n" + channel;
        std::string error;
        auto c = Parse(text, error);
        if (tc.Error != nullptr) {
            EXPECT_FALSE(c);
            EXPECT_NE(std::string::npos, error.find(tc.Error)) << error;
            continue;
        }
        ASSERT_TRUE(c) << error;
        if (codecs) {
            // Each codec n sets bit n. For " 7 , 3-4 ,3" that is 8 + 16 + 128 = 0x98, and the
            // duplicate 3 changes nothing.
            std::uint32_t mask = 0;
            for (int n : expected)
                mask |= 1u << n;
            EXPECT_EQ(mask, c->AllowedCodecs);
        } else {
            // The table uses only "voiced" and "anonymous" as role keys, so any key other than
            // voiced maps to prAnonymous.
            auto role = std::string_view(tc.Key) == "voiced" ? prVoiced : prAnonymous;
            EXPECT_EQ(expected, Members(c->RolePermissions[role]));
        }
    }
}

// A relative state_file is joined to the folder of the configuration file and normalized, so
// "data/../run/state.txt" becomes "run/state.txt" there. An absolute path is kept. A configuration
// file without a folder leaves the value relative. An empty value stays empty.
TEST(ServerConfigParse, RelativeStateFileIsTakenFromTheConfigFolder) {
    struct TCase {
        const char* ConfigFile;
        const char* Value;
        const char* Expected;
    };
    const TCase cases[] = {
        {"/etc/qb/server.conf", "state.txt", "/etc/qb/state.txt"},
        {"/etc/qb/server.conf", "data/../run/state.txt", "/etc/qb/run/state.txt"},
        {"/etc/qb/server.conf", "../state.txt", "/etc/state.txt"},
        {"/etc/qb/server.conf", "/var/lib/qb/state.txt", "/var/lib/qb/state.txt"},
        {"conf/server.conf", "state.txt", "conf/state.txt"},
        {"server.conf", "state.txt", "state.txt"},
        {"/etc/qb/server.conf", "", ""},
    };
    for (const TCase& tc : cases) {
        SCOPED_TRACE(std::string(tc.ConfigFile) + " + " + tc.Value);
        std::string error;
        auto c = Parse("[server]\nstate_file = " + std::string(tc.Value) + "\n[channel A]\n", error, tc.ConfigFile);
        ASSERT_TRUE(c) << error;
        EXPECT_EQ(fs::path(tc.Expected), c->StateFile);
    }
}

// ---- files on disk

class ServerConfigFiles : public ::testing::Test {
protected:
    // The folder name joins the process id and the test name, so parallel test processes and
    // separate tests never share a folder. remove_all first clears anything left by an earlier run
    // that ended before TearDown.
    void SetUp() override {
        FDir = fs::temp_directory_path() / ("qb-serverconfig-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(FDir);
        fs::create_directories(FDir);
    }
    void TearDown() override { fs::remove_all(FDir); }

    // Binary mode with trunc writes exactly the given bytes, with no newline translation, and
    // replaces any earlier content. Tests that reuse one path depend on that.
    void Write(const fs::path& file, std::string_view text) {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << text;
    }
    // Reads the whole file as raw bytes, so the newline count below sees the file exactly as
    // saved.
    std::string Read(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Sorted, so the comparison does not depend on the order in which directory_iterator lists
    // entries.
    std::vector<std::string> DirEntries() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(FDir))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path FDir;
};

// LoadServerConfig reads the file from disk. A relative state_file resolves against the folder of
// that file, here FDir.
TEST_F(ServerConfigFiles, LoadReadsTheFileAndResolvesItsStateFile) {
    fs::path file = FDir / "server.conf";
    Write(file, "[server]\nstate_file = state/server.state\n[channel Hall]\n");
    std::string error;
    auto c = LoadServerConfig(file, error);
    ASSERT_TRUE(c) << error;
    EXPECT_EQ(FDir / "state" / "server.state", c->StateFile);
    ASSERT_EQ(1u, c->Channels.size());
    EXPECT_EQ("Hall", c->Channels[0].Name);

    Write(file, "[server]\nstate_file = x\n\n[channel Hall]\nbogus = 1\n");
    EXPECT_FALSE(LoadServerConfig(file, error));
    EXPECT_EQ(file.string() + ":5: unknown key 'bogus' in [channel Hall]", error);

    // A missing file fails, and its path appears in the message. A folder given as the file also
    // fails.
    EXPECT_FALSE(LoadServerConfig(FDir / "missing.conf", error));
    EXPECT_NE(std::string::npos, error.find((FDir / "missing.conf").string())) << error;
    EXPECT_FALSE(LoadServerConfig(FDir, error)) << "a folder is no configuration";
}

// Builds a state whose strings contain tabs, newlines, CR, backslashes and UTF-8, with an empty
// password hash, a negative since value and 16-bit maxima. A text record format with tab-separated
// fields has to escape all of these to read them back unchanged.
TServerState OddState() {
    TServerState state;
    state.Registrations.push_back({"alice", SampleHash, true});
    state.Registrations.push_back({"b\tob\\\n", "", false});
    state.Bans.push_back({"10.0.0.1", 0, 1700000000, "spamming\tin\nthe lobby \\o/"});
    state.Bans.push_back({"2001:db8::1", 65535, -5, ""});
    TChannelConfig ch;
    ch.Name = "Late night \xE4\xB8\xAD";
    ch.Topic = "tab\there";
    ch.Description = "line 1\r\nline 2\\";
    ch.Flags = cfUnregistered | cfPassword;
    ch.Codec = 12;
    ch.Parent = "";
    // Order 65535 is above the 64000 a configuration file allows. The state round trip below still
    // expects it to come back unchanged.
    ch.Order = 65535;
    ch.MaxUsers = 65535;
    ch.Password = "pw\t1";
    state.RegisteredChannels.push_back(ch);
    // Reuses ch for a second channel. Every field is reset, so the record is a plain sub-channel
    // of the first and no value carries over.
    ch.Name = "Sub";
    ch.Parent = "Late night \xE4\xB8\xAD";
    ch.Flags = 0;
    ch.Codec = 0;
    ch.Order = 0;
    ch.MaxUsers = 0;
    ch.Password = "";
    ch.Topic = "";
    ch.Description = "";
    state.RegisteredChannels.push_back(ch);
    return state;
}

TEST_F(ServerConfigFiles, StateRoundTripsThroughAPrivateFile) {
    fs::path file = FDir / "server.state";
    const TServerState state = OddState();
    ASSERT_TRUE(SaveServerState(file, state));

    struct stat st {};
    // Mode 0600 means only the owner can read and write the saved file.
    ASSERT_EQ(0, ::stat(file.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_EQ(std::vector<std::string>{"server.state"}, DirEntries()) << "no temporary file is left behind";
    std::string text = Read(file);
    // One header line plus two registrations, two bans and two channels gives 7 newlines. Any
    // newline inside a field that was written unescaped would raise the count.
    EXPECT_EQ(1 + 2 + 2 + 2, std::count(text.begin(), text.end(), '\n')) << "a header and one line per record";

    // The error starts as "stale", so the later empty check proves that a successful load clears
    // it.
    std::string error = "stale";
    auto loaded = LoadServerState(file, error);
    ASSERT_TRUE(loaded) << error;
    EXPECT_TRUE(error.empty());
    ASSERT_EQ(state.Registrations.size(), loaded->Registrations.size());
    for (std::size_t i = 0; i < state.Registrations.size(); ++i) {
        EXPECT_EQ(state.Registrations[i].LoginName, loaded->Registrations[i].LoginName);
        EXPECT_EQ(state.Registrations[i].PasswordHash, loaded->Registrations[i].PasswordHash);
        EXPECT_EQ(state.Registrations[i].ServerAdmin, loaded->Registrations[i].ServerAdmin);
    }
    ASSERT_EQ(state.Bans.size(), loaded->Bans.size());
    for (std::size_t i = 0; i < state.Bans.size(); ++i) {
        EXPECT_EQ(state.Bans[i].IpAddress, loaded->Bans[i].IpAddress);
        EXPECT_EQ(state.Bans[i].DurationMinutes, loaded->Bans[i].DurationMinutes);
        EXPECT_EQ(state.Bans[i].SinceUnixSeconds, loaded->Bans[i].SinceUnixSeconds);
        EXPECT_EQ(state.Bans[i].Text, loaded->Bans[i].Text);
    }
    ASSERT_EQ(state.RegisteredChannels.size(), loaded->RegisteredChannels.size());
    for (std::size_t i = 0; i < state.RegisteredChannels.size(); ++i)
        ExpectSameChannel(state.RegisteredChannels[i], loaded->RegisteredChannels[i]);
    EXPECT_TRUE(state == *loaded);

    // Saving again replaces the whole file.
    ASSERT_TRUE(SaveServerState(file, TServerState{}));
    loaded = LoadServerState(file, error);
    ASSERT_TRUE(loaded) << error;
    EXPECT_TRUE(*loaded == TServerState{});
}

// A missing file and a zero-byte file both load as an empty state rather than an error, and the
// preset error text is cleared.
TEST_F(ServerConfigFiles, MissingOrEmptyStateFileIsAnEmptyState) {
    std::string error = "stale";
    auto state = LoadServerState(FDir / "none.state", error);
    ASSERT_TRUE(state) << error;
    EXPECT_TRUE(error.empty());
    EXPECT_TRUE(*state == TServerState{});

    Write(FDir / "touched.state", "");
    state = LoadServerState(FDir / "touched.state", error);
    ASSERT_TRUE(state) << error;
    EXPECT_TRUE(*state == TServerState{});
}

// The parent folder does not exist. Saving fails and does not create the folder.
TEST_F(ServerConfigFiles, SaveFailsWhereItCannotWrite) {
    EXPECT_FALSE(SaveServerState(FDir / "no-such-folder" / "server.state", OddState()));
    EXPECT_FALSE(fs::exists(FDir / "no-such-folder"));
}

TEST_F(ServerConfigFiles, DamagedStateFileNamesTheLine) {
    const std::string header = "quillback-server-state 1\n";
    // A well-formed registration record: tag, login, hash and a 0 or 1 admin flag, separated by
    // tabs.
    const std::string good = "registration\talice\t" + SampleHash + "\t1\n";
    struct TCase {
        const char* Name;
        std::string Text;
        int Line;
        const char* Fragment;
    };
    const TCase cases[] = {
        {"foreign file", "[server]\n", 1, "not a state file"},
        {"newer version", "quillback-server-state 2\n", 1, "not a state file"},
        {"unknown record", header + good + "friend\tbob\n", 3, "unknown record 'friend'"},
        {"missing field", header + "registration\tbob\thash\n", 2, "registration record needs 4 fields, found 3"},
        {"extra field", header + good + "\nban\t1.2.3.4\t0\t0\ttext\textra\n", 4, "ban record needs 5 fields, found 6"},
        {"bad admin flag", header + "registration\tbob\thash\tyes\n", 2, "server_admin: expected 0 or 1"},
        {"empty login", header + "registration\t\thash\t0\n", 2, "without a login name"},
        {"minutes not a number", header + "ban\t1.2.3.4\tten\t0\t\n", 2, "minutes: 'ten' is not a number"},
        {"minutes above 16 bits", header + "ban\t1.2.3.4\t65536\t0\t\n", 2, "out of range 0..65535"},
        {"since not a number", header + "ban\t1.2.3.4\t0\t--1\t\n", 2, "since: '--1' is not a number"},
        {"ban without address", header + "ban\t\t0\t0\t\n", 2, "without an address"},
        {"bad escape", header + "ban\t1.2.3.4\t0\t0\tbad \\q\n", 2, "bad escape in field 5"},
        {"cut escape", header + good + good + "ban\t1.2.3.4\t0\t0\tend\\\n", 4, "bad escape in field 5"},
        {"codec above 12", header + "channel\tA\t\t\t0\t13\t\t0\t0\t\n", 2, "codec: 13 is out of range 0..12"},
        {"unknown flags", header + "channel\tA\t\t\t32\t5\t\t0\t0\t\n", 2, "flags: 32 is out of range 0..31"},
        {"channel without name", header + "channel\t\t\t\t0\t5\t\t0\t0\t\n", 2, "channel without a name"},
        {"channel name too long", header + "channel\t" + std::string(31, 'n') + "\t\t\t0\t5\t\t0\t0\t\n", 2,
         "longer than 30 bytes"},
    };
    // One path is reused for every case; Write truncates it each time.
    fs::path file = FDir / "damaged.state";
    for (const TCase& tc : cases) {
        SCOPED_TRACE(tc.Name);
        Write(file, tc.Text);
        std::string error;
        EXPECT_FALSE(LoadServerState(file, error));
        std::string position = file.string() + ":" + std::to_string(tc.Line) + ": ";
        EXPECT_EQ(position, error.substr(0, position.size())) << error;
        EXPECT_NE(std::string::npos, error.find(tc.Fragment)) << error;
    }
}

// ---- passwords (hashing is slow by design: few hashes here)

TEST(ServerPasswords, HashVerifiesOnlyItsOwnPassword) {
    // Hashing is slow, so the test makes only two hashes. The encoding starts with the argon2id
    // tag.
    const std::string hash = HashPassword("correct horse");
    EXPECT_TRUE(hash.starts_with("$argon2id$")) << hash;
    EXPECT_TRUE(VerifyPassword(hash, "correct horse"));
    // Changing only the case of the last letter must fail verification.
    EXPECT_FALSE(VerifyPassword(hash, "correct horsE"));

    const std::string again = HashPassword("correct horse");
    EXPECT_NE(hash, again) << "every hash has its own salt";

    // The freshly made hash goes into a configuration and must pass the parser's check of the
    // encoding, coming back unchanged.
    std::string config = "[channel A]\n[account pat]\npassword_hash = " + hash + "\n";
    std::string error;
    auto c = Parse(config, error);
    ASSERT_TRUE(c) << error;
    EXPECT_EQ(hash, c->Accounts.at(0).PasswordHash) << "a real hash passes the configuration's check";
}

TEST(ServerPasswords, MalformedHashesNeverVerify) {
    // Each string must fail verification without an exception: an empty string, a plain word, a
    // tag followed by junk, an overlong string and a 12-byte string with a zero byte after the
    // tag.
    std::string tooLong = "$argon2id$" + std::string(200, 'a');
    const std::string hashes[] = {"", "admin", "$argon2id$garbage", tooLong, std::string("$argon2id$\0x", 12)};
    for (const std::string& h : hashes)
        EXPECT_FALSE(VerifyPassword(h, "admin")) << h;
}

// ---- the built-in configuration

TEST(ServerDefaultConfig, HasTheDocumentedShapeAndPassesItsOwnChecks) {
    // The default must pass its own validation, and validation must clear the preset error text.
    const TServerConfig c = DefaultServerConfig();
    std::string error = "stale";
    EXPECT_TRUE(ValidateServerConfig(c, error)) << error;
    EXPECT_TRUE(error.empty());

    EXPECT_EQ("Quillback Test Server", c.Name);
    EXPECT_NE(std::string::npos, c.WelcomeText.find("built-in default")) << c.WelcomeText;
    EXPECT_EQ("127.0.0.1", c.ListenHost);
    EXPECT_EQ(8767, c.ListenPort);
    EXPECT_TRUE(c.AllowAnonymous);
    EXPECT_TRUE(c.ServerPassword.empty());
    EXPECT_EQ(32u, c.MaxPlayers);
    EXPECT_EQ(stClan, c.ServerType);
    EXPECT_EQ(0x1FFFu, c.AllowedCodecs);
    EXPECT_TRUE(c.StateFile.empty());

    struct TExpected {
        const char* Name;
        const char* Parent;
        std::uint16_t Flags;
        std::uint16_t Codec;
        const char* Password;
    };
    const TExpected expected[] = {
        {"Lobby", "", cfDefault | cfHierarchical, 5, ""},
        {"Quiet Corner", "Lobby", 0, 5, ""},
        {"Games", "", cfHierarchical, 5, ""},
        {"Strategy", "Games", 0, 5, ""},
        {"Shooters", "Games", 0, 5, ""},
        {"Stage", "", cfModerated, 5, ""},
        {"Private", "", cfPassword, 5, "secret"},
        {"Music", "", 0, 9, ""},
    };
    // Channels are found by name, so this checks their count and content but not their order.
    ASSERT_EQ(std::size(expected), c.Channels.size());
    for (const TExpected& e : expected) {
        SCOPED_TRACE(e.Name);
        const TChannelConfig* ch = FindChannel(c, e.Name);
        ASSERT_NE(nullptr, ch);
        EXPECT_EQ(e.Parent, ch->Parent);
        EXPECT_EQ(e.Flags, ch->Flags);
        EXPECT_EQ(e.Codec, ch->Codec);
        EXPECT_EQ(e.Password, ch->Password);
    }

    ASSERT_EQ(1u, c.Accounts.size());
    EXPECT_EQ("admin", c.Accounts[0].LoginName);
    EXPECT_TRUE(c.Accounts[0].ServerAdmin);
    // The default admin account's hash verifies against the password "admin".
    EXPECT_TRUE(VerifyPassword(c.Accounts[0].PasswordHash, "admin"));

    // Expected built-in permission sets for every role, written as inclusive ranges.
    const std::vector<std::pair<TPermissionRole, TPermissionSet>> roles = {
        {prServerAdmin, SetOf({{0, 87}})},
        {prChannelAdmin, SetOf({{33, 65}, {73, 79}})},
        {prChannelOperator, SetOf({{37, 46}, {50, 54}, {57, 61}, {73, 78}})},
        {prVoiced, SetOf({{73, 74}, {76, 76}})},
        {prRegistered, SetOf({{8, 10}, {33, 37}, {63, 63}, {65, 65}, {73, 74}, {76, 76}})},
        {prAnonymous, SetOf({{33, 33}, {35, 35}, {37, 37}, {73, 74}, {76, 76}})},
    };
    for (const auto& [role, set] : roles)
        EXPECT_EQ(Members(set), Members(c.RolePermissions[role])) << "role " << role;
}

// Each case copies the valid default and breaks one thing in it. The indices assume the default's
// order: 0 Lobby, 1 Quiet Corner, 2 Games, 3 Strategy, 4 Shooters, 6 Private, 7 Music.
TEST(ServerDefaultConfig, ValidateRejectsFaultsOfConfigurationsBuiltInCode) {
    struct TCase {
        const char* Name;
        std::function<void(TServerConfig&)> Spoil;
        const char* Fragment;
    };
    const TCase cases[] = {
        {"no channels", [](TServerConfig& c) { c.Channels.clear(); }, "no channels"},
        {"no default", [](TServerConfig& c) { c.Channels[0].Flags &= ~cfDefault; }, "no default channel"},
        {"second default", [](TServerConfig& c) { c.Channels[2].Flags |= cfDefault; }, "more than one default"},
        {"password without its flag", [](TServerConfig& c) { c.Channels[7].Password = "x"; },
         "a password needs the password flag"},
        {"flag without a password", [](TServerConfig& c) { c.Channels[6].Password.clear(); },
         "the password flag needs a password"},
        {"dangling parent", [](TServerConfig& c) { c.Channels[1].Parent = "Nowhere"; }, "parent 'Nowhere' is not"},
        {"parent that is a sub-channel", [](TServerConfig& c) { c.Channels[3].Parent = "quiet corner"; },
         "parent 'quiet corner' is itself a sub-channel"},
        {"same name under one parent", [](TServerConfig& c) { c.Channels[4].Name = "STRATEGY"; },
         "a sub-channel of this name exists already"},
        {"listen host name", [](TServerConfig& c) { c.ListenHost = "localhost"; }, "listen"},
        {"listen port zero", [](TServerConfig& c) { c.ListenPort = 0; }, "listen"},
        {"codec 13", [](TServerConfig& c) { c.Channels[0].Codec = 13; }, "codec 13 is above 12"},
        {"unknown flag bits", [](TServerConfig& c) { c.Channels[0].Flags |= 64; }, "unknown flag bits"},
        {"unknown server type bits", [](TServerConfig& c) { c.ServerType = 16; }, "unknown server type"},
        {"codec bits above 12", [](TServerConfig& c) { c.AllowedCodecs |= 1u << 13; }, "codecs above 12"},
        {"zero byte in a topic", [](TServerConfig& c) { c.Channels[0].Topic = std::string("a\0b", 3); },
         "contains a zero byte"},
        {"broken UTF-8 in the welcome text", [](TServerConfig& c) { c.WelcomeText = "caf\xC3"; },
         "welcome text is not valid UTF-8"},
        {"no players", [](TServerConfig& c) { c.MaxPlayers = 0; }, "max_players"},
        {"account without hash", [](TServerConfig& c) { c.Accounts[0].PasswordHash.clear(); },
         "password_hash is missing"},
    };
    // base stays untouched, and each case spoils a fresh copy, so only one fault is present at a
    // time.
    const TServerConfig base = DefaultServerConfig();
    for (const TCase& tc : cases) {
        SCOPED_TRACE(tc.Name);
        TServerConfig c = base;
        tc.Spoil(c);
        std::string error;
        EXPECT_FALSE(ValidateServerConfig(c, error));
        EXPECT_NE(std::string::npos, error.find(tc.Fragment)) << error;
    }
}

// ---- writing the format back

TServerConfig OddConfig() {
    // Starts from the default and fills fields with characters that mean something in the file
    // syntax (#, ;, =, brackets, quotes, backslash), leading and trailing spaces, control bytes,
    // UTF-8 and values at their limits. The formatter must quote or escape each of these so the
    // text parses back equal.
    TServerConfig c = DefaultServerConfig();
    c.Name = " \"Odd\" #1; =[x] \\ ";
    c.WelcomeText = "  Line one\nLine two\ttabbed\r\\back\\slash \x01\x1F\x7F \xE4\xB8\xAD\xE6\x96\x87 \"q\" ";
    c.Platform = "  ";
    c.ListenHost = "::1";
    c.ListenPort = 65535;
    c.ServerPassword = "#;=\"pw\"";
    c.AllowAnonymous = false;
    c.MaxPlayers = 32000;
    c.ServerType = stPublic | stFreeware | stCommercial;
    // Allows codecs 0, 2, 3, 5 and 12. Codec 5 keeps the untouched channels valid, and 9 is not
    // allowed.
    c.AllowedCodecs = (1u << 0) | (1u << 2) | (1u << 3) | (1u << 5) | (1u << 12);
    c.HosterGfxUrl = "http://x.example/a#b;c=d";
    c.HosterLink = " ";
    c.MinClientMajor = 0;
    c.Version = {65535, 0, 7, 300};
    c.StateFile = "/var/lib/odd dir/state #1 \"x\".txt";
    // The channel using codec 9 moves to 12, because 9 is not in the allowed set above.
    for (TChannelConfig& ch : c.Channels)
        if (ch.Codec == 9) ch.Codec = 12;
    c.Channels[0].Name = " ] [channel x] ";
    // The renamed channels' children get the new name as their parent, so the parent links stay
    // valid.
    c.Channels[1].Parent = c.Channels[0].Name;
    c.Channels[0].Topic = "\"starts with a quote";
    // A 4000-byte description with lines that look like a comment, another comment and a section
    // header. These must survive inside the value.
    c.Channels[0].Description = std::string(4000, 'd') + "\n# not a comment\n; nor this\n[nor this]";
    c.Channels[2].Name = "a=b;#c\\";
    c.Channels[3].Parent = c.Channels[2].Name;
    c.Channels[4].Parent = c.Channels[2].Name;
    c.Channels[5].Flags = cfUnregistered | cfModerated | cfHierarchical;
    c.Channels[5].Order = 64000;
    c.Channels[5].MaxUsers = 32000;
    c.Channels[6].Password = " sp ace ";
    c.Channels[7].Topic = "= leading equals";
    c.Accounts.push_back({"\xC3\xBCnic\xC3\xA9"
                          "de \xE7\x94\xA8\xE6\x88\xB7", // ünicéde 用户
                          SampleHash, false});
    // Voiced becomes empty, and anonymous mixes single numbers, a range and both ends 0 and 87, so
    // the formatter has to write "none", ranges and single numbers.
    c.RolePermissions[prVoiced].Clear();
    c.RolePermissions[prAnonymous] = SetOf({{0, 0}, {2, 2}, {4, 6}, {87, 87}});
    return c;
}

TEST(ServerConfigFormat, ParsesBackEqual) {
    struct TCase {
        const char* Name;
        TServerConfig Config;
        std::uint32_t CodePage;
    };
    // Under the UTF-8 code page a login name may have characters GBK lacks (ö).
    TServerConfig oddUtf8 = OddConfig();
    // The login name is changed only in the UTF-8 copy; the other cases keep the original.
    oddUtf8.Accounts.back().LoginName = "\xC3\xBCnic\xC3\xB6"
                                        "de user";
    const TCase cases[] = {{"built-in default", DefaultServerConfig(), DefaultCodePage},
                           {"odd texts", OddConfig(), DefaultCodePage},
                           {"odd texts in the UTF-8 code page", oddUtf8, Utf8CodePage}};
    for (const TCase& tc : cases) {
        SCOPED_TRACE(tc.Name);
        // Each case runs under its own code page, because the byte limits on names are counted in
        // that code page.
        testing::TCodePageScope page(tc.CodePage);
        std::string error;
        // Validating first means a later failure points at formatting or parsing, not at the
        // input.
        ASSERT_TRUE(ValidateServerConfig(tc.Config, error)) << error;
        const std::string text = FormatServerConfig(tc.Config);
        // Parsed as a file in another folder. The state file is absolute in OddConfig and empty in
        // the default, so the new folder does not change it.
        auto back = Parse(text, error, "/elsewhere/server.conf");
        ASSERT_TRUE(back) << error << "\n" << text;
        ExpectSameConfig(tc.Config, *back);
        // The format is stable: formatting the parsed-back configuration gives exactly the same
        // text.
        EXPECT_EQ(text, FormatServerConfig(*back));
    }
}

TEST(ServerConfigFormat, WritesReadableText) {
    const std::string text = FormatServerConfig(DefaultServerConfig());
    // Most fragments start with "\n", so each must stand at the start of a line. The full set of
    // 13 codecs appears as "0-12", and consecutive permissions collapse into ranges separated by
    // commas.
    const char* lines[] = {
        "[server]\n",
        "\nname = Quillback Test Server\n",
        "\nlisten = 127.0.0.1:8767\n",
        "\nversion = 2.0.24.1\n",
        "\nanonymous = yes\n",
        "\ntype = clan\n",
        "\ncodecs = 0-12\n",
        "\n[permissions]\n",
        "\nchannel_admin = 33-65,73-79\n",
        "\nchannel_operator = 37-46,50-54,57-61,73-78\n",
        "\n[channel Lobby]\n",
        "\nflags = hierarchical, default\n",
        "\n[channel Quiet Corner]\nparent = Lobby\n",
        "\n[channel Private]\n",
        "\npassword = secret\n",
        "\n[account admin]\npassword_hash = $argon2id$",
    };
    for (const char* line : lines)
        EXPECT_NE(std::string::npos, text.find(line)) << line << "\n---\n" << text;

    TServerConfig v6 = DefaultServerConfig();
    v6.ListenHost = "::";
    // An IPv6 host is written in brackets, so the colon before the port stays unambiguous.
    EXPECT_NE(std::string::npos, FormatServerConfig(v6).find("\nlisten = [::]:8767\n"));
}

// The configuration example in the user documentation must stay valid.
TEST(ServerConfigDocs, ExampleParsesAndItsAccountPasswordVerifies) {
    // Reads the user documentation from the source folder named by QB_SOURCE_DIR. Only the first
    // ini code block is taken as the example.
    const fs::path doc = fs::path(QB_SOURCE_DIR) / "docs" / "SERVER.md";
    std::ifstream in(doc, std::ios::binary);
    ASSERT_TRUE(in) << doc;
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string open = "```ini\n";
    std::size_t start = text.find(open);
    ASSERT_NE(std::string::npos, start);
    start += open.size();
    // The search for the closing fence starts after the opening one, so that opening fence cannot
    // be taken as the end.
    std::size_t end = text.find("```", start);
    ASSERT_NE(std::string::npos, end);
    std::string example = text.substr(start, end - start);

    std::string error;
    // Parsed as if the example sat in /etc/quillback, so its relative state file resolves to a
    // path in that folder.
    auto c = Parse(example, error, "/etc/quillback/server.conf");
    ASSERT_TRUE(c) << error << "\n" << example;
    EXPECT_EQ(fs::path("/etc/quillback/quillback-server.state"), c->StateFile);
    ASSERT_FALSE(c->Accounts.empty());
    EXPECT_TRUE(VerifyPassword(c->Accounts[0].PasswordHash, "change-me"))
        << "the documentation says the example account's password is change-me";
}

} // namespace
} // namespace qb::server
