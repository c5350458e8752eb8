/*
 * Formats the lines of the IP ban list and checks the address form typed into the ban dialog;
 * BanLineAddress reads back the address that both line builders put first.
 */
#include "ui/BanEntries.h"

#include "base/WireText.h"
#include "ui/Translation.h"

#include <array>

namespace qb {

// Zero means no time limit; any other value gives the minutes and the translated unit, e.g. 30
// gives "30 分".
std::string BanDurationText(std::uint16_t minutes) {
    return minutes == 0 ? UiText("qb::TfrmIpBans", "无限制")
                        : std::to_string(minutes) + " " + UiText("qb::TfrmIpBans", "分");
}

std::string BanLineText(const TBanListEntry& entry) {
    return entry.IpAddress + ", " + BanDurationText(entry.DurationMinutes) + ", " + entry.BanText;
}

std::string AddedBanLineText(std::string_view address) {
    return std::string(address) + ", " + BanDurationText(0) + ",";
}

std::string BanLineAddress(std::string_view line) {
    // With no comma, find returns npos and substr keeps the whole line.
    return std::string(line.substr(0, line.find(',')));
}

namespace {

bool IsOctet(std::string_view part) {
    // At most three digits, so "0255" fails even though its value fits, while leading zeros such
    // as "007" pass.
    if (part.empty() || part.size() > 3) return false;
    int value = 0;
    for (char c : part) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value <= 255;
}

} // namespace

// E.g. "10.0.*.*" passes, "*.1.2.3" fails on its first part, "1.2.3" lacks a third dot, and
// "1.2.3.4.5" leaves "4.5" as its last part, which is no octet.
bool IsValidBanAddress(std::string_view address) {
    std::array<std::string_view, 4> parts;
    std::string_view rest = address;
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t dot = rest.find('.');
        if (dot == std::string_view::npos) return false;
        parts[i] = rest.substr(0, dot);
        rest.remove_prefix(dot + 1);
    }
    parts[3] = rest; // any further dots stay in the last part and make it no number
    if (!IsOctet(parts[0])) return false;
    for (std::size_t i = 1; i < parts.size(); ++i)
        if (parts[i] != "*" && !IsOctet(parts[i])) return false;
    return true;
}

} // namespace qb
