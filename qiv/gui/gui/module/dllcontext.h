// Module contexts and the entry point that every library of the suite shares.
#pragma once

#include <string>

#include "plat/module.h"
#include "plat/msgqueue.h"
#include "plat/types.h"
#include "qiv/gui/base/export.h"
#include "qiv/gui/base/system/startup.h"
#include "qiv/gui/base/diagnostics/trace.h"

namespace QivGuiBase {
class AnsiStr;
}

namespace QivGuiGui {

class Window;
class Control;
class Pointer;

// The module context of a library: enters its idle and open callbacks into the process-wide lists,
// brings up the windowing layer and runs its start callback. Built once per module on process
// attach, destroyed at process end, when it takes out the callbacks it entered.
class QIVGUI_API DllContext {
 public:
  DllContext(void (*start)(), void (*idle)(), bool (*open)(const QivGuiBase::AnsiStr&), HINSTANCE module);
  ~DllContext();
  DllContext(const DllContext&) = delete;
  DllContext& operator=(const DllContext&) = delete;

  HINSTANCE Module() const { return module_; }
  // The callbacks this context entered (null where it entered none).
  void (*IdleCallback() const)() { return idle_; }
  bool (*OpenCallback() const)(const QivGuiBase::AnsiStr&) { return open_; }
  // Whether this is the first module context of the process.
  bool IsFirst() const { return first_; }

 protected:
  struct ProgramTag {};
  // The program's context (AppContext).
  DllContext(void (*start)(), void (*idle)(), bool (*open)(const QivGuiBase::AnsiStr&), HINSTANCE module, ProgramTag);

 private:
  void Enter(void (*idle)(), bool (*open)(const QivGuiBase::AnsiStr&), bool program);

  void (*idle_)() = nullptr;
  bool (*open_)(const QivGuiBase::AnsiStr&) = nullptr;
  HINSTANCE module_;
  bool first_ = false;
};

// The module context of a GUI program, built at the start of its WinMain.
class QIVGUI_API AppContext : public DllContext {
 public:
  AppContext(void (*start)(), void (*idle)(), bool (*open)(const QivGuiBase::AnsiStr&), HINSTANCE module);
  // Every callback of the idle list, newest first.
  static void Idle();
  // Offers the text to the open callbacks, newest first; true once one accepts it.
  static bool Open(const QivGuiBase::AnsiStr& text);
};

// The application-level operations of the windowing library. Start, Idle and Open are the defaults
// every module passes: Start and Idle do nothing, Open declines every text.
class QIVGUI_API GuiApp {
 public:
  static void Start();
  static void Idle();
  static bool Open(const QivGuiBase::AnsiStr& text);

  // The message loop: runs while a top-level window of the library is visible or the application is
  // locked, until WM_QUIT; calls the idle callbacks after each message.
  static void Exec();
  // A message loop that runs while the window is visible; nothing for none.
  static void Exec(Window* window);
  static void Quit();
  // Whether a top-level window of the library is shown.
  static bool IsVisible();
  // Whether another process of this program runs (its instance window exists); with activate, only
  // when it has a visible, enabled top-level window, which is then brought to the foreground.
  static bool IsRunning(bool activate);
  // Brings a visible, enabled top-level window of this process to the foreground.
  static bool ActivateWindow();
  static bool ActivateWindow(const Window* except);
  // Whether a window of the calling thread has captured the mouse.
  static bool IsMouseTrap();
  static void Beep();

  // The window and control tables: by handle, by a test in table order, among a parent's children,
  // by position, and the windows Windows reports active, focused or in the foreground.
  static Window* FindWindowA(HWND handle);
  static Control* FindControl(HWND handle);
  static Window* FindWindowA(bool (*test)(const Window*, void*), void* data);
  static Control* FindControl(bool (*test)(const Control*, void*), void* data);
  static Window* FindWindowA(const Window* parent, bool (*test)(const Window*, void*), void* data);
  static Control* FindControl(const Window* parent, bool (*test)(const Control*, void*), void* data);
  static Window* FindWindowA(const Window* parent, HWND handle);
  static Control* FindControl(const Window* parent, HWND handle);
  static Window* GetWindow(const POINT& point);
  static Control* GetControl(const POINT& point);
  static Window* GetWindow(const Window* parent, const POINT& point);
  static Control* GetControl(const Window* parent, const POINT& point);
  static Window* GetActiveWindow();
  static Window* GetFocusWindow();
  static Window* GetForegroundWindow();
  static Window* GetTopWindow();

  static Pointer* GetPointer();
  static Pointer* SetPointer(Pointer* pointer);
  static void ShowPointer(const Pointer* pointer);
};

// The windowing layer's process-wide state: window classes "window" and "instance", the registered
// messages, the instance window. Once per process; later calls do nothing.
QIVGUI_API void GuiApplicationInit();
QIVGUI_API void GuiApplicationExit();
// The class of rich-edit controls: "RichEdit20W" when "riched20.dll" loaded at the start, else
// "RICHEDIT" when "riched32.dll" did, else "edit".
QIVGUI_API const char16_t* RichEditClassName();
// The registered messages "__TextEvent", "__UserEvent", "commdlg_help", "commdlg_FindReplace".
QIVGUI_API UINT TextEventMessage();
QIVGUI_API UINT UserEventMessage();
QIVGUI_API UINT HelpMessage();
QIVGUI_API UINT FindReplaceMessage();
// The process's instance window, and the title every instance window of this program has.
QIVGUI_API HWND InstanceWindow();
QIVGUI_API std::u16string InstanceWindowTitle();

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
