#pragma once

// The combo editor ("定义热键"): up to three keys and one action with its parameters, chosen by category
// (whisper, switch, toggle, bind, volume), then by a choice within the category and that choice's own controls.
// EditCombo fills it from an existing combo (the choice that produces its action is selected) or starts a new
// one, and on a confirmed OK stores the result in the combo or adds a new combo to the engine.
//
// Threading: user-interface thread only, the engine's thread.
// Ownership: the engine and the key capture dialog are not owned and must outlive the editor. The combo handed
// to EditCombo belongs to the engine and must stay in its list while the editor is open.

#include "input/ClientKeyPressBase.h"

#include <QDialog>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;

namespace qb {

class TfrmChooseKey;

// Where the editor's name boxes get their items; each returns names one per line (CR LF), as
// TMainForm::ChannelNames, TPlayers::NicknameList and TfrmConnect::BookmarkLabels give them. Empty
// functions give no names.
struct TKeyComboSources {
    std::function<std::string()> ChannelNames;
    std::function<std::string()> Nicknames;
    std::function<std::string()> BookmarkLabels;
};

// Categories of the first list, in item order.
enum TKeyComboCategory { kcWhisper, kcSwitch, kcToggle, kcBind, kcVolume };

class TfrmMakeKeyCombo final : public QDialog {
    Q_OBJECT

public:
    // `center` places the dialog just before it is shown; it may be empty.
    TfrmMakeKeyCombo(TClientKeyPressBase& engine, TfrmChooseKey& chooser, TKeyComboSources sources,
                     std::function<void(QWidget*)> center = {}, QWidget* parent = nullptr);

    // Edits `combo`, or makes a new combo when it is null; true when the user confirmed with OK (the combo is
    // then changed, or the new one added to the engine).
    bool EditCombo(TKeyCombo* combo);

    // What EditCombo does before showing: resets every control, fills the name boxes and, for an existing
    // combo, takes over its keys, action and parameters.
    void Prepare(TKeyCombo* combo);
    // The checks of OK; every failing check shows its error box. True when all passed.
    bool CheckInput();
    // The action and the parameter text (one parameter per line) the current selection produces.
    std::int32_t SelectedAction() const;
    std::string SelectedParamText() const;
    // Slots 0 to 2.
    const TKeyDef& Key(int slot) const { return FKeys.at(static_cast<std::size_t>(slot)); }
    // Captures a key for slot 0 to 2 with the key capture dialog; nothing captured empties the slot.
    void CaptureKey(int slot);

    // Shows error boxes; default: a modal message box over the editor.
    void SetErrorBox(std::function<void(const QString& text)> errorBox) { FErrorBox = std::move(errorBox); }
    // Called whenever the dialog is activated or deactivated, to re-apply the always-on-top option.
    void SetActivationHook(std::function<void(QWidget*)> hook) { FActivationHook = std::move(hook); }

    // --- Widgets, for tests.
    QListWidget* lbPriChoise = nullptr;
    QListWidget* lbWhisper = nullptr;
    QListWidget* lbSwitch = nullptr;
    QListWidget* lbToggle = nullptr;
    QListWidget* lbBind = nullptr;
    QListWidget* lbSetVolume = nullptr;
    QComboBox* cbPrechoisesPlayers = nullptr;
    QPushButton* btnAddPlayers = nullptr;
    QPushButton* btnDeletePlayer = nullptr;
    QListWidget* lbTargetsPlayers = nullptr;
    QComboBox* cbPrechoisesChannels = nullptr;
    QPushButton* btnAddChannel = nullptr;
    QPushButton* btnDeleteChannel = nullptr;
    QListWidget* lbTargetsChannels = nullptr;
    QListWidget* lbtChannels = nullptr;
    QListWidget* lbtChanCommanders = nullptr;
    QComboBox* cbPresetWhisper = nullptr;
    QComboBox* cbChannels = nullptr;
    QLineEdit* edPassword = nullptr;
    QComboBox* cbServers = nullptr;
    QComboBox* cbPresetBind = nullptr;
    QLineEdit* edVolume = nullptr;
    QLineEdit* edKey1 = nullptr;
    QLineEdit* edKey2 = nullptr;
    QLineEdit* edKey3 = nullptr;
    QPushButton* btnSet1 = nullptr;
    QPushButton* btnSet2 = nullptr;
    QPushButton* btnSet3 = nullptr;
    QPushButton* btnClear2 = nullptr;
    QPushButton* btnClear3 = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

    // The list of choices of the selected category, and the page of controls shown for the selected choice
    // (an empty page for choices without controls).
    QListWidget* ChoiceList() const;
    QWidget* ControlsPage() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void BuildLayout();
    QListWidget* ChoiceList(int category) const;
    void ShowControls();
    void ShowKeyNames();
    void OkClicked();
    void ShowError(const QString& text);
    void AddTarget(QComboBox* box, QListWidget* targets);
    void DeleteTarget(QListWidget* targets);

    TClientKeyPressBase& FEngine;
    TfrmChooseKey& FChooser;
    TKeyComboSources FSources;
    std::function<void(QWidget*)> FCenter;
    std::function<void(const QString&)> FErrorBox;
    std::function<void(QWidget*)> FActivationHook;

    std::array<TKeyDef, ComboKeyCount> FKeys;
    TKeyCombo* FCombo = nullptr; // the combo being edited, null for a new one

    QStackedWidget* FChoices = nullptr;  // one choice list per category
    QStackedWidget* FControls = nullptr; // one page per kind of controls
};

} // namespace qb
