// Key combos as values: parameter lines, slot compaction, the texts of the binding list and the byte form with
// its checks.

#include "input/KeyCombo.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

// Builds a keyboard key; an empty name defaults to "K" plus the code, so Key(5) is named "K5" and
// tests can compare whole key definitions without spelling out names.
TKeyDef Key(std::uint8_t code, std::string name = {}) {
    return TKeyDef{itKeyboard, code, name.empty() ? "K" + std::to_string(code) : name};
}

// CR LF, LF and CR each end a line. A final break adds no empty line, but an empty line between
// two breaks counts: "a\r\n\r\nb" gives three lines and "Lobby\r\n\r\n" gives "Lobby" and "".
TEST(KeyComboParams, lines_end_at_cr_lf_lf_or_cr_and_a_final_break_adds_nothing) {
    struct Case {
        const char* Text;
        std::vector<std::string> Lines;
    } cases[] = {
        {"", {}},
        {"alice", {"alice"}},
        {"alice\r\n", {"alice"}},
        {"alice\r\nbob\r\n", {"alice", "bob"}},
        {"alice\nbob", {"alice", "bob"}},
        {"alice\rbob", {"alice", "bob"}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"\r\n", {""}},
        {"Lobby\r\n\r\n", {"Lobby", ""}},
    };
    // PrintToString escapes the CR and LF characters, so a failing case shows its input readably.
    for (const Case& c : cases)
        EXPECT_EQ(SplitParamLines(c.Text), c.Lines) << ::testing::PrintToString(std::string(c.Text));
}

// AssignCombo moves the used slots forward in their original order. Once an empty slot is seen, no
// used slot may follow it. Every empty slot is reset to code 0 and NoKeyName, whatever name was
// passed to NoKey.
TEST(KeyComboAssign, used_slots_move_forward_in_order_and_the_rest_become_empty) {
    const TKeyDef a = Key(1), b = Key(2), c = Key(3), none = NoKey("n");
    struct Case {
        TKeyDef In[3];
        std::vector<std::uint8_t> UsedCodes; // codes of the used slots after compaction, in order
    } cases[] = {
        {{a, b, c}, {1, 2, 3}}, {{a, none, c}, {1, 3}}, {{none, b, c}, {2, 3}},
        {{none, none, c}, {3}}, {{none, b, none}, {2}}, {{a, none, none}, {1}},
    };
    for (const Case& t : cases) {
        TKeyCombo combo;
        combo.AssignCombo(t.In[0], t.In[1], t.In[2], "", kaNextChannel);
        std::vector<std::uint8_t> used;
        bool emptySeen = false;
        for (const TKeyDef& key : combo.Keys) {
            if (key.Used()) {
                EXPECT_FALSE(emptySeen) << "a used slot follows an empty one";
                used.push_back(key.KeyCode);
            } else {
                emptySeen = true;
                EXPECT_EQ(key.KeyCode, 0);
                EXPECT_EQ(key.KeyName, NoKeyName);
            }
        }
        EXPECT_EQ(used, t.UsedCodes);
    }
}

// The parameters are replaced, not appended, so "old" is gone. The leading empty slot is dropped,
// so Ctrl lands in slot 0. ParamText ends every line with CR LF, the last one included.
TEST(KeyComboAssign, takes_action_parameters_and_key_names) {
    TKeyCombo combo;
    combo.Params = {"old"};
    combo.AssignCombo(NoKey(), Key(29, "Ctrl"), Key(59, "F1"), "Lobby\r\nsecret", kaSwitchToChannel);
    EXPECT_EQ(combo.Action, kaSwitchToChannel);
    EXPECT_EQ(combo.Params, (std::vector<std::string>{"Lobby", "secret"}));
    EXPECT_EQ(combo.Keys[0], Key(29, "Ctrl"));
    EXPECT_EQ(combo.Keys[1], Key(59, "F1"));
    EXPECT_EQ(combo.ParamText(), "Lobby\r\nsecret\r\n");
}

// KeyText joins the names of the used slots with " + "; empty slots, even one between two keys,
// are skipped.
TEST(KeyComboTexts, key_text_joins_the_used_slots) {
    TKeyCombo combo;
    combo.AssignCombo(Key(29, "Ctrl"), NoKey("无"), Key(59, "F1"), "", kaNextChannel);
    EXPECT_EQ(combo.KeyText(), "Ctrl + F1");
    combo.AssignCombo(Key(59, "F1"), NoKey("无"), NoKey("无"), "", kaNextChannel);
    EXPECT_EQ(combo.KeyText(), "F1");
    combo.AssignCombo(Key(1, "A"), Key(2, "B"), Key(3, "C"), "", kaNextChannel);
    EXPECT_EQ(combo.KeyText(), "A + B + C");
}

// Player whispers list their parameters joined by ", ". A preset whisper with no parameter keeps
// its trailing space. The volume parameter " 150 " is shown trimmed, and an unknown action number
// gives empty text.
TEST(KeyComboTexts, every_action_shows_its_text_with_its_parameters) {
    struct Case {
        std::int32_t Action;
        const char* Params;
        const char* Text;
    } cases[] = {
        {kaWhisperToPlayers, "alice\r\nbob", "whisper to alice, bob"},
        {kaWhisperToChannels, "Lobby", "whisper to channel Lobby"},
        {kaWhisperToPreset, "7", "whisper to preset 7"},
        {kaWhisperToPreset, "", "whisper to preset "},
        {kaWhisperToAllCommanders, "", "whisper to all channel commanders"},
        {kaWhisperToCommandersInFamily, "", "whisper to chan. com. in chan. family"},
        {kaWhisperToCommandersInParent, "", "whisper to chan. com. in parent channel"},
        {kaWhisperToCommandersInSubchannels, "", "whisper to chan. com. in subchannels"},
        {kaWhisperToCommandersInChannel, "", "whisper to chan. com. in channel"},
        {kaWhisperToParentChannel, "", "whisper to parent channel"},
        {kaWhisperToSubchannels, "", "whisper to subchannels"},
        {kaWhisperToChannelFamily, "", "对频道组私聊"},
        {kaSwitchToChannel, "Games\r\npw", "对频道私聊 Games"},
        {kaSwitchServer, "Home server", "切换服务器 Home server"},
        {kaNextChannel, "", "切换到下一个频道"},
        {kaPreviousChannel, "", "切换到上一个频道"},
        {kaBindLastWhisperer, "3", "绑定最后的私聊到预置键 3"},
        {kaToggleAway, "", "切换为离开"},
        {kaToggleInputMuted, "", "切换为麦克风静音"},
        {kaToggleOutputMuted, "", "切换为输出静音"},
        {kaToggleNoWhisper, "", "切换为拒绝私聊"},
        {kaToggleChannelCommander, "", "切换为频道主持"},
        {kaSetVolume, " 150 ", "设置音量为150 %"},
        {kaVolumeUp, "", "增加音量 10%"},
        {kaVolumeDown, "", "减少音量 10%"},
        {99, "", ""},
    };
    for (const Case& c : cases) {
        TKeyCombo combo;
        combo.AssignCombo(Key(1), NoKey(), NoKey(), c.Params, c.Action);
        EXPECT_EQ(combo.ActionText(), c.Text) << "action " << c.Action;
    }
}

// A sweep from -5 to 299 must find exactly 24 valid actions, 11 of them whispers, all below 20; 4
// and 53 are gaps in the numbering.
TEST(KeyComboActions, exactly_the_24_numbers_are_valid_and_those_below_20_whisper) {
    int valid = 0, whisper = 0;
    for (std::int32_t n = -5; n < 300; ++n) {
        valid += IsValidKeyAction(n);
        whisper += IsWhisperAction(n);
        if (IsWhisperAction(n)) {
            EXPECT_LT(n, 20);
        }
    }
    EXPECT_EQ(valid, 24);
    EXPECT_EQ(whisper, 11);
    EXPECT_FALSE(IsValidKeyAction(4));
    EXPECT_FALSE(IsValidKeyAction(53));
    EXPECT_FALSE(IsWhisperAction(0));
}

// ValidateKeyDef throws EKeyBinding, whose text names the failing field; an empty string means the
// definition was accepted. Mouse code 4 passes and 5 fails, game-voice code 6 passes and 7 fails,
// and type values 3 and 254 are rejected.
TEST(KeyDefValidation, each_input_type_checks_its_own_fields) {
    struct Case {
        std::uint8_t Type, Code, NameLength;
        const char* Error; // nullptr: accepted
    } cases[] = {
        {itKeyboard, 255, 29, nullptr},
        {itKeyboard, 0, 30, "invalid KeyName"},
        {itMouse, 4, 29, nullptr},
        {itMouse, 5, 0, "invalid KeyCode"},
        {itMouse, 5, 30, "invalid KeyCode"}, // the code is checked first
        {itMouse, 1, 30, "invalid KeyName"},
        {itGameVoice, 6, 200, nullptr}, // names of headset buttons are not checked
        {itGameVoice, 7, 0, "invalid KeyCode"},
        {itNone, 77, 255, nullptr},
        {3, 0, 0, "invalid InputType"},
        {254, 0, 0, "invalid InputType"},
    };
    for (const Case& c : cases) {
        std::string error;
        try {
            ValidateKeyDef(c.Type, c.Code, c.NameLength);
        } catch (const EKeyBinding& e) {
            error = e.what();
        }
        // The empty-string fallback makes accepted cases compare equal to an error that was never
        // set.
        EXPECT_EQ(error, c.Error ? c.Error : "") << int(c.Type) << "/" << int(c.Code) << "/" << int(c.NameLength);
    }
}

// The layout is three 32-byte key slots holding type, code, name length and 29 zero-padded name
// bytes. An int32 action and an int32 parameter count follow. Each parameter is an int32 byte
// length and its GBK bytes, with no terminator. Total 96 + 4 + 4 + (4 + 2) + (4 + 4) = 118 bytes;
// the second slot starts at 32.
TEST(KeyComboBytes, a_combo_is_written_field_by_field_little_endian) {
    TKeyCombo combo;
    combo.AssignCombo(TKeyDef{itMouse, 3, "Mouse btn 3"}, NoKey("无"), NoKey("无"), "ab\r\n频道", kaWhisperToPlayers);
    std::vector<std::uint8_t> bytes;
    WriteCombo(bytes, combo);
    ASSERT_EQ(bytes.size(), 96u + 4 + 4 + (4 + 2) + (4 + 4));
    EXPECT_EQ(bytes[0], itMouse);
    EXPECT_EQ(bytes[1], 3);
    EXPECT_EQ(bytes[2], 11);
    EXPECT_EQ(std::string(bytes.begin() + 3, bytes.begin() + 14), "Mouse btn 3");
    EXPECT_EQ(bytes[14], 0) << "unused name bytes are zero";
    EXPECT_EQ(bytes[32], itNone);
    EXPECT_EQ(bytes[34], 2) << "\"无\" is two bytes in GBK";
    EXPECT_EQ(bytes[35], 0xCE);
    EXPECT_EQ(bytes[36], 0xDE);
    EXPECT_EQ(bytes[37], 0);
    EXPECT_EQ(LoadLE<std::int32_t>(bytes, 96), kaWhisperToPlayers);
    EXPECT_EQ(LoadLE<std::int32_t>(bytes, 100), 2);
    EXPECT_EQ(LoadLE<std::int32_t>(bytes, 104), 2);
    EXPECT_EQ(std::string(bytes.begin() + 108, bytes.begin() + 110), "ab");
    EXPECT_EQ(LoadLE<std::int32_t>(bytes, 110), 4); // 频道 in GBK
    EXPECT_EQ(std::string(bytes.begin() + 114, bytes.end()), "\xC6\xB5\xB5\xC0");

    // Reading the bytes back must rebuild an equal combo and consume every byte, so no field is
    // skipped or doubled.
    TByteReader reader(bytes);
    EXPECT_EQ(ReadCombo(reader), combo);
    EXPECT_EQ(reader.Remaining(), 0u);
}

// 28 'x' plus two 2-byte GBK characters is 32 bytes, and only 29 fit. Byte 29 would be the lead
// byte of the first character, so the cut falls at 28 and byte 31 stays zero.
TEST(KeyComboBytes, long_names_are_cut_to_29_bytes_without_splitting_a_character) {
    TKeyDef key{itKeyboard, 42, std::string(28, 'x') + "中文"}; // 28 + 4 bytes in GBK: 中 would end at byte 30
    std::vector<std::uint8_t> bytes;
    WriteKeyDef(bytes, key);
    ASSERT_EQ(bytes.size(), KeyDefSize);
    EXPECT_EQ(bytes[2], 28);
    EXPECT_EQ(bytes[3 + 28], 0) << "no lone lead byte";
    TByteReader reader(bytes);
    EXPECT_EQ(ReadKeyDef(reader).KeyName, std::string(28, 'x'));
}

// For a game-voice slot the stored length 200 is not rejected; the reader caps it at the 29 name
// bytes. The filler 'n' fills those bytes.
TEST(KeyComboBytes, a_name_length_above_29_reads_29_characters_where_it_is_not_checked) {
    std::vector<std::uint8_t> bytes(KeyDefSize, 'n');
    bytes[0] = itGameVoice;
    bytes[1] = 2;
    bytes[2] = 200;
    TByteReader reader(bytes);
    EXPECT_EQ(ReadKeyDef(reader).KeyName, std::string(29, 'n'));
}

// The count at offset 100 is overwritten with 0, -1 and -100; the reader must treat each as no
// parameters rather than fail or read on.
TEST(KeyComboBytes, parameter_counts_of_zero_or_less_mean_none) {
    for (std::int32_t count : {0, -1, -100}) {
        TKeyCombo combo;
        combo.AssignCombo(Key(5), NoKey(), NoKey(), "", kaNextChannel);
        std::vector<std::uint8_t> bytes;
        WriteCombo(bytes, combo);
        StoreLE<std::int32_t>(bytes, 100, count);
        TByteReader reader(bytes);
        EXPECT_TRUE(ReadCombo(reader).Params.empty()) << count;
    }
}

} // namespace
} // namespace qb
