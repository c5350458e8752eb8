// Where the bindings are kept: the "Actions V2.0 beta" configuration section and key binding files (".kbn"),
// with their byte layout, their order and what damaged data does.

#include "base/ConfigFile.h"
#include "tests/input/KeyPressFakes.h"
#include "tests/support/LogCapture.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <unistd.h>

namespace qb {
namespace {

using testing::TEngineHarness;
using testing::TErrorBoxes;

// Reads the whole file as raw bytes, so the tests can compare exported files byte for byte.
std::vector<std::uint8_t> FileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // The trunc flag matters: without it, a shorter vector written over an older file would leave
    // that file's tail behind for the importer to read.
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file header by hand: magic, version, second byte, count.
std::vector<std::uint8_t> Header(std::uint32_t magic, std::uint8_t version, std::int32_t count) {
    // The layout is ten bytes: the magic through AppendInt32 (read back little-endian by LoadLE in
    // the export test), the version byte, one more byte and the count.
    std::vector<std::uint8_t> bytes;
    AppendInt32(bytes, static_cast<std::int32_t>(magic));
    bytes.push_back(version);
    // The second byte is always 7 here, while export writes 1; the version test below shows the
    // loader does not check it.
    bytes.push_back(7);
    AppendInt32(bytes, count);
    return bytes;
}

class KeyBindingFilesTest : public ::testing::Test, protected TEngineHarness {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The path is unique per process, suite and test, so tests never share files; the
        // remove_all first clears whatever an earlier run left there.
        FDir = std::filesystem::temp_directory_path() /
               ("qb-keys-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
        std::filesystem::remove_all(FDir);
        std::filesystem::create_directories(FDir);
        // With an interceptor active, imports rename keys from their type and code; tests that
        // need the stored names switch it off with AssignInterceptor(0).
        Engine.AssignInterceptor(InterceptorEvdev);
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps a failing cleanup from throwing out of TearDown.
        std::filesystem::remove_all(FDir, ec);
    }
    std::filesystem::path Path(const std::string& name) const { return FDir / name; }

    // Combos A (whisper to alice and bob on F1), B (switch channel on Ctrl + F2), C (volume on mouse button 3).
    void BindABC() {
        // "\r\n" separates parameters: a combo stored like this reads back as {"alice", "bob"}, as
        // the damaged-section test checks.
        Bind(kaWhisperToPlayers, "alice\r\nbob", 59);
        Bind(kaSwitchToChannel, "Games\r\npw", 29, 60);
        auto c = std::make_unique<TKeyCombo>();
        c->AssignCombo(TKeyDef{itMouse, 3, "Mouse btn 3"}, NoKey("无"), NoKey("无"), "120", kaSetVolume);
        Engine.AddCombo(std::move(c));
    }
    std::vector<std::int32_t> Actions(const TClientKeyPressBase& engine) const {
        std::vector<std::int32_t> out;
        for (int i = 0; i < engine.ComboCount(); ++i)
            out.push_back(engine.GetCombo(i)->Action);
        return out;
    }
    // Copies the combos in index order, so any reordering by a save or an import shows up in
    // comparisons.
    std::vector<TKeyCombo> Combos(const TClientKeyPressBase& engine) const {
        std::vector<TKeyCombo> out;
        for (int i = 0; i < engine.ComboCount(); ++i)
            out.push_back(*engine.GetCombo(i));
        return out;
    }

    std::filesystem::path FDir;
};

TEST_F(KeyBindingFilesTest, export_writes_the_header_and_the_combos_from_last_to_first) {
    BindABC();
    TErrorBoxes boxes;
    ASSERT_TRUE(Engine.ExportKeys(Path("keybinds.kbn")));
    const auto bytes = FileBytes(Path("keybinds.kbn"));
    // The file must hold at least a full header before its prefix can be taken below.
    ASSERT_GE(bytes.size(), KeyBindingHeaderSize);
    // A7 FD 13 BC is the magic, low byte first, followed by version 1 and the second byte 1.
    EXPECT_EQ((std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 6)),
              (std::vector<std::uint8_t>{0xA7, 0xFD, 0x13, 0xBC, 1, 1}));
    EXPECT_EQ(LoadLE<std::int32_t>(bytes, 6), 3);

    std::vector<std::uint8_t> expected(bytes.begin(), bytes.begin() + KeyBindingHeaderSize);
    // The expected body is the header copied from the file, then the combos at index 2, 1, 0,
    // because export walks the list backward.
    for (int i = 2; i >= 0; --i)
        WriteCombo(expected, *Engine.GetCombo(i));
    EXPECT_EQ(bytes, expected);
    EXPECT_TRUE(boxes.Messages.empty());
}

TEST_F(KeyBindingFilesTest, importing_an_exported_list_reverses_it) {
    BindABC();
    const auto original = Combos(Engine);
    ASSERT_TRUE(Engine.ExportKeys(Path("abc.kbn")));

    // A second engine with a combo of its own shows that an import replaces the list rather than
    // appending to it.
    TEngineHarness other;
    other.Engine.AssignInterceptor(InterceptorEvdev);
    other.Bind(kaNextChannel, "", 1);
    ASSERT_TRUE(other.Engine.ImportKeys(Path("abc.kbn")));
    const auto imported = Combos(other.Engine);
    ASSERT_EQ(imported.size(), 3u) << "the list is replaced";
    // Export wrote C, B, A and import keeps file order, so the combo that was last is now at index
    // 0.
    EXPECT_EQ(imported[0], original[2]);
    EXPECT_EQ(imported[1], original[1]);
    EXPECT_EQ(imported[2], original[0]);
    EXPECT_TRUE(other.Client.Whispers.size() >= 2u && !other.Client.Whispers.back().Active)
        << "clearing the list rebuilt the whisper targets";
}

TEST_F(KeyBindingFilesTest, importing_renames_keys_only_when_an_interceptor_is_active) {
    auto combo = std::make_unique<TKeyCombo>();
    combo->AssignCombo(TKeyDef{itKeyboard, 30, "A on another machine"}, TKeyDef{itMouse, 2, "Mittlere Taste"},
                       NoKey("none"), "", kaVolumeUp);
    Engine.AddCombo(std::move(combo));
    ASSERT_TRUE(Engine.ExportKeys(Path("names.kbn")));

    // Imported with the evdev interceptor from SetUp: the first two keys get names built from
    // their type and code, and the empty third key gets the none name in place of "none".
    ASSERT_TRUE(Engine.ImportKeys(Path("names.kbn")));
    const TKeyCombo renamed = *Engine.GetCombo(0);
    EXPECT_EQ(renamed.Keys[0].KeyName, "Key 30");
    EXPECT_EQ(renamed.Keys[1].KeyName, "Mouse btn 2");
    EXPECT_EQ(renamed.Keys[2].KeyName, "无");

    // With no interceptor, the same file keeps the names exactly as they were exported.
    Engine.AssignInterceptor(0);
    ASSERT_TRUE(Engine.ImportKeys(Path("names.kbn")));
    EXPECT_EQ(Engine.GetCombo(0)->Keys[0].KeyName, "A on another machine");
    EXPECT_EQ(Engine.GetCombo(0)->Keys[1].KeyName, "Mittlere Taste");
}

TEST_F(KeyBindingFilesTest, a_wrong_magic_or_version_is_refused_and_changes_nothing) {
    struct Case {
        std::vector<std::uint8_t> Bytes;
        const char* Box;
    } cases[] = {
        {Header(0xBC13FDA6, 1, 0), "这不是一个自定义按键文件"}, {Header(0xA7FD13BC, 1, 0), "这不是一个自定义按键文件"},
        {Header(0xBC13FDA7, 2, 0), "错误的文件版本"},           {Header(0xBC13FDA7, 255, 0), "错误的文件版本"},
        {Header(0x00000000, 9, 0), "这不是一个自定义按键文件"},
    };
    testing::TLogCapture log;
    BindABC();
    const auto before = Combos(Engine);
    // Two magics differ from the real one, in the low byte and in byte order. The zero magic with
    // version 9 gets the magic box, not the version box, so the magic is checked first.
    for (const Case& c : cases) {
        WriteFile(Path("refused.kbn"), c.Bytes);
        TErrorBoxes boxes;
        EXPECT_FALSE(Engine.ImportKeys(Path("refused.kbn")));
        EXPECT_EQ(boxes.Messages, std::vector<std::string>{c.Box});
        // A refused header leaves the list exactly as it was.
        EXPECT_EQ(Combos(Engine), before);
    }
    EXPECT_TRUE(log.Messages().empty()) << "a refusal is no error";
}

TEST_F(KeyBindingFilesTest, versions_below_2_are_read_whatever_the_second_byte) {
    // Versions 0 and 1 both load, and the list holds only the combo from the file.
    for (std::uint8_t version : {0, 1}) {
        auto bytes = Header(KeyBindingMagic, version, 1);
        TKeyCombo combo;
        combo.AssignCombo(TKeyDef{itKeyboard, 5, "Key 5"}, NoKey("无"), NoKey("无"), "", kaNextChannel);
        WriteCombo(bytes, combo);
        WriteFile(Path("ok.kbn"), bytes);
        TErrorBoxes boxes;
        EXPECT_TRUE(Engine.ImportKeys(Path("ok.kbn")));
        EXPECT_TRUE(boxes.Messages.empty());
        ASSERT_EQ(Engine.ComboCount(), 1);
        EXPECT_EQ(*Engine.GetCombo(0), combo);
    }
}

// A valid combo on F1 as bytes, to be damaged at `offset`.
std::vector<std::uint8_t> GoodCombo() {
    TKeyCombo combo;
    combo.AssignCombo(TKeyDef{itKeyboard, 59, "F1"}, TKeyDef{itMouse, 1, "Mouse btn 1"}, NoKey("无"), "alice\r\nbob",
                      kaWhisperToPlayers);
    std::vector<std::uint8_t> bytes;
    WriteCombo(bytes, combo);
    return bytes;
}

TEST_F(KeyBindingFilesTest, damaged_files_keep_the_combos_read_before_the_damage) {
    // Offsets in a combo: keys at 0, 32, 64 (type, code, name length); action 96; count 100; first length 104.
    struct Case {
        const char* Name;
        // Each key takes 32 bytes (type at +0, code at +1, name length at +2, then up to 29 name
        // bytes). The parameter count sits at 100 and the length 5 at 104, so "alice" starts at
        // 108 and 110 cuts it after two bytes.
        std::size_t Offset;
        std::vector<std::uint8_t> Patch; // empty: the combo is cut at Offset
        const char* Logged;
    } cases[] = {
        {"unknown input type", 32, {3}, "invalid InputType"},
        {"keyboard name too long", 2, {30}, "invalid KeyName"},
        {"mouse button 5", 33, {5}, "invalid KeyCode"},
        {"mouse name too long", 34, {30}, "invalid KeyName"},
        {"headset button 7", 64, {itGameVoice, 7}, "invalid KeyCode"},
        {"action 4", 96, {4, 0, 0, 0}, "Invalid action"},
        {"action -1", 96, {0xFF, 0xFF, 0xFF, 0xFF}, "Invalid action"},
        {"parameter longer than the file", 104, {0xFF, 0xFF, 0xFF, 0x7F}, "Stream read error"},
        {"negative parameter length", 104, {0xFF, 0xFF, 0xFF, 0xFF}, "Stream read error"},
        {"cut inside a key", 40, {}, "Stream read error"},
        {"cut before the action", 96, {}, "Stream read error"},
        {"cut inside a parameter", 110, {}, "Stream read error"},
    };
    // Without an interceptor, the imported keys can be compared with goodCombo as stored.
    Engine.AssignInterceptor(0); // keep the names as stored
    const std::vector<std::uint8_t> good = GoodCombo();
    TKeyCombo goodCombo;
    {
        // Parsing the intact bytes gives the combo expected to survive each damaged import.
        TByteReader reader(good);
        goodCombo = ReadCombo(reader);
    }
    for (const Case& c : cases) {
        // A patch overwrites bytes starting at Offset; an empty patch truncates the combo there
        // instead.
        std::vector<std::uint8_t> damaged = good;
        if (c.Patch.empty())
            damaged.resize(c.Offset);
        else
            std::copy(c.Patch.begin(), c.Patch.end(), damaged.begin() + static_cast<std::ptrdiff_t>(c.Offset));
        // A count of 3 covers the good combo, the damaged one and, after a patch, a trailing good
        // combo that must stay unread.
        auto bytes = Header(KeyBindingMagic, 1, 3);
        bytes.insert(bytes.end(), good.begin(), good.end());
        bytes.insert(bytes.end(), damaged.begin(), damaged.end());
        // A cut combo ends the file; after a patched one a good combo follows that must not be read.
        if (!c.Patch.empty()) bytes.insert(bytes.end(), good.begin(), good.end());
        WriteFile(Path("damaged.kbn"), bytes);

        Engine.ClearCombos();
        // This combo is bound before the import, so the checks below can tell whether the import
        // cleared the list.
        Bind(kaNextChannel, "", 1);
        testing::TLogCapture log;
        TErrorBoxes boxes;
        EXPECT_FALSE(Engine.ImportKeys(Path("damaged.kbn"))) << c.Name;
        EXPECT_EQ(boxes.Messages, std::vector<std::string>{"按键绑定有一个错"}) << c.Name;
        EXPECT_EQ(log.LastMessage(),
                  std::string("WARNING,All,TClientKeyPressBase.ImportKeys,Exception EKeyBinding: ") + c.Logged)
            << c.Name;
        // The list was cleared once the header passed, so the single combo left is the good one
        // read before the damage, not the one bound above.
        ASSERT_EQ(Engine.ComboCount(), 1) << c.Name;
        EXPECT_EQ(Engine.GetCombo(0)->Keys, goodCombo.Keys) << c.Name;
        EXPECT_EQ(Engine.GetCombo(0)->Params, goodCombo.Params) << c.Name;
    }
}

TEST_F(KeyBindingFilesTest, unreadable_and_short_files_are_errors) {
    struct Case {
        const char* Name;
        std::vector<std::uint8_t> Bytes;
        // Clearing happens once magic and version pass. The 7-byte case has both but only one
        // count byte, and its list is cleared. The 4-byte case stops before the version and keeps
        // the list.
        bool Cleared; // the header was read, so the old list is gone
    } cases[] = {
        {"empty file", {}, false},
        {"only the magic", {0xA7, 0xFD, 0x13, 0xBC}, false},
        {"no count", {0xA7, 0xFD, 0x13, 0xBC, 1, 1, 3}, true},
        {"fewer combos than counted", Header(KeyBindingMagic, 1, 2), true},
    };
    for (const Case& c : cases) {
        Engine.ClearCombos();
        Bind(kaNextChannel, "", 1);
        WriteFile(Path("short.kbn"), c.Bytes);
        testing::TLogCapture log;
        TErrorBoxes boxes;
        EXPECT_FALSE(Engine.ImportKeys(Path("short.kbn"))) << c.Name;
        EXPECT_EQ(boxes.Messages, std::vector<std::string>{"按键绑定有一个错"}) << c.Name;
        EXPECT_EQ(log.LastMessage(),
                  "WARNING,All,TClientKeyPressBase.ImportKeys,Exception EKeyBinding: Stream read error")
            << c.Name;
        EXPECT_EQ(Engine.ComboCount(), c.Cleared ? 0 : 1) << c.Name;
    }

    // This bind runs after the loop, so the last case's state is not what the missing-file check
    // sees.
    Bind(kaNextChannel, "", 1);
    testing::TLogCapture log;
    TErrorBoxes boxes;
    // A file that cannot be opened fails before any header is read, so the combo bound above
    // stays.
    EXPECT_FALSE(Engine.ImportKeys(Path("missing.kbn")));
    EXPECT_EQ(boxes.Messages, std::vector<std::string>{"按键绑定有一个错"});
    EXPECT_NE(log.LastMessage().find("TClientKeyPressBase.ImportKeys,Exception EKeyBinding: Cannot open file"),
              std::string::npos)
        << log.LastMessage();
    EXPECT_EQ(Engine.ComboCount(), 1);
}

TEST_F(KeyBindingFilesTest, an_export_that_cannot_be_written_is_reported) {
    BindABC();
    testing::TLogCapture log;
    TErrorBoxes boxes;
    // The parent folder does not exist, so opening the file for writing fails.
    EXPECT_FALSE(Engine.ExportKeys(Path("no such folder") / "keybinds.kbn"));
    EXPECT_EQ(boxes.Messages, std::vector<std::string>{"按键绑定输出错误"});
    EXPECT_NE(log.LastMessage().find("WARNING,All,TClientKeyPressBase.ExportKeys,Exception EKeyBinding: "),
              std::string::npos)
        << log.LastMessage();
}

TEST_F(KeyBindingFilesTest, an_export_replaces_a_longer_file) {
    WriteFile(Path("old.kbn"), std::vector<std::uint8_t>(5000, 0xEE));
    Bind(kaVolumeDown, "", 3);
    ASSERT_TRUE(Engine.ExportKeys(Path("old.kbn")));
    // KeyBindingFile() gives the bytes an export writes; the file now equals them, with nothing
    // left of its 5000-byte filler.
    EXPECT_EQ(FileBytes(Path("old.kbn")), Engine.KeyBindingFile());
    EXPECT_LT(FileBytes(Path("old.kbn")).size(), 5000u);
}

TEST_F(KeyBindingFilesTest, the_actions_section_holds_push_to_talk_and_the_combos_from_last_to_first) {
    Engine.AssignPushToTalkKey(itMouse, 4);
    BindABC();
    TConfigFile config(Path("Quillback.Conf"));
    Engine.SaveActions(config);
    // The name is looked up in a different case than it was saved in, so section names match
    // regardless of case; false asks not to create the section.
    TMemoryStream* section = config.GetSection("actions v2.0 BETA", false);
    ASSERT_NE(section, nullptr);
    const auto body = section->Bytes();
    std::vector<std::uint8_t> expected;
    // The section body is the push-to-talk key def, the combo count, then the combos last to
    // first, with no file header.
    WriteKeyDef(expected, TKeyDef{itMouse, 4, "Mouse btn 4"});
    AppendInt32(expected, 3);
    for (int i = 2; i >= 0; --i)
        WriteCombo(expected, *Engine.GetCombo(i));
    EXPECT_EQ(std::vector<std::uint8_t>(body.begin(), body.end()), expected);
    // Saving the actions adds only this one section to the config.
    EXPECT_EQ(config.SectionCount(), 1u);
}

TEST_F(KeyBindingFilesTest, each_save_and_load_reverses_the_list_and_keeps_the_stored_names) {
    Engine.AssignPushToTalkKey(itKeyboard, 42);
    BindABC();
    const auto original = Combos(Engine);
    {
        TConfigFile config(Path("Quillback.Conf"));
        Engine.SaveActions(config);
        config.Save();
    }

    TEngineHarness other; // no interceptor: a renamed key would read "Unknown key"
    other.Bind(kaVolumeUp, "", 9);
    TConfigFile config(Path("Quillback.Conf"));
    other.Engine.LoadActions(config);
    // Loaded with no interceptor, so the name stays as it was saved rather than being rebuilt from
    // the code.
    EXPECT_EQ(other.Engine.PushToTalkKey(), (TKeyDef{itKeyboard, 42, "Key 42"}));
    auto loaded = Combos(other.Engine);
    ASSERT_EQ(loaded.size(), 3u);
    // One save and load reverses the list, just as an export and import does.
    EXPECT_EQ(loaded, (std::vector<TKeyCombo>{original[2], original[1], original[0]}));

    other.Engine.SaveActions(config);
    TEngineHarness third;
    third.Engine.LoadActions(config);
    // Reversing twice restores the original order.
    EXPECT_EQ(Combos(third.Engine), original) << "a second round trip restores the order";
}

TEST_F(KeyBindingFilesTest, saving_a_shorter_body_leaves_the_section_size_alone) {
    BindABC();
    TConfigFile config(Path("Quillback.Conf"));
    Engine.SaveActions(config);
    const std::size_t longSize = config.GetSection(sections::Actions, false)->Size();
    // Deleting index 0 twice removes A and then B, leaving only C.
    Engine.DeleteCombo(0);
    Engine.DeleteCombo(0);
    Engine.SaveActions(config);
    // The section keeps its longer size, so bytes from the old body remain past the new one.
    EXPECT_EQ(config.GetSection(sections::Actions, false)->Size(), longSize);

    TEngineHarness other;
    other.Engine.LoadActions(config);
    ASSERT_EQ(other.Engine.ComboCount(), 1) << "the count decides, not the size";
    // The count of 1 stops the loader before the stale bytes, so only C comes back.
    EXPECT_EQ(other.Engine.GetCombo(0)->Action, kaSetVolume);
}

TEST_F(KeyBindingFilesTest, loading_without_a_section_clears_and_unsets_push_to_talk) {
    Engine.AssignPushToTalkKey(itKeyboard, 42);
    BindABC();
    TConfigFile config(Path("Quillback.Conf"));
    // The fresh config has no actions section, which LoadActions treats as an empty binding set.
    Engine.LoadActions(config);
    EXPECT_EQ(Engine.ComboCount(), 0);
    EXPECT_EQ(Engine.PushToTalkKey(), (TKeyDef{itNone, 0, "无"}));
    // GetSection is called only with creation off on this path, so the config stays empty.
    EXPECT_EQ(config.SectionCount(), 0u) << "loading creates nothing";
}

TEST_F(KeyBindingFilesTest, a_damaged_push_to_talk_key_becomes_none_and_its_name_is_cut) {
    struct Case {
        // A name length of 200 is cut to 29, the room left in a 32-byte key def after its three
        // leading bytes. Invalid types or codes (type 7, mouse 9, headset 8) become the none key.
        std::uint8_t Type, Code, NameLength;
        TKeyDef Expected;
    } cases[] = {
        {7, 1, 3, TKeyDef{itNone, 0, "无"}},
        {itMouse, 9, 3, TKeyDef{itNone, 0, "无"}},
        {itGameVoice, 8, 3, TKeyDef{itNone, 0, "无"}},
        {itKeyboard, 30, 200, TKeyDef{itKeyboard, 30, std::string(29, 'n')}},
        {itGameVoice, 6, 3, TKeyDef{itGameVoice, 6, "nnn"}},
    };
    for (const Case& c : cases) {
        TConfigFile config(Path("Quillback.Conf"));
        TMemoryStream* section = config.GetSection(sections::Actions, true);
        // Filling the key def with 'n' makes every name byte 'n'; type, code and name length are
        // then overwritten.
        std::vector<std::uint8_t> body(KeyDefSize, 'n');
        body[0] = c.Type;
        body[1] = c.Code;
        body[2] = c.NameLength;
        // A combo count of 0 means no combos follow the key def.
        AppendInt32(body, 0);
        section->Write(body.data(), body.size());
        // Each case gets a fresh config object for the same path, without saving, so cases do not
        // see one another's sections.
        Engine.LoadActions(config);
        EXPECT_EQ(Engine.PushToTalkKey(), c.Expected) << int(c.Type) << "/" << int(c.Code);
    }
}

TEST_F(KeyBindingFilesTest, a_damaged_section_raises_and_keeps_what_was_read) {
    auto body = std::vector<std::uint8_t>{};
    WriteKeyDef(body, TKeyDef{itKeyboard, 42, "Shift"});
    AppendInt32(body, 3);
    const auto good = GoodCombo();
    body.insert(body.end(), good.begin(), good.end());
    auto bad = good;
    // Offset 96 is the action field; 99 is not an action the loader accepts.
    bad[96] = 99; // action
    body.insert(body.end(), bad.begin(), bad.end());
    TConfigFile config(Path("Quillback.Conf"));
    config.GetSection(sections::Actions, true)->Write(body.data(), body.size());

    BindABC();
    // Unlike ImportKeys, LoadActions lets EKeyBinding reach its caller instead of showing a box
    // and returning false.
    try {
        Engine.LoadActions(config);
        FAIL() << "no error";
    } catch (const EKeyBinding& e) {
        EXPECT_STREQ(e.what(), "Invalid action");
    }
    // The push-to-talk key and the first combo, both read before the bad action, are kept.
    EXPECT_EQ(Engine.PushToTalkKey(), (TKeyDef{itKeyboard, 42, "Shift"}));
    ASSERT_EQ(Engine.ComboCount(), 1);
    EXPECT_EQ(Engine.GetCombo(0)->Params, (std::vector<std::string>{"alice", "bob"}));

    // Ten bytes cannot hold the 32-byte push-to-talk key def, so the load fails at the start, yet
    // the combo list still ends up empty.
    config.GetSection(sections::Actions, false)->SetSize(10);
    EXPECT_THROW(Engine.LoadActions(config), EKeyBinding);
    EXPECT_EQ(Engine.ComboCount(), 0);
}

} // namespace
} // namespace qb
