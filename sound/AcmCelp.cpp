/*
 * Adapts a block codec to a stream interface: the driver opens a libopus encoder or decoder by the
 * pair of wave formats, and the stream classes turn PCM into fixed 12-byte blocks or back.
 * TACMConvertor owns one stream and both buffers, which Open sizes and allocates through the
 * stream's Size call. Convert runs the whole source buffer through the stream into the destination
 * buffer and then resets the stream. The compressor and decompressor fix the formats and buffer
 * size for one direction, and retry the open with the alternative tag when the first open throws.
 */
#include "sound/AcmCelp.h"

#include "base/Bytes.h"

#include <algorithm>
#include <array>
#include <opus/opus.h>

namespace qb {
namespace {

// libopus' own request to pin the coding mode (not in its public header). Without it the encoder turns to
// CELT at these byte budgets, which codes speech worse at the same size.
constexpr int OpusSetForceMode = 11002;
constexpr int OpusModeSilkOnly = 1000;

// 12 bytes * 8 bits * (8000 / 160 = 50 blocks per second) = 4800.
constexpr int CelpBitRate = CelpBlockBytes * 8 * (8000 / CelpBlockSamples); // 4800 bit/s
constexpr std::uint32_t HeaderSize = 84;

struct TOpusEncDeleter {
    void operator()(OpusEncoder* e) const noexcept { opus_encoder_destroy(e); }
};
struct TOpusDecDeleter {
    void operator()(OpusDecoder* d) const noexcept { opus_decoder_destroy(d); }
};

// Only mono 8 kHz 16-bit PCM matches; nAvgBytesPerSec and cbSize are not compared.
bool IsVoicePcm(const TWaveFormatEx& f) {
    return f.wFormatTag == WaveFormatPcm && f.nChannels == 1 && f.nSamplesPerSec == 8000 && f.wBitsPerSample == 16 &&
           f.nBlockAlign == 2;
}

// The bit depth is not compared, and only WaveFormatCelp matches, never WaveFormatCelpAlt.
bool IsVoiceCelp(const TWaveFormatEx& f) {
    return f.wFormatTag == WaveFormatCelp && f.nChannels == 1 && f.nSamplesPerSec == 8000 &&
           f.nBlockAlign == CelpBlockBytes;
}

// PCM -> 12-byte blocks. A partial last frame is padded with silence.
class TCelpCompressStream : public TAcmStream {
public:
    explicit TCelpCompressStream(std::unique_ptr<OpusEncoder, TOpusEncDeleter> enc) : FEnc(std::move(enc)) {}

    // Rounds up to whole blocks, because Convert pads a partial last frame. Example: 960 bytes are
    // 480 samples, and (480 + 159) / 160 = 3 blocks, or 36 bytes.
    int Size(int srcBytes, int& dstBytes) override {
        if (srcBytes < 2) return AcmInvalidParam;
        int samples = srcBytes / 2;
        dstBytes = (samples + CelpBlockSamples - 1) / CelpBlockSamples * CelpBlockBytes;
        return AcmOk;
    }

    int Convert(TAcmStreamHeader& h) override {
        if (!h.Prepared) return AcmUnprepared;
        ByteSpan src(h.pbSrc, h.cbSrcLength);
        MutableByteSpan dst(h.pbDst, h.cbDstLength);
        const std::size_t samples = src.size() / 2;
        std::size_t used = 0;
        // Stops at the last block that fits whole in dst, so a short destination yields fewer
        // blocks and never a partial one.
        for (std::size_t first = 0; first < samples; first += CelpBlockSamples) {
            if (used + CelpBlockBytes > dst.size()) break;
            // Zero-initialised, so samples past the end of src stay silence. Example: 400 bytes
            // are 200 samples, so the second frame holds 40 samples and 120 zeros.
            std::array<opus_int16, CelpBlockSamples> pcm{};
            for (std::size_t i = 0; i < pcm.size() && first + i < samples; ++i)
                pcm[i] = LoadLE<std::int16_t>(src, 2 * (first + i));
            std::array<unsigned char, CelpBlockBytes> block{};
            int got = opus_encode(FEnc.get(), pcm.data(), CelpBlockSamples, block.data(), CelpBlockBytes);
            if (got <= 0) return AcmNotPossible;
            // Hard CBR should fill the block; if the encoder still comes out short, pad it so every block is
            // exactly 12 bytes and stays decodable.
            if (got < CelpBlockBytes && opus_packet_pad(block.data(), got, CelpBlockBytes) != OPUS_OK)
                return AcmNotPossible;
            std::copy(block.begin(), block.end(), dst.begin() + static_cast<std::ptrdiff_t>(used));
            used += CelpBlockBytes;
        }
        h.cbDstLengthUsed = static_cast<std::uint32_t>(used);
        return AcmOk;
    }

    // Convert is followed by Reset on every call, so the encoder starts each buffer with fresh
    // state.
    int Reset() override { return opus_encoder_ctl(FEnc.get(), OPUS_RESET_STATE) == OPUS_OK ? AcmOk : AcmNotPossible; }

private:
    std::unique_ptr<OpusEncoder, TOpusEncDeleter> FEnc;
};

// 12-byte blocks -> PCM. A block that does not decode to one 20 ms frame stays silent.
class TCelpDecompressStream : public TAcmStream {
public:
    explicit TCelpDecompressStream(std::unique_ptr<OpusDecoder, TOpusDecDeleter> dec) : FDec(std::move(dec)) {}

    // Rounds down: trailing bytes short of a whole block produce nothing. Example: 36 bytes give 3
    // * 160 * 2 = 960.
    int Size(int srcBytes, int& dstBytes) override {
        if (srcBytes < CelpBlockBytes) return AcmInvalidParam;
        dstBytes = srcBytes / CelpBlockBytes * CelpBlockSamples * 2;
        return AcmOk;
    }

    int Convert(TAcmStreamHeader& h) override {
        if (!h.Prepared) return AcmUnprepared;
        ByteSpan src(h.pbSrc, h.cbSrcLength);
        MutableByteSpan dst(h.pbDst, h.cbDstLength);
        std::size_t used = 0;
        // Only whole 12-byte blocks are read, and decoding stops once the next 320 bytes of PCM
        // would overflow dst.
        for (std::size_t pos = 0; pos + CelpBlockBytes <= src.size(); pos += CelpBlockBytes) {
            if (used + 2 * CelpBlockSamples > dst.size()) break;
            std::array<opus_int16, CelpBlockSamples> pcm{};
            const unsigned char* block = src.data() + pos;
            // A block whose packet does not announce 160 samples is never passed to the decoder,
            // so it leaves pcm at zero and the decoder state untouched.
            if (opus_packet_get_nb_samples(block, CelpBlockBytes, 8000) == CelpBlockSamples)
                if (opus_decode(FDec.get(), block, CelpBlockBytes, pcm.data(), CelpBlockSamples, 0) != CelpBlockSamples)
                    pcm.fill(0);
            for (std::size_t i = 0; i < pcm.size(); ++i)
                StoreLE<std::int16_t>(dst, used + 2 * i, pcm[i]);
            used += 2 * CelpBlockSamples;
        }
        h.cbDstLengthUsed = static_cast<std::uint32_t>(used);
        return AcmOk;
    }

    int Reset() override { return opus_decoder_ctl(FDec.get(), OPUS_RESET_STATE) == OPUS_OK ? AcmOk : AcmNotPossible; }

private:
    std::unique_ptr<OpusDecoder, TOpusDecDeleter> FDec;
};

class TCelpDriver : public TAcmDriver {
public:
    // The direction is picked by which side is PCM and which is CELP; any other pair answers
    // AcmNotPossible without creating anything.
    int Open(const TWaveFormatEx& src, const TWaveFormatEx& dst, std::unique_ptr<TAcmStream>& stream) override {
        int error = 0;
        if (IsVoicePcm(src) && IsVoiceCelp(dst)) {
            std::unique_ptr<OpusEncoder, TOpusEncDeleter> enc(
                opus_encoder_create(8000, 1, OPUS_APPLICATION_VOIP, &error));
            // The error code set by opus_encoder_create decides the result; on failure the pointer
            // holds nothing to destroy.
            if (error != OPUS_OK) return AcmNoMem;
            opus_encoder_ctl(enc.get(), OPUS_SET_BANDWIDTH(OPUS_BANDWIDTH_NARROWBAND));
            opus_encoder_ctl(enc.get(), OPUS_SET_MAX_BANDWIDTH(OPUS_BANDWIDTH_NARROWBAND));
            opus_encoder_ctl(enc.get(), OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
            opus_encoder_ctl(enc.get(), OPUS_SET_VBR(0));
            opus_encoder_ctl(enc.get(), OPUS_SET_BITRATE(CelpBitRate));
            opus_encoder_ctl(enc.get(), OPUS_SET_DTX(0));
            // Passed after the bitrate and CBR settings, so SILK runs at the fixed 4800 bit/s.
            opus_encoder_ctl(enc.get(), OpusSetForceMode, OpusModeSilkOnly);
            stream = std::make_unique<TCelpCompressStream>(std::move(enc));
            return AcmOk;
        }
        if (IsVoiceCelp(src) && IsVoicePcm(dst)) {
            std::unique_ptr<OpusDecoder, TOpusDecDeleter> dec(opus_decoder_create(8000, 1, &error));
            if (error != OPUS_OK) return AcmNoMem;
            stream = std::make_unique<TCelpDecompressStream>(std::move(dec));
            return AcmOk;
        }
        return AcmNotPossible;
    }
};

} // namespace

TWaveFormatEx PcmVoiceFormat() {
    // 8000 samples * 2 bytes = 16000 bytes per second, with 2-byte blocks of 16 bits.
    return {WaveFormatPcm, 1, 8000, 16000, 2, 16, 0};
}
TWaveFormatEx CelpVoiceFormat() {
    // 50 blocks per second * 12 bytes = 600 bytes per second.
    return {WaveFormatCelp, 1, 8000, 600, CelpBlockBytes, 16, 0};
}

TAcmDriver& CelpAcmDriver() {
    // Constructed on first use and shared by every convertor that takes the default.
    static TCelpDriver driver;
    return driver;
}

// Known codes get a fixed text after the operation name; any other nonzero code is reported with
// its number, so every nonzero result throws.
void AcmCheck(int result, std::string_view operation) {
    if (result == AcmOk) return;
    const char* text = nullptr;
    switch (result) {
    case AcmInvalidHandle:
        text = " The specified handle is invalid.";
        break;
    case AcmNoDriver:
        text = " A suitable driver is not available to provide valid format selections.";
        break;
    case AcmNoMem:
        text = " The system is unable to allocate resources.";
        break;
    case AcmInvalidFlag:
        text = " At least one flag is invalid.";
        break;
    case AcmInvalidParam:
        text = " At least one parameter is invalid.";
        break;
    case AcmNotPossible:
        text = " The requested operation cannot be performed.";
        break;
    case AcmBusy:
        text = " The conversion stream is already in use.";
        break;
    case AcmUnprepared:
        text = " Cannot perform this action on a header that has not been prepared.";
        break;
    default:
        break;
    }
    if (text != nullptr) throw EACMConvertor(std::string(operation) + text);
    throw EACMConvertor(std::string(operation) + " raised an unknown error (code #" + std::to_string(result) + ")");
}

TACMConvertor::TACMConvertor(TAcmDriver& driver)
    : SrcFormat(PcmVoiceFormat()), DstFormat(CelpVoiceFormat()), FDriver(driver) {}

// SetActive(false) only closes when the convertor is active.
TACMConvertor::~TACMConvertor() {
    try {
        SetActive(false);
    } catch (const Exception&) {
        // Closing cannot be reported from a destructor; the stream is released with the object anyway.
    }
}

void TACMConvertor::SetActive(bool value) {
    // Setting the current state again does nothing, so Open never runs twice on an open convertor.
    if (value == FActive) return;
    if (value)
        Open();
    else
        Close();
}

void TACMConvertor::SetBufferSize(int bytes) {
    // The buffers are sized in Open, so a new size takes effect only at the next activation.
    if (FActive) throw EACMConvertor("You cannot change the buffer size while active.");
    FSrcSize = bytes;
}

void TACMConvertor::Open() {
    std::unique_ptr<TAcmStream> stream;
    // If a check here throws, the stream and vectors still live only in locals and are released,
    // and the convertor stays inactive.
    AcmCheck(FDriver.Open(SrcFormat, DstFormat, stream), "acmStreamOpen:");
    int dstSize = 0;
    AcmCheck(stream->Size(FSrcSize, dstSize), "acmStreamSize:");
    std::vector<std::uint8_t> src(static_cast<std::size_t>(FSrcSize));
    std::vector<std::uint8_t> dst(static_cast<std::size_t>(dstSize));
    TAcmStreamHeader header;
    header.cbStruct = HeaderSize;
    header.pbSrc = src.data();
    header.cbSrcLength = static_cast<std::uint32_t>(src.size());
    header.pbDst = dst.data();
    header.cbDstLength = static_cast<std::uint32_t>(dst.size());
    header.Prepared = true;
    // Nothing above is kept unless every step succeeded.
    FStream = std::move(stream);
    FSrcBuffer = std::move(src);
    FDstBuffer = std::move(dst);
    FDstSize = dstSize;
    FHeader = header;
    FActive = true;
}

void TACMConvertor::Close() {
    FHeader.Prepared = false;
    FStream.reset();
    FSrcBuffer.clear();
    FSrcBuffer.shrink_to_fit();
    FDstBuffer.clear();
    FDstBuffer.shrink_to_fit();
    FHeader = TAcmStreamHeader{};
    FActive = false;
}

int TACMConvertor::Convert() {
    // The destination is zeroed first, so bytes past cbDstLengthUsed read as zero after a short
    // conversion.
    std::fill(FDstBuffer.begin(), FDstBuffer.end(), std::uint8_t{0});
    // Calling Convert on an inactive convertor throws here, as an invalid handle.
    if (!FStream) AcmCheck(AcmInvalidHandle, "acmStreamConvert:");
    FHeader.cbDstLengthUsed = 0;
    AcmCheck(FStream->Convert(FHeader), "acmStreamConvert:");
    // Resetting after each buffer makes every call independent of the earlier ones.
    AcmCheck(FStream->Reset(), "acmStreamReset");
    return static_cast<int>(FHeader.cbDstLengthUsed);
}

std::uint32_t TAudioACMConvertor::PcmSampleRate() {
    // The PCM side is the destination for a decompressor and the source for a compressor.
    return IsDecompressor ? Convertor->DstFormat.nSamplesPerSec : Convertor->SrcFormat.nSamplesPerSec;
}

std::uint16_t TAudioACMConvertor::PcmBitsPerSample() {
    return IsDecompressor ? Convertor->DstFormat.wBitsPerSample : Convertor->SrcFormat.wBitsPerSample;
}

void TAudioACMConvertor::OpenWithFallback(TWaveFormatEx& celpSide) {
    // If the retry throws as well, that exception propagates and the format keeps the alternative
    // tag. The built-in driver matches only tag 112, so with it the retry answers AcmNotPossible.
    try {
        Convertor->SetActive(true);
    } catch (const Exception&) {
        celpSide.wFormatTag = WaveFormatCelpAlt;
        Convertor->SetActive(true);
    }
}

TACMCelpCompressor::TACMCelpCompressor(TAcmDriver& driver) : TAudioACMConvertor(driver) {
    SetFormats();
}

void TACMCelpCompressor::Open() {
    OpenWithFallback(Convertor->DstFormat);
}

void TACMCelpCompressor::SetFormats() {
    IsDecompressor = false;
    // 960 bytes are 480 samples, which compress to 36 bytes, the decompressor's source size.
    Convertor->SetBufferSize(960);
    Convertor->SrcFormat = PcmVoiceFormat();
    Convertor->DstFormat = CelpVoiceFormat();
}

TACMCelpDecompressor::TACMCelpDecompressor(TAcmDriver& driver) : TAudioACMConvertor(driver) {
    SetFormats();
}

void TACMCelpDecompressor::Open() {
    OpenWithFallback(Convertor->SrcFormat);
}

void TACMCelpDecompressor::SetFormats() {
    IsDecompressor = true;
    // 36 bytes are three blocks, which decode back to 960 bytes of PCM.
    Convertor->SetBufferSize(36);
    Convertor->SrcFormat = CelpVoiceFormat();
    Convertor->DstFormat = PcmVoiceFormat();
}

} // namespace qb
