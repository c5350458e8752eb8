/*
 * Maps the sound dialog's slider positions to a playback volume and a voice-activation level, and
 * reads and writes the 9-byte Volumes section. ParseVolumesSection keeps the positions exactly as
 * stored. LoadVolumeSettings clamps them into their slider ranges before returning, and
 * StoreVolumeSettings writes whatever it is given.
 */
#include "settings/VolumeSettings.h"

#include <algorithm>

namespace qb {

float VoiceVolumeForPosition(std::int32_t position) noexcept {
    // The position is clamped first, so -3 behaves as 0 and 25 as 20.
    const std::int32_t p = std::clamp(position, VolumePositionMin, VolumePositionMax);
    // Above normal every step adds the whole normal volume again, so the loud end can lift quiet speakers.
    if (p < VolumePositionDefault) return static_cast<float>(p) / 10.0F;
    // The two branches meet at position 10, which gives 1.0; position 15 gives 15 - 9 = 6.0.
    return static_cast<float>(p - 9);
}

std::int32_t VoxLevelForPosition(std::int32_t position) noexcept {
    // The level falls by 25 per step, e.g. 20 gives 500; -5 counts as 0 (1000) and 50 as 40 (0).
    return 1000 - 25 * std::clamp(position, VoxPositionMin, VoxPositionMax);
}

std::optional<TVolumeSettings> ParseVolumesSection(ByteSpan body) {
    if (body.size() < VolumesSectionSize) return std::nullopt;
    TByteReader reader(body);
    TVolumeSettings settings;
    settings.VolumePosition = reader.I32();
    // The flag byte lies between the two integers, so the voice-activation position starts at
    // offset 5.
    settings.PushToTalk = reader.U8() != 0;
    settings.VoxPosition = reader.I32();
    if (!reader.Ok()) return std::nullopt;
    return settings;
}

std::vector<std::uint8_t> FormatVolumesSection(const TVolumeSettings& settings) {
    std::vector<std::uint8_t> body(VolumesSectionSize, 0);
    TByteWriter writer(body);
    writer.I32(settings.VolumePosition);
    writer.U8(settings.PushToTalk ? 1 : 0);
    writer.I32(settings.VoxPosition);
    return body;
}

std::optional<TVolumeSettings> LoadVolumeSettings(TConfigFile& config) {
    TMemoryStream* section = config.GetSection(sections::Volumes, false);
    if (section == nullptr) return std::nullopt;
    auto settings = ParseVolumesSection(section->Bytes());
    if (!settings) return std::nullopt;
    // Clamping happens only here on load, so the parser and the formatter still see raw positions.
    settings->VolumePosition = std::clamp(settings->VolumePosition, VolumePositionMin, VolumePositionMax);
    settings->VoxPosition = std::clamp(settings->VoxPosition, VoxPositionMin, VoxPositionMax);
    return settings;
}

void StoreVolumeSettings(TConfigFile& config, const TVolumeSettings& settings) {
    TMemoryStream* section = config.GetSection(sections::Volumes, true);
    const std::vector<std::uint8_t> body = FormatVolumesSection(settings);
    section->SetSize(0);
    section->SetPosition(0);
    section->Write(body.data(), body.size());
}

} // namespace qb
