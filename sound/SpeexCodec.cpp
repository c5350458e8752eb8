/*
 * Loads libspeex at run time with dlopen, resolves its narrow-band encoder, decoder and
 * bit-packing exports into one process-wide table, and wraps them as init, encode, decode and done
 * calls on a TSpeexCoder. LoadSpeexLibrary fills a local table and publishes it by setting
 * BindingComplete only once every lookup succeeded; UnloadSpeexLibrary clears both. Each coder
 * call first goes through Bound or BoundFor, which raise ESpeexError while the table is incomplete
 * or the coder has no State. A packet is one byte holding the frame count followed by the
 * library's bit stream, and both directions step in 160-sample frames.
 */
#include "sound/SpeexCodec.h"

#include <algorithm>
#include <array>
#include <dlfcn.h>
#include <mutex>

namespace qb {

namespace {

// libspeex's control requests (speex.h).
constexpr int SpeexSetEnh = 0;
constexpr int SpeexSetVbr = 12;
constexpr int SpeexSetBitrate = 18;

// Bit rate sent with SpeexSetBitrate for each mode index; qbSpeexSetMode with mode 3 sends 8000.
constexpr std::array<int, 8> ModeBitRates{2150, 3950, 5950, 8000, 11000, 15000, 18200, 24600};

extern "C" {
using TBitsInit = void (*)(TSpeexBits*);
using TBitsReset = void (*)(TSpeexBits*);
using TBitsDestroy = void (*)(TSpeexBits*);
using TBitsWrite = int (*)(TSpeexBits*, char*, int);
using TBitsReadFrom = void (*)(TSpeexBits*, const char*, int);
using TCoderInit = void* (*)(const void* mode);
using TCoderDestroy = void (*)(void*);
using TEncode = int (*)(void*, float*, TSpeexBits*);
using TDecode = int (*)(void*, TSpeexBits*, float*);
using TCoderCtl = int (*)(void*, int, void*);
using TModeQuery = int (*)(const void*, int, void*);
}

// Function pointers plus the address of the speex_nb_mode export; a default-constructed table is
// all null, which is what UnloadSpeexLibrary restores.
struct TSpeexBinding {
    TBitsInit BitsInit = nullptr;
    TBitsReset BitsReset = nullptr;
    TBitsDestroy BitsDestroy = nullptr;
    TBitsWrite BitsWrite = nullptr;
    TBitsReadFrom BitsReadFrom = nullptr;
    const void* NbMode = nullptr;
    TCoderInit EncoderInit = nullptr;
    TCoderDestroy EncoderDestroy = nullptr;
    TEncode Encode = nullptr;
    TCoderCtl EncoderCtl = nullptr;
    TCoderInit DecoderInit = nullptr;
    TCoderDestroy DecoderDestroy = nullptr;
    TDecode Decode = nullptr;
    TCoderCtl DecoderCtl = nullptr;
    TModeQuery ModeQuery = nullptr;
};

std::mutex BindingLock;
// Non-null once dlopen succeeded, even when binding then failed.
void* LibraryHandle = nullptr;
TSpeexBinding Binding;
// Set only after every lookup succeeded; coder calls read it without taking BindingLock.
bool BindingComplete = false;

// Leaves target untouched when the symbol is missing, so the lookups can be chained with && and
// stop at the first failure.
template <class F> bool BindSymbol(void* handle, const char* name, F& target) {
    void* address = ::dlsym(handle, name);
    if (address == nullptr) return false;
    target = reinterpret_cast<F>(address);
    return true;
}

const TSpeexBinding& Bound() {
    // No handle maps to the -2 message and a handle without a complete binding to the -3 message.
    if (!BindingComplete) throw ESpeexError(SpeexErrorText(LibraryHandle == nullptr ? -2 : -3));
    return Binding;
}

// The library dereferences the state unchecked.
const TSpeexBinding& BoundFor(const TSpeexCoder& coder) {
    const TSpeexBinding& lib = Bound();
    if (coder.State == nullptr) throw ESpeexError("Speex coder used before its init");
    return lib;
}

// Whole frames only; the encoder also filters its input in place, so it always gets a private copy.
int EncodeFrames(const TSpeexBinding& lib, TSpeexCoder& coder, int sampleCount, const float* samples) {
    std::array<float, 160> frame{};
    int frames = 0;
    // Each pass consumes up to 160 samples; 400 samples give frames of 160, 160 and 80 plus 80
    // zeros, so 3 frames, while a zero or negative count encodes nothing and returns 0.
    for (int remaining = sampleCount; remaining > 0; remaining -= 160, samples += 160) {
        int take = std::min(remaining, 160);
        std::copy_n(samples, take, frame.begin());
        std::fill(frame.begin() + take, frame.end(), 0.0f);
        // Each frame's bits are appended to coder.Bits, which qbSpeexEncode resets before this
        // loop.
        lib.Encode(coder.State, frame.data(), &coder.Bits);
        ++frames;
    }
    return frames;
}

} // namespace

TSpeexCoder::~TSpeexCoder() {
    // Frees only while the binding is complete, because the Done functions go through Bound and
    // would raise from a destructor; IsEncoder picks the destroy function matching State.
    if (State == nullptr || !BindingComplete) return;
    if (IsEncoder)
        qbSpeexEncoderDone(*this);
    else
        qbSpeexDecoderDone(*this);
}

int LoadSpeexLibrary() {
    return LoadSpeexLibrary(SpeexLibraryName);
}

int LoadSpeexLibrary(const char* fileName) {
    // The lock covers the whole load, so other callers see either no binding or a complete one.
    std::lock_guard lock(BindingLock);
    // A second load, even after a -3 result, returns -1 until UnloadSpeexLibrary clears the
    // handle.
    if (LibraryHandle != nullptr) return -1;
    LibraryHandle = ::dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
    if (LibraryHandle == nullptr) return -2;
    // Binds into a local table so a failed lookup never leaves Binding half filled.
    TSpeexBinding b;
    void* mode = nullptr;
    bool ok = BindSymbol(LibraryHandle, "speex_bits_init", b.BitsInit) &&
              BindSymbol(LibraryHandle, "speex_bits_reset", b.BitsReset) &&
              BindSymbol(LibraryHandle, "speex_bits_destroy", b.BitsDestroy) &&
              BindSymbol(LibraryHandle, "speex_bits_write", b.BitsWrite) &&
              BindSymbol(LibraryHandle, "speex_bits_read_from", b.BitsReadFrom) &&
              (mode = ::dlsym(LibraryHandle, "speex_nb_mode")) != nullptr &&
              BindSymbol(LibraryHandle, "speex_encoder_init", b.EncoderInit) &&
              BindSymbol(LibraryHandle, "speex_encoder_destroy", b.EncoderDestroy) &&
              BindSymbol(LibraryHandle, "speex_encode", b.Encode) &&
              BindSymbol(LibraryHandle, "speex_encoder_ctl", b.EncoderCtl) &&
              BindSymbol(LibraryHandle, "speex_decoder_init", b.DecoderInit) &&
              BindSymbol(LibraryHandle, "speex_decoder_destroy", b.DecoderDestroy) &&
              BindSymbol(LibraryHandle, "speex_decode", b.Decode) &&
              BindSymbol(LibraryHandle, "speex_decoder_ctl", b.DecoderCtl) &&
              BindSymbol(LibraryHandle, "speex_mode_query", b.ModeQuery);
    // On -3 the handle stays open and BindingComplete stays false, so coder calls raise with the
    // -3 message.
    if (!ok) return -3;
    b.NbMode = mode;
    Binding = b;
    BindingComplete = true;
    return 0;
}

int UnloadSpeexLibrary() {
    std::lock_guard lock(BindingLock);
    if (LibraryHandle == nullptr) return -1;
    // Handle and table are cleared even when dlclose fails, so a later load can start over; only
    // the return value reports the failure.
    int released = ::dlclose(LibraryHandle);
    LibraryHandle = nullptr;
    Binding = {};
    BindingComplete = false;
    return released == 0 ? 0 : -2;
}

bool SpeexLibraryBound() noexcept {
    std::lock_guard lock(BindingLock);
    return BindingComplete;
}

// Turns the load and unload return codes into messages; Bound uses -2 and -3 too, and any other
// code gets the default text.
std::string SpeexErrorText(int code) {
    switch (code) {
    case -3:
        return "Error during binding functions in libspeex";
    case -2:
        return std::string("读取 libspeex (") + SpeexLibraryName + ") 错误可能没有安装?";
    case -1:
        return "libspeex已设定初始值";
    default:
        return "未知的 libspeex 错误";
    }
}

void qbSpeexEncoderInit(TSpeexCoder& coder) {
    const TSpeexBinding& lib = Bound();
    lib.BitsInit(&coder.Bits);
    coder.State = lib.EncoderInit(lib.NbMode);
    coder.IsEncoder = true;
    // Passing 0 switches variable bit rate off, so qbSpeexSetMode's bit rate is a constant rate.
    int vbr = 0;
    lib.EncoderCtl(coder.State, SpeexSetVbr, &vbr);
}

void qbSpeexSetMode(TSpeexCoder& coder, int mode) {
    // Checked before the binding, so a bad mode raises even without a library; only 0 to 7 index
    // ModeBitRates.
    if (mode < 0 || mode >= static_cast<int>(ModeBitRates.size())) throw ESpeexError("Invalid speex mode");
    const TSpeexBinding& lib = BoundFor(coder);
    int bitRate = ModeBitRates[static_cast<std::size_t>(mode)];
    lib.EncoderCtl(coder.State, SpeexSetBitrate, &bitRate);
}

void qbSpeexEncode(TSpeexCoder& coder, int sampleCount, const float* samples, int& byteCount, std::uint8_t* output) {
    const TSpeexBinding& lib = BoundFor(coder);
    // byteCount is read as the capacity and then zeroed, so every early return reports no output.
    int capacity = byteCount;
    byteCount = 0;
    lib.BitsReset(&coder.Bits);
    int frames = EncodeFrames(lib, coder, sampleCount, samples);
    if (capacity < 1) return; // not even room for the frame count
    // The first byte holds the frame count, which qbSpeexDecode reads back from packet[0].
    output[0] = static_cast<std::uint8_t>(frames);
    // The bit stream follows, limited to capacity - 1 bytes; with capacity 60 and a 38-byte
    // stream, byteCount becomes 39.
    int written = lib.BitsWrite(&coder.Bits, reinterpret_cast<char*>(output + 1), capacity - 1);
    byteCount = written + 1;
}

void qbSpeexEncoderDone(TSpeexCoder& coder) {
    // A coder without State returns at once, so a second call or the destructor after an explicit
    // call does nothing.
    if (coder.State == nullptr) return;
    const TSpeexBinding& lib = Bound();
    lib.BitsDestroy(&coder.Bits);
    lib.EncoderDestroy(coder.State);
    coder.State = nullptr;
}

void qbSpeexDecoderInit(TSpeexCoder& coder) {
    const TSpeexBinding& lib = Bound();
    lib.BitsInit(&coder.Bits);
    coder.State = lib.DecoderInit(lib.NbMode);
    coder.IsEncoder = false;
    // Passing 1 turns the decoder's enhancer on.
    int enhancer = 1;
    lib.DecoderCtl(coder.State, SpeexSetEnh, &enhancer);
}

void qbSpeexDecode(TSpeexCoder& coder, const std::uint8_t* packet, int packetLength, float* output, int& sampleCount) {
    const TSpeexBinding& lib = BoundFor(coder);
    int capacity = sampleCount;
    sampleCount = 0;
    if (packetLength < 1) return; // no frame count to read
    // Frame count comes from the packet's first byte, so 0 to 255 frames.
    int frames = packet[0];
    lib.BitsReadFrom(&coder.Bits, reinterpret_cast<const char*>(packet + 1), packetLength - 1);
    // Each frame needs 160 samples of room; capacity 400 with 3 frames decodes two (sampleCount
    // 320), then raises on the third, reporting capacity 80 and 0 frames left.
    for (int frame = 0; frame < frames; ++frame) {
        if (capacity < 160)
            throw ESpeexError("qbSpeexDecode: Buffer to small max: " + std::to_string(capacity) +
                              "  fra: " + std::to_string(frames - frame - 1));
        // A frame the library refuses (stream end, corrupt bits) leaves the output alone: make it silence.
        if (lib.Decode(coder.State, &coder.Bits, output) != 0) std::fill_n(output, 160, 0.0f);
        sampleCount += 160;
        capacity -= 160;
        output += 160;
    }
}

void qbSpeexDecoderDone(TSpeexCoder& coder) {
    if (coder.State == nullptr) return;
    const TSpeexBinding& lib = Bound();
    lib.BitsDestroy(&coder.Bits);
    lib.DecoderDestroy(coder.State);
    coder.State = nullptr;
}

} // namespace qb
