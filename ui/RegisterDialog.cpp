/*
 * Collects a login name, a password typed twice and an optional server-admin flag for registering
 * on the server. Execute clears the form, enables the admin box only for an admin, and runs the
 * dialog modally. The Register button validates the input; on failure it shows an error and keeps
 * the dialog open, and on success it accepts. Execute then returns the fields cut to the name
 * field's capacity.
 */
#include "ui/RegisterDialog.h"

#include "base/WireText.h"
#include "ui/AboutBox.h"
#include "ui/EncodedLengthValidator.h"

#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

namespace qb {
namespace {

// What the str[29] field will carry: 29 bytes of the peers' code page.
std::string Cut(const QString& text) {
    // toStdString yields UTF-8, which is cut to StrNameCapacity bytes.
    return std::string(CutToCapacity(text.toStdString(), StrNameCapacity));
}

} // namespace

TfrmRegisterPlayer::TfrmRegisterPlayer(std::function<void(QWidget*)> center, QWidget* parent)
    : QDialog(parent), FCenter(std::move(center)) {
    setWindowTitle(tr(" 在服务器注册 "));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    // Labels are right-aligned in column 0; the buddy makes each mnemonic focus its field.
    auto addRow = [&](int row, const QString& caption, QLineEdit* field) {
        auto* label = new QLabel(caption, this);
        label->setBuddy(field);
        grid->addWidget(label, row, 0, Qt::AlignRight);
        grid->addWidget(field, row, 1);
    };
    edName = new QLineEdit(this);
    addRow(0, tr("登陆名:"), edName);
    edPassword = new QLineEdit(this);
    edPassword->setEchoMode(QLineEdit::Password);
    addRow(1, tr("密码:"), edPassword);
    edConfirm = new QLineEdit(this);
    edConfirm->setEchoMode(QLineEdit::Password);
    addRow(2, tr("密码验证:"), edConfirm);
    for (QLineEdit* field : {edName, edPassword, edConfirm})
        LimitEncodedLength(field, StrNameCapacity);
    cbServerAdmin = new QCheckBox(tr("服务器管理员"), this);
    grid->addWidget(cbServerAdmin, 3, 1);
    layout->addLayout(grid);

    btnRegister = new QPushButton(tr("注   册"), this);
    btnRegister->setDefault(true);
    btnCancel = new QPushButton(tr("取   消"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnRegister);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);
    // Wrapped in a lambda because RegisterClicked is a private member returning bool; the result
    // is dropped here.
    connect(btnRegister, &QPushButton::clicked, this, [this] { RegisterClicked(); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Returns nothing on cancel; the fields are cleared again on every call, so earlier input never
// reappears.
std::optional<TRegistrationInput> TfrmRegisterPlayer::Execute(bool admin) {
    Prepare(admin);
    if (FCenter) FCenter(this);
    if (exec() != QDialog::Accepted) return std::nullopt;
    return Input();
}

void TfrmRegisterPlayer::Prepare(bool admin) {
    edName->clear();
    edPassword->clear();
    edConfirm->clear();
    cbServerAdmin->setChecked(false);
    // Unchecked on every call and enabled only for an admin.
    cbServerAdmin->setEnabled(admin);
    edName->setFocus();
}

// The first failing check wins: name "abc", password "abc", confirm "x" reports the name match,
// not the mismatch; an empty password is only reported once the confirmation also matches.
bool TfrmRegisterPlayer::RegisterClicked() {
    const QString name = edName->text();
    const QString password = edPassword->text();
    QString fault;
    if (name.isEmpty())
        fault = tr("用户名为空");
    else if (password == name)
        fault = tr("密码与用户名相符.");
    else if (password != edConfirm->text())
        fault = tr("两次密码不同，请重新输入");
    else if (password.isEmpty())
        fault = tr("密码为空");
    else if (password.size() < RegistrationPasswordMinChars)
        fault = tr("密码太短 (最少6个字符)");
    // On any fault the dialog stays open, so the user can correct it.
    if (!fault.isEmpty()) {
        ShowError(fault);
        return false;
    }
    accept();
    return true;
}

TRegistrationInput TfrmRegisterPlayer::Input() const {
    TRegistrationInput input;
    input.LoginName = Cut(edName->text());
    input.Password = Cut(edPassword->text());
    // A disabled box never grants admin, even if it was checked.
    input.ServerAdmin = cbServerAdmin->isEnabled() && cbServerAdmin->isChecked();
    return input;
}

// A set FErrorBox hook replaces the message box; otherwise a critical box titled with ProgramName
// is shown.
void TfrmRegisterPlayer::ShowError(const QString& text) {
    if (FErrorBox)
        FErrorBox(text);
    else
        QMessageBox::critical(this, QString::fromUtf8(ProgramName), text);
}

void TfrmRegisterPlayer::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // The base handler runs first; the hook is called only on activation changes.
    if (event->type() == QEvent::ActivationChange && FActivationHook) FActivationHook(this);
}

} // namespace qb
