#pragma once

// Growable in-memory byte stream with a read/write position. Packets and configuration-file
// sections are built on it. Not thread-safe: its owner serialises access.

#include "base/Bytes.h"
#include "base/Exception.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qb {

enum class TSeekOrigin { Begin, Current, End };

class TMemoryStream {
public:
    // `allocationStep`: capacities are rounded up to multiples of it. `errorText` is the message
    // of the EStreamError raised when memory cannot be had.
    explicit TMemoryStream(std::size_t allocationStep = 1024, const char* errorText = "SMemoryStreamError") noexcept;
    // Not copyable or movable: the memory may be an inline buffer of a derived class.
    TMemoryStream(const TMemoryStream&) = delete;
    TMemoryStream& operator=(const TMemoryStream&) = delete;
    virtual ~TMemoryStream() = default;

    // Copies up to `count` bytes from the position; returns the bytes copied.
    std::size_t Read(void* buffer, std::size_t count) noexcept;
    // Writes at the position, growing size and capacity as needed; returns the bytes written.
    std::size_t Write(const void* buffer, std::size_t count);
    // Moves the position; a resulting position below 0 is refused and leaves it unchanged.
    std::size_t Seek(std::int64_t offset, TSeekOrigin origin) noexcept;

    std::size_t Size() const noexcept { return FSize; }
    // Truncates or extends (extension is zero-filled); a position past the new end moves to the end.
    void SetSize(std::size_t size);
    std::size_t Position() const noexcept { return FPosition; }
    void SetPosition(std::size_t position) noexcept { FPosition = position; }
    std::size_t Capacity() const noexcept { return FCapacity; }

    // Replaces the contents with the whole of `source`; the position goes to 0.
    void LoadFromStream(const TMemoryStream& source);
    void Clear() noexcept;

    ByteSpan Bytes() const noexcept { return {FData, FSize}; }
    MutableByteSpan MutableBytes() noexcept { return {FData, FSize}; }

    // Typed little-endian access at the position. Reads return false (and leave `out` alone) when
    // fewer bytes remain than the value needs.
    template <WireInteger T>
    bool ReadValue(T& out) noexcept {
        if (!FitsIn(FSize, FPosition, sizeof(T))) return false;
        out = LoadLE<T>(Bytes(), FPosition);
        FPosition += sizeof(T);
        return true;
    }
    template <WireInteger T>
    void WriteValue(T value) {
        std::uint8_t raw[sizeof(T)];
        StoreLE<T>(MutableByteSpan(raw, sizeof(T)), 0, value);
        Write(raw, sizeof(T));
    }
    bool ReadBool(bool& out) noexcept;
    void WriteBool(bool value) { WriteValue<std::uint8_t>(value ? 1 : 0); }
    // str[N] fields at the position (N + 1 bytes), in the peers' code page (base/WireText.h).
    bool ReadStrN(std::size_t capacity, std::string& out);
    void WriteStrN(std::size_t capacity, std::string_view text);
    // Characters in the peers' code page and one zero byte.
    void WriteCString(std::string_view text);

protected:
    // A stream whose capacities up to `inlineSize` live in `inlineBuffer` (owned by the derived
    // class and living as long as the stream), so small streams never touch the heap.
    TMemoryStream(std::size_t allocationStep, const char* errorText, std::uint8_t* inlineBuffer,
                  std::size_t inlineSize) noexcept;

    // Sets the allocated capacity by the stream's growth rule (see .cpp).
    void SetCapacity(std::size_t requested);

private:
    std::unique_ptr<std::uint8_t[]> FHeap;
    std::uint8_t* FData = nullptr; // FHeap, the inline buffer, or null at capacity 0
    std::uint8_t* FInline = nullptr;
    std::size_t FInlineSize = 0;
    std::size_t FSize = 0;
    std::size_t FPosition = 0;
    std::size_t FCapacity = 0;
    std::size_t FStep;
    const char* FErrorText; // a literal: building a message must not allocate per stream
};

} // namespace qb
