/*
 * Puts the HawkVoice, ACM CELP and Speex coders behind IVoiceEncoder and IVoiceDecoder, one
 * instance per codec family, and maps a codec id to its family's instance through FindCodec and
 * arrays indexed by TCodecFamily. Each wrapper converts between float samples and the 16-bit form
 * its library takes, clamps every reported count to the output span, and reports 0 when nothing
 * came out. TVoiceEncoders owns its encoders and keeps raw pointers in FByFamily, while SetCodec
 * lets sndi_SetCodec configure the HawkVoice and Speex encoders. Without a CELP driver the ACM
 * slot stays null in both collections.
 */
#include "sound/VoiceCoders.h"

#include "sound/AcmCelp.h"
#include "sound/Hvdi.h"
#include "sound/SoundFormat.h"
#include "sound/SpeexCodec.h"

#include <algorithm>
#include <vector>

namespace qb {

namespace {

constexpr std::size_t ScratchSamples = 8192; // the longest block the voice path ever codes at once

// Casts the enum to an index into the three-slot FByFamily arrays.
std::size_t FamilyIndex(TCodecFamily family) noexcept {
    return static_cast<std::size_t>(family);
}

// A CELP convertor takes whole blocks: the payload goes in from the start and the rest is silence.
void FillCelpInput(std::span<std::uint8_t> in, ByteSpan payload) {
    // A longer payload is cut to the block; a 10-byte payload in a 24-byte block leaves 14 zero
    // bytes.
    const auto taken = std::min(in.size(), payload.size());
    std::copy_n(payload.begin(), taken, in.begin());
    std::fill(in.begin() + static_cast<std::ptrdiff_t>(taken), in.end(), std::uint8_t{0});
}

class THawkVoiceDecoder final : public IVoiceDecoder {
public:
    // Creates the library state once and reuses a ScratchSamples-long 16-bit buffer, so Decode
    // does not allocate.
    THawkVoiceDecoder() : FState(hvdiNewDecState()), F16(ScratchSamples, 0) {}
    ~THawkVoiceDecoder() override { hvdiDeleteDecState(FState); }
    THawkVoiceDecoder(const THawkVoiceDecoder&) = delete;
    THawkVoiceDecoder& operator=(const THawkVoiceDecoder&) = delete;

    void Decode(ByteSpan payload, std::span<float> out, int& decoded) override {
        decoded = 0;
        // room is the smaller of out and the scratch buffer, so the library is never offered more
        // space than either holds.
        const int room = static_cast<int>(std::min(out.size(), F16.size()));
        const int samples =
            hvdiPacketDecode(payload.data(), static_cast<int>(payload.size()), F16.data(), room, nullptr, FState);
        // A zero or negative result counts as nothing decoded.
        if (samples <= 0) return;
        // Bounded to room again in case the library reports more samples than it was offered.
        const auto n = static_cast<std::size_t>(std::min(samples, room));
        SamplesToFloats(std::span<const std::int16_t>(F16.data(), n), out.first(n));
        decoded = static_cast<int>(n);
    }

private:
    THvdiDecState* FState;
    std::vector<std::int16_t> F16;
};

class TCelpDecoder final : public IVoiceDecoder {
public:
    // Opens the convertor once; each Decode then reuses its fixed input and output buffers.
    explicit TCelpDecoder(TAcmDriver& driver) : FConvertor(driver) { FConvertor.Open(); }

    void Decode(ByteSpan payload, std::span<float> out, int& decoded) override {
        decoded = 0;
        FillCelpInput(FConvertor.InBuffer(), payload);
        const int produced = FConvertor.Convert();
        ByteSpan pcm = FConvertor.OutBuffer();
        // produced counts bytes, two per little-endian sample; 320 bytes produced into a 100-float
        // out gives 100 samples.
        const int samples = std::min({produced / 2, static_cast<int>(pcm.size() / 2), static_cast<int>(out.size())});
        for (int i = 0; i < samples; ++i)
            out[static_cast<std::size_t>(i)] =
                static_cast<float>(LoadLE<std::int16_t>(pcm, static_cast<std::size_t>(i) * 2));
        // A negative produced makes samples negative, which the loop skips and this turns into 0.
        decoded = std::max(samples, 0);
    }

private:
    TACMCelpDecompressor FConvertor;
};

class TSpeexDecoder final : public IVoiceDecoder {
public:
    TSpeexDecoder() { qbSpeexDecoderInit(FCoder); }

    void Decode(ByteSpan payload, std::span<float> out, int& decoded) override {
        // qbSpeexDecode counts what it decoded also when it raises.
        decoded = static_cast<int>(out.size());
        qbSpeexDecode(FCoder, payload.data(), static_cast<int>(payload.size()), out.data(), decoded);
        // Clamped so decoded stays within 0..out.size() as IVoiceDecoder requires.
        decoded = std::clamp(decoded, 0, static_cast<int>(out.size()));
    }

private:
    TSpeexCoder FCoder; // freed by its own destructor
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Encoders

class TVoiceEncoders::THawkVoice final : public IVoiceEncoder {
public:
    THawkVoice() : FState(hvdiNewEncState()), F16(ScratchSamples, 0) {}
    ~THawkVoice() override { hvdiDeleteEncState(FState); }
    THawkVoice(const THawkVoice&) = delete;
    THawkVoice& operator=(const THawkVoice&) = delete;

    // Reached through the callback SetCodec hands to sndi_SetCodec.
    void SetLibraryCodec(int libraryCodec) { hvdiEncStateSetCodec(FState, libraryCodec); }

    int Encode(std::span<const float> samples, MutableByteSpan out) override {
        // Input longer than the scratch buffer is cut to ScratchSamples.
        const std::size_t n = std::min(samples.size(), F16.size());
        FloatsToSamples(samples.first(n), std::span<std::int16_t>(F16.data(), n));
        // A negative library result becomes 0 bytes.
        return std::max(0, hvdiPacketEncode(out.data(), static_cast<int>(n), F16.data(), static_cast<int>(out.size()),
                                            nullptr, FState));
    }

private:
    THvdiEncState* FState;
    std::vector<std::int16_t> F16;
};

class TVoiceEncoders::TCelp final : public IVoiceEncoder {
public:
    explicit TCelp(TAcmDriver& driver) : FConvertor(driver) { FConvertor.Open(); }

    int Encode(std::span<const float> samples, MutableByteSpan out) override {
        std::span<std::uint8_t> in = FConvertor.InBuffer();
        // Two bytes per sample; samples beyond the block are dropped, and shorter input only
        // overwrites the front of the block.
        const std::size_t n = std::min(samples.size(), in.size() / 2);
        for (std::size_t i = 0; i < n; ++i)
            StoreLE<std::int16_t>(in, i * 2, FloatToSample(samples[i]));
        const int produced = FConvertor.Convert();
        // Bounded by out and the convertor's output buffer, so the copy stays inside both.
        const int bytes =
            std::clamp(produced, 0, static_cast<int>(std::min(out.size(), FConvertor.OutBuffer().size())));
        std::copy_n(FConvertor.OutBuffer().begin(), bytes, out.begin());
        return bytes;
    }

private:
    TACMCelpCompressor FConvertor;
};

class TVoiceEncoders::TSpeex final : public IVoiceEncoder {
public:
    TSpeex() { qbSpeexEncoderInit(FCoder); }

    TSpeexCoder& Coder() noexcept { return FCoder; }

    int Encode(std::span<const float> samples, MutableByteSpan out) override {
        // Carries out's capacity in and the bytes written out, then clamped for the interface.
        int bytes = static_cast<int>(out.size());
        qbSpeexEncode(FCoder, static_cast<int>(samples.size()), samples.data(), bytes, out.data());
        return std::clamp(bytes, 0, static_cast<int>(out.size()));
    }

private:
    TSpeexCoder FCoder; // freed by its own destructor
};

TVoiceEncoders::TVoiceEncoders(TAcmDriver* celpDriver)
    : FHawkVoice(std::make_unique<THawkVoice>()), FSpeex(std::make_unique<TSpeex>()) {
    if (celpDriver != nullptr) FCelp = std::make_unique<TCelp>(*celpDriver);
    FByFamily[FamilyIndex(TCodecFamily::HawkVoice)] = FHawkVoice.get();
    FByFamily[FamilyIndex(TCodecFamily::Acm)] = FCelp.get();
    FByFamily[FamilyIndex(TCodecFamily::Speex)] = FSpeex.get();
}

TVoiceEncoders::~TVoiceEncoders() = default;

bool TVoiceEncoders::SetCodec(int codecId) {
    // Hands sndi_SetCodec a callback that forwards a library codec to the HawkVoice encoder, the
    // Speex encoder's coder, and whether a CELP encoder exists.
    TCodecEncoders encoders{[this](int libraryCodec) { FHawkVoice->SetLibraryCodec(libraryCodec); }, &FSpeex->Coder(),
                            FCelp != nullptr};
    return sndi_SetCodec(codecId, encoders);
}

IVoiceEncoder* TVoiceEncoders::For(int codecId) noexcept {
    const TCodecInfo* info = FindCodec(codecId);
    // Unknown ids give nullptr, and so does an ACM id when no CELP driver was given.
    return info == nullptr ? nullptr : FByFamily[FamilyIndex(info->Family)];
}

// ---------------------------------------------------------------------------------------------
// Decoders

TVoiceDecoders::TVoiceDecoders(TAcmDriver* celpDriver) {
    FByFamily[FamilyIndex(TCodecFamily::HawkVoice)] = std::make_unique<THawkVoiceDecoder>();
    // The array owns the decoders directly; building the Speex one raises while libspeex is not
    // bound.
    FByFamily[FamilyIndex(TCodecFamily::Speex)] = std::make_unique<TSpeexDecoder>();
    if (celpDriver != nullptr) FByFamily[FamilyIndex(TCodecFamily::Acm)] = std::make_unique<TCelpDecoder>(*celpDriver);
}

TVoiceDecoders::~TVoiceDecoders() = default;

IVoiceDecoder* TVoiceDecoders::For(int codecId) const noexcept {
    const TCodecInfo* info = FindCodec(codecId);
    return info == nullptr ? nullptr : ForFamily(info->Family);
}

IVoiceDecoder* TVoiceDecoders::ForFamily(TCodecFamily family) const noexcept {
    return FByFamily[FamilyIndex(family)].get();
}

} // namespace qb
