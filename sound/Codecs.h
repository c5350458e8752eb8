#pragma once

// The codec table: every voice packet and every channel names its codec by a one-byte id, 0 to 12.
// Plain constant data, safe from any thread.

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

namespace qb {

struct TSpeexCoder;

using CodecId = std::uint8_t;

enum class TCodecFamily : std::uint8_t { HawkVoice, Acm, Speex };

struct TCodecInfo {
    CodecId Id;
    std::string_view Name;
    TCodecFamily Family;
    // HawkVoice: the library's codec number; Speex: the target bit rate; ACM: 0 (the formats are fixed).
    int EncoderSetting;
    int SendSamples;     // samples per packet at 8000 per second
    int PacketMs;        // audio per packet
    int FramesPerPacket; // Speex frames in a full packet; 0 for the other families
};

constexpr int CodecCount = 13;
constexpr int FirstSpeexCodec = 5;
constexpr int SpeexFrameSamples = 160; // 20 ms

// All thirteen codecs, indexed by id.
std::span<const TCodecInfo, CodecCount> Codecs() noexcept;
// The entry of `id`, or nullptr for a value outside 0 to 12.
const TCodecInfo* FindCodec(int id) noexcept;
// The display name; "unknown" for a value outside 0 to 12.
std::string_view CodecName(int id) noexcept;

// Samples the send path gathers for one packet of `codecId`; an invalid id logs a warning and yields 0.
int GetSendSamples(int codecId);

// What the encoder side of the client offers for a codec switch. Runs under the client's voice lock.
struct TCodecEncoders {
    // Sets the HawkVoice encoder's library codec number (hvdiEncStateSetCodec on the client's encoder).
    std::function<void(int libraryCodec)> SetHawkVoiceCodec;
    TSpeexCoder* Speex = nullptr; // the Speex encoder, initialised
    bool AcmCelpReady = false;    // the ACM CELP convertors were created
};

// Points the encoders at `codecId`; false for codec 4 without its convertors and for an invalid id (logged).
bool sndi_SetCodec(int codecId, const TCodecEncoders& encoders);

} // namespace qb
