/*
 * Converts between connection URLs and TConnectInfo records, and picks the connection address out
 * of a command line. Parsing strips an optional case-insensitive scheme, takes the address up to
 * the first "/" or "?", then looks up each key of the UrlKeys table in the rest and
 * percent-decodes what it finds. Formatting walks the same table in the same order, writing each
 * non-empty value percent-encoded. Both directions use UrlKeys' member pointers, so a key added
 * there is read and written alike.
 */
#include "directory/ConnectUrl.h"

#include "base/AsciiText.h"
#include "base/WireText.h"

#include <array>
#include <vector>

namespace qb {

namespace {

constexpr std::string_view SchemePrefix = "quillback://";

// -1 marks a non-hex character, so callers can test for one with ">= 0".
int HexValue(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A "%" is decoded only when two hex digits follow it; anything else is kept literally. For
// example, "a%2Fb" gives "a/b", while "100%" and "%4" stay as they are. A decoded byte may have
// any value, zero included.
std::string PercentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// A value's characters. Links are UTF-8 today; one whose escapes are no UTF-8 comes from a program that
// escaped its code-page bytes, and is read in the peers' code page.
std::string DecodeValue(std::string_view raw) {
    std::string bytes = PercentDecode(raw);
    return IsValidUtf8(bytes) ? bytes : DecodeText(AsBytes(bytes));
}

// An owning copy of what CutToCapacity keeps, so the record does not point into the caller's text.
std::string CutCopy(std::string_view text, std::size_t capacity) {
    return std::string(CutToCapacity(text, capacity));
}

// Pairs a key with the record field it fills. This lets one loop serve both ParseConnectUrl and
// FormatConnectUrl.
struct TUrlKey {
    std::string_view Key;
    std::string TConnectInfo::*Member;
};

constexpr std::array<TUrlKey, 6> UrlKeys{{
    {"NICKNAME", &TConnectInfo::Nickname},
    {"LOGINNAME", &TConnectInfo::LoginName},
    {"PASSWORD", &TConnectInfo::Password},
    {"CHANNEL", &TConnectInfo::Channel},
    {"SUBCHANNEL", &TConnectInfo::SubChannel},
    {"CHANNELPASSWORD", &TConnectInfo::ChannelPassword},
}};

// The raw value of the first "?KEY=" in `query` (which begins with its "?"), up to the next "?".
std::string_view FindValue(std::string_view query, std::string_view key, bool& found) {
    found = false;
    for (std::size_t at = query.find('?'); at != std::string_view::npos; at = query.find('?', at + 1)) {
        std::string_view param = query.substr(at + 1);
        // A key must be followed directly by "="; otherwise it is only a prefix of a longer key.
        // For example, when looking for CHANNEL, "?CHANNELPASSWORD=x" is skipped because 'P'
        // stands where '=' must be.
        if (param.size() <= key.size() || param[key.size()] != '=' ||
            !SameTextIgnoringCase(param.substr(0, key.size()), key))
            continue;
        std::string_view value = param.substr(key.size() + 1);
        // An empty value such as "?CHANNEL=" still counts as found.
        found = true;
        return value.substr(0, value.find('?'));
    }
    return {};
}

// The unreserved characters of RFC 3986; every other byte is escaped.
bool IsUnreserved(unsigned char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Each other byte becomes "%" and two upper-case hex digits: a blank gives "%20" and "?" gives
// "%3F". So a value never contains the "?" that would end it when parsed.
void AppendEncoded(std::string& out, std::string_view value) {
    constexpr std::string_view Hex = "0123456789ABCDEF";
    for (char ch : value) {
        auto c = static_cast<unsigned char>(ch);
        if (IsUnreserved(c)) {
            out += ch;
        } else {
            out += '%';
            out += Hex[c >> 4];
            out += Hex[c & 0x0F];
        }
    }
}

} // namespace

TConnectInfo ParseConnectUrl(std::string_view text, std::string_view defaultGuestName) {
    TConnectInfo info;
    // The scheme matches regardless of case and may be absent.
    if (text.size() >= SchemePrefix.size() && SameTextIgnoringCase(text.substr(0, SchemePrefix.size()), SchemePrefix))
        text.remove_prefix(SchemePrefix.size());

    std::size_t question = text.find('?');
    std::size_t slash = text.find('/');
    // npos is the largest size_t, so a missing mark loses the comparison. In "host:1/x?y" the
    // slash at 6 comes before the "?" at 8 and starts the query.
    std::size_t queryStart = slash < question ? slash : question; // npos when neither
    std::string_view address = text.substr(0, queryStart);
    info.Address = CutCopy(address, ConnectInfoLongCapacity);

    if (queryStart != std::string_view::npos) {
        // The query with its starting "/" or "?" seen as "?", so every parameter starts with one.
        std::string query(text.substr(queryStart));
        // "/CHANNEL=a" becomes "?CHANNEL=a", which FindValue can read.
        query[0] = '?';
        for (const auto& key : UrlKeys) {
            bool found = false;
            std::string_view raw = FindValue(query, key.Key, found);
            // Only the first occurrence of a key counts; later duplicates are ignored.
            if (found) info.*key.Member = CutCopy(DecodeValue(raw), ConnectInfoNameCapacity);
        }
    }
    // The default applies both when no NICKNAME is given and when its value decodes to empty.
    if (info.Nickname.empty()) info.Nickname = CutCopy(defaultGuestName, ConnectInfoNameCapacity);
    info.Anonymous = info.LoginName.empty();
    info.ServerMayAssignNickname = true;
    info.AutoReconnect = true;
    return info;
}

std::string FormatConnectUrl(const TConnectInfo& info) {
    std::string out(SchemePrefix);
    out += info.Address;
    for (const auto& key : UrlKeys) {
        const std::string& value = info.*key.Member;
        if (value.empty()) continue;
        out += '?';
        // Keys are written in lower case; the parser matches them regardless of case.
        out += LowerAscii(key.Key);
        out += '=';
        AppendEncoded(out, value);
    }
    return out;
}

std::string CommandLineAddress(std::span<const std::string> params) {
    std::size_t first = 0;
    // Only leading options are skipped. Once a non-option is found, later "-" parameters are kept:
    // {"-min", "host:1", "-x"} gives "host:1 -x".
    while (first < params.size() && params[first].starts_with('-'))
        ++first;
    std::string out;
    for (std::size_t i = first; i < params.size(); ++i) {
        if (i > first) out += ' ';
        out += params[i];
    }
    return out;
}

std::string CommandLineAddress(int argc, const char* const* argv) {
    std::vector<std::string> params;
    for (int i = 1; i < argc; ++i)
        params.emplace_back(argv[i] != nullptr ? argv[i] : "");
    return CommandLineAddress(params);
}

} // namespace qb
