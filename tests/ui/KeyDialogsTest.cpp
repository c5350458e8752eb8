// The key binding dialogs over the real hot-key engine with a hand-driven interceptor: the list and what it
// stores, the combo editor's categories, choices, checks and round trips, and the key capture with its
// listener hand-back.

#include "base/ConfigFile.h"
#include "input/PortalShortcuts.h"
#include "tests/input/KeyPressFakes.h"
#include "ui/KeyBindingsDialog.h"
#include "ui/KeyCaptureDialog.h"
#include "ui/KeyComboDialog.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace qb {
namespace {

using testing::TEngineHarness;
using testing::TErrorBoxes;

// Runs `step` once the modal loop of the dialog that is about to be shown has started.
void WhenShown(std::function<void()> step) {
    // A zero-delay single shot runs only once an event loop spins, so queuing the step just before
    // a blocking show call puts it inside that dialog's modal loop. A step that queues another
    // step and then opens a nested dialog reaches that nested loop the same way.
    QTimer::singleShot(0, std::move(step));
}

// Gathers the rows' texts in order, so a whole list can be checked with one QStringList
// comparison.
QStringList Items(const QListWidget* list) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i)
        items << list->item(i)->text();
    return items;
}

// Gathers the combo box entries in index order. This covers only the items, not any edit text
// typed into an editable box.
QStringList Items(const QComboBox* box) {
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    return items;
}

// Keyboard codes as the evdev interceptor reports them (the kernel's key codes), named so that
// expected grid texts such as "Key 59" can be traced back to a constant.
constexpr std::uint8_t KeyEscape = 1;
constexpr std::uint8_t KeyA = 30;
constexpr std::uint8_t KeyF1 = 59;
constexpr std::uint8_t KeyLeftCtrl = 29;

// Each test gets a real engine from the harness, a configuration file in its own scratch
// directory, and a bindings dialog. The combo editor and key capture are reached through that
// dialog.
class KeyDialogsTest : public ::testing::Test, protected TEngineHarness {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The directory name joins the process id and the test name, so concurrent runs and
        // different tests never share a configuration file.
        FDir = std::filesystem::temp_directory_path() /
               ("qb-keydialogs-" + std::to_string(::getpid()) + "-" + info->name());
        // Clears anything a crashed earlier run left behind, so each test starts from an empty
        // directory and no configuration file.
        std::filesystem::remove_all(FDir);
        std::filesystem::create_directories(FDir);
        // The evdev interceptor is the default here. The portal tests switch to the portal
        // interceptor themselves, which changes both the grid's third column and how the capture
        // listens.
        Engine.AssignInterceptor(InterceptorEvdev);
        Config = std::make_unique<TConfigFile>(FDir / "Quillback.Conf");
        // Each source returns CRLF-separated names with a trailing CRLF. The editor's name boxes
        // end up holding only the real names, for example "Lobby" and "Games" with no empty third
        // entry.
        Dialog = std::make_unique<TfrmKeybindings>(Engine, *Config,
                                                   TKeyComboSources{[] { return std::string("Lobby\r\nGames\r\n"); },
                                                                    [] { return std::string("alice\r\nBob\r\n"); },
                                                                    [] { return std::string("Home server\r\n"); }});
        // Error boxes are collected into Boxes instead of popping up, so a test can compare the
        // exact messages and their order.
        Dialog->SetErrorBox([this](const QString& text) { Boxes.push_back(text); });
        // Export and import start their file choosers under the scratch directory, as the endsWith
        // checks in the export/import test show.
        Dialog->SetStartDir(FDir);
    }
    void TearDown() override {
        // The dialog is destroyed before its directory is removed. The error_code overload keeps a
        // failed removal from throwing during teardown.
        Dialog.reset();
        std::error_code ec;
        std::filesystem::remove_all(FDir, ec);
    }

    // The editor and capture dialogs are owned by the bindings dialog. These return references to
    // those same instances, so state carries over between calls within one test.
    TfrmMakeKeyCombo& Editor() { return *Dialog->ComboEditor(); }
    TfrmChooseKey& Capture() { return *Dialog->KeyCapture(); }

    // The combos stored in the configuration file on disk, as a fresh engine loads them.
    std::vector<TKeyCombo> StoredCombos() {
        // Reads the file again through a fresh TConfigFile and a second harness, so only what
        // actually reached disk counts, not the engine's in-memory list.
        TConfigFile reread(FDir / "Quillback.Conf");
        TEngineHarness other;
        other.Engine.LoadActions(reread);
        std::vector<TKeyCombo> combos;
        for (int i = 0; i < other.Engine.ComboCount(); ++i)
            combos.push_back(*other.Engine.GetCombo(i));
        return combos;
    }

    // Builds the key definition the dialogs are expected to produce for a keyboard code. For
    // example, Keyboard(30) gives {itKeyboard, 30, "Key 30"}, the same text the grid shows.
    static TKeyDef Keyboard(std::uint8_t code) { return TKeyDef{itKeyboard, code, "Key " + std::to_string(code)}; }

    std::filesystem::path FDir;
    std::unique_ptr<TConfigFile> Config;
    std::unique_ptr<TfrmKeybindings> Dialog;
    std::vector<QString> Boxes;
};

// ---- The binding list ----

TEST_F(KeyDialogsTest, grid_lists_every_combo_with_its_texts_and_an_empty_last_row) {
    // Three bindings: one with a player list, one with two keys and a channel plus password, and
    // one with no parameters.
    Bind(kaWhisperToPlayers, "alice\r\nbob", KeyF1);
    // Two keys join in the grid text as "Key 29 + Key 60". The password parameter "pw" never
    // appears in the action text.
    Bind(kaSwitchToChannel, "Games\r\npw", KeyLeftCtrl, 60);
    Bind(kaVolumeUp, "", KeyA);
    // Filled directly, without showing the dialog, so the rows can be read straight away.
    Dialog->FillBindingGrid();

    QTableWidget* grid = Dialog->sgActions;
    ASSERT_EQ(grid->columnCount(), 3);
    EXPECT_EQ(grid->horizontalHeaderItem(0)->text(), QStringLiteral("键位"));
    EXPECT_EQ(grid->horizontalHeaderItem(1)->text(), QStringLiteral("活动"));
    // Under evdev the third column stays hidden and the desktop-keys button is not shown.
    EXPECT_TRUE(grid->isColumnHidden(2)) << "the desktop's triggers only where the desktop assigns them";
    EXPECT_FALSE(Dialog->btnDesktopKeys->isVisibleTo(Dialog.get()));
    // Three combos plus one empty last row, which is the row that edit and delete leave alone.
    ASSERT_EQ(grid->rowCount(), 4);
    const std::vector<std::pair<QString, QString>> expected{
        {"Key 59", "whisper to alice, bob"},
        {"Key 29 + Key 60", QStringLiteral("对频道私聊 Games")},
        {"Key 30", QStringLiteral("增加音量 10%")},
        {"", ""},
    };
    for (int row = 0; row < 4; ++row) {
        EXPECT_EQ(grid->item(row, 0)->text(), expected[static_cast<std::size_t>(row)].first) << row;
        EXPECT_EQ(grid->item(row, 1)->text(), expected[static_cast<std::size_t>(row)].second) << row;
    }
    EXPECT_EQ(grid->selectionBehavior(), QAbstractItemView::SelectRows);
}

// Where the desktop portal takes the hot keys, the desktop assigns the triggers: the list shows what it reports,
// follows its changes while open, and the button asks for the desktop's own dialog.
TEST_F(KeyDialogsTest, on_the_portal_the_list_shows_the_triggers_the_desktop_reports) {
    // On the portal, the desktop assigns the triggers, so the third column and the desktop-keys
    // button come into play.
    Engine.AssignInterceptor(InterceptorPortal);
    Bind(kaWhisperToPlayers, "alice", KeyF1);
    Bind(kaVolumeUp, "", KeyA);
    // A game-voice combo gets a headset marker in the trigger column rather than a desktop
    // trigger.
    auto headset = std::make_unique<TKeyCombo>();
    headset->AssignCombo(TKeyDef{itGameVoice, 2, "GV_1"}, NoKey(), NoKey(), "", kaVolumeDown);
    Engine.AddCombo(std::move(headset));
    // Only combo 0 has a reported trigger, so combo 1 shows the unassigned text until the trigger
    // is added further down.
    Interceptor().Triggers[PortalShortcutIdOfCombo(Engine, 0)] = "Ctrl+Alt+W";

    QStringList seen;
    // Runs inside the modal loop, because column visibility and button visibility are only
    // meaningful once the dialog is shown.
    WhenShown([&] {
        QTableWidget* grid = Dialog->sgActions;
        for (int row = 0; row < 3; ++row)
            seen << grid->item(row, 2)->text();
        // Expects "0" and "1": the column is not hidden and the button is visible.
        seen << QString::number(grid->isColumnHidden(2)) << QString::number(Dialog->btnDesktopKeys->isVisible());
        // Asks for the desktop's own dialog. The final check expects the interceptor's Configured
        // count to be 1.
        Dialog->btnDesktopKeys->click();
        // A trigger arrives for combo 1 while the dialog is open. The change notice must refill
        // row 1 without reopening the dialog.
        Interceptor().Triggers[PortalShortcutIdOfCombo(Engine, 1)] = "Meta+Up";
        Engine.DesktopTriggersChanged();
        seen << grid->item(1, 2)->text();
        Dialog->btnClose->click();
    });
    Dialog->ShowKeyBindings();
    EXPECT_EQ(seen,
              (QStringList{"Ctrl+Alt+W", QStringLiteral("未指定"), QStringLiteral("（耳机）"), "0", "1", "Meta+Up"}));
    EXPECT_EQ(Interceptor().Configured, 1);
}

// Save, clear and load in turn. The combo bound second is read back first, which shows the
// reversed order.
TEST_F(KeyDialogsTest, list_shows_the_bindings_loaded_from_the_configuration) {
    Bind(kaToggleAway, "", KeyA);
    Bind(kaWhisperToPreset, "4", KeyF1);
    Engine.SaveActions(*Config);
    Engine.ClearCombos();
    Engine.LoadActions(*Config);
    Dialog->FillBindingGrid();
    // A load reverses the stored order.
    ASSERT_EQ(Dialog->sgActions->rowCount(), 3);
    EXPECT_EQ(Dialog->sgActions->item(0, 1)->text(), QStringLiteral("whisper to preset 4"));
    EXPECT_EQ(Dialog->sgActions->item(1, 1)->text(), QStringLiteral("切换为离开"));
}

// Every way of closing the list must write the bindings, whether by the button, the Escape key, or
// closing the window.
TEST_F(KeyDialogsTest, closing_the_list_always_stores_the_bindings) {
    struct Case {
        const char* Name;
        std::function<void(TfrmKeybindings&)> Close;
    };
    const std::vector<Case> cases{
        {"close button", [](TfrmKeybindings& d) { d.btnClose->click(); }},
        {"escape", [](TfrmKeybindings& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
        {"window close", [](TfrmKeybindings& d) { d.close(); }},
    };
    Bind(kaNextChannel, "", KeyA);
    for (const Case& c : cases) {
        // The file is deleted before each case, so the stored combo can only come from that case's
        // close.
        std::filesystem::remove(FDir / "Quillback.Conf");
        // Capturing c by reference is fine here because ShowKeyBindings blocks until the queued
        // step has run and closed the dialog.
        WhenShown([&] { c.Close(*Dialog); });
        Dialog->ShowKeyBindings();
        const std::vector<TKeyCombo> stored = StoredCombos();
        ASSERT_EQ(stored.size(), 1u) << c.Name;
        EXPECT_EQ(stored[0].Action, kaNextChannel) << c.Name;
        EXPECT_EQ(stored[0].Keys[0], Keyboard(KeyA)) << c.Name;
    }
}

// Key codes 2, 3 and 4 serve only as three distinct keyboard keys.
TEST_F(KeyDialogsTest, delete_key_and_button_remove_the_selected_combo_but_not_the_empty_row) {
    Bind(kaToggleAway, "", 2);
    Bind(kaToggleInputMuted, "", 3);
    Bind(kaToggleOutputMuted, "", 4);
    Dialog->FillBindingGrid();

    Dialog->sgActions->setCurrentCell(1, 0);
    // The Delete key on the grid removes combo 1. The remaining combos close up in order, and the
    // grid shrinks to two rows plus the empty one.
    QTest::keyClick(Dialog->sgActions, Qt::Key_Delete);
    ASSERT_EQ(Engine.ComboCount(), 2);
    EXPECT_EQ(Engine.GetCombo(0)->Action, kaToggleAway);
    EXPECT_EQ(Engine.GetCombo(1)->Action, kaToggleOutputMuted);
    EXPECT_EQ(Dialog->sgActions->rowCount(), 3);

    // Deleting on the empty row must leave the combo count unchanged.
    Dialog->sgActions->setCurrentCell(2, 0); // the empty row
    Dialog->btnDelete->click();
    EXPECT_EQ(Engine.ComboCount(), 2);
    Dialog->sgActions->setCurrentCell(0, 0);
    Dialog->btnDelete->click();
    ASSERT_EQ(Engine.ComboCount(), 1);
    EXPECT_EQ(Engine.GetCombo(0)->Action, kaToggleOutputMuted);
}

TEST_F(KeyDialogsTest, export_then_import_through_the_buttons_restores_the_list_and_stores_it) {
    Bind(kaWhisperToChannels, "Lobby", KeyF1);
    Bind(kaSetVolume, "150", KeyA);
    std::vector<std::pair<bool, QString>> asked;
    const QString file = QString::fromStdString((FDir / "mine.kbn").string());
    // The stub records whether a save or an open was asked for, and with what start path. It
    // answers with the same file both times.
    Dialog->SetFileChooser([&](bool save, const QString& start) {
        asked.emplace_back(save, start);
        return file;
    });

    // Export writes the two combos. The engine is then emptied, so whatever is there after import
    // came from the file.
    Dialog->btnExport->click();
    Engine.ClearCombos();
    Dialog->btnImport->click();

    ASSERT_EQ(asked.size(), 2u);
    EXPECT_TRUE(asked[0].first);
    EXPECT_TRUE(asked[0].second.endsWith(QStringLiteral("/keybinds.kbn")));
    EXPECT_FALSE(asked[1].first);
    // Import starts at a *.kbn pattern, while export starts at a default file name.
    EXPECT_TRUE(asked[1].second.endsWith(QStringLiteral("/*.kbn")));
    // The file holds the list backwards; the import keeps the file's order.
    ASSERT_EQ(Engine.ComboCount(), 2);
    EXPECT_EQ(Engine.GetCombo(0)->Action, kaSetVolume);
    EXPECT_EQ(Engine.GetCombo(1)->Action, kaWhisperToChannels);
    // Two imported combos plus the empty row. The import is also written to the configuration file
    // straight away.
    EXPECT_EQ(Dialog->sgActions->rowCount(), 3);
    EXPECT_EQ(StoredCombos().size(), 2u);
}

TEST_F(KeyDialogsTest, a_failed_import_is_reported_and_what_is_left_is_still_stored) {
    // Import failures are read from TErrorBoxes here, not from the dialog's Boxes.
    TErrorBoxes errors;
    Bind(kaToggleAway, "", KeyA);
    // The configuration already holds the one combo, so the check that follows shows it is still
    // stored after the failed import.
    Engine.SaveActions(*Config);
    const auto bad = FDir / "bad.kbn";
    // A file with arbitrary text, which the import must reject with its message.
    std::FILE* out = std::fopen(bad.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fputs("not a binding file", out);
    std::fclose(out);
    Dialog->SetFileChooser([&](bool, const QString&) { return QString::fromStdString(bad.string()); });

    Dialog->btnImport->click();
    EXPECT_EQ(errors.Messages, std::vector<std::string>{"这不是一个自定义按键文件"});
    // The failed import leaves the existing combo in place, and it is still stored.
    EXPECT_EQ(Engine.ComboCount(), 1);
    EXPECT_EQ(StoredCombos().size(), 1u);

    // A cancelled file dialog does nothing.
    errors.Messages.clear();
    // An empty path means the chooser was cancelled. Neither import nor export may then show a
    // message.
    Dialog->SetFileChooser([](bool, const QString&) { return QString(); });
    Dialog->btnImport->click();
    Dialog->btnExport->click();
    EXPECT_TRUE(errors.Messages.empty());
}

// ---- The combo editor ----

TEST_F(KeyDialogsTest, editor_offers_every_category_and_choice) {
    // Checks the fixed category and choice lists, the preset digit boxes, field limits and button
    // captions of a freshly built editor.
    TfrmMakeKeyCombo& e = Editor();
    EXPECT_EQ(e.windowTitle(), QStringLiteral("定义热键"));
    EXPECT_EQ(Items(e.lbPriChoise), QStringList({"私聊至", "切换到", "切换", "绑定", "设置音量"}));
    EXPECT_EQ(Items(e.lbWhisper), QStringList({"用户列表", "频道列表", "预置频道", "频道主持", "预置"}));
    EXPECT_EQ(Items(e.lbSwitch), QStringList({"频道", "服务器", "下一个频道", "上一个频道"}));
    EXPECT_EQ(Items(e.lbToggle), QStringList({"离开", "麦克风静音", "输出静音", "拒绝私聊", "频道主持"}));
    EXPECT_EQ(Items(e.lbBind), QStringList({"最后一个私聊信息存储到"}));
    EXPECT_EQ(Items(e.lbSetVolume), QStringList({"To", "增加 10%", "减少 10%"}));
    EXPECT_EQ(Items(e.lbtChannels), QStringList({"父频道", "子频道", "频道组"}));
    EXPECT_EQ(Items(e.lbtChanCommanders),
              QStringList({"所有", "在子频道里", "在父频道里", "在本频道内", "在频道组内"}));
    const QStringList digits{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
    EXPECT_EQ(Items(e.cbPresetWhisper), digits);
    EXPECT_EQ(Items(e.cbPresetBind), digits);
    EXPECT_EQ(e.edPassword->maxLength(), 29); // what the switch sends
    EXPECT_EQ(e.edPassword->echoMode(), QLineEdit::Password);
    EXPECT_EQ(e.edVolume->maxLength(), 3);
    EXPECT_EQ(e.btnSet1->text(), QStringLiteral("设  置"));
    EXPECT_EQ(e.btnClear2->text(), QStringLiteral("清  除"));
    EXPECT_EQ(e.btnAddPlayers->text(), QStringLiteral("添   加(&A)"));
    EXPECT_EQ(e.btnDeleteChannel->text(), QStringLiteral("删   除(&D)"));
}

TEST_F(KeyDialogsTest, each_choice_makes_its_action_and_shows_only_its_controls) {
    // Each case drives category, choice and, where needed, a fixed-target row, then checks the
    // resulting action number and which controls are visible.
    TfrmMakeKeyCombo& e = Editor();
    struct Case {
        int Category;
        int Choice;
        int Item; // row of the fixed-target list, -1 when the choice has none
        std::int32_t Action;
        QWidget* Shown; // a control of the choice, nullptr for none
    };
    // For example, {0, 3, 1, 13} means whisper category, fourth choice, second row of
    // lbtChanCommanders, giving action 13. That list's rows do not map to actions in ascending
    // order (10, 13, 12, 14, 11).
    const std::vector<Case> cases{
        {0, 0, -1, 1, e.lbTargetsPlayers},
        {0, 1, -1, 2, e.lbTargetsChannels},
        {0, 2, 0, 15, e.lbtChannels},
        {0, 2, 1, 16, e.lbtChannels},
        {0, 2, 2, 17, e.lbtChannels},
        {0, 3, 0, 10, e.lbtChanCommanders},
        {0, 3, 1, 13, e.lbtChanCommanders},
        {0, 3, 2, 12, e.lbtChanCommanders},
        {0, 3, 3, 14, e.lbtChanCommanders},
        {0, 3, 4, 11, e.lbtChanCommanders},
        {0, 4, -1, 3, e.cbPresetWhisper},
        {1, 0, -1, 20, e.edPassword},
        {1, 1, -1, 21, e.cbServers},
        {1, 2, -1, 22, nullptr},
        {1, 3, -1, 23, nullptr},
        {2, 0, -1, 40, nullptr},
        {2, 1, -1, 41, nullptr},
        {2, 2, -1, 42, nullptr},
        {2, 3, -1, 43, nullptr},
        {2, 4, -1, 44, nullptr},
        {3, 0, -1, 30, e.cbPresetBind},
        {4, 0, -1, 50, e.edVolume},
        {4, 1, -1, 51, nullptr},
        {4, 2, -1, 52, nullptr},
    };
    // Every choice-specific control. Exactly one may be visible, none for choices without a
    // control, except action 20, which shows both the password field and the channel box.
    const std::vector<QWidget*> all{e.lbTargetsPlayers, e.lbTargetsChannels, e.lbtChannels, e.lbtChanCommanders,
                                    e.cbPresetWhisper,  e.cbChannels,        e.edPassword,  e.cbServers,
                                    e.cbPresetBind,     e.edVolume};
    // One choice list per category, in category order, so lists[Category] is the only one that may
    // be visible.
    const std::vector<QListWidget*> lists{e.lbWhisper, e.lbSwitch, e.lbToggle, e.lbBind, e.lbSetVolume};
    for (const Case& c : cases) {
        // Resets the editor between cases, so no selection or visibility carries over from the
        // previous case.
        e.Prepare(nullptr);
        e.lbPriChoise->setCurrentRow(c.Category);
        // ChoiceList() is set after the category, so it reaches the sub-list of the category just
        // chosen.
        e.ChoiceList()->setCurrentRow(c.Choice);
        // Only the cases with an Item use lbtChannels or lbtChanCommanders, so the cast of Shown
        // holds.
        if (c.Item >= 0) static_cast<QListWidget*>(c.Shown)->setCurrentRow(c.Item);
        // The streamed case fields identify the failing row in the table.
        EXPECT_EQ(e.SelectedAction(), c.Action) << c.Category << "/" << c.Choice << "/" << c.Item;
        for (QListWidget* list : lists)
            EXPECT_EQ(list->isVisibleTo(&e), list == lists[static_cast<std::size_t>(c.Category)]) << c.Action;
        for (QWidget* control : all)
            EXPECT_EQ(control->isVisibleTo(&e), control == c.Shown || (c.Action == 20 && control == e.cbChannels))
                << c.Action << " " << control->metaObject()->className();
    }
}

TEST_F(KeyDialogsTest, a_reset_editor_starts_at_the_first_items_with_the_name_boxes_filled) {
    // Puts the editor in a non-default state first, so the reset has something to undo.
    TfrmMakeKeyCombo& e = Editor();
    e.lbPriChoise->setCurrentRow(3);
    e.cbPresetWhisper->setCurrentIndex(5);
    e.lbTargetsPlayers->addItem("zed");
    e.Prepare(nullptr);
    EXPECT_EQ(e.lbPriChoise->currentRow(), 0);
    EXPECT_EQ(e.lbWhisper->currentRow(), 0);
    EXPECT_EQ(e.cbPresetWhisper->currentText(), "0");
    EXPECT_EQ(e.lbTargetsPlayers->count(), 0);
    // The sources' CRLF lists are split into entries, and a trailing CRLF adds no empty item.
    EXPECT_EQ(Items(e.cbPrechoisesPlayers), QStringList({"alice", "Bob"}));
    EXPECT_EQ(Items(e.cbPrechoisesChannels), QStringList({"Lobby", "Games"}));
    EXPECT_EQ(Items(e.cbChannels), QStringList({"Lobby", "Games"}));
    EXPECT_EQ(Items(e.cbServers), QStringList({"Home server"}));
    // The editable name boxes hold items but start with empty edit text.
    EXPECT_TRUE(e.cbPrechoisesPlayers->currentText().isEmpty());
    EXPECT_TRUE(e.cbChannels->currentText().isEmpty());
    // All three key slots start as none, with the none name shown in the key field.
    for (int slot = 0; slot < 3; ++slot)
        EXPECT_EQ(e.Key(slot), NoKey("无")) << slot;
    EXPECT_EQ(e.edKey1->text(), QStringLiteral("无"));
}

TEST_F(KeyDialogsTest, confirming_an_existing_combo_unchanged_keeps_its_action_and_parameters) {
    // Each case binds an action with raw parameters and confirms the editor unchanged, then
    // compares the parameters the combo now holds.
    struct Case {
        std::int32_t Action;
        const char* Params;
        std::vector<std::string> Expected;
    };
    const std::vector<Case> cases{
        {kaWhisperToPlayers, "alice\r\nBob", {"alice", "Bob"}},
        {kaWhisperToChannels, "Lobby", {"Lobby"}},
        {kaWhisperToPreset, "7", {"7"}},
        {kaWhisperToCommandersInParent, "", {}},
        {kaWhisperToChannelFamily, "", {}},
        {kaSwitchToChannel, "Games\r\nsecret", {"Games", "secret"}},
        {kaSwitchToChannel, "Games", {"Games"}},
        {kaSwitchServer, "Home server", {"Home server"}},
        {kaPreviousChannel, "", {}},
        {kaToggleNoWhisper, "", {}},
        {kaBindLastWhisperer, "4", {"4"}},
        {kaSetVolume, " 155 ", {"155"}},
        {kaVolumeDown, "", {}},
    };
    for (const Case& c : cases) {
        TKeyCombo& combo = Bind(c.Action, c.Params, KeyLeftCtrl, KeyF1);
        // OK is clicked inside the editor's modal loop. EditCombo returns true and writes back
        // into the combo.
        WhenShown([&] { Editor().btnOk->click(); });
        ASSERT_TRUE(Editor().EditCombo(&combo)) << c.Action;
        EXPECT_EQ(combo.Action, c.Action);
        EXPECT_EQ(combo.Params, c.Expected) << c.Action;
        // Both keys must survive unchanged in their slots, and the unused third slot stays unused.
        EXPECT_EQ(combo.Keys[0], Keyboard(KeyLeftCtrl));
        EXPECT_EQ(combo.Keys[1], Keyboard(KeyF1));
        EXPECT_FALSE(combo.Keys[2].Used());
    }
    // No case may fail a check and raise a box.
    EXPECT_TRUE(Boxes.empty());
}

TEST_F(KeyDialogsTest, a_switch_combo_without_password_shows_the_channel_and_an_empty_password) {
    // The trailing CRLF leaves an empty second part, which the editor shows as an empty password.
    TKeyCombo& combo = Bind(kaSwitchToChannel, "Games\r\n", KeyA);
    Editor().Prepare(&combo);
    EXPECT_EQ(Editor().cbChannels->currentText(), "Games");
    EXPECT_TRUE(Editor().edPassword->text().isEmpty());
    EXPECT_EQ(Editor().edKey1->text(), "Key 30");
    EXPECT_EQ(Editor().edKey2->text(), QStringLiteral("无"));

    TKeyCombo& withPassword = Bind(kaSwitchToChannel, "Lobby\r\npw\r\n", KeyA);
    Editor().Prepare(&withPassword);
    EXPECT_EQ(Editor().cbChannels->currentText(), "Lobby");
    EXPECT_EQ(Editor().edPassword->text(), "pw");
}

TEST_F(KeyDialogsTest, a_preset_that_is_not_a_digit_opens_at_zero) {
    // "x" is not a digit, so the preset box falls back to "0". A digit such as "8" selects that
    // entry.
    TKeyCombo& combo = Bind(kaWhisperToPreset, "x", KeyA);
    Editor().Prepare(&combo);
    EXPECT_EQ(Editor().cbPresetWhisper->currentText(), "0");
    TKeyCombo& bind = Bind(kaBindLastWhisperer, "8", KeyA);
    Editor().Prepare(&bind);
    EXPECT_EQ(Editor().cbPresetBind->currentText(), "8");
}

TEST_F(KeyDialogsTest, each_failing_check_shows_its_message) {
    // Each case prepares the editor, starts at whisper to players, applies its change, and then
    // expects CheckInput to pass exactly when no message is expected.
    TfrmMakeKeyCombo& e = Editor();
    struct Case {
        const char* Name;
        bool Key1;
        std::function<void()> Select;
        std::vector<QString> Expected;
    };
    // Sets a category and then the choice inside it. The order matters because ChoiceList()
    // follows the current category.
    auto choose = [&](int category, int choice) {
        e.lbPriChoise->setCurrentRow(category);
        e.ChoiceList()->setCurrentRow(choice);
    };
    auto volume = [&](const char* text) {
        // text is captured by value, since volume() returns before the lambda runs. e and choose
        // live for the whole test.
        return [&, text] {
            choose(4, 0);
            e.edVolume->setText(text);
        };
    };
    // The accepted range is 0 to 200 inclusive: "200" and " 0 " pass, while "201", "-1", empty
    // text and a word fail.
    const QString range = QStringLiteral("请设置音量在 0 到 200% 之间");
    const std::vector<Case> cases{
        {"no key, no player", false, [] {}, {"第一个按键没有设置.请先设置一个键", "没有用户指定私聊得"}},
        {"no key, toggle", false, [&] { choose(2, 0); }, {"第一个按键没有设置.请先设置一个键"}},
        {"no channel target", true, [&] { choose(0, 1); }, {"没有频道指定私聊"}},
        {"no switch channel", true, [&] { choose(1, 0); }, {"还没有频道指定到默认"}},
        {"no server", true, [&] { choose(1, 1); }, {"切换到指定的服务器"}},
        {"empty volume", true, volume(""), {range}},
        {"volume word", true, volume("abc"), {range}},
        {"volume above", true, volume("201"), {range}},
        {"volume below", true, volume("-1"), {range}},
        {"volume top", true, volume("200"), {}},
        {"volume blank-padded zero", true, volume(" 0 "), {}},
        {"player given", true, [&] { e.lbTargetsPlayers->addItem("alice"); }, {}},
        {"channel given",
         true,
         [&] {
             choose(1, 0);
             e.cbChannels->setEditText("Games");
         },
         {}},
    };
    for (const Case& c : cases) {
        TKeyCombo combo;
        // Only key slot 1 is set, which is what the "no key" cases leave out. The ToggleAway
        // action is overridden by choose.
        if (c.Key1) combo.AssignCombo(Keyboard(KeyA), NoKey("无"), NoKey("无"), "", kaToggleAway);
        e.Prepare(c.Key1 ? &combo : nullptr);
        choose(0, 0);
        c.Select();
        Boxes.clear();
        // Boxes is cleared right before the check, so only its own messages are compared.
        EXPECT_EQ(e.CheckInput(), c.Expected.empty()) << c.Name;
        EXPECT_EQ(Boxes, c.Expected) << c.Name;
    }
}

TEST_F(KeyDialogsTest, ok_on_a_new_combo_without_key_and_players_shows_two_boxes_and_stays_open) {
    // Read inside the loop, after OK, to show that failed checks keep the editor open.
    bool stillOpen = false;
    WhenShown([&] {
        Editor().btnOk->click();
        stillOpen = Editor().isVisible();
        Editor().btnCancel->click();
    });
    // Cancel makes EditCombo return false, and a new combo that was never accepted adds nothing to
    // the engine.
    EXPECT_FALSE(Editor().EditCombo(nullptr));
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(Boxes, std::vector<QString>(
                         {QStringLiteral("第一个按键没有设置.请先设置一个键"), QStringLiteral("没有用户指定私聊得")}));
    EXPECT_EQ(Engine.ComboCount(), 0);
}

TEST_F(KeyDialogsTest, cancel_leaves_an_existing_combo_as_it_was) {
    TKeyCombo& combo = Bind(kaWhisperToPlayers, "alice", KeyA);
    // A copy taken before editing. Clearing targets and switching category in the dialog must not
    // reach the combo when cancelled.
    const TKeyCombo before = combo;
    WhenShown([&] {
        Editor().lbTargetsPlayers->clear();
        Editor().lbPriChoise->setCurrentRow(2);
        Editor().btnCancel->click();
    });
    EXPECT_FALSE(Editor().EditCombo(&combo));
    EXPECT_EQ(combo, before);
}

TEST_F(KeyDialogsTest, target_lists_refuse_empty_names_and_case_duplicates) {
    TfrmMakeKeyCombo& e = Editor();
    e.Prepare(nullptr);
    // "Bob" is added, "bOB" is refused as a duplicate that differs only in case, and empty text is
    // refused.
    e.cbPrechoisesPlayers->setEditText("Bob");
    e.btnAddPlayers->click();
    e.cbPrechoisesPlayers->setEditText("bOB");
    e.btnAddPlayers->click();
    e.cbPrechoisesPlayers->setEditText("");
    e.btnAddPlayers->click();
    // Picking index 0 adds "alice" from the source list, after "Bob".
    e.cbPrechoisesPlayers->setCurrentIndex(0); // "alice" from the player list
    e.btnAddPlayers->click();
    EXPECT_EQ(Items(e.lbTargetsPlayers), QStringList({"Bob", "alice"}));
    // Each player name is followed by CRLF, giving "Bob\r\nalice\r\n".
    EXPECT_EQ(e.SelectedParamText(), "Bob\r\nalice\r\n");

    e.lbTargetsPlayers->setCurrentRow(0);
    e.btnDeletePlayer->click();
    EXPECT_EQ(Items(e.lbTargetsPlayers), QStringList({"alice"}));

    e.lbPriChoise->setCurrentRow(0);
    e.lbWhisper->setCurrentRow(1);
    // The channel list applies the same case-insensitive refusal: "lobby" is added first, so
    // "Lobby" from the box is refused.
    e.cbPrechoisesChannels->setEditText("lobby");
    e.btnAddChannel->click();
    e.cbPrechoisesChannels->setCurrentIndex(0); // "Lobby"
    e.btnAddChannel->click();
    EXPECT_EQ(Items(e.lbTargetsChannels), QStringList({"lobby"}));
    e.lbTargetsChannels->setCurrentRow(0);
    e.btnDeleteChannel->click();
    EXPECT_EQ(e.lbTargetsChannels->count(), 0);
}

TEST_F(KeyDialogsTest, parameter_texts_of_the_choices_with_controls) {
    TfrmMakeKeyCombo& e = Editor();
    e.Prepare(nullptr);
    e.lbPriChoise->setCurrentRow(1);
    e.lbSwitch->setCurrentRow(0);
    e.cbChannels->setEditText("Games");
    e.edPassword->setText("pw");
    // Channel and password are joined by CRLF with no trailing CRLF, unlike the player list.
    EXPECT_EQ(e.SelectedParamText(), "Games\r\npw");
    e.lbSwitch->setCurrentRow(1);
    e.cbServers->setCurrentIndex(0);
    EXPECT_EQ(e.SelectedParamText(), "Home server");
    e.lbPriChoise->setCurrentRow(4);
    e.edVolume->setText(" 75");
    // Blanks around the volume are dropped.
    EXPECT_EQ(e.SelectedParamText(), "75");
    e.lbPriChoise->setCurrentRow(3);
    e.cbPresetBind->setCurrentIndex(6);
    EXPECT_EQ(e.SelectedParamText(), "6");
    e.lbPriChoise->setCurrentRow(2);
    // A toggle choice has no parameter text.
    EXPECT_EQ(e.SelectedParamText(), "");
}

TEST_F(KeyDialogsTest, clear_buttons_empty_slots_two_and_three_and_ok_moves_keys_forward) {
    // Three keys: Ctrl, F1 and A.
    TKeyCombo& combo = Bind(kaToggleAway, "", KeyLeftCtrl, KeyF1, KeyA);
    WhenShown([&] {
        // Clearing slot 2 empties F1. OK then moves A from slot 3 forward, so the combo becomes
        // Ctrl, A, none.
        Editor().btnClear2->click();
        Editor().btnOk->click();
    });
    ASSERT_TRUE(Editor().EditCombo(&combo));
    EXPECT_EQ(combo.Keys[0], Keyboard(KeyLeftCtrl));
    EXPECT_EQ(combo.Keys[1], Keyboard(KeyA));
    EXPECT_FALSE(combo.Keys[2].Used());
    // The freed slot keeps the none name even though it is unused.
    EXPECT_EQ(combo.Keys[2].KeyName, "无");
}

// ---- Key capture ----

TEST_F(KeyDialogsTest, capture_takes_the_first_press_and_ignores_releases) {
    struct Case {
        const char* Name;
        std::function<void()> Feed;
        TInputType InputType;
        std::uint8_t KeyCode;
    };
    // Each case feeds one event source while A is held, and expects the first press from that
    // source, not the held key.
    const std::vector<Case> cases{
        {"key", [&] { Key(KeyF1, true); }, itKeyboard, KeyF1},
        {"release then key",
         [&] {
             // A release of a key held since before the capture is ignored, and the following
             // press is taken.
             Key(KeyA, false); // held since before the capture
             Key(KeyLeftCtrl, true);
         },
         itKeyboard, KeyLeftCtrl},
        {"mouse", [&] { Interceptor().MouseButtonChanged(2, true); }, itMouse, 2},
        {"headset", [&] { Engine.GameVoiceButton(6, true); }, itGameVoice, 6},
    };
    for (const Case& c : cases) {
        // A is pressed before each capture, so every case starts with a held key.
        Key(KeyA, true);
        WhenShown(c.Feed);
        EXPECT_TRUE(Capture().ChooseKey()) << c.Name;
        EXPECT_EQ(Capture().InputType(), c.InputType) << c.Name;
        EXPECT_EQ(Capture().KeyCode(), c.KeyCode) << c.Name;
        EXPECT_FALSE(Capture().isVisible());
        // Every key and button is released after each case, so the next case starts with nothing
        // held.
        for (int code : {KeyF1, KeyA, KeyLeftCtrl})
            Key(code, false);
        Interceptor().MouseButtonChanged(2, false);
        Engine.GameVoiceButton(6, false);
    }
}

TEST_F(KeyDialogsTest, escape_in_the_capture_dialog_binds_the_escape_key) {
    WhenShown([&] {
        // Escape as a Qt key must not end the capture. If the dialog is still open, the evdev
        // Escape press is what gets bound.
        QTest::keyClick(&Capture(), Qt::Key_Escape);
        if (Capture().isVisible()) Key(KeyEscape, true);
    });
    EXPECT_TRUE(Capture().ChooseKey());
    EXPECT_EQ(Capture().InputType(), itKeyboard);
    EXPECT_EQ(Capture().KeyCode(), KeyEscape);
    // The prompt text is checked as the capture left it.
    EXPECT_EQ(Capture().PromptLabel()->text(), QStringLiteral("按下一个键 "));
}

// The portal reports only bound shortcuts, so the capture dialog hears the keys pressed on itself; a reader that
// reports every key is the only source otherwise (a key pressed on the dialog would be heard twice).
TEST_F(KeyDialogsTest, on_the_portal_the_capture_takes_the_keys_pressed_on_itself) {
    struct Case {
        const char* Name;
        bool EveryKey;
        std::function<void()> Press;
        TInputType InputType;
        std::uint8_t KeyCode;
    };
    // Left Ctrl is sent as a Qt event on the capture dialog. Its native scan code is 29 + 8 = 37.
    auto leftControl = [this] {
        // The native scan code is the kernel's key code plus 8 on X11 and Wayland.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Control, Qt::NoModifier, 29 + 8, 0, 0);
        QCoreApplication::sendEvent(&Capture(), &press);
    };
    const std::vector<Case> cases{
        {"key on the portal", false, leftControl, itKeyboard, KeyLeftCtrl},
        {"middle button on the portal", false, [this] { QTest::mouseClick(&Capture(), Qt::MiddleButton); }, itMouse, 2},
        {"key with a reader of every key", true,
         [&] {
             leftControl();
             if (Capture().isVisible()) Key(KeyF1, true);
         },
         itKeyboard, KeyF1},
    };
    for (const Case& c : cases) {
        Engine.AssignInterceptor(InterceptorPortal);
        // With EveryKey set, the dialog's own Qt key event must be ignored, and the F1 press from
        // the reader is taken instead.
        Interceptor().EveryKey = c.EveryKey;
        WhenShown([&] {
            c.Press();
            // If nothing was heard, rejecting ends the wait. ChooseKey then returns false, so that
            // case fails its check.
            if (Capture().isVisible()) Capture().reject(); // heard nothing: the wait ends empty
        });
        EXPECT_TRUE(Capture().ChooseKey()) << c.Name;
        EXPECT_EQ(Capture().InputType(), c.InputType) << c.Name;
        EXPECT_EQ(Capture().KeyCode(), c.KeyCode) << c.Name;
        // A key heard from the dialog's own events must not reach the engine's key state.
        EXPECT_FALSE(Engine.GetKeyState(itKeyboard, KeyLeftCtrl)) << c.Name << ": the engine heard nothing of it";
        Key(KeyF1, false);
    }
}

TEST_F(KeyDialogsTest, capture_without_interceptor_returns_at_once_with_nothing) {
    // With no interceptor, ChooseKey returns at once without a modal loop, so no step is queued
    // here.
    Engine.AssignInterceptor(0);
    ASSERT_FALSE(Engine.HasInterceptor());
    EXPECT_FALSE(Capture().ChooseKey());
    EXPECT_EQ(Capture().InputType(), itNone);
    EXPECT_EQ(Capture().KeyCode(), 0);
    // The editor's slot then becomes none.
    TKeyCombo& combo = Bind(kaToggleAway, "", KeyA);
    Editor().Prepare(&combo);
    // Capturing slot 0 then finds nothing and sets the slot to none.
    Editor().CaptureKey(0);
    EXPECT_EQ(Editor().Key(0), NoKey("无"));
    EXPECT_EQ(Editor().edKey1->text(), QStringLiteral("无"));
}

TEST_F(KeyDialogsTest, the_previous_key_listener_is_back_however_the_capture_ends) {
    struct Case {
        const char* Name;
        std::function<void()> End; // runs while the dialog is shown
        bool Throws;
    };
    const std::vector<Case> cases{
        {"key", [&] { Key(KeyF1, true); }, false},
        {"reject", [&] { Capture().reject(); }, false},
        {"window close", [&] { Capture().close(); }, false},
    };
    int heard = 0;
    // Counts every key event that reaches the listener set before the capture.
    auto listen = [&](TInputType, std::uint8_t, bool) { ++heard; };
    for (const Case& c : cases) {
        Engine.SetOnKeyEvent(listen);
        WhenShown(c.End);
        Capture().ChooseKey();
        // F1 is released before the count is reset, so only the A press and release that follow
        // are counted.
        Key(KeyF1, false);
        heard = 0;
        Key(KeyA, true);
        Key(KeyA, false);
        // 2 means both the press and the release of A reached the restored listener.
        EXPECT_EQ(heard, 2) << c.Name;
    }

    // An exception while the dialog is being shown.
    TfrmChooseKey throwing(Engine, [](QWidget*) { throw std::runtime_error("placing failed"); });
    Engine.SetOnKeyEvent(listen);
    EXPECT_THROW(throwing.ChooseKey(), std::runtime_error);
    heard = 0;
    Key(KeyA, true);
    // One press after the exception, heard by the restored listener.
    EXPECT_EQ(heard, 1);
}

TEST_F(KeyDialogsTest, the_captured_key_still_drives_the_engine) {
    Bind(kaToggleAway, "", KeyF1);
    // Starts from an empty call record, so only the capture's F1 press is counted.
    Client.Calls.clear();
    WhenShown([&] { Key(KeyF1, true); });
    EXPECT_TRUE(Capture().ChooseKey());
    // The F1 press taken by the capture also fires the F1 binding once.
    EXPECT_EQ(Client.Calls, std::vector<std::string>{"action 0"});
}

// ---- Whole flows: list, editor, capture, storage ----

TEST_F(KeyDialogsTest, a_combo_added_with_captured_keys_is_stored_and_read_back) {
    // Three nested modal loops: bindings list, editor (opened by btnAdd), and one capture per set
    // button. Each inner step is queued just before the click that opens its dialog.
    WhenShown([&] {
        WhenShown([&] {
            TfrmMakeKeyCombo& e = Editor();
            WhenShown([&] { Key(KeyLeftCtrl, true); });
            e.btnSet1->click();
            // Mouse button 1 goes into slot 2, and its expected name is "Mouse btn 1".
            WhenShown([&] { Interceptor().MouseButtonChanged(1, true); });
            e.btnSet2->click();
            e.lbPriChoise->setCurrentRow(1);
            e.lbSwitch->setCurrentRow(0);
            // Index 1 of the channel box is "Games", the second name from the channel source.
            e.cbChannels->setCurrentIndex(1);
            e.edPassword->setText("pw");
            e.btnOk->click();
        });
        Dialog->btnAdd->click();
        // Closing the list writes the new combo, which StoredCombos then reads back from disk.
        Dialog->btnClose->click();
    });
    Dialog->ShowKeyBindings();

    ASSERT_EQ(Engine.ComboCount(), 1);
    const std::vector<TKeyCombo> stored = StoredCombos();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].Action, kaSwitchToChannel);
    EXPECT_EQ(stored[0].Params, (std::vector<std::string>{"Games", "pw"}));
    EXPECT_EQ(stored[0].Keys[0], Keyboard(KeyLeftCtrl));
    EXPECT_EQ(stored[0].Keys[1], (TKeyDef{itMouse, 1, "Mouse btn 1"}));
    EXPECT_FALSE(stored[0].Keys[2].Used());
}

TEST_F(KeyDialogsTest, an_edited_combo_is_refilled_in_the_grid_and_stored) {
    Bind(kaToggleAway, "", KeyA);
    Bind(kaWhisperToPlayers, "alice", KeyF1);
    WhenShown([&] {
        // Selects the second combo. The editor opened by bntEdit starts from its current action.
        Dialog->sgActions->setCurrentCell(1, 1);
        WhenShown([&] {
            TfrmMakeKeyCombo& e = Editor();
            e.lbPriChoise->setCurrentRow(4);
            e.lbSetVolume->setCurrentRow(0);
            e.edVolume->setText("120");
            e.btnOk->click();
        });
        Dialog->bntEdit->click();
        // The grid row is refilled at once with the new action text while the list stays open.
        EXPECT_EQ(Dialog->sgActions->item(1, 1)->text(), QStringLiteral("设置音量为120 %"));
        Dialog->btnClose->click();
    });
    Dialog->ShowKeyBindings();

    // The stored order is reversed, so the edited combo comes first and keeps its F1 key.
    const std::vector<TKeyCombo> stored = StoredCombos();
    ASSERT_EQ(stored.size(), 2u);
    // Stored backwards: the edited second combo comes first.
    EXPECT_EQ(stored[0].Action, kaSetVolume);
    EXPECT_EQ(stored[0].Params, std::vector<std::string>{"120"});
    EXPECT_EQ(stored[0].Keys[0], Keyboard(KeyF1));
    EXPECT_EQ(stored[1].Action, kaToggleAway);
}

TEST_F(KeyDialogsTest, edit_on_the_empty_row_opens_nothing) {
    Bind(kaToggleAway, "", KeyA);
    Dialog->FillBindingGrid();
    // Row 1 is the empty row after one combo.
    Dialog->sgActions->setCurrentCell(1, 0);
    bool editorShown = false;
    WhenShown([&] {
        editorShown = Editor().isVisible();
        if (editorShown) Editor().reject();
    });
    Dialog->bntEdit->click();
    // Lets the queued step run even though no dialog opened, so editorShown reflects whether the
    // editor appeared.
    QTest::qWait(0);
    EXPECT_FALSE(editorShown);
    // The empty row selects no combo, reported as -1.
    EXPECT_EQ(Dialog->SelectedCombo(), -1);
}

} // namespace
} // namespace qb
