/*
 * Builds and runs the modal dialog that composes a coloured text message. The constructor fills
 * the colour box from NamedColors, and each item carries its wire value as item data. Execute
 * calls Prepare, then the optional centring callback, then exec; on accept it reads Input, which
 * normalises line breaks through MessageTextToSend. TextChanged caps the text at TextMessageChars
 * as it is typed, and Ctrl+Enter reaches SendKey both through the event filter on the text and
 * colour widgets and through keyPressEvent for the dialog itself.
 */
#include "ui/SendMessageDialog.h"

#include <QColor>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QTextCursor>
#include <QVBoxLayout>
#include <array>
#include <utility>

namespace qb {
namespace {

// The colour box items follow this order, and Prepare selects black by index 0, so black has to
// stay first.
constexpr std::array<TNamedColor, 16> NamedColors{{
    {"Black", WireColor(0, 0, 0)},
    {"Maroon", WireColor(128, 0, 0)},
    {"Green", WireColor(0, 128, 0)},
    {"Olive", WireColor(128, 128, 0)},
    {"Navy", WireColor(0, 0, 128)},
    {"Purple", WireColor(128, 0, 128)},
    {"Teal", WireColor(0, 128, 128)},
    {"Gray", WireColor(128, 128, 128)},
    {"Silver", WireColor(192, 192, 192)},
    {"Red", WireColor(255, 0, 0)},
    {"Lime", WireColor(0, 255, 0)},
    {"Yellow", WireColor(255, 255, 0)},
    {"Blue", WireColor(0, 0, 255)},
    {"Fuchsia", WireColor(255, 0, 255)},
    {"Aqua", WireColor(0, 255, 255)},
    {"White", WireColor(255, 255, 255)},
}};

// Unpacks a wire colour with red in the low byte; Navy's wire value 0x800000 gives blue 128.
QColor ToQColor(std::uint32_t wire) {
    return QColor(static_cast<int>(wire & 0xFF), static_cast<int>((wire >> 8) & 0xFF),
                  static_cast<int>((wire >> 16) & 0xFF));
}

} // namespace

std::span<const TNamedColor> StandardColors() noexcept {
    return NamedColors;
}

QString MessageTextToSend(const QString& text) {
    QString unified = text;
    unified.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    unified.replace(u'\r', u'\n');
    // Example: "a\r\nb\r\n\r\n" splits into "a", "b", "", "" and is sent as "a\r\nb"; a text of
    // only line breaks becomes empty, while lines of blanks are kept.
    QStringList lines = unified.split(u'\n');
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines.join(QStringLiteral("\r\n"));
}

TfrmSendMessage::TfrmSendMessage(std::function<void(QWidget*)> center, QWidget* parent)
    : QDialog(parent), FCenter(std::move(center)) {
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    mmText = new QPlainTextEdit(this);
    // Tab moves the focus instead of inserting a tab character.
    mmText->setTabChangesFocus(true);
    auto* lbText = new QLabel(tr("消息:"), this);
    lbText->setBuddy(mmText);
    grid->addWidget(lbText, 0, 0, Qt::AlignRight | Qt::AlignTop);
    grid->addWidget(mmText, 0, 1);
    cbColor = new QComboBox(this);
    for (const TNamedColor& named : NamedColors) {
        QPixmap swatch(16, 16);
        swatch.fill(ToQColor(named.Color));
        // The item data is the wire value that Input reads back.
        cbColor->addItem(QIcon(swatch), QString::fromLatin1(named.Name), QVariant::fromValue(named.Color));
    }
    auto* lbColor = new QLabel(tr("颜色:"), this);
    lbColor->setBuddy(cbColor);
    grid->addWidget(lbColor, 1, 0, Qt::AlignRight);
    grid->addWidget(cbColor, 1, 1, Qt::AlignLeft);
    layout->addLayout(grid);

    btnOk = new QPushButton(tr("确 定"), this);
    btnCancel = new QPushButton(tr("取 消"), this);
    // Enter belongs to the text; only Ctrl+Enter sends.
    btnOk->setAutoDefault(false);
    btnCancel->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(mmText, &QPlainTextEdit::textChanged, this, [this] { TextChanged(); });
    // The filters see Ctrl+Enter before the text edit or the colour box handle the key themselves.
    mmText->installEventFilter(this);
    cbColor->installEventFilter(this);
}

std::optional<TTextMessageInput> TfrmSendMessage::Execute(const QString& addressee) {
    Prepare(addressee);
    if (FCenter) FCenter(this);
    if (exec() != QDialog::Accepted) return std::nullopt;
    return Input();
}

void TfrmSendMessage::Prepare(const QString& addressee) {
    setWindowTitle(tr("发送文本信息给: %1").arg(addressee));
    mmText->clear();
    // Index 0 is black, so every showing starts in black.
    cbColor->setCurrentIndex(0);
    mmText->setFocus();
}

TTextMessageInput TfrmSendMessage::Input() const {
    TTextMessageInput input;
    input.Text = MessageTextToSend(mmText->toPlainText()).toStdString();
    // currentIndex is -1 only when the box has no items; the colour is then 0, which is black.
    input.Color = cbColor->currentIndex() >= 0 ? cbColor->currentData().value<std::uint32_t>() : 0;
    return input;
}

void TfrmSendMessage::TextChanged() {
    const QString text = mmText->toPlainText();
    // Example: pasting 1030 characters keeps the first 1024; the count is in QChar units, so a
    // character outside the Basic Multilingual Plane counts as two.
    if (text.size() <= TextMessageChars) return;
    // Blocks textChanged so that setPlainText does not call this slot again.
    const QSignalBlocker block(mmText);
    mmText->setPlainText(text.left(TextMessageChars));
    // Puts the cursor after the kept text so that typing continues at the end.
    mmText->moveCursor(QTextCursor::End);
}

bool TfrmSendMessage::SendKey(QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<const QKeyEvent*>(event);
    // Return or the keypad Enter, with Control held; other modifiers held as well do not stop it.
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
        !key->modifiers().testFlag(Qt::ControlModifier))
        return false;
    // Goes through the same click path as the mouse, so the dialog is accepted.
    btnOk->click();
    return true;
}

bool TfrmSendMessage::eventFilter(QObject* watched, QEvent* event) {
    // Only the two watched widgets are checked here; other events go on to the base class.
    if ((watched == mmText || watched == cbColor) && SendKey(event)) return true;
    return QDialog::eventFilter(watched, event);
}

void TfrmSendMessage::keyPressEvent(QKeyEvent* event) {
    if (SendKey(event)) return;
    QDialog::keyPressEvent(event);
}

void TfrmSendMessage::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // The hook runs after the base class has handled the change, for both activation and
    // deactivation.
    if (event->type() == QEvent::ActivationChange && FActivationHook) FActivationHook(this);
}

} // namespace qb
