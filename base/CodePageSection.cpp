/*
 * Loads and stores the chosen code page as a single little-endian uint32 at the start of its own
 * configuration section. Loading looks up the stored number with FindCodePage, so an unknown or
 * missing number gives nullptr. Storing changes only the section in memory; the file is written by
 * TConfigFile::Save.
 */
#include "base/CodePageSection.h"

#include <cstdint>

namespace qb {

const TCodePageInfo* LoadCodePageSetting(TConfigFile& config) {
    TMemoryStream* section = config.GetSection(sections::CodePage, false);
    if (section == nullptr) return nullptr;
    // The section's position is wherever its last user left it, so it is reset before reading.
    section->SetPosition(0);
    std::uint32_t number = 0;
    // An empty or short section fails the read and counts as no stored choice.
    if (!section->ReadValue(number)) return nullptr;
    return FindCodePage(number);
}

void StoreCodePageSetting(TConfigFile& config, const TCodePageInfo& page) {
    TMemoryStream* section = config.GetSection(sections::CodePage, true);
    // The number is written over the section's first four bytes.
    section->SetPosition(0);
    section->WriteValue<std::uint32_t>(page.Number);
}

} // namespace qb
