// Global memory blocks. See plat/message.h.
//
// Every block has a header in front of its bytes; the handle of a fixed block is the address of its
// bytes, that of a movable block the address of its header. The live handles are kept in a set, so a
// stale or made-up handle fails instead of being read.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "plat/error.h"
#include "plat/message.h"

namespace QivPlat {
namespace {

constexpr SIZE_T kMaxBlock = SIZE_T(1) << 36;

struct alignas(16) Header {
  SIZE_T size;
  DWORD locks;
  bool movable;
};

struct Blocks {
  std::mutex lock;
  std::unordered_map<uintptr_t, Header*> live;  // by handle
};

Blocks& B() {
  static Blocks* blocks = new Blocks;
  return *blocks;
}

BYTE* BytesOf(Header* h) { return reinterpret_cast<BYTE*>(h) + sizeof(Header); }

Header* FindLocked(HGLOBAL memory) {
  auto found = B().live.find(reinterpret_cast<uintptr_t>(memory));
  return found == B().live.end() ? nullptr : found->second;
}

}  // namespace
}  // namespace QivPlat

using namespace QivPlat;

extern "C" {

HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes) {
  if (flags & ~(GMEM_MOVEABLE | GMEM_ZEROINIT | GMEM_SHARE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (bytes > kMaxBlock) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  void* raw = std::malloc(sizeof(Header) + (bytes ? bytes : 1));
  if (!raw) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* h = new (raw) Header{bytes, 0, (flags & GMEM_MOVEABLE) != 0};
  if (flags & GMEM_ZEROINIT) std::memset(BytesOf(h), 0, bytes);
  HGLOBAL handle = h->movable ? static_cast<HGLOBAL>(h) : static_cast<HGLOBAL>(BytesOf(h));
  std::lock_guard<std::mutex> hold(B().lock);
  B().live[reinterpret_cast<uintptr_t>(handle)] = h;
  return handle;
}

LPVOID WINAPI GlobalLock(HGLOBAL memory) {
  std::lock_guard<std::mutex> hold(B().lock);
  Header* h = FindLocked(memory);
  if (!h) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (h->movable && h->locks < 0xFF) ++h->locks;
  return BytesOf(h);
}

BOOL WINAPI GlobalUnlock(HGLOBAL memory) {
  std::lock_guard<std::mutex> hold(B().lock);
  Header* h = FindLocked(memory);
  if (!h) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!h->movable || h->locks == 0) {
    SetLastError(ERROR_NOT_LOCKED);
    return FALSE;
  }
  if (--h->locks == 0) {
    SetLastError(ERROR_SUCCESS);
    return FALSE;
  }
  return TRUE;
}

SIZE_T WINAPI GlobalSize(HGLOBAL memory) {
  std::lock_guard<std::mutex> hold(B().lock);
  Header* h = FindLocked(memory);
  if (!h) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return h->size;
}

HGLOBAL WINAPI GlobalFree(HGLOBAL memory) {
  Header* h;
  {
    std::lock_guard<std::mutex> hold(B().lock);
    auto found = B().live.find(reinterpret_cast<uintptr_t>(memory));
    if (found == B().live.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return memory;
    }
    h = found->second;
    B().live.erase(found);
  }
  h->~Header();
  std::free(h);
  return nullptr;
}

}  // extern "C"
