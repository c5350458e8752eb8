/*
 * Tests the server-connection dialog, the quick-connect dialog and the reconnect countdown dialog
 * against a temporary config file that each test rebuilds. Most tests first store a bookmarks
 * section with the fixture's helpers, then build a dialog on that config. They drive it through
 * its widgets, actions and accessors and compare the records it holds or returns. Tests of the
 * modal Execute methods queue their clicks with WhenShown before calling Execute, because Execute
 * only returns once the dialog is closed. After it returns, they reopen the config file to see
 * what was written.
 */
#include "ui/ConnectDialog.h"

#include "settings/Bookmarks.h"
#include "ui/QuickConnectDialog.h"
#include "ui/ReconnectDialog.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace qb {
namespace {

// Text the connect dialog shows on its hint page whenever no bookmark is selected.
const QString Hint = QStringLiteral("请在本机地址簿或者互联网地址簿上选择服务器。");

// Every field is derived from the label, so a whole record can be rebuilt for comparison;
// Bookmark("mid") has address "mid.example.org:9000" and nickname "nick-mid".
TConnectInfo Bookmark(const std::string& label) {
    TConnectInfo info;
    info.Label = label;
    info.Address = label + ".example.org:9000";
    info.Nickname = "nick-" + label;
    info.LoginName = "login-" + label;
    info.Password = "pw-" + label;
    info.Channel = "Lobby";
    info.SubChannel = "Corner";
    info.ChannelPassword = "cpw";
    info.ServerMayAssignNickname = true;
    return info;
}

// Keeps the labels in the given order and stores `selected` unchecked, so tests can pass indexes
// outside the list.
TBookmarksSection Section(const std::vector<std::string>& labels, std::int32_t selected) {
    TBookmarksSection section;
    for (const std::string& label : labels)
        section.Bookmarks.push_back(Bookmark(label));
    section.Selected = selected;
    section.ColumnKinds = DefaultWebListColumnKinds;
    section.ColumnWidths = DefaultWebListColumnWidths;
    section.Width = 0;
    return section;
}

// Runs `step` once the modal loop of the dialog that is about to be shown has started.
template <class F> void WhenShown(F step) {
    // A zero-delay single shot runs on the next pass of the event loop, which is the dialog's
    // modal loop when this is called just before Execute.
    QTimer::singleShot(0, step);
}

// Reads column 0 of the root's children in their current tree order, which shows both stored order
// and any re-sorting.
std::vector<QString> ChildLabels(const TfrmConnect& dialog) {
    std::vector<QString> labels;
    for (int i = 0; i < dialog.RootNode()->childCount(); ++i)
        labels.push_back(dialog.RootNode()->child(i)->text(0));
    return labels;
}

class ConnectDialogTest : public ::testing::Test {
protected:
    // The process id and test name keep directories from colliding across parallel runs and tests;
    // remove_all clears leftovers from an earlier crashed run.
    void SetUp() override {
        FDir =
            std::filesystem::temp_directory_path() / ("qb_connectdlg_" + std::to_string(::getpid()) + "_" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(FDir);
        std::filesystem::create_directories(FDir);
        FConfig = std::make_unique<TConfigFile>(File());
    }
    void TearDown() override {
        // The config object is released before its directory is deleted.
        FConfig.reset();
        std::filesystem::remove_all(FDir);
    }
    std::filesystem::path File() const { return FDir / "Quillback.Conf"; }
    void Put(std::string_view name, const std::vector<std::uint8_t>& body) {
        // The second argument lets the section be created when absent; the truncation stops a
        // shorter body from keeping the tail bytes of an earlier one.
        TMemoryStream* section = FConfig->GetSection(name, true);
        section->SetSize(0);
        section->Write(body.data(), body.size());
    }
    void PutBookmarks(const TBookmarksSection& section) { Put(sections::ConnectInfo, FormatBookmarksSection(section)); }

    std::filesystem::path FDir;
    std::unique_ptr<TConfigFile> FConfig;
};

// ---------------------------------------------------------------------------------------------
// Loading

TEST_F(ConnectDialogTest, LoadsBookmarksInStoredOrderWithSelectionColumnsAndWidth) {
    // Labels are deliberately out of alphabetical order to show that loading keeps the stored
    // order; index 2 selects "mid".
    TBookmarksSection stored = Section({"zeta", "Alpha", "mid"}, 2);
    stored.ColumnKinds = {5, 4, 3, 2, 1, 0};
    stored.ColumnWidths = {11, 12, 13, 14, 15, 16};
    stored.Width = 900;
    PutBookmarks(stored);
    TCreated<TfrmConnect> created = TfrmConnect::Create(*FConfig);
    ASSERT_TRUE(created) << created.Error.toStdString();
    TfrmConnect& dialog = *created.Object;

    EXPECT_EQ(dialog.windowTitle(), QStringLiteral(" 连接到服务器 "));
    EXPECT_EQ(dialog.RootNode()->text(0), QStringLiteral("Servers"));
    EXPECT_FALSE(dialog.RootNode()->flags() & Qt::ItemIsEditable);
    EXPECT_TRUE(dialog.RootNode()->isExpanded());
    EXPECT_EQ(ChildLabels(dialog), (std::vector<QString>{"zeta", "Alpha", "mid"}));
    // The selected node comes from the stored index, and it switches the editor stack from the
    // hint to the editor page filled with that record.
    EXPECT_EQ(dialog.SelectedNode(), dialog.RootNode()->child(2));
    EXPECT_EQ(dialog.EditorStack()->currentWidget(), dialog.Editor());
    EXPECT_EQ(dialog.LabelEdit()->text(), QStringLiteral("mid"));
    EXPECT_EQ(dialog.AddressEdit()->text(), QStringLiteral("mid.example.org:9000"));
    EXPECT_TRUE(dialog.ConnectButton()->isEnabled());
    EXPECT_EQ(dialog.WebListColumnKinds(), stored.ColumnKinds);
    EXPECT_EQ(dialog.WebListColumnWidths(), stored.ColumnWidths);
    EXPECT_EQ(dialog.width(), 900);
    EXPECT_EQ(dialog.Pages()->currentIndex(), 0);
    EXPECT_EQ(dialog.Pages()->tabText(0), QStringLiteral("本机地址簿"));
    EXPECT_EQ(dialog.Pages()->tabText(1), QStringLiteral("互联网地址簿"));

    // Reading the section back gives the same records and index, so load and save round-trip.
    const TBookmarksSection section = dialog.Section();
    EXPECT_EQ(section.Bookmarks, stored.Bookmarks);
    EXPECT_EQ(section.Selected, 2);
}

TEST_F(ConnectDialogTest, SelectionOutsideTheBookmarksSelectsNothing) {
    // Negative and past-the-end indexes (3 is one past the last of three) all mean no selection,
    // and saving reports -1 for each.
    for (std::int32_t selected : {-1, 3, 100, -7}) {
        PutBookmarks(Section({"a", "b", "c"}, selected));
        TfrmConnect dialog(*FConfig);
        EXPECT_EQ(dialog.SelectedNode(), nullptr) << selected;
        EXPECT_EQ(dialog.EditorStack()->currentWidget(), dialog.HintLabel()) << selected;
        EXPECT_EQ(dialog.HintLabel()->text(), Hint);
        EXPECT_FALSE(dialog.ConnectButton()->isEnabled()) << selected;
        EXPECT_EQ(dialog.Section().Selected, -1) << selected;
    }
}

TEST_F(ConnectDialogTest, Apha3LoadsKeepsTheDefaultWidthAndClosingWritesApha4) {
    // Width is cleared because this older section carries no width, so the dialog must keep its
    // own default.
    TBookmarksSection old = Section({"old"}, 0);
    old.ColumnKinds = {1, 0, 2, 3, 4, 5};
    old.Width.reset();
    int defaultWidth = 0;
    {
        // A dialog built before the section is stored gives the default width to compare against.
        TfrmConnect fresh(*FConfig);
        defaultWidth = fresh.width();
    }
    // The second argument formats the older Apha3 layout.
    Put(sections::ConnectInfoApha3, FormatBookmarksSection(old, true));
    TfrmConnect dialog(*FConfig);
    EXPECT_EQ(ChildLabels(dialog), std::vector<QString>{"old"});
    EXPECT_EQ(dialog.WebListColumnKinds(), old.ColumnKinds);
    EXPECT_EQ(dialog.width(), defaultWidth);

    // Even a cancelled Execute saves, and it writes the current ConnectInfo section including the
    // dialog's width.
    WhenShown([&] { dialog.CancelButton()->click(); });
    TConnectInfo out;
    EXPECT_FALSE(dialog.Execute(out));

    TConfigFile saved(File());
    ASSERT_NE(saved.GetSection(sections::ConnectInfo, false), nullptr);
    const auto reloaded = LoadBookmarks(saved);
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(reloaded->Bookmarks, old.Bookmarks);
    EXPECT_EQ(reloaded->Selected, 0);
    EXPECT_EQ(reloaded->ColumnKinds, old.ColumnKinds);
    EXPECT_EQ(reloaded->Width, defaultWidth);
}

TEST_F(ConnectDialogTest, StoredWidthIsAppliedOnlyAboveTheMinimumAndBadColumnKindsFallBack) {
    TBookmarksSection stored = Section({"a"}, 0);
    // The kinds repeat 0, so they are rejected; the widths are then replaced along with them even
    // though they look valid.
    stored.ColumnKinds = {0, 0, 1, 2, 3, 4};
    stored.ColumnWidths = {1, 2, 3, 4, 5, 6};
    // 10 is below the dialog's minimum width, so the stored value is not applied.
    stored.Width = 10;
    PutBookmarks(stored);
    TfrmConnect dialog(*FConfig);
    EXPECT_GT(dialog.width(), 10);
    EXPECT_GE(dialog.width(), dialog.minimumWidth());
    EXPECT_EQ(dialog.WebListColumnKinds(), DefaultWebListColumnKinds);
    EXPECT_EQ(dialog.WebListColumnWidths(), DefaultWebListColumnWidths);
}

TEST_F(ConnectDialogTest, MissingSectionLeavesOnlyTheRoot) {
    // With no stored section the tree holds just the non-editable root, and the label list is
    // empty.
    TfrmConnect dialog(*FConfig);
    EXPECT_EQ(dialog.Tree()->topLevelItemCount(), 1);
    EXPECT_EQ(dialog.RootNode()->childCount(), 0);
    EXPECT_EQ(dialog.EditorStack()->currentWidget(), dialog.HintLabel());
    EXPECT_EQ(dialog.WebListColumnKinds(), DefaultWebListColumnKinds);
    EXPECT_EQ(dialog.BookmarkLabels(), "");
}

// ---------------------------------------------------------------------------------------------
// Renaming and sorting

TEST_F(ConnectDialogTest, RenamingThroughTheLabelFieldResortsAndKeepsTheSelection) {
    // Selecting "gamma" (index 2) and renaming it to "aardvark" moves it first.
    PutBookmarks(Section({"alpha", "Beta", "gamma"}, 2));
    TfrmConnect dialog(*FConfig);
    QTreeWidgetItem* gamma = dialog.RootNode()->child(2);
    dialog.LabelEdit()->setText(QStringLiteral("aardvark"));

    // "alpha" sorts before "Beta", so the order ignores case; a plain byte comparison would put
    // "Beta" first.
    EXPECT_EQ(ChildLabels(dialog), (std::vector<QString>{"aardvark", "alpha", "Beta"}));
    // The same item object moves, so pointers to nodes stay valid and the selection follows it,
    // making the saved index 0.
    EXPECT_EQ(dialog.RootNode()->child(0), gamma);
    EXPECT_EQ(dialog.SelectedNode(), gamma);
    EXPECT_EQ(dialog.BookmarkOf(gamma)->Label, "aardvark");
    EXPECT_EQ(dialog.BookmarkOf(gamma)->Address, "gamma.example.org:9000");
    EXPECT_EQ(dialog.LabelEdit()->text(), QStringLiteral("aardvark"));
    EXPECT_EQ(dialog.Section().Selected, 0);
}

TEST_F(ConnectDialogTest, InPlaceEditingStoresTheLabelResortsAndKeepsTheSelection) {
    PutBookmarks(Section({"alpha", "beta", "gamma"}, 0));
    TfrmConnect dialog(*FConfig);
    // The dialog must be visible for the tree to open an in-place editor.
    dialog.show();
    QTreeWidgetItem* alpha = dialog.RootNode()->child(0);
    dialog.Tree()->editItem(alpha, 0);
    // The in-place editor is the only line edit inside the viewport, so finding exactly one proves
    // editing started.
    const QList<QLineEdit*> editors = dialog.Tree()->viewport()->findChildren<QLineEdit*>();
    ASSERT_EQ(editors.size(), 1);
    editors.front()->setText(QStringLiteral("zulu"));
    QTest::keyClick(editors.front(), Qt::Key_Return);
    QCoreApplication::processEvents(); // the view commits the editor's text through a queued call

    // Committing "zulu" stores the label in the record, re-sorts the node to the end and refreshes
    // the label field, while the other fields keep their values.
    EXPECT_EQ(ChildLabels(dialog), (std::vector<QString>{"beta", "gamma", "zulu"}));
    EXPECT_EQ(dialog.RootNode()->child(2), alpha);
    EXPECT_EQ(dialog.SelectedNode(), alpha);
    EXPECT_EQ(dialog.BookmarkOf(alpha)->Label, "zulu");
    EXPECT_EQ(dialog.LabelEdit()->text(), QStringLiteral("zulu"));
    EXPECT_EQ(dialog.BookmarkOf(alpha)->Nickname, "nick-alpha");
    dialog.hide();
}

// ---------------------------------------------------------------------------------------------
// The tree's menu

TEST_F(ConnectDialogTest, RightClickSelectsTheNodeUnderThePointerAndEnablesTheMenu) {
    PutBookmarks(Section({"a", "b"}, -1));
    TfrmConnect dialog(*FConfig);
    dialog.show();
    QTreeWidgetItem* b = dialog.RootNode()->child(1);
    // Emitting the signal with an item's centre stands in for a right click at that point; the
    // node under it is selected before the menu opens.
    emit dialog.Tree()->customContextMenuRequested(dialog.Tree()->visualItemRect(b).center());
    EXPECT_EQ(dialog.SelectedNode(), b);
    EXPECT_TRUE(dialog.TreeMenu()->isVisible());
    EXPECT_TRUE(dialog.DeleteServerAction()->isEnabled());
    EXPECT_TRUE(dialog.CopyServerAction()->isEnabled());
    dialog.TreeMenu()->hide();

    // On the root only Add stays enabled, since Delete and Copy apply to bookmarks.
    emit dialog.Tree()->customContextMenuRequested(dialog.Tree()->visualItemRect(dialog.RootNode()).center());
    EXPECT_EQ(dialog.SelectedNode(), dialog.RootNode());
    EXPECT_TRUE(dialog.AddServerAction()->isEnabled());
    EXPECT_FALSE(dialog.DeleteServerAction()->isEnabled());
    EXPECT_FALSE(dialog.CopyServerAction()->isEnabled());
    dialog.TreeMenu()->hide();
    dialog.hide();
}

TEST_F(ConnectDialogTest, AddCreatesANewServerAndStartsEditingItsLabel) {
    PutBookmarks(Section({"b"}, -1));
    TfrmConnect dialog(*FConfig);
    dialog.show();
    // The root is collapsed first to show that Add expands it again.
    dialog.RootNode()->setExpanded(false);
    dialog.AddServerAction()->trigger();

    ASSERT_EQ(dialog.RootNode()->childCount(), 2);
    // The new record is all defaults except its label; "New Server" sorts after "b", so it lands
    // at index 1.
    QTreeWidgetItem* added = dialog.RootNode()->child(1);
    TConnectInfo expected;
    expected.Label = "New Server";
    EXPECT_EQ(*dialog.BookmarkOf(added), expected);
    EXPECT_TRUE(dialog.RootNode()->isExpanded());
    EXPECT_EQ(dialog.SelectedNode(), added);
    // One line edit in the viewport means in-place editing of the new label has begun.
    EXPECT_EQ(dialog.Tree()->viewport()->findChildren<QLineEdit*>().size(), 1);
    dialog.hide();
}

TEST_F(ConnectDialogTest, CopyDuplicatesTheRecordAndSortsDeleteRemovesOnlyBookmarks) {
    PutBookmarks(Section({"c", "b", "a"}, 0));
    TfrmConnect dialog(*FConfig);
    QTreeWidgetItem* c = dialog.RootNode()->child(0);
    // Index 0 holds "c" in stored order; the copy triggers a sort of the whole list, giving a, b,
    // c, c.
    dialog.CopyServerAction()->trigger();
    EXPECT_EQ(ChildLabels(dialog), (std::vector<QString>{"a", "b", "c", "c"}));
    EXPECT_EQ(*dialog.BookmarkOf(dialog.RootNode()->child(2)), Bookmark("c"));
    EXPECT_EQ(*dialog.BookmarkOf(dialog.RootNode()->child(3)), Bookmark("c"));
    // The copy is an equal record, and the selection stays on the original item.
    EXPECT_EQ(dialog.SelectedNode(), c);

    // Deleting removes the selected "c" node and its record, leaving three.
    dialog.DeleteServerAction()->trigger();
    EXPECT_EQ(ChildLabels(dialog), (std::vector<QString>{"a", "b", "c"}));
    EXPECT_EQ(dialog.Section().Bookmarks.size(), 3u);

    // With the root selected, delete and copy change nothing and the editor falls back to the hint
    // page with Connect disabled.
    dialog.Tree()->setCurrentItem(dialog.RootNode());
    dialog.DeleteServer();
    dialog.CopyServer();
    EXPECT_EQ(dialog.Tree()->topLevelItemCount(), 1);
    EXPECT_EQ(dialog.RootNode()->childCount(), 3);
    EXPECT_EQ(dialog.EditorStack()->currentWidget(), dialog.HintLabel());
    EXPECT_FALSE(dialog.ConnectButton()->isEnabled());
}

// ---------------------------------------------------------------------------------------------
// The editor

TEST_F(ConnectDialogTest, AnonymousHidesTheLoginNameAndTheProducedRecordHasNone) {
    TBookmarksSection stored = Section({"srv"}, 0);
    // Trailing blanks in the address test that the produced record is trimmed.
    stored.Bookmarks[0].Address = "srv.example.org:9000  ";
    PutBookmarks(stored);
    TfrmConnect dialog(*FConfig);
    EXPECT_FALSE(dialog.LoginNameEdit()->isHidden());
    EXPECT_FALSE(dialog.LoginNameLabel()->isHidden());
    EXPECT_EQ(dialog.LoginNameLabel()->text(), QStringLiteral("登陆名:"));
    EXPECT_EQ(dialog.PasswordLabel()->text(), QStringLiteral("用户密码:"));

    // Anonymous hides the login name row and changes the password label, but the bookmark keeps
    // its login name so switching back restores it.
    dialog.AnonymousButton()->click();
    EXPECT_TRUE(dialog.LoginNameEdit()->isHidden());
    EXPECT_TRUE(dialog.LoginNameLabel()->isHidden());
    EXPECT_EQ(dialog.PasswordLabel()->text(), QStringLiteral("服务器密码:"));
    const TConnectInfo* kept = dialog.BookmarkOf(dialog.SelectedNode());
    EXPECT_TRUE(kept->Anonymous);
    EXPECT_EQ(kept->LoginName, "login-srv");

    TConnectInfo out;
    WhenShown([&] { dialog.ConnectButton()->click(); });
    // The record handed out drops the login name and trims the address, while the stored bookmark
    // still holds "login-srv".
    ASSERT_TRUE(dialog.Execute(out));
    TConnectInfo expected = Bookmark("srv");
    expected.LoginName.clear();
    expected.Anonymous = true;
    EXPECT_EQ(out, expected); // trailing blanks of the address are gone too
    EXPECT_EQ(dialog.BookmarkOf(dialog.SelectedNode())->LoginName, "login-srv");

    // Switching back to registered shows the login row again and clears the flag in the record.
    dialog.RegisteredButton()->click();
    EXPECT_FALSE(dialog.LoginNameEdit()->isHidden());
    EXPECT_EQ(dialog.PasswordLabel()->text(), QStringLiteral("用户密码:"));
    EXPECT_FALSE(dialog.BookmarkOf(dialog.SelectedNode())->Anonymous);
}

TEST_F(ConnectDialogTest, EveryFieldWritesItsRecordAndTextsAreCutTo29Bytes) {
    PutBookmarks(Section({"srv"}, 0));
    TfrmConnect dialog(*FConfig);
    TConnectInfo* info = dialog.BookmarkOf(dialog.SelectedNode());
    ASSERT_NE(info, nullptr);
    // Pairs each line edit with the record member it writes, so one loop checks every text field.
    struct TField {
        QLineEdit* Edit;
        std::string TConnectInfo::*Member;
    };
    const TField fields[] = {
        {dialog.NicknameEdit(), &TConnectInfo::Nickname},
        {dialog.LoginNameEdit(), &TConnectInfo::LoginName},
        {dialog.PasswordEdit(), &TConnectInfo::Password},
        {dialog.ChannelEdit(), &TConnectInfo::Channel},
        {dialog.SubChannelEdit(), &TConnectInfo::SubChannel},
        {dialog.ChannelPasswordEdit(), &TConnectInfo::ChannelPassword},
    };
    // UTF-8 form of fourteen of the character used below, the longest run that fits the 29-byte
    // limit.
    std::string fourteen;
    for (int i = 0; i < 14; ++i)
        fourteen += "语";
    for (const TField& field : fields) {
        field.Edit->clear();
        // Typing 40 characters stores only 29, one byte each.
        QTest::keyClicks(field.Edit, QString(40, u'x'));
        EXPECT_EQ((*info).*field.Member, std::string(29, 'x'));
        // Twenty characters of two bytes in GBK do not fit; the cut keeps whole characters (28 bytes).
        field.Edit->setText(QString(20, QChar(0x8BED)));
        // Each of these characters takes two bytes in GBK, so 14 take 28 bytes and a fifteenth
        // would end at byte 30; the record then holds their UTF-8 form.
        EXPECT_EQ((*info).*field.Member, fourteen);
    }
    EXPECT_EQ(dialog.PasswordEdit()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dialog.ChannelPasswordEdit()->echoMode(), QLineEdit::Password);

    // Address and both check boxes also write straight into the selected record.
    dialog.AddressEdit()->setText(QStringLiteral("new.example.org"));
    EXPECT_EQ(info->Address, "new.example.org");
    dialog.AutoReconnectBox()->setChecked(true);
    EXPECT_TRUE(info->AutoReconnect);
    dialog.ServerAssignsNicknameBox()->setChecked(false);
    EXPECT_FALSE(info->ServerMayAssignNickname);
    EXPECT_EQ(dialog.AutoReconnectBox()->text(), QStringLiteral("自动重连接 "));
    EXPECT_EQ(dialog.ServerAssignsNicknameBox()->text(), QStringLiteral("允许服务器分配昵称"));

    // Selecting another node and coming back shows what was stored.
    dialog.Tree()->setCurrentItem(dialog.RootNode());
    EXPECT_EQ(dialog.EditorStack()->currentWidget(), dialog.HintLabel());
    dialog.Tree()->setCurrentItem(dialog.RootNode()->child(0));
    EXPECT_EQ(dialog.NicknameEdit()->text(), QString::fromUtf8(fourteen));
    EXPECT_TRUE(dialog.AutoReconnectBox()->isChecked());
}

// ---------------------------------------------------------------------------------------------
// Execute

TEST_F(ConnectDialogTest, DoubleClickConnectsOnlyFromABookmark) {
    PutBookmarks(Section({"one", "two"}, -1));
    TConfigFile& config = *FConfig;
    int centered = 0;
    // The centring callback counts only calls made with this dialog, to show Execute centres it
    // once.
    TfrmConnect dialog(config, [&](QWidget* w) { centered += w == &dialog ? 1 : 0; });
    TConnectInfo out;
    WhenShown([&] {
        QTreeWidget* tree = dialog.Tree();
        const QRect rootRect = tree->visualItemRect(dialog.RootNode());
        // A real double click: press and release, then the double-click event.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, rootRect.center());
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, rootRect.center());
        // Double-clicking the root selects it but must not connect, so the dialog stays open.
        EXPECT_EQ(dialog.SelectedNode(), dialog.RootNode());
        EXPECT_TRUE(dialog.isVisible());
        dialog.RootNode()->setExpanded(true); // the double click folded it
        QTreeWidgetItem* two = dialog.RootNode()->child(1);
        const QPoint twoCenter = tree->visualItemRect(two).center();
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, twoCenter);
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, twoCenter);
        // Cancels only if the double click on "two" did not already close the dialog, so a failure
        // ends Execute instead of hanging the test.
        if (dialog.isVisible()) dialog.CancelButton()->click();
    });
    // Execute returns true and fills `out` with the double-clicked bookmark.
    ASSERT_TRUE(dialog.Execute(out));
    EXPECT_EQ(out, Bookmark("two"));
    EXPECT_EQ(centered, 1);
}

TEST_F(ConnectDialogTest, CancelLeavesTheOutputUntouchedButSavesTheBookmarks) {
    PutBookmarks(Section({"one"}, 0));
    TfrmConnect dialog(*FConfig);
    // Filled with a known record so any write by a cancelled Execute would show.
    TConnectInfo out = Bookmark("current");
    WhenShown([&] {
        dialog.NicknameEdit()->setText(QStringLiteral("Changed"));
        dialog.CancelButton()->click();
    });
    EXPECT_FALSE(dialog.Execute(out));
    EXPECT_EQ(out, Bookmark("current"));

    // A fresh read of the file shows the edited nickname was saved even though the dialog was
    // cancelled.
    TConfigFile saved(File());
    const auto reloaded = LoadBookmarks(saved);
    ASSERT_TRUE(reloaded);
    ASSERT_EQ(reloaded->Bookmarks.size(), 1u);
    EXPECT_EQ(reloaded->Bookmarks[0].Nickname, "Changed");
}

TEST_F(ConnectDialogTest, LabelsAndLookupFollowTreeOrderAndExactCase) {
    // The duplicate "A" has a different address to show which match FindBookmark returns.
    TBookmarksSection stored = Section({"b", "A", "c", "A"}, -1);
    stored.Bookmarks[3].Address = "second";
    PutBookmarks(stored);
    TfrmConnect dialog(*FConfig);
    // Labels follow tree order, unsorted after load, and each one, duplicates included, ends with
    // CR LF.
    EXPECT_EQ(dialog.BookmarkLabels(), "b\r\nA\r\nc\r\nA\r\n");
    TConnectInfo out;
    // Lookup is case-sensitive and takes the first match, so "A" yields the first record's address
    // and "a" finds nothing, leaving the output as it was.
    ASSERT_TRUE(dialog.FindBookmark("A", out));
    EXPECT_EQ(out.Address, "A.example.org:9000");
    TConnectInfo untouched = Bookmark("x");
    EXPECT_FALSE(dialog.FindBookmark("a", untouched));
    EXPECT_EQ(untouched, Bookmark("x"));
}

TEST_F(ConnectDialogTest, WebListHooksAddBookmarksAndConnect) {
    TfrmConnect dialog(*FConfig);
    auto page = std::make_unique<QWidget>();
    QWidget* raw = page.get();
    // The dialog takes the page; it becomes tab 1 and keeps that tab's title.
    dialog.SetWebListPage(page.release());
    EXPECT_EQ(dialog.Pages()->widget(1), raw);
    EXPECT_EQ(dialog.Pages()->tabText(1), QStringLiteral("互联网地址簿"));

    dialog.Pages()->setCurrentIndex(1);
    // Adding from the web list switches back to the local tab and selects the new node.
    QTreeWidgetItem* node = dialog.AddBookmarkAndSelect(Bookmark("listed"));
    EXPECT_EQ(dialog.Pages()->currentIndex(), 0);
    EXPECT_EQ(dialog.SelectedNode(), node);

    TConnectInfo fromList;
    fromList.Label = "Serverlist";
    fromList.Address = "1.2.3.4:8767";
    fromList.Anonymous = true;
    TConnectInfo out;
    // ConnectWith ends the modal loop, and Execute returns that record unchanged rather than a
    // bookmark.
    WhenShown([&] { dialog.ConnectWith(fromList); });
    ASSERT_TRUE(dialog.Execute(out));
    EXPECT_EQ(out, fromList);
}

// ---------------------------------------------------------------------------------------------
// Quick connect

class QuickConnectTest : public ConnectDialogTest {};

TEST_F(QuickConnectTest, ConnectBuildsTheRecordSavesItAndRemembersAllButTheLoginName) {
    TConnectInfo remembered;
    remembered.Address = "old.example.org";
    remembered.Nickname = "OldNick";
    remembered.Password = "oldpw";
    remembered.LoginName = "old-login";
    remembered.Channel = "Lobby";
    remembered.SubChannel = "Corner";
    remembered.ChannelPassword = "cpw";
    remembered.AutoReconnect = true;
    // Stores a remembered record before the dialog is built, so the dialog starts from it.
    StoreQuickConnect(*FConfig, remembered);

    TConnectInfo out;
    {
        TfrmQuickConnect dialog(*FConfig);
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("→ 快速连接 ←"));
        EXPECT_EQ(dialog.PasswordEdit()->echoMode(), QLineEdit::Password);
        WhenShown([&] {
            // Every remembered text is shown except the login name, which starts empty.
            EXPECT_EQ(dialog.AddressEdit()->text(), QStringLiteral("old.example.org"));
            EXPECT_EQ(dialog.NicknameEdit()->text(), QStringLiteral("OldNick"));
            EXPECT_EQ(dialog.PasswordEdit()->text(), QStringLiteral("oldpw"));
            EXPECT_EQ(dialog.LoginNameEdit()->text(), QString());
            dialog.AddressEdit()->setText(QStringLiteral("new.example.org:9000  "));
            dialog.NicknameEdit()->setText(QStringLiteral("Nick"));
            dialog.PasswordEdit()->setText(QStringLiteral("pw"));
            QTest::keyClicks(dialog.LoginNameEdit(), QStringLiteral("bob"));
            dialog.ConnectButton()->click();
        });
        ASSERT_TRUE(dialog.Execute(out));
        // The result keeps the remembered channel fields and overrides the rest: a fixed label,
        // trimmed address, typed texts, registered because a login name was given, auto-reconnect
        // off and server nickname assignment on.
        TConnectInfo expected = remembered;
        expected.Label = "Quick Connect";
        expected.Address = "new.example.org:9000";
        expected.Nickname = "Nick";
        expected.Password = "pw";
        expected.LoginName = "bob";
        expected.Anonymous = false;
        expected.AutoReconnect = false;
        expected.ServerMayAssignNickname = true;
        EXPECT_EQ(out, expected);

        // Saved at once.
        TConfigFile saved(File());
        EXPECT_EQ(LoadQuickConnect(saved), expected);

        // The login name typed earlier stays in the field while the dialog lives.
        WhenShown([&] {
            EXPECT_EQ(dialog.LoginNameEdit()->text(), QStringLiteral("bob"));
            EXPECT_EQ(dialog.AddressEdit()->text(), QStringLiteral("new.example.org:9000"));
            dialog.CancelButton()->click();
        });
        EXPECT_FALSE(dialog.Execute(out));
    }
    // The next run shows the remembered texts but not the login name, which the record still holds.
    TConfigFile next(File());
    TfrmQuickConnect dialog(next);
    WhenShown([&] {
        EXPECT_EQ(dialog.AddressEdit()->text(), QStringLiteral("new.example.org:9000"));
        EXPECT_EQ(dialog.NicknameEdit()->text(), QStringLiteral("Nick"));
        EXPECT_EQ(dialog.PasswordEdit()->text(), QStringLiteral("pw"));
        EXPECT_EQ(dialog.LoginNameEdit()->text(), QString());
        dialog.CancelButton()->click();
    });
    TConnectInfo untouched;
    EXPECT_FALSE(dialog.Execute(untouched));
    EXPECT_EQ(LoadQuickConnect(next).LoginName, "bob");
}

TEST_F(QuickConnectTest, AnEmptyLoginNameConnectsAnonymouslyWithTheServerPassword) {
    TfrmQuickConnect dialog(*FConfig);
    TConnectInfo out;
    // With no stored record, every field starts empty.
    WhenShown([&] {
        EXPECT_EQ(dialog.AddressEdit()->text(), QString());
        dialog.AddressEdit()->setText(QStringLiteral("host"));
        dialog.PasswordEdit()->setText(QStringLiteral("serverpw"));
        dialog.ConnectButton()->click();
    });
    ASSERT_TRUE(dialog.Execute(out));
    // An empty login name makes the connection anonymous, and the password is kept as the server
    // password.
    EXPECT_TRUE(out.Anonymous);
    EXPECT_EQ(out.LoginName, "");
    EXPECT_EQ(out.Password, "serverpw");
    EXPECT_EQ(out.Address, "host");
    EXPECT_EQ(out.Channel, "");
}

TEST_F(QuickConnectTest, CancelLeavesTheOutputAndTheSectionUntouched) {
    int centered = 0;
    // Counts centring calls to show Execute centres the dialog once even when cancelled.
    TfrmQuickConnect dialog(*FConfig, [&](QWidget*) { ++centered; });
    TConnectInfo out = Bookmark("current");
    WhenShown([&] {
        dialog.AddressEdit()->setText(QStringLiteral("elsewhere"));
        dialog.CancelButton()->click();
    });
    EXPECT_FALSE(dialog.Execute(out));
    EXPECT_EQ(out, Bookmark("current"));
    // Cancel writes nothing: the section is absent, and no config file was created.
    EXPECT_EQ(FConfig->GetSection(sections::QuickConnect, false), nullptr);
    EXPECT_FALSE(std::filesystem::exists(File()));
    EXPECT_EQ(centered, 1);
}

TEST_F(QuickConnectTest, LongTextsAreCutWithoutSplittingCharacters) {
    TfrmQuickConnect dialog(*FConfig);
    TConnectInfo out;
    WhenShown([&] {
        dialog.AddressEdit()->setText(QStringLiteral("h"));
        dialog.NicknameEdit()->setText(QString(20, QChar(0x8BED)));
        dialog.LoginNameEdit()->setText(QString(40, u'y'));
        dialog.ConnectButton()->click();
    });
    ASSERT_TRUE(dialog.Execute(out));
    // 语 is two bytes in GBK: fourteen fit in 29, the fifteenth would end at byte 30.
    EXPECT_EQ(out.Nickname.size(), 14u * 3);
    EXPECT_EQ(QString::fromUtf8(out.Nickname), QString(14, QChar(0x8BED)));
    EXPECT_EQ(out.LoginName, std::string(29, 'y'));
}

// ---------------------------------------------------------------------------------------------
// Reconnect

QString ReconnectText(int seconds) {
    // Expected countdown text for a given number of seconds.
    return QStringLiteral("您已经从服务器断开.系统将自动在 %1 秒后重新连接").arg(seconds);
}

TEST(Reconnect, CountsDownToZeroAndClosesAsConfirmed) {
    // The attempt callback always succeeds, and Tick is called by hand, so the countdown is
    // checked without a timer.
    TfrmReconnect dialog([] { return true; });
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("自动重连接"));
    EXPECT_EQ(dialog.CancelButton()->text(), QStringLiteral("取 消(&C)"));
    EXPECT_EQ(dialog.Text(), ReconnectText(10));
    // Each tick takes one second off the starting 10, so three ticks show 7, and the dialog is not
    // yet accepted.
    for (int i = 0; i < 3; ++i)
        dialog.Tick();
    EXPECT_EQ(dialog.Text(), ReconnectText(7));
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    // The tenth tick reaches zero and accepts; further ticks keep the count at zero.
    for (int i = 0; i < 7; ++i)
        dialog.Tick();
    EXPECT_EQ(dialog.Remaining(), 0);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    dialog.Tick();
    EXPECT_EQ(dialog.Remaining(), 0);
    EXPECT_EQ(dialog.Text(), ReconnectText(0));
}

TEST(Reconnect, RetriesWithAFreshCountdownUntilAnAttemptSucceeds) {
    struct TAttempt {
        int Remaining;
        bool TimerActive;
    };
    std::vector<TAttempt> attempts;
    int centered = 0;
    TfrmReconnect* self = nullptr;
    // The callback records the countdown state during each attempt and succeeds on the third, so
    // two failures must each start a fresh countdown.
    TfrmReconnect dialog(
        [&] {
            attempts.push_back({self->Remaining(), self->TimerActive()});
            return attempts.size() == 3;
        },
        [&](QWidget*) { ++centered; });
    // Set after construction because the callback needs the dialog's address and is only run from
    // Execute.
    self = &dialog;
    // A zero tick interval lets the countdown run out at once, so the loop of attempts finishes
    // without waiting.
    dialog.SetTickMs(0);
    dialog.Execute();
    ASSERT_EQ(attempts.size(), 3u);
    for (const TAttempt& attempt : attempts) {
        // Each attempt is made with the count at zero and the timer stopped.
        EXPECT_EQ(attempt.Remaining, 0);
        EXPECT_FALSE(attempt.TimerActive);
    }
    // The dialog is centred once for each of its three countdowns.
    EXPECT_EQ(centered, 3);
    EXPECT_FALSE(dialog.TimerActive());
}

TEST(Reconnect, CancelEndsReconnectingWithTheTimerStopped) {
    int attempts = 0;
    TfrmReconnect* self = nullptr;
    TfrmReconnect dialog([&] {
        ++attempts;
        // The next countdown is long enough that only the user ends it.
        self->SetTickMs(60'000);
        WhenShown([&] {
            EXPECT_TRUE(self->TimerActive());
            EXPECT_EQ(self->Text(), ReconnectText(10));
            // Cancelling during the fresh countdown ends Execute without another attempt, leaving
            // the count at 10 and the timer stopped.
            self->CancelButton()->click();
        });
        return false;
    });
    self = &dialog;
    dialog.SetTickMs(0);
    dialog.Execute();
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(dialog.Remaining(), 10);
    EXPECT_FALSE(dialog.TimerActive());

    // Cancelled before the first attempt: none is made.
    WhenShown([&] { dialog.CancelButton()->click(); });
    dialog.Execute();
    EXPECT_EQ(attempts, 1);
    EXPECT_FALSE(dialog.TimerActive());
}

} // namespace
} // namespace qb
