// Accessors that the library's static initialisation calls, in its fixed order, to build the
// process-wide objects of the base library. Internal to the library.
#pragma once

#include "plat/sync.h"
#include "plat/types.h"

namespace QivGuiBase {

struct InitSectionRecord;

// Particle allocator.
void BuildParticleSwitch();
void BuildParticlePools();

// System objects.
HANDLE GetAppWaitEvent();  // manual reset, not signalled, closed at process end
struct AccountNameCache {
  AccountNameCache();
  ~AccountNameCache();
  CRITICAL_SECTION section;
  void* entries;  // the cached account entries; none yet
  DWORD lastCheck;  // tick of the last purge
};
AccountNameCache* GetAccountNameCache();
void FreeAccountNameEntries(void* entries);  // the cache's list, at its end
void BuildTimeZoneSlot();

// Start-up objects.
void BuildInitSectionSlot();
void BuildThreadExitHandlerList();

}  // namespace QivGuiBase
