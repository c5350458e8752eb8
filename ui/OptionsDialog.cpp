/*
 * A settings dialog with four tabs (sound devices, event sounds, bandwidth limits and other
 * options) that reaches the program only through TOptionsHost callbacks, each of which may be
 * unset, with fallbacks such as its own options copy or plain message boxes. ShowSettings fills
 * every page with FFilling set so that the filling signals count as no edits, runs the dialog
 * modally and applies on OK; Apply does the same without closing. Edits raise a changed flag per
 * page and enable Apply, and ApplySettings reopens devices, stores sounds, options and bandwidth,
 * switches the code page last and saves the configuration. MainFormOptionsHost binds the callbacks
 * to a TMainForm.
 */
#include "ui/OptionsDialog.h"

#include "base/ConfigFile.h"
#include "base/Exception.h"
#include "base/LogFile.h"
#include "base/WireText.h"
#include "input/EvdevDevices.h"
#include "input/LinuxKeyPress.h"
#include "input/PortalShortcuts.h"
#include "platform/ThreadPriority.h"
#include "protocol/BandwidthSettings.h"
#include "protocol/Client.h"
#include "sound/SoundDeviceSettings.h"
#include "sound/SoundSystem.h"
#include "state/Flags.h"
#include "ui/CoreTexts.h"
#include "ui/EncodedLengthValidator.h"
#include "ui/MainForm.h"
#include "ui/RateText.h"
#include "ui/StoredTexts.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QValidator>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>
#include <utility>

namespace qb {

namespace {

// Tag under which this dialog's log lines are written.
constexpr const char* Source = "TfrmSettings";
constexpr int LimitBoxMaxLength = 4;
// Tree items hold their event number under this role; group nodes hold 0.
constexpr int EventRole = Qt::UserRole;

// Builds the QString from the view's size, so the view need not end in a zero byte.
QString Q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// toStdString gives UTF-8, the encoding Q reads back.
std::string S(const QString& text) {
    return text.toStdString();
}

// First and Last are an inclusive range of 1-based event numbers under one group node.
struct TEventGroup {
    const char* Caption;
    int First;
    int Last;
};

// Captions as the program has always shown them, spaces included.
constexpr TEventGroup EventGroups[] = {
    {"Connect & disconnect ", 1, 3},          {"Kicking", 4, 6},
    {"Joining and leaving  channels", 7, 11}, {"Muting input and output", 12, 15},
    {"Granting and revoking rights", 16, 24}, {"Registration", 25, 26},
    {"Warnings and errors", 27, 30},
};

// Item 0 stands for the limit 0 that FillBandwidthPage selects for no limit; the others are kbit/s
// presets.
constexpr const char* LimitItems[] = {"unlimited", "6", "7", "15", "17", "24", "32", "64", "128"};

// What the code-page list shows after each name, in the language of the users of that code page.
struct TCodePageCaption {
    // Pages missing from CodePageCaptions are listed by their name alone.
    std::uint32_t Number;
    const char* Description;
};
constexpr TCodePageCaption CodePageCaptions[] = {
    {936, QT_TRANSLATE_NOOP("qb::TfrmSettings", "简体中文")},
    {950, QT_TRANSLATE_NOOP("qb::TfrmSettings", "繁體中文")},
    {932, QT_TRANSLATE_NOOP("qb::TfrmSettings", "日本語")},
    {949, QT_TRANSLATE_NOOP("qb::TfrmSettings", "한국어")},
    {1250, QT_TRANSLATE_NOOP("qb::TfrmSettings", "中欧语言")},
    {1251, QT_TRANSLATE_NOOP("qb::TfrmSettings", "西里尔文")},
    {1252, QT_TRANSLATE_NOOP("qb::TfrmSettings", "西欧语言")},
};

// The question names a few texts, each shortened to a line.
constexpr std::size_t MaxShownLostTexts = 5;
// Applied to each shown text, in UTF-16 units.
constexpr qsizetype MaxShownLostChars = 40;

// The typing limit of the bandwidth boxes: at most four characters may be typed, while the longer
// "unlimited" item can still be chosen from the list and shortened. The line edit holds the proposed text
// while it is validated, so the text before the keystroke is remembered here.
class TLimitValidator final : public QValidator {
public:
    // FBefore starts from the present text and follows every textChanged, so it always holds the
    // last accepted text.
    TLimitValidator(QLineEdit* edit, QObject* parent) : QValidator(parent), FBefore(edit->text()) {
        connect(edit, &QLineEdit::textChanged, this, [this](const QString& text) { FBefore = text; });
    }
    State validate(QString& input, int&) const override {
        // Rejects only input that is over four characters and longer than before: "unlimited"
        // shortened to "unlimite" passes, while a fifth digit typed after "1234" is refused.
        return input.size() > LimitBoxMaxLength && input.size() > FBefore.size() ? Invalid : Acceptable;
    }

private:
    QString FBefore;
};

// Inverse of 1024 << value in ApplyDevices: 1024 to 0, 2048 to 1, any other size to 2, which
// applies as 4096.
int BufferPosition(int blockSize) {
    if (blockSize == 1024) return 0;
    if (blockSize == 2048) return 1;
    return 2;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction

TfrmSettings::TfrmSettings(TOptionsHost host, std::function<void(QWidget*)> center, QWidget* parent)
    : QDialog(parent), FHost(std::move(host)), FCenter(std::move(center)) {
    // Pages are built in tab order; each builder stores its widgets in members that the Fill and
    // Apply methods use later.
    setWindowTitle(tr("选项设置"));
    auto* layout = new QVBoxLayout(this);
    PageControl = new QTabWidget(this);
    PageControl->addTab(BuildDevicePage(), tr("音频设备"));
    PageControl->addTab(BuildSoundPage(), tr("声音提示"));
    PageControl->addTab(BuildBandwidthPage(), tr("带  宽"));
    PageControl->addTab(BuildOtherPage(), tr(" 其  他"));
    layout->addWidget(PageControl);

    auto* buttons = new QHBoxLayout;
    btnApply = new QPushButton(tr("应  用"), this);
    btnOK = new QPushButton(tr("确  定"), this);
    btnCancel = new QPushButton(tr("取  消"), this);
    // Enter presses OK, which applies only when Apply is still enabled.
    btnOK->setDefault(true);
    buttons->addStretch(1);
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    buttons->addWidget(btnApply);
    layout->addLayout(buttons);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnApply, &QPushButton::clicked, this, &TfrmSettings::ApplyClicked);
    // Stays disabled until Edited runs; ShowSettings reads this state to know whether OK has
    // anything to apply.
    btnApply->setEnabled(false);
}

QWidget* TfrmSettings::BuildDevicePage() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    auto* kinds = new QGroupBox(tr("音频接口"), page);
    kinds->setLayout(new QHBoxLayout);
    // FillDevicePage finds this box by its object name to add one radio button per sound kind.
    kinds->setObjectName(QStringLiteral("gbKinds"));
    layout->addWidget(kinds);
    // Button ids are the sound kind numbers themselves, so checkedId yields the chosen kind
    // directly.
    FKindGroup = new QButtonGroup(this);
    connect(FKindGroup, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        // idToggled fires for the button losing its check as well; only the newly checked kind
        // refills the lists.
        if (checked) KindChosen(id);
    });

    auto* lists = new QGridLayout;
    lists->addWidget(new QLabel(tr("录音设备"), page), 0, 0);
    lists->addWidget(new QLabel(tr("播放设备"), page), 0, 1);
    lbInDevice = new QListWidget(page);
    lbOutDevice = new QListWidget(page);
    lists->addWidget(lbInDevice, 1, 0);
    lists->addWidget(lbOutDevice, 1, 1);
    layout->addLayout(lists);
    for (QListWidget* list : {lbInDevice, lbOutDevice})
        connect(list, &QListWidget::currentRowChanged, this, [this] { Edited(TPage::Devices); });

    gbBuffer = new QGroupBox(page);
    auto* buffer = new QGridLayout(gbBuffer);
    tbBuffer = new QSlider(Qt::Horizontal, gbBuffer);
    // Three positions for block sizes 1024, 2048 and 4096.
    tbBuffer->setRange(0, 2);
    tbBuffer->setPageStep(1);
    tbBuffer->setTickPosition(QSlider::TicksBelow);
    buffer->addWidget(tbBuffer, 0, 0, 1, 2);
    buffer->addWidget(new QLabel(tr("更低的延迟"), gbBuffer), 1, 0, Qt::AlignLeft);
    buffer->addWidget(new QLabel(tr("更好的音频质量"), gbBuffer), 1, 1, Qt::AlignRight);
    layout->addWidget(gbBuffer);
    connect(tbBuffer, &QSlider::valueChanged, this, [this] { Edited(TPage::Devices); });

    cb8bitRecording = new QCheckBox(tr("强制 8 位录音"), page);
    layout->addWidget(cb8bitRecording);
    connect(cb8bitRecording, &QCheckBox::toggled, this, [this] { Edited(TPage::Devices); });
    return page;
}

QWidget* TfrmSettings::BuildSoundPage() {
    auto* page = new QWidget(this);
    auto* layout = new QGridLayout(page);
    tvActions = new QTreeWidget(page);
    tvActions->setHeaderHidden(true);
    layout->addWidget(tvActions, 0, 0, 1, 5);
    BuildEventTree();
    connect(tvActions, &QTreeWidget::currentItemChanged, this, &TfrmSettings::EventSelected);

    auto* volume = new QVBoxLayout;
    volume->addWidget(new QLabel(QStringLiteral("100%"), page), 0, Qt::AlignHCenter);
    tbVolume = new QSlider(Qt::Vertical, page);
    // The slider value is the volume cut in tenths, stored as MaxSoundVolumeTenths minus this
    // value.
    tbVolume->setRange(0, MaxSoundVolumeTenths);
    tbVolume->setPageStep(1);
    tbVolume->setInvertedAppearance(true); // 0 at the top is full volume
    volume->addWidget(tbVolume, 1, Qt::AlignHCenter);
    volume->addWidget(new QLabel(QStringLiteral("0%"), page), 0, Qt::AlignHCenter);
    layout->addLayout(volume, 0, 5);
    connect(tbVolume, &QSlider::valueChanged, this, [this] { Edited(TPage::Sounds); });

    edFilename = new QLineEdit(page);
    // Caps what can be typed at the stored field's capacity; SetEventFile checks the full rule
    // again.
    LimitEncodedLength(edFilename, SoundFileNameCapacity);
    btnFIle = new QPushButton(QStringLiteral("..."), page);
    layout->addWidget(edFilename, 1, 0, 1, 5);
    layout->addWidget(btnFIle, 1, 5);
    btnDefault = new QPushButton(tr("默认"), page);
    btnClear = new QPushButton(tr("清除"), page);
    btnCheck = new QPushButton(tr("检测文件"), page);
    btnDefaultAll = new QPushButton(tr("默认所有"), page);
    cbDisableSounds = new QCheckBox(tr("禁用所有语音提示"), page);
    layout->addWidget(btnDefault, 2, 0);
    layout->addWidget(btnClear, 2, 1);
    layout->addWidget(btnCheck, 2, 2);
    layout->addWidget(btnDefaultAll, 2, 3);
    layout->addWidget(cbDisableSounds, 3, 0, 1, 6);

    // textEdited fires for user typing only, so SetEventFile's own setText does not loop back
    // here.
    connect(edFilename, &QLineEdit::textEdited, this, [this](const QString& text) { SetEventFile(S(text)); });
    connect(btnFIle, &QPushButton::clicked, this, &TfrmSettings::ChooseFile);
    connect(btnDefault, &QPushButton::clicked, this, [this] {
        // Without a notification object there is no default name and the click does nothing.
        if (TSoundNotifications* sn = Notifications()) SetEventFile(sn->DefaultFileName(SelectedEvent()));
    });
    connect(btnClear, &QPushButton::clicked, this, [this] { SetEventFile(std::string()); });
    connect(btnCheck, &QPushButton::clicked, this, &TfrmSettings::CheckFile);
    connect(btnDefaultAll, &QPushButton::clicked, this, &TfrmSettings::DefaultAll);
    connect(cbDisableSounds, &QCheckBox::toggled, this, [this] { Edited(TPage::Sounds); });
    return page;
}

// Fills FEventNodes at event minus 1 so EventNode can find a child by event number.
void TfrmSettings::BuildEventTree() {
    for (const TEventGroup& group : EventGroups) {
        auto* node = new QTreeWidgetItem(tvActions, QStringList{QString::fromUtf8(group.Caption)});
        // Group rows return 0 from SelectedEvent, which disables the file controls while a group
        // is selected.
        node->setData(0, EventRole, 0);
        for (int event = group.First; event <= group.Last; ++event) {
            auto* child = new QTreeWidgetItem(node, QStringList{SoundEventCaption(event)});
            child->setData(0, EventRole, event);
            FEventNodes[static_cast<std::size_t>(event - 1)] = child;
        }
    }
}

QWidget* TfrmSettings::BuildBandwidthPage() {
    auto* page = new QWidget(this);
    auto* layout = new QGridLayout(page);
    auto makeBox = [&](QComboBox*& box, QLabel*& label, int row, const QString& caption) {
        layout->addWidget(new QLabel(caption, page), row, 0);
        box = new QComboBox(page);
        box->setEditable(true);
        // Typed values are not added to the preset list.
        box->setInsertPolicy(QComboBox::NoInsert);
        for (const char* item : LimitItems)
            box->addItem(QString::fromUtf8(item));
        // Parented to the combo box, so it is deleted with it.
        box->lineEdit()->setValidator(new TLimitValidator(box->lineEdit(), box));
        layout->addWidget(box, row, 1);
        label = new QLabel(page);
        layout->addWidget(label, row, 2);
        // Also fires for setEditText while the page is filled; the label still updates then, but
        // Edited ignores it.
        connect(box, &QComboBox::editTextChanged, this, [this] {
            UpdateRateLabels();
            Edited(TPage::Bandwidth);
        });
    };
    makeBox(cbUpload, lbUploadBytes, 0, tr("上传 (kbit/s)"));
    makeBox(cbDownload, lbDownloadBytes, 1, tr("下载 (kbit/s)"));
    layout->setRowStretch(2, 1);
    return page;
}

QWidget* TfrmSettings::BuildOtherPage() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    cbDisableDi = new QCheckBox(tr("禁用 Direct Input"), page);
    lbDIwarning = new QLabel(tr("注意：禁用后热键改由 X 服务器读取，在某些全屏程序中可能无效。"), page);
    lbDIwarning->setWordWrap(true);
    cbDesktopPortal = new QCheckBox(tr("在 Wayland 桌面上通过桌面门户使用全局热键"), page);
    lbHotKeySource = new QLabel(page);
    cbEnableBlockWhisper = new QCheckBox(tr("默认为拒绝好友信息"), page);
    edDefaultGuestName = new QLineEdit(page);
    LimitEncodedLength(edDefaultGuestName, GuestNameCapacity);
    cbCodePage = new QComboBox(page);
    // The item data is the code page number that ApplyCodePage and SelectCodePage look up.
    for (const TCodePageInfo& codePage : CodePages()) {
        QString caption = Q(codePage.Name);
        for (const TCodePageCaption& c : CodePageCaptions)
            if (c.Number == codePage.Number) caption = tr("%1（%2）").arg(caption, tr(c.Description));
        cbCodePage->addItem(caption, QVariant::fromValue(codePage.Number));
    }
    cbTrayIcon = new QCheckBox(tr("在系统栏显示图标"), page);
    cbGVhwsupport = new QCheckBox(tr("打开 GameVoice 硬件支持"), page);
    cbAlwaysOnTop = new QCheckBox(tr("窗口总在最前"), page);
    layout->addWidget(cbDisableDi);
    layout->addWidget(lbDIwarning);
    layout->addWidget(cbDesktopPortal);
    layout->addWidget(lbHotKeySource);
    layout->addWidget(cbEnableBlockWhisper);
    auto* texts = new QGridLayout;
    texts->addWidget(new QLabel(tr("默认游客名称"), page), 0, 0);
    texts->addWidget(edDefaultGuestName, 0, 1);
    auto* codePageLabel = new QLabel(tr("服务器文字编码"), page);
    codePageLabel->setBuddy(cbCodePage);
    texts->addWidget(codePageLabel, 1, 0);
    texts->addWidget(cbCodePage, 1, 1);
    texts->setColumnStretch(1, 1);
    layout->addLayout(texts);
    layout->addWidget(cbTrayIcon);

    auto* priority = new QGroupBox(tr("优先级"), page);
    auto* priorityLayout = new QHBoxLayout(priority);
    rbPrioNormal = new QRadioButton(tr("标准"), priority);
    rbPrioRealTime = new QRadioButton(tr("高"), priority);
    priorityLayout->addWidget(rbPrioNormal);
    priorityLayout->addWidget(rbPrioRealTime);
    layout->addWidget(priority);
    layout->addWidget(cbGVhwsupport);
    layout->addWidget(cbAlwaysOnTop);

    rgDebug = new QGroupBox(tr("  日志选项  "), page);
    auto* debugLayout = new QHBoxLayout(rgDebug);
    FDebugGroup = new QButtonGroup(this);
    // Button ids 0 to 3 are the stored LogLevel values.
    const QString levels[] = {tr("无"), tr("错误"), tr("警告"), tr("调试")};
    for (int i = 0; i < 4; ++i) {
        auto* item = new QRadioButton(levels[i], rgDebug);
        FDebugGroup->addButton(item, i);
        debugLayout->addWidget(item);
    }
    layout->addWidget(rgDebug);
    layout->addStretch(1);

    for (QCheckBox* box :
         {cbDisableDi, cbDesktopPortal, cbEnableBlockWhisper, cbTrayIcon, cbGVhwsupport, cbAlwaysOnTop})
        connect(box, &QCheckBox::toggled, this, [this] { Edited(TPage::Other); });
    connect(rbPrioRealTime, &QRadioButton::toggled, this, [this] { Edited(TPage::Other); });
    connect(FDebugGroup, &QButtonGroup::idToggled, this, [this] { Edited(TPage::Other); });
    connect(edDefaultGuestName, &QLineEdit::textEdited, this, [this] { Edited(TPage::Other); });
    connect(cbCodePage, &QComboBox::currentIndexChanged, this, [this] { Edited(TPage::Other); });
    return page;
}

// ---------------------------------------------------------------------------------------------
// Host access

TMainFormOptions& TfrmSettings::Options() {
    // Without a host Options callback the dialog edits its own FOwnOptions copy.
    return FHost.Options ? FHost.Options() : FOwnOptions;
}

TSoundBase* TfrmSettings::Sound() const {
    return FHost.Sound ? FHost.Sound() : nullptr;
}

TSoundNotifications* TfrmSettings::Notifications() const {
    return FHost.SoundNotifications ? FHost.SoundNotifications() : nullptr;
}

TConfigFile* TfrmSettings::Config() const {
    return FHost.Config ? FHost.Config() : nullptr;
}

void TfrmSettings::Report(const std::exception& e) {
    // A host handler takes over both logging and display; otherwise the error is logged and shown
    // here.
    if (FHost.ErrorHandler) {
        FHost.ErrorHandler(e);
    } else {
        Log(lvError, lcAll, Source, e.what());
        ShowErrorText(QString::fromUtf8(e.what()));
    }
}

void TfrmSettings::ShowErrorText(const QString& text) {
    if (FHost.ShowError)
        FHost.ShowError(this, text);
    else
        QMessageBox::critical(this, windowTitle(), text);
}

bool TfrmSettings::AskQuestion(const QString& text) {
    if (FHost.Ask) return FHost.Ask(this, text);
    // The default button is No, so pressing Enter declines.
    return QMessageBox::question(this, windowTitle(), text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

// ---------------------------------------------------------------------------------------------
// Showing

void TfrmSettings::ShowSettings() {
    // Fills every page from the current state before the dialog becomes visible.
    PrepareShow();
    if (FCenter) FCenter(this);
    // OK applies only if something was edited since the last Apply; an exception during that is
    // reported, not passed on.
    if (exec() == QDialog::Accepted && btnApply->isEnabled()) {
        try {
            ApplySettings();
        } catch (const std::exception& e) {
            Report(e);
        }
    }
}

void TfrmSettings::PrepareShow() {
    // Set during filling so that the many setChecked, setValue and setText signals do not count as
    // user edits.
    FFilling = true;
    FillDevicePage();
    FillSoundPage();
    FillBandwidthPage();
    FillOtherPage();
    // Cleared after filling, since KindChosen and other slots may run while the pages are filled.
    FSoundsChanged = false;
    FOptionsChanged = false;
    FBandwidthChanged = false;
    PageControl->setCurrentIndex(0);
    tvActions->collapseAll();
    tvActions->setCurrentItem(tvActions->topLevelItem(0));
    // Called directly because setCurrentItem emits nothing when the first item is already current,
    // and the file box must show the selection.
    EventSelected();
    btnApply->setEnabled(false);
    FFilling = false;
}

void TfrmSettings::FillDevicePage() {
    // Kind buttons are rebuilt on each show; each is taken out of the group before it is deleted.
    for (auto& [kind, button] : FKindButtons) {
        FKindGroup->removeButton(button);
        delete button;
    }
    FKindButtons.clear();
    TSoundBase* sound = Sound();
    std::vector<std::string> names;
    std::vector<std::int32_t> kinds;
    if (sound != nullptr) sound->ListOutputKinds(names, &kinds);
    auto* box = findChild<QGroupBox*>(QStringLiteral("gbKinds"));
    // A back end listing fewer kinds than names, or the reverse, is cut to the shorter list.
    for (std::size_t i = 0; i < kinds.size() && i < names.size(); ++i) {
        auto* button = new QRadioButton(Q(names[i]), box);
        box->layout()->addWidget(button);
        FKindGroup->addButton(button, kinds[i]);
        FKindButtons[kinds[i]] = button;
    }
    // The block size only matters to the ALSA back end.
    gbBuffer->setEnabled(FKindButtons.count(SoundKindAlsa) != 0);
    // DSBlockSize is atomic and read here; ApplyDevices writes it.
    tbBuffer->setValue(BufferPosition(DSBlockSize.load()));
    cb8bitRecording->setChecked(sound != nullptr && sound->InputForced8Bit());

    // Checked kind: the input kind if it is listed, else the output kind, else the first listed
    // kind; none if no kind is listed.
    std::int32_t checked = SoundKindNone;
    if (sound != nullptr && FKindButtons.count(sound->InKind()) != 0)
        checked = sound->InKind();
    else if (sound != nullptr && FKindButtons.count(sound->OutKind()) != 0)
        checked = sound->OutKind();
    else if (!kinds.empty())
        checked = kinds.front();
    if (QRadioButton* button = KindButton(checked)) {
        button->setChecked(true); // refills the lists through KindChosen
    } else {
        // No kind to check: both lists are emptied.
        FillDeviceLists(SoundKindNone);
    }
}

void TfrmSettings::FillDeviceLists(std::int32_t kind) {
    TSoundBase* sound = Sound();
    std::vector<std::string> inNames;
    std::vector<std::string> outNames;
    FInputIds.clear();
    FOutputIds.clear();
    if (sound != nullptr && kind != SoundKindNone) {
        sound->ListInputDevices(kind, inNames, FInputIds);
        sound->ListOutputDevices(kind, outNames, FOutputIds);
    }
    // Names and identifiers correspond by position; a back end that lists fewer of one is cut to the shorter.
    inNames.resize(std::min(inNames.size(), FInputIds.size()));
    FInputIds.resize(inNames.size());
    outNames.resize(std::min(outNames.size(), FOutputIds.size()));
    FOutputIds.resize(outNames.size());

    auto fill = [](QListWidget* list, const std::vector<std::string>& names, const std::vector<std::string>& ids,
                   bool inUse, const std::string& current) {
        // Blocks currentRowChanged while the list is rebuilt, so refilling marks nothing as
        // edited.
        const QSignalBlocker block(list);
        list->clear();
        for (const std::string& name : names)
            list->addItem(Q(name));
        // The current device's position when this list belongs to the kind in use, else the first
        // row: ids {"a","b","c"} with current "b" give row 1.
        int row = 0;
        if (inUse) {
            const auto found = std::find(ids.begin(), ids.end(), current);
            if (found != ids.end()) row = static_cast<int>(found - ids.begin());
        }
        // No selection at all for an empty list.
        list->setCurrentRow(names.empty() ? -1 : row);
    };
    fill(lbInDevice, inNames, FInputIds, sound != nullptr && sound->InKind() == kind,
         sound != nullptr ? sound->InDeviceId() : std::string());
    fill(lbOutDevice, outNames, FOutputIds, sound != nullptr && sound->OutKind() == kind,
         sound != nullptr ? sound->OutDeviceId() : std::string());
}

void TfrmSettings::FillSoundPage() {
    TSoundNotifications* sn = Notifications();
    const std::string soundDir = sn != nullptr ? sn->SoundDir() : std::string();
    // Defaults first, replaced whole by the stored settings when the configuration has them.
    TSoundSettings settings = DefaultSoundSettings(soundDir);
    if (TConfigFile* config = Config()) {
        if (std::optional<TSoundSettings> stored = LoadSoundSettings(*config, soundDir)) settings = *stored;
    }
    cbDisableSounds->setChecked(settings.Disabled);
    FSoundFiles = settings.Files;
    const TSoundBase* sound = Sound();
    const float volume = sound != nullptr ? sound->SoundVolume() : DefaultSoundVolumeTenths / 10.0f;
    // A volume of 0.7 gives 7 tenths and slider position 3; the clamp keeps any out-of-range
    // volume on the slider.
    const long tenths = std::lround(static_cast<double>(volume) * 10.0);
    tbVolume->setValue(static_cast<int>(std::clamp(10L - tenths, 0L, 10L)));
}

void TfrmSettings::FillBandwidthPage() {
    std::int32_t up = 0;
    std::int32_t down = 0;
    if (FHost.GetBandwidth) FHost.GetBandwidth(up, down);
    auto select = [](QComboBox* box, std::int32_t kbit) {
        // No limit shows the first item.
        if (kbit == 0) {
            box->setCurrentIndex(0);
            box->setEditText(box->itemText(0));
            return;
        }
        const QString number = QString::number(kbit);
        const int index = box->findText(number);
        // A preset is selected when one matches; the edit text is set either way, so 20 shows as
        // "20" with no preset selected.
        if (index >= 0) box->setCurrentIndex(index);
        box->setEditText(number);
    };
    select(cbUpload, up);
    select(cbDownload, down);
    UpdateRateLabels();
}

void TfrmSettings::ShowHotKeySource() {
    // Without a host callback the source reads as none.
    const int kind = FHost.ActiveInterceptor ? FHost.ActiveInterceptor() : 0;
    QString source = tr("无");
    if (kind == InterceptorPortal)
        source = tr("桌面门户的全局快捷键");
    else if (kind == InterceptorEvdev)
        source = tr("内核输入设备 (evdev)");
    else if (kind == InterceptorXInput)
        source = tr("X 服务器 (XInput 2)");
    lbHotKeySource->setText(tr("当前热键来源：%1").arg(source));
}

void TfrmSettings::FillOtherPage() {
    const TMainFormOptions& options = Options();
    // Both Direct Input controls are enabled only when evdev devices can be used.
    const bool directInput = FHost.DirectInputAvailable && FHost.DirectInputAvailable();
    cbDisableDi->setChecked(options.DisableDirectInput);
    cbDisableDi->setEnabled(directInput);
    lbDIwarning->setEnabled(directInput);
    cbDesktopPortal->setChecked(options.UseDesktopPortal);
    // The portal choice can be changed only on a Wayland session.
    cbDesktopPortal->setEnabled(FHost.WaylandSession && FHost.WaylandSession());
    ShowHotKeySource();
    cbEnableBlockWhisper->setChecked(options.BlockWhispersDefault);
    edDefaultGuestName->setText(Q(options.DefaultGuestName));
    cbTrayIcon->setChecked(options.TrayIcon);
    rbPrioRealTime->setChecked(options.HighPriority);
    rbPrioNormal->setChecked(!options.HighPriority);
    // Shows what the host reports as active now, not the stored option.
    cbGVhwsupport->setChecked(FHost.HasGameVoice && FHost.HasGameVoice());
    cbAlwaysOnTop->setChecked(options.AlwaysOnTop);
    SelectCodePage(PeerCodec().Page());
    // A stored level outside 0 to 3 is clamped to the nearest button.
    if (QAbstractButton* level = FDebugGroup->button(std::clamp(options.LogLevel, 0, 3))) level->setChecked(true);
}

// ---------------------------------------------------------------------------------------------
// Editing

void TfrmSettings::Edited(TPage page) {
    // Ignored while PrepareShow fills the pages.
    if (FFilling) return;
    if (page == TPage::Sounds) FSoundsChanged = true;
    if (page == TPage::Other) FOptionsChanged = true;
    if (page == TPage::Bandwidth) FBandwidthChanged = true;
    btnApply->setEnabled(true);
}

std::int32_t TfrmSettings::CheckedKind() const {
    // QButtonGroup gives -1 when no kind button is checked.
    return FKindGroup->checkedId();
}

QRadioButton* TfrmSettings::KindButton(std::int32_t kind) const {
    const auto found = FKindButtons.find(kind);
    return found != FKindButtons.end() ? found->second : nullptr;
}

QTreeWidgetItem* TfrmSettings::EventNode(int event) const {
    // Null for numbers outside 1 to SoundEventCount, group rows' 0 included.
    if (event < 1 || event > SoundEventCount) return nullptr;
    return FEventNodes[static_cast<std::size_t>(event - 1)];
}

void TfrmSettings::KindChosen(std::int32_t kind) {
    // Picking another kind refills both lists for it and enables Apply.
    FillDeviceLists(kind);
    Edited(TPage::Devices);
}

int TfrmSettings::SelectedEvent() const {
    const QTreeWidgetItem* node = tvActions->currentItem();
    // 0 when nothing is current or a group row is.
    return node != nullptr ? node->data(0, EventRole).toInt() : 0;
}

void TfrmSettings::EventSelected() {
    const int event = SelectedEvent();
    const bool isEvent = event >= 1 && event <= SoundEventCount;
    // setText does not emit textEdited, so showing a name does not write it back.
    edFilename->setText(isEvent ? Q(FSoundFiles[static_cast<std::size_t>(event - 1)]) : QString());
    for (QWidget* control :
         {static_cast<QWidget*>(edFilename), static_cast<QWidget*>(btnFIle), static_cast<QWidget*>(btnDefault),
          static_cast<QWidget*>(btnClear), static_cast<QWidget*>(btnCheck)})
        control->setEnabled(isEvent);
}

void TfrmSettings::SetEventFile(const std::string& file) {
    const int event = SelectedEvent();
    // Typing with a group row selected changes nothing.
    if (event < 1 || event > SoundEventCount) return;
    // A name the stored field cannot keep whole would name another file, and the whole section would be lost
    // with it.
    if (!StoresWhole(file, SoundFileNameCapacity)) {
        // Tells the two causes apart: too many bytes, or characters the peers' code page lacks.
        if (EncodedSize(file) > SoundFileNameCapacity)
            ShowErrorText(tr("文件名过长（最多 %1 个字节）").arg(SoundFileNameCapacity));
        else
            ShowErrorText(tr("文件名含有 %1 编码中没有的字符").arg(Q(PeerCodec().Page().Name)));
        // Puts the last valid name back in the box.
        edFilename->setText(Q(FSoundFiles[static_cast<std::size_t>(event - 1)]));
        return;
    }
    FSoundFiles[static_cast<std::size_t>(event - 1)] = file;
    // Skipped when equal, because setText would move the cursor to the end while the user types.
    if (edFilename->text() != Q(file)) edFilename->setText(Q(file));
    Edited(TPage::Sounds);
}

void TfrmSettings::ChooseFile() {
    TSoundNotifications* sn = Notifications();
    const QString folder = sn != nullptr ? Q(sn->SoundDir()) : QString();
    QString file;
    if (FHost.AskSoundFile) {
        // The host callback can supply the file without a dialog.
        file = FHost.AskSoundFile(this, folder);
    } else {
        QFileDialog dialog(this, tr("选择 22050 hz 16 bits 波形文件"), folder, QStringLiteral("wave files (*.wav)"));
        dialog.setDefaultSuffix(QStringLiteral("wav"));
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.selectFile(QStringLiteral("*.wav"));
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            file = dialog.selectedFiles().constFirst();
    }
    // An empty result means the choice was cancelled.
    if (!file.isEmpty()) SetEventFile(S(file));
}

void TfrmSettings::CheckFile() {
    TSoundNotifications* sn = Notifications();
    if (sn == nullptr) return;
    try {
        // Loads the typed name, not the stored one, into the test slot, so a name can be tried
        // before it is applied.
        sn->LoadSound(TestSoundEvent, S(edFilename->text()), true);
        sn->Play(TestSoundEvent);
        if (FHost.Information)
            FHost.Information(this, tr("录音文件已保存"));
        else
            QMessageBox::information(this, windowTitle(), tr("录音文件已保存"));
    } catch (const std::exception& e) {
        // A load or play error is shown and the checking goes on to unload the slot.
        ShowErrorText(QString::fromUtf8(e.what()));
    }
    // The queued playback holds its own share of the samples.
    sn->UnloadSound(TestSoundEvent);
}

void TfrmSettings::DefaultAll() {
    if (TSoundNotifications* sn = Notifications()) {
        // Without a notification object the file names stay as they were, though sounds are still
        // enabled and marked edited.
        for (int event = 1; event <= SoundEventCount; ++event)
            FSoundFiles[static_cast<std::size_t>(event - 1)] = sn->DefaultFileName(event);
    }
    cbDisableSounds->setChecked(false);
    // Refreshes the file box for the selected event from the new names.
    EventSelected();
    Edited(TPage::Sounds);
}

void TfrmSettings::UpdateRateLabels() {
    // Shows the typed kbit/s figure in RateText's form next to each box.
    lbUploadBytes->setText(Q(RateText(S(cbUpload->currentText()))));
    lbDownloadBytes->setText(Q(RateText(S(cbDownload->currentText()))));
}

void TfrmSettings::ApplyClicked() {
    // Disabled first, so a following OK does not apply the same settings again.
    btnApply->setEnabled(false);
    // An exception must not leave a Qt slot.
    try {
        ApplySettings();
    } catch (const std::exception& e) {
        Report(e);
    }
}

void TfrmSettings::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // Re-applies the stay-on-top state whenever this dialog gains or loses activation.
    if (event->type() == QEvent::ActivationChange && FHost.ApplyStayOnTop) FHost.ApplyStayOnTop();
}

// ---------------------------------------------------------------------------------------------
// Applying

void TfrmSettings::ApplySettings() {
    // Runs every time: ApplyDevices returns early when the chosen devices equal the open ones.
    ApplyDevices();
    if (FSoundsChanged) ApplySounds();
    if (FOptionsChanged) ApplyOptions();
    if (FBandwidthChanged) ApplyBandwidth();
    // Last, so that what the pages above stored is rewritten in the new code page too.
    if (FOptionsChanged && ApplyCodePage()) return;
    if (TConfigFile* config = Config()) config->Save();
}

void TfrmSettings::ApplyDevices() {
    TSoundBase* sound = Sound();
    if (sound == nullptr) return;
    TSoundDeviceSettings chosen;
    // Slider 0, 1 and 2 give block sizes 1024, 2048 and 4096.
    chosen.BlockSize = 1024 << tbBuffer->value();
    // One kind serves both directions.
    chosen.InputKind = chosen.OutputKind = CheckedKind();
    chosen.Force8Bit = cb8bitRecording->isChecked();
    const int inRow = lbInDevice->currentRow();
    const int outRow = lbOutDevice->currentRow();
    // A row without a matching identifier leaves the identifier empty.
    if (inRow >= 0 && static_cast<std::size_t>(inRow) < FInputIds.size())
        chosen.InputId = FInputIds[static_cast<std::size_t>(inRow)];
    if (outRow >= 0 && static_cast<std::size_t>(outRow) < FOutputIds.size())
        chosen.OutputId = FOutputIds[static_cast<std::size_t>(outRow)];

    const bool same = sound->InKind() == chosen.InputKind && sound->OutKind() == chosen.OutputKind &&
                      sound->InDeviceId() == chosen.InputId && sound->OutDeviceId() == chosen.OutputId &&
                      DSBlockSize.load() == chosen.BlockSize && sound->InputForced8Bit() == chosen.Force8Bit;
    // No reopening when kind, devices, block size and 8-bit flag all match.
    if (same) return;

    try {
        // Both directions are closed before the block size changes, then reopened after the pause,
        // output first.
        sound->OpenOutput(SoundKindNone, std::string());
        sound->OpenInput(SoundKindNone, std::string(), false);
        DSBlockSize = chosen.BlockSize;
        if (FHost.Pause)
            FHost.Pause(DeviceReopenPauseMs);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(DeviceReopenPauseMs));
        if (chosen.OutputKind != SoundKindNone) sound->OpenOutput(chosen.OutputKind, chosen.OutputId);
        if (chosen.InputKind != SoundKindNone) sound->OpenInput(chosen.InputKind, chosen.InputId, chosen.Force8Bit);
        // When connected, each set mute flag triggers its toggle action, and the own flags are
        // then synchronised.
        if (FHost.Connected && FHost.Connected()) {
            const std::uint16_t flags = FHost.OwnFlags ? FHost.OwnFlags() : 0;
            if ((flags & pfOutputMuted) != 0 && FHost.ToggleOutputMuted) FHost.ToggleOutputMuted();
            if ((flags & pfInputMuted) != 0 && FHost.ToggleInputMuted) FHost.ToggleInputMuted();
            if (FHost.SyncOwnFlags) FHost.SyncOwnFlags();
        }
    } catch (const std::exception& e) {
        Report(e);
    }
    // Stored even after a failure: the choice is tried again at the next start.
    if (TConfigFile* config = Config()) {
        // A cut identifier would name another device, so a too long one is not stored at all.
        if (!StoreSoundDeviceSettings(*config, chosen))
            Log(lvWarning, lcAll, Source, "device identifier too long to be stored");
    }
}

void TfrmSettings::ApplySounds() {
    TSoundSettings settings;
    settings.Disabled = cbDisableSounds->isChecked();
    // Slider position 3 is stored as MaxSoundVolumeTenths minus 3.
    settings.Volume = MaxSoundVolumeTenths - tbVolume->value();
    settings.Files = FSoundFiles;
    if (TConfigFile* config = Config(); config != nullptr && !StoreSoundSettings(*config, settings))
        Report(Exception("event sound file name too long to be stored"));
    // The notifications get the new settings even when storing them failed.
    if (TSoundNotifications* sn = Notifications()) sn->ApplySettings(settings);
}

void TfrmSettings::ApplyOptions() {
    TMainFormOptions& options = Options();
    // The interceptor is reassigned only when either hotkey choice changed.
    if (cbDisableDi->isChecked() != options.DisableDirectInput ||
        cbDesktopPortal->isChecked() != options.UseDesktopPortal) {
        options.DisableDirectInput = cbDisableDi->isChecked();
        options.UseDesktopPortal = cbDesktopPortal->isChecked();
        const THotKeyChoice choice{options.UseDesktopPortal, options.DisableDirectInput,
                                   FHost.WaylandSession && FHost.WaylandSession(),
                                   FHost.DirectInputAvailable && FHost.DirectInputAvailable()};
        if (FHost.AssignInterceptor) FHost.AssignInterceptor(FirstInterceptor(choice));
        ShowHotKeySource();
    }
    if (cbEnableBlockWhisper->isChecked() != options.BlockWhispersDefault) {
        options.BlockWhispersDefault = cbEnableBlockWhisper->isChecked();
        // When connected, the own no-whisper flag is set or cleared to match the new default; an
        // unchanged flag is not sent.
        if (FHost.Connected && FHost.Connected() && FHost.OwnFlags && FHost.ChangePlayerFlags) {
            const std::uint16_t flags = FHost.OwnFlags();
            const bool blocked = (flags & pfNoWhisper) != 0;
            if (options.BlockWhispersDefault && !blocked)
                FHost.ChangePlayerFlags(static_cast<std::uint16_t>(flags | pfNoWhisper));
            else if (!options.BlockWhispersDefault && blocked)
                FHost.ChangePlayerFlags(static_cast<std::uint16_t>(flags & ~pfNoWhisper));
        }
    }
    // Cut at a character boundary: the field holds 29 bytes, and half a character would be stored otherwise.
    options.DefaultGuestName = std::string(CutToCapacity(S(edDefaultGuestName->text()), GuestNameCapacity));
    // No checked level (-1) is stored as 0.
    options.LogLevel = std::max(0, FDebugGroup->checkedId());
    if (cbTrayIcon->isChecked() != options.TrayIcon) {
        options.TrayIcon = cbTrayIcon->isChecked();
        if (FHost.ShowTrayIcon) FHost.ShowTrayIcon(options.TrayIcon);
    }
    options.HighPriority = rbPrioRealTime->isChecked();
    // The priority is pushed to the host on every apply, changed or not.
    if (FHost.SetHighPriority) FHost.SetHighPriority(options.HighPriority);
    if (FHost.SetGameVoiceSupport) FHost.SetGameVoiceSupport(cbGVhwsupport->isChecked());
    // Stores what the host reports after trying, and rechecks the box with signals blocked so the
    // correction counts as no edit.
    options.GameVoiceSupport = FHost.HasGameVoice && FHost.HasGameVoice();
    {
        const QSignalBlocker block(cbGVhwsupport);
        cbGVhwsupport->setChecked(options.GameVoiceSupport);
    }
    options.AlwaysOnTop = cbAlwaysOnTop->isChecked();
    if (FHost.ApplyStayOnTop) FHost.ApplyStayOnTop();
    if (FHost.SaveSettings) FHost.SaveSettings();
}

void TfrmSettings::ApplyBandwidth() {
    std::int32_t up = 0;
    std::int32_t down = 0;
    // Starts from the current limits so that one invalid box keeps its old value.
    if (FHost.GetBandwidth) FHost.GetBandwidth(up, down);
    // An invalid text keeps the limit in force.
    if (const std::int32_t kbit = ParseRate(S(cbUpload->currentText())); kbit != -1) up = kbit;
    if (const std::int32_t kbit = ParseRate(S(cbDownload->currentText())); kbit != -1) down = kbit;
    if (FHost.SetBandwidth) FHost.SetBandwidth(up, down);
    // Read back, so the configuration stores what the client actually holds.
    if (FHost.GetBandwidth) FHost.GetBandwidth(up, down);
    if (TConfigFile* config = Config()) WriteBandwidthSection(*config, TBandwidthLimits{up, down});
}

bool TfrmSettings::ApplyCodePage() {
    const TCodePageInfo* page = FindCodePage(cbCodePage->currentData().toUInt());
    // Nothing to do for an unknown page or the page already in use.
    if (page == nullptr || page->Number == PeerCodec().Page().Number) return false;
    TConfigFile* config = Config();
    if (config == nullptr) {
        // Without a configuration there are no stored texts to convert, so the codec is switched
        // directly.
        SetPeerCodePage(*page);
        return false;
    }
    const TSoundNotifications* sn = Notifications();
    // The callback asks the user about the stored texts the new page cannot keep whole, and its
    // answer decides whether the switch goes ahead.
    const bool switched = SwitchStoredCodePage(
        *config, *page, sn != nullptr ? sn->SoundDir() : std::string(),
        [&](const std::vector<TLostText>& lost) { return AskQuestion(LostTextsQuestion(*page, lost)); });
    if (switched)
        Log(lvDebug, lcAll, Source, "peers' code page switched to " + std::string(page->Name));
    else
        SelectCodePage(PeerCodec().Page());
    return switched;
}

void TfrmSettings::SelectCodePage(const TCodePageInfo& page) {
    // Blocks the index change so it counts as no edit; an unlisted page leaves no item selected.
    const QSignalBlocker block(cbCodePage);
    cbCodePage->setCurrentIndex(cbCodePage->findData(QVariant::fromValue(page.Number)));
}

QString TfrmSettings::LostTextsQuestion(const TCodePageInfo& page, const std::vector<TLostText>& lost) const {
    QStringList shown;
    // At most five texts, each cut to 40 characters with an ellipsis; secrets are named by a
    // placeholder instead of their text. Seven lost texts give five lines and a line holding only
    // an ellipsis.
    for (std::size_t i = 0; i < lost.size() && i < MaxShownLostTexts; ++i) {
        QString text = lost[i].Secret ? tr("（一个密码）") : Q(lost[i].Text);
        if (text.size() > MaxShownLostChars) text = text.left(MaxShownLostChars) + QStringLiteral("…");
        shown << QStringLiteral("    ") + text;
    }
    if (lost.size() > MaxShownLostTexts) shown << QStringLiteral("    …");
    return tr("下列已保存的文字含有 %1 编码中没有的字符，或在 %1 中超出了字段长度：\n\n%2\n\n"
              "切换后，缺少的字符将存为“?”，过长的文字将被截短，无法完整保存的文件名、文件夹和设备将恢复默认。\n\n"
              "仍要切换吗？")
        .arg(Q(page.Name), shown.join(u'\n'));
}

// ---------------------------------------------------------------------------------------------
// The main window as host

TOptionsHost MainFormOptionsHost(TMainForm& form) {
    TOptionsHost host;
    // The callbacks hold a plain pointer to the form, so they may run only while the form exists.
    TMainForm* f = &form;
    host.Options = [f]() -> TMainFormOptions& { return f->Options; };
    host.Sound = [f] { return f->Sound(); };
    host.SoundNotifications = [f] { return f->SoundNotifications(); };
    host.Config = [f] { return &f->Config(); };
    // Direct Input availability is evdev availability.
    host.DirectInputAvailable = [] { return EvdevAvailable(); };
    host.WaylandSession = [f] { return f->HotKeyChoice().Wayland; };
    // Without a key-press object the active interceptor reads as 0.
    host.ActiveInterceptor = [f] { return f->KeyPress() != nullptr ? f->KeyPress()->InterceptorKind() : 0; };
    host.GetBandwidth = [f](std::int32_t& up, std::int32_t& down) { f->Client().GetBandwidth(up, down); };
    host.SetBandwidth = [f](std::int32_t up, std::int32_t down) { f->Client().SetBandwidth(up, down); };
    host.Connected = [f] { return f->Client().State() == clsConnected; };
    host.OwnFlags = [f] { return f->Client().OwnFlags(); };
    host.ChangePlayerFlags = [f](std::uint16_t flags) { f->Client().ChangePlayerFlags(flags); };
    // Mute changes go through the form's actions rather than the client directly.
    host.ToggleOutputMuted = [f] { f->Actions().Action(TActionId::OutputMuted)->trigger(); };
    host.ToggleInputMuted = [f] { f->Actions().Action(TActionId::InputMuted)->trigger(); };
    host.SyncOwnFlags = [f] { f->SyncOwnFlags(); };
    host.ErrorHandler = [f](const std::exception& e) { f->ApplicationException(e); };
    host.AssignInterceptor = [f](int kind) {
        if (TLinuxKeyPress* keys = f->KeyPress()) keys->AssignInterceptor(kind);
    };
    host.SetGameVoiceSupport = [f](bool enable) {
        if (TLinuxKeyPress* keys = f->KeyPress()) keys->SetGameVoiceSupport(enable);
    };
    host.HasGameVoice = [f] { return f->KeyPress() != nullptr && f->KeyPress()->HasGameVoice(); };
    // The icon exists only when it was shown at start; otherwise it appears at the next start.
    host.ShowTrayIcon = [f](bool show) {
        if (QSystemTrayIcon* icon = f->TrayIcon()) icon->setVisible(show);
    };
    host.SetHighPriority = [](bool high) {
        // A failure is only logged; the option keeps the requested value.
        if (!SetProcessPriorityHigh(high)) Log(lvWarning, lcAll, Source, "process priority could not be changed");
    };
    host.ApplyStayOnTop = [f] { f->ApplyStayOnTop(); };
    host.SaveSettings = [f] { f->SaveSettings(); };
    return host;
}

} // namespace qb
