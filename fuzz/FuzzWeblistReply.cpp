// Directory replies from arbitrary bytes: however the bytes are split into reads the parser reaches
// the same end, a list is handed over only after the final zero, and every column is well-formed UTF-8
// that fits its size in the peers' code page.

#include "base/WireText.h"
#include "directory/WeblistReply.h"

#include <algorithm>
#include <cstdlib>

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qb;
    if (size == 0) return 0;
    // The first byte sets the size of the reads, as a socket may deliver any split.
    const std::size_t chunk = 1 + data[0] % 64;
    const ByteSpan reply(data + 1, size - 1);

    TWeblistReplyParser whole;
    const TWeblistReplyState end = whole.Feed(reply);

    TWeblistReplyParser split;
    for (std::size_t at = 0; at < reply.size(); at += chunk)
        split.Feed(reply.subspan(at, std::min(chunk, reply.size() - at)));
    Check(split.State() == end);
    Check(split.Count() == whole.Count());
    Check(whole.Count() <= MaxWeblistEntries);
    // Each entry takes at least 16 bytes of the reply.
    Check(whole.Count() * (1 + WeblistEntryMinLength) <= reply.size());

    auto list = whole.TakeList();
    auto other = split.TakeList();
    Check((list != nullptr) == (end == wrsComplete));
    Check((other != nullptr) == (end == wrsComplete));
    if (list) {
        Check(list->Count() == other->Count());
        for (std::size_t i = 0; i < list->Count(); ++i) {
            const TWeblistEntry& entry = (*list)[i];
            Check(entry == (*other)[i]);
            for (std::size_t c = 0; c < WeblistColumnCount; ++c) {
                Check(IsValidUtf8(entry.Columns[c]));
                Check(EncodedSize(entry.Columns[c]) < WeblistColumnSizes[c]);
                Check(entry.Columns[c].find('\0') == std::string::npos);
            }
        }
        list->Sort();
        for (std::size_t i = 1; i < list->Count(); ++i)
            Check(CompareWeblistEntries((*list)[i - 1], (*list)[i], DefaultWeblistColumnOrder) <= 0);
    }
    return 0;
}
