/*
 * Stands in for ISession in tests. State and identity getters return public fields the test sets,
 * and each request method only appends one line, built by Call, to Calls, so a test can assert the
 * exact sequence of requests. SetWhisper also keeps its decoded targets in Whispers, and
 * PostRecord keeps the record in Posted and logs it through DescribeRecord. AddChannel and
 * AddPlayer fill the real channel and player lists. OwnIdentity gathers the own-player fields, so
 * CodecAllowed runs the shared qb::CodecAllowed check on them.
 */
#pragma once

// A session without a server: real channel and player lists, settable state and identity, and every
// request, key and posted record written to Calls as one line, Name(arg,arg,"text"). Tests that log
// other things in the same order pass Calls to their own stand-ins.

#include "base/Bytes.h"
#include "protocol/Session.h"
#include "state/Flags.h"

#include <array>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace qb::test {

// "p101" for a player target, "c12" for a channel target, in list order.
inline std::vector<std::string> WhisperTargetNames(const TWhisperTargets& list) {
    std::vector<std::string> names;
    if (list.empty()) return names;
    // The list is a count byte followed by 5-byte entries, each a kind byte (1 for a player,
    // anything else a channel) and a little-endian 32-bit id.
    const std::size_t count = list[0];
    // Stops at the count or at the first entry that would run past the list, so a count larger
    // than the data yields fewer names; for example, {2, 1,101,0,0,0, 2,12,0,0,0} gives "p101" and
    // "c12".
    for (std::size_t i = 0; i < count && 1 + 5 * i + 5 <= list.size(); ++i) {
        const std::size_t at = 1 + 5 * i;
        names.push_back((list[at] == 1 ? "p" : "c") + std::to_string(LoadLE<std::uint32_t>(list, at + 1)));
    }
    return names;
}

class TFakeSession : public ISession {
public:
    struct TWhisperCall {
        std::vector<std::string> Targets; // WhisperTargetNames
        bool Active = false;
    };

    // FState feeds both State and the LoggingInOrConnected flag of OwnIdentity.
    TClientState FState = clsConnected;
    TChannels FChannels;
    TPlayers FPlayers;
    TSessionServerInfo FServerInfo;
    std::string FSpeakingText;
    std::int32_t FLastWhisperer = -1;
    std::uint32_t FOwnPlayerId = 0;
    std::int32_t FOwnChannelId = -1;
    std::int32_t FOwnChannelParent = -1;
    std::uint16_t FOwnFlags = 0;
    std::uint16_t FOwnPlayerPrivileges = 0;
    std::uint16_t FOwnChannelPrivileges = 0;
    // Every Open returns this value, so a test can make connecting fail with a chosen result code.
    std::int32_t FOpenResult = 0;
    std::array<TPermissionSet, RoleCount> FPermissions{};
    std::set<std::int32_t> FSpeaking;
    bool FLoopbackActive = false;
    // Passed to qb::CodecAllowed as its third argument, so tests can run that check with
    // FCelpAvailable true or false.
    bool FCelpAvailable = true;

    std::vector<std::string> Calls;
    std::vector<TWhisperCall> Whispers;
    // Posted keeps the records themselves while Calls logs only their description, so tests can
    // still decode what was posted.
    std::vector<TCallbackRecord> Posted;
    // The words a posted record is logged with; its type number unless a test knows better.
    std::function<std::string(const TCallbackRecord&)> DescribeRecord = [](const TCallbackRecord& record) {
        return std::to_string(record.Type());
    };

    // The error text argument is never written; FOpenResult alone decides the outcome.
    std::int32_t Open(const TOpenRequest& request, std::string&) override {
        Call("Open", request.Host, request.Port, request.Nickname);
        return FOpenResult;
    }
    void Disconnect() override { Call("Disconnect"); }

    TClientState State() const override { return FState; }
    TChannels& Channels() override { return FChannels; }
    TPlayers& Players() override { return FPlayers; }
    TSessionServerInfo ServerInfo() const override { return FServerInfo; }
    std::string SpeakingText() override { return FSpeakingText; }
    std::int32_t LastWhisperer() const override { return FLastWhisperer; }
    std::uint32_t OwnPlayerId() const override { return FOwnPlayerId; }
    std::int32_t OwnChannelId() const override { return FOwnChannelId; }
    std::int32_t OwnChannelParent() const override { return FOwnChannelParent; }
    std::uint16_t OwnFlags() const override { return FOwnFlags; }
    std::uint16_t OwnPlayerPrivileges() const override { return FOwnPlayerPrivileges; }
    std::uint16_t OwnChannelPrivileges() const override { return FOwnChannelPrivileges; }
    TOwnIdentity OwnIdentity() const override {
        TOwnIdentity own;
        own.OwnPlayerId = FOwnPlayerId;
        own.OwnChannelId = FOwnChannelId;
        own.OwnChannelParent = FOwnChannelParent;
        own.OwnPlayerPrivileges = FOwnPlayerPrivileges;
        own.OwnChannelPrivileges = FOwnChannelPrivileges;
        // Derived from FState on every call, so changing FState alone switches this flag.
        own.LoggingInOrConnected = LoggingInOrConnected(FState);
        own.AllowedCodecs = FServerInfo.AllowedCodecs;
        own.Permissions = FPermissions;
        return own;
    }
    bool CodecAllowed(std::uint16_t codec) const override {
        // The qb:: qualifier reaches the free function; unqualified, the name would find this
        // member and call itself.
        return qb::CodecAllowed(OwnIdentity(), codec, FCelpAvailable);
    }
    bool IsSpeaking(std::int32_t playerId) override { return FSpeaking.count(playerId) != 0; }
    bool LoopbackActive() override { return FLoopbackActive; }

    void SetPushToTalkKey(bool down) override { Call("SetPushToTalkKey", down); }
    // Calls logs only the active flag while the targets go to Whispers, so the nth entry in
    // Whispers belongs to the nth SetWhisper line.
    void SetWhisper(TWhisperTargets targets, bool active) override {
        Whispers.push_back({WhisperTargetNames(targets), active});
        Call("SetWhisper", active);
    }
    // Always accepts the record and logs PostRecord(...) with DescribeRecord's words, which by
    // default are the type number.
    bool PostRecord(const TCallbackRecord& record) override {
        Posted.push_back(record);
        Calls.push_back("PostRecord(" + DescribeRecord(record) + ")");
        return true;
    }

    void SwitchChannel(std::uint32_t c, const std::string& pw) override { Call("SwitchChannel", c, pw); }
    void ChangePlayerFlags(std::uint16_t flags) override { Call("ChangePlayerFlags", flags); }
    void RequestVoice(const std::string& reason) override { Call("RequestVoice", reason); }
    void ChangeChannelPrivilege(std::uint32_t p, std::uint8_t action, std::uint8_t privilege) override {
        Call("ChangeChannelPrivilege", p, action, privilege);
    }
    void KickPlayerFromServer(std::uint32_t p, const std::string& r) override { Call("KickPlayerFromServer", p, r); }
    void KickPlayerFromChannel(std::uint32_t p, const std::string& r) override { Call("KickPlayerFromChannel", p, r); }
    void SendTextMessage(const std::string& text, std::uint32_t color, std::uint8_t kind,
                         std::uint32_t target) override {
        Call("SendTextMessage", text, color, kind, target);
    }
    void MovePlayer(std::uint32_t p, std::uint32_t c) override { Call("MovePlayer", p, c); }
    void BanPlayer(std::uint32_t p, std::uint16_t m, const std::string& r) override { Call("BanPlayer", p, m, r); }
    void CreateChannel(const TCreateChannelRequest& r) override {
        // Logs every request field in a fixed order, so a test compares one whole line for a
        // channel creation.
        Call("CreateChannel", r.Name, r.ParentId, r.ChannelFlags, r.Codec, r.Password, r.Order, r.MaxUsers, r.Topic,
             r.Description);
    }
    void DeleteChannel(std::uint32_t c) override { Call("DeleteChannel", c); }
    void ChangeChannelTopic(std::uint32_t c, const std::string& t) override { Call("ChangeChannelTopic", c, t); }
    void ChangeChannelPassword(std::uint32_t c, const std::string& p) override { Call("ChangeChannelPassword", c, p); }
    void ChangeChannelFlagsCodec(std::uint32_t c, std::uint16_t flags, std::uint16_t codec) override {
        Call("ChangeChannelFlagsCodec", c, flags, codec);
    }
    void ChangeChannelName(std::uint32_t c, const std::string& n) override { Call("ChangeChannelName", c, n); }
    void ChangeChannelDescription(std::uint32_t c, const std::string& d) override {
        Call("ChangeChannelDescription", c, d);
    }
    void ChangeChannelMaxUsers(std::uint32_t c, std::uint16_t m) override { Call("ChangeChannelMaxUsers", c, m); }
    void ChangeChannelOrder(std::uint32_t c, std::uint16_t o) override { Call("ChangeChannelOrder", c, o); }
    void ChangePlayerPrivilege(std::uint32_t p, std::uint8_t action, std::uint8_t privilege) override {
        Call("ChangePlayerPrivilege", p, action, privilege);
    }
    void RegisterPlayer(const std::string& l, const std::string& p) override { Call("RegisterPlayer", l, p); }
    void AdminRegisterPlayer(const std::string& l, const std::string& p, bool admin) override {
        Call("AdminRegisterPlayer", l, p, admin);
    }
    void MutePlayer(std::uint32_t p, bool mute) override { Call("MutePlayer", p, mute); }
    void AddIpBan(const std::string& ip, std::uint16_t minutes) override { Call("AddIpBan", ip, minutes); }
    void DeleteIpBan(const std::string& ip) override { Call("DeleteIpBan", ip); }
    void RequestPlayerConnectionInfo(std::uint32_t p) override { Call("RequestPlayerConnectionInfo", p); }
    void RequestServerInfo() override { Call("RequestServerInfo"); }
    void RequestBanList() override { Call("RequestBanList"); }

    void AddChannel(std::uint32_t id, std::int32_t parent, const std::string& name, std::uint16_t flags = 0,
                    std::uint16_t codec = 0) {
        // Fields not passed in stay at their defaults; only the list changes, never the own-player
        // fields.
        TChannelRecord record;
        record.ChannelId = id;
        record.ParentId = parent;
        record.ChannelFlags = flags;
        record.Codec = codec;
        record.Name = name;
        FChannels.Add(record);
    }
    void AddPlayer(std::uint32_t id, std::uint32_t channel, const std::string& nickname, std::uint16_t flags = 0,
                   std::uint16_t channelPrivileges = 0, std::uint16_t playerPrivileges = 0) {
        TPlayerRecord record;
        record.PlayerId = id;
        record.ChannelId = channel;
        record.Nickname = nickname;
        record.PlayerFlags = flags;
        record.ChannelPrivileges = channelPrivileges;
        record.PlayerPrivileges = playerPrivileges;
        FPlayers.Add(record);
    }
    // Moves the own player (the lists stay as they are).
    void SetOwnChannel(std::int32_t channel, std::int32_t parent) {
        FOwnChannelId = channel;
        FOwnChannelParent = parent;
    }

    // Joins the arguments with commas and no spaces: strings in double quotes, bools as 1 or 0,
    // numbers in decimal; Call("KickPlayerFromServer", 3u, "spam") logs
    // KickPlayerFromServer(3,"spam").
    template <class... T> void Call(const char* name, const T&... args) {
        std::string call = name;
        call += "(";
        // The flag goes unused when the pack is empty, as in Call("Disconnect"), which logs
        // Disconnect().
        [[maybe_unused]] bool first = true;
        ((call += (first ? "" : ","), call += Text(args), first = false), ...);
        Calls.push_back(call + ")");
    }

private:
    static std::string Text(const std::string& s) { return "\"" + s + "\""; }
    // A string literal picks this overload over the template, because a non-template wins at equal
    // match, so it is quoted like a std::string.
    static std::string Text(const char* s) { return Text(std::string(s)); }
    // std::uint8_t arguments such as action and privilege go through std::to_string as integers,
    // so they print as numbers rather than characters.
    template <class T> static std::string Text(T value) {
        if constexpr (std::is_same_v<T, bool>)
            return value ? "1" : "0";
        else
            return std::to_string(value);
    }
};

} // namespace qb::test
