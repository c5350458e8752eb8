#include "base/WireText.h"

#include "tests/support/CodePageScope.h"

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

TEST(WireText, cuts_count_bytes_of_the_peers_code_page_and_never_split_a_character) {
    const std::string nick = "abc\xE4\xBD\xA0\xE5\xA5\xBD"; // "abc" and 你好: 7 bytes in GBK, 9 in UTF-8
    struct Case {
        std::uint32_t page;
        std::size_t capacity;
        std::size_t expected; // UTF-8 bytes kept
    } cases[] = {{936, 3, 3},   {936, 4, 3},   {936, 5, 6},   {936, 6, 6},  {936, 7, 9},
                 {65001, 5, 3}, {65001, 6, 6}, {65001, 8, 6}, {65001, 9, 9}};
    for (auto c : cases) {
        testing::TCodePageScope page(c.page);
        EXPECT_EQ(CutToCapacity(nick, c.capacity).size(), c.expected) << c.page << " " << c.capacity;
    }
}

TEST(WireText, str_fields_carry_gbk_both_ways) {
    // 你好 in GBK: C4 E3 BA C3.
    auto received = Bytes({4, 0xC4, 0xE3, 0xBA, 0xC3, 0, 0, 0});
    EXPECT_EQ(ReadStrN(received, 0, 6), "你好");

    std::array<std::uint8_t, 30> field;
    field.fill(0xEE);
    ASSERT_TRUE(WriteStrN(field, 0, 29, "你好 a"));
    EXPECT_EQ(std::vector<std::uint8_t>(field.begin(), field.begin() + 8),
              Bytes({6, 0xC4, 0xE3, 0xBA, 0xC3, ' ', 'a', 0}));

    // Fifteen characters: the fifteenth would need bytes 29 and 30, so it is left out whole.
    std::string fifteen;
    for (int i = 0; i < 15; ++i) fifteen += "你";
    ASSERT_TRUE(WriteStrN(field, 0, 29, fifteen));
    EXPECT_EQ(field[0], 28);
    EXPECT_EQ(field[29], 0);
    EXPECT_EQ(ReadStrN(field, 0, 29), fifteen.substr(0, 14 * 3));
}

TEST(WireText, bad_bytes_in_one_field_neither_swallow_nor_shift_the_next) {
    // A lone lead byte ends the first text; a character GBK lacks is written as "?".
    auto bytes = Bytes({'a', 0xB4, 0, 'x', 0, 3, 0x81, ' ', 'z', 0});
    TByteReader reader(bytes);
    EXPECT_EQ(ReadCStr(reader, 31).value(), "a\uFFFD");
    EXPECT_EQ(ReadCStr(reader, 31).value(), "x");
    EXPECT_EQ(ReadStrN(reader, 3), "\uFFFD z"); // a blank is no trail byte: 0x81 alone is replaced
    EXPECT_TRUE(reader.Ok());

    std::array<std::uint8_t, 12> out{};
    TByteWriter writer(out);
    ASSERT_TRUE(WriteCStr(writer, "\xF0\x9F\x98\x80!", 31));
    ASSERT_TRUE(writer.U16(0xBEEF));
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 5), Bytes({'?', '!', 0, 0xEF, 0xBE}));
}

TEST(WireText, a_cstr_too_long_for_the_room_fails_rather_than_being_cut) {
    std::array<std::uint8_t, 6> out{};
    TByteWriter writer(out);
    EXPECT_TRUE(WriteCStr(writer, "你好", 0)); // 4 bytes and the zero
    EXPECT_FALSE(WriteCStr(writer, "x"));      // one byte left: no room for "x" and its zero
    EXPECT_FALSE(writer.Ok());

    std::array<std::uint8_t, 6> limited{};
    TByteWriter cut(limited);
    EXPECT_TRUE(WriteCStr(cut, "你好吗", 4)); // the limit cuts to 你 and the zero
    EXPECT_EQ(cut.Position(), 3u);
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
