// Activation contexts: a manifest's text kept behind a counted handle, and each thread's stack of
// activations.
#include "plat/actctx.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/manifest.h"
#include "kernel/text.h"
#include "plat/error.h"
#include "plat/file.h"

namespace {

// Keeps manifest texts behind reference-counted handles and gives each thread a stack of
// activations whose top supplies the settings it asks for. Creation reads a manifest from a file
// or a module's resource, checks it and enters the new context in a process-wide set, where later
// calls look a handle up before following it. The creator, each activation that names a context
// and each handle given out by GetCurrentActCtx hold one reference; the last release takes the
// context out of the set and deletes it. One mutex guards the set, while the activation stacks are
// thread-local and need none.
struct ActivationContext {
  std::atomic<long> references{1};
  std::string manifest;
};

// The live contexts, so that a stale or foreign handle is refused rather than followed.
std::mutex g_actCtxLock;
// The set is allocated once and never destroyed, so a context released during static destruction
// still finds it. Callers hold g_actCtxLock for as long as they use it.
std::set<ActivationContext*>& LiveContexts() {
  static std::set<ActivationContext*>* live = new std::set<ActivationContext*>();
  return *live;
}

struct Activation {
  ActivationContext* context;  // null: the process's default
  ULONG_PTR cookie;
};

thread_local std::vector<Activation> t_activations;
// Starts at 1, which leaves 0 free to mean "no activation". One counter serves all threads, so a
// cookie from one thread does not match an entry on another's stack.
std::atomic<ULONG_PTR> g_nextActCtxCookie{1};

// The context with a reference for the caller, or null for a handle that names none; checked and
// counted under the lock, so that another thread's last release cannot come in between.
ActivationContext* AcquireContext(HANDLE handle) {
  auto* context = static_cast<ActivationContext*>(handle);
  std::lock_guard<std::mutex> hold(g_actCtxLock);
  if (LiveContexts().count(context) == 0) return nullptr;
  ++context->references;
  return context;
}

// Gives back one reference; null, the process's default, is ignored. The count falls and the entry
// leaves the set under one hold of the lock, so AcquireContext cannot find a context that is about
// to be deleted.
void ReleaseContext(ActivationContext* context) {
  if (context == nullptr) return;
  std::lock_guard<std::mutex> hold(g_actCtxLock);
  if (--context->references == 0) {
    LiveContexts().erase(context);
    delete context;
  }
}

bool ReadManifestFile(LPCWSTR path, std::string& text) {
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  char block[4096];
  DWORD read = 0;
  bool ok = true;
  // A successful read of 0 bytes is the end of the file and leaves ok true; a failed read ends the
  // loop with ok false. The limit is tested before each append, so an oversized file is given up
  // without being read whole.
  while ((ok = ReadFile(file, block, sizeof block, &read, nullptr) != FALSE) && read != 0) {
    if (text.size() + read > QivPlat::kManifestMaxBytes) {
      SetLastError(ERROR_SXS_CANT_GEN_ACTCTX);
      ok = false;
      break;
    }
    text.append(block, read);
  }
  CloseHandle(file);
  return ok;
}

bool ReadManifestResource(HMODULE module, LPCWSTR name, std::string& text) {
  HRSRC found = FindResourceW(module, name, reinterpret_cast<LPCWSTR>(RT_MANIFEST));
  if (found == nullptr) return false;
  const DWORD size = SizeofResource(module, found);
  HGLOBAL loaded = LoadResource(module, found);
  const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (bytes == nullptr) return false;
  if (size > QivPlat::kManifestMaxBytes) {
    SetLastError(ERROR_SXS_CANT_GEN_ACTCTX);
    return false;
  }
  // The bytes are copied, so the context does not depend on the module staying loaded.
  text.assign(static_cast<const char*>(bytes), size);
  return true;
}

}  // namespace


extern "C" {

HANDLE WINAPI CreateActCtxW(PCACTCTXW description) {
  if (description == nullptr || description->cbSize < sizeof(ACTCTXW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const bool byModule = (description->dwFlags & ACTCTX_FLAG_HMODULE_VALID) != 0;
  const bool byName = (description->dwFlags & ACTCTX_FLAG_RESOURCE_NAME_VALID) != 0;
  std::string text;
  bool read = false;
  if (byModule) {
    if (!byName || description->hModule == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
    }
    read = ReadManifestResource(description->hModule, description->lpResourceName, text);
  } else if (byName) {
    // A resource of a module named by its file is not read here.
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
  } else if (description->lpSource == nullptr || description->lpSource[0] == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  } else {
    read = ReadManifestFile(description->lpSource, text);
  }
  // The reader has set the last error already, so a missing file reaches the caller as
  // ERROR_FILE_NOT_FOUND.
  if (!read) return INVALID_HANDLE_VALUE;
  if (!QivPlat::IsAssemblyManifest(text)) {
    SetLastError(ERROR_SXS_CANT_GEN_ACTCTX);
    return INVALID_HANDLE_VALUE;
  }
  auto* context = new (std::nothrow) ActivationContext();
  if (context == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  // The text is in place before the handle is published and is not written again, which lets
  // QueryActCtxSettingsW read it without the lock.
  context->manifest = std::move(text);
  std::lock_guard<std::mutex> hold(g_actCtxLock);
  LiveContexts().insert(context);
  return context;
}

void WINAPI AddRefActCtx(HANDLE handle) { AcquireContext(handle); }

// Takes a reference of its own to prove the handle live, then drops two: that one and the
// caller's. A stale handle is ignored.
void WINAPI ReleaseActCtx(HANDLE handle) {
  ActivationContext* context = AcquireContext(handle);
  if (context == nullptr) return;
  ReleaseContext(context);
  ReleaseContext(context);
}

BOOL WINAPI ActivateActCtx(HANDLE handle, ULONG_PTR* cookie) {
  if (cookie == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *cookie = 0;
  ActivationContext* context = nullptr;
  // Null and INVALID_HANDLE_VALUE both activate the process's default: an entry without a
  // reference that hides the activations beneath it.
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
    context = AcquireContext(handle);
    if (context == nullptr) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
  }
  *cookie = g_nextActCtxCookie++;
  // The reference from AcquireContext passes to the stack entry, and DeactivateActCtx gives it
  // back.
  t_activations.push_back({context, *cookie});
  return TRUE;
}

BOOL WINAPI DeactivateActCtx(DWORD flags, ULONG_PTR cookie) {
  std::vector<Activation>& stack = t_activations;
  // Searches from the top; at ends one past the matching index, or at 0 without a match. With
  // three activations and the second's cookie, at is 2 against a size of 3: the call fails unless
  // forced, and when forced it pops two entries and leaves one.
  size_t at = stack.size();
  while (at > 0 && stack[at - 1].cookie != cookie) --at;
  if (at == 0 || cookie == 0) {
    SetLastError(ERROR_SXS_INVALID_DEACTIVATION);
    return FALSE;
  }
  if (at != stack.size() && (flags & DEACTIVATE_ACTCTX_FLAG_FORCE_EARLY_DEACTIVATION) == 0) {
    SetLastError(ERROR_SXS_EARLY_DEACTIVATION);
    return FALSE;
  }
  while (stack.size() >= at) {
    ReleaseContext(stack.back().context);
    stack.pop_back();
  }
  return TRUE;
}

BOOL WINAPI GetCurrentActCtx(HANDLE* handle) {
  if (handle == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *handle = nullptr;
  if (t_activations.empty() || t_activations.back().context == nullptr) return TRUE;
  ActivationContext* context = t_activations.back().context;
  // No lock is needed, since the activation's own reference keeps the count above zero. The caller
  // must release the handle it receives.
  ++context->references;
  *handle = context;
  return TRUE;
}

BOOL WINAPI QueryActCtxSettingsW(DWORD flags, HANDLE handle, LPCWSTR settingsNamespace, LPCWSTR name, LPWSTR buffer,
                                 SIZE_T size, SIZE_T* written) {
  if (flags != 0 || name == nullptr || (buffer == nullptr && size != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The settings of 2005 are the only ones read; another namespace holds none here.
  if (settingsNamespace != nullptr &&
      QivPlat::Utf16ToUtf8(settingsNamespace) != "http://schemas.microsoft.com/SMI/2005/WindowsSettings") {
    SetLastError(ERROR_SXS_KEY_NOT_FOUND);
    return FALSE;
  }
  ActivationContext* context = nullptr;
  if (handle == nullptr) {
    // The active one is held by its activation for as long as this thread runs here.
    if (!t_activations.empty()) context = t_activations.back().context;
    // Counted although the activation holds it, so that both branches end in the same
    // ReleaseContext.
    if (context != nullptr) ++context->references;
  } else {
    context = AcquireContext(handle);
    if (context == nullptr) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
  }
  std::string value;
  const bool found = context != nullptr && QivPlat::ManifestSetting(context->manifest, QivPlat::Utf16ToUtf8(name), value);
  ReleaseContext(context);
  if (!found) {
    SetLastError(ERROR_SXS_KEY_NOT_FOUND);
    return FALSE;
  }
  const std::u16string wide = QivPlat::Utf8ToUtf16(value);
  // Set before the size test, so a caller with too small a buffer learns the length it needs, in
  // characters with the terminator: 5 for "true".
  if (written != nullptr) *written = wide.size() + 1;
  if (size < wide.size() + 1) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, wide.data(), wide.size() * sizeof(char16_t));
  buffer[wide.size()] = 0;
  return TRUE;
}

}  // extern "C"
