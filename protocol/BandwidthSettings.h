#pragma once

// The two bandwidth limits as the user keeps them: the "Bandwidth V2.0 beta 1" configuration
// section (8 bytes: int32 upload, int32 download, kbit/s, 0 unlimited) and the settings input.

#include "base/ConfigFile.h"

#include <cstdint>
#include <string_view>

namespace qb {

struct TBandwidthLimits {
    std::int32_t UploadKbit = 0;   // 0: unlimited
    std::int32_t DownloadKbit = 0; // 0: unlimited
    friend bool operator==(const TBandwidthLimits&, const TBandwidthLimits&) = default;
};

// Both 0 when the section is missing or too short.
TBandwidthLimits ReadBandwidthSection(TConfigFile& config);
// Writes the section and saves the file.
void WriteBandwidthSection(TConfigFile& config, const TBandwidthLimits& limits);

// The settings input: the list's first entry (`unlimitedText`) means 0; otherwise a whole number of
// kbit/s of at least 6. Anything else keeps `current`.
std::int32_t ParseBandwidthInput(std::string_view text, std::string_view unlimitedText, std::int32_t current);

// Bytes per second the send limiter gets for a limit in kbit/s.
constexpr std::int32_t BandwidthBytesPerSecond(std::int32_t kbit) noexcept { return kbit * 128; }

} // namespace qb
