#pragma once

// Bounded ring queues used by the transport. Not locked: the transport's lock guards them.
// Push and Pop move nothing and allocate nothing unless a full ring grows.

#include "base/Exception.h"
#include "protocol/Packet.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qb {

QB_DECLARE_EXCEPTION(EFIFOList, Exception);

// Validates (StartItems, MaxItems, GrowBy) with the queue's messages; raises EFIFOList.
void CheckFIFOListLimits(std::int32_t startItems, std::int32_t maxItems, std::int32_t growBy);

// Preallocated ring shared by both queues: grows by GrowBy up to MaxItems when full, never shrinks.
template <class T> class TRing {
public:
    TRing(std::int32_t startItems, std::int32_t maxItems, std::int32_t growBy);

    // Appends, growing first when full; EFIFOList when the ring cannot grow.
    void Push(T value);
    // Takes the oldest item; false when empty.
    bool Pop(T& value) noexcept;
    const T* Front() const noexcept { return FCount == 0 ? nullptr : &FItems[Slot(FReadIndex)]; }
    // Calls visit(item) from the newest to the oldest until it returns true; returns whether it did.
    template <class Visit> bool AnyFromNewest(Visit&& visit) const;

    std::int32_t Count() const noexcept { return FCount; }
    std::int32_t Capacity() const noexcept { return FCapacity; }
    // How many more items Push takes before it raises.
    std::int32_t Room() const noexcept { return (FGrowBy == 0 ? FCapacity : FMaxItems) - FCount; }

private:
    static std::size_t Slot(std::int32_t index) noexcept { return static_cast<std::size_t>(index); }
    std::int32_t Next(std::int32_t index) const noexcept { return index + 1 == FCapacity ? 0 : index + 1; }
    void Grow();

    std::vector<T> FItems;
    std::int32_t FCapacity;
    std::int32_t FGrowBy;
    std::int32_t FMaxItems;
    std::int32_t FCount = 0;
    std::int32_t FWriteIndex = 0;
    std::int32_t FReadIndex = 0;
};

extern template class TRing<std::unique_ptr<TPacket>>;
extern template class TRing<std::int32_t>;

// Ring of packets; owns the packets it holds.
class TFIFOList {
public:
    TFIFOList(std::int32_t startItems, std::int32_t maxItems, std::int32_t growBy)
        : FRing(startItems, maxItems, growBy) {}

    // A null packet is ignored. Grows first when full; EFIFOList when it cannot grow.
    void Push(std::unique_ptr<TPacket> packet);
    // The oldest packet, or null when empty.
    std::unique_ptr<TPacket> Pop() noexcept;
    // The oldest packet without taking it, or null.
    const TPacket* Peek() const noexcept;
    // The player of the oldest packet: SpeakerId for server voice, PlayerId otherwise. False when the
    // queue is empty or the value is 0.
    bool PeekPlayer(std::uint32_t& player) const noexcept;
    // Frees every packet held.
    void Clear() noexcept;
    // Frees the packets for which drop(packet) holds; the others keep their order. Allocates nothing.
    template <class Drop> void DropIf(Drop&& drop);

    std::int32_t Count() const noexcept { return FRing.Count(); }
    std::int32_t Capacity() const noexcept { return FRing.Capacity(); }
    std::int32_t Room() const noexcept { return FRing.Room(); }
    std::int64_t Bytes() const noexcept { return FBytes; }
    bool Empty() const noexcept { return FRing.Count() == 0; }

private:
    TRing<std::unique_ptr<TPacket>> FRing;
    std::int64_t FBytes = 0; // sum of the sizes of the packets held
};

template <class Drop> void TFIFOList::DropIf(Drop&& drop) {
    // One turn of the ring: a kept packet goes back right after one was taken, so no push grows.
    for (std::int32_t n = Count(); n > 0; --n) {
        auto packet = Pop();
        if (!drop(static_cast<const TPacket&>(*packet))) Push(std::move(packet));
    }
}

// Ring of connection keys in which a key appears at most once. -2 stands for the raw queue.
class TFIFOList_Playerid {
public:
    static constexpr std::int32_t RawQueueId = -2;

    TFIFOList_Playerid(std::int32_t startItems, std::int32_t maxItems, std::int32_t growBy)
        : FRing(startItems, maxItems, growBy) {}

    // Appends `value` unless it is already queued.
    void Push(std::int32_t value);
    // The oldest value; false when empty.
    bool Pop(std::int32_t& value) noexcept { return FRing.Pop(value); }
    bool Contains(std::int32_t value) const noexcept;
    void Clear() noexcept;

    std::int32_t Count() const noexcept { return FRing.Count(); }
    std::int32_t Capacity() const noexcept { return FRing.Capacity(); }

private:
    TRing<std::int32_t> FRing;
};

} // namespace qb
