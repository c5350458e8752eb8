#include "base/WireText.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace qb {
namespace {

std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<std::uint8_t> out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

TEST(WireText, str29_full_length_uses_all_characters) {
    std::array<std::uint8_t, 30> field{};
    field[0] = 29;
    for (int i = 1; i < 30; ++i) field[i] = static_cast<std::uint8_t>('a' + (i % 26));
    EXPECT_EQ(ReadStrN(field, 0, 29).size(), 29u);
}

TEST(WireText, str_length_byte_above_capacity_is_cut) {
    std::array<std::uint8_t, 40> buf{};
    buf[0] = 200; // damaged length
    for (int i = 1; i < 40; ++i) buf[i] = 'x';
    EXPECT_EQ(ReadStrN(buf, 0, 29), std::string(29, 'x'));
}

TEST(WireText, str_field_at_end_of_datagram_reads_only_what_is_there) {
    auto buf = Bytes({5, 'a', 'b'}); // a truncated datagram
    EXPECT_EQ(ReadStrN(buf, 0, 29), "ab");
    EXPECT_EQ(ReadStrN(buf, 3, 29), "");
}

TEST(WireText, write_str_zero_fills_and_cuts) {
    std::array<std::uint8_t, 31> buf;
    buf.fill(0xEE);
    ASSERT_TRUE(WriteStrN(buf, 0, 29, std::string(40, 'n')));
    EXPECT_EQ(buf[0], 29);
    EXPECT_EQ(buf[29], 'n');
    EXPECT_EQ(buf[30], 0xEE); // nothing past the field
    ASSERT_TRUE(WriteStrN(buf, 0, 29, "hi"));
    EXPECT_EQ(buf[0], 2);
    for (int i = 3; i < 30; ++i) EXPECT_EQ(buf[i], 0) << i;
    EXPECT_FALSE(WriteStrN(buf, 2, 29, "no room"));
}

TEST(WireText, cut_never_splits_a_utf8_character) {
    const std::string nick = "abc\xE4\xBD\xA0\xE5\xA5\xBD"; // "abc" + two 3-byte characters
    struct Case {
        std::size_t capacity;
        std::size_t expected;
    } cases[] = {{3, 3}, {4, 3}, {5, 3}, {6, 6}, {8, 6}, {9, 9}, {20, 9}};
    for (auto c : cases) EXPECT_EQ(CutToCapacity(nick, c.capacity).size(), c.expected) << c.capacity;
    // Bytes that are no UTF-8 at all are cut by count.
    EXPECT_EQ(CutToCapacity("\x80\x80\x80\x80\x80", 2).size(), 2u);
}

TEST(WireText, cstr_needs_its_zero_within_limit_and_data) {
    auto buf = Bytes({'a', 'b', 0, 'c', 'd', 'e'});
    TByteReader r(buf);
    EXPECT_EQ(ReadCStr(r, 31).value(), "ab");
    EXPECT_EQ(r.Position(), 3u);
    auto none = ReadCStr(r, 31); // "cde" is not terminated before the end
    EXPECT_FALSE(none.has_value());
    EXPECT_FALSE(r.Ok());
    EXPECT_EQ(r.Position(), 3u);

    auto longer = Bytes({'a', 'b', 'c', 0});
    TByteReader limited(longer);
    EXPECT_FALSE(ReadCStr(limited, 3).has_value()); // zero is the 4th byte, limit is 3
    TByteReader exact(longer);
    EXPECT_EQ(ReadCStr(exact, 4).value(), "abc");

    // Nothing left to read, not even from an empty buffer: no string, and the reader fails.
    for (ByteSpan empty : {ByteSpan{}, ByteSpan(longer).subspan(longer.size())}) {
        TByteReader nothing(empty);
        EXPECT_FALSE(ReadCStr(nothing, 31).has_value());
        EXPECT_FALSE(nothing.Ok());
    }
}

TEST(WireText, cstr_to_end_accepts_a_missing_terminator) {
    auto buf = Bytes({'h', 't', 't', 'p'});
    TByteReader r(buf);
    EXPECT_EQ(ReadCStrToEnd(r, 257), "http");
    EXPECT_EQ(r.Remaining(), 0u);
    EXPECT_TRUE(r.Ok());
}

TEST(WireText, cstr_write_read_round_trip_with_limit) {
    std::array<std::uint8_t, 16> buf{};
    TByteWriter w(buf);
    ASSERT_TRUE(WriteCStr(w, "channel-name", 8)); // 7 characters and the zero
    ASSERT_TRUE(WriteCStr(w, ""));
    EXPECT_EQ(w.Position(), 9u);
    TByteReader r(buf);
    EXPECT_EQ(ReadCStr(r, 8).value(), "channel");
    EXPECT_EQ(ReadCStr(r, 8).value(), "");
}

TEST(WireText, char_array_round_trip) {
    std::array<std::uint8_t, 31> arr;
    arr.fill(0xAA);
    ASSERT_TRUE(WriteCharArray(arr, 0, 31, std::string(50, 'z')));
    EXPECT_EQ(arr[30], 0); // always terminated
    EXPECT_EQ(ReadCharArray(arr, 0, 31), std::string(30, 'z'));
    arr.fill('q'); // damaged: no terminator at all
    EXPECT_EQ(ReadCharArray(arr, 0, 31).size(), 30u);
}

} // namespace
} // namespace qb
