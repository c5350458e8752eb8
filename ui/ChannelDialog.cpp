#include "ui/ChannelDialog.h"

#include "base/WireText.h"
#include "protocol/Session.h"
#include "sound/Codecs.h"
#include "state/Flags.h"
#include "ui/AboutBox.h"
#include "ui/EncodedLengthValidator.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTextCursor>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

namespace qb {
namespace {

// Stands in for a password the client never learns; only the flag beside it says it is there.
const QString PasswordPlaceholderText = QStringLiteral("*****");

// The flags the dialog edits; other bits of the old record are masked off before comparing, so
// they alone never cause a flags request.
constexpr std::uint16_t KnownChannelFlags = cfUnregistered | cfModerated | cfPassword | cfHierarchical | cfDefault;

// Permissions that enable the channel dialog's controls.
enum : int {
    pmCreateRegistered = 34,
    pmCreateDefault = 36,
    pmCreateSubChannels = 37,
    pmCreateModerated = 38,
    pmEditName = 40,
    pmEditPassword = 41,
    pmEditTopic = 42,
    pmEditDescription = 43,
    pmEditOrder = 44,
    pmEditMaxUsers = 45,
    pmEditCodec = 46,
};

// The sort order, 0 to 64000, shown and typed as its distance from the middle: the value minus 32000.
class TOrderSpinBox final : public QSpinBox {
public:
    static constexpr int Shift = ChannelOrderLimit / 2;
    using QSpinBox::QSpinBox;

protected:
    QString textFromValue(int value) const override { return QString::number(value - Shift); }
    int valueFromText(const QString& text) const override { return text.toInt() + Shift; }
    // Empty text or a lone sign is Intermediate so typing can go on; a number outside the range
    // once shifted is also Intermediate rather than Invalid, e.g. "-40000" becomes -8000, below 0.
    QValidator::State validate(QString& input, int&) const override {
        bool number = false;
        const int value = input.toInt(&number) + Shift;
        if (!number)
            return input.isEmpty() || input == u'-' || input == u'+' ? QValidator::Intermediate : QValidator::Invalid;
        return value >= minimum() && value <= maximum() ? QValidator::Acceptable : QValidator::Intermediate;
    }
};

QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Keys that edit a password box; moving the focus or closing the dialog leaves a stand-in in place.
bool EditsText(const QKeyEvent& key) {
    switch (key.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return false;
    default:
        return !key.text().isEmpty();
    }
}

// std::visit hands each request variant to its matching session call, unpacking the request's
// fields.
struct TRequestSender {
    ISession& Client;
    void operator()(const TCreateChannelRequest& r) const { Client.CreateChannel(r); }
    void operator()(const TChangeChannelPasswordRequest& r) const {
        Client.ChangeChannelPassword(r.ChannelId, r.Password);
    }
    void operator()(const TChangeChannelFlagsCodecRequest& r) const {
        Client.ChangeChannelFlagsCodec(r.ChannelId, r.ChannelFlags, r.Codec);
    }
    void operator()(const TChangeChannelNameRequest& r) const { Client.ChangeChannelName(r.ChannelId, r.Name); }
    void operator()(const TChangeChannelTopicRequest& r) const { Client.ChangeChannelTopic(r.ChannelId, r.Topic); }
    void operator()(const TChangeChannelDescriptionRequest& r) const {
        Client.ChangeChannelDescription(r.ChannelId, r.Description);
    }
    void operator()(const TChangeChannelMaxUsersRequest& r) const {
        Client.ChangeChannelMaxUsers(r.ChannelId, r.MaxUsers);
    }
    void operator()(const TChangeChannelOrderRequest& r) const { Client.ChangeChannelOrder(r.ChannelId, r.Order); }
};

} // namespace

// Sent in list order; BuildRequests puts the password change ahead of the flags and codec change.
void SendChannelRequests(ISession& client, std::span<const TChannelRequest> requests) {
    for (const TChannelRequest& request : requests)
        std::visit(TRequestSender{client}, request);
}

TfrmCreateChannel::TfrmCreateChannel(std::function<void(QWidget*)> center, QWidget* parent)
    : QDialog(parent), FCenter(std::move(center)) {
    BuildLayout();
}

// Built once; Prepare reconfigures the same controls for each run.
void TfrmCreateChannel::BuildLayout() {
    setWindowTitle(tr("创建新频道"));
    auto* layout = new QVBoxLayout(this);
    gbRequired = new QGroupBox(tr(" 必  选 "), this);
    auto* grid = new QGridLayout(gbRequired);
    int row = 0;
    // Returns the label so that the max-users and order rows can later be hidden together with
    // their fields.
    auto addRow = [&](const QString& caption, QWidget* field) {
        auto* label = new QLabel(caption, gbRequired);
        label->setBuddy(field);
        grid->addWidget(label, row, 0, Qt::AlignRight | Qt::AlignTop);
        grid->addWidget(field, row, 1);
        ++row;
        return label;
    };

    edName = new QLineEdit(gbRequired);
    LimitEncodedLength(edName, ChannelNameCapacity);
    addRow(tr("名称:"), edName);
    edPassword = new QLineEdit(gbRequired);
    edPassword->setEchoMode(QLineEdit::Password);
    edPassword->installEventFilter(this);
    addRow(tr("密码:"), edPassword);
    edTopic = new QLineEdit(gbRequired);
    LimitEncodedLength(edTopic, ChannelTopicCapacity);
    addRow(tr("主题:"), edTopic);
    mmDescription = new QPlainTextEdit(gbRequired);
    // Tab moves the focus instead of inserting a tab character.
    mmDescription->setTabChangesFocus(true);
    addRow(tr("描述:"), mmDescription);
    cbCodec = new QComboBox(gbRequired);
    addRow(tr("编码器:"), cbCodec);

    auto* flags = new QWidget(gbRequired);
    auto* flagsLayout = new QHBoxLayout(flags);
    flagsLayout->setContentsMargins(0, 0, 0, 0);
    cbSubChannel = new QCheckBox(tr("子频道"), flags);
    cbModerated = new QCheckBox(tr("有限制"), flags);
    cbRegistered = new QCheckBox(tr("已注册"), flags);
    cbDefault = new QCheckBox(tr("默     认"), flags);
    for (QCheckBox* box : {cbSubChannel, cbModerated, cbRegistered, cbDefault})
        flagsLayout->addWidget(box);
    flagsLayout->addStretch(1);
    addRow(tr("标记:"), flags);

    seMaxUsers = new QSpinBox(gbRequired);
    seMaxUsers->setRange(0, ChannelMaxUsersLimit);
    lbMaxUsers = addRow(tr("最大用户:"), seMaxUsers);
    seOrder = new TOrderSpinBox(gbRequired);
    seOrder->setRange(0, ChannelOrderLimit);
    lbOrder = addRow(tr("排  序:"), seOrder);
    layout->addWidget(gbRequired);

    btnOk = new QPushButton(tr("应    用(&O)"), this);
    btnOk->setDefault(true);
    btnCancel = new QPushButton(tr("取   消(&C)"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);

    // ApplyClicked closes the dialog only when every check passes; otherwise it stays open.
    connect(btnOk, &QPushButton::clicked, this, [this] { ApplyClicked(); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(edName, &QLineEdit::textChanged, this, [this] { UpdateOkButton(); });
    connect(edPassword, &QLineEdit::textEdited, this, [this] { PasswordEdited(); });
    connect(mmDescription, &QPlainTextEdit::textChanged, this, [this] { DescriptionChanged(); });
    connect(cbDefault, &QCheckBox::toggled, this, [this](bool on) { DefaultToggled(on); });
    // The two toggles couple the boxes: Default forces Registered on and hides the max-users row.
    connect(cbRegistered, &QCheckBox::toggled, this, [this](bool on) { RegisteredToggled(on); });
}

bool TfrmCreateChannel::Execute(const TChannelDialogRequest& request, ISession& client) {
    TChannelServerLimits limits;
    limits.MaxUsers = client.ServerInfo().MaxUsers;
    // The codec check is passed on to the session; the server's MaxUsers only sets the starting
    // value for a new channel.
    limits.CodecAllowed = [&client](std::uint16_t codec) { return client.CodecAllowed(codec); };
    const std::optional<std::vector<TChannelRequest>> requests = Execute(request, limits);
    // Cancelled: nothing is sent and the result is false.
    if (!requests) return false;
    SendChannelRequests(client, *requests);
    return true;
}

std::optional<std::vector<TChannelRequest>> TfrmCreateChannel::Execute(const TChannelDialogRequest& request,
                                                                       const TChannelServerLimits& limits) {
    Prepare(request, limits);
    if (FCenter) FCenter(this);
    if (exec() != QDialog::Accepted) return std::nullopt;
    // FRequests is set only by ApplyClicked, just before accept.
    return FRequests;
}

// Resets all per-run state first, so one dialog object can be reused for any mode.
void TfrmCreateChannel::Prepare(const TChannelDialogRequest& request, const TChannelServerLimits& limits) {
    FRequest = request;
    FLimits = limits;
    FRequests.clear();
    FPasswordPlaceholder = false;
    const bool edit = request.Mode == TChannelDialogMode::Edit;
    // Editing a channel that is not top-level counts as a sub-channel: its flags and password are
    // locked.
    const bool sub = request.Mode == TChannelDialogMode::CreateSub || (edit && !request.Channel.IsTopLevel());
    const TPermissionSet& may = request.Permissions;

    // What is shown; a new channel starts from nothing but its parent.
    TChannelRecord shown;
    if (edit) {
        shown = request.Channel;
        // Clamped to the spin boxes' ranges.
        shown.MaxUsers = static_cast<std::uint16_t>(std::min<int>(shown.MaxUsers, ChannelMaxUsersLimit));
        shown.Order = static_cast<std::uint16_t>(std::min<int>(shown.Order, ChannelOrderLimit));
    } else {
        shown.ChannelFlags = cfUnregistered;
        // A new channel starts with the server's maximum, capped at ChannelMaxUsersLimit.
        shown.MaxUsers = static_cast<std::uint16_t>(std::min<std::uint32_t>(limits.MaxUsers, ChannelMaxUsersLimit));
        shown.Order = NewChannelOrder;
        // For CreateSub the parent is taken from request.Channel.ParentId; a plain Create uses -1.
        shown.ParentId = request.Mode == TChannelDialogMode::CreateSub ? request.Channel.ParentId : -1;
    }
    // Written back so that BuildRequests sends this parent with the create request.
    FRequest.Channel.ParentId = shown.ParentId;

    switch (request.Mode) {
    case TChannelDialogMode::Create:
        setWindowTitle(tr("创建新频道"));
        btnOk->setText(tr("创建频道"));
        break;
    case TChannelDialogMode::CreateSub:
        setWindowTitle(tr(" %1 创建子频道").arg(FromUtf8(request.ParentName)));
        btnOk->setText(tr("创建频道"));
        break;
    case TChannelDialogMode::Edit:
        setWindowTitle(tr("编辑频道"));
        btnOk->setText(tr("应  用"));
        break;
    }

    // When editing, the channel's current codec stays listed even if the server no longer allows
    // it; ApplyClicked still rejects it unless another one is chosen.
    FillCodecs(edit ? std::optional<std::uint16_t>(shown.Codec) : std::nullopt);

    // Flag boxes need a top-level channel and the matching create permission, in edit mode as
    // well.
    cbSubChannel->setEnabled(!sub && may.Has(pmCreateSubChannels));
    cbModerated->setEnabled(!sub && may.Has(pmCreateModerated));
    cbRegistered->setEnabled(!sub && may.Has(pmCreateRegistered));
    cbDefault->setEnabled(!sub && may.Has(pmCreateDefault));
    edPassword->setEnabled(!sub && (!edit || may.Has(pmEditPassword)));
    edName->setEnabled(!edit || may.Has(pmEditName));
    edTopic->setEnabled(!edit || may.Has(pmEditTopic));
    cbCodec->setEnabled(!edit || may.Has(pmEditCodec));
    mmDescription->setEnabled(!edit || may.Has(pmEditDescription));
    seMaxUsers->setEnabled(!edit || may.Has(pmEditMaxUsers));
    seOrder->setEnabled(!edit || may.Has(pmEditOrder));
    // The order row is shown only when editing; a new channel always gets NewChannelOrder.
    lbOrder->setVisible(edit);
    seOrder->setVisible(edit);
    SetMaxUsersRowVisible(true);

    // When the name is locked, the focus goes to Cancel.
    if (edName->isEnabled())
        edName->setFocus();
    else
        btnCancel->setFocus();

    edName->setText(FromUtf8(shown.Name));
    edTopic->setText(FromUtf8(shown.Topic));
    mmDescription->setPlainText(FromUtf8(shown.Description));
    {
        // Putting in the stored flags is no user choice: the coupling of the boxes stays out of it.
        const QSignalBlocker blockDefault(cbDefault);
        const QSignalBlocker blockRegistered(cbRegistered);
        cbSubChannel->setChecked((shown.ChannelFlags & cfHierarchical) != 0);
        cbModerated->setChecked((shown.ChannelFlags & cfModerated) != 0);
        // Registered is shown as the inverse of cfUnregistered.
        cbRegistered->setChecked((shown.ChannelFlags & cfUnregistered) == 0);
        cbDefault->setChecked((shown.ChannelFlags & cfDefault) != 0);
    }
    const int codecIndex = cbCodec->findData(shown.Codec);
    // A stored codec missing from the list falls back to the first entry; an empty list gives -1,
    // which ApplyClicked rejects.
    cbCodec->setCurrentIndex(codecIndex >= 0 ? codecIndex : (cbCodec->count() > 0 ? 0 : -1));
    seMaxUsers->setValue(shown.MaxUsers);
    seOrder->setValue(shown.Order);
    if (edit && (shown.ChannelFlags & cfPassword) != 0) {
        edPassword->setText(PasswordPlaceholderText);
        FPasswordPlaceholder = true;
    } else {
        edPassword->clear();
    }

    // A default channel stays default.
    if (cbDefault->isChecked()) {
        // Same effect as DefaultToggled, which the signal blockers kept from running.
        cbDefault->setEnabled(false);
        SetMaxUsersRowVisible(false);
    }
    // A new channel starts with an empty name, so OK starts disabled.
    UpdateOkButton();
}

void TfrmCreateChannel::FillCodecs(std::optional<std::uint16_t> keep) {
    cbCodec->clear();
    for (const TCodecInfo& codec : Codecs()) {
        // Skipped unless the server allows it or it is the kept codec; the list keeps the order of
        // Codecs().
        if (!CodecAllowed(codec.Id) && keep != codec.Id) continue;
        cbCodec->addItem(QString::fromUtf8(codec.Name.data(), static_cast<qsizetype>(codec.Name.size())),
                         static_cast<int>(codec.Id));
    }
    // No selection here; Prepare picks the entry to show.
    cbCodec->setCurrentIndex(-1);
}

bool TfrmCreateChannel::CodecAllowed(std::uint16_t codec) const {
    // Without a CodecAllowed callback every codec counts as allowed.
    return !FLimits.CodecAllowed || FLimits.CodecAllowed(codec);
}

void TfrmCreateChannel::SetMaxUsersRowVisible(bool visible) {
    lbMaxUsers->setVisible(visible);
    seMaxUsers->setVisible(visible);
}

void TfrmCreateChannel::DefaultToggled(bool on) {
    if (on) cbRegistered->setChecked(true);
    SetMaxUsersRowVisible(!on);
}

// Undoes unchecking Registered while Default is on; the re-check emits toggled(true), which
// changes nothing.
void TfrmCreateChannel::RegisteredToggled(bool on) {
    if (!on && cbDefault->isChecked()) cbRegistered->setChecked(true);
}

void TfrmCreateChannel::DescriptionChanged() {
    const std::string text = mmDescription->toPlainText().toStdString();
    // Cut by encoded size: text over ChannelDescriptionCapacity is trimmed to it and the cursor
    // moved to the end. The blocker keeps setPlainText from calling this method again.
    if (EncodedSize(text) <= ChannelDescriptionCapacity) return;
    const QSignalBlocker block(mmDescription);
    mmDescription->setPlainText(FromUtf8(std::string(CutToCapacity(text, ChannelDescriptionCapacity))));
    mmDescription->moveCursor(QTextCursor::End);
}

void TfrmCreateChannel::PasswordEdited() {
    // A change that came without a key (pasted or dropped by mouse) also replaces the stand-in; otherwise the new
    // text would be taken for the old password and silently not sent.
    if (!FPasswordPlaceholder) return;
    FPasswordPlaceholder = false;
    QString text = edPassword->text();
    if (text.startsWith(PasswordPlaceholderText)) text.remove(0, PasswordPlaceholderText.size());
    edPassword->setText(text);
}

bool TfrmCreateChannel::eventFilter(QObject* watched, QEvent* event) {
    // The field is cleared before the key reaches it, so the key's character becomes the first of
    // the new password; the event is not consumed.
    if (watched == edPassword && event->type() == QEvent::KeyPress && FPasswordPlaceholder &&
        EditsText(static_cast<const QKeyEvent&>(*event))) {
        edPassword->clear();
        FPasswordPlaceholder = false;
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmCreateChannel::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // Called on every activation change, both on gaining and on losing activation.
    if (event->type() == QEvent::ActivationChange && FActivationHook) FActivationHook(this);
}

void TfrmCreateChannel::UpdateOkButton() {
    // A name of only blanks counts as empty.
    btnOk->setEnabled(!edName->text().trimmed().isEmpty());
}

void TfrmCreateChannel::ShowError(const QString& text) {
    if (FErrorBox)
        FErrorBox(text);
    else
        QMessageBox::critical(this, QString::fromUtf8(ProgramName), text);
}

// Returns false to keep the dialog open. Checks run in this order: name, password on a default
// channel, codec, password length.
bool TfrmCreateChannel::ApplyClicked() {
    if (edName->text().trimmed().isEmpty()) return false;
    const QString password = edPassword->text();
    if (!password.isEmpty() && cbDefault->isChecked()) {
        ShowError(tr("默认频道不允许设置密码"));
        return false;
    }
    if (cbCodec->currentIndex() < 0 || !CodecAllowed(static_cast<std::uint16_t>(cbCodec->currentData().toInt()))) {
        ShowError(tr("选择的编码是服务器不支持的"));
        return false;
    }
    if (!FPasswordPlaceholder && !password.isEmpty() && password.size() < ChannelPasswordMinChars) {
        ShowError(tr("密码太短 (最少6个字符)"));
        return false;
    }
    FRequests = BuildRequests();
    accept();
    return true;
}

std::uint16_t TfrmCreateChannel::ResultFlags() const {
    std::uint16_t flags = 0;
    if (!cbRegistered->isChecked()) flags |= cfUnregistered;
    if (cbModerated->isChecked()) flags |= cfModerated;
    if (cbSubChannel->isChecked()) flags |= cfHierarchical;
    // Default clears cfUnregistered: e.g. Registered unchecked with Default checked gives
    // cfDefault alone.
    if (cbDefault->isChecked()) flags = static_cast<std::uint16_t>((flags | cfDefault) & ~cfUnregistered);
    if (FPasswordPlaceholder || !edPassword->text().isEmpty()) flags |= cfPassword;
    return flags;
}

std::vector<TChannelRequest> TfrmCreateChannel::BuildRequests() const {
    const std::uint16_t flags = ResultFlags();
    const auto codec = static_cast<std::uint16_t>(cbCodec->currentData().toInt());
    const std::string name = edName->text().toStdString();
    const std::string topic = edTopic->text().toStdString();
    const std::string description = mmDescription->toPlainText().toStdString();
    const auto maxUsers = static_cast<std::uint16_t>(seMaxUsers->value());
    const auto order = static_cast<std::uint16_t>(seOrder->value());
    const std::string password = FPasswordPlaceholder ? std::string() : edPassword->text().toStdString();

    std::vector<TChannelRequest> requests;
    if (FRequest.Mode != TChannelDialogMode::Edit) {
        requests.emplace_back(TCreateChannelRequest{.ChannelFlags = flags,
                                                    .Codec = codec,
                                                    .Name = name,
                                                    .Topic = topic,
                                                    .Description = description,
                                                    .Password = password,
                                                    .ParentId = FRequest.Channel.ParentId,
                                                    .Order = NewChannelOrder,
                                                    .MaxUsers = maxUsers});
        return requests;
    }

    const TChannelRecord& old = FRequest.Channel;
    const std::uint32_t id = old.ChannelId;
    const auto oldFlags = static_cast<std::uint16_t>(old.ChannelFlags & KnownChannelFlags);
    // Only a newly typed password is sent; a cleared field drops cfPassword, which the flags
    // request below then carries.
    if ((flags & cfPassword) != 0 && !FPasswordPlaceholder)
        requests.emplace_back(TChangeChannelPasswordRequest{id, password});
    // A password that was only added travels in its own request; the server sets the flag with it.
    const bool flagsChanged = flags != oldFlags && flags != (oldFlags | cfPassword);
    if (codec != old.Codec || flagsChanged) requests.emplace_back(TChangeChannelFlagsCodecRequest{id, flags, codec});
    // Each property is compared with the record the dialog opened with; applying with no changes
    // accepts the dialog and yields an empty list.
    if (name != old.Name) requests.emplace_back(TChangeChannelNameRequest{id, name});
    if (topic != old.Topic) requests.emplace_back(TChangeChannelTopicRequest{id, topic});
    if (description != old.Description) requests.emplace_back(TChangeChannelDescriptionRequest{id, description});
    if (maxUsers != old.MaxUsers) requests.emplace_back(TChangeChannelMaxUsersRequest{id, maxUsers});
    if (order != old.Order) requests.emplace_back(TChangeChannelOrderRequest{id, order});
    return requests;
}

} // namespace qb
