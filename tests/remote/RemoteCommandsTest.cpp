/*
 * Table-driven checks of the remote command interpreter against a fake session that serves as both
 * its data source and its host. Each case builds a fresh fake and fills it with the same four
 * channels and three players. A TWorld sets the connection state, own identity and rights, then
 * one command text runs, and both the exact reply string and the log of calls made on the fake are
 * compared. The cases pin the order in which each command checks connection, parameters, lookups
 * and rights, because the first failing check decides the error reply. Further tests cover the
 * error texts, the set texts and where long list replies stop at RemoteReplyCapacity.
 */
#include "remote/RemoteCommands.h"

#include "state/Flags.h"
#include "tests/remote/FakeSessionHost.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace qb {
namespace {

using test::TFakeHostedSession;

// What differs between the cases; the channels and players are always the same.
struct TWorld {
    // Cases name only the fields that differ with designated initializers, and every other field
    // keeps these defaults. So {} means connected, with player 1 in channel 10 holding registered
    // and channel admin rights.
    TClientState State = clsConnected;
    std::uint32_t OwnPlayer = 1;
    // Populate also puts player 1 in this channel, so changing it moves the own player and changes
    // the player counts in the channel lines.
    std::int32_t OwnChannel = 10; // player 1 sits here
    std::uint16_t OwnPlayerPrivileges = ppRegistered;
    std::uint16_t OwnChannelPrivileges = pcpAdmin;
    std::uint16_t OwnFlags = 0;
    // When false, DISCONNECT answers NOT CONNECTED and posts nothing.
    bool DisconnectEnabled = true;
};

// Calls lists the exact lines the fake logs, in order; an empty list asserts that the command had
// no effect on the host.
struct TCase {
    const char* Name;
    TWorld World;
    std::string Command;
    std::string Reply;
    std::vector<std::string> Calls;
};

// Channels: 10 "Main" (moderated, password), 11 "Sub" under 10, 20 "Lobby" (default), 30 "Orphan" whose
// parent 99 is unknown. Players: 1 "Me" (own), 2 "Bob" in 10, 3 "Carol" in 20.
void Populate(TFakeHostedSession& target, const TWorld& world) {
    // The last argument reappears as the fourth number of the channel's reply line, e.g. the 5 in
    // Main's "10 -1 2 5".
    target.AddChannel(10, -1, "Main", cfModerated | cfPassword, 5);
    target.AddChannel(11, 10, "Sub", 0, 3);
    target.AddChannel(20, -1, "Lobby", cfDefault, 1);
    // Parent 99 is never added, which makes GET_USER_INFO with own channel 30 fail with PARENT
    // CHANNEL NOT FOUND.
    target.AddChannel(30, 99, "Orphan");

    // The own player follows the world's channel, so with OwnChannel 11 the Main line counts one
    // player (Bob) and the Sub line one (Me).
    target.AddPlayer(1, static_cast<std::uint32_t>(world.OwnChannel), "Me", 0, pcpAdmin, ppRegistered);
    target.AddPlayer(2, 10, "Bob", pfAway | pfWantVoice, pcpVoiced | pcpAutoOperator, ppCanRegister);
    target.AddPlayer(3, 20, "Carol", pfInputMuted, 0, ppServerAdmin | ppRegistered);

    target.FState = world.State;
    target.FOwnPlayerId = world.OwnPlayer;
    target.FOwnChannelId = world.OwnChannel;
    TChannelRecord own;
    // Looked up in the list just filled, so an own channel that was never added (55 in one case)
    // gets parent -1.
    target.FOwnChannelParent =
        target.FChannels.Get(static_cast<std::uint32_t>(world.OwnChannel), own) ? own.ParentId : -1;
    target.FOwnPlayerPrivileges = world.OwnPlayerPrivileges;
    target.FOwnChannelPrivileges = world.OwnChannelPrivileges;
    target.FOwnFlags = world.OwnFlags;
    target.FDisconnectEnabled = world.DisconnectEnabled;
    // The fake returns this text as it stands, and GET_SPEAKERS passes it on after "OK\r".
    target.FSpeakingText = "2;3;";
    // GET_SERVER_INFO prints these fields in this order, the server type as flag names and the
    // last number in decimal (0x1FFF shows as 8191). The reply then adds 4 and 3, matching the
    // four channels and three players Populate adds.
    target.FServerInfo = {"Quill Hall",          "Welcome!", "2.0.20.1", "Linux", "192.0.2.7", "voice.example:8767",
                          stPublic | stFreeware, 32,         0x1FFF};
}

// Expected channel lines hold id, parent, number of players in it, the fourth number, flag names
// and name, each ended by a carriage return; Main's 2 counts Me and Bob.
const std::string Main = "10 -1 2 5 cfModerated,cfPassword Main\r";
const std::string Sub = "11 10 0 3 none Sub\r";
const std::string Lobby = "20 -1 1 1 cfDefault Lobby\r";
const std::string Orphan = "30 99 0 0 none Orphan\r";
// Player lines hold id, channel, channel privileges, player privileges, player flags and nickname.
// Names within each set come in the text function's fixed order, not the order the bits were given
// to AddPlayer, as Bob's line shows.
const std::string Me = "1 10 pcpAdmin ppRegistered none Me\r";
// ppUnregistered is listed because Bob's privileges lack ppRegistered, not because any bit names
// it.
const std::string Bob = "2 10 pcpAutoOperator,pcpVoiced ppCanRegister,ppUnregistered pfWantVoice,pfAway Bob\r";
const std::string Carol = "3 20 none ppServerAdmin,ppRegistered pfInputMuted Carol\r";

// Each error reply is "ERROR", its negative code and a fixed text, with no trailing carriage
// return.
const std::string NotConnected = "ERROR -1 NOT CONNECTED";
const std::string NotInteger = "ERROR -2 PARAM IS NOT VALID INTEGER";
const std::string Unknown = "ERROR -3 UNKNOWN COMMANDS";
const std::string Denied = "ERROR -4 PERMISSION DENIED";
const std::string Expected = "ERROR -6 PARAMETER EXPECTED";
const std::string Invalid = "ERROR -7 PARAM IS NOT VALID";
const std::string NoChannel = "ERROR -20 CHANNEL NOT FOUND";
const std::string NoParent = "ERROR -21 PARENT CHANNEL NOT FOUND";
const std::string NotInChannel = "ERROR -22 NOT IN CHANNEL";
const std::string NotModerated = "ERROR -23 CHANNEL IS NOT MODERATED";
const std::string NoPlayer = "ERROR -40 PLAYER NOT FOUND";

constexpr TClientState Idle = clsIdle;
// 40 characters, longer than the 29 kept for passwords, voice reasons and kick reasons, so Cut29
// is what those commands must pass on.
const std::string Long40 = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
const std::string Cut29 = Long40.substr(0, 29);

// Each case gets its own fake, so Calls and flag changes never carry over between cases. The same
// object is passed as target and as host, so data reads and window calls meet in one Calls log.
void RunCases(const std::vector<TCase>& cases) {
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeHostedSession target;
        Populate(target, c.World);
        EXPECT_EQ(ExecuteRemoteCommand(&target, &target, c.Command), c.Reply);
        EXPECT_EQ(target.Calls, c.Calls);
    }
}

TEST(RemoteCommands, WindowAndConnectionCommands) {
    // Command words match exactly and case-sensitively, though a trailing blank after the word is
    // dropped, while channel names match in any case. SWITCH_CHANNEL_NAME takes its password after
    // a carriage return; SWITCH_CHANNEL_ID takes it after the first blank, keeping later blanks.
    // 2147483648 fails as NOT VALID INTEGER, while -1 parses and is merely not found.
    // SWITCH_CHANNEL_ID checks the connection before the number.
    RunCases({
        {"lower-case word", {}, "get_version", Unknown, {}},
        {"empty text", {}, "", Unknown, {}},
        {"word with trailing blank is still the word", {}, "GET_VERSION ", "OK\r2.0.33.7", {}},
        {"version while idle", {.State = Idle}, "GET_VERSION", "OK\r2.0.33.7", {}},
        {"unknown word", {}, "GET_VERSIONS", Unknown, {}},
        {"connect keeps blanks in the text",
         {.State = Idle},
         "CONNECT qb://voice.example:8767/?nickname=A B",
         "OK",
         {"PostRecord(RemoteConnect,\"qb://voice.example:8767/?nickname=A B\")"}},
        {"connect cuts to 255",
         {.State = Idle},
         "CONNECT " + std::string(300, 'x'),
         "OK",
         {"PostRecord(RemoteConnect,\"" + std::string(255, 'x') + "\")"}},
        {"disconnect", {}, "DISCONNECT", "OK", {"PostRecord(RemoteDisconnect)"}},
        {"disconnect disabled", {.DisconnectEnabled = false}, "DISCONNECT", NotConnected, {}},
        {"quit", {.State = Idle}, "QUIT", "OK", {"Quit()"}},
        {"foreground", {.State = Idle}, "FOREGROUND", "OK", {"BringToForeground()"}},
        {"switch by name, any case", {}, "SWITCH_CHANNEL_NAME lobby\rsecret", "OK", {"SwitchChannel(20,\"secret\")"}},
        {"switch by name without password", {}, "SWITCH_CHANNEL_NAME Sub", "OK", {"SwitchChannel(11,\"\")"}},
        {"switch by name cuts the password",
         {},
         "SWITCH_CHANNEL_NAME Main\r" + Long40,
         "OK",
         {"SwitchChannel(10,\"" + Cut29 + "\")"}},
        {"switch by unknown name", {}, "SWITCH_CHANNEL_NAME Nowhere\rpw", NoChannel, {}},
        {"switch by name idle", {.State = Idle}, "SWITCH_CHANNEL_NAME Lobby", NotConnected, {}},
        {"switch by id", {}, "SWITCH_CHANNEL_ID 11 two words", "OK", {"SwitchChannel(11,\"two words\")"}},
        {"switch by id, not a number, idle", {.State = Idle}, "SWITCH_CHANNEL_ID abc", NotConnected, {}},
        {"switch by id, not a number", {}, "SWITCH_CHANNEL_ID abc", NotInteger, {}},
        {"switch by id beyond 32 bits", {}, "SWITCH_CHANNEL_ID 2147483648", NotInteger, {}},
        {"switch by id, trailing junk", {}, "SWITCH_CHANNEL_ID 11x", NotInteger, {}},
        {"switch by id, empty", {}, "SWITCH_CHANNEL_ID", NotInteger, {}},
        {"switch by unknown id", {}, "SWITCH_CHANNEL_ID 12", NoChannel, {}},
        {"switch by negative id", {}, "SWITCH_CHANNEL_ID -1", NoChannel, {}},
    });
}

TEST(RemoteCommands, Queries) {
    // GET_USER_INFO answers the own player, own channel and its parent; a top-level channel's
    // parent is the line "-1 0 0 0 none ", and an unknown player, channel or parent each gives its
    // own error. The GET_*_INFO_ID queries parse the number before checking the connection.
    // GET_PLAYERS_TOO counts only in upper case; for GET_CHANNEL_INFO_NAME it follows the name
    // after a carriage return. A channel without players adds no lines.
    RunCases({
        {"server info",
         {},
         "GET_SERVER_INFO",
         "OK\rQuill Hall\rWelcome!\r2.0.20.1\rLinux\r192.0.2.7\rvoice.example:8767\rstPublic,stFreeware\r32\r8191"
         "\r4\r3",
         {}},
        {"server info idle", {.State = Idle}, "GET_SERVER_INFO", NotConnected, {}},
        {"user info, top-level channel", {}, "GET_USER_INFO", "OK\r" + Me + Main + "-1 0 0 0 none \r", {}},
        {"user info, sub-channel",
         {.OwnChannel = 11},
         "GET_USER_INFO",
         "OK\r1 11 pcpAdmin ppRegistered none Me\r11 10 1 3 none Sub\r10 -1 1 5 cfModerated,cfPassword Main\r",
         {}},
        {"user info, parent unknown", {.OwnChannel = 30}, "GET_USER_INFO", NoParent, {}},
        {"user info, own channel unknown", {.OwnChannel = 55}, "GET_USER_INFO", NoChannel, {}},
        {"user info, own player unknown", {.OwnPlayer = 77}, "GET_USER_INFO", NoPlayer, {}},
        {"user info idle", {.State = Idle}, "GET_USER_INFO", NotConnected, {}},
        {"channel by id", {}, "GET_CHANNEL_INFO_ID 10", "OK\r" + Main, {}},
        {"channel by id with players", {}, "GET_CHANNEL_INFO_ID 10 GET_PLAYERS_TOO", "OK\r" + Main + Me + Bob, {}},
        {"channel by id, option in lower case", {}, "GET_CHANNEL_INFO_ID 10 get_players_too", "OK\r" + Main, {}},
        {"channel by id, empty channel with players", {}, "GET_CHANNEL_INFO_ID 11 GET_PLAYERS_TOO", "OK\r" + Sub, {}},
        {"channel by id, not a number, idle", {.State = Idle}, "GET_CHANNEL_INFO_ID ten", NotInteger, {}},
        {"channel by id idle", {.State = Idle}, "GET_CHANNEL_INFO_ID 10", NotConnected, {}},
        {"channel by id, empty parameter", {}, "GET_CHANNEL_INFO_ID", NotInteger, {}},
        {"channel by unknown id", {}, "GET_CHANNEL_INFO_ID 12", NoChannel, {}},
        {"channel by name with players",
         {},
         "GET_CHANNEL_INFO_NAME MAIN\rGET_PLAYERS_TOO",
         "OK\r" + Main + Me + Bob,
         {}},
        {"channel by name", {}, "GET_CHANNEL_INFO_NAME lobby", "OK\r" + Lobby, {}},
        {"channel by unknown name", {}, "GET_CHANNEL_INFO_NAME Nowhere", NoChannel, {}},
        {"channel by name idle", {.State = Idle}, "GET_CHANNEL_INFO_NAME Main", NotConnected, {}},
        {"player by id", {}, "GET_PLAYER_INFO_ID 2", "OK\r" + Bob, {}},
        {"player by unknown id", {}, "GET_PLAYER_INFO_ID 9", NoPlayer, {}},
        {"player by id, not a number, idle", {.State = Idle}, "GET_PLAYER_INFO_ID two", NotInteger, {}},
        {"player by id idle", {.State = Idle}, "GET_PLAYER_INFO_ID 2", NotConnected, {}},
        {"player by name", {}, "GET_PLAYER_INFO_NAME carol", "OK\r" + Carol, {}},
        {"player by unknown name", {}, "GET_PLAYER_INFO_NAME Nobody", NoPlayer, {}},
        {"player by name idle", {.State = Idle}, "GET_PLAYER_INFO_NAME Carol", NotConnected, {}},
        {"channels", {}, "GET_CHANNELS", "OK\r" + Main + Sub + Lobby + Orphan, {}},
        {"channels idle", {.State = Idle}, "GET_CHANNELS", NotConnected, {}},
        {"players", {}, "GET_PLAYERS", "OK\r" + Me + Bob + Carol, {}},
        {"players idle", {.State = Idle}, "GET_PLAYERS", NotConnected, {}},
        {"speakers", {}, "GET_SPEAKERS", "OK\r2;3;", {}},
        {"speakers idle", {.State = Idle}, "GET_SPEAKERS", NotConnected, {}},
    });
}

TEST(RemoteCommands, OwnFlagsAndVoiceRequest) {
    // A mute flag whose requested state differs from the current own flags is first flipped
    // through its mute action, output before input. Then the whole value, mute bits included, goes
    // to ChangePlayerFlags. In the expected values pfRecording follows the current own flags, not
    // the list, as the second and third cases show. Unknown or differently cased names are
    // ignored, so an empty or unrecognised list clears the other flags. Voice reasons are cut to
    // 29 characters, and the connection is checked before the missing reason.
    RunCases({
        {"away only unmutes the microphone",
         {.OwnFlags = pfInputMuted},
         "SET_PLAYER_FLAGS pfAway",
         "OK\r",
         {"ExecuteAction(acpfInputMuted)", "ChangePlayerFlags(8)"}},
        {"mute both and command",
         {},
         "SET_PLAYER_FLAGS pfOutputMuted,pfInputMuted,pfChannelCommander,pfRecording",
         "OK\r",
         {"ExecuteAction(acpfOutputMuted)", "ExecuteAction(acpfInputMuted)", "ChangePlayerFlags(49)"}},
        {"kept mute, kept recording",
         {.OwnFlags = pfOutputMuted | pfRecording},
         "SET_PLAYER_FLAGS pfOutputMuted pfNoWhisper pfWantVoice",
         "OK\r",
         {"ChangePlayerFlags(102)"}},
        {"names are case-sensitive",
         {.OwnFlags = pfAway | pfOutputMuted},
         "SET_PLAYER_FLAGS pfaway pfoutputmuted",
         "OK\r",
         {"ExecuteAction(acpfOutputMuted)", "ChangePlayerFlags(0)"}},
        {"empty list clears", {.OwnFlags = pfAway | pfWantVoice}, "SET_PLAYER_FLAGS", "OK\r", {"ChangePlayerFlags(0)"}},
        {"flags idle", {.State = Idle}, "SET_PLAYER_FLAGS pfAway", NotConnected, {}},
        {"voice reason", {}, "SET_WANT_VOICE_REASON let me talk", "OK\r", {"RequestVoice(\"let me talk\")"}},
        {"voice reason cut", {}, "SET_WANT_VOICE_REASON " + Long40, "OK\r", {"RequestVoice(\"" + Cut29 + "\")"}},
        {"voice reason empty", {}, "SET_WANT_VOICE_REASON", Expected, {}},
        {"voice reason idle", {.State = Idle}, "SET_WANT_VOICE_REASON", NotConnected, {}},
    });
}

TEST(RemoteCommands, ChannelPrivileges) {
    // Only ppRegistered is left, so this world holds no right to change privileges.
    const TWorld plain{.OwnChannelPrivileges = 0};
    // Grant is sent as action 0 and revoke as 2, voice as privilege 2 and operator as 1. Channel
    // admin, channel operator or server admin may change privileges; pcpVoiced or pcpAutoOperator
    // may not. The connection is checked first; the cases then fix that the grant word is compared
    // exactly before the player is looked up, and that moderation is checked before the caller's
    // rights.
    RunCases({
        {"grant voice", {}, "SET_VOICE 2 grGrant", "OK\r", {"ChangeChannelPrivilege(2,0,2)"}},
        {"revoke operator", {}, "SET_OPERATOR 2 grRevoke", "OK\r", {"ChangeChannelPrivilege(2,2,1)"}},
        {"operator may grant",
         {.OwnChannelPrivileges = pcpOperator},
         "SET_VOICE 2 grGrant",
         "OK\r",
         {"ChangeChannelPrivilege(2,0,2)"}},
        {"server admin may grant",
         {.OwnPlayerPrivileges = ppServerAdmin, .OwnChannelPrivileges = 0},
         "SET_OPERATOR 2 grGrant",
         "OK\r",
         {"ChangeChannelPrivilege(2,0,1)"}},
        {"voiced may not grant",
         {.OwnChannelPrivileges = pcpVoiced | pcpAutoOperator},
         "SET_VOICE 2 grGrant",
         Denied,
         {}},
        {"no rights", plain, "SET_VOICE 2 grGrant", Denied, {}},
        {"other word", {}, "SET_VOICE 2 grMaybe", Invalid, {}},
        {"word with trailing blank", {}, "SET_VOICE 2 grGrant ", Invalid, {}},
        {"word checked before the player", {}, "SET_VOICE 9 grMaybe", Invalid, {}},
        {"no blank", {}, "SET_VOICE 2", Expected, {}},
        {"id not a number", {}, "SET_OPERATOR two grGrant", NotInteger, {}},
        {"unknown player", {}, "SET_VOICE 9 grGrant", NoPlayer, {}},
        {"player elsewhere", {}, "SET_VOICE 3 grGrant", NotInChannel, {}},
        {"not moderated", {.OwnChannel = 20}, "SET_OPERATOR 3 grGrant", NotModerated, {}},
        {"moderation checked before rights",
         {.OwnChannel = 20, .OwnChannelPrivileges = 0},
         "SET_VOICE 3 grGrant",
         NotModerated,
         {}},
        {"idle", {.State = Idle}, "SET_VOICE x", NotConnected, {}},
    });
}

TEST(RemoteCommands, KicksAndMessages) {
    // Server admin without channel rights, to show which commands accept server admin alone.
    const TWorld serverAdmin{.OwnPlayerPrivileges = ppServerAdmin | ppRegistered, .OwnChannelPrivileges = 0};
    const TWorld plain{.OwnChannelPrivileges = 0};
    // KICK_PLAYER_FROM_SERVER checks its parameter and number even while idle, before the
    // connection, and needs server admin. KICK_PLAYER_FROM_CHANNEL lets a channel admin kick only
    // within the own channel, a server admin from any channel. Messages go out with color 0 and
    // kind 1. A channel message targets the channel id; the message to all uses 4294967295, the
    // largest uint32_t. SEND_TEXT_MESSAGE_TO_CHANNEL checks rights before its parameters and needs
    // text after the blank.
    RunCases({
        {"server kick",
         serverAdmin,
         "KICK_PLAYER_FROM_SERVER 3 bye now",
         "OK\r",
         {"KickPlayerFromServer(3,\"bye now\")"}},
        {"server kick without reason",
         serverAdmin,
         "KICK_PLAYER_FROM_SERVER 3",
         "OK\r",
         {"KickPlayerFromServer(3,\"\")"}},
        {"server kick reason cut",
         serverAdmin,
         "KICK_PLAYER_FROM_SERVER 3 " + Long40,
         "OK\r",
         {"KickPlayerFromServer(3,\"" + Cut29 + "\")"}},
        {"server kick empty, idle", {.State = Idle}, "KICK_PLAYER_FROM_SERVER", Expected, {}},
        {"server kick not a number, idle", {.State = Idle}, "KICK_PLAYER_FROM_SERVER x", NotInteger, {}},
        {"server kick idle", {.State = Idle}, "KICK_PLAYER_FROM_SERVER 3", NotConnected, {}},
        {"server kick by channel admin", {}, "KICK_PLAYER_FROM_SERVER 2", Denied, {}},
        {"server kick unknown player", serverAdmin, "KICK_PLAYER_FROM_SERVER 9", NoPlayer, {}},
        {"channel kick by channel admin",
         {},
         "KICK_PLAYER_FROM_CHANNEL 2 out",
         "OK\r",
         {"KickPlayerFromChannel(2,\"out\")"}},
        {"channel kick elsewhere by channel admin", {}, "KICK_PLAYER_FROM_CHANNEL 3", Denied, {}},
        {"channel kick elsewhere by server admin",
         serverAdmin,
         "KICK_PLAYER_FROM_CHANNEL 3",
         "OK\r",
         {"KickPlayerFromChannel(3,\"\")"}},
        {"channel kick without rights", plain, "KICK_PLAYER_FROM_CHANNEL 2", Denied, {}},
        {"channel kick unknown player", {}, "KICK_PLAYER_FROM_CHANNEL 9", NoPlayer, {}},
        {"channel kick empty", {}, "KICK_PLAYER_FROM_CHANNEL", Expected, {}},
        {"channel kick not a number", {}, "KICK_PLAYER_FROM_CHANNEL Bob", NotInteger, {}},
        {"channel message",
         {},
         "SEND_TEXT_MESSAGE_TO_CHANNEL 20 hello there",
         "OK\r",
         {"SendTextMessage(\"hello there\",0,1,20)"}},
        {"channel message by server admin",
         serverAdmin,
         "SEND_TEXT_MESSAGE_TO_CHANNEL 10 hi",
         "OK\r",
         {"SendTextMessage(\"hi\",0,1,10)"}},
        {"channel message without blank", {}, "SEND_TEXT_MESSAGE_TO_CHANNEL 20", Expected, {}},
        {"channel message empty text", {}, "SEND_TEXT_MESSAGE_TO_CHANNEL 20 ", Expected, {}},
        {"channel message id not a number", {}, "SEND_TEXT_MESSAGE_TO_CHANNEL Lobby hi", NotInteger, {}},
        {"channel message rights before parameter", plain, "SEND_TEXT_MESSAGE_TO_CHANNEL", Denied, {}},
        {"channel message idle", {.State = Idle}, "SEND_TEXT_MESSAGE_TO_CHANNEL 20 hi", NotConnected, {}},
        {"message to all",
         serverAdmin,
         "SEND_TEXT_MESSAGE hi all",
         "OK\r",
         {"SendTextMessage(\"hi all\",0,1,4294967295)"}},
        {"message empty", serverAdmin, "SEND_TEXT_MESSAGE", Expected, {}},
        {"message by channel admin", {}, "SEND_TEXT_MESSAGE hi", Denied, {}},
        {"message idle", {.State = Idle}, "SEND_TEXT_MESSAGE hi", NotConnected, {}},
    });
}

// Without a target every command, even an unknown one, answers PROGRAM NOT READY before any
// parsing; after clearing with nullptrs, the Calls size staying 1 shows the last QUIT never
// reached the fake.
TEST(RemoteCommands, WithoutTargetEveryCommandIsRefused) {
    TRemoteCommandInterpreter interpreter;
    EXPECT_EQ(interpreter.Execute("GET_VERSION"), "ERROR -5 PROGRAM NOT READY");
    EXPECT_EQ(interpreter.Execute("nonsense"), "ERROR -5 PROGRAM NOT READY");
    TFakeHostedSession target;
    interpreter.SetTarget(&target, &target);
    EXPECT_EQ(interpreter.Execute("GET_VERSION"), "OK\r2.0.33.7");
    EXPECT_EQ(interpreter.Execute("QUIT"), "OK");
    EXPECT_EQ(target.Calls, std::vector<std::string>{"Quit()"});
    interpreter.SetTarget(nullptr, nullptr);
    EXPECT_EQ(interpreter.Execute("QUIT"), "ERROR -5 PROGRAM NOT READY");
    EXPECT_EQ(target.Calls.size(), 1u);
}

// Pins the exact text of each error code; the command replies above compare against the same
// strings.
TEST(RemoteCommands, ErrorReplies) {
    struct {
        int Code;
        const char* Reply;
    } const cases[] = {
        {-1, "ERROR -1 NOT CONNECTED"},
        {-2, "ERROR -2 PARAM IS NOT VALID INTEGER"},
        {-3, "ERROR -3 UNKNOWN COMMANDS"},
        {-4, "ERROR -4 PERMISSION DENIED"},
        {-5, "ERROR -5 PROGRAM NOT READY"},
        {-6, "ERROR -6 PARAMETER EXPECTED"},
        {-7, "ERROR -7 PARAM IS NOT VALID"},
        {-20, "ERROR -20 CHANNEL NOT FOUND"},
        {-21, "ERROR -21 PARENT CHANNEL NOT FOUND"},
        {-22, "ERROR -22 NOT IN CHANNEL"},
        {-23, "ERROR -23 CHANNEL IS NOT MODERATED"},
        {-40, "ERROR -40 PLAYER NOT FOUND"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorReply(c.Code), c.Reply) << c.Code;
}

// Names come in a fixed order, not the order of the given bits, and zero gives "none". Player
// privileges instead list ppUnregistered whenever ppRegistered is absent and leave ppSticky
// unnamed.
TEST(RemoteCommands, SetTexts) {
    struct {
        std::string (*Render)(std::uint16_t);
        std::uint16_t Bits;
        const char* Text;
    } const cases[] = {
        {ChannelFlagsText, cfModerated | cfPassword, "cfModerated,cfPassword"},
        {ChannelFlagsText, 0, "none"},
        {ChannelFlagsText, 31, "cfUnregistered,cfModerated,cfPassword,cfHierarchical,cfDefault"},
        {ChannelPrivilegesText, pcpVoiced | pcpAutoOperator, "pcpAutoOperator,pcpVoiced"},
        {ChannelPrivilegesText, 31, "pcpAdmin,pcpOperator,pcpAutoOperator,pcpVoiced,pcpAutoVoice"},
        {ChannelPrivilegesText, 0, "none"},
        {PlayerFlagsText, 127,
         "pfChannelCommander,pfWantVoice,pfNoWhisper,pfAway,pfInputMuted,pfOutputMuted,pfRecording"},
        {PlayerFlagsText, pfRecording, "pfRecording"},
        {PlayerFlagsText, 0, "none"},
        {PlayerPrivilegesText, 0, "ppUnregistered"},
        {PlayerPrivilegesText, ppRegistered, "ppRegistered"},
        {PlayerPrivilegesText, ppServerAdmin | ppCanRegister | ppRegistered,
         "ppServerAdmin,ppCanRegister,ppRegistered"},
        {PlayerPrivilegesText, ppServerAdmin | ppSticky, "ppServerAdmin,ppUnregistered"},
        {ServerTypeText, 0, "stClan,"},
        {ServerTypeText, stClan | stCommercial, "stClan,stCommercial"},
        {ServerTypeText, stPublic, "stPublic,"},
        {ServerTypeText, stClan | stPublic | stFreeware | stCommercial, "stPublic,stFreewarestCommercial"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.Render(c.Bits), c.Text) << c.Bits;
}

// Lists longer than the block stop before the line that would overflow it.
TEST(RemoteCommands, ListRepliesStopAtTheBlockSize) {
    // Adds 2000 players and channels to the standard world, so every list reply runs past
    // RemoteReplyCapacity.
    TFakeHostedSession target;
    Populate(target, {});
    for (std::uint32_t id = 1000; id < 3000; ++id) {
        TPlayerRecord player;
        player.PlayerId = id;
        player.ChannelId = 20;
        // Ids 1000 to 2999 all have four digits, so each added player line is 4 + 3 (" 20") + 5 ("
        // none") + 15 (" ppUnregistered") + 5 (" none") + 1 + 5 ("N1000") + 24 + 1 carriage return
        // = 63 characters.
        player.Nickname = "N" + std::to_string(id) + std::string(24, 'n');
        target.FPlayers.Add(player);
        TChannelRecord channel;
        channel.ChannelId = id;
        channel.Name = "C" + std::to_string(id) + std::string(25, 'c');
        target.FChannels.Add(channel);
    }
    // Every added player line is 63 characters long and every added channel line 48.
    struct {
        const char* Command;
        std::size_t LineLength;
    } const cases[] = {{"GET_PLAYERS", 63}, {"GET_CHANNELS", 48}, {"GET_CHANNEL_INFO_ID 20 GET_PLAYERS_TOO", 63}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Command);
        std::string reply = ExecuteRemoteCommand(&target, &target, c.Command);
        // ASSERT ends this test at once if the limit is broken, since the checks after it would
        // then mean nothing.
        ASSERT_LE(reply.size(), RemoteReplyCapacity);
        // It stopped only because the next line would not have fitted.
        EXPECT_GT(reply.size() + c.LineLength, RemoteReplyCapacity);
        // The reply ends on a carriage return, so no line was cut midway.
        EXPECT_EQ(reply.back(), '\r');
        // rfind from position 0 matches only at the start, so this checks that the reply begins
        // with "OK\r".
        EXPECT_EQ(reply.rfind("OK\r", 0), 0u);
    }
    // A speaker list beyond the block ends after the last whole id that fits.
    std::string speakers;
    // Six-digit ids plus a semicolon are 7 characters each, 70000 in all, far past the capacity.
    for (int id = 100000; id < 110000; ++id)
        speakers += std::to_string(id) + ";"; // 7 characters each
    target.FSpeakingText = speakers;
    std::string speakersReply = ExecuteRemoteCommand(&target, &target, "GET_SPEAKERS");
    // "OK\r" takes 3 characters and the text is cut at whole ids; a capacity of 1000, for example,
    // would leave 997, room for 142 ids or 994 characters.
    std::size_t fitting = (RemoteReplyCapacity - 3) / 7;
    EXPECT_EQ(speakersReply, "OK\r" + speakers.substr(0, fitting * 7));

    // The players' reply is exactly the lines that fit, in list order.
    std::string expected = "OK\r" + Me + Bob + Carol;
    for (std::uint32_t id = 1000; id < 3000; ++id) {
        std::string line =
            std::to_string(id) + " 20 none ppUnregistered none N" + std::to_string(id) + std::string(24, 'n') + "\r";
        // A total exactly equal to the capacity still fits; only a sum above it stops the list.
        if (expected.size() + line.size() > RemoteReplyCapacity) break;
        expected += line;
    }
    EXPECT_EQ(ExecuteRemoteCommand(&target, &target, "GET_PLAYERS"), expected);
}

} // namespace
} // namespace qb
