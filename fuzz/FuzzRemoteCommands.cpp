// Remote-control command texts through the interpreter the running client uses, against a main window
// stand-in whose lists are long enough to overflow a reply block. Every reply fits the block, is "OK..." or
// exactly the error reply of its code, an unknown command gets the unknown-command error, a refused command
// changes nothing, and list replies stop at whole lines.
//
// Byte 0 sets the connection state, the own privileges and flags (or leaves the window unregistered); the
// rest is the command.

#include "remote/RemoteCommands.h"
#include "remote/ShMemCom.h"
#include "state/Flags.h"
#include "tests/remote/FakeSessionHost.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

using namespace qb;
using qb::test::TFakeHostedSession;

constexpr std::array<std::string_view, 24> CommandWords{
    "CONNECT",
    "DISCONNECT",
    "QUIT",
    "FOREGROUND",
    "SWITCH_CHANNEL_NAME",
    "SWITCH_CHANNEL_ID",
    "GET_VERSION",
    "GET_SERVER_INFO",
    "GET_USER_INFO",
    "GET_CHANNEL_INFO_ID",
    "GET_CHANNEL_INFO_NAME",
    "GET_PLAYER_INFO_ID",
    "GET_PLAYER_INFO_NAME",
    "GET_CHANNELS",
    "GET_PLAYERS",
    "GET_SPEAKERS",
    "SET_PLAYER_FLAGS",
    "SET_WANT_VOICE_REASON",
    "SET_OPERATOR",
    "SET_VOICE",
    "KICK_PLAYER_FROM_SERVER",
    "KICK_PLAYER_FROM_CHANNEL",
    "SEND_TEXT_MESSAGE_TO_CHANNEL",
    "SEND_TEXT_MESSAGE",
};
// Those that act without a connection.
constexpr std::array<std::string_view, 4> OfflineWords{"CONNECT", "DISCONNECT", "QUIT", "FOREGROUND"};
// Those whose reply after "OK\r" is whole lines.
constexpr std::array<std::string_view, 7> LineWords{
    "GET_USER_INFO",        "GET_CHANNEL_INFO_ID", "GET_CHANNEL_INFO_NAME", "GET_PLAYER_INFO_ID",
    "GET_PLAYER_INFO_NAME", "GET_CHANNELS",        "GET_PLAYERS",
};

template <std::size_t N> bool Among(const std::array<std::string_view, N>& words, std::string_view word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

constexpr std::uint16_t AllChannelFlags = cfUnregistered | cfModerated | cfPassword | cfHierarchical | cfDefault;

// Channels 10 "Main" (moderated) with 11 "Sub" under it, 20 "Lobby", 30 whose parent is unknown, and 800
// channels with every flag and a full-length name; players 1 (own, in 10), 2 in 10, 3 in 20 and 300 with
// every privilege and flag in 10. A speaker list far longer than a block.
void Populate(TFakeHostedSession& t) {
    auto channel = [&t](std::uint32_t id, std::int32_t parent, std::uint16_t flags, const std::string& name) {
        t.AddChannel(id, parent, name, flags, static_cast<std::uint16_t>(id % 13));
    };
    channel(10, -1, cfModerated | cfHierarchical, "Main");
    channel(11, 10, 0, "Sub");
    channel(20, -1, cfDefault, "Lobby");
    channel(30, 99, 0, "Orphan");
    for (std::uint32_t id = 1000; id < 1800; ++id)
        channel(id, id % 2 == 0 ? -1 : 10, AllChannelFlags, "Channel with a long name " + std::to_string(id));
    auto player = [&t](std::uint32_t id, std::uint32_t channelId, std::uint16_t channelPrivileges,
                       std::uint16_t playerPrivileges, std::uint16_t flags, const std::string& nickname) {
        t.AddPlayer(id, channelId, nickname, flags, channelPrivileges, playerPrivileges);
    };
    player(1, 10, pcpAdmin, ppRegistered, 0, "Me");
    player(2, 10, pcpVoiced, ppCanRegister, pfAway, "Bob");
    player(3, 20, 0, ppServerAdmin | ppRegistered, pfInputMuted, "Carol");
    for (std::uint32_t id = 5000; id < 5300; ++id)
        player(id, 10, 0xFFFF, 0xFFFF, 0xFFFF, "Nickname of player " + std::to_string(id));
    t.FOwnPlayerId = 1;
    t.FOwnChannelId = 10;
    t.FOwnChannelParent = -1;
    for (int id = 100000; id < 110000; ++id)
        t.FSpeakingText += std::to_string(id) + ";";
    t.FServerInfo = {"Quill Hall",          "Welcome!", "2.0.20.1", "Linux", "192.0.2.7", "voice.example:8767",
                     stPublic | stFreeware, 32,         0x1FFF};
}

TFakeHostedSession& Target() {
    static TFakeHostedSession target;
    static const bool populated = (Populate(target), true);
    (void)populated;
    return target;
}

void CheckReply(std::string_view command, const std::string& reply, bool registered, std::size_t callsBefore,
                std::uint16_t flagsBefore) {
    TFakeHostedSession& target = Target();
    if (reply.size() > RemoteReplyCapacity || reply.size() > ShMemTextSize - 1) std::abort();
    const std::string_view word = command.substr(0, command.find(' '));
    const bool acted = target.Calls.size() != callsBefore || target.FOwnFlags != flagsBefore;

    if (!registered) {
        if (reply != ErrorReply(reNotReady) || acted) std::abort();
        return;
    }
    if (!Among(CommandWords, word) && reply != ErrorReply(reUnknownCommand)) std::abort();
    if (reply.starts_with("ERROR ")) {
        int code = 0;
        if (std::sscanf(reply.c_str(), "ERROR %d", &code) != 1 || reply != ErrorReply(code)) std::abort();
        if (reply == "ERROR " + std::to_string(code) + " ") std::abort(); // a code without its text
        if (acted) std::abort();
        return;
    }
    if (!reply.starts_with("OK")) std::abort();
    if (acted && target.FState != clsConnected && !Among(OfflineWords, word)) std::abort();
    if (reply.starts_with("OK\r") && reply.size() > 3) {
        if (Among(LineWords, word) && reply.back() != '\r') std::abort();
        if (word == "GET_SPEAKERS" && reply.back() != ';') std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    TFakeHostedSession& target = Target();
    const std::uint8_t world = data[0];
    target.FState = (world & 1) != 0 ? clsIdle : clsConnected;
    target.FOwnPlayerPrivileges = static_cast<std::uint16_t>(((world & 2) != 0 ? ppServerAdmin : 0) | ppRegistered);
    target.FOwnChannelPrivileges =
        static_cast<std::uint16_t>(((world & 4) != 0 ? pcpAdmin : 0) | ((world & 8) != 0 ? pcpOperator : 0));
    target.FDisconnectEnabled = (world & 0x10) == 0;
    const bool registered = (world & 0x20) == 0;
    target.FOwnFlags = static_cast<std::uint16_t>(((world & 0x40) != 0 ? pfInputMuted : 0) |
                                                  ((world & 0x80) != 0 ? pfOutputMuted : 0));
    target.Calls.clear();

    TRemoteCommandInterpreter interpreter;
    if (registered) interpreter.SetTarget(&target, &target);
    const std::string_view raw(reinterpret_cast<const char*>(data + 1), size - 1);
    // As the shared block hands it over: up to the first zero byte and at most the interpreted length.
    const std::string_view block = raw.substr(0, std::min(raw.find('\0'), MaxCommandLength));
    for (std::string_view command : {block, raw}) {
        const std::size_t calls = target.Calls.size();
        const std::uint16_t flags = target.FOwnFlags;
        CheckReply(command, interpreter.Execute(command), registered, calls, flags);
        if (command.size() == raw.size()) break;
    }
    return 0;
}
