// Module contexts and the entry point that every library of the suite shares.
#pragma once

#include "plat/module.h"
#include "plat/types.h"
#include "qiv/gui/base/export.h"
#include "qiv/gui/base/system/startup.h"
#include "qiv/gui/base/diagnostics/trace.h"

namespace QivGuiBase {
class AnsiStr;
}

namespace QivGuiGui {

// The module context of a library: its callbacks and module handle. Built once per module on process
// attach, destroyed at process end.
class QIVGUI_API DllContext {
 public:
  DllContext(void (*start)(), void (*idle)(), bool (*open)(const QivGuiBase::AnsiStr&), HINSTANCE module);
  ~DllContext();
  DllContext(const DllContext&) = delete;
  DllContext& operator=(const DllContext&) = delete;

  HINSTANCE Module() const { return module_; }
  void (*StartCallback() const)() { return start_; }
  void (*IdleCallback() const)() { return idle_; }
  bool (*OpenCallback() const)(const QivGuiBase::AnsiStr&) { return open_; }
  // Whether this is the first module context of the process.
  bool IsFirst() const { return first_; }

 private:
  void (*start_)();
  void (*idle_)();
  bool (*open_)(const QivGuiBase::AnsiStr&);
  HINSTANCE module_;
  bool first_;
};

// The callbacks every module passes to its context. In QIVGUI, Start and Idle do nothing and Open
// declines every text.
class QIVGUI_API GuiApp {
 public:
  static void Start();
  static void Idle();
  static bool Open(const QivGuiBase::AnsiStr& text);
};

QIVGUI_API void ProcessAttach(HINSTANCE module);
QIVGUI_API void ThreadAttach(HINSTANCE module);
// For QIVGUI itself, runs the calling thread's exit handlers; nothing for any other module.
QIVGUI_API void ThreadDetach(HINSTANCE module);
QIVGUI_API void ProcessDetach(HINSTANCE module);

// The entry point of a library, instantiated by each library with its own callbacks and the function
// that keeps its module handle. Runs inside the init section.
template <void (*Start)(), void (*Idle)(), bool (*Open)(const QivGuiBase::AnsiStr&), void (*StoreModule)(HINSTANCE)>
BOOL ModuleEntry(HINSTANCE module, DWORD reason, LPVOID) {
  QivGuiBase::EnterInitSection();
  if (reason == DLL_PROCESS_ATTACH || reason == DLL_THREAD_ATTACH) QivGuiTrace::TraceStartup();
  switch (reason) {
    case DLL_PROCESS_ATTACH: {
      StoreModule(module);
      // A function-local static: built once, destroyed at process end.
      static DllContext context(Start, Idle, Open, module);
      (void)context;
      ProcessAttach(module);
      break;
    }
    case DLL_THREAD_ATTACH:
      ThreadAttach(module);
      break;
    case DLL_THREAD_DETACH:
      ThreadDetach(module);
      break;
    case DLL_PROCESS_DETACH:
      ProcessDetach(module);
      break;
    default:
      break;
  }
  QivGuiBase::LeaveInitSection();
  return module != nullptr ? TRUE : FALSE;
}

}  // namespace QivGuiGui
