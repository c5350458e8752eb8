#pragma once

// What the information dialogs share: centring over the main window before showing, re-applying the
// always-on-top option on (de)activation, and rows of a caption with a value beside it.
//
// Threading: user-interface thread only.

#include <QDialog>
#include <QString>
#include <functional>
#include <utility>
#include <vector>

class QBoxLayout;
class QGridLayout;
class QPushButton;
class QLabel;

namespace qb {

class TInfoDialog : public QDialog {
    Q_OBJECT

public:
    // Called whenever the dialog is activated or deactivated; the main window re-applies always-on-top there.
    void SetActivationHook(std::function<void()> hook) { FActivationHook = std::move(hook); }

    // The value label of the row captioned `caption` (the first such row), or nullptr.
    QLabel* ValueLabel(const QString& caption) const;
    // Its text; empty when there is no such row.
    QString ValueText(const QString& caption) const;

protected:
    // `center` places the dialog just before it is shown; it may be empty.
    TInfoDialog(std::function<void(QWidget*)> center, QWidget* parent);

    // Centres the dialog and runs it modally.
    int RunModal();
    // Appends a caption and a value label in the next row of `grid`.
    QLabel* AddRow(QGridLayout* grid, const QString& caption, bool boldValue = false);
    // Appends a centred button under `layout` that closes the dialog as accepted; the default button unless
    // Enter belongs to another field.
    QPushButton* AddOkButton(QBoxLayout* layout, const QString& caption, bool isDefault = true);
    void changeEvent(QEvent* event) override;

private:
    std::function<void(QWidget*)> FCenter;
    std::function<void()> FActivationHook;
    std::vector<std::pair<QString, QLabel*>> FRows;
};

} // namespace qb
