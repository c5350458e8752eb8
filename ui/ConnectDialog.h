#pragma once

// The connect dialog: the bookmark tree with its editor ("本机地址簿") and the web server list page
// ("互联网地址簿", installed later through SetWebListPage). Made once at start and kept for the program's life; its
// bookmark records are edited in place and written to the configuration whenever the dialog closes.
//
// Threading: user-interface thread only. The configuration file is borrowed and must outlive the dialog.

#include "base/ConfigFile.h"
#include "directory/ConnectInfo.h"
#include "settings/Bookmarks.h"
#include "ui/Created.h"

#include <QDialog>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace qb {

class TfrmConnect final : public QDialog {
    Q_OBJECT

public:
    // Loads the bookmarks from `config` ("ConnectInfo V2.0 Apha4", else Apha3). `center` places the dialog just
    // before it is shown; it may be empty. An error while loading is raised; Create logs it and hands it back, the
    // caller shows it and ends the program.
    explicit TfrmConnect(TConfigFile& config, std::function<void(QWidget*)> center = {}, QWidget* parent = nullptr);
    static TCreated<TfrmConnect> Create(TConfigFile& config, std::function<void(QWidget*)> center = {},
                                        QWidget* parent = nullptr);
    ~TfrmConnect() override;

    // Shows the dialog modally. True, with `out` filled, when the user connects; `out` is untouched otherwise.
    // However the dialog closes, the bookmarks are stored and the configuration file is saved.
    bool Execute(TConnectInfo& out);

    // Every bookmark label in tree order, each followed by CR LF.
    std::string BookmarkLabels() const;
    // The first bookmark whose label equals `label` exactly (case-sensitive) is copied to `out`.
    bool FindBookmark(const std::string& label, TConnectInfo& out) const;

    // The state as it is stored: bookmarks in tree order, the selected one's index, web list columns, width.
    TBookmarksSection Section() const;
    // Writes Section() into the configuration without saving the file (the program's end saves it).
    void StoreSection();

    // --- For the web server list page.
    // Replaces the placeholder of the second page; the dialog takes ownership of `page`. The page stops its own
    // fetch on the dialog's finished() signal.
    void SetWebListPage(QWidget* page);
    // Column kind per position and width per position, as loaded (defaults when none were stored or the stored
    // kinds are not each kind once); stored with the bookmarks.
    const std::array<std::int32_t, WebListColumnCount>& WebListColumnKinds() const noexcept { return FColumnKinds; }
    const std::array<std::int32_t, WebListColumnCount>& WebListColumnWidths() const noexcept { return FColumnWidths; }
    void SetWebListColumns(const std::array<std::int32_t, WebListColumnCount>& kinds,
                           const std::array<std::int32_t, WebListColumnCount>& widths);
    // Closes the dialog as connecting with `info` (a record the web page built).
    void ConnectWith(const TConnectInfo& info);
    // Adds a bookmark holding `info`, sorts the bookmarks, selects the new one and shows the bookmark page.
    QTreeWidgetItem* AddBookmarkAndSelect(const TConnectInfo& info);

    // --- The bookmark tree and its menu.
    QTreeWidgetItem* RootNode() const noexcept { return FRoot; }
    // The selected node, or nullptr.
    QTreeWidgetItem* SelectedNode() const;
    // The record a bookmark node owns; nullptr for the root, nullptr or any foreign node.
    TConnectInfo* BookmarkOf(QTreeWidgetItem* node) const;
    // "添加服务器", "复制服务器", "删除服务器".
    void AddServer();
    void CopyServer();
    void DeleteServer();
    // Enables the menu items for the current selection.
    void UpdateMenu();

    // --- Widgets, for the main window and tests.
    QTabWidget* Pages() const noexcept { return pcMain; }
    QTreeWidget* Tree() const noexcept { return tvLocalServer; }
    QMenu* TreeMenu() const noexcept { return pmLocalServer; }
    QAction* AddServerAction() const noexcept { return miAddServer; }
    QAction* CopyServerAction() const noexcept { return miCopyServer; }
    QAction* DeleteServerAction() const noexcept { return miDeleteServer; }
    QStackedWidget* EditorStack() const noexcept { return FEditorStack; }
    QWidget* Editor() const noexcept { return FEditor; }
    QLabel* HintLabel() const noexcept { return lbHint; }
    QLineEdit* LabelEdit() const noexcept { return edLabel; }
    QLineEdit* AddressEdit() const noexcept { return edAddress; }
    QLineEdit* NicknameEdit() const noexcept { return edNickname; }
    QRadioButton* AnonymousButton() const noexcept { return rbAnonymous; }
    QRadioButton* RegisteredButton() const noexcept { return rbRegistered; }
    QLabel* LoginNameLabel() const noexcept { return lbLoginName; }
    QLineEdit* LoginNameEdit() const noexcept { return edLoginName; }
    QLabel* PasswordLabel() const noexcept { return lbPassword; }
    QLineEdit* PasswordEdit() const noexcept { return edPassword; }
    QCheckBox* AutoReconnectBox() const noexcept { return cbAutoReconnect; }
    QCheckBox* ServerAssignsNicknameBox() const noexcept { return cbServerAssignNickname; }
    QLineEdit* ChannelEdit() const noexcept { return edChannel; }
    QLineEdit* SubChannelEdit() const noexcept { return edSubChannel; }
    QLineEdit* ChannelPasswordEdit() const noexcept { return edChannelPassword; }
    QPushButton* ConnectButton() const noexcept { return btnConnect; }
    QPushButton* CancelButton() const noexcept { return btnCancel; }

protected:
    // Every way of closing passes here: the section is stored and the file saved.
    void done(int result) override;

private:
    void BuildLayout();
    QWidget* BuildEditor(QWidget* parent);
    void ConnectEditor();
    void LoadSection();
    QTreeWidgetItem* AppendBookmark(const TConnectInfo& info);
    void SortBookmarks();
    void RenameBookmark(QTreeWidgetItem* node, const QString& label, bool fromTree);
    void SelectionChanged();
    void ShowInEditor(const TConnectInfo& info);
    void UpdateLoginFields();
    // The selected bookmark's record while the user edits it; nullptr while the editor is being filled.
    TConnectInfo* EditedBookmark() const;
    TConnectInfo RecordFromEditor() const;
    void ConnectClicked();
    void ShowTreeMenu(const QPoint& pos);
    void FormClose();

    TConfigFile& FConfig;
    std::function<void(QWidget*)> FCenter;
    std::array<std::int32_t, WebListColumnCount> FColumnKinds = DefaultWebListColumnKinds;
    std::array<std::int32_t, WebListColumnCount> FColumnWidths = DefaultWebListColumnWidths;
    std::optional<TConnectInfo> FConnectRecord;
    bool FLoadingEditor = false;
    bool FRenaming = false;

    QTabWidget* pcMain = nullptr;
    QTreeWidget* tvLocalServer = nullptr;
    QTreeWidgetItem* FRoot = nullptr; // owned by the tree
    QMenu* pmLocalServer = nullptr;
    QAction* miAddServer = nullptr;
    QAction* miCopyServer = nullptr;
    QAction* miDeleteServer = nullptr;
    QStackedWidget* FEditorStack = nullptr;
    QLabel* lbHint = nullptr;
    QWidget* FEditor = nullptr;
    QLineEdit* edLabel = nullptr;
    QLineEdit* edAddress = nullptr;
    QLineEdit* edNickname = nullptr;
    QRadioButton* rbAnonymous = nullptr;
    QRadioButton* rbRegistered = nullptr;
    QLabel* lbLoginName = nullptr;
    QLineEdit* edLoginName = nullptr;
    QLabel* lbPassword = nullptr;
    QLineEdit* edPassword = nullptr;
    QCheckBox* cbAutoReconnect = nullptr;
    QCheckBox* cbServerAssignNickname = nullptr;
    QLineEdit* edChannel = nullptr;
    QLineEdit* edSubChannel = nullptr;
    QLineEdit* edChannelPassword = nullptr;
    QPushButton* btnConnect = nullptr;
    QPushButton* btnCancel = nullptr;
};

} // namespace qb
