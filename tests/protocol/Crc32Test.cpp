/*
 * Checks the packet checksum helpers against fixed inputs with known results, the input-size limit
 * on both entry points, and that checksumming with a field zeroed matches checksumming a copy with
 * that field cleared.
 */
#include "protocol/Crc32.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace qb {
namespace {

TEST(Crc32, known_check_values) {
    struct Case {
        std::string_view input;
        std::uint32_t crc;
    } cases[] = {
        {"123456789", 0xCBF43926u},
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const auto& c : cases) EXPECT_EQ(Crc32(AsBytes(c.input)), c.crc) << c.input;
}

TEST(Crc32, refuses_inputs_longer_than_65521_bytes) {
    // Exactly Crc32MaxInput bytes are still accepted; one byte more makes both functions return
    // the Crc32Refused marker.
    std::vector<std::uint8_t> data(Crc32MaxInput, 0x5A);
    EXPECT_NE(Crc32(data), Crc32Refused);
    data.push_back(0x5A);
    EXPECT_EQ(Crc32(data), Crc32Refused);
    EXPECT_EQ(Crc32WithZeroedField(data, 20), Crc32Refused);
}

TEST(Crc32, zeroed_field_equals_crc_of_zeroed_copy) {
    std::vector<std::uint8_t> data(40);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    std::vector<std::uint8_t> zeroed = data;
    // The zeroed field is four bytes wide from the given offset, here bytes 20 to 23.
    for (int i = 0; i < 4; ++i) zeroed[20 + i] = 0;
    EXPECT_EQ(Crc32WithZeroedField(data, 20), Crc32(zeroed));
}

} // namespace
} // namespace qb
