/*
 * Drives a TCustomPacketBuffer over a real TUdpSocket with three threads. The read thread hands
 * each received datagram to the buffer. The write thread sends whatever the buffer queues. The
 * event thread files delivered commands and server-to-client voice packets into two lists under
 * FLock and signals FChanged. Login starts the threads, then sends step 1 straight on the socket
 * and polls the buffer for the captured reply. The wait and copy methods read those lists under
 * the same lock.
 */
#include "tests/support/RawClient.h"

#include "protocol/PacketTypes.h"

#include <chrono>

namespace qb::testing {

TRawClient::TRawClient(const IClock& clock) : FBuffer(bfResend | bfKeepAlive, clock, TBufferRole::Client) {}

// Joining here matters because all three threads capture `this` and must end before the buffer and
// socket are destroyed.
TRawClient::~TRawClient() { StopThreads(); }

void TRawClient::StartThreads() {
    FRunning = true;
    // Receive waits up to 100 ms per call. Only a Closed result ends this loop; timeouts simply go
    // round again.
    FRead = std::thread([this] {
        std::array<std::uint8_t, MaxDatagramSize> buffer{};
        for (;;) {
            std::size_t size = 0;
            TNetAddress from;
            try {
                auto result = FSocket.Receive(buffer, size, from, 100);
                if (result == TUdpSocket::TReceiveResult::Closed) return;
                if (result == TUdpSocket::TReceiveResult::Datagram)
                    FBuffer.Receive(TPacket::FromDatagram(ByteSpan(buffer.data(), size), from));
            } catch (const std::exception&) {
                // rejected datagrams and refused sends are part of lossy life
            }
        }
    });
    // Runs until the buffer reports closed. A failed send loses only that one packet.
    FWrite = std::thread([this] {
        while (!FBuffer.Closed()) {
            try {
                if (auto packet = FBuffer.NextOutgoing(-1)) FSocket.Send(packet->Bytes());
            } catch (const std::exception&) {
            }
        }
        FBuffer.ThreadFinished(1);
    });
    // Only delivered commands and voice packets are kept; every other event kind and packet is
    // dropped here.
    FEvent = std::thread([this] {
        for (;;) {
            TIncomingEvent event = FBuffer.NextIncoming();
            if (event.Kind == ieBufferClosed) break;
            if (event.Kind == ieDelivered && event.Packet &&
                (event.Packet->IsCommand() || event.Packet->IsVoiceS2C())) {
                std::lock_guard lock(FLock);
                (event.Packet->IsCommand() ? FDelivered : FVoice).push_back(std::move(event.Packet));
                FChanged.notify_all();
            }
        }
        FBuffer.ThreadFinished(0);
    });
}

void TRawClient::StopThreads() {
    // FRunning makes a second call a no-op, for example the destructor after Vanish.
    if (!FRunning) return;
    FRunning = false;
    // The buffer is closed first so the write and event threads leave their loops, and the socket
    // next for the read thread; only then are the threads joined.
    FBuffer.Close();
    FSocket.Close();
    for (auto* t : {&FRead, &FWrite, &FEvent})
        if (t->joinable()) t->join();
}

std::int32_t TRawClient::Login(const TNetAddress& server, const TLoginRequest& request, int tries) {
    FSocket.Connect(server);
    // The threads must be running before step 1 goes out, so that the read thread can pass the
    // reply to the buffer.
    StartThreads();
    TLoginStep1 step1;
    step1.ClientName = "Quillback";
    step1.OsName = "Linux";
    step1.ClientVersion = request.ClientVersion;
    step1.AllowServerSideNick = request.AllowServerSideNick;
    step1.LoginKind = request.LoginKind;
    step1.LoginName = request.LoginName;
    step1.Password = request.Password;
    step1.Nickname = request.Nickname;
    FBuffer.CaptureLoginReply(true);
    std::unique_ptr<TPacket> reply;
    // Each attempt rebuilds step 1, sets its CRC and sends it raw, outside the buffer. It then
    // polls the buffer for a reply 10 times, 50 ms apart. With tries = 6 that is at most 6 sends
    // and about 3 s.
    for (int attempt = 0; attempt < tries && !reply; ++attempt) {
        auto packet = BuildLoginStep1(step1);
        packet->SetCrc();
        try {
            FSocket.Send(packet->Bytes());
        } catch (const std::exception&) {
        }
        for (int i = 0; i < 10 && !reply; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            reply = FBuffer.TakeLoginReply();
        }
    }
    FBuffer.CaptureLoginReply(false);
    if (!reply || !ParseLoginStep2(*reply, FReply)) return 0;
    // A refusal is returned without registering a connection or sending step 3.
    if (FReply.LoginResult != lrAccepted) return FReply.LoginResult;
    // The connection must be known to the buffer before step 3 is sent through it.
    FBuffer.AddConnection(FReply.PlayerId, FReply.ConnectionId, 1);
    TLoginStep3 step3;
    step3.Channel = request.Channel;
    step3.SubChannel = request.SubChannel;
    step3.ChannelPassword = request.ChannelPassword;
    step3.DownloadLimit = request.DownloadLimit;
    FBuffer.Send(BuildLoginStep3(FReply.PlayerId, step3));
    return FReply.LoginResult;
}

bool TRawClient::WaitFor(const std::function<bool(const TPacket&)>& match, int timeoutMs) {
    std::unique_lock lock(FLock);
    // The predicate scans every command delivered so far, so one that arrived before the call
    // counts at once. The result is false on timeout.
    return FChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (const auto& p : FDelivered)
            if (match(*p)) return true;
        return false;
    });
}

void TRawClient::Logout() {
    FBuffer.Send(TPacket::NewCommand(ctLogout, FReply.PlayerId));
    // Waits at most 200 × 10 ms = 2 s for this player's in-flight and queued commands to reach
    // zero. The connection is removed either way.
    for (int i = 0; i < 200 && FBuffer.InFlightCount(FReply.PlayerId) + FBuffer.QueuedCommands(FReply.PlayerId) > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    FBuffer.RemoveConnection(FReply.PlayerId);
}

// No logout is sent, and the connection stays in the buffer.
void TRawClient::Vanish() { StopThreads(); }

std::vector<std::unique_ptr<TPacket>> TRawClient::Delivered() {
    std::lock_guard lock(FLock);
    std::vector<std::unique_ptr<TPacket>> out;
    // Clones are made under the lock, so the caller gets its own copies while the event thread
    // keeps appending.
    for (const auto& p : FDelivered) out.push_back(p->Clone());
    return out;
}

std::vector<std::unique_ptr<TPacket>> TRawClient::DeliveredVoice() {
    std::lock_guard lock(FLock);
    std::vector<std::unique_ptr<TPacket>> out;
    for (const auto& p : FVoice) out.push_back(p->Clone());
    return out;
}

bool TRawClient::WaitForVoice(const std::function<bool(const TPacket&)>& match, std::size_t count, int timeoutMs) {
    std::unique_lock lock(FLock);
    // Counts matches among all voice packets so far; a count of 0 is satisfied at once.
    return FChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        std::size_t found = 0;
        for (const auto& p : FVoice)
            if (match(*p)) ++found;
        return found >= count;
    });
}

} // namespace qb::testing
