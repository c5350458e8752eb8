/*
 * Converts between UTF-8 strings and the length-prefixed, zero-terminated and fixed-array text
 * fields of wire and record layouts, always through the codec that PeerCodec() returns at the
 * moment of the call. Readers find the text bytes from a length byte, a zero byte or an array
 * bound, then hand them to DecodeText. Writers encode into a span capped at the field's room with
 * EncodeInto, and its Written count sets the length byte or where zero fill begins. The
 * TByteReader and TByteWriter variants wrap the span versions, and they report trouble by marking
 * the reader or writer failed rather than throwing.
 */
#include "base/WireText.h"

#include <algorithm>
#include <cstring>

namespace qb {

namespace {

// A zero inside a terminated text would end it early on the reading side; it is written only up to it.
std::string_view UpToZero(std::string_view text) noexcept {
    // find gives npos when there is no zero, and substr with npos keeps the whole text; "ab\0c"
    // becomes "ab".
    return text.substr(0, text.find('\0'));
}

} // namespace

std::string_view CutToCapacity(std::string_view text, std::size_t maxBytes) noexcept {
    return PeerCodec().Cut(text, maxBytes);
}

std::size_t EncodedSize(std::string_view text) noexcept {
    return PeerCodec().EncodedSize(text);
}

bool StoresWhole(std::string_view text, std::size_t capacity) noexcept {
    // The codec is fetched once so both checks use the same code page. Both are needed because
    // EncodedSize counts a lacking character as its one "?" byte, so the text can fit and still
    // come back changed.
    const TTextCodec codec = PeerCodec();
    return codec.EncodedSize(text) <= capacity && codec.Represents(text);
}

std::string DecodeText(ByteSpan bytes) {
    return PeerCodec().Decode(bytes);
}

std::string EncodeText(std::string_view text) {
    return PeerCodec().Encode(text);
}

std::string ReadStrN(ByteSpan bytes, std::size_t offset, std::size_t capacity) {
    if (offset >= bytes.size()) return {};
    // A length byte above the capacity is clamped: a byte of 40 in a str[29] reads 29 bytes. The
    // earlier offset check keeps `available` from wrapping.
    std::size_t length = std::min<std::size_t>(bytes[offset], capacity);
    std::size_t available = bytes.size() - offset - 1;
    length = std::min(length, available);
    return DecodeText(bytes.subspan(offset + 1, length));
}

bool WriteStrN(MutableByteSpan bytes, std::size_t offset, std::size_t capacity, std::string_view text) noexcept {
    if (!FitsIn(bytes.size(), offset, StrFieldSize(capacity))) return false;
    MutableByteSpan chars = bytes.subspan(offset + 1, capacity);
    // The span is also capped at 255 because the length byte cannot hold more. EncodeInto keeps
    // only whole characters, so Written can be below the capacity, and the length byte counts
    // code-page bytes, not UTF-8 bytes.
    const std::size_t written = PeerCodec().EncodeInto(text, chars.first(std::min<std::size_t>(capacity, 255))).Written;
    bytes[offset] = static_cast<std::uint8_t>(written);
    // Zeroing every byte after the text keeps old contents out of the field.
    std::fill(chars.begin() + static_cast<std::ptrdiff_t>(written), chars.end(), std::uint8_t{0});
    return true;
}

std::string ReadStrN(TByteReader& reader, std::size_t capacity) {
    ByteSpan field = reader.Bytes(StrFieldSize(capacity));
    // When the reader yields no bytes the text is empty; otherwise the span version reads from
    // offset 0 of exactly these bytes.
    if (field.empty()) return {};
    return ReadStrN(field, 0, capacity);
}

bool WriteStrN(TByteWriter& writer, std::size_t capacity, std::string_view text) noexcept {
    std::uint8_t field[256];
    // The 256-byte stack buffer limits the field to str[255]. span.size() - 1 passes the clipped
    // capacity back, so the inner write always fits and its result is not needed.
    MutableByteSpan span(field, StrFieldSize(std::min<std::size_t>(capacity, 255)));
    WriteStrN(span, 0, span.size() - 1, text);
    return writer.Bytes(span);
}

std::optional<std::string> ReadCStr(TByteReader& reader, std::size_t maxBytes) {
    ByteSpan rest = reader.Rest();
    if (!reader.Ok()) return std::nullopt;
    std::size_t window = std::min(maxBytes, rest.size());
    // An empty window has no terminator (and memchr must not see the null data pointer of an empty span).
    const auto* zero = window == 0 ? nullptr : static_cast<const std::uint8_t*>(std::memchr(rest.data(), 0, window));
    // With no zero inside the window nothing is skipped, so the reader's position is unchanged.
    if (zero == nullptr) {
        reader.MarkFailed();
        return std::nullopt;
    }
    std::size_t length = static_cast<std::size_t>(zero - rest.data());
    std::string out = DecodeText(rest.first(length));
    reader.Skip(length + 1);
    return out;
}

std::string ReadCStrToEnd(TByteReader& reader, std::size_t maxBytes) {
    ByteSpan rest = reader.Rest();
    if (!reader.Ok() || maxBytes == 0) return {};
    // One byte of maxBytes is kept for the zero. With maxBytes 4 and rest "abcdef", 3 bytes are
    // read and skipped without a terminator, and the next read starts at "d".
    std::size_t window = std::min(maxBytes - 1, rest.size());
    std::size_t length = 0;
    while (length < window && rest[length] != 0)
        ++length;
    std::string out = DecodeText(rest.first(length));
    bool terminated = length < rest.size() && rest[length] == 0;
    reader.Skip(length + (terminated ? 1 : 0));
    return out;
}

bool WriteCStr(TByteWriter& writer, std::string_view text, std::size_t maxBytes) noexcept {
    text = UpToZero(text);
    // A maxBytes of 0 sets no limit of its own, so only the writer's room bounds the text.
    const std::size_t limit = maxBytes == 0 ? text.size() : maxBytes - 1;
    MutableByteSpan room = writer.Room();
    // Room for the zero stays; a text the limit would keep but the room cannot is a failure, not a cut.
    const std::size_t space = room.empty() ? 0 : room.size() - 1;
    const auto encoded = PeerCodec().EncodeInto(text, room.first(std::min(limit, space)));
    // This fails only when the room is smaller than the limit and cuts off more than the limit
    // would. With limit 10 and space 4, "abcdef" keeps 4 of the 6 bytes and fails, while "abc"
    // passes.
    if (space < limit && encoded.Consumed < CutToCapacity(text, limit).size()) {
        writer.MarkFailed();
        return false;
    }
    // The zero goes into the byte that `space` held back.
    return writer.Advance(encoded.Written) && writer.U8(0);
}

std::string ReadCharArray(ByteSpan bytes, std::size_t offset, std::size_t arraySize) {
    if (offset >= bytes.size() || arraySize == 0) return {};
    std::size_t window = std::min(arraySize, bytes.size() - offset);
    const auto* start = bytes.data() + offset;
    const auto* zero = static_cast<const std::uint8_t*>(std::memchr(start, 0, window));
    // With no zero, a full window leaves its last byte as the terminator's place: 31 nonzero bytes
    // in a char[31] read as 30. A window cut short by the data's end is read whole.
    std::size_t length = zero ? static_cast<std::size_t>(zero - start) : std::min(window, arraySize - 1);
    return DecodeText(ByteSpan(start, length));
}

bool WriteCharArray(MutableByteSpan bytes, std::size_t offset, std::size_t arraySize, std::string_view text) noexcept {
    // An arraySize of 0 is refused because arraySize - 1 would wrap.
    if (arraySize == 0 || !FitsIn(bytes.size(), offset, arraySize)) return false;
    MutableByteSpan field = bytes.subspan(offset, arraySize);
    const std::size_t written = PeerCodec().EncodeInto(UpToZero(text), field.first(arraySize - 1)).Written;
    // The fill always covers at least the last byte, so the array ends in a zero.
    std::fill(field.begin() + static_cast<std::ptrdiff_t>(written), field.end(), std::uint8_t{0});
    return true;
}

} // namespace qb
