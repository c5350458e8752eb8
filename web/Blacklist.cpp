/*
 * Decides whether an IPv4 address text falls under a blacklist text. ParseBlacklist strips blanks
 * and line breaks, cuts the text at commas and turns each piece into four octet patterns through
 * SplitFour and ParseOctetPattern. SplitAddressOctets splits the address the same way into four
 * optional numbers, and EntryMatches compares them octet by octet. IsBlacklisted parses the whole
 * list again on every call and keeps no state between calls.
 */
#include "web/Blacklist.h"

#include "web/WebDataSync.h"

#include <algorithm>
#include <limits>

namespace qb {

namespace {

// Decimal digits only, at least one; values past 32 bits saturate so they still match no octet.
std::optional<std::uint32_t> ParseNumber(std::string_view text) {
    // Empty text fails, so an empty part such as the middle of "1..2" is never a number.
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // The running value is held at or below 2^32-1, so value * 10 + 9 always fits in 64 bits
        // however long the digit run is; "99999999999" yields 4294967295.
        value = std::min<std::uint64_t>(value * 10 + static_cast<std::uint64_t>(c - '0'),
                                        std::numeric_limits<std::uint32_t>::max());
    }
    return static_cast<std::uint32_t>(value);
}

// Splits at the first three dots; fewer than three dots leave the later parts absent.
std::vector<std::string_view> SplitFour(std::string_view text) {
    std::vector<std::string_view> parts;
    // Example: "10.0.1.2.3" gives "10", "0", "1", "2.3", and "10.0" gives only "10", "0".
    while (parts.size() < 3) {
        std::size_t dot = text.find('.');
        if (dot == std::string_view::npos) break;
        parts.push_back(text.substr(0, dot));
        text.remove_prefix(dot + 1);
    }
    // The remainder is always added, so the result has one to four parts; empty text yields one
    // empty part.
    parts.push_back(text);
    return parts;
}

} // namespace

std::string StripBlacklistText(std::string_view text) {
    std::string stripped;
    stripped.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n' && c != ' ') stripped.push_back(c);
    return stripped;
}

TOctetPattern ParseOctetPattern(std::string_view pattern) {
    if (pattern == "*") return {okAny, 0, 0};
    std::size_t dash = pattern.find('-');
    if (dash == std::string_view::npos) {
        auto n = ParseNumber(pattern);
        // A non-number such as "x" or "" returns the default pattern, whose okInvalid kind makes
        // the entry fail.
        return n ? TOctetPattern{okRange, *n, *n} : TOctetPattern{};
    }
    auto low = ParseNumber(pattern.substr(0, dash));
    // Example: "10-2555" reads its upper end as 255. "1-2-3" fails because "2-3" is not a number.
    // "9-3" is kept as a range that no value satisfies.
    auto high = ParseNumber(pattern.substr(dash + 1, 3));
    if (!low || !high) return {};
    return {okRange, *low, *high};
}

std::vector<TBlacklistEntry> ParseBlacklist(std::string_view text) {
    const std::string stripped = StripBlacklistText(text);
    std::vector<TBlacklistEntry> entries;
    // Only a fully blank text gives no entries; ",," still gives three incomplete ones.
    if (stripped.empty()) return entries;
    std::string_view rest = stripped;
    for (;;) {
        std::size_t comma = rest.find(',');
        std::string_view piece = rest.substr(0, comma);
        TBlacklistEntry entry;
        std::vector<std::string_view> parts = SplitFour(piece);
        // With fewer than four parts the patterns keep their okInvalid defaults, and EntryMatches
        // rejects the entry anyway.
        entry.Complete = parts.size() == 4;
        if (entry.Complete)
            for (std::size_t i = 0; i < 4; ++i)
                entry.Patterns[i] = ParseOctetPattern(parts[i]);
        entries.push_back(entry);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return entries;
}

TAddressOctets SplitAddressOctets(std::string_view address) {
    TAddressOctets octets{};
    std::vector<std::string_view> parts = SplitFour(address);
    for (std::size_t i = 0; i < parts.size(); ++i)
        octets[i] = ParseNumber(parts[i]);
    return octets;
}

bool EntryMatches(const TBlacklistEntry& entry, const TAddressOctets& octets) noexcept {
    if (!entry.Complete) return false;
    for (std::size_t i = 0; i < 4; ++i) {
        const TOctetPattern& p = entry.Patterns[i];
        if (p.Kind == okAny) continue;
        if (p.Kind != okRange || !octets[i] || *octets[i] < p.Low || *octets[i] > p.High) return false;
    }
    return true;
}

bool IsBlacklisted(std::string_view blacklistText, std::string_view address) {
    const TAddressOctets octets = SplitAddressOctets(address);
    const std::vector<TBlacklistEntry> entries = ParseBlacklist(blacklistText);
    return std::any_of(entries.begin(), entries.end(),
                       [&](const TBlacklistEntry& e) { return EntryMatches(e, octets); });
}

bool IsBlacklisted(const TWebDataList& webData, std::string_view address) {
    // A missing stored list reads as "" and so never matches.
    return IsBlacklisted(webData.Value(WebDataBlacklist), address);
}

} // namespace qb
