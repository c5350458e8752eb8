#pragma once

// Which back end and which device each direction opens, kept in the "SoundDevices V2.0 beta 2" configuration
// section (216 bytes, little-endian):
//   0 int32 BlockSize, 4 int32 InputKind, 8 int32 OutputKind, 12 uint8 Force8Bit,
//   13 str[99] InputId, 113 str[99] OutputId, 213 three reserved bytes.
// The older "SoundDevices V2.0 beta 1" (212 bytes) lacks Force8Bit (InputId at 12, OutputId at 112) and is read
// only when the newer section is missing.
//
// Noise suppression and echo cancellation have a section of their own, "VoiceProcessing V1" (4 bytes): uint8
// suppression (0 off, 1 low, 2 medium, 3 high), uint8 echo cancellation, two reserved bytes; versions that
// know nothing of it pass it over.
//
// Threading: the configuration file belongs to the user-interface thread; DSBlockSize may be read anywhere.

#include "base/ConfigFile.h"
#include "sound/VoiceProcessor.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qb {

// Back ends of a direction.
constexpr std::int32_t SoundKindNone = -1;
constexpr std::int32_t SoundKindPulse = 0; // shown "PulseAudio": blocks of 2048 samples, three queued
constexpr std::int32_t SoundKindAlsa = 1;  // shown "ALSA": a ring of periods of DSBlockSize bytes
constexpr std::int32_t SoundKindFile = 2; // WAV files or silence, paced by the clock

constexpr std::size_t SoundDevicesRecordSize = 216;
constexpr std::size_t SoundDevicesBeta1RecordSize = 212;
constexpr std::size_t SoundDeviceIdCapacity = 99;
constexpr std::int32_t DefaultDSBlockSize = 2048;

// The block size in bytes of the block back ends, set from the settings before the devices open.
extern std::atomic<int> DSBlockSize;

struct TSoundDeviceSettings {
    std::int32_t BlockSize = DefaultDSBlockSize; // bytes: 1024, 2048 or 4096
    std::int32_t InputKind = SoundKindPulse;
    std::int32_t OutputKind = SoundKindPulse;
    bool Force8Bit = false;
    std::string InputId;  // empty: the back end's default device
    std::string OutputId; // empty: the back end's default device
    friend bool operator==(const TSoundDeviceSettings&, const TSoundDeviceSettings&) = default;
};

// The newest section, else the beta-1 section, else the defaults. Fields beyond the end of a short body keep
// their defaults.
TSoundDeviceSettings LoadSoundDeviceSettings(TConfigFile& config);
// Writes the newest section and saves the file. An id longer than the field, or with a character the peers'
// code page lacks, would come back as another device's name, so then nothing is stored and the answer is false.
bool StoreSoundDeviceSettings(TConfigFile& config, const TSoundDeviceSettings& settings);
// The same without saving, for callers that rewrite several sections and save once.
bool WriteSoundDeviceSettings(TConfigFile& config, const TSoundDeviceSettings& settings);

constexpr std::size_t VoiceProcessingRecordSize = 4;

// Both off without a section or with a short one; a suppression level beyond high reads as off.
TVoiceProcessing LoadVoiceProcessing(TConfigFile& config);
// Replaces the section's body (created when missing); the caller saves the file.
void WriteVoiceProcessing(TConfigFile& config, const TVoiceProcessing& settings);

} // namespace qb
