#include "base/WireText.h"

#include <algorithm>
#include <cstring>

namespace qb {

namespace {

bool IsContinuationByte(unsigned char c) noexcept { return (c & 0xC0) == 0x80; }

// Length a UTF-8 lead byte announces; 1 for ASCII and for bytes that are no valid lead.
std::size_t SequenceLength(unsigned char lead) noexcept {
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC2) return 2;
    return 1;
}

} // namespace

std::string_view CutToCapacity(std::string_view text, std::size_t maxBytes) noexcept {
    if (text.size() <= maxBytes) return text;
    // Find the lead byte of the character that the first excluded byte belongs to.
    std::size_t lead = maxBytes;
    for (int steps = 0; lead > 0 && steps < 3 && IsContinuationByte(static_cast<unsigned char>(text[lead])); ++steps)
        --lead;
    std::size_t announced = SequenceLength(static_cast<unsigned char>(text[lead]));
    bool splitsSequence = lead < maxBytes && announced > 1 && lead + announced > maxBytes;
    return text.substr(0, splitsSequence ? lead : maxBytes);
}

std::string ReadStrN(ByteSpan bytes, std::size_t offset, std::size_t capacity) {
    if (offset >= bytes.size()) return {};
    std::size_t length = std::min<std::size_t>(bytes[offset], capacity);
    std::size_t available = bytes.size() - offset - 1;
    length = std::min(length, available);
    return {reinterpret_cast<const char*>(bytes.data() + offset + 1), length};
}

bool WriteStrN(MutableByteSpan bytes, std::size_t offset, std::size_t capacity, std::string_view text) noexcept {
    if (!FitsIn(bytes.size(), offset, StrFieldSize(capacity))) return false;
    std::string_view cut = CutToCapacity(text, std::min<std::size_t>(capacity, 255));
    bytes[offset] = static_cast<std::uint8_t>(cut.size());
    std::uint8_t* chars = bytes.data() + offset + 1;
    if (!cut.empty()) std::memcpy(chars, cut.data(), cut.size());
    std::memset(chars + cut.size(), 0, capacity - cut.size());
    return true;
}

std::string ReadStrN(TByteReader& reader, std::size_t capacity) {
    ByteSpan field = reader.Bytes(StrFieldSize(capacity));
    if (field.empty()) return {};
    return ReadStrN(field, 0, capacity);
}

bool WriteStrN(TByteWriter& writer, std::size_t capacity, std::string_view text) noexcept {
    std::uint8_t field[256];
    MutableByteSpan span(field, StrFieldSize(std::min<std::size_t>(capacity, 255)));
    WriteStrN(span, 0, span.size() - 1, text);
    return writer.Bytes(span);
}

std::optional<std::string> ReadCStr(TByteReader& reader, std::size_t maxBytes) {
    ByteSpan rest = reader.Rest();
    if (!reader.Ok()) return std::nullopt;
    std::size_t window = std::min(maxBytes, rest.size());
    // An empty window has no terminator (and memchr must not see the null data pointer of an empty span).
    const auto* zero =
        window == 0 ? nullptr : static_cast<const std::uint8_t*>(std::memchr(rest.data(), 0, window));
    if (zero == nullptr) {
        reader.MarkFailed();
        return std::nullopt;
    }
    std::size_t length = static_cast<std::size_t>(zero - rest.data());
    std::string out(reinterpret_cast<const char*>(rest.data()), length);
    reader.Skip(length + 1);
    return out;
}

std::string ReadCStrToEnd(TByteReader& reader, std::size_t maxBytes) {
    ByteSpan rest = reader.Rest();
    if (!reader.Ok() || maxBytes == 0) return {};
    std::size_t window = std::min(maxBytes - 1, rest.size());
    std::size_t length = 0;
    while (length < window && rest[length] != 0) ++length;
    std::string out(reinterpret_cast<const char*>(rest.data()), length);
    bool terminated = length < rest.size() && rest[length] == 0;
    reader.Skip(length + (terminated ? 1 : 0));
    return out;
}

bool WriteCStr(TByteWriter& writer, std::string_view text, std::size_t maxBytes) noexcept {
    std::string_view cut = maxBytes == 0 ? text : CutToCapacity(text, maxBytes - 1);
    // A zero inside the text would end it early on the reading side; write only up to it.
    if (auto z = cut.find('\0'); z != std::string_view::npos) cut = cut.substr(0, z);
    return writer.Bytes(AsBytes(cut)) && writer.U8(0);
}

std::string ReadCharArray(ByteSpan bytes, std::size_t offset, std::size_t arraySize) {
    if (offset >= bytes.size() || arraySize == 0) return {};
    std::size_t window = std::min(arraySize, bytes.size() - offset);
    const auto* start = bytes.data() + offset;
    const auto* zero = static_cast<const std::uint8_t*>(std::memchr(start, 0, window));
    std::size_t length = zero ? static_cast<std::size_t>(zero - start) : std::min(window, arraySize - 1);
    return {reinterpret_cast<const char*>(start), length};
}

bool WriteCharArray(MutableByteSpan bytes, std::size_t offset, std::size_t arraySize, std::string_view text) noexcept {
    if (arraySize == 0 || !FitsIn(bytes.size(), offset, arraySize)) return false;
    std::string_view cut = CutToCapacity(text, arraySize - 1);
    if (auto z = cut.find('\0'); z != std::string_view::npos) cut = cut.substr(0, z);
    std::uint8_t* dst = bytes.data() + offset;
    if (!cut.empty()) std::memcpy(dst, cut.data(), cut.size());
    std::memset(dst + cut.size(), 0, arraySize - cut.size());
    return true;
}

} // namespace qb
