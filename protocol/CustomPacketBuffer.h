#pragma once

// The reliable transport between the socket and the protocol logic. Outgoing packets are numbered,
// queued per class, paced against a bandwidth limit and resent until acknowledged; incoming
// datagrams are checked, acknowledged, ordered, reassembled and handed to the event side.
//
// Threads: the read thread calls Receive, the write thread NextOutgoing, the event thread
// NextIncoming; any thread may Send. One lock guards everything; waits happen outside it.
// The Try* variants make one pass without waiting, so timing rules run in virtual time.

#include "base/Exception.h"
#include "platform/Clock.h"
#include "platform/WindowsEvent.h"
#include "protocol/HashList.h"
#include "protocol/SingleConnection.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace qb {

QB_DECLARE_EXCEPTION(ECustomPacketBuffer, Exception);

// Which end of the conversation this buffer serves. The client refuses client voice and captures
// LoginStep2; the server refuses server voice and hands connectionless LoginStep1 packets up.
enum class TBufferRole { Client, Server };

enum TIncomingEventKind : int {
    ieDelivered = 0, // a command or voice packet
    ieLost = 1,      // silence time-out or reliable-queue overload
    ieClosed = 2,    // the connection finished closing
    ieBufferClosed = 3,
};

struct TIncomingEvent {
    TIncomingEventKind Kind = ieBufferClosed;
    std::uint32_t PlayerId = 0;
    std::unique_ptr<TPacket> Packet; // only with ieDelivered
};

struct TBufferStatistics {
    std::int64_t PacketsSent = 0;
    std::int64_t PacketsReceived = 0;
    std::int64_t BytesSent = 0;
    std::int64_t BytesReceived = 0;
    double InCurrent = 0, InAverage = 0;   // bytes per second over 1 s and 60 s
    double OutCurrent = 0, OutAverage = 0; // bytes per second over 1 s and 60 s
};

class TCustomPacketBuffer {
public:
    static constexpr std::int32_t SweepMs = 50;
    static constexpr std::int32_t PingAfterMs = 1010;
    static constexpr std::int32_t ThrottleReleaseMs = 1000;
    static constexpr std::int32_t MaxWaitingCommands = 512;
    static constexpr std::int32_t RawQueueId = TFIFOList_Playerid::RawQueueId;

    TCustomPacketBuffer(std::uint8_t flags, const IClock& clock, TBufferRole role = TBufferRole::Client);
    ~TCustomPacketBuffer();
    TCustomPacketBuffer(const TCustomPacketBuffer&) = delete;
    TCustomPacketBuffer& operator=(const TCustomPacketBuffer&) = delete;

    // EHashList when the player already has a connection.
    void AddConnection(std::uint32_t playerId, std::uint32_t connectionId, std::int32_t maintSeqStart,
                       const TNetAddress& peer = {});
    void RemoveConnection(std::uint32_t playerId);
    bool HasConnection(std::uint32_t playerId);
    // Marks a connection connected at once, for tests and benchmarks that skip the login. Otherwise the
    // client side connects when it delivers LoginStep6, the server side when the client has acknowledged it
    // and every command before it.
    void MarkConnected(std::uint32_t playerId);
    TConnectionState ConnectionState(std::uint32_t playerId);

    // Queues a packet for the connection named by its PlayerId; takes ownership in every case.
    // Refusals for closing connections are swallowed; other failures free the packet and propagate.
    void Send(std::unique_ptr<TPacket> packet, bool closing = false);
    // Queues a datagram that belongs to no connection (its Peer says where it goes).
    void SendRaw(std::unique_ptr<TPacket> packet);
    // The receive classifier; raises ECustomPacketBuffer for a rejected datagram (already freed).
    void Receive(std::unique_ptr<TPacket> packet);

    // Next datagram for the wire (checksum set), waiting up to timeoutMs (-1: until one comes or the
    // buffer closes); null when closed or timed out.
    std::unique_ptr<TPacket> NextOutgoing(std::int64_t timeoutMs);
    // One scheduling pass: a datagram, or null with `waitMs` set to how long to wait.
    std::unique_ptr<TPacket> TryNextOutgoing(std::int32_t& waitMs);
    // Blocks until a delivery or a connection event; ieBufferClosed once closed.
    TIncomingEvent NextIncoming();
    // One check pass: an event, or ieBufferClosed-free "nothing" (returns false) with `waitMs` set.
    bool TryNextIncoming(TIncomingEvent& event, std::int32_t& waitMs);

    void CaptureLoginReply(bool on);
    std::unique_ptr<TPacket> TakeLoginReply();

    // kbitPerSecond >= 0: limit = kbit x 128 bytes per second, throttling cleared.
    void SetSendLimit(std::uint32_t playerId, std::int32_t kbitPerSecond);
    TBufferStatistics GetStatistics();

    // Sets Closed, wakes both sides and waits up to 2,000 ms for the worker threads to finish.
    void Close();
    // Bit 0: the event thread has left; bit 1: the write thread has left.
    void ThreadFinished(std::uint8_t bit);
    bool Closed() const noexcept { return FClosed.load(); }

    // Test and diagnostics helpers (take the lock).
    std::int32_t InFlightCount(std::uint32_t playerId);
    std::int32_t ResendTimeout(std::uint32_t playerId);
    std::int32_t QueuedCommands(std::uint32_t playerId);
    std::int32_t RawQueued();

private:
    TSingleConnection* Find(std::uint32_t playerId) noexcept;
    void Queue(TSingleConnection& con, std::unique_ptr<TPacket> packet);
    void MarkPending(std::int32_t id);
    std::unique_ptr<TPacket> NextOfConnection(TSingleConnection& con);
    std::unique_ptr<TPacket> Choose(std::int32_t& waitMs);
    std::unique_ptr<TPacket> RunSendSweep();
    std::unique_ptr<TPacket> ServePending();
    std::unique_ptr<TPacket> TakeRaw();
    void ThrottleVoice(TSingleConnection& con);
    bool PingDue(TSingleConnection& con);
    void HandleAck(TSingleConnection& con, std::unique_ptr<TPacket> ack);
    void HandleCommand(TSingleConnection& con, std::unique_ptr<TPacket> command);
    void HandleMaint(TSingleConnection& con, std::unique_ptr<TPacket> maint);
    // How many commands the arrival of the one `distance` after the expected one delivers at once.
    static std::int32_t DeliveriesOnArrival(const TSingleConnection& con, std::uint32_t distance) noexcept;
    // The LoginStep3 by which a client refuses our version: the one command without its connection id.
    bool IsLoginRefusal(const TSingleConnection& con, const TPacket& packet) const;
    bool LoginDataAcknowledged(const TSingleConnection& con) const;
    void Deliver(TSingleConnection& con, std::unique_ptr<TPacket> packet);
    void PushIncoming(std::unique_ptr<TPacket> packet);
    bool RunCheckSweep(TIncomingEvent& event);
    bool TakeIncoming(TIncomingEvent& event);
    std::int32_t AgeMs(TDefaultPerformanceTime& watch, const TDefaultPerformanceTime& now);
    void Reject(const char* text);

    const std::uint8_t FFlags;
    const IClock& FClock;
    const TBufferRole FRole;

    std::mutex FLock; // the buffer's single lock; guards everything below but the events and meters
    TFIFOList FIncoming{512, 4096, 512};
    std::vector<std::unique_ptr<TSingleConnection>> FConnections; // sweep order
    THashList<TSingleConnection*> FConnectionIndex{1024};
    TWindowsEvent FIncomingEvent;
    TWindowsEvent FOutgoingEvent;
    TWindowsEvent FClosedEvent;
    std::uint8_t FFinishedThreads = 0;
    std::atomic<bool> FClosed{false};
    std::int64_t FPacketsSent = 0, FBytesSent = 0;
    std::int64_t FPacketsReceived = 0, FBytesReceived = 0;
    std::size_t FSendSweep = 0;
    std::size_t FCheckSweep = 0;
    bool FCaptureLogin = false;
    std::unique_ptr<TPacket> FCapturedLogin;
    TFIFOList FRawQueue{512, 4096, 512};
    TBandWidthCalc FInRate;
    TBandWidthCalc FOutRate;
    bool FSendSweepDone = true;
    TDefaultPerformanceTime FSendSweepTimer;
    TFIFOList_Playerid FPending{256, 100000, 256};
    bool FCheckSweepDone = true;
    TDefaultPerformanceTime FCheckSweepTimer;
    TDefaultPerformanceTime FEventNow;
    TDefaultPerformanceTime FSendNow;
};

} // namespace qb
