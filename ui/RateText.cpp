/*
 * Turns a bandwidth limit box's text into a kbit/s number and builds the byte-rate text its label
 * shows.
 */
#include "ui/RateText.h"

#include "ui/NumberFormats.h"
#include "ui/Translation.h"

#include <charconv>

namespace qb {

// "64" gives 64; "5", "-3", "64k", " 64", "+64" and values too large for int32 all give -1, since
// from_chars accepts no sign '+', no blanks and no trailing characters.
std::int32_t ParseRate(std::string_view text) {
    if (text == BandwidthUnlimitedText) return 0;
    std::int32_t value = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end || value < MinBandwidthKbit) return -1;
    return value;
}

std::string RateText(std::string_view text) {
    const std::int32_t kbit = ParseRate(text);
    if (kbit < 0) return UiText("qb::TfrmSettings", "数值错误");
    // Unlimited is shown by returning the box's own text unchanged.
    if (kbit == 0) return std::string(text);
    // 64-bit: a limit near the integer's top would overflow when multiplied.
    return FormatRate(static_cast<double>(static_cast<std::int64_t>(kbit) * 1024 / 8));
}

} // namespace qb
