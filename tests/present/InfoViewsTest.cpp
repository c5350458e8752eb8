// The information panel's views, the dialogs' rules and the tree's switch rules, against a session without a
// server.

#include "present/InfoViews.h"

#include "present/CallbackPresenter.h"
#include "present/TreeRules.h"
#include "state/Flags.h"
#include "tests/support/FakeSession.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace qb {
namespace {

using M = TMessageId;
using test::TFakeSession;

// A heading line carries only its message id; the empty arguments and zero codec make it compare
// equal to the heading lines the views build.
TInfoLine Heading(M id) {
    return {TInfoLineKind::Heading, id, {}, 0};
}
// A value line is a message id with its arguments, which default to none, and a zero codec.
TInfoLine Value(M id, std::vector<TMessageArg> args = {}) {
    return {TInfoLineKind::Value, id, std::move(args), 0};
}
// Literal text travels as a Verbatim message whose single argument is the text, so names, topics,
// counts and addresses in the expected views are written through this helper.
TInfoLine Text(std::string text) {
    return Value(M::Verbatim, {std::move(text)});
}
// The codec number goes in the line's own codec field, while the id stays Verbatim and the
// arguments stay empty.
TInfoLine Codec(std::uint16_t codec) {
    return {TInfoLineKind::Codec, M::Verbatim, {}, codec};
}
// A value-initialized line; the views close every section with one, and Section below treats it as
// the end of a section.
const TInfoLine Spacer{};

// The lines after `heading` up to the next spacer.
std::vector<TInfoLine> Section(const std::vector<TInfoLine>& view, M heading) {
    // Collects the value lines of the matching section. If the heading is absent the result is
    // empty, and if it appears twice the lines of both sections are gathered.
    std::vector<TInfoLine> values;
    bool inside = false;
    for (const TInfoLine& line : view) {
        // Any heading switches `inside` on or off, so a section also ends at the next heading.
        // Example: for [Heading A, x, Spacer, Heading B, y, Spacer], Section(view, B) returns [y].
        if (line.Kind == TInfoLineKind::Heading)
            inside = line.Id == heading;
        else if (line.Kind == TInfoLineKind::Spacer)
            inside = false;
        else if (inside)
            values.push_back(line);
    }
    return values;
}

// Lobby (1) with Lobby/Sub (2), Games (3) and the default channel Welcome (4); the own player sits in Lobby.
struct TChannelFixture {
    // The fake session's state is set directly through its F-prefixed fields rather than through a
    // server.
    TFakeSession Session;
    TChannelFixture() {
        // Arguments are id, parent (-1 for a top-level channel), name, flags and codec. The codec
        // equals the id, so each channel's codec line differs.
        Add(1, -1, "Lobby", 0, 1);
        Add(2, 1, "Sub", 0, 2);
        Add(3, -1, "Games", 0, 3);
        // Welcome is the only channel with cfDefault, which the "default channel" case relies on.
        Add(4, -1, "Welcome", cfDefault, 4);
        // One player sits in Lobby, two in Games, one in Welcome and none in Sub. These give the
        // counts 1, 2, 1 and 0 in the cases below.
        Session.AddPlayer(10, 1, "me");
        Session.AddPlayer(11, 3, "ann");
        Session.AddPlayer(12, 3, "bob");
        Session.AddPlayer(13, 4, "cy");
        // The own player is set by id and its channel separately through SetOwnChannel, so both
        // point at Lobby.
        Session.FOwnPlayerId = 10;
        Session.SetOwnChannel(1, -1);
    }
    void Add(std::uint32_t id, std::int32_t parent, const char* name, std::uint16_t flags, std::uint16_t codec) {
        TChannelRecord channel;
        channel.ChannelId = id;
        channel.ParentId = parent;
        channel.Name = name;
        channel.ChannelFlags = flags;
        channel.Codec = codec;
        // Every channel allows 8 users, which is the "/8" in the expected counts.
        channel.MaxUsers = 8;
        // The topic and description are built from the id so that the test can rebuild them from a
        // case's channel number.
        channel.Topic = "topic " + std::to_string(id);
        channel.Description = "about " + std::to_string(id);
        Session.FChannels.Add(channel);
    }
};

// Only the players line changes from case to case. On a public server an unrelated channel hides
// its count as "?", the own channel and its subchannel show the real count, the default channel
// shows the count without a maximum, and a clan server shows every count.
TEST(InfoViews, a_channel_shows_its_texts_codec_and_players_with_the_public_servers_rule) {
    struct TCase {
        const char* What;
        std::int32_t Channel;
        std::uint16_t ServerType;
        std::string Players;
    };
    // Games holds two players, and the public rule turns its count into "?/8", whereas a clan
    // server shows "2/8".
    const TCase cases[] = {
        {"the default channel shows its count alone", 4, stPublic, "1"},
        {"an unrelated channel on a public server hides its count", 3, stPublic, "?/8"},
        {"the own channel on a public server", 1, stPublic, "1/8"},
        {"a subchannel of the own channel on a public server", 2, stPublic, "0/8"},
        {"an unrelated channel on a clan server", 3, stClan, "2/8"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        // A fresh fixture per case keeps one case's server type from leaking into the next.
        TChannelFixture f;
        f.Session.FServerInfo.ServerType = c.ServerType;
        const std::string id = std::to_string(c.Channel);
        TChannelRecord channel;
        // The name and codec are taken from the stored record rather than written out, so the
        // expected view follows the fixture.
        ASSERT_TRUE(f.Session.Channels().Get(static_cast<std::uint32_t>(c.Channel), channel));
        // Five sections in a fixed order, each with a heading, exactly one value line and a
        // spacer.
        const std::vector<TInfoLine> expected = {
            Heading(M::InfoChannel),        Text(channel.Name),   Spacer,
            Heading(M::InfoTopic),          Text("topic " + id),  Spacer,
            Heading(M::InfoChannelPlayers), Text(c.Players),      Spacer,
            Heading(M::InfoCodec),          Codec(channel.Codec), Spacer,
            Heading(M::InfoDescription),    Text("about " + id),  Spacer,
        };
        EXPECT_EQ(ChannelView(f.Session, c.Channel), expected);
    }
}

// An unknown channel still yields all five sections. Its texts read InfoUnknown, its codec is
// UnknownCodec and its maximum is 0; the public rule still hides its count ("?/0"), while a clan
// server shows "0/0".
TEST(InfoViews, an_unknown_channel_reads_unknown_and_counts_nobody) {
    for (const auto& [serverType, players] :
         {std::pair<std::uint16_t, std::string>{stPublic, "?/0"}, {stClan, "0/0"}}) {
        TChannelFixture f;
        f.Session.FServerInfo.ServerType = serverType;
        const std::vector<TInfoLine> expected = {
            Heading(M::InfoChannel),        Value(M::InfoUnknown), Spacer,
            Heading(M::InfoTopic),          Value(M::InfoUnknown), Spacer,
            Heading(M::InfoChannelPlayers), Text(players),         Spacer,
            Heading(M::InfoCodec),          Codec(UnknownCodec),   Spacer,
            Heading(M::InfoDescription),    Value(M::InfoUnknown), Spacer,
        };
        // 99 is an id that is not in the fixture.
        EXPECT_EQ(ChannelView(f.Session, 99), expected) << players;
        // A negative id gives the same result as an absent one.
        EXPECT_EQ(ChannelView(f.Session, -1), expected) << players;
    }
}

// Each privilege or flag word becomes one value line per named bit, in a fixed order. A word of 0
// gives a single InfoNone line.
TEST(InfoViews, a_player_shows_one_line_per_set_bit_in_order_and_none_for_an_empty_word) {
    struct TCase {
        const char* What;
        std::uint16_t PlayerPrivileges;
        std::uint16_t ChannelPrivileges;
        std::uint16_t Flags;
        std::string VoiceRequest;
        std::vector<TInfoLine> Privileges, ChannelFlags, PlayerFlags;
    };
    const TCase cases[] = {
        {"all words empty", 0, 0, 0, "", {Value(M::InfoNone)}, {Value(M::InfoNone)}, {Value(M::InfoNone)}},
        {"every bit",
         ppServerAdmin | ppSticky | ppCanRegister | ppRegistered,
         pcpAdmin | pcpAutoOperator | pcpAutoVoice | pcpOperator | pcpVoiced,
         pfWantVoice | pfNoWhisper | pfAway | pfInputMuted | pfOutputMuted | pfChannelCommander,
         "",
         {Value(M::PrivilegeServerAdmin), Value(M::PrivilegeSticky), Value(M::PrivilegeCanRegister),
          Value(M::PrivilegeRegistered)},
         {Value(M::PrivilegeChannelAdmin), Value(M::PrivilegeAutoOperator), Value(M::PrivilegeAutoVoice),
          Value(M::PrivilegeOperator), Value(M::PrivilegeVoice)},
         {Value(M::FlagWantVoice), Value(M::FlagNoWhisper), Value(M::FlagAway), Value(M::FlagInputMuted),
          Value(M::FlagOutputMuted), Value(M::FlagChannelCommander)}},
        {"one bit of each, the voice request with its reason",
         ppRegistered,
         pcpVoiced,
         pfWantVoice,
         "let me talk",
         {Value(M::PrivilegeRegistered)},
         {Value(M::PrivilegeVoice)},
         {Value(M::WithReason, {M::FlagWantVoice, std::string("let me talk")})}},
        // A word with only bits no line names shows nothing rather than "none".
        {"unnamed bits", 0x8000, 0x8000, pfRecording, "", {}, {}, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        // Each case uses a fresh session that holds only this player. The fake session's default
        // state lets PlayerView produce lines.
        TFakeSession session;
        TPlayerRecord player;
        player.PlayerId = 7;
        player.Nickname = "ann";
        player.PlayerPrivileges = c.PlayerPrivileges;
        player.ChannelPrivileges = c.ChannelPrivileges;
        player.PlayerFlags = c.Flags;
        // With an empty request text, the want-voice bit gives a plain FlagWantVoice line; with a
        // text, it gives a WithReason line that carries the text.
        player.VoiceRequestText = c.VoiceRequest;
        session.FPlayers.Add(player);
        const std::vector<TInfoLine> view = PlayerView(session, 7);
        // The player section always holds just the nickname as text.
        EXPECT_EQ(Section(view, M::InfoPlayer), std::vector<TInfoLine>{Text("ann")});
        EXPECT_EQ(Section(view, M::InfoPlayerPrivileges), c.Privileges);
        EXPECT_EQ(Section(view, M::InfoChannelPrivileges), c.ChannelFlags);
        EXPECT_EQ(Section(view, M::InfoPlayerFlags), c.PlayerFlags);
        // The four headings, their spacers and the nickname besides.
        EXPECT_EQ(view.size(), 9 + c.Privileges.size() + c.ChannelFlags.size() + c.PlayerFlags.size());
    }
}

// A player who is not in the session reads InfoUnknown, and all three words are treated as empty,
// so each shows InfoNone.
TEST(InfoViews, an_unknown_player_reads_unknown_with_empty_words) {
    TFakeSession session;
    const std::vector<TInfoLine> expected = {
        Heading(M::InfoPlayer),
        Value(M::InfoUnknown),
        Spacer,
        Heading(M::InfoPlayerPrivileges),
        Value(M::InfoNone),
        Spacer,
        Heading(M::InfoChannelPrivileges),
        Value(M::InfoNone),
        Spacer,
        Heading(M::InfoPlayerFlags),
        Value(M::InfoNone),
        Spacer,
    };
    EXPECT_EQ(PlayerView(session, 5), expected);
}

// The address section has two lines: the host with its port, then the resolved address in
// parentheses. The server type becomes a single TwoWords line holding a licence word and a kind
// word.
TEST(InfoViews, the_server_view_shows_the_servers_fields) {
    TFakeSession session;
    session.FServerInfo.ServerName = "Home";
    session.FServerInfo.ServerHostAndPort = "voice.example:8767";
    session.FServerInfo.ServerAddress = "10.0.0.1";
    session.FServerInfo.ServerVersion = "2.0.20.1";
    // Freeware and clan give the licence and kind words expected in the server-type section.
    session.FServerInfo.ServerType = stFreeware | stClan;
    session.FServerInfo.ServerPlatform = "Linux";
    session.FServerInfo.WelcomeText = "hello";
    const std::vector<TInfoLine> expected = {
        Heading(M::InfoServer),
        Text("Home"),
        Spacer,
        Heading(M::InfoServerAddress),
        Text("voice.example:8767"),
        Text("(10.0.0.1)"),
        Spacer,
        Heading(M::InfoVersion),
        Text("2.0.20.1"),
        Spacer,
        Heading(M::InfoServerType),
        Value(M::TwoWords, {M::ServerLicenceFreeware, M::ServerKindClan}),
        Spacer,
        Heading(M::InfoPlatform),
        Text("Linux"),
        Spacer,
        Heading(M::InfoWelcome),
        Text("hello"),
        Spacer,
    };
    EXPECT_EQ(ServerView(session), expected);
}

// The fixture's channels and players are present, yet all three views come back empty in every
// non-connected state tried here.
TEST(InfoViews, nothing_is_shown_unless_connected) {
    for (TClientState state : {clsIdle, clsLoggingIn, clsClosing}) {
        TChannelFixture f;
        f.Session.FState = state;
        EXPECT_TRUE(ServerView(f.Session).empty()) << int(state);
        EXPECT_TRUE(ChannelView(f.Session, 1).empty()) << int(state);
        EXPECT_TRUE(PlayerView(f.Session, 10).empty()) << int(state);
    }
}

// ServerTypeWords picks one word from the licence bits and one from the kind bits. A type of 0
// gives ServerTypeUnknown for both.
TEST(InfoViews, the_server_type_is_a_licence_and_a_kind) {
    struct TCase {
        std::uint16_t Type;
        TServerTypeWords Words;
    };
    const TCase cases[] = {
        {0, {M::ServerTypeUnknown, M::ServerTypeUnknown}},
        {stFreeware | stPublic, {M::ServerLicenceFreeware, M::ServerKindPublic}},
        {stCommercial | stClan, {M::ServerLicenceCommercial, M::ServerKindClan}},
        // The first named bit wins.
        {stFreeware | stCommercial | stClan | stPublic, {M::ServerLicenceFreeware, M::ServerKindClan}},
    };
    // The raw type is streamed on failure, so a failing case names its input.
    for (const TCase& c : cases)
        EXPECT_EQ(ServerTypeWords(c.Type), c.Words) << c.Type;
}

// ConnectionAddress formats "address:port" only when its flag is true and returns nullopt
// otherwise. MayEditBans depends only on PermissionBanIp being in the session's prAnonymous set.
TEST(InfoDialogsContent, the_address_shows_only_to_a_server_admin_and_bans_need_their_permission) {
    TCbPlayerConnectionInfo info;
    info.IpAddress = "10.1.2.3";
    info.Port = 4711;
    EXPECT_EQ(ConnectionAddress(info, true), std::optional<std::string>("10.1.2.3:4711"));
    EXPECT_EQ(ConnectionAddress(info, false), std::nullopt);

    TFakeSession session;
    EXPECT_FALSE(MayEditBans(session));
    session.FPermissions[prAnonymous].Include(PermissionBanIp);
    EXPECT_TRUE(MayEditBans(session));
}

// TopFlags set to 0 makes channel 2 registered, because cfUnregistered is absent. The subchannel
// is added without flags, so its parent's flags decide for it.
TEST(TreeRules, a_double_click_switches_into_open_channels_or_with_the_permission) {
    struct TCase {
        const char* What;
        std::uint16_t TopFlags;
        bool JoinRegistered;
        std::int32_t Channel; // 1: the own, 2: another top-level, 3: its subchannel
        bool Allowed;
    };
    const TCase cases[] = {
        {"a registered channel without the permission", 0, false, 2, false},
        {"a registered channel with the permission", 0, true, 2, true},
        {"an unregistered channel", cfUnregistered, false, 2, true},
        {"the default channel", cfDefault, false, 2, true},
        {"the subchannel takes its parent's flags", cfUnregistered, false, 3, true},
        {"the subchannel of a registered channel", 0, false, 3, false},
        {"never the own channel", cfUnregistered, true, 1, false},
        {"never an unknown channel", cfUnregistered, true, 9, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TFakeSession session;
        // The own channel is unregistered, so refusing it in the "never the own channel" case
        // cannot come from its flags.
        session.AddChannel(1, -1, "Own", cfUnregistered);
        session.AddChannel(2, -1, "Other", c.TopFlags);
        session.AddChannel(3, 2, "Sub");
        session.SetOwnChannel(1, -1);
        // The permission is granted through the same prAnonymous set that the other permission
        // tests use.
        if (c.JoinRegistered) session.FPermissions[prAnonymous].Include(PermissionJoinRegistered);
        // An id of 9 matches no channel, which covers the unknown-channel case.
        EXPECT_EQ(ChannelSwitchAllowed(session, c.Channel), c.Allowed);
    }
}

// JoinPassword returns nullopt for an unknown channel. Otherwise it returns an empty TJoinPassword
// when nothing is needed, the stored password when it applies, or an empty password together with
// the channel name as a prompt. HotkeyJoinPassword returns a plain string and never a prompt.
TEST(TreeRules, a_switch_sends_the_stored_password_or_asks_and_the_hot_key_never_asks) {
    struct TCase {
        const char* What;
        std::uint16_t TopFlags;
        std::string Stored;
        bool WithoutPassword;
        bool ServerAdmin;
        std::optional<TJoinPassword> Chosen;
        std::optional<std::string> Hotkey;
    };
    const TCase cases[] = {
        {"no password", 0, "secret", false, false, TJoinPassword{}, ""},
        {"the stored password", cfPassword, "secret", false, false, TJoinPassword{"secret", {}}, "secret"},
        {"nothing stored: ask", cfPassword, "", false, false, TJoinPassword{"", "Top"}, ""},
        {"the permission passes it", cfPassword, "secret", true, false, TJoinPassword{}, "secret"},
        {"a server admin's hot key sends none", cfPassword, "secret", false, true, TJoinPassword{"secret", {}}, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TFakeSession session;
        TChannelRecord top;
        top.ChannelId = 1;
        top.ParentId = -1;
        top.Name = "Top";
        top.ChannelFlags = c.TopFlags;
        // Only the top-level channel has a stored password. The subchannel added next has none,
        // yet it expects the same results.
        top.StoredPassword = c.Stored;
        session.FChannels.Add(top);
        session.AddChannel(2, 1, "Sub");
        if (c.WithoutPassword) session.FPermissions[prAnonymous].Include(PermissionJoinWithoutPassword);
        // With the server-admin privilege, JoinPassword still sends the stored password, while the
        // hot key sends an empty one.
        if (c.ServerAdmin) session.FOwnPlayerPrivileges = ppServerAdmin;
        // A subchannel goes by its top-level channel's password.
        for (std::int32_t channel : {1, 2}) {
            // The top-level channel (1) and its subchannel (2) must give identical results.
            EXPECT_EQ(JoinPassword(session, channel), c.Chosen) << channel;
            EXPECT_EQ(HotkeyJoinPassword(session, channel), c.Hotkey) << channel;
        }
        // An unknown channel gives nullopt from both functions, whatever the case's flags and
        // permissions.
        EXPECT_EQ(JoinPassword(session, 9), std::nullopt);
        EXPECT_EQ(HotkeyJoinPassword(session, 9), std::nullopt);
    }
}

// Of the types tried, only stClan expands the whole tree; a public server and type 0 do not.
// Dragging players depends on PermissionMovePlayers alone.
TEST(TreeRules, a_clan_server_opens_its_whole_tree_and_dragging_needs_the_move_permission) {
    TFakeSession session;
    // One session is reused, and each pass overwrites the server type before asking.
    for (const auto& [type, whole] : {std::pair<std::uint16_t, bool>{stClan, true}, {stPublic, false}, {0, false}}) {
        session.FServerInfo.ServerType = type;
        EXPECT_EQ(ExpandWholeTree(session), whole) << type;
    }
    EXPECT_FALSE(MayDragPlayers(session));
    session.FPermissions[prAnonymous].Include(PermissionMovePlayers);
    EXPECT_TRUE(MayDragPlayers(session));
}

// MakeSessionView copies the session's own state and takes the window's five flags from its second
// argument, in the order Initializing, Closing, ConnectPending, ReconnectPending, AutoReconnect.
TEST(SessionView, holds_the_sessions_state_and_the_windows_flags_and_reads_the_loop_only_when_asked) {
    TChannelFixture f;
    f.Session.FOwnFlags = pfAway;
    f.Session.FOwnPlayerPrivileges = ppRegistered;
    f.Session.FOwnChannelPrivileges = pcpVoiced;
    f.Session.FLoopbackActive = true;
    // The fixture's session is connected without setting FState, which the State check below
    // confirms.
    const TSessionView view = MakeSessionView(f.Session, {true, false, true, false, true});
    EXPECT_EQ(view.State, clsConnected);
    EXPECT_EQ(view.OwnPlayerId, 10U);
    EXPECT_EQ(view.OwnChannelId, 1);
    EXPECT_EQ(view.OwnFlags, pfAway);
    EXPECT_EQ(view.OwnPlayerPrivileges, ppRegistered);
    EXPECT_EQ(view.OwnChannelPrivileges, pcpVoiced);
    EXPECT_EQ(std::vector<bool>(
                  {view.Initializing, view.Closing, view.ConnectPending, view.ReconnectPending, view.AutoReconnect}),
              std::vector<bool>({true, false, true, false, true}));
    // The session's loopback is active, yet the view reports false because the call above did not
    // pass the third argument.
    EXPECT_FALSE(view.LoopbackActive);
    // Passing true as the third argument makes the view take the loopback state from the session.
    EXPECT_TRUE(MakeSessionView(f.Session, {}, true).LoopbackActive);
    TPlayerRecord player;
    // The view looks players and channels up in the session, so the fixture's records are found by
    // id.
    ASSERT_TRUE(view.FindPlayer(11, player));
    EXPECT_EQ(player.Nickname, "ann");
    TChannelRecord channel;
    ASSERT_TRUE(view.FindChannel(3, channel));
    EXPECT_EQ(channel.Name, "Games");
    EXPECT_FALSE(view.FindChannel(99, channel));
}

} // namespace
} // namespace qb
