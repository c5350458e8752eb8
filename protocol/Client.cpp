/*
 * Runs the client side of a connection. The constructor checks the options and builds the packet
 * buffer, the voice object and the worker threads. Open carries the login through its first three
 * steps on the calling thread, polling the buffer for the captured LoginStep2 reply. Packets
 * delivered later go to HandleDelivered, which dispatches by command type to handlers that fill
 * the channel and player lists and move FState from clsLoggingIn to clsConnected. Identity and
 * server fields are shared across threads under FIdentityLock, and Disconnect, ConnectionEnded and
 * CloseCon bring FState back to clsIdle.
 */
#include "protocol/Client.h"

#include "base/LogFile.h"
#include "base/WireText.h"
#include "protocol/ClientThreads.h"
#include "protocol/PacketTypes.h"
#include "state/ListLocks.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <netdb.h>
#include <optional>
#include <sys/utsname.h>

namespace qb {

namespace {

constexpr const char* OpenSource = "Client Open";
constexpr const char* CloseSource = "TClient.CloseCon";

void LogOpen(TLogLevel level, std::string_view msg) {
    Log(level, lcProcedureInfo, OpenSource, msg);
}

// A failure of Open that keeps the result code already chosen.
class ELoginFailure : public Exception {
public:
    using Exception::Exception;
};

// Resolver (EAI_*, negative) and socket (errno, positive) errors with a result of their own; any other
// error is -16. The four resolver errors are those of a host that cannot be found by its name.
struct TErrorResult {
    int Code;
    std::int32_t Result;
};

constexpr TErrorResult ErrorResults[] = {
    {EAI_NONAME, -14}, {EAI_AGAIN, -14}, {EAI_NODATA, -14}, {EAI_FAIL, -14}, {ECONNREFUSED, -20},
};

// Searches ErrorResults in order. For example, ECONNREFUSED gives -20, EAI_AGAIN gives -14, and a
// code not in the table, such as ETIMEDOUT, gives -16.
std::int32_t SocketErrorResult(int code) noexcept {
    for (const TErrorResult& e : ErrorResults)
        if (e.Code == code) return e.Result;
    return -16;
}

struct TRefusal {
    std::int32_t LoginResult;
    std::int32_t Result;
    const char* Text;
};

// Maps a LoginStep2 LoginResult to Open's result and error text; both -1 and -21 become -21 with
// "Bad login". A code not listed leaves the result as the caller set it.
constexpr TRefusal Refusals[] = {
    {-1, -21, "Bad login"},        {-21, -21, "Bad login"},           {-2, -13, "Server is full"},
    {-3, -17, "No Anonymous"},     {-4, -116, "Nick in use"},         {-5, -18, "Client version not supported"},
    {-6, -22, "Client ip banned"}, {-7, -23, "Login already in use"},
};

} // namespace

// Produces "Linux" followed by the kernel release when uname succeeds, or plain "Linux" otherwise,
// then cuts the text to StrNameCapacity for LoginStep1's OsName.
std::string OsNameText() {
    utsname name{};
    std::string text = "Linux";
    if (::uname(&name) == 0) text += std::string(" ") + name.release;
    return std::string(CutToCapacity(text, StrNameCapacity));
}

// ---------------------------------------------------------------------------------------------
// Construction and destruction

TClient::TClient(TClientCallback callback, std::uint8_t options, const IClock& clock, TClientPlatform platform)
    : FOptions(options), FClock(clock), FPlatform(std::move(platform)), FCallback(std::move(callback)) {
    // coClientDoesLogin and coDoTransport must be set together or not at all. Either one alone
    // throws before any buffer or thread exists.
    if ((options & coClientDoesLogin) && !(options & coDoTransport))
        throw EProtocol("coClientDoesLogin needs coDoTransport");
    if ((options & coDoTransport) && !(options & coClientDoesLogin))
        throw EProtocol("coDoTransport needs coClientDoesLogin");
    // Only coResend and coKeepAlive reach the buffer, as bfResend and bfKeepAlive; the other
    // option bits stay with the client.
    std::uint8_t flags =
        static_cast<std::uint8_t>(((options & coResend) ? bfResend : 0) | ((options & coKeepAlive) ? bfKeepAlive : 0));
    {
        std::lock_guard lock(FBufferLock);
        FBuffer = std::make_unique<TCustomPacketBuffer>(flags, FClock, TBufferRole::Client);
    }
    // When the platform supplies no voice factory, MakeSilentVoice is used instead.
    FVoice = FPlatform.Voice ? FPlatform.Voice(*this) : MakeSilentVoice();
    Log(lvDebug, lcProcedureInfo, OpenSource, "Creating and starting threads");
    // The read thread exists only with coDoTransport, which is why the destructor checks
    // FReadThread before stopping it.
    if (options & coDoTransport)
        FReadThread = std::make_unique<TClientReadThread>(*this, FPlatform.RaiseThreadPriority);
    FWriteThread = std::make_unique<TClientWriteThread>(*this, FPlatform.RaiseThreadPriority);
    FEventThread = std::make_unique<TClientEventThread>(*this, FPlatform.RaiseThreadPriority);
    // Every thread is created before any is resumed, so no thread starts while a sibling pointer
    // is still null.
    if (FReadThread) FReadThread->Resume();
    FWriteThread->Resume();
    FEventThread->Resume();
}

TClient::~TClient() {
    constexpr const char* source = "TClient.Destroy";
    TClientState state = FState.load();
    // A login in progress or a live connection is logged out first, while the threads that carry
    // the logout are still running.
    if (LoggingInOrConnected(state)) Disconnect();
    if (FReadThread) {
        Log(lvDebug, lcAll, source, "active FClientReadThread.waitfor");
        FReadThread->TerminateAndWait();
        Log(lvDebug, lcAll, source, "active FClientReadThread.freeing");
        FReadThread.reset();
        Log(lvDebug, lcAll, source, "active FClientReadThread.Freed");
    }
    {
        std::lock_guard lock(FBufferLock);
        // The buffer is closed before the write and event threads are freed, and it is destroyed
        // only after they are gone.
        FBuffer->Close();
        Log(lvDebug, lcAll, source, "active closed buffer");
    }
    FWriteThread.reset();
    Log(lvDebug, lcAll, source, "active FClientWriteThread.Freed;");
    FEventThread.reset();
    Log(lvDebug, lcAll, source, "active FClientEventThread.Freed");
    {
        std::lock_guard lock(FBufferLock);
        FBuffer.reset();
        Log(lvDebug, lcAll, source, "active destroyed buffer");
    }
    FPlayers.Clear();
    FChannels.Clear();
}

bool TClient::DoCallback(const std::uint8_t* record, std::size_t size) {
    return qb::DoCallback(FCallback, ByteSpan(record, size));
}

// ---------------------------------------------------------------------------------------------
// Open

std::int32_t TClient::Open(const TOpenRequest& request, std::string& errorText) {
    // Open is only for transport mode. Without coDoTransport it throws instead of returning a
    // code.
    if (!(FOptions & coDoTransport))
        throw EProtocol("CoDoTransport not in Client OPtions. This function can not be called");
    // -50 is returned when FState is not idle, and also when a failure sets no code of its own,
    // such as a refusal code missing from Refusals.
    std::int32_t result = -50;
    TClientState expected = clsIdle;
    // The compare-exchange lets only one caller move FState from clsIdle. A caller that loses
    // returns -50 without touching the socket or the state.
    if (!FState.compare_exchange_strong(expected, clsLoggingIn)) return result;
    try {
        int gaiError = 0;
        auto address = FPlatform.Resolve(request.Host, request.Port, gaiError);
        // A failed lookup becomes an ESocketError carrying the resolver code, which
        // SocketErrorResult maps to -14 for the four not-found codes.
        if (!address) throw ESocketError(std::string("host not found: ") + ::gai_strerror(gaiError), gaiError);
        LogFmt(lvDebug, lcProcedureInfo, OpenSource, "host %1 resolved to %2", {request.Host, address->Host()});
        // Cleared before connecting so the polling loop below sees only errors raised by this
        // attempt.
        FSocketError = 0;
        FSocket.Connect(*address);

        TLoginStep1 step1;
        step1.ClientName = "Quillback";
        step1.OsName = OsNameText();
        step1.ClientVersion = ClientVersion;
        step1.AllowServerSideNick = request.AllowServerSideNick ? 1 : 0;
        step1.LoginKind = request.Anonymous ? lkAnonymous : lkRegistered;
        // An anonymous login sends an empty login name, but still sends the given password and
        // nickname.
        step1.LoginName = request.Anonymous ? "" : request.LoginName;
        step1.Password = request.Password;
        step1.Nickname = request.Nickname;
        auto packet = BuildLoginStep1(step1);
        // The capture is on before the request leaves: on a fast link the reply can arrive before
        // the next statement runs, and a reply that is not awaited is dropped.
        std::unique_ptr<TPacket> reply;
        FBuffer->CaptureLoginReply(true);
        try {
            LogOpen(lvDebug, "Send LoginStep1");
            packet->SetCrc();
            FSocket.Send(packet->Bytes());
            packet.reset();
            LogOpen(lvDebug, "Waiting for LoginStep2");
            // Polls up to LoginReplyTries times with LoginReplyPollMs of sleep between tries, so
            // the longest wait is roughly their product.
            for (int i = 0; i < LoginReplyTries && !reply; ++i) {
                reply = FBuffer->TakeLoginReply();
                // exchange(0) reads and clears the socket error in one step. A refused connection
                // ends the wait early, but only if no reply has arrived yet.
                if (int error = FSocketError.exchange(0); !reply && error == ECONNREFUSED)
                    throw ESocketError("connection refused by the server's host", error);
                if (!reply) std::this_thread::sleep_for(std::chrono::milliseconds(LoginReplyPollMs));
            }
        } catch (...) {
            // The capture is switched off on this rethrow path as well as on the normal path
            // below.
            FBuffer->CaptureLoginReply(false);
            throw;
        }
        FBuffer->CaptureLoginReply(false);
        if (!reply) {
            // A timeout yields -11; ELoginFailure is thrown after result is set, so the code
            // survives.
            result = -11;
            throw ELoginFailure("Timeout on recv LoginStep2 wait");
        }
        LogOpen(lvDebug, "LoginStep2 received");
        // Any failed check throws EProtocol, which Open turns into -16.
        if (reply->Size() != LoginStep2Size) throw EProtocol("LoginStep 2 packet to short");
        if (!reply->IsMaint()) throw EProtocol("LoginStep2 not maint header");
        if (!reply->CheckCrc()) throw EProtocol("LoginStep2 CRC error");
        if (reply->Maint().Type() != mtLoginStep2) throw EProtocol("Not LoginStep2 packet");
        EvaluateLoginStep2(*reply, request, *address, errorText, result);
        return result;
    } catch (const EProtocol& e) {
        result = -16;
        LogOpen(lvError, std::string("Eprotocol: ") + e.what());
    } catch (const ESocketError& e) {
        result = SocketErrorResult(e.ErrorCode());
        LogOpen(lvError, std::string("EidSocket: ") + e.what());
    } catch (const std::exception& e) {
        // Logs without changing result, so a code set before the throw (-11, -19 or a refusal
        // code) is what Open returns.
        LogOpen(lvError, std::string("Exception: ") + e.what());
    }
    // Cleanup for every failure after FState became clsLoggingIn. It drops a connection that
    // EvaluateLoginStep2 may have added, closes the socket and frees FState for the next Open.
    if (FBuffer->HasConnection(FOwnPlayerId)) FBuffer->RemoveConnection(FOwnPlayerId);
    FSocket.Close();
    FState = clsIdle;
    return result;
}

void TClient::EvaluateLoginStep2(const TPacket& reply, const TOpenRequest& request, const TNetAddress& address,
                                 std::string& errorText, std::int32_t& result) {
    TLoginStep2 step2;
    ParseLoginStep2(reply, step2);
    // On refusal, the last matching Refusals entry sets result and text; for example, LoginResult
    // -4 gives -116 and "Nick in use". A non-empty welcome text replaces errorText, so the caller
    // sees the server's own message.
    if (step2.LoginResult != lrAccepted) {
        std::string text = "Bad Error code (" + std::to_string(step2.LoginResult) + ")";
        for (const auto& r : Refusals)
            if (r.LoginResult == step2.LoginResult) {
                result = r.Result;
                text = r.Text;
            }
        if (!step2.WelcomeText.empty()) errorText = step2.WelcomeText;
        throw ELoginFailure(text);
    }
    // Only a ServerVersion whose element 0 is 2 and element 2 is at least 17 continues. For
    // example, {2, x, 16} is refused with -19 after a declining LoginStep3 is sent.
    if (step2.ServerVersion[0] != 2 || step2.ServerVersion[2] < 17) {
        result = -19;
        TLoginStep3 refusal;
        refusal.Accepted = 0;
        auto packet = BuildLoginStep3(step2.PlayerId, refusal);
        packet->Command().SetSequence(1);
        FBuffer->SendRaw(std::move(packet));
        // Give the write thread the moment it needs to put the refusal on the wire before the
        // socket closes.
        for (int i = 0; i < 20 && FBuffer->RawQueued() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        throw ELoginFailure("Server version not supported");
    }
    {
        // All identity and server fields change in one critical section. The own channel is -1
        // here and is set only later, in LoginStep5.
        std::lock_guard lock(FIdentityLock);
        FLoginStep4Rest = false;
        FOwnPlayerId = step2.PlayerId;
        FOwnChannelId = -1;
        FOwnChannelParent = -1;
        // The voice object is told a connection is starting while the identity lock is held,
        // before any LoginStep5 codec switch.
        FVoice->ConnectionStarting();
        FServerName = step2.ServerName;
        FServerAddress = address.Host() + ":" + std::to_string(request.Port);
        FServerHostAndPort = request.Host + ":" + std::to_string(request.Port);
        FServerPlatform = step2.ServerPlatform;
        FServerVersion = step2.ServerVersion;
        FAllowedCodecs = step2.AllowedCodecs;
        FServerType = step2.ServerType;
        for (int role = 0; role < RoleCount; ++role)
            FPermissions[static_cast<std::size_t>(role)] =
                MaskOnReceipt(role, step2.Permissions[static_cast<std::size_t>(role)]);
        FMaxUsers = step2.MaxUsers;
        FWelcomeText = step2.WelcomeText;
    }
    // The connection is registered before LoginStep3 is sent; if a later step throws, Open's
    // cleanup finds it through HasConnection and removes it.
    FBuffer->AddConnection(step2.PlayerId, step2.ConnectionId, 1);
    TLoginStep3 step3;
    step3.Accepted = 1;
    step3.Channel = request.Channel;
    step3.SubChannel = request.SubChannel;
    step3.ChannelPassword = request.ChannelPassword;
    // A negative download limit is sent as 0. The limits given to SetBandwidth before Open are the
    // ones this login sends.
    step3.DownloadLimit = static_cast<std::uint32_t>(std::max(0, FDownloadLimit.load()));
    LogOpen(lvDebug, "Sending LoginStep3");
    FBuffer->Send(BuildLoginStep3(step2.PlayerId, step3));
    FBuffer->SetSendLimit(step2.PlayerId, FUploadLimit);
    result = 0;
    // Reset so that the end of this new connection is reported once by ConnectionEnded.
    FEndReported = false;
    Raise(TCbConnecting{step2.ServerName, step2.WelcomeText});
}

// ---------------------------------------------------------------------------------------------
// Ending a connection

void TClient::Disconnect() {
    TClientState state = FState.load();
    // Does nothing unless a login is in progress or a connection is live.
    if (state != clsLoggingIn && state != clsConnected) return;
    FBuffer->Send(TPacket::NewCommand(ctLogout, FOwnPlayerId));
    // With coClientDoesLogin, the logout gets LogoutGraceMs to leave before CloseCon closes the
    // socket.
    if (FOptions & coClientDoesLogin) std::this_thread::sleep_for(std::chrono::milliseconds(LogoutGraceMs));
    CloseCon();
}

void TClient::ConnectionEnded(std::uint16_t reason, std::uint32_t kickerId, const std::string& reasonText) {
    // exchange(true) lets only the first caller report the end; any later call returns at once.
    if (FEndReported.exchange(true)) return;
    FBuffer->RemoveConnection(FOwnPlayerId);
    TCbClose record;
    record.KickerId = kickerId;
    // The kicker's nickname is looked up before CloseCon clears the player list.
    record.KickerNickname = FPlayers.GetNickname(kickerId);
    record.Reason = reason;
    record.ReasonText = std::string(CutToCapacity(reasonText, StrNameCapacity));
    Raise(record);
    CloseCon();
}

void TClient::CloseCon() {
    {
        // FCloseLock makes the state check and the move to clsClosing a single step, so of two
        // concurrent callers only one goes on.
        std::lock_guard lock(FCloseLock);
        TClientState state = FState.load();
        if (state != clsLoggingIn && state != clsConnected) return;
        Log(lvDebug, lcAll, CloseSource, "active enter");
        FState = clsClosing;
        FReadIdle = false;
    }
    // If no end was reported yet, it is reported here with reason 1 and kicker 0. The CloseCon
    // call inside ConnectionEnded then returns at once, because FState is already clsClosing.
    if (!FEndReported) ConnectionEnded(1, 0, "");
    Log(lvDebug, lcAll, CloseSource, "active Send close");
    if (FOptions & coDoTransport) {
        // Waits up to 50 × 10 ms for FReadIdle to become true before closing the socket.
        for (int i = 0; i < 50 && !FReadIdle; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        FSocket.Close();
        Log(lvDebug, lcAll, CloseSource, "active UDP closed");
    }
    {
        // Players and channels are cleared together while LockBoth holds both lists.
        auto lists = LockBoth(FChannels, FPlayers);
        lists.Players.Clear();
        lists.Channels.Clear();
    }
    ResetVoiceState();
    Log(lvDebug, lcAll, CloseSource, "active cleared nodes");
    Raise(TCbClosed{});
    Log(lvDebug, lcAll, CloseSource, "active leave");
    // clsIdle is set last, so a new Open cannot start until every step above, including the
    // TCbClosed callback, has run.
    FState = clsIdle;
}

// ---------------------------------------------------------------------------------------------
// Login data

void TClient::HandleDelivered(std::unique_ptr<TPacket> packet) {
    if (!packet) return;
    // Voice packets are handled before the command test. Non-command packets, unknown types and
    // packets below the handler's MinSize are dropped, the short ones with an error log.
    if (packet->IsVoiceS2C()) {
        HandleVoicePacket(*packet);
        return;
    }
    if (!packet->IsCommand()) return;
    const THandler* handler = FindHandler(packet->Command().Type());
    if (handler == nullptr) return;
    if (packet->Size() < handler->MinSize) {
        Log(lvError, lcAll, std::string("TClientEventThread.") + handler->Name, "invalid packet size");
        return;
    }
    (this->*handler->Handle)(*packet);
}

void TClient::DoLoginStep4(TPacket& packet) {
    constexpr const char* source = "TClientEventThread.DoLoginStep4";
    // A LoginStep4 that arrives outside a login is ignored.
    if (FState != clsLoggingIn) return;
    // The transport hands a reassembly over before its last piece once it grows beyond MaxReassemblySize. The
    // rest then comes as a LoginStep4 of its own that starts mid-entry: whatever it seemed to list is invented.
    const bool cut = packet.Size() > MaxReassemblySize;
    // For example, a first part larger than MaxReassemblySize that parses incomplete sets
    // FLoginStep4Rest. The next LoginStep4 is then dropped, and if that one is also over the
    // limit, the one after it is dropped too.
    if (FLoginStep4Rest) {
        FLoginStep4Rest = cut;
        LogFmt(lvError, lcAll, source, "rest of a cut loginstep4 dropped, %1 bytes",
               {static_cast<std::int64_t>(packet.Size())});
        return;
    }
    bool complete = false;
    std::size_t failed = 0;
    std::vector<TChannelRecord> channels = ParseLoginStep4(packet, complete, failed);
    if (!complete)
        LogFmt(lvError, lcAll, source, "Size error in loginstep4, iteration %1", {static_cast<std::int64_t>(failed)});
    // A cut packet that still parsed complete ended on an entry boundary, so no rest is expected.
    FLoginStep4Rest = cut && !complete;
    auto list = FChannels.LockList();
    // Each channel is added and announced with its own TCbNewChannel while the list lock is held.
    for (auto& channel : channels) {
        channel.StoredPassword.clear();
        list.Add(channel);
        Raise(TCbNewChannel{channel});
    }
}

void TClient::DoLoginStep5(TPacket& packet) {
    constexpr const char* source = "TClientEventThread.DoLoginStep5";
    if (FState != clsLoggingIn) return;
    std::vector<TPlayerRecord> entries = ParsePlayerList(packet);
    // The own record and its cb_NewPlayer carry the flags as the codec switch leaves them (a mute set before the
    // login; both mutes for a codec this machine cannot use), so the switch comes before any record is made. It
    // takes the voice lock itself and may send the own flags, which happens outside the voice and list locks.
    auto own = std::find_if(entries.begin(), entries.end(),
                            [this](const TPlayerRecord& p) { return p.PlayerId == FOwnPlayerId; });
    // The own record counts only if its channel is already known from LoginStep4. Otherwise the
    // own channel stays -1 and no codec switch happens.
    if (TChannelRecord channel; own != entries.end() && FChannels.Get(own->ChannelId, channel)) {
        {
            std::lock_guard lock(FIdentityLock);
            FOwnChannelId = static_cast<std::int32_t>(own->ChannelId);
            FOwnChannelParent = channel.ParentId;
            FOwnFlags = own->PlayerFlags;
            FOwnChannelPrivileges = own->ChannelPrivileges;
            FOwnPlayerPrivileges = own->PlayerPrivileges;
        }
        Log(lvDebug, lcAll, source, "Setting Codec");
        FVoice->SetSendCodec(channel.Codec);
    }
    {
        auto lists = LockBoth(FChannels, FPlayers);
        LogFmt(lvDebug, lcAll, source, "loginstep5 player count: %1",
               {static_cast<std::int64_t>(LoadLE<std::uint32_t>(packet.Bytes(), 24))});
        for (auto& player : entries) {
            LogFmt(lvDebug, lcAll, source, "loginstep5 finding Channel %1",
                   {static_cast<std::int64_t>(player.ChannelId)});
            TChannelRecord channel;
            // A player whose channel is not in the list is logged and skipped, so it gets neither
            // a list entry nor a callback.
            if (!lists.Channels.Get(player.ChannelId, channel)) {
                Log(lvError, lcAll, source,
                    "error adding player " + player.Nickname + "(" + std::to_string(player.PlayerId) +
                        "), channel id " + std::to_string(player.ChannelId) + " not found");
                continue;
            }
            LogFmt(lvDebug, lcAll, source, "loginstep5 found Channel %1",
                   {static_cast<std::int64_t>(player.ChannelId)});
            LogFmt(lvDebug, lcAll, source, "loginstep5 adding player %1", {player.Nickname});
            // The own record takes FOwnFlags, which the codec switch above may have changed, in
            // place of the flags the server sent.
            if (player.PlayerId == FOwnPlayerId) {
                std::lock_guard lock(FIdentityLock);
                player.PlayerFlags = FOwnFlags;
            }
            lists.Players.Add(player);
            LogFmt(lvDebug, lcAll, source, "loginstep5 Internal adding player %1", {player.Nickname});
            Raise(NewPlayerRecord(player, 0));
        }
    }
    Log(lvDebug, lcAll, source, "loginstep5 player packet done");
}

void TClient::DoLoginStep6(TPacket& packet) {
    constexpr const char* source = "TClientEventThread.DoLoginStep6";
    Log(lvDebug, lcAll, source, "entered");
    TClientState expected = clsLoggingIn;
    // Moves to clsConnected only from clsLoggingIn. In any other state the hoster data is still
    // stored and TCbInitDone is still raised.
    FState.compare_exchange_strong(expected, clsConnected);
    TLoginStep6 step6;
    ParseLoginStep6(packet, step6);
    {
        std::lock_guard lock(FIdentityLock);
        FHosterGfxUrl = step6.HosterGfxUrl;
        FHosterLink = step6.HosterLink;
    }
    Raise(TCbInitDone{step6.HosterGfxUrl, step6.HosterLink});
}

// ---------------------------------------------------------------------------------------------
// Bandwidth, identity, statistics

void TClient::SetBandwidth(std::int32_t uploadKbit, std::int32_t downloadKbit) {
    // The limits are stored in any state and sent with the next LoginStep3. Only a connected
    // client sends them at once.
    FUploadLimit = uploadKbit;
    FDownloadLimit = downloadKbit;
    if (FState != clsConnected) return;
    FBuffer->SetSendLimit(FOwnPlayerId, uploadKbit);
    auto packet = TPacket::NewCommand(ctSetDownloadBandwidth, FOwnPlayerId, 28);
    // The 28-byte command carries the download limit, with negatives clamped to 0, stored
    // little-endian at offset 24.
    StoreLE<std::uint32_t>(packet->MutableBytes(), 24, static_cast<std::uint32_t>(std::max(0, downloadKbit)));
    FBuffer->Send(std::move(packet));
}

void TClient::GetBandwidth(std::int32_t& uploadKbit, std::int32_t& downloadKbit) const {
    uploadKbit = FUploadLimit;
    downloadKbit = FDownloadLimit;
}

TOwnIdentity TClient::OwnIdentity() const {
    // One lock covers every field, so the returned snapshot comes from a single moment; FState is
    // read atomically inside it.
    std::lock_guard lock(FIdentityLock);
    TOwnIdentity own;
    own.OwnPlayerId = FOwnPlayerId;
    own.OwnChannelId = FOwnChannelId;
    own.OwnChannelParent = FOwnChannelParent;
    own.OwnPlayerPrivileges = FOwnPlayerPrivileges;
    own.OwnChannelPrivileges = FOwnChannelPrivileges;
    own.LoggingInOrConnected = LoggingInOrConnected(FState.load());
    own.AllowedCodecs = FAllowedCodecs;
    own.Permissions = FPermissions;
    return own;
}

std::uint16_t TClient::OwnFlags() const {
    std::lock_guard lock(FIdentityLock);
    return FOwnFlags;
}

std::uint16_t TClient::OwnPlayerPrivileges() const {
    std::lock_guard lock(FIdentityLock);
    return FOwnPlayerPrivileges;
}

std::uint16_t TClient::OwnChannelPrivileges() const {
    std::lock_guard lock(FIdentityLock);
    return FOwnChannelPrivileges;
}

TSessionServerInfo TClient::ServerInfo() const {
    TSessionServerInfo info;
    // Each getter takes FIdentityLock on its own, so these fields are read one at a time rather
    // than as one snapshot.
    info.ServerName = ServerName();
    info.WelcomeText = WelcomeText();
    info.ServerVersion = ServerVersionText();
    info.ServerPlatform = ServerPlatformText();
    info.ServerAddress = ServerAddress();
    info.ServerHostAndPort = ServerHostAndPort();
    info.ServerType = ServerType();
    info.MaxUsers = MaxUsers();
    info.AllowedCodecs = OwnIdentity().AllowedCodecs;
    return info;
}

std::uint16_t TClient::ServerType() const {
    std::lock_guard lock(FIdentityLock);
    return FServerType;
}

std::string TClient::ServerName() const {
    std::lock_guard lock(FIdentityLock);
    return FServerName;
}

std::string TClient::ServerAddress() const {
    std::lock_guard lock(FIdentityLock);
    return FServerAddress;
}

std::string TClient::ServerHostAndPort() const {
    std::lock_guard lock(FIdentityLock);
    return FServerHostAndPort;
}

std::uint32_t TClient::MaxUsers() const {
    std::lock_guard lock(FIdentityLock);
    return FMaxUsers;
}

std::string TClient::WelcomeText() const {
    std::lock_guard lock(FIdentityLock);
    return FWelcomeText;
}

TBufferStatistics TClient::GetStatistics() {
    std::lock_guard lock(FBufferLock);
    // Returns empty statistics once the destructor has reset FBuffer.
    return FBuffer ? FBuffer->GetStatistics() : TBufferStatistics{};
}

} // namespace qb
