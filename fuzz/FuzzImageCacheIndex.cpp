// The image cache index from arbitrary text: lines never hold line ends or come out empty, formatting and
// parsing again gives the same lines, and a line with "=" splits into an address and a path that join
// back to it.

#include "web/ImageCache.h"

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
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> lines = ParseImageCacheIndex(text);
    for (const std::string& line : lines) {
        Check(!line.empty());
        Check(line.find_first_of("\r\n") == std::string::npos);
        auto split = SplitImageCacheLine(line);
        Check(split.has_value() == (line.find('=') != std::string::npos));
        if (split) {
            Check(split->Address + "=" + split->Path == line);
            // The separator is the last "=" before an absolute path when there is one.
            if (line.find("=/") != std::string::npos) Check(split->Path.starts_with("/"));
            Check(split->Path.find("=/") == std::string::npos);
        }
    }
    Check(ParseImageCacheIndex(FormatImageCacheIndex(lines)) == lines);
    return 0;
}
