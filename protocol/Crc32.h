#pragma once

#include "base/Bytes.h"

#include <cstddef>
#include <cstdint>

namespace qb {

// Inputs longer than this are refused: the checksum routine counts in 16 bits.
constexpr std::size_t Crc32MaxInput = 65521;
constexpr std::uint32_t Crc32Refused = 0xFFFFFFFF;

// CRC-32 (reflected 0xEDB88320, initial 0xFFFFFFFF, final complement). Returns Crc32Refused without
// computing for inputs longer than Crc32MaxInput.
std::uint32_t Crc32(ByteSpan data) noexcept;

// The CRC of `data` as if the four bytes at `zeroedOffset` were zero; the data is not modified.
std::uint32_t Crc32WithZeroedField(ByteSpan data, std::size_t zeroedOffset) noexcept;

} // namespace qb
