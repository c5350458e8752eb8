/*
 * Edits and remembers a single quick-connect record. The constructor builds four captioned edits,
 * each limited to the encoded length its record field can hold. Execute loads the stored record,
 * fills address, nickname and password, and runs the dialog modally. On connect it rebuilds the
 * record from the edits, fixes the quick-connect settings, stores the record, saves the
 * configuration and hands the record to the caller.
 */
#include "ui/QuickConnectDialog.h"

#include "base/AsciiText.h"
#include "settings/Bookmarks.h"
#include "ui/EncodedLengthValidator.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

namespace qb {

namespace {

std::string Utf8(const QLineEdit* edit) {
    return edit->text().toUtf8().toStdString();
}

} // namespace

TfrmQuickConnect::TfrmQuickConnect(TConfigFile& config, std::function<void(QWidget*)> center, QWidget* parent)
    : QDialog(parent), FConfig(config), FCenter(std::move(center)) {
    setWindowTitle(tr("→ 快速连接 ←"));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    int row = 0;
    // row is captured by reference, so each call takes the next grid row; the buddy lets the
    // label's mnemonic focus its edit.
    auto addRow = [&](const QString& caption, std::size_t capacity, bool masked) {
        auto* edit = new QLineEdit(this);
        LimitEncodedLength(edit, capacity);
        if (masked) edit->setEchoMode(QLineEdit::Password);
        auto* label = new QLabel(caption, this);
        label->setBuddy(edit);
        grid->addWidget(label, row, 0);
        grid->addWidget(edit, row, 1);
        ++row;
        return edit;
    };
    // Only the address gets the long capacity; nickname, password and login name share the name
    // capacity.
    const std::size_t name = ConnectInfoNameCapacity;
    edAddress = addRow(tr("服务器地址:"), ConnectInfoLongCapacity, false);
    edNickname = addRow(tr("昵  称:"), name, false);
    edPassword = addRow(tr("密  码:"), name, true);
    edLoginName = addRow(tr("登陆名 (可选):"), name, false);
    layout->addLayout(grid);

    btnConnect = new QPushButton(tr("连  接(&C)"), this);
    btnConnect->setDefault(true);
    btnCancel = new QPushButton(tr("取  消"), this);
    // Keeps Enter bound to Connect even while Cancel has focus.
    btnCancel->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnConnect);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);
    connect(btnConnect, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Fixed width of 340 with the height the layout asks for.
    resize(340, sizeHint().height());
}

bool TfrmQuickConnect::Execute(TConnectInfo& out) {
    // Starting from the stored record keeps any fields that have no edit here as they were saved.
    TConnectInfo working = LoadQuickConnect(FConfig);
    edAddress->setText(QString::fromUtf8(working.Address));
    edNickname->setText(QString::fromUtf8(working.Nickname));
    edPassword->setText(QString::fromUtf8(working.Password));
    edAddress->setFocus();
    // Centered before exec so the dialog first appears already in place.
    if (FCenter) FCenter(this);
    if (exec() != QDialog::Accepted) return false;

    // Every accepted record gets this fixed label, no auto-reconnect and permission for the server
    // to assign a nickname.
    working.Label = "Quick Connect";
    working.Address = Utf8(edAddress);
    working.Nickname = Utf8(edNickname);
    working.LoginName = Utf8(edLoginName);
    working.Password = Utf8(edPassword);
    working.AutoReconnect = false;
    working.ServerMayAssignNickname = true;
    // Without a login name the server would refuse a registered login; the password is then the server's.
    working.Anonymous = working.LoginName.empty();
    // Cut first, then trailing control characters are trimmed from the address, so a cut that
    // leaves such characters at the end still gets them removed.
    CutToCapacities(working);
    working.Address = std::string(TrimRight(working.Address, TBlanks::Controls));
    // The configuration is saved before out is written; on cancel neither the file nor out is
    // touched.
    StoreQuickConnect(FConfig, working);
    FConfig.Save();
    out = working;
    return true;
}

} // namespace qb
