/*
 * Runs a countdown dialog that reconnects when it reaches zero. A timer calls Tick, which lowers
 * the remaining seconds, updates the label and, at zero, accepts the dialog. Execute then makes
 * one reconnect attempt and, if it fails, starts a fresh countdown in a new modal run. Cancel
 * rejects the dialog and ends Execute.
 */
#include "ui/ReconnectDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

namespace qb {

TfrmReconnect::TfrmReconnect(std::function<bool()> connect, std::function<void(QWidget*)> center, QWidget* parent)
    : QDialog(parent), FConnect(std::move(connect)), FCenter(std::move(center)) {
    setWindowTitle(tr("自动重连接"));
    auto* layout = new QVBoxLayout(this);
    lbText = new QLabel(this);
    lbText->setAlignment(Qt::AlignCenter);
    layout->addWidget(lbText);
    btnCancel = new QPushButton(tr("取 消(&C)"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnCancel);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    // Qualified because the constructor parameter named connect hides QObject::connect here.
    QObject::connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    QObject::connect(&FTimer, &QTimer::timeout, this, &TfrmReconnect::Tick);
    // Shows the initial count before the first Execute.
    ShowRemaining();
}

void TfrmReconnect::Execute() {
    for (;;) {
        // Each round restarts from ReconnectSeconds, including after a failed attempt.
        FRemaining = ReconnectSeconds;
        ShowRemaining();
        FTimer.start(FTickMs);
        if (FCenter) FCenter(this);
        const int result = exec();
        // Stopped however exec ended, before the attempt runs.
        FTimer.stop();
        if (result != QDialog::Accepted) return;
        // An empty connect function ends the loop as if the attempt succeeded.
        if (!FConnect || FConnect()) return;
    }
}

void TfrmReconnect::Tick() {
    // From 10, ten ticks reach 0; std::max keeps a late extra tick from going negative.
    FRemaining = std::max(0, FRemaining - 1);
    ShowRemaining();
    if (FRemaining == 0) {
        FTimer.stop();
        // accept ends exec with Accepted, which makes Execute attempt the reconnect.
        accept();
    }
}

QString TfrmReconnect::Text() const {
    return lbText->text();
}

void TfrmReconnect::ShowRemaining() {
    // The %n form lets the translation pick the plural for FRemaining.
    lbText->setText(tr("您已经从服务器断开.系统将自动在 %n 秒后重新连接", nullptr, FRemaining));
}

} // namespace qb
