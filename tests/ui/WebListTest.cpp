// The server-list filter (its stored section and its dialog) and the connect dialog's web list page, the page
// against the in-process directory stand-in on loopback.

#include "directory/Countries.h"
#include "platform/UniqueFd.h"
#include "server/DirectoryServer.h"
#include "settings/WeblistFilterSection.h"
#include "tests/support/TcpLoopback.h"
#include "ui/ConnectDialog.h"
#include "ui/ServerListFilterDialog.h"
#include "ui/WebListPage.h"

#include <QAction>
#include <QButtonGroup>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace qb {
namespace {

using namespace std::chrono_literals;

// The longest wait, in milliseconds, for a fetch to finish; qWaitFor returns false once it has
// passed.
constexpr int WaitMs = 8000;

// A config file in a fresh folder per test.
class ConfigFixture : public ::testing::Test {
protected:
    // The folder name joins the process id and the test name, so no two tests share a config file.
    // A leftover folder of the same name is removed first so each test starts empty.
    void SetUp() override {
        FDir =
            std::filesystem::temp_directory_path() / ("qb_weblist_" + std::to_string(::getpid()) + "_" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(FDir);
        std::filesystem::create_directories(FDir);
        FConfig = std::make_unique<TConfigFile>(FDir / "Quillback.Conf");
    }
    // The config object is released before its folder is deleted.
    void TearDown() override {
        FConfig.reset();
        std::filesystem::remove_all(FDir);
    }
    // Replaces the section's whole body: the size is cut to zero and the position rewound before
    // writing, so a shorter body leaves none of the old bytes behind. The section is created if it
    // is missing.
    void PutFilterBytes(const std::vector<std::uint8_t>& body) {
        TMemoryStream* section = FConfig->GetSection(sections::WeblistFilter, true);
        section->SetSize(0);
        section->SetPosition(0);
        section->Write(body.data(), body.size());
    }

    std::filesystem::path FDir;
    std::unique_ptr<TConfigFile> FConfig;
};

// Every field is set away from its default so a round trip shows each one moved. 9999 is the
// highest AtMost that loading keeps, and 4428 is the code the dialog labels Germany.
TWeblistFilterSection FullSection() {
    TWeblistFilterSection section;
    section.TypeFilter = wtfDedicated;
    section.PasswordFilter = wpfWithoutPassword;
    section.NameFilter = wnfStartsWith;
    section.ContainsText = "tea";
    section.StartsText = "lobby";
    section.PlayerFilter = wplAtMost;
    section.AtLeast = 7;
    section.AtMost = 9999;
    section.Country = 4428;
    return section;
}

// ---------------------------------------------------------------------------------------------
// The stored filter

using WeblistFilterSectionTest = ConfigFixture;

// The dialog is given the full state first, so the test proves that LoadSaved with no section
// resets it to defaults rather than leaving the earlier state in place.
TEST_F(WeblistFilterSectionTest, MissingSectionLeavesTheDialogAtItsDefaults) {
    EXPECT_FALSE(LoadWeblistFilter(*FConfig));
    TfrmServerListFilter dialog(*FConfig);
    dialog.SetState(FullSection());
    EXPECT_FALSE(dialog.LoadSaved());

    const TWeblistFilterSection state = dialog.State();
    EXPECT_EQ(state, TWeblistFilterSection{});
    EXPECT_EQ(state.AtLeast, 1);
    EXPECT_EQ(state.AtMost, 1);
    EXPECT_EQ(dialog.TypeGroup()->checkedId(), 0);
    EXPECT_EQ(dialog.PlayerGroup()->checkedId(), 0);
    EXPECT_EQ(dialog.NameGroup()->checkedId(), 0);
    // With country 0 the label shows the all-countries text.
    EXPECT_EQ(dialog.CountryLabel()->text(), QStringLiteral("显示所有"));
    EXPECT_EQ(dialog.FilterRecord(), TWeblistFilter{});
}

// The body is 60 bytes of little-endian 32-bit fields: type at 0, password at 4, name mode at 8,
// and two 16-byte texts with a leading length byte at 12 and 28. After those come player mode at
// 44, at least at 48, at most at 52 and country at 56. 9999 is 0x270F, so its low bytes read 0x0F
// and 0x27.
TEST_F(WeblistFilterSectionTest, RoundTripsFieldByFieldThroughTheFile) {
    const TWeblistFilterSection stored = FullSection();
    StoreWeblistFilter(*FConfig, stored);
    const std::vector<std::uint8_t> body = FormatWeblistFilterSection(stored);
    ASSERT_EQ(body.size(), 60u);
    EXPECT_EQ(body[0], wtfDedicated);
    EXPECT_EQ(body[4], wpfWithoutPassword);
    EXPECT_EQ(body[8], wnfStartsWith);
    EXPECT_EQ(body[12], 3); // "tea"
    EXPECT_EQ(body[13], 't');
    EXPECT_EQ(body[28], 5); // "lobby"
    EXPECT_EQ(body[29], 'l');
    EXPECT_EQ(body[44], wplAtMost);
    EXPECT_EQ(body[48], 7);
    EXPECT_EQ(body[52] | body[53] << 8, 9999);
    EXPECT_EQ(body[56] | body[57] << 8, 4428);

    // The section is saved and the file read into a second config, so the values must survive the
    // disk and not just the in-memory section.
    FConfig->Save();
    TConfigFile reloaded(FConfig->FileName());
    EXPECT_EQ(LoadWeblistFilter(reloaded), stored);

    TfrmServerListFilter dialog(reloaded);
    EXPECT_TRUE(dialog.LoadSaved());
    EXPECT_EQ(dialog.State(), stored);
    EXPECT_EQ(dialog.CountryLabel()->text(), QStringLiteral("Germany"));
    EXPECT_EQ(dialog.StartsEdit()->text(), QStringLiteral("lobby"));
    EXPECT_EQ(dialog.ContainsEdit()->text(), QStringLiteral("tea"));
}

// Each case starts from the full section, overwrites one field and loads again. Modes or countries
// out of range fall back to 0, AtLeast below 1 becomes 1, and AtMost above 9999 becomes 9999. A
// country of 70000 does not fit in 16 bits and becomes 0 rather than wrapping.
TEST_F(WeblistFilterSectionTest, DamagedValuesAreBroughtIntoRange) {
    struct Case {
        const char* what;
        std::size_t offset;
        std::int32_t value;
        // A pointer to member lets one loop check a different field for each case.
        std::int32_t TWeblistFilterSection::*field;
        std::int32_t expected;
    } cases[] = {
        {"type above range", 0, 3, &TWeblistFilterSection::TypeFilter, 0},
        {"password negative", 4, -1, &TWeblistFilterSection::PasswordFilter, 0},
        {"name mode above range", 8, 9, &TWeblistFilterSection::NameFilter, 0},
        {"player mode above range", 44, 5, &TWeblistFilterSection::PlayerFilter, 0},
        {"at-least zero", 48, 0, &TWeblistFilterSection::AtLeast, 1},
        {"at-most too large", 52, 100000, &TWeblistFilterSection::AtMost, 9999},
        {"country negative", 56, -4, &TWeblistFilterSection::Country, 0},
        {"country beyond 16 bits", 56, 70000, &TWeblistFilterSection::Country, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> body = FormatWeblistFilterSection(FullSection());
        StoreLE<std::int32_t>(body, c.offset, c.value);
        PutFilterBytes(body);
        const auto loaded = LoadWeblistFilter(*FConfig);
        ASSERT_TRUE(loaded) << c.what;
        EXPECT_EQ((*loaded).*c.field, c.expected) << c.what;
        TfrmServerListFilter dialog(*FConfig);
        EXPECT_TRUE(dialog.LoadSaved()) << c.what; // shows it without indexing a missing button
        EXPECT_EQ(dialog.State(), *loaded) << c.what;
    }
    // A length byte beyond 15 reads no further than the field and the text ends at its padding; a body shorter
    // than 60 bytes counts as missing.
    std::vector<std::uint8_t> body = FormatWeblistFilterSection(FullSection());
    // StartsText, at 28, must still read "lobby", which shows that the oversized length did not
    // spill into the next field.
    body[12] = 200;
    PutFilterBytes(body);
    EXPECT_EQ(LoadWeblistFilter(*FConfig)->ContainsText, "tea");
    EXPECT_EQ(LoadWeblistFilter(*FConfig)->StartsText, "lobby");
    // 59 bytes is one short of the full body.
    body.resize(59);
    PutFilterBytes(body);
    EXPECT_FALSE(LoadWeblistFilter(*FConfig));
}

// PlayerCount carries AtLeast (7) or AtMost (9999) only in those two modes and is 0 for all, empty
// and full. NameText is ContainsText for contains, StartsText for starts-with and empty for all.
// Country, password and type pass through unchanged.
TEST(WeblistFilterRecordTest, TakesTheValueOfTheChosenModeOnly) {
    struct Case {
        std::int32_t player, name;
        std::uint16_t count;
        std::string text;
    } cases[] = {
        {wplAll, wnfAll, 0, ""},       {wplEmpty, wnfContains, 0, "tea"}, {wplAtLeast, wnfStartsWith, 7, "lobby"},
        {wplAtMost, wnfAll, 9999, ""}, {wplFull, wnfContains, 0, "tea"},
    };
    for (const Case& c : cases) {
        TWeblistFilterSection section = FullSection();
        section.PlayerFilter = c.player;
        section.NameFilter = c.name;
        const TWeblistFilter record = WeblistFilterRecord(section);
        EXPECT_EQ(record.Country, 4428);
        EXPECT_EQ(record.PasswordFilter, wpfWithoutPassword);
        EXPECT_EQ(record.TypeFilter, wtfDedicated);
        EXPECT_EQ(record.PlayerFilter, c.player);
        EXPECT_EQ(record.PlayerCount, c.count) << c.player;
        EXPECT_EQ(record.NameFilter, c.name);
        EXPECT_EQ(record.NameText, c.text) << c.name;
    }
}

// ---------------------------------------------------------------------------------------------
// The filter dialog

using ServerListFilterDialogTest = ConfigFixture;

// Searches only the menu's own actions and returns the first one with that exact text, or null;
// submenus are entered one level at a time.
QAction* FindAction(QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions())
        if (action->text() == text) return action;
    return nullptr;
}

// Every code the menu's items choose, submenus included.
void CollectCodes(QMenu* menu, std::multiset<int>& codes) {
    for (QAction* action : menu->actions()) {
        if (action->menu() != nullptr)
            CollectCodes(action->menu(), codes);
        else if (!action->isSeparator())
            codes.insert(action->data().toInt());
    }
}

// Comparing multisets demands every country code exactly once, plus 0 for the all-countries item
// at the top. A duplicate or a missing country fails. Each continent and region menu begins with
// an item for the whole area, as 4000 and 4400 show.
TEST_F(ServerListFilterDialogTest, CountryMenuOffersEveryCodeOnceUnderItsContinentAndRegion) {
    TfrmServerListFilter dialog(*FConfig);
    QMenu* menu = dialog.CountryMenu();
    ASSERT_FALSE(menu->actions().isEmpty());
    EXPECT_EQ(menu->actions().front()->text(), QStringLiteral(" 显示所有 "));

    std::vector<QString> continents;
    for (QAction* action : menu->actions())
        if (action->menu() != nullptr) continents.push_back(action->text());
    EXPECT_EQ(continents, (std::vector<QString>{"Africa", "Americas", "Asia", "Europe", "Oceania", "Antartica"}));

    std::multiset<int> codes;
    CollectCodes(menu, codes);
    std::multiset<int> expected{0};
    for (const TCountry& country : CountryTable())
        expected.insert(country.Code);
    EXPECT_EQ(codes, expected);

    QMenu* europe = FindAction(menu, "Europe")->menu();
    EXPECT_EQ(europe->actions().front()->data().toInt(), 4000); // the whole continent first
    QMenu* western = FindAction(europe, "Western Europe")->menu();
    ASSERT_NE(western, nullptr);
    EXPECT_EQ(western->actions().front()->data().toInt(), 4400); // the whole region first
    EXPECT_EQ(FindAction(western, "Germany")->data().toInt(), 4428);
    // Asia's submenu holds the whole-continent item, a separator and four region menus.
    EXPECT_EQ(FindAction(menu, "Asia")->menu()->actions().size(), 2 + 4); // whole, separator, four regions
}

// Triggering an item sets the dialog's code, its label and the record's country. Byte 2 of the
// built request is 1 for any country filter and 0 when all countries are shown.
TEST_F(ServerListFilterDialogTest, ChoosingFromTheCountryMenuSetsCodeLabelAndRequest) {
    TfrmServerListFilter dialog(*FConfig);
    QMenu* europe = FindAction(dialog.CountryMenu(), "Europe")->menu();
    struct Case {
        QAction* item;
        int code;
        QString label;
    } cases[] = {
        {FindAction(FindAction(europe, "Western Europe")->menu(), "Germany"), 4428, "Germany"},
        {europe->actions().front(), 4000, "Europe"},
        {FindAction(europe, "Northern Europe")->menu()->actions().front(), 4200, "Northern Europe"},
        {dialog.CountryMenu()->actions().front(), 0, "显示所有"},
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.item, nullptr) << c.code;
        c.item->trigger();
        EXPECT_EQ(dialog.Country(), c.code);
        EXPECT_EQ(dialog.CountryLabel()->text(), c.label);
        EXPECT_EQ(dialog.FilterRecord().Country, c.code);
        EXPECT_EQ(BuildWeblistRequest(dialog.FilterRecord())[2], c.code == 0 ? 0 : 1) << c.code;
    }
}

TEST_F(ServerListFilterDialogTest, SpinBoxesAndTextBoxesSelectTheirOption) {
    TfrmServerListFilter dialog(*FConfig);
    dialog.show();

    // Changing a spin box checks its own player option, so the group follows the last spin box
    // touched.
    dialog.AtMostSpin()->setValue(40);
    EXPECT_EQ(dialog.PlayerGroup()->checkedId(), wplAtMost);
    EXPECT_EQ(dialog.FilterRecord().PlayerFilter, wplAtMost);
    EXPECT_EQ(dialog.FilterRecord().PlayerCount, 40);
    dialog.AtLeastSpin()->setValue(12);
    EXPECT_EQ(dialog.PlayerGroup()->checkedId(), wplAtLeast);
    EXPECT_EQ(dialog.FilterRecord().PlayerCount, 12);

    QTest::keyClicks(dialog.StartsEdit(), "Tea");
    EXPECT_EQ(dialog.NameGroup()->checkedId(), wnfStartsWith);
    EXPECT_EQ(dialog.FilterRecord().NameText, "Tea");

    // The name filter keeps 15 characters, the length a text field of the stored section can hold.
    QTest::keyClicks(dialog.ContainsEdit(), "abcdefghijklmnopqrst"); // 20 typed, 15 kept
    EXPECT_EQ(dialog.NameGroup()->checkedId(), wnfContains);
    const TWeblistFilter record = dialog.FilterRecord();
    EXPECT_EQ(record.NameFilter, wnfContains);
    EXPECT_EQ(record.NameText, "abcdefghijklmno");
    EXPECT_EQ(BuildWeblistRequest(record)[0], 26);
}

// Execute runs the dialog modally, and the zero-delay timer acts on it once its event loop is
// running. The centring callback must have run once for the first Execute.
TEST_F(ServerListFilterDialogTest, OkSavesAndCancelRestoresTheSavedFilter) {
    int centred = 0;
    TfrmServerListFilter dialog(*FConfig, [&](QWidget*) { ++centred; });
    QTimer::singleShot(0, &dialog, [&] {
        dialog.PasswordGroup()->button(wpfWithPassword)->click();
        dialog.ChooseCountry(3119);
        dialog.OkButton()->click();
    });
    EXPECT_TRUE(dialog.Execute());
    EXPECT_EQ(centred, 1);
    const auto saved = LoadWeblistFilter(*FConfig);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->PasswordFilter, wpfWithPassword);
    EXPECT_EQ(saved->Country, 3119);

    // After the first OK, the label already reads China for 3119, before anything is changed.
    QTimer::singleShot(0, &dialog, [&] {
        EXPECT_EQ(dialog.CountryLabel()->text(), QStringLiteral("China"));
        dialog.TypeGroup()->button(wtfPublic)->click();
        dialog.ChooseCountry(0);
        dialog.CancelButton()->click();
    });
    // Cancel must undo the type and country changed inside the dialog and leave the saved filter
    // in the file untouched.
    EXPECT_FALSE(dialog.Execute());
    EXPECT_EQ(dialog.State(), *saved);
    EXPECT_EQ(LoadWeblistFilter(*FConfig), saved);
    EXPECT_EQ(dialog.CountryLabel()->text(), QStringLiteral("China"));
}

// ---------------------------------------------------------------------------------------------
// The web list page

server::TDirectoryServers SampleServers() {
    // Each line gives an address with an optional port, a country code, players/maximum, kind
    // words and the name. The grid shows a missing port as 8767, and a code with no country as
    // Unknown.
    std::string error;
    auto servers = server::ParseDirectoryServers("127.0.0.1:8767   4428  0/64   dedicated          Local Lobby\n"
                                                 "192.0.2.10       4259  12/32  public             Tea Room\n"
                                                 "192.0.2.11:9000  3119  3/16   dedicated,password 语音大厅\n"
                                                 "192.0.2.13:9002  4426  8/8    password           lobby two\n"
                                                 "192.0.2.14:9003  9999  1/10   public             -=*=-\n",
                                                 error);
    // A parse error fails the test but still returns an empty list, so setup can go on.
    EXPECT_TRUE(servers) << error;
    return servers.value_or(server::TDirectoryServers{});
}

class WebListPageTest : public ConfigFixture {
protected:
    // Port 0 lets the system choose a free port, which is read back through Port() when the page
    // is pointed at the server. A default filter is stored, so a first fetch has no reason to ask
    // for one.
    void SetUp() override {
        ConfigFixture::SetUp();
        server::TDirectoryServerOptions options;
        options.ListenPort = 0;
        options.PeerTimeout = 2s;
        FServer = std::make_unique<server::TDirectoryServer>(SampleServers(), options);
        FServer->Start();
        StoreWeblistFilter(*FConfig, {});
        MakeDialog();
    }
    void TearDown() override {
        // The dialog goes first, since it owns the page that talks to the server; then the server,
        // then the config folder.
        FDialog.reset();
        FServer.reset();
        ConfigFixture::TearDown();
    }
    // The page is created with new and handed to the dialog, which owns it; its nickname callback
    // always gives "Guest". The info box and the password prompt are replaced by recorders, and
    // the prompt answers with FAnswer, where nullopt acts as a cancelled prompt.
    void MakeDialog() {
        FDialog.reset();
        FDialog = std::make_unique<TfrmConnect>(*FConfig);
        FPage = new TWebListPage(*FDialog, *FConfig, [] { return std::string("Guest"); });
        FDialog->SetWebListPage(FPage);
        FPage->SetDirectoryEndpoint({"127.0.0.1", FServer->Port()});
        FPage->SetInfoBox([this](const QString& text) { FInfoTexts.push_back(text); });
        FPage->SetAskText([this](const QString& title, const QString& prompt) {
            FAsked.push_back(title + "|" + prompt);
            return FAnswer;
        });
    }
    // Starts a fetch and waits for it to end; returns false if it is still running after WaitMs.
    bool Fetch() {
        FPage->UpdateList();
        return QTest::qWaitFor([this] { return !FPage->Fetching(); }, WaitMs);
    }
    // Reads one column across all rows; an empty cell gives an empty string, which is what the
    // single empty row shows.
    std::vector<QString> Column(int kind) const {
        std::vector<QString> texts;
        for (int row = 0; row < FPage->Grid()->rowCount(); ++row) {
            QTableWidgetItem* item = FPage->Grid()->item(row, kind);
            texts.push_back(item != nullptr ? item->text() : QString());
        }
        return texts;
    }
    // Selects every row whose name matches; the sample names are unique, so that is one row.
    void SelectName(const QString& name) {
        const std::vector<QString> names = Column(wcName);
        for (std::size_t row = 0; row < names.size(); ++row)
            if (names[row] == name) FPage->Grid()->selectRow(static_cast<int>(row));
    }

    std::unique_ptr<server::TDirectoryServer> FServer;
    std::unique_ptr<TfrmConnect> FDialog;
    TWebListPage* FPage = nullptr; // owned by the dialog
    std::vector<QString> FInfoTexts;
    std::vector<QString> FAsked;
    std::optional<QString> FAnswer;
};

// What connecting from the list makes of an entry.
TConnectInfo ListRecord(const std::string& address, const std::string& password) {
    TConnectInfo info;
    info.Label = "Serverlist";
    info.Address = address;
    info.Nickname = "Guest";
    info.Password = password;
    info.Anonymous = true;
    info.ServerMayAssignNickname = true;
    info.AutoReconnect = true;
    return info;
}

// "lobby two" before "Local Lobby" shows that letter case is ignored in the name sort.
const std::vector<QString> SortedNames{"lobby two", "Local Lobby", "Tea Room", "-=*=-", "语音大厅"};

// Before any fetch the grid has one empty row and Connect is off. While fetching, Update is off
// and a 100 ms timer polls the fetch. Afterwards the timer stops, the first row is selected and
// Connect is on again.
TEST_F(WebListPageTest, UpdateFillsTheGridSortedAndReportsTheCount) {
    EXPECT_EQ(FPage->Grid()->rowCount(), 1); // one empty row before any list
    EXPECT_FALSE(FPage->ConnectButton()->isEnabled());

    FPage->UpdateList();
    EXPECT_TRUE(FPage->Fetching());
    EXPECT_FALSE(FPage->UpdateButton()->isEnabled());
    EXPECT_TRUE(FPage->PollTimer()->isActive());
    EXPECT_EQ(FPage->PollTimer()->interval(), 100);
    EXPECT_EQ(FPage->StatusText()->text(), QStringLiteral("从 web 获取服务器列表"));
    ASSERT_TRUE(QTest::qWaitFor([this] { return !FPage->Fetching(); }, WaitMs));

    EXPECT_EQ(Column(wcName), SortedNames);
    EXPECT_EQ(Column(wcType), (std::vector<QString>{"公共", "专用", "公共", "公共", "专用"}));
    EXPECT_EQ(Column(wcPassword), (std::vector<QString>{"Yes", "No", "No", "No", "Yes"}));
    EXPECT_EQ(Column(wcCountry), (std::vector<QString>{"France", "Germany", "United Kingdom", "Unknown", "China"}));
    EXPECT_EQ(Column(wcAddress)[2], QStringLiteral("192.0.2.10:8767"));
    EXPECT_EQ(FPage->StatusText()->text(), QStringLiteral("完成 (5 个服务器)"));
    EXPECT_TRUE(FPage->UpdateButton()->isEnabled());
    EXPECT_FALSE(FPage->PollTimer()->isActive());
    ASSERT_NE(FPage->SelectedEntry(), nullptr);
    EXPECT_EQ(FPage->SelectedEntry()->Name(), "lobby two");
    EXPECT_TRUE(FPage->ConnectButton()->isEnabled());
    EXPECT_TRUE(FInfoTexts.empty()); // a filter was saved

    // The filter dialog's state is what the next fetch sends.
    TWeblistFilterSection onlyPassworded;
    onlyPassworded.PasswordFilter = wpfWithPassword;
    FPage->FilterDialog()->SetState(onlyPassworded);
    ASSERT_TRUE(Fetch());
    EXPECT_EQ(Column(wcName), (std::vector<QString>{"lobby two", "语音大厅"}));

    // An empty answer leaves one empty row and nothing to connect to.
    onlyPassworded.Country = 5000;
    FPage->FilterDialog()->SetState(onlyPassworded);
    ASSERT_TRUE(Fetch());
    EXPECT_EQ(FPage->Grid()->rowCount(), 1);
    EXPECT_EQ(FPage->StatusText()->text(), QStringLiteral("完成 (0 个服务器)"));
    EXPECT_EQ(FPage->SelectedEntry(), nullptr);
    EXPECT_FALSE(FPage->ConnectButton()->isEnabled());
}

// A zero-size section is too short to load, so the first fetch shows the info box once. The box
// then sets dedicated in the filter dialog and presses OK, and the fetch runs with that filter,
// leaving the two dedicated servers.
TEST_F(WebListPageTest, FirstFetchWithoutSavedFilterAsksForOneOnce) {
    FConfig->GetSection(sections::WeblistFilter, true)->SetSize(0); // too short: as if never saved
    MakeDialog();
    FPage->SetInfoBox([this](const QString& text) {
        FInfoTexts.push_back(text);
        QTimer::singleShot(0, FPage->FilterDialog(), [this] {
            FPage->FilterDialog()->TypeGroup()->button(wtfDedicated)->click();
            FPage->FilterDialog()->OkButton()->click();
        });
    });
    ASSERT_TRUE(Fetch());
    EXPECT_EQ(FInfoTexts, (std::vector<QString>{"你还没有设置服务器过滤项，现在就设置"}));
    EXPECT_EQ(Column(wcName), (std::vector<QString>{"Local Lobby", "语音大厅"}));
    ASSERT_TRUE(LoadWeblistFilter(*FConfig));
    EXPECT_EQ(LoadWeblistFilter(*FConfig)->TypeFilter, wtfDedicated);

    // The second fetch finds the saved filter and asks nothing more.
    ASSERT_TRUE(Fetch());
    EXPECT_EQ(FInfoTexts.size(), 1u);
}

// Cancel in the filter dialog starts no fetch; OK starts one at once with the new filter.
TEST_F(WebListPageTest, ChangingTheFilterUpdatesOnOkOnly) {
    ASSERT_TRUE(Fetch());
    QTimer::singleShot(0, FPage->FilterDialog(), [this] {
        FPage->FilterDialog()->PasswordGroup()->button(wpfWithPassword)->click();
        FPage->FilterDialog()->CancelButton()->click();
    });
    FPage->FilterButton()->click();
    EXPECT_FALSE(FPage->Fetching());

    QTimer::singleShot(0, FPage->FilterDialog(), [this] {
        FPage->FilterDialog()->PasswordGroup()->button(wpfWithPassword)->click();
        FPage->FilterDialog()->OkButton()->click();
    });
    FPage->FilterButton()->click();
    EXPECT_TRUE(FPage->Fetching());
    ASSERT_TRUE(QTest::qWaitFor([this] { return !FPage->Fetching(); }, WaitMs));
    EXPECT_EQ(Column(wcName), (std::vector<QString>{"lobby two", "语音大厅"}));
}

// With nothing listening, the fetch still ends, with an error status. The grid and the page's list
// keep the five servers from before.
TEST_F(WebListPageTest, FailingDirectoryReportsAnErrorAndKeepsTheOldList) {
    ASSERT_TRUE(Fetch());
    ASSERT_EQ(Column(wcName), SortedNames);
    FServer.reset(); // nothing listens there any more

    ASSERT_TRUE(Fetch());
    EXPECT_EQ(FPage->StatusText()->text(), QStringLiteral("得到的列表错误"));
    EXPECT_EQ(Column(wcName), SortedNames);
    EXPECT_EQ(FPage->List().Count(), 5u);
    EXPECT_TRUE(FPage->UpdateButton()->isEnabled());
}

// The page fetches on its first showing, so the first case waits for five entries; the second uses
// the list already there. A server with a password asks for one and uses the answer, while one
// without asks nothing and connects with an empty password. The port 8767 is added where the list
// gave none.
TEST_F(WebListPageTest, FirstShowFetchesAndConnectBuildsTheRecord) {
    struct Case {
        QString name;
        std::optional<QString> answer;
        TConnectInfo expected;
        std::vector<QString> asked;
    } cases[] = {
        {"语音大厅", QString("secret"), ListRecord("192.0.2.11:9000", "secret"), {"需要密码|输入密码"}},
        {"Tea Room", std::nullopt, ListRecord("192.0.2.10:8767", ""), {}},
    };
    bool first = true;
    for (const Case& c : cases) {
        FAsked.clear();
        FAnswer = c.answer;
        QTimer::singleShot(0, FDialog.get(), [&] {
            FDialog->Pages()->setCurrentIndex(1);
            if (first) { // the first showing of the page fetches by itself
                EXPECT_TRUE(QTest::qWaitFor([&] { return FPage->List().Count() == 5 && !FPage->Fetching(); }, WaitMs));
            }
            SelectName(c.name);
            FPage->ConnectButton()->click();
            if (FDialog->isVisible()) FDialog->reject(); // a failed connect must not hang the test
        });
        TConnectInfo out;
        ASSERT_TRUE(FDialog->Execute(out)) << c.name.toStdString();
        EXPECT_EQ(out, c.expected) << c.name.toStdString();
        EXPECT_EQ(FAsked, c.asked);
        first = false;
    }
}

// With the prompt answered by nullopt, the dialog stays visible; Cancel then makes Execute return
// false and leaves the out record as it was.
TEST_F(WebListPageTest, CancellingThePasswordPromptKeepsTheDialogOpen) {
    ASSERT_TRUE(Fetch());
    FAnswer = std::nullopt;
    bool stillOpen = false;
    QTimer::singleShot(0, FDialog.get(), [&] {
        FDialog->Pages()->setCurrentIndex(1);
        SelectName("lobby two");
        FPage->ConnectButton()->click();
        stillOpen = FDialog->isVisible();
        FDialog->CancelButton()->click();
    });
    TConnectInfo out;
    out.Label = "untouched";
    EXPECT_FALSE(FDialog->Execute(out));
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(FAsked, (std::vector<QString>{"需要密码|输入密码"}));
    EXPECT_EQ(out.Label, "untouched");
}

// "zz last" is added first, so the new bookmark's position at index 0 shows the bookmark list is
// sorted. Copying switches to the first page and selects the new bookmark. It takes the server
// name as its label and keeps address, nickname and anonymous, but not the other fields a list
// connection sets.
TEST_F(WebListPageTest, CopyToBookmarksAddsAndSelectsTheBookmark) {
    TConnectInfo last;
    last.Label = "zz last";
    FDialog->AddBookmarkAndSelect(last);
    ASSERT_TRUE(Fetch());
    FDialog->Pages()->setCurrentIndex(1);
    SelectName("Tea Room");
    FPage->CopyButton()->click();

    EXPECT_EQ(FDialog->Pages()->currentIndex(), 0);
    QTreeWidgetItem* node = FDialog->SelectedNode();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(FDialog->RootNode()->indexOfChild(node), 0); // sorted before "zz last"
    EXPECT_EQ(node->text(0), QStringLiteral("Tea Room"));
    TConnectInfo expected;
    expected.Label = "Tea Room";
    expected.Address = "192.0.2.10:8767";
    expected.Nickname = "Guest";
    expected.Anonymous = true;
    ASSERT_NE(FDialog->BookmarkOf(node), nullptr);
    EXPECT_EQ(*FDialog->BookmarkOf(node), expected);
}

// Moving the players column to the front sorts the grid by player count, so the 0/64 server comes
// first. The counts are right-aligned in four characters on each side of the slash. The dialog
// stores the visual order as column kinds along with the widths, 123 being the width set on the
// country column. A page built later reads both back.
TEST_F(WebListPageTest, MovingAColumnResortsAndIsStoredWithTheBookmarks) {
    ASSERT_TRUE(Fetch());
    QHeaderView* header = FPage->Grid()->horizontalHeader();
    header->resizeSection(wcCountry, 123);
    header->moveSection(header->visualIndex(wcPlayers), 0);

    EXPECT_EQ(Column(wcPlayers),
              (std::vector<QString>{"   0/  64", "   1/  10", "   3/  16", "   8/   8", "  12/  32"}));
    EXPECT_EQ(Column(wcName)[0], QStringLiteral("Local Lobby"));
    const std::array<std::int32_t, WebListColumnCount> kinds{3, 0, 1, 2, 4, 5};
    const std::array<std::int32_t, WebListColumnCount> widths{60, 150, 40, 40, 123, 110};
    EXPECT_EQ(FDialog->WebListColumnKinds(), kinds);
    EXPECT_EQ(FDialog->WebListColumnWidths(), widths);
    EXPECT_EQ(FDialog->Section().ColumnKinds, kinds);

    // A page made later shows the stored order and widths.
    TWebListPage again(*FDialog, *FConfig, {});
    EXPECT_EQ(again.ColumnOrder(), (TWeblistColumnOrder{wcPlayers, wcName, wcType, wcPassword, wcCountry, wcAddress}));
    EXPECT_EQ(again.ColumnWidths(), widths);
}

TEST_F(WebListPageTest, ClosingTheDialogStopsARunningFetch) {
    // A socket that listens but never answers keeps the fetch waiting.
    std::uint16_t port = 0;
    // A loopback socket that listens but never answers keeps the fetch pending. Rejecting the
    // dialog must end the fetch, stop the poll timer and enable Update again.
    const TUniqueFd silent = testing::ListenLoopback(port, 4);
    FPage->SetDirectoryEndpoint({"127.0.0.1", port});

    FPage->UpdateList();
    ASSERT_TRUE(FPage->Fetching());
    FDialog->reject();
    EXPECT_FALSE(FPage->Fetching());
    EXPECT_FALSE(FPage->PollTimer()->isActive());
    EXPECT_TRUE(FPage->UpdateButton()->isEnabled());
}

} // namespace
} // namespace qb
