#pragma once

// The IP blacklist: servers the client refuses to connect to. The text is a comma-separated list of
// entries of four dot-separated octet patterns: "*" (any value), a number n (exactly n) or a range
// "a-b" (both ends inclusive; only the first three characters after "-" form the upper end). Carriage
// returns, line feeds and blanks anywhere are ignored. A pattern that is not a number fails its entry,
// and an entry with fewer than four patterns never matches.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

class TWebDataList;

enum TOctetPatternKind : std::uint8_t { okAny, okRange, okInvalid };

struct TOctetPattern {
    TOctetPatternKind Kind = okInvalid;
    std::uint32_t Low = 0; // okRange only; numbers beyond 32 bits saturate
    std::uint32_t High = 0;

    friend bool operator==(const TOctetPattern&, const TOctetPattern&) = default;
};

struct TBlacklistEntry {
    bool Complete = false; // four patterns present
    std::array<TOctetPattern, 4> Patterns{};

    friend bool operator==(const TBlacklistEntry&, const TBlacklistEntry&) = default;
};

// The four octets of an address text; nullopt for an octet that is not a number (or is missing). The
// first three dots split; whatever follows the third belongs to the fourth octet.
using TAddressOctets = std::array<std::optional<std::uint32_t>, 4>;

// The text without carriage returns, line feeds and blanks.
std::string StripBlacklistText(std::string_view text);
// One entry per comma-separated piece of the stripped text, empty pieces included.
std::vector<TBlacklistEntry> ParseBlacklist(std::string_view text);
TOctetPattern ParseOctetPattern(std::string_view pattern);
TAddressOctets SplitAddressOctets(std::string_view address);
bool EntryMatches(const TBlacklistEntry& entry, const TAddressOctets& octets) noexcept;

// Whether `address` (IPv4 text) matches an entry of `blacklistText`; false for an empty list.
bool IsBlacklisted(std::string_view blacklistText, std::string_view address);
// The same on the "ip_blacklist" value of the stored web data.
bool IsBlacklisted(const TWebDataList& webData, std::string_view address);

} // namespace qb
