// The blacklist from arbitrary text: the first line is the address, the rest the list. The verdict
// equals matching the parsed entries one by one, blanks and line ends never change it, and every
// complete entry of plain octet ranges matches the address made of its lower ends.

#include "web/Blacklist.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qb;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t newline = input.find('\n');
    std::string_view address = input.substr(0, newline);
    std::string_view list = newline == std::string_view::npos ? std::string_view{} : input.substr(newline + 1);

    const std::vector<TBlacklistEntry> entries = ParseBlacklist(list);
    const TAddressOctets octets = SplitAddressOctets(address);
    const bool listed = IsBlacklisted(list, address);
    Check(listed == std::any_of(entries.begin(), entries.end(),
                                [&](const TBlacklistEntry& e) { return EntryMatches(e, octets); }));

    const std::string stripped = StripBlacklistText(list);
    Check(stripped.find_first_of("\r\n ") == std::string::npos);
    Check(entries.size() ==
          (stripped.empty() ? 0u : static_cast<std::size_t>(std::count(stripped.begin(), stripped.end(), ',')) + 1));

    // Blanks and line ends sprinkled in change nothing.
    std::string sprinkled;
    for (char c : list) {
        sprinkled += c;
        if (c == ',' || c == '.' || c == '-') sprinkled += " \r\n";
    }
    Check(IsBlacklisted(sprinkled, address) == listed);

    for (const TBlacklistEntry& e : entries) {
        if (!e.Complete) continue;
        bool plain = true;
        std::string lowest;
        for (std::size_t i = 0; i < 4 && plain; ++i) {
            const TOctetPattern& p = e.Patterns[i];
            plain = p.Kind == okAny || (p.Kind == okRange && p.Low <= p.High && p.High <= 255);
            if (i > 0) lowest += '.';
            lowest += p.Kind == okAny ? "7" : std::to_string(p.Low);
        }
        if (plain) Check(IsBlacklisted(list, lowest));
    }
    return 0;
}
