/*
 * Computes the reflected CRC-32 one byte at a time from a 256-entry table built at compile time.
 * Both entry points return Crc32Refused for inputs longer than Crc32MaxInput. The zeroed-field
 * variant feeds the data in three spans, with four zero bytes in the middle, so that a field
 * inside the data counts as zero without the data being copied or changed.
 */
#include "protocol/Crc32.h"

#include <array>

namespace qb {

namespace {

constexpr std::array<std::uint32_t, 256> MakeTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        // Each entry is its index run through eight shift-and-xor steps of the reflected
        // polynomial.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
        table[i] = c;
    }
    return table;
}

constexpr auto Table = MakeTable();

constexpr std::uint32_t Update(std::uint32_t crc, ByteSpan data) noexcept {
    // The low byte of the running CRC, xored with the input byte, picks the table entry.
    for (std::uint8_t b : data) crc = Table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return crc;
}

} // namespace

std::uint32_t Crc32(ByteSpan data) noexcept {
    if (data.size() > Crc32MaxInput) return Crc32Refused;
    return ~Update(0xFFFFFFFFu, data);
}

std::uint32_t Crc32WithZeroedField(ByteSpan data, std::size_t zeroedOffset) noexcept {
    if (data.size() > Crc32MaxInput) return Crc32Refused;
    // When FitsIn says the four bytes do not lie inside the data, nothing is zeroed and the plain
    // CRC of the whole data is returned.
    if (!FitsIn(data.size(), zeroedOffset, 4)) return Crc32(data);
    static constexpr std::uint8_t zeros[4] = {};
    std::uint32_t crc = Update(0xFFFFFFFFu, data.first(zeroedOffset));
    crc = Update(crc, ByteSpan(zeros, 4));
    crc = Update(crc, data.subspan(zeroedOffset + 4));
    return ~crc;
}

} // namespace qb
