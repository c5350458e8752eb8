#pragma once

// Little-endian field access over bounded byte ranges. Wire and file records are read and written
// field by field through these helpers; nothing here casts a buffer to a struct.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace qb {

using ByteSpan = std::span<const std::uint8_t>;
using MutableByteSpan = std::span<std::uint8_t>;

template <class T>
concept WireInteger = std::is_integral_v<T> && (sizeof(T) <= 8);

// True when [offset, offset + length) lies inside a buffer of `size` bytes, without overflow.
constexpr bool FitsIn(std::size_t size, std::size_t offset, std::size_t length) noexcept {
    return offset <= size && length <= size - offset;
}

// Reads a little-endian integer at `offset`. The caller has checked the bounds (see FitsIn); an
// out-of-range read yields 0 rather than touching memory outside the span.
template <WireInteger T>
constexpr T LoadLE(ByteSpan bytes, std::size_t offset) noexcept {
    if (!FitsIn(bytes.size(), offset, sizeof(T))) return T{};
    using U = std::make_unsigned_t<T>;
    U value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<U>(static_cast<U>(bytes[offset + i]) << (8 * i));
    return static_cast<T>(value);
}

// Writes a little-endian integer at `offset`; returns false (and writes nothing) when it does not fit.
template <WireInteger T>
constexpr bool StoreLE(MutableByteSpan bytes, std::size_t offset, T value) noexcept {
    if (!FitsIn(bytes.size(), offset, sizeof(T))) return false;
    using U = std::make_unsigned_t<T>;
    auto v = static_cast<U>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) bytes[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
    return true;
}

// Sequential reader with a sticky failure flag: a read past the end returns zero/empty, consumes
// nothing and marks the reader failed, so a parser checks Ok() once after a group of reads.
class TByteReader {
public:
    explicit TByteReader(ByteSpan bytes, std::size_t position = 0) noexcept
        : FBytes(bytes), FPos(position <= bytes.size() ? position : bytes.size()), FFailed(position > bytes.size()) {}

    template <WireInteger T>
    T Read() noexcept {
        if (!Has(sizeof(T))) return Fail<T>();
        T v = LoadLE<T>(FBytes, FPos);
        FPos += sizeof(T);
        return v;
    }
    std::uint8_t U8() noexcept { return Read<std::uint8_t>(); }
    std::uint16_t U16() noexcept { return Read<std::uint16_t>(); }
    std::uint32_t U32() noexcept { return Read<std::uint32_t>(); }
    std::int16_t I16() noexcept { return Read<std::int16_t>(); }
    std::int32_t I32() noexcept { return Read<std::int32_t>(); }

    // The next `count` bytes, or an empty span (and failure) when fewer remain.
    ByteSpan Bytes(std::size_t count) noexcept {
        if (!Has(count)) return Fail<ByteSpan>();
        ByteSpan out = FBytes.subspan(FPos, count);
        FPos += count;
        return out;
    }
    bool Skip(std::size_t count) noexcept { return !Bytes(count).empty() || count == 0; }

    bool Has(std::size_t count) const noexcept { return !FFailed && FitsIn(FBytes.size(), FPos, count); }
    std::size_t Position() const noexcept { return FPos; }
    std::size_t Remaining() const noexcept { return FBytes.size() - FPos; }
    ByteSpan Rest() const noexcept { return FBytes.subspan(FPos); }
    bool Ok() const noexcept { return !FFailed; }
    void MarkFailed() noexcept { FFailed = true; }

private:
    template <class T>
    T Fail() noexcept {
        FFailed = true;
        return T{};
    }
    ByteSpan FBytes;
    std::size_t FPos;
    bool FFailed;
};

// Sequential writer into a fixed span, with the same sticky failure rule as TByteReader.
class TByteWriter {
public:
    explicit TByteWriter(MutableByteSpan bytes, std::size_t position = 0) noexcept
        : FBytes(bytes), FPos(position <= bytes.size() ? position : bytes.size()), FFailed(position > bytes.size()) {}

    template <WireInteger T>
    bool Write(T value) noexcept {
        if (FFailed || !StoreLE<T>(FBytes, FPos, value)) {
            FFailed = true;
            return false;
        }
        FPos += sizeof(T);
        return true;
    }
    bool U8(std::uint8_t v) noexcept { return Write(v); }
    bool U16(std::uint16_t v) noexcept { return Write(v); }
    bool U32(std::uint32_t v) noexcept { return Write(v); }
    bool I16(std::int16_t v) noexcept { return Write(v); }
    bool I32(std::int32_t v) noexcept { return Write(v); }
    bool Bytes(ByteSpan data) noexcept {
        if (FFailed || !FitsIn(FBytes.size(), FPos, data.size())) {
            FFailed = true;
            return false;
        }
        if (!data.empty()) std::memcpy(FBytes.data() + FPos, data.data(), data.size());
        FPos += data.size();
        return true;
    }
    bool Zeros(std::size_t count) noexcept {
        if (FFailed || !FitsIn(FBytes.size(), FPos, count)) {
            FFailed = true;
            return false;
        }
        std::memset(FBytes.data() + FPos, 0, count);
        FPos += count;
        return true;
    }
    // The room left, for a producer that fills it in place; Advance then moves past what it wrote.
    MutableByteSpan Room() const noexcept { return FFailed ? MutableByteSpan{} : FBytes.subspan(FPos); }
    bool Advance(std::size_t count) noexcept {
        if (FFailed || !FitsIn(FBytes.size(), FPos, count)) {
            FFailed = true;
            return false;
        }
        FPos += count;
        return true;
    }
    void MarkFailed() noexcept { FFailed = true; }
    std::size_t Position() const noexcept { return FPos; }
    bool Ok() const noexcept { return !FFailed; }

private:
    MutableByteSpan FBytes;
    std::size_t FPos;
    bool FFailed;
};

inline ByteSpan AsBytes(std::string_view text) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace qb
