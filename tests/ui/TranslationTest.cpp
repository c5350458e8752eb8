// The user interface's languages: the choice of language, the English translation file, and the windows in
// English and in Chinese.

#include "ui/Translation.h"

#include "base/ConfigFile.h"
#include "sound/SoundNotifications.h"
#include "state/Flags.h"
#include "state/PermissionSet.h"
#include "state/ResultCodes.h"
#include "tests/ui/MainFormFixture.h"
#include "ui/AboutBox.h"
#include "ui/BanEntries.h"
#include "ui/CoreTexts.h"
#include "ui/MainForm.h"
#include "ui/MessageTexts.h"
#include "ui/NumberFormats.h"
#include "ui/PlayerInfoDialog.h"
#include "ui/QuickConnectDialog.h"
#include "ui/RateText.h"
#include "ui/ReconnectDialog.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QXmlStreamReader>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace qb {
namespace {

// Returns the running application so translators can be installed on it. The test program must
// already have made a QApplication, because the cast result is dereferenced without a check.
QApplication& App() {
    return *qobject_cast<QApplication*>(QCoreApplication::instance());
}

// \p{Han} matches any Han ideograph, so a single Chinese character anywhere counts as untranslated
// text. Latin letters, digits, punctuation and an empty string never match. The expression is
// static, so it is compiled once across the many calls in the window scans.
bool HasChinese(const QString& text) {
    static const QRegularExpression han(QStringLiteral("\\p{Han}"));
    return text.contains(han);
}

// Installs a language for one test and goes back to the source language after it.
class TLanguageScope {
public:
    // InstallTranslation gets the raw language string, so the same choosing rules as the command
    // line apply. The destructor goes back to "zh", under which the texts further down read as the
    // untranslated Chinese the code was written in.
    explicit TLanguageScope(const std::string& lang) { InstallTranslation(App(), lang); }
    ~TLanguageScope() { InstallTranslation(App(), "zh"); }
    // Copying is deleted so that no copy can reset the language a second time, or too early, when
    // it is destroyed.
    TLanguageScope(const TLanguageScope&) = delete;
    TLanguageScope& operator=(const TLanguageScope&) = delete;
};

// ---------------------------------------------------------------------------------------------
// Choosing the language

TEST(UiLanguage, command_line_wins_and_the_first_preferred_language_decides_otherwise) {
    using L = TUiLanguage;
    // Lang plays the command-line language and Preferred the ordered list of preferred languages;
    // Expected is what ChooseUiLanguage must return for the pair.
    struct Case {
        std::string Lang;
        std::vector<std::string> Preferred;
        L Expected;
    };
    // Only a tag whose language part is "en" chooses English from the command line, in any letter
    // case and with a region or encoding after "_", "-" or ".". "eng", "e", "C", "de" and "zh" all
    // choose Chinese even with English preferred. An empty command-line language leaves the choice
    // to the first preferred entry alone, so "de-DE" before "en" stays Chinese, and an empty list
    // is Chinese too.
    const Case cases[] = {
        {"en", {"zh-CN"}, L::English},
        {"en_US", {}, L::English},
        {"en-GB", {"zh-CN"}, L::English},
        {"EN", {}, L::English},
        {"en_US.UTF-8", {}, L::English},
        {"zh", {"en-US"}, L::Chinese},
        {"zh_CN", {"en-US"}, L::Chinese},
        {"C", {"en-US"}, L::Chinese},
        {"de", {"en-US"}, L::Chinese},
        {"eng", {}, L::Chinese},
        {"e", {}, L::Chinese},
        {"", {"en-US", "zh-CN"}, L::English},
        {"", {"en"}, L::English},
        {"", {"zh-CN", "en-US"}, L::Chinese},
        {"", {"de-DE", "en"}, L::Chinese},
        {"", {"C"}, L::Chinese},
        {"", {}, L::Chinese},
    };
    // The preferred list is joined with spaces only to name the case in a failure message.
    for (const Case& c : cases) {
        std::string preferred;
        for (const std::string& p : c.Preferred)
            preferred += p + " ";
        EXPECT_EQ(ChooseUiLanguage(c.Lang, c.Preferred), c.Expected) << "lang \"" << c.Lang << "\", " << preferred;
    }
}

// ---------------------------------------------------------------------------------------------
// The translation file

struct TTsMessage {
    // The context is the text of the last <name> element read before the message, since the reader
    // walks the file once, in order.
    QString Context;
    // Read with IncludeChildElements, so text nested inside the source element is kept as well.
    QString Source;
    QStringList Translations; // one, or one per plural form
    QString Type;             // "unfinished", "vanished", "obsolete" or empty
};

// Walks the XML in a single pass: each <name> sets the context for the messages after it, each
// <message> starts a new record, and <source> and <translation> fill the latest record. Sources or
// translations before the first message are ignored. If the file cannot be opened, the error is
// set and an empty list returned. On a parse error the messages read so far are returned with the
// error set, so callers must check the error first.
std::vector<TTsMessage> ReadTsFile(const QString& path, QString& error) {
    std::vector<TTsMessage> messages;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return messages;
    }
    QXmlStreamReader xml(&file);
    QString context;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        if (xml.name() == u"name") {
            context = xml.readElementText();
        } else if (xml.name() == u"message") {
            messages.push_back({context, {}, {}, {}});
        } else if (xml.name() == u"source" && !messages.empty()) {
            messages.back().Source = xml.readElementText(QXmlStreamReader::IncludeChildElements);
        } else if (xml.name() == u"translation" && !messages.empty()) {
            // The type attribute has to be taken now, while the reader still stands on the start
            // element; the loop below moves past it.
            messages.back().Type = xml.attributes().value(QStringLiteral("type")).toString();
            // A plural message holds its forms as children; a plain one holds its text directly.
            QString text;
            // Runs until the end element named "translation", because each <numerusform> inside
            // can also leave the reader on an end element of its own.
            while (xml.readNext() != QXmlStreamReader::EndElement || xml.name() != u"translation") {
                if (xml.isCharacters()) text += xml.text();
                if (xml.isStartElement() && xml.name() == u"numerusform")
                    messages.back().Translations << xml.readElementText();
                // After a parse error the inner loop stops; the outer loop then ends at atEnd and
                // the error is reported once both loops are done.
                if (xml.hasError()) break;
            }
            // A plain translation gets its gathered characters as its only form. An empty
            // <translation/> gives one empty string, which the test then flags as blank.
            if (messages.back().Translations.isEmpty()) messages.back().Translations << text;
        }
    }
    if (xml.hasError()) error = xml.errorString();
    return messages;
}

// The placeholders a text must keep in translation: %1 to %9, the plural count, the about box's %P %V %C.
QStringList Placeholders(const QString& text) {
    // Matches "%" followed by one of 1–9, n, P, V or C; "%10" yields "%1". Sorting makes the
    // comparison ignore order, so a translation may put "%2" before "%1", but it must keep the
    // same number of each. A source with "%1 and %1" needs two "%1" in the translation.
    static const QRegularExpression marker(QStringLiteral("%[1-9nPVC]"));
    QStringList found;
    for (const QRegularExpressionMatch& m : marker.globalMatch(text))
        found << m.captured();
    found.sort();
    return found;
}

// The accelerator markers: "&" before anything but another "&".
int Accelerators(const QString& text) {
    // Example: in "Save && &Quit", the "&&" pair is skipped as a literal ampersand and the "&"
    // before "Q" is counted, giving 1. A lone "&" as the very last character is not counted,
    // because the loop stops one character early.
    int count = 0;
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != u'&') continue;
        if (text[i + 1] == u'&') {
            ++i;
            continue;
        }
        ++count;
    }
    return count;
}

// QB_TS_FILE names the English translation file the test reads. An error or an empty result stops
// the test before the per-message checks, since those would otherwise pass on nothing.
TEST(EnglishTranslation, every_message_is_translated_with_its_placeholders_and_accelerator) {
    QString error;
    const std::vector<TTsMessage> messages = ReadTsFile(QStringLiteral(QB_TS_FILE), error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    ASSERT_FALSE(messages.empty());
    for (const TTsMessage& m : messages) {
        const std::string where = (m.Context + QStringLiteral(": ") + m.Source).toStdString();
        // Any type attribute at all fails, so every message must be marked finished and still in
        // use.
        EXPECT_TRUE(m.Type.isEmpty()) << m.Type.toStdString() << " " << where;
        for (const QString& translation : m.Translations) {
            EXPECT_FALSE(translation.trimmed().isEmpty()) << where;
            EXPECT_FALSE(HasChinese(translation)) << where;
            // Each plural form is checked on its own, so a placeholder such as "%n" in the source
            // must appear in every form.
            EXPECT_EQ(Placeholders(translation), Placeholders(m.Source)) << where;
            if (Accelerators(m.Source) > 0) {
                EXPECT_EQ(Accelerators(translation), 1) << where;
            }
            // A source without an accelerator may still gain one in translation, but never more
            // than one.
            EXPECT_LE(Accelerators(translation), 1) << where;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Texts outside the windows

TEST(EnglishTranslation, texts_of_the_core_and_the_helpers_follow_the_language) {
    {
        // Only codes for which the core has a text, between -3000 and 3000, are checked; codes
        // whose ResultText is empty are skipped.
        TLanguageScope english("en");
        for (std::int32_t code = -3000; code <= 3000; ++code) {
            if (ResultText(code).empty()) continue;
            const QString message = ResultMessage(code);
            EXPECT_FALSE(HasChinese(message)) << code << ": " << message.toStdString();
        }
        // The translated server-full message must keep the maker's web address as its very end.
        EXPECT_TRUE(
            ResultMessage(rcServerFull)
                .endsWith(QString::fromUtf8(MakerWebAddress.data(), static_cast<qsizetype>(MakerWebAddress.size()))));
        for (const TPermissionLabel& label : PermissionLabels())
            EXPECT_FALSE(HasChinese(PermissionCaption(label.Label))) << label.Number;
        for (const TPermissionGroup& group : PermissionGroups())
            EXPECT_FALSE(HasChinese(PermissionCaption(group.Caption))) << group.First;
        for (int event = 1; event <= SoundEventCount; ++event)
            EXPECT_FALSE(HasChinese(SoundEventCaption(event))) << event;
        // Both argument ids are translated first and then placed into the two-word pattern, giving
        // one English phrase.
        EXPECT_EQ(MessageText(TMessageId::TwoWords, {TMessageId::ServerLicenceFreeware, TMessageId::ServerKindPublic}),
                  QStringLiteral("Freeware public server"));
        // KeyErrorMessage turns the core's known Chinese key-file error into English and passes
        // any other text through unchanged.
        EXPECT_EQ(KeyErrorMessage("这不是一个自定义按键文件"), QStringLiteral("This is not a key bindings file."));
        EXPECT_EQ(KeyErrorMessage("Stream read error"), QStringLiteral("Stream read error"));
        EXPECT_EQ(PlayerPrivilegeList(ppServerAdmin | ppRegistered), "Server admin, Registered");
        EXPECT_EQ(ChannelPrivilegeList(0), "None");
        // The minutes carry a translated unit: "min" under English here, and the Chinese unit
        // below once no translation is installed.
        EXPECT_EQ(BanLineText({"10.0.0.1", 90, "spam"}), "10.0.0.1, 90 min, spam");
        EXPECT_EQ(AddedBanLineText("1.2.3.4"), "1.2.3.4, unlimited,");
        EXPECT_EQ(RateText("5"), "Invalid value");
        // The about box's notice line comes in through its placeholder.
        EXPECT_FALSE(HasChinese(ExpandAboutText(QStringLiteral("%C"))));
    }
    // Without a translation every core text is shown as the core wrote it.
    for (std::int32_t code = -3000; code <= 3000; ++code)
        EXPECT_EQ(ResultMessage(code), QString::fromStdString(ResultText(code))) << code;
    // Without a translation, the caption of a sound event is the core's raw event name.
    EXPECT_EQ(SoundEventCaption(1), QString::fromUtf8(SoundEventName(1).data()));
    EXPECT_EQ(BanLineText({"10.0.0.1", 90, "spam"}), "10.0.0.1, 90 分, spam");
}

// Every id from 0 up to Count is checked, so a newly added message id needs an English text or the
// test fails.
TEST(EnglishTranslation, every_message_log_text_of_the_presenter_follows_the_language) {
    {
        TLanguageScope english("en");
        for (int id = 0; id < static_cast<int>(TMessageId::Count); ++id)
            EXPECT_FALSE(HasChinese(MessageText(static_cast<TMessageId>(id)))) << id;
        EXPECT_EQ(
            MessageLineText({TMessageId::TextMessage, {TMessageId::TextKindPlayer, "bob", "hi"}, LineBlack, false, 0}),
            QStringLiteral("[Private message]  bob says: hi"));
    }
    // The arguments go in at once: a placeholder inside one is text.
    EXPECT_EQ(MessageLineText({TMessageId::PlayerKickedFromServer, {"%2", "boss", "%1"}, LineBlue, false, 0}),
              QStringLiteral("%2 被从服务器踢出去了，不信你去问 boss (%1)"));
    // With the fourth field true, the line shows the result message of the code in the last field
    // rather than the id's own pattern.
    EXPECT_EQ(MessageLineText({TMessageId::CommandRefused, {}, LineRed, true, rcWrongChannelPassword}),
              ResultMessage(rcWrongChannelPassword));
    // The sender colour is read with its low byte as red: 0x00336699 gives red 0x99, green 0x66
    // and blue 0x33.
    EXPECT_EQ(LineQColor(LineColorOfSender(0x00336699)), QColor(0x99, 0x66, 0x33));
}

// ---------------------------------------------------------------------------------------------
// The windows

TEST(EnglishTranslation, dialogs_show_english_texts_and_plural_forms) {
    // The scope covers the whole test, so every dialog below is built under English.
    TLanguageScope english("en");
    // Never saved: the dialog is not run.
    TConfigFile config(std::filesystem::temp_directory_path() / ("qb-translation-" + std::to_string(::getpid())));
    TfrmQuickConnect quick(config);
    EXPECT_EQ(quick.windowTitle(), QStringLiteral("Quick Connect"));
    EXPECT_EQ(quick.ConnectButton()->text(), QStringLiteral("&Connect"));

    // The countdown starts at 10 seconds; ticking it down to 1 reaches the singular form of the
    // same plural message.
    TfrmReconnect reconnect([] { return true; });
    EXPECT_EQ(reconnect.Text(),
              QStringLiteral("You have been disconnected from the server. Reconnecting in 10 seconds."));
    while (reconnect.Remaining() > 1)
        reconnect.Tick();
    EXPECT_EQ(reconnect.Text(),
              QStringLiteral("You have been disconnected from the server. Reconnecting in 1 second."));

    // The rows are found by their captions, which are translated where the dialog is built and where it is filled.
    TfrmShowConnectionInfo info([] { return false; }, {});
    // Only the nickname and privileges are set; the other rows show whatever ShowInfo makes of an
    // otherwise default record.
    TCbPlayerConnectionInfo record;
    record.Nickname = "alice";
    record.PlayerPrivileges = ppServerAdmin | ppRegistered;
    info.ShowInfo(record);
    EXPECT_EQ(info.ValueText(QStringLiteral("Nickname:")), QStringLiteral("alice"));
    EXPECT_EQ(info.ValueText(QStringLiteral("Server privileges:")), QStringLiteral("Server admin, Registered"));
    EXPECT_EQ(info.ValueText(QStringLiteral("Client IP:")), QStringLiteral("hidden"));
}

// Every text a window shows that does not come from a server or the user, with the class of what shows it.
struct TShownText {
    QString Where;
    QString Text;
};

// Gathers texts from the window and every widget below it, by kind. This covers window titles,
// button, label and line-edit texts, group and menu titles, browser text, tab, combo and list
// items, table header items, and column 0 of every tree item. Actions are gathered separately
// because they are not widgets. Empty texts are kept; HasChinese passes them.
std::vector<TShownText> ShownTexts(QWidget& window) {
    std::vector<TShownText> texts;
    QList<QWidget*> widgets = window.findChildren<QWidget*>();
    // findChildren returns only descendants, so the window itself is put first by hand.
    widgets.prepend(&window);
    for (QWidget* w : widgets) {
        auto add = [&](const QString& text) {
            // Where joins the widget's class name and object name, so a failure message points at
            // the widget.
            texts.push_back({QString::fromLatin1(w->metaObject()->className()) + u' ' + w->objectName(), text});
        };
        // Only widgets that are windows, such as the form and its dialogs, contribute a title.
        if (w->isWindow()) add(w->windowTitle());
        if (auto* b = qobject_cast<QAbstractButton*>(w)) add(b->text());
        if (auto* l = qobject_cast<QLabel*>(w)) add(l->text());
        if (auto* e = qobject_cast<QLineEdit*>(w)) add(e->text());
        if (auto* g = qobject_cast<QGroupBox*>(w)) add(g->title());
        if (auto* m = qobject_cast<QMenu*>(w)) add(m->title());
        if (auto* t = qobject_cast<QTextBrowser*>(w)) add(t->toPlainText());
        if (auto* tabs = qobject_cast<QTabWidget*>(w))
            for (int i = 0; i < tabs->count(); ++i)
                add(tabs->tabText(i));
        if (auto* box = qobject_cast<QComboBox*>(w))
            for (int i = 0; i < box->count(); ++i)
                add(box->itemText(i));
        if (auto* list = qobject_cast<QListWidget*>(w))
            for (int i = 0; i < list->count(); ++i)
                add(list->item(i)->text());
        if (auto* table = qobject_cast<QTableWidget*>(w))
            for (int i = 0; i < table->columnCount(); ++i)
                if (table->horizontalHeaderItem(i) != nullptr) add(table->horizontalHeaderItem(i)->text());
        if (auto* tree = qobject_cast<QTreeWidget*>(w))
            for (QTreeWidgetItemIterator it(tree); *it; ++it)
                add((*it)->text(0));
    }
    for (QAction* a : window.findChildren<QAction*>())
        texts.push_back({QStringLiteral("QAction"), a->text()});
    return texts;
}

class TranslatedMainFormTest : public testing::MainFormTest {};

// Each language builds a fresh form inside its own scope, so the texts are the ones set at
// construction under that language. ChooseUiLanguage with an empty preferred list decides which
// column is expected, so "C" expects the Chinese texts.
TEST_F(TranslatedMainFormTest, menus_and_status_follow_the_installed_language) {
    struct Case {
        const char* Name;
        std::function<QString(TMainForm&)> Text;
        const char* English;
        const char* Chinese;
    };
    const Case cases[] = {
        {"connection menu", [](TMainForm& f) { return f.Menus().Connection->title(); }, "&Connection", "连接(&T)"},
        {"channel menu", [](TMainForm& f) { return f.Menus().Channels->title(); }, "Cha&nnels", "频道(&C)"},
        {"player menu", [](TMainForm& f) { return f.Menus().Players->title(); }, "&Players", "用户(&P)"},
        {"self menu", [](TMainForm& f) { return f.Menus().Self->title(); }, "&Self", "本机(&S)"},
        {"settings menu", [](TMainForm& f) { return f.Menus().Settings->title(); }, "S&ettings", "设置(&E)"},
        {"help menu", [](TMainForm& f) { return f.Menus().Help->title(); }, "&Help", "帮助(&H)"},
        {"connect", [](TMainForm& f) { return f.Actions().Action(TActionId::Connect)->text(); }, "C&onnect...",
         "常用连接(&N)"},
        {"disconnect", [](TMainForm& f) { return f.Actions().Action(TActionId::Disconnect)->text(); }, "&Disconnect",
         "断开连接(&D)"},
        {"kick", [](TMainForm& f) { return f.Actions().Action(TActionId::PlayerKick)->text(); }, "&Kick from Server",
         "踢出用户(&K)"},
        {"mute", [](TMainForm& f) { return f.Actions().Action(TActionId::InputMuted)->text(); }, "&Mute Microphone",
         "麦克风静音(&M)"},
        {"record", [](TMainForm& f) { return f.Actions().Action(TActionId::StartRecording)->text(); },
         "&Start Recording...", "开始录音(&S)"},
        {"status", [](TMainForm& f) { return f.StatusText(0); }, "Disconnected", "已断开"},
        {"title", [](TMainForm& f) { return f.windowTitle(); }, "Quillback 2", "Quillback 2"},
    };
    // The form is declared after the scope, so it is destroyed before the scope puts "zh" back for
    // the next pass.
    for (const std::string lang : {"en", "zh_CN", "en_US", "C"}) {
        const bool english = ChooseUiLanguage(lang, {}) == TUiLanguage::English;
        TLanguageScope scope(lang);
        auto form = MakeForm();
        for (const Case& c : cases)
            EXPECT_EQ(c.Text(*form), QString::fromUtf8(english ? c.English : c.Chinese)) << lang << " " << c.Name;
    }
}

// CreateDialogs and AboutBox make the dialogs; ShownTexts reaches them only as descendants of the
// form.
TEST_F(TranslatedMainFormTest, no_chinese_is_left_in_any_window_in_english) {
    TLanguageScope english("en");
    auto form = MakeForm();
    ASSERT_TRUE(form->CreateDialogs());
    form->AboutBox();
    const std::vector<TShownText> texts = ShownTexts(*form);
    // The lower bound guards against a scan that finds too little to check, which would pass the
    // Chinese check with nothing to look at.
    EXPECT_GT(texts.size(), 300U); // the dialogs were all there to be looked at
    for (const TShownText& shown : texts)
        EXPECT_FALSE(HasChinese(shown.Text)) << shown.Where.toStdString() << ": " << shown.Text.toStdString();
}

TEST_F(TranslatedMainFormTest, message_box_and_message_log_speak_english) {
    // The blacklist check answers true for every address, so the connect attempt below is refused.
    // The hook is set before the form is made.
    Environment = [](TMainFormEnvironment& env) { env.IsBlacklisted = [](const std::string&) { return true; }; };
    TLanguageScope english("en");
    auto form = MakeForm();
    form->ConnectInfo.Address = ServerAddress();
    EXPECT_FALSE(form->ConnectToServer(false));
    // Exactly one error text is expected from the refused connect, and it must be the English
    // blacklist notice.
    ASSERT_EQ(Errors.size(), 1);
    EXPECT_TRUE(Errors.front().startsWith(QStringLiteral("This server is on the official blacklist")))
        << Errors.front().toStdString();
    EXPECT_TRUE(Errors.front().contains(QStringLiteral("https://quillback.example.org/blacklist/")));
    // The message log must show both the connect line and the blacklist line in English, with the
    // maker's web address at the end of the latter.
    const QString log = form->MessageLog()->toPlainText();
    EXPECT_TRUE(log.contains(QStringLiteral("Connecting to ") + QString::fromStdString(ServerAddress())))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("The server is on the official blacklist (banned). For details, visit ") +
                             QString::fromUtf8(MakerWebAddress.data(), static_cast<qsizetype>(MakerWebAddress.size()))))
        << log.toStdString();
    EXPECT_FALSE(HasChinese(log)) << log.toStdString();
}

} // namespace
} // namespace qb
