#pragma once

// Byte images of wire records written from their layout, for tests that pin every field at its offset:
// each field is its little-endian bytes at its offset, and every byte no field names is zero.

#include "protocol/Packet.h"

#include <cstddef>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace qb::testing {

struct TField {
    std::size_t Offset;
    std::vector<std::uint8_t> Bytes;
};

inline TField U8(std::size_t offset, std::uint8_t v) {
    return {offset, {v}};
}
inline TField U16(std::size_t offset, std::uint16_t v) {
    return {offset, {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}};
}
inline TField U32(std::size_t offset, std::uint32_t v) {
    return {offset,
            {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
             static_cast<std::uint8_t>(v >> 24)}};
}
// str[N]: length byte, the characters, zeros up to N + 1 bytes.
inline TField StrN(std::size_t offset, std::size_t capacity, const std::string& text) {
    std::vector<std::uint8_t> bytes(capacity + 1, 0);
    bytes[0] = static_cast<std::uint8_t>(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        bytes[1 + i] = static_cast<std::uint8_t>(text[i]);
    return {offset, bytes};
}
inline TField Str29(std::size_t offset, const std::string& text) {
    return StrN(offset, 29, text);
}
inline TField Str255(std::size_t offset, const std::string& text) {
    return StrN(offset, 255, text);
}
// Terminated text: the characters and one zero byte.
inline TField Text(std::size_t offset, const std::string& text) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    return {offset, bytes};
}
inline TField Raw(std::size_t offset, std::vector<std::uint8_t> bytes) {
    return {offset, std::move(bytes)};
}

// `size` zero bytes with the fields in place; a field reaching past `size` fails the test.
inline std::vector<std::uint8_t> Image(std::size_t size, const std::vector<TField>& fields) {
    std::vector<std::uint8_t> image(size, 0);
    for (const TField& f : fields) {
        EXPECT_LE(f.Offset + f.Bytes.size(), size) << "field at " << f.Offset << " outside the expected size";
        for (std::size_t i = 0; i < f.Bytes.size() && f.Offset + i < size; ++i)
            image[f.Offset + i] = f.Bytes[i];
    }
    return image;
}

inline std::vector<std::uint8_t> BytesOf(const TPacket& p) {
    return {p.Bytes().begin(), p.Bytes().end()};
}

} // namespace qb::testing
