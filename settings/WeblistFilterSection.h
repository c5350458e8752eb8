#pragma once

// The server-list filter as the filter dialog stores it, "WeblistFilter V2.0 Apha1" (60 bytes, little-endian,
// field by field): int32 type filter, int32 password filter, int32 name filter mode, str[15] contains-text,
// str[15] starts-text, int32 player filter mode, int32 at-least value, int32 at-most value, int32 country code.
// Both texts and both spin values are kept whatever option is chosen, so switching back shows them again.
// Qt-free, so the layout and the record built from it can be checked without widgets.

#include "base/Bytes.h"
#include "base/ConfigFile.h"
#include "directory/Weblist.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qb {

constexpr std::size_t WeblistFilterSectionSize = 60;
constexpr std::size_t WeblistFilterTextCapacity = 15; // str[15]; also what the request carries
constexpr std::int32_t WeblistSpinMin = 1;
constexpr std::int32_t WeblistSpinMax = 9999;

struct TWeblistFilterSection {
    std::int32_t TypeFilter = wtfAll;      // TWeblistTypeFilter
    std::int32_t PasswordFilter = wpfAll;  // TWeblistPasswordFilter
    std::int32_t NameFilter = wnfAll;      // TWeblistNameFilter
    std::string ContainsText;              // up to 15 bytes
    std::string StartsText;                // up to 15 bytes
    std::int32_t PlayerFilter = wplAll;    // TWeblistPlayerFilter
    std::int32_t AtLeast = WeblistSpinMin; // spin value of wplAtLeast
    std::int32_t AtMost = WeblistSpinMin;  // spin value of wplAtMost
    std::int32_t Country = 0;              // 0 any, else a code of the country table

    friend bool operator==(const TWeblistFilterSection&, const TWeblistFilterSection&) = default;
};

// Brings every field into the range the dialog can show: a mode outside its options reads as "all", a spin
// value is clamped to 1..9999, a country code outside 0..65535 reads as 0 and the texts end at a zero byte and
// are cut to 15 bytes.
// A damaged file therefore never selects a button that does not exist.
TWeblistFilterSection SanitizedWeblistFilterSection(TWeblistFilterSection section);

// nullopt when the body is shorter than 60 bytes; otherwise the sanitized fields (bytes past 60 are ignored).
std::optional<TWeblistFilterSection> ParseWeblistFilterSection(ByteSpan body);
// Exactly 60 bytes; texts cut to 15 bytes.
std::vector<std::uint8_t> FormatWeblistFilterSection(const TWeblistFilterSection& section);

// The saved filter, or nullopt when none is saved (or the stored one is too short to be read).
std::optional<TWeblistFilterSection> LoadWeblistFilter(TConfigFile& config);
// Replaces the section's body; the caller saves the file.
void StoreWeblistFilter(TConfigFile& config, const TWeblistFilterSection& section);

// The record sent to the directory: N is the spin value of the chosen player mode (0 otherwise), the name text
// that of the chosen name mode (empty otherwise).
TWeblistFilter WeblistFilterRecord(const TWeblistFilterSection& section);

} // namespace qb
