/*
 * Checks the text form of client callback records: QuoteText, and FormatCallbackRecord, which
 * turns a record into one line of its name followed by key=value fields, with texts quoted and
 * escaped so no raw newline can appear. Records are built with MakeCallbackRecord from typed
 * structures, or handed over as raw bytes whose first four bytes are a little-endian type code.
 * Broken or unknown byte buffers still yield a line that names what is known of them.
 */
#include "app/RecordFormat.h"

#include "base/WireText.h"
#include "protocol/PacketTypes.h"
#include "state/ResultCodes.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace qb {
namespace {

// Quote and backslash get a backslash; \r, \n and \t get their letter; other control bytes, NUL
// and 0x7F included, become \x with two upper-case hex digits. Bytes above 0x7F are kept. The NUL
// case passes its length, 13 (3 + 1 + 4 + 1 + 3 + 1), because a literal would end at the NUL. Its
// literal is split after \x07 so the hex escape cannot swallow the "de" of "del".
TEST(RecordFormat, quoting_escapes_what_would_break_the_line) {
    const struct {
        std::string Text;
        std::string Quoted;
    } cases[] = {
        {"", "\"\""},
        {"plain text", "\"plain text\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"two\r\nlines\tand tab", "\"two\\r\\nlines\\tand tab\""},
        {std::string("nul\0bell\x07"
                     "del\x7F",
                     13),
         "\"nul\\x00bell\\x07del\\x7F\""},
        {"频道 ü", "\"频道 ü\""}, // UTF-8 passes through
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Quoted);
        EXPECT_EQ(QuoteText(c.Text), c.Quoted);
    }
}

// One ban-list entry: IP text, NUL, minutes as a 16-bit value with the low byte first (30 gives
// 30, 0), reason text, NUL.
std::vector<std::uint8_t> BanEntry(const std::string& ip, std::uint16_t minutes, const std::string& text) {
    std::vector<std::uint8_t> bytes(ip.begin(), ip.end());
    bytes.push_back(0);
    bytes.push_back(static_cast<std::uint8_t>(minutes & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(minutes >> 8));
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

// Field order in a line follows the format, not the order of the constructor:
// TCbTextMessage{0x00FF00, 1, ...} prints kind=1 before color=65280, which is 0x00FF00. Some
// fields appear only when set: reason only in the kicked switch, and extra only when it is not
// CommandReplyNoExtra. A ban list whose count exceeds the entries in its bytes lists what it can
// and adds incomplete=1, while count=-1 lists none.
TEST(RecordFormat, records_become_one_line_of_name_and_fields) {
    TChannelRecord oldChannel;
    oldChannel.ChannelId = 4;
    oldChannel.Name = "Music";
    oldChannel.ChannelFlags = 0;
    oldChannel.Codec = 9;
    oldChannel.Order = 40;
    oldChannel.Topic = "Listen in";
    // The changed-channel line shows the new flags and topic, then oldflags and oldtopic from
    // oldChannel; the newline in the topic checks escaping inside a record.
    TChannelRecord newChannel = oldChannel;
    newChannel.ChannelFlags = 4;
    newChannel.Topic = "Closed\nfor now";

    // Two entries back to back; the second has zero minutes and an empty reason.
    std::vector<std::uint8_t> bans = BanEntry("10.0.0.1", 30, "spam");
    std::vector<std::uint8_t> second = BanEntry("10.0.0.2", 0, "");
    bans.insert(bans.end(), second.begin(), second.end());

    TCbPlayerConnectionInfo info;
    info.PlayerId = 5;
    info.ConnectedSeconds = 60;
    info.PacketLoss = 125;
    info.Ping = 33;
    info.IdleSeconds = 4;
    info.ClientVersion = {2, 0, 32, 60};
    info.PacketsSent = 10;
    info.BytesSent = 2000;
    info.PacketsReceived = 11;
    info.BytesReceived = 3000;
    info.IpAddress = "10.0.0.9";
    info.Port = 51000;
    info.LoginName = "carol_l";
    info.ChannelId = 4;
    info.ChannelPrivileges = 2;
    info.PlayerPrivileges = 1;
    info.Nickname = "carol";
    info.ChannelName = "Music";
    info.ClientPlatform = "Linux";

    const struct {
        TCallbackRecord Record;
        std::string Line;
    } cases[] = {
        {MakeCallbackRecord(TCbPlayerSwitchChannel{3, "bob", 1, "Lobby", 4, "Music", 0, 0, ""}),
         "cb_PlayerSwitchChannel player=3 nickname=\"bob\" from=1 \"Lobby\" to=4 \"Music\" kicked=0 cprivs=0"},
        {MakeCallbackRecord(TCbPlayerSwitchChannel{3, "bob", 4, "Music", 1, "Lobby", 2, 1, "be nice"}),
         "cb_PlayerSwitchChannel player=3 nickname=\"bob\" from=4 \"Music\" to=1 \"Lobby\" kicked=1 cprivs=2 "
         "reason=\"be nice\""},
        {MakeCallbackRecord(TCbTextMessage{0x00FF00, 1, "alice", "hello \"all\"\nsecond line"}),
         "cb_TextMessage kind=1 color=65280 nickname=\"alice\" text=\"hello \\\"all\\\"\\nsecond line\""},
        {MakeCallbackRecord(TCbCommandReply{static_cast<std::int16_t>(rcInsufficientPermission), ctRequestBanList, 7,
                                            CommandReplyNoExtra}),
         "cb_CommandReply error=-1009 command=410 \"RequestBanList\" reference=7 message=\"" +
             ResultText(rcInsufficientPermission) + "\""},
        {MakeCallbackRecord(TCbCommandReply{static_cast<std::int16_t>(rcWrongChannelPassword), ctSwitchChannel, 0, 5}),
         "cb_CommandReply error=-111 command=303 \"SwitchChannel\" reference=0 extra=5 message=\"密码错误\""},
        {MakeCallbackRecord(TCbDeletePlayer{9, 2, 2, "flooding", "mallory", "admin", 1}),
         "cb_DeletePlayer player=9 nickname=\"mallory\" reason=2 text=\"flooding\" kicker=2 \"admin\" registered=1"},
        {MakeCallbackRecord(TCbDeletePlayer{9, -1, 1, "", "mallory", "", 0}),
         "cb_DeletePlayer player=9 nickname=\"mallory\" reason=1 text=\"\" kicker=-1 \"\" registered=0"},
        {MakeCallbackRecord(TCbNewPlayer{5, 1, 2, 4, 8, "carol", "", 1}),
         "cb_NewPlayer player=5 nickname=\"carol\" channel=1 flags=8 cprivs=2 pprivs=4 voicetext=\"\" switched=1"},
        {MakeCallbackRecord(TCbChannelChanged{oldChannel, newChannel}),
         "cb_ChannelChanged channel=4 \"Music\" parent=-1 flags=4 codec=9 order=40 maxusers=0 "
         "topic=\"Closed\\nfor now\" description=\"\" oldflags=0 oldtopic=\"Listen in\""},
        {MakeCallbackRecord(TCbBanList{2, bans}),
         "cb_BanList count=2 ip=\"10.0.0.1\" minutes=30 text=\"spam\" ip=\"10.0.0.2\" minutes=0 text=\"\""},
        {MakeCallbackRecord(TCbBanList{3, bans}), // one entry more than the bytes hold
         "cb_BanList count=3 ip=\"10.0.0.1\" minutes=30 text=\"spam\" ip=\"10.0.0.2\" minutes=0 text=\"\" "
         "incomplete=1"},
        {MakeCallbackRecord(TCbBanList{-1, {}}), "cb_BanList count=-1"},
        {MakeCallbackRecord(TCbClose{2, "admin", 2, "bye"}), "cb_close reason=2 kicker=2 \"admin\" text=\"bye\""},
        {MakeCallbackRecord(TCbServerInfo{61, 0, {2, 0, 24, 1}, 3, 10, 2000, 11, 3000, 1, 2, 3, 4, 99}),
         "cb_ServerInfo uptime=61 version=2.0.24.1 users=3 packetssent=10 bytessent=2000 packetsreceived=11 "
         "bytesreceived=3000 insecond=1 outsecond=2 inminute=3 outminute=4 logins=99"},
        {MakeCallbackRecord(TCbClosed{}), "cb_Closed"},
        {MakeCallbackRecord(TCbConnecting{"Home", "Hi \"you\""}),
         "cb_connecting server=\"Home\" welcome=\"Hi \\\"you\\\"\""},
        {MakeCallbackRecord(TCbNewChannel{oldChannel}),
         "cb_NewChannel channel=4 \"Music\" parent=-1 flags=0 codec=9 order=40 maxusers=0 topic=\"Listen in\" "
         "description=\"\""},
        {MakeCallbackRecord(TCbDeleteChannel{-1, 7, "Old", "root"}),
         "cb_DeleteChannel channel=-1 \"Old\" by=7 \"root\""},
        {MakeCallbackRecord(TCbChannelPasswordChanged{4, "Music"}), "cb_ChannelPasswordChanged channel=4 \"Music\""},
        {MakeCallbackRecord(TCbInitDone{"http://gfx/b.png", "http://host"}),
         "cb_initDone gfxurl=\"http://gfx/b.png\" link=\"http://host\""},
        {MakeCallbackRecord(TCbPlayerFlagsChanged{5, "carol", 1, 32, 1, "let me"}),
         "cb_PlayerFlagsChanged player=5 nickname=\"carol\" old=1 new=32 voicerequested=1 voicetext=\"let me\""},
        {MakeCallbackRecord(TCbChannelPrivilegeChanged{5, "carol", 2, "admin", 2, 1}),
         "cb_ChannelPrivilegeChanged player=5 nickname=\"carol\" by=2 \"admin\" action=2 privilege=1"},
        {MakeCallbackRecord(TCbPlayerPrivilegeChanged{5, "carol", 0, "", 1, 0}),
         "cb_PlayerPrivilegeChanged player=5 nickname=\"carol\" by=0 \"\" action=1 privilege=0"},
        {MakeCallbackRecord(TCbSpeakStartStop{5, 1}), "cb_SpeakStartStop player=5 speaking=1"},
        {MakeCallbackRecord(info),
         "cb_PlayerConnectionInfo player=5 nickname=\"carol\" channel=4 \"Music\" login=\"carol_l\" ip=\"10.0.0.9\" "
         "port=51000 connected=60 idle=4 ping=33 loss=125 version=2.0.32.60 platform=\"Linux\" packetssent=10 "
         "bytessent=2000 packetsreceived=11 bytesreceived=3000 cprivs=2 pprivs=1"},
        {MakeCallbackRecord(TCbPlayerMuted{5, 0}), "cb_PlayerMuted player=5 muted=0"},
        {MakeCallbackRecord(TCbPlayerMovedToChannel{5, "carol", 1, "Lobby", 4, "Music", 2, "admin", 2}),
         "cb_PlayerMovedToChannel player=5 nickname=\"carol\" from=1 \"Lobby\" to=4 \"Music\" cprivs=2 by=2 \"admin\""},
        {MakeCallbackRecord(TCbRemoteConnect{"qb://host:8767?nickname=x"}),
         "cb_RemoteConnect url=\"qb://host:8767?nickname=x\""},
        {MakeCallbackRecord(TCbConnectBookmark{"My \\ server"}), "cb_ConnectBookmark bookmark=\"My \\\\ server\""},
        {MakeCallbackRecord(TCbAdminRegisterOk{}), "cb_AdminRegisterOk"},
        {MakeCallbackRecord(TCbShowReconnect{}), "cb_ShowReconnect"},
        {MakeCallbackRecord(TCbServerPropertiesChanged{}), "cb_ServerPropertiesChanged"},
        {MakeCallbackRecord(TCbCommandLine{}), "cb_CommandLine"},
        {MakeCallbackRecord(TCbRemoteDisconnect{}), "cb_RemoteDisconnect"},
        {MakeCallbackRecord(TCbNextChannel{}), "cb_NextChannel"},
        {MakeCallbackRecord(TCbPreviousChannel{}), "cb_PreviousChannel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line);
        const std::string line = FormatCallbackRecord(c.Record);
        EXPECT_EQ(line, c.Line);
        // Whatever the record holds, the line must contain no raw newline.
        EXPECT_EQ(line.find('\n'), std::string::npos);
    }
}

// A known type code with fewer bytes than its fields gives "malformed=1" and the size. Code 77
// gives "cb_unknown" with the type and size. Buffers under four bytes have no type code at all, so
// only their size is shown.
TEST(RecordFormat, broken_and_unknown_records_still_give_a_line) {
    // Ten zero bytes with the code of a player switch in the first four.
    std::vector<std::uint8_t> shortSwitch(10, 0); // the type code, but far fewer bytes than its fields
    StoreLE<std::uint32_t>(shortSwitch, 0, cb_PlayerSwitchChannel);
    std::vector<std::uint8_t> unknown(12, 0);
    StoreLE<std::uint32_t>(unknown, 0, 77);

    const struct {
        std::vector<std::uint8_t> Bytes;
        std::string Line;
    } cases[] = {
        {shortSwitch, "cb_PlayerSwitchChannel malformed=1 size=10"},
        {unknown, "cb_unknown type=77 size=12"},
        {{1, 2}, "cb_unknown size=2"},
        {{}, "cb_unknown size=0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line);
        EXPECT_EQ(FormatCallbackRecord(ByteSpan(c.Bytes)), c.Line);
    }
}

} // namespace
} // namespace qb
