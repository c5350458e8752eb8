// What each callback record shows and sounds, against a session seen from the own player 7 in channel 3.

#include "present/CallbackPresenter.h"

#include "state/Flags.h"
#include "state/ResultCodes.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace qb {

// Defined in qb itself rather than in the unnamed namespace, so GoogleTest's argument-dependent
// lookup finds it when a failed EXPECT_EQ prints a line. Colour parts are cast to int so that byte
// values print as numbers rather than characters.
void PrintTo(const TMessageLine& line, std::ostream* os) {
    *os << "line " << static_cast<int>(line.Id) << " (";
    // Each argument holds either text, printed quoted, or a message id, printed as its integer.
    for (const TMessageArg& arg : line.Args) {
        if (const auto* text = std::get_if<std::string>(&arg))
            *os << '"' << *text << "\" ";
        else
            *os << "id " << static_cast<int>(std::get<TMessageId>(arg)) << ' ';
    }
    *os << ") rgb " << int(line.Color.Red) << ',' << int(line.Color.Green) << ',' << int(line.Color.Blue)
        << (line.Bold ? " bold" : "") << " code " << line.Code;
}

// Prints the lines, the sounds, and only those optional effects that are set, so a failure message
// shows just the fields that differ.
void PrintTo(const TPresentation& p, std::ostream* os) {
    for (const TMessageLine& line : p.Lines) {
        PrintTo(line, os);
        *os << "; ";
    }
    *os << "sounds";
    for (TEventSound s : p.Sounds)
        *os << ' ' << static_cast<int>(s);
    if (p.OwnChannelChanged) *os << "; own channel changed";
    if (p.ReconnectPending) *os << "; reconnect pending";
    if (p.AskPassword)
        *os << "; ask password " << p.AskPassword->ChannelId << " " << p.AskPassword->PasswordChannelName;
    if (p.PlayerNode) *os << "; node of player " << p.PlayerNode->PlayerId << " in " << p.PlayerNode->ChannelId;
    if (p.ChannelText) *os << "; text of channel " << p.ChannelText->ChannelId << " " << p.ChannelText->Name;
    if (p.Speaking)
        *os << "; speaking " << p.Speaking->PlayerId << (p.Speaking->Speaking ? " on" : " off")
            << (p.Speaking->Show ? " shown" : " not shown");
    if (p.OwnSpeaking) *os << "; own speaking " << *p.OwnSpeaking;
    if (p.OwnActionsChanged) *os << "; own actions";
    *os << "; after close " << static_cast<int>(p.AfterClose);
}

namespace {

using M = TMessageId;
using S = TEventSound;

// Matches the own player id that Session() reports. Cases use 7 as "the own player".
constexpr std::uint32_t Own = 7;
// Channel 3 is the own channel in every case unless an Adjust changes it.
constexpr std::int32_t OwnChannel = 3;

// Fields not passed in, such as Topic, keep their defaults.
TChannelRecord Channel(std::uint32_t id, std::string name, std::int32_t parent, std::uint16_t flags) {
    TChannelRecord c;
    c.ChannelId = id;
    c.Name = std::move(name);
    c.ParentId = parent;
    c.ChannelFlags = flags;
    return c;
}

// A nonzero mutedLocally marks the player as muted on this side; player 10 uses 1.
TPlayerRecord Player(std::uint32_t id, std::uint32_t channel, std::uint8_t mutedLocally = 0) {
    TPlayerRecord p;
    p.PlayerId = id;
    p.ChannelId = channel;
    p.MutedLocally = mutedLocally;
    return p;
}

// Channels: 3 the own one, 4 a top-level one with a password, 5 its subchannel, 6 a subchannel of 3.
// Players: the own 7 and 8 in channel 3, 9 in channel 4, 10 in channel 3 muted here.
TSessionView Session() {
    // The channel and player lists are function-local statics, so the capture-less find lambdas
    // can reach them and they outlive every copy of the view. Each Session() call otherwise starts
    // from the same state: connected, own player 7 in channel 3, no flags.
    TSessionView s;
    s.State = clsConnected;
    s.OwnPlayerId = Own;
    s.OwnChannelId = OwnChannel;
    // A parent of -1 marks a top-level channel. Only channel 4 has cfPassword, and channel 5
    // inherits it only through its parent.
    static const std::vector<TChannelRecord> channels = {Channel(3, "Lobby", -1, 0),
                                                         Channel(4, "Locked", -1, cfPassword),
                                                         Channel(5, "Inner", 4, 0), Channel(6, "Side", 3, 0)};
    static const std::vector<TPlayerRecord> players = {Player(7, 3), Player(8, 3), Player(9, 4), Player(10, 3, 1)};
    // Copies the matching record into out and returns true. An unknown id returns false and leaves
    // out untouched.
    s.FindChannel = [](std::uint32_t id, TChannelRecord& out) {
        for (const TChannelRecord& c : channels)
            if (c.ChannelId == id) return out = c, true;
        return false;
    };
    s.FindPlayer = [](std::uint32_t id, TPlayerRecord& out) {
        for (const TPlayerRecord& p : players)
            if (p.PlayerId == id) return out = p, true;
        return false;
    };
    return s;
}

// The code is always 0 here; only the refused-command lines build a TMessageLine with a code of
// their own.
TMessageLine Line(M id, std::vector<TMessageArg> args, TLineColor color, bool bold) {
    return {id, std::move(args), color, bold, 0};
}

// A presentation written as lines, sounds and the two window effects, in that order.
struct TExpected {
    TExpected(std::vector<TMessageLine> lines = {}, std::vector<TEventSound> sounds = {},
              bool ownChannelChanged = false, bool reconnectPending = false) {
        P.Lines = std::move(lines);
        P.Sounds = std::move(sounds);
        P.OwnChannelChanged = ownChannelChanged;
        P.ReconnectPending = reconnectPending;
    }
    TPresentation P;
};

// Adjust may be empty; it changes the session only for its own case.
template <class Record> struct TCase {
    const char* Name;
    Record Fields;
    std::function<void(TSessionView&)> Adjust; // the session differs from Session() in this
    TExpected Expected;
};

// Each case starts from a fresh Session(), so one case's Adjust never leaks into the next. The
// whole presentation is compared, so any unexpected field also fails.
template <class Record> void Check(const std::vector<TCase<Record>>& cases) {
    for (const TCase<Record>& c : cases) {
        TSessionView session = Session();
        if (c.Adjust) c.Adjust(session);
        EXPECT_EQ(Present(c.Fields, session), c.Expected.P) << c.Name;
    }
}

// The away cases show that being away drops the sounds but keeps the lines.
void Away(TSessionView& s) {
    s.OwnFlags = pfAway;
}

// Reasons 1 to 4 give closed, kicked, timed out and server offline, and reason 0 gives an empty
// presentation. A reconnect is marked pending only for 3 and 4, only with AutoReconnect, and not
// when another connection is already pending. Closing the window drops the sound.
TEST(CallbackPresenter, closing_says_why_sounds_and_asks_for_a_reconnect_after_a_lost_connection) {
    auto close = [](std::uint16_t reason) {
        TCbClose r;
        r.Reason = reason;
        r.KickerNickname = "boss";
        r.ReasonText = "spam";
        return r;
    };
    // A kicked close with this adjustment still gets no pending reconnect, so AutoReconnect alone
    // is not enough.
    auto reconnecting = [](TSessionView& s) { s.AutoReconnect = true; };
    const std::vector<TCase<TCbClose>> cases = {
        {"closed", close(1), {}, {{Line(M::ConnectionClosed, {}, LineBlue, false)}, {S::Disconnected}}},
        {"closed while the window closes",
         close(1),
         [](TSessionView& s) { s.Closing = true; },
         {{Line(M::ConnectionClosed, {}, LineBlue, false)}, {}}},
        {"kicked",
         close(2),
         reconnecting,
         {{Line(M::KickedFromServer, {"boss", "spam"}, LineBlue, false)}, {S::KickedFromServer}}},
        {"timed out", close(3), {}, {{Line(M::ConnectionTimedOut, {}, LineBlue, false)}, {S::ConnectionLost}}},
        {"timed out, reconnecting",
         close(3),
         reconnecting,
         {{Line(M::ConnectionTimedOut, {}, LineBlue, false)}, {S::ConnectionLost}, false, true}},
        {"server offline, reconnecting",
         close(4),
         reconnecting,
         {{Line(M::ServerWentOffline, {}, LineBlue, false)}, {S::ConnectionLost}, false, true}},
        {"server offline, another connection wanted",
         close(4),
         [](TSessionView& s) { s.AutoReconnect = s.ConnectPending = true; },
         {{Line(M::ServerWentOffline, {}, LineBlue, false)}, {S::ConnectionLost}}},
        {"no reason", close(0), reconnecting, {}},
    };
    Check(cases);
}

// When both are pending, asking about the lost connection wins over starting the wanted one.
TEST(CallbackPresenter, after_the_end_a_lost_connection_asks_first_and_a_wanted_one_connects) {
    struct Case {
        const char* Name;
        bool ReconnectPending;
        bool ConnectPending;
        TAfterClose Expected;
    };
    const Case cases[] = {
        {"nothing waits", false, false, TAfterClose::Nothing},
        {"reconnect", true, false, TAfterClose::AskReconnect},
        {"connection", false, true, TAfterClose::Connect},
        {"both", true, true, TAfterClose::AskReconnect},
    };
    for (const Case& c : cases) {
        TSessionView session = Session();
        session.ReconnectPending = c.ReconnectPending;
        session.ConnectPending = c.ConnectPending;
        // Apart from AfterClose, the closed record must produce a default presentation: no lines,
        // no sounds, no effects.
        TPresentation expected;
        expected.AfterClose = c.Expected;
        EXPECT_EQ(Present(TCbClosed{}, session), expected) << c.Name;
    }
}

// Codes -143 to -140 inclusive sound RegistrationFailed, and the neighbours -144 and -139 fall
// back to Error. A wrong password with a channel asks again instead of showing a line. The
// question carries the channel's id but the name of its top-level ancestor, so channel 5 asks with
// "Locked". A channel without a password, an unknown id or a negative id shows nothing at all.
TEST(CallbackPresenter, a_refused_command_is_shown_red_or_its_channel_password_asked_again) {
    // Without an extra, the wrong-password reply has no channel and is shown as a plain refusal.
    auto reply = [](std::int16_t code, std::int32_t extra = CommandReplyNoExtra) {
        TCbCommandReply r;
        r.ErrorCode = code;
        r.Extra = extra;
        return r;
    };
    auto refused = [](std::int32_t code, S sound) {
        // A refusal is a single bold red line that carries the error code in its Code field.
        return TExpected({{M::CommandRefused, {}, LineRed, true, code}}, {sound});
    };
    // Asking again shows no line; it is only the sound plus the password question.
    auto ask = [](std::uint32_t channel, std::string name) {
        TExpected e({}, {S::WrongPassword});
        e.P.AskPassword = TPasswordQuestion{channel, std::move(name)};
        return e;
    };
    const std::vector<TCase<TCbCommandReply>> cases = {
        {"registration refused, first", reply(-143), {}, refused(-143, S::RegistrationFailed)},
        {"registration refused, last", reply(-140), {}, refused(-140, S::RegistrationFailed)},
        {"below the registration codes", reply(-144), {}, refused(-144, S::Error)},
        {"above the registration codes", reply(-139), {}, refused(-139, S::Error)},
        {"wrong password without a channel",
         reply(rcWrongChannelPassword),
         {},
         refused(rcWrongChannelPassword, S::WrongPassword)},
        {"wrong password of a top-level channel", reply(rcWrongChannelPassword, 4), {}, ask(4, "Locked")},
        {"wrong password of a subchannel: its parent's", reply(rcWrongChannelPassword, 5), {}, ask(5, "Locked")},
        {"channel without a password", reply(rcWrongChannelPassword, 6), {}, {}},
        {"unknown channel", reply(rcWrongChannelPassword, 99), {}, {}},
        {"negative channel", reply(rcWrongChannelPassword, -2), {}, {}},
    };
    Check(cases);
}

TEST(CallbackPresenter, an_arrival_sounds_anywhere_and_is_told_in_the_own_channel) {
    auto arrival = [](std::uint32_t channel, std::uint16_t privileges = 0, std::uint8_t switched = 0) {
        TCbNewPlayer r;
        r.PlayerId = 20;
        r.ChannelId = channel;
        r.Nickname = "newbie";
        r.PlayerPrivileges = privileges;
        r.InSwitchedChannel = switched;
        return r;
    };
    const TMessageLine entered = Line(M::PlayerEnteredChannel, {"newbie"}, LineGreen, false);
    // The sound plays for an arrival in any channel, but the entered line appears only for the own
    // channel 3. Being away or having output muted silences the sound. During initialisation, or
    // when the player was found in a switched-to channel, neither a line nor a sound appears.
    std::vector<TCase<TCbNewPlayer>> cases = {
        {"own channel", arrival(3), {}, {{entered}, {S::PlayerEntered}}},
        {"registered, own channel", arrival(3, ppRegistered), {}, {{entered}, {S::RegisteredPlayerEntered}}},
        {"elsewhere", arrival(4), {}, {{}, {S::PlayerEntered}}},
        {"own channel, away", arrival(3), Away, {{entered}, {}}},
        {"own channel, not listening",
         arrival(3),
         [](TSessionView& s) { s.OwnFlags = pfOutputMuted; },
         {{entered}, {}}},
        {"while the login's lists arrive", arrival(3), [](TSessionView& s) { s.Initializing = true; }, {}},
        {"found in a channel switched to", arrival(3, 0, 1), {}, {}},
    };
    // Every arrival gets its node; that node's record has a test of its own.
    for (TCase<TCbNewPlayer>& c : cases) {
        // The node's contents are tested separately, so the expectation takes the presenter's own
        // node and only requires one to exist. This is why the cases vector is not const.
        TSessionView session = Session();
        c.Expected.P.PlayerNode = Present(c.Fields, session).PlayerNode;
        ASSERT_TRUE(c.Expected.P.PlayerNode.has_value()) << c.Name;
    }
    Check(cases);
}

// A listed player's node is the list record as it stands (player 10 in channel 3, muted), and the
// announcement's channel 4 and flags are ignored. An unlisted player's node is built from the
// announced fields.
TEST(CallbackPresenter, a_new_players_node_shows_the_list_record_or_else_the_announcement) {
    TCbNewPlayer r;
    r.ChannelId = 4;
    r.ChannelPrivileges = pcpVoiced;
    r.PlayerPrivileges = ppRegistered;
    r.PlayerFlags = pfAway;
    r.Nickname = "newbie";
    r.VoiceRequestText = "please";
    r.PlayerId = 10; // listed in channel 3, muted here
    const std::optional<TPlayerRecord> listed = Present(r, Session()).PlayerNode;
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(*listed, Player(10, 3, 1));

    r.PlayerId = 20; // not listed
    const std::optional<TPlayerRecord> announced = Present(r, Session()).PlayerNode;
    ASSERT_TRUE(announced.has_value());
    TPlayerRecord expected = Player(20, 4);
    expected.ChannelPrivileges = pcpVoiced;
    expected.PlayerPrivileges = ppRegistered;
    expected.PlayerFlags = pfAway;
    expected.Nickname = "newbie";
    expected.VoiceRequestText = "please";
    EXPECT_EQ(*announced, expected);
}

// The channel text is renewed only when the name or flags differ, not for a topic change.
// OwnActionsChanged is set whenever the changed channel is the own one, whatever changed in it.
TEST(CallbackPresenter, a_changed_channel_renews_its_text_only_for_its_name_or_flags) {
    // Old and new start identical, so the edit alone decides what differs.
    auto change = [](std::uint32_t id, auto edit) {
        TCbChannelChanged r;
        r.OldChannel = Channel(id, "Old", -1, 0);
        r.OldChannel.Topic = "topic";
        r.NewChannel = r.OldChannel;
        edit(r.NewChannel);
        return r;
    };
    struct Case {
        const char* Name;
        TCbChannelChanged Record;
        bool Renewed;
        bool OwnActions;
    };
    const Case cases[] = {
        {"renamed", change(4, [](TChannelRecord& c) { c.Name = "New"; }), true, false},
        {"flags", change(4, [](TChannelRecord& c) { c.ChannelFlags = cfModerated; }), true, false},
        {"topic only", change(4, [](TChannelRecord& c) { c.Topic = "other"; }), false, false},
        {"own channel, topic only", change(3, [](TChannelRecord& c) { c.Topic = "other"; }), false, true},
        {"own channel moderated", change(3, [](TChannelRecord& c) { c.ChannelFlags = cfModerated; }), true, true},
    };
    for (const Case& c : cases) {
        TPresentation expected;
        if (c.Renewed) expected.ChannelText = c.Record.NewChannel;
        expected.OwnActionsChanged = c.OwnActions;
        EXPECT_EQ(Present(c.Record, Session()), expected) << c.Name;
    }
}

// A start is marked but hidden only when it is the own player's voice and the loopback is active;
// stops are always shown. Without a connection no mark is made, but the own speaking state is
// still reported. OwnSpeaking is set only for the own player.
TEST(CallbackPresenter, speaking_is_marked_unless_the_own_voice_only_comes_back_from_the_loop) {
    auto speak = [](std::uint32_t player, bool on) { return TCbSpeakStartStop{player, std::uint8_t(on ? 1 : 0)}; };
    auto loop = [](TSessionView& s) { s.LoopbackActive = true; };
    auto offline = [](TSessionView& s) { s.State = clsIdle; };
    struct Case {
        const char* Name;
        TCbSpeakStartStop Record;
        std::function<void(TSessionView&)> Adjust;
        std::optional<TSpeakingMark> Mark;
        std::optional<bool> Own;
    };
    const std::vector<Case> cases = {
        {"another starts", speak(8, true), {}, TSpeakingMark{8, true, true}, std::nullopt},
        {"the own player starts", speak(Own, true), {}, TSpeakingMark{Own, true, true}, true},
        {"the own player stops", speak(Own, false), {}, TSpeakingMark{Own, false, true}, false},
        {"starts in the loop", speak(Own, true), loop, TSpeakingMark{Own, true, false}, true},
        {"stops in the loop", speak(Own, false), loop, TSpeakingMark{Own, false, true}, false},
        {"not connected", speak(Own, true), offline, std::nullopt, true},
        {"another, not connected", speak(8, true), offline, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        TSessionView session = Session();
        if (c.Adjust) c.Adjust(session);
        TPresentation expected;
        expected.Speaking = c.Mark;
        expected.OwnSpeaking = c.Own;
        EXPECT_EQ(Present(c.Record, session), expected) << c.Name;
    }
}

// Reasons 1 to 7 give quit, kicked from the server, timed out, server offline, kicked from the
// channel, left the channel and nothing. A kick from the channel uses the "By" message only when a
// kicker is named. Kicks sound PlayerKicked even for registered players. Other departures sound
// RegisteredPlayerLeft or PlayerLeft depending on WasRegistered, except leaving the channel, which
// is silent.
TEST(CallbackPresenter, a_departure_says_why_and_sounds_unless_it_only_left_the_channel) {
    auto departure = [](std::uint16_t reason, std::string kicker = {}, std::uint8_t registered = 0) {
        TCbDeletePlayer r;
        r.PlayerId = 8;
        r.Reason = reason;
        r.Nickname = "bob";
        r.KickerNickname = std::move(kicker);
        r.ReasonText = "why";
        r.WasRegistered = registered;
        return r;
    };
    // Every departure line is plain blue and not bold.
    auto blue = [](M id, std::vector<TMessageArg> args) { return Line(id, std::move(args), LineBlue, false); };
    const std::vector<TCase<TCbDeletePlayer>> cases = {
        {"quit", departure(1), {}, {{blue(M::PlayerQuit, {"bob"})}, {S::PlayerLeft}}},
        {"registered quit", departure(1, {}, 1), {}, {{blue(M::PlayerQuit, {"bob"})}, {S::RegisteredPlayerLeft}}},
        {"kicked from the server",
         departure(2, "boss", 1),
         {},
         {{blue(M::PlayerKickedFromServer, {"bob", "boss", "why"})}, {S::PlayerKicked}}},
        {"timed out", departure(3, {}, 1), {}, {{blue(M::PlayerTimedOut, {"bob"})}, {S::RegisteredPlayerLeft}}},
        {"server offline", departure(4), {}, {{blue(M::PlayerQuitServerOffline, {"bob"})}, {S::PlayerLeft}}},
        {"kicked from the channel",
         departure(5),
         {},
         {{blue(M::PlayerKickedFromChannel, {"bob", "why"})}, {S::PlayerKicked}}},
        {"kicked from the channel by someone",
         departure(5, "boss"),
         {},
         {{blue(M::PlayerKickedFromChannelBy, {"bob", "boss", "why"})}, {S::PlayerKicked}}},
        {"left the channel", departure(6), {}, {{blue(M::PlayerLeftChannel, {"bob"})}, {}}},
        {"out of view", departure(7), {}, {}},
        {"kicked, away", departure(2, "boss"), Away, {{blue(M::PlayerKickedFromServer, {"bob", "boss", "why"})}, {}}},
    };
    Check(cases);
}

// The own player's switch shows the new channel, sounds SwitchedChannel and marks the own channel
// changed; a kick puts the bold kicked line first and sounds KickedFromChannel instead. For
// others, leaving or entering the own channel gets a line, and only a kick out of it sounds. A
// kick elsewhere still shows the kicked line alone.
TEST(CallbackPresenter, a_channel_switch_is_told_from_the_own_point_of_view) {
    auto sw = [](std::uint32_t player, std::uint32_t from, std::uint32_t to, std::uint8_t kicked = 0) {
        TCbPlayerSwitchChannel r;
        r.PlayerId = player;
        r.Nickname = "bob";
        r.FromChannelId = from;
        r.FromChannelName = "From";
        r.ToChannelId = to;
        r.ToChannelName = "To";
        r.Kicked = kicked;
        r.ReasonText = "why";
        return r;
    };
    auto green = [](M id, std::vector<TMessageArg> args) { return Line(id, std::move(args), LineGreen, false); };
    // The kicked line is green but bold, and it names the channel left and the reason.
    const TMessageLine kicked = Line(M::PlayerKickedOutOfChannel, {"bob", "From", "why"}, LineGreen, true);
    const std::vector<TCase<TCbPlayerSwitchChannel>> cases = {
        {"own switch", sw(Own, 4, 3), {}, {{green(M::OwnSwitchedChannel, {"To"})}, {S::SwitchedChannel}, true}},
        {"own kick",
         sw(Own, 4, 3, 1),
         {},
         {{kicked, green(M::OwnSwitchedChannel, {"To"})}, {S::KickedFromChannel}, true}},
        {"left the own channel", sw(8, 3, 4), {}, {{green(M::PlayerLeftChannel, {"bob"})}, {}}},
        {"kicked out of the own channel",
         sw(8, 3, 4, 1),
         {},
         {{kicked, green(M::PlayerLeftChannel, {"bob"})}, {S::PlayerKicked}}},
        {"kicked out of the own channel, away",
         sw(8, 3, 4, 1),
         Away,
         {{kicked, green(M::PlayerLeftChannel, {"bob"})}, {}}},
        {"came into the own channel", sw(9, 4, 3), {}, {{green(M::PlayerEnteredChannel, {"bob"})}, {}}},
        {"elsewhere", sw(9, 4, 5), {}, {}},
        {"kicked elsewhere", sw(9, 4, 5, 1), {}, {{kicked}, {}}},
    };
    Check(cases);
}

// The line appears when the move leaves or enters the own channel, or when the own player is the
// mover. Moving the own player also sounds SwitchedChannel and marks the own channel changed.
TEST(CallbackPresenter, a_move_is_told_where_the_own_player_sees_it) {
    auto move = [](std::uint32_t player, std::uint32_t from, std::uint32_t to, std::uint32_t mover) {
        TCbPlayerMovedToChannel r;
        r.PlayerId = player;
        r.Nickname = "bob";
        r.FromChannelId = from;
        r.ToChannelId = to;
        r.ToChannelName = "To";
        r.MoverId = mover;
        r.MoverNickname = "boss";
        return r;
    };
    const TMessageLine moved = Line(M::PlayerMovedBy, {"bob", "boss", "To"}, LineGreen, false);
    const std::vector<TCase<TCbPlayerMovedToChannel>> cases = {
        {"out of the own channel", move(8, 3, 4, 9), {}, {{moved}, {}}},
        {"into the own channel", move(9, 4, 3, 8), {}, {{moved}, {}}},
        {"by the own player", move(9, 4, 5, Own), {}, {{moved}, {}}},
        {"elsewhere", move(9, 4, 5, 8), {}, {}},
        {"the own player", move(Own, 3, 4, 9), {}, {{moved}, {S::SwitchedChannel}, true}},
    };
    Check(cases);
}

// The sound plays only when pfWantVoice is newly set. It plays for the own player, or for a player
// in the own channel who is not muted here, when the own player is operator, channel admin or
// server admin; being voiced is not enough. Another change while already asking, a withdrawal, or
// an unknown player makes no sound.
TEST(CallbackPresenter, a_request_for_voice_sounds_for_the_asker_and_the_moderators_of_its_channel) {
    auto flags = [](std::uint32_t player, std::uint16_t oldFlags, std::uint16_t newFlags) {
        TCbPlayerFlagsChanged r;
        r.PlayerId = player;
        r.OldFlags = oldFlags;
        r.NewFlags = newFlags;
        return r;
    };
    const TExpected sound({}, {S::VoiceRequested});
    auto operatorHere = [](TSessionView& s) { s.OwnChannelPrivileges = pcpOperator; };
    const std::vector<TCase<TCbPlayerFlagsChanged>> cases = {
        {"own request", flags(Own, 0, pfWantVoice), {}, sound},
        {"in the own channel, without rights", flags(8, 0, pfWantVoice), {}, {}},
        {"in the own channel, operator", flags(8, 0, pfWantVoice), operatorHere, sound},
        {"in the own channel, channel admin", flags(8, 0, pfWantVoice),
         [](TSessionView& s) { s.OwnChannelPrivileges = pcpAdmin; }, sound},
        {"in the own channel, server admin", flags(8, 0, pfWantVoice),
         [](TSessionView& s) { s.OwnPlayerPrivileges = ppServerAdmin; }, sound},
        {"voiced only", flags(8, 0, pfWantVoice), [](TSessionView& s) { s.OwnChannelPrivileges = pcpVoiced; }, {}},
        {"elsewhere, operator", flags(9, 0, pfWantVoice), operatorHere, {}},
        {"muted here", flags(10, 0, pfWantVoice), operatorHere, {}},
        {"already asking", flags(8, pfWantVoice, pfWantVoice | pfAway), operatorHere, {}},
        {"request withdrawn", flags(8, pfWantVoice, 0), operatorHere, {}},
        {"unknown player", flags(30, 0, pfWantVoice), operatorHere, {}},
    };
    Check(cases);
}

// Actions 0 and 1 grant, and 2 and 3 revoke. Privileges 0 to 4 give admin, operator, voice, auto
// operator and auto voice, and anything higher gives the unknown line without arguments. When the
// own player is the target, a message id replaces the nickname. Only admin, operator and voice
// changes to the own player sound.
TEST(CallbackPresenter, a_channel_privilege_change_is_told_and_sounds_for_the_own_player) {
    auto change = [](std::uint32_t player, std::uint8_t action, std::uint8_t privilege) {
        TCbChannelPrivilegeChanged r;
        r.PlayerId = player;
        r.Nickname = "bob";
        r.ByNickname = "boss";
        r.Action = action;
        r.Privilege = privilege;
        return r;
    };
    // The first argument is who made the change and the second is the target, either a nickname or
    // a message id.
    auto line = [](M id, TMessageArg target) { return Line(id, {"boss", std::move(target)}, LineGreen, true); };
    const std::vector<TCase<TCbChannelPrivilegeChanged>> cases = {
        {"admin to another", change(8, 0, 0), {}, {{line(M::GrantChannelAdmin, "bob")}, {}}},
        {"admin to the own player",
         change(Own, 0, 0),
         {},
         {{line(M::GrantChannelAdmin, M::OwnTargetOfGrant)}, {S::ChannelAdminGranted}}},
        {"admin by the server",
         change(Own, 1, 0),
         {},
         {{line(M::GrantChannelAdmin, M::OwnTargetOfGrant)}, {S::ChannelAdminGranted}}},
        {"admin revoked",
         change(Own, 2, 0),
         {},
         {{line(M::RevokeChannelAdmin, M::OwnTargetOfRevoke)}, {S::ChannelAdminRevoked}}},
        {"operator", change(Own, 0, 1), {}, {{line(M::GrantOperator, M::OwnTargetOfGrant)}, {S::OperatorGranted}}},
        {"operator revoked by the server",
         change(Own, 3, 1),
         {},
         {{line(M::RevokeOperator, M::OwnTargetOfRevoke)}, {S::OperatorRevoked}}},
        {"voice", change(Own, 0, 2), {}, {{line(M::GrantVoice, M::OwnTargetOfGrant)}, {S::VoiceGranted}}},
        {"voice revoked", change(Own, 2, 2), {}, {{line(M::RevokeVoice, M::OwnTargetOfRevoke)}, {S::VoiceRevoked}}},
        {"voice revoked from another", change(8, 2, 2), {}, {{line(M::RevokeVoice, "bob")}, {}}},
        {"auto operator", change(Own, 0, 3), {}, {{line(M::GrantAutoOperator, M::OwnTargetOfGrant)}, {}}},
        {"auto voice revoked", change(Own, 2, 4), {}, {{line(M::RevokeAutoVoice, M::OwnTargetOfRevoke)}, {}}},
        {"auto operator revoked from another", change(8, 2, 3), {}, {{line(M::RevokeAutoOperator, "bob")}, {}}},
        {"unknown", change(Own, 0, 5), {}, {{Line(M::UnknownPrivilege, {}, LineGreen, true)}, {}}},
    };
    Check(cases);
}

// Actions follow the same grant and revoke split as channel privileges. Only server admin changes
// and a completed registration sound. The registration line has no arguments, and another player's
// change shows nothing.
TEST(CallbackPresenter, a_player_privilege_change_is_told_to_the_own_player_only) {
    auto change = [](std::uint32_t player, std::uint8_t action, std::uint8_t privilege) {
        TCbPlayerPrivilegeChanged r;
        r.PlayerId = player;
        r.ByNickname = "boss";
        r.Action = action;
        r.Privilege = privilege;
        return r;
    };
    auto line = [](M id, std::vector<TMessageArg> args = {"boss"}) {
        return Line(id, std::move(args), LineGreen, true);
    };
    const std::vector<TCase<TCbPlayerPrivilegeChanged>> cases = {
        {"server admin", change(Own, 0, 0), {}, {{line(M::ServerAdminGranted)}, {S::ServerAdminGranted}}},
        {"server admin revoked", change(Own, 2, 0), {}, {{line(M::ServerAdminRevoked)}, {S::ServerAdminRevoked}}},
        {"may register", change(Own, 1, 1), {}, {{line(M::CanRegisterGranted)}, {}}},
        {"may no longer register", change(Own, 3, 1), {}, {{line(M::CanRegisterRevoked)}, {}}},
        {"registered", change(Own, 0, 2), {}, {{line(M::RegistrationDone, {})}, {S::RegistrationDone}}},
        {"registration removed", change(Own, 2, 2), {}, {{line(M::RegistrationRemoved)}, {}}},
        {"locked in the channel", change(Own, 0, 4), {}, {{line(M::ChannelLockOn)}, {}}},
        {"unlocked", change(Own, 2, 4), {}, {{line(M::ChannelLockOff)}, {}}},
        {"unknown", change(Own, 0, 3), {}, {{line(M::UnknownPrivilege, {})}, {}}},
        {"another player", change(8, 0, 0), {}, {}},
    };
    Check(cases);
}

// Kinds 0 to 2 name server, channel and player. The own echo and any unknown kind fall back to
// TextKindOther. The kind travels as a message id in the line's first argument.
TEST(CallbackPresenter, a_text_message_names_its_kind_in_the_senders_colour) {
    auto text = [](std::uint8_t kind) {
        TCbTextMessage r;
        r.Color = 0x00336699; // red 0x99, green 0x66, blue 0x33
        r.Kind = kind;
        r.Nickname = "bob";
        r.Text = "hi";
        return r;
    };
    const TLineColor color{0x99, 0x66, 0x33};
    // Captures the expected colour by reference; it is used only while the cases are built, so the
    // reference stays valid.
    auto line = [&](M kind) { return TExpected({Line(M::TextMessage, {kind, "bob", "hi"}, color, false)}); };
    const std::vector<TCase<TCbTextMessage>> cases = {
        {"to everyone", text(0), {}, line(M::TextKindServer)},
        {"to a channel", text(1), {}, line(M::TextKindChannel)},
        {"to a player", text(2), {}, line(M::TextKindPlayer)},
        {"own echo", text(TextMessageOwnEcho), {}, line(M::TextKindOther)},
        {"unknown kind", text(3), {}, line(M::TextKindOther)},
    };
    Check(cases);
}

// A non-empty welcome text adds a bold black verbatim line after the connecting line; without one,
// only the connecting line appears.
TEST(CallbackPresenter, connecting_greets_with_the_welcome_text_when_there_is_one) {
    TCbConnecting connecting;
    connecting.ServerName = "Home";
    const std::vector<TCase<TCbConnecting>> cases = {
        {"no welcome", connecting, {}, {{Line(M::ConnectingTo, {"Home"}, LineBlue, false)}, {}}},
        {"welcome",
         [&] {
             // Starts from the shared base record so that only the welcome text differs from the
             // first case.
             TCbConnecting r = connecting;
             r.WelcomeText = "hello";
             return r;
         }(),
         {},
         {{Line(M::ConnectingTo, {"Home"}, LineBlue, false), Line(M::Verbatim, {"hello"}, LineBlack, true)}, {}}},
    };
    Check(cases);
}

} // namespace
} // namespace qb
