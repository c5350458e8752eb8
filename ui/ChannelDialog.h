#pragma once

// The channel dialog: creates a channel or a subchannel, or edits a channel, and on OK sends what it collected
// through the protocol client: one creation, or for an edited channel only what changed. Made once and shown as
// often as needed; every showing starts from the request it is given.
//
// Threading: user-interface thread only.

#include "protocol/Requests.h"
#include "ui/MainForm.h"

#include <QDialog>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <variant>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace qb {

class ISession;

// One request of the dialog, in the order it is sent.
using TChannelRequest =
    std::variant<TCreateChannelRequest, TChangeChannelPasswordRequest, TChangeChannelFlagsCodecRequest,
                 TChangeChannelNameRequest, TChangeChannelTopicRequest, TChangeChannelDescriptionRequest,
                 TChangeChannelMaxUsersRequest, TChangeChannelOrderRequest>;

// Hands the requests to the client in order.
void SendChannelRequests(ISession& client, std::span<const TChannelRequest> requests);

// What the dialog needs to know of the server it edits.
struct TChannelServerLimits {
    std::uint32_t MaxUsers = 0;                            // the server's maximum players
    std::function<bool(std::uint16_t codec)> CodecAllowed; // empty: every codec is allowed
};

constexpr int ChannelMaxUsersLimit = 32000;
constexpr int ChannelOrderLimit = 64000;
constexpr std::uint16_t NewChannelOrder = 3200; // a new channel sorts among the middle ones
// Bytes in the peers' code page.
constexpr std::size_t ChannelNameCapacity = 29;
constexpr std::size_t ChannelTopicCapacity = 255;
constexpr std::size_t ChannelDescriptionCapacity = 4095;
constexpr int ChannelPasswordMinChars = 6;

class TfrmCreateChannel final : public QDialog {
    Q_OBJECT

public:
    // `center` places the dialog just before it is shown; it may be empty.
    explicit TfrmCreateChannel(std::function<void(QWidget*)> center = {}, QWidget* parent = nullptr);

    // Shows the dialog modally for `request`, with the client's maximum players and allowed codecs; on OK sends
    // the requests through `client`. True when OK closed the dialog.
    bool Execute(const TChannelDialogRequest& request, ISession& client);
    // The same without sending: the requests OK produced, nullopt when cancelled.
    std::optional<std::vector<TChannelRequest>> Execute(const TChannelDialogRequest& request,
                                                        const TChannelServerLimits& limits);

    // Fills the dialog for `request` without showing it (what Execute does first).
    void Prepare(const TChannelDialogRequest& request, const TChannelServerLimits& limits);
    // The OK button: on the first fault an error box, and the dialog stays open; otherwise the requests are kept
    // and the dialog closes as accepted. True when accepted.
    bool ApplyClicked();
    // The requests of the last accepted OK.
    const std::vector<TChannelRequest>& Requests() const noexcept { return FRequests; }

    // Shows a validation message; default: a modal error box.
    void SetErrorBox(std::function<void(const QString& text)> errorBox) { FErrorBox = std::move(errorBox); }
    // Called whenever the dialog is activated or deactivated, to re-apply the always-on-top option.
    void SetActivationHook(std::function<void(QWidget*)> hook) { FActivationHook = std::move(hook); }

    // Whether the password box still shows the stand-in for the channel's existing password.
    bool PasswordPlaceholderShown() const noexcept { return FPasswordPlaceholder; }

    // --- Widgets, for tests.
    QLineEdit* NameEdit() const noexcept { return edName; }
    QLineEdit* PasswordEdit() const noexcept { return edPassword; }
    QLineEdit* TopicEdit() const noexcept { return edTopic; }
    QPlainTextEdit* DescriptionEdit() const noexcept { return mmDescription; }
    QComboBox* CodecBox() const noexcept { return cbCodec; }
    QCheckBox* SubChannelBox() const noexcept { return cbSubChannel; }
    QCheckBox* ModeratedBox() const noexcept { return cbModerated; }
    QCheckBox* RegisteredBox() const noexcept { return cbRegistered; }
    QCheckBox* DefaultBox() const noexcept { return cbDefault; }
    QSpinBox* MaxUsersEdit() const noexcept { return seMaxUsers; }
    QLabel* MaxUsersLabel() const noexcept { return lbMaxUsers; }
    QSpinBox* OrderEdit() const noexcept { return seOrder; }
    QLabel* OrderLabel() const noexcept { return lbOrder; }
    QGroupBox* Group() const noexcept { return gbRequired; }
    QPushButton* OkButton() const noexcept { return btnOk; }
    QPushButton* CancelButton() const noexcept { return btnCancel; }

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildLayout();
    void FillCodecs(std::optional<std::uint16_t> keep);
    void SetMaxUsersRowVisible(bool visible);
    void DefaultToggled(bool on);
    void RegisteredToggled(bool on);
    void DescriptionChanged();
    void PasswordEdited();
    void UpdateOkButton();
    bool CodecAllowed(std::uint16_t codec) const;
    std::uint16_t ResultFlags() const;
    std::vector<TChannelRequest> BuildRequests() const;
    void ShowError(const QString& text);

    std::function<void(QWidget*)> FCenter;
    std::function<void(const QString&)> FErrorBox;
    std::function<void(QWidget*)> FActivationHook;
    TChannelDialogRequest FRequest;
    TChannelServerLimits FLimits;
    std::vector<TChannelRequest> FRequests;
    bool FPasswordPlaceholder = false;

    QGroupBox* gbRequired = nullptr;
    QLineEdit* edName = nullptr;
    QLineEdit* edPassword = nullptr;
    QLineEdit* edTopic = nullptr;
    QPlainTextEdit* mmDescription = nullptr;
    QComboBox* cbCodec = nullptr;
    QCheckBox* cbSubChannel = nullptr;
    QCheckBox* cbModerated = nullptr;
    QCheckBox* cbRegistered = nullptr;
    QCheckBox* cbDefault = nullptr;
    QLabel* lbMaxUsers = nullptr;
    QSpinBox* seMaxUsers = nullptr;
    QLabel* lbOrder = nullptr;
    QSpinBox* seOrder = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;
};

} // namespace qb
