// The str[N] and cstr(M) readers over arbitrary bytes: never read outside, always round-trip.

#include "base/WireText.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qb;
    ByteSpan bytes(data, size);
    if (size == 0) return 0;
    std::size_t capacity = data[0] % 64;
    std::string s = ReadStrN(bytes, 1, capacity);
    if (s.size() > capacity) std::abort();

    std::vector<std::uint8_t> field(capacity + 1);
    if (!WriteStrN(field, 0, capacity, s)) std::abort();
    // Our own writer may shorten only to keep a UTF-8 character whole.
    std::string back = ReadStrN(field, 0, capacity);
    if (back != CutToCapacity(s, capacity)) std::abort();

    TByteReader reader(bytes, 1);
    while (reader.Ok() && reader.Remaining() > 0) {
        std::size_t limit = 1 + reader.Remaining() % 300;
        auto text = ReadCStr(reader, limit);
        if (text && text->size() >= limit) std::abort();
        if (!text) {
            TByteReader lenient(reader.Rest());
            std::string rest = ReadCStrToEnd(lenient, limit);
            if (rest.size() >= limit) std::abort();
            break;
        }
    }
    std::string whole(reinterpret_cast<const char*>(data), size);
    std::string_view cut = CutToCapacity(whole, capacity);
    if (cut.size() > capacity || whole.compare(0, cut.size(), cut) != 0) std::abort();
    return 0;
}
