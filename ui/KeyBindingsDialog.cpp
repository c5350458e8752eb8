/*
 * Keeps a three-column grid in step with the engine's combos and lets the user change them through
 * the combo editor, the delete key and the buttons. Each change goes to the engine first, then
 * FillBindingGrid rebuilds the grid from FillComboLists and keeps the selected row as close as it
 * can. ShowKeyBindings sets up a refresh on desktop trigger changes for the time the dialog is
 * open. It stores the bindings when the dialog closes; ImportFile also stores them. Import and
 * export go through an injectable file chooser, and their failures are logged and shown instead of
 * raised.
 */
#include "ui/KeyBindingsDialog.h"

#include "base/ConfigFile.h"
#include "base/LogFile.h"
#include "input/KeyErrors.h"
#include "input/KeyInterceptor.h"
#include "input/LinuxKeyPress.h"
#include "input/PortalShortcuts.h"
#include "platform/Paths.h"
#include "ui/KeyCaptureDialog.h"

#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QStringList>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace qb {
namespace {

// Decodes with the platform's file-name encoding; ToPath is its inverse, so a path can pass
// through the file dialog and back.
QString FromPath(const std::filesystem::path& path) {
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
}

std::filesystem::path ToPath(const QString& text) {
    return std::filesystem::path(QFile::encodeName(text).toStdString());
}

// Cells can be selected but not edited; the engine's texts are read as UTF-8.
QTableWidgetItem* CellItem(const std::string& text) {
    auto* item = new QTableWidgetItem(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

} // namespace

TfrmKeybindings::TfrmKeybindings(TClientKeyPressBase& engine, TConfigFile& config, TKeyComboSources sources,
                                 std::function<void(QWidget*)> center, QWidget* parent)
    : QDialog(parent), FEngine(engine), FConfig(config), FCenter(std::move(center)), FStartDir(paths::ProgramDir()) {
    setWindowTitle(tr(" → 热键绑定 "));
    // Created before the combo editor, which takes the capture dialog by reference.
    frmChooseKey = new TfrmChooseKey(engine, FCenter, this);
    frmMakeKeyCombo = new TfrmMakeKeyCombo(engine, *frmChooseKey, std::move(sources), FCenter, this);

    auto* layout = new QHBoxLayout(this);
    sgActions = new QTableWidget(0, 3, this);
    sgActions->setHorizontalHeaderLabels({tr("键位"), tr("活动"), tr("桌面快捷键")});
    sgActions->verticalHeader()->hide();
    sgActions->horizontalHeader()->setStretchLastSection(true);
    sgActions->setColumnWidth(0, 160);
    sgActions->setSelectionBehavior(QAbstractItemView::SelectRows);
    sgActions->setSelectionMode(QAbstractItemView::SingleSelection);
    sgActions->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Lets eventFilter turn the Delete key in the grid into a delete.
    sgActions->installEventFilter(this);
    sgActions->setMinimumSize(480, 260);
    layout->addWidget(sgActions, 1);

    auto* buttons = new QVBoxLayout;
    btnAdd = new QPushButton(tr("添   加"), this);
    bntEdit = new QPushButton(tr("编   辑"), this);
    btnDelete = new QPushButton(tr("删   除"), this);
    btnImport = new QPushButton(tr("导   入"), this);
    btnExport = new QPushButton(tr("导   出"), this);
    btnClose = new QPushButton(tr("关   闭"), this);
    btnDesktopKeys = new QPushButton(tr("桌面设置…"), this);
    btnDesktopKeys->setToolTip(tr("由桌面指定触发这些热键的按键"));
    // With auto-default off on these buttons, Enter always reaches Close, the default button, and
    // accepts the dialog.
    for (QPushButton* button : {btnAdd, bntEdit, btnDelete, btnImport, btnExport, btnDesktopKeys})
        button->setAutoDefault(false);
    btnClose->setDefault(true);
    for (QPushButton* button : {btnAdd, bntEdit, btnDelete})
        buttons->addWidget(button);
    buttons->addSpacing(12);
    buttons->addWidget(btnImport);
    buttons->addWidget(btnExport);
    buttons->addSpacing(12);
    buttons->addWidget(btnDesktopKeys);
    buttons->addStretch(1);
    buttons->addWidget(btnClose);
    layout->addLayout(buttons);

    connect(btnAdd, &QPushButton::clicked, this, [this] { AddClicked(); });
    connect(bntEdit, &QPushButton::clicked, this, [this] { EditClicked(); });
    connect(btnDelete, &QPushButton::clicked, this, [this] { DeleteClicked(); });
    connect(btnImport, &QPushButton::clicked, this, [this] { ImportClicked(); });
    connect(btnExport, &QPushButton::clicked, this, [this] { ExportClicked(); });
    connect(btnDesktopKeys, &QPushButton::clicked, this, [this] {
        // Does nothing when the engine has no interceptor.
        if (TKeyInterceptorBase* interceptor = FEngine.Interceptor()) interceptor->ConfigureDesktopTriggers();
    });
    connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
}

void TfrmKeybindings::ShowKeyBindings() {
    // Stores on every way out, an exception from the modal loop included.
    struct TStoreOnExit {
        TfrmKeybindings& Dialog;
        ~TStoreOnExit() {
            // The callback is cleared before storing, so after the dialog closes the engine no
            // longer refills its grid.
            Dialog.FEngine.SetOnDesktopTriggersChanged(nullptr);
            Dialog.StoreBindings();
        }
    } store{*this};
    // Set before the modal loop, so triggers that the desktop changes while the dialog is open
    // show up at once.
    FEngine.SetOnDesktopTriggersChanged([this] { FillBindingGrid(); });
    if (FCenter) FCenter(this);
    FillBindingGrid();
    exec();
}

void TfrmKeybindings::FillBindingGrid() {
    std::vector<std::string> keyTexts;
    std::vector<std::string> actionTexts;
    FEngine.FillComboLists(keyTexts, actionTexts);
    // Remembered so the selection survives the refill; the clamp below keeps it within the new
    // rows.
    const int previous = sgActions->currentRow();
    // One row per combo plus the empty row at the end; with no combos there is just that one row.
    const int rows = static_cast<int>(keyTexts.size()) + 1;
    // Deletes the old items before the rows are resized and filled anew.
    sgActions->clearContents();
    sgActions->setRowCount(rows);
    // Where the desktop assigns the triggers, the list shows what it reports for each binding.
    TKeyInterceptorBase* interceptor = FEngine.Interceptor();
    // The trigger column and the desktop button are shown only for the portal interceptor;
    // otherwise ids stays empty and is never indexed.
    const bool desktop = interceptor != nullptr && interceptor->Kind() == InterceptorPortal;
    sgActions->setColumnHidden(2, !desktop);
    btnDesktopKeys->setVisible(desktop);
    const std::vector<std::string> ids = desktop ? PortalShortcutIdsOfCombos(FEngine) : std::vector<std::string>();
    for (int row = 0; row + 1 < rows; ++row) {
        sgActions->setItem(row, 0, CellItem(keyTexts[static_cast<std::size_t>(row)]));
        sgActions->setItem(row, 1, CellItem(actionTexts[static_cast<std::size_t>(row)]));
        QTableWidgetItem* trigger = CellItem({});
        if (desktop) {
            const std::string& id = ids[static_cast<std::size_t>(row)];
            // An empty id gets its own fixed text without asking the interceptor; a non-empty id
            // with no reported trigger shows the unassigned text.
            const std::string reported = id.empty() ? std::string() : interceptor->DesktopTrigger(id);
            trigger->setText(id.empty()         ? tr("（耳机）")
                             : reported.empty() ? tr("未指定")
                                                : QString::fromStdString(reported));
        }
        sgActions->setItem(row, 2, trigger);
    }
    // The final row gets empty, read-only cells in all three columns.
    for (int column = 0; column < 3; ++column)
        sgActions->setItem(rows - 1, column, CellItem({}));
    // Example: row 5 was selected and 3 combos remain, so rows is 4 and row 3, the empty row, is
    // selected; no previous selection (-1) gives row 0.
    sgActions->setCurrentCell(std::clamp(previous, 0, rows - 1), 0);
}

int TfrmKeybindings::SelectedCombo() const {
    const int row = sgActions->currentRow();
    // With 3 combos rows 0 to 2 are returned; row 3, the empty row, and -1 give -1.
    return row >= 0 && row < FEngine.ComboCount() ? row : -1;
}

void TfrmKeybindings::AddClicked() {
    // nullptr makes the editor create a new combo; the grid is refilled only when the editor
    // reports a change.
    if (frmMakeKeyCombo->EditCombo(nullptr)) FillBindingGrid();
}

void TfrmKeybindings::EditClicked() {
    const int index = SelectedCombo();
    if (index < 0) return;
    if (frmMakeKeyCombo->EditCombo(FEngine.GetCombo(index))) FillBindingGrid();
}

void TfrmKeybindings::DeleteClicked() {
    const int index = SelectedCombo();
    if (index < 0) return;
    // After the refill, the clamp keeps the selection at the same index, which now holds the next
    // combo or the empty row.
    FEngine.DeleteCombo(index);
    FillBindingGrid();
}

void TfrmKeybindings::ImportClicked() {
    // The start is a pattern, so ChooseFile opens the folder without preselecting a file.
    const QString file = ChooseFile(false, FromPath(FStartDir / "*.kbn"));
    if (!file.isEmpty()) ImportFile(ToPath(file));
}

void TfrmKeybindings::ExportClicked() {
    // For export a concrete name is suggested, so the dialog preselects it.
    const QString file = ChooseFile(true, FromPath(FStartDir / "keybinds.kbn"));
    if (!file.isEmpty()) ExportFile(ToPath(file));
}

void TfrmKeybindings::ImportFile(const std::filesystem::path& fileName) {
    try {
        FEngine.ImportKeys(fileName);
    } catch (const std::exception& e) {
        LogException("TfrmKeybindings.btnImportClick", e);
        ReportKeyError(e.what());
    }
    // The combos read before a failure stay, so they are stored either way.
    StoreBindings();
    // Refilled after a failure as well, so the grid shows what the import left behind.
    FillBindingGrid();
}

void TfrmKeybindings::ExportFile(const std::filesystem::path& fileName) {
    try {
        // Export only reads the combos, so nothing is stored afterwards.
        FEngine.ExportKeys(fileName);
    } catch (const std::exception& e) {
        LogException("TfrmKeybindings.btnExportClick", e);
        ReportKeyError(e.what());
    }
}

QString TfrmKeybindings::ChooseFile(bool save, const QString& start) {
    // An injected chooser replaces the dialog entirely.
    if (FFileChooser) return FFileChooser(save, start);
    QFileDialog dialog(this);
    dialog.setNameFilters({QStringLiteral("Keybindings (*.kbn)"), QStringLiteral("All files (*.*)")});
    dialog.setDefaultSuffix(QStringLiteral("kbn"));
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Import accepts only files that exist; export accepts any name, and the default suffix adds
    // .kbn when none is typed.
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    const std::filesystem::path startPath = ToPath(start);
    dialog.setDirectory(FromPath(startPath.parent_path()));
    const QString name = FromPath(startPath.filename());
    if (!name.contains(u'*')) dialog.selectFile(name);
    // Cancelling, or accepting with nothing selected, gives an empty string, which callers treat
    // as cancelled.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().constFirst();
}

void TfrmKeybindings::StoreBindings() noexcept {
    try {
        FEngine.SaveActions(FConfig);
    } catch (const std::exception& e) {
        LogException("TfrmKeybindings.FormClose", e);
    }
    // Runs even when SaveActions failed, so the configuration is saved on every close.
    FConfig.Save();
}

void TfrmKeybindings::SetErrorBox(std::function<void(const QString& text)> errorBox) {
    // Forwarded, since only the combo editor shows these boxes.
    frmMakeKeyCombo->SetErrorBox(std::move(errorBox));
}

void TfrmKeybindings::SetActivationHook(std::function<void(QWidget*)> hook) {
    // The two children get copies before the hook is moved into this dialog's field; moving it
    // first would hand them an empty function.
    frmMakeKeyCombo->SetActivationHook(hook);
    frmChooseKey->SetActivationHook(hook);
    FActivationHook = std::move(hook);
}

bool TfrmKeybindings::eventFilter(QObject* watched, QEvent* event) {
    if (watched == sgActions && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        DeleteClicked();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmKeybindings::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // The dialog passes itself, so the hook knows which window to adjust.
    if (event->type() == QEvent::ActivationChange && FActivationHook) FActivationHook(this);
}

} // namespace qb
