#include "sound/Hvdi.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <gsm/gsm.h>
#include <memory>
#include <opus/opus.h>
#include <span>

namespace qb {
namespace {

// libopus' own request to pin the coding mode (not in its public header). Without it the encoder turns to
// CELT at these byte budgets, which codes speech worse at the same size.
constexpr int OpusSetForceMode = 11002;
constexpr int OpusModeSilkOnly = 1000;

constexpr std::uint8_t Marker0 = 0xC9;
constexpr std::uint8_t Marker1 = 0x5A;
constexpr int GsmFrameSamples = 160;
constexpr int GsmFrameBytes = 33;
constexpr int CelpShortFrame = 80;     // 10 ms, closes packets that are not a multiple of 20 ms
constexpr int CelpLongFrame = 160;     // 20 ms
constexpr int CelpBitRate = 5000;      // payload rate; the header and length bytes bring it near the labels
constexpr int CelpMaxFrameBytes = 255; // a frame's length fits its one-byte prefix
constexpr int MaxFrames = 255;
constexpr std::size_t MaxPacketBytes = HvdiHeaderSize + MaxFrames * (1 + CelpMaxFrameBytes);
static_assert(MaxPacketBytes >= HvdiHeaderSize + MaxFrames * GsmFrameBytes);

struct TGsmDeleter {
    void operator()(gsm_state* g) const noexcept { gsm_destroy(g); }
};
struct TOpusEncDeleter {
    void operator()(OpusEncoder* e) const noexcept { opus_encoder_destroy(e); }
};
struct TOpusDecDeleter {
    void operator()(OpusDecoder* d) const noexcept { opus_decoder_destroy(d); }
};
using TGsm = std::unique_ptr<gsm_state, TGsmDeleter>;
using TOpusEnc = std::unique_ptr<OpusEncoder, TOpusEncDeleter>;
using TOpusDec = std::unique_ptr<OpusDecoder, TOpusDecDeleter>;

TOpusEnc NewCelpEncoder() {
    int error = 0;
    TOpusEnc enc(opus_encoder_create(8000, 1, OPUS_APPLICATION_VOIP, &error));
    if (error != OPUS_OK) return nullptr;
    opus_encoder_ctl(enc.get(), OPUS_SET_BANDWIDTH(OPUS_BANDWIDTH_NARROWBAND));
    opus_encoder_ctl(enc.get(), OPUS_SET_MAX_BANDWIDTH(OPUS_BANDWIDTH_NARROWBAND));
    opus_encoder_ctl(enc.get(), OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
    opus_encoder_ctl(enc.get(), OPUS_SET_VBR(0));
    opus_encoder_ctl(enc.get(), OPUS_SET_BITRATE(CelpBitRate));
    opus_encoder_ctl(enc.get(), OPUS_SET_DTX(0));
    opus_encoder_ctl(enc.get(), OPUS_SET_INBAND_FEC(0));
    opus_encoder_ctl(enc.get(), OpusSetForceMode, OpusModeSilkOnly);
    return enc;
}

TOpusDec NewCelpDecoder() {
    int error = 0;
    TOpusDec dec(opus_decoder_create(8000, 1, &error));
    return error == OPUS_OK ? std::move(dec) : nullptr;
}

std::atomic<bool> Loaded{false};

} // namespace

// Both codecs' states are made with the handle, so that coding never allocates on the audio threads, not
// even when a speaker switches codec.
struct THvdiEncState {
    int Codec = HvdiCodecGsm;
    TGsm Gsm{gsm_create()};
    TOpusEnc Celp = NewCelpEncoder();
    // A packet is built here first: one that would not fit the caller's buffer leaves it untouched.
    std::array<std::uint8_t, MaxPacketBytes> Packet{};
};

struct THvdiDecState {
    int Codec = 0;
    TGsm Gsm{gsm_create()};
    TOpusDec Celp = NewCelpDecoder();
};

struct THvdiKey {
    std::string Text;
};

struct THvdiVox {
    int Level = 0;
    int Hang = 0;
    int Remaining = 0;
};

struct THvdiRate {};
struct THvdiAgc {};

namespace {

// A packet whose header is ours: marker, a known codec number and at least one frame.
struct TPacketView {
    int Codec = 0;
    int Frames = 0;
    std::span<const std::uint8_t> Body; // the frames
};

bool ReadHeader(const std::uint8_t* packet, int length, TPacketView& view) {
    if (packet == nullptr || length < HvdiHeaderSize) return false;
    if (packet[0] != Marker0 || packet[1] != Marker1) return false;
    view.Codec = packet[2];
    view.Frames = packet[3];
    view.Body = std::span(packet + HvdiHeaderSize, static_cast<std::size_t>(length - HvdiHeaderSize));
    return view.Frames > 0 && (view.Codec == HvdiCodecGsm || view.Codec == HvdiCodecCelp);
}

// Hands every frame to visit(bytes, samples) in order; false at the first malformed frame, when the frames do
// not fill the body exactly, or when visit answers false.
template <class F> bool ForEachFrame(const TPacketView& p, F&& visit) {
    std::size_t pos = 0;
    if (p.Codec == HvdiCodecGsm) {
        if (p.Body.size() != static_cast<std::size_t>(p.Frames) * GsmFrameBytes) return false;
        for (int i = 0; i < p.Frames; ++i, pos += GsmFrameBytes) {
            auto frame = p.Body.subspan(pos, GsmFrameBytes);
            if ((frame[0] >> 4) != 0xD) return false; // the GSM frame signature nibble
            if (!visit(frame, GsmFrameSamples)) return false;
        }
        return true;
    }
    for (int i = 0; i < p.Frames; ++i) {
        if (pos >= p.Body.size()) return false;
        std::size_t size = p.Body[pos++];
        if (size == 0 || size > p.Body.size() - pos) return false;
        auto frame = p.Body.subspan(pos, size);
        int samples = opus_packet_get_nb_samples(frame.data(), static_cast<opus_int32>(size), 8000);
        if (samples <= 0 || !visit(frame, samples)) return false;
        pos += size;
    }
    return pos == p.Body.size();
}

// The whole packet's sample count, or -1 when any part of it is malformed.
long CheckedSamples(const TPacketView& p) {
    long total = 0;
    auto count = [&total](std::span<const std::uint8_t>, int samples) {
        total += samples;
        return true;
    };
    return ForEachFrame(p, count) ? total : -1;
}

// Frames of a packet of `samples` samples. The low-rate codec closes a remainder of up to 80 samples with one
// 10 ms frame instead of a 20 ms one, which leaves the count the same.
int PacketFrames(int codec, int samples) {
    const int unit = codec == HvdiCodecGsm ? GsmFrameSamples : CelpLongFrame;
    return samples / unit + (samples % unit != 0 ? 1 : 0);
}

// The size of the low-rate frame that starts with `left` samples still to code.
int CelpFrameSize(int left) {
    return left > CelpShortFrame ? CelpLongFrame : CelpShortFrame;
}

// Copies up to `size` samples into a frame of `size` and pads the rest with silence.
template <std::size_t N>
std::int16_t* PaddedFrame(const std::int16_t* in, int available, int size, std::array<std::int16_t, N>& frame) {
    const int taken = std::min(available, size);
    std::copy_n(in, taken, frame.begin());
    std::fill(frame.begin() + taken, frame.begin() + size, std::int16_t{0});
    return frame.data();
}

} // namespace

THvdiEncState* hvdiNewEncState() {
    auto state = std::make_unique<THvdiEncState>();
    return state->Gsm && state->Celp ? state.release() : nullptr;
}
THvdiDecState* hvdiNewDecState() {
    auto state = std::make_unique<THvdiDecState>();
    return state->Gsm && state->Celp ? state.release() : nullptr;
}
void hvdiDeleteEncState(THvdiEncState* state) {
    std::unique_ptr<THvdiEncState> owned(state);
}
void hvdiDeleteDecState(THvdiDecState* state) {
    std::unique_ptr<THvdiDecState> owned(state);
}

int hvdiEncStateSetCodec(THvdiEncState* state, int codec) {
    if (state == nullptr || (codec != HvdiCodecGsm && codec != HvdiCodecCelp)) return 0;
    state->Codec = codec;
    return codec;
}

int hvdiDecStateGetCodec(THvdiDecState* state) {
    return state == nullptr ? 0 : state->Codec;
}

THvdiKey* hvdiNewEncryptionKey(const char* keyString) {
    auto key = std::make_unique<THvdiKey>();
    if (keyString != nullptr) key->Text = keyString;
    return key.release();
}

void hvdiDeleteEncryptionKey(THvdiKey* key) {
    std::unique_ptr<THvdiKey> owned(key);
}

int hvdiPacketIsVoice(const std::uint8_t* packet, int length) {
    TPacketView view;
    return ReadHeader(packet, length, view) && CheckedSamples(view) > 0 ? 1 : 0;
}

int hvdiPacketDecode(const std::uint8_t* packet, int length, std::int16_t* out, int capacity, THvdiKey* /*key*/,
                     THvdiDecState* state) {
    TPacketView view;
    if (state == nullptr || out == nullptr || !ReadHeader(packet, length, view)) return -1;
    const long total = CheckedSamples(view);
    if (total <= 0 || total > capacity) return -1;
    state->Codec = view.Codec;

    int written = 0;
    auto decode = [&](std::span<const std::uint8_t> frame, int samples) {
        if (view.Codec == HvdiCodecGsm) {
            std::array<gsm_byte, GsmFrameBytes> bytes{};
            std::copy(frame.begin(), frame.end(), bytes.begin());
            if (gsm_decode(state->Gsm.get(), bytes.data(), out + written) != 0) return false;
        } else if (opus_decode(state->Celp.get(), frame.data(), static_cast<opus_int32>(frame.size()), out + written,
                               samples, 0) != samples) {
            return false;
        }
        written += samples;
        return true;
    };
    return ForEachFrame(view, decode) ? written : -1;
}

int hvdiPacketEncode(std::uint8_t* out, int samples, const std::int16_t* in, int capacity, THvdiKey* /*key*/,
                     THvdiEncState* state) {
    if (out == nullptr || in == nullptr || state == nullptr || samples <= 0 || capacity < HvdiHeaderSize) return 0;
    const int codec = state->Codec;
    const int frames = PacketFrames(codec, samples);
    if (frames > MaxFrames) return 0;
    std::span<std::uint8_t> packet(state->Packet);
    packet[0] = Marker0;
    packet[1] = Marker1;
    packet[2] = static_cast<std::uint8_t>(codec);
    packet[3] = static_cast<std::uint8_t>(frames);
    std::size_t used = HvdiHeaderSize;
    std::array<std::int16_t, CelpLongFrame> padded{};
    static_assert(CelpLongFrame >= GsmFrameSamples);
    for (int pos = 0; pos < samples;) {
        const int left = samples - pos;
        if (codec == HvdiCodecGsm) {
            // libgsm takes its input through a non-const pointer, so every frame goes through the copy.
            gsm_encode(state->Gsm.get(), PaddedFrame(in + pos, left, GsmFrameSamples, padded), &packet[used]);
            used += GsmFrameBytes;
            pos += GsmFrameSamples;
        } else {
            const int size = CelpFrameSize(left);
            const std::int16_t* pcm = left >= size ? in + pos : PaddedFrame(in + pos, left, size, padded);
            const int got = opus_encode(state->Celp.get(), pcm, size, &packet[used + 1], CelpMaxFrameBytes);
            if (got <= 0) return 0;
            packet[used] = static_cast<std::uint8_t>(got);
            used += 1 + static_cast<std::size_t>(got);
            pos += size;
        }
    }
    if (used > static_cast<std::size_t>(capacity)) return 0;
    std::copy_n(packet.begin(), used, out);
    return static_cast<int>(used);
}

THvdiVox* hvdiNewVOX(int level, int hangSamples) {
    auto vox = std::make_unique<THvdiVox>();
    vox->Level = std::max(level, 0);
    vox->Hang = std::max(hangSamples, 0);
    return vox.release();
}

int hvdiVOX(THvdiVox* vox, const std::int16_t* samples, int count) {
    if (vox == nullptr || samples == nullptr || count <= 0) return 0;
    long long sum = 0;
    for (int i = 0; i < count; ++i)
        sum += std::abs(static_cast<int>(samples[i]));
    if (sum >= static_cast<long long>(vox->Level) * count) {
        vox->Remaining = vox->Hang;
        return 1;
    }
    if (vox->Remaining > 0) {
        vox->Remaining = std::max(vox->Remaining - count, 0);
        return 1;
    }
    return 0;
}

void hvdiDeleteVOX(THvdiVox* vox) {
    std::unique_ptr<THvdiVox> owned(vox);
}

THvdiRate* hvdiNewRate(int /*inRate*/, int /*outRate*/) {
    return nullptr;
}

int hvdiRateFlow(THvdiRate* /*rate*/, const std::int16_t* /*in*/, std::int16_t* /*out*/, int* inCount, int* outCount) {
    if (inCount != nullptr) *inCount = 0;
    if (outCount != nullptr) *outCount = 0;
    return 0;
}

void hvdiDeleteRate(THvdiRate* rate) {
    std::unique_ptr<THvdiRate> owned(rate);
}

THvdiAgc* hvdiNewAGC(float /*level*/) {
    return nullptr;
}
void hvdiAGC(THvdiAgc* /*agc*/, std::int16_t* /*samples*/, int /*count*/) {}
void hvdiDeleteAGC(THvdiAgc* agc) {
    std::unique_ptr<THvdiAgc> owned(agc);
}

void hvdiMix(std::int16_t* out, const std::int16_t* const* in, int streams, int count) {
    if (out == nullptr || in == nullptr) return;
    for (int i = 0; i < count; ++i) {
        int sum = out[i];
        for (int s = 0; s < streams; ++s)
            if (in[s] != nullptr) sum += in[s][i];
        out[i] = static_cast<std::int16_t>(std::clamp(sum, -32768, 32767));
    }
}

void hvdiHint(int /*hint*/, int /*value*/) {}

int LoadHawkVoice() {
    return Loaded.exchange(true) ? -1 : 0;
}

int UnloadHawkVoice() {
    return Loaded.exchange(false) ? 0 : -1;
}

std::string HawkVoiceErrorText(int code) {
    switch (code) {
    case -3:
        return "Error during binding functions in Hawkvoice Library";
    case -2:
        return "读取 Hawlvoice library (hvdi.dll) 错误可能没有安装好吧?";
    case -1:
        return "Hawkvoice library already initialized";
    default:
        return "未知的 HawkVoice 错误";
    }
}

} // namespace qb
