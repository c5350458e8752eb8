#pragma once

// The register dialog: asks for a login name and a password (twice) to register the own player or, for a server
// administrator, another name (with the choice of making it a server administrator). Made once and shown as often
// as needed; every showing starts empty.
//
// Threading: user-interface thread only.

#include "ui/MainForm.h"

#include <QDialog>
#include <QString>
#include <functional>
#include <optional>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace qb {

constexpr int RegistrationPasswordMinChars = 6;

class TfrmRegisterPlayer final : public QDialog {
    Q_OBJECT

public:
    // `center` places the dialog just before it is shown; it may be empty.
    explicit TfrmRegisterPlayer(std::function<void(QWidget*)> center = {}, QWidget* parent = nullptr);

    // Shows the dialog modally; "服务器管理员" can be ticked only in `admin` mode. The login name, the password
    // (each cut to 29 characters) and the server-admin choice when "注   册" closed it, nullopt otherwise.
    std::optional<TRegistrationInput> Execute(bool admin);

    // Empties the fields for a showing in `admin` mode (what Execute does first).
    void Prepare(bool admin);
    // The register button: on the first fault an error box, and the dialog stays open; otherwise the dialog closes
    // as accepted. True when accepted.
    bool RegisterClicked();
    // What the fields hold, cut as it is passed on.
    TRegistrationInput Input() const;

    // Shows a check's message; default: a modal error box.
    void SetErrorBox(std::function<void(const QString& text)> errorBox) { FErrorBox = std::move(errorBox); }
    // Called whenever the dialog is activated or deactivated, to re-apply the always-on-top option.
    void SetActivationHook(std::function<void(QWidget*)> hook) { FActivationHook = std::move(hook); }

    // --- Widgets, for tests.
    QLineEdit* NameEdit() const noexcept { return edName; }
    QLineEdit* PasswordEdit() const noexcept { return edPassword; }
    QLineEdit* ConfirmEdit() const noexcept { return edConfirm; }
    QCheckBox* ServerAdminBox() const noexcept { return cbServerAdmin; }
    QPushButton* RegisterButton() const noexcept { return btnRegister; }
    QPushButton* CancelButton() const noexcept { return btnCancel; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void ShowError(const QString& text);

    std::function<void(QWidget*)> FCenter;
    std::function<void(const QString&)> FErrorBox;
    std::function<void(QWidget*)> FActivationHook;

    QLineEdit* edName = nullptr;
    QLineEdit* edPassword = nullptr;
    QLineEdit* edConfirm = nullptr;
    QCheckBox* cbServerAdmin = nullptr;
    QPushButton* btnRegister = nullptr;
    QPushButton* btnCancel = nullptr;
};

} // namespace qb
