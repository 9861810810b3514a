// Module contexts, the callbacks of QIVGUI's own context and its entry-point notifications.

#include "qiv/gui/gui/module/dllcontext.h"

#include <atomic>

#include "plat/module.h"
#include "qiv/gui/base/diagnostics/eventreport.h"
#include "qiv/gui/base/diagnostics/exceptionfilter_internal.h"
#include "qiv/gui/base/system/startup.h"

namespace QivGuiGui {

namespace {

// Where the module context hands over the library that carries the event messages.
//
// Waiting for module resources: they will tell whether a module carries the message table (resource
// id 1). Until then no module is known to carry it, so no event message file is set.
class EventMessageFileSink {
 public:
  static bool ModuleHasMessageTable(HINSTANCE) { return false; }
  static void SetEventMessageFile(const char* path) { QivGuiBase::SetEventMessageFile(QivGuiBase::AnsiStr(path)); }
};

std::atomic<bool> g_firstContextBuilt{false};

}  // namespace

DllContext::DllContext(void (*start)(), void (*idle)(), bool (*open)(const QivGuiBase::AnsiStr&), HINSTANCE module)
    : start_(start), idle_(idle), open_(open), module_(module), first_(!g_firstContextBuilt.exchange(true)) {
  if (first_ && EventMessageFileSink::ModuleHasMessageTable(module)) {
    char path[MAX_PATH * 4];
    DWORD length = GetModuleFileNameA(module, path, sizeof(path));
    if (length > 0 && length < sizeof(path)) EventMessageFileSink::SetEventMessageFile(path);
  }
}

DllContext::~DllContext() {}

void GuiApp::Start() {}
void GuiApp::Idle() {}
bool GuiApp::Open(const QivGuiBase::AnsiStr&) { return false; }

void ProcessAttach(HINSTANCE) {}
void ThreadAttach(HINSTANCE) {}
void ProcessDetach(HINSTANCE) {}

void ThreadDetach(HINSTANCE module) {
  // Every module of the suite passes through here; only QIVGUI's own detach runs the handlers, so they
  // run once per thread.
  static const HMODULE self = QivPlat::ModuleFromAddress(reinterpret_cast<const void*>(&ThreadDetach));
  if (module != nullptr && module == self)
    QivGuiBase::GuardedBlock("ThreadDetach", 1, [] { QivGuiBase::DoThreadExitHandler(); });
}

}  // namespace QivGuiGui
