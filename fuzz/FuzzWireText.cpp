// The str[N] and cstr(M) readers over arbitrary bytes: never read outside, and give well-formed UTF-8
// that fits its field once encoded. A field written and read again gives the text back, cut only to keep
// a character whole, where the code page has every character; after one pass it is a fixed point.
// Cuts of arbitrary input stay within the capacity in encoded bytes, are prefixes, keep well-formed
// UTF-8 well-formed and stop only where the next character would not fit.

#include "base/WireText.h"

#include <cstdlib>
#include <vector>

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// Length of the character a well-formed UTF-8 text has at a lead byte.
std::size_t CharLength(char lead) noexcept {
    const auto c = static_cast<unsigned char>(lead);
    return c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qb;
    ByteSpan bytes(data, size);
    if (size == 0) return 0;
    std::size_t capacity = data[0] % 64;
    std::string s = ReadStrN(bytes, 1, capacity);
    Check(IsValidUtf8(s));
    Check(EncodedSize(s) <= capacity);

    std::vector<std::uint8_t> field(capacity + 1);
    Check(WriteStrN(field, 0, capacity, s));
    std::string back = ReadStrN(field, 0, capacity);
    if (PeerCodec().Represents(s)) Check(back == CutToCapacity(s, capacity));
    // What the code page lacks (U+FFFD for bytes it could not read) went out as "?": no longer lost.
    Check(PeerCodec().Represents(back));
    std::vector<std::uint8_t> again(capacity + 1);
    Check(WriteStrN(again, 0, capacity, back));
    Check(again == field);
    Check(ReadStrN(again, 0, capacity) == back);

    TByteReader reader(bytes, 1);
    while (reader.Ok() && reader.Remaining() > 0) {
        std::size_t limit = 1 + reader.Remaining() % 300;
        auto text = ReadCStr(reader, limit);
        if (text) Check(IsValidUtf8(*text) && EncodedSize(*text) < limit);
        if (!text) {
            TByteReader lenient(reader.Rest());
            std::string rest = ReadCStrToEnd(lenient, limit);
            Check(IsValidUtf8(rest) && EncodedSize(rest) < limit);
            break;
        }
    }
    std::string whole(reinterpret_cast<const char*>(data), size);
    std::string_view cut = CutToCapacity(whole, capacity);
    Check(EncodedSize(cut) <= capacity);
    Check(cut.size() <= whole.size() && whole.compare(0, cut.size(), cut) == 0);
    if (IsValidUtf8(whole)) {
        Check(IsValidUtf8(cut));
        if (cut.size() < whole.size())
            Check(EncodedSize(std::string_view(whole).substr(0, cut.size() + CharLength(whole[cut.size()]))) >
                  capacity);
    }
    return 0;
}
