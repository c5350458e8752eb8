#pragma once

// The bandwidth page's texts: what a limit box holds and the byte rate its label shows. Qt-free so that the
// rules can be tested without widgets.

#include <cstdint>
#include <string>
#include <string_view>

namespace qb {

// The first item of both limit boxes; it stands for no limit.
inline constexpr std::string_view BandwidthUnlimitedText = "unlimited";
// The lowest limit in kbit/s the client accepts; below it a voice stream would not fit.
constexpr std::int32_t MinBandwidthKbit = 6;

// 0 for "unlimited"; the number for a text that is wholly a decimal integer of at least 6; -1 otherwise.
std::int32_t ParseRate(std::string_view text);
// "数值错误" (in the installed language) for -1, the text itself for 0, else the limit as a byte rate ("8.00 KB/s"
// for 64).
std::string RateText(std::string_view text);

} // namespace qb
