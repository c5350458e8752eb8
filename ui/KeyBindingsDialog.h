#pragma once

// The key binding list (" → 热键绑定 "): every combo of the hot-key engine with its keys and its action (and,
// where the desktop portal takes the hot keys, the trigger the desktop reports), and the buttons that add, edit,
// delete, import and export them. It owns the combo editor and the key capture dialog
// (the sound settings dialog borrows the latter for the push-to-talk key). Whatever happened while it was open,
// closing it stores the bindings in the configuration file.
//
// Threading: user-interface thread only, the engine's thread.
// Ownership: the engine and the configuration file are not owned and must outlive the dialog; the editor and
// the capture dialog are its children.

#include "ui/KeyComboDialog.h"

#include <QDialog>
#include <QString>
#include <filesystem>
#include <functional>

class QPushButton;
class QTableWidget;

namespace qb {

class TConfigFile;
class TfrmChooseKey;

// Asks for a key binding file: `save` for export, else import; `start` is the suggested file. An empty result
// means the user cancelled.
using TKeyFileChooser = std::function<QString(bool save, const QString& start)>;

class TfrmKeybindings final : public QDialog {
    Q_OBJECT

public:
    // `center` places each of the three dialogs just before it is shown; it may be empty.
    TfrmKeybindings(TClientKeyPressBase& engine, TConfigFile& config, TKeyComboSources sources,
                    std::function<void(QWidget*)> center = {}, QWidget* parent = nullptr);

    // The menu's entry point: fills the grid, shows the dialog modally, then stores the bindings and saves the
    // configuration file, whatever the result.
    void ShowKeyBindings();
    // The grid from the engine's combos: one row per combo and an empty row at the end.
    void FillBindingGrid();
    // The combo of the selected row; -1 for none or the empty last row.
    int SelectedCombo() const;

    // What the import and export buttons do once a file is chosen.
    void ImportFile(const std::filesystem::path& fileName);
    void ExportFile(const std::filesystem::path& fileName);

    // Default: a file dialog starting in the program's folder.
    void SetFileChooser(TKeyFileChooser chooser) { FFileChooser = std::move(chooser); }
    // The folder the file dialogs start in; default: the program's folder.
    void SetStartDir(std::filesystem::path dir) { FStartDir = std::move(dir); }
    // The editor's error boxes (its input checks); default: a modal message box.
    void SetErrorBox(std::function<void(const QString& text)> errorBox);
    // Re-applies the always-on-top option on activation and deactivation, for all three dialogs.
    void SetActivationHook(std::function<void(QWidget*)> hook);

    TfrmMakeKeyCombo* ComboEditor() const noexcept { return frmMakeKeyCombo; }
    TfrmChooseKey* KeyCapture() const noexcept { return frmChooseKey; }

    // --- Widgets, for tests.
    QTableWidget* sgActions = nullptr;
    QPushButton* btnAdd = nullptr;
    QPushButton* bntEdit = nullptr;
    QPushButton* btnDelete = nullptr;
    QPushButton* btnImport = nullptr;
    QPushButton* btnExport = nullptr;
    QPushButton* btnClose = nullptr;
    // Shown where the desktop assigns the triggers: asks for its own dialog.
    QPushButton* btnDesktopKeys = nullptr;

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void AddClicked();
    void EditClicked();
    void DeleteClicked();
    void ImportClicked();
    void ExportClicked();
    QString ChooseFile(bool save, const QString& start);
    // SaveActions and the file save; failures are logged, never raised.
    void StoreBindings() noexcept;

    TClientKeyPressBase& FEngine;
    TConfigFile& FConfig;
    std::function<void(QWidget*)> FCenter;
    std::function<void(QWidget*)> FActivationHook;
    TKeyFileChooser FFileChooser;
    std::filesystem::path FStartDir;

    TfrmChooseKey* frmChooseKey = nullptr;
    TfrmMakeKeyCombo* frmMakeKeyCombo = nullptr;
};

} // namespace qb
