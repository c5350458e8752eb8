/*
 * Tests the bookmarks section of the config file: its byte layout, round trips through
 * ParseBookmarksSection and FormatBookmarksSection, and refusal of damaged bodies. A section is an
 * 8-byte header (count, then selected index), 695 bytes per record, then 13 little-endian int32s:
 * six column kinds, six column widths and, in Apha4 only, the width. The fixture tests go through
 * TConfigFile. They check that LoadBookmarks prefers the newest section and falls back to the
 * Apha3 one, and that StoreBookmarks writes only the newest. They also check that the
 * quick-connect record reads as zero when it is missing or short.
 */
#include "settings/Bookmarks.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <unistd.h>

namespace qb {
namespace {

// Every field is filled with a non-default value, so a field that the layout drops or misplaces
// shows up as a mismatch after a round trip.
TConnectInfo Record(const std::string& label, const std::string& address) {
    TConnectInfo info;
    info.Label = label;
    info.Address = address;
    info.Nickname = "Nick";
    info.LoginName = "login";
    info.Password = "secret";
    info.Channel = "Lobby";
    info.SubChannel = "Corner";
    info.ChannelPassword = "cp";
    info.Anonymous = true;
    info.ServerMayAssignNickname = true;
    info.AutoReconnect = false;
    return info;
}

TBookmarksSection Sample() {
    TBookmarksSection s;
    // The second label is not ASCII, so it checks that labels are stored in a multibyte encoding
    // and not byte-copied from UTF-8.
    s.Bookmarks = {Record("Home", "voice.example.org:9000"), Record("工作", "10.0.0.2")};
    s.Selected = 1;
    s.ColumnKinds = {3, 0, 1, 2, 5, 4};
    s.ColumnWidths = {61, 151, 41, 42, 111, 81};
    s.Width = 777;
    return s;
}

std::int32_t I32At(const std::vector<std::uint8_t>& body, std::size_t offset) {
    return LoadLE<std::int32_t>(body, offset);
}

TEST(Bookmarks, Apha4LayoutAndByteIdenticalRoundTrip) {
    const std::vector<std::uint8_t> body = FormatBookmarksSection(Sample());
    // Two records of 695 bytes each plus 60 fixed bytes: the 8-byte header and the 13 int32s (6
    // kinds, 6 widths, width) of the column block.
    ASSERT_EQ(body.size(), 60u + 2 * 695u);
    EXPECT_EQ(I32At(body, 0), 2);
    EXPECT_EQ(I32At(body, 4), 1);
    EXPECT_EQ(body[8], 4);       // first record's label length
    EXPECT_EQ(body[8 + 695], 4); // "工作" is four bytes in GBK
    EXPECT_EQ(std::vector<std::uint8_t>(body.begin() + 8 + 695 + 1, body.begin() + 8 + 695 + 5),
              (std::vector<std::uint8_t>{0xB9, 0xA4, 0xD7, 0xF7}));
    EXPECT_EQ(body[8 + 692], 1); // anonymous flag of the first record
    // The column block starts after the header and both records: 8 + 2 * 695 = 1398. Kinds fill
    // +0..+20, widths +24..+44 and the width is at +48.
    const std::size_t columns = 8 + 2 * 695;
    EXPECT_EQ(I32At(body, columns), 3);
    EXPECT_EQ(I32At(body, columns + 20), 4);
    EXPECT_EQ(I32At(body, columns + 24), 61);
    EXPECT_EQ(I32At(body, columns + 44), 81);
    EXPECT_EQ(I32At(body, columns + 48), 777);

    // The final false selects the Apha4 layout, which ends with the 4-byte width.
    const auto parsed = ParseBookmarksSection(body, false);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, Sample());
    // Formatting the parsed value must reproduce the input exactly, not just an equivalent body.
    EXPECT_EQ(FormatBookmarksSection(*parsed), body);
}

TEST(Bookmarks, ForeignBytesOfAWellFormedSectionSurviveARoundTrip) {
    // Values no program of ours writes (odd selection, odd widths) still come back byte for byte.
    std::vector<std::uint8_t> body(BookmarksSectionSize(1, false), 0);
    StoreLE<std::int32_t>(body, 0, 1);
    // Selection -1 and column kinds of -5, 995, … are stored as read. The parser does not run
    // ValidWebListColumnKinds on them, so they are written back unchanged.
    StoreLE<std::int32_t>(body, 4, -1);
    body[8] = 3;
    body[9] = 'a';
    body[10] = 'b';
    body[11] = 'c';
    // Byte 694 of the record sets AutoReconnect. Any byte left at zero must also survive as zero.
    body[8 + 694] = 1;
    for (std::size_t i = 0; i < 13; ++i)
        StoreLE<std::int32_t>(body, 8 + 695 + 4 * i, static_cast<std::int32_t>(i * 1000 - 5));
    const auto parsed = ParseBookmarksSection(body, false);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->Bookmarks.at(0).Label, "abc");
    EXPECT_TRUE(parsed->Bookmarks.at(0).AutoReconnect);
    EXPECT_EQ(FormatBookmarksSection(*parsed), body);
}

TEST(Bookmarks, Apha3HasNoWidth) {
    const std::vector<std::uint8_t> apha4 = FormatBookmarksSection(Sample());
    // Apha3 is the Apha4 body minus its final 4-byte width, so the two layouts share every other
    // offset.
    const std::vector<std::uint8_t> apha3(apha4.begin(), apha4.end() - 4);
    const std::vector<std::uint8_t> formatted = FormatBookmarksSection(Sample(), true);
    EXPECT_EQ(formatted, apha3);
    const auto parsed = ParseBookmarksSection(apha3, true);
    ASSERT_TRUE(parsed);
    EXPECT_FALSE(parsed->Width.has_value());
    EXPECT_EQ(parsed->Bookmarks, Sample().Bookmarks);
    EXPECT_EQ(parsed->ColumnWidths, Sample().ColumnWidths);
    // The same bytes are one short of an Apha4 section.
    EXPECT_FALSE(ParseBookmarksSection(apha3, false));
}

TEST(Bookmarks, DamagedCountsAreRefusedWithoutReadingPastTheBody) {
    const std::vector<std::uint8_t> good = FormatBookmarksSection(Sample());
    struct TCase {
        const char* Name;
        std::int32_t Count;
        std::size_t Size;
    };
    // Each case either makes the count disagree with the body length or cuts the body short. The
    // huge and minimum counts check that the size computed from the count cannot overflow into a
    // length that fits.
    const TCase cases[] = {
        {"negative", -1, good.size()},
        {"one more than the body holds", 3, good.size()},
        {"huge", 0x7FFFFFFF, good.size()},
        {"minimum negative", std::numeric_limits<std::int32_t>::min(), good.size()},
        {"body cut inside the columns", 2, good.size() - 5},
        {"body cut inside a record", 2, 8 + 695 + 100},
        {"header only", 0, 8},
        {"empty", 0, 0},
    };
    for (const TCase& c : cases) {
        std::vector<std::uint8_t> body(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(c.Size));
        // Bodies shorter than 4 bytes have no count field to overwrite. Writing one would reach
        // past the end.
        if (body.size() >= 4) StoreLE<std::int32_t>(body, 0, c.Count);
        EXPECT_FALSE(ParseBookmarksSection(body, false)) << c.Name;
        // Every damaged body is refused under both layouts, so the 4 bytes that Apha3 lacks do not
        // turn a damaged Apha4 body into a valid Apha3 one.
        EXPECT_FALSE(ParseBookmarksSection(body, true)) << c.Name;
    }
    // No bookmarks at all is no damage.
    const std::vector<std::uint8_t> empty = FormatBookmarksSection(TBookmarksSection{});
    // With zero records only the 8-byte header and the 52-byte column block remain.
    ASSERT_EQ(empty.size(), 60u);
    const auto parsed = ParseBookmarksSection(empty, false);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->Bookmarks.empty());
}

TEST(Bookmarks, ValidColumnKindsNameEachKindOnce) {
    // A valid kinds list is a permutation of 0..5: duplicates, 6 and -1 are each refused.
    EXPECT_TRUE(ValidWebListColumnKinds(DefaultWebListColumnKinds));
    EXPECT_TRUE(ValidWebListColumnKinds({5, 4, 3, 2, 1, 0}));
    EXPECT_FALSE(ValidWebListColumnKinds({0, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(ValidWebListColumnKinds({0, 1, 2, 3, 4, 6}));
    EXPECT_FALSE(ValidWebListColumnKinds({-1, 1, 2, 3, 4, 5}));
}

class BookmarksConfig : public ::testing::Test {
protected:
    void SetUp() override {
        // The directory name holds the process id and the test name, so parallel runs and sibling
        // tests never share a file. remove_all first clears leftovers from an aborted run.
        FDir =
            std::filesystem::temp_directory_path() / ("qb_bookmarks_" + std::to_string(::getpid()) + "_" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(FDir);
        std::filesystem::create_directories(FDir);
    }
    void TearDown() override { std::filesystem::remove_all(FDir); }
    std::filesystem::path File() const { return FDir / "Quillback.Conf"; }
    // Truncates the section before writing, so a previous longer body leaves no trailing bytes
    // behind the new one.
    static void Put(TConfigFile& config, std::string_view name, const std::vector<std::uint8_t>& body) {
        TMemoryStream* section = config.GetSection(name, true);
        section->SetSize(0);
        section->Write(body.data(), body.size());
    }
    std::filesystem::path FDir;
};

TEST_F(BookmarksConfig, NewestSectionWinsOlderIsTheFallbackAndOnlyTheNewestIsWritten) {
    TBookmarksSection older = Sample();
    older.Bookmarks.resize(1);
    older.Width.reset();
    {
        TConfigFile config(File());
        // An empty config has neither section, so loading yields nothing rather than defaults.
        EXPECT_FALSE(LoadBookmarks(config));
        Put(config, sections::ConnectInfoApha3, FormatBookmarksSection(older, true));
        const auto loaded = LoadBookmarks(config);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(*loaded, older);

        StoreBookmarks(config, Sample());
        config.Save();
    }
    TConfigFile config(File());
    const auto loaded = LoadBookmarks(config);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, Sample());
    ASSERT_NE(config.GetSection(sections::ConnectInfo, false), nullptr);
    // The Apha3 section still holds the one-record Apha3 body written earlier. StoreBookmarks
    // wrote only the newest section, and the old one remains the fallback.
    EXPECT_EQ(config.GetSection(sections::ConnectInfoApha3, false)->Size(), BookmarksSectionSize(1, true));

    // A damaged newest section gives way to the older one.
    std::vector<std::uint8_t> damaged = FormatBookmarksSection(Sample());
    // A count of 40 cannot fit the body, so LoadBookmarks rejects the newest section and returns
    // the older one instead of failing.
    StoreLE<std::int32_t>(damaged, 0, 40);
    Put(config, sections::ConnectInfo, damaged);
    const auto fallback = LoadBookmarks(config);
    ASSERT_TRUE(fallback);
    EXPECT_EQ(*fallback, older);
}

TEST_F(BookmarksConfig, QuickConnectIsOneRecordAndMissingOrShortReadsAsZero) {
    TConfigFile config(File());
    EXPECT_EQ(LoadQuickConnect(config), TConnectInfo{});
    // A 694-byte body is refused as a whole: it yields the zeroed record and not a partly filled
    // one.
    Put(config, sections::QuickConnect, std::vector<std::uint8_t>(694, 7));
    EXPECT_EQ(LoadQuickConnect(config), TConnectInfo{});

    const TConnectInfo info = Record("Quick Connect", "quick.example.org");
    StoreQuickConnect(config, info);
    const TMemoryStream* section = config.GetSection(sections::QuickConnect, false);
    ASSERT_NE(section, nullptr);
    // The stored quick-connect section is one bare record with no header and no column block.
    EXPECT_EQ(section->Size(), ConnectInfoSize);
    EXPECT_EQ(LoadQuickConnect(config), info);
}

} // namespace
} // namespace qb
