#pragma once

// Texts that peers exchange and that stored records hold are bytes in one code page: the ANSI code page
// of the Windows systems the servers and the other clients run on, GBK (936) unless the user chooses
// another. Inside the program every text is UTF-8. TTextCodec converts between the two with iconv.
//
// Encoding never splits a character: a cut to a capacity keeps whole characters only. A character the
// code page cannot represent is written as "?"; bytes that are not valid in the code page read as U+FFFD.
// Neither case stops the conversion, so the rest of a field is never lost.
//
// For every code page offered here a text never takes more bytes in the code page than in UTF-8, so a
// UTF-8 text that fits a capacity also fits it once encoded.

#include "base/Bytes.h"
#include "base/Exception.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qb {

struct TCodePageInfo {
    std::uint32_t Number;  // the Windows code-page number; what the settings store
    std::string_view Name; // what options take and lists show ("GBK")
    std::string_view IconvName;
};

constexpr std::uint32_t DefaultCodePage = 936;
constexpr std::uint32_t Utf8CodePage = 65001;

// Every code page the program offers, the default first.
std::span<const TCodePageInfo> CodePages() noexcept;
const TCodePageInfo* FindCodePage(std::uint32_t number) noexcept;
// By number ("936"), by name or as "cp" and the number, letter case ignored ("gbk", "CP936", "utf-8").
const TCodePageInfo* FindCodePage(std::string_view text) noexcept;
// "GBK, Big5, ..." for option help and error texts.
std::string CodePageNames();

// Receives converted bytes piece by piece, so that long texts need no buffer of their own.
class IByteSink {
public:
    virtual void Put(ByteSpan bytes) = 0;

protected:
    ~IByteSink() = default;
};

class TTextCodec {
public:
    explicit TTextCodec(const TCodePageInfo& page) noexcept : FPage(&page) {}
    const TCodePageInfo& Page() const noexcept { return *FPage; }

    struct TEncoded {
        std::size_t Consumed = 0; // UTF-8 bytes taken
        std::size_t Written = 0;  // code-page bytes produced
        std::size_t Replaced = 0; // characters written as "?" because the code page lacks them
    };
    // Encodes the longest run of whole characters of `utf8` whose encoding fits in `limit` bytes.
    TEncoded EncodeTo(std::string_view utf8, std::size_t limit, IByteSink& sink) const;
    // The same into `out` (its size is the limit).
    TEncoded EncodeInto(std::string_view utf8, MutableByteSpan out) const noexcept;
    std::string Encode(std::string_view utf8) const;
    std::size_t EncodedSize(std::string_view utf8) const noexcept;
    // True when every character of `utf8` has its own encoding in the code page.
    bool Represents(std::string_view utf8) const noexcept;
    // Longest prefix of `utf8` whose encoding fits in `maxBytes`; never ends inside a character.
    std::string_view Cut(std::string_view utf8, std::size_t maxBytes) const noexcept;

    std::string Decode(ByteSpan bytes) const;
    std::string Decode(std::string_view bytes) const { return Decode(AsBytes(bytes)); }

private:
    const TCodePageInfo* FPage;
};

// The code page of the peers and the stored records, process-wide as the system code page it stands for.
// Set at start from the options; readable from any thread.
TTextCodec PeerCodec() noexcept;
void SetPeerCodePage(const TCodePageInfo& page) noexcept;

// True when `text` is well-formed UTF-8 (no stray, overlong or surrogate sequences).
bool IsValidUtf8(std::string_view text) noexcept;

// Longest prefix of a UTF-8 text of at most `maxBytes` bytes that does not end inside a UTF-8 sequence:
// for the interfaces that stay UTF-8 (remote control, log, image cache index).
std::string_view CutUtf8(std::string_view text, std::size_t maxBytes) noexcept;

} // namespace qb
