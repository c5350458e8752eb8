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

// Moves the ring's items, oldest first, into a new ring of `capacity` slots starting at slot 0.
template <class T>
void Regrow(std::vector<T>& items, std::int32_t& readIndex, std::int32_t& writeIndex, std::int32_t count,
            std::int32_t oldCapacity, std::int32_t capacity) {
    std::vector<T> grown;
    try {
        grown.resize(static_cast<std::size_t>(capacity));
    } catch (const std::bad_alloc&) {
        throw EFIFOList(NoMemoryText);
    }
    std::int32_t index = readIndex;
    for (std::int32_t i = 0; i < count; ++i) {
        grown[static_cast<std::size_t>(i)] = std::move(items[static_cast<std::size_t>(index)]);
        index = TRing::Next(index, oldCapacity);
    }
    items = std::move(grown);
    readIndex = 0;
    writeIndex = count == capacity ? 0 : count;
}

} // namespace

void CheckFIFOListLimits(std::int32_t startItems, std::int32_t maxItems, std::int32_t growBy) {
    if (startItems < 0 || maxItems < 0 || growBy < 0) throw EFIFOList("Negative parameter is not allowed");
    if (startItems > maxItems) throw EFIFOList("StartItems if more than MaxItems");
    if (maxItems > MaxItemsLimit)
        throw EFIFOList(std::to_string(maxItems) + " Items is to much. A FifoList can contain 100.000 items");
    if (growBy > GrowByLimit)
        throw EFIFOList(std::to_string(growBy) + " Items is to much. A FifoList can grow with 10.000 items at a time max");
}

TFIFOList::TFIFOList(std::int32_t startItems, std::int32_t maxItems, std::int32_t growBy)
    : FCapacity(startItems), FGrowBy(growBy), FMaxItems(maxItems) {
    CheckFIFOListLimits(startItems, maxItems, growBy);
    try {
        FItems.resize(static_cast<std::size_t>(startItems));
    } catch (const std::bad_alloc&) {
        throw EFIFOList(NoMemoryText);
    }
}

void TFIFOList::Grow() {
    if (FCount != FCapacity) return;
    if (FCapacity >= FMaxItems || FGrowBy == 0) throw EFIFOList(MaxItemsReached(FCapacity, FGrowBy, FMaxItems));
    std::int32_t capacity = std::min(FCapacity + FGrowBy, FMaxItems);
    Regrow(FItems, FReadIndex, FWriteIndex, FCount, FCapacity, capacity);
    FCapacity = capacity;
}

void TFIFOList::Push(std::unique_ptr<TPacket> packet) {
    if (!packet) return;
    if (FCount == FCapacity) Grow();
    FBytes += static_cast<std::int64_t>(packet->Size());
    FItems[static_cast<std::size_t>(FWriteIndex)] = std::move(packet);
    FWriteIndex = TRing::Next(FWriteIndex, FCapacity);
    ++FCount;
}

std::unique_ptr<TPacket> TFIFOList::Pop() noexcept {
    if (FCount == 0) return nullptr;
    std::unique_ptr<TPacket> packet = std::move(FItems[static_cast<std::size_t>(FReadIndex)]);
    FReadIndex = TRing::Next(FReadIndex, FCapacity);
    --FCount;
    FBytes -= static_cast<std::int64_t>(packet->Size());
    return packet;
}

const TPacket* TFIFOList::Peek() const noexcept {
    return FCount == 0 ? nullptr : FItems[static_cast<std::size_t>(FReadIndex)].get();
}

bool TFIFOList::PeekPlayer(std::uint32_t& player) const noexcept {
    const TPacket* first = Peek();
    if (first == nullptr) return false;
    ByteSpan bytes = first->Bytes();
    player = first->IsVoiceS2C() ? LoadLE<std::uint32_t>(bytes, 16) : LoadLE<std::uint32_t>(bytes, 8);
    return player != 0;
}

void TFIFOList::Clear() noexcept {
    while (FCount > 0) Pop();
    FReadIndex = FWriteIndex = 0;
}

TFIFOList_Playerid::TFIFOList_Playerid(std::int32_t startItems, std::int32_t maxItems, std::int32_t growBy)
    : FCapacity(startItems), FGrowBy(growBy), FMaxItems(maxItems) {
    CheckFIFOListLimits(startItems, maxItems, growBy);
    try {
        FItems.resize(static_cast<std::size_t>(startItems));
    } catch (const std::bad_alloc&) {
        throw EFIFOList(NoMemoryText);
    }
}

void TFIFOList_Playerid::Grow() {
    if (FCount != FCapacity) return;
    if (FCapacity >= FMaxItems || FGrowBy == 0) throw EFIFOList(MaxItemsReached(FCapacity, FGrowBy, FMaxItems));
    std::int32_t capacity = std::min(FCapacity + FGrowBy, FMaxItems);
    Regrow(FItems, FReadIndex, FWriteIndex, FCount, FCapacity, capacity);
    FCapacity = capacity;
}

bool TFIFOList_Playerid::Contains(std::int32_t value) const noexcept {
    // Newest first: a key that was just queued is the likeliest duplicate.
    std::int32_t index = FWriteIndex;
    for (std::int32_t i = 0; i < FCount; ++i) {
        index = TRing::Prev(index, FCapacity);
        if (FItems[static_cast<std::size_t>(index)] == value) return true;
    }
    return false;
}

void TFIFOList_Playerid::Push(std::int32_t value) {
    if (Contains(value)) return;
    if (FCount == FCapacity) Grow();
    FItems[static_cast<std::size_t>(FWriteIndex)] = value;
    FWriteIndex = TRing::Next(FWriteIndex, FCapacity);
    ++FCount;
}

bool TFIFOList_Playerid::Pop(std::int32_t& value) noexcept {
    if (FCount == 0) return false;
    value = FItems[static_cast<std::size_t>(FReadIndex)];
    FReadIndex = TRing::Next(FReadIndex, FCapacity);
    --FCount;
    return true;
}

void TFIFOList_Playerid::Clear() noexcept { FCount = FReadIndex = FWriteIndex = 0; }

} // namespace qb
