// Diagnostics of the particle allocator, exported for the library's own tests. Size classes are
// numbered 1 to 128 (particle size 8 times the class).
#pragma once

#include <cstddef>
#include <cstdint>

#include "plat/types.h"
#include "qiv/gui/base/export.h"

namespace QivGuiBase {

// The class that serves the size through the calling thread's own cache; 0 when the size has none,
// particle management is off or the thread has no cache of its own. Creates no cache.
QIVGUI_API unsigned ParticleDiagClassOfSize(size_t size);
// Whether the calling thread has a cache of its own (creates none).
QIVGUI_API bool ParticleDiagHasOwnCache();
// Particles on the calling thread's list of the class; -1 when the thread has no cache of its own.
QIVGUI_API long ParticleDiagThreadListCount(unsigned sizeClass);
// Particles on the pool's free list and its shards.
QIVGUI_API size_t ParticleDiagPoolFreeCount(unsigned sizeClass);
// Blocks of the pool, and one block's data bytes and particle count by age (0 = the oldest).
QIVGUI_API unsigned ParticleDiagBlockCount(unsigned sizeClass);
QIVGUI_API bool ParticleDiagBlock(unsigned sizeClass, unsigned age, uint32_t* dataBytes, uint32_t* particles);
// The class whose pool blocks hold the address; 0 when none does.
QIVGUI_API unsigned ParticleDiagPoolOf(const void* block);
// The spin count of the pool's critical section.
QIVGUI_API DWORD ParticleDiagPoolSpinCount(unsigned sizeClass);

// Resizes a block of more than 1,024 bytes (one of the C heap's) to another size above 1,024 bytes,
// keeping its contents, as long as the calling thread could free it: the block at its new place, or
// null when it was left as it is (the caller then copies).
void* ResizeLargeParticle(size_t size, void* block, size_t newSize);

}  // namespace QivGuiBase
