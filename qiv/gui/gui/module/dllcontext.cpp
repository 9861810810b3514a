// Module contexts, the windowing layer's process-wide state, the application message loop and the
// single-instance test.

#include "qiv/gui/gui/module/dllcontext.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "plat/module.h"
#include "plat/path.h"
#include "plat/resource.h"
#include "plat/winuser.h"
#include "qiv/gui/base/diagnostics/eventreport.h"
#include "qiv/gui/base/diagnostics/exceptionfilter_internal.h"
#include "qiv/gui/base/files/directory.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/system/app.h"
#include "qiv/gui/base/system/startup.h"
#include "qiv/gui/base/registry/regfile.h"
#include "qiv/gui/gui/module/updateenv_internal.h"
#include "qiv/gui/gui/module/visiblecount_internal.h"
#include "qiv/gui/gui/window/window.h"

namespace QivGuiGui {

namespace {

// Where the module context hands over the library that carries the event messages: the first module
// whose resources hold the message table (id 1), normally this library.
class EventMessageFileSink {
 public:
  static bool ModuleHasMessageTable(HINSTANCE module) {
    return FindResourceA(module, MAKEINTRESOURCE(1), RT_MESSAGETABLE) != nullptr;
  }
  static void SetEventMessageFile(const char* path) { QivGuiBase::SetEventMessageFile(QivGuiBase::AnsiStr(path)); }
};

std::atomic<bool> g_firstContextBuilt{false};

// The callback lists, newest first. Changed while modules load and unload and at program start, read
// on the thread of the message loop; the lock only keeps a late load from tearing a walk.
template <class Callback>
struct Node {
  Callback callback;
  Node* next;
};
std::mutex g_listsLock;
Node<void (*)()>* g_idle;
Node<bool (*)(const QivGuiBase::AnsiStr&)>* g_open;

template <class Callback>
bool EnterCallback(Node<Callback>*& head, Callback callback) {
  std::lock_guard<std::mutex> hold(g_listsLock);
  for (Node<Callback>* n = head; n; n = n->next)
    if (n->callback == callback) return false;  // another context entered it and keeps it
  auto* node = new (std::nothrow) Node<Callback>{callback, head};
  if (!node) return false;
  head = node;
  return true;
}

template <class Callback>
void RemoveCallback(Node<Callback>*& head, Callback callback) {
  std::lock_guard<std::mutex> hold(g_listsLock);
  for (Node<Callback>** at = &head; *at; at = &(*at)->next) {
    if ((*at)->callback != callback) continue;
    Node<Callback>* gone = *at;
    *at = gone->next;
    delete gone;
    return;
  }
}

HMODULE OwnModule() {
  static const HMODULE self = QivPlat::ModuleFromAddress(reinterpret_cast<const void*>(&GuiApplicationInit));
  return self;
}

std::atomic<UpdateEnvCall> g_updateEnv{&QivGuiBase::UpdateEnv};

std::string Utf8(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) {
    if (c < 0x80) out.push_back(static_cast<char>(c));
    else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// The module's full path (at most 261 characters), empty when there is none.
QivGuiBase::AnsiStr ModulePath(HINSTANCE module) {
  char16_t path[262];
  const DWORD length = GetModuleFileNameW(module, path, 262);
  if (length == 0 || length >= 262) return QivGuiBase::AnsiStr("");
  return QivGuiBase::AnsiStr(Utf8(std::u16string(path, length)).c_str());
}

struct GuiState {
  pid_t owner = 0;  // a child of fork inherits the state but owns none of it
  bool windowClass = false;
  bool instanceClass = false;
  HWND instanceWindow = nullptr;
  HMODULE richEdit = nullptr;
  const char16_t* richEditClass = u"edit";
};
GuiState g_state;
std::once_flag g_initOnce;

UINT Registered(const char16_t* name, std::atomic<UINT>& slot) {
  UINT value = slot.load(std::memory_order_acquire);
  if (value == 0) {
    value = RegisterWindowMessageW(name);
    slot.store(value, std::memory_order_release);
  }
  return value;
}
std::atomic<UINT> g_textEvent, g_userEvent, g_help, g_findReplace;

LRESULT CALLBACK InstanceProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

void CleanUpGuiState() {
  if (g_state.owner != getpid()) return;
  if (InSendMessage()) ReplyMessage(1);
  if (g_state.instanceWindow) DestroyWindow(g_state.instanceWindow);
  g_state.instanceWindow = nullptr;
  HINSTANCE program = GetModuleHandleA(nullptr);
  if (g_state.instanceClass) UnregisterClassW(u"instance", program);
  if (g_state.windowClass) UnregisterClassW(u"window", program);
  g_state.instanceClass = g_state.windowClass = false;
}

// Libraries loaded before the windowing layer started wait here for their environment update: inside
// the loader neither the path model nor windows may be used yet (a program sets its drives and
// places in its own start-up).
std::mutex g_pendingLock;
HINSTANCE g_pendingModules[64];
size_t g_pendingCount;
bool g_started;

void ApplyModuleUpdate(HINSTANCE module) {
  const QivGuiBase::AnsiStr path = ModulePath(module);
  if (*static_cast<const char*>(path)) ApplyEnvironmentUpdate(QivGuiBase::File(path), false);
}

void InitGuiState() {
  g_state.owner = getpid();
  InitCommonControls();
  const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS);
  // Rich-edit controls take the class of the newest rich-edit library there is; the library stays
  // loaded for the process's life.
  if (HMODULE rich = LoadLibraryExW(u"riched20.dll", nullptr, 0)) {
    g_state.richEdit = rich;
    g_state.richEditClass = u"RichEdit20W";
  } else if (HMODULE old = LoadLibraryExW(u"riched32.dll", nullptr, 0)) {
    g_state.richEdit = old;
    g_state.richEditClass = u"RICHEDIT";
  }
  TextEventMessage();
  UserEventMessage();
  HelpMessage();
  FindReplaceMessage();
  HINSTANCE program = GetModuleHandleA(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = program;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<intptr_t>(5 + 1));  // COLOR_WINDOW + 1
  wc.lpszClassName = u"window";
  g_state.windowClass = RegisterClassExW(&wc) != 0;
  wc.lpfnWndProc = InstanceProc;
  wc.lpszClassName = u"instance";
  g_state.instanceClass = RegisterClassExW(&wc) != 0;
  if (g_state.instanceClass) {
    const std::u16string title = InstanceWindowTitle();
    g_state.instanceWindow =
        CreateWindowExW(0, u"instance", title.c_str(), 0, 0, 0, 0, 0, nullptr, nullptr, program, nullptr);
  }
  std::atexit(CleanUpGuiState);
  SetErrorMode(oldMode);
  HINSTANCE pending[64];
  size_t count;
  {
    std::lock_guard<std::mutex> hold(g_pendingLock);
    count = g_pendingCount;
    for (size_t i = 0; i < count; ++i) pending[i] = g_pendingModules[i];
    g_pendingCount = 0;
    g_started = true;
  }
  for (size_t i = 0; i < count; ++i) ApplyModuleUpdate(pending[i]);
}

bool SameTextIgnoringCase(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
    if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// A top-level window that can take the foreground: visible, enabled, not a child.
bool Activatable(HWND hwnd) {
  return (static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)) & 0x58000000u) == 0x10000000u;
}

void BringForward(HWND hwnd) {
  if (static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)) & WS_MINIMIZE) ShowWindow(hwnd, SW_RESTORE);
  BringWindowToTop(hwnd);
  SetForegroundWindow(hwnd);
}

DWORD ProcessOf(HWND hwnd) {
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  return pid;
}

}  // namespace

UpdateEnvCall SetUpdateEnvCall(UpdateEnvCall call) { return g_updateEnv.exchange(call ? call : &QivGuiBase::UpdateEnv); }

void ApplyEnvironmentUpdate(const QivGuiBase::File& module, bool commandLineAllowed) {
  using QivGuiBase::AnsiStr;
  using QivGuiBase::File;
  if (!module.GetName() || !*static_cast<const char*>(module.GetName())) return;
  AnsiStr name = module.GetBasename();
  name.ToUpper();
  if (!*static_cast<const char*>(name)) return;
  File update;
  bool force = false;
  if (commandLineAllowed) {
    const AnsiStr named = QivGuiBase::App::FindOpt(AnsiStr("forceenvironmentupdate"), AnsiStr(""));
    if (*static_cast<const char*>(named)) {
      update = File(named);
      force = update.Exists();
      if (!force) update = File();
    }
  }
  const AnsiStr fileName = name + AnsiStr(".upd");
  if (!update.GetName() || !*static_cast<const char*>(update.GetName())) {
    File beside(module.GetDirectory(), fileName);
    if (beside.Exists()) {
      update = beside;
      force = QivGuiBase::App::FindOpt(AnsiStr("forceenvironmentupdate")) >= 0;
    }
  }
  if (!update.GetName() || !*static_cast<const char*>(update.GetName())) {
    // Every user's options come from here: UpdateEnv checks who owns the file and who may write it.
    File common(QivGuiBase::Directory(QivGuiBase::Directory(QivGuiBase::DirectoryCommonAppData), AnsiStr("Quendrix")),
                fileName);
    if (common.Exists()) {
      update = common;
      force = QivGuiBase::App::FindOpt(AnsiStr("forceenvironmentupdate")) >= 0;
    }
  }
  g_updateEnv.load()(module, update, force);
}

DllContext::DllContext(void (*start)(), void (*idle)(), bool (*open)(const QivGuiBase::AnsiStr&), HINSTANCE module)
    : module_(module), first_(!g_firstContextBuilt.exchange(true)) {
  if (first_) {
    if (EventMessageFileSink::ModuleHasMessageTable(module)) {
      char path[MAX_PATH * 4];
      DWORD length = GetModuleFileNameA(module, path, sizeof(path));
      if (length > 0 && length < sizeof(path)) EventMessageFileSink::SetEventMessageFile(path);
    }
  } else {
    DisableThreadLibraryCalls(module);  // only the first library hears of threads
  }
  // While libraries load, the windowing layer and the update wait for the program's start-up
  // (AppContext or its own GuiApplicationInit); a library loaded later has both at once.
  bool started;
  {
    std::lock_guard<std::mutex> hold(g_pendingLock);
    started = g_started;
    if (!started && g_pendingCount < 64) g_pendingModules[g_pendingCount++] = module;
  }
  if (started) {
    GuiApplicationInit();
    ApplyModuleUpdate(module);
  }
  Enter(idle, open, false);
  if (start) start();
}

DllContext::DllContext(void (*start)(), void (*idle)(), bool (*open)(const QivGuiBase::AnsiStr&), HINSTANCE module,
                       ProgramTag)
    : module_(module) {
  GuiApplicationInit();
  const QivGuiBase::AnsiStr path = ModulePath(nullptr);
  if (*static_cast<const char*>(path)) ApplyEnvironmentUpdate(QivGuiBase::File(path), true);
  Enter(idle, open, true);
  if (start) start();
}

// A library's context never enters the defaults, nor QIVGUI's own callbacks; a program's context
// enters the defaults only for QIVGUI's own instance.
void DllContext::Enter(void (*idle)(), bool (*open)(const QivGuiBase::AnsiStr&), bool program) {
  const bool own = module_ == OwnModule();
  const bool takeIdle = idle && (program ? (own || idle != &GuiApp::Idle) : (!own && idle != &GuiApp::Idle));
  const bool takeOpen = open && (program ? (own || open != &GuiApp::Open) : (!own && open != &GuiApp::Open));
  if (takeIdle && EnterCallback(g_idle, idle)) idle_ = idle;
  if (takeOpen && EnterCallback(g_open, open)) open_ = open;
}

DllContext::~DllContext() {
  if (idle_) RemoveCallback(g_idle, idle_);
  if (open_) RemoveCallback(g_open, open_);
}

AppContext::AppContext(void (*start)(), void (*idle)(), bool (*open)(const QivGuiBase::AnsiStr&), HINSTANCE module)
    : DllContext(start, idle, open, module, ProgramTag{}) {}

void AppContext::Idle() {
  // Walked outside the lock: a callback may load a library that enters one of its own.
  std::vector<void (*)()> callbacks;
  {
    std::lock_guard<std::mutex> hold(g_listsLock);
    for (auto* n = g_idle; n; n = n->next) callbacks.push_back(n->callback);
  }
  for (auto callback : callbacks) callback();
}

bool AppContext::Open(const QivGuiBase::AnsiStr& text) {
  std::vector<bool (*)(const QivGuiBase::AnsiStr&)> callbacks;
  {
    std::lock_guard<std::mutex> hold(g_listsLock);
    for (auto* n = g_open; n; n = n->next) callbacks.push_back(n->callback);
  }
  for (auto callback : callbacks)
    if (callback(text)) return true;
  return false;
}

void GuiApp::Start() {}
void GuiApp::Idle() {}
bool GuiApp::Open(const QivGuiBase::AnsiStr&) { return false; }

void GuiApp::Exec() {
  while (IsVisible() || QivGuiBase::App::IsLocked()) {
    if (!QivGuiBase::PumpMessage(true, true)) break;
    AppContext::Idle();
  }
}

void GuiApp::Exec(Window* window) {
  if (window == nullptr) return;
  while (IsWindowVisible(window->GetHandle()) && QivGuiBase::PumpMessage(true, true)) {
  }
}

void GuiApp::Quit() { PostQuitMessage(0); }

std::atomic<long>& VisibleWindowCount() {
  static std::atomic<long> count{0};
  return count;
}

bool GuiApp::IsVisible() { return VisibleWindowCount().load() > 0; }

bool GuiApp::IsRunning(bool activate) {
  const std::u16string own = InstanceWindowTitle();
  const DWORD self = static_cast<DWORD>(getpid());
  DWORD other = 0;
  for (HWND h = ::GetWindow(::GetTopWindow(nullptr), GW_HWNDFIRST); h; h = ::GetWindow(h, GW_HWNDNEXT)) {
    const DWORD pid = ProcessOf(h);
    if (pid == 0 || pid == self) continue;
    char16_t buffer[257];
    int n = GetClassNameW(h, buffer, 257);
    if (n <= 0 || !SameTextIgnoringCase(std::u16string(buffer, static_cast<size_t>(n)), u"instance")) continue;
    n = GetWindowTextW(h, buffer, 257);
    if (n < 0 || !SameTextIgnoringCase(std::u16string(buffer, static_cast<size_t>(n)), own)) continue;
    other = pid;
    break;
  }
  if (other == 0) return false;
  if (!activate) return true;
  for (HWND h = ::GetWindow(::GetTopWindow(nullptr), GW_HWNDFIRST); h; h = ::GetWindow(h, GW_HWNDNEXT)) {
    if (ProcessOf(h) != other || !Activatable(h)) continue;
    BringForward(h);
    return true;
  }
  return false;
}

bool GuiApp::ActivateWindow() { return ActivateWindow(nullptr); }

bool GuiApp::ActivateWindow(const Window* except) {
  const DWORD self = static_cast<DWORD>(getpid());
  if (self == 0) return false;
  HWND skip = except ? except->GetHandle() : nullptr;
  HWND foreground = ::GetForegroundWindow();
  if (foreground && ProcessOf(foreground) == self && foreground != skip) return true;
  for (HWND h = ::GetWindow(::GetTopWindow(nullptr), GW_HWNDFIRST); h; h = ::GetWindow(h, GW_HWNDNEXT)) {
    if (h == skip || ProcessOf(h) != self || !Activatable(h)) continue;
    BringForward(h);
    return true;
  }
  return false;
}

bool GuiApp::IsMouseTrap() { return GetCapture() != nullptr; }

void GuiApp::Beep() { MessageBeep(MB_OK); }

void GuiApplicationInit() { std::call_once(g_initOnce, InitGuiState); }
void GuiApplicationExit() {}

const char16_t* RichEditClassName() { return g_state.richEditClass; }
UINT TextEventMessage() { return Registered(u"__TextEvent", g_textEvent); }
UINT UserEventMessage() { return Registered(u"__UserEvent", g_userEvent); }
UINT HelpMessage() { return Registered(u"commdlg_help", g_help); }
UINT FindReplaceMessage() { return Registered(u"commdlg_FindReplace", g_findReplace); }
HWND InstanceWindow() { return g_state.instanceWindow; }

std::u16string InstanceWindowTitle() {
  // The program's own file name, which is the same in both path forms: read without the path model.
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  std::u16string name;
  for (ssize_t i = 0; i < length; ++i) name.push_back(static_cast<unsigned char>(path[i]));
  const size_t slash = name.find_last_of(u"\\/");
  if (slash != std::u16string::npos) name.erase(0, slash + 1);
  const size_t dot = name.rfind(u'.');
  if (dot != std::u16string::npos && dot > 0) name.erase(dot);
  for (char16_t& c : name)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  return name + u" Instance Window {[*]}";
}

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
