// Global memory blocks. See plat/message.h.
//
// A fixed block has its header in front of its bytes and its handle is the address of the bytes; a
// movable block's header stands apart from its bytes and is its handle, so GlobalReAlloc can move the
// bytes while the handle stays. The live handles are kept in a set, so a stale or made-up handle
// fails instead of being read.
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
  BYTE* bytes;  // right behind the header for a fixed block, an allocation of its own for a movable one
};

struct Blocks {
  std::mutex lock;
  std::unordered_map<uintptr_t, Header*> live;  // by handle
};

Blocks& B() {
  static Blocks* blocks = new Blocks;
  return *blocks;
}

BYTE* Behind(Header* h) { return reinterpret_cast<BYTE*>(h) + sizeof(Header); }
BYTE* BytesOf(Header* h) { return h->bytes; }

void Release(Header* h) {
  if (h->movable) std::free(h->bytes);
  h->~Header();
  std::free(h);
}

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
  const bool movable = (flags & GMEM_MOVEABLE) != 0;
  void* raw = std::malloc(sizeof(Header) + (movable ? 0 : (bytes ? bytes : 1)));
  BYTE* apart = movable ? static_cast<BYTE*>(std::malloc(bytes ? bytes : 1)) : nullptr;
  if (!raw || (movable && !apart)) {
    std::free(raw);
    std::free(apart);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* h = new (raw) Header{bytes, 0, movable, apart};
  if (!movable) h->bytes = Behind(h);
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
  Release(h);
  return nullptr;
}

HGLOBAL WINAPI GlobalReAlloc(HGLOBAL memory, SIZE_T bytes, UINT flags) {
  if (flags & ~(GMEM_MOVEABLE | GMEM_ZEROINIT | GMEM_SHARE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (bytes > kMaxBlock) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(B().lock);
  auto found = B().live.find(reinterpret_cast<uintptr_t>(memory));
  if (found == B().live.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  Header* h = found->second;
  const SIZE_T old = h->size;
  if (bytes <= old) {  // shrinking never moves anything
    h->size = bytes;
    return memory;
  }
  // Growing moves the bytes: a locked block's address is in a caller's hands, and a fixed block's
  // address is its handle, so either moves only when the caller allows it.
  const bool mayMove = (flags & GMEM_MOVEABLE) != 0;
  if ((h->movable && h->locks > 0 && !mayMove) || (!h->movable && !mayMove)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  HGLOBAL handle = memory;
  if (h->movable) {
    auto* grown = static_cast<BYTE*>(std::realloc(h->bytes, bytes));
    if (!grown) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    h->bytes = grown;
  } else {
    auto* moved = static_cast<Header*>(std::realloc(h, sizeof(Header) + bytes));
    if (!moved) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    B().live.erase(found);
    h = moved;
    h->bytes = Behind(h);
    handle = static_cast<HGLOBAL>(BytesOf(h));
    B().live[reinterpret_cast<uintptr_t>(handle)] = h;
  }
  h->size = bytes;
  if (flags & GMEM_ZEROINIT) std::memset(BytesOf(h) + old, 0, bytes - old);
  return handle;
}

}  // extern "C"
