#pragma once

// The IP ban list's lines and the address rule of the ban dialog (the entries are read by ParseBanEntries in
// protocol/Notifications.h). Qt-free.

#include "base/Bytes.h"
#include "protocol/Notifications.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

// "%d 分", or "无限制" for 0; in the installed language.
std::string BanDurationText(std::uint16_t minutes);
// The list line: address, duration and ban text joined by ", ".
std::string BanLineText(const TBanListEntry& entry);
// The line appended after adding a ban: the address and "无限制" followed by ", " and ",".
std::string AddedBanLineText(std::string_view address);
// The address part of a list line: its text up to the first ",".
std::string BanLineAddress(std::string_view line);

// At least three "."; the parts before the first three dots and the rest after them are each a whole number 0 to
// 255 (one to three digits), except that the second to fourth part may be "*". No blanks are allowed inside;
// trimming is the caller's.
bool IsValidBanAddress(std::string_view address);

} // namespace qb
