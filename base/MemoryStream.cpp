/*
 * Implements the growable byte stream. Its bytes live in a heap block, in an inline buffer a
 * derived class supplies, or nowhere at capacity 0, and only SetCapacity moves them between these.
 * Write and SetSize grow the capacity through SetCapacity, then zero-fill any gap between the old
 * end and the new bytes. The readers only check bounds and advance the position. String fields go
 * through the peer helpers of base/WireText.h.
 */
#include "base/MemoryStream.h"

#include "base/WireText.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace qb {

TMemoryStream::TMemoryStream(std::size_t allocationStep, const char* errorText) noexcept
    : FStep(allocationStep == 0 ? 1 : allocationStep), FErrorText(errorText) {}

TMemoryStream::TMemoryStream(std::size_t allocationStep, const char* errorText, std::uint8_t* inlineBuffer,
                             std::size_t inlineSize) noexcept
    : FInline(inlineBuffer), FInlineSize(inlineBuffer ? inlineSize : 0), FStep(allocationStep == 0 ? 1 : allocationStep),
      FErrorText(errorText) {}

void TMemoryStream::SetCapacity(std::size_t requested) {
    if (requested == 0) {
        FHeap.reset();
        FData = nullptr;
        FCapacity = 0;
        return;
    }
    // Rounded up to the step, unless the request is exactly the current size (a trim).
    std::size_t rounded = requested;
    if (requested != FSize) {
        if (requested > std::numeric_limits<std::size_t>::max() - FStep) throw EStreamError(FErrorText);
        // With step 1024, a request of 1500 rounds to (1500 + 1023) / 1024 * 1024 = 2048.
        rounded = (requested + FStep - 1) / FStep * FStep;
    }
    if (rounded == FCapacity) return;
    std::size_t keep = std::min(FSize, rounded);
    if (rounded <= FInlineSize) {
        // The copy must come before FHeap.reset(), because FData may still point into the heap
        // block being freed.
        if (FData != FInline && keep > 0) std::memcpy(FInline, FData, keep);
        FHeap.reset();
        FData = FInline;
    } else {
        std::unique_ptr<std::uint8_t[]> grown(new (std::nothrow) std::uint8_t[rounded]);
        // On failure FHeap and FData are untouched, so the stream keeps its old contents and
        // capacity.
        if (!grown) throw EStreamError(FErrorText);
        if (keep > 0) std::memcpy(grown.get(), FData, keep);
        FHeap = std::move(grown);
        FData = FHeap.get();
    }
    FCapacity = rounded;
}

std::size_t TMemoryStream::Read(void* buffer, std::size_t count) noexcept {
    if (FPosition >= FSize || count == 0) return 0;
    std::size_t n = std::min(count, FSize - FPosition);
    std::memcpy(buffer, FData + FPosition, n);
    FPosition += n;
    return n;
}

std::size_t TMemoryStream::Write(const void* buffer, std::size_t count) {
    // A write whose end would overflow size_t writes nothing and returns 0.
    if (count == 0 || FPosition > std::numeric_limits<std::size_t>::max() - count) return 0;
    std::size_t end = FPosition + count;
    if (end > FSize) {
        if (end > FCapacity) SetCapacity(end);
        // A position beyond the old end leaves a gap; it reads as zeros.
        if (FPosition > FSize) std::memset(FData + FSize, 0, FPosition - FSize);
        FSize = end;
    }
    std::memcpy(FData + FPosition, buffer, count);
    FPosition = end;
    return count;
}

std::size_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) noexcept {
    std::int64_t base = 0;
    switch (origin) {
    case TSeekOrigin::Begin: base = 0; break;
    case TSeekOrigin::Current: base = static_cast<std::int64_t>(FPosition); break;
    case TSeekOrigin::End: base = static_cast<std::int64_t>(FSize); break;
    }
    std::int64_t target = base + offset;
    // There is no upper bound, so a later Write can open a gap. From position 5, Seek(-8, Current)
    // gives -3, which is refused, and 5 is returned.
    if (target >= 0) FPosition = static_cast<std::size_t>(target);
    return FPosition;
}

void TMemoryStream::SetSize(std::size_t size) {
    std::size_t old = FSize;
    // Capacity only grows here, so shrinking the size keeps the allocation.
    if (size > FCapacity) SetCapacity(size);
    if (size > old) std::memset(FData + old, 0, size - old);
    FSize = size;
    if (FPosition > size) FPosition = size;
}

void TMemoryStream::LoadFromStream(const TMemoryStream& source) {
    // Copying a stream onto itself would resize and copy within the same buffer, so it only
    // rewinds.
    if (&source == this) {
        FPosition = 0;
        return;
    }
    SetSize(source.Size());
    if (FSize > 0) std::memcpy(FData, source.FData, FSize);
    FPosition = 0;
}

void TMemoryStream::Clear() noexcept {
    FHeap.reset();
    FData = nullptr;
    FSize = FPosition = FCapacity = 0;
}

bool TMemoryStream::ReadBool(bool& out) noexcept {
    std::uint8_t v;
    if (!ReadValue(v)) return false;
    // Any nonzero byte reads as true.
    out = v != 0;
    return true;
}

bool TMemoryStream::ReadStrN(std::size_t capacity, std::string& out) {
    if (!FitsIn(FSize, FPosition, StrFieldSize(capacity))) return false;
    out = qb::ReadStrN(Bytes(), FPosition, capacity);
    // The position moves past the whole field, not just the text in it.
    FPosition += StrFieldSize(capacity);
    return true;
}

void TMemoryStream::WriteStrN(std::size_t capacity, std::string_view text) {
    std::uint8_t field[256] = {};
    // Capacities above 255 are clamped so the field fits the local buffer, which then writes 256
    // zero-padded bytes.
    std::size_t cap = std::min<std::size_t>(capacity, 255);
    qb::WriteStrN(MutableByteSpan(field, cap + 1), 0, cap, text);
    Write(field, cap + 1);
}

void TMemoryStream::WriteCString(std::string_view text) {
    // Encoded piece by piece straight into the stream: packets take no buffer of their own for it.
    class TStreamSink final : public IByteSink {
    public:
        explicit TStreamSink(TMemoryStream& stream) noexcept : FStream(stream) {}
        void Put(ByteSpan bytes) override { FStream.Write(bytes.data(), bytes.size()); }

    private:
        TMemoryStream& FStream;
    } sink(*this);
    // Text after an embedded zero is dropped, so the only zero written is the terminator.
    if (auto z = text.find('\0'); z != std::string_view::npos) text = text.substr(0, z);
    PeerCodec().EncodeTo(text, text.size(), sink);
    std::uint8_t zero = 0;
    Write(&zero, 1);
}

} // namespace qb
