#pragma once

// The connect dialog's stored state and the remembered quick connection, as configuration sections
// (little-endian, field by field):
//   "ConnectInfo V2.0 Apha4": int32 count n, int32 selected index (-1 none), n records of 695 bytes in tree order,
//   six int32 web list column kinds by position, six int32 column widths by position, int32 dialog width.
//   "ConnectInfo V2.0 Apha3": the same without the final width. Only Apha4 is ever written.
//   "QuickConnect V2.0 beta 1": exactly one 695-byte record.
// Qt-free, so the layouts can be checked without widgets.

#include "base/Bytes.h"
#include "base/ConfigFile.h"
#include "directory/ConnectInfo.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qb {

constexpr std::size_t WebListColumnCount = 6;
// Count and selection before the records; kinds and widths after them; the width closes Apha4.
constexpr std::size_t BookmarksHeaderSize = 8;
constexpr std::size_t BookmarksColumnsSize = 2 * WebListColumnCount * 4;
constexpr std::size_t BookmarksWidthSize = 4;

// Web list columns by kind: 0 name, 1 type, 2 password, 3 players, 4 country, 5 address.
inline constexpr std::array<std::int32_t, WebListColumnCount> DefaultWebListColumnKinds{0, 1, 2, 3, 4, 5};
inline constexpr std::array<std::int32_t, WebListColumnCount> DefaultWebListColumnWidths{150, 40, 40, 60, 80, 110};

struct TBookmarksSection {
    std::vector<TConnectInfo> Bookmarks; // tree order
    std::int32_t Selected = -1;          // index into Bookmarks; anything outside selects nothing
    std::array<std::int32_t, WebListColumnCount> ColumnKinds{};  // kind shown at each position
    std::array<std::int32_t, WebListColumnCount> ColumnWidths{}; // width of each position, pixels
    std::optional<std::int32_t> Width;                           // the dialog's width; Apha3 has none

    friend bool operator==(const TBookmarksSection&, const TBookmarksSection&) = default;
};

// Bytes of a section holding `count` bookmarks.
constexpr std::size_t BookmarksSectionSize(std::size_t count, bool apha3) noexcept {
    return BookmarksHeaderSize + count * ConnectInfoSize + BookmarksColumnsSize + (apha3 ? 0 : BookmarksWidthSize);
}

// The body of either version. A body too short for the count it announces (or a negative count) is refused as a
// whole: nullopt, so a damaged count never reads past the body and never yields half-read records. Bytes after
// the version's end are ignored.
std::optional<TBookmarksSection> ParseBookmarksSection(ByteSpan body, bool apha3);
// Apha4 writes the width (0 when the section has none); Apha3 leaves it out.
std::vector<std::uint8_t> FormatBookmarksSection(const TBookmarksSection& section, bool apha3 = false);

// True when `kinds` names every column kind exactly once.
bool ValidWebListColumnKinds(const std::array<std::int32_t, WebListColumnCount>& kinds) noexcept;

// Apha4 when it parses, else Apha3, else nullopt (no bookmarks; the caller keeps its default columns).
std::optional<TBookmarksSection> LoadBookmarks(TConfigFile& config);
// Replaces the Apha4 section's body; the caller saves the file.
void StoreBookmarks(TConfigFile& config, const TBookmarksSection& section);

// The remembered quick connection; the all-zero record when the section is missing or shorter than a record.
TConnectInfo LoadQuickConnect(TConfigFile& config);
// Replaces the section's body with the one record; the caller saves the file.
void StoreQuickConnect(TConfigFile& config, const TConnectInfo& info);

} // namespace qb
