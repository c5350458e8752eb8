#pragma once

// The chosen peers' code page, in a configuration section of its own ("CodePage V1": the code page's
// number as a little-endian uint32). Versions that do not know the section keep it untouched.

#include "base/ConfigFile.h"
#include "base/TextCodec.h"

namespace qb {

// The stored choice; nullptr when there is none or it names no code page offered here.
const TCodePageInfo* LoadCodePageSetting(TConfigFile& config);
// Writes the section (does not save the file).
void StoreCodePageSetting(TConfigFile& config, const TCodePageInfo& page);

} // namespace qb
