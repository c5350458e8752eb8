// The peers' code page in the desktop client: text boxes limited to their fields' bytes in that code page, the
// choice in the options dialog with its question before stored texts are lost, and the main window reading a
// configuration file in the stored code page. Expected bytes come from the iconv command line.

#include "base/CodePageSection.h"
#include "base/ConfigFile.h"
#include "tests/input/KeyPressFakes.h"
#include "tests/support/CodePageScope.h"
#include "tests/support/TempFolder.h"
#include "tests/ui/MainFormFixture.h"
#include "ui/ChannelDialog.h"
#include "ui/ConnectDialog.h"
#include "ui/EncodedLengthValidator.h"
#include "ui/KeyBindingsDialog.h"
#include "ui/KeyComboDialog.h"
#include "ui/OptionsDialog.h"
#include "ui/QuickConnectDialog.h"
#include "ui/RegisterDialog.h"
#include "ui/ServerListFilterDialog.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <QTreeWidget>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace qb {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::TCodePageScope;

// Types `text` into `edit` one key at a time, as a keyboard or an input method would.
void Type(QLineEdit* edit, const QString& text) {
    // Each character goes as its own key event carrying that text, so the length limit judges
    // every character as it arrives, not the whole string at once.
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

Bytes FileBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---------------------------------------------------------------------------------------------
// Text boxes

TEST(EncodedLengthValidator, a_name_field_takes_its_bytes_in_the_peers_code_page) {
    struct Case {
        std::uint32_t Page;
        int Chinese; // characters of 29 bytes
    };
    // The count is the most characters of 大 that fit in 29 bytes: 14 at two bytes each is 28, and
    // 15 would be 30; in UTF-8, 9 at three bytes each is 27, and 10 would be 30.
    const Case cases[] = {{DefaultCodePage, 14}, {950, 14}, {Utf8CodePage, 9}};
    for (const Case& c : cases) {
        TCodePageScope page(c.Page);
        QLineEdit edit;
        LimitEncodedLength(&edit, 29);
        // One character past the limit is typed, and the expectation is that exactly that last one
        // is refused.
        Type(&edit, QString(c.Chinese + 1, u'大'));
        EXPECT_EQ(edit.text(), QString(c.Chinese, u'大')) << c.Page;
        edit.clear();
        // ASCII takes one byte in each of these pages, so 30 typed leaves 29.
        Type(&edit, QString(30, u'a'));
        EXPECT_EQ(edit.text(), QString(29, u'a')) << c.Page;
    }
}

TEST(EncodedLengthValidator, a_text_already_too_long_can_be_shortened_but_not_lengthened) {
    TCodePageScope gbk(DefaultCodePage);
    QLineEdit edit;
    LimitEncodedLength(&edit, 29);
    // The limit acts only on editing, so text set by the program may exceed it.
    edit.setText(QString(20, u'大')); // set by the program: 40 bytes
    // This moves the cursor to the end without selecting anything, so Backspace removes only the
    // last character.
    edit.end(false);
    QTest::sendKeyEvent(QTest::Click, &edit, Qt::Key_Backspace, QString(), Qt::NoModifier);
    EXPECT_EQ(edit.text(), QString(19, u'大'));
    // 19 characters are still 38 bytes, over 29, so the text may shrink but not take even one more
    // byte.
    Type(&edit, QStringLiteral("a"));
    EXPECT_EQ(edit.text(), QString(19, u'大'));
}

// Every text box whose text goes into a field of fixed bytes takes no more than the field holds.
TEST(EncodedLengthValidator, every_limited_text_box_counts_bytes) {
    TCodePageScope gbk(DefaultCodePage);
    // The process id in the name keeps parallel test runs from sharing one file.
    const fs::path file = fs::temp_directory_path() / ("qb-codepage-boxes-" + std::to_string(::getpid()));
    TConfigFile config(file);
    TfrmConnect connect(config);
    TfrmQuickConnect quick(config);
    TfrmCreateChannel channel;
    TfrmServerListFilter filter(config);
    // Message boxes would wait for a click; a refused name must not get as far as one anyway.
    QStringList errors;
    TOptionsHost host;
    host.ShowError = [&](QWidget*, const QString& text) { errors << text; };
    TfrmSettings options(std::move(host));
    options.PrepareShow();
    // Event node 1 is made current, as the sound-file test also does before using the file box.
    options.tvActions->setCurrentItem(options.EventNode(1));
    testing::TEngineHarness keys;
    TfrmKeybindings bindings(keys.Engine, config, TKeyComboSources{});
    TfrmRegisterPlayer reg;

    struct Case {
        const char* Name;
        QLineEdit* Edit;
        int Bytes;
    };
    const Case cases[] = {
        {"bookmark label", connect.LabelEdit(), 255},
        {"bookmark address", connect.AddressEdit(), 255},
        {"bookmark nickname", connect.NicknameEdit(), 29},
        {"bookmark login", connect.LoginNameEdit(), 29},
        {"bookmark password", connect.PasswordEdit(), 29},
        {"bookmark channel", connect.ChannelEdit(), 29},
        {"bookmark subchannel", connect.SubChannelEdit(), 29},
        {"bookmark channel password", connect.ChannelPasswordEdit(), 29},
        {"quick address", quick.AddressEdit(), 255},
        {"quick nickname", quick.NicknameEdit(), 29},
        {"quick password", quick.PasswordEdit(), 29},
        {"quick login", quick.LoginNameEdit(), 29},
        {"channel name", channel.NameEdit(), 29},
        {"channel topic", channel.TopicEdit(), 255},
        {"filter contains", filter.ContainsEdit(), 15},
        {"filter starts", filter.StartsEdit(), 15},
        {"guest name", options.edDefaultGuestName, 29},
        {"event sound file", options.edFilename, 255},
        {"switch password", bindings.ComboEditor()->edPassword, 29},
        {"register login", reg.NameEdit(), 29},
        {"register password", reg.PasswordEdit(), 29},
        {"register confirmation", reg.ConfirmEdit(), 29},
    };
    // Each box gets one 两-byte character more than half its bytes, e.g. 15 for 29 bytes (30 bytes)
    // and 128 for 255 (256 bytes), and must keep half rounded down: 14 (28 bytes) or 127 (254
    // bytes).
    for (const Case& c : cases) {
        c.Edit->clear();
        Type(c.Edit, QString(c.Bytes / 2 + 1, u'频'));
        EXPECT_EQ(c.Edit->text(), QString(c.Bytes / 2, u'频')) << c.Name;
    }
    // A refused keystroke must stay silent: nothing may reach ShowError.
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
}

// ---------------------------------------------------------------------------------------------
// The options dialog

class CodePageOptionsTest : public ::testing::Test {
protected:
    // FConfig is created in the constructor body, after every member, FDir included, has been
    // initialised.
    CodePageOptionsTest() { FConfig = std::make_unique<TConfigFile>(FDir / "Quillback.Conf"); }

    // Every dialog built from this host shares the fixture's state: errors and questions are
    // recorded, each question is answered with FAnswer, and the sound-file chooser returns
    // FChosenFile.
    TOptionsHost Host() {
        TOptionsHost host;
        host.Options = [this]() -> TMainFormOptions& { return FOptions; };
        host.Config = [this] { return FConfig.get(); };
        host.ShowError = [this](QWidget*, const QString& text) { FErrors << text; };
        host.Ask = [this](QWidget*, const QString& text) {
            FQuestions << text;
            return FAnswer;
        };
        host.AskSoundFile = [this](QWidget*, const QString&) { return FChosenFile; };
        return host;
    }

    // findData gives -1 for a page missing from the list, and Qt then clears the selection instead
    // of failing.
    void SelectPage(TfrmSettings& dialog, std::uint32_t number) {
        dialog.cbCodePage->setCurrentIndex(dialog.cbCodePage->findData(QVariant::fromValue(number)));
    }

    // The guest name as the main window would have stored it.
    void StoreGuestName(const std::string& name) {
        FOptions.DefaultGuestName = name;
        // Saving puts the guest name on disk in the current code page, so a later switch has a
        // stored text to convert.
        StoreMainFormSettings(*FConfig, TMainFormSettings{FOptions, {}});
        FConfig->Save();
    }

    testing::TTempFolder FDir{"qb-codepage-options"};
    std::unique_ptr<TConfigFile> FConfig;
    TMainFormOptions FOptions;
    QStringList FErrors;
    QStringList FQuestions;
    bool FAnswer = true;
    QString FChosenFile;
};

TEST_F(CodePageOptionsTest, the_list_offers_every_code_page_and_shows_the_current_one) {
    TfrmSettings dialog(Host());
    QStringList items;
    for (int i = 0; i < dialog.cbCodePage->count(); ++i)
        items << dialog.cbCodePage->itemText(i);
    // The order is fixed: the default page first and UTF-8 last.
    EXPECT_EQ(items, QStringList({"GBK（简体中文）", "Big5（繁體中文）", "Shift_JIS（日本語）", "UHC（한국어）",
                                  "windows-1250（中欧语言）", "windows-1251（西里尔文）", "windows-1252（西欧语言）",
                                  "UTF-8"}));
    for (const std::uint32_t number : {950u, Utf8CodePage, DefaultCodePage}) {
        TCodePageScope page(number);
        dialog.PrepareShow();
        EXPECT_EQ(dialog.cbCodePage->currentData().toUInt(), number);
        // Showing the dialog only selects the current page, so there is nothing to apply yet.
        EXPECT_FALSE(dialog.btnApply->isEnabled());
    }
}

TEST_F(CodePageOptionsTest, applying_another_code_page_makes_it_the_programs_and_rewrites_the_file) {
    TCodePageScope gbk(DefaultCodePage);
    StoreGuestName("游客");
    TfrmSettings dialog(Host());
    dialog.PrepareShow();
    SelectPage(dialog, 950);
    ASSERT_TRUE(dialog.btnApply->isEnabled());
    dialog.btnApply->click();

    EXPECT_EQ(PeerCodec().Page().Number, 950u);
    // No question is expected here, since the guest name converts to Big5 without loss.
    EXPECT_TRUE(FQuestions.isEmpty());
    TConfigFile reread(FDir / "Quillback.Conf");
    ASSERT_NE(LoadCodePageSetting(reread), nullptr);
    EXPECT_EQ(LoadCodePageSetting(reread)->Number, 950u);
    // The guest name's str[29] at offset 6 of the main window's section, in Big5.
    const ByteSpan body = reread.GetSection(sections::MainForm, false)->Bytes();
    // The five bytes are a length prefix of 4 and the guest name's four bytes as the new page
    // writes them.
    EXPECT_EQ(Bytes(body.begin() + 6, body.begin() + 11), (Bytes{4, 0xb4, 0xe5, 0xab, 0xc8}));
    // Showing again reads the page back from the program, not from the earlier selection.
    dialog.PrepareShow();
    EXPECT_EQ(dialog.cbCodePage->currentData().toUInt(), 950u);
}

TEST_F(CodePageOptionsTest, no_to_the_question_keeps_the_code_page_and_the_file) {
    TCodePageScope gbk(DefaultCodePage);
    StoreGuestName("游客");
    const Bytes original = FileBytes(FDir / "Quillback.Conf");
    // Windows-1252 cannot hold the guest name, so a question is asked, and it is refused.
    FAnswer = false;
    TfrmSettings dialog(Host());
    dialog.PrepareShow();
    SelectPage(dialog, 1252);
    dialog.ApplySettings();

    ASSERT_EQ(FQuestions.size(), 1);
    EXPECT_TRUE(FQuestions[0].contains(QStringLiteral("游客")));
    EXPECT_TRUE(FQuestions[0].contains(QStringLiteral("windows-1252")));
    // The question shows the “?” that each lost character would become.
    EXPECT_TRUE(FQuestions[0].contains(QStringLiteral("“?”")));
    EXPECT_EQ(PeerCodec().Page().Number, DefaultCodePage);
    EXPECT_EQ(dialog.cbCodePage->currentData().toUInt(), DefaultCodePage);
    // A refusal must leave the file byte for byte as it was.
    EXPECT_EQ(FileBytes(FDir / "Quillback.Conf"), original);
}

TEST_F(CodePageOptionsTest, the_question_hides_passwords_and_names_a_few_texts) {
    TfrmSettings dialog(Host());
    // The first text is flagged as a password, and seven plain names follow it.
    std::vector<TLostText> lost{{"秘密", true}};
    for (int i = 1; i <= 7; ++i)
        lost.push_back({"名字" + std::to_string(i), false});
    const QString question = dialog.LostTextsQuestion(*FindCodePage(1252), lost);
    EXPECT_FALSE(question.contains(QStringLiteral("秘密")));
    EXPECT_TRUE(question.contains(QStringLiteral("名字4")));
    // Only the first names are listed: 名字4 must appear and 名字5 must not.
    EXPECT_FALSE(question.contains(QStringLiteral("名字5")));
}

TEST_F(CodePageOptionsTest, an_event_sound_file_the_code_page_cannot_name_is_refused) {
    struct Case {
        std::uint32_t Page;
        QStringList Errors;
    };
    const Case cases[] = {
        {DefaultCodePage, {}},
        {1252, {QStringLiteral("文件名含有 windows-1252 编码中没有的字符")}},
    };
    // The file name uses Chinese characters, which the default page can encode and windows-1252
    // cannot.
    FChosenFile = QStringLiteral("/音效/連接.wav");
    for (const Case& c : cases) {
        TCodePageScope page(c.Page);
        FErrors.clear();
        // A new dialog per case, so it reads the page that the scope has just set.
        TfrmSettings dialog(Host());
        dialog.PrepareShow();
        dialog.tvActions->setCurrentItem(dialog.EventNode(1));
        dialog.btnFIle->click();
        EXPECT_EQ(FErrors, c.Errors) << c.Page;
        // An accepted file replaces the first event's sound; a refused one must leave it
        // unchanged.
        EXPECT_EQ(dialog.SoundFiles()[0] == "/音效/連接.wav", c.Errors.isEmpty()) << c.Page;
    }
}

// ---------------------------------------------------------------------------------------------
// The main window

// A configuration file as the Windows program writes it: the scrambled container of sections.
class TConfigImage {
public:
    // The image starts with the magic value, and sections follow one after another.
    TConfigImage() { Put32(ConfigMagic); }
    // Each section is a length byte, the name zero-padded to ConfigNameCapacity, the body size as
    // four bytes, then the body; a name longer than the capacity would make the padding size wrap.
    void Section(const std::string& name, const Bytes& body) {
        FImage.push_back(static_cast<std::uint8_t>(name.size()));
        FImage.insert(FImage.end(), name.begin(), name.end());
        FImage.resize(FImage.size() + ConfigNameCapacity - name.size());
        Put32(static_cast<std::uint32_t>(body.size()));
        FImage.insert(FImage.end(), body.begin(), body.end());
    }
    void Write(const fs::path& file) {
        // A copy is scrambled, so more sections can still be added and the image written again.
        Bytes image = FImage;
        ScrambleConfigImage(image);
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }

private:
    // Little-endian, low byte first: 0x01020304 becomes 04 03 02 01.
    void Put32(std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
            FImage.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    Bytes FImage;
};

// One bookmark: count, selection, the 695-byte record (label at 0, nickname at 512), default columns, width.
Bytes BookmarkBody(const Bytes& label, const Bytes& nickname) {
    // The count is 1, then the selection is 0, each as four bytes.
    Bytes body{1, 0, 0, 0, 0, 0, 0, 0};
    Bytes record(695, 0);
    // Texts are stored as a length byte followed by their bytes, so the label's bytes start at
    // offset 1 and the nickname's at 513.
    record[0] = static_cast<std::uint8_t>(label.size());
    std::copy(label.begin(), label.end(), record.begin() + 1);
    record[512] = static_cast<std::uint8_t>(nickname.size());
    std::copy(nickname.begin(), nickname.end(), record.begin() + 513);
    body.insert(body.end(), record.begin(), record.end());
    // Thirteen 32-bit values; each is below 256, so one byte and three zeros hold it. The body
    // comes to 8 + 695 + 52 = 755 bytes.
    for (const int value : {0, 1, 2, 3, 4, 5, 150, 40, 40, 60, 80, 110, 0}) {
        const Bytes le{static_cast<std::uint8_t>(value), 0, 0, 0};
        body.insert(body.end(), le.begin(), le.end());
    }
    return body;
}

class CodePageMainFormTest : public testing::MainFormTest {};

TEST_F(CodePageMainFormTest, the_main_window_reads_the_file_in_the_stored_code_page) {
    struct Case {
        const char* Name;
        std::optional<Bytes> Choice; // the CodePage section's body
        Bytes Label;                 // 大廳
        Bytes Nickname;              // 朋友
        std::uint32_t Page;
    };
    // With no CodePage section the page read is 936, in the third case too, where the texts are
    // UTF-8; the labels must come out right all the same.
    const Case cases[] = {
        {"written by the Windows program", std::nullopt, {0xb4, 0xf3, 0x8f, 0x64}, {0xc5, 0xf3, 0xd3, 0xd1}, 936},
        {"Big5 chosen", Bytes{0xb6, 0x03, 0, 0}, {0xa4, 0x6a, 0xc6, 0x55}, {0xaa, 0x42, 0xa4, 0xcd}, 950},
        {"written by an earlier version in UTF-8",
         std::nullopt,
         {0xe5, 0xa4, 0xa7, 0xe5, 0xbb, 0xb3},
         {0xe6, 0x9c, 0x8b, 0xe5, 0x8f, 0x8b},
         936},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The scope restores the program's page after every case, so cases do not see each other's
        // choice.
        TCodePageScope gbk(DefaultCodePage);
        TConfigImage image;
        image.Section("ConnectInfo V2.0 Apha4", BookmarkBody(c.Label, c.Nickname));
        if (c.Choice) image.Section("CodePage V1", *c.Choice);
        image.Write(FDir / "Quillback.Conf");

        auto form = MakeForm();
        ASSERT_TRUE(form->CreateDialogs());
        EXPECT_EQ(PeerCodec().Page().Number, c.Page);
        EXPECT_EQ(form->ConnectDialog()->BookmarkLabels(), "大廳\r\n");
        TConnectInfo bookmark;
        ASSERT_TRUE(form->ConnectDialog()->FindBookmark("大廳", bookmark));
        EXPECT_EQ(bookmark.Nickname, "朋友");
        // The window is destroyed before its file is removed, so the next case starts with only
        // the file it writes.
        form.reset();
        fs::remove(FDir / "Quillback.Conf");
    }
}

// A Chinese nickname and message from another player cross the server in GBK and show as their characters.
TEST_F(CodePageMainFormTest, names_and_messages_of_other_players_show_as_their_characters) {
    TCodePageScope gbk(DefaultCodePage);
    // The link on the command line makes the window connect at start with that nickname.
    auto form = MakeForm({"quillback://" + ServerAddress() + "?nickname=张三"});
    ASSERT_TRUE(testing::WaitUntil([&] { return Connected(*form); }, 10000));
    auto other = FServer.Connect("李四", "Lobby");
    // Connect gives null when the other client could not log in or be heard.
    ASSERT_TRUE(other);
    ASSERT_TRUE(
        testing::WaitUntil([&] { return form->FindPlayerNode(other->Client->OwnPlayerId()) != nullptr; }, 5000));
    EXPECT_EQ(form->FindPlayerNode(other->Client->OwnPlayerId())->text(0), QStringLiteral("李四  (U)"));
    other->Client->SendTextMessage("你好世界", 0, 0, 0);
    EXPECT_TRUE(testing::WaitUntil(
        [&] { return form->MessageLog()->toPlainText().contains(QStringLiteral("李四 说: 你好世界")); }, 5000))
        << form->MessageLog()->toPlainText().toStdString();
    // The other client leaves before the fixture's server is stopped.
    other->Client->Disconnect();
}

} // namespace
} // namespace qb
