#include "base/TextCodec.h"

#include "tests/support/CodePageScope.h"

#include <gtest/gtest.h>
#include <string>

namespace qb {
namespace {

std::string Hex(std::string_view bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string Repeat(std::string_view text, int count) {
    std::string out;
    for (int i = 0; i < count; ++i)
        out += text;
    return out;
}

TTextCodec Codec(std::uint32_t number) {
    return TTextCodec(*FindCodePage(number));
}

// Byte images are the code pages' published tables, not this codec's output.
struct TRoundTrip {
    std::uint32_t Page;
    const char* Text;
    const char* Bytes; // hex
    const char* Back;  // what reading the bytes gives
};

const TRoundTrip RoundTrips[] = {
    {936, "Lobby 1", "4C 6F 62 62 79 20 31", "Lobby 1"},
    {936, "大厅", "B4 F3 CC FC", "大厅"},
    {936, "你好世界", "C4 E3 BA C3 CA C0 BD E7", "你好世界"},
    {936, "€", "80", "€"},
    {936, "a😀b", "61 3F 62", "a?b"},      // no emoji in GBK
    {936, "Jörg", "4A 3F 72 67", "J?rg"}, // nor "ö"
    {950, "大廳", "A4 6A C6 55", "大廳"},
    {950, "简", "3F", "?"}, // a simplified character is not in Big5
    {932, "日本", "93 FA 96 7B", "日本"},
    {1251, "Привет", "CF F0 E8 E2 E5 F2", "Привет"},
    {1252, "café €", "63 61 66 E9 20 80", "café €"},
    {1252, "大", "3F", "?"},
    {65001, "大厅", "E5 A4 A7 E5 8E 85", "大厅"},
};

TEST(TextCodec, round_trips_per_code_page) {
    for (const TRoundTrip& c : RoundTrips) {
        const TTextCodec codec = Codec(c.Page);
        const std::string bytes = codec.Encode(c.Text);
        EXPECT_EQ(Hex(bytes), c.Bytes) << c.Page << " " << c.Text;
        EXPECT_EQ(codec.Decode(bytes), c.Back) << c.Page << " " << c.Text;
        EXPECT_EQ(codec.EncodedSize(c.Text), bytes.size()) << c.Page << " " << c.Text;
        EXPECT_EQ(codec.Represents(c.Text), std::string_view(c.Back) == c.Text) << c.Page << " " << c.Text;
    }
}

TEST(TextCodec, bytes_the_code_page_lacks_read_as_replacement_and_the_rest_survives) {
    struct Case {
        std::uint32_t Page;
        std::string Bytes;
        std::string Text;
    } cases[] = {
        {936, "ab\x81", "ab\uFFFD"},                 // a lone lead byte at the field's end
        {936, "\x81 x", "\uFFFD x"},                 // a lead byte with no valid trail
        {936, "\xFF\xB4\xF3\xCC\xFC", "\uFFFD大厅"}, // not a lead byte at all
        {950, "\xA4\x6A\xA4", "大\uFFFD"},
        {1252, "\x81\xE9", "\uFFFDé"},                        // 0x81 is unassigned in windows-1252
        {65001, "a\xC0\x80z", "a\uFFFD\uFFFDz"},              // an overlong form is no UTF-8
        {65001, "\xF4\x90\x80\x80|\xF8\x88|\xF0\x9F\x98\x80", // beyond U+10FFFF, then a real astral
         "\uFFFD\uFFFD\uFFFD\uFFFD|\uFFFD\uFFFD|\xF0\x9F\x98\x80"},
        {936, std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Codec(c.Page).Decode(c.Bytes), c.Text) << c.Page << " " << Hex(c.Bytes);
}

TEST(TextCodec, cuts_keep_whole_characters_of_the_code_page) {
    const std::string fourteen = Repeat("你", 14); // 28 bytes in GBK, 42 in UTF-8
    struct Case {
        std::uint32_t Page;
        std::string Text;
        std::size_t Capacity;
        std::string Kept;
    } cases[] = {
        {936, fourteen, 29, fourteen},             // fits str[29]
        {936, "a" + fourteen, 29, "a" + fourteen}, // fills it to the last byte
        {936, fourteen + "你", 29, fourteen},      // the 15th character is left out whole
        {936, "a" + fourteen + "b", 29, "a" + fourteen},
        {936, "ab大", 3, "ab"}, // 3 bytes would split 大
        {936, "a😀b", 2, "a?"},  // "?" takes one byte
        {950, Repeat("大", 20), 29, Repeat("大", 14)},
        {1252, Repeat("é", 40), 29, Repeat("é", 29)},
        {65001, "abc你好", 5, "abc"},
        {65001, "abc你好", 6, "abc你"},
    };
    for (const Case& c : cases) {
        const TTextCodec codec = Codec(c.Page);
        std::string expected = codec.Encode(c.Kept);
        std::vector<std::uint8_t> field(c.Capacity, 0xEE);
        const auto encoded = codec.EncodeInto(c.Text, field);
        EXPECT_EQ(Hex(std::string(field.begin(), field.begin() + static_cast<std::ptrdiff_t>(encoded.Written))),
                  Hex(expected))
            << c.Page << " " << c.Text;
        EXPECT_LE(encoded.Written, c.Capacity);
        // What is cut is a prefix of the text, and exactly what the field took.
        const std::string_view cut = codec.Cut(c.Text, c.Capacity);
        EXPECT_EQ(encoded.Consumed, cut.size());
        EXPECT_EQ(codec.Encode(cut), expected) << c.Page << " " << c.Text;
        EXPECT_EQ(std::string(c.Text.substr(0, cut.size())), std::string(cut));
    }
}

// Cut() takes a text that fits in UTF-8 as fitting once encoded. That holds only while no offered code
// page spends more bytes on a character than UTF-8 does.
TEST(TextCodec, no_offered_code_page_takes_more_bytes_than_utf8) {
    for (const TCodePageInfo& page : CodePages()) {
        const TTextCodec codec(page);
        for (char32_t c = 0x20; c < 0x10000; c += (c < 0x3000 ? 1 : 7)) {
            if (c >= 0xD800 && c < 0xE000) continue;
            std::string utf8;
            if (c < 0x80) {
                utf8 = static_cast<char>(c);
            } else if (c < 0x800) {
                utf8 = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
            } else {
                utf8 = {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                        static_cast<char>(0x80 | (c & 0x3F))};
            }
            ASSERT_LE(codec.EncodedSize(utf8), utf8.size()) << page.Name << " U+" << std::hex << std::uint32_t(c);
        }
        EXPECT_LE(codec.EncodedSize("\xF0\x9F\x98\x80"), 4u) << page.Name; // an astral character, or its "?"
    }
}

// Where the system has no conversion for a code page, its texts still go through as ASCII.
TEST(TextCodec, a_code_page_without_its_conversion_acts_as_ascii) {
    const TCodePageInfo missing{4242, "missing", "NO-SUCH-CHARSET"};
    const TTextCodec codec(missing);
    EXPECT_EQ(codec.Encode("a大b"), "a?b");
    EXPECT_EQ(codec.Decode(std::string_view("a\xB4\xF3z")), "a\uFFFD\uFFFDz");
    EXPECT_EQ(codec.Cut("ab大c", 3), "ab大");
    EXPECT_FALSE(codec.Represents("大"));
}

TEST(TextCodec, code_pages_are_found_by_name_or_number) {
    struct Case {
        const char* Text;
        std::uint32_t Number; // 0: none
    } cases[] = {
        {"GBK", 936},           {"gbk", 936},   {"936", 936},     {"CP936", 936},   {"big5", 950},   {"Big5", 950},
        {"windows-1252", 1252}, {"1252", 1252}, {"cp1252", 1252}, {"utf-8", 65001}, {"UTF8", 65001}, {"65001", 65001},
        {"shift_jis", 932},     {"", 0},        {"latin1", 0},    {"9999", 0},      {"gbk ", 0},
    };
    for (const Case& c : cases) {
        const TCodePageInfo* page = FindCodePage(std::string_view(c.Text));
        EXPECT_EQ(page ? page->Number : 0u, c.Number) << c.Text;
    }
    EXPECT_EQ(CodePages().front().Number, DefaultCodePage);
}

TEST(TextCodec, the_peers_code_page_is_gbk_until_chosen_and_then_follows_the_choice) {
    EXPECT_EQ(PeerCodec().Page().Number, 936u);
    {
        testing::TCodePageScope big5(950);
        EXPECT_EQ(Hex(PeerCodec().Encode("大")), "A4 6A");
    }
    EXPECT_EQ(Hex(PeerCodec().Encode("大")), "B4 F3");
}

TEST(TextCodec, utf8_validity_and_utf8_cuts) {
    struct Valid {
        std::string Text;
        bool Ok;
    } valid[] = {{"abc你好", true},
                 {"\xC0\x80", false},
                 {"\xED\xA0\x80", false},
                 {"\xF4\x90\x80\x80", false},
                 {"\xE4\xBD", false},
                 {"\xF0\x9F\x98\x80", true},
                 {"", true}};
    for (const Valid& v : valid)
        EXPECT_EQ(IsValidUtf8(v.Text), v.Ok) << Hex(v.Text);

    const std::string text = "abc\xE4\xBD\xA0\xE5\xA5\xBD"; // "abc" and two 3-byte characters
    struct Cut {
        std::size_t Max;
        std::size_t Kept;
    } cuts[] = {{3, 3}, {4, 3}, {5, 3}, {6, 6}, {8, 6}, {9, 9}, {20, 9}};
    for (const Cut& c : cuts)
        EXPECT_EQ(CutUtf8(text, c.Max).size(), c.Kept) << c.Max;
    EXPECT_EQ(CutUtf8("\x80\x80\x80\x80\x80", 2).size(), 2u); // no UTF-8 at all: cut by count
}

} // namespace
} // namespace qb
