#pragma once

// One peer of the transport. Every field is guarded by the owning TCustomPacketBuffer's lock; the
// connection itself has no lock and is never handed out.

#include "platform/NetAddress.h"
#include "protocol/BandWidthCalc.h"
#include "protocol/FIFOList.h"
#include "protocol/PerformanceTime.h"

#include <array>
#include <cstdint>
#include <memory>

namespace qb {

enum TConnectionState : std::uint8_t {
    csPreConnected = 0,
    csConnected = 1,
    csClosing = 2,
    csClosingPreConnected = 3,
    csClosingSent = 4,
    csClosed = 5,
};

// Buffer and connection flag bits.
enum TBufferFlags : std::uint8_t {
    bfResend = 1,
    bfKeepAlive = 2,
};

class TSingleConnection {
public:
    static constexpr std::int32_t WindowSize = 8;
    static constexpr std::int32_t InFlightSlots = 10;
    static constexpr std::uint32_t ReorderSlots = 16;
    static constexpr std::size_t RttSampleCount = 16;
    static constexpr std::int32_t InitialRttMs = 50;
    static constexpr std::int32_t MinResendTimeoutMs = 100;

    TSingleConnection(const IClock& clock, std::uint8_t flags, std::uint32_t playerId, std::uint32_t connectionId);

    // Stores a round-trip sample and recomputes ResendTimeout.
    void AddRttSample(std::int32_t ms) noexcept;

    std::uint8_t Flags;
    std::uint32_t PlayerId;
    std::uint32_t ConnectionId;
    TConnectionState State = csPreConnected;
    TNetAddress Peer; // where this connection's datagrams go (the server side has many peers)

    TFIFOList AckQueue{16, 1024, 4};
    TFIFOList CommandQueue{16, 1024, 8};
    TFIFOList VoiceQueue{64, 1024, 32};
    TFIFOList MaintQueue{32, 1024, 16};

    std::int32_t LastCommandSeq = 0;
    // Server side: Sequence of the LoginStep6 put in flight (0: not yet). Once it and every command
    // before it are acknowledged, the client has delivered it and may hear voice.
    std::uint32_t LoginStep6Seq = 0;
    std::uint32_t LastVoiceCounter = 0;
    std::int32_t LastMaintSeq = 0;
    std::uint32_t ExpectedCommandSeq = 1;
    std::array<std::unique_ptr<TPacket>, ReorderSlots> ReorderRing;
    std::uint32_t RingBase = 0;

    // Sent, unacknowledged commands; slots [0, InFlightCount) are used, without gaps.
    std::array<std::unique_ptr<TPacket>, InFlightSlots> InFlight;
    std::int32_t InFlightCount = 0;
    std::array<TDefaultPerformanceTime, InFlightSlots> FirstSent;
    std::array<TDefaultPerformanceTime, InFlightSlots> LastSent;

    std::int32_t ResendTimeout = MinResendTimeoutMs; // ms
    std::array<std::int32_t, RttSampleCount> RttSamples;
    std::size_t RttIndex = 0;

    TDefaultPerformanceTime LastReceived;
    TDefaultPerformanceTime LastSentAny;
    TDefaultPerformanceTime LastPing;
    TDefaultPerformanceTime CloseStarted;
    std::uint32_t CloseTimeout = 10'000;       // ms
    std::uint32_t PreConnectedSilence = 2'000; // ms
    std::uint32_t ConnectedSilence = 30'000;   // ms

    std::unique_ptr<TPacket> Reassembly;

    TClientBandWidthCalc SendLimiter;
    bool VoiceThrottled = false;
    std::uint32_t ThrottleSpeaker = 0;
    TDefaultPerformanceTime ThrottleTimer;
};

} // namespace qb
