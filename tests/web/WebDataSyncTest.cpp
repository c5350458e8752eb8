/*
 * Checks the web data store: name=value lines kept as one section of the configuration file, the
 * date stamps they record, and the rule that decides when a blacklist download is due. Tests build
 * a TWebDataList, write it with WriteWebDataSync, read it back with ReadWebDataSync, and pass it
 * to BlacklistSyncDue and StoreBlacklistResult with a clock the test sets by hand, so schedule
 * boundaries land on exact seconds. A section body is a four-byte little-endian length followed by
 * CRLF-terminated text, and damaged bodies are expected to read without failing.
 */
#include "web/WebDataSync.h"

#include "base/ConfigFile.h"
#include "tests/support/TempFolder.h"
#include "web/Blacklist.h"
#include "web/WebGet.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace qb {
namespace {

// Copies the bytes unchanged into a string so a section body can be compared with expected text;
// the size is passed, so no terminator is needed.
std::string TextOf(ByteSpan bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

using testing::TTempFolder;

// Clock whose time changes only through Set, so a test can step across the one-hour and one-day
// thresholds of the schedule one second at a time.
class TSettableLocalClock final : public ILocalClock {
public:
    explicit TSettableLocalClock(TLocalTime now) : FNow(now) {}
    TLocalTime Now() const override { return FNow; }
    void Set(TLocalTime now) { FNow = now; }

private:
    TLocalTime FNow;
};

TEST(WebDataList, lines_name_value_round_trip_and_lookup_ignores_case) {
    // The text uses CRLF, LF and a lone CR as line ends; the test expects each to split a line,
    // giving four lines, and expects only the first '=' to separate name from value, so
    // ip_blacklist keeps 'a=b'.
    TWebDataList list =
        TWebDataList::FromText("LastTryDate=2026051012\r\nfoo\nlastsyncdate=20260510\rip_blacklist=a=b");
    EXPECT_EQ(list.Lines().size(), 4u);
    EXPECT_EQ(list.Value("LASTTRYDATE"), "2026051012");
    EXPECT_EQ(list.Value("LastSyncDate"), "20260510");
    EXPECT_EQ(list.Value("ip_blacklist"), "a=b");
    // A line without '=' still counts as a line but has no value, so looking up 'foo' reads as
    // empty, the same as a name that is missing.
    EXPECT_EQ(list.Value("foo"), "");
    // Text writes every line back with CRLF whatever ending it was read with, and keeps each name
    // spelled as it was stored.
    EXPECT_EQ(list.Text(), "LastTryDate=2026051012\r\nfoo\r\nlastsyncdate=20260510\r\nip_blacklist=a=b\r\n");
    EXPECT_EQ(TWebDataList::FromText(list.Text()), list);
    // Empty input gives no lines at all, not one empty line.
    EXPECT_TRUE(TWebDataList::FromText("").Lines().empty());
}

TEST(WebDataList, set_value_replaces_appends_and_removes) {
    TWebDataList list = TWebDataList::FromText("a=1\r\nB=2\r\n");
    // SetValue finds the existing 'B' ignoring case and replaces that line, taking the new
    // spelling 'b'; 'c' has no line yet and is appended at the end.
    list.SetValue("b", "3");
    list.SetValue("c", "4");
    EXPECT_EQ(list.Text(), "a=1\r\nb=3\r\nc=4\r\n");
    // An empty value deletes the line, here the first one, rather than storing 'A='.
    list.SetValue("A", "");
    EXPECT_EQ(list.Text(), "b=3\r\nc=4\r\n");
}

TEST(WebDataList, a_multi_line_value_stays_one_line) {
    TWebDataList list;
    // The value holds CR and LF plus text shaped like another entry; the expected readback has the
    // line ends removed, so the embedded LastSyncDate never becomes an entry of its own.
    list.SetValue(WebDataBlacklist, "10.0.0.*,\r\n192.168.1-5.7\nLastSyncDate=20990101");
    list.SetValue(WebDataLastTryDate, "2026051012");
    TWebDataList back = TWebDataList::FromText(list.Text());
    EXPECT_EQ(back.Value(WebDataBlacklist), "10.0.0.*,192.168.1-5.7LastSyncDate=20990101");
    EXPECT_EQ(back.Value(WebDataLastSyncDate), "");
    EXPECT_EQ(back.Value(WebDataLastTryDate), "2026051012");
}

TEST(WebDataSection, written_field_by_field_and_read_back_after_save) {
    TTempFolder dir("qb-webdata");
    const auto file = dir.Path() / "Quillback.Conf";
    TWebDataList list;
    list.SetValue(WebDataLastTryDate, "2026051012");
    list.SetValue(WebDataBlacklist, "10.0.0.*");
    {
        TConfigFile config(file);
        // A fresh config has no such section, and reading it gives an empty list rather than an
        // error.
        EXPECT_TRUE(ReadWebDataSync(config).Lines().empty()); // missing section
        WriteWebDataSync(config, list);
        WriteWebDataSync(config, list); // rewriting replaces the body
        // Passing false looks the section up without creating it; it must exist because
        // WriteWebDataSync created it.
        TMemoryStream* section = config.GetSection(sections::WebDataSync, false);
        ASSERT_NE(section, nullptr);
        const std::string text = "LastTryDate=2026051012\r\nip_blacklist=10.0.0.*\r\n";
        // Body layout is a 4-byte length followed by the text: 24 bytes for the LastTryDate line
        // and 23 for the ip_blacklist line make 47 text bytes and a 51-byte section, so the second
        // write replaced the body instead of appending to it.
        ASSERT_EQ(section->Size(), 4 + text.size());
        // The length prefix is little-endian and counts only the text, not its own four bytes.
        EXPECT_EQ(LoadLE<std::uint32_t>(section->Bytes(), 0), text.size());
        EXPECT_EQ(TextOf(section->Bytes().subspan(4)), text);
        // Save writes to disk; reading the same file through a new TConfigFile below shows the
        // section survived.
        config.Save();
    }
    TConfigFile reloaded(file);
    EXPECT_EQ(ReadWebDataSync(reloaded), list);
}

TEST(WebDataSection, damaged_bodies_read_without_fault) {
    TTempFolder dir("qb-webdata");
    TConfigFile config(dir.Path() / "Quillback.Conf");
    TMemoryStream* section = config.GetSection(sections::WebDataSync, true);
    // Two bytes cannot hold the four-byte length, so the read is expected to return an empty list.
    section->WriteValue<std::uint16_t>(7); // shorter than the length field
    EXPECT_TRUE(ReadWebDataSync(config).Lines().empty());
    // Truncating and rewinding first keeps the next body from landing after the two old bytes.
    section->SetSize(0);
    section->SetPosition(0);
    section->WriteValue<std::uint32_t>(0xFFFFFFFF); // claims more than is there
    // Only six text bytes follow the oversized length; the expected result shows the read takes
    // what is there: 'a=1' plus an unterminated 'b' as a second line.
    section->Write("a=1\r\nb", 6);
    TWebDataList list = ReadWebDataSync(config);
    EXPECT_EQ(list.Value("a"), "1");
    EXPECT_EQ(list.Lines().size(), 2u);
}

TEST(WebDates, format_and_parse) {
    // 07:45:03 on 9 May 2026: the sync date keeps only the day, and the try date adds the hour and
    // drops minutes and seconds.
    const TLocalTime t{2026, 5, 9, 7, 45, 3};
    EXPECT_EQ(FormatSyncDate(t), "20260509");
    EXPECT_EQ(FormatTryDate(t), "2026050907");
    // Parsing sets the dropped fields to zero.
    EXPECT_EQ(ParseTryDate("2026050907"), (TLocalTime{2026, 5, 9, 7, 0, 0}));
    EXPECT_EQ(ParseSyncDate("20260509"), (TLocalTime{2026, 5, 9, 0, 0, 0}));
    // Characters after eight valid digits are expected to be ignored by ParseSyncDate.
    EXPECT_EQ(ParseSyncDate("20240229xyz"), (TLocalTime{2024, 2, 29, 0, 0, 0}));
    // Rejected: empty, seven digits, 30 February, month 13, separators, an all-zero year, letters
    // and a leading space.
    for (const char* bad : {"", "2026050", "20260230", "20231301", "2026-5-9", "0000010100", "abcdefgh", " 20260509"})
        EXPECT_FALSE(ParseSyncDate(bad)) << bad;
    // A try date needs ten digits with an hour below 24, so eight digits, nine digits, hour 24 and
    // a letter in the hour all fail.
    for (const char* bad : {"20260509", "202605092", "2026050924", "20260509x1"})
        EXPECT_FALSE(ParseTryDate(bad)) << bad;
    // 2024 is a leap year, so 28 February to 1 March spans two days because 29 February lies
    // between them.
    EXPECT_EQ(LocalTimeSeconds({2024, 3, 1, 0, 0, 0}) - LocalTimeSeconds({2024, 2, 28, 0, 0, 0}), 2 * 86400);
    // 23:00 on 31 December to 01:00 on 1 January is two hours, so LocalTimeSeconds counts across
    // the year boundary.
    EXPECT_EQ(LocalTimeSeconds({2000, 1, 1, 1, 0, 0}) - LocalTimeSeconds({1999, 12, 31, 23, 0, 0}), 2 * 3600);
}

// One schedule row: the stored dates, the clock time, and whether a download should be due.
struct TScheduleCase {
    const char* LastSync; // nullptr: absent
    const char* LastTry;
    TLocalTime Now;
    bool Due;
};

// Lets gtest show a failing row as its dates and time rather than raw bytes.
void PrintTo(const TScheduleCase& c, std::ostream* out) {
    *out << (c.LastSync ? c.LastSync : "-") << " " << (c.LastTry ? c.LastTry : "-") << " at " << FormatTryDate(c.Now)
         << ":" << c.Now.Minute << ":" << c.Now.Second;
}

class BlacklistSchedule : public ::testing::TestWithParam<TScheduleCase> {};

TEST_P(BlacklistSchedule, due_or_not) {
    const TScheduleCase& c = GetParam();
    TWebDataList list;
    // A null date is left unset, so the row tests an absent entry rather than an empty one.
    if (c.LastSync) list.SetValue(WebDataLastSyncDate, c.LastSync);
    if (c.LastTry) list.SetValue(WebDataLastTryDate, c.LastTry);
    EXPECT_EQ(BlacklistSyncDue(list, c.Now), c.Due)
        << (c.LastSync ? c.LastSync : "-") << " / " << (c.LastTry ? c.LastTry : "-");
}

// Worked bounds: sync date 20260509 means midnight of the 9th, and at 00:00:00 on the 10th exactly
// 86400 seconds have passed, still not due, while one second later it is. A try at hour 12 holds
// off until 13:00:00, and a sync or try date more than the allowed span ahead of now, such as 1
// June or 14:00 seen at 12:30, counts as long past.
INSTANTIATE_TEST_SUITE_P(Dates, BlacklistSchedule,
                         ::testing::Values(TScheduleCase{nullptr, nullptr, {2026, 5, 10, 12, 0, 0}, true},
                                           // Synced today, or within a day either way of the sync date's midnight.
                                           TScheduleCase{"20260510", nullptr, {2026, 5, 10, 12, 0, 0}, false},
                                           TScheduleCase{"20260509", nullptr, {2026, 5, 10, 0, 0, 0}, false},
                                           TScheduleCase{"20260509", nullptr, {2026, 5, 10, 0, 0, 1}, true},
                                           TScheduleCase{"20260511", nullptr, {2026, 5, 10, 12, 0, 0}, false},
                                           TScheduleCase{"20260601", nullptr, {2026, 5, 10, 12, 0, 0}, true},
                                           // Old sync: the last try decides, an hour either way.
                                           TScheduleCase{"20260101", "2026051012", {2026, 5, 10, 12, 30, 0}, false},
                                           TScheduleCase{"20260101", "2026051012", {2026, 5, 10, 13, 0, 0}, false},
                                           TScheduleCase{"20260101", "2026051012", {2026, 5, 10, 13, 1, 0}, true},
                                           TScheduleCase{"20260101", "2026051014", {2026, 5, 10, 12, 30, 0}, true},
                                           TScheduleCase{nullptr, "2026051012", {2026, 5, 10, 12, 59, 0}, false},
                                           // Malformed values count as long past.
                                           TScheduleCase{"2026051", nullptr, {2026, 5, 10, 12, 0, 0}, true},
                                           TScheduleCase{"20261310", nullptr, {2026, 5, 10, 12, 0, 0}, true},
                                           TScheduleCase{"20260101", "2026051025", {2026, 5, 10, 12, 0, 0}, true},
                                           TScheduleCase{"", "garbage", {2026, 5, 10, 12, 0, 0}, true}));

TEST(BlacklistSync, follows_attempts_and_syncs_on_a_controlled_clock) {
    TTempFolder dir("qb-webdata");
    TConfigFile config(dir.Path() / "Quillback.Conf");
    // Empty config: nothing is stored, so a download is due at once.
    TSettableLocalClock clock({2026, 5, 10, 12, 0, 0});
    ASSERT_TRUE(BlacklistSyncDue(config, clock));

    // A failed attempt holds further ones off for an hour and keeps the previous list.
    {
        TWebDataList old;
        old.SetValue(WebDataBlacklist, "1.2.3.4");
        // Seeds a previous blacklist so the failed attempt below can be seen to leave it in place.
        WriteWebDataSync(config, old);
    }
    TWebGetResult failed;
    failed.Success = false;
    failed.Status = wsTimeout;
    // A failure records only the try date, 2026051012 from the clock, and changes neither the list
    // nor the sync date.
    StoreBlacklistResult(config, failed, clock.Now());
    EXPECT_EQ(ReadWebDataSync(config).Value(WebDataBlacklist), "1.2.3.4");
    EXPECT_EQ(ReadWebDataSync(config).Value(WebDataLastTryDate), "2026051012");
    EXPECT_EQ(ReadWebDataSync(config).Value(WebDataLastSyncDate), "");
    clock.Set({2026, 5, 10, 12, 30, 0});
    // Half an hour after the failed try the schedule holds off; at 13:01 more than an hour has
    // passed.
    EXPECT_FALSE(BlacklistSyncDue(config, clock));
    clock.Set({2026, 5, 10, 13, 1, 0});
    EXPECT_TRUE(BlacklistSyncDue(config, clock));

    // A success stores the list and the date, and the file on disk has it.
    TWebGetResult ok;
    ok.Success = true;
    ok.Status = wsOk;
    ok.Text = "10.0.0.*,\r\n192.168.1-5.7\r\n";
    // On success the sync date becomes the day (20260510) and the try date the hour (2026051013)
    // of the clock time 13:01.
    StoreBlacklistResult(config, ok, clock.Now());
    // A second TConfigFile on the same file reads what StoreBlacklistResult saved to disk, not
    // what config holds in memory.
    TConfigFile reloaded(config.FileName());
    TWebDataList stored = ReadWebDataSync(reloaded);
    EXPECT_EQ(stored.Value(WebDataLastSyncDate), "20260510");
    EXPECT_EQ(stored.Value(WebDataLastTryDate), "2026051013");
    EXPECT_TRUE(IsBlacklisted(stored, "192.168.3.7"));
    EXPECT_FALSE(IsBlacklisted(stored, "1.2.3.4"));
    // Synced on the 10th, so midnight of the 11th is exactly one day and still not due; one second
    // later it is.
    clock.Set({2026, 5, 11, 0, 0, 0});
    EXPECT_FALSE(BlacklistSyncDue(reloaded, clock));
    clock.Set({2026, 5, 11, 0, 0, 1});
    EXPECT_TRUE(BlacklistSyncDue(reloaded, clock));
}

TEST(WebHostSetting, environment_overrides_the_local_default) {
    // A null or empty environment value falls back to the default host.
    EXPECT_EQ(WebHost(nullptr), DefaultWebHost);
    EXPECT_EQ(WebHost(""), DefaultWebHost);
    // The trailing slash is dropped, so paths appended with their own leading slash do not double
    // it.
    EXPECT_EQ(WebHost("http://web.example:8080/"), "http://web.example:8080");
    EXPECT_EQ(BlacklistAddress(WebHost("http://h:1")), "http://h:1/index_abuselist2.php");
    EXPECT_TRUE(std::string(DefaultWebHost).starts_with("http://127.0.0.1:"));
}

} // namespace
} // namespace qb
