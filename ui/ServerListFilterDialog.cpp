/*
 * Builds the server-list filter dialog and moves its settings between the widgets and the config
 * file. BuildLayout creates four radio groups, two spin boxes, two edits and the country picker;
 * editing a spin box or an edit checks its radio button unless FLoading is set. BuildCountryMenu
 * turns the sorted country table into nested continent and region submenus whose actions call
 * ChooseCountry. Execute centres the dialog, loads the saved filter and runs it modally, then
 * either stores State() or reloads the saved filter. State and SetState both pass their values
 * through SanitizedWeblistFilterSection.
 */
#include "ui/ServerListFilterDialog.h"

#include "directory/Countries.h"
#include "ui/EncodedLengthValidator.h"

#include <QAction>
#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <initializer_list>

namespace qb {

namespace {

// One caption serves both the country label at start and CountryText for code 0.
constexpr char ShowAllText[] = QT_TRANSLATE_NOOP("qb::TfrmServerListFilter", "显示所有");

QString CountryText(std::int32_t code) {
    // Code 0 means no country filter.
    if (code == 0) return TfrmServerListFilter::tr(ShowAllText);
    return QString::fromUtf8(CountryName(code).data(), static_cast<qsizetype>(CountryName(code).size()));
}

// A group box of radio buttons, one per caption, with ids 0, 1, ... in caption order.
QButtonGroup* AddRadioGroup(QGroupBox* box, QGridLayout* grid, std::initializer_list<const char*> captions) {
    // Parented to the box, so it is deleted along with the box.
    auto* group = new QButtonGroup(box);
    int id = 0;
    for (const char* caption : captions) {
        auto* button = new QRadioButton(TfrmServerListFilter::tr(caption), box);
        // Each id is also the button's grid row, which addSpin and addEdit rely on to place their
        // widget beside the matching button.
        group->addButton(button, id);
        grid->addWidget(button, id, 0);
        ++id;
    }
    return group;
}

} // namespace

TfrmServerListFilter::TfrmServerListFilter(TConfigFile& config, std::function<void(QWidget*)> center, QWidget* parent)
    : QDialog(parent), FConfig(config), FCenter(std::move(center)) {
    setWindowTitle(tr("服务器列表过滤器"));
    BuildLayout();
    BuildCountryMenu();
    // Starts from a default section so every group has a checked button before anything is loaded;
    // this needs the widgets that BuildLayout creates.
    SetState({});
}

void TfrmServerListFilter::BuildLayout() {
    auto* layout = new QVBoxLayout(this);

    auto* typeBox = new QGroupBox(tr(" 服务器类型过滤 "), this);
    auto* typeGrid = new QGridLayout(typeBox);
    FTypeGroup = AddRadioGroup(typeBox, typeGrid,
                               {QT_TRANSLATE_NOOP("qb::TfrmServerListFilter", "显示所有类型"),
                                QT_TRANSLATE_NOOP("qb::TfrmServerListFilter", "只显示专用服务器"),
                                QT_TRANSLATE_NOOP("qb::TfrmServerListFilter", "只显示公共服务器")});
    layout->addWidget(typeBox);

    auto* passwordBox = new QGroupBox(tr(" 密码过滤 "), this);
    auto* passwordGrid = new QGridLayout(passwordBox);
    FPasswordGroup = AddRadioGroup(passwordBox, passwordGrid,
                                   {QT_TRANSLATE_NOOP("qb::TfrmServerListFilter", "显示所有"),
                                    QT_TRANSLATE_NOOP("qb::TfrmServerListFilter", "只显示有密码服务器"),
                                    QT_TRANSLATE_NOOP("qb::TfrmServerListFilter", "只显示无密码服务器")});
    layout->addWidget(passwordBox);

    auto* playerBox = new QGroupBox(tr(" 用户过滤 "), this);
    auto* playerGrid = new QGridLayout(playerBox);
    FPlayerGroup = AddRadioGroup(playerBox, playerGrid,
                                 {QT_TRANSLATE_NOOP("qb::TfrmServerListFilter", "显示所有"),
                                  QT_TRANSLATE_NOOP("qb::TfrmServerListFilter", "只显示空服务器"),
                                  QT_TRANSLATE_NOOP("qb::TfrmServerListFilter", "只显示服务器至少"),
                                  QT_TRANSLATE_NOOP("qb::TfrmServerListFilter", "只显示服务器最大"),
                                  QT_TRANSLATE_NOOP("qb::TfrmServerListFilter", "只显示已满服务器")});
    auto addSpin = [&](int id, const QString& unit) {
        auto* spin = new QSpinBox(playerBox);
        spin->setRange(WeblistSpinMin, WeblistSpinMax);
        playerGrid->addWidget(spin, id, 1);
        playerGrid->addWidget(new QLabel(unit, playerBox), id, 2);
        // valueChanged also fires on setValue, so FLoading keeps SetState from ticking this button
        // over the stored choice; a user change selects the option the spin box belongs to.
        connect(spin, &QSpinBox::valueChanged, this, [this, id] {
            if (!FLoading) FPlayerGroup->button(id)->setChecked(true);
        });
        return spin;
    };
    // The spin box goes into row `id` beside the button with that id, so wplAtLeast and wplAtMost
    // have to match the caption order above.
    seAtLeast = addSpin(wplAtLeast, tr("人"));
    seAtMost = addSpin(wplAtMost, tr("人 max."));
    layout->addWidget(playerBox);

    auto* countryBox = new QGroupBox(tr(" 国家范围筛选 "), this);
    auto* countryRow = new QHBoxLayout(countryBox);
    lbCountry = new QLabel(tr(ShowAllText), countryBox);
    btnCountry = new QPushButton(QStringLiteral("..."), countryBox);
    // Not auto-default, so focusing it does not take Enter away from OK, the default button.
    btnCountry->setAutoDefault(false);
    countryRow->addWidget(lbCountry, 1);
    countryRow->addWidget(btnCountry);
    connect(btnCountry, &QPushButton::clicked, this, &TfrmServerListFilter::ShowCountryMenu);
    layout->addWidget(countryBox);

    auto* nameBox = new QGroupBox(tr(" 服务器名称筛选 "), this);
    auto* nameGrid = new QGridLayout(nameBox);
    FNameGroup = AddRadioGroup(nameBox, nameGrid,
                               {QT_TRANSLATE_NOOP("qb::TfrmServerListFilter", "显示所有"),
                                QT_TRANSLATE_NOOP("qb::TfrmServerListFilter", "显示服务器名包含"),
                                QT_TRANSLATE_NOOP("qb::TfrmServerListFilter", "显示服务器开始字符")});
    auto addEdit = [&](int id) {
        auto* edit = new QLineEdit(nameBox);
        LimitEncodedLength(edit, WeblistFilterTextCapacity);
        nameGrid->addWidget(edit, id, 1);
        // textEdited fires only for user edits and not for setText; the FLoading check comes on
        // top of that.
        connect(edit, &QLineEdit::textEdited, this, [this, id] {
            if (!FLoading) FNameGroup->button(id)->setChecked(true);
        });
        return edit;
    };
    edContains = addEdit(wnfContains);
    edStarts = addEdit(wnfStartsWith);
    layout->addWidget(nameBox);

    auto* buttons = new QHBoxLayout;
    btnOk = new QPushButton(tr(" 确 定 "), this);
    btnCancel = new QPushButton(tr(" 取 消 "), this);
    // Enter anywhere in the dialog accepts it.
    btnOk->setDefault(true);
    buttons->addStretch(1);
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TfrmServerListFilter::BuildCountryMenu() {
    pmCountry = new QMenu(this);
    auto addItem = [this](QMenu* menu, const QString& caption, std::int32_t code) {
        QAction* action = menu->addAction(caption);
        action->setData(code);
        connect(action, &QAction::triggered, this, [this, code] { ChooseCountry(code); });
    };
    addItem(pmCountry, tr(" 显示所有 "), 0);

    // The table is sorted, so a continent's regions and a region's countries follow it directly.
    QMenu* continent = nullptr;
    QMenu* region = nullptr;
    int continentDigit = -1;
    int regionDigit = -1;
    for (const TCountry& country : CountryTable()) {
        const int code = country.Code;
        // A new thousands digit opens a continent submenu whose first action selects the whole
        // continent; for example, 2105 opens the submenu for 2000.
        if (code / 1000 != continentDigit) {
            continentDigit = code / 1000;
            regionDigit = -1;
            region = nullptr;
            const int whole = continentDigit * 1000;
            continent = pmCountry->addMenu(CountryText(whole));
            addItem(continent, CountryText(whole), whole);
            continent->addSeparator();
            // The table's own entry for the continent is already that first action, so it is not
            // added twice.
            if (code == whole) continue;
        }
        // The hundreds digit picks the region: 2105 gives 1 and 2005 gives 0.
        const int digit = code / 100 % 10;
        if (digit == 0) { // a country directly under its continent
            addItem(continent, CountryText(code), code);
            continue;
        }
        // regionDigit was reset at the start of the continent, so that continent's first region
        // always opens a fresh submenu; its first action selects the whole region, e.g. 2100.
        if (digit != regionDigit) {
            regionDigit = digit;
            const int whole = code / 100 * 100;
            region = continent->addMenu(CountryText(whole));
            addItem(region, CountryText(whole), whole);
            region->addSeparator();
            if (code == whole) continue;
        }
        // `region` was set by the block above for this hundreds digit within the current
        // continent.
        addItem(region, CountryText(code), code);
    }
}

void TfrmServerListFilter::ShowCountryMenu() {
    // Opens just below the button's bottom-left corner, in global coordinates.
    pmCountry->popup(btnCountry->mapToGlobal(QPoint(0, btnCountry->height())));
}

void TfrmServerListFilter::ChooseCountry(std::int32_t code) {
    FCountry = code;
    lbCountry->setText(CountryText(code));
}

bool TfrmServerListFilter::Execute() {
    if (FCenter) FCenter(this);
    // Loaded on every showing, so edits left over from a cancelled run never appear.
    LoadSaved();
    const bool accepted = exec() == QDialog::Accepted;
    // Reverting on cancel brings the widgets and FCountry back to the saved values for any later
    // State() call.
    if (accepted)
        SaveFilter();
    else
        LoadSaved();
    return accepted;
}

bool TfrmServerListFilter::LoadSaved() {
    const std::optional<TWeblistFilterSection> saved = LoadWeblistFilter(FConfig);
    // With nothing saved, the defaults of TWeblistFilterSection are shown; the return tells
    // whether a saved filter existed.
    SetState(saved.value_or(TWeblistFilterSection{}));
    return saved.has_value();
}

void TfrmServerListFilter::SaveFilter() {
    StoreWeblistFilter(FConfig, State());
}

TWeblistFilterSection TfrmServerListFilter::State() const {
    // A group with no checked button (-1) counts as option 0.
    auto checked = [](const QButtonGroup* group) { return group->checkedId() < 0 ? 0 : group->checkedId(); };
    TWeblistFilterSection state;
    state.TypeFilter = checked(FTypeGroup);
    state.PasswordFilter = checked(FPasswordGroup);
    state.NameFilter = checked(FNameGroup);
    state.ContainsText = edContains->text().toStdString();
    state.StartsText = edStarts->text().toStdString();
    state.PlayerFilter = checked(FPlayerGroup);
    state.AtLeast = seAtLeast->value();
    state.AtMost = seAtMost->value();
    state.Country = FCountry;
    // Sanitized before it is returned, so the saved values pass through the same function as the
    // loaded ones.
    return SanitizedWeblistFilterSection(std::move(state));
}

void TfrmServerListFilter::SetState(const TWeblistFilterSection& stored) {
    // button(id) below is used without a null check, so the sanitized ids have to name existing
    // buttons.
    const TWeblistFilterSection state = SanitizedWeblistFilterSection(stored);
    // Set before the spin boxes change, because their valueChanged would otherwise tick their
    // radio buttons; it is cleared only at the end.
    FLoading = true;
    FTypeGroup->button(state.TypeFilter)->setChecked(true);
    FPasswordGroup->button(state.PasswordFilter)->setChecked(true);
    FPlayerGroup->button(state.PlayerFilter)->setChecked(true);
    FNameGroup->button(state.NameFilter)->setChecked(true);
    seAtLeast->setValue(state.AtLeast);
    seAtMost->setValue(state.AtMost);
    edContains->setText(QString::fromStdString(state.ContainsText));
    edStarts->setText(QString::fromStdString(state.StartsText));
    // Also updates the label, so the shown country follows the loaded code.
    ChooseCountry(state.Country);
    FLoading = false;
}

} // namespace qb
