#pragma once

// Speex narrow band through libspeex, bound at run time (one binding for the whole process).
//
// Threading: load the library before any coder is used and unload it after the last one is done; the
// binding itself is guarded, the coder functions read it without a lock. A TSpeexCoder is used by one
// thread at a time (the client holds it under its voice lock).

#include "base/Exception.h"

#include <cstdint>
#include <string>

namespace qb {

// Raised by the coder functions: a bad mode, a packet larger than the output, the library missing.
QB_DECLARE_EXCEPTION(ESpeexError, Exception);

// libspeex's bit-packing record, laid out as its public C header declares it.
struct TSpeexBits {
    char* Chars = nullptr;
    int NbBits = 0;
    int CharPtr = 0;
    int BitPtr = 0;
    int Owner = 0;
    int Overflow = 0;
    int BufSize = 0;
    int Reserved1 = 0;
    void* Reserved2 = nullptr;
};

// One Speex encoder or decoder, owned by whoever holds it. Free it with the matching Done function;
// a coder still initialised when it dies is freed then, as long as the library is still loaded.
struct TSpeexCoder {
    TSpeexBits Bits;
    void* State = nullptr;
    bool IsEncoder = false; // which destroy function State needs

    TSpeexCoder() = default;
    TSpeexCoder(const TSpeexCoder&) = delete;
    TSpeexCoder& operator=(const TSpeexCoder&) = delete;
    ~TSpeexCoder();
};

constexpr const char* SpeexLibraryName = "libspeex.so.1";

// 0 success; -1 already loaded; -2 the library cannot be loaded; -3 an export is missing (the
// library then stays loaded and the coder functions raise ESpeexError until it is unloaded).
int LoadSpeexLibrary();
// The same from another file name (tests use it for the failure paths).
int LoadSpeexLibrary(const char* fileName);
// 0 success; -1 not loaded; -2 the release failed (the handle is forgotten either way).
int UnloadSpeexLibrary();
bool SpeexLibraryBound() noexcept;
std::string SpeexErrorText(int code);

void qbSpeexEncoderInit(TSpeexCoder& coder);
// Mode 0..7 (codec id - 5) picks the target bit rate; anything else raises "Invalid speex mode".
void qbSpeexSetMode(TSpeexCoder& coder, int mode);
// Encodes `sampleCount` floats (whole 160-sample frames; a short last frame is padded with silence) into
// one packet: a frame count byte and the bit stream. `byteCount` carries in the capacity of `output`
// and out the bytes written.
void qbSpeexEncode(TSpeexCoder& coder, int sampleCount, const float* samples, int& byteCount, std::uint8_t* output);
void qbSpeexEncoderDone(TSpeexCoder& coder);

void qbSpeexDecoderInit(TSpeexCoder& coder);
// Decodes one packet. `sampleCount` carries in the capacity of `output` in samples and out the samples
// decoded; a packet with more frames than fit decodes what fits and then raises ESpeexError.
void qbSpeexDecode(TSpeexCoder& coder, const std::uint8_t* packet, int packetLength, float* output, int& sampleCount);
void qbSpeexDecoderDone(TSpeexCoder& coder);

} // namespace qb
