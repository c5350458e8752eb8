/*
 * Checks the action controller: it builds one distinct, labelled QAction for each TActionId below
 * Count, with only the ids from Away to WantVoice checkable and a fresh window's enable states.
 * Apply sets what a TActionStates entry asks for, and entries left at their defaults change
 * nothing. Each controller is parented to a QObject on the stack, which deletes it when the test
 * ends.
 */
#include "ui/ActionController.h"

#include <QAction>
#include <QObject>
#include <gtest/gtest.h>
#include <set>

namespace qb {
namespace {

using A = TActionId;

TEST(ActionController, makes_every_action_once_with_checks_for_the_own_flags) {
    QObject owner;
    auto* controller = new TActionController(&owner);
    std::set<QAction*> seen;
    for (int i = 0; i < static_cast<int>(A::Count); ++i) {
        const auto id = static_cast<A>(i);
        QAction* action = controller->Action(id);
        ASSERT_NE(action, nullptr) << i;
        EXPECT_TRUE(seen.insert(action).second) << i;
        // The ids from Away to WantVoice, both included, are checkable; every other action is a
        // plain command.
        EXPECT_EQ(action->isCheckable(), id >= A::Away && id <= A::WantVoice) << i;
        EXPECT_FALSE(action->text().isEmpty()) << i;
    }
    EXPECT_EQ(controller->Action(A::Connect)->text(), QStringLiteral("常用连接(&N)"));
    EXPECT_EQ(controller->Action(A::About)->text(), QStringLiteral("关于(&A)"));
    // A fresh window cannot disconnect or stop a recording.
    EXPECT_FALSE(controller->Action(A::Disconnect)->isEnabled());
    EXPECT_FALSE(controller->Action(A::StopRecording)->isEnabled());
    EXPECT_TRUE(controller->Action(A::Connect)->isEnabled());
}

TEST(ActionController, applies_what_the_states_say_and_leaves_the_rest) {
    QObject owner;
    auto* controller = new TActionController(&owner);
    // These are set before Apply: the PlayerBan entry turns that action back on, while NoWhisper,
    // which no entry touches, keeps its check.
    controller->Action(A::PlayerBan)->setEnabled(false);
    controller->Action(A::NoWhisper)->setChecked(true);
    TActionStates states{};
    states[static_cast<std::size_t>(A::PlayerKick)].Enabled = false;
    states[static_cast<std::size_t>(A::Away)].Checked = true;
    states[static_cast<std::size_t>(A::PlayerBan)].Enabled = true;
    controller->Apply(states);
    EXPECT_FALSE(controller->Action(A::PlayerKick)->isEnabled());
    EXPECT_TRUE(controller->Action(A::PlayerBan)->isEnabled());
    EXPECT_TRUE(controller->Action(A::Away)->isChecked());
    EXPECT_TRUE(controller->Action(A::Away)->isEnabled());
    EXPECT_TRUE(controller->Action(A::NoWhisper)->isChecked());
    EXPECT_TRUE(controller->Action(A::PlayerKickReason)->isEnabled());
}

} // namespace
} // namespace qb
