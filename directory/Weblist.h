#pragma once

// The public server list: the filter the user sends to the directory, the request that carries it,
// the server entries of the reply and the list of their column texts that the list page shows.

#include "base/Bytes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

constexpr std::uint16_t DirectoryPort = 45648;

// ---- Filter record (24 bytes) ----

constexpr std::size_t WeblistFilterSize = 24;
constexpr std::size_t WeblistNameTextSize = 16; // zero-terminated: at most 15 bytes of text
constexpr std::size_t WeblistNameTextCapacity = WeblistNameTextSize - 1;

enum TWeblistPasswordFilter : std::uint8_t { wpfAll = 0, wpfWithPassword = 1, wpfWithoutPassword = 2 };
enum TWeblistPlayerFilter : std::uint8_t {
    wplAll = 0,
    wplEmpty = 1,   // no player online
    wplAtLeast = 2, // at least N players online
    wplAtMost = 3,  // at most N maximum players
    wplFull = 4     // as many online as the maximum
};
enum TWeblistTypeFilter : std::uint8_t { wtfAll = 0, wtfDedicated = 1, wtfPublic = 2 };
enum TWeblistNameFilter : std::uint8_t { wnfAll = 0, wnfContains = 1, wnfStartsWith = 2 };

// Field values are kept as received: a peer may send values outside the enumerations.
struct TWeblistFilter {
    std::uint16_t Country = 0; // 0 any, else a code of the country table
    std::uint8_t PasswordFilter = wpfAll;
    std::uint8_t PlayerFilter = wplAll;
    std::uint16_t PlayerCount = 0; // N of wplAtLeast and wplAtMost
    std::uint8_t TypeFilter = wtfAll;
    std::uint8_t NameFilter = wnfAll;
    std::string NameText{}; // at most 15 bytes

    friend bool operator==(const TWeblistFilter&, const TWeblistFilter&) = default;
};

// The record as it is sent: the name text cut to 15 bytes of the peers' code page (whole characters) and
// empty when the name filter is off, N zero unless a player mode uses it.
TWeblistFilter NormalizedWeblistFilter(TWeblistFilter filter);

// The 24 bytes of the record; the name text is cut to 15 bytes and zero-padded.
bool WriteWeblistFilter(TByteWriter& writer, const TWeblistFilter& filter) noexcept;
// Reads 24 bytes; the name text ends at its first zero byte (at most 15 bytes). On too few bytes the
// reader fails and the result is the empty filter.
TWeblistFilter ReadWeblistFilter(TByteReader& reader);

// ---- Request ----

constexpr std::uint8_t WeblistRequestKind = 1;
constexpr std::size_t WeblistRequestFixedSize = 11; // body bytes besides the name text

// The whole request: length byte L = 11 + name length, then kind 1, the country flag (1 when the
// country code is 1000 or more), the record's fields up to the name, the name text and its zero.
// The filter is normalized first.
std::vector<std::uint8_t> BuildWeblistRequest(const TWeblistFilter& filter);

struct TWeblistRequest {
    bool CountryChosen = false; // the country flag byte
    TWeblistFilter Filter;
};

// Parses a request body (the L bytes after the length byte). nullopt when L is below 11 or above
// 26, the kind is not 1, or the name text lacks its zero byte.
std::optional<TWeblistRequest> ParseWeblistRequest(ByteSpan body);

// ---- Server entry as received (14 bytes and the name) ----

constexpr std::size_t WeblistServerFixedSize = 14;
constexpr std::uint16_t wsfPassword = 0x0001;  // password protected
constexpr std::uint16_t wsfDedicated = 0x0002; // dedicated server, else public

struct TWeblistServer {
    std::uint16_t Flags = 0;
    std::uint16_t Players = 0;
    std::uint16_t MaxPlayers = 0;
    std::uint16_t Country = 0;
    std::uint32_t Ip = 0; // a.b.c.d as (a << 24) | (b << 16) | (c << 8) | d
    std::uint16_t Port = 0;
    std::string Name;

    friend bool operator==(const TWeblistServer&, const TWeblistServer&) = default;
};

// Smallest and largest entry length byte: the name part (its last byte a zero) is 1 to 31 bytes.
constexpr int WeblistEntryMinLength = 15;
constexpr int WeblistEntryMaxLength = 45;
constexpr std::size_t WeblistServerNameCapacity = WeblistEntryMaxLength - WeblistServerFixedSize - 1;

// Reads the 14 fixed bytes and a name part of `nameBytes` bytes whose last byte counts as zero.
TWeblistServer ReadWeblistServer(TByteReader& reader, std::size_t nameBytes);
// Writes one entry with its length byte; the name is cut to 30 bytes and followed by its zero.
bool WriteWeblistServer(TByteWriter& writer, const TWeblistServer& server) noexcept;
std::size_t WeblistServerWireSize(const TWeblistServer& server) noexcept;

std::string FormatIpv4(std::uint32_t ip);

// ---- List entry: the column texts ----

enum TWeblistColumn : std::uint8_t { wcName, wcType, wcPassword, wcPlayers, wcCountry, wcAddress };
constexpr std::size_t WeblistColumnCount = 6;

// Column sizes of the list entry, each text zero-terminated within its size.
constexpr std::array<std::size_t, WeblistColumnCount> WeblistColumnSizes{32, 8, 8, 12, 48, 24};

struct TWeblistEntry {
    std::array<std::string, WeblistColumnCount> Columns;

    const std::string& Column(TWeblistColumn column) const noexcept { return Columns[column]; }
    const std::string& Name() const noexcept { return Columns[wcName]; }
    const std::string& Address() const noexcept { return Columns[wcAddress]; }
    bool PasswordProtected() const noexcept { return Columns[wcPassword] == "Yes"; }

    friend bool operator==(const TWeblistEntry&, const TWeblistEntry&) = default;
};

// Name, "专用" or "公共", "Yes" or "No", "%4d/%4d", the country's name, "a.b.c.d:port"; each text
// cut to fit its column.
TWeblistEntry MakeWeblistEntry(const TWeblistServer& server);

// Column order of the grid: the kind shown at each position.
using TWeblistColumnOrder = std::array<TWeblistColumn, WeblistColumnCount>;
constexpr TWeblistColumnOrder DefaultWeblistColumnOrder{wcName, wcType, wcPassword, wcPlayers, wcCountry, wcAddress};

// Compares column by column in `order`, case-insensitively; the first difference decides. Names are
// compared without their leading punctuation, and a name of punctuation only as "Z". Negative, zero
// or positive.
int CompareWeblistEntries(const TWeblistEntry& a, const TWeblistEntry& b, const TWeblistColumnOrder& order);

// The fetched list. Owns its entries; Clear and destruction free them.
class TWeblistList {
public:
    void Add(TWeblistEntry entry) { FEntries.push_back(std::move(entry)); }
    void Clear() noexcept { FEntries.clear(); }
    std::size_t Count() const noexcept { return FEntries.size(); }
    bool Empty() const noexcept { return FEntries.empty(); }
    const TWeblistEntry& operator[](std::size_t index) const { return FEntries.at(index); }
    std::span<const TWeblistEntry> Entries() const noexcept { return FEntries; }
    // Stable sort by CompareWeblistEntries.
    void Sort(const TWeblistColumnOrder& order = DefaultWeblistColumnOrder);

private:
    std::vector<TWeblistEntry> FEntries;
};

} // namespace qb
