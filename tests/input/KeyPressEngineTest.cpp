// The hot-key engine against a fake client and fake interceptors: when combos fire, the whisper list, the
// one-shot actions, the not-connected rules and push-to-talk.

#include "tests/input/KeyPressFakes.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

using testing::TEngineHarness;
using testing::TWhisperCall;

// Scan-style codes of left control, left shift and F1 to F4.
constexpr int Ctrl = 29, Shift = 42, F1 = 59, F2 = 60, F3 = 61, F4 = 62;

// The harness supplies the fake Client, the Engine and the Bind, Key, Tap and Interceptor helpers
// the tests use.
class KeyPressEngineTest : public ::testing::Test, protected TEngineHarness {
protected:
    // The evdev interceptor must be assigned before any Key call has something to drive.
    void SetUp() override {
        Engine.AssignInterceptor(InterceptorEvdev);
        ASSERT_TRUE(Engine.HasInterceptor());
        // Lobby(1) with Sub A(11) and Sub B(12); Games(2) with Quake(21) and Doom(22); Music(3).
        Client.AddChannel(1, -1, "Lobby", cfHierarchical);
        Client.AddChannel(11, 1, "Sub A");
        Client.AddChannel(12, 1, "Sub B");
        Client.AddChannel(2, -1, "Games", cfHierarchical);
        Client.AddChannel(21, 2, "Quake");
        Client.AddChannel(22, 2, "Doom");
        Client.AddChannel(3, -1, "Music", cfHierarchical);
        // The own player 100 sits in Sub A and is a channel commander, so commander whispers must
        // skip it.
        Client.AddPlayer(100, 11, "me", pfChannelCommander);
        Client.AddPlayer(101, 1, "alice");
        Client.AddPlayer(102, 11, "bob");
        Client.AddPlayer(103, 2, "carol");
        Client.AddPlayer(104, 1, "cmdLobby", pfChannelCommander);
        Client.AddPlayer(105, 11, "cmdSubA", pfChannelCommander);
        Client.AddPlayer(106, 12, "cmdSubB", pfChannelCommander);
        Client.AddPlayer(107, 2, "cmdGames", pfChannelCommander);
        Client.AddPlayer(108, 21, "cmdQuake", pfChannelCommander);
        // The own place is Sub A under Lobby; both values feed the parent, subchannel and family
        // lookups.
        Client.SetOwnChannel(11, 1);
        // Logs are cleared so calls made during setup are not counted by the tests.
        Client.Calls.clear();
        Client.Whispers.clear();
    }
    // Returns an empty call when nothing was recorded, so tests can read Targets and Active
    // without a size check.
    TWhisperCall LastWhisper() { return Client.Whispers.empty() ? TWhisperCall{} : Client.Whispers.back(); }
    // Matches either "PostRecord(type)" exactly or a prefix ending in a comma. For type 4, the
    // line "PostRecord(44)" matches neither form and is not counted.
    std::size_t Posted(std::uint32_t type) {
        const std::string entry = "PostRecord(" + std::to_string(type);
        std::size_t n = 0;
        for (const auto& line : Client.Calls)
            n += line == entry + ")" || line.rfind(entry + ",", 0) == 0;
        return n;
    }
};

// Key sequences as "+29" (press) and "-29" (release).
void Play(TEngineHarness& h, std::initializer_list<int> steps) {
    for (int step : steps)
        h.Key(step < 0 ? -step : step, step > 0);
}

// A combo fires on the press that completes it, whatever the order of its keys. A third key does
// not fire it again, but releasing and pressing one of its keys does. Auto-repeated presses of a
// held F1 fire only once, and releasing a key before the combo is complete stops it firing.
TEST_F(KeyPressEngineTest, a_combo_fires_on_the_press_that_completes_it_whatever_the_order) {
    struct Case {
        const char* Name;
        std::vector<int> Steps; // positive press, negative release
        std::size_t Fired;
    } cases[] = {
        {"ctrl then F1", {Ctrl, F1}, 1},
        {"F1 then ctrl", {F1, Ctrl}, 1},
        {"F1 alone", {F1, -F1}, 0},
        {"ctrl alone", {Ctrl, -Ctrl}, 0},
        {"a third key while both are held", {Ctrl, F1, F2, -F2, F2}, 1},
        {"F1 released and pressed again", {Ctrl, F1, -F1, F1}, 2},
        {"ctrl released and pressed again", {Ctrl, F1, -Ctrl, Ctrl}, 2},
        {"the system repeats F1", {Ctrl, F1, F1, F1, F1}, 1},
        {"released in between", {Ctrl, -Ctrl, F1}, 0},
    };
    Bind(kaNextChannel, "", Ctrl, F1);
    for (const Case& c : cases) {
        Client.Calls.clear();
        for (int step : c.Steps)
            Key(step < 0 ? -step : step, step > 0);
        EXPECT_EQ(Posted(cb_NextChannel), c.Fired) << c.Name;
        // All keys are released after each case so the next case starts with nothing held.
        for (int code : {Ctrl, F1, F2})
            Key(code, false);
    }
}

// One F1 press with Ctrl held completes three combos, and they run in the order they were bound.
// The held Ctrl does not stop the single-key F1 combos; 46, 44 and 45 are the switch-server, next
// and previous record types.
TEST_F(KeyPressEngineTest, all_combos_hit_by_one_press_run_in_list_order) {
    Bind(kaSwitchServer, "Home", F1);
    Bind(kaNextChannel, "", Ctrl, F1);
    Bind(kaPreviousChannel, "", F1);
    Bind(kaVolumeUp, "", F2); // not hit
    Client.Calls.clear();
    Key(Ctrl, true);
    Key(F1, true);
    EXPECT_EQ(Client.Calls, (std::vector<std::string>{"PostRecord(46,\"Home\")", "PostRecord(44)", "PostRecord(45)"}));
}

// Each press or release of a whisper combo rebuilds the list. Players show as "p" plus id. Targets
// of later combos come first.
TEST_F(KeyPressEngineTest, whisper_lists_merge_while_held_and_shrink_on_release) {
    Bind(kaWhisperToPlayers, "alice", F1);
    Bind(kaWhisperToPlayers, "bob", F2);
    Bind(kaNextChannel, "", F3); // one-shot bindings do not rebuild the list
    Client.Whispers.clear();

    Key(F1, true);
    ASSERT_EQ(Client.Whispers.size(), 1u);
    EXPECT_EQ(LastWhisper().Targets, (std::vector<std::string>{"p101"}));
    EXPECT_TRUE(LastWhisper().Active);

    Key(F2, true);
    ASSERT_EQ(Client.Whispers.size(), 2u);
    EXPECT_EQ(LastWhisper().Targets, (std::vector<std::string>{"p102", "p101"})) << "built from the last combo";
    EXPECT_TRUE(LastWhisper().Active);

    Key(F3, true);
    EXPECT_EQ(Client.Whispers.size(), 2u);

    // Only bob's binding is still held, so the list shrinks to him and stays active.
    Key(F1, false);
    ASSERT_EQ(Client.Whispers.size(), 3u);
    EXPECT_EQ(LastWhisper().Targets, (std::vector<std::string>{"p102"}));
    EXPECT_TRUE(LastWhisper().Active) << "the second binding is still held";

    // With no whisper combo held, the rebuilt list is empty and inactive.
    Key(F2, false);
    ASSERT_EQ(Client.Whispers.size(), 4u);
    EXPECT_TRUE(LastWhisper().Targets.empty()) << "no list";
    EXPECT_FALSE(LastWhisper().Active);

    Key(F3, false);
    EXPECT_EQ(Client.Whispers.size(), 4u) << "releasing a key of no held whisper changes nothing";
}

// Pressing and releasing F1 alone never completes the combo, so nothing is rebuilt. Releasing Ctrl
// breaks the complete combo and rebuilds an inactive list; the later F1 release then belongs to no
// held combo.
TEST_F(KeyPressEngineTest, releasing_a_key_of_an_incomplete_whisper_combo_does_not_rebuild) {
    Bind(kaWhisperToPlayers, "alice", Ctrl, F1);
    Client.Whispers.clear();
    Key(F1, true);
    Key(F1, false);
    EXPECT_TRUE(Client.Whispers.empty());
    Key(Ctrl, true);
    Key(F1, true);
    ASSERT_EQ(Client.Whispers.size(), 1u);
    Key(Ctrl, false);
    ASSERT_EQ(Client.Whispers.size(), 2u);
    EXPECT_FALSE(LastWhisper().Active);
    Key(F1, false);
    EXPECT_EQ(Client.Whispers.size(), 2u) << "ctrl was already up";
}

// Players show as "p" plus id and channels as "c" plus id. In the first case the parameters are
// walked last first; "me" is dropped as the own player, "ALICE" as a second alice and "ghost" as
// unknown, leaving bob then alice. Family from Sub A is Lobby, then Sub B and Sub A. "Commanders
// in sibling subchannels" gives only cmdSubB because cmdSubA sits in the own channel.
TEST_F(KeyPressEngineTest, whisper_targets_by_action_and_own_place) {
    struct Case {
        const char* Name;
        std::int32_t OwnChannel, OwnParent;
        std::int32_t Action;
        const char* Params;
        std::vector<std::string> Targets;
    } cases[] = {
        {"players, last parameter first, own and doubles dropped",
         11,
         1,
         kaWhisperToPlayers,
         "alice\r\nme\r\nALICE\r\nghost\r\nbob",
         {"p102", "p101"}},
        {"channels, last parameter first", 11, 1, kaWhisperToChannels, "Games\r\nsub b\r\nnowhere", {"c12", "c2"}},
        {"the parent channel", 11, 1, kaWhisperToParentChannel, "", {"c1"}},
        {"no parent channel at the top", 1, -1, kaWhisperToParentChannel, "", {}},
        {"subchannels, last first", 1, -1, kaWhisperToSubchannels, "", {"c12", "c11"}},
        {"a subchannel has none", 11, 1, kaWhisperToSubchannels, "", {}},
        {"family from the top: subchannels only", 2, -1, kaWhisperToChannelFamily, "", {"c22", "c21"}},
        {"family from a subchannel: parent, then its subchannels",
         11,
         1,
         kaWhisperToChannelFamily,
         "",
         {"c1", "c12", "c11"}},
        {"all commanders but me", 11, 1, kaWhisperToAllCommanders, "", {"p104", "p105", "p106", "p107", "p108"}},
        {"commanders in the family", 11, 1, kaWhisperToCommandersInFamily, "", {"p104", "p105", "p106"}},
        {"commanders in the parent", 11, 1, kaWhisperToCommandersInParent, "", {"p104"}},
        {"commanders in sibling subchannels", 11, 1, kaWhisperToCommandersInSubchannels, "", {"p106"}},
        {"commanders in my channel", 11, 1, kaWhisperToCommandersInChannel, "", {"p105"}},
        {"commanders in subchannels of a top channel", 2, -1, kaWhisperToCommandersInSubchannels, "", {"p108"}},
        {"commanders in the family of a top channel", 2, -1, kaWhisperToCommandersInFamily, "", {"p107", "p108"}},
        {"no parent, no commanders in it", 2, -1, kaWhisperToCommandersInParent, "", {}},
        {"an unset preset", 11, 1, kaWhisperToPreset, "4", {}},
    };
    // Each case starts from an empty combo list and releases F4 afterwards, so cases do not share
    // held whispers.
    for (const Case& c : cases) {
        Engine.ClearCombos();
        Client.SetOwnChannel(c.OwnChannel, c.OwnParent);
        Bind(c.Action, c.Params, F4);
        Client.Whispers.clear();
        Key(F4, true);
        ASSERT_EQ(Client.Whispers.size(), 1u) << c.Name;
        EXPECT_EQ(LastWhisper().Targets, c.Targets) << c.Name;
        // Active depends only on a whisper combo being held, not on how many targets it found.
        EXPECT_TRUE(LastWhisper().Active) << c.Name << ": a held whisper is active even without targets";
        Key(F4, false);
    }
}

// Walked from the last held combo: F4's parent gives c1, F3's Lobby repeats c1 and is dropped, F2
// gives carol as p103, and F1's carol is a repeat. Alice p101 comes last.
TEST_F(KeyPressEngineTest, a_target_named_by_two_held_bindings_appears_once) {
    Bind(kaWhisperToPlayers, "alice\r\ncarol", F1);
    Bind(kaWhisperToPlayers, "Carol\r\nme", F2);
    Bind(kaWhisperToChannels, "Lobby", F3);
    Bind(kaWhisperToParentChannel, "", F4);
    Play(*this, {F1, F2, F3, F4});
    EXPECT_EQ(LastWhisper().Targets, (std::vector<std::string>{"c1", "p103", "p101"}));
}

// Subchannels 1000 to 1299 are listed last first, so the list starts at c1299. Keeping 255 ends it
// at 1299 - 254 = 1045.
TEST_F(KeyPressEngineTest, more_than_255_targets_are_cut_to_the_first_255) {
    for (std::uint32_t i = 0; i < 300; ++i)
        Client.AddChannel(1000 + i, 3, "music " + std::to_string(i));
    Client.SetOwnChannel(3, -1);
    Bind(kaWhisperToSubchannels, "", F1);
    Key(F1, true);
    ASSERT_EQ(LastWhisper().Targets.size(), 255u);
    EXPECT_EQ(LastWhisper().Targets.front(), "c1299");
    EXPECT_EQ(LastWhisper().Targets.back(), "c1045");
}

// "dave" finds no one at the first press. After Dave joins, the rebuild caused by F2 finds him, so
// names are not cached from the first lookup.
TEST_F(KeyPressEngineTest, names_are_looked_up_at_each_rebuild) {
    Bind(kaWhisperToPlayers, "dave", F1);
    Bind(kaWhisperToPlayers, "alice", F2);
    Key(F1, true);
    EXPECT_TRUE(LastWhisper().Targets.empty());
    Client.AddPlayer(109, 3, "Dave");
    Key(F2, true);
    EXPECT_EQ(LastWhisper().Targets, (std::vector<std::string>{"p101", "p109"}));
}

// The name matches regardless of case and the second line is the password, empty when missing. The
// 34-character password is sent as its first 29 characters.
TEST_F(KeyPressEngineTest, switching_to_a_channel_by_name) {
    struct Case {
        const char* Params;
        const char* Expected; // "" when nothing is sent
    } cases[] = {
        {"Games\r\nsecret", "SwitchChannel(2,\"secret\")"},
        {"games", "SwitchChannel(2,\"\")"},
        {"sub b\r\n\r\n", "SwitchChannel(12,\"\")"},
        {"Sub A\r\npw", ""}, // the own channel
        {"Quake", ""},       // a subchannel outside the own family
        {"Nowhere", ""},
        {"", ""},
        {"Music\r\n0123456789012345678901234567890123", "SwitchChannel(3,\"01234567890123456789012345678\")"},
    };
    for (const Case& c : cases) {
        Engine.ClearCombos();
        Bind(kaSwitchToChannel, c.Params, F1);
        Client.Calls.clear();
        Key(F1, true);
        std::vector<std::string> expected;
        if (*c.Expected) expected.push_back(c.Expected);
        EXPECT_EQ(Client.Calls, expected) << c.Params;
        Key(F1, false);
    }
}

// Toggles reach the main window as "action 0" to "action 4". The volume parameter must be a single
// signed integer, allowing surrounding spaces and a line break; words, two numbers, an overflowing
// value, "+-5" and an empty text send nothing, while "-5" is passed on as is.
TEST_F(KeyPressEngineTest, one_shot_actions_reach_the_main_window_and_the_volume_slider) {
    struct Case {
        std::int32_t Action;
        const char* Params;
        std::vector<std::string> Log;
    } cases[] = {
        {kaToggleAway, "", {"action 0"}},
        {kaToggleInputMuted, "", {"action 1"}},
        {kaToggleOutputMuted, "", {"action 2"}},
        {kaToggleNoWhisper, "", {"action 3"}},
        {kaToggleChannelCommander, "", {"action 4"}},
        {kaSetVolume, "155", {"volume 155"}},
        {kaSetVolume, "  40 \r\n", {"volume 40"}},
        {kaSetVolume, "+20", {"volume 20"}},
        {kaSetVolume, "-5", {"volume -5"}},
        {kaSetVolume, "loud", {}},
        {kaSetVolume, "15 5", {}},
        {kaSetVolume, "99999999999", {}},
        {kaSetVolume, "+-5", {}},
        {kaSetVolume, "", {}},
        {kaVolumeUp, "", {"volume up"}},
        {kaVolumeDown, "", {"volume down"}},
        {kaNextChannel, "", {"PostRecord(44)"}},
        {kaPreviousChannel, "", {"PostRecord(45)"}},
        {kaSwitchServer, "My server", {"PostRecord(46,\"My server\")"}},
    };
    for (const Case& c : cases) {
        Engine.ClearCombos();
        Bind(c.Action, c.Params, F1);
        Client.Calls.clear();
        Key(F1, true);
        EXPECT_EQ(Client.Calls, c.Log) << c.Action << " " << c.Params;
        Key(F1, false);
    }
}

// A 300-byte bookmark name is posted as its first 255 bytes.
TEST_F(KeyPressEngineTest, a_bookmark_name_is_posted_cut_to_255_bytes) {
    Bind(kaSwitchServer, std::string(300, 'b'), F1);
    Client.Calls.clear();
    Key(F1, true);
    ASSERT_EQ(Client.Calls.size(), 1u);
    EXPECT_EQ(Client.Calls[0], "PostRecord(46,\"" + std::string(255, 'b') + "\")");
}

// Binding stores the name of the last whisperer, here carol for id 103, and the preset whisper
// looks that name up when the list is rebuilt. When the last whisperer's id is not in the player
// list, the preset is removed entirely, and a whisper to it is active with no targets.
TEST_F(KeyPressEngineTest, binding_the_last_whisperer_fills_and_empties_a_preset) {
    Bind(kaBindLastWhisperer, "5", F1);
    Bind(kaWhisperToPreset, "5", F2);

    Client.FLastWhisperer = 103;
    Tap(F1);
    EXPECT_EQ(Engine.WhisperPreset("5"), "carol");
    Key(F2, true);
    EXPECT_EQ(LastWhisper().Targets, (std::vector<std::string>{"p103"}));
    Key(F2, false);

    Client.FLastWhisperer = 555; // no longer in the player list
    Tap(F1);
    EXPECT_EQ(Engine.WhisperPreset("5"), "");
    EXPECT_TRUE(Engine.WhisperPresets().empty());
    Key(F2, true);
    EXPECT_TRUE(LastWhisper().Targets.empty());
    EXPECT_TRUE(LastWhisper().Active);
}

// With no last whisperer set by this test, binding removes preset 2 and leaves preset 3 untouched.
TEST_F(KeyPressEngineTest, before_anyone_whispered_binding_removes_the_preset) {
    Engine.SetWhisperPreset("2", "bob");
    Engine.SetWhisperPreset("3", "alice");
    Bind(kaBindLastWhisperer, "2", F1);
    Bind(kaWhisperToPreset, "2", F2);
    Key(F1, true);
    EXPECT_EQ(Engine.WhisperPresets(), (std::vector<std::pair<std::string, std::string>>{{"3", "alice"}}));
    Key(F2, true);
    EXPECT_TRUE(LastWhisper().Targets.empty());
}

// Each action runs once connected, to record its effect, and then in each non-connected state.
// Server and volume actions must repeat the connected log, while the rest must log nothing and
// leave preset 1 as "bob". The assert rules out a case that does nothing even when connected,
// which would make the offline check pass emptily.
TEST_F(KeyPressEngineTest, while_not_connected_only_server_and_volume_bindings_work) {
    struct Case {
        std::int32_t Action;
        const char* Params;
        bool Offline;
    } cases[] = {
        {kaWhisperToPlayers, "alice", false},
        {kaWhisperToParentChannel, "", false},
        {kaSwitchToChannel, "Games", false},
        {kaSwitchServer, "Home", true},
        {kaNextChannel, "", false},
        {kaPreviousChannel, "", false},
        {kaBindLastWhisperer, "1", false},
        {kaToggleAway, "", false},
        {kaToggleChannelCommander, "", false},
        {kaSetVolume, "100", true},
        {kaVolumeUp, "", true},
        {kaVolumeDown, "", true},
    };
    for (TClientState state : {clsIdle, clsLoggingIn, clsClosing}) {
        for (const Case& c : cases) {
            Engine.ClearCombos();
            Bind(c.Action, c.Params, F1);
            Client.FLastWhisperer = 101;
            Engine.SetWhisperPreset("1", "bob");
            Client.Calls.clear();
            Client.FState = clsConnected;
            Key(F1, true);
            Key(F1, false);
            const std::vector<std::string> connectedLog = Client.Calls;
            const std::string connectedPreset = Engine.WhisperPreset("1");

            // Preset 1 and the log are reset, so the offline run starts from the same place as the
            // connected one.
            Engine.SetWhisperPreset("1", "bob");
            Client.Calls.clear();
            Client.FState = state;
            Key(F1, true);
            Key(F1, false);
            ASSERT_TRUE(!connectedLog.empty() || connectedPreset != "bob") << c.Action << " does something";
            if (c.Offline) {
                EXPECT_EQ(Client.Calls, connectedLog) << "state " << int(state) << " action " << c.Action;
            } else {
                EXPECT_TRUE(Client.Calls.empty()) << "state " << int(state) << " action " << c.Action;
                EXPECT_EQ(Engine.WhisperPreset("1"), "bob");
            }
        }
    }
    // No offline run may have changed the preset.
    EXPECT_EQ(Engine.WhisperPreset("1"), "bob");
}

// The push-to-talk state goes to the client before any combo runs, on press and on release.
// Offline, the next-channel combo is dropped but push-to-talk and volume still go through. A mouse
// event with the same code must not match a keyboard push-to-talk key.
TEST_F(KeyPressEngineTest, push_to_talk_is_passed_on_before_the_combos_and_also_offline) {
    Engine.AssignPushToTalkKey(itKeyboard, Shift);
    Bind(kaNextChannel, "", Shift);
    Bind(kaVolumeUp, "", Shift);
    Client.Calls.clear();
    Key(Shift, true);
    Key(Shift, false);
    EXPECT_EQ(Client.Calls, (std::vector<std::string>{"SetPushToTalkKey(1)", "PostRecord(44)", "volume up", "SetPushToTalkKey(0)"}));

    Client.FState = clsIdle;
    Client.Calls.clear();
    Key(Shift, true);
    Key(Shift, false);
    EXPECT_EQ(Client.Calls, (std::vector<std::string>{"SetPushToTalkKey(1)", "volume up", "SetPushToTalkKey(0)"}));

    Client.Calls.clear();
    Engine.HandleKeyEvent(itMouse, Shift, true);
    EXPECT_TRUE(Client.Calls.empty()) << "the input type is part of the key";
}

// Assigning first releases push-to-talk, then stores the key with the interceptor's name for it.
// itNone gets the no-key name, and with no interceptor a keyboard key is named "Unknown key".
TEST_F(KeyPressEngineTest, assigning_push_to_talk_releases_it_first_and_names_the_key) {
    Engine.AssignPushToTalkKey(itMouse, 3);
    EXPECT_EQ(Client.Calls, (std::vector<std::string>{"SetPushToTalkKey(0)"}));
    EXPECT_EQ(Engine.PushToTalkKey(), (TKeyDef{itMouse, 3, "Mouse btn 3"}));
    EXPECT_EQ(Engine.PushToTalkKeyName(), "Mouse btn 3");

    Engine.AssignPushToTalkKey(itNone, 0);
    EXPECT_EQ(Engine.PushToTalkKeyName(), "无");

    Engine.AssignInterceptor(0);
    Engine.AssignPushToTalkKey(itKeyboard, 30);
    EXPECT_EQ(Engine.PushToTalkKeyName(), "Unknown key");
}

// A separate engine whose interceptor names every key with 40 characters; the stored push-to-talk
// name must keep only 29.
TEST_F(KeyPressEngineTest, a_push_to_talk_key_name_is_cut_to_29_bytes) {
    TSerialDispatcher dispatcher;
    TLinuxKeyPress engine(Client, dispatcher, [](int, TClientKeyPressBase& e, IUiDispatcher& d) {
        struct TLong final : TKeyInterceptorBase {
            using TKeyInterceptorBase::TKeyInterceptorBase;
            std::string GetKeyName(TInputType, std::uint8_t) override { return std::string(40, 'k'); }
        };
        return std::make_unique<TLong>(e, d);
    });
    engine.AssignInterceptor(InterceptorXInput);
    engine.AssignPushToTalkKey(itKeyboard, 1);
    EXPECT_EQ(engine.PushToTalkKeyName(), std::string(29, 'k'));
}

// The handler runs after the combos, so "PostRecord(44)" is logged before "captured 59". It may
// replace itself during its own call. The restored outer handler then gets the F1 release and the
// mouse press, with keyboard printed as type 0 and mouse as 1.
TEST_F(KeyPressEngineTest, the_key_event_handler_runs_last_and_may_replace_itself) {
    std::vector<std::string> seen;
    Engine.SetOnKeyEvent([&seen](TInputType type, std::uint8_t code, bool pressed) {
        seen.push_back("outer " + std::to_string(type) + "/" + std::to_string(code) + (pressed ? " down" : " up"));
    });
    // The capture dialog's way: remember the handler, install its own, put the old one back on the first press.
    TKeyEventHandler previous = Engine.OnKeyEvent();
    Engine.SetOnKeyEvent([&, previous](TInputType, std::uint8_t code, bool pressed) {
        if (!pressed) return;
        Client.Calls.push_back("captured " + std::to_string(code));
        Engine.SetOnKeyEvent(previous);
    });
    Bind(kaNextChannel, "", F1);
    Client.Calls.clear();
    Key(F1, true);
    Key(F1, false);
    Engine.HandleKeyEvent(itMouse, 1, true);
    EXPECT_EQ(Client.Calls, (std::vector<std::string>{"PostRecord(44)", "captured 59"}));
    EXPECT_EQ(seen, (std::vector<std::string>{"outer 0/59 up", "outer 1/1 down"}));
}

// F1 is already down when the whisper combo is added; the add rebuilds at once and sees it held.
// ClearCombos rebuilds an inactive list and leaves no combos.
TEST_F(KeyPressEngineTest, adding_and_clearing_combos_rebuild_the_whisper_list) {
    Key(F1, true);
    Client.Whispers.clear();
    Bind(kaWhisperToPlayers, "carol", F1);
    ASSERT_EQ(Client.Whispers.size(), 1u);
    EXPECT_EQ(LastWhisper().Targets, (std::vector<std::string>{"p103"})) << "already held when added";
    Engine.ClearCombos();
    ASSERT_EQ(Client.Whispers.size(), 2u);
    EXPECT_FALSE(LastWhisper().Active);
    EXPECT_EQ(Engine.ComboCount(), 0);
}

TEST_F(KeyPressEngineTest, a_whisper_combo_without_any_key_is_never_down) {
    // Only a damaged file can hold one; it must not whisper for ever.
    auto combo = std::make_unique<TKeyCombo>();
    combo->AssignCombo(NoKey("无"), NoKey("无"), NoKey("无"), "alice", kaWhisperToPlayers);
    Engine.AddCombo(std::move(combo));
    // Adding the combo rebuilds once, and a combo with no key never counts as held.
    ASSERT_EQ(Client.Whispers.size(), 1u);
    EXPECT_FALSE(LastWhisper().Active);
    EXPECT_TRUE(LastWhisper().Targets.empty());
    Tap(F1);
    EXPECT_FALSE(LastWhisper().Active);
}

// FillComboLists replaces the stale contents of both lists and keeps the key order as bound, so
// the Shift binding reads "Key 61 + Key 42". Out-of-range indexes give nullptr, and deleting index
// 7 does nothing. Deleting 0 moves the whisper combo to index 0.
TEST_F(KeyPressEngineTest, combos_are_listed_and_deleted_by_index) {
    Bind(kaNextChannel, "", Ctrl, F1);
    Bind(kaWhisperToPlayers, "alice\r\nbob", F2);
    Bind(kaSetVolume, "50", F3, Shift);
    std::vector<std::string> keys{"stale"}, actions{"stale", "stale"};
    Engine.FillComboLists(keys, actions);
    EXPECT_EQ(keys, (std::vector<std::string>{"Key 29 + Key 59", "Key 60", "Key 61 + Key 42"}));
    EXPECT_EQ(actions, (std::vector<std::string>{"切换到下一个频道", "whisper to alice, bob", "设置音量为50 %"}));
    EXPECT_EQ(TClientKeyPressBase::ComboTexts(*Engine.GetCombo(1)), (TComboTexts{"Key 60", "whisper to alice, bob"}));

    EXPECT_EQ(Engine.GetCombo(3), nullptr);
    EXPECT_EQ(Engine.GetCombo(-1), nullptr);
    Engine.DeleteCombo(7);
    Engine.DeleteCombo(0);
    ASSERT_EQ(Engine.ComboCount(), 2);
    EXPECT_EQ(Engine.GetCombo(0)->Action, kaWhisperToPlayers);
    Client.Calls.clear();
    Play(*this, {Ctrl, F1});
    EXPECT_EQ(Posted(cb_NextChannel), 0u) << "the deleted binding is gone";
}

// The combo fires only once both the mouse button and Ctrl are held. A keyboard key with code 1 is
// a different key from mouse button 1.
TEST_F(KeyPressEngineTest, a_combo_with_keys_of_several_devices) {
    auto combo = std::make_unique<TKeyCombo>();
    combo->AssignCombo(TKeyDef{itMouse, 1, "Mouse btn 1"}, TKeyDef{itKeyboard, Ctrl, "Ctrl"}, NoKey("无"), "",
                       kaPreviousChannel);
    Engine.AddCombo(std::move(combo));
    Interceptor().MouseButtonChanged(1, true);
    EXPECT_EQ(Posted(cb_PreviousChannel), 0u);
    Key(Ctrl, true);
    EXPECT_EQ(Posted(cb_PreviousChannel), 1u);
    Key(1, true); // keyboard key 1 is not mouse button 1
    EXPECT_EQ(Posted(cb_PreviousChannel), 1u);
}

// The no-key name is given for itNone whatever the code and whether or not an interceptor exists.
// Key states are kept per input type, so keyboard 3 and mouse 3 differ. After the interceptor is
// removed, a keyboard key is named "Unknown key".
TEST_F(KeyPressEngineTest, key_names_and_states_by_input_type) {
    EXPECT_EQ(Engine.GetKeyName(itNone, 0), "无");
    EXPECT_EQ(Engine.GetKeyName(itKeyboard, 30), "Key 30");
    EXPECT_EQ(Engine.GetKeyName(itMouse, 2), "Mouse btn 2");
    Interceptor().MouseButtonChanged(3, true);
    Key(200, true);
    EXPECT_TRUE(Engine.GetKeyState(itMouse, 3));
    EXPECT_TRUE(Engine.GetKeyState(itKeyboard, 200));
    EXPECT_FALSE(Engine.GetKeyState(itKeyboard, 3));
    EXPECT_FALSE(Engine.GetKeyState(itMouse, 4));
    EXPECT_FALSE(Engine.GetKeyState(itNone, 200));
    Engine.AssignInterceptor(0);
    EXPECT_FALSE(Engine.HasInterceptor());
    EXPECT_EQ(Engine.GetKeyName(itKeyboard, 30), "Unknown key");
    EXPECT_EQ(Engine.GetKeyName(itNone, 30), "无");
}

} // namespace
} // namespace qb
