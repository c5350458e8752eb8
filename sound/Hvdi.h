#pragma once

// Our HawkVoice-compatible voice library, linked into the program. Codec number 3 is GSM 06.10 (160-sample
// frames), codec number 8 is a low-rate speech codec (SILK narrow band at constant bit rate). Each packet is
// self-describing: marker, codec number, frame count, frames; every packet decodes on its own.
//
// Handles are owned by the caller between New* and Delete*; a handle is used by one thread at a time. A state
// holds both codecs from the start (New* answer nil when they cannot be made), so coding never allocates.
// The Load/Unload binding state is process-wide and thread-safe.

#include <cstdint>
#include <string>

namespace qb {

struct THvdiEncState;
struct THvdiDecState;
struct THvdiKey;
struct THvdiVox;
struct THvdiRate;
struct THvdiAgc;

constexpr int HvdiCodecGsm = 3;
constexpr int HvdiCodecCelp = 8;
constexpr int HvdiMaxPacket = 1024; // the capacity the client always passes to hvdiPacketEncode
constexpr int HvdiHeaderSize = 4;   // marker (2 bytes), codec number, frame count

THvdiEncState* hvdiNewEncState();
THvdiDecState* hvdiNewDecState();
void hvdiDeleteEncState(THvdiEncState* state);
void hvdiDeleteDecState(THvdiDecState* state);
// Returns the codec now set, or 0 for an unknown codec number (the old one stays).
int hvdiEncStateSetCodec(THvdiEncState* state, int codec);
// The codec of the last packet decoded by this state, 0 before the first.
int hvdiDecStateGetCodec(THvdiDecState* state);
// Keys are accepted for interface compatibility; packets are never encrypted.
THvdiKey* hvdiNewEncryptionKey(const char* keyString);
void hvdiDeleteEncryptionKey(THvdiKey* key);
// 1 when the bytes carry our marker and a known codec number with at least one frame, else 0.
int hvdiPacketIsVoice(const std::uint8_t* packet, int length);
// Decodes one packet into at most `capacity` samples; returns the sample count, or -1 when the packet is
// malformed or does not fit (nothing is written past `capacity` in any case).
int hvdiPacketDecode(const std::uint8_t* packet, int length, std::int16_t* out, int capacity, THvdiKey* key,
                     THvdiDecState* state);
// Encodes `samples` samples (a partial last frame is padded with silence) into at most `capacity` bytes;
// returns the byte count, or 0 when the packet would not fit or the arguments are unusable.
int hvdiPacketEncode(std::uint8_t* out, int samples, const std::int16_t* in, int capacity, THvdiKey* key,
                     THvdiEncState* state);
// Voice-activity gate: returns 1 while the block (or the hang-over after it) is louder than the level.
THvdiVox* hvdiNewVOX(int level, int hangSamples);
int hvdiVOX(THvdiVox* vox, const std::int16_t* samples, int count);
void hvdiDeleteVOX(THvdiVox* vox);
// Rate conversion is not offered: hvdiNewRate answers nil and hvdiRateFlow converts nothing.
THvdiRate* hvdiNewRate(int inRate, int outRate);
int hvdiRateFlow(THvdiRate* rate, const std::int16_t* in, std::int16_t* out, int* inCount, int* outCount);
void hvdiDeleteRate(THvdiRate* rate);
// Gain control is not offered: hvdiNewAGC answers nil and hvdiAGC leaves the samples as they are.
THvdiAgc* hvdiNewAGC(float level);
void hvdiAGC(THvdiAgc* agc, std::int16_t* samples, int count);
void hvdiDeleteAGC(THvdiAgc* agc);
// Adds `streams` input blocks of `count` samples into `out`, saturating.
void hvdiMix(std::int16_t* out, const std::int16_t* const* in, int streams, int count);
// Hints tune nothing here; kept for the call the client makes after loading.
void hvdiHint(int hint, int value);

// Binding state of the library: 0 success, -1 already loaded (the binding stays), -2/-3 never happen
// because the library is linked in.
int LoadHawkVoice();
// 0 success, -1 not loaded.
int UnloadHawkVoice();
std::string HawkVoiceErrorText(int code);

} // namespace qb
