/*
 * Shows the server's IP ban list and lets the user add or delete entries. ShowBans is the entry
 * point for each ban-list record: it always refills the list, and only when the dialog is not yet
 * showing does it set the add and delete controls from the session's ban permission, clear the
 * address field and run the dialog modally. A record that arrives while the dialog is open only
 * refreshes the list. Adding and deleting send a request to the session only while it is
 * connected, but change the shown list either way.
 */
#include "ui/BanListDialog.h"

#include "present/InfoViews.h"
#include "ui/BanEntries.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>
#include <utility>

namespace qb {

namespace {

QString Text(const std::string& utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

} // namespace

TfrmIpBans::TfrmIpBans(ISession& session, std::function<void(QWidget*)> center, QWidget* parent)
    : TInfoDialog(std::move(center), parent), FSession(session) {
    setWindowTitle(tr(" IP黑名单 "));
    auto* layout = new QVBoxLayout(this);

    auto* listed = new QGroupBox(tr("  目前被禁止的  "), this);
    auto* listedLayout = new QVBoxLayout(listed);
    lbBans = new QListWidget(listed);
    listedLayout->addWidget(lbBans);
    btnDelete = new QPushButton(tr("删   除"), listed);
    // Not an auto-default button, so Return does not press it; the same holds for the add button.
    btnDelete->setAutoDefault(false);
    auto* deleteRow = new QHBoxLayout;
    deleteRow->addStretch(1);
    deleteRow->addWidget(btnDelete);
    listedLayout->addLayout(deleteRow);
    layout->addWidget(listed, 1);

    gbAdd = new QGroupBox(tr("添加一个黑名单"), this);
    auto* addLayout = new QHBoxLayout(gbAdd);
    edAddress = new QLineEdit(gbAdd);
    btnAdd = new QPushButton(tr("添   加"), gbAdd);
    btnAdd->setAutoDefault(false);
    addLayout->addWidget(edAddress, 1);
    addLayout->addWidget(btnAdd);
    layout->addWidget(gbAdd);

    btnOk = AddOkButton(layout, tr("确   定"), false);

    connect(btnDelete, &QPushButton::clicked, this, &TfrmIpBans::DeleteClicked);
    connect(btnAdd, &QPushButton::clicked, this, &TfrmIpBans::AddClicked);
    // Return in the address field adds rather than closing the dialog.
    connect(edAddress, &QLineEdit::returnPressed, this, &TfrmIpBans::AddClicked);
    resize(360, 320);
}

void TfrmIpBans::ShowBans(const TCbBanList& bans) {
    FillList(bans);
    // While open, the permission state and the typed address are left as the user has them.
    if (isVisible()) return;
    const bool mayBan = MayEditBans(FSession);
    gbAdd->setEnabled(mayBan);
    btnDelete->setEnabled(mayBan);
    edAddress->clear();
    RunModal();
}

void TfrmIpBans::FillList(const TCbBanList& bans) {
    // A negative count leaves the current lines in place.
    if (bans.Count < 0) return;
    lbBans->clear();
    for (const TBanListEntry& entry : ParseBanEntries(bans.Count, bans.Entries))
        lbBans->addItem(Text(BanLineText(entry)));
}

bool TfrmIpBans::Connected() const {
    return FSession.State() == clsConnected;
}

void TfrmIpBans::DeleteClicked() {
    QListWidgetItem* item = lbBans->currentItem();
    // Needs an item that is both current and selected; a current item can be unselected, e.g.
    // after a Ctrl-click.
    if (item == nullptr || !item->isSelected()) return;
    // The address is read back from the shown line, up to its first comma.
    const std::string address = BanLineAddress(item->text().toStdString());
    if (Connected()) FSession.DeleteIpBan(address);
    // takeItem hands the item to the caller; the unique_ptr deletes it when the method returns.
    std::unique_ptr<QListWidgetItem> removed(lbBans->takeItem(lbBans->row(item)));
}

void TfrmIpBans::AddClicked() {
    const QString address = edAddress->text().trimmed();
    const std::string utf8 = address.toStdString();
    if (!IsValidBanAddress(utf8)) {
        const QString message = tr(" ip 错误");
        if (FErrorBox)
            FErrorBox(message);
        else
            QMessageBox::critical(this, windowTitle(), message);
        return;
    }
    // New bans are sent with duration 0, which matches the "无限制" line added next.
    if (Connected()) FSession.AddIpBan(utf8, 0);
    // The line is added locally even when nothing was sent.
    lbBans->addItem(Text(AddedBanLineText(utf8)));
}

} // namespace qb
