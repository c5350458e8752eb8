#include "base/TextCodec.h"

#include "base/AsciiText.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <iconv.h>

namespace qb {

namespace {

constexpr std::array<TCodePageInfo, 8> Pages{{
    {936, "GBK", "CP936"},
    {950, "Big5", "CP950"},
    {932, "Shift_JIS", "CP932"},
    {949, "UHC", "CP949"},
    {1250, "windows-1250", "CP1250"},
    {1251, "windows-1251", "CP1251"},
    {1252, "windows-1252", "CP1252"},
    {Utf8CodePage, "UTF-8", "UTF-8"},
}};
static_assert(Pages[0].Number == DefaultCodePage);

std::atomic<const TCodePageInfo*> GPeerPage{&Pages[0]};

const iconv_t NoHandle = reinterpret_cast<iconv_t>(-1);
constexpr std::string_view Replacement = "\xEF\xBF\xBD"; // U+FFFD

enum class TDirection { ToPage, FromPage };

class TIconv {
public:
    TIconv() noexcept = default;
    TIconv(const TIconv&) = delete;
    TIconv& operator=(const TIconv&) = delete;
    ~TIconv() {
        if (FHandle != NoHandle) iconv_close(FHandle);
    }
    iconv_t Get(const TCodePageInfo& page, TDirection direction) noexcept {
        if (!FTried) {
            FTried = true;
            const std::string name(page.IconvName);
            FHandle =
                direction == TDirection::ToPage ? iconv_open(name.c_str(), "UTF-8") : iconv_open("UTF-8", name.c_str());
        }
        return FHandle;
    }

private:
    iconv_t FHandle = NoHandle;
    bool FTried = false;
};

// An iconv descriptor carries conversion state, so every thread opens its own, once per code page and
// direction. Without the system's conversion module a code page acts as plain ASCII.
iconv_t Handle(const TCodePageInfo& page, TDirection direction) noexcept {
    thread_local std::array<TIconv, Pages.size()> toPage;
    thread_local std::array<TIconv, Pages.size()> fromPage;
    const auto* found = std::ranges::find(Pages, page.Number, &TCodePageInfo::Number);
    if (found == Pages.end()) return NoHandle;
    const auto index = static_cast<std::size_t>(found - Pages.begin());
    iconv_t handle = (direction == TDirection::ToPage ? toPage : fromPage)[index].Get(*found, direction);
    if (handle != NoHandle) iconv(handle, nullptr, nullptr, nullptr, nullptr);
    return handle;
}

// Length of the UTF-8 sequence at the start of `text`; 1 for a byte that starts no valid sequence, so
// that each such byte is replaced on its own.
std::size_t Utf8SequenceLength(std::string_view text) noexcept {
    const auto lead = static_cast<unsigned char>(text.front());
    std::size_t length = 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    if (length > text.size()) return 1;
    for (std::size_t i = 1; i < length; ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return 1;
    return length;
}

// glibc's UTF-8 to UTF-8 conversion lets through sequences beyond U+10FFFF (leads F5 to FF, and F4 with a
// second byte from 90). Where the code page is UTF-8 they are found here and replaced like any other
// invalid byte.
std::size_t BeyondUnicode(const TCodePageInfo& page, std::string_view text, std::size_t from) noexcept {
    if (page.Number != Utf8CodePage) return text.size();
    for (std::size_t i = from; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0xF5 || (c == 0xF4 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x90))
            return i;
    }
    return text.size();
}

// Stands in for iconv where the system lacks the code page's module: ASCII passes, anything else is refused
// like a byte the code page does not know. Same contract as iconv: pointers and counts advance, errno value out.
int CopyAscii(char*& in, std::size_t& inLeft, char*& out, std::size_t& outLeft) noexcept {
    while (inLeft > 0 && outLeft > 0 && static_cast<unsigned char>(*in) < 0x80) {
        *out++ = *in++;
        --inLeft;
        --outLeft;
    }
    return inLeft == 0 ? 0 : (outLeft == 0 ? E2BIG : EILSEQ);
}

class TCountingSink final : public IByteSink {
public:
    void Put(ByteSpan) override {}
};

class TSpanSink final : public IByteSink {
public:
    explicit TSpanSink(MutableByteSpan out) noexcept : FOut(out) {}
    void Put(ByteSpan bytes) override {
        std::copy(bytes.begin(), bytes.end(), FOut.begin() + static_cast<std::ptrdiff_t>(FUsed));
        FUsed += bytes.size();
    }

private:
    MutableByteSpan FOut;
    std::size_t FUsed = 0;
};

class TStringSink final : public IByteSink {
public:
    explicit TStringSink(std::string& out) noexcept : FOut(out) {}
    void Put(ByteSpan bytes) override { FOut.append(reinterpret_cast<const char*>(bytes.data()), bytes.size()); }

private:
    std::string& FOut;
};

std::string Folded(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '-' || c == '_') continue;
        out += LowerAscii(c);
    }
    return out;
}

} // namespace

std::span<const TCodePageInfo> CodePages() noexcept {
    return Pages;
}

const TCodePageInfo* FindCodePage(std::uint32_t number) noexcept {
    const auto* found = std::ranges::find(Pages, number, &TCodePageInfo::Number);
    return found == Pages.end() ? nullptr : &*found;
}

const TCodePageInfo* FindCodePage(std::string_view text) noexcept {
    try {
        const std::string wanted = Folded(text);
        for (const TCodePageInfo& page : Pages) {
            const std::string number = std::to_string(page.Number);
            if (wanted == Folded(page.Name) || wanted == number || wanted == "cp" + number) return &page;
        }
    } catch (const std::bad_alloc&) {
    }
    return nullptr;
}

std::string CodePageNames() {
    std::string out;
    for (const TCodePageInfo& page : Pages)
        out += (out.empty() ? "" : ", ") + std::string(page.Name);
    return out;
}

TTextCodec::TEncoded TTextCodec::EncodeTo(std::string_view utf8, std::size_t limit, IByteSink& sink) const {
    iconv_t handle = Handle(*FPage, TDirection::ToPage);
    std::array<char, 256> chunk;
    TEncoded done;
    while (done.Consumed < utf8.size() && done.Written < limit) {
        const std::size_t room = std::min(chunk.size(), limit - done.Written);
        const bool roomIsTheLimit = room == limit - done.Written;
        char* in = const_cast<char*>(utf8.data() + done.Consumed); // iconv's signature; it only reads
        const std::size_t end = BeyondUnicode(*FPage, utf8, done.Consumed);
        std::size_t inLeft = end - done.Consumed;
        char* out = chunk.data();
        std::size_t outLeft = room;
        int error = 0;
        if (inLeft == 0) {
            error = EILSEQ;
            inLeft = utf8.size() - done.Consumed;
        } else if (handle == NoHandle) {
            error = CopyAscii(in, inLeft, out, outLeft);
        } else if (iconv(handle, &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1)) {
            error = errno;
        }
        bool stop = false;
        if (error == EILSEQ || error == EINVAL) {
            // A character the code page lacks, or bytes that are no UTF-8: one "?" stands for it.
            if (outLeft > 0) {
                *out++ = '?';
                --outLeft;
                ++done.Replaced;
                const std::size_t skip = error == EINVAL ? inLeft : Utf8SequenceLength(std::string_view(in, inLeft));
                in += skip;
                inLeft -= skip;
            }
        } else if (error == E2BIG) {
            stop = roomIsTheLimit; // the next character does not fit whole
        } else if (error != 0) {
            stop = true;
        }
        const std::size_t produced = room - outLeft;
        if (produced > 0) sink.Put(ByteSpan(reinterpret_cast<const std::uint8_t*>(chunk.data()), produced));
        done.Written += produced;
        done.Consumed = static_cast<std::size_t>(in - utf8.data());
        if (stop) break;
    }
    return done;
}

TTextCodec::TEncoded TTextCodec::EncodeInto(std::string_view utf8, MutableByteSpan out) const noexcept {
    TSpanSink sink(out);
    return EncodeTo(utf8, out.size(), sink);
}

std::string TTextCodec::Encode(std::string_view utf8) const {
    std::string out;
    out.reserve(utf8.size());
    TStringSink sink(out);
    EncodeTo(utf8, utf8.size(), sink);
    return out;
}

std::size_t TTextCodec::EncodedSize(std::string_view utf8) const noexcept {
    TCountingSink sink;
    return EncodeTo(utf8, utf8.size(), sink).Written;
}

bool TTextCodec::Represents(std::string_view utf8) const noexcept {
    TCountingSink sink;
    return EncodeTo(utf8, utf8.size(), sink).Replaced == 0;
}

std::string_view TTextCodec::Cut(std::string_view utf8, std::size_t maxBytes) const noexcept {
    if (utf8.size() <= maxBytes) return utf8;
    TCountingSink sink;
    return utf8.substr(0, EncodeTo(utf8, maxBytes, sink).Consumed);
}

std::string TTextCodec::Decode(ByteSpan bytes) const {
    std::string out;
    if (bytes.empty()) return out;
    // Every offered code page takes at most 3 UTF-8 bytes per byte (U+FFFD included); grown if not.
    out.resize(bytes.size() * 3 + 4);
    iconv_t handle = Handle(*FPage, TDirection::FromPage);
    char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
    std::size_t inLeft = bytes.size();
    std::size_t used = 0;
    const std::string_view text(in, inLeft);
    while (inLeft > 0) {
        char* o = out.data() + used;
        std::size_t oLeft = out.size() - used;
        const auto at = static_cast<std::size_t>(in - text.data());
        // What iconv may see this pass: up to a sequence it would wrongly let through.
        std::size_t partLeft = BeyondUnicode(*FPage, text, at) - at;
        const std::size_t part = partLeft;
        int error = 0;
        if (part == 0) {
            error = EILSEQ;
        } else if (handle == NoHandle) {
            error = CopyAscii(in, partLeft, o, oLeft);
        } else if (iconv(handle, &in, &partLeft, &o, &oLeft) == static_cast<std::size_t>(-1)) {
            error = errno;
        }
        inLeft -= part - partLeft;
        used = static_cast<std::size_t>(o - out.data());
        if (error == EILSEQ || error == EINVAL) {
            if (out.size() - used < Replacement.size()) out.resize(out.size() * 2);
            std::copy(Replacement.begin(), Replacement.end(), out.begin() + static_cast<std::ptrdiff_t>(used));
            used += Replacement.size();
            // A byte the code page does not know stands alone; a sequence cut off at the end is one.
            const std::size_t skip = error == EILSEQ ? 1 : partLeft;
            in += skip;
            inLeft -= skip;
        } else if (error == E2BIG) {
            out.resize(out.size() * 2);
        } else if (error != 0) {
            break;
        }
    }
    out.resize(used);
    return out;
}

TTextCodec PeerCodec() noexcept {
    return TTextCodec(*GPeerPage.load(std::memory_order_acquire));
}

void SetPeerCodePage(const TCodePageInfo& page) noexcept {
    const TCodePageInfo* known = FindCodePage(page.Number);
    GPeerPage.store(known ? known : &Pages[0], std::memory_order_release);
}

bool IsValidUtf8(std::string_view text) noexcept {
    return TTextCodec(*FindCodePage(Utf8CodePage)).Represents(text);
}

std::string_view CutUtf8(std::string_view text, std::size_t maxBytes) noexcept {
    if (text.size() <= maxBytes) return text;
    // Find the lead byte of the character that the first excluded byte belongs to.
    std::size_t lead = maxBytes;
    for (int steps = 0; lead > 0 && steps < 3 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80; ++steps)
        --lead;
    const std::size_t announced = Utf8SequenceLength(text.substr(lead));
    const bool splitsSequence = lead < maxBytes && announced > 1 && lead + announced > maxBytes;
    return text.substr(0, splitsSequence ? lead : maxBytes);
}

} // namespace qb
