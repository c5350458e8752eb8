/*
 * Builds and runs the hot-key combo editor. A category list on the left picks one of five stacked
 * choice lists, and the selected choice picks one page of a second stack that holds that action's
 * own controls. The table ActionPlaces ties each action to its category, choice and item:
 * SelectedAction reads it forwards from the selection, and Prepare reads it backwards to select an
 * existing combo's action. Prepare must run before exec, because it resets every control and loads
 * FKeys. EditCombo then writes the keys, the action and the CR LF separated parameter text from
 * SelectedParamText into the combo or into a new one handed to the engine.
 */
#include "ui/KeyComboDialog.h"

#include "base/WireText.h"
#include "ui/AboutBox.h"
#include "ui/EncodedLengthValidator.h"
#include "ui/KeyCaptureDialog.h"

#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <array>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace qb {
namespace {

// Three characters are enough for the largest volume the checks accept, 200.
constexpr int VolumeChars = 3;
// How much of a stored password Prepare loads into the password field; longer text is cut with
// CutUtf8.
constexpr std::size_t PasswordLoadChars = 254;
// Upper bound of the volume check in CheckInput; the lower bound is 0.
constexpr int MaxVolumePercent = 200;

// The pages of controls, in the order they are added to the controls stack.
enum TControlsPage {
    // Each value is also the index of its page in FControls, because ShowControls passes it
    // straight to setCurrentIndex. cpNone is the empty page at index 0 and cpVolume the last page
    // at index 9.
    cpNone,
    cpPlayers,
    cpChannels,
    cpPresetChannels,
    cpCommanders,
    cpPresetWhisper,
    cpSwitchChannel,
    cpServer,
    cpPresetBind,
    cpVolume,
};

// One entry of a choice list: its untranslated caption, which is translated when the list is
// built, and the page of controls it shows. cpNone shows the empty page.
struct TChoice {
    const char* Caption;
    TControlsPage Page;
};

// Row n of the category list is category n of TKeyComboCategory, because the row is used directly
// as the category and as the index into FChoices. QT_TRANSLATE_NOOP only marks the text for
// translation; tr translates it later.
constexpr std::array<const char*, 5> CategoryCaptions{
    QT_TRANSLATE_NOOP("qb::TfrmMakeKeyCombo", "私聊至"), QT_TRANSLATE_NOOP("qb::TfrmMakeKeyCombo", "切换到"),
    QT_TRANSLATE_NOOP("qb::TfrmMakeKeyCombo", "切换"), QT_TRANSLATE_NOOP("qb::TfrmMakeKeyCombo", "绑定"),
    QT_TRANSLATE_NOOP("qb::TfrmMakeKeyCombo", "设置音量")};

// In each choice array the position of an entry is the Choice number used by ActionPlaces, so
// reordering an array means changing the table with it.
constexpr std::array<TChoice, 5> WhisperChoices{{
    {QT_TRANSLATE_NOOP("qb::TfrmMakeKeyCombo", "用户列表"), cpPlayers},
    {QT_TRANSLATE_NOOP("qb::TfrmMakeKeyCombo", "频道列表"), cpChannels},
    {QT_TRANSLATE_NOOP("qb::TfrmMakeKeyCombo", "预置频道"), cpPresetChannels},
    {QT_TRANSLATE_NOOP("qb::TfrmMakeKeyCombo", "频道主持"), cpCommanders},
    {QT_TRANSLATE_NOOP("qb::TfrmMakeKeyCombo", "预置"), cpPresetWhisper},
}};
// The last two entries need no controls and show the empty page.
constexpr std::array<TChoice, 4> SwitchChoices{{
    {QT_TRANSLATE_NOOP("qb::TfrmMakeKeyCombo", "频道"), cpSwitchChannel},
    {QT_TRANSLATE_NOOP("qb::TfrmMakeKeyCombo", "服务器"), cpServer},
    {QT_TRANSLATE_NOOP("qb::TfrmMakeKeyCombo", "下一个频道"), cpNone},
    {QT_TRANSLATE_NOOP("qb::TfrmMakeKeyCombo", "上一个频道"), cpNone},
}};
constexpr std::array<TChoice, 5> ToggleChoices{{
    {QT_TRANSLATE_NOOP("qb::TfrmMakeKeyCombo", "离开"), cpNone},
    {QT_TRANSLATE_NOOP("qb::TfrmMakeKeyCombo", "麦克风静音"), cpNone},
    {QT_TRANSLATE_NOOP("qb::TfrmMakeKeyCombo", "输出静音"), cpNone},
    {QT_TRANSLATE_NOOP("qb::TfrmMakeKeyCombo", "拒绝私聊"), cpNone},
    {QT_TRANSLATE_NOOP("qb::TfrmMakeKeyCombo", "频道主持"), cpNone},
}};
constexpr std::array<TChoice, 1> BindChoices{
    {{QT_TRANSLATE_NOOP("qb::TfrmMakeKeyCombo", "最后一个私聊信息存储到"), cpPresetBind}}};
// Only the first entry takes a value, typed on the volume page; the 10% steps have no controls.
constexpr std::array<TChoice, 3> VolumeChoices{{
    {QT_TRANSLATE_NOOP("qb::TfrmMakeKeyCombo", "To"), cpVolume},
    {QT_TRANSLATE_NOOP("qb::TfrmMakeKeyCombo", "增加 10%"), cpNone},
    {QT_TRANSLATE_NOOP("qb::TfrmMakeKeyCombo", "减少 10%"), cpNone},
}};

// Maps a category row to its choice array. Any other value, such as -1 when no category is
// selected, gives an empty span, so callers check the choice against its size.
std::span<const TChoice> Choices(int category) {
    switch (category) {
    case kcWhisper:
        return WhisperChoices;
    case kcSwitch:
        return SwitchChoices;
    case kcToggle:
        return ToggleChoices;
    case kcBind:
        return BindChoices;
    case kcVolume:
        return VolumeChoices;
    default:
        return {};
    }
}

// The item order of these fixed-target lists is the Item number in ActionPlaces for whisper
// choices 2 and 3.
constexpr std::array<const char*, 3> PresetChannelItems{QT_TRANSLATE_NOOP("qb::TfrmMakeKeyCombo", "父频道"),
                                                        QT_TRANSLATE_NOOP("qb::TfrmMakeKeyCombo", "子频道"),
                                                        QT_TRANSLATE_NOOP("qb::TfrmMakeKeyCombo", "频道组")};
constexpr std::array<const char*, 5> CommanderItems{
    QT_TRANSLATE_NOOP("qb::TfrmMakeKeyCombo", "所有"), QT_TRANSLATE_NOOP("qb::TfrmMakeKeyCombo", "在子频道里"),
    QT_TRANSLATE_NOOP("qb::TfrmMakeKeyCombo", "在父频道里"), QT_TRANSLATE_NOOP("qb::TfrmMakeKeyCombo", "在本频道内"),
    QT_TRANSLATE_NOOP("qb::TfrmMakeKeyCombo", "在频道组内")};

// Where each action is made: category, choice and, for the two whisper lists of fixed targets, the item of
// that list (-1 for none). Read forwards on OK, backwards when an existing combo is opened.
struct TActionPlace {
    std::int32_t Action;
    int Category;
    int Choice;
    int Item;
};

// Each action appears once. A row with Item -1 matches any item, and the first matching row wins
// in SelectedAction; for example kcWhisper, choice 3, item 2 gives kaWhisperToCommandersInParent.
constexpr std::array<TActionPlace, 24> ActionPlaces{{
    {kaWhisperToPlayers, kcWhisper, 0, -1},
    {kaWhisperToChannels, kcWhisper, 1, -1},
    {kaWhisperToParentChannel, kcWhisper, 2, 0},
    {kaWhisperToSubchannels, kcWhisper, 2, 1},
    {kaWhisperToChannelFamily, kcWhisper, 2, 2},
    {kaWhisperToAllCommanders, kcWhisper, 3, 0},
    {kaWhisperToCommandersInSubchannels, kcWhisper, 3, 1},
    {kaWhisperToCommandersInParent, kcWhisper, 3, 2},
    {kaWhisperToCommandersInChannel, kcWhisper, 3, 3},
    {kaWhisperToCommandersInFamily, kcWhisper, 3, 4},
    {kaWhisperToPreset, kcWhisper, 4, -1},
    {kaSwitchToChannel, kcSwitch, 0, -1},
    {kaSwitchServer, kcSwitch, 1, -1},
    {kaNextChannel, kcSwitch, 2, -1},
    {kaPreviousChannel, kcSwitch, 3, -1},
    {kaToggleAway, kcToggle, 0, -1},
    {kaToggleInputMuted, kcToggle, 1, -1},
    {kaToggleOutputMuted, kcToggle, 2, -1},
    {kaToggleNoWhisper, kcToggle, 3, -1},
    {kaToggleChannelCommander, kcToggle, 4, -1},
    {kaBindLastWhisperer, kcBind, 0, -1},
    {kaSetVolume, kcVolume, 0, -1},
    {kaVolumeUp, kcVolume, 1, -1},
    {kaVolumeDown, kcVolume, 2, -1},
}};

// Linear search. An action missing from the table gives null, and Prepare then leaves the first
// category and choice selected.
const TActionPlace* PlaceOf(std::int32_t action) {
    for (const TActionPlace& place : ActionPlaces)
        if (place.Action == action) return &place;
    return nullptr;
}

QString FromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string ToUtf8(const QString& text) {
    return text.toUtf8().toStdString();
}

// An empty source function gives no names and is never called. Otherwise its text is split with
// SplitParamLines and each line is decoded as UTF-8.
QStringList Lines(const std::function<std::string()>& source) {
    QStringList lines;
    if (!source) return lines;
    for (const std::string& line : SplitParamLines(source()))
        lines.append(FromUtf8(line));
    return lines;
}

// The text up to the first line break (CR LF, or a lone CR or LF) and the rest after that break.
std::pair<std::string_view, std::string_view> SplitFirstLine(std::string_view text) {
    // Example: for chan CR LF pw, end is 4. The CR is followed by an LF, so next is 6 and the
    // result is chan and pw. For a LF LF b, only one LF is consumed, giving a and LF b.
    const std::size_t end = text.find_first_of("\r\n");
    // With no break, the whole text is the first line and the rest is empty.
    if (end == std::string_view::npos) return {text, {}};
    std::size_t next = end + 1;
    if (text[end] == '\r' && next < text.size() && text[next] == '\n') ++next;
    return {text.substr(0, end), text.substr(next)};
}

// The items are 0 to 9 in order, so an item's index equals its digit.
QComboBox* DigitBox(QWidget* parent) {
    auto* box = new QComboBox(parent);
    for (char digit = '0'; digit <= '9'; ++digit)
        box->addItem(QString(QChar(digit)));
    return box;
}

// The first character of `text` when it is one of the box's digits, else "0".
void SelectDigit(QComboBox* box, std::string_view text) {
    // Only the first character counts: 7 selects index 7 and 12 selects 1. An empty text, or a
    // first character such as x that matches no item, selects 0.
    const int index = text.empty() ? -1 : box->findText(QString(QChar::fromLatin1(text.front())));
    box->setCurrentIndex(index < 0 ? 0 : index);
}

// Captions are translated once, when the list is built.
QListWidget* ItemList(QWidget* parent, std::span<const char* const> captions) {
    auto* list = new QListWidget(parent);
    for (const char* caption : captions)
        list->addItem(TfrmMakeKeyCombo::tr(caption));
    return list;
}

QListWidget* ChoiceListOf(QWidget* parent, std::span<const TChoice> choices) {
    auto* list = new QListWidget(parent);
    for (const TChoice& choice : choices)
        list->addItem(TfrmMakeKeyCombo::tr(choice.Caption));
    return list;
}

// Index -1 and an empty edit text leave the editable box blank instead of showing the first name,
// so an empty box means nothing was chosen yet.
void ResetNameBox(QComboBox* box, const QStringList& names) {
    box->clear();
    box->addItems(names);
    box->setCurrentIndex(-1);
    box->setEditText(QString());
}

// Every item, the last one included, ends with CR LF; an empty list gives empty text.
std::string JoinLines(const QListWidget* list) {
    std::string text;
    for (int i = 0; i < list->count(); ++i)
        text += ToUtf8(list->item(i)->text()) + "\r\n";
    return text;
}

} // namespace

// FKeys starts as three empty slots. BuildLayout must run before Prepare(nullptr), which reads and
// resets the widgets that BuildLayout creates.
TfrmMakeKeyCombo::TfrmMakeKeyCombo(TClientKeyPressBase& engine, TfrmChooseKey& chooser, TKeyComboSources sources,
                                   std::function<void(QWidget*)> center, QWidget* parent)
    : QDialog(parent), FEngine(engine), FChooser(chooser), FSources(std::move(sources)),
      FCenter(std::move(center)), FKeys{NoKey(std::string(NoKeyName)), NoKey(std::string(NoKeyName)),
                                        NoKey(std::string(NoKeyName))} {
    setWindowTitle(tr("定义热键"));
    BuildLayout();
    Prepare(nullptr);
}

void TfrmMakeKeyCombo::BuildLayout() {
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    // This list's row is used as the TKeyComboCategory value and as FChoices' index.
    lbPriChoise = ItemList(this, CategoryCaptions);
    lbPriChoise->setMaximumWidth(120);
    top->addWidget(lbPriChoise);

    FChoices = new QStackedWidget(this);
    lbWhisper = ChoiceListOf(FChoices, WhisperChoices);
    lbSwitch = ChoiceListOf(FChoices, SwitchChoices);
    lbToggle = ChoiceListOf(FChoices, ToggleChoices);
    lbBind = ChoiceListOf(FChoices, BindChoices);
    lbSetVolume = ChoiceListOf(FChoices, VolumeChoices);
    // The lists are added in category order, so FChoices index n holds category n's list.
    // Selecting a new choice row switches the controls page.
    for (QListWidget* list : {lbWhisper, lbSwitch, lbToggle, lbBind, lbSetVolume}) {
        FChoices->addWidget(list);
        connect(list, &QListWidget::currentRowChanged, this, [this] { ShowControls(); });
    }
    FChoices->setMaximumWidth(180);
    top->addWidget(FChoices);

    FControls = new QStackedWidget(this);
    // Each call appends the next page to FControls, so the call order below fixes which page each
    // TControlsPage value selects.
    auto page = [this] {
        auto* widget = new QWidget(FControls);
        FControls->addWidget(widget);
        return widget;
    };
    page(); // cpNone

    // A name box with its add and delete buttons over the target list.
    auto targetsPage = [&](QComboBox*& box, QPushButton*& add, QPushButton*& remove, QListWidget*& targets) {
        QWidget* widget = page();
        auto* grid = new QGridLayout(widget);
        grid->setContentsMargins(0, 0, 0, 0);
        box = new QComboBox(widget);
        box->setEditable(true);
        box->setInsertPolicy(QComboBox::NoInsert);
        add = new QPushButton(tr("添   加(&A)"), widget);
        remove = new QPushButton(tr("删   除(&D)"), widget);
        targets = new QListWidget(widget);
        grid->addWidget(box, 0, 0);
        grid->addWidget(add, 0, 1);
        grid->addWidget(targets, 1, 0);
        grid->addWidget(remove, 1, 1, Qt::AlignTop);
        // The lambdas capture the widget pointers by value after they were created above, not the
        // references to the members.
        connect(add, &QPushButton::clicked, this, [this, box, targets] { AddTarget(box, targets); });
        connect(remove, &QPushButton::clicked, this, [this, targets] { DeleteTarget(targets); });
    };
    // Pages cpPlayers and cpChannels.
    targetsPage(cbPrechoisesPlayers, btnAddPlayers, btnDeletePlayer, lbTargetsPlayers);
    targetsPage(cbPrechoisesChannels, btnAddChannel, btnDeleteChannel, lbTargetsChannels);

    // Moves one widget, created with the dialog as parent, onto a new page of its own by
    // reparenting it; the stretch keeps the widget at the top.
    auto single = [&](QWidget* widget) {
        QWidget* holder = page();
        auto* box = new QVBoxLayout(holder);
        box->setContentsMargins(0, 0, 0, 0);
        widget->setParent(holder);
        box->addWidget(widget);
        box->addStretch(1);
    };
    // Pages cpPresetChannels, cpCommanders and cpPresetWhisper, in this order.
    lbtChannels = ItemList(this, PresetChannelItems);
    single(lbtChannels);
    lbtChanCommanders = ItemList(this, CommanderItems);
    single(lbtChanCommanders);
    cbPresetWhisper = DigitBox(this);
    single(cbPresetWhisper);

    {
        QWidget* widget = page(); // cpSwitchChannel
        auto* box = new QVBoxLayout(widget);
        box->setContentsMargins(0, 0, 0, 0);
        cbChannels = new QComboBox(widget);
        cbChannels->setEditable(true);
        cbChannels->setInsertPolicy(QComboBox::NoInsert);
        edPassword = new QLineEdit(widget);
        // The switch sends the password cut to a name's field.
        LimitEncodedLength(edPassword, StrNameCapacity);
        edPassword->setEchoMode(QLineEdit::Password);
        box->addWidget(cbChannels);
        box->addWidget(edPassword);
        box->addStretch(1);
    }
    // Page cpServer, followed by cpPresetBind.
    cbServers = new QComboBox(this);
    cbServers->setEditable(true);
    cbServers->setInsertPolicy(QComboBox::NoInsert);
    single(cbServers);
    cbPresetBind = DigitBox(this);
    single(cbPresetBind);
    {
        QWidget* widget = page(); // cpVolume
        auto* row = new QHBoxLayout(widget);
        row->setContentsMargins(0, 0, 0, 0);
        edVolume = new QLineEdit(widget);
        // The field holds up to three characters; the 0 to 200 range is checked only on OK.
        edVolume->setMaxLength(VolumeChars);
        edVolume->setMaximumWidth(60);
        row->addWidget(edVolume);
        row->addWidget(new QLabel(QStringLiteral("%"), widget));
        row->addStretch(1);
    }
    top->addWidget(FControls, 1);
    layout->addLayout(top, 1);

    auto* keys = new QGridLayout;
    // Slot n of FKeys is shown in edit n and set by button n; the edits are read-only and only
    // display key names.
    std::array<QLineEdit**, 3> edits{&edKey1, &edKey2, &edKey3};
    std::array<QPushButton**, 3> sets{&btnSet1, &btnSet2, &btnSet3};
    for (int slot = 0; slot < 3; ++slot) {
        QLineEdit*& edit = *edits[static_cast<std::size_t>(slot)];
        QPushButton*& set = *sets[static_cast<std::size_t>(slot)];
        edit = new QLineEdit(this);
        edit->setReadOnly(true);
        set = new QPushButton(tr("设  置"), this);
        // With auto-default off, a focused set button does not take Enter, so Enter still goes to
        // OK and its checks.
        set->setAutoDefault(false);
        keys->addWidget(edit, slot, 0);
        keys->addWidget(set, slot, 1);
        connect(set, &QPushButton::clicked, this, [this, slot] { CaptureKey(slot); });
    }
    // Only the second and third slots can be cleared, because CheckInput requires the first slot
    // to hold a key.
    btnClear2 = new QPushButton(tr("清  除"), this);
    btnClear3 = new QPushButton(tr("清  除"), this);
    for (QPushButton* clear : {btnClear2, btnClear3})
        clear->setAutoDefault(false);
    keys->addWidget(btnClear2, 1, 2);
    keys->addWidget(btnClear3, 2, 2);
    connect(btnClear2, &QPushButton::clicked, this, [this] {
        FKeys[1] = NoKey(std::string(NoKeyName));
        ShowKeyNames();
    });
    connect(btnClear3, &QPushButton::clicked, this, [this] {
        FKeys[2] = NoKey(std::string(NoKeyName));
        ShowKeyNames();
    });
    layout->addLayout(keys);

    btnOk = new QPushButton(tr("确 定"), this);
    btnCancel = new QPushButton(tr("取 消"), this);
    btnOk->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);
    // OK accepts only after CheckInput passes. Cancel, like closing the window, rejects without
    // touching the combo.
    connect(btnOk, &QPushButton::clicked, this, [this] { OkClicked(); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    // A row of -1 means no current row, and the shown choice list stays as it is; ShowControls
    // still follows the new row.
    connect(lbPriChoise, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0) FChoices->setCurrentIndex(row);
        ShowControls();
    });
}

// Uses the same order as FChoices; returns null for a row outside the five categories.
QListWidget* TfrmMakeKeyCombo::ChoiceList(int category) const {
    switch (category) {
    case kcWhisper:
        return lbWhisper;
    case kcSwitch:
        return lbSwitch;
    case kcToggle:
        return lbToggle;
    case kcBind:
        return lbBind;
    case kcVolume:
        return lbSetVolume;
    default:
        return nullptr;
    }
}

QListWidget* TfrmMakeKeyCombo::ChoiceList() const {
    return ChoiceList(lbPriChoise->currentRow());
}

QWidget* TfrmMakeKeyCombo::ControlsPage() const {
    return FControls->currentWidget();
}

// Example: kcSwitch with row 2 (next channel) maps to cpNone, the empty page, while kcWhisper with
// row 1 maps to cpChannels, page index 2. A missing or out-of-range choice also shows the empty
// page.
void TfrmMakeKeyCombo::ShowControls() {
    const int category = lbPriChoise->currentRow();
    const QListWidget* list = ChoiceList(category);
    const std::span<const TChoice> choices = Choices(category);
    const int choice = list != nullptr ? list->currentRow() : -1;
    const TControlsPage page =
        choice >= 0 && static_cast<std::size_t>(choice) < choices.size() ? choices[choice].Page : cpNone;
    FControls->setCurrentIndex(page);
}

void TfrmMakeKeyCombo::ShowKeyNames() {
    // An empty slot's stored name is the source text; it is shown in the installed language.
    auto name = [](const TKeyDef& key) { return key.Used() ? FromUtf8(key.KeyName) : tr("无"); };
    edKey1->setText(name(FKeys[0]));
    edKey2->setText(name(FKeys[1]));
    edKey3->setText(name(FKeys[2]));
}

// Everything is reset first, so values from a previously edited combo never carry over into the
// next one.
void TfrmMakeKeyCombo::Prepare(TKeyCombo* combo) {
    FCombo = combo;
    lbPriChoise->setCurrentRow(0);
    for (QListWidget* list : {lbWhisper, lbSwitch, lbToggle, lbBind, lbSetVolume, lbtChannels, lbtChanCommanders})
        list->setCurrentRow(0);
    cbPresetWhisper->setCurrentIndex(0);
    cbPresetBind->setCurrentIndex(0);
    lbTargetsPlayers->clear();
    lbTargetsChannels->clear();
    edPassword->clear();
    edVolume->clear();
    // The name sources are read again on each call; channel names fill both the switch box and the
    // whisper box.
    const QStringList channels = Lines(FSources.ChannelNames);
    ResetNameBox(cbChannels, channels);
    ResetNameBox(cbPrechoisesChannels, channels);
    ResetNameBox(cbPrechoisesPlayers, Lines(FSources.Nicknames));
    ResetNameBox(cbServers, Lines(FSources.BookmarkLabels));

    // A new combo gets three empty key slots and the defaults set above.
    if (combo == nullptr) {
        FKeys = {NoKey(std::string(NoKeyName)), NoKey(std::string(NoKeyName)), NoKey(std::string(NoKeyName))};
        ShowControls();
        ShowKeyNames();
        return;
    }

    // The keys are copied; the combo itself changes only on OK in EditCombo.
    FKeys = combo->Keys;
    const std::string params = combo->ParamText();
    // The category row is set first, and ChoiceList(place->Category) is then that category's list.
    // The item row is set only for the two fixed-target whisper choices.
    if (const TActionPlace* place = PlaceOf(combo->Action)) {
        lbPriChoise->setCurrentRow(place->Category);
        ChoiceList(place->Category)->setCurrentRow(place->Choice);
        if (place->Category == kcWhisper && place->Choice == 2) lbtChannels->setCurrentRow(place->Item);
        if (place->Category == kcWhisper && place->Choice == 3) lbtChanCommanders->setCurrentRow(place->Item);
    }
    // Parameters go back into the controls of the action's page; actions without parameters keep
    // the defaults.
    switch (combo->Action) {
    case kaWhisperToPlayers:
        for (const std::string& name : combo->Params)
            lbTargetsPlayers->addItem(FromUtf8(name));
        break;
    case kaWhisperToChannels:
        for (const std::string& name : combo->Params)
            lbTargetsChannels->addItem(FromUtf8(name));
        break;
    case kaWhisperToPreset:
        SelectDigit(cbPresetWhisper, params);
        break;
    case kaBindLastWhisperer:
        SelectDigit(cbPresetBind, params);
        break;
    // The parameter text is the channel line followed by the password line, as SelectedParamText
    // writes it; anything after the password line is ignored.
    case kaSwitchToChannel: {
        const auto [channel, rest] = SplitFirstLine(params);
        const std::string_view password = CutUtf8(SplitFirstLine(rest).first, PasswordLoadChars);
        cbChannels->setEditText(FromUtf8(channel));
        edPassword->setText(FromUtf8(password));
        break;
    }
    case kaSwitchServer:
        cbServers->setEditText(FromUtf8(SplitFirstLine(params).first));
        break;
    case kaSetVolume:
        edVolume->setText(FromUtf8(params).trimmed());
        break;
    default:
        break;
    }
    // Called explicitly because setCurrentRow emits no signal when the row is already current,
    // which would otherwise leave a stale page showing.
    ShowControls();
    ShowKeyNames();
}

bool TfrmMakeKeyCombo::EditCombo(TKeyCombo* combo) {
    // Prepare records FCombo, which decides below whether the result is stored in place or added
    // as a new combo.
    Prepare(combo);
    if (FCenter) FCenter(this);
    // Rejected or closed: nothing changes and the result is false.
    if (exec() != QDialog::Accepted) return false;

    // Action and parameters are read from the widgets, which still hold the accepted state after
    // exec returns.
    const std::int32_t action = SelectedAction();
    const std::string params = SelectedParamText();
    if (FCombo != nullptr) {
        FCombo->AssignCombo(FKeys[0], FKeys[1], FKeys[2], params, action);
        // The engine is told the existing combo changed. A new combo's ownership passes to the
        // engine through AddCombo.
        FEngine.BindingsChanged();
    } else {
        auto made = std::make_unique<TKeyCombo>();
        made->AssignCombo(FKeys[0], FKeys[1], FKeys[2], params, action);
        FEngine.AddCombo(std::move(made));
    }
    return true;
}

std::int32_t TfrmMakeKeyCombo::SelectedAction() const {
    const int category = lbPriChoise->currentRow();
    const QListWidget* list = ChoiceList(category);
    const int choice = list != nullptr ? list->currentRow() : -1;
    // item stays -1 unless a fixed-target whisper choice is selected.
    int item = -1;
    if (category == kcWhisper && choice == 2) item = lbtChannels->currentRow();
    if (category == kcWhisper && choice == 3) item = lbtChanCommanders->currentRow();
    // The first pass looks for the exact item; rows with Item -1 match any item.
    for (const TActionPlace& place : ActionPlaces)
        if (place.Category == category && place.Choice == choice && (place.Item < 0 || place.Item == item))
            return place.Action;
    // A fixed-target list without a selection counts as its first item.
    for (const TActionPlace& place : ActionPlaces)
        if (place.Category == category && place.Choice == choice) return place.Action;
    // Reached only when the category or choice matches no row, for instance -1 when nothing is
    // selected.
    return kaWhisperToPlayers;
}

std::string TfrmMakeKeyCombo::SelectedParamText() const {
    // Each case reverses the matching case in Prepare; actions without parameters give empty text.
    switch (SelectedAction()) {
    case kaWhisperToPlayers:
        return JoinLines(lbTargetsPlayers);
    case kaWhisperToChannels:
        return JoinLines(lbTargetsChannels);
    case kaWhisperToPreset:
        return ToUtf8(cbPresetWhisper->currentText());
    case kaBindLastWhisperer:
        return ToUtf8(cbPresetBind->currentText());
    case kaSwitchToChannel:
        // Channel and password are joined by CR LF, which Prepare splits apart again with
        // SplitFirstLine.
        return ToUtf8(cbChannels->currentText()) + "\r\n" + ToUtf8(edPassword->text());
    case kaSwitchServer:
        return ToUtf8(cbServers->currentText());
    case kaSetVolume:
        return ToUtf8(edVolume->text().trimmed());
    default:
        return {};
    }
}

bool TfrmMakeKeyCombo::CheckInput() {
    // Every failure is collected first, so several error boxes may appear one after another.
    std::vector<QString> errors;
    if (!FKeys[0].Used()) errors.emplace_back(tr("第一个按键没有设置.请先设置一个键"));
    switch (SelectedAction()) {
    case kaWhisperToPlayers:
        if (lbTargetsPlayers->count() == 0) errors.emplace_back(tr("没有用户指定私聊得"));
        break;
    case kaWhisperToChannels:
        if (lbTargetsChannels->count() == 0) errors.emplace_back(tr("没有频道指定私聊"));
        break;
    case kaSwitchToChannel:
        if (cbChannels->currentText().isEmpty()) errors.emplace_back(tr("还没有频道指定到默认"));
        break;
    case kaSwitchServer:
        if (cbServers->currentText().isEmpty()) errors.emplace_back(tr("切换到指定的服务器"));
        break;
    case kaSetVolume: {
        bool ok = false;
        // Examples: 150 passes, while 250, -5, abc and an empty field fail. Base 10 reads a
        // leading zero as decimal, so 010 is 10.
        const int volume = edVolume->text().trimmed().toInt(&ok, 10);
        if (!ok || volume < 0 || volume > MaxVolumePercent) errors.emplace_back(tr("请设置音量在 0 到 200% 之间"));
        break;
    }
    default:
        break;
    }
    for (const QString& error : errors)
        ShowError(error);
    return errors.empty();
}

void TfrmMakeKeyCombo::OkClicked() {
    // On failure the dialog stays open for corrections.
    if (CheckInput()) accept();
}

void TfrmMakeKeyCombo::CaptureKey(int slot) {
    // Slots outside 0 to ComboKeyCount - 1 are ignored.
    if (slot < 0 || slot >= static_cast<int>(ComboKeyCount)) return;
    // The return value is not used: the type and code are read either way, and the key's name
    // comes from the engine.
    FChooser.ChooseKey();
    const TInputType inputType = FChooser.InputType();
    const std::uint8_t keyCode = FChooser.KeyCode();
    const std::string name = FEngine.GetKeyName(inputType, keyCode);
    // The name is cut to KeyNameCapacity with CutToCapacity before it is stored.
    FKeys[static_cast<std::size_t>(slot)] =
        TKeyDef{inputType, keyCode, std::string(CutToCapacity(name, KeyNameCapacity))};
    ShowKeyNames();
}

void TfrmMakeKeyCombo::AddTarget(QComboBox* box, QListWidget* targets) {
    const QString name = box->currentText();
    // The text is the box's edit text, so a typed name that is not among the items is accepted
    // too.
    if (name.isEmpty()) return;
    for (int i = 0; i < targets->count(); ++i)
        if (targets->item(i)->text().compare(name, Qt::CaseInsensitive) == 0) return;
    targets->addItem(name);
}

void TfrmMakeKeyCombo::DeleteTarget(QListWidget* targets) {
    const int row = targets->currentRow();
    if (row < 0) return;
    // takeItem removes the item from the list without deleting it; the unique_ptr deletes it when
    // the function returns.
    const std::unique_ptr<QListWidgetItem> removed(targets->takeItem(row));
}

void TfrmMakeKeyCombo::ShowError(const QString& text) {
    // An installed error box replaces the modal message box, whose title is ProgramName.
    if (FErrorBox)
        FErrorBox(text);
    else
        QMessageBox::critical(this, QString::fromUtf8(ProgramName), text);
}

void TfrmMakeKeyCombo::changeEvent(QEvent* event) {
    // The base handler runs first; the hook then runs on both activation and deactivation.
    QDialog::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && FActivationHook) FActivationHook(this);
}

} // namespace qb
