#pragma once

// The two text forms of the wire and of stored records:
//  str[N]  - one length byte (0..N) and N character bytes, N + 1 bytes in all;
//  cstr(M) - the characters and one zero byte, at most M bytes counting the zero.
// Their bytes are in the peers' code page (base/TextCodec.h); the functions here take and give UTF-8 and
// convert at the field. Capacities count code-page bytes, and a cut to one never splits a character.

#include "base/Bytes.h"
#include "base/TextCodec.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qb {

constexpr std::size_t StrNameCapacity = 29;  // str[29]: names, nicknames, passwords, reasons
constexpr std::size_t StrLongCapacity = 255; // str[255]: welcome text

constexpr std::size_t StrFieldSize(std::size_t capacity) noexcept {
    return capacity + 1;
}

// Longest prefix of `text` whose encoding in the peers' code page takes at most `maxBytes` bytes.
std::string_view CutToCapacity(std::string_view text, std::size_t maxBytes) noexcept;
// Bytes `text` takes in the peers' code page.
std::size_t EncodedSize(std::string_view text) noexcept;
// True when a field of `capacity` code-page bytes keeps `text` exactly: it fits, and the code page has
// every character of it. Stored names that must come back unchanged (file names) are checked with it.
bool StoresWhole(std::string_view text, std::size_t capacity) noexcept;

// Reads a str[N] field whose N + 1 bytes start at `offset`. A length byte above N is cut to N; a
// field that does not fit in `bytes` reads as far as the bytes go.
std::string ReadStrN(ByteSpan bytes, std::size_t offset, std::size_t capacity);

// Writes `text` as a str[N] field at `offset`, cut to N, the unused character bytes zeroed.
// Returns false (and writes nothing) when the field does not fit in `bytes`.
bool WriteStrN(MutableByteSpan bytes, std::size_t offset, std::size_t capacity, std::string_view text) noexcept;

// Reads a str[N] field from a reader (consumes N + 1 bytes).
std::string ReadStrN(TByteReader& reader, std::size_t capacity);
bool WriteStrN(TByteWriter& writer, std::size_t capacity, std::string_view text) noexcept;

// Reads a cstr(M): the zero byte must lie within the next min(M, remaining) bytes, else nothing is
// consumed, the reader is marked failed and the result is empty.
std::optional<std::string> ReadCStr(TByteReader& reader, std::size_t maxBytes);

// Reads characters up to a zero byte, `maxBytes - 1` characters, or the end of the data, whichever
// comes first; consumes the zero byte when there is one. Used for trailing optional texts.
std::string ReadCStrToEnd(TByteReader& reader, std::size_t maxBytes);

// Writes `text` cut to maxBytes - 1 bytes (no cut when maxBytes is 0) and one zero byte. A text that
// does not fit in what is left of the writer fails it rather than being cut.
bool WriteCStr(TByteWriter& writer, std::string_view text, std::size_t maxBytes = 0) noexcept;

// Bytes of a C-string field of a fixed array (char[31] and the like): up to the first zero byte.
std::string ReadCharArray(ByteSpan bytes, std::size_t offset, std::size_t arraySize);
// Writes text cut to arraySize - 1 bytes and zero-fills the rest of the array.
bool WriteCharArray(MutableByteSpan bytes, std::size_t offset, std::size_t arraySize, std::string_view text) noexcept;

// A text field's bytes in the peers' code page, for fields of a layout of their own.
std::string DecodeText(ByteSpan bytes);
std::string EncodeText(std::string_view text);

} // namespace qb
