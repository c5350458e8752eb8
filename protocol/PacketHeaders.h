#pragma once

// Packet classes and typed views of the five headers. A view reads and writes its fields
// little-endian at their offsets in the datagram; it never copies the header out. Views borrow the
// packet's memory: keep them only while the packet is neither resized nor freed.

#include "base/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

namespace qb {

enum TPacketClass : std::uint16_t {
    pkCommand = 0xBEF0,
    pkAck = 0xBEF1,
    pkVoiceC2S = 0xBEF2,
    pkVoiceS2C = 0xBEF3,
    pkMaint = 0xBEF4,
};

// One row per class: what the classifier and the checksum need to know.
struct TPacketClassInfo {
    TPacketClass Class;
    std::string_view Name;
    std::size_t MinSize;
    std::size_t HeaderSize;
    std::optional<std::size_t> CrcOffset; // none: accepted on class and size alone
};

// The row of a class value, or nullptr for a value that is no packet class.
const TPacketClassInfo* FindPacketClass(std::uint16_t cls) noexcept;

// The class of a datagram when its first word names a class and it is at least that class's
// minimum size; none otherwise.
std::optional<TPacketClass> ClassifyDatagram(ByteSpan datagram) noexcept;

constexpr std::size_t CommandHeaderSize = 24;
constexpr std::size_t AckSize = 16;
constexpr std::size_t VoiceC2SHeaderSize = 16;
constexpr std::size_t VoiceS2CHeaderSize = 22;
constexpr std::size_t MaintHeaderSize = 20;

// Largest datagram the receive path reads; largest command datagram the sender emits; body bytes per
// piece of a fragmented command; size beyond which a reassembly is delivered early.
constexpr std::size_t MaxDatagramSize = 580;
constexpr std::size_t MaxCommandDatagram = 560;
constexpr std::size_t MaxFragmentBody = 536;
constexpr std::size_t MaxReassemblySize = 107200;

namespace detail {
template <class Span>
constexpr bool IsMutableSpan = !std::is_const_v<typename Span::element_type>;
}

#define QB_HEADER_FIELD(T, Name, Offset)                                                                               \
    T Name() const noexcept { return LoadLE<T>(FBytes, Offset); }                                                      \
    void Set##Name(T value) noexcept                                                                                   \
        requires detail::IsMutableSpan<Span>                                                                           \
    {                                                                                                                  \
        StoreLE<T>(FBytes, Offset, value);                                                                             \
    }

template <class Span>
class TCommandHeaderView {
public:
    static constexpr std::size_t Size = CommandHeaderSize;
    explicit TCommandHeaderView(Span bytes) noexcept : FBytes(bytes) {}
    QB_HEADER_FIELD(std::uint16_t, Class, 0)
    QB_HEADER_FIELD(std::uint16_t, Type, 2)
    QB_HEADER_FIELD(std::uint32_t, ConnectionId, 4)
    QB_HEADER_FIELD(std::uint32_t, PlayerId, 8)
    QB_HEADER_FIELD(std::uint32_t, Sequence, 12)
    QB_HEADER_FIELD(std::uint16_t, ResendCount, 16)
    QB_HEADER_FIELD(std::uint8_t, FragmentsToFollow, 18)
    QB_HEADER_FIELD(std::uint8_t, Reserved, 19)
    QB_HEADER_FIELD(std::uint32_t, Crc, 20)
    static constexpr std::size_t CrcOffset = 20;

private:
    Span FBytes;
};

template <class Span>
class TAckHeaderView {
public:
    static constexpr std::size_t Size = AckSize;
    explicit TAckHeaderView(Span bytes) noexcept : FBytes(bytes) {}
    QB_HEADER_FIELD(std::uint16_t, Class, 0)
    QB_HEADER_FIELD(std::uint16_t, ResendCount, 2)
    QB_HEADER_FIELD(std::uint32_t, ConnectionId, 4)
    QB_HEADER_FIELD(std::uint32_t, PlayerId, 8)
    QB_HEADER_FIELD(std::uint32_t, Sequence, 12)

private:
    Span FBytes;
};

template <class Span>
class TMaintHeaderView {
public:
    static constexpr std::size_t Size = MaintHeaderSize;
    explicit TMaintHeaderView(Span bytes) noexcept : FBytes(bytes) {}
    QB_HEADER_FIELD(std::uint16_t, Class, 0)
    QB_HEADER_FIELD(std::uint16_t, Type, 2)
    QB_HEADER_FIELD(std::uint32_t, ConnectionId, 4)
    QB_HEADER_FIELD(std::uint32_t, PlayerId, 8)
    QB_HEADER_FIELD(std::uint32_t, Sequence, 12)
    QB_HEADER_FIELD(std::uint32_t, Crc, 16)
    static constexpr std::size_t CrcOffset = 16;

private:
    Span FBytes;
};

template <class Span>
class TVoiceC2SHeaderView {
public:
    static constexpr std::size_t Size = VoiceC2SHeaderSize;
    explicit TVoiceC2SHeaderView(Span bytes) noexcept : FBytes(bytes) {}
    QB_HEADER_FIELD(std::uint16_t, Class, 0)
    QB_HEADER_FIELD(std::uint8_t, Flags, 2)
    QB_HEADER_FIELD(std::uint8_t, Codec, 3)
    QB_HEADER_FIELD(std::uint32_t, ConnectionId, 4)
    QB_HEADER_FIELD(std::uint32_t, PlayerId, 8)
    QB_HEADER_FIELD(std::uint16_t, VoiceCounter, 12)
    QB_HEADER_FIELD(std::uint16_t, TalkCounter, 14)

private:
    Span FBytes;
};

template <class Span>
class TVoiceS2CHeaderView {
public:
    static constexpr std::size_t Size = VoiceS2CHeaderSize;
    explicit TVoiceS2CHeaderView(Span bytes) noexcept : FBytes(bytes) {}
    QB_HEADER_FIELD(std::uint16_t, Class, 0)
    QB_HEADER_FIELD(std::uint8_t, Flags, 2)
    QB_HEADER_FIELD(std::uint8_t, Codec, 3)
    QB_HEADER_FIELD(std::uint32_t, ConnectionId, 4)
    QB_HEADER_FIELD(std::uint32_t, PlayerId, 8)
    QB_HEADER_FIELD(std::uint16_t, VoiceCounter, 12)
    QB_HEADER_FIELD(std::uint16_t, TalkCounter, 14)
    QB_HEADER_FIELD(std::uint32_t, SpeakerId, 16)
    QB_HEADER_FIELD(std::uint16_t, PacketNumber, 20)

private:
    Span FBytes;
};

#undef QB_HEADER_FIELD

using TCommandHeader = TCommandHeaderView<MutableByteSpan>;
using TAckHeader = TAckHeaderView<MutableByteSpan>;
using TMaintHeader = TMaintHeaderView<MutableByteSpan>;
using TVoiceC2SHeader = TVoiceC2SHeaderView<MutableByteSpan>;
using TVoiceS2CHeader = TVoiceS2CHeaderView<MutableByteSpan>;
using TConstCommandHeader = TCommandHeaderView<ByteSpan>;
using TConstAckHeader = TAckHeaderView<ByteSpan>;
using TConstMaintHeader = TMaintHeaderView<ByteSpan>;
using TConstVoiceC2SHeader = TVoiceC2SHeaderView<ByteSpan>;
using TConstVoiceS2CHeader = TVoiceS2CHeaderView<ByteSpan>;

} // namespace qb
