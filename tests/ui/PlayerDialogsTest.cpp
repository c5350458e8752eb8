/*
 * Exercises three modal dialogs (channel create and edit, player registration, and text message)
 * by driving their widgets directly and checking what each hands back. Most tests call Prepare to
 * load a request, change widgets, then call ApplyClicked or RegisterClicked to run OK's checks
 * without an event loop. Others arm WhenShown before Execute, so the step runs inside the modal
 * loop and clicks OK or Cancel. Channel results are lists of TChannelRequest values compared
 * whole, and probe structs redirect error boxes into vectors. One fixture sends the requests
 * through a connected client and reads the channels back.
 */
#include "ui/ChannelDialog.h"
#include "ui/RegisterDialog.h"
#include "ui/SendMessageDialog.h"

#include "sound/Codecs.h"
#include "state/Flags.h"
#include "tests/support/VoiceServerFixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace qb {
namespace {

using Requests = std::vector<TChannelRequest>;

// Runs `step` once the modal loop of the dialog that is about to be shown has started.
template <class F> void WhenShown(F step) {
    // The zero-delay timer is queued now and fires from the next event loop that runs, so callers
    // arm it just before Execute, whose modal loop is that loop.
    QTimer::singleShot(0, step);
}

// Builds a set holding only the listed permission numbers, so a test can grant one permission and
// check that only its widget is enabled; an empty list gives an empty set.
TPermissionSet Permissions(std::initializer_list<int> numbers) {
    TPermissionSet set;
    for (int n : numbers)
        set.Include(n);
    return set;
}

// Includes every permission from 0 to PermissionCount - 1, so no field is disabled for lack of a
// permission unless a test removes it.
TPermissionSet AllPermissions() {
    TPermissionSet set;
    set.IncludeRange(0, TPermissionSet::PermissionCount - 1);
    return set;
}

// maxUsers is the server's maximum players. A non-empty allowed set installs a CodecAllowed test
// that admits only those ids. An empty set leaves CodecAllowed as TChannelServerLimits has it,
// which the codec test shows listing codecs 0 to 12.
TChannelServerLimits Limits(std::uint32_t maxUsers = 100, std::set<std::uint16_t> allowed = {}) {
    TChannelServerLimits limits;
    limits.MaxUsers = maxUsers;
    // The lambda holds its own copy of the set, so the predicate keeps working after this function
    // returns.
    if (!allowed.empty()) limits.CodecAllowed = [allowed](std::uint16_t codec) { return allowed.count(codec) > 0; };
    return limits;
}

// The channel most edit tests start from. Id 17 appears in every expected change request, and
// codec 3 is the one added to a restricted codec list. Order 500 shows as -31500 in the sort-order
// field, and ParentId -1 keeps it top-level so the flag boxes follow their permissions.
TChannelRecord Channel() {
    TChannelRecord channel;
    channel.ChannelId = 17;
    channel.ChannelFlags = cfUnregistered;
    channel.Codec = 3;
    channel.ParentId = -1;
    channel.Order = 500;
    channel.MaxUsers = 20;
    channel.Name = "Talk";
    channel.Topic = "About things";
    channel.Description = "Long words";
    return channel;
}

// A create request that leaves Channel default-constructed; with AllPermissions every field and
// box is enabled.
TChannelDialogRequest CreateRequest(TPermissionSet permissions = AllPermissions()) {
    TChannelDialogRequest request;
    request.Mode = TChannelDialogMode::Create;
    request.Permissions = permissions;
    return request;
}

// Starts from CreateRequest, so all permissions are held, then switches the mode. The parent id is
// sent as the new channel's ParentId, and the parent name goes into the window title, as " Games
// 创建子频道" shows.
TChannelDialogRequest SubRequest(std::int32_t parentId, std::string parentName) {
    TChannelDialogRequest request = CreateRequest();
    request.Mode = TChannelDialogMode::CreateSub;
    request.Channel.ParentId = parentId;
    request.ParentName = std::move(parentName);
    return request;
}

// By default this edits Channel() with every permission, so only the changes a test makes produce
// change requests.
TChannelDialogRequest EditRequest(TChannelRecord channel = Channel(), TPermissionSet permissions = AllPermissions()) {
    TChannelDialogRequest request;
    request.Mode = TChannelDialogMode::Edit;
    request.Channel = std::move(channel);
    request.Permissions = permissions;
    return request;
}

// Builds the QString from the view's explicit size, since a string_view need not end in a null;
// tests compare it against the codec box texts.
QString CodecText(int id) {
    const std::string_view name = CodecName(id);
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

// A channel dialog whose error boxes are collected.
struct TChannelDialogProbe {
    // Routes every error box into Errors, so refused input can be checked without a modal message
    // box. The lambda captures this, so the probe must stay where it was built.
    TChannelDialogProbe() {
        Dialog.SetErrorBox([this](const QString& text) { Errors.push_back(text); });
    }
    // Built before Errors, but its error box only runs after the probe is fully constructed, so
    // Errors always exists when pushed to.
    TfrmCreateChannel Dialog;
    std::vector<QString> Errors;
};

// ---------------------------------------------------------------------------------------------
// Channel dialog: showing

TEST(ChannelDialog, EachModeHasItsCaptionsAndTheSortOrderRowOnlyWhenEditing) {
    // Each mode's expected window title, OK caption, and whether the sort-order row appears; only
    // editing shows it.
    struct Case {
        TChannelDialogRequest Request;
        QString Title;
        QString Ok;
        bool OrderShown;
    };
    const Case cases[] = {
        {CreateRequest(), QStringLiteral("创建新频道"), QStringLiteral("创建频道"), false},
        {SubRequest(4, "Games"), QStringLiteral(" Games 创建子频道"), QStringLiteral("创建频道"), false},
        {EditRequest(), QStringLiteral("编辑频道"), QStringLiteral("应  用"), true},
    };
    // One dialog serves all three modes, so each Prepare must also reset the captions and
    // visibility left by the previous mode.
    TfrmCreateChannel dialog;
    for (const Case& c : cases) {
        dialog.Prepare(c.Request, Limits());
        EXPECT_EQ(dialog.windowTitle(), c.Title);
        EXPECT_EQ(dialog.OkButton()->text(), c.Ok);
        EXPECT_EQ(dialog.CancelButton()->text(), QStringLiteral("取   消(&C)"));
        // Checked through isHidden, because the dialog itself is never shown here and isVisible
        // would be false for every child.
        EXPECT_EQ(dialog.OrderEdit()->isHidden(), !c.OrderShown) << c.Title.toStdString();
        EXPECT_EQ(dialog.OrderLabel()->isHidden(), !c.OrderShown);
        EXPECT_EQ(dialog.OrderLabel()->text(), QStringLiteral("排  序:"));
    }
}

TEST(ChannelDialog, CreatingStartsEmptyUnregisteredWithTheServersMaximumUpTo32000) {
    TfrmCreateChannel dialog;
    // Server maximum against the shown value: 32 stays 32, 40000 is cut to the field's 32000
    // ceiling, and 0 stays 0.
    for (auto [serverMax, shown] : {std::pair{32u, 32}, std::pair{40000u, 32000}, std::pair{0u, 0}}) {
        dialog.Prepare(EditRequest(), Limits()); // a previous showing leaves nothing behind
        dialog.Prepare(CreateRequest(), Limits(serverMax));
        EXPECT_EQ(dialog.NameEdit()->text(), QString());
        EXPECT_EQ(dialog.TopicEdit()->text(), QString());
        EXPECT_EQ(dialog.DescriptionEdit()->toPlainText(), QString());
        EXPECT_EQ(dialog.PasswordEdit()->text(), QString());
        EXPECT_FALSE(dialog.RegisteredBox()->isChecked());
        EXPECT_FALSE(dialog.DefaultBox()->isChecked());
        EXPECT_FALSE(dialog.ModeratedBox()->isChecked());
        EXPECT_FALSE(dialog.SubChannelBox()->isChecked());
        // A fresh create selects the first entry, which is codec 0 when every codec is allowed.
        EXPECT_EQ(dialog.CodecBox()->currentIndex(), 0);
        EXPECT_EQ(dialog.CodecBox()->currentText(), CodecText(0));
        EXPECT_EQ(dialog.MaxUsersEdit()->value(), shown) << serverMax;
        EXPECT_FALSE(dialog.MaxUsersEdit()->isHidden());
        // Creating has no stored password, so no password placeholder appears.
        EXPECT_FALSE(dialog.PasswordPlaceholderShown());
        EXPECT_EQ(dialog.focusWidget(), dialog.NameEdit());
        // OK starts disabled because the name is empty.
        EXPECT_FALSE(dialog.OkButton()->isEnabled());
    }
}

TEST(ChannelDialog, OkIsEnabledOnlyWhileTheTrimmedNameIsNotEmpty) {
    TfrmCreateChannel dialog;
    dialog.Prepare(CreateRequest(), Limits());
    // Whitespace-only names keep OK disabled, while " x " counts because trimming leaves "x". The
    // check follows every text change, so setText alone updates the button.
    for (auto [name, enabled] : {std::pair{"   ", false}, std::pair{"a", true}, std::pair{"", false},
                                 std::pair{" x ", true}}) {
        dialog.NameEdit()->setText(QString::fromUtf8(name));
        EXPECT_EQ(dialog.OkButton()->isEnabled(), enabled) << '"' << name << '"';
    }
    // An edited channel already has a name, so OK is enabled straight after Prepare.
    dialog.Prepare(EditRequest(), Limits());
    EXPECT_TRUE(dialog.OkButton()->isEnabled());
}

TEST(ChannelDialog, FlagBoxesAndPasswordFollowTheirPermissionsOnTopLevelChannels) {
    struct Case {
        int Permission;
        // Pointer to a const noexcept accessor of the dialog, called as (dialog.*Box)() so one
        // table can drive every box.
        QCheckBox* (TfrmCreateChannel::*Box)() const noexcept;
    };
    // The permission number the dialog ties to each flag box: 37 sub-channel, 38 moderated, 34
    // registered, 36 default.
    const Case cases[] = {
        {37, &TfrmCreateChannel::SubChannelBox},
        {38, &TfrmCreateChannel::ModeratedBox},
        {34, &TfrmCreateChannel::RegisteredBox},
        {36, &TfrmCreateChannel::DefaultBox},
    };
    TfrmCreateChannel dialog;
    for (const Case& c : cases) {
        for (TChannelDialogMode mode : {TChannelDialogMode::Create, TChannelDialogMode::Edit}) {
            // Both creating and editing a top-level channel gate the flag boxes by permission,
            // unlike the text fields, which creating always enables.
            TChannelDialogRequest request = mode == TChannelDialogMode::Create ? CreateRequest() : EditRequest();
            request.Permissions = Permissions({c.Permission});
            dialog.Prepare(request, Limits());
            // Holding one permission must enable exactly its own box and leave the other three
            // disabled.
            for (const Case& other : cases)
                EXPECT_EQ((dialog.*other.Box)()->isEnabled(), other.Permission == c.Permission)
                    << "holding " << c.Permission << ", box of " << other.Permission;
        }
    }
    // The password: always when creating, with 41 when editing.
    dialog.Prepare(CreateRequest(TPermissionSet{}), Limits());
    EXPECT_TRUE(dialog.PasswordEdit()->isEnabled());
    dialog.Prepare(EditRequest(Channel(), TPermissionSet{}), Limits());
    // With an empty set, editing locks the password; holding 41 alone unlocks it below.
    EXPECT_FALSE(dialog.PasswordEdit()->isEnabled());
    dialog.Prepare(EditRequest(Channel(), Permissions({41})), Limits());
    EXPECT_TRUE(dialog.PasswordEdit()->isEnabled());
}

TEST(ChannelDialog, SubchannelsHaveNeitherFlagBoxesNorPasswordWhateverThePermissions) {
    // ParentId 3 makes the edited channel a subchannel, the same state SubRequest gives for
    // creation.
    TChannelRecord sub = Channel();
    sub.ParentId = 3;
    TfrmCreateChannel dialog;
    // Both ways of reaching a subchannel hold every permission, showing that the parent rule
    // overrides the permission rule.
    for (const TChannelDialogRequest& request : {SubRequest(3, "Games"), EditRequest(sub)}) {
        dialog.Prepare(request, Limits());
        EXPECT_FALSE(dialog.SubChannelBox()->isEnabled());
        EXPECT_FALSE(dialog.ModeratedBox()->isEnabled());
        EXPECT_FALSE(dialog.RegisteredBox()->isEnabled());
        EXPECT_FALSE(dialog.DefaultBox()->isEnabled());
        EXPECT_FALSE(dialog.PasswordEdit()->isEnabled());
        // The name stays editable, so the lock applies only to the flag boxes and the password.
        EXPECT_TRUE(dialog.NameEdit()->isEnabled());
    }
}

TEST(ChannelDialog, EditingEnablesEachFieldByItsPermissionAndCreatingEnablesThemAll) {
    struct Case {
        int Permission;
        // A std::function, so lambdas returning different widget types can share one table through
        // QWidget*.
        std::function<QWidget*(const TfrmCreateChannel&)> Field;
    };
    // The permission each field needs when editing: 40 name, 42 topic, 46 codec, 43 description,
    // 45 max users, 44 sort order.
    const Case cases[] = {
        {40, [](const TfrmCreateChannel& d) { return d.NameEdit(); }},
        {42, [](const TfrmCreateChannel& d) { return d.TopicEdit(); }},
        {46, [](const TfrmCreateChannel& d) { return d.CodecBox(); }},
        {43, [](const TfrmCreateChannel& d) { return d.DescriptionEdit(); }},
        {45, [](const TfrmCreateChannel& d) { return d.MaxUsersEdit(); }},
        {44, [](const TfrmCreateChannel& d) { return d.OrderEdit(); }},
    };
    TfrmCreateChannel dialog;
    for (const Case& c : cases) {
        dialog.Prepare(EditRequest(Channel(), Permissions({c.Permission})), Limits());
        for (const Case& other : cases)
            EXPECT_EQ(other.Field(dialog)->isEnabled(), other.Permission == c.Permission)
                << "holding " << c.Permission << ", field of " << other.Permission;
    }
    // Creating with an empty permission set still enables all six fields.
    dialog.Prepare(CreateRequest(TPermissionSet{}), Limits());
    for (const Case& c : cases)
        EXPECT_TRUE(c.Field(dialog)->isEnabled()) << c.Permission;
}

TEST(ChannelDialog, WithoutTheNamePermissionTheFocusGoesToCancel) {
    TfrmCreateChannel dialog;
    // Holding only 42 disables the name edit, so Prepare cannot focus it and gives the focus to
    // Cancel instead.
    dialog.Prepare(EditRequest(Channel(), Permissions({42})), Limits());
    EXPECT_EQ(dialog.focusWidget(), dialog.CancelButton());
}

TEST(ChannelDialog, EditingShowsTheChannelClampedToTheFieldLimits) {
    TChannelRecord channel = Channel();
    // Values beyond the fields' ranges: 40000 users over the 32000 ceiling and order 65000 over
    // the 64000 ceiling. Codec 9 is in the default list.
    channel.ChannelFlags = cfModerated | cfHierarchical;
    channel.Codec = 9;
    channel.MaxUsers = 40000;
    channel.Order = 65000;
    TfrmCreateChannel dialog;
    dialog.Prepare(EditRequest(channel), Limits());
    EXPECT_EQ(dialog.NameEdit()->text(), QStringLiteral("Talk"));
    EXPECT_EQ(dialog.TopicEdit()->text(), QStringLiteral("About things"));
    EXPECT_EQ(dialog.DescriptionEdit()->toPlainText(), QStringLiteral("Long words"));
    EXPECT_TRUE(dialog.ModeratedBox()->isChecked());
    EXPECT_TRUE(dialog.SubChannelBox()->isChecked());
    // Registered is ticked because cfUnregistered is absent from these flags.
    EXPECT_TRUE(dialog.RegisteredBox()->isChecked());
    EXPECT_EQ(dialog.CodecBox()->currentData().toInt(), 9);
    // Clamped: 40000 becomes 32000, and 65000 becomes 64000.
    EXPECT_EQ(dialog.MaxUsersEdit()->value(), 32000);
    EXPECT_EQ(dialog.OrderEdit()->value(), 64000);
    EXPECT_EQ(dialog.PasswordEdit()->text(), QString());

    // The clamped values are what OK finds, so they differ from the stored ones and are sent.
    ASSERT_TRUE(dialog.ApplyClicked());
    EXPECT_EQ(dialog.Requests(), (Requests{TChangeChannelMaxUsersRequest{17, 32000},
                                           TChangeChannelOrderRequest{17, 64000}}));
}

TEST(ChannelDialog, TheSortOrderFieldShowsTheValueMinus32000AndTakesWhatIsTypedThatWay) {
    struct Case {
        int Stored;
        QString Shown;
        QString Typed;
        int Sent;
    };
    // The field shows Order - 32000 and adds 32000 back to what is typed. For example, 500 shows
    // as -31500, and typing -31400 sends 600. Likewise 64000 shows as 32000, and typing -32000
    // sends 0.
    const Case cases[] = {
        {500, QStringLiteral("-31500"), QStringLiteral("-31400"), 600},
        {32000, QStringLiteral("0"), QStringLiteral("17"), 32017},
        {64000, QStringLiteral("32000"), QStringLiteral("-32000"), 0},
        // Not a number: the last valid value stays.
        {700, QStringLiteral("-31300"), QStringLiteral("x"), 700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Typed.toStdString());
        TChannelRecord channel = Channel();
        // Order is a uint16, and every stored value here fits in 0..64000.
        channel.Order = static_cast<std::uint16_t>(c.Stored);
        TfrmCreateChannel dialog;
        dialog.Prepare(EditRequest(channel), Limits());
        QSpinBox* order = dialog.OrderEdit();
        EXPECT_EQ(order->text(), c.Shown);
        EXPECT_EQ(order->value(), c.Stored);
        // selectAll followed by keyClicks replaces the whole text; interpretText then commits it
        // to value(), as losing focus would.
        order->selectAll();
        QTest::keyClicks(order, c.Typed);
        order->interpretText();
        EXPECT_EQ(order->value(), c.Sent);
        ASSERT_TRUE(dialog.ApplyClicked());
        // An unchanged value sends nothing, as in the "x" case, where 700 stays.
        const Requests expected = c.Sent == c.Stored
                                      ? Requests{}
                                      : Requests{TChangeChannelOrderRequest{17, static_cast<std::uint16_t>(c.Sent)}};
        EXPECT_EQ(dialog.Requests(), expected);
    }
}

TEST(ChannelDialog, CodecListHoldsTheAllowedCodecsAndTheChannelsOwn) {
    TfrmCreateChannel dialog;
    // Reads back every item's codec id and checks that each item's text is that codec's name.
    auto ids = [&] {
        std::vector<int> out;
        for (int i = 0; i < dialog.CodecBox()->count(); ++i) {
            EXPECT_EQ(dialog.CodecBox()->itemText(i), CodecText(dialog.CodecBox()->itemData(i).toInt()));
            out.push_back(dialog.CodecBox()->itemData(i).toInt());
        }
        return out;
    };
    dialog.Prepare(CreateRequest(), Limits());
    // Limits() without an allowed set lists all 13 codecs in id order.
    EXPECT_EQ(ids(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    dialog.Prepare(CreateRequest(), Limits(100, {10, 2, 7}));
    // The allowed set {10, 2, 7} is listed in ascending order, and a new channel preselects the
    // first item, codec 2.
    EXPECT_EQ(ids(), (std::vector<int>{2, 7, 10}));
    EXPECT_EQ(dialog.CodecBox()->currentData().toInt(), 2);
    dialog.Prepare(EditRequest(), Limits(100, {10, 2, 7})); // the channel uses codec 3
    // The channel's own codec 3 is inserted in sorted place and selected, even though the server
    // does not allow it.
    EXPECT_EQ(ids(), (std::vector<int>{2, 3, 7, 10}));
    EXPECT_EQ(dialog.CodecBox()->currentData().toInt(), 3);
}

TEST(ChannelDialog, ACodecTheServerNoLongerAllowsIsShownAndRefusedOnOk) {
    TChannelDialogProbe probe;
    // Only codec 5 is allowed while the channel uses 3, so the box still shows 3.
    probe.Dialog.Prepare(EditRequest(), Limits(100, {5}));
    EXPECT_EQ(probe.Dialog.CodecBox()->currentText(), CodecText(3));
    // OK refuses the disallowed codec with one error box and sends no request.
    EXPECT_FALSE(probe.Dialog.ApplyClicked());
    EXPECT_EQ(probe.Errors, std::vector<QString>{QStringLiteral("选择的编码是服务器不支持的")});
    EXPECT_TRUE(probe.Dialog.Requests().empty());

    // After picking 5, the only change is the codec, sent as a flags-and-codec request carrying
    // the unchanged cfUnregistered.
    probe.Dialog.CodecBox()->setCurrentIndex(probe.Dialog.CodecBox()->findData(5));
    ASSERT_TRUE(probe.Dialog.ApplyClicked());
    EXPECT_EQ(probe.Dialog.Requests(), (Requests{TChangeChannelFlagsCodecRequest{17, cfUnregistered, 5}}));
}

TEST(ChannelDialog, WithNoCodecAllowedTheBoxIsBlankAndOkIsRefused) {
    TChannelDialogProbe probe;
    TChannelServerLimits none = Limits();
    // A test that admits no codec leaves the box empty with no current item.
    none.CodecAllowed = [](std::uint16_t) { return false; };
    probe.Dialog.Prepare(CreateRequest(), none);
    EXPECT_EQ(probe.Dialog.CodecBox()->count(), 0);
    EXPECT_EQ(probe.Dialog.CodecBox()->currentIndex(), -1);
    // The name is filled so that the missing codec is the only thing wrong.
    probe.Dialog.NameEdit()->setText(QStringLiteral("New"));
    EXPECT_FALSE(probe.Dialog.ApplyClicked());
    EXPECT_EQ(probe.Errors, std::vector<QString>{QStringLiteral("选择的编码是服务器不支持的")});
}

// ---------------------------------------------------------------------------------------------
// Channel dialog: the default box

TEST(ChannelDialog, TickingDefaultTicksRegisteredAndHidesTheMaximumUntilCleared) {
    TfrmCreateChannel dialog;
    dialog.Prepare(CreateRequest(), Limits());
    // Ticking default forces registered on and hides the maximum-users row.
    dialog.DefaultBox()->setChecked(true);
    EXPECT_TRUE(dialog.RegisteredBox()->isChecked());
    EXPECT_TRUE(dialog.MaxUsersEdit()->isHidden());
    EXPECT_TRUE(dialog.MaxUsersLabel()->isHidden());
    EXPECT_TRUE(dialog.DefaultBox()->isEnabled()); // only a channel that already is default keeps it

    // While default is ticked, clicking registered cannot untick it.
    dialog.RegisteredBox()->click();
    EXPECT_TRUE(dialog.RegisteredBox()->isChecked());

    dialog.DefaultBox()->setChecked(false);
    EXPECT_FALSE(dialog.MaxUsersEdit()->isHidden());
    EXPECT_FALSE(dialog.MaxUsersLabel()->isHidden());
    // Once default is cleared, registered toggles freely again.
    dialog.RegisteredBox()->click();
    EXPECT_FALSE(dialog.RegisteredBox()->isChecked());
}

TEST(ChannelDialog, ADefaultChannelStaysDefaultAndShowsNoMaximum) {
    TChannelRecord channel = Channel();
    // An existing default channel: the box is ticked and locked, the row hidden, and registered
    // ticked because cfUnregistered is absent.
    channel.ChannelFlags = cfDefault | cfHierarchical;
    TfrmCreateChannel dialog;
    dialog.Prepare(EditRequest(channel), Limits());
    EXPECT_TRUE(dialog.DefaultBox()->isChecked());
    EXPECT_FALSE(dialog.DefaultBox()->isEnabled());
    EXPECT_TRUE(dialog.MaxUsersEdit()->isHidden());
    EXPECT_TRUE(dialog.RegisteredBox()->isChecked());

    // The next showing of an ordinary channel starts over.
    dialog.Prepare(EditRequest(), Limits());
    EXPECT_TRUE(dialog.DefaultBox()->isEnabled());
    EXPECT_FALSE(dialog.MaxUsersEdit()->isHidden());
}

// ---------------------------------------------------------------------------------------------
// Channel dialog: validation

TEST(ChannelDialog, OkChecksDefaultPasswordThenCodecThenPasswordLengthAndStaysOpen) {
    struct Case {
        const char* Password;
        bool Default;
        bool CodecAllowed;
        const char* Error; // nullptr: accepted
    };
    // Checks run in a fixed order and stop at the first failure. Default with any password beats a
    // bad codec and even a long password. A bad codec beats an empty or short password, and under
    // six characters is too short. An empty password passes the default rule.
    const Case cases[] = {
        {"abc", true, false, "默认频道不允许设置密码"},
        {"abcdefgh", true, true, "默认频道不允许设置密码"},
        {"abc", false, false, "选择的编码是服务器不支持的"},
        {"", false, false, "选择的编码是服务器不支持的"},
        {"abcde", false, true, "密码太短 (最少6个字符)"},
        {"a", false, true, "密码太短 (最少6个字符)"},
        {"abcdef", false, true, nullptr},
        {"", true, true, nullptr},
    };
    for (const Case& c : cases) {
        TChannelDialogProbe probe;
        // Allows only codec 0 or only codec 5. In the second case the next line clears the current
        // index, so no codec is chosen.
        probe.Dialog.Prepare(CreateRequest(), Limits(100, {c.CodecAllowed ? std::uint16_t{0} : std::uint16_t{5}}));
        if (!c.CodecAllowed) probe.Dialog.CodecBox()->setCurrentIndex(-1);
        probe.Dialog.NameEdit()->setText(QStringLiteral("New"));
        probe.Dialog.PasswordEdit()->setText(QString::fromUtf8(c.Password));
        probe.Dialog.DefaultBox()->setChecked(c.Default);
        // ApplyClicked runs OK's checks directly and reports whether the dialog accepted.
        const bool accepted = probe.Dialog.ApplyClicked();
        EXPECT_EQ(accepted, c.Error == nullptr) << c.Password << ' ' << c.Default << ' ' << c.CodecAllowed;
        // A refused OK leaves result() at Rejected, as for a dialog never accepted, while a
        // passing one sets Accepted.
        EXPECT_EQ(probe.Dialog.result(), accepted ? QDialog::Accepted : QDialog::Rejected);
        if (c.Error != nullptr) {
            EXPECT_EQ(probe.Errors, std::vector<QString>{QString::fromUtf8(c.Error)});
            EXPECT_TRUE(probe.Dialog.Requests().empty());
        } else {
            EXPECT_TRUE(probe.Errors.empty());
            // Every accepted create produces exactly one create request.
            EXPECT_EQ(probe.Dialog.Requests().size(), 1u);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Channel dialog: what OK sends

TEST(ChannelDialog, CreatingSendsEverythingWithSortOrder3200) {
    TChannelDialogProbe probe;
    // The server maximum of 50 is overridden by the 12 set below.
    probe.Dialog.Prepare(CreateRequest(), Limits(50));
    probe.Dialog.NameEdit()->setText(QStringLiteral("新频道"));
    probe.Dialog.TopicEdit()->setText(QStringLiteral("Topic"));
    probe.Dialog.DescriptionEdit()->setPlainText(QStringLiteral("Line 1\nLine 2"));
    probe.Dialog.PasswordEdit()->setText(QStringLiteral("secret1"));
    probe.Dialog.ModeratedBox()->setChecked(true);
    probe.Dialog.SubChannelBox()->setChecked(true);
    probe.Dialog.RegisteredBox()->setChecked(true);
    probe.Dialog.CodecBox()->setCurrentIndex(probe.Dialog.CodecBox()->findData(10));
    probe.Dialog.MaxUsersEdit()->setValue(12);
    ASSERT_TRUE(probe.Dialog.ApplyClicked());
    // Ticking registered drops cfUnregistered, sub-channel gives cfHierarchical, and a non-empty
    // password adds cfPassword. The sort order of a new channel is 3200, and a top-level parent is
    // -1.
    EXPECT_EQ(probe.Dialog.Requests(),
              (Requests{TCreateChannelRequest{.ChannelFlags = cfModerated | cfHierarchical | cfPassword,
                                              .Codec = 10,
                                              .Name = "新频道",
                                              .Topic = "Topic",
                                              .Description = "Line 1\nLine 2",
                                              .Password = "secret1",
                                              .ParentId = -1,
                                              .Order = 3200,
                                              .MaxUsers = 12}}));
}

TEST(ChannelDialog, CreatingASubchannelSendsTheParentAndTheDefaultChannelLosesUnregistered) {
    TChannelDialogProbe probe;
    // The subchannel's flag boxes are disabled and unticked, so its flags are just cfUnregistered;
    // MaxUsers 8 comes from the server limit.
    probe.Dialog.Prepare(SubRequest(42, "Games"), Limits(8));
    probe.Dialog.NameEdit()->setText(QStringLiteral("Chess"));
    ASSERT_TRUE(probe.Dialog.ApplyClicked());
    EXPECT_EQ(probe.Dialog.Requests(), (Requests{TCreateChannelRequest{.ChannelFlags = cfUnregistered,
                                                                       .Codec = 0,
                                                                       .Name = "Chess",
                                                                       .ParentId = 42,
                                                                       .Order = 3200,
                                                                       .MaxUsers = 8}}));

    probe.Dialog.Prepare(CreateRequest(), Limits(8));
    probe.Dialog.NameEdit()->setText(QStringLiteral("Hall"));
    // Default forces registered, so the flags are cfDefault alone.
    probe.Dialog.DefaultBox()->setChecked(true);
    ASSERT_TRUE(probe.Dialog.ApplyClicked());
    ASSERT_EQ(probe.Dialog.Requests().size(), 1u);
    // std::get throws if the request is not a create request, which fails the test.
    const auto& create = std::get<TCreateChannelRequest>(probe.Dialog.Requests()[0]);
    EXPECT_EQ(create.ChannelFlags, cfDefault);
    EXPECT_EQ(create.ParentId, -1);
}

TEST(ChannelDialog, EditingSendsOnlyTheChangesInOrder) {
    struct Case {
        const char* Name;
        std::function<void(TfrmCreateChannel&)> Change;
        Requests Expected;
    };
    // Each case edits Channel() once; the expected list shows which change requests OK emits and
    // in what order.
    const Case cases[] = {
        {"nothing", [](TfrmCreateChannel&) {}, {}},
        {"topic", [](TfrmCreateChannel& d) { d.TopicEdit()->setText("New topic"); },
         {TChangeChannelTopicRequest{17, "New topic"}}},
        {"password added", [](TfrmCreateChannel& d) { d.PasswordEdit()->setText("secret1"); },
         {TChangeChannelPasswordRequest{17, "secret1"}}},
        {"codec", [](TfrmCreateChannel& d) { d.CodecBox()->setCurrentIndex(d.CodecBox()->findData(7)); },
         {TChangeChannelFlagsCodecRequest{17, cfUnregistered, 7}}},
        {"registered", [](TfrmCreateChannel& d) { d.RegisteredBox()->setChecked(true); },
         {TChangeChannelFlagsCodecRequest{17, 0, 3}}},
        {"everything",
         [](TfrmCreateChannel& d) {
             // Fields are changed in a different order than the expected list, showing that the
             // dialog fixes the order. It sends password, flags and codec, name, topic,
             // description, max users, then sort order. Setting a password also adds cfPassword to
             // the flags request.
             d.OrderEdit()->setValue(600);
             d.MaxUsersEdit()->setValue(21);
             d.DescriptionEdit()->setPlainText("Short");
             d.TopicEdit()->setText("T");
             d.NameEdit()->setText("Talk 2");
             d.ModeratedBox()->setChecked(true);
             d.PasswordEdit()->setText("secret12");
         },
         {TChangeChannelPasswordRequest{17, "secret12"},
          TChangeChannelFlagsCodecRequest{17, cfUnregistered | cfModerated | cfPassword, 3},
          TChangeChannelNameRequest{17, "Talk 2"}, TChangeChannelTopicRequest{17, "T"},
          TChangeChannelDescriptionRequest{17, "Short"}, TChangeChannelMaxUsersRequest{17, 21},
          TChangeChannelOrderRequest{17, 600}}},
    };
    for (const Case& c : cases) {
        TChannelDialogProbe probe;
        // A fresh probe per case, so no requests or errors carry over.
        probe.Dialog.Prepare(EditRequest(), Limits());
        c.Change(probe.Dialog);
        ASSERT_TRUE(probe.Dialog.ApplyClicked()) << c.Name;
        EXPECT_EQ(probe.Dialog.Requests(), c.Expected) << c.Name;
    }
}

TEST(ChannelDialog, AnUntouchedPasswordPlaceholderSendsNothingAndKeepsThePasswordFlag) {
    TChannelRecord channel = Channel();
    // A passworded channel: the edit shows five masked characters instead of the real password.
    channel.ChannelFlags = cfPassword;
    TChannelDialogProbe probe;
    probe.Dialog.Prepare(EditRequest(channel), Limits());
    EXPECT_TRUE(probe.Dialog.PasswordPlaceholderShown());
    // Five characters, which would fail the six-character rule if they had been typed.
    EXPECT_EQ(probe.Dialog.PasswordEdit()->text().size(), 5);
    EXPECT_EQ(probe.Dialog.PasswordEdit()->echoMode(), QLineEdit::Password);
    // Keys that only move on or close leave it in place.
    QTest::keyClick(probe.Dialog.PasswordEdit(), Qt::Key_Tab);
    QTest::keyClick(probe.Dialog.PasswordEdit(), Qt::Key_Left);
    EXPECT_TRUE(probe.Dialog.PasswordPlaceholderShown());

    // Changing another flag sends one flags request that still carries cfPassword, and no password
    // request.
    probe.Dialog.ModeratedBox()->setChecked(true);
    ASSERT_TRUE(probe.Dialog.ApplyClicked());
    EXPECT_TRUE(probe.Errors.empty()); // five stand-in characters are no short password
    EXPECT_EQ(probe.Dialog.Requests(), (Requests{TChangeChannelFlagsCodecRequest{17, cfModerated | cfPassword, 3}}));
}

TEST(ChannelDialog, EnterInThePlaceholderConfirmsWithoutTouchingThePassword) {
    TChannelRecord channel = Channel();
    channel.ChannelFlags = cfPassword;
    TChannelDialogProbe probe;
    // Runs inside Execute's modal loop, so Return reaches the dialog as a real key press.
    WhenShown([&] {
        probe.Dialog.PasswordEdit()->setFocus();
        QTest::keyClick(probe.Dialog.PasswordEdit(), Qt::Key_Return);
    });
    // Return accepts with no changes: an empty request list rather than nullopt, with the
    // placeholder still in place.
    const auto requests = probe.Dialog.Execute(EditRequest(channel), Limits());
    ASSERT_TRUE(requests);
    EXPECT_TRUE(requests->empty());
    EXPECT_TRUE(probe.Dialog.PasswordPlaceholderShown());
}

TEST(ChannelDialog, TypingIntoThePlaceholderReplacesItWithTheNewPassword) {
    TChannelRecord channel = Channel();
    channel.ChannelFlags = cfPassword;
    TChannelDialogProbe probe;
    probe.Dialog.Prepare(EditRequest(channel), Limits());
    // The first typed key removes the placeholder, so the field holds exactly what was typed.
    QTest::keyClicks(probe.Dialog.PasswordEdit(), QStringLiteral("newpass"));
    EXPECT_FALSE(probe.Dialog.PasswordPlaceholderShown());
    EXPECT_EQ(probe.Dialog.PasswordEdit()->text(), QStringLiteral("newpass"));
    ASSERT_TRUE(probe.Dialog.ApplyClicked());
    EXPECT_EQ(probe.Dialog.Requests(), (Requests{TChangeChannelPasswordRequest{17, "newpass"}}));
}

TEST(ChannelDialog, ClearingThePlaceholderRemovesThePassword) {
    TChannelRecord channel = Channel();
    // A single Backspace clears the whole placeholder, not one character, leaving an empty
    // password.
    channel.ChannelFlags = cfPassword | cfUnregistered;
    TChannelDialogProbe probe;
    probe.Dialog.Prepare(EditRequest(channel), Limits());
    QTest::keyClick(probe.Dialog.PasswordEdit(), Qt::Key_Backspace);
    EXPECT_EQ(probe.Dialog.PasswordEdit()->text(), QString());
    ASSERT_TRUE(probe.Dialog.ApplyClicked());
    // Clearing sends a flags request without cfPassword rather than a password request.
    EXPECT_EQ(probe.Dialog.Requests(), (Requests{TChangeChannelFlagsCodecRequest{17, cfUnregistered, 3}}));
}

TEST(ChannelDialog, APasswordPastedWithoutAKeyStillReplacesThePlaceholder) {
    TChannelRecord channel = Channel();
    channel.ChannelFlags = cfPassword;
    TChannelDialogProbe probe;
    probe.Dialog.Prepare(EditRequest(channel), Limits());
    QApplication::clipboard()->setText(QStringLiteral("pasted99"));
    // Moves the cursor to the end without selecting, so the paste would append. The field still
    // holds only the pasted text, so the placeholder was dropped without any key press.
    probe.Dialog.PasswordEdit()->end(false);
    probe.Dialog.PasswordEdit()->paste(); // as the context menu does
    EXPECT_FALSE(probe.Dialog.PasswordPlaceholderShown());
    EXPECT_EQ(probe.Dialog.PasswordEdit()->text(), QStringLiteral("pasted99"));
    ASSERT_TRUE(probe.Dialog.ApplyClicked());
    EXPECT_EQ(probe.Dialog.Requests(), (Requests{TChangeChannelPasswordRequest{17, "pasted99"}}));
}

TEST(ChannelDialog, AFiveCharacterPasswordIsRefused) {
    TChannelDialogProbe probe;
    probe.Dialog.Prepare(EditRequest(), Limits());
    // Editing checks the length too: 12345 is one character short of six.
    probe.Dialog.PasswordEdit()->setText(QStringLiteral("12345"));
    EXPECT_FALSE(probe.Dialog.ApplyClicked());
    EXPECT_EQ(probe.Errors, std::vector<QString>{QStringLiteral("密码太短 (最少6个字符)")});
}

TEST(ChannelDialog, TextsAreLimited) {
    TfrmCreateChannel dialog;
    dialog.Prepare(CreateRequest(), Limits());
    // Each text is longer than its limit, and setText cuts it to 29, 255 and 4095 characters.
    dialog.NameEdit()->setText(QString(40, u'n'));
    dialog.TopicEdit()->setText(QString(300, u't'));
    dialog.DescriptionEdit()->setPlainText(QString(5000, u'd'));
    EXPECT_EQ(dialog.NameEdit()->text().size(), 29);
    EXPECT_EQ(dialog.TopicEdit()->text().size(), 255);
    EXPECT_EQ(dialog.DescriptionEdit()->toPlainText().size(), 4095);
    // The spin box ceilings that clamp large server and stored values.
    EXPECT_EQ(dialog.MaxUsersEdit()->maximum(), 32000);
    EXPECT_EQ(dialog.OrderEdit()->maximum(), 64000);
}

TEST(ChannelDialog, ExecuteRunsModallyAndCancelSendsNothing) {
    int centred = 0;
    // The constructor's callback receives the dialog before it becomes visible; counting it checks
    // that it fires once for this Execute.
    TfrmCreateChannel dialog([&](QWidget* w) { centred += w != nullptr && !w->isVisible(); });
    WhenShown([&] { dialog.CancelButton()->click(); });
    // Cancel makes Execute return nullopt rather than an empty list.
    EXPECT_EQ(dialog.Execute(CreateRequest(), Limits()), std::nullopt);
    EXPECT_EQ(centred, 1);

    WhenShown([&] {
        dialog.NameEdit()->setText(QStringLiteral("Room"));
        dialog.OkButton()->click();
    });
    // The second Execute on the same dialog starts from a fresh Prepare, so only the name typed
    // now is sent.
    const auto requests = dialog.Execute(CreateRequest(), Limits(10));
    ASSERT_TRUE(requests);
    ASSERT_EQ(requests->size(), 1u);
    EXPECT_EQ(std::get<TCreateChannelRequest>((*requests)[0]).Name, "Room");
}

TEST(PlayerDialogs, ActivationChangesReachTheAlwaysOnTopHook) {
    TfrmCreateChannel channel;
    TfrmRegisterPlayer registration;
    TfrmSendMessage message;
    std::vector<QWidget*> seen;
    auto hook = [&](QWidget* w) { seen.push_back(w); };
    channel.SetActivationHook(hook);
    registration.SetActivationHook(hook);
    message.SetActivationHook(hook);
    // Each dialog gets one activation change, which must reach the hook, and one enabled change,
    // which must not.
    for (QWidget* dialog : std::initializer_list<QWidget*>{&channel, &registration, &message}) {
        QEvent change(QEvent::ActivationChange);
        QApplication::sendEvent(dialog, &change);
        QEvent other(QEvent::EnabledChange);
        QApplication::sendEvent(dialog, &other);
    }
    // One entry per dialog in sending order, so the unrelated event was filtered out.
    EXPECT_EQ(seen, (std::vector<QWidget*>{&channel, &registration, &message}));
}

// ---------------------------------------------------------------------------------------------
// Channel dialog against the server stand-in

class ChannelDialogServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A null connection fails the assertion, and gtest then skips the test body.
        FAdmin = FServer.Connect("boss", "Lobby", nullptr, "admin");
        ASSERT_TRUE(FAdmin);
        // From here on the records tell only what the dialog caused.
        FAdmin->Recorder.Clear();
    }
    // Dereferences without a check, relying on the assertion in SetUp.
    TClient& Client() { return *FAdmin->Client; }
    testing::TCallbackRecorder& Recorder() { return FAdmin->Recorder; }
    // Fills the dialog through `fill` while it is shown and presses OK.
    bool Run(TfrmCreateChannel& dialog, const TChannelDialogRequest& request,
             std::function<void(TfrmCreateChannel&)> fill) {
        // fill is copied into the lambda, while dialog is captured by reference. The step runs
        // inside Execute's modal loop before Run returns, so the reference stays valid.
        WhenShown([&dialog, fill] {
            fill(dialog);
            dialog.OkButton()->click();
        });
        // The overload given the client returns a bool, which Run hands back.
        return dialog.Execute(request, Client());
    }
    // Looks the channel up by name and then by id. Failures are non-fatal, so a missing channel
    // yields a default record and the later comparisons fail.
    TChannelRecord Read(const std::string& name) {
        std::uint32_t id = 0;
        TChannelRecord record;
        EXPECT_TRUE(Client().FindChannelByName(name, id)) << name;
        EXPECT_TRUE(Client().GetChannel(id, record)) << name;
        return record;
    }

    testing::TVoiceServerFixture FServer;
    std::unique_ptr<testing::TVoiceClient> FAdmin;
};

TEST_F(ChannelDialogServerTest, CreatesATopLevelChannelAndASubchannelWithSortOrder3200) {
    TfrmCreateChannel dialog;
    // Permissions are taken from the client for parent -1, matching the top-level create request.
    ASSERT_TRUE(Run(dialog, CreateRequest(Client().ChannelPermissions(-1, true)), [](TfrmCreateChannel& d) {
        EXPECT_EQ(d.MaxUsersEdit()->value(), 32); // the server's maximum players
        d.NameEdit()->setText(QStringLiteral("Workshop"));
        d.TopicEdit()->setText(QStringLiteral("Tools"));
        d.SubChannelBox()->setChecked(true);
        d.CodecBox()->setCurrentIndex(d.CodecBox()->findData(10));
    }));
    // Waits up to 5000 for the server to report the new channel before reading it back.
    ASSERT_TRUE(Recorder().WaitFor(cb_NewChannel, 5000));
    const TChannelRecord workshop = Read("Workshop");
    EXPECT_EQ(workshop.Order, 3200);
    EXPECT_EQ(workshop.ParentId, -1);
    EXPECT_EQ(workshop.Topic, "Tools");
    EXPECT_EQ(workshop.Codec, 10);
    EXPECT_EQ(workshop.MaxUsers, 32);
    // Registered was left unticked, so the server stores cfUnregistered next to the ticked
    // sub-channel flag.
    EXPECT_EQ(workshop.ChannelFlags, cfUnregistered | cfHierarchical);

    ASSERT_TRUE(Run(dialog, SubRequest(static_cast<std::int32_t>(workshop.ChannelId), workshop.Name),
                    [](TfrmCreateChannel& d) { d.NameEdit()->setText(QStringLiteral("Bench")); }));
    // The count 2 includes the report already recorded for Workshop, so this waits for Bench.
    ASSERT_TRUE(Recorder().WaitFor(cb_NewChannel, 5000, 2));
    const TChannelRecord bench = Read("Bench");
    EXPECT_EQ(bench.ParentId, static_cast<std::int32_t>(workshop.ChannelId));
    EXPECT_EQ(bench.Order, 3200);
}

TEST_F(ChannelDialogServerTest, EditingAPasswordChannelKeepsThePasswordAndChangesWhatWasChanged) {
    // The fixture's "Private" channel must already carry a password for this test to check
    // anything.
    const TChannelRecord before = Read("Private");
    ASSERT_TRUE(before.ChannelFlags & cfPassword);
    TfrmCreateChannel dialog;
    const TPermissionSet may = Client().ChannelPermissions(static_cast<std::int32_t>(before.ChannelId), true);
    ASSERT_TRUE(Run(dialog, EditRequest(before, may), [](TfrmCreateChannel& d) {
        EXPECT_TRUE(d.PasswordPlaceholderShown());
        d.TopicEdit()->setText(QStringLiteral("Members only"));
        d.MaxUsersEdit()->setValue(7);
    }));
    // Two changes, topic and max users, give two change reports.
    ASSERT_TRUE(Recorder().WaitFor(cb_ChannelChanged, 5000, 2));
    const TChannelRecord after = Read("Private");
    EXPECT_EQ(after.Topic, "Members only");
    EXPECT_EQ(after.MaxUsers, 7);
    // Unchanged flags show that the untouched placeholder kept cfPassword.
    EXPECT_EQ(after.ChannelFlags, before.ChannelFlags);
    EXPECT_EQ(after.Name, before.Name);
    EXPECT_EQ(after.Description, before.Description);
    EXPECT_EQ(after.Order, before.Order);
    // No password change reached the server.
    EXPECT_EQ(Recorder().Count(cb_ChannelPasswordChanged), 0u);
    EXPECT_EQ(Recorder().Count(cb_CommandReply), 0u); // nothing refused
}

// ---------------------------------------------------------------------------------------------
// Register dialog

struct TRegisterProbe {
    // Collects error texts the same way as the channel probe.
    TRegisterProbe() {
        Dialog.SetErrorBox([this](const QString& text) { Errors.push_back(text); });
    }
    // Fills the three text fields without touching the admin box.
    void Fill(const QString& name, const QString& password, const QString& confirm) {
        Dialog.NameEdit()->setText(name);
        Dialog.PasswordEdit()->setText(password);
        Dialog.ConfirmEdit()->setText(confirm);
    }
    TfrmRegisterPlayer Dialog;
    std::vector<QString> Errors;
};

TEST(RegisterDialog, ShowsItsCaptionsAndOffersServerAdminOnlyInAdminMode) {
    TRegisterProbe probe;
    TfrmRegisterPlayer& d = probe.Dialog;
    // The constructor already sets the captions and masked echo, before any Prepare.
    EXPECT_EQ(d.windowTitle(), QStringLiteral(" 在服务器注册 "));
    EXPECT_EQ(d.RegisterButton()->text(), QStringLiteral("注   册"));
    EXPECT_EQ(d.CancelButton()->text(), QStringLiteral("取   消"));
    EXPECT_EQ(d.ServerAdminBox()->text(), QStringLiteral("服务器管理员"));
    EXPECT_EQ(d.PasswordEdit()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(d.ConfirmEdit()->echoMode(), QLineEdit::Password);

    // Admin mode enables the server-admin box.
    d.Prepare(true);
    EXPECT_TRUE(d.ServerAdminBox()->isEnabled());
    probe.Fill("bob", "secret1", "secret1");
    d.ServerAdminBox()->setChecked(true);
    // Preparing again clears every field, unticks and disables the admin box, and focuses the
    // name.
    d.Prepare(false);
    EXPECT_FALSE(d.ServerAdminBox()->isEnabled());
    EXPECT_FALSE(d.ServerAdminBox()->isChecked());
    EXPECT_EQ(d.NameEdit()->text(), QString());
    EXPECT_EQ(d.PasswordEdit()->text(), QString());
    EXPECT_EQ(d.ConfirmEdit()->text(), QString());
    EXPECT_EQ(d.focusWidget(), d.NameEdit());
}

TEST(RegisterDialog, ChecksRunInOrderAndTheFirstFaultKeepsTheDialogOpen) {
    struct Case {
        const char* Name;
        const char* Password;
        const char* Confirm;
        const char* Error; // nullptr: accepted
    };
    // Checks run in this order and stop at the first failure: empty name, password equal to the
    // name, password and confirmation differing, empty password, fewer than six characters. So
    // "abc" against "abcd" reports the mismatch, not the length.
    const Case cases[] = {
        {"", "", "", "用户名为空"},
        {"", "abcdefg", "xyz", "用户名为空"},
        {"bob", "bob", "other", "密码与用户名相符."},
        {"bob", "secret1", "secret2", "两次密码不同，请重新输入"},
        {"bob", "abc", "abcd", "两次密码不同，请重新输入"},
        {"bob", "", "", "密码为空"},
        {"bob", "abcde", "abcde", "密码太短 (最少6个字符)"},
        {"bob", "abcdef", "abcdef", nullptr},
    };
    for (const Case& c : cases) {
        TRegisterProbe probe;
        probe.Dialog.Prepare(false);
        probe.Fill(QString::fromUtf8(c.Name), QString::fromUtf8(c.Password), QString::fromUtf8(c.Confirm));
        // RegisterClicked runs the checks without an event loop and tells whether the dialog
        // accepted.
        const bool accepted = probe.Dialog.RegisterClicked();
        EXPECT_EQ(accepted, c.Error == nullptr) << c.Name << '/' << c.Password << '/' << c.Confirm;
        if (c.Error != nullptr)
            EXPECT_EQ(probe.Errors, std::vector<QString>{QString::fromUtf8(c.Error)});
        else
            EXPECT_TRUE(probe.Errors.empty());
    }
}

TEST(RegisterDialog, ExecuteHandsBackTheEntriesCutTo29BytesOfTheCodePage) {
    TRegisterProbe probe;
    const QString longName = QString(35, u'n');
    // One non-ASCII character followed by 39 ASCII letters, 40 characters in all.
    const QString longPassword = QStringLiteral("密") + QString(39, u'p');
    WhenShown([&] {
        probe.Fill(longName, longPassword, longPassword);
        probe.Dialog.ServerAdminBox()->setChecked(true);
        probe.Dialog.RegisterButton()->click();
    });
    // Execute hands back both entries as code-page bytes cut at 29, so the 35 n of the name become
    // 29.
    const std::optional<TRegistrationInput> input = probe.Dialog.Execute(true);
    ASSERT_TRUE(input);
    EXPECT_EQ(input->LoginName, std::string(29, 'n'));
    EXPECT_EQ(input->Password, "密" + std::string(27, 'p')); // 密 takes two of the 29 bytes in GBK
    EXPECT_TRUE(input->ServerAdmin);

    WhenShown([&] {
        probe.Fill("carol", "abcdefg", "abcdefg");
        probe.Dialog.CancelButton()->click();
    });
    EXPECT_EQ(probe.Dialog.Execute(false), std::nullopt);
}

TEST(RegisterDialog, AFaultyEntryLeavesTheDialogOpenUntilItIsCorrected) {
    TRegisterProbe probe;
    WhenShown([&] {
        // "short" has five characters, so the first click shows one error and the dialog stays
        // visible; the second click, with seven characters, accepts.
        probe.Fill("dave", "short", "short");
        probe.Dialog.RegisterButton()->click();
        EXPECT_TRUE(probe.Dialog.isVisible());
        probe.Fill("dave", "longer1", "longer1");
        probe.Dialog.RegisterButton()->click();
    });
    const std::optional<TRegistrationInput> input = probe.Dialog.Execute(false);
    ASSERT_TRUE(input);
    // Only the first attempt's error was collected.
    EXPECT_EQ(probe.Errors, std::vector<QString>{QStringLiteral("密码太短 (最少6个字符)")});
    EXPECT_EQ(input->LoginName, "dave");
    EXPECT_EQ(input->Password, "longer1");
    EXPECT_FALSE(input->ServerAdmin);
}

// ---------------------------------------------------------------------------------------------
// Send-message dialog

TEST(SendMessageDialog, StartsEmptyInBlackAddressedToTheRecipient) {
    TfrmSendMessage dialog;
    // A first showing is dirtied, so the second Prepare must reset both the text and the colour.
    dialog.Prepare(QStringLiteral("所有频道"));
    dialog.TextEdit()->setPlainText(QStringLiteral("left over"));
    dialog.ColorBox()->setCurrentIndex(5);
    dialog.Prepare(QStringLiteral("小明"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("发送文本信息给: 小明"));
    EXPECT_EQ(dialog.TextEdit()->toPlainText(), QString());
    EXPECT_EQ(dialog.ColorBox()->currentIndex(), 0);
    // Index 0 is Black, with colour value 0.
    EXPECT_EQ(dialog.Input().Color, 0u);
    EXPECT_EQ(dialog.focusWidget(), dialog.TextEdit());
    EXPECT_EQ(dialog.OkButton()->text(), QStringLiteral("确 定"));
    EXPECT_EQ(dialog.CancelButton()->text(), QStringLiteral("取 消"));
}

TEST(SendMessageDialog, OffersTheStandardNamedColoursAsTheWireCarriesThem) {
    TfrmSendMessage dialog;
    // Sixteen named colours are offered.
    ASSERT_EQ(dialog.ColorBox()->count(), 16);
    struct Case {
        const char* Name;
        std::uint32_t Color;
    };
    // Colours are packed with red in the low byte and blue in the high byte: Red is 0x0000FF, Blue
    // 0xFF0000 and Maroon 0x000080.
    const Case cases[] = {{"Black", 0x000000}, {"Maroon", 0x000080}, {"Red", 0x0000FF},
                          {"Lime", 0x00FF00}, {"Blue", 0xFF0000},   {"White", 0xFFFFFF}};
    for (const Case& c : cases) {
        const int index = dialog.ColorBox()->findText(QString::fromLatin1(c.Name));
        ASSERT_GE(index, 0) << c.Name;
        dialog.ColorBox()->setCurrentIndex(index);
        EXPECT_EQ(dialog.Input().Color, c.Color) << c.Name;
    }
    EXPECT_EQ(dialog.ColorBox()->itemText(0), QStringLiteral("Black"));
}

TEST(SendMessageDialog, TheTextHoldsAtMost1024Characters) {
    TfrmSendMessage dialog;
    dialog.Prepare(QStringLiteral("x"));
    // Text set in code is cut to 1024 characters, and typing at the limit adds nothing.
    dialog.TextEdit()->setPlainText(QString(1100, u'm'));
    EXPECT_EQ(dialog.TextEdit()->toPlainText().size(), 1024);
    QTest::keyClicks(dialog.TextEdit(), QStringLiteral("more"));
    EXPECT_EQ(dialog.TextEdit()->toPlainText().size(), 1024);
}

TEST(SendMessageDialog, TrailingEmptyLinesAreRemoved) {
    struct Case {
        const char* Typed;
        const char* Sent;
    };
    // Line breaks become \r\n, and trailing empty lines plus the final break are removed. A line
    // holding only a space counts as text, so "\n\nlate\n \n" keeps " ". Leading empty lines stay,
    // and "\n\n" becomes empty. Existing \r\n pairs are kept, not doubled.
    const Case cases[] = {
        {"hello\n\n\n", "hello"},
        {"hello", "hello"},
        {"one\n\ntwo\n", "one\r\n\r\ntwo"},
        {"\n\nlate\n \n", "\r\n\r\nlate\r\n "},
        {"\n\n", ""},
        {"a\r\nb\r\n\r\n", "a\r\nb"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MessageTextToSend(QString::fromUtf8(c.Typed)).toStdString(), c.Sent) << c.Typed;

    TfrmSendMessage dialog;
    dialog.Prepare(QStringLiteral("x"));
    dialog.TextEdit()->setPlainText(QStringLiteral("你好\n\n"));
    // Input applies the same trimming to the edit's text.
    EXPECT_EQ(dialog.Input().Text, "你好");
}

TEST(SendMessageDialog, CtrlEnterInTheTextTheColourBoxOrTheDialogSends) {
    TfrmSendMessage dialog;
    struct Case {
        const char* Where;
        std::function<QWidget*()> Target;
    };
    const Case cases[] = {
        {"text", [&] { return dialog.TextEdit(); }},
        {"colour box", [&] { return dialog.ColorBox(); }},
        {"dialog", [&] { return &dialog; }},
    };
    for (const Case& c : cases) {
        // Plain Return inside the text adds a line and keeps the dialog open; Ctrl+Return sent to
        // the text, the colour box or the dialog itself accepts.
        WhenShown([&] {
            QTest::keyClicks(dialog.TextEdit(), QStringLiteral("hi"));
            QTest::keyClick(dialog.TextEdit(), Qt::Key_Return); // a new line, nothing sent
            EXPECT_TRUE(dialog.isVisible());
            dialog.ColorBox()->setCurrentIndex(dialog.ColorBox()->findText(QStringLiteral("Red")));
            QTest::keyClick(c.Target(), Qt::Key_Return, Qt::ControlModifier);
        });
        const std::optional<TTextMessageInput> input = dialog.Execute(QStringLiteral("x"));
        ASSERT_TRUE(input) << c.Where;
        // The newline from plain Return is trailing and so trimmed, leaving "hi".
        EXPECT_EQ(input->Text, "hi") << c.Where;
        // Red as the wire packs it.
        EXPECT_EQ(input->Color, 0x0000FFu) << c.Where;
    }
}

TEST(SendMessageDialog, CancelHandsBackNothing) {
    TfrmSendMessage dialog;
    WhenShown([&] {
        QTest::keyClicks(dialog.TextEdit(), QStringLiteral("unsent"));
        dialog.CancelButton()->click();
    });
    // Typed text is discarded on Cancel, and Execute returns nullopt.
    EXPECT_EQ(dialog.Execute(QStringLiteral("x")), std::nullopt);
}

} // namespace
} // namespace qb
