#pragma once

// The directory's table of continents, regions and countries. Codes have four digits: d000 is a
// continent, dd00 a region of it, any other code a country of that region.

#include <cstdint>
#include <span>
#include <string_view>

namespace qb {

struct TCountry {
    std::uint16_t Code;
    std::string_view Name;
};

// The whole table, sorted by code.
std::span<const TCountry> CountryTable() noexcept;

// The name of a code of the table; "Unknown" for any other code (0 included).
std::string_view CountryName(int code) noexcept;

constexpr bool IsContinentCode(int code) noexcept {
    return code >= 1000 && code <= 9999 && code % 1000 == 0;
}
constexpr bool IsRegionCode(int code) noexcept {
    return code >= 1000 && code <= 9999 && code % 100 == 0 && code % 1000 != 0;
}

// Whether `code` falls under `area`: the same code, or a country or region of the continent or
// region `area` names. Area 0 takes every code.
constexpr bool CountryInArea(int code, int area) noexcept {
    if (area == 0) return true;
    if (IsContinentCode(area)) return code / 1000 == area / 1000;
    if (IsRegionCode(area)) return code / 100 == area / 100;
    return code == area;
}

} // namespace qb
