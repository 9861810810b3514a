// A library with a module entry that counts each reason and forwards it to a sink the test sets.
#include <atomic>

#include "plat/module.h"

#define HELPER_EXPORT extern "C" __attribute__((visibility("default")))

typedef void (*EntrySink)(HMODULE module, DWORD reason);

namespace {

std::atomic<int> g_counts[4];
std::atomic<EntrySink> g_sink{nullptr};

BOOL HelperEntry(HINSTANCE module, DWORD reason, LPVOID) {
  if (reason < 4) g_counts[reason].fetch_add(1);
  if (EntrySink sink = g_sink.load()) sink(module, reason);
  return TRUE;
}

}  // namespace

QIVPLAT_MODULE_ENTRY(HelperEntry);

HELPER_EXPORT int entry_helper_count(DWORD reason) { return reason < 4 ? g_counts[reason].load() : -1; }
HELPER_EXPORT void entry_helper_set_sink(EntrySink sink) { g_sink.store(sink); }
HELPER_EXPORT HMODULE entry_helper_module() { return qivplat_module_entry_object.Module(); }
// What each of the library's functions would do on entry: tell the platform this thread uses it.
HELPER_EXPORT void entry_helper_touch() { QivPlat::NoteThreadUse(qivplat_module_entry_object.Module()); }
