#include "clients/kro/base/utility/version.h"

namespace KroBase {

namespace {

// The four parts of this build, as in the library's version resource.
constexpr uint32_t kMajor = 23;
constexpr uint32_t kMinor = 0;
constexpr uint32_t kSub = 3;
constexpr uint32_t kBuild = 4;
constexpr uint32_t kFull = kMajor * 100000000u + kMinor * 1000000u + kSub * 10000u + kBuild;
static_assert(kMinor < 100 && kSub < 100 && kBuild < 10000 && kMajor <= 42, "the parts must fit the packing");

}  // namespace

uint32_t KroVersionFull() { return kFull; }
uint32_t KroVersion() { return KroVersion(kFull); }
uint32_t KroVersion(uint32_t full) { return full / 10000u; }
uint32_t KroVersionDll() { return KroVersionDll(kFull); }
uint32_t KroVersionDll(uint32_t full) { return full / 1000000u; }
uint32_t KroVersionMajor() { return KroVersionMajor(kFull); }
uint32_t KroVersionMajor(uint32_t full) { return full / 100000000u; }
uint32_t KroVersionMinor() { return kMinor; }
uint32_t KroVersionSub() { return kSub; }
uint32_t KroVersionBuild() { return kBuild; }

}  // namespace KroBase
