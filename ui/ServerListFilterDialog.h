#pragma once

// "服务器列表过滤器": the filter the directory applies to the public server list. The dialog's controls are the
// state; "WeblistFilter V2.0 Apha1" holds the saved copy, which OK writes and Cancel restores.
//
// Threading: user-interface thread only. The configuration file is borrowed and must outlive the dialog.

#include "base/ConfigFile.h"
#include "directory/Weblist.h"
#include "settings/WeblistFilterSection.h"

#include <QDialog>
#include <cstdint>
#include <functional>

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace qb {

class TfrmServerListFilter final : public QDialog {
    Q_OBJECT

public:
    // `center` places the dialog just before it is shown; it may be empty.
    explicit TfrmServerListFilter(TConfigFile& config, std::function<void(QWidget*)> center = {},
                                  QWidget* parent = nullptr);

    // Loads the saved filter and runs the dialog modally. OK saves the controls' state into the configuration
    // (the file itself is saved by whoever owns it) and returns true; Cancel reloads the saved filter, discarding
    // the edits, and returns false.
    bool Execute();

    // Shows the saved filter in the controls, or the defaults when none is saved; true when one was saved.
    bool LoadSaved();
    // Writes the controls' state into the configuration.
    void SaveFilter();

    TWeblistFilterSection State() const;
    void SetState(const TWeblistFilterSection& state);
    // The record a fetch sends, from the controls' current state.
    TWeblistFilter FilterRecord() const { return WeblistFilterRecord(State()); }

    // The chosen country, region or continent code (0 for all) and choosing one, as the menu items do.
    std::int32_t Country() const noexcept { return FCountry; }
    void ChooseCountry(std::int32_t code);

    QButtonGroup* TypeGroup() const noexcept { return FTypeGroup; }
    QButtonGroup* PasswordGroup() const noexcept { return FPasswordGroup; }
    QButtonGroup* PlayerGroup() const noexcept { return FPlayerGroup; }
    QButtonGroup* NameGroup() const noexcept { return FNameGroup; }
    QSpinBox* AtLeastSpin() const noexcept { return seAtLeast; }
    QSpinBox* AtMostSpin() const noexcept { return seAtMost; }
    QLineEdit* ContainsEdit() const noexcept { return edContains; }
    QLineEdit* StartsEdit() const noexcept { return edStarts; }
    QLabel* CountryLabel() const noexcept { return lbCountry; }
    QPushButton* CountryButton() const noexcept { return btnCountry; }
    QMenu* CountryMenu() const noexcept { return pmCountry; }
    QPushButton* OkButton() const noexcept { return btnOk; }
    QPushButton* CancelButton() const noexcept { return btnCancel; }

private:
    void BuildLayout();
    void BuildCountryMenu();
    void ShowCountryMenu();

    TConfigFile& FConfig;
    std::function<void(QWidget*)> FCenter;
    std::int32_t FCountry = 0;
    bool FLoading = false; // set while controls are filled, so that filling selects no option

    QButtonGroup* FTypeGroup = nullptr;
    QButtonGroup* FPasswordGroup = nullptr;
    QButtonGroup* FPlayerGroup = nullptr;
    QButtonGroup* FNameGroup = nullptr;
    QSpinBox* seAtLeast = nullptr;
    QSpinBox* seAtMost = nullptr;
    QLineEdit* edContains = nullptr;
    QLineEdit* edStarts = nullptr;
    QLabel* lbCountry = nullptr;
    QPushButton* btnCountry = nullptr;
    QMenu* pmCountry = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;
};

} // namespace qb
