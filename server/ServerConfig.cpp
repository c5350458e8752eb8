/*
 * Reads, checks and writes the voice server's configuration text. TConfigParser walks the text
 * line by line, hands each key to the handler for the current section, and records the line of
 * every header and key. Finish then normalises the channels and runs FindIssue; the first fault it
 * finds is mapped back to a line through those records. ValidateServerConfig runs the same
 * FindIssue on a configuration built in code. FormatServerConfig writes every value with the
 * escapes and list forms the parser reads, and DefaultServerConfig builds a complete built-in
 * configuration.
 */
#include "server/ServerConfig.h"

#include "base/AsciiText.h"
#include "base/WireText.h"
#include "platform/UdpSocket.h"
#include "server/ConfigText.h"
#include "server/PasswordHash.h"
#include "state/Flags.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <map>
#include <span>
#include <utility>

namespace qb::server {
namespace {

using namespace detail;
namespace fs = std::filesystem;

// Text limits follow the wire fields the texts end up in.
constexpr std::size_t ServerNameMax = 29;
constexpr std::size_t PlatformMax = 29;
constexpr std::size_t WelcomeMax = 255;
constexpr std::size_t ServerPasswordMax = 29;
constexpr std::size_t HosterGfxUrlMax = 255;
constexpr std::size_t HosterLinkMax = 256;
constexpr std::size_t TopicMax = 256;
constexpr std::size_t DescriptionMax = 4096;
constexpr std::size_t ChannelPasswordMax = 29;
constexpr std::size_t LoginNameMax = 29;

// Permission numbers run from 0 to PermissionCount - 1, and [permissions] lists are checked
// against this maximum.
constexpr int MaxPermission = TPermissionSet::PermissionCount - 1;
constexpr std::uint64_t MaxOrder = 64000;
constexpr std::uint64_t MaxChannelUsers = 32000;
constexpr std::uint64_t MaxServerPlayers = 32000;
constexpr std::uint16_t DefaultListenPort = 8767;

// With MaxCodec 12 this is (1 << 13) - 1 = 0x1FFF, one bit for each codec from 0 to 12.
constexpr std::uint32_t AllCodecs = (1u << (MaxCodec + 1)) - 1;
constexpr std::uint16_t AllServerTypes = stClan | stPublic | stFreeware | stCommercial;

// Pairs a word of a list key with the flag bit it sets. The order of the arrays is also the order
// in which FormatWordList writes the words.
struct TNamedBit {
    std::string_view Name;
    std::uint16_t Bit;
};

constexpr std::array<TNamedBit, 5> ChannelFlagNames{{
    {"unregistered", cfUnregistered},
    {"moderated", cfModerated},
    {"password", cfPassword},
    {"hierarchical", cfHierarchical},
    {"default", cfDefault},
}};

constexpr std::array<TNamedBit, 4> ServerTypeNames{{
    {"clan", stClan},
    {"public", stPublic},
    {"freeware", stFreeware},
    {"commercial", stCommercial},
}};

// Key names of the [permissions] section, in role order.
constexpr std::array<std::string_view, RoleCount> RoleKeys{
    "server_admin", "channel_admin", "channel_operator", "voiced", "registered", "anonymous",
};

// ---- text helpers

const char HexDigits[] = "0123456789ABCDEF";
// Each pair holds the plain character and the letter that follows the backslash. EscapeValue looks
// entries up by character and UnescapeValue by letter, so one table keeps both directions in step.
constexpr std::array<TEscape, 5> ValueEscapes{{{'\\', '\\'}, {'"', '"'}, {'\n', 'n'}, {'\r', 'r'}, {'\t', 't'}}};

// Either case of a to f is accepted; -1 marks a non-hex character, and UnescapeValue checks for
// it.
int HexValue(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    c = LowerAscii(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Values are written so that any text survives: backslash escapes for control characters, backslashes
// and quotes, and double quotes around a value whose ends are spaces.
std::string EscapeValue(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        // Named escapes come before \x, so a tab becomes \t rather than \x09. A quote is escaped
        // too, so a value that starts with one is not read back as a quoted value.
        if (const TEscape* e = FindEscape(ValueEscapes, c, false)) {
            out += '\\';
            out += e->Letter;
        } else if (u < 0x20 || u == 0x7F) {
            out += "\\x";
            out += HexDigits[u >> 4];
            out += HexDigits[u & 0x0F];
        } else {
            out += c;
        }
    }
    // The parser trims spaces and tabs from both ends of a value, so spaces at the ends need the
    // quotes: " a" is written with double quotes around it. Tabs at the ends are already written
    // as \t.
    if (!out.empty() && (out.front() == ' ' || out.back() == ' ')) out = '"' + out + '"';
    return out;
}

std::string UnescapeValue(std::string_view raw, int line) {
    // Quotes count only when the value starts with one, and it must then end with one as well. A
    // lone '"' fails, and quotes inside the value are kept as they are.
    if (!raw.empty() && raw.front() == '"') {
        if (raw.size() < 2 || raw.back() != '"') throw ESyntax(line, "missing closing quote");
        raw = raw.substr(1, raw.size() - 2);
    }
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        // A lone backslash at the very end has nothing to escape.
        if (i + 1 >= raw.size()) throw ESyntax(line, "a value cannot end in a single backslash (write \\\\ for one)");
        char letter = raw[++i];
        if (const TEscape* e = FindEscape(ValueEscapes, letter, true)) {
            out += e->Plain;
            continue;
        }
        if (letter != 'x') throw ESyntax(line, std::string("unknown escape '\\") + letter + "'");
        // Each digit is read only if it exists, so "\x4" at the end fails in the same way as
        // "\xG1".
        int high = i + 1 < raw.size() ? HexValue(raw[i + 1]) : -1;
        int low = i + 2 < raw.size() ? HexValue(raw[i + 2]) : -1;
        if (high < 0 || low < 0) throw ESyntax(line, "\\x needs two hexadecimal digits");
        int value = high * 16 + low;
        // Only 0x01..0x7F can be written this way; characters beyond ASCII have to be given as
        // plain UTF-8.
        if (value == 0 || value > 0x7F)
            throw ESyntax(line, "\\x" + std::string(raw.substr(i + 1, 2)) + " is not allowed (only \\x01 to \\x7F)");
        out += static_cast<char>(value);
        // i moves to the second digit, and the loop's ++i then steps past it.
        i += 2;
    }
    return out;
}

// "2.0.24.1": major, minor, release and build, each 0..65535.
std::array<std::uint16_t, 4> ParseVersion(std::string_view text, std::string_view key, int line) {
    std::array<std::uint16_t, 4> version{};
    // Exactly three dots are required, so "2.0.24" is refused before any part is parsed. An empty
    // part, as in "2..24.1", then fails as not a number.
    if (std::count(text.begin(), text.end(), '.') != static_cast<std::ptrdiff_t>(version.size() - 1))
        throw ESyntax(line, std::string(key) + ": " + Quoted(text) +
                                " is not four numbers with dots between (major.minor.release.build)");
    std::size_t pos = 0;
    for (std::uint16_t& part : version) {
        // The last part has no dot after it; min turns npos into the end of the text.
        std::size_t dot = std::min(text.find('.', pos), text.size());
        part = static_cast<std::uint16_t>(ParseNumber(text.substr(pos, dot - pos), key, 0, 65535, line));
        pos = dot + 1;
    }
    return version;
}

std::string FormatVersion(const std::array<std::uint16_t, 4>& version) {
    return std::to_string(version[0]) + "." + std::to_string(version[1]) + "." + std::to_string(version[2]) + "." +
           std::to_string(version[3]);
}

bool ParseBool(std::string_view text, std::string_view key, int line) {
    // Case is ignored, so "YES" and "False" are accepted, but nothing else is, not even 1 or 0.
    std::string word = LowerAscii(text);
    if (word == "yes" || word == "true") return true;
    if (word == "no" || word == "false") return false;
    throw ESyntax(line, std::string(key) + ": expected yes or no, not " + Quoted(text));
}

// "0-3,5-12", "7" or "none"; each number within 0..maxValue. The inclusive ranges in the order given.
std::vector<std::pair<int, int>> ParseNumberList(std::string_view text, std::string_view key, int maxValue, int line) {
    const std::string prefix = std::string(key) + ": ";
    if (text.empty()) throw ESyntax(line, prefix + "empty list (write none for no entries)");
    // "none" matches in any case and gives no ranges, while an empty text is refused rather than
    // read as none.
    if (SameTextIgnoringCase(text, "none")) return {};
    auto number = [&](std::string_view item) {
        // Only digits are accepted, so a sign fails. Values of up to 18 digits are compared
        // against maxValue before the int cast.
        auto value = ParseDigits(Trim(item, TBlanks::SpaceTab));
        if (!value) throw ESyntax(line, prefix + Quoted(Trim(item, TBlanks::SpaceTab)) + " is not a number");
        if (*value > static_cast<std::uint64_t>(maxValue))
            throw ESyntax(line, prefix + std::to_string(*value) + " is out of range 0.." + std::to_string(maxValue));
        return static_cast<int>(*value);
    };
    std::vector<std::pair<int, int>> ranges;
    std::size_t pos = 0;
    while (true) {
        std::size_t comma = text.find(',', pos);
        std::string_view item =
            Trim(text.substr(pos, comma == std::string_view::npos ? text.npos : comma - pos), TBlanks::SpaceTab);
        // Empty items, as in "1,,2" or after a trailing comma, are refused.
        if (item.empty()) throw ESyntax(line, prefix + "empty entry in the list");
        // The first dash splits a range: "5-12" gives (5, 12) and "7" gives (7, 7). "-1" fails
        // because its first half is empty, and "12-5" is a reversed range.
        std::size_t dash = item.find('-');
        if (dash == std::string_view::npos) {
            int n = number(item);
            ranges.emplace_back(n, n);
        } else {
            int first = number(item.substr(0, dash));
            int last = number(item.substr(dash + 1));
            if (first > last) throw ESyntax(line, prefix + "reversed range " + Quoted(item));
            ranges.emplace_back(first, last);
        }
        if (comma == std::string_view::npos) break;
        pos = comma + 1;
    }
    return ranges;
}

template <typename Has> std::string FormatNumberList(int count, Has has) {
    std::string out;
    for (int n = 0; n < count; ++n) {
        if (!has(n)) continue;
        // A run of set numbers is written as one range, and n then jumps to the run's end. With 0,
        // 1, 2, 3 and 5 set the result is "0-3,5", the form ParseNumberList reads.
        int last = n;
        while (last + 1 < count && has(last + 1))
            ++last;
        if (!out.empty()) out += ',';
        out += std::to_string(n);
        if (last > n) out += '-' + std::to_string(last);
        n = last;
    }
    // When no number is set the result is "none", since ParseNumberList refuses an empty list.
    return out.empty() ? "none" : out;
}

std::uint16_t ParseWordList(std::string_view text, std::string_view key, std::span<const TNamedBit> names,
                            std::string_view what, int line) {
    // Unlike number lists, an empty text here counts as none.
    if (text.empty() || SameTextIgnoringCase(text, "none")) return 0;
    std::uint16_t bits = 0;
    std::size_t pos = 0;
    while (true) {
        std::size_t comma = text.find(',', pos);
        std::string_view item =
            Trim(text.substr(pos, comma == std::string_view::npos ? text.npos : comma - pos), TBlanks::SpaceTab);
        if (item.empty()) throw ESyntax(line, std::string(key) + ": empty entry in the list");
        // Names match in any case; repeating a word only sets its bit again.
        auto found = std::find_if(names.begin(), names.end(),
                                  [&](const TNamedBit& n) { return SameTextIgnoringCase(n.Name, item); });
        if (found == names.end()) {
            // The message lists every known word in table order.
            std::string known;
            for (const TNamedBit& n : names)
                known += (known.empty() ? "" : ", ") + std::string(n.Name);
            throw ESyntax(line, std::string(key) + ": unknown " + std::string(what) + " " + Quoted(item) +
                                    " (known: " + known + ")");
        }
        bits = static_cast<std::uint16_t>(bits | found->Bit);
        if (comma == std::string_view::npos) break;
        pos = comma + 1;
    }
    return bits;
}

std::string FormatWordList(std::uint16_t bits, std::span<const TNamedBit> names) {
    std::string out;
    for (const TNamedBit& n : names)
        if ((bits & n.Bit) != 0) out += (out.empty() ? "" : ", ") + std::string(n.Name);
    return out.empty() ? "none" : out;
}

TPermissionSet PermissionRanges(std::initializer_list<std::pair<int, int>> ranges) {
    TPermissionSet set;
    for (auto [first, last] : ranges)
        set.IncludeRange(first, last);
    return set;
}

std::array<TPermissionSet, RoleCount> DefaultRolePermissions() {
    // The parser starts from these sets, so a role missing from [permissions] keeps its set here.
    // A role key that is present replaces its set entirely.
    std::array<TPermissionSet, RoleCount> roles;
    // Ranges are inclusive and indexed by role, so RoleKeys must follow the same role order for
    // each file key to reach the same set.
    roles[prServerAdmin] = PermissionRanges({{0, 87}});
    roles[prChannelAdmin] = PermissionRanges({{33, 65}, {73, 79}});
    roles[prChannelOperator] = PermissionRanges({{37, 46}, {50, 54}, {57, 61}, {73, 78}});
    roles[prVoiced] = PermissionRanges({{73, 74}, {76, 76}});
    roles[prRegistered] = PermissionRanges({{8, 10}, {33, 37}, {63, 63}, {65, 65}, {73, 74}, {76, 76}});
    roles[prAnonymous] = PermissionRanges({{33, 33}, {35, 35}, {37, 37}, {73, 74}, {76, 76}});
    return roles;
}

// ---- validation of a whole configuration

enum class TWhere { File, Server, Channel, Account, Permissions };

// A fault found by FindIssue, with what LineOf needs to place it: the kind of section, the channel
// or account by its index, and the key.
struct TIssue {
    TWhere Where = TWhere::File;
    std::size_t Index = 0;
    std::string_view Key; // the key the fault is best shown at; empty: the section header
    std::string Message;
};

std::optional<TIssue> FindIssue(const TServerConfig& c) {
    auto server = [](std::string_view key, std::string message) {
        return TIssue{TWhere::Server, 0, key, std::move(message)};
    };
    // Value is a reference, so the table copies no strings; it lives only within this call.
    struct TText {
        std::string_view Key;
        std::string_view What;
        const std::string& Value;
        std::size_t Max;
    };
    const TText serverTexts[] = {
        {"name", "server name", c.Name, ServerNameMax},
        {"welcome", "welcome text", c.WelcomeText, WelcomeMax},
        {"platform", "platform", c.Platform, PlatformMax},
        {"password", "server password", c.ServerPassword, ServerPasswordMax},
        {"hoster_gfx_url", "hoster_gfx_url", c.HosterGfxUrl, HosterGfxUrlMax},
        {"hoster_link", "hoster_link", c.HosterLink, HosterLinkMax},
    };
    // Only the server name must be non-empty; the other texts are only passed through TextProblem.
    if (c.Name.empty()) return server("name", "the server name is empty");
    for (const TText& t : serverTexts)
        if (std::string p = TextProblem(t.What, t.Value, t.Max); !p.empty()) return server(t.Key, p);
    // Port 0 is refused before the host is tried as a numeric IP address.
    if (c.ListenPort == 0 || !TNetAddress::FromIp(c.ListenHost, c.ListenPort))
        return server("listen", "listen: " + Quoted(c.ListenHost) + " port " + std::to_string(c.ListenPort) +
                                    " is not a numeric IP address and port");
    if (c.MaxPlayers < 1 || c.MaxPlayers > MaxServerPlayers)
        return server("max_players", "max_players must be 1.." + std::to_string(MaxServerPlayers));
    if ((c.ServerType & ~AllServerTypes) != 0) return server("type", "unknown server type bits");
    // Any bit above codec 12 is refused, for example 0x2000 for codec 13.
    if ((c.AllowedCodecs & ~AllCodecs) != 0) return server("codecs", "codecs above 12 are not known");

    // No section is to blame here, so LineOf reports this at the file's last line.
    if (c.Channels.empty()) return TIssue{TWhere::File, 0, {}, "no channels defined (at least one is needed)"};

    const auto& channels = c.Channels;
    std::optional<std::size_t> firstDefault;
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const TChannelConfig& ch = channels[i];
        auto issue = [&](std::string_view key, const std::string& message) {
            return TIssue{TWhere::Channel, i, key, "channel " + Quoted(ch.Name) + ": " + message};
        };
        if (ch.Name.empty()) return TIssue{TWhere::Channel, i, {}, "a channel needs a name"};
        if (std::string p = TextProblem("the name", ch.Name, ChannelNameMax); !p.empty()) return issue({}, p);
        if (std::string p = TextProblem("topic", ch.Topic, TopicMax); !p.empty()) return issue("topic", p);
        if (std::string p = TextProblem("description", ch.Description, DescriptionMax); !p.empty())
            return issue("description", p);
        if (std::string p = TextProblem("password", ch.Password, ChannelPasswordMax); !p.empty())
            return issue("password", p);
        if ((ch.Flags & ~AllChannelFlags) != 0) return issue("flags", "unknown flag bits");
        // The codec is range-checked before it is used as a shift, so 1u << ch.Codec stays within
        // bits 0..12.
        if (ch.Codec > MaxCodec) return issue("codec", "codec " + std::to_string(ch.Codec) + " is above 12");
        if ((c.AllowedCodecs & (1u << ch.Codec)) == 0)
            return issue("codec", "codec " + std::to_string(ch.Codec) + " is not among the server's codecs");
        if (ch.Order > MaxOrder) return issue("order", "order is above " + std::to_string(MaxOrder));
        if (ch.MaxUsers > MaxChannelUsers)
            return issue("max_players", "max_players is above " + std::to_string(MaxChannelUsers));
        // The flag and the password must agree both ways. Finish sets the flag for every password,
        // so after parsing only a flag without a password can occur; the reverse test applies to
        // configurations built in code.
        if ((ch.Flags & cfPassword) != 0 && ch.Password.empty())
            return issue("flags", "the password flag needs a password");
        if ((ch.Flags & cfPassword) == 0 && !ch.Password.empty())
            return issue("password", "a password needs the password flag");

        if (!ch.Parent.empty()) {
            // All channels are searched, both before and after this one, so a sub-channel may come
            // before its parent in the file; names compare without case.
            auto named = [&](bool topLevel) {
                return std::any_of(channels.begin(), channels.end(), [&](const TChannelConfig& other) {
                    return SameTextIgnoringCase(other.Name, ch.Parent) && other.Parent.empty() == topLevel;
                });
            };
            // A name that matches only a sub-channel gets its own message, because nesting goes
            // only one level deep.
            if (!named(true)) {
                if (named(false))
                    return issue("parent", "parent " + Quoted(ch.Parent) +
                                               " is itself a sub-channel (only one level of sub-channels)");
                return issue("parent", "parent " + Quoted(ch.Parent) + " is not a channel");
            }
            if (!ch.Password.empty()) return issue("password", "a sub-channel cannot have a password");
            if ((ch.Flags & cfDefault) != 0) return issue("flags", "a sub-channel cannot be the default channel");
        }

        // Names must be unique within one parent, without regard to case. "Games" may exist at the
        // top level and also under "Lobby", but not twice under "Lobby". Only earlier channels are
        // compared, so the later duplicate is the one reported.
        for (std::size_t j = 0; j < i; ++j) {
            if (SameTextIgnoringCase(channels[j].Name, ch.Name) && SameTextIgnoringCase(channels[j].Parent, ch.Parent))
                return issue({}, ch.Parent.empty()
                                     ? "a top-level channel of this name exists already"
                                     : "a sub-channel of this name exists already under " + Quoted(ch.Parent));
        }

        // Sub-channels were refused the default flag above, so only top-level defaults are counted
        // here. The first one stays the default and the second is reported.
        if (ch.Parent.empty() && (ch.Flags & cfDefault) != 0) {
            if (firstDefault)
                return issue("flags", "more than one default channel (" + Quoted(channels[*firstDefault].Name) +
                                          " is the default already)");
            firstDefault = i;
        }
    }
    // For a parsed file, Finish has already made a top-level channel the default, so this catches
    // configurations built in code.
    if (!firstDefault) return TIssue{TWhere::File, 0, {}, "no default channel"};

    for (std::size_t i = 0; i < c.Accounts.size(); ++i) {
        const TAccountConfig& a = c.Accounts[i];
        auto issue = [&](std::string_view key, const std::string& message) {
            return TIssue{TWhere::Account, i, key, "account " + Quoted(a.LoginName) + ": " + message};
        };
        if (a.LoginName.empty()) return TIssue{TWhere::Account, i, {}, "an account needs a login name"};
        if (std::string p = TextProblem("the login name", a.LoginName, LoginNameMax); !p.empty()) return issue({}, p);
        // Login names must be unique without regard to case; the later account is the one
        // reported.
        for (std::size_t j = 0; j < i; ++j)
            if (SameTextIgnoringCase(c.Accounts[j].LoginName, a.LoginName)) return issue({}, "defined twice");
        if (a.PasswordHash.empty()) return issue("password_hash", "password_hash is missing");
        // Only the form of the hash is checked; VerifyPassword tests it against a password.
        if (!LooksLikePasswordHash(a.PasswordHash))
            return issue("password_hash",
                         "password_hash is not an encoded hash (make one with quillback-server --hash-password)");
    }
    return std::nullopt;
}

// ---- the configuration parser
// Hand-written rather than on inih: Debian's build of it cuts lines at 200 bytes (descriptions take 4096),
// ends a value at " ;", joins indented lines to the value above, and tells a handler no line number, so the
// documented format and its FILE:LINE faults could not be kept. The line loop is all there is to it.

struct TSectionLines {
    // Line of the section header. 0 means the section has not appeared yet, since real lines start
    // at 1.
    int Header = 0;
    // Line of each key; std::less<> allows lookups by string_view without building a string.
    std::map<std::string, int, std::less<>> Keys;

    // A key that was not written in the file, for example a default value found at fault, is shown
    // at the section header.
    int LineOf(std::string_view key) const {
        auto it = Keys.find(key);
        return it != Keys.end() ? it->second : Header;
    }
};

class TConfigParser {
public:
    // Starts from the default role permissions, so [permissions] needs to list only the roles that
    // differ.
    explicit TConfigParser(std::string_view fileName) : FFileName(fileName) {
        FConfig.RolePermissions = DefaultRolePermissions();
    }

    TServerConfig Parse(std::string_view text) {
        // A leading three-byte marker is dropped, so the first line still starts with its header
        // or key.
        if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
        std::size_t pos = 0;
        while (pos < text.size()) {
            std::size_t end = text.find('\n', pos);
            if (end == std::string_view::npos) end = text.size();
            std::string_view line = text.substr(pos, end - pos);
            // After a last line without '\n', pos passes the end and the loop stops; a text that
            // ends in '\n' yields no extra empty line.
            pos = end + 1;
            ++FLine;
            // CRLF files lose the CR here, before the UTF-8 check and the trim.
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (!IsValidUtf8(line)) Fail("the line is not valid UTF-8");
            line = Trim(line, TBlanks::SpaceTab);
            // Comments are whole lines only; a ';' or '#' after a value stays part of that value.
            if (line.empty() || line.front() == '#' || line.front() == ';') continue;
            if (line.front() == '[') {
                // The brackets come off and the inside is trimmed, so "[ channel Lobby ]" is read
                // like "[channel Lobby]".
                if (line.size() < 2 || line.back() != ']') Fail("a section header must end with ']'");
                Header(Trim(line.substr(1, line.size() - 2), TBlanks::SpaceTab));
                continue;
            }
            std::size_t eq = line.find('=');
            if (eq == std::string_view::npos) Fail("expected 'key = value' or a [section] header");
            // Keys are matched in lower case, and the value keeps everything after the first '=',
            // so a value may itself contain '='.
            std::string key = LowerAscii(Trim(line.substr(0, eq), TBlanks::SpaceTab));
            if (key.empty()) Fail("a key is missing before '='");
            KeyValue(key, Trim(line.substr(eq + 1), TBlanks::SpaceTab));
        }
        FLastLine = std::max(FLine, 1);
        Finish();
        return std::move(FConfig);
    }

private:
    // Every fault found while reading carries the line being read.
    [[noreturn]] void Fail(const std::string& message) const { throw ESyntax(FLine, message); }

    // Values are unescaped with the current line, so an escape fault points at its own line.
    std::string Text(std::string_view raw) const { return UnescapeValue(raw, FLine); }

    void Header(std::string_view inner) {
        // The first word is the kind, such as "channel" in "[channel Lobby]", and is lower-cased;
        // the rest, trimmed, is the name.
        std::size_t kindEnd = 0;
        while (kindEnd < inner.size() && !IsBlank(inner[kindEnd], TBlanks::SpaceTab))
            ++kindEnd;
        std::string kind = LowerAscii(inner.substr(0, kindEnd));
        std::string_view rest = Trim(inner.substr(kindEnd), TBlanks::SpaceTab);
        auto single = [&](TWhere where, TSectionLines& lines) {
            if (!rest.empty()) Fail("[" + kind + "] takes no name");
            // Header 0 means the section is unseen; a second [server] names the line of the first
            // one.
            if (lines.Header != 0)
                Fail("section [" + kind + "] appears twice (first on line " + std::to_string(lines.Header) + ")");
            lines.Header = FLine;
            FSection = where;
        };
        if (kind == "server") {
            single(TWhere::Server, FServerLines);
        } else if (kind == "permissions") {
            single(TWhere::Permissions, FPermissionLines);
        } else if (kind == "channel" || kind == "account") {
            if (rest.empty()) Fail("[" + kind + "] needs a name: [" + kind + " NAME]");
            // Channel and account names are unescaped like values, so a quoted name can keep
            // spaces at its ends.
            std::string name = Text(rest);
            if (kind == "channel") {
                // Each channel or account gets a TSectionLines at the same index, and LineOf
                // relies on that to map an issue's Index back to its lines.
                FConfig.Channels.push_back(TChannelConfig{});
                FConfig.Channels.back().Name = std::move(name);
                FChannelLines.push_back(TSectionLines{FLine, {}});
                FSection = TWhere::Channel;
            } else {
                // A new account starts with no hash and without server_admin.
                FConfig.Accounts.push_back(TAccountConfig{std::move(name), {}, false});
                FAccountLines.push_back(TSectionLines{FLine, {}});
                FSection = TWhere::Account;
            }
        } else {
            Fail("unknown section [" + std::string(inner) + "]");
        }
    }

    void KeyValue(const std::string& key, std::string_view raw) {
        TSectionLines* lines = nullptr;
        switch (FSection) {
        case TWhere::File:
            // Fail throws, so this case never falls through into Server.
            Fail("key " + Quoted(key) + " is outside of any [section]");
        case TWhere::Server:
            lines = &FServerLines;
            break;
        case TWhere::Permissions:
            lines = &FPermissionLines;
            break;
        case TWhere::Channel:
            lines = &FChannelLines.back();
            break;
        case TWhere::Account:
            lines = &FAccountLines.back();
            break;
        }
        // A repeated key within one section is refused, naming its first line; the same key in two
        // different channels is accepted.
        if (auto it = lines->Keys.find(key); it != lines->Keys.end())
            Fail("key " + Quoted(key) + " appears twice in this section (first on line " + std::to_string(it->second) +
                 ")");
        // The line is recorded before the handler runs, so a fault FindIssue finds later can point
        // at this key.
        lines->Keys.emplace(key, FLine);
        switch (FSection) {
        case TWhere::Server:
            ServerKey(key, raw);
            break;
        case TWhere::Permissions:
            PermissionKey(key, raw);
            break;
        case TWhere::Channel:
            ChannelKey(FConfig.Channels.back(), key, raw);
            break;
        case TWhere::Account:
            AccountKey(FConfig.Accounts.back(), key, raw);
            break;
        case TWhere::File:
            break;
        }
    }

    void ServerKey(const std::string& key, std::string_view raw) {
        TServerConfig& c = FConfig;
        if (key == "name") {
            c.Name = Text(raw);
        } else if (key == "welcome") {
            c.WelcomeText = Text(raw);
        } else if (key == "platform") {
            c.Platform = Text(raw);
        } else if (key == "version") {
            c.Version = ParseVersion(raw, key, FLine);
        } else if (key == "listen") {
            std::string host;
            std::uint16_t port = 0;
            // A bare IPv6 address would be misread: "::1:8767" is itself a valid address.
            bool bareV6 = !raw.starts_with('[') && raw.find(':') != raw.rfind(':');
            // Host and port are stored only after every test passes, and the host must be a
            // numeric IP accepted by TNetAddress.
            if (bareV6 || !SplitHostPort(raw, host, port, DefaultListenPort) || !TNetAddress::FromIp(host, port))
                Fail("listen: " + Quoted(raw) +
                     " is not HOST:PORT with a numeric IP address (an IPv6 address in brackets: [::1]:8767)");
            c.ListenHost = host;
            c.ListenPort = port;
        } else if (key == "password") {
            c.ServerPassword = Text(raw);
        } else if (key == "anonymous") {
            c.AllowAnonymous = ParseBool(raw, key, FLine);
        } else if (key == "max_players") {
            // The range 1..MaxServerPlayers is checked here and again in FindIssue, which also
            // covers configurations built in code.
            c.MaxPlayers = static_cast<std::uint32_t>(ParseNumber(raw, key, 1, MaxServerPlayers, FLine));
        } else if (key == "type") {
            c.ServerType = ParseWordList(raw, key, ServerTypeNames, "server type", FLine);
        } else if (key == "codecs") {
            // The listed numbers replace the previous set, each turning on its own bit: "0-3,5"
            // gives bits 0, 1, 2, 3 and 5, which is 0x2F. "none" leaves no codec at all, and
            // FindIssue then refuses every channel's codec.
            c.AllowedCodecs = 0;
            for (auto [first, last] : ParseNumberList(raw, key, MaxCodec, FLine))
                for (int n = first; n <= last; ++n)
                    c.AllowedCodecs |= 1u << n;
        } else if (key == "hoster_gfx_url") {
            c.HosterGfxUrl = Text(raw);
        } else if (key == "hoster_link") {
            c.HosterLink = Text(raw);
        } else if (key == "min_client_major") {
            c.MinClientMajor = static_cast<std::uint16_t>(ParseNumber(raw, key, 0, 65535, FLine));
        } else if (key == "state_file") {
            // A relative path is resolved later, in Finish, against the configuration file's
            // folder.
            c.StateFile = Text(raw);
        } else {
            Fail("unknown key " + Quoted(key) + " in [server]");
        }
    }

    void ChannelKey(TChannelConfig& ch, const std::string& key, std::string_view raw) {
        if (key == "topic") {
            ch.Topic = Text(raw);
        } else if (key == "description") {
            ch.Description = Text(raw);
        } else if (key == "flags") {
            ch.Flags = ParseWordList(raw, key, ChannelFlagNames, "channel flag", FLine);
        } else if (key == "codec") {
            ch.Codec = static_cast<std::uint16_t>(ParseNumber(raw, key, 0, MaxCodec, FLine));
        } else if (key == "parent") {
            // Stored as written; Finish replaces it with the parent's own spelling.
            ch.Parent = Text(raw);
        } else if (key == "order") {
            // The range check keeps the value at most MaxOrder (64000), so the cast to uint16
            // loses nothing; max_players below is capped at 32000 in the same way.
            ch.Order = static_cast<std::uint16_t>(ParseNumber(raw, key, 0, MaxOrder, FLine));
        } else if (key == "max_players") {
            ch.MaxUsers = static_cast<std::uint16_t>(ParseNumber(raw, key, 0, MaxChannelUsers, FLine));
        } else if (key == "password") {
            ch.Password = Text(raw);
        } else {
            Fail("unknown key " + Quoted(key) + " in [channel " + ch.Name + "]");
        }
    }

    void AccountKey(TAccountConfig& account, const std::string& key, std::string_view raw) {
        if (key == "password_hash") {
            account.PasswordHash = Text(raw);
        } else if (key == "server_admin") {
            account.ServerAdmin = ParseBool(raw, key, FLine);
        } else {
            Fail("unknown key " + Quoted(key) + " in [account " + account.LoginName + "]");
        }
    }

    void PermissionKey(const std::string& key, std::string_view raw) {
        // Keys arrive in lower case, and a key's position in RoleKeys gives the role's index.
        auto role = std::find(RoleKeys.begin(), RoleKeys.end(), key);
        if (role == RoleKeys.end()) Fail("unknown key " + Quoted(key) + " in [permissions]");
        TPermissionSet set;
        for (auto [first, last] : ParseNumberList(raw, key, MaxPermission, FLine))
            set.IncludeRange(first, last);
        // The role's whole set is replaced, not merged with the default.
        FConfig.RolePermissions[static_cast<std::size_t>(role - RoleKeys.begin())] = set;
    }

    void Finish() {
        auto& channels = FConfig.Channels;
        // A parent is named as the user likes to spell it; keep the channel's own spelling.
        for (TChannelConfig& ch : channels) {
            if (ch.Parent.empty()) continue;
            auto parent = std::find_if(channels.begin(), channels.end(), [&](const TChannelConfig& other) {
                return other.Parent.empty() && SameTextIgnoringCase(other.Name, ch.Parent);
            });
            // With no match the parent stays as written, and FindIssue then reports it.
            if (parent != channels.end()) ch.Parent = parent->Name;
        }
        // A password implies the password flag, so a file does not have to list both.
        for (TChannelConfig& ch : channels)
            if (!ch.Password.empty()) ch.Flags |= cfPassword;
        bool anyDefault = std::any_of(channels.begin(), channels.end(), [](const TChannelConfig& ch) {
            return ch.Parent.empty() && (ch.Flags & cfDefault) != 0;
        });
        // When no top-level channel is marked as default, the first top-level one in file order
        // becomes the default.
        if (!anyDefault) {
            auto first = std::find_if(channels.begin(), channels.end(),
                                      [](const TChannelConfig& ch) { return ch.Parent.empty(); });
            if (first != channels.end()) first->Flags |= cfDefault;
        }
        // A relative state file is taken against the configuration file's folder: "state.txt" read
        // from "conf/server.ini" becomes "conf/state.txt". A bare file name with no folder leaves
        // the path relative to the working directory.
        if (!FConfig.StateFile.empty() && FConfig.StateFile.is_relative()) {
            fs::path folder = fs::path(FFileName).parent_path();
            if (!folder.empty()) FConfig.StateFile = (folder / FConfig.StateFile).lexically_normal();
        }
        // Only the first issue is raised, with the line of its key or section.
        if (auto issue = FindIssue(FConfig)) throw ESyntax(LineOf(*issue), issue->Message);
    }

    int LineOf(const TIssue& issue) const {
        int line = 0;
        switch (issue.Where) {
        case TWhere::File:
            break;
        case TWhere::Server:
            line = FServerLines.LineOf(issue.Key);
            break;
        case TWhere::Permissions:
            line = FPermissionLines.LineOf(issue.Key);
            break;
        case TWhere::Channel:
            // Issue indexes follow Channels and Accounts, which grow in step with these vectors.
            line = FChannelLines.at(issue.Index).LineOf(issue.Key);
            break;
        case TWhere::Account:
            line = FAccountLines.at(issue.Index).LineOf(issue.Key);
            break;
        }
        // File-wide issues, and sections that never appeared, fall back to the last line; a file
        // without [server] reports the empty name there.
        return line != 0 ? line : FLastLine;
    }

    // Views the caller's name, which must outlive the parser; Finish uses it to find the state
    // file's folder.
    std::string_view FFileName;
    TServerConfig FConfig;
    // The line being read, numbered from 1 once reading starts.
    int FLine = 0;
    int FLastLine = 1;
    TWhere FSection = TWhere::File;
    TSectionLines FServerLines;
    TSectionLines FPermissionLines;
    std::vector<TSectionLines> FChannelLines;
    std::vector<TSectionLines> FAccountLines;
};

void PutKey(std::string& out, std::string_view key, std::string_view value) {
    out += key;
    // An empty value is written as "key =" with no trailing space, and the parser reads it back as
    // empty.
    out += value.empty() ? " =" : " = ";
    out += value;
    out += '\n';
}

std::string FormatListen(const TServerConfig& c) {
    // A host containing a colon is IPv6 and goes in brackets: "::1" gives "[::1]:8767", the only
    // IPv6 form the listen key accepts.
    bool v6 = c.ListenHost.find(':') != std::string::npos;
    return (v6 ? "[" + c.ListenHost + "]" : c.ListenHost) + ":" + std::to_string(c.ListenPort);
}

TChannelConfig MakeChannel(std::string name, std::string parent, std::uint16_t flags, std::uint16_t codec,
                           std::uint16_t order, std::string topic, std::string description) {
    TChannelConfig ch;
    ch.Name = std::move(name);
    ch.Parent = std::move(parent);
    ch.Flags = flags;
    ch.Codec = codec;
    ch.Order = order;
    ch.Topic = std::move(topic);
    ch.Description = std::move(description);
    return ch;
}

} // namespace

TServerConfig DefaultServerConfig() {
    // Hashed once per process: hashing is slow by design.
    static const std::string adminHash = HashPassword("admin");

    TServerConfig c;
    c.Name = "Quillback Test Server";
    c.WelcomeText = "Welcome to the Quillback test server. It runs on the built-in default configuration.";
    c.Platform = "Linux";
    c.ListenHost = "127.0.0.1";
    c.ListenPort = DefaultListenPort;
    c.ServerPassword.clear();
    c.AllowAnonymous = true;
    c.MaxPlayers = 32;
    c.ServerType = stClan;
    c.AllowedCodecs = AllCodecs;
    c.MinClientMajor = 2;
    c.Version = DefaultServerVersion;

    // The built-in channels keep FindIssue's rules: one top-level default, sub-channels only one
    // level deep and without passwords, and Private with both a password and cfPassword.
    c.Channels.push_back(
        MakeChannel("Lobby", "", cfDefault | cfHierarchical, 5, 0, "Say hello", "Everyone arrives here first."));
    c.Channels.push_back(MakeChannel("Quiet Corner", "Lobby", 0, 5, 0, "Fewer words", "A calmer place."));
    c.Channels.push_back(MakeChannel("Games", "", cfHierarchical, 5, 10, "Play together", "Pick a game below."));
    c.Channels.push_back(MakeChannel("Strategy", "Games", 0, 5, 0, "Think first", ""));
    c.Channels.push_back(MakeChannel("Shooters", "Games", 0, 5, 10, "Aim well", ""));
    c.Channels.push_back(
        MakeChannel("Stage", "", cfModerated, 5, 20, "Voiced players speak, others listen", "Ask for voice to speak."));
    c.Channels.push_back(
        MakeChannel("Private", "", cfPassword, 5, 30, "Invited guests", "Ask an administrator for the password."));
    c.Channels.back().Password = "secret";
    c.Channels.push_back(MakeChannel("Music", "", 0, 9, 40, "Listen in", "A higher quality codec for music."));

    // The single account uses the hash made above and is a server admin.
    c.Accounts.push_back(TAccountConfig{"admin", adminHash, true});
    c.RolePermissions = DefaultRolePermissions();
    return c;
}

std::optional<TServerConfig> ParseServerConfig(std::string_view text, std::string_view fileName, std::string& error) {
    try {
        TConfigParser parser(fileName);
        TServerConfig config = parser.Parse(text);
        // Cleared on success, so a caller that reuses `error` sees no stale message.
        error.clear();
        return config;
    } catch (const ESyntax& e) {
        // Faults become "FILE:LINE: message"; only ESyntax is caught here.
        error = std::string(fileName) + ":" + std::to_string(e.Line()) + ": " + e.what();
        return std::nullopt;
    }
}

std::optional<TServerConfig> LoadServerConfig(const std::filesystem::path& file, std::string& error) {
    std::string content;
    // A read failure keeps ReadWholeFile's "FILE: why" message. The path's text is also the name
    // Finish uses to place a relative state file.
    if (!ReadWholeFile(file, content, error)) return std::nullopt;
    return ParseServerConfig(content, file.string(), error);
}

bool ValidateServerConfig(const TServerConfig& config, std::string& error) {
    // The same checks as after parsing, but the message has no line, since there is no text to
    // point into.
    auto issue = FindIssue(config);
    if (!issue) {
        error.clear();
        return true;
    }
    error = issue->Message;
    return false;
}

std::string FormatServerConfig(const TServerConfig& c) {
    // The first line starts with '#', so the parser skips it.
    std::string out = "# Quillback voice server configuration (the format is described in docs/SERVER.md).\n\n";
    out += "[server]\n";
    PutKey(out, "name", EscapeValue(c.Name));
    PutKey(out, "welcome", EscapeValue(c.WelcomeText));
    PutKey(out, "platform", EscapeValue(c.Platform));
    PutKey(out, "version", FormatVersion(c.Version));
    PutKey(out, "listen", FormatListen(c));
    PutKey(out, "password", EscapeValue(c.ServerPassword));
    PutKey(out, "anonymous", c.AllowAnonymous ? "yes" : "no");
    PutKey(out, "max_players", std::to_string(c.MaxPlayers));
    PutKey(out, "type", FormatWordList(c.ServerType, ServerTypeNames));
    // Codecs and permissions are written as compact number ranges, or "none" when empty, and read
    // back into the same bits.
    PutKey(out, "codecs", FormatNumberList(MaxCodec + 1, [&](int n) { return (c.AllowedCodecs & (1u << n)) != 0; }));
    PutKey(out, "hoster_gfx_url", EscapeValue(c.HosterGfxUrl));
    PutKey(out, "hoster_link", EscapeValue(c.HosterLink));
    PutKey(out, "min_client_major", std::to_string(c.MinClientMajor));
    // A relative state file written here is resolved again against the folder of whatever file
    // this text is loaded from.
    PutKey(out, "state_file", EscapeValue(c.StateFile.string()));

    out += "\n[permissions]\n";
    for (std::size_t role = 0; role < RoleKeys.size(); ++role) {
        const TPermissionSet& set = c.RolePermissions[role];
        PutKey(out, RoleKeys[role],
               FormatNumberList(TPermissionSet::PermissionCount, [&](int n) { return set.Has(n); }));
    }

    for (const TChannelConfig& ch : c.Channels) {
        // Names in headers are escaped the way the parser unescapes them there.
        out += "\n[channel " + EscapeValue(ch.Name) + "]\n";
        if (!ch.Parent.empty()) PutKey(out, "parent", EscapeValue(ch.Parent));
        PutKey(out, "topic", EscapeValue(ch.Topic));
        PutKey(out, "description", EscapeValue(ch.Description));
        PutKey(out, "flags", FormatWordList(ch.Flags, ChannelFlagNames));
        PutKey(out, "codec", std::to_string(ch.Codec));
        PutKey(out, "order", std::to_string(ch.Order));
        PutKey(out, "max_players", std::to_string(ch.MaxUsers));
        // Written only when present; its flag already appears on the flags line.
        if (!ch.Password.empty()) PutKey(out, "password", EscapeValue(ch.Password));
    }

    for (const TAccountConfig& a : c.Accounts) {
        out += "\n[account " + EscapeValue(a.LoginName) + "]\n";
        PutKey(out, "password_hash", EscapeValue(a.PasswordHash));
        PutKey(out, "server_admin", a.ServerAdmin ? "yes" : "no");
    }
    return out;
}

} // namespace qb::server
