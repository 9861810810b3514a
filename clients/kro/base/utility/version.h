// The version numbers of the client base library. A full number packs the four parts in decimal,
// major × 100,000,000 + minor × 1,000,000 + sub × 10,000 + build, so full numbers of different
// versions compare as plain integers.
#pragma once

#include <cstdint>

#include "clients/kro/base/export.h"

namespace KroBase {

KROBASE_API uint32_t KroVersionFull();
// Major, minor and sub: the full number / 10,000.
KROBASE_API uint32_t KroVersion();
KROBASE_API uint32_t KroVersion(uint32_t full);
// Major and minor: the full number / 1,000,000.
KROBASE_API uint32_t KroVersionDll();
KROBASE_API uint32_t KroVersionDll(uint32_t full);
KROBASE_API uint32_t KroVersionMajor();
KROBASE_API uint32_t KroVersionMajor(uint32_t full);
KROBASE_API uint32_t KroVersionMinor();
KROBASE_API uint32_t KroVersionSub();
KROBASE_API uint32_t KroVersionBuild();

}  // namespace KroBase
