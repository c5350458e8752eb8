#pragma once

// The protocol client: the one object through which the program talks to a voice server. Each
// connection is one pass through Idle -> LoggingIn -> Connected -> Closing -> Idle. It owns the UDP
// socket, the transport, the three worker threads and the channel and player lists, and reports
// everything the user should see as callback records through its sink.
//
// Threads: Open, Disconnect, CloseCon, SetBandwidth, the requests and the destructor run on the
// caller's (main) thread; the login data, the notifications and ConnectionEnded run on the event
// thread. CloseLock makes the end of a connection single; EndReported makes its report single.
// Lock order: the voice engine's lock, Channels, Players; the Players lock is never held while CloseLock is
// taken. The voice lives in an engine of its own (see ClientVoice.h); the client forwards its voice calls.

#include "base/Exception.h"
#include "platform/Clock.h"
#include "platform/ThreadPriority.h"
#include "platform/UdpSocket.h"
#include "protocol/CallbackRecords.h"
#include "protocol/ClientVoice.h"
#include "protocol/CustomPacketBuffer.h"
#include "protocol/LoginPackets.h"
#include "protocol/Requests.h"
#include "protocol/Session.h"
#include "state/Channels.h"
#include "state/Permissions.h"
#include "state/Players.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace qb {

QB_DECLARE_EXCEPTION(EProtocol, Exception);

enum TClientOption : std::uint8_t {
    coResend = 1,
    coKeepAlive = 2,
    coDoTransport = 4,
    coClientDoesLogin = 8,
};
constexpr std::uint8_t AllClientOptions = coResend | coKeepAlive | coDoTransport | coClientDoesLogin;

// Receiver of callback records (type at offset 0). Called on the thread that raised the record;
// it must copy what it keeps.
using TClientCallback = TCallbackSink;

// A whisper target list as it travels in a voice packet (TWhisperTargets): a count byte k (1 to 255), then
// k entries of a kind byte (1 player, 0 channel) and a 32-bit little-endian id.
struct TWhisperTarget {
    bool IsPlayer = true;
    std::uint32_t Id = 0;
};
// Empty for an empty list; lists longer than 255 targets are cut.
TWhisperTargets BuildWhisperTargets(std::span<const TWhisperTarget> targets);
// Whether `list` is a well-formed target list.
bool ValidWhisperTargets(std::span<const std::uint8_t> list) noexcept;

class TClientReadThread;
class TClientWriteThread;
class TClientEventThread;

// The system services the client reaches for; tests put fakes in their place.
struct TClientPlatform {
    using TResolve = std::function<std::optional<TNetAddress>(const std::string& host, std::uint16_t port, int& error)>;
    // Host name or address to its first UDP address; on failure the getaddrinfo error code in `error`.
    TResolve Resolve = ResolveUdp;
    // Called by each worker thread before its loop; false when the system refused.
    std::function<bool()> RaiseThreadPriority = RaiseToHighestPriority;
    // Makes the client's voice engine; none: a client without voice.
    TVoiceFactory Voice;
};

class TClient : public ISession, public IVoicePath, private IVoiceHost {
public:
    static constexpr std::array<std::uint16_t, 4> ClientVersion{2, 0, 33, 7};
    static constexpr int LoginReplyTries = 61; // about three seconds in 50 ms steps
    static constexpr int LoginReplyPollMs = 50;
    static constexpr int LogoutGraceMs = 500;

    // EProtocol for inconsistent options. `clock` drives the transport's timing.
    TClient(TClientCallback callback, std::uint8_t options, const IClock& clock = TMonotonicClock::Instance(),
            TClientPlatform platform = {});
    ~TClient() override;
    TClient(const TClient&) = delete;
    TClient& operator=(const TClient&) = delete;

    // Connects and logs in; 0 or a negative result code. Blocks up to about three seconds.
    std::int32_t Open(const TOpenRequest& request, std::string& errorText) override;
    void Disconnect() override;
    void CloseCon();
    void ConnectionEnded(std::uint16_t reason, std::uint32_t kickerId, const std::string& reasonText);
    void SetBandwidth(std::int32_t uploadKbit, std::int32_t downloadKbit);
    void GetBandwidth(std::int32_t& uploadKbit, std::int32_t& downloadKbit) const;

    // Requests (ClientRequests.cpp). Each builds one command and hands it to the transport; nothing
    // is reported to the caller. Main thread.
    void CreateChannel(const TCreateChannelRequest& request) override;
    void ChangeChannelPassword(std::uint32_t channelId, const std::string& password) override;
    void ChangeChannelFlagsCodec(std::uint32_t channelId, std::uint16_t flags, std::uint16_t codec) override;
    void ChangeChannelName(std::uint32_t channelId, const std::string& name) override;
    void ChangeChannelTopic(std::uint32_t channelId, const std::string& topic) override;
    void ChangeChannelDescription(std::uint32_t channelId, const std::string& description) override;
    void DeleteChannel(std::uint32_t channelId) override;
    void ChangeChannelMaxUsers(std::uint32_t channelId, std::uint16_t maxUsers) override;
    void ChangeChannelOrder(std::uint32_t channelId, std::uint16_t order) override;
    void KickPlayerFromServer(std::uint32_t playerId, const std::string& reason) override;
    void KickPlayerFromChannel(std::uint32_t playerId, const std::string& reason) override;
    // Stores the password with the channel's top-level ancestor first.
    void SwitchChannel(std::uint32_t channelId, const std::string& password) override;
    void ChangePlayerFlags(std::uint16_t flags) override;
    void RequestVoice(const std::string& text) override;
    void ChangeChannelPrivilege(std::uint32_t playerId, std::uint8_t action, std::uint8_t privilege) override;
    void ChangePlayerPrivilege(std::uint32_t playerId, std::uint8_t action, std::uint8_t privilege) override;
    void RegisterPlayer(const std::string& loginName, const std::string& password) override;
    void AdminRegisterPlayer(const std::string& loginName, const std::string& password, bool serverAdmin) override;
    void MutePlayer(std::uint32_t playerId, bool mute) override;
    void AddIpBan(const std::string& ip, std::uint16_t minutes) override;
    void BanPlayer(std::uint32_t playerId, std::uint16_t minutes, const std::string& reason) override;
    void DeleteIpBan(const std::string& ip) override;
    void MovePlayer(std::uint32_t playerId, std::uint32_t channelId) override;
    void RequestPlayerConnectionInfo(std::uint32_t playerId) override;
    void RequestServerInfo() override;
    void RequestBanList() override;
    // Raises an own echo for messages the sender would not see otherwise.
    void SendTextMessage(const std::string& text, std::uint32_t color, std::uint8_t kind,
                         std::uint32_t targetId) override;

    // Queries.
    std::string GetPlayerNickname(std::uint32_t playerId) { return FPlayers.GetNickname(playerId); }
    std::string ServerVersionText() const;
    std::string ServerPlatformText() const;
    bool CodecAllowed(std::uint16_t codec) const override;

    TClientState State() const noexcept override { return FState.load(); }
    std::uint8_t Options() const noexcept { return FOptions; }
    TChannels& Channels() noexcept override { return FChannels; }
    TPlayers& Players() noexcept override { return FPlayers; }
    // A snapshot of the own identity for the permission functions.
    TOwnIdentity OwnIdentity() const override;
    std::uint32_t OwnPlayerId() const noexcept override { return FOwnPlayerId; }
    std::int32_t OwnChannelId() const noexcept override { return FOwnChannelId; }
    std::int32_t OwnChannelParent() const noexcept override { return FOwnChannelParent; }
    std::uint16_t OwnFlags() const override;
    std::uint16_t OwnPlayerPrivileges() const override;
    std::uint16_t OwnChannelPrivileges() const override;
    TSessionServerInfo ServerInfo() const override;
    // The codec of the own channel as the server announced it (0 while unknown).
    std::int32_t SendCodec() const noexcept { return FVoice->SendCodec(); }
    std::uint16_t ServerType() const;
    std::string ServerName() const;
    std::string ServerAddress() const;
    // The host and port as the user gave them (the address above is resolved).
    std::string ServerHostAndPort() const;
    std::uint32_t MaxUsers() const;
    std::string WelcomeText() const;
    TBufferStatistics GetStatistics();

    // Hands a callback record to the sink; false without a sink or when the sink raised.
    bool DoCallback(const std::uint8_t* record, std::size_t size);
    bool DoCallback(const TCallbackRecord& record) { return DoCallback(record.Data(), record.Size()); }
    bool PostRecord(const TCallbackRecord& record) override { return DoCallback(record); }
    template <class TFields> bool Raise(const TFields& fields) { return DoCallback(MakeCallbackRecord(fields)); }

    // Voice, forwarded to the engine. The setters run on the main thread, StoreSoundData on the capture thread,
    // MixPlayback on the playback thread.
    //
    // Offers one captured block (floats in 16-bit units at 8000 per second) for sending; true when it was
    // taken, with the gain control's gain in `gain` (0 otherwise).
    bool snd_StoreSoundData(const float* samples, int count, float& gain) {
        return FVoice->StoreSoundData(samples, count, gain);
    }
    bool StoreSoundData(const float* samples, int count, float& gain) override {
        return FVoice->StoreSoundData(samples, count, gain);
    }
    // Mixes `count` samples of every speaker (or of the loopback test) into `output`; false when nothing
    // was mixed.
    bool MixPlayback(float* output, int count) override { return FVoice->MixPlayback(output, count); }
    // Raises EProtocol "illegal loopback codec" for an id outside 0..12.
    void SetLoopbackCodec(std::int32_t codec) { FVoice->SetLoopbackCodec(codec); }
    void SetLoopback(bool on) { FVoice->SetLoopback(on); }
    // These three answer whether the own flags changed (the change is sent to the server).
    bool SetInputMuted(bool muted) { return FVoice->SetInputMuted(muted); }
    bool SetOutputMuted(bool muted) { return FVoice->SetOutputMuted(muted); }
    bool MuteAll() { return FVoice->MuteAll(); }
    void SetPushToTalk(bool on) { FVoice->SetPushToTalk(on); }
    void SetPushToTalkKey(bool down) override { FVoice->SetPushToTalkKey(down); }
    void SetVoxLevel(std::int32_t level) { FVoice->SetVoxLevel(level); }
    void SetOutputVolume(float volume) { FVoice->SetOutputVolume(volume); }
    // Takes the list (an empty one means none); a malformed list is refused as none and logged.
    void SetWhisper(TWhisperTargets targets, bool active) override { FVoice->SetWhisper(std::move(targets), active); }
    void ResetVoiceState() { FVoice->ResetVoiceState(); }
    void ClearReceiveBuffers() { FVoice->ClearReceiveBuffers(); }
    bool IsSpeaking(std::int32_t playerId) override { return FVoice->IsSpeaking(playerId); }
    // The speaking players' ids in list order, each followed by ";".
    std::string SpeakingText() override { return FVoice->SpeakingText(); }
    // Recomputes the own mute flags from the voice state; sends a change when connected.
    bool UpdateOwnMuteFlags() { return FVoice->UpdateOwnMuteFlags(); }
    std::int32_t LastWhisperer() const noexcept override { return FVoice->LastWhisperer(); }
    bool InputMuted() { return FVoice->InputMuted(); }
    bool OutputMuted() { return FVoice->OutputMuted(); }
    bool CodecUnusable() { return FVoice->CodecUnusable(); }
    bool CelpAvailable() const noexcept { return FVoice->CelpAvailable(); }
    std::int32_t CurrentCodec() { return FVoice->CurrentCodec(); }
    std::uint16_t TalkCounter() { return FVoice->TalkCounter(); }
    std::int32_t LoopbackCodecInUse() { return FVoice->LoopbackCodecInUse(); }
    int LoopbackCount() { return FVoice->LoopbackCount(); }
    bool LoopbackActive() override { return FVoice->LoopbackActive(); }
    // Event thread: files one server voice packet into its speaker's receive buffer.
    void HandleVoicePacket(const TPacket& packet) { FVoice->HandleVoicePacket(packet); }

    // Used by the worker threads.
    TCustomPacketBuffer& Buffer() noexcept { return *FBuffer; }
    TUdpSocket& Socket() noexcept { return FSocket; }
    void HandleDelivered(std::unique_ptr<TPacket> packet); // event thread
    void SetReadThreadIdle(bool idle) noexcept { FReadIdle = idle; }
    // The read thread reports a refused port here, so a login waiting for its reply ends at once.
    void ReportSocketError(int code) noexcept { FSocketError = code; }

private:
    // Sets `result` and raises on refusal; result 0 when the login goes on.
    void EvaluateLoginStep2(const TPacket& reply, const TOpenRequest& request, const TNetAddress& address,
                            std::string& errorText, std::int32_t& result);
    void DoLoginStep4(TPacket& packet);
    void DoLoginStep5(TPacket& packet);
    void DoLoginStep6(TPacket& packet);

    // Notification handlers (ClientNotifications.cpp); each runs on the event thread after the
    // dispatcher has checked the packet's minimum size.
    struct THandler {
        std::uint16_t Type;
        const char* Name;
        std::size_t MinSize;
        void (TClient::*Handle)(TPacket& packet);
    };
    static const THandler* FindHandler(std::uint16_t type) noexcept;
    void DoNotifyPlayerEnteredScope(TPacket& packet);
    void DoNotifyPlayerLeftScope(TPacket& packet);
    void DoNotifyPlayerKickedFromChannel(TPacket& packet);
    void DoNotifyPlayerSwitchedChannel(TPacket& packet);
    void DoNotifyPlayerFlagsChanged(TPacket& packet);
    void DoNotifyPlayerRequestedVoice(TPacket& packet);
    void DoNotifyPlayerChannelPrivilegeChanged(TPacket& packet);
    void DoNotifyPlayerPrivilegesChanged(TPacket& packet);
    void DoNotifyPlayersInSwitchedChannel(TPacket& packet);
    void DoNotifyPlayerMovedToChannel(TPacket& packet);
    void DoNotifyChannelCreated(TPacket& packet);
    void DoNotifyChannelNameChanged(TPacket& packet);
    void DoNotifyChannelTopicChanged(TPacket& packet);
    void DoNotifyChannelPropertiesChanged(TPacket& packet);
    void DoNotifyChannelDescriptionChanged(TPacket& packet);
    void DoNotifyChannelDestroyed(TPacket& packet);
    void DoNotifyChannelMaxUsersChanged(TPacket& packet);
    void DoNotifyChannelOrderChanged(TPacket& packet);
    void DoNotifyTextMessage(TPacket& packet);
    void DoNotifyServerPropertiesChanged(TPacket& packet);
    void DoChannelPasswordChanged(TPacket& packet);
    void DoPlayerAdminRegisterok(TPacket& packet);
    void DoPlayerMutePlayerReply(TPacket& packet);
    void DoInfoReplyPlayerConnectionInfo(TPacket& packet);
    void DoInfoReplyServerInfo(TPacket& packet);
    void DoInfoReplyBanIpList(TPacket& packet);
    void DoErrorPacket(TPacket& packet);
    void ApplyPrivilegeChange(TPacket& packet, bool channelPrivilege);

    enum class TMoveKind { Kicked, Switched, Moved };
    void MovePlayer(TMoveKind kind, std::uint32_t playerId, std::uint32_t fromId, std::uint32_t toId,
                    std::uint16_t channelPrivileges, const std::string& reasonText, std::uint32_t moverId,
                    const char* source);
    // Removes every other player that is not in the own channel's family, raising reason 7 for each.
    void RemovePlayersOutOfScope(bool keepOwnFamily);
    void RaiseDeletePlayer(const TPlayerRecord& player, std::int32_t kickerId, std::uint16_t reason,
                           const std::string& reasonText, const std::string& kickerNickname);
    void ChangeChannel(std::uint32_t channelId, const std::function<void(TChannelRecord&)>& change);
    // Hands a request to the transport unless there is none or it is closing.
    void Request(std::unique_ptr<TPacket> packet);

    // What the voice engine asks of the client (ClientVoice.cpp).
    std::uint32_t VoiceOwnPlayerId() const noexcept override { return FOwnPlayerId; }
    bool VoiceConnected() const noexcept override { return FState == clsConnected; }
    bool VoiceRefusedByServer() override;
    bool VoiceTransportOpen() override;
    void SendVoice(std::unique_ptr<TPacket> packet) override;
    std::optional<std::uint16_t> MergeOwnMuteFlags(std::uint16_t mutes) override;
    void SendOwnFlags(std::uint16_t flags) override;
    bool RaiseVoiceRecord(const TCallbackRecord& record) override { return DoCallback(record); }
    TPlayers& VoicePlayers() noexcept override { return FPlayers; }

    // First member: it outlives the player records, whose receive buffers hold its codecs. Set in the
    // constructor before any thread starts; never null after.
    std::unique_ptr<IClientVoice> FVoice;
    const std::uint8_t FOptions;
    const IClock& FClock;
    const TClientPlatform FPlatform;
    TClientCallback FCallback;

    std::atomic<TClientState> FState{clsIdle};
    std::atomic<bool> FEndReported{false};
    TChannels FChannels;
    TPlayers FPlayers;
    TUdpSocket FSocket;
    std::mutex FBufferLock; // creation and destruction of the transport against its users
    std::unique_ptr<TCustomPacketBuffer> FBuffer;
    std::unique_ptr<TClientReadThread> FReadThread;
    std::unique_ptr<TClientWriteThread> FWriteThread;
    std::unique_ptr<TClientEventThread> FEventThread;
    std::atomic<bool> FReadIdle{true};
    std::atomic<int> FSocketError{0};
    // Event thread: a LoginStep4 came cut short by the transport, and its rest, which starts mid-entry, is
    // still to come. Cleared when a login is accepted.
    std::atomic<bool> FLoginStep4Rest{false};

    // Own identity and server fields: written on the event thread during login and read elsewhere;
    // FIdentityLock keeps the texts and the sets consistent.
    mutable std::mutex FIdentityLock;
    std::atomic<std::uint32_t> FOwnPlayerId{0};
    std::atomic<std::int32_t> FOwnChannelId{-1};
    std::atomic<std::int32_t> FOwnChannelParent{-1};
    std::uint16_t FOwnFlags = 0;
    std::uint16_t FOwnPlayerPrivileges = 0;
    std::uint16_t FOwnChannelPrivileges = 0;
    std::string FServerName;
    std::string FServerAddress;
    std::string FServerHostAndPort;
    std::string FServerPlatform;
    std::array<std::uint16_t, 4> FServerVersion{};
    std::uint32_t FAllowedCodecs = 0;
    std::uint16_t FServerType = 0;
    std::array<TPermissionSet, 6> FPermissions{};
    std::uint32_t FMaxUsers = 0;
    std::string FWelcomeText;
    std::string FHosterGfxUrl;
    std::string FHosterLink;
    std::atomic<std::int32_t> FUploadLimit{0};
    std::atomic<std::int32_t> FDownloadLimit{0};

    std::mutex FCloseLock;
};

// The cb_NewPlayer record of a player entering the client's lists.
TCbNewPlayer NewPlayerRecord(const TPlayerRecord& player, std::uint8_t inSwitchedChannel);
// The player a new-player record announces, as far as the record tells.
TPlayerRecord PlayerRecordOf(const TCbNewPlayer& record);

// The operating system text of LoginStep1: "Linux" and the kernel release, cut to 29 bytes.
std::string OsNameText();

} // namespace qb
