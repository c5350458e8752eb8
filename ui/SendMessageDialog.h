#pragma once

// The send-message dialog: composes a text message and its colour for a channel, a player or everyone. Made once
// and shown as often as needed; every showing starts with an empty text in black.
//
// Threading: user-interface thread only.

#include "ui/MainForm.h"

#include <QDialog>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

class QComboBox;
class QPlainTextEdit;
class QPushButton;

namespace qb {

constexpr int TextMessageChars = 1024;

// A colour as the wire carries it: red in the low byte, then green, then blue.
constexpr std::uint32_t WireColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue) noexcept {
    return static_cast<std::uint32_t>(red) | (static_cast<std::uint32_t>(green) << 8) |
           (static_cast<std::uint32_t>(blue) << 16);
}

struct TNamedColor {
    const char* Name;
    std::uint32_t Color; // WireColor
};
// The standard named colours of the colour box, black first.
std::span<const TNamedColor> StandardColors() noexcept;

// The text as it is sent: lines joined by CR LF, without the empty lines at the end.
QString MessageTextToSend(const QString& text);

class TfrmSendMessage final : public QDialog {
    Q_OBJECT

public:
    // `center` places the dialog just before it is shown; it may be empty.
    explicit TfrmSendMessage(std::function<void(QWidget*)> center = {}, QWidget* parent = nullptr);

    // Shows the dialog modally, addressed to `addressee` (a display name). The text and the colour when OK closed
    // it, nullopt otherwise.
    std::optional<TTextMessageInput> Execute(const QString& addressee);

    // Empties the text and selects black for a showing to `addressee` (what Execute does first).
    void Prepare(const QString& addressee);
    // What OK hands back for the current entries.
    TTextMessageInput Input() const;

    // Called whenever the dialog is activated or deactivated, to re-apply the always-on-top option.
    void SetActivationHook(std::function<void(QWidget*)> hook) { FActivationHook = std::move(hook); }

    // --- Widgets, for tests.
    QPlainTextEdit* TextEdit() const noexcept { return mmText; }
    QComboBox* ColorBox() const noexcept { return cbColor; }
    QPushButton* OkButton() const noexcept { return btnOk; }
    QPushButton* CancelButton() const noexcept { return btnCancel; }

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Ctrl+Enter anywhere in the dialog sends.
    bool SendKey(QEvent* event);
    void TextChanged();

    std::function<void(QWidget*)> FCenter;
    std::function<void(QWidget*)> FActivationHook;

    QPlainTextEdit* mmText = nullptr;
    QComboBox* cbColor = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;
};

} // namespace qb
