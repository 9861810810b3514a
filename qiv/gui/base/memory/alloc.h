// The particle allocator: small blocks (1 to 1,024 bytes) from per-thread caches over shared pools.
// The caller states a block's size when it frees it, so particles carry no header.
//
// Blocks move between a thread and the shared pool of their size in batches of 4 KiB worth, and a
// thread keeps at most 512 KiB worth of free blocks per size: a thread that frees more than that at
// once hands most to the pool under its lock, and blocks freed by other threads come to it cold.
// Many threads churning at once are 3 to 10 times slower than mimalloc (bench/particle_bench.cpp);
// a block allocated and freed again stays ahead of glibc.
#pragma once

#include <cstddef>

#include "qiv/gui/base/export.h"

namespace QivGuiBase {

QIVGUI_API void* AllocParticle(size_t size);
QIVGUI_API void FreeParticle(size_t size, void* block);
QIVGUI_API void* AllocParticleList(size_t size, unsigned linkOffset, unsigned count, void* head);
QIVGUI_API void* CloneParticleList(size_t size, unsigned linkOffset, void const* source, void* tail);
QIVGUI_API void FreeParticleList(size_t size, unsigned linkOffset, void* head);
QIVGUI_API bool TestParticle(size_t size, void* block);
QIVGUI_API bool TestParticleList(size_t size, unsigned linkOffset, void* head);
QIVGUI_API bool CheckParticles();
QIVGUI_API bool FreeParticles();
QIVGUI_API bool IsParticleManagerValid();
QIVGUI_API void SetNoFree(bool noFree);
QIVGUI_API void* AllocMemory(size_t size);
QIVGUI_API void FreeMemory(void* block);

// The particle-management switch: on unless PARTICLEREPLACEMENT is "1", "on", "yes" or "true" (any
// case; reason "environment") or, built with AddressSanitizer, none of "0", "off", "no" or "false"
// (reason "address sanitizer"). While it is off every block comes from the C heap.
class QIVGUI_API UseParticlesInit {
 public:
  UseParticlesInit();
  // Makes sure the calling thread has its cache and, when particle management is off, traces why.
  void Trace() const;
  bool IsOn() const { return use_; }
  const char* Reason() const { return reason_; }

 private:
  bool use_;
  const char* reason_;
};

// Built on first use; the start-up builds it.
QIVGUI_API const UseParticlesInit& GetParticleSwitch();

// Objects of derived classes are particles.
class QIVGUI_API ParticleAllocator {
 public:
  static void* operator new(size_t size) { return AllocParticle(size); }
  static void* operator new(size_t, void* place) { return place; }
  static void operator delete(void* block, size_t size) { FreeParticle(size, block); }
  static void operator delete(void*, void*) {}
};

}  // namespace QivGuiBase

extern "C" {
QIVGUI_API void* AllocSimple(size_t size);
QIVGUI_API void FreeSimple(void* block);
}
