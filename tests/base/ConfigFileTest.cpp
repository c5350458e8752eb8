/*
 * Checks the scrambled, sectioned configuration file against an encoder written here independently
 * of it. That encoder builds an image of the magic word, then for each section a length byte, a
 * 29-byte name field, a little-endian size and the body, and XORs it with a repeating mask.
 * TConfigFile's loads and saves are compared with these images byte for byte. Each fixture test
 * works in its own temporary folder. The groups cover scrambling, layout, case-insensitive lookup,
 * recovery before damage, replacement by rename, the one-time backup of a damaged file, mode 0600
 * and the default path.
 */
#include "base/ConfigFile.h"

#include "base/CodePageSection.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/Unprivileged.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qb {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Reads the whole file through stream buffer iterators, so every byte comes back as stored, with
// no whitespace skipping or newline translation.
Bytes ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncates the file and writes the bytes raw, which plants a hand-built or damaged image for a
// TConfigFile to load.
void WriteBytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes B(std::string_view text) {
    return {text.begin(), text.end()};
}

// Takes the whole stream contents regardless of its current position, so the position a test left
// behind does not shorten the text.
std::string Str(const TMemoryStream& s) {
    return {reinterpret_cast<const char*>(s.Bytes().data()), s.Size()};
}

// Independent encoder for the file format, used to build inputs and expected outputs.
struct RawSection {
    // Copied into the 29-byte name field, and any bytes past 29 are dropped by the encoder.
    std::string name;
    std::string body;
    int lengthByte = -1;         // -1: the name's length
    std::string nameFiller = ""; // bytes after the name inside the 29-byte field (zeros after it)
    std::int64_t sizeField = -1; // -1: the body's length
};

// Appends v least significant byte first, so the magic 0x1337F113 becomes 13 F1 37 13.
void PutLE32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Builds the unscrambled image. It holds the magic, then each section's length byte, its name and
// filler zero-padded or cut to 29 bytes, its size and its body. Every header is therefore 34
// bytes, so a section named One with body 1111 takes 38.
Bytes PlainImage(const std::vector<RawSection>& sections, std::uint32_t magic = 0x1337F113) {
    Bytes out;
    PutLE32(out, magic);
    for (const RawSection& s : sections) {
        // Lets a test store a length byte that disagrees with the name, such as 200, to model a
        // damaged length.
        out.push_back(static_cast<std::uint8_t>(s.lengthByte < 0 ? s.name.size() : s.lengthByte));
        std::string field = s.name + s.nameFiller;
        field.resize(29, '\0');
        out.insert(out.end(), field.begin(), field.end());
        // Lets a test store a size that does not match the body, such as 0xFFFFFFFF or one
        // reaching past the end of the file.
        PutLE32(out, static_cast<std::uint32_t>(s.sizeField < 0 ? s.body.size() : s.sizeField));
        out.insert(out.end(), s.body.begin(), s.body.end());
    }
    return out;
}

// Byte-wise: 27 9B 3E 5C for every whole group, 27 for the tail.
Bytes Scrambled(Bytes image) {
    static const std::uint8_t mask[4] = {0x27, 0x9B, 0x3E, 0x5C};
    // The size rounded down to a multiple of 4. For a 121-byte image it is 120, so only byte 120
    // takes the lone tail mask.
    std::size_t whole = image.size() - image.size() % 4;
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] ^= i < whole ? mask[i % 4] : 0x27;
    return image;
}

// The exact bytes a saved file should hold for these sections under the default magic.
Bytes FileImage(const std::vector<RawSection>& sections) {
    return Scrambled(PlainImage(sections));
}

// Gives each test a fresh folder, with FPath as the config file and FBak as the name the copy of a
// damaged file must take.
class ConfigFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id, suite name and test name keep concurrent or repeated runs out of each
        // other's folders.
        FDir = fs::temp_directory_path() /
               ("qb-conf-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
        fs::remove_all(FDir);
        fs::create_directories(FDir);
        FPath = FDir / "Quillback.Conf";
        FBak = FDir / "Quillback.Conf.bak";
    }
    void TearDown() override {
        std::error_code ec;
        // Adds owner rights first so that remove_all can enter and clear a folder a test had made
        // read-only.
        fs::permissions(FDir, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(FDir, ec);
    }

    // Sorted names of everything in the test folder, used to show that no temporary or backup file
    // was left behind.
    std::vector<std::string> FolderEntries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(FDir))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Returns the permission bits including setuid, setgid and sticky, or ~0u when stat fails, so
    // a missing file never matches 0600.
    static unsigned Mode(const fs::path& path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return ~0u;
        return st.st_mode & 07777;
    }

    fs::path FDir;
    fs::path FPath;
    fs::path FBak;
};

// ---- Scrambling ----

TEST(ConfigScramble, whole_words_use_the_mask_and_the_tail_its_low_byte) {
    // Sizes 0 to 11 cover each tail length, 0 to 3, three times over.
    for (std::size_t size = 0; size <= 11; ++size) {
        Bytes zeros(size, 0);
        Bytes image = zeros;
        ScrambleConfigImage(image);
        EXPECT_EQ(image, Scrambled(zeros)) << size;
        // On zero input every tail byte comes out as the tail mask itself.
        for (std::size_t i = size - size % 4; i < size; ++i)
            EXPECT_EQ(image[i], 0x27) << size << " tail " << i;
    }
    // These are the stored bytes of the magic, and their scrambled form is what an empty saved
    // config holds.
    Bytes magic = {0x13, 0xF1, 0x37, 0x13};
    ScrambleConfigImage(magic);
    EXPECT_EQ(magic, (Bytes{0x34, 0x6A, 0x09, 0x4F}));
}

TEST(ConfigScramble, scrambling_twice_restores_the_image) {
    // A fixed seed makes the random images the same on every run.
    std::mt19937 rng(7);
    for (std::size_t size : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 33u, 1001u}) {
        Bytes original(size);
        for (auto& b : original)
            b = static_cast<std::uint8_t>(rng());
        Bytes image = original;
        ScrambleConfigImage(image);
        // Size 0 is skipped because there is no byte to change.
        if (size > 0) {
            EXPECT_NE(image, original) << size;
        }
        ScrambleConfigImage(image);
        EXPECT_EQ(image, original) << size;
    }
}

// ---- Loading and saving ----

TEST_F(ConfigFileTest, an_empty_config_saves_as_the_scrambled_magic_alone) {
    // The file does not exist yet, so the config starts with no sections.
    TConfigFile config(FPath);
    EXPECT_EQ(config.SectionCount(), 0u);
    config.Save();
    EXPECT_EQ(ReadBytes(FPath), (Bytes{0x34, 0x6A, 0x09, 0x4F}));

    TConfigFile reloaded(FPath); // exactly 4 bytes: no sections, no error
    EXPECT_EQ(reloaded.SectionCount(), 0u);
    EXPECT_TRUE(reloaded.LoadedCompletely());
}

TEST_F(ConfigFileTest, saved_image_has_the_exact_layout_and_reloads_equal) {
    {
        TConfigFile config(FPath);
        // Passing true creates a section that is missing. Sections are saved in the order they
        // were created, as the expected image shows.
        config.GetSection(sections::MainForm, true)->Write("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
        config.GetSection(sections::Actions, true)->Write("abcdefg", 7); // the image is not a multiple of 4
        config.GetSection(sections::Recording, true);                    // zero-size body
        config.Save();
    }
    // Naming the constants' texts here pins the exact names the program writes.
    Bytes expected = FileImage({{"MainForm V2.0 beta 6", "\x01\x02\x03\x04\x05\x06\x07\x08"},
                                {"Actions V2.0 beta", "abcdefg"},
                                {"Recording V2.0 beta 1", ""}});
    EXPECT_EQ(ReadBytes(FPath), expected);
    EXPECT_EQ(expected.size() % 4, 1u); // 121 bytes: a one-byte tail

    TConfigFile reloaded(FPath);
    EXPECT_TRUE(reloaded.LoadedCompletely());
    ASSERT_EQ(reloaded.Names(),
              (std::vector<std::string>{"MainForm V2.0 beta 6", "Actions V2.0 beta", "Recording V2.0 beta 1"}));
    EXPECT_EQ(Str(reloaded.Section(0)), std::string("\x01\x02\x03\x04\x05\x06\x07\x08"));
    EXPECT_EQ(Str(reloaded.Section(1)), "abcdefg");
    EXPECT_EQ(reloaded.Section(2).Size(), 0u);

    // A zero-size body survives a second round with its size field 0.
    reloaded.Save();
    EXPECT_EQ(ReadBytes(FPath), expected);
}

TEST_F(ConfigFileTest, loading_reads_only_the_significant_name_characters) {
    // GARBAGE follows the name inside the field while the length byte stays 19, so only the first
    // 19 bytes may be taken as the name.
    WriteBytes(FPath, FileImage({{"Volumes V2.0 beta 1", "v", -1, "GARBAGE"}, {"Sounds V2.0 beta 3", "snd"}}));
    TConfigFile config(FPath);
    ASSERT_EQ(config.Names(), (std::vector<std::string>{"Volumes V2.0 beta 1", "Sounds V2.0 beta 3"}));
    EXPECT_EQ(Str(*config.GetSection(sections::Sounds, false)), "snd");
    // A loaded body starts at position 0, ready to be read.
    EXPECT_EQ(config.GetSection(sections::Sounds, false)->Position(), 0u);
    // Saving writes the length-byte name followed by zeros, so the filler bytes do not survive.
    config.Save(); // the filler is not significant and is written as zeros
    EXPECT_EQ(ReadBytes(FPath), FileImage({{"Volumes V2.0 beta 1", "v"}, {"Sounds V2.0 beta 3", "snd"}}));
}

TEST_F(ConfigFileTest, a_name_longer_than_29_is_stored_cut) {
    const std::string longName = "A section name that is longer than the field"; // 44 characters
    {
        TConfigFile config(FPath);
        config.GetSection(longName, true)->Write("x", 1);
        config.Save();
    }
    TConfigFile reloaded(FPath);
    // Only 29 bytes were stored, so the full name no longer finds the section while its first 29
    // characters do.
    ASSERT_EQ(reloaded.Names(), std::vector<std::string>{longName.substr(0, 29)});
    EXPECT_EQ(reloaded.GetSection(longName, false), nullptr);
    ASSERT_NE(reloaded.GetSection(longName.substr(0, 29), false), nullptr);
    EXPECT_EQ(Str(reloaded.Section(0)), "x");
}

TEST_F(ConfigFileTest, a_damaged_name_length_is_cut_and_the_field_stays_30_bytes) {
    // The length byte claims 200 but the field holds 29 bytes. Loading caps the length at 29 and
    // still steps the fixed 30 bytes to the size field, so Next is read at the right place.
    WriteBytes(FPath, FileImage({{"abcdefghijklmnopqrstuvwxyz012", "first", 200}, {"Next", "second"}}));
    TConfigFile config(FPath);
    // A capped name length does not count as damage.
    EXPECT_TRUE(config.LoadedCompletely());
    ASSERT_EQ(config.Names(), (std::vector<std::string>{"abcdefghijklmnopqrstuvwxyz012", "Next"}));
    EXPECT_EQ(Str(config.Section(0)), "first");
    EXPECT_EQ(Str(config.Section(1)), "second");
}

// Names are text of the peers' code page; a name is found by its characters and written back as it came,
// even when its bytes are no valid text there.
TEST_F(ConfigFileTest, section_names_read_in_the_code_page_and_go_back_byte_for_byte) {
    const std::string gbkBookmarks = "\xCA\xE9\xC7\xA9"; // 书签 in GBK
    const Bytes image = FileImage({{gbkBookmarks, "one"}, {"\x81", "two"}, {"Sounds V2.0 beta 3", "snd"}});
    WriteBytes(FPath, image);
    TConfigFile config(FPath);
    // The GBK bytes read back as their text, and the lone 0x81, which is not valid there, reads as
    // U+FFFD.
    ASSERT_EQ(config.Names(), (std::vector<std::string>{"书签", "\uFFFD", "Sounds V2.0 beta 3"}));
    ASSERT_NE(config.GetSection("书签", false), nullptr);
    EXPECT_EQ(Str(*config.GetSection("书签", false)), "one");
    config.GetSection("新的", true)->Write("3", 1);
    config.Save();
    // The existing names go back with their original bytes, including the one shown as U+FFFD, and
    // the new name is stored in the code page's bytes.
    EXPECT_EQ(ReadBytes(FPath), FileImage({{gbkBookmarks, "one"},
                                           {"\x81", "two"},
                                           {"Sounds V2.0 beta 3", "snd"},
                                           {"\xD0\xC2\xB5\xC4", "3"}})); // 新的 in GBK
}

TEST_F(ConfigFileTest, the_code_page_choice_round_trips_and_an_unknown_one_is_ignored) {
    {
        TConfigFile config(FPath);
        // With no CodePage section there is no stored choice.
        EXPECT_EQ(LoadCodePageSetting(config), nullptr);
        StoreCodePageSetting(config, *FindCodePage(950));
        config.Save();
    }
    TConfigFile reloaded(FPath);
    ASSERT_NE(LoadCodePageSetting(reloaded), nullptr);
    EXPECT_EQ(LoadCodePageSetting(reloaded)->Number, 950u);
    // 950 is 0x03B6, so the body holds it as four little-endian bytes: B6 03 00 00.
    EXPECT_EQ(Str(*reloaded.GetSection(sections::CodePage, false)), std::string("\xB6\x03\0\0", 4));

    WriteBytes(FPath, FileImage({{"CodePage V1", std::string("\x0F\x27\0\0", 4)}})); // 9999
    TConfigFile unknown(FPath);
    // A number that FindCodePage does not know gives no setting rather than an error.
    EXPECT_EQ(LoadCodePageSetting(unknown), nullptr);
    WriteBytes(FPath, FileImage({{"CodePage V1", "\xB6"}})); // too short
    TConfigFile shortBody(FPath);
    EXPECT_EQ(LoadCodePageSetting(shortBody), nullptr);
}

TEST_F(ConfigFileTest, get_section_ignores_ascii_letter_case_and_creates_on_request) {
    WriteBytes(FPath, FileImage({{"MainForm V2.0 beta 6", "main"}}));
    TConfigFile config(FPath);
    TMemoryStream* exact = config.GetSection("MainForm V2.0 beta 6", false);
    ASSERT_NE(exact, nullptr);
    // Lookup folds ASCII letter case only, so both spellings return the same stream.
    EXPECT_EQ(config.GetSection("mainform v2.0 beta 6", false), exact);
    // Asking to create a name that already exists returns the existing body instead of adding a
    // second one.
    EXPECT_EQ(config.GetSection("MAINFORM V2.0 BETA 6", true), exact);
    EXPECT_EQ(config.SectionCount(), 1u);

    // A name must match in full: a different or shorter name finds nothing, and lookups with false
    // add no section.
    EXPECT_EQ(config.GetSection("MainForm V2.0 beta 7", false), nullptr);
    EXPECT_EQ(config.GetSection("MainForm V2.0 beta", false), nullptr);
    EXPECT_EQ(config.SectionCount(), 1u);

    // Non-ASCII letters are compared as bytes.
    TMemoryStream* upper = config.GetSection("\xC3\x84", true); // Ä
    EXPECT_NE(config.GetSection("\xC3\xA4", true), upper);      // ä
    // The two letters differ in their second byte, so they became two separate sections.
    EXPECT_EQ(config.SectionCount(), 3u);

    // Created bodies keep their address while more sections are added.
    TMemoryStream* created = config.GetSection("New", true);
    created->Write("n", 1);
    // A hundred further sections are added, and the pointer handed out before them must still
    // reach the same body.
    for (int i = 0; i < 100; ++i)
        config.GetSection("Filler " + std::to_string(i), true);
    EXPECT_EQ(config.GetSection("new", false), created);
    // Names() lists exactly one entry per body.
    EXPECT_EQ(config.Names().size(), config.SectionCount());
}

TEST_F(ConfigFileTest, the_first_of_two_equal_names_is_used_and_both_are_written_back) {
    // These two names are equal up to ASCII case. Lookup takes the first of them, and saving
    // writes both unchanged, so the image round-trips byte for byte.
    Bytes image = FileImage({{"Sounds V2.0 beta 3", "one"}, {"SOUNDS V2.0 BETA 3", "two"}});
    WriteBytes(FPath, image);
    TConfigFile config(FPath);
    EXPECT_EQ(Str(*config.GetSection(sections::Sounds, false)), "one");
    config.Save();
    EXPECT_EQ(ReadBytes(FPath), image);
}

TEST_F(ConfigFileTest, an_older_section_is_kept_beside_the_newer_one) {
    // The file holds only the older ConnectInfo name.
    WriteBytes(FPath, FileImage({{"ConnectInfo V2.0 Apha3", "old bookmarks"}}));
    {
        TConfigFile config(FPath);
        // The newer name is a distinct section, and the older one does not stand in for it.
        EXPECT_EQ(config.GetSection(sections::ConnectInfo, false), nullptr);
        TMemoryStream* old = config.GetSection(sections::ConnectInfoApha3, false);
        ASSERT_NE(old, nullptr);
        // Reading the old body moves its position but not its contents, and it is saved exactly as
        // loaded.
        old->SetPosition(0);
        char buf[3];
        old->Read(buf, 3);
        TMemoryStream* fresh = config.GetSection(sections::ConnectInfo, true);
        fresh->SetPosition(0);
        fresh->Write("new bookmarks", 13);
        config.Save();
    }
    // The new section goes after the loaded one, and the older section is kept beside it.
    EXPECT_EQ(ReadBytes(FPath),
              FileImage({{"ConnectInfo V2.0 Apha3", "old bookmarks"}, {"ConnectInfo V2.0 Apha4", "new bookmarks"}}));
}

TEST_F(ConfigFileTest, save_writes_the_whole_body_whatever_its_position) {
    TConfigFile config(FPath);
    TMemoryStream* body = config.GetSection(sections::Bandwidth, true);
    body->Write("0123456789", 10);
    // A position in the middle must neither shorten the saved body nor be moved by Save.
    body->SetPosition(3);
    config.Save();
    EXPECT_EQ(body->Position(), 3u);
    EXPECT_EQ(ReadBytes(FPath), FileImage({{"Bandwidth V2.0 beta 1", "0123456789"}}));
}

TEST_F(ConfigFileTest, damaged_files_keep_the_sections_read_completely_before_the_damage) {
    const std::vector<RawSection> good = {{"One", "1111"}, {"Two", "22"}, {"Three", "333333"}};
    const std::size_t full = PlainImage(good).size(); // 4 + 3 * 34 + 12 = 118
    struct Case {
        const char* what;
        Bytes plain;
        std::vector<std::string> names;
    };
    // Truncates the unscrambled good image to the given size, so the damage falls at a chosen
    // byte.
    auto cut = [&](std::size_t size) {
        Bytes b = PlainImage(good);
        b.resize(size);
        return b;
    };
    // full-6-2 cuts Three's six-byte body and two of its size bytes. 4+38 is the magic plus
    // section One, so +10 stops inside Two's name field and +1 leaves only Two's length byte.
    // Sizes of 0xFFFFFFFF and 0x7FFFFFFF reach past the end, and the last case changes the magic.
    std::vector<Case> cases = {
        {"inside the last body", cut(full - 1), {"One", "Two"}},
        {"inside the last size field", cut(full - 6 - 2), {"One", "Two"}},
        {"inside the second name field", cut(4 + 38 + 10), {"One"}},
        {"one stray byte after a section", cut(4 + 38 + 1), {"One"}},
        {"inside the magic", cut(3), {}},
        {"negative size", PlainImage({{"One", "1111"}, {"Two", "22", -1, "", 0xFFFFFFFF}, {"Three", "3"}}), {"One"}},
        {"size beyond the file", PlainImage({{"One", "1111", -1, "", 0x7FFFFFFF}}), {}},
        {"wrong magic", PlainImage(good, 0x1337F114), {}},
    };
    for (const Case& c : cases) {
        // Each case is scrambled as a real file would be before it is loaded.
        WriteBytes(FPath, Scrambled(c.plain));
        TConfigFile config(FPath);
        // Every case is damaged, so none loads completely, yet the sections read in full before
        // the damage stay available.
        EXPECT_FALSE(config.LoadedCompletely()) << c.what;
        EXPECT_EQ(config.Names(), c.names) << c.what;
        ASSERT_EQ(config.SectionCount(), c.names.size()) << c.what;
        if (!c.names.empty()) {
            EXPECT_EQ(Str(config.Section(0)), "1111") << c.what;
        }
        if (c.names.size() > 1) {
            EXPECT_EQ(Str(config.Section(1)), "22") << c.what;
        }
    }
}

TEST_F(ConfigFileTest, a_missing_or_unreadable_file_yields_no_sections) {
    TConfigFile missing(FPath);
    EXPECT_EQ(missing.SectionCount(), 0u);
    EXPECT_TRUE(missing.LoadedCompletely());
    EXPECT_FALSE(fs::exists(FPath)); // loading creates nothing

    TConfigFile folder(FDir); // a directory in place of the file
    // A directory cannot be read as the file, so the config is left with no sections.
    EXPECT_EQ(folder.SectionCount(), 0u);
}

// ---- Safe replacement ----

TEST_F(ConfigFileTest, save_replaces_the_file_by_rename_and_leaves_no_temporary_file) {
    WriteBytes(FPath, FileImage({{"Old", "old"}}));
    struct stat before {};
    ASSERT_EQ(::stat(FPath.c_str(), &before), 0);
    TConfigFile config(FPath);
    config.GetSection("Old", false)->Write("OLD", 3);
    config.Save();
    struct stat after {};
    ASSERT_EQ(::stat(FPath.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino); // a new file took the name; the old one was never rewritten in place
    EXPECT_EQ(ReadBytes(FPath), FileImage({{"Old", "OLD"}}));
    // Only the config remains in the folder; no file used during the save is left beside it.
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"Quillback.Conf"});
}

// Lowers the file size limit so writes fail as on a full disk.
class ScopedFileSizeLimit {
public:
    // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending the
    // process. Only the soft limit is lowered.
    explicit ScopedFileSizeLimit(rlim_t bytes) {
        FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &FOld);
        rlimit limit = FOld;
        limit.rlim_cur = bytes;
        // Ok tells whether the lower limit took effect, without which the write would not fail.
        FOk = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    // The limit is restored before the handler, so no write can raise SIGXFSZ while the default
    // handler is already back in place.
    ~ScopedFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &FOld);
        std::signal(SIGXFSZ, FOldHandler);
    }
    bool Ok() const { return FOk; }

private:
    rlimit FOld{};
    void (*FOldHandler)(int) = nullptr;
    bool FOk = false;
};

TEST_F(ConfigFileTest, a_failing_write_leaves_the_old_file_intact) {
    const Bytes old = FileImage({{"MainForm V2.0 beta 6", "settings"}});
    WriteBytes(FPath, old);
    TConfigFile config(FPath);
    // A 64 KiB body pushes the image well past the 4096-byte limit, so writing the new file fails.
    std::string big(64 * 1024, 'b');
    config.GetSection(sections::ConnectInfo, true)->Write(big.data(), big.size());
    {
        ScopedFileSizeLimit limit(4096);
        ASSERT_TRUE(limit.Ok());
        config.Save();
    }
    // The old file is unchanged, and no partly written file is left in the folder.
    EXPECT_EQ(ReadBytes(FPath), old);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"Quillback.Conf"});

    // The sections in memory are unchanged; the next save gets them all to disk.
    config.Save();
    // With the limit lifted, the same object writes everything, the big body included.
    EXPECT_EQ(ReadBytes(FPath), FileImage({{"MainForm V2.0 beta 6", "settings"}, {"ConnectInfo V2.0 Apha4", big}}));
}

TEST_F(ConfigFileTest, a_failing_rename_leaves_no_temporary_file) {
    fs::create_directory(FPath); // the name is taken by a folder
    TConfigFile config(FPath);
    config.GetSection("S", true)->Write("s", 1);
    config.Save();
    // Renaming onto a folder fails. The folder stays, and nothing else is left beside it.
    EXPECT_TRUE(fs::is_directory(FPath));
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"Quillback.Conf"});
}

TEST_F(ConfigFileTest, saving_into_a_missing_folder_creates_nothing) {
    // The parent folder does not exist, and Save must not create it.
    TConfigFile nowhere(FDir / "missing" / "Quillback.Conf");
    nowhere.GetSection("S", true)->Write("s", 1);
    nowhere.Save();
    EXPECT_FALSE(fs::exists(FDir / "missing"));
}

TEST_F(ConfigFileTest, saving_into_a_read_only_folder_leaves_the_old_file) {
    Bytes damaged = FileImage({{"S", "old"}, {"Lost", "unreadable"}});
    // Cutting 3 bytes off the last body damages the file, so its first successful save owes a
    // backup.
    damaged.resize(damaged.size() - 3);
    struct Case {
        const char* what;
        Bytes old;
        bool backupOwed;
    };
    const Case cases[] = {
        {"a complete file", FileImage({{"S", "old"}}), false},
        {"a damaged file", damaged, true},
    };
    for (const Case& c : cases) {
        fs::remove(FPath);
        fs::remove(FBak);
        WriteBytes(FPath, c.old);
        TConfigFile config(FPath);
        config.GetSection("S", false)->Write("new", 3);
        ASSERT_TRUE(qb::testing::GiveToUnprivileged(FDir) && qb::testing::GiveToUnprivileged(FPath)) << c.what;
        // Read and execute only: the folder can be listed and its file read, but no file can be
        // created in it.
        fs::permissions(FDir, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
        const auto outcome = qb::testing::RunUnprivileged([&] {
            config.Save();
            // Replacing a second name confirms, within the same run, that the folder refuses new
            // files.
            return std::string(ReplaceFileContents(FDir / "other", B("x")) ? "replaced" : "refused");
        });
        // Owner rights return before the checks, so that the second save below can succeed.
        fs::permissions(FDir, fs::perms::owner_all, fs::perm_options::replace);
        EXPECT_TRUE(outcome.Finished()) << c.what << ": " << outcome.Result;
        EXPECT_EQ(outcome.Result, "refused") << c.what;
        EXPECT_EQ(ReadBytes(FPath), c.old) << c.what;
        EXPECT_EQ(FolderEntries(), std::vector<std::string>{"Quillback.Conf"}) << c.what;

        // Nothing was given up in memory: once the folder takes files again, the same object saves it all.
        config.Save();
        // Nothing was given up in memory: once the folder takes files again, the same object saves
        // everything.
        EXPECT_EQ(ReadBytes(FPath), FileImage({{"S", "new"}})) << c.what;
        // Only the damaged case gets a backup, and it is made on this successful save because the
        // refused one still owed it.
        EXPECT_EQ(fs::exists(FBak), c.backupOwed) << c.what;
        if (c.backupOwed) {
            EXPECT_EQ(ReadBytes(FBak), c.old) << c.what;
        }
    }
}

// ---- Backup of a damaged file ----

TEST_F(ConfigFileTest, a_damaged_file_is_copied_aside_before_the_first_save) {
    Bytes damaged = FileImage({{"ConnectInfo V2.0 Apha4", "bookmarks"}, {"Sounds V2.0 beta 3", "sounds"}});
    // Cutting two bytes off the Sounds body damages the file, while ConnectInfo before it still
    // loads.
    damaged.resize(damaged.size() - 2);
    WriteBytes(FPath, damaged);

    TConfigFile config(FPath);
    EXPECT_FALSE(config.LoadedCompletely());
    // The backup name is the config path with .bak appended.
    EXPECT_EQ(config.BackupFileName(), FBak);
    EXPECT_FALSE(fs::exists(FBak)); // loading alone writes nothing
    config.GetSection(sections::Volumes, true)->Write("vol", 3);
    config.Save();
    // The backup is a byte copy of the damaged file. The new file drops the unreadable Sounds
    // section and adds Volumes.
    EXPECT_EQ(ReadBytes(FBak), damaged);
    // The backup is readable and writable by its owner only.
    EXPECT_EQ(Mode(FBak), 0600u);
    EXPECT_EQ(ReadBytes(FPath), FileImage({{"ConnectInfo V2.0 Apha4", "bookmarks"}, {"Volumes V2.0 beta 1", "vol"}}));

    // Only once: later saves, and later runs on the now good file, leave the backup alone.
    WriteBytes(FBak, B("kept"));
    // The backup was overwritten by hand just before, so any later copy would show here.
    config.Save();
    // The file saved above is complete, so a new run owes no backup either.
    TConfigFile nextRun(FPath);
    EXPECT_TRUE(nextRun.LoadedCompletely());
    nextRun.Save();
    EXPECT_EQ(ReadBytes(FBak), B("kept"));
}

TEST_F(ConfigFileTest, only_files_that_do_not_load_completely_are_backed_up) {
    struct Case {
        const char* what;
        bool exists;
        Bytes content;
        bool backup;
    };
    Bytes truncated = FileImage({{"A", "aaaa"}});
    // Dropping the last body byte damages an otherwise valid file.
    truncated.pop_back();
    // A missing file, an empty file and the magic alone all count as complete. A wrong magic, a
    // truncation or a file shorter than the magic count as damage and are copied aside.
    const Case cases[] = {
        {"missing", false, {}, false},
        {"empty", true, {}, false},
        {"magic only", true, FileImage({}), false},
        {"valid", true, FileImage({{"A", "aaaa"}}), false},
        {"wrong magic", true, B("not a configuration file"), true},
        {"truncated", true, truncated, true},
        {"short", true, B("\x01\x02"), true},
    };
    for (const Case& c : cases) {
        fs::remove(FPath);
        fs::remove(FBak);
        if (c.exists) WriteBytes(FPath, c.content);
        TConfigFile config(FPath);
        // A save with no changes still makes any backup that is owed.
        config.Save();
        EXPECT_EQ(fs::exists(FBak), c.backup) << c.what;
        if (c.backup) {
            EXPECT_EQ(ReadBytes(FBak), c.content) << c.what;
        }
    }
}

TEST_F(ConfigFileTest, without_a_backup_the_damaged_file_is_not_replaced) {
    Bytes damaged = B("damaged settings");
    WriteBytes(FPath, damaged);
    fs::create_directory(FBak); // the backup cannot be written
    TConfigFile config(FPath);
    config.GetSection("S", true)->Write("s", 1);
    // With the backup impossible, Save leaves the damaged file in place rather than replace it.
    config.Save();
    EXPECT_EQ(ReadBytes(FPath), damaged);

    fs::remove(FBak);
    config.Save(); // the backup is still owed and made now
    EXPECT_EQ(ReadBytes(FBak), damaged);
    EXPECT_EQ(ReadBytes(FPath), FileImage({{"S", "s"}}));
}

// ---- Permissions and location ----

TEST_F(ConfigFileTest, the_saved_file_is_private_even_if_it_was_not) {
    WriteBytes(FPath, FileImage({{"A", "a"}}));
    fs::permissions(FPath, fs::perms(0644), fs::perm_options::replace);
    // With umask 0 a created file keeps whatever mode it was asked for, so the 0600 must come from
    // the save itself.
    mode_t oldMask = ::umask(0);
    TConfigFile config(FPath);
    config.Save();
    ::umask(oldMask);
    EXPECT_EQ(Mode(FPath), 0600u);
}

// Every section name constant must fit the field. A longer one would be cut on save and then no
// longer found by its full name.
TEST(ConfigSections, every_section_name_fits_the_name_field) {
    for (std::string_view name :
         {sections::MainForm, sections::MainFormBeta5, sections::ConnectInfo, sections::ConnectInfoApha3,
          sections::QuickConnect, sections::WeblistFilter, sections::WebDataSync, sections::SoundDevices,
          sections::SoundDevicesBeta1, sections::Sounds, sections::Volumes, sections::Recording, sections::Actions,
          sections::Bandwidth, sections::CodePage})
        EXPECT_LE(name.size(), ConfigNameCapacity) << name;
}

TEST(ConfigLocation, default_path_is_quillback_conf_in_the_config_folder) {
    fs::path base = fs::temp_directory_path() / ("qb-conf-xdg-" + std::to_string(::getpid()));
    fs::remove_all(base);
    fs::create_directories(base);
    fs::path path;
    {
        // XDG_CONFIG_HOME is set only within this scope, around the DefaultConfigPath call.
        const testing::TScopedEnv config("XDG_CONFIG_HOME", base.string());
        path = DefaultConfigPath();
    }
    // The config lives in a quillback2 folder under that config home.
    EXPECT_EQ(path, base / "quillback2" / "Quillback.Conf");
    fs::remove_all(base);
}

} // namespace
} // namespace qb
