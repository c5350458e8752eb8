#include "sound/Hvdi.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <gsm/gsm.h>
#include <memory>
#include <opus/opus.h>
#include <span>
#include <vector>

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

struct THvdiEncState {
    int Codec = HvdiCodecGsm;
    TGsm Gsm;
    TOpusEnc Celp;
};

struct THvdiDecState {
    int Codec = 0;
    TGsm Gsm;
    TOpusDec Celp;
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

// One frame of a parsed packet: where its bytes are and how many samples it decodes to.
struct TFrameRef {
    std::span<const std::uint8_t> Bytes;
    int Samples = 0;
};

// Checks a packet's whole structure; on success `frames` lists every frame and `codec` is set.
bool ParsePacket(const std::uint8_t* packet, int length, int& codec, std::vector<TFrameRef>& frames) {
    if (packet == nullptr || length < HvdiHeaderSize) return false;
    std::span<const std::uint8_t> bytes(packet, static_cast<std::size_t>(length));
    if (bytes[0] != Marker0 || bytes[1] != Marker1) return false;
    codec = bytes[2];
    int count = bytes[3];
    if (count == 0) return false;
    frames.clear();
    std::size_t pos = HvdiHeaderSize;
    if (codec == HvdiCodecGsm) {
        if (bytes.size() != pos + static_cast<std::size_t>(count) * GsmFrameBytes) return false;
        for (int i = 0; i < count; ++i, pos += GsmFrameBytes) {
            auto frame = bytes.subspan(pos, GsmFrameBytes);
            if ((frame[0] >> 4) != 0xD) return false; // the GSM frame signature nibble
            frames.push_back({frame, GsmFrameSamples});
        }
        return true;
    }
    if (codec == HvdiCodecCelp) {
        for (int i = 0; i < count; ++i) {
            if (pos >= bytes.size()) return false;
            std::size_t size = bytes[pos++];
            if (size == 0 || size > bytes.size() - pos) return false;
            auto frame = bytes.subspan(pos, size);
            int samples = opus_packet_get_nb_samples(frame.data(), static_cast<opus_int32>(size), 8000);
            if (samples <= 0) return false;
            frames.push_back({frame, samples});
            pos += size;
        }
        return pos == bytes.size();
    }
    return false;
}

} // namespace

THvdiEncState* hvdiNewEncState() {
    return std::make_unique<THvdiEncState>().release();
}
THvdiDecState* hvdiNewDecState() {
    return std::make_unique<THvdiDecState>().release();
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
    int codec = 0;
    std::vector<TFrameRef> frames;
    return ParsePacket(packet, length, codec, frames) ? 1 : 0;
}

int hvdiPacketDecode(const std::uint8_t* packet, int length, std::int16_t* out, int capacity, THvdiKey* /*key*/,
                     THvdiDecState* state) {
    int codec = 0;
    std::vector<TFrameRef> frames;
    if (state == nullptr || out == nullptr || !ParsePacket(packet, length, codec, frames)) return -1;
    long total = 0;
    for (const auto& f : frames)
        total += f.Samples;
    if (total > capacity) return -1;

    if (codec == HvdiCodecGsm && !state->Gsm) state->Gsm.reset(gsm_create());
    if (codec == HvdiCodecCelp && !state->Celp) state->Celp = NewCelpDecoder();
    if ((codec == HvdiCodecGsm && !state->Gsm) || (codec == HvdiCodecCelp && !state->Celp)) return -1;
    state->Codec = codec;

    int written = 0;
    for (const auto& f : frames) {
        if (codec == HvdiCodecGsm) {
            std::array<gsm_byte, GsmFrameBytes> frame{};
            std::copy(f.Bytes.begin(), f.Bytes.end(), frame.begin());
            if (gsm_decode(state->Gsm.get(), frame.data(), out + written) != 0) return -1;
        } else {
            int got = opus_decode(state->Celp.get(), f.Bytes.data(), static_cast<opus_int32>(f.Bytes.size()),
                                  out + written, f.Samples, 0);
            if (got != f.Samples) return -1;
        }
        written += f.Samples;
    }
    return written;
}

int hvdiPacketEncode(std::uint8_t* out, int samples, const std::int16_t* in, int capacity, THvdiKey* /*key*/,
                     THvdiEncState* state) {
    if (out == nullptr || in == nullptr || state == nullptr || samples <= 0 || capacity < HvdiHeaderSize) return 0;
    const int codec = state->Codec;
    const int unit = codec == HvdiCodecGsm ? GsmFrameSamples : CelpShortFrame;
    const int padded = (samples + unit - 1) / unit * unit;
    std::vector<std::int16_t> pcm(in, in + samples);
    pcm.resize(static_cast<std::size_t>(padded), 0);

    std::vector<std::uint8_t> packet{Marker0, Marker1, static_cast<std::uint8_t>(codec), 0};
    int frames = 0;
    if (codec == HvdiCodecGsm) {
        if (!state->Gsm) state->Gsm.reset(gsm_create());
        if (!state->Gsm) return 0;
        for (int pos = 0; pos < padded; pos += GsmFrameSamples, ++frames) {
            std::array<gsm_byte, GsmFrameBytes> frame{};
            gsm_encode(state->Gsm.get(), pcm.data() + pos, frame.data());
            packet.insert(packet.end(), frame.begin(), frame.end());
        }
    } else {
        if (!state->Celp) state->Celp = NewCelpEncoder();
        if (!state->Celp) return 0;
        for (int pos = 0; pos < padded; ++frames) {
            const int size = padded - pos >= CelpLongFrame ? CelpLongFrame : CelpShortFrame;
            std::array<std::uint8_t, CelpMaxFrameBytes> frame{};
            int got = opus_encode(state->Celp.get(), pcm.data() + pos, size, frame.data(), CelpMaxFrameBytes);
            if (got <= 0) return 0;
            packet.push_back(static_cast<std::uint8_t>(got));
            packet.insert(packet.end(), frame.begin(), frame.begin() + got);
            pos += size;
        }
    }
    if (frames > MaxFrames || packet.size() > static_cast<std::size_t>(capacity)) return 0;
    packet[3] = static_cast<std::uint8_t>(frames);
    std::copy(packet.begin(), packet.end(), out);
    return static_cast<int>(packet.size());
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
