// The bound actions as the desktop portal's shortcuts, the keys their activations report, and the choice of
// the interceptor.

#include "input/PortalShortcuts.h"

#include "tests/input/KeyPressFakes.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

using testing::TEngineHarness;

// Keeps only the ids, in order, for comparing whole lists where keys and descriptions don't
// matter.
std::vector<std::string> Ids(const std::vector<TPortalShortcut>& shortcuts) {
    std::vector<std::string> ids;
    for (const auto& s : shortcuts)
        ids.push_back(s.Id);
    return ids;
}

// The engine holds push-to-talk on mouse button 3 and four combos: 0 next channel, 1 and 3 switch
// server with the same "Home" parameter, and 2 the headset's game-voice combo. The list is
// therefore push-to-talk, then combos 0, 1 and 3, with 2 left out.
TEST(PortalShortcuts, push_to_talk_first_then_each_combo_of_keys_and_buttons_by_its_action) {
    TEngineHarness h;
    h.Engine.AssignInterceptor(InterceptorEvdev);
    h.Engine.AssignPushToTalkKey(itMouse, 3);
    // An empty parameter string; keys 63 and 64 come back as keyboard keys in the order given.
    h.Bind(kaNextChannel, "", 63, 64);
    h.Bind(kaSwitchServer, "Home", 65);
    auto headset = std::make_unique<TKeyCombo>();
    // A combo whose first key is a game-voice button; the assertions below show it yields no
    // portal shortcut.
    headset->AssignCombo(TKeyDef{itGameVoice, 2, "GV_1"}, TKeyDef{itKeyboard, 66, "k"}, NoKey(), "", kaVolumeUp);
    h.Engine.AddCombo(std::move(headset));
    h.Bind(kaSwitchServer, "Home", 67);

    const auto shortcuts = PortalShortcuts(h.Engine);
    ASSERT_EQ(shortcuts.size(), 4u) << "the headset's combo is the headset's own";
    EXPECT_EQ(shortcuts[0], (TPortalShortcut{"push-to-talk", "热键通话", {{itMouse, 3}}}));
    EXPECT_EQ(shortcuts[1].Keys, (std::vector<TPortalKey>{{itKeyboard, 63}, {itKeyboard, 64}}));
    EXPECT_EQ(shortcuts[1].Description, "切换到下一个频道");
    // Combos 1 and 3 share an action and a parameter, so the later one's id is the earlier one's
    // with "-2" appended.
    EXPECT_EQ(shortcuts[3].Id, shortcuts[2].Id + "-2") << "the same action and parameters twice";
    EXPECT_EQ(PortalShortcutIdOfCombo(h.Engine, 2), "") << "the headset's combo has no shortcut";
    EXPECT_EQ(PortalShortcutIdOfCombo(h.Engine, 3), shortcuts[3].Id);
    // An index past the last combo gives an empty id rather than failing.
    EXPECT_EQ(PortalShortcutIdOfCombo(h.Engine, 9), "");
    // One entry per combo in engine order, with an empty id in the headset combo's place.
    EXPECT_EQ(PortalShortcutIdsOfCombos(h.Engine),
              (std::vector<std::string>{shortcuts[1].Id, shortcuts[2].Id, "", shortcuts[3].Id}));

    // A shortcut keeps its id, and with it the trigger the desktop gave it, when another goes.
    const std::string server = shortcuts[2].Id;
    // Deleting combo 0 and clearing push-to-talk shifts the indices down, yet the two server
    // shortcuts keep the ids they had.
    h.Engine.DeleteCombo(0);
    h.Engine.AssignPushToTalkKey(itNone, 0);
    EXPECT_EQ(Ids(PortalShortcuts(h.Engine)), (std::vector<std::string>{server, server + "-2"}));
    // After the deletion, index 0 is the first server combo; a different parameter gives it a
    // different id.
    h.Engine.GetCombo(0)->Params = {"Work"};
    EXPECT_NE(PortalShortcutIdOfCombo(h.Engine, 0), server) << "another server is another shortcut";
}

// Key 1 is shared by a and b. Activating a presses 1 and 2, and b adds only 3. Releasing a lets go
// of 2 alone, because b still holds 1. A repeat, an unknown id or a second release changes
// nothing.
TEST(PortalKeyHolder, a_key_shared_by_held_shortcuts_goes_up_with_the_last_of_them) {
    TPortalKeyHolder holder;
    std::vector<std::string> changes;
    const TPortalKeyChange change = [&](const TPortalKey& key, bool pressed) {
        changes.push_back(std::to_string(key.Code) + (pressed ? "+" : "-"));
    };
    holder.SetShortcuts({{"a", "", {{itKeyboard, 1}, {itKeyboard, 2}}}, {"b", "", {{itKeyboard, 1}, {itKeyboard, 3}}}},
                        change);
    holder.Activated("a", change);
    holder.Activated("a", change); // a repeat
    holder.Activated("b", change);
    holder.Activated("nothing", change);
    holder.Deactivated("a", change);
    holder.Deactivated("a", change);
    EXPECT_EQ(changes, (std::vector<std::string>{"1+", "2+", "3+", "2-"}));
    EXPECT_TRUE(holder.Held("b"));
    changes.clear();
    // A new list lets go of what the old one held.
    holder.SetShortcuts({{"c", "", {{itMouse, 0}}}}, change);
    // Only keys still held go up: 1 and 3 for b, since 2 was released earlier.
    EXPECT_EQ(changes, (std::vector<std::string>{"1-", "3-"}));
    EXPECT_FALSE(holder.Held("b"));
    changes.clear();
    // b is no longer held, so deactivating it reports nothing.
    holder.Deactivated("b", change);
    EXPECT_TRUE(changes.empty());
}

// Going by the table, the portal comes first only when it is wanted on Wayland. After it, or in
// its place, evdev is chosen when the device is readable and direct input is not disabled, and
// XInput otherwise.
TEST(InterceptorChoice, the_portal_on_wayland_unless_declined_then_evdev_when_readable_then_x) {
    struct TCase {
        THotKeyChoice Choice;
        int First;
        int AfterPortal;
    };
    const TCase cases[] = {
        {{true, false, true, true}, InterceptorPortal, InterceptorEvdev},
        {{true, false, true, false}, InterceptorPortal, InterceptorXInput},
        {{true, true, true, true}, InterceptorPortal, InterceptorXInput},
        {{false, false, true, true}, InterceptorEvdev, InterceptorEvdev},
        {{true, false, false, true}, InterceptorEvdev, InterceptorEvdev},
        {{true, false, false, false}, InterceptorXInput, InterceptorXInput},
        {{true, true, false, true}, InterceptorXInput, InterceptorXInput},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.Choice.UsePortal << c.Choice.DisableDirectInput << c.Choice.Wayland
                                          << c.Choice.EvdevReadable);
        EXPECT_EQ(FirstInterceptor(c.Choice), c.First);
        EXPECT_EQ(InterceptorAfterPortal(c.Choice), c.AfterPortal);
    }
    // A session counts as Wayland when the session type says so. It also counts when the type is
    // null or empty and the display names a wayland socket. An explicit other type wins over the
    // display.
    EXPECT_TRUE(IsWaylandSession("wayland", nullptr));
    EXPECT_TRUE(IsWaylandSession(nullptr, "wayland-0"));
    EXPECT_TRUE(IsWaylandSession("", "wayland-0"));
    EXPECT_FALSE(IsWaylandSession("x11", "wayland-0")) << "the session type says X11";
    EXPECT_FALSE(IsWaylandSession(nullptr, nullptr));
    EXPECT_FALSE(IsWaylandSession("tty", ""));
}

} // namespace
} // namespace qb
