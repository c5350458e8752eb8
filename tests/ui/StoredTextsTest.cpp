// Switching the peers' code page rewrites every stored text in the new one: the bytes on disk afterwards, the
// values read back, the question about texts the new code page cannot keep, and a refusal that leaves the file
// as it was. Expected bytes come from the iconv command line, e.g. printf '大廳' | iconv -f UTF-8 -t BIG5 | od -tx1.

#include "ui/StoredTexts.h"

#include "base/CodePageSection.h"
#include "base/ConfigFile.h"
#include "sound/WaveSaver.h"
#include "tests/support/CodePageScope.h"
#include "tests/support/TempFolder.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <stdexcept>
#include <stdlib.h>
#include <string>
#include <vector>

namespace qb {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::TCodePageScope;

constexpr char SoundDir[] = "/usr/share/quillback/sounds/";

// Where the bytes of the texts lie in their sections.
constexpr std::size_t BookmarkLabelOffset = BookmarksHeaderSize + ConnectInfoLabelOffset;
// Push-to-talk key, combo count, the combo's three keys, action, parameter count, then the first parameter.
constexpr std::size_t FirstParamOffset = KeyDefSize + 4 + 3 * KeyDefSize + 4 + 4;

Bytes FileBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A str[N] field's length byte and characters.
Bytes StrField(ByteSpan body, std::size_t offset) {
    const std::size_t length = body[offset];
    return Bytes(body.begin() + static_cast<std::ptrdiff_t>(offset + 1),
                 body.begin() + static_cast<std::ptrdiff_t>(offset + 1 + length));
}

// A parameter's int32 length and bytes.
Bytes ParamBytes(ByteSpan body, std::size_t offset) {
    const auto length = static_cast<std::size_t>(LoadLE<std::int32_t>(body, offset));
    return Bytes(body.begin() + static_cast<std::ptrdiff_t>(offset + 4),
                 body.begin() + static_cast<std::ptrdiff_t>(offset + 4 + length));
}

TKeyDef Key(std::uint8_t code, std::string name) {
    return TKeyDef{itKeyboard, code, std::move(name)};
}

// An "Actions V2.0 beta" body: the push-to-talk key and one combo on F1.
void StoreOneCombo(TConfigFile& config, const TKeyDef& pushToTalk, std::int32_t action,
                   std::vector<std::string> params) {
    std::vector<std::uint8_t> actions;
    WriteKeyDef(actions, pushToTalk);
    AppendInt32(actions, 1);
    TKeyCombo combo;
    combo.Keys = {Key(59, "F1"), NoKey("无"), NoKey("无")};
    combo.Action = action;
    combo.Params = std::move(params);
    WriteCombo(actions, combo);
    config.GetSection(sections::Actions, true)->Write(actions.data(), actions.size());
}

// An empty slot's name is never shown, and Big5 has no "无" for it.
TStoredTexts WithoutEmptySlotNames(TStoredTexts texts) {
    if (texts.Actions)
        for (TKeyCombo& combo : texts.Actions->Combos)
            for (TKeyDef& key : combo.Keys)
                if (!key.Used()) key.KeyName.clear();
    return texts;
}

class StoredTextsTest : public ::testing::Test {
protected:
    fs::path File() const { return FDir / "Quillback.Conf"; }

    // A file with every kind of stored text, written in the current code page.
    void WriteEverySection(const std::string& name) {
        TConfigFile config(File());
        TBookmarksSection bookmarks;
        TConnectInfo bookmark;
        bookmark.Label = name;
        bookmark.Address = "voice.example.net";
        bookmark.Nickname = "朋友";
        bookmark.Channel = "頻道";
        bookmarks.Bookmarks.push_back(bookmark);
        bookmarks.Selected = 0;
        bookmarks.ColumnKinds = DefaultWebListColumnKinds;
        bookmarks.ColumnWidths = DefaultWebListColumnWidths;
        bookmarks.Width = 640;
        StoreBookmarks(config, bookmarks);
        TConnectInfo quick;
        quick.Address = "10.0.0.1";
        quick.Nickname = "游客";
        StoreQuickConnect(config, quick);
        TWeblistFilterSection filter;
        filter.NameFilter = wnfContains;
        filter.ContainsText = "頻道";
        StoreWeblistFilter(config, filter);
        TMainFormSettings mainForm;
        mainForm.Options.DefaultGuestName = "游客";
        mainForm.Geometry = {10, 20, 400, 300, 200, 150, false};
        StoreMainFormSettings(config, mainForm);
        TSoundSettings sounds = DefaultSoundSettings(SoundDir);
        sounds.Files[0] = "/音效/連接.wav";
        sounds.Volume = 5;
        ASSERT_TRUE(WriteSoundSettings(config, sounds));
        ASSERT_TRUE(WriteRecordingDir(config, "/home/ann/錄音"));
        TSoundDeviceSettings devices;
        devices.InputId = "alsa_input.usb";
        devices.OutputId = "alsa_output.usb";
        ASSERT_TRUE(WriteSoundDeviceSettings(config, devices));
        StoreOneCombo(config, Key(30, "A"), kaWhisperToPlayers, {"朋友", "Bob"});
        config.Save();
    }

    testing::TTempFolder FDir{"qb-storedtexts"};
};

TEST_F(StoredTextsTest, switching_rewrites_every_text_in_the_new_code_page) {
    struct Case {
        std::uint32_t Page;
        Bytes Label; // 大廳
        Bytes Param; // 朋友
    };
    const Case cases[] = {
        {950, {0xa4, 0x6a, 0xc6, 0x55}, {0xaa, 0x42, 0xa4, 0xcd}},
        {Utf8CodePage, {0xe5, 0xa4, 0xa7, 0xe5, 0xbb, 0xb3}, {0xe6, 0x9c, 0x8b, 0xe5, 0x8f, 0x8b}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Page);
        TCodePageScope gbk(DefaultCodePage);
        fs::remove(File());
        WriteEverySection("大廳");
        TStoredTexts before;
        {
            TConfigFile config(File());
            ByteSpan stored = config.GetSection(sections::ConnectInfo, false)->Bytes();
            EXPECT_EQ(StrField(stored, BookmarkLabelOffset), (Bytes{0xb4, 0xf3, 0x8f, 0x64}));
            before = TStoredTexts::Load(config, SoundDir);
            int asked = 0;
            EXPECT_TRUE(
                SwitchStoredCodePage(config, *FindCodePage(c.Page), SoundDir, [&](const std::vector<TLostText>&) {
                    ++asked;
                    return false;
                }));
            EXPECT_EQ(asked, 0); // every text fits
        }
        EXPECT_EQ(PeerCodec().Page().Number, c.Page);

        TConfigFile reread(File());
        EXPECT_EQ(StrField(reread.GetSection(sections::ConnectInfo, false)->Bytes(), BookmarkLabelOffset), c.Label);
        EXPECT_EQ(ParamBytes(reread.GetSection(sections::Actions, false)->Bytes(), FirstParamOffset), c.Param);
        ASSERT_NE(LoadCodePageSetting(reread), nullptr);
        EXPECT_EQ(LoadCodePageSetting(reread)->Number, c.Page);
        const TStoredTexts after = TStoredTexts::Load(reread, SoundDir);
        EXPECT_EQ(WithoutEmptySlotNames(after), WithoutEmptySlotNames(before));
        ASSERT_TRUE(after.Actions.has_value());
        ASSERT_EQ(after.Actions->Combos.size(), 1u);
        EXPECT_EQ(after.Actions->Combos[0].Params[0], "朋友");
        ASSERT_TRUE(after.Sounds.has_value());
        EXPECT_EQ(after.Sounds->Files[0], "/音效/連接.wav");
        EXPECT_EQ(after.MainForm->Options.DefaultGuestName, "游客");
        EXPECT_EQ(after.QuickConnect->Nickname, "游客");
    }
}

// A file without a stored choice came from the Windows program (GBK) or from an earlier version of this client,
// which wrote UTF-8; the latter's texts are rewritten in GBK, once.
TEST_F(StoredTextsTest, an_unmarked_file_of_an_earlier_utf8_version_is_rewritten_and_a_windows_one_kept) {
    const struct {
        const char* Writer;
        std::uint32_t WrittenIn;
        bool Rewritten;
    } cases[] = {{"earlier version", Utf8CodePage, true}, {"Windows program", DefaultCodePage, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Writer);
        fs::remove(File());
        {
            TCodePageScope writer(c.WrittenIn);
            WriteEverySection("大厅");
        }
        TCodePageScope gbk(DefaultCodePage);
        TConfigFile config(File());
        ASSERT_EQ(LoadCodePageSetting(config), nullptr);
        EXPECT_EQ(AdoptUnmarkedStoredTexts(config, SoundDir), c.Rewritten);
        ASSERT_NE(LoadCodePageSetting(config), nullptr);
        EXPECT_EQ(LoadCodePageSetting(config)->Number, DefaultCodePage);
        EXPECT_EQ(PeerCodec().Page().Number, DefaultCodePage);
        // 大厅 and 朋友 in GBK, whoever wrote them.
        EXPECT_EQ(StrField(config.GetSection(sections::ConnectInfo, false)->Bytes(), BookmarkLabelOffset),
                  (Bytes{0xb4, 0xf3, 0xcc, 0xfc}));
        EXPECT_EQ(ParamBytes(config.GetSection(sections::Actions, false)->Bytes(), FirstParamOffset),
                  (Bytes{0xc5, 0xf3, 0xd3, 0xd1}));
        const TStoredTexts texts = TStoredTexts::Load(config, SoundDir);
        ASSERT_TRUE(texts.Sounds.has_value());
        EXPECT_EQ(texts.Sounds->Files[0], "/音效/連接.wav");
        EXPECT_EQ(*texts.RecordingDir, "/home/ann/錄音");
    }
}

TEST_F(StoredTextsTest, an_unmarked_file_of_plain_ascii_is_only_marked) {
    TCodePageScope gbk(DefaultCodePage);
    WriteEverySection("Lobby");
    TConfigFile config(File());
    // Made ASCII throughout but for the key name of an empty slot, which is never shown.
    TStoredTexts texts = TStoredTexts::Load(config, SoundDir);
    texts.Bookmarks->Bookmarks[0].Nickname = texts.Bookmarks->Bookmarks[0].Channel = "x";
    texts.QuickConnect->Nickname = texts.WeblistFilter->ContainsText = texts.MainForm->Options.DefaultGuestName = "x";
    texts.Sounds->Files[0] = "/x.wav";
    texts.RecordingDir = "/x";
    texts.Actions->Combos[0].Params[0] = "x";
    texts.Store(config);
    EXPECT_FALSE(AdoptUnmarkedStoredTexts(config, SoundDir)); // nothing to tell the two writers apart by
    ASSERT_NE(LoadCodePageSetting(config), nullptr);
    EXPECT_EQ(LoadCodePageSetting(config)->Number, DefaultCodePage);
}

TEST_F(StoredTextsTest, a_refused_switch_leaves_the_file_and_the_code_page_as_they_were) {
    TCodePageScope gbk(DefaultCodePage);
    WriteEverySection("大厅"); // simplified: Big5 has no 厅
    const Bytes original = FileBytes(File());
    TConfigFile config(File());
    std::vector<TLostText> asked;
    EXPECT_FALSE(SwitchStoredCodePage(config, *FindCodePage(950), SoundDir, [&](const std::vector<TLostText>& lost) {
        asked = lost;
        return false;
    }));
    EXPECT_EQ(asked, (std::vector<TLostText>{{"大厅", false}}));
    EXPECT_EQ(PeerCodec().Page().Number, DefaultCodePage);
    EXPECT_EQ(FileBytes(File()), original);
    // Nothing changed in memory either: saving now writes the same bytes.
    config.Save();
    EXPECT_EQ(FileBytes(File()), original);
}

TEST_F(StoredTextsTest, lost_names_what_the_new_code_page_lacks_or_cannot_fit_and_hides_passwords) {
    TCodePageScope gbk(DefaultCodePage);
    TConfigFile config(File());
    TBookmarksSection bookmarks;
    TConnectInfo info;
    info.Label = "Home";
    info.Nickname = "我的名字很长很长的昵称"; // 11 characters: 22 bytes in GBK, 33 in UTF-8
    info.Password = "密码";
    info.Channel = "Lobby";
    bookmarks.Bookmarks = {info, info};
    StoreBookmarks(config, bookmarks);
    StoreOneCombo(config, NoKey("无"), kaSwitchToChannel, {"頻道", "秘密"}); // an empty slot's name is never shown
    const TStoredTexts texts = TStoredTexts::Load(config, SoundDir);

    struct Case {
        std::uint32_t Page;
        std::vector<TLostText> Lost;
    };
    const Case cases[] = {
        {DefaultCodePage, {}},
        {950, {{"我的名字很长很长的昵称", false}, {"密码", true}}},
        {1252, {{"我的名字很长很长的昵称", false}, {"密码", true}, {"頻道", false}, {"秘密", true}}},
        {Utf8CodePage, {{"我的名字很长很长的昵称", false}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(texts.Lost(*FindCodePage(c.Page)), c.Lost) << c.Page;
}

TEST_F(StoredTextsTest, texts_the_new_code_page_lacks_become_question_marks_and_file_names_their_defaults) {
    TCodePageScope gbk(DefaultCodePage);
    WriteEverySection("大厅");
    {
        TConfigFile config(File());
        std::vector<TLostText> asked;
        EXPECT_TRUE(
            SwitchStoredCodePage(config, *FindCodePage(1252), SoundDir, [&](const std::vector<TLostText>& lost) {
                asked = lost;
                return true;
            }));
        const std::vector<TLostText> expected{{"大厅", false}, {"朋友", false},           {"頻道", false},
                                              {"游客", false}, {"/音效/連接.wav", false}, {"/home/ann/錄音", false}};
        EXPECT_EQ(asked, expected);
    }
    TConfigFile reread(File());
    EXPECT_EQ(StrField(reread.GetSection(sections::ConnectInfo, false)->Bytes(), BookmarkLabelOffset),
              (Bytes{'?', '?'}));
    const TStoredTexts after = TStoredTexts::Load(reread, SoundDir);
    EXPECT_EQ(after.MainForm->Options.DefaultGuestName, "??");
    EXPECT_EQ(after.Actions->Combos[0].Params, (std::vector<std::string>{"??", "Bob"}));
    // A file name with "?" would name another file: the event gets its default sound back.
    EXPECT_EQ(after.Sounds->Files[0], std::string(SoundDir) + "04.linkengaged.wav");
    EXPECT_EQ(after.Sounds->Files[1], DefaultSoundSettings(SoundDir).Files[1]);
    EXPECT_EQ(after.Sounds->Volume, 5);
    EXPECT_EQ(LoadRecordingDir(reread, "/fallback"), fs::path("/fallback"));
    EXPECT_EQ(after.SoundDevices->InputId, "alsa_input.usb");
}

TEST_F(StoredTextsTest, sections_that_were_absent_stay_absent) {
    TCodePageScope gbk(DefaultCodePage);
    {
        TConfigFile config(File());
        TConnectInfo quick;
        quick.Nickname = "游客";
        StoreQuickConnect(config, quick);
        config.Save();
    }
    TConfigFile config(File());
    EXPECT_TRUE(SwitchStoredCodePage(config, *FindCodePage(950), SoundDir, {}));
    TConfigFile reread(File());
    EXPECT_EQ(reread.Names(),
              (std::vector<std::string>{std::string(sections::QuickConnect), std::string(sections::CodePage)}));
    EXPECT_EQ(LoadQuickConnect(reread).Nickname, "游客");
}

TEST_F(StoredTextsTest, a_damaged_key_binding_section_is_left_as_it_is) {
    TCodePageScope gbk(DefaultCodePage);
    Bytes damaged;
    WriteKeyDef(damaged, Key(30, "朋友"));
    AppendInt32(damaged, 3); // three combos announced, none there
    {
        TConfigFile config(File());
        config.GetSection(sections::Actions, true)->Write(damaged.data(), damaged.size());
        config.Save();
    }
    TConfigFile config(File());
    EXPECT_TRUE(SwitchStoredCodePage(config, *FindCodePage(Utf8CodePage), SoundDir, {}));
    TConfigFile reread(File());
    const ByteSpan body = reread.GetSection(sections::Actions, false)->Bytes();
    EXPECT_EQ(Bytes(body.begin(), body.end()), damaged);
}

} // namespace
} // namespace qb
