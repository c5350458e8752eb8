/*
 * Pools packet memory and implements the stream's classification, CRC checks and typed header
 * views, plus the factories that create packets. Blocks of exactly TPacket's size are taken from
 * and returned to a mutex-guarded free list of at most 4096 entries; other sizes go to the global
 * allocator. KnownClass and the header views classify the bytes first and raise EPacket when they
 * match no class or the wrong one. Each factory starts the buffer with the class code at offset 0,
 * then fills the header through its view.
 */
#include "protocol/Packet.h"

#include "protocol/Crc32.h"

#include <mutex>
#include <new>
#include <vector>

namespace qb {

namespace {

// Freed packet objects kept for reuse. Never destroyed: packets may be freed during static
// destruction, after any pool object would be gone.
class TPacketPool {
public:
    // Reserving the cap up front lets Keep push without allocating, so the noexcept Keep cannot
    // throw from a reallocation.
    static constexpr std::size_t MaxKept = 4096;
    TPacketPool() { FFree.reserve(MaxKept); }

    void* Take() noexcept {
        std::lock_guard lock(FLock);
        // Null tells operator new to fall back to the global allocator.
        if (FFree.empty()) return nullptr;
        void* memory = FFree.back();
        FFree.pop_back();
        return memory;
    }
    bool Keep(void* memory) noexcept {
        std::lock_guard lock(FLock);
        // Once 4096 blocks are kept, false makes operator delete free the block globally instead.
        if (FFree.size() >= MaxKept) return false;
        FFree.push_back(memory); // within the reserved capacity: no allocation
        return true;
    }

private:
    std::mutex FLock;
    std::vector<void*> FFree;
};

TPacketPool& Pool() {
    // Created once on first use and never deleted, so the pool stays usable while other statics
    // are being destroyed.
    static TPacketPool& pool = *new TPacketPool;
    return pool;
}

} // namespace

void* TPacket::operator new(std::size_t size) {
    // Only requests of exactly sizeof(TPacket) reuse a pooled block; a larger request, such as
    // from a derived type, would not fit one. The sized delete applies the same test, so only
    // blocks of that size enter the pool.
    if (size == sizeof(TPacket))
        if (void* memory = Pool().Take()) return memory;
    return ::operator new(size);
}

void TPacket::operator delete(void* memory, std::size_t size) noexcept {
    if (memory == nullptr) return;
    if (size == sizeof(TPacket) && Pool().Keep(memory)) return;
    ::operator delete(memory);
}

// Unlike KnownClass, unclassifiable bytes give false here rather than an exception.
bool TPacketMemoryStream::Is(TPacketClass cls) const noexcept {
    auto found = ClassifyDatagram(Bytes());
    return found && *found == cls;
}

// The lookup result is dereferenced unchecked: every class ClassifyDatagram reports must have an
// entry.
const TPacketClassInfo& TPacketMemoryStream::KnownClass() const {
    auto found = ClassifyDatagram(Bytes());
    if (!found) throw EPacket(BadPacketText);
    return *FindPacketClass(*found);
}

// A class without a CRC offset counts as valid. Otherwise the stored value must equal the CRC of
// the whole datagram computed with that field zeroed, so the checksum never covers itself.
bool TPacketMemoryStream::IsValid() const noexcept {
    auto found = ClassifyDatagram(Bytes());
    if (!found) return false;
    const TPacketClassInfo* info = FindPacketClass(*found);
    if (!info->CrcOffset) return true;
    return LoadLE<std::uint32_t>(Bytes(), *info->CrcOffset) == Crc32WithZeroedField(Bytes(), *info->CrcOffset);
}

// Same test as IsValid, but unclassifiable bytes raise EPacket.
bool TPacketMemoryStream::CheckCrc() const {
    const TPacketClassInfo& info = KnownClass();
    if (!info.CrcOffset) return true;
    return LoadLE<std::uint32_t>(Bytes(), *info.CrcOffset) == Crc32WithZeroedField(Bytes(), *info.CrcOffset);
}

// Because the field is zeroed for the computation, a stale value there does not change the result;
// call this after every other byte is final.
void TPacketMemoryStream::SetCrc() {
    const TPacketClassInfo& info = KnownClass();
    if (!info.CrcOffset) return;
    StoreLE<std::uint32_t>(MutableBytes(), *info.CrcOffset, Crc32WithZeroedField(Bytes(), *info.CrcOffset));
}

// KnownClass is called only for its exception; the id is then read as a little-endian uint32 at
// offset 8 (offset 4 for ConnectionId).
std::uint32_t TPacketMemoryStream::PlayerId() const {
    KnownClass();
    return LoadLE<std::uint32_t>(Bytes(), 8);
}

std::uint32_t TPacketMemoryStream::ConnectionId() const {
    KnownClass();
    return LoadLE<std::uint32_t>(Bytes(), 4);
}

namespace {

template <class View, class Span>
View ViewOf(bool matches, Span bytes) {
    if (!matches) throw EPacket(BadPacketText);
    return View(bytes);
}

} // namespace

TCommandHeader TPacketMemoryStream::Command() { return ViewOf<TCommandHeader>(IsCommand(), MutableBytes()); }
TAckHeader TPacketMemoryStream::Ack() { return ViewOf<TAckHeader>(IsAck(), MutableBytes()); }
TMaintHeader TPacketMemoryStream::Maint() { return ViewOf<TMaintHeader>(IsMaint(), MutableBytes()); }
TVoiceC2SHeader TPacketMemoryStream::VoiceC2S() { return ViewOf<TVoiceC2SHeader>(IsVoiceC2S(), MutableBytes()); }
TVoiceS2CHeader TPacketMemoryStream::VoiceS2C() { return ViewOf<TVoiceS2CHeader>(IsVoiceS2C(), MutableBytes()); }
TConstCommandHeader TPacketMemoryStream::Command() const { return ViewOf<TConstCommandHeader>(IsCommand(), Bytes()); }
TConstAckHeader TPacketMemoryStream::Ack() const { return ViewOf<TConstAckHeader>(IsAck(), Bytes()); }
TConstMaintHeader TPacketMemoryStream::Maint() const { return ViewOf<TConstMaintHeader>(IsMaint(), Bytes()); }
TConstVoiceC2SHeader TPacketMemoryStream::VoiceC2S() const {
    return ViewOf<TConstVoiceC2SHeader>(IsVoiceC2S(), Bytes());
}
TConstVoiceS2CHeader TPacketMemoryStream::VoiceS2C() const {
    return ViewOf<TConstVoiceS2CHeader>(IsVoiceS2C(), Bytes());
}

// A totalSize below headerSize is raised to headerSize, so the header always fits; the position is
// left just past the header so body writes follow it.
void TPacket::Start(std::uint16_t cls, std::size_t totalSize, std::size_t headerSize) {
    Clear();
    SetSize(totalSize < headerSize ? headerSize : totalSize);
    StoreLE<std::uint16_t>(MutableBytes(), 0, cls);
    SetPosition(headerSize);
}

std::unique_ptr<TPacket> TPacket::NewCommand(std::uint16_t type, std::uint32_t playerId, std::size_t totalSize) {
    auto packet = std::make_unique<TPacket>();
    packet->Start(pkCommand, totalSize, CommandHeaderSize);
    auto header = packet->Command();
    header.SetType(type);
    header.SetPlayerId(playerId);
    return packet;
}

std::unique_ptr<TPacket> TPacket::NewMaint(std::uint16_t type, std::uint32_t playerId, std::size_t totalSize) {
    auto packet = std::make_unique<TPacket>();
    packet->Start(pkMaint, totalSize, MaintHeaderSize);
    auto header = packet->Maint();
    header.SetType(type);
    header.SetPlayerId(playerId);
    return packet;
}

std::unique_ptr<TPacket> TPacket::NewAck(std::uint32_t connectionId, std::uint32_t playerId, std::uint32_t sequence,
                                         std::uint16_t resendCount) {
    auto packet = std::make_unique<TPacket>();
    // An ack has no body: its total and header sizes are both AckSize.
    packet->Start(pkAck, AckSize, AckSize);
    auto header = packet->Ack();
    header.SetResendCount(resendCount);
    header.SetConnectionId(connectionId);
    header.SetPlayerId(playerId);
    header.SetSequence(sequence);
    return packet;
}

std::unique_ptr<TPacket> TPacket::NewVoiceC2S(std::uint8_t flags, std::uint8_t codec, std::uint32_t playerId,
                                              std::uint16_t talkCounter, std::size_t totalSize) {
    auto packet = std::make_unique<TPacket>();
    packet->Start(pkVoiceC2S, totalSize, VoiceC2SHeaderSize);
    auto header = packet->VoiceC2S();
    header.SetFlags(flags);
    header.SetCodec(codec);
    header.SetPlayerId(playerId);
    header.SetTalkCounter(talkCounter);
    return packet;
}

std::unique_ptr<TPacket> TPacket::FromDatagram(ByteSpan datagram, const TNetAddress& peer) {
    auto packet = std::make_unique<TPacket>();
    // Write is skipped for an empty datagram; the position then returns to 0 so parsing starts at
    // the header.
    if (!datagram.empty()) packet->Write(datagram.data(), datagram.size());
    packet->SetPosition(0);
    packet->FPeer = peer;
    return packet;
}

std::unique_ptr<TPacket> TPacket::Clone() const {
    auto copy = std::make_unique<TPacket>();
    copy->CopyFrom(*this);
    // The peer address is copied separately after CopyFrom.
    copy->FPeer = FPeer;
    return copy;
}

} // namespace qb
