/*
 * Builds the shared parts of the information dialogs. AddRow puts caption and value label pairs
 * into a grid and records each pair in FRows. ValueLabel and ValueText look rows up in FRows by
 * caption. RunModal lets the centring callback place the dialog before the modal loop starts.
 * changeEvent passes each activation change on to the hook.
 */
#include "ui/InfoDialog.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <algorithm>

namespace qb {

TInfoDialog::TInfoDialog(std::function<void(QWidget*)> center, QWidget* parent)
    : QDialog(parent), FCenter(std::move(center)) {}

QLabel* TInfoDialog::ValueLabel(const QString& caption) const {
    // A linear search in the order the rows were added, so with duplicate captions the earliest
    // row wins.
    auto it = std::find_if(FRows.begin(), FRows.end(), [&](const auto& row) { return row.first == caption; });
    return it != FRows.end() ? it->second : nullptr;
}

QString TInfoDialog::ValueText(const QString& caption) const {
    const QLabel* label = ValueLabel(caption);
    return label != nullptr ? label->text() : QString();
}

int TInfoDialog::RunModal() {
    if (FCenter) FCenter(this);
    return exec();
}

QLabel* TInfoDialog::AddRow(QGridLayout* grid, const QString& caption, bool boldValue) {
    const int row = grid->rowCount();
    auto* label = new QLabel(caption, this);
    auto* value = new QLabel(this);
    // Values can be selected with the mouse, so the user can copy them; they still cannot be
    // edited.
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (boldValue) {
        QFont font = value->font();
        font.setBold(true);
        value->setFont(font);
    }
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(label, row, 0);
    grid->addWidget(value, row, 1);
    FRows.emplace_back(caption, value);
    return value;
}

void TInfoDialog::changeEvent(QEvent* event) {
    // The base handler runs first, so the hook sees the dialog's new activation state.
    QDialog::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && FActivationHook) FActivationHook();
}

QPushButton* TInfoDialog::AddOkButton(QBoxLayout* layout, const QString& caption, bool isDefault) {
    auto* button = new QPushButton(caption, this);
    // When the button is not the default, auto-default is also turned off, so focus on it does not
    // make Enter press it.
    if (isDefault)
        button->setDefault(true);
    else
        button->setAutoDefault(false);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(button);
    row->addStretch(1);
    layout->addLayout(row);
    // accept ends exec with Accepted, which RunModal returns.
    connect(button, &QPushButton::clicked, this, &QDialog::accept);
    return button;
}

} // namespace qb
