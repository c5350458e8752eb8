/*
 * Checks the little-endian load and store helpers and the reader and writer built on them. Values
 * round-trip at any offset. An access that would run past the end changes no byte and reads as
 * zero. A reader or writer stays failed after its first refused access, even when a later, smaller
 * one would fit.
 */
#include "base/Bytes.h"

#include <gtest/gtest.h>

#include <array>

namespace qb {
namespace {

TEST(Bytes, little_endian_round_trip_at_offsets) {
    std::array<std::uint8_t, 12> buf{};
    ASSERT_TRUE(StoreLE<std::uint16_t>(buf, 0, 0xBEF0));
    // -2 as an int32 takes bytes 2 to 5, so the uint32 at offset 6 starts right after it and
    // neither value overlaps the other.
    ASSERT_TRUE(StoreLE<std::int32_t>(buf, 2, -2));
    ASSERT_TRUE(StoreLE<std::uint32_t>(buf, 6, 0x11223344));
    EXPECT_EQ(buf[0], 0xF0);
    EXPECT_EQ(buf[1], 0xBE);
    EXPECT_EQ(buf[6], 0x44);
    EXPECT_EQ(buf[9], 0x11);
    EXPECT_EQ(LoadLE<std::uint16_t>(buf, 0), 0xBEF0);
    EXPECT_EQ(LoadLE<std::int32_t>(buf, 2), -2);
    EXPECT_EQ(LoadLE<std::uint32_t>(buf, 6), 0x11223344u);
}

TEST(Bytes, access_past_the_end_touches_nothing) {
    std::array<std::uint8_t, 4> buf{1, 2, 3, 4};
    EXPECT_FALSE(StoreLE<std::uint32_t>(buf, 1, 0xFFFFFFFF));
    EXPECT_EQ(buf, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
    EXPECT_EQ(LoadLE<std::uint32_t>(buf, 1), 0u);
    EXPECT_FALSE(FitsIn(4, SIZE_MAX, 2)); // no wrap-around
}

TEST(Bytes, reader_failure_is_sticky_and_consumes_nothing) {
    std::array<std::uint8_t, 5> buf{0x01, 0x02, 0x03, 0x04, 0x05};
    TByteReader r(buf);
    EXPECT_EQ(r.U16(), 0x0201);
    EXPECT_EQ(r.U32(), 0u); // only 3 left
    EXPECT_FALSE(r.Ok());
    // The position stays at 2 because the refused U32 read consumed none of the three bytes left.
    EXPECT_EQ(r.Position(), 2u);
    EXPECT_EQ(r.U8(), 0u); // still failed, even though a byte would fit
}

TEST(Bytes, writer_refuses_overflow) {
    std::array<std::uint8_t, 3> buf{};
    TByteWriter w(buf);
    EXPECT_TRUE(w.U16(0xABCD));
    EXPECT_FALSE(w.U16(1));
    EXPECT_FALSE(w.Ok());
    EXPECT_EQ(buf[2], 0);
}

} // namespace
} // namespace qb
