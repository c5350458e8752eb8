/*
 * Builds the connect dialog, which has three parts: a bookmark tree with an editor for the
 * selected bookmark, a second tab for a web list page, and Connect and Cancel buttons. The
 * constructor loads the stored bookmarks section into TBookmarkItem nodes, and each node owns its
 * TConnectInfo. Every editor field writes straight into the selected node's record through
 * EditedBookmark. FLoadingEditor silences those writes while ShowInEditor fills the fields.
 * Execute runs the dialog modally and returns the record set by ConnectClicked or ConnectWith, and
 * each close goes through done, which stores the section and saves the config. Renaming re-sorts
 * the root's children and reselects the node, and FRenaming keeps the tree's itemChanged signal
 * from re-entering.
 */
#include "ui/ConnectDialog.h"

#include "base/AsciiText.h"
#include "base/LogFile.h"
#include "base/WireText.h"
#include "ui/EncodedLengthValidator.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCollator>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <memory>
#include <utility>

namespace qb {

namespace {

// Passed to CreateLogged as the source name for this form's creation.
constexpr char FormCreateSource[] = "TfrmConnect.FormCreate";
// BookmarkOf checks this type before its static_cast, so the root, created with the default type,
// never reads as a bookmark.
constexpr int BookmarkItemType = QTreeWidgetItem::UserType + 1;
constexpr int DefaultWidth = 600;
constexpr int DefaultHeight = 430;
// LoadSection applies a stored width only if it is larger than the dialog's minimum width.
constexpr int MinimumDialogWidth = 560;

// Labels sort as the user's language orders them; case does not separate them.
const QCollator& LabelCollator() {
    // Built once, on the first call, and shared by every comparison that follows.
    static const QCollator collator = [] {
        QCollator c;
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return collator;
}

// A bookmark node owns its record, so deleting the node frees it.
class TBookmarkItem final : public QTreeWidgetItem {
public:
    // The text shown is the record's UTF-8 label. The editable flag lets the tree's edit triggers
    // rename the node in place.
    explicit TBookmarkItem(TConnectInfo info) : QTreeWidgetItem(BookmarkItemType), Info(std::move(info)) {
        setText(0, QString::fromUtf8(Info.Label));
        setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable);
    }
    // sortChildren orders nodes with this operator, comparing column 0 text with the case-blind
    // collator, so "alpha" sorts before "Beta".
    bool operator<(const QTreeWidgetItem& other) const override {
        return LabelCollator().compare(text(0), other.text(0)) < 0;
    }
    TConnectInfo Info;
};

// Converts to UTF-8 and hands those bytes to CutToCapacity with the given byte capacity.
std::string Cut(const QString& text, std::size_t capacity) {
    const QByteArray utf8 = text.toUtf8();
    return std::string(
        CutToCapacity(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())), capacity));
}

// Each field gets the same capacity that Cut applies later when its text is stored.
QLineEdit* MakeEdit(QWidget* parent, std::size_t capacity, bool masked = false) {
    auto* edit = new QLineEdit(parent);
    LimitEncodedLength(edit, capacity);
    if (masked) edit->setEchoMode(QLineEdit::Password);
    return edit;
}

} // namespace

TfrmConnect::TfrmConnect(TConfigFile& config, std::function<void(QWidget*)> center, QWidget* parent)
    : QDialog(parent), FConfig(config), FCenter(std::move(center)) {
    // The widgets must exist before LoadSection fills the tree and calls SelectionChanged.
    BuildLayout();
    LoadSection();
}

TCreated<TfrmConnect> TfrmConnect::Create(TConfigFile& config, std::function<void(QWidget*)> center, QWidget* parent) {
    return CreateLogged<TfrmConnect>(FormCreateSource, config, std::move(center), parent);
}

TfrmConnect::~TfrmConnect() = default;

void TfrmConnect::BuildLayout() {
    setWindowTitle(tr(" 连接到服务器 "));
    setMinimumWidth(MinimumDialogWidth);
    resize(DefaultWidth, DefaultHeight);
    auto* layout = new QVBoxLayout(this);

    pcMain = new QTabWidget(this);
    auto* localPage = new QWidget(pcMain);
    auto* localLayout = new QHBoxLayout(localPage);

    tvLocalServer = new QTreeWidget(localPage);
    tvLocalServer->setObjectName(QStringLiteral("tvLocalServer"));
    tvLocalServer->setHeaderHidden(true);
    tvLocalServer->setColumnCount(1);
    tvLocalServer->setSelectionMode(QAbstractItemView::SingleSelection);
    // Editing starts only from the edit key or a click on an already selected node, which leaves
    // double click free for connecting.
    tvLocalServer->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    tvLocalServer->setContextMenuPolicy(Qt::CustomContextMenu);
    tvLocalServer->setMinimumWidth(180);
    // The root is a plain item without the editable flag, so it cannot be renamed; every bookmark
    // is its direct child.
    FRoot = new QTreeWidgetItem(tvLocalServer, QStringList{QStringLiteral("Servers")});
    FRoot->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    localLayout->addWidget(tvLocalServer, 2);

    auto* right = new QVBoxLayout;
    FEditorStack = new QStackedWidget(localPage);
    lbHint = new QLabel(tr("请在本机地址簿或者互联网地址簿上选择服务器。"), FEditorStack);
    lbHint->setWordWrap(true);
    lbHint->setAlignment(Qt::AlignCenter);
    FEditorStack->addWidget(lbHint);
    // Stack page 0 is the hint and the editor is page 1; SelectionChanged switches between them.
    FEditor = BuildEditor(FEditorStack);
    FEditorStack->addWidget(FEditor);
    right->addWidget(FEditorStack, 1);
    btnConnect = new QPushButton(tr("连   接(&C)"), localPage);
    // Connect takes Enter, and Cancel is kept from becoming the auto-default.
    btnConnect->setDefault(true);
    auto* connectRow = new QHBoxLayout;
    connectRow->addStretch(1);
    connectRow->addWidget(btnConnect);
    right->addLayout(connectRow);
    localLayout->addLayout(right, 3);
    pcMain->addTab(localPage, tr("本机地址簿"));

    // Tab index 1 holds this placeholder until SetWebListPage replaces it.
    auto* webPlaceholder = new QWidget(pcMain);
    auto* webLayout = new QVBoxLayout(webPlaceholder);
    auto* webLabel = new QLabel(tr("互联网地址簿尚未提供。"), webPlaceholder);
    webLabel->setAlignment(Qt::AlignCenter);
    webLayout->addWidget(webLabel);
    pcMain->addTab(webPlaceholder, tr("互联网地址簿"));
    layout->addWidget(pcMain, 1);

    btnCancel = new QPushButton(tr("取   消"), this);
    btnCancel->setAutoDefault(false);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(btnCancel);
    layout->addLayout(bottom);

    // UpdateMenu enables Copy and Delete to match the current selection.
    pmLocalServer = new QMenu(this);
    miAddServer = pmLocalServer->addAction(tr("添加服务器"));
    miCopyServer = pmLocalServer->addAction(tr("复制服务器"));
    miDeleteServer = pmLocalServer->addAction(tr("删除服务器"));

    connect(miAddServer, &QAction::triggered, this, &TfrmConnect::AddServer);
    connect(miCopyServer, &QAction::triggered, this, &TfrmConnect::CopyServer);
    connect(miDeleteServer, &QAction::triggered, this, &TfrmConnect::DeleteServer);
    connect(tvLocalServer, &QWidget::customContextMenuRequested, this, &TfrmConnect::ShowTreeMenu);
    connect(tvLocalServer, &QTreeWidget::itemSelectionChanged, this, &TfrmConnect::SelectionChanged);
    // itemChanged also fires for the setText inside RenameBookmark, and FRenaming drops that echo.
    // Edits made in the tree arrive here with fromTree true, so the editor's label field follows
    // them.
    connect(tvLocalServer, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* node, int) {
        if (!FRenaming && BookmarkOf(node) != nullptr) RenameBookmark(node, node->text(0), true);
    });
    connect(tvLocalServer, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* node, int) {
        // Double clicking a bookmark works like pressing Connect; the root is ignored.
        if (BookmarkOf(node) != nullptr && btnConnect->isEnabled()) btnConnect->click();
    });
    connect(btnConnect, &QPushButton::clicked, this, &TfrmConnect::ConnectClicked);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    ConnectEditor();
}

QWidget* TfrmConnect::BuildEditor(QWidget* parent) {
    auto* editor = new QWidget(parent);
    auto* grid = new QGridLayout(editor);
    int row = 0;
    // Each label becomes the buddy of its field, so the label's mnemonic moves focus to the field,
    // and each call takes the next grid row.
    auto addRow = [&](QLabel* label, QWidget* field) {
        label->setBuddy(field);
        grid->addWidget(label, row, 0);
        grid->addWidget(field, row, 1);
        ++row;
    };
    edLabel = MakeEdit(editor, ConnectInfoLongCapacity);
    addRow(new QLabel(tr("标签:"), editor), edLabel);
    edAddress = MakeEdit(editor, ConnectInfoLongCapacity);
    addRow(new QLabel(tr("服务器地址:"), editor), edAddress);
    edNickname = MakeEdit(editor, ConnectInfoNameCapacity);
    addRow(new QLabel(tr("昵称:"), editor), edNickname);

    rbAnonymous = new QRadioButton(tr("匿名"), editor);
    rbRegistered = new QRadioButton(tr("注册用户"), editor);
    auto* loginKind = new QButtonGroup(editor);
    loginKind->addButton(rbAnonymous);
    loginKind->addButton(rbRegistered);
    // This is only the starting state; ShowInEditor sets the radio button for each bookmark.
    rbRegistered->setChecked(true);
    auto* loginRow = new QHBoxLayout;
    loginRow->addWidget(rbAnonymous);
    loginRow->addWidget(rbRegistered);
    loginRow->addStretch(1);
    grid->addLayout(loginRow, row++, 1);

    lbLoginName = new QLabel(tr("登陆名:"), editor);
    edLoginName = MakeEdit(editor, ConnectInfoNameCapacity);
    addRow(lbLoginName, edLoginName);
    lbPassword = new QLabel(tr("用户密码:"), editor);
    edPassword = MakeEdit(editor, ConnectInfoNameCapacity, true);
    addRow(lbPassword, edPassword);

    cbAutoReconnect = new QCheckBox(tr("自动重连接 "), editor);
    grid->addWidget(cbAutoReconnect, row++, 1);
    cbServerAssignNickname = new QCheckBox(tr("允许服务器分配昵称"), editor);
    grid->addWidget(cbServerAssignNickname, row++, 1);

    edChannel = MakeEdit(editor, ConnectInfoNameCapacity);
    addRow(new QLabel(tr("默认频道"), editor), edChannel);
    edSubChannel = MakeEdit(editor, ConnectInfoNameCapacity);
    addRow(new QLabel(tr("默认子频道"), editor), edSubChannel);
    edChannelPassword = MakeEdit(editor, ConnectInfoNameCapacity, true);
    addRow(new QLabel(tr("频道密码:"), editor), edChannelPassword);
    // The stretch below the last row keeps the fields packed at the top.
    grid->setRowStretch(row, 1);
    return editor;
}

void TfrmConnect::ConnectEditor() {
    connect(edLabel, &QLineEdit::textChanged, this, [this](const QString& text) {
        // A rename started from the editor passes fromTree false, so RenameBookmark does not write
        // back into edLabel while it is being typed in.
        if (EditedBookmark() != nullptr) RenameBookmark(SelectedNode(), text, false);
    });
    // Stores each change, cut to capacity, into the member of the selected bookmark's record.
    // EditedBookmark returns null while the editor is loading or when the root is selected, and
    // then nothing is written.
    auto bindText = [this](QLineEdit* edit, std::string TConnectInfo::*member, std::size_t capacity) {
        connect(edit, &QLineEdit::textChanged, this, [this, member, capacity](const QString& text) {
            if (TConnectInfo* info = EditedBookmark()) info->*member = Cut(text, capacity);
        });
    };
    bindText(edAddress, &TConnectInfo::Address, ConnectInfoLongCapacity);
    bindText(edNickname, &TConnectInfo::Nickname, ConnectInfoNameCapacity);
    bindText(edLoginName, &TConnectInfo::LoginName, ConnectInfoNameCapacity);
    bindText(edPassword, &TConnectInfo::Password, ConnectInfoNameCapacity);
    bindText(edChannel, &TConnectInfo::Channel, ConnectInfoNameCapacity);
    bindText(edSubChannel, &TConnectInfo::SubChannel, ConnectInfoNameCapacity);
    bindText(edChannelPassword, &TConnectInfo::ChannelPassword, ConnectInfoNameCapacity);
    // toggled fires on both checking and unchecking, so this one connection covers both radio
    // buttons. UpdateLoginFields runs even while the editor is loading.
    connect(rbAnonymous, &QRadioButton::toggled, this, [this](bool anonymous) {
        UpdateLoginFields();
        if (TConnectInfo* info = EditedBookmark()) info->Anonymous = anonymous;
    });
    auto bindFlag = [this](QCheckBox* box, bool TConnectInfo::*member) {
        connect(box, &QCheckBox::toggled, this, [this, member](bool on) {
            if (TConnectInfo* info = EditedBookmark()) info->*member = on;
        });
    };
    bindFlag(cbAutoReconnect, &TConnectInfo::AutoReconnect);
    bindFlag(cbServerAssignNickname, &TConnectInfo::ServerMayAssignNickname);
}

void TfrmConnect::LoadSection() {
    // With no section, only the shared steps below run: the root is expanded, tab 0 is shown, and
    // the hint is displayed.
    if (std::optional<TBookmarksSection> section = LoadBookmarks(FConfig)) {
        // Bookmarks are appended in stored order and not sorted, which lets Selected index into
        // the same order that Section wrote.
        for (const TConnectInfo& info : section->Bookmarks)
            AppendBookmark(info);
        // Damaged kinds would index past the list page's columns.
        if (ValidWebListColumnKinds(section->ColumnKinds)) {
            // Widths are taken only together with valid kinds.
            FColumnKinds = section->ColumnKinds;
            FColumnWidths = section->ColumnWidths;
        }
        if (section->Width && *section->Width > minimumWidth()) resize(*section->Width, height());
        FRoot->setExpanded(true);
        // An index that is negative or past the end leaves nothing selected.
        if (section->Selected >= 0 && section->Selected < FRoot->childCount())
            tvLocalServer->setCurrentItem(FRoot->child(section->Selected));
    }
    FRoot->setExpanded(true);
    pcMain->setCurrentIndex(0);
    // Called directly so the editor page, the Connect button and the menu match the selection even
    // if setCurrentItem emitted nothing.
    SelectionChanged();
}

bool TfrmConnect::Execute(TConnectInfo& out) {
    // Cleared so that a cancelled run returns false instead of the record from an earlier run.
    FConnectRecord.reset();
    if (pcMain->currentIndex() == 0)
        tvLocalServer->setFocus();
    else if (QWidget* page = pcMain->currentWidget())
        page->setFocus();
    if (FCenter) FCenter(this);
    exec();
    // Only ConnectClicked and ConnectWith set the record, and each does so just before accept.
    if (!FConnectRecord) return false;
    out = *FConnectRecord;
    return true;
}

void TfrmConnect::done(int result) {
    // Both accept and reject end here, so the section is stored after every close.
    QDialog::done(result);
    FormClose();
}

void TfrmConnect::FormClose() {
    StoreSection();
    FConfig.Save();
}

// Every label ends with CRLF, the last one included. Two bookmarks A and B give "A\r\nB\r\n", and
// no bookmarks give an empty string.
std::string TfrmConnect::BookmarkLabels() const {
    std::string labels;
    for (int i = 0; i < FRoot->childCount(); ++i)
        if (const TConnectInfo* info = BookmarkOf(FRoot->child(i))) labels += info->Label + "\r\n";
    return labels;
}

// Matches the first bookmark in tree order whose label is byte-equal, which makes the match
// case-sensitive. `out` is left untouched when nothing matches.
bool TfrmConnect::FindBookmark(const std::string& label, TConnectInfo& out) const {
    for (int i = 0; i < FRoot->childCount(); ++i) {
        const TConnectInfo* info = BookmarkOf(FRoot->child(i));
        if (info != nullptr && info->Label == label) {
            out = *info;
            return true;
        }
    }
    return false;
}

TBookmarksSection TfrmConnect::Section() const {
    TBookmarksSection section;
    QTreeWidgetItem* selected = SelectedNode();
    for (int i = 0; i < FRoot->childCount(); ++i) {
        QTreeWidgetItem* node = FRoot->child(i);
        if (const TConnectInfo* info = BookmarkOf(node)) {
            // Selected counts bookmarks only, in the current sorted tree order; this is the order
            // LoadSection appends them in.
            if (node == selected) section.Selected = static_cast<std::int32_t>(section.Bookmarks.size());
            section.Bookmarks.push_back(*info);
        }
    }
    section.ColumnKinds = FColumnKinds;
    section.ColumnWidths = FColumnWidths;
    // The current width is stored; LoadSection applies it later only if it exceeds the minimum.
    section.Width = width();
    return section;
}

void TfrmConnect::StoreSection() {
    StoreBookmarks(FConfig, Section());
}

void TfrmConnect::SetWebListPage(QWidget* page) {
    const int index = 1;
    const bool current = pcMain->currentIndex() == index;
    // removeTab does not delete the page, so this unique_ptr frees the old page when the function
    // returns.
    std::unique_ptr<QWidget> placeholder(pcMain->widget(index));
    pcMain->removeTab(index);
    pcMain->insertTab(index, page, tr("互联网地址簿"));
    // Removing the current tab moves the current index elsewhere, so it is restored.
    if (current) pcMain->setCurrentIndex(index);
}

void TfrmConnect::SetWebListColumns(const std::array<std::int32_t, WebListColumnCount>& kinds,
                                    const std::array<std::int32_t, WebListColumnCount>& widths) {
    // Stored as given; unlike LoadSection, no check of the kinds is made here.
    FColumnKinds = kinds;
    FColumnWidths = widths;
}

void TfrmConnect::ConnectWith(const TConnectInfo& info) {
    TConnectInfo record = info;
    // Cut to capacities and accepted directly, without reading the editor fields.
    CutToCapacities(record);
    FConnectRecord = std::move(record);
    accept();
}

QTreeWidgetItem* TfrmConnect::AddBookmarkAndSelect(const TConnectInfo& info) {
    QTreeWidgetItem* node = AppendBookmark(info);
    FRoot->setExpanded(true);
    // Sorted before selecting, so the view scrolls to the node's final place.
    SortBookmarks();
    tvLocalServer->setCurrentItem(node);
    pcMain->setCurrentIndex(0);
    return node;
}

QTreeWidgetItem* TfrmConnect::SelectedNode() const {
    const QList<QTreeWidgetItem*> selected = tvLocalServer->selectedItems();
    // The tree is single-selection, so there is at most one selected node.
    return selected.isEmpty() ? nullptr : selected.front();
}

TConnectInfo* TfrmConnect::BookmarkOf(QTreeWidgetItem* node) const {
    // Also requires the node to belong to this tree, so an item of the same type from another tree
    // is rejected.
    if (node == nullptr || node->type() != BookmarkItemType || node->treeWidget() != tvLocalServer) return nullptr;
    return &static_cast<TBookmarkItem*>(node)->Info;
}

QTreeWidgetItem* TfrmConnect::AppendBookmark(const TConnectInfo& info) {
    TConnectInfo record = info;
    CutToCapacities(record);
    auto node = std::make_unique<TBookmarkItem>(std::move(record));
    QTreeWidgetItem* raw = node.get();
    // After release the tree owns the node, and deleting the node frees the record.
    FRoot->addChild(node.release()); // the tree owns it from here
    return raw;
}

void TfrmConnect::SortBookmarks() {
    // A layout change: the view keeps the selection and the current node across it.
    FRoot->sortChildren(0, Qt::AscendingOrder);
}

void TfrmConnect::RenameBookmark(QTreeWidgetItem* node, const QString& label, bool fromTree) {
    TConnectInfo* info = BookmarkOf(node);
    if (info == nullptr) return;
    // The label is cut to capacity first, so the node shows exactly the stored bytes.
    info->Label = Cut(label, ConnectInfoLongCapacity);
    {
        // While FRenaming is set, the itemChanged handler ignores this setText.
        QScopedValueRollback<bool> renaming(FRenaming, true);
        node->setText(0, QString::fromUtf8(info->Label));
    }
    SortBookmarks();
    // Sorting may move the node, so it is selected again.
    tvLocalServer->setCurrentItem(node);
    // Only tree edits are copied into edLabel; FLoadingEditor keeps that setText from renaming the
    // node a second time.
    if (fromTree && SelectedNode() == node) {
        QScopedValueRollback<bool> loading(FLoadingEditor, true);
        edLabel->setText(QString::fromUtf8(info->Label));
    }
}

void TfrmConnect::SelectionChanged() {
    // When the root is selected or nothing is selected, the hint shows and Connect is disabled.
    if (const TConnectInfo* info = BookmarkOf(SelectedNode())) {
        ShowInEditor(*info);
        FEditorStack->setCurrentWidget(FEditor);
        btnConnect->setEnabled(true);
    } else {
        FEditorStack->setCurrentWidget(lbHint);
        btnConnect->setEnabled(false);
    }
    UpdateMenu();
}

void TfrmConnect::ShowInEditor(const TConnectInfo& info) {
    // While this flag is set, EditedBookmark returns null, so filling the fields writes nothing
    // back into the record.
    QScopedValueRollback<bool> loading(FLoadingEditor, true);
    edLabel->setText(QString::fromUtf8(info.Label));
    edAddress->setText(QString::fromUtf8(info.Address));
    edNickname->setText(QString::fromUtf8(info.Nickname));
    (info.Anonymous ? rbAnonymous : rbRegistered)->setChecked(true);
    edLoginName->setText(QString::fromUtf8(info.LoginName));
    edPassword->setText(QString::fromUtf8(info.Password));
    cbAutoReconnect->setChecked(info.AutoReconnect);
    cbServerAssignNickname->setChecked(info.ServerMayAssignNickname);
    edChannel->setText(QString::fromUtf8(info.Channel));
    edSubChannel->setText(QString::fromUtf8(info.SubChannel));
    edChannelPassword->setText(QString::fromUtf8(info.ChannelPassword));
    UpdateLoginFields();
}

void TfrmConnect::UpdateLoginFields() {
    const bool anonymous = rbAnonymous->isChecked();
    // Anonymous logins hide the login name, and the password field is relabelled for a server
    // password.
    lbLoginName->setVisible(!anonymous);
    edLoginName->setVisible(!anonymous);
    lbPassword->setText(anonymous ? tr("服务器密码:") : tr("用户密码:"));
}

TConnectInfo* TfrmConnect::EditedBookmark() const {
    return FLoadingEditor ? nullptr : BookmarkOf(SelectedNode());
}

TConnectInfo TfrmConnect::RecordFromEditor() const {
    TConnectInfo info;
    // Reads the fields as they are shown, not the stored record, and cuts each one to its
    // capacity.
    info.Label = Cut(edLabel->text(), ConnectInfoLongCapacity);
    info.Address = Cut(edAddress->text(), ConnectInfoLongCapacity);
    // Trailing control characters are trimmed from the address after the cut.
    info.Address = std::string(TrimRight(info.Address, TBlanks::Controls));
    info.Anonymous = rbAnonymous->isChecked();
    // For anonymous logins, LoginName keeps the value it was constructed with.
    if (!info.Anonymous) info.LoginName = Cut(edLoginName->text(), ConnectInfoNameCapacity);
    info.Nickname = Cut(edNickname->text(), ConnectInfoNameCapacity);
    info.Password = Cut(edPassword->text(), ConnectInfoNameCapacity);
    info.AutoReconnect = cbAutoReconnect->isChecked();
    info.ServerMayAssignNickname = cbServerAssignNickname->isChecked();
    info.Channel = Cut(edChannel->text(), ConnectInfoNameCapacity);
    info.SubChannel = Cut(edSubChannel->text(), ConnectInfoNameCapacity);
    info.ChannelPassword = Cut(edChannelPassword->text(), ConnectInfoNameCapacity);
    return info;
}

void TfrmConnect::ConnectClicked() {
    // With the root selected nothing happens, and the dialog stays open.
    if (BookmarkOf(SelectedNode()) == nullptr) return;
    FConnectRecord = RecordFromEditor();
    accept();
}

void TfrmConnect::ShowTreeMenu(const QPoint& pos) {
    // A right click on a node selects it first so the menu acts on it; a click on empty space
    // keeps the current selection.
    if (QTreeWidgetItem* node = tvLocalServer->itemAt(pos)) tvLocalServer->setCurrentItem(node);
    UpdateMenu();
    pmLocalServer->popup(tvLocalServer->viewport()->mapToGlobal(pos));
}

void TfrmConnect::UpdateMenu() {
    const bool bookmark = BookmarkOf(SelectedNode()) != nullptr;
    // Copying needs a record as much as deleting does; the root has none.
    miCopyServer->setEnabled(bookmark);
    miDeleteServer->setEnabled(bookmark);
}

void TfrmConnect::AddServer() {
    TConnectInfo info;
    // The new node is not sorted here. Committing the inline edit raises itemChanged, and
    // RenameBookmark then sorts it into place.
    info.Label = "New Server";
    QTreeWidgetItem* node = AppendBookmark(info);
    FRoot->setExpanded(true);
    tvLocalServer->setCurrentItem(node);
    // Opens inline editing at once, so the user types the label straight into the tree.
    tvLocalServer->editItem(node, 0);
}

void TfrmConnect::CopyServer() {
    const TConnectInfo* info = BookmarkOf(SelectedNode());
    if (info == nullptr) return;
    // The copy keeps the same label, and the selection stays on the original node.
    AppendBookmark(*info);
    FRoot->setExpanded(true);
    SortBookmarks();
}

void TfrmConnect::DeleteServer() {
    QTreeWidgetItem* node = SelectedNode();
    if (BookmarkOf(node) == nullptr) return;
    // Taken out first so the view lets go of it before it is destroyed.
    std::unique_ptr<QTreeWidgetItem> taken(FRoot->takeChild(FRoot->indexOfChild(node)));
}

} // namespace qb
