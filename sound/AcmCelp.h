#pragma once

// The conversion-stream adapter of the low-rate CELP codec (codec 4): 480 samples of 16-bit PCM
// (960 bytes) become three 12-byte blocks (36 bytes) and back. Behind the stream sits our own driver:
// SILK narrow band at a hard constant 4800 bit/s, one 12-byte block per 20 ms.
//
// A convertor owns its buffers and stream; it is used by one thread at a time.

#include "base/Exception.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

QB_DECLARE_EXCEPTION(EACMConvertor, Exception);

// Result codes of the stream operations.
constexpr int AcmOk = 0;
constexpr int AcmInvalidHandle = 5;
constexpr int AcmNoDriver = 6;
constexpr int AcmNoMem = 7;
constexpr int AcmInvalidFlag = 10;
constexpr int AcmInvalidParam = 11;
constexpr int AcmNotPossible = 512;
constexpr int AcmBusy = 513;
constexpr int AcmUnprepared = 514;

constexpr std::uint16_t WaveFormatPcm = 1;
constexpr std::uint16_t WaveFormatCelp = 112;
constexpr std::uint16_t WaveFormatCelpAlt = 4353;
constexpr int CelpBlockBytes = 12;
constexpr int CelpBlockSamples = 160;

struct TWaveFormatEx {
    std::uint16_t wFormatTag = 0;
    std::uint16_t nChannels = 0;
    std::uint32_t nSamplesPerSec = 0;
    std::uint32_t nAvgBytesPerSec = 0;
    std::uint16_t nBlockAlign = 0;
    std::uint16_t wBitsPerSample = 0;
    std::uint16_t cbSize = 0;
    bool operator==(const TWaveFormatEx&) const = default;
};

TWaveFormatEx PcmVoiceFormat();
TWaveFormatEx CelpVoiceFormat();

// Raises EACMConvertor unless `result` is 0; the message is the operation name and the code's text.
void AcmCheck(int result, std::string_view operation);

// The stream header: what the program fills in and what the stream reports back.
struct TAcmStreamHeader {
    std::uint32_t cbStruct = 0;
    std::uint8_t* pbSrc = nullptr;
    std::uint32_t cbSrcLength = 0;
    std::uint8_t* pbDst = nullptr;
    std::uint32_t cbDstLength = 0;
    std::uint32_t cbDstLengthUsed = 0;
    bool Prepared = false;
};

// One open conversion stream of a driver. Every operation answers a result code.
class TAcmStream {
public:
    virtual ~TAcmStream() = default;
    // Destination bytes needed for `srcBytes` source bytes.
    virtual int Size(int srcBytes, int& dstBytes) = 0;
    virtual int Convert(TAcmStreamHeader& header) = 0;
    virtual int Reset() = 0;
};

// The drivers known to the process; Open answers a result code and, on 0, the stream.
class TAcmDriver {
public:
    virtual ~TAcmDriver() = default;
    virtual int Open(const TWaveFormatEx& src, const TWaveFormatEx& dst, std::unique_ptr<TAcmStream>& stream) = 0;
};

// The built-in CELP driver (tag 112 only). Process-wide, stateless.
TAcmDriver& CelpAcmDriver();

class TACMConvertor {
public:
    // `driver` must outlive the convertor.
    explicit TACMConvertor(TAcmDriver& driver = CelpAcmDriver());
    ~TACMConvertor();
    TACMConvertor(const TACMConvertor&) = delete;
    TACMConvertor& operator=(const TACMConvertor&) = delete;

    void SetActive(bool value);
    void SetBufferSize(int bytes);
    // Converts the whole source buffer independently of earlier calls; returns destination bytes produced.
    int Convert();

    bool Active() const noexcept { return FActive; }
    int SrcSize() const noexcept { return FSrcSize; }
    int DstSize() const noexcept { return FDstSize; }
    std::span<std::uint8_t> SrcBuffer() noexcept { return FSrcBuffer; }
    std::span<std::uint8_t> DstBuffer() noexcept { return FDstBuffer; }
    const TAcmStreamHeader& Header() const noexcept { return FHeader; }

    TWaveFormatEx SrcFormat;
    TWaveFormatEx DstFormat;

private:
    void Open();
    void Close();

    TAcmDriver& FDriver;
    bool FActive = false;
    std::vector<std::uint8_t> FSrcBuffer;
    std::vector<std::uint8_t> FDstBuffer;
    int FSrcSize = 2048;
    int FDstSize = 0;
    std::unique_ptr<TAcmStream> FStream;
    TAcmStreamHeader FHeader;
};

// A codec-neutral converter between PCM and a compressed format.
class TAudioConvertor {
public:
    virtual ~TAudioConvertor() = default;
    virtual std::span<std::uint8_t> InBuffer() = 0;
    virtual std::span<std::uint8_t> OutBuffer() = 0;
    virtual std::uint32_t PcmSampleRate() = 0;
    virtual std::uint16_t PcmBitsPerSample() = 0;
    virtual int Convert() = 0;
    virtual void Open() = 0;
    virtual void SetFormats() = 0;
};

class TAudioACMConvertor : public TAudioConvertor {
public:
    std::span<std::uint8_t> InBuffer() override { return Convertor->SrcBuffer(); }
    std::span<std::uint8_t> OutBuffer() override { return Convertor->DstBuffer(); }
    std::uint32_t PcmSampleRate() override;
    std::uint16_t PcmBitsPerSample() override;
    int Convert() override { return Convertor->Convert(); }
    void Open() override { Convertor->SetActive(true); }

    bool IsDecompressor = false;
    std::unique_ptr<TACMConvertor> Convertor;

protected:
    explicit TAudioACMConvertor(TAcmDriver& driver) : Convertor(std::make_unique<TACMConvertor>(driver)) {}
    // Opens with the CELP tag and, failing that, once more with the alternative tag.
    void OpenWithFallback(TWaveFormatEx& celpSide);
};

class TACMCelpCompressor : public TAudioACMConvertor {
public:
    explicit TACMCelpCompressor(TAcmDriver& driver = CelpAcmDriver());
    void Open() override;
    void SetFormats() override;
};

class TACMCelpDecompressor : public TAudioACMConvertor {
public:
    explicit TACMCelpDecompressor(TAcmDriver& driver = CelpAcmDriver());
    void Open() override;
    void SetFormats() override;
};

} // namespace qb
