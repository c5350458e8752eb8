/*
 * Runs the client's three worker threads on one shared lifecycle. Resume starts a std::thread that
 * runs Run, which tries to raise priority and then calls the subclass's Execute; TerminateAndWait
 * sets the stop flag and joins. The read thread moves datagrams from the client socket into the
 * transport, the write thread moves outgoing packets from the transport onto the socket, and the
 * event thread hands incoming transport events to the client. Each loop catches exceptions per
 * pass and keeps going.
 */
#include "protocol/ClientThreads.h"

#include "base/LogFile.h"
#include "protocol/Client.h"

#include <cerrno>
#include <chrono>

namespace qb {

TClientThread::~TClientThread() = default;

void TClientThread::Resume() {
    // A thread is started only while none is joinable. After TerminateAndWait has joined it,
    // Resume would start a new one.
    if (!FThread.joinable()) FThread = std::thread([this] { Run(); });
}

void TClientThread::Run() {
    // Normal priority only makes packets wait a little longer on a busy machine, so the thread goes on.
    if (FRaisePriority && !FRaisePriority())
        Log(lvDebug, lcAll, FSource, "highest priority refused, running at normal priority");
    Execute();
}

void TClientThread::TerminateAndWait() {
    // The flag is set before joining, because each loop checks it only at the top of a pass. The
    // read thread notices it within its 50 ms sleep or 100 ms receive wait.
    FTerminated = true;
    if (FThread.joinable()) FThread.join();
}

void TClientReadThread::Execute() {
    std::array<std::uint8_t, MaxDatagramSize> buffer{};
    TCustomPacketBuffer& transport = FClient.Buffer();
    while (!Terminated() && !transport.Closed()) {
        try {
            TClientState state = FClient.State();
            TUdpSocket& socket = FClient.Socket();
            // The thread receives only while the socket is open and the state is logging in or
            // connected. Otherwise it reports itself idle to the client.
            if (!socket.IsOpen() || (state != clsLoggingIn && state != clsConnected)) {
                FClient.SetReadThreadIdle(true);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            FClient.SetReadThreadIdle(false);
            std::size_t size = 0;
            TNetAddress from;
            // A timeout or any other non-datagram result just starts the next pass, which rechecks
            // the state.
            if (socket.Receive(buffer, size, from, 100) != TUdpSocket::TReceiveResult::Datagram) continue;
            // Datagrams shorter than 2 bytes are dropped. Termination and closing are checked
            // again because the receive may have waited up to 100 ms.
            if (size < 2 || Terminated() || transport.Closed()) continue;
            transport.Receive(TPacket::FromDatagram(ByteSpan(buffer.data(), size), from));
        } catch (const ESocketError& e) {
            FClient.ReportSocketError(e.ErrorCode());
            // Every socket error is reported to the client, but EINVAL is not logged.
            if (e.ErrorCode() != EINVAL) LogException("procedure TClientReadThread.Execute", e);
        } catch (const std::exception& e) {
            LogException("procedure TClientReadThread.Execute", e);
        }
    }
    FClient.SetReadThreadIdle(true);
    Log(lvDebug, lcAll, "TClientReadThread.Execute", "leaving");
}

void TClientWriteThread::Execute() {
    TCustomPacketBuffer& transport = FClient.Buffer();
    while (!Terminated() && !transport.Closed()) {
        try {
            auto packet = transport.NextOutgoing(-1);
            // A null packet ends the loop. Packets taken while the socket is closed are discarded.
            if (!packet) break;
            TUdpSocket& socket = FClient.Socket();
            if (socket.IsOpen()) socket.Send(packet->Bytes());
        } catch (const std::exception& e) {
            LogException("procedure TClientWriteThread.Execute", e);
        }
    }
    transport.ThreadFinished(1);
    Log(lvDebug, lcAll, "TClientWriteThread.Execute", "Close confirmed");
}

void TClientEventThread::Execute() {
    TCustomPacketBuffer& transport = FClient.Buffer();
    while (!Terminated()) {
        try {
            TIncomingEvent event = transport.NextIncoming();
            // Only ieBufferClosed ends the loop. Events arriving after termination or closing are
            // taken and discarded.
            if (event.Kind == ieBufferClosed) break;
            if (Terminated() || transport.Closed()) continue;
            switch (event.Kind) {
            case ieDelivered: FClient.HandleDelivered(std::move(event.Packet)); break;
            // A lost connection ends with code 3 and a closed one with code 1.
            case ieLost: FClient.ConnectionEnded(3, 0, ""); break;
            case ieClosed: FClient.ConnectionEnded(1, 0, ""); break;
            default: break;
            }
        } catch (const std::exception& e) {
            LogException("procedure TClientEventThread.Execute", e);
        }
    }
    // The write thread reports index 1 and this thread reports index 0. The read thread reports
    // nothing and only marks itself idle.
    transport.ThreadFinished(0);
    Log(lvDebug, lcAll, "TClientEventThread.Execute", "Close confirmed");
}

} // namespace qb
