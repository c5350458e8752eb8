#pragma once

// The connect dialog's second page, "互联网地址簿": the public server list fetched from the directory, sorted by
// the visible columns, with connect, copy to bookmarks and the filter dialog. The list is kept while the program
// runs; at most one fetch runs at a time, and it is stopped whenever the connect dialog closes.
//
// Threading: user-interface thread only. The fetch runs on a TWeblistThread that this page polls every 100 ms and
// waits for when stopping it. The connect dialog and the configuration file are borrowed and must outlive the page
// (the dialog owns the page once it is installed with SetWebListPage).

#include "base/ConfigFile.h"
#include "directory/ConnectInfo.h"
#include "directory/Weblist.h"
#include "directory/WeblistThread.h"
#include "settings/Bookmarks.h"

#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QPushButton;
class QTableWidget;
class QTimer;

namespace qb {

class TfrmConnect;
class TfrmServerListFilter;

class TWebListPage final : public QWidget {
    Q_OBJECT

public:
    // Asks for a text in an input box (title, prompt); nullopt when the user cancels.
    using TAskText = std::function<std::optional<QString>(const QString& title, const QString& prompt)>;
    // Shows an information box with OK.
    using TInfoBox = std::function<void(const QString& text)>;

    // `defaultGuestName` gives the nickname of records made from the list (the program option); `center` places
    // the filter dialog before it is shown. Both may be empty. The page is not installed in `dialog` here: the
    // caller hands it to TfrmConnect::SetWebListPage. The columns follow the dialog's stored kinds and widths.
    TWebListPage(TfrmConnect& dialog, TConfigFile& config, std::function<std::string()> defaultGuestName,
                 std::function<void(QWidget*)> center = {}, QWidget* parent = nullptr);
    ~TWebListPage() override;

    // For tests and a configured directory; the default is DirectoryEndpoint().
    void SetDirectoryEndpoint(TDirectoryEndpoint endpoint) { FEndpoint = std::move(endpoint); }
    void SetTimeouts(TWeblistTimeouts timeouts) { FTimeouts = timeouts; }
    // Replace the password input box and the "no filter yet" information box.
    void SetAskText(TAskText ask) { FAskText = std::move(ask); }
    void SetInfoBox(TInfoBox box) { FInfoBox = std::move(box); }

    // "更新列表": starts a fetch unless one runs.
    void UpdateList();
    // Ends a running fetch: terminates and waits for the thread, stops the poll timer, enables the update button.
    void StopFetch();
    bool Fetching() const noexcept { return FThread != nullptr; }
    // "更改过滤": the filter dialog; on OK the list is updated.
    void ChangeFilter();
    // "连    接" and a double-click: closes the dialog as connecting to the selected entry. Does nothing when no
    // entry is selected or the password prompt is cancelled.
    void ConnectSelected();
    // "复制到本机地址簿": the selected entry becomes a bookmark, selected on the bookmark page.
    void CopySelectedToBookmarks();

    // Column kind at each position (left to right) and width of each position, as the grid shows them.
    TWeblistColumnOrder ColumnOrder() const;
    std::array<std::int32_t, WebListColumnCount> ColumnWidths() const;

    // The fetched list (empty before the first success) and the entry of the selected row, or nullptr.
    const TWeblistList& List() const noexcept { return *FList; }
    const TWeblistEntry* SelectedEntry() const;

    QTableWidget* Grid() const noexcept { return sgWeblist; }
    QLabel* StatusText() const noexcept { return lbStatus; }
    QPushButton* UpdateButton() const noexcept { return btnUpdate; }
    QPushButton* FilterButton() const noexcept { return btnFilter; }
    QPushButton* CopyButton() const noexcept { return btnCopy; }
    QPushButton* ConnectButton() const noexcept { return btnConnect; }
    QTimer* PollTimer() const noexcept { return FPollTimer; }
    TfrmServerListFilter* FilterDialog() const noexcept { return FFilterDialog; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void BuildLayout();
    void ApplyDialogColumns();
    void StoreColumns();
    TWeblistFilter BuildFilter();
    void Poll();
    void SortAndFill();
    void FillGrid();
    void UpdateButtons();
    void SetStatus(const QString& text);

    TfrmConnect& FDialog;
    TConfigFile& FConfig;
    std::function<std::string()> FDefaultGuestName;
    TDirectoryEndpoint FEndpoint;
    TWeblistTimeouts FTimeouts;
    TAskText FAskText;
    TInfoBox FInfoBox;
    std::unique_ptr<TWeblistList> FList;
    std::unique_ptr<TWeblistThread> FThread;
    bool FFilterLoaded = false; // the saved filter is loaded once, at the first fetch
    bool FShownOnce = false;
    bool FApplyingColumns = false;

    TfrmServerListFilter* FFilterDialog = nullptr;
    QTableWidget* sgWeblist = nullptr;
    QLabel* lbStatus = nullptr;
    QPushButton* btnUpdate = nullptr;
    QPushButton* btnFilter = nullptr;
    QPushButton* btnCopy = nullptr;
    QPushButton* btnConnect = nullptr;
    QTimer* FPollTimer = nullptr;
};

} // namespace qb
