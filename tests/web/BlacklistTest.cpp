#include "web/Blacklist.h"

#include "web/WebDataSync.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

struct TBlacklistCase {
    const char* List;
    const char* Address;
    bool Expected;
};

// Control characters made visible, so each case reads on one line.
void PrintTo(const TBlacklistCase& c, std::ostream* out) {
    *out << "list ";
    for (const char* p = c.List; *p != '\0'; ++p)
        *out << (*p == '\r' ? "\\r" : *p == '\n' ? "\\n" : *p == '\t' ? "\\t" : std::string(1, *p));
    *out << " address " << c.Address;
}

class BlacklistMatch : public ::testing::TestWithParam<TBlacklistCase> {};

TEST_P(BlacklistMatch, address_against_list) {
    const TBlacklistCase& c = GetParam();
    EXPECT_EQ(IsBlacklisted(c.List, c.Address), c.Expected) << "list \"" << c.List << "\" address " << c.Address;
}

constexpr const char* TwoEntries = "10.0.0.*,192.168.1-5.7";

INSTANTIATE_TEST_SUITE_P(
    Entries, BlacklistMatch,
    ::testing::Values(
        // The two-entry list: a wildcard and a range.
        TBlacklistCase{TwoEntries, "10.0.0.200", true}, TBlacklistCase{TwoEntries, "192.168.3.7", true},
        TBlacklistCase{TwoEntries, "192.168.6.7", false}, TBlacklistCase{TwoEntries, "192.168.1.7", true},
        TBlacklistCase{TwoEntries, "192.168.5.7", true}, TBlacklistCase{TwoEntries, "192.168.0.7", false},
        TBlacklistCase{TwoEntries, "192.168.3.8", false}, TBlacklistCase{TwoEntries, "10.0.1.1", false},
        // Three patterns never match, not even with wildcards; empty entries neither.
        TBlacklistCase{"10.0.0", "10.0.0.1", false}, TBlacklistCase{"*.*.*", "1.2.3.4", false},
        TBlacklistCase{",,", "1.2.3.4", false}, TBlacklistCase{"", "1.2.3.4", false},
        TBlacklistCase{"10.0.0,10.0.0.1", "10.0.0.1", true},
        // Line ends and blanks anywhere are ignored, also inside numbers.
        TBlacklistCase{"10.0. 0.1\r\n, 19\n2.168.1 - 5.7", "192.168.2.7", true},
        TBlacklistCase{" 1 0.0.0.1 ", "10.0.0.1", true},
        // Only blanks are stripped: a tab makes the pattern no number.
        TBlacklistCase{"10.0.0.\t1", "10.0.0.1", false},
        // A pattern that is no number fails its entry; later entries still count.
        TBlacklistCase{"10.0.0.x,10.0.0.1", "10.0.0.1", true}, TBlacklistCase{"10.0.0.x", "10.0.0.1", false},
        TBlacklistCase{"10.0.0.**", "10.0.0.1", false}, TBlacklistCase{"10.0.0.-5", "10.0.0.1", false},
        TBlacklistCase{"10.0.0.1-", "10.0.0.1", false}, TBlacklistCase{"10.0.0.+1", "10.0.0.1", false},
        // The upper end is read from at most three characters after "-".
        TBlacklistCase{"10.0.0.1-2559", "10.0.0.200", true}, TBlacklistCase{"10.0.0.1-2559", "10.0.0.255", true},
        TBlacklistCase{"10.0.0.1-25x", "10.0.0.2", false}, TBlacklistCase{"10.0.0.1-255x", "10.0.0.2", true},
        TBlacklistCase{"10.0.0.0-1-5", "10.0.0.1", false},
        // Reversed ranges match nothing; numbers with leading zeros are numbers.
        TBlacklistCase{"10.0.0.9-3", "10.0.0.5", false}, TBlacklistCase{"010.000.0.01", "10.0.0.1", true},
        // Huge numbers saturate and match no octet.
        TBlacklistCase{"10.0.0.99999999999999999999", "10.0.0.255", false},
        // More than four parts: the rest belongs to the fourth pattern, which is then no number.
        TBlacklistCase{"10.0.0.1.5", "10.0.0.1", false},
        // The address: an octet that is no number meets only "*".
        TBlacklistCase{"*.*.*.*", "not-an-address", true}, TBlacklistCase{"10.0.0.*", "10.0.0.x", true},
        TBlacklistCase{"10.0.0.1", "10.0.0", false}, TBlacklistCase{"10.0.0.1", "10.0.0.1.7", false},
        TBlacklistCase{"10.0.0.1", " 10.0.0.1", false}, TBlacklistCase{"10.0.0.1", "", false}));

TEST(Blacklist, parses_each_comma_piece_into_an_entry) {
    auto entries = ParseBlacklist("10.0.0.*, 192.168.1-5.7,1.2.3,");
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_TRUE(entries[0].Complete);
    EXPECT_EQ(entries[0].Patterns[3], (TOctetPattern{okAny, 0, 0}));
    EXPECT_EQ(entries[1].Patterns[2], (TOctetPattern{okRange, 1, 5}));
    EXPECT_EQ(entries[1].Patterns[3], (TOctetPattern{okRange, 7, 7}));
    EXPECT_FALSE(entries[2].Complete);
    EXPECT_FALSE(entries[3].Complete);
    EXPECT_TRUE(ParseBlacklist(" \r\n ").empty());
}

TEST(Blacklist, reads_the_stored_list) {
    TWebDataList data;
    EXPECT_FALSE(IsBlacklisted(data, "10.0.0.1"));
    data.SetValue(WebDataBlacklist, "10.0.0.*,\r\n192.168.1-5.7");
    EXPECT_TRUE(IsBlacklisted(data, "192.168.4.7"));
    EXPECT_TRUE(IsBlacklisted(data, "10.0.0.9"));
    EXPECT_FALSE(IsBlacklisted(data, "11.0.0.9"));
}

} // namespace
} // namespace qb
