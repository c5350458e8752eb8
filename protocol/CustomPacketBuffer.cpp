/*
 * A per-player reliable transport over datagrams. Each TSingleConnection keeps its own ack,
 * command, voice and maintenance queues, a window of unacknowledged commands and a reorder ring.
 * Senders queue through Send and SendRaw; the sending thread pulls one packet at a time through
 * NextOutgoing, which runs a sweep over every connection every SweepMs and otherwise serves the
 * player ids marked in FPending. Receive checks, acknowledges, reorders and reassembles commands
 * into FIncoming. NextIncoming hands those packets out, interleaved with closed and lost events
 * from a periodic check sweep. FLock guards all of this state, and FClosed ends both loops.
 */
#include "protocol/CustomPacketBuffer.h"

#include "protocol/PacketTypes.h"

#include <algorithm>
#include <limits>

namespace qb {

namespace {

// Ages are measured only up to this cap (7,200,000 ms, two hours), so a stale timer gives a
// bounded value.
constexpr std::int64_t MaxAgeMs = 7'200'000;
// The bound passed when timing an acknowledged command from its first send.
constexpr std::int64_t MaxFirstSentMs = 120'000;

bool IsClosingOrClosed(TConnectionState s) noexcept {
    // Depends on the enumeration order: every state declared from csClosing onwards counts as
    // closing or closed.
    return s >= csClosing;
}

// Ring slot of a command `distance` sequences after the one expected next.
std::uint32_t RingSlot(std::uint32_t ringBase, std::uint32_t distance) noexcept {
    // Wraps modulo ReorderSlots. If it were 8, base 6 and distance 3 would give slot 1.
    return (ringBase + distance) % TSingleConnection::ReorderSlots;
}

std::uint16_t MaintType(const TPacket& p) noexcept {
    // The maintenance type is the little-endian 16-bit value at byte offset 2.
    return LoadLE<std::uint16_t>(p.Bytes(), 2);
}

constexpr std::size_t LoginStep3AcceptedAt = CommandHeaderSize; // 1: the client takes the server, 0: refuses it

// The command (or its last piece) that ends the server's login data.
bool IsLoginStep6(const TPacket& command) {
    auto header = command.Command();
    // A fragmented LoginStep6 counts only at its last piece, the one with zero fragments to
    // follow.
    return header.Type() == ctLoginStep6 && header.FragmentsToFollow() == 0;
}

// The player a queued voice packet belongs to: the speaker of server voice, the sender of client voice.
std::uint32_t VoiceOwner(const TPacket& voice) noexcept {
    return voice.IsVoiceS2C() ? voice.VoiceS2C().SpeakerId() : voice.PlayerId();
}

} // namespace

TCustomPacketBuffer::TCustomPacketBuffer(std::uint8_t flags, const IClock& clock, TBufferRole role)
    : FFlags(flags), FClock(clock), FRole(role), FInRate(clock), FOutRate(clock), FSendSweepTimer(clock),
      FCheckSweepTimer(clock), FEventNow(clock), FSendNow(clock) {}

// Clears the index first because it holds raw pointers into the connections that FConnections
// owns.
TCustomPacketBuffer::~TCustomPacketBuffer() {
    std::lock_guard lock(FLock);
    FConnectionIndex.Clear();
    FConnections.clear();
}

TSingleConnection* TCustomPacketBuffer::Find(std::uint32_t playerId) noexcept {
    TSingleConnection** found = FConnectionIndex.Find(static_cast<std::int32_t>(playerId));
    return found ? *found : nullptr;
}

std::int32_t TCustomPacketBuffer::AgeMs(TDefaultPerformanceTime& watch, const TDefaultPerformanceTime& now) {
    // Milliseconds from watch to now, capped at MaxAgeMs.
    return watch.MsUntil(MaxAgeMs, now);
}

void TCustomPacketBuffer::AddConnection(std::uint32_t playerId, std::uint32_t connectionId, std::int32_t maintSeqStart,
                                        const TNetAddress& peer) {
    std::lock_guard lock(FLock);
    auto con = std::make_unique<TSingleConnection>(FClock, FFlags, playerId, connectionId);
    // The first ping or queued maintenance packet sent on this connection gets maintSeqStart + 1,
    // because each one pre-increments.
    con->LastMaintSeq = maintSeqStart;
    con->Peer = peer;
    FConnectionIndex.Add(static_cast<std::int32_t>(playerId), con.get());
    FConnections.push_back(std::move(con));
}

void TCustomPacketBuffer::RemoveConnection(std::uint32_t playerId) {
    std::lock_guard lock(FLock);
    TSingleConnection* con = Find(playerId);
    if (con == nullptr) return;
    FConnectionIndex.Remove(static_cast<std::int32_t>(playerId));
    // What it delivered but nobody took yet belongs to a session that is over; a later connection of the
    // same player must not get it either. Only connectionless login requests are maintenance packets there.
    FIncoming.DropIf([playerId](const TPacket& p) { return !p.IsMaint() && p.PlayerId() == playerId; });
    // con came from the index, which only points at entries of FConnections, so the search finds
    // it.
    auto it = std::find_if(FConnections.begin(), FConnections.end(), [&](const auto& c) { return c.get() == con; });
    std::size_t index = static_cast<std::size_t>(it - FConnections.begin());
    FConnections.erase(it);
    // Keep the sweeps pointing at the connection that followed the removed one.
    if (FSendSweep > index) --FSendSweep;
    if (FCheckSweep > index) --FCheckSweep;
}

bool TCustomPacketBuffer::HasConnection(std::uint32_t playerId) {
    std::lock_guard lock(FLock);
    return Find(playerId) != nullptr;
}

void TCustomPacketBuffer::MarkConnected(std::uint32_t playerId) {
    std::lock_guard lock(FLock);
    // Only csPreConnected is promoted; any other state is left alone.
    if (TSingleConnection* con = Find(playerId); con && con->State == csPreConnected) con->State = csConnected;
}

TConnectionState TCustomPacketBuffer::ConnectionState(std::uint32_t playerId) {
    std::lock_guard lock(FLock);
    TSingleConnection* con = Find(playerId);
    // An unknown player is reported as csClosed.
    return con ? con->State : csClosed;
}

void TCustomPacketBuffer::MarkPending(std::int32_t id) {
    FPending.Push(id);
    // Wakes a sender waiting in NextOutgoing.
    FOutgoingEvent.Set();
}

// ---------------------------------------------------------------------------------------------
// Queuing

void TCustomPacketBuffer::Queue(TSingleConnection& con, std::unique_ptr<TPacket> packet) {
    // Runs under FLock. Every command is queued with fragment count and reserved field reset, so
    // the count set below is the only one it carries.
    if (packet->IsCommand()) {
        auto header = packet->Command();
        header.SetFragmentsToFollow(0);
        header.SetReserved(0);
        if (packet->Size() <= MaxCommandDatagram) {
            con.CommandQueue.Push(std::move(packet));
        } else {
            // Each piece is the original header followed by up to MaxFragmentBody body bytes, with
            // the count of pieces still to follow counting down to 0. A body of 2.5 ×
            // MaxFragmentBody gives three pieces marked 2, 1 and 0. Counts above 255 are capped at
            // 255.
            std::size_t body = packet->Size() - CommandHeaderSize;
            std::size_t pieces = (body + MaxFragmentBody - 1) / MaxFragmentBody;
            ByteSpan bytes = packet->Bytes();
            for (std::size_t i = 0; i < pieces; ++i) {
                std::size_t offset = CommandHeaderSize + i * MaxFragmentBody;
                std::size_t length = std::min(MaxFragmentBody, packet->Size() - offset);
                auto piece = std::make_unique<TPacket>();
                piece->Write(bytes.data(), CommandHeaderSize);
                piece->Write(bytes.data() + offset, length);
                piece->Command().SetFragmentsToFollow(
                    static_cast<std::uint8_t>(std::min<std::size_t>(pieces - 1 - i, 255)));
                con.CommandQueue.Push(std::move(piece));
            }
        }
    } else if ((FRole == TBufferRole::Client && packet->IsVoiceC2S()) ||
               (FRole == TBufferRole::Server && packet->IsVoiceS2C())) {
        // Voice for a connection that is not yet, or no longer, connected is dropped without
        // error.
        if (con.State != csConnected) return;
        // While thinning, a listener keeps hearing one speaker rather than scraps of every speaker. A client's
        // queue only ever holds its own voice, so there the speaker test never drops anything.
        if (con.VoiceThrottled && (VoiceOwner(*packet) != con.ThrottleSpeaker ||
                                   con.VoiceQueue.Bytes() >= 2 * static_cast<std::int64_t>(con.SendLimiter.Limit())))
            return;
        con.VoiceQueue.Push(std::move(packet));
    } else if (packet->IsMaint()) {
        // Maintenance packets get their sequence and connection id only when sent.
        con.MaintQueue.Push(std::move(packet));
    } else {
        // Anything not matched above throws, and nothing is marked pending.
        throw ECustomPacketBuffer("Invalid packet on buffer");
    }
    MarkPending(static_cast<std::int32_t>(con.PlayerId));
}

void TCustomPacketBuffer::Send(std::unique_ptr<TPacket> packet, bool closing) {
    if (!packet) return;
    std::lock_guard lock(FLock);
    // The destination player id is the little-endian 32-bit value at offset 8. A packet for an
    // unknown player is dropped.
    TSingleConnection* con = Find(LoadLE<std::uint32_t>(packet->Bytes(), 8));
    if (con == nullptr) return;
    bool voice = packet->IsVoiceC2S() || packet->IsVoiceS2C();
    if (voice && con->State != csConnected) return; // refused: voice only on connected connections
    if (IsClosingOrClosed(con->State)) return;      // refused: closing or closed
    Queue(*con, std::move(packet));
    // The closing packet is queued before the state changes, so it is the last one accepted. The
    // close timeout starts now.
    if (closing) {
        con->State = con->State == csConnected ? csClosing : csClosingPreConnected;
        con->CloseStarted.Reset();
    }
}

void TCustomPacketBuffer::SendRaw(std::unique_ptr<TPacket> packet) {
    if (!packet) return;
    std::lock_guard lock(FLock);
    // Raw packets belong to no connection: they get no sequence, acknowledgement or send limit,
    // and the send sweep serves them before any connection.
    FRawQueue.Push(std::move(packet));
    MarkPending(RawQueueId);
}

// ---------------------------------------------------------------------------------------------
// Sending

void TCustomPacketBuffer::ThrottleVoice(TSingleConnection& con) {
    con.VoiceThrottled = true;
    con.ThrottleTimer.Reset();
    std::uint32_t speaker = 0;
    // The speaker of the packet at the front of the queue becomes the only one kept.
    con.VoiceQueue.PeekPlayer(speaker);
    con.ThrottleSpeaker = speaker;
    // Keep only the first speaker's voice; a client's queue holds nothing else.
    for (std::int32_t n = con.VoiceQueue.Count(); n > 0; --n) {
        auto voice = con.VoiceQueue.Pop();
        if (VoiceOwner(*voice) == speaker) con.VoiceQueue.Push(std::move(voice));
    }
}

bool TCustomPacketBuffer::PingDue(TSingleConnection& con) {
    // A ping is due when nothing was sent for PingAfterMs, or when nothing was received for that
    // long. In the second case the last ping must also be that old, so a silent peer gets at most
    // one ping per PingAfterMs.
    if (AgeMs(con.LastSentAny, FSendNow) >= PingAfterMs) return true;
    return AgeMs(con.LastReceived, FSendNow) >= PingAfterMs && AgeMs(con.LastPing, FSendNow) >= PingAfterMs;
}

std::unique_ptr<TPacket> TCustomPacketBuffer::NextOfConnection(TSingleConnection& con) {
    std::int32_t wait = con.SendLimiter.WaitMs(FSendNow);
    std::unique_ptr<TPacket> out;
    bool isCommand = false;
    // Acknowledgements go out even while the limiter asks to wait; they are still counted against
    // it below.
    if (!con.AckQueue.Empty()) {
        out = con.AckQueue.Pop();
    } else if (wait > 0) {
        // Throttling starts only while the limiter blocks and more voice bytes wait than one
        // limit's worth.
        if (!con.VoiceThrottled && con.VoiceQueue.Bytes() > con.SendLimiter.Limit()) ThrottleVoice(con);
        return nullptr;
    } else {
        // Throttling ends once both queues are empty and no voice has been sent for
        // ThrottleReleaseMs; each voice packet sent while throttled resets that timer.
        if (con.VoiceThrottled && con.CommandQueue.Empty() && con.VoiceQueue.Empty() &&
            AgeMs(con.ThrottleTimer, FSendNow) > ThrottleReleaseMs)
            con.VoiceThrottled = false;
        // While voice waits, commands go out only when the limiter's command budget allows.
        bool commandAllowed = con.VoiceQueue.Empty() || con.SendLimiter.CommandAllowed();
        std::int32_t resendSlot = -1;
        if (con.Flags & bfResend) {
            // In-flight slots stay in first-send order, so this picks the earliest command whose
            // last send is older than ResendTimeout.
            for (std::int32_t i = 0; i < con.InFlightCount; ++i) {
                if (AgeMs(con.LastSent[i], FSendNow) > con.ResendTimeout) {
                    resendSlot = i;
                    break;
                }
            }
        }
        // Resends take precedence over new commands.
        if (resendSlot >= 0 && commandAllowed) {
            TPacket& original = *con.InFlight[resendSlot];
            auto header = original.Command();
            header.SetResendCount(static_cast<std::uint16_t>(header.ResendCount() + 1));
            out = original.Clone();
            con.LastSent[resendSlot].Reset();
            isCommand = true;
        } else if (con.InFlightCount < TSingleConnection::WindowSize && !con.CommandQueue.Empty() && commandAllowed) {
            std::int32_t slot = con.InFlightCount++;
            con.InFlight[slot] = con.CommandQueue.Pop();
            auto header = con.InFlight[slot]->Command();
            header.SetSequence(static_cast<std::uint32_t>(++con.LastCommandSeq));
            header.SetConnectionId(con.ConnectionId);
            header.SetResendCount(0);
            con.FirstSent[slot].Reset();
            // A new command's first and last send times start equal.
            con.LastSent[slot].CopyFrom(con.FirstSent[slot]);
            // The server notes the sequence of LoginStep6's last piece; LoginDataAcknowledged
            // later waits for everything up to it to be acknowledged.
            if (FRole == TBufferRole::Server && con.State == csPreConnected && IsLoginStep6(*con.InFlight[slot]))
                con.LoginStep6Seq = header.Sequence();
            // A clone is sent, and the original stays in InFlight for resends.
            out = con.InFlight[slot]->Clone();
            isCommand = true;
            // csClosing becomes csClosingSent once the last queued command has left. HandleAck
            // closes the connection when the window empties.
            if (con.State == csClosing && con.CommandQueue.Empty()) con.State = csClosingSent;
        } else if ((con.Flags & bfKeepAlive) && con.State == csConnected && PingDue(con)) {
            out = TPacket::NewMaint(mtPing, con.PlayerId);
            auto header = out->Maint();
            header.SetConnectionId(con.ConnectionId);
            header.SetSequence(static_cast<std::uint32_t>(++con.LastMaintSeq));
            con.LastPing.Reset();
        } else if (!con.VoiceQueue.Empty()) {
            if (con.VoiceThrottled) con.ThrottleTimer.Reset();
            out = con.VoiceQueue.Pop();
            // A 16-bit counter that wraps from 65535 to 0, written at offset 12 with the
            // connection id at offset 4.
            con.LastVoiceCounter = (con.LastVoiceCounter + 1) & 0xFFFF;
            StoreLE<std::uint16_t>(out->MutableBytes(), 12, static_cast<std::uint16_t>(con.LastVoiceCounter));
            StoreLE<std::uint32_t>(out->MutableBytes(), 4, con.ConnectionId);
        } else if (!con.MaintQueue.Empty()) {
            out = con.MaintQueue.Pop();
            // Every maintenance packet from the queue, pongs included, takes the next maintenance
            // sequence, which HandleMaint compares against pong echoes.
            StoreLE<std::uint32_t>(out->MutableBytes(), 12, static_cast<std::uint32_t>(++con.LastMaintSeq));
            StoreLE<std::uint32_t>(out->MutableBytes(), 4, con.ConnectionId);
            // A close during login ends here without waiting for acknowledgements, once no
            // commands remain queued.
            if (con.State == csClosingPreConnected && con.CommandQueue.Empty()) con.State = csClosed;
        } else {
            return nullptr;
        }
    }
    // Every packet leaving through a connection, acknowledgements included, gets its CRC and peer
    // here.
    out->SetCrc();
    out->SetPeer(con.Peer);
    con.LastSentAny.Reset();
    auto bytes = static_cast<std::int32_t>(out->Size());
    if (isCommand)
        con.SendLimiter.CountCommand(bytes, FSendNow);
    else
        con.SendLimiter.Count(bytes, FSendNow);
    return out;
}

std::unique_ptr<TPacket> TCustomPacketBuffer::TakeRaw() {
    auto packet = FRawQueue.Pop();
    if (packet) {
        packet->SetCrc();
        // Re-marks the raw queue so any remaining raw packets are served through FPending.
        FPending.Push(RawQueueId);
    }
    return packet;
}

std::unique_ptr<TPacket> TCustomPacketBuffer::RunSendSweep() {
    if (!FRawQueue.Empty()) return TakeRaw();
    // The sweep resumes where it stopped. Each call returns at most one packet and re-marks that
    // player, so the rest of its queues are served later.
    while (FSendSweep < FConnections.size()) {
        TSingleConnection& con = *FConnections[FSendSweep++];
        if (con.State == csClosed) continue;
        if (auto out = NextOfConnection(con)) {
            FPending.Push(static_cast<std::int32_t>(con.PlayerId));
            return out;
        }
    }
    // Stays set until Choose starts the next sweep.
    FSendSweepDone = true;
    return nullptr;
}

std::unique_ptr<TPacket> TCustomPacketBuffer::ServePending() {
    std::int32_t id = 0;
    // An id whose connection yields nothing drops out of FPending until MarkPending adds it again.
    while (FPending.Pop(id)) {
        if (id == RawQueueId) {
            if (!FRawQueue.Empty()) return TakeRaw();
            continue;
        }
        TSingleConnection* con = Find(static_cast<std::uint32_t>(id));
        if (con == nullptr || con->State == csClosed) continue;
        if (auto out = NextOfConnection(*con)) {
            FPending.Push(id);
            return out;
        }
    }
    return nullptr;
}

// One full sweep over all connections every SweepMs, with the pending ids served in between.
// Example: if the last sweep finished 30 ms after it started, waitMs becomes SweepMs − 30 and only
// pending ids are served until then.
std::unique_ptr<TPacket> TCustomPacketBuffer::Choose(std::int32_t& waitMs) {
    // Reset before choosing, so a MarkPending made while the sending thread later waits still
    // wakes it.
    FOutgoingEvent.Reset();
    auto startSweep = [this] {
        FSendSweep = 0;
        FSendSweepDone = false;
        FSendSweepTimer.CopyFrom(FSendNow);
    };
    if (FSendSweepDone) {
        std::int32_t elapsed = AgeMs(FSendSweepTimer, FSendNow);
        if (elapsed <= SweepMs) {
            waitMs = SweepMs - elapsed;
            return ServePending();
        }
        startSweep();
        waitMs = SweepMs;
        if (auto out = RunSendSweep()) return out;
        return ServePending();
    }
    if (auto out = RunSendSweep()) return out;
    // At this point the sweep has just finished. If it took SweepMs or longer, another one starts
    // at once.
    waitMs = std::max(0, SweepMs - AgeMs(FSendSweepTimer, FSendNow));
    if (waitMs == 0) {
        startSweep();
        waitMs = SweepMs;
        if (auto out = RunSendSweep()) return out;
    }
    return ServePending();
}

std::unique_ptr<TPacket> TCustomPacketBuffer::TryNextOutgoing(std::int32_t& waitMs) {
    std::lock_guard lock(FLock);
    waitMs = SweepMs;
    // One timestamp serves the whole choice, so every age compared during this call uses the same
    // now.
    FSendNow.Reset();
    if (FClosed) return nullptr;
    auto out = Choose(waitMs);
    if (out) {
        ++FPacketsSent;
        FBytesSent += static_cast<std::int64_t>(out->Size());
        // Statistics count only packets actually handed out.
        FOutRate.Count(static_cast<std::int32_t>(out->Size()), FSendNow);
    }
    return out;
}

// A negative timeout waits until a packet arrives or the buffer closes. Otherwise the waits add up
// to at most timeoutMs. Example: timeout 10 with wait 50 gives one slice of 10, then one more try
// before nullptr.
std::unique_ptr<TPacket> TCustomPacketBuffer::NextOutgoing(std::int64_t timeoutMs) {
    std::int64_t remaining = timeoutMs;
    for (;;) {
        std::int32_t wait = 0;
        auto out = TryNextOutgoing(wait);
        if (out || FClosed) return out;
        if (timeoutMs >= 0 && remaining <= 0) return nullptr;
        std::int64_t slice = wait + 2;
        if (timeoutMs >= 0) slice = std::min(slice, remaining);
        FOutgoingEvent.Wait(slice);
        if (timeoutMs >= 0) remaining -= slice;
    }
}

// ---------------------------------------------------------------------------------------------
// Receiving

void TCustomPacketBuffer::Reject(const char* text) {
    // Always throws, so the checks in Receive never continue after a refusal.
    throw ECustomPacketBuffer(text);
}

void TCustomPacketBuffer::Receive(std::unique_ptr<TPacket> packet) {
    if (!packet) return;
    std::unique_lock lock(FLock);
    auto size = static_cast<std::int32_t>(packet->Size());
    // Counted before validation, so refused packets show in the statistics too.
    ++FPacketsReceived;
    FBytesReceived += size;
    FInRate.Count(size, TDefaultPerformanceTime(FClock));
    if (!packet->IsValid()) Reject("Invalid Packet");
    if (FRole == TBufferRole::Client && packet->IsVoiceC2S()) Reject("C2S recv on Client");
    if (FRole == TBufferRole::Server && packet->IsVoiceS2C()) Reject("S2C recv on Server");
    if (packet->IsMaint()) {
        std::uint16_t type = MaintType(*packet);
        // A client's LoginStep2 bypasses connections. It is kept only while capture is on,
        // replacing any earlier one, and dropped otherwise.
        if (FRole == TBufferRole::Client && type == mtLoginStep2) {
            if (FCaptureLogin) FCapturedLogin = std::move(packet);
            return;
        }
        if (FRole == TBufferRole::Server && type == mtLoginStep1) {
            PushIncoming(std::move(packet)); // connectionless: the server's login code takes it
            return;
        }
    }
    TSingleConnection* con = Find(packet->PlayerId());
    // Packets for unknown players are dropped without error.
    if (con == nullptr) return;
    if (packet->ConnectionId() != con->ConnectionId) {
        if (!IsLoginRefusal(*con, *packet)) Reject("wrong Connection + player combo");
        // Sent once, outside the client's transport: nothing to acknowledge, order or resend.
        PushIncoming(std::move(packet));
        return;
    }
    if (con->State == csClosed) Reject("recv data after close");
    // Any accepted packet, acknowledgements and pings included, resets the silence timer that
    // RunCheckSweep checks.
    con->LastReceived.Reset();
    if (packet->IsAck()) {
        HandleAck(*con, std::move(packet));
    } else if (packet->IsCommand()) {
        HandleCommand(*con, std::move(packet));
    } else if (packet->IsVoiceS2C() || packet->IsVoiceC2S()) {
        // Voice is neither acknowledged nor ordered; it goes straight to FIncoming.
        if (con->State == csPreConnected) Reject("Recv voice data during login");
        Deliver(*con, std::move(packet));
    } else {
        HandleMaint(*con, std::move(packet));
    }
}

void TCustomPacketBuffer::HandleAck(TSingleConnection& con, std::unique_ptr<TPacket> ack) {
    auto header = ack->Ack();
    std::int32_t slot = -1;
    for (std::int32_t i = 0; i < con.InFlightCount; ++i) {
        if (con.InFlight[i]->Command().Sequence() == header.Sequence()) {
            slot = i;
            break;
        }
    }
    // Acknowledgements for sequences not in the window, such as duplicates, are ignored.
    if (slot < 0) return;
    // The acknowledgement echoes the command's resend count, so only commands acknowledged on
    // their first send give round-trip samples; a resent one cannot be tied to one send. Samples
    // of 0 or less are dropped.
    if (header.ResendCount() == 0) {
        std::int32_t rtt = con.FirstSent[slot].ElapsedMs(MaxFirstSentMs, false);
        if (rtt > 0) con.AddRttSample(rtt);
    }
    // Close the gap so the used slots stay contiguous.
    for (std::int32_t i = slot; i + 1 < con.InFlightCount; ++i) {
        con.InFlight[i] = std::move(con.InFlight[i + 1]);
        con.FirstSent[i] = con.FirstSent[i + 1];
        con.LastSent[i] = con.LastSent[i + 1];
    }
    con.InFlight[--con.InFlightCount].reset();
    if (con.State == csClosingSent && con.InFlightCount == 0) con.State = csClosed;
    if (LoginDataAcknowledged(con)) con.State = csConnected;
    // A window slot has freed, so the connection is marked for the sender.
    MarkPending(static_cast<std::int32_t>(con.PlayerId));
}

void TCustomPacketBuffer::HandleCommand(TSingleConnection& con, std::unique_ptr<TPacket> command) {
    auto header = command->Command();
    std::uint32_t sequence = header.Sequence();
    // Sequences ReorderSlots or more ahead of the expected one are ignored without
    // acknowledgement.
    if (sequence >= con.ExpectedCommandSeq + TSingleConnection::ReorderSlots) return; // beyond the window
    std::uint32_t distance = sequence - con.ExpectedCommandSeq;
    // Refused unacknowledged, so that the peer resends it, when what it would deliver does not fit.
    if (sequence >= con.ExpectedCommandSeq && !con.ReorderRing[RingSlot(con.RingBase, distance)] &&
        FIncoming.Room() < DeliveriesOnArrival(con, distance))
        return;
    // Duplicates are acknowledged again too, so a peer whose acknowledgement was lost stops
    // resending.
    con.AckQueue.Push(TPacket::NewAck(con.ConnectionId, con.PlayerId, sequence, header.ResendCount()));
    MarkPending(static_cast<std::int32_t>(con.PlayerId));
    if (sequence < con.ExpectedCommandSeq) {
        if (IsClosingOrClosed(con.State)) Reject("recv command while closing.");
        return; // a duplicate of one delivered before
    }
    std::uint32_t slot = RingSlot(con.RingBase, distance);
    if (con.ReorderRing[slot]) return; // already waiting
    if (IsClosingOrClosed(con.State)) Reject("recv command while closing.");
    con.ReorderRing[slot] = std::move(command);
    // Delivers the contiguous run starting at RingBase, advancing the expected sequence and the
    // ring base together.
    while (con.ReorderRing[con.RingBase]) {
        auto next = std::move(con.ReorderRing[con.RingBase]);
        ++con.ExpectedCommandSeq;
        con.RingBase = RingSlot(con.RingBase, 1);
        Deliver(con, std::move(next));
    }
}

std::int32_t TCustomPacketBuffer::DeliveriesOnArrival(const TSingleConnection& con, std::uint32_t distance) noexcept {
    // Only the expected command itself releases a run; it counts itself plus each filled slot
    // directly after it.
    if (distance != 0) return 0; // waits for an earlier one
    std::int32_t count = 1;
    for (std::uint32_t d = 1; d < TSingleConnection::ReorderSlots && con.ReorderRing[RingSlot(con.RingBase, d)]; ++d)
        ++count;
    return count;
}

bool TCustomPacketBuffer::IsLoginRefusal(const TSingleConnection& con, const TPacket& packet) const {
    // A client that refuses our version sends LoginStep3 before it takes the connection id, so the id is 0;
    // the address stands in for it.
    return FRole == TBufferRole::Server && con.State == csPreConnected && packet.IsCommand() &&
           packet.ConnectionId() == 0 && packet.Command().Type() == ctLoginStep3 &&
           packet.Size() > LoginStep3AcceptedAt && packet.Bytes()[LoginStep3AcceptedAt] == 0 &&
           packet.Peer() == con.Peer;
}

bool TCustomPacketBuffer::LoginDataAcknowledged(const TSingleConnection& con) const {
    // A LoginStep6Seq of 0 is read as "LoginStep6 not sent yet".
    if (FRole != TBufferRole::Server || con.State != csPreConnected || con.LoginStep6Seq == 0) return false;
    // Commands are delivered in order, so LoginStep6 has been delivered once nothing up to it is unacknowledged.
    for (std::int32_t i = 0; i < con.InFlightCount; ++i)
        if (con.InFlight[i]->Command().Sequence() <= con.LoginStep6Seq) return false;
    return true;
}

void TCustomPacketBuffer::HandleMaint(TSingleConnection& con, std::unique_ptr<TPacket> maint) {
    std::uint16_t type = MaintType(*maint);
    // The ping packet is reused as the pong: it is cleared, sized to PongSize, marked as
    // maintenance and given the echoed ping sequence after the header. Its own sequence is set
    // when it is sent.
    if (type == mtPing && con.State == csConnected) {
        std::uint32_t pingSequence = maint->Maint().Sequence();
        maint->Clear();
        maint->SetSize(PongSize);
        StoreLE<std::uint16_t>(maint->MutableBytes(), 0, pkMaint);
        auto header = maint->Maint();
        header.SetType(mtPong);
        header.SetPlayerId(con.PlayerId);
        StoreLE<std::uint32_t>(maint->MutableBytes(), MaintHeaderSize, pingSequence);
        con.MaintQueue.Push(std::move(maint));
        MarkPending(static_cast<std::int32_t>(con.PlayerId));
    } else if (type == mtPong && con.State == csConnected && maint->Size() >= PongSize) {
        std::uint32_t echoed = LoadLE<std::uint32_t>(maint->Bytes(), MaintHeaderSize);
        // Only an echo of the latest maintenance sequence is timed. Pongs and queued maintenance
        // packets also advance LastMaintSeq, so a pong that arrives after those is not sampled.
        if (echoed == static_cast<std::uint32_t>(con.LastMaintSeq)) {
            std::int32_t rtt = con.LastPing.ElapsedMs(PingAfterMs, false);
            if (rtt >= 0) con.AddRttSample(rtt);
        }
    }
}

void TCustomPacketBuffer::Deliver(TSingleConnection& con, std::unique_ptr<TPacket> packet) {
    if (!packet->IsCommand()) {
        PushIncoming(std::move(packet));
        return;
    }
    // The client becomes connected on the first delivered piece of LoginStep6.
    if (FRole == TBufferRole::Client && con.State == csPreConnected && packet->Command().Type() == ctLoginStep6)
        con.State = csConnected;
    std::uint8_t toFollow = packet->Command().FragmentsToFollow();
    // The first piece with fragments to follow becomes the reassembly buffer, with its write
    // position at the end.
    if (!con.Reassembly) {
        if (toFollow == 0) {
            PushIncoming(std::move(packet));
            return;
        }
        con.Reassembly = std::move(packet);
        con.Reassembly->Seek(0, TSeekOrigin::End);
        return;
    }
    // Later pieces add only their body; their own fragment count decides when the message ends.
    ByteSpan body = packet->Bytes().subspan(CommandHeaderSize);
    if (!body.empty()) con.Reassembly->Write(body.data(), body.size());
    // An oversize message is handed on as it stands. Any later piece that still has fragments to
    // follow then starts a new reassembly under its own header.
    if (toFollow == 0 || con.Reassembly->Size() > MaxReassemblySize) {
        auto whole = std::move(con.Reassembly);
        whole->Command().SetFragmentsToFollow(0);
        // Rewound so the reader starts at the header.
        whole->SetPosition(0);
        PushIncoming(std::move(whole));
    }
}

void TCustomPacketBuffer::PushIncoming(std::unique_ptr<TPacket> packet) {
    FIncoming.Push(std::move(packet));
    FIncomingEvent.Set();
}

// ---------------------------------------------------------------------------------------------
// Connection checks

bool TCustomPacketBuffer::TakeIncoming(TIncomingEvent& event) {
    auto packet = FIncoming.Pop();
    if (!packet) return false;
    event.Kind = ieDelivered;
    // The player id is the little-endian 32-bit value at offset 8.
    event.PlayerId = LoadLE<std::uint32_t>(packet->Bytes(), 8);
    event.Packet = std::move(packet);
    return true;
}

bool TCustomPacketBuffer::RunCheckSweep(TIncomingEvent& event) {
    while (FCheckSweep < FConnections.size()) {
        TSingleConnection& con = *FConnections[FCheckSweep++];
        bool keepAlive = con.Flags & bfKeepAlive;
        // A keep-alive connection that has been closing for CloseTimeout is forced to csClosed.
        if (keepAlive && con.State >= csClosing && con.State <= csClosingSent &&
            AgeMs(con.CloseStarted, FEventNow) >= static_cast<std::int32_t>(con.CloseTimeout))
            con.State = csClosed;
        // A closed connection is reported on every check sweep until RemoveConnection takes it
        // out.
        if (con.State == csClosed) {
            event = {ieClosed, con.PlayerId, nullptr};
            return true;
        }
        // csClosingSent is exempt. Silence beyond the allowance for the login or connected phase,
        // or too many waiting commands, reports the connection as lost, again on each sweep.
        if (keepAlive && con.State != csClosingSent) {
            bool preConnected = con.State == csPreConnected || con.State == csClosingPreConnected;
            auto allowance = static_cast<std::int32_t>(preConnected ? con.PreConnectedSilence : con.ConnectedSilence);
            if (AgeMs(con.LastReceived, FEventNow) >= allowance || con.CommandQueue.Count() > MaxWaitingCommands) {
                event = {ieLost, con.PlayerId, nullptr};
                return true;
            }
        }
    }
    FCheckSweepDone = true;
    // Delivered packets are handed out only after every connection has been checked, one per call.
    return TakeIncoming(event);
}

bool TCustomPacketBuffer::TryNextIncoming(TIncomingEvent& event, std::int32_t& waitMs) {
    std::lock_guard lock(FLock);
    FIncomingEvent.Reset();
    FEventNow.Reset();
    waitMs = 0;
    // After Close every call reports ieBufferClosed.
    if (FClosed) {
        event = {ieBufferClosed, 0, nullptr};
        return true;
    }
    auto startSweep = [this] {
        FCheckSweep = 0;
        FCheckSweepDone = false;
        FCheckSweepTimer.CopyFrom(FEventNow);
    };
    std::int32_t elapsed = AgeMs(FCheckSweepTimer, FEventNow);
    if (FCheckSweepDone) {
        // Between sweeps only delivered packets are returned.
        if (elapsed <= SweepMs) {
            if (TakeIncoming(event)) return true;
            waitMs = SweepMs - elapsed;
            return false;
        }
        startSweep();
        if (RunCheckSweep(event)) return true;
        waitMs = SweepMs;
        return false;
    }
    if (RunCheckSweep(event)) return true;
    elapsed = AgeMs(FCheckSweepTimer, FEventNow);
    if (elapsed < SweepMs) {
        waitMs = SweepMs - elapsed;
        return false;
    }
    startSweep();
    if (RunCheckSweep(event)) return true;
    waitMs = SweepMs;
    return false;
}

TIncomingEvent TCustomPacketBuffer::NextIncoming() {
    for (;;) {
        TIncomingEvent event;
        std::int32_t wait = 0;
        if (TryNextIncoming(event, wait)) return event;
        // The extra 2 ms makes sure the wait ends after the next sweep is due.
        FIncomingEvent.Wait(wait + 2);
    }
}

// ---------------------------------------------------------------------------------------------
// Login capture, limits, statistics, shutdown

void TCustomPacketBuffer::CaptureLoginReply(bool on) {
    std::lock_guard lock(FLock);
    // Switching capture on or off discards any reply still held.
    FCapturedLogin.reset();
    FCaptureLogin = on;
}

std::unique_ptr<TPacket> TCustomPacketBuffer::TakeLoginReply() {
    std::lock_guard lock(FLock);
    // Moving out leaves it empty, so a second call returns null.
    return std::move(FCapturedLogin);
}

void TCustomPacketBuffer::SetSendLimit(std::uint32_t playerId, std::int32_t kbitPerSecond) {
    // Negative limits are ignored, and the old limit stays.
    if (kbitPerSecond < 0) return;
    std::lock_guard lock(FLock);
    if (TSingleConnection* con = Find(playerId)) {
        // Huge limits mean "no real limit"; they must not wrap into a negative rate that blocks everything.
        con->SendLimiter.SetLimit(static_cast<std::int32_t>(
            std::min<std::int64_t>(std::int64_t{kbitPerSecond} * 128, std::numeric_limits<std::int32_t>::max())));
        // A new limit also ends voice throttling.
        con->VoiceThrottled = false;
    }
}

TBufferStatistics TCustomPacketBuffer::GetStatistics() {
    TBufferStatistics s;
    {
        std::lock_guard lock(FLock);
        s.PacketsSent = FPacketsSent;
        s.PacketsReceived = FPacketsReceived;
        s.BytesSent = FBytesSent;
        s.BytesReceived = FBytesReceived;
    }
    // The rates are read after the lock is released, with a fresh clock reading.
    TDefaultPerformanceTime now(FClock);
    FInRate.Rates(now, s.InCurrent, s.InAverage);
    FOutRate.Rates(now, s.OutCurrent, s.OutAverage);
    return s;
}

void TCustomPacketBuffer::Close() {
    // Wakes both loops so they see FClosed, then waits up to 2000 ms for ThreadFinished to report
    // both threads.
    FClosed = true;
    FIncomingEvent.Set();
    FOutgoingEvent.Set();
    FClosedEvent.Wait(2000);
}

void TCustomPacketBuffer::ThreadFinished(std::uint8_t bit) {
    bool both = false;
    {
        std::lock_guard lock(FLock);
        // Bits 0 and 1 stand for the two threads. Once both are set, Close stops waiting.
        FFinishedThreads |= static_cast<std::uint8_t>(1u << bit);
        both = (FFinishedThreads & 3) == 3;
    }
    if (both) {
        FClosed = true;
        FClosedEvent.Set();
    }
}

std::int32_t TCustomPacketBuffer::InFlightCount(std::uint32_t playerId) {
    std::lock_guard lock(FLock);
    TSingleConnection* con = Find(playerId);
    // 0 for unknown players, like the other per-player queries below.
    return con ? con->InFlightCount : 0;
}

std::int32_t TCustomPacketBuffer::ResendTimeout(std::uint32_t playerId) {
    std::lock_guard lock(FLock);
    TSingleConnection* con = Find(playerId);
    return con ? con->ResendTimeout : 0;
}

std::int32_t TCustomPacketBuffer::RawQueued() {
    std::lock_guard lock(FLock);
    return FRawQueue.Count();
}

std::int32_t TCustomPacketBuffer::QueuedCommands(std::uint32_t playerId) {
    std::lock_guard lock(FLock);
    TSingleConnection* con = Find(playerId);
    return con ? con->CommandQueue.Count() : 0;
}

} // namespace qb
