/*
 * Checks text helpers that compare, search and trim byte by byte and fold only the ASCII letters
 * A-Z and a-z. Every other byte, including each byte of a UTF-8 character, only ever equals itself
 * and is never a blank.
 */
#include "base/AsciiText.h"

#include <gtest/gtest.h>
#include <string>

namespace qb {
namespace {

// '@' and '`' sit one below 'A' and 'a', and '[' and '{' one above 'Z' and 'z', so folding past
// the letter ranges would wrongly match them. Two-byte sequences that differ in a byte above 0x7F
// stay different.
TEST(SameTextIgnoringCase, folds_ascii_letters_only) {
    struct Case {
        std::string_view a, b;
        bool same;
    } cases[] = {
        {"Lobby", "lOBBY", true}, {"", "", true},          {"Lobby", "Lobby ", false},
        {"a-Z_1", "A-z_1", true}, {"@", "`", false},       {"[", "{", false}, // neighbours of the letter ranges
        {"频道", "频道", true},   {"频道", "频遒", false}, {"\xC3\x89", "\xC3\xA9", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SameTextIgnoringCase(c.a, c.b), c.same) << c.a << " / " << c.b;
}

TEST(LowerAscii, lowers_letters_and_keeps_other_bytes) {
    EXPECT_EQ(LowerAscii("AZaz@[`{09.PNG"), "azaz@[`{09.png");
    EXPECT_EQ(LowerAscii("\xC3\x89"), "\xC3\x89");
}

// Results are byte offsets: "频道Music" finds "MUSIC" at 6 because each of the two characters before
// it takes three UTF-8 bytes.
TEST(FindIgnoringCase, finds_the_first_match_at_or_after_from) {
    constexpr auto none = std::string_view::npos;
    struct Case {
        std::string_view text, part;
        std::size_t from, at;
    } cases[] = {
        {"Hello %Name% and %NAME%", "%name%", 0, 6},
        {"Hello %Name% and %NAME%", "%name%", 7, 17},
        {"Hello %Name% and %NAME%", "%name%", 18, none},
        {"abc", "", 0, none}, // an empty pattern matches nowhere, so a replace loop ends
        {"ab", "abc", 0, none},
        {"xABC", "abc", 0, 1}, // a match that ends the text
        {"频道Music", "MUSIC", 0, 6},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindIgnoringCase(c.text, c.part, c.from), c.at) << c.text << " / " << c.part << " from " << c.from;
}

// Unlike FindIgnoringCase, which finds an empty part nowhere, this counts an empty part as
// contained in any text, the empty text included.
TEST(ContainsIgnoringCase, empty_part_is_in_every_text) {
    struct Case {
        std::string_view text, part;
        bool contains;
    } cases[] = {
        {"Quillback Test", "k t", true}, {"Quillback", "", true}, {"", "", true}, {"", "a", false},
        {"Quill", "quilt", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ContainsIgnoringCase(c.text, c.part), c.contains) << c.text << " / " << c.part;
}

// SpaceTab drops only space and tab. Whitespace adds \r and \n but keeps other controls such as
// 0x01 and 0x1F. Controls drops every byte up to and including space but stops at 0x7F: "\x01
// name\x7f\x1f " right-trims to "\x01 name\x7f".
TEST(Trim, each_blank_set_keeps_what_the_others_drop) {
    struct Case {
        std::string_view text;
        TBlanks blanks;
        std::string_view left, right, both;
    } cases[] = {
        {" \tname \t", TBlanks::SpaceTab, "name \t", " \tname", "name"},
        {"\rname\n", TBlanks::SpaceTab, "\rname\n", "\rname\n", "\rname\n"},
        {" \r\nname\t\n", TBlanks::Whitespace, "name\t\n", " \r\nname", "name"},
        {"\x01name\x1f", TBlanks::Whitespace, "\x01name\x1f", "\x01name\x1f", "\x01name\x1f"},
        {"\x01 name\x7f\x1f ", TBlanks::Controls, "name\x7f\x1f ", "\x01 name\x7f", "name\x7f"},
        {"host:9000 \t ", TBlanks::Controls, "host:9000 \t ", "host:9000", "host:9000"},
        {"   ", TBlanks::Controls, "", "", ""},
        {" 频道 ", TBlanks::Controls, "频道 ", " 频道", "频道"}, // bytes of UTF-8 characters are never blanks
        {"", TBlanks::Whitespace, "", "", ""},
    };
    for (const Case& c : cases) {
        // Cast so the enum's value prints in failure messages.
        const auto blanks = static_cast<int>(c.blanks);
        EXPECT_EQ(TrimLeft(c.text, c.blanks), c.left) << "blanks " << blanks;
        EXPECT_EQ(TrimRight(c.text, c.blanks), c.right) << "blanks " << blanks;
        EXPECT_EQ(Trim(c.text, c.blanks), c.both) << "blanks " << blanks;
    }
}

} // namespace
} // namespace qb
