/*
 * Checks TMemoryStream, a growable in-memory byte buffer with a read/write position, through
 * Google Test cases. Each test builds a fresh stream, writes bytes or typed values, then moves the
 * position or size and checks Size, Position, Capacity and the stored bytes. The cases pin down
 * growth in 1024-byte steps, reads bounded by size, zero filling when the size or position moves
 * past the data, and failed typed reads that leave their target untouched.
 */
#include "base/MemoryStream.h"

#include <gtest/gtest.h>

#include <array>

namespace qb {
namespace {

TEST(MemoryStream, capacity_grows_in_steps_of_1024) {
    TMemoryStream s;
    std::array<std::uint8_t, 10> ten{};
    s.Write(ten.data(), ten.size());
    EXPECT_EQ(s.Capacity(), 1024u);
    std::vector<std::uint8_t> big(1020);
    // 10 bytes plus 1020 makes 1030, past the first 1024-byte block, so capacity rises to the next
    // step, 2048.
    s.Write(big.data(), big.size()); // ends at 1030
    EXPECT_EQ(s.Capacity(), 2048u);
    EXPECT_EQ(s.Size(), 1030u);
}

TEST(MemoryStream, read_returns_only_bytes_between_position_and_size) {
    TMemoryStream s;
    s.Write("abcdef", 6);
    s.SetPosition(4);
    char out[10] = {};
    // Size 6 minus position 4 leaves 2 bytes, though the buffer offers 10.
    EXPECT_EQ(s.Read(out, sizeof out), 2u);
    EXPECT_EQ(std::string(out, 2), "ef");
    EXPECT_EQ(s.Read(out, sizeof out), 0u);
}

TEST(MemoryStream, set_size_below_position_moves_position_to_end) {
    TMemoryStream s;
    s.Write("abcdef", 6);
    s.SetSize(3);
    EXPECT_EQ(s.Position(), 3u);
    s.SetSize(5); // extension reads as zeros
    EXPECT_EQ(s.Bytes()[4], 0);
}

TEST(MemoryStream, write_after_seek_past_end_zero_fills_the_gap) {
    TMemoryStream s;
    s.Write("ab", 2);
    // Position 2 plus 3 gives 5, so 'z' lands at index 5 and indexes 2 to 4 read as zeros.
    s.Seek(3, TSeekOrigin::Current);
    s.Write("z", 1);
    ASSERT_EQ(s.Size(), 6u);
    EXPECT_EQ(s.Bytes()[2], 0);
    EXPECT_EQ(s.Bytes()[4], 0);
    EXPECT_EQ(s.Bytes()[5], 'z');
}

TEST(MemoryStream, empty_write_and_negative_seek_change_nothing) {
    TMemoryStream s;
    EXPECT_EQ(s.Write("x", 0), 0u);
    EXPECT_EQ(s.Size(), 0u);
    EXPECT_EQ(s.Capacity(), 0u);
    s.Write("abc", 3);
    // A seek before the start leaves the position at 3, which Seek returns.
    EXPECT_EQ(s.Seek(-10, TSeekOrigin::Current), 3u);
}

TEST(MemoryStream, typed_values_round_trip_and_short_reads_fail) {
    TMemoryStream s;
    s.WriteValue<std::int32_t>(-123456);
    s.WriteBool(true);
    s.WriteStrN(29, "nick");
    s.WriteValue<std::uint16_t>(8767);
    s.SetPosition(0);
    std::int32_t i = 0;
    bool b = false;
    std::string nick;
    std::uint16_t port = 0;
    ASSERT_TRUE(s.ReadValue(i));
    ASSERT_TRUE(s.ReadBool(b));
    ASSERT_TRUE(s.ReadStrN(29, nick));
    ASSERT_TRUE(s.ReadValue(port));
    EXPECT_EQ(i, -123456);
    EXPECT_TRUE(b);
    EXPECT_EQ(nick, "nick");
    EXPECT_EQ(port, 8767);
    std::uint32_t more = 77;
    // Every byte is already consumed, so the read fails and keeps 77.
    EXPECT_FALSE(s.ReadValue(more));
    EXPECT_EQ(more, 77u);
}

TEST(MemoryStream, load_from_stream_copies_and_rewinds) {
    TMemoryStream a, b;
    a.Write("hello", 5);
    b.Write("xx", 2);
    b.LoadFromStream(a);
    EXPECT_EQ(b.Size(), 5u);
    EXPECT_EQ(b.Position(), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.Bytes().data()), 5), "hello");
}

TEST(MemoryStream, clear_releases_memory) {
    TMemoryStream s;
    s.Write("abc", 3);
    s.Clear();
    EXPECT_EQ(s.Size(), 0u);
    EXPECT_EQ(s.Position(), 0u);
    EXPECT_EQ(s.Capacity(), 0u);
}

} // namespace
} // namespace qb
