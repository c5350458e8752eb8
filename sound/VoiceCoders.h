#pragma once

// One encoder and one decoder per codec family behind one interface, so the voice path looks a codec up in
// the codec table and never asks which family it belongs to. Samples are floats in 16-bit units at 8000 per
// second; payloads are the bytes after a voice packet's header.
//
// Threading: a coder is used by one thread at a time (the voice engine's lock). The HawkVoice and Speex
// libraries must be loaded while coders of their family live.

#include "base/Bytes.h"
#include "sound/Codecs.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace qb {

class TAcmDriver;

class IVoiceEncoder {
public:
    virtual ~IVoiceEncoder() = default;
    // Encodes `samples` into one payload in `out`; the byte count (0 when nothing came out). Raises the
    // coder's exception on failure.
    virtual int Encode(std::span<const float> samples, MutableByteSpan out) = 0;
};

class IVoiceDecoder {
public:
    virtual ~IVoiceDecoder() = default;
    // Decodes one payload into the front of `out`; `decoded` answers the samples written (at most
    // out.size()), also when it raises. A Speex payload with more frames than fit raises ESpeexError after
    // decoding those that fit; other failures raise the coder's exception.
    virtual void Decode(ByteSpan payload, std::span<float> out, int& decoded) = 0;
};

// The encoders of one stream (what is sent, or the loopback test), one per family, switched together.
class TVoiceEncoders {
public:
    // Without a CELP driver the ACM family has no encoder and its codec cannot be chosen.
    explicit TVoiceEncoders(TAcmDriver* celpDriver);
    ~TVoiceEncoders();
    TVoiceEncoders(const TVoiceEncoders&) = delete;
    TVoiceEncoders& operator=(const TVoiceEncoders&) = delete;

    // Points the family's encoder at `codecId`; false when it cannot encode it (see sndi_SetCodec).
    bool SetCodec(int codecId);
    // The encoder of `codecId`'s family; nullptr for an invalid id or a family without one.
    IVoiceEncoder* For(int codecId) noexcept;

private:
    class THawkVoice;
    class TCelp;
    class TSpeex;
    std::unique_ptr<THawkVoice> FHawkVoice;
    std::unique_ptr<TCelp> FCelp;
    std::unique_ptr<TSpeex> FSpeex;
    std::array<IVoiceEncoder*, 3> FByFamily{}; // indexed by TCodecFamily
};

// The decoders of one stream, one per family. Without a CELP driver the ACM family has none.
class TVoiceDecoders {
public:
    explicit TVoiceDecoders(TAcmDriver* celpDriver);
    ~TVoiceDecoders();
    TVoiceDecoders(const TVoiceDecoders&) = delete;
    TVoiceDecoders& operator=(const TVoiceDecoders&) = delete;

    // The decoder of `codecId`'s family; nullptr for an invalid id or a family without one.
    IVoiceDecoder* For(int codecId) const noexcept;
    IVoiceDecoder* ForFamily(TCodecFamily family) const noexcept;

private:
    std::array<std::unique_ptr<IVoiceDecoder>, 3> FByFamily; // indexed by TCodecFamily
};

} // namespace qb
