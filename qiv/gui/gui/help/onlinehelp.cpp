// The help state of each thread in a thread-local slot (a process-wide state when the slot or the
// exit handler cannot be had), the search for help files and the requests to WinHelp and HTML Help.
#include "qiv/gui/gui/help/onlinehelp.h"

#include <new>
#include <string>

#include "plat/help.h"
#include "plat/module.h"
#include "plat/path.h"
#include "plat/registry.h"
#include "plat/sync.h"
#include "plat/thread.h"
#include "plat/winuser.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/gui/base/system/startup.h"

using QivGuiBase::AnsiStr;
using QivGuiBase::File;
using QivGuiBase::WideStr;

namespace QivGuiGui {

namespace {

// The number of contexts stored; deeper pushes are counted but their values are dropped.
constexpr unsigned kStackSize = 15;
constexpr int kExitOrder = 0x7fffffff;
constexpr char16_t kWinHelpKey[] = u"SOFTWARE\\Microsoft\\Windows\\Help";
constexpr char16_t kHtmlHelpKey[] = u"SOFTWARE\\Microsoft\\Windows\\HTML Help";

typedef HWND(WINAPI* HtmlHelpEntry)(HWND, LPCWSTR, UINT, DWORD_PTR);

// What one thread needs for help: its default file, its context stack and the resources opened on
// first use. The state owns the window, the library and the HTML Help session behind the cookie;
// DestroyState gives them back.
struct HelpThreadState {
  DWORD threadId = 0;
  AnsiStr file;
  // The depth of pushes, which may exceed kStackSize; use CurrentContext to read the top instead
  // of indexing the stack with it.
  unsigned count = 0;
  DWORD stack[kStackSize] = {};
  HWND window = nullptr;
  // Means "not tried yet": it turns false at the first attempt, even one that fails.
  bool htmlNotLoaded = true;
  HMODULE library = nullptr;
  HtmlHelpEntry entry = nullptr;
  DWORD_PTR cookie = 0;
};

// The program's module name in upper case, without folder and extension.
std::u16string ModuleName() {
  char16_t path[1024];
  const DWORD n = GetModuleFileNameW(nullptr, path, 1024);
  // A result of 1024 means the path was cut, and the name is then left empty. Otherwise
  // C:\Apps\viewer.exe becomes VIEWER.
  std::u16string name(path, n < 1024 ? n : 0);
  const size_t slash = name.find_last_of(u"\\/");
  if (slash != std::u16string::npos) name.erase(0, slash + 1);
  const size_t dot = name.rfind(u'.');
  if (dot != std::u16string::npos && dot > 0) name.erase(dot);
  for (char16_t& c : name)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return name;
}

// The slot, allocated once; TLS_OUT_OF_INDEXES when none could be had.
DWORD Slot() {
  // One index serves all threads, while the value stored under it is separate for each thread.
  static const DWORD slot = TlsAlloc();
  return slot;
}

// The order matters: WinHelp is told to quit while its window still exists, and HTML Help is
// uninitialized while its library is still loaded, because entry points into that library.
void DestroyState(HelpThreadState* s) {
  if (s->window != nullptr) {
    WinHelpW(s->window, nullptr, HELP_QUIT, 0);
  }
  if (!s->htmlNotLoaded && s->entry != nullptr) s->entry(GetDesktopWindow(), nullptr, HH_UNINITIALIZE, s->cookie);
  if (s->library != nullptr) FreeLibrary(s->library);
  if (s->window != nullptr) DestroyWindow(s->window);
  s->~HelpThreadState();
  ::operator delete(s);
}

thread_local bool t_finished = false;

void ExitHandler() {
  const DWORD slot = Slot();
  if (slot == TLS_OUT_OF_INDEXES) return;
  auto* s = static_cast<HelpThreadState*>(TlsGetValue(slot));
  t_finished = true;  // no new state during the exit
  if (s == nullptr) return;
  // Cleared before the state is destroyed, so the slot never holds a pointer to freed memory.
  TlsSetValue(slot, nullptr);
  DestroyState(s);
}

HelpThreadState& Shared() {
  static HelpThreadState* shared = new HelpThreadState;  // the fallback, kept for the process
  return *shared;
}

// Returns the calling thread's state, creating it on first use. Callers always get a usable
// object, because each failure, and any call after the exit handler has run, leads to the shared
// state.
HelpThreadState& State() {
  const DWORD slot = Slot();
  if (slot == TLS_OUT_OF_INDEXES || t_finished) return Shared();
  if (auto* s = static_cast<HelpThreadState*>(TlsGetValue(slot))) return *s;
  // The nothrow form reports a lack of memory as null, which selects the shared state instead of
  // throwing.
  void* memory = ::operator new(sizeof(HelpThreadState), std::nothrow);
  if (memory == nullptr) return Shared();
  auto* s = new (memory) HelpThreadState;
  s->threadId = GetCurrentThreadId();
  // Both steps must succeed, since without the exit handler nothing would destroy the state when
  // the thread ends. On failure the slot is emptied before the memory is freed.
  if (!TlsSetValue(slot, s) || !QivGuiBase::SetThreadExitHandler(&ExitHandler, kExitOrder)) {
    TlsSetValue(slot, nullptr);
    s->~HelpThreadState();
    ::operator delete(s);
    return Shared();
  }
  return *s;
}

HWND HelpWindow(HelpThreadState& s) {
  // The window is made on first use and again if it has been destroyed since, so callers should
  // ask here each time and not keep the handle.
  if (s.window == nullptr || !IsWindow(s.window)) {
    const std::u16string title = ModuleName() + u" Help Window {[*]}";
    s.window = CreateWindowExW(0, u"instance", title.c_str(), 0, 0, 0, 0, 0, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
  }
  return s.window;
}

HtmlHelpEntry HtmlHelp(HelpThreadState& s) {
  // The library is tried once per state. After a failure entry stays null, and later calls return
  // that null at once without another load.
  if (s.htmlNotLoaded) {
    s.htmlNotLoaded = false;
    DWORD oldMode = 0;
    // Keeps the system from showing an error box when the library is missing; the thread's former
    // mode returns right after the load.
    SetThreadErrorMode(SEM_FAILCRITICALERRORS, &oldMode);
    HMODULE library = LoadLibraryExW(u"hhctrl.ocx", nullptr, 0);
    SetThreadErrorMode(oldMode, nullptr);
    if (reinterpret_cast<uintptr_t>(library) > 32) {
      s.library = library;
      s.entry = reinterpret_cast<HtmlHelpEntry>(reinterpret_cast<void*>(GetProcAddress(library, "HtmlHelpW")));
      // HTML Help writes its session cookie into the state here, and DestroyState hands the same
      // cookie back to end the session.
      if (s.entry != nullptr) s.entry(nullptr, nullptr, HH_INITIALIZE, reinterpret_cast<DWORD_PTR>(&s.cookie));
    }
  }
  return s.entry;
}

HWND CallHtmlHelp(HelpThreadState& s, const std::u16string& file, UINT command, DWORD_PTR data) {
  HtmlHelpEntry entry = HtmlHelp(s);
  if (entry == nullptr) return nullptr;
  // An empty name is passed as null, for commands that concern no file, such as closing all help
  // windows.
  return entry(GetDesktopWindow(), file.empty() ? nullptr : file.c_str(), command, data);
}

bool IsWinHelpFile(const std::u16string& path) {
  const size_t dot = path.rfind(u'.');
  const size_t slash = path.find_last_of(u"\\/");
  // A dot before the last slash belongs to a folder: in C:\docs.hlp\guide the dot is at 7 and the
  // slash at 11, so the file has no extension.
  if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash)) return false;
  std::u16string ext = path.substr(dot + 1);
  for (char16_t& c : ext)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return ext == u"hlp";
}

DWORD CurrentContext(const HelpThreadState& s) {
  if (s.count == 0) return 0;
  // Beyond the limit the last stored context answers: with a count of 17 the index is 15 - 1 = 14.
  return s.stack[(s.count <= kStackSize ? s.count : kStackSize) - 1];
}

// The registered folder of the bare name under the key, when the file is there.
File FromRegistry(const char16_t* key, const std::u16string& bare) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &opened) != ERROR_SUCCESS) return File();
  char16_t folder[1024];
  // One character is held back for the terminator written below, as registry strings need not end
  // in zero. At most 2046 bytes arrive, so the highest index written is 1023.
  DWORD type = 0, size = sizeof folder - sizeof(char16_t);
  const LSTATUS status =
      RegQueryValueExW(opened, bare.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(folder), &size);
  RegCloseKey(opened);
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return File();
  folder[size / sizeof(char16_t)] = 0;
  std::u16string path(folder);
  if (path.empty()) return File();
  if (path.back() != u'\\' && path.back() != u'/') path += u'\\';
  path += bare;
  // A registration can outlive its file, so the path counts only if it exists and is not a folder.
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return File();
  return File(AnsiStr(path.c_str()));
}

// The request, with the wait pointer shown meanwhile (restored when the request fails).
bool Request(const AnsiStr& name, UINT winHelpCommand, ULONG_PTR winHelpData, UINT htmlCommand, DWORD_PTR htmlData,
             bool htmlAllowed) {
  // The search comes before the pointer changes, so a missing file returns false with no visible
  // effect.
  const File found = OnlineHelp::FindFile(name);
  if (!found) return false;
  HCURSOR previous = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
  HelpThreadState& s = State();
  const WideStr wide(found.GetName());
  const std::u16string path(wide.GetStr(), wide.GetLen());
  bool done;
  if (IsWinHelpFile(path)) {
    HWND window = HelpWindow(s);
    done = WinHelpW(window, path.c_str(), winHelpCommand, winHelpData) != FALSE;
  } else {
    // The type of the file found decides which system is asked. A request that exists only in
    // WinHelp passes htmlAllowed as false and fails here for other files.
    done = htmlAllowed && CallHtmlHelp(s, path, htmlCommand, htmlData) != nullptr;
  }
  if (!done) SetCursor(previous);
  return done;
}

}  // namespace

void OnlineHelp::SetFile(const AnsiStr& name) {
  std::string text = name.GetStr();
  const size_t dot = text.rfind('.');
  const size_t slash = text.find_last_of("\\/");
  // Only a dot after the last slash starts an extension: v1.2/guide.chm loses .chm and becomes
  // v1.2/guide.hlp, while v1.2/guide keeps its folder name whole and also becomes v1.2/guide.hlp.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) text.erase(dot);
  text += ".hlp";
  State().file = AnsiStr(text.c_str());
}

void OnlineHelp::SetFile() {
  const std::u16string name = ModuleName() + u".hlp";
  State().file = AnsiStr(name.c_str());
}

AnsiStr OnlineHelp::GetFile() {
  // Without a valid name the default from the module name, such as VIEWER.hlp, is stored in the
  // state, so later calls return it too.
  if (!State().file.IsValid()) SetFile();
  return State().file;
}

File OnlineHelp::FindFile(const AnsiStr& name) {
  if (!name.IsValid()) return File();
  const WideStr wide(name);
  char16_t found[1024];
  // The layer's search order leaves out the current directory: a help file planted there (HTML Help
  // runs script) is never shown.
  const DWORD n = SearchPathW(nullptr, wide.GetStr(), u".hlp", 1024, found, nullptr);
  // SearchPathW returns the size it needs when the buffer is too small, so 1024 or more means that
  // found holds no usable path.
  if (n > 0 && n < 1024) return File(AnsiStr(found));
  std::u16string bare(wide.GetStr(), wide.GetLen());
  const size_t slash = bare.find_last_of(u"\\/");
  // The registry lists help files by bare name, so docs\guide is looked up as guide.hlp.
  if (slash != std::u16string::npos) bare.erase(0, slash + 1);
  if (bare.find(u'.') == std::u16string::npos) bare += u".hlp";
  if (bare.empty()) return File();
  // The WinHelp key has priority; the HTML Help key is read only when the first gives no existing
  // file.
  File file = FromRegistry(kWinHelpKey, bare);
  if (!file) file = FromRegistry(kHtmlHelpKey, bare);
  return file;
}

File OnlineHelp::FindFile() { return FindFile(GetFile()); }
bool OnlineHelp::IsAvailable(const AnsiStr& name) { return FindFile(name).IsValid(); }
// The context is not looked up; the answer concerns the file alone.
bool OnlineHelp::IsAvailable(const AnsiStr& name, DWORD) { return IsAvailable(name); }
bool OnlineHelp::IsAvailable() { return IsAvailable(GetFile()); }
bool OnlineHelp::IsAvailable(DWORD) { return IsAvailable(); }

void OnlineHelp::Push(DWORD context) {
  HelpThreadState& s = State();
  if (s.count < kStackSize) s.stack[s.count] = context;
  // Counts even when the stack is full, so that pushes and pops stay paired: after 16 pushes one
  // pop brings the count to 15, and the fifteenth context is current again.
  ++s.count;
}

void OnlineHelp::Pop() {
  HelpThreadState& s = State();
  // An extra Pop on an empty stack does nothing, which keeps the unsigned count from wrapping
  // round.
  if (s.count > 0) --s.count;
}

void OnlineHelp::Reset() { State().count = 0; }

bool OnlineHelp::Show(const AnsiStr& file, HelpType type) {
  const HelpThreadState& s = State();
  switch (type) {
    case Index: return Request(file, HELP_INDEX, 0, HH_DISPLAY_INDEX, 0, true);
    case Contents: return Request(file, HELP_FINDER, 0, HH_DISPLAY_TOPIC, 0, true);
    // The named file must still be found, because Request searches for it before it asks WinHelp.
    case HelpOnHelp: return Request(file, HELP_HELPONHELP, 0, 0, 0, false);
    default:
      // With no context pushed there is no topic to open, so the contents are shown instead.
      if (s.count == 0) return Request(file, HELP_FINDER, 0, HH_DISPLAY_TOPIC, 0, true);
      return Request(file, HELP_CONTEXT, CurrentContext(s), HH_HELP_CONTEXT, CurrentContext(s), true);
  }
}

bool OnlineHelp::Show(HelpType type) { return Show(GetFile(), type); }

bool OnlineHelp::ShowContext(const AnsiStr& file, DWORD context) {
  return Request(file, HELP_CONTEXT, context, HH_HELP_CONTEXT, context, true);
}

bool OnlineHelp::ShowContext(DWORD context) { return ShowContext(GetFile(), context); }

// The choice between exact and partial matching reaches WinHelp only; HTML Help gets the same
// lookup either way and shows its index when no keyword matches.
bool OnlineHelp::ShowKey(const AnsiStr& file, const AnsiStr& key, bool exact) {
  const WideStr wide(key);
  // Both requests carry raw pointers to text and link, so these locals must live until Request
  // returns.
  const std::u16string text(wide.GetStr(), wide.GetLen());
  HH_AKLINK link{};
  link.cbStruct = sizeof link;
  link.pszKeywords = text.c_str();
  link.fIndexOnFail = TRUE;
  return Request(file, exact ? HELP_KEY : HELP_PARTIALKEY, reinterpret_cast<ULONG_PTR>(text.c_str()), HH_KEYWORD_LOOKUP,
                 reinterpret_cast<DWORD_PTR>(&link), true);
}

bool OnlineHelp::ShowKey(const AnsiStr& key, bool exact) { return ShowKey(GetFile(), key, exact); }

bool OnlineHelp::Show(const AnsiStr& caption, const AnsiStr& windowType, const AnsiStr& contentsFile,
                      const AnsiStr& indexFile) {
  SetCursor(LoadCursorW(nullptr, IDC_WAIT));
  HelpThreadState& s = State();
  // The window description points into these strings, so they must outlive the calls below.
  const WideStr type(windowType), title(caption), contents(contentsFile), index(indexFile);
  HH_WINTYPE w{};
  w.cbStruct = sizeof w;
  w.fUniCodeStrings = TRUE;
  w.pszType = type.GetStr();
  w.pszCaption = title.GetStr();
  w.fsValidMembers = 0x2D62;
  w.fsWinProperties = 0x520;
  w.nShowState = SW_SHOWNORMAL;
  w.hwndCaller = HelpWindow(s);
  w.iNavWidth = 200;
  w.pszToc = contents.GetStr();
  w.pszIndex = index.GetStr();
  w.pszFile = w.pszHome = w.pszJump1 = w.pszJump2 = w.pszUrlJump1 = w.pszUrlJump2 = u"";
  w.fsToolBarFlags = 0x380E;
  for (int i = 0; i < 20; ++i) w.tabOrder[i] = static_cast<BYTE>(i);
  // The window type has to be defined before the next call can open a window of that type by name:
  // for a type called main the name passed is >main.
  CallHtmlHelp(s, std::u16string(), HH_SET_WIN_TYPE, reinterpret_cast<DWORD_PTR>(&w));
  // GCC 12 at -O3 reports an overlapping memcpy of impossible sizes inside the inlined
  // std::u16string insert that this operator+ calls (GCC bug 105651, a false positive).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
  CallHtmlHelp(s, u">" + std::u16string(type.GetStr(), type.GetLen()), HH_DISPLAY_TOPIC, 0);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  // Callers cannot learn of a failure from this overload, as the results of both calls are
  // dropped.
  return true;
}

bool OnlineHelp::Hide() {
  HelpThreadState& s = State();
  // On a thread that has not used help yet, this first creates the help window, and the next call
  // loads the HTML Help library.
  WinHelpW(HelpWindow(s), nullptr, HELP_QUIT, 0);
  CallHtmlHelp(s, std::u16string(), HH_CLOSE_ALL, 0);
  return true;
}

}  // namespace QivGuiGui
