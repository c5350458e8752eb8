/*
 * A page of the connect dialog that fetches the public server list in a worker thread, shows it in
 * a grid, and connects to or bookmarks the chosen entry. The first show schedules UpdateList,
 * which loads the saved filter, asking for one when none is saved, then starts the thread and a
 * poll timer; Poll waits for the thread to finish, takes the list, sorts it by the header's column
 * order and refills the grid. StopFetch ends the thread on every path, including the dialog
 * closing. Column order and widths come from the dialog and go back to it whenever the user moves
 * or resizes a header section.
 */
#include "ui/WebListPage.h"

#include "base/AsciiText.h"
#include "base/LogFile.h"
#include "ui/ConnectDialog.h"
#include "ui/ServerListFilterDialog.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <exception>

namespace qb {

namespace {

// The worker is never waited on from the interface; the timer checks it every 100 ms, so a
// finished fetch shows at most about that late.
constexpr int PollIntervalMs = 100;
// Stored widths outside this range come from a damaged section; the column's default width is used instead.
constexpr std::int32_t MinColumnWidth = 8;
constexpr std::int32_t MaxColumnWidth = 4000;

// Caption k heads logical column k, the column of kind k; they are translated through tr when the
// grid is built.
const std::array<const char*, WeblistColumnCount> ColumnCaptions{
    QT_TRANSLATE_NOOP("qb::TWebListPage", "服务器名"), QT_TRANSLATE_NOOP("qb::TWebListPage", "类型"),
    QT_TRANSLATE_NOOP("qb::TWebListPage", "密码."),    QT_TRANSLATE_NOOP("qb::TWebListPage", "用户"),
    QT_TRANSLATE_NOOP("qb::TWebListPage", "国家"),     QT_TRANSLATE_NOOP("qb::TWebListPage", "服务器地址"),
};

// The directory's words for the server type column, which the grid shows in the installed language.
[[maybe_unused]] constexpr const char* ServerTypeWords[] = {QT_TRANSLATE_NOOP("qb::TWebListPage", "专用"),
                                                            QT_TRANSLATE_NOOP("qb::TWebListPage", "公共")};

QString FromUtf8(const std::string& text) {
    // The length is passed, so the whole string converts, including any zero byte inside it.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

TWebListPage::TWebListPage(TfrmConnect& dialog, TConfigFile& config, std::function<std::string()> defaultGuestName,
                           std::function<void(QWidget*)> center, QWidget* parent)
    : QWidget(parent), FDialog(dialog), FConfig(config), FDefaultGuestName(std::move(defaultGuestName)),
      FEndpoint(DirectoryEndpoint()), FList(std::make_unique<TWeblistList>()) {
    // Password input is masked; cancelling gives nullopt, which ConnectSelected treats as giving
    // up the connection.
    FAskText = [this](const QString& title, const QString& prompt) -> std::optional<QString> {
        bool ok = false;
        QString text = QInputDialog::getText(this, title, prompt, QLineEdit::Password, QString(), &ok);
        if (!ok) return std::nullopt;
        return text;
    };
    FInfoBox = [this](const QString& text) {
        QMessageBox::information(this, QCoreApplication::applicationName(), text, QMessageBox::Ok);
    };
    // A child of the page, freed with it; it also loads and keeps the filter that BuildFilter
    // reads.
    FFilterDialog = new TfrmServerListFilter(FConfig, std::move(center), this);
    FPollTimer = new QTimer(this);
    FPollTimer->setInterval(PollIntervalMs);
    connect(FPollTimer, &QTimer::timeout, this, &TWebListPage::Poll);
    // The grid must exist before columns are applied and filled; filling the list created above
    // leaves one blank row.
    BuildLayout();
    ApplyDialogColumns();
    FillGrid();
    // Whichever way the dialog closes, a running fetch ends with it.
    connect(&FDialog, &QDialog::finished, this, &TWebListPage::StopFetch);
}

TWebListPage::~TWebListPage() {
    // The grid dies after this body; its last signals must not reach a half-destroyed page.
    sgWeblist->horizontalHeader()->disconnect(this);
    sgWeblist->disconnect(this);
    // The buttons and timer StopFetch touches are children of the page and are still alive in this
    // body.
    StopFetch();
}

void TWebListPage::BuildLayout() {
    auto* layout = new QVBoxLayout(this);
    // Logical columns are fixed to kinds; only the header's visual order and widths change.
    sgWeblist = new QTableWidget(0, static_cast<int>(WeblistColumnCount), this);
    sgWeblist->setObjectName(QStringLiteral("sgWeblist"));
    QStringList captions;
    for (const char* caption : ColumnCaptions)
        captions << tr(caption);
    sgWeblist->setHorizontalHeaderLabels(captions);
    sgWeblist->verticalHeader()->hide();
    sgWeblist->setSelectionBehavior(QAbstractItemView::SelectRows);
    sgWeblist->setSelectionMode(QAbstractItemView::SingleSelection);
    sgWeblist->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sgWeblist->setWordWrap(false);
    QHeaderView* header = sgWeblist->horizontalHeader();
    header->setSectionsMovable(true);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(false);
    layout->addWidget(sgWeblist, 1);

    auto* buttons = new QHBoxLayout;
    btnUpdate = new QPushButton(tr("更新列表"), this);
    btnFilter = new QPushButton(tr("更改过滤"), this);
    btnCopy = new QPushButton(tr("复制到本机地址簿"), this);
    btnConnect = new QPushButton(tr("连    接"), this);
    // None of them becomes the dialog's default button when focused, so Enter is not caught by
    // these.
    for (QPushButton* button : {btnUpdate, btnFilter, btnCopy, btnConnect})
        button->setAutoDefault(false);
    buttons->addWidget(btnUpdate);
    buttons->addWidget(btnFilter);
    buttons->addWidget(btnCopy);
    buttons->addStretch(1);
    buttons->addWidget(btnConnect);
    layout->addLayout(buttons);

    lbStatus = new QLabel(this);
    lbStatus->setFrameShape(QFrame::StyledPanel);
    layout->addWidget(lbStatus);

    connect(btnUpdate, &QPushButton::clicked, this, &TWebListPage::UpdateList);
    connect(btnFilter, &QPushButton::clicked, this, &TWebListPage::ChangeFilter);
    connect(btnCopy, &QPushButton::clicked, this, &TWebListPage::CopySelectedToBookmarks);
    connect(btnConnect, &QPushButton::clicked, this, &TWebListPage::ConnectSelected);
    connect(sgWeblist, &QTableWidget::cellDoubleClicked, this, [this] { ConnectSelected(); });
    connect(sgWeblist, &QTableWidget::itemSelectionChanged, this, &TWebListPage::UpdateButtons);
    // A moved column changes the sort keys, so the list is sorted and shown again; a resize only
    // stores widths.
    connect(header, &QHeaderView::sectionMoved, this, [this] {
        if (FApplyingColumns) return;
        StoreColumns();
        SortAndFill();
    });
    connect(header, &QHeaderView::sectionResized, this, [this] {
        if (!FApplyingColumns) StoreColumns();
    });
}

// Logical column k of the grid always holds kind k; the header's visual order is the column order.
void TWebListPage::ApplyDialogColumns() {
    const auto& kinds = FDialog.WebListColumnKinds();
    const auto& widths = FDialog.WebListColumnWidths();
    QHeaderView* header = sgWeblist->horizontalHeader();
    // Set while the page moves and resizes sections itself, so the header signals caused by that
    // do not write back half-applied columns.
    FApplyingColumns = true;
    const bool validKinds = ValidWebListColumnKinds(kinds);
    for (int position = 0; position < static_cast<int>(WeblistColumnCount); ++position) {
        const auto index = static_cast<std::size_t>(position);
        // Invalid stored kinds give the plain order, kind k at position k.
        const int kind = validKinds ? kinds[index] : position;
        // Filling from the left keeps earlier positions: moving a section to position p only
        // shifts sections at p or later. Kinds {5,0,1,2,3,4} move kind 5 to position 0, after
        // which the rest are already in place.
        header->moveSection(header->visualIndex(kind), position);
        // Widths are indexed by position, the default by kind: a stored 3 at position 0 with kind
        // 5 there gives kind 5 its default width.
        std::int32_t width = widths[index];
        if (width < MinColumnWidth || width > MaxColumnWidth)
            width = DefaultWebListColumnWidths[static_cast<std::size_t>(kind)];
        header->resizeSection(kind, width);
    }
    FApplyingColumns = false;
}

void TWebListPage::StoreColumns() {
    std::array<std::int32_t, WebListColumnCount> kinds{};
    const TWeblistColumnOrder order = ColumnOrder();
    for (std::size_t i = 0; i < WeblistColumnCount; ++i)
        kinds[i] = order[i];
    FDialog.SetWebListColumns(kinds, ColumnWidths());
}

TWeblistColumnOrder TWebListPage::ColumnOrder() const {
    // Starting from the default only fills the array; every position is then overwritten.
    TWeblistColumnOrder order = DefaultWeblistColumnOrder;
    const QHeaderView* header = sgWeblist->horizontalHeader();
    for (int position = 0; position < static_cast<int>(WeblistColumnCount); ++position)
        order[static_cast<std::size_t>(position)] = static_cast<TWeblistColumn>(header->logicalIndex(position));
    return order;
}

std::array<std::int32_t, WebListColumnCount> TWebListPage::ColumnWidths() const {
    std::array<std::int32_t, WebListColumnCount> widths{};
    const QHeaderView* header = sgWeblist->horizontalHeader();
    for (int position = 0; position < static_cast<int>(WeblistColumnCount); ++position)
        widths[static_cast<std::size_t>(position)] = header->sectionSize(header->logicalIndex(position));
    return widths;
}

void TWebListPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (FShownOnce) return;
    FShownOnce = true;
    // Outside the show event: the first fetch may open the filter dialog.
    QTimer::singleShot(0, this, &TWebListPage::UpdateList);
}

TWeblistFilter TWebListPage::BuildFilter() {
    // The saved filter is loaded only once per page; the dialog's FilterRecord is returned
    // afterwards whether Execute was accepted or not.
    if (!FFilterLoaded) {
        FFilterLoaded = true;
        if (!FFilterDialog->LoadSaved()) {
            if (FInfoBox) FInfoBox(tr("你还没有设置服务器过滤项，现在就设置"));
            FFilterDialog->Execute();
        }
    }
    return FFilterDialog->FilterRecord();
}

void TWebListPage::UpdateList() {
    // One fetch at a time; a click or filter change during a fetch does nothing.
    if (FThread) return;
    const TWeblistFilter filter = BuildFilter();
    if (FThread) return; // started while the filter dialog was open
    try {
        FThread = std::make_unique<TWeblistThread>(filter, FEndpoint, FTimeouts);
        FThread->Resume();
    } catch (const std::exception& e) {
        // On a failed start the timer is never started and the update button stays enabled, so the
        // user can try again.
        FThread.reset();
        if (TClientLogFile* log = LogFile()) log->Log(lvError, lcAll, "TWebListPage.UpdateList", e.what());
        SetStatus(tr("得到的列表错误"));
        return;
    }
    // Polling starts only after the thread runs; the button stays off until StopFetch.
    FPollTimer->start();
    btnUpdate->setEnabled(false);
    SetStatus(tr("从 web 获取服务器列表"));
}

void TWebListPage::Poll() {
    if (!FThread) {
        StopFetch();
        return;
    }
    if (!FThread->Done()) return;
    if (FThread->Success()) {
        SetStatus(tr("数据分析"));
        // With no list handed over, the previous list stays and is sorted and shown again.
        if (std::unique_ptr<TWeblistList> list = FThread->TakeList()) FList = std::move(list);
        SortAndFill();
    } else {
        SetStatus(tr("得到的列表错误"));
    }
    StopFetch();
}

void TWebListPage::StopFetch() {
    if (FThread) {
        // Waiting before reset means the thread has ended before its object is destroyed; with no
        // fetch running only the timer and button are reset.
        FThread->Terminate();
        FThread->WaitFor();
        FThread.reset();
    }
    FPollTimer->stop();
    btnUpdate->setEnabled(true);
}

void TWebListPage::SortAndFill() {
    // %n picks the plural form for the count in the installed translation.
    SetStatus(tr("排序 %n 服务器", nullptr, static_cast<int>(FList->Count())));
    FList->Sort(ColumnOrder());
    SetStatus(tr("完成 (%n 个服务器)", nullptr, static_cast<int>(FList->Count())));
    FillGrid();
}

void TWebListPage::FillGrid() {
    const int count = static_cast<int>(FList->Count());
    sgWeblist->clearContents();
    // An empty list still gets one blank row; selecting it leaves the buttons disabled because
    // SelectedEntry rejects rows beyond the list.
    sgWeblist->setRowCount(count == 0 ? 1 : count);
    for (int row = 0; row < count; ++row) {
        const TWeblistEntry& entry = (*FList)[static_cast<std::size_t>(row)];
        for (int kind = 0; kind < static_cast<int>(WeblistColumnCount); ++kind) {
            const std::string& text = entry.Columns[static_cast<std::size_t>(kind)];
            // Only the type column goes through tr, with the directory's word as source; every
            // other column is shown as UTF-8.
            sgWeblist->setItem(row, kind, new QTableWidgetItem(kind == wcType ? tr(text.c_str()) : FromUtf8(text)));
        }
    }
    sgWeblist->selectRow(0);
    UpdateButtons();
}

const TWeblistEntry* TWebListPage::SelectedEntry() const {
    const QModelIndexList rows = sgWeblist->selectionModel()->selectedRows();
    if (rows.isEmpty()) return nullptr;
    const int row = rows.front().row();
    // Also rejects the blank row shown for an empty list.
    if (row < 0 || static_cast<std::size_t>(row) >= FList->Count()) return nullptr;
    return &(*FList)[static_cast<std::size_t>(row)];
}

void TWebListPage::UpdateButtons() {
    const bool entry = SelectedEntry() != nullptr;
    btnConnect->setEnabled(entry);
    btnCopy->setEnabled(entry);
}

void TWebListPage::ChangeFilter() {
    if (FFilterDialog->Execute()) UpdateList();
}

void TWebListPage::ConnectSelected() {
    const TWeblistEntry* entry = SelectedEntry();
    if (entry == nullptr) return;
    // Copied: the prompt runs an event loop in which the list could be replaced.
    const TWeblistEntry chosen = *entry;
    std::string password;
    // Cancelling the password prompt, or having no prompt, drops the connection attempt.
    if (chosen.PasswordProtected()) {
        if (!FAskText) return;
        const std::optional<QString> text = FAskText(tr("需要密码"), tr("输入密码"));
        if (!text) return;
        password = text->toStdString();
    }
    TConnectInfo info;
    info.Label = "Serverlist";
    info.Address = chosen.Address();
    // Characters of the TBlanks::Controls set at the end of the address are cut before connecting.
    info.Address = std::string(TrimRight(info.Address, TBlanks::Controls));
    info.Anonymous = true;
    // Without a guest-name callback the nickname stays empty; the server may assign one, as set
    // below.
    info.Nickname = FDefaultGuestName ? FDefaultGuestName() : std::string();
    info.Password = std::move(password);
    info.AutoReconnect = true;
    info.ServerMayAssignNickname = true;
    FDialog.ConnectWith(info);
}

// The bookmark gets the entry's name as label and its address as given, with no password and no
// automatic reconnect.
void TWebListPage::CopySelectedToBookmarks() {
    const TWeblistEntry* entry = SelectedEntry();
    if (entry == nullptr) return;
    TConnectInfo info;
    info.Label = entry->Name();
    info.Address = entry->Address();
    info.Anonymous = true;
    info.Nickname = FDefaultGuestName ? FDefaultGuestName() : std::string();
    FDialog.AddBookmarkAndSelect(info);
}

void TWebListPage::SetStatus(const QString& text) {
    lbStatus->setText(text);
}

} // namespace qb
