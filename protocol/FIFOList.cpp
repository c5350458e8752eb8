/*
 * Out-of-line parts of the ring queues: the limit check, growth, push, pop and the newest-first
 * scan, plus the packet and key queues built on them. A ring keeps FReadIndex at the oldest item
 * and FWriteIndex one past the newest, both wrapping at FCapacity. Push grows a full ring before
 * writing, and Grow rewrites the items oldest-first from slot 0 so both indices restart simply.
 * TFIFOList keeps a byte total beside its ring, and TFIFOList_Playerid refuses a key that is
 * already queued.
 */
#include "protocol/FIFOList.h"

#include <algorithm>
#include <new>
#include <string>

namespace qb {

namespace {

constexpr std::int32_t MaxItemsLimit = 100000;
constexpr std::int32_t GrowByLimit = 10000;
constexpr const char* NoMemoryText = "不能正确分配内存";

std::string MaxItemsReached(std::int32_t capacity, std::int32_t growBy, std::int32_t maxItems) {
    return "TFIFOList max items reached( " + std::to_string(capacity) + ", " + std::to_string(growBy) + ", " +
           std::to_string(maxItems) + ")";
}

} // namespace

// Checks run in this order, so a negative value is reported before an oversized one; zero passes
// everywhere, and a GrowBy of 0 gives a ring that never grows.
void CheckFIFOListLimits(std::int32_t startItems, std::int32_t maxItems, std::int32_t growBy) {
    if (startItems < 0 || maxItems < 0 || growBy < 0) throw EFIFOList("Negative parameter is not allowed");
    if (startItems > maxItems) throw EFIFOList("StartItems if more than MaxItems");
    if (maxItems > MaxItemsLimit)
        throw EFIFOList(std::to_string(maxItems) + " Items is to much. A FifoList can contain 100.000 items");
    if (growBy > GrowByLimit)
        throw EFIFOList(std::to_string(growBy) +
                        " Items is to much. A FifoList can grow with 10.000 items at a time max");
}

template <class T>
TRing<T>::TRing(std::int32_t startItems, std::int32_t maxItems, std::int32_t growBy)
    : FCapacity(startItems), FGrowBy(growBy), FMaxItems(maxItems) {
    // Checked before the vector is sized, so an oversized request raises EFIFOList instead of
    // attempting a huge allocation.
    CheckFIFOListLimits(startItems, maxItems, growBy);
    try {
        FItems.resize(Slot(startItems));
    } catch (const std::bad_alloc&) {
        throw EFIFOList(NoMemoryText);
    }
}

template <class T> void TRing<T>::Grow() {
    // A ring already at MaxItems, or with GrowBy 0, cannot take another item, so the Push that
    // called this fails with the three limits in the message.
    if (FCapacity >= FMaxItems || FGrowBy == 0) throw EFIFOList(MaxItemsReached(FCapacity, FGrowBy, FMaxItems));
    // Capped at MaxItems: with (512, 4096, 512) the capacity goes 512, 1024 and on up to 4096;
    // from 4000 with GrowBy 600 it stops at 4096, not 4600.
    std::int32_t capacity = std::min(FCapacity + FGrowBy, FMaxItems);
    std::vector<T> grown;
    try {
        grown.resize(Slot(capacity));
    } catch (const std::bad_alloc&) {
        throw EFIFOList(NoMemoryText);
    }
    // Oldest first, from slot 0.
    for (std::int32_t i = 0, index = FReadIndex; i < FCount; ++i, index = Next(index))
        grown[Slot(i)] = std::move(FItems[Slot(index)]);
    // The old vector is replaced only after every item has moved, so a failed allocation above
    // leaves the ring unchanged.
    FItems = std::move(grown);
    FReadIndex = 0;
    FWriteIndex = FCount;
    FCapacity = capacity;
}

template <class T> void TRing<T>::Push(T value) {
    if (FCount == FCapacity) Grow();
    FItems[Slot(FWriteIndex)] = std::move(value);
    FWriteIndex = Next(FWriteIndex);
    ++FCount;
}

template <class T> bool TRing<T>::Pop(T& value) noexcept {
    if (FCount == 0) return false;
    value = std::move(FItems[Slot(FReadIndex)]);
    FReadIndex = Next(FReadIndex);
    --FCount;
    return true;
}

template <class T> template <class Visit> bool TRing<T>::AnyFromNewest(Visit&& visit) const {
    std::int32_t index = FWriteIndex;
    for (std::int32_t i = 0; i < FCount; ++i) {
        // Steps backward from one past the newest, wrapping from slot 0 to the last slot, so the
        // first item visited is the newest.
        index = index == 0 ? FCapacity - 1 : index - 1;
        if (visit(FItems[Slot(index)])) return true;
    }
    return false;
}

// These match the extern declarations in the header, so the template bodies are compiled only
// here, for these two element types.
template class TRing<std::unique_ptr<TPacket>>;
template class TRing<std::int32_t>;

void TFIFOList::Push(std::unique_ptr<TPacket> packet) {
    if (!packet) return;
    // The size is read before the move. Pop subtracts the size the packet has at that moment, so
    // FBytes stays correct only while a queued packet keeps its size.
    auto size = static_cast<std::int64_t>(packet->Size());
    FRing.Push(std::move(packet));
    FBytes += size;
}

std::unique_ptr<TPacket> TFIFOList::Pop() noexcept {
    std::unique_ptr<TPacket> packet;
    if (FRing.Pop(packet)) FBytes -= static_cast<std::int64_t>(packet->Size());
    return packet;
}

const TPacket* TFIFOList::Peek() const noexcept {
    const auto* front = FRing.Front();
    return front ? front->get() : nullptr;
}

bool TFIFOList::PeekPlayer(std::uint32_t& player) const noexcept {
    const TPacket* first = Peek();
    if (first == nullptr) return false;
    ByteSpan bytes = first->Bytes();
    player = first->IsVoiceS2C() ? LoadLE<std::uint32_t>(bytes, 16) : LoadLE<std::uint32_t>(bytes, 8);
    return player != 0;
}

void TFIFOList::Clear() noexcept {
    while (Pop()) {
    }
}

bool TFIFOList_Playerid::Contains(std::int32_t value) const noexcept {
    // Newest first: a key that was just queued is the likeliest duplicate.
    return FRing.AnyFromNewest([value](std::int32_t item) { return item == value; });
}

void TFIFOList_Playerid::Push(std::int32_t value) {
    // The duplicate scan is linear, so each Push costs up to Count comparisons.
    if (!Contains(value)) FRing.Push(value);
}

void TFIFOList_Playerid::Clear() noexcept {
    std::int32_t ignored;
    while (FRing.Pop(ignored)) {
    }
}

} // namespace qb
