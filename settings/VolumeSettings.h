#pragma once

// The sound settings dialog's three settings and the "Volumes V2.0 beta 1" configuration section that keeps them
// (9 bytes, little-endian): int32 voice volume slider position, byte push-to-talk (1) or voice activation (0),
// int32 voice-activation slider position. The slider positions are stored, not the values they map to, so the
// mappings below are part of the format. Qt-free, so whatever applies the settings at start can read them.
//
// Threading: plain functions on values; the configuration file belongs to the user-interface thread.

#include "base/Bytes.h"
#include "base/ConfigFile.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace qb {

constexpr std::size_t VolumesSectionSize = 9;

// Voice volume slider: 0 to 20, 10 is the normal volume.
constexpr std::int32_t VolumePositionMin = 0;
constexpr std::int32_t VolumePositionMax = 20;
constexpr std::int32_t VolumePositionDefault = 10;
// Voice-activation slider: 0 (most sensitive) to 40; 28 gives the client's initial level 300.
constexpr std::int32_t VoxPositionMin = 0;
constexpr std::int32_t VoxPositionMax = 40;
constexpr std::int32_t VoxPositionDefault = 28;

struct TVolumeSettings {
    std::int32_t VolumePosition = VolumePositionDefault;
    bool PushToTalk = false; // false: voice activation
    std::int32_t VoxPosition = VoxPositionDefault;
    friend bool operator==(const TVolumeSettings&, const TVolumeSettings&) = default;
};

// Voice playback volume of a slider position: tenths below the normal position, whole steps above it
// (0 -> 0.0, 9 -> 0.9, 10 -> 1.0, 11 -> 2.0, 20 -> 11.0). Positions outside 0 to 20 count as the nearest end.
float VoiceVolumeForPosition(std::int32_t position) noexcept;
// Voice-activation level of a slider position: 1000 - 25 * position (0 -> 1000, 28 -> 300, 40 -> 0).
// Positions outside 0 to 40 count as the nearest end.
std::int32_t VoxLevelForPosition(std::int32_t position) noexcept;

// The body as stored; nullopt when it is shorter than 9 bytes. A push-to-talk byte other than 0 reads as set;
// the positions come back as stored, also when outside their sliders' ranges.
std::optional<TVolumeSettings> ParseVolumesSection(ByteSpan body);
// The 9-byte body.
std::vector<std::uint8_t> FormatVolumesSection(const TVolumeSettings& settings);

// The stored settings with both positions brought into their sliders' ranges; nullopt without a usable section
// (the caller keeps its defaults).
std::optional<TVolumeSettings> LoadVolumeSettings(TConfigFile& config);
// Replaces the section's body (created when missing); the caller saves the file.
void StoreVolumeSettings(TConfigFile& config, const TVolumeSettings& settings);

} // namespace qb
