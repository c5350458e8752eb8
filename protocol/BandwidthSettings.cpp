/*
 * Keeps the two bandwidth limits as the first two int32 values of the configuration's bandwidth
 * section, reading them and saving them, and turns the settings input into a limit.
 */
#include "protocol/BandwidthSettings.h"

#include <charconv>

namespace qb {

TBandwidthLimits ReadBandwidthSection(TConfigFile& config) {
    TBandwidthLimits limits;
    TMemoryStream* section = config.GetSection(sections::Bandwidth, false);
    if (section == nullptr) return limits;
    section->SetPosition(0);
    std::int32_t up = 0, down = 0;
    // The limits change only when both values are read; a section holding only one value yields 0
    // and 0.
    if (section->ReadValue(up) && section->ReadValue(down)) limits = {up, down};
    return limits;
}

void WriteBandwidthSection(TConfigFile& config, const TBandwidthLimits& limits) {
    TMemoryStream* section = config.GetSection(sections::Bandwidth, true);
    section->SetPosition(0);
    section->WriteValue<std::int32_t>(limits.UploadKbit);
    section->WriteValue<std::int32_t>(limits.DownloadKbit);
    config.Save();
}

std::int32_t ParseBandwidthInput(std::string_view text, std::string_view unlimitedText, std::int32_t current) {
    if (text == unlimitedText) return 0;
    std::int32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The unlimited text is matched first. "5", "-3", "" and "12k" all keep current, and "64"
    // gives 64.
    if (error != std::errc() || end != text.data() + text.size() || value < 6) return current;
    return value;
}

} // namespace qb
