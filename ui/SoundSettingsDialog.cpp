/*
 * Builds the sound settings dialog and passes each control change straight to the client through
 * IVoiceSettings, while Guarded catches, logs and shows any std::exception a handler raises. The
 * constructor lays out the controls and connects their signals first, then FormCreate loads the
 * stored volume and voice-processing settings into them and pushes them to the client. Execute
 * runs the dialog modally with a desktop-trigger callback installed, and AfterClose then ends the
 * loopback test and saves, whether exec returned or threw. FLoopbackOn is the shared test state:
 * the loopback button flips it, EndLoopback clears it, and hideEvent and the destructor check it
 * before stopping the client's test.
 */
#include "ui/SoundSettingsDialog.h"

#include "base/ConfigFile.h"
#include "base/LogFile.h"
#include "input/ClientKeyPressBase.h"
#include "input/KeyInterceptor.h"
#include "input/LinuxKeyPress.h"
#include "input/PortalShortcuts.h"
#include "protocol/Client.h"
#include "sound/Codecs.h"
#include "sound/SoundDeviceSettings.h"
#include "ui/AboutBox.h"
#include "ui/ImageList.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <utility>

namespace qb {

namespace {

// Logged as the source when construction throws; both Create overloads pass it to CreateLogged.
constexpr char FormCreateSource[] = "TfrmSoundSettings.FormCreate";
// Side in pixels of the talking indicator, used both for the pixmap and for the label's fixed
// size, so the picture fills the label exactly.
constexpr int IndicatorSize = 16;

// The caption names the action a click would take, so while the test is on the button offers to
// switch it off.
QString LoopbackCaption(bool on) {
    return on ? TfrmSoundSettings::tr("关闭本机测试模式") : TfrmSoundSettings::tr("激活本机测试模式");
}

// Page and single step are both 1, so keyboard paging moves one position, just as VolumeUp and
// VolumeDown do; tickInterval spaces the tick marks below.
QSlider* MakeSlider(QWidget* parent, int minimum, int maximum, int position, int tickInterval) {
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setRange(minimum, maximum);
    slider->setValue(position);
    slider->setPageStep(1);
    slider->setSingleStep(1);
    slider->setTickPosition(QSlider::TicksBelow);
    slider->setTickInterval(tickInterval);
    return slider;
}

QFrame* MakePanel(QWidget* parent) {
    auto* panel = new QFrame(parent);
    panel->setFrameShape(QFrame::StyledPanel);
    return panel;
}

} // namespace

// ---------------------------------------------------------------------------------------------

void TClientVoiceSettings::SetOutputVolume(float volume) {
    // Each setter hands its value unchanged to the client; this adapter is what the client-taking
    // constructor wraps, while the other constructor accepts any IVoiceSettings implementation.
    FClient.SetOutputVolume(volume);
}
void TClientVoiceSettings::SetVoxLevel(std::int32_t level) {
    FClient.SetVoxLevel(level);
}
void TClientVoiceSettings::SetPushToTalk(bool on) {
    FClient.SetPushToTalk(on);
}
void TClientVoiceSettings::SetLoopbackCodec(std::int32_t codec) {
    FClient.SetLoopbackCodec(codec);
}
void TClientVoiceSettings::SetLoopback(bool on) {
    FClient.SetLoopback(on);
}

// ---------------------------------------------------------------------------------------------

TfrmSoundSettings::TfrmSoundSettings(TClient& client, TClientKeyPressBase* keys, TConfigFile& config,
                                     std::function<void(QWidget*)> center, QWidget* parent)
    : TfrmSoundSettings(std::make_unique<TClientVoiceSettings>(client), keys, config, std::move(center), parent) {}

// BuildLayout must come first because FormCreate fills and reads the controls it creates; an
// exception from either leaves the constructor.
TfrmSoundSettings::TfrmSoundSettings(std::unique_ptr<IVoiceSettings> voice, TClientKeyPressBase* keys,
                                     TConfigFile& config, std::function<void(QWidget*)> center, QWidget* parent)
    : QDialog(parent), FVoice(std::move(voice)), FKeys(keys), FConfig(config), FCenter(std::move(center)) {
    BuildLayout();
    FormCreate();
}

TCreated<TfrmSoundSettings> TfrmSoundSettings::Create(TClient& client, TClientKeyPressBase* keys, TConfigFile& config,
                                                      std::function<void(QWidget*)> center, QWidget* parent) {
    return CreateLogged<TfrmSoundSettings>(FormCreateSource, client, keys, config, std::move(center), parent);
}

TCreated<TfrmSoundSettings> TfrmSoundSettings::Create(std::unique_ptr<IVoiceSettings> voice, TClientKeyPressBase* keys,
                                                      TConfigFile& config, std::function<void(QWidget*)> center,
                                                      QWidget* parent) {
    return CreateLogged<TfrmSoundSettings>(FormCreateSource, std::move(voice), keys, config, std::move(center), parent);
}

TfrmSoundSettings::~TfrmSoundSettings() {
    // Only a dialog destroyed while open still has the test running; otherwise the client may be gone already.
    if (FLoopbackOn) {
        // The destructor must not throw, so a client failure here is only logged.
        try {
            FVoice->SetLoopback(false);
        } catch (const std::exception& e) {
            LogException("TfrmSoundSettings.Destroy", e);
        }
    }
}

// Signals are connected at the end of this method, before FormCreate runs, so FormCreate's
// setValue calls already reach the client whenever they move a slider off its default.
void TfrmSoundSettings::BuildLayout() {
    setWindowTitle(tr("  声音设置"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* layout = new QVBoxLayout(this);

    auto* volumePanel = MakePanel(this);
    auto* volumeLayout = new QVBoxLayout(volumePanel);
    tbVolume = MakeSlider(volumePanel, VolumePositionMin, VolumePositionMax, VolumePositionDefault, 5);
    tbVolume->setObjectName(QStringLiteral("tbVolume"));
    volumeLayout->addWidget(tbVolume);
    auto* volumeMarks = new QHBoxLayout;
    volumeMarks->addWidget(new QLabel(tr("最小"), volumePanel));
    volumeMarks->addStretch(1);
    volumeMarks->addWidget(new QLabel(tr("正常"), volumePanel));
    volumeMarks->addStretch(1);
    volumeMarks->addWidget(new QLabel(tr("最大"), volumePanel));
    volumeLayout->addLayout(volumeMarks);
    layout->addWidget(volumePanel);

    auto* talkPanel = MakePanel(this);
    auto* talkLayout = new QGridLayout(talkPanel);
    RadioButton1 = new QRadioButton(tr(" 热键通话"), talkPanel);
    RadioButton1->setObjectName(QStringLiteral("RadioButton1"));
    RadioButton2 = new QRadioButton(tr(" 语音激活"), talkPanel);
    RadioButton2->setObjectName(QStringLiteral("RadioButton2"));
    // Voice activation stays the checked mode until FormCreate applies the stored choice.
    RadioButton2->setChecked(true);
    lbPushKey = new QLabel(talkPanel);
    lbPushKey->setObjectName(QStringLiteral("lbPushKey"));
    lbPushKey->setFrameShape(QFrame::Panel);
    lbPushKey->setFrameShadow(QFrame::Sunken);
    lbPushKey->setMinimumWidth(120);
    BTNsetPushKey = new QPushButton(tr("设置"), talkPanel);
    // Every button except OK has autoDefault off, so pressing Enter in the dialog triggers OK
    // rather than whichever button has focus.
    BTNsetPushKey->setAutoDefault(false);
    btnClearPushKey = new QPushButton(tr("清除"), talkPanel);
    btnClearPushKey->setAutoDefault(false);
    talkLayout->addWidget(RadioButton1, 0, 0);
    talkLayout->addWidget(lbPushKey, 0, 1, 1, 2);
    talkLayout->addWidget(BTNsetPushKey, 0, 3);
    talkLayout->addWidget(btnClearPushKey, 0, 4);
    talkLayout->addWidget(RadioButton2, 1, 0);
    tbVoiceActivation = MakeSlider(talkPanel, VoxPositionMin, VoxPositionMax, VoxPositionDefault, 5);
    tbVoiceActivation->setObjectName(QStringLiteral("tbVoiceActivation"));
    talkLayout->addWidget(new QLabel(tr("高灵敏度"), talkPanel), 2, 0);
    talkLayout->addWidget(tbVoiceActivation, 2, 1, 1, 3);
    talkLayout->addWidget(new QLabel(tr("低灵敏度"), talkPanel), 2, 4);
    layout->addWidget(talkPanel);

    auto* processingPanel = MakePanel(this);
    auto* processingLayout = new QHBoxLayout(processingPanel);
    cbNoiseSuppression = new QComboBox(processingPanel);
    cbNoiseSuppression->setObjectName(QStringLiteral("cbNoiseSuppression"));
    // In the order of TNoiseSuppression.
    cbNoiseSuppression->addItems({tr("关"), tr("低"), tr("中"), tr("高")});
    cbEchoCancellation = new QCheckBox(tr("回声消除"), processingPanel);
    cbEchoCancellation->setObjectName(QStringLiteral("cbEchoCancellation"));
    processingLayout->addWidget(new QLabel(tr("降噪"), processingPanel));
    processingLayout->addWidget(cbNoiseSuppression);
    processingLayout->addStretch(1);
    processingLayout->addWidget(cbEchoCancellation);
    layout->addWidget(processingPanel);

    auto* testPanel = MakePanel(this);
    auto* testLayout = new QHBoxLayout(testPanel);
    cbCodecs = new QComboBox(testPanel);
    cbCodecs->setObjectName(QStringLiteral("cbCodecs"));
    btnLoopback = new QPushButton(LoopbackCaption(false), testPanel);
    btnLoopback->setAutoDefault(false);
    im2 = new QLabel(testPanel);
    // The indicator stays hidden until ShowTalking reports speech while the test runs.
    im2->setPixmap(ImageListIcon(1).pixmap(IndicatorSize, IndicatorSize));
    im2->setFixedSize(IndicatorSize, IndicatorSize);
    // Keeps its place while hidden, so the row does not jump when the user speaks.
    QSizePolicy keepPlace = im2->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);
    im2->setSizePolicy(keepPlace);
    im2->hide();
    testLayout->addWidget(cbCodecs, 1);
    testLayout->addWidget(btnLoopback);
    testLayout->addWidget(im2);
    layout->addWidget(testPanel);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    btnOk = new QPushButton(tr("确定"), this);
    btnOk->setDefault(true);
    btnCancel = new QPushButton(tr("取消"), this);
    btnCancel->setAutoDefault(false);
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);

    // Cancel undoes nothing: every change has already reached the client, and Execute's AfterClose
    // saves after either button.
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // valueChanged also fires for programmatic moves from FormCreate and the volume hot keys, so
    // those moves reach the client as well.
    connect(tbVolume, &QSlider::valueChanged, this, [this] { tbVolumeChange(); });
    connect(tbVoiceActivation, &QSlider::valueChanged, this, [this] { tbVoiceActivationChange(); });
    // One handler for both buttons: turning one on turns the other off, and either way the first one toggles.
    connect(RadioButton1, &QRadioButton::toggled, this, [this] { RadioButton1Click(); });
    connect(BTNsetPushKey, &QPushButton::clicked, this, [this] { BTNsetPushKeyClick(); });
    connect(btnClearPushKey, &QPushButton::clicked, this, [this] { btnClearPushKeyClick(); });
    // Only the user's choice reaches the client: filling the list at creation leaves the remembered test codec.
    connect(cbCodecs, &QComboBox::activated, this, [this] { cbCodecsChange(); });
    connect(btnLoopback, &QPushButton::clicked, this, [this] { btnLoopbackClick(); });
    // Processing changes go only to FProcessingTarget; FormCreate's setCurrentIndex runs before
    // any target is set and is reported later by SetVoiceProcessingTarget.
    connect(cbNoiseSuppression, &QComboBox::currentIndexChanged, this, [this] { VoiceProcessingChange(); });
    connect(cbEchoCancellation, &QCheckBox::toggled, this, [this] { VoiceProcessingChange(); });
}

// Fills the codec list from Codecs() with each id as item data, then applies the stored volume
// settings and voice-processing choice to the controls.
void TfrmSoundSettings::FormCreate() {
    for (const TCodecInfo& codec : Codecs())
        cbCodecs->addItem(QString::fromUtf8(codec.Name.data(), static_cast<qsizetype>(codec.Name.size())),
                          static_cast<int>(codec.Id));
    // With an empty codec list the index stays -1, and SelectedCodec then returns 0.
    cbCodecs->setCurrentIndex(0);
    // When LoadVolumeSettings yields nothing, a default-constructed TVolumeSettings supplies the
    // positions and mode.
    const TVolumeSettings settings = LoadVolumeSettings(FConfig).value_or(TVolumeSettings{});
    tbVolume->setValue(settings.VolumePosition);
    tbVoiceActivation->setValue(settings.VoxPosition);
    (settings.PushToTalk ? RadioButton1 : RadioButton2)->setChecked(true);
    const TVoiceProcessing processing = LoadVoiceProcessing(FConfig);
    // The enum's numeric value is the combo index, matching the item order BuildLayout added.
    cbNoiseSuppression->setCurrentIndex(static_cast<int>(processing.Suppression));
    cbEchoCancellation->setChecked(processing.EchoCancellation);
    // A setting equal to the slider's start raises no change; the client gets every value all the same.
    FVoice->SetOutputVolume(VoiceVolumeForPosition(tbVolume->value()));
    FVoice->SetVoxLevel(VoxLevelForPosition(tbVoiceActivation->value()));
    FVoice->SetPushToTalk(RadioButton1->isChecked());
    // Shows the bound key, or 无, now that the controls exist.
    ShowPushKey();
}

// Only std::exception is caught; the error text goes to FErrorBox when one is set, otherwise to a
// critical message box over this dialog titled with the program name.
template <class F> void TfrmSoundSettings::Guarded(const char* source, F&& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        LogException(source, e);
        const QString text = QString::fromUtf8(e.what());
        if (FErrorBox)
            FErrorBox(text);
        else
            QMessageBox::critical(this, QString::fromUtf8(ProgramName), text);
    }
}

TVoiceProcessing TfrmSoundSettings::VoiceProcessing() const {
    // An index of -1 (no selection) becomes 0 and any index past High becomes High, so the cast
    // stays between 0 and High's value.
    const int level = std::clamp(cbNoiseSuppression->currentIndex(), 0, static_cast<int>(TNoiseSuppression::High));
    return {static_cast<TNoiseSuppression>(level), cbEchoCancellation->isChecked()};
}

// The new target is told the current controls' choice at once; an empty target simply disables
// forwarding.
void TfrmSoundSettings::SetVoiceProcessingTarget(std::function<void(const TVoiceProcessing&)> target) {
    FProcessingTarget = std::move(target);
    VoiceProcessingChange();
}

void TfrmSoundSettings::VoiceProcessingChange() {
    Guarded("TfrmSoundSettings.VoiceProcessingChange", [this] {
        if (FProcessingTarget) FProcessingTarget(VoiceProcessing());
    });
}

void TfrmSoundSettings::tbVolumeChange() {
    Guarded("TfrmSoundSettings.tbVolumeChange",
            [this] { FVoice->SetOutputVolume(VoiceVolumeForPosition(tbVolume->value())); });
}

void TfrmSoundSettings::tbVoiceActivationChange() {
    Guarded("TfrmSoundSettings.tbVoiceActivationChange",
            [this] { FVoice->SetVoxLevel(VoxLevelForPosition(tbVoiceActivation->value())); });
}

// Worked: choosing 语音激活 unchecks RadioButton1, which fires toggled(false), and this sends
// SetPushToTalk(false).
void TfrmSoundSettings::RadioButton1Click() {
    Guarded("TfrmSoundSettings.RadioButton1Click", [this] { FVoice->SetPushToTalk(RadioButton1->isChecked()); });
}

// Both a key capture and a hot-key engine are needed, otherwise the click is ignored; a capture
// returning itNone and 0 assigns exactly what btnClearPushKeyClick assigns.
void TfrmSoundSettings::BTNsetPushKeyClick() {
    if (!FChooseKey || FKeys == nullptr) return;
    Guarded("TfrmSoundSettings.BTNsetPushKeyClick", [this] {
        const TChosenKey key = FChooseKey();
        FKeys->AssignPushToTalkKey(key.InputType, key.KeyCode);
        ShowPushKey();
    });
}

void TfrmSoundSettings::btnClearPushKeyClick() {
    if (FKeys == nullptr) return;
    Guarded("TfrmSoundSettings.btnClearPushKeyClick", [this] {
        FKeys->AssignPushToTalkKey(itNone, 0);
        ShowPushKey();
    });
}

// Only choices the user makes arrive here, and the codec is sent whether or not the test is
// running.
void TfrmSoundSettings::cbCodecsChange() {
    Guarded("TfrmSoundSettings.cbCodecsChange", [this] { FVoice->SetLoopbackCodec(SelectedCodec()); });
}

// The selected codec is sent before the test starts, so it uses the list's current item even if
// the user never picked one and activated never fired; switching off also hides the indicator,
// while switching on leaves the indicator to ShowTalking.
void TfrmSoundSettings::btnLoopbackClick() {
    Guarded("TfrmSoundSettings.btnLoopbackClick", [this] {
        if (!FLoopbackOn) FVoice->SetLoopbackCodec(SelectedCodec());
        FLoopbackOn = !FLoopbackOn;
        ShowLoopbackCaption();
        FVoice->SetLoopback(FLoopbackOn);
        if (!FLoopbackOn) im2->hide();
    });
}

// Worked: a bound key named F5 under the desktop portal with no desktop trigger reads as
// F5（桌面：未指定）; with no engine or no key bound the label reads 无.
void TfrmSoundSettings::ShowPushKey() {
    QString text = tr("无");
    if (FKeys != nullptr && FKeys->PushToTalkKey().Used()) {
        text = QString::fromStdString(FKeys->PushToTalkKeyName());
        // Where the desktop assigns the triggers, its own is what the user presses.
        const TKeyInterceptorBase* interceptor = FKeys->Interceptor();
        if (interceptor != nullptr && interceptor->Kind() == InterceptorPortal) {
            const std::string trigger = interceptor->DesktopTrigger(PushToTalkShortcutId);
            text = tr("%1（桌面：%2）").arg(text, trigger.empty() ? tr("未指定") : QString::fromStdString(trigger));
        }
    }
    lbPushKey->setText(text);
}

void TfrmSoundSettings::ShowLoopbackCaption() {
    btnLoopback->setText(LoopbackCaption(FLoopbackOn));
}

// The dialog state is updated before the client is called, so the dialog shows the test as off
// even when SetLoopback throws.
void TfrmSoundSettings::EndLoopback() {
    FLoopbackOn = false;
    ShowLoopbackCaption();
    im2->hide();
    FVoice->SetLoopback(false);
}

// Goes through Guarded, so a failure to stop the test is logged and shown instead of leaving the
// event handler.
void TfrmSoundSettings::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    // A minimised main window hides its dialogs too (spontaneously); that is not a close.
    if (FLoopbackOn && !event->spontaneous()) Guarded("TfrmSoundSettings.FormHide", [this] { EndLoopback(); });
}

// Each step has its own try, so a failed EndLoopback still lets Save run; errors are only logged,
// which keeps this noexcept.
void TfrmSoundSettings::AfterClose() noexcept {
    try {
        EndLoopback();
    } catch (const std::exception& e) {
        LogException("TfrmSoundSettings.Execute", e);
    }
    try {
        Save();
    } catch (const std::exception& e) {
        LogException("TfrmSoundSettings.Save", e);
    }
}

// Each opening starts with the test off and a matching caption; the desktop-trigger callback
// captures this, so it is installed only for the run and removed on both the normal and the
// exception path.
void TfrmSoundSettings::Execute() {
    FLoopbackOn = false;
    ShowLoopbackCaption();
    ShowPushKey();
    if (FKeys != nullptr) FKeys->SetOnDesktopTriggersChanged([this] { ShowPushKey(); });
    try {
        if (FCenter) FCenter(this);
        // The centring callback runs before exec() so the dialog appears in place; exec() blocks
        // in its own event loop until OK, Cancel or a close.
        exec();
    } catch (...) {
        if (FKeys != nullptr) FKeys->SetOnDesktopTriggersChanged(nullptr);
        AfterClose();
        throw;
    }
    if (FKeys != nullptr) FKeys->SetOnDesktopTriggersChanged(nullptr);
    AfterClose();
}

// Both sections and the key bindings are written into the configuration before FConfig.Save, so
// all three are saved together.
void TfrmSoundSettings::Save() {
    StoreVolumeSettings(FConfig, Settings());
    WriteVoiceProcessing(FConfig, VoiceProcessing());
    if (FKeys != nullptr) FKeys->SaveActions(FConfig);
    FConfig.Save();
}

// Speech outside a test never shows: ShowTalking(true) with the test off keeps the indicator
// hidden.
void TfrmSoundSettings::ShowTalking(bool talking) {
    im2->setVisible(talking && FLoopbackOn);
}

// Worked: percent 75 gives position 7 by integer division, and 250 gives 25, which QSlider clamps
// to its maximum.
void TfrmSoundSettings::SetVolumeHotkey(int percent) {
    // The slider keeps the position within 0 to 20.
    tbVolume->setValue(percent / 10);
}

// Stops at the end of the range; the slider's valueChanged then sends the new volume to the
// client.
void TfrmSoundSettings::VolumeUp() {
    if (tbVolume->value() < VolumePositionMax) tbVolume->setValue(tbVolume->value() + 1);
}

void TfrmSoundSettings::VolumeDown() {
    if (tbVolume->value() > VolumePositionMin) tbVolume->setValue(tbVolume->value() - 1);
}

// Aggregate order: volume position, push-to-talk flag, voice-activation position.
TVolumeSettings TfrmSoundSettings::Settings() const {
    return TVolumeSettings{tbVolume->value(), RadioButton1->isChecked(), tbVoiceActivation->value()};
}

// The item data set in FormCreate is the codec id; with nothing selected currentData is invalid
// and 0 is returned.
std::int32_t TfrmSoundSettings::SelectedCodec() const {
    const QVariant id = cbCodecs->currentData();
    return id.isValid() ? id.toInt() : 0;
}

} // namespace qb
