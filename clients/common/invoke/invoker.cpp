// The sibling-process invoker: see invoker.h.
#include "clients/common/invoke/invoker.h"

#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "clients/kro/base/KroBase.h"
#include "clients/common/invoke/copydata.h"
#include "clients/common/logs/cxtrace.h"
#include "plat/com.h"
#include "plat/process.h"
#include "qiv/gui/gui/native/native.h"
#include "qiv/gui/gui/native/natselect.h"

namespace CX {
namespace {

using QivGuiBase::Directory;
using QivGuiBase::File;

constexpr unsigned kLogoutContextKeepDevice = 1109;
constexpr unsigned kIsValid = 105;
constexpr int kTitleUnits = 1024;

// Holds the start lock for a scope.
class StartLockHold {
 public:
  StartLockHold() { EnterCriticalSection(&GetStartLock()); }
  ~StartLockHold() { LeaveCriticalSection(&GetStartLock()); }
  StartLockHold(const StartLockHold&) = delete;
  StartLockHold& operator=(const StartLockHold&) = delete;
};

// Made at program start, so the start lock exists before any thread can race for it.
struct ZorelMarshaler {
  ZorelMarshaler() { GetStartLock(); }
};
const ZorelMarshaler g_marshaler;

bool ProgramExists(const AnsiStr& path) { return path.GetLen() != 0 && File(path).Exists(); }

// The UI program: the registry's "Path", else the sibling of an "x64" folder; empty when neither
// names an existing file (traced).
AnsiStr FindUIProgram() {
  AnsiStr program = GetUIProcessPath();
  if (!ProgramExists(program)) {
    program = GetSiblingProgramPath();
    if (!ProgramExists(program)) {
      Trace(kTraceError, QivGuiBase::FmtArgs(">>%s>> not found", program.GetStr()));
      return AnsiStr();
    }
  }
  return program;
}

// One argument as the Windows rules of CommandLineToArgvW give it back: quoted when it holds a blank,
// a tab or a quote, each quote and the backslashes before it (or before the closing quote) doubled.
AnsiStr QuoteArgument(const AnsiStr& argument) {
  const char* text = argument.GetStr();
  if (argument.GetLen() != 0 && strpbrk(text, " \t\"") == nullptr) return argument;
  AnsiStr quoted("\"");
  unsigned backslashes = 0;
  for (const char* p = text; *p != 0; ++p) {
    if (*p == '\\') {
      ++backslashes;
      continue;
    }
    if (*p == '"') {
      quoted.Append('\\', backslashes * 2 + 1);
    } else if (backslashes != 0) {
      quoted.Append('\\', backslashes);
    }
    backslashes = 0;
    quoted += *p;
  }
  if (backslashes != 0) quoted.Append('\\', backslashes * 2);
  quoted += '"';
  return quoted;
}

bool HasControlCharacter(const AnsiStr& text) {
  for (const char* p = text.GetStr(); *p != 0; ++p)
    if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F) return true;
  return false;
}

std::u16string_view View(const WideStr& text) { return std::u16string_view(text.GetStr(), text.GetLen()); }

}  // namespace

CRITICAL_SECTION& GetStartLock() {
  static CRITICAL_SECTION* lock = [] {
    auto* section = new CRITICAL_SECTION;
    InitializeCriticalSection(section);
    return section;
  }();
  return *lock;
}

ZorelInvoker::ZorelInvoker() { InitializeCriticalSection(&lock_); }

ZorelInvoker::ZorelInvoker(const AnsiStr& url, const AnsiStr& user) : url_(url), user_(user) {
  InitializeCriticalSection(&lock_);
}

ZorelInvoker::ZorelInvoker(const WideStr& targetClass) : targetClass_(targetClass) { InitializeCriticalSection(&lock_); }

ZorelInvoker::~ZorelInvoker() { DeleteCriticalSection(&lock_); }

void ZorelInvoker::SetCXTarget() {
  targetClass_ = WideStr(KroBase::GetCXClassName());
  targetTitle_ = WideStr(url_ + "|" + user_);
}

void ZorelInvoker::SetUITarget() {
  targetClass_ = WideStr(KroBase::GetUIClassName());
  targetTitle_ = WideStr();
}

bool ZorelInvoker::NotifyWindow(UINT message, WPARAM wParam, LPARAM lParam) {
  SetCXTarget();
  HWND window = GetTargetWindow();
  return window != nullptr && PostMessageA(window, message, wParam, lParam) != FALSE;
}

HWND ZorelInvoker::GetTargetWindow() {
  HWND window = FindWindowW(targetClass_.GetStr(), targetTitle_.GetLen() != 0 ? targetTitle_.GetStr() : nullptr);
  if (window == nullptr)
    TraceError(QivGuiBase::FmtArgs("|HWND|notfound|%s|%s|", AnsiStr(targetClass_).GetStr(), AnsiStr(targetTitle_).GetStr()));
  return window;
}

long long ZorelInvoker::SendToTarget(unsigned code, const AnsiStr& text) {
  HWND window = GetTargetWindow();
  if (window == nullptr) return -1;
  return SendCopyData(window, code, text, false);
}

HRESULT ZorelInvoker::SendBufferToTarget(unsigned code, const AnsiStr& request, AnsiStr& answer) {
  // Looked up before the lock: the lookup asks the window manager, which other threads of a shell
  // process need meanwhile.
  HWND window = GetTargetWindow();
  EnterCriticalSection(&lock_);
  HRESULT result = buffer_.InitFile();
  if (result >= 0) result = buffer_.InitBuffer();
  if (result >= 0) result = buffer_.Reset();
  if (result >= 0) result = buffer_.Write(request);
  if (result >= 0) {
    const long long sent = window != nullptr ? SendCopyData(window, code, AnsiStr("!") + buffer_.GetPath(), false) : -1;
    if (sent > 0) {
      result = buffer_.Refresh();
      if (result >= 0) result = buffer_.Read(answer);
    } else {
      result = sent == -1 ? kNoTargetWindow : kCallRejected;
    }
  }
  LeaveCriticalSection(&lock_);
  return result;
}

bool ZorelInvoker::PostToTarget(UINT message, WPARAM wParam, LPARAM lParam) {
  SetUITarget();
  HWND window = GetTargetWindow();
  if (window == nullptr) return false;
  if (message == 1101) QivGuiGui::NatAllowActivate(window);
  return PostMessageA(window, message, wParam, lParam) != FALSE;
}

AnsiStr ZorelInvoker::GetContextCommandLine(const AnsiStr& program) const {
  const AnsiStr url = FormatCommandOption(AnsiStr("url"), url_);
  const AnsiStr user = FormatCommandOption(AnsiStr("user"), user_);
  if (url.GetLen() == 0 || user.GetLen() == 0) return AnsiStr();
  return AnsiStr("\"") + program + "\"" + url + user;
}

bool ZorelInvoker::EnsureCXProcess(bool& started) {
  started = false;
  StartLockHold hold;
  SetCXTarget();
  if (HasTargetWindow()) return true;
  Trace(kTraceInfo, QivGuiBase::FmtArgs("partner window of class [%ls] with caption [%ls] not present", targetClass_.GetStr(),
                                        targetTitle_.GetStr()));
  const File program = GetOwnFolderProgramPath(KroBase::GetCXProcessName());
  if (!program.Exists()) {
    Trace(kTraceError, QivGuiBase::FmtArgs(">>%s>> not found", program.GetName().GetStr()));
    return false;
  }
  const AnsiStr line = GetContextCommandLine(program.GetName());
  if (line.GetLen() == 0) {
    Trace(kTraceError, QivGuiBase::FmtArgs(">>%s>> not started: a url or user with control characters", program.GetName().GetStr()));
    return false;
  }
  Trace(kTraceInfo, QivGuiBase::FmtArgs("starting [%s]", line.GetStr()));
  if (!QivGuiGui::NatExec(line, true)) {
    TraceError(QivGuiBase::FmtArgs(">>%s>> not started", line.GetStr()));
    return false;
  }
  started = true;
  return true;
}

bool ZorelInvoker::StartUIProcess() {
  StartLockHold hold;
  SetUITarget();
  if (HasTargetWindow()) return true;
  Trace(kTraceInfo, QivGuiBase::FmtArgs("partner window of class [%ls] not found", targetClass_.GetStr()));
  const AnsiStr program = FindUIProgram();
  if (program.GetLen() == 0) return false;
  const WideStr wide(AnsiStr("\"") + program + "\"");
  std::vector<char16_t> line(wide.GetStr(), wide.GetStr() + wide.GetLen());
  line.push_back(0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_FORCEONFEEDBACK;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_BREAKAWAY_FROM_JOB | NORMAL_PRIORITY_CLASS,
                      nullptr, nullptr, &startup, &info)) {
    TraceError(QivGuiBase::FmtArgs(">>%s>>", program.GetStr()));
    return false;
  }
  CloseHandle(info.hThread);
  AllowSetForegroundWindow(info.dwProcessId);
  WaitForInputIdle(info.hProcess, kUIStartIdleMs);
  CloseHandle(info.hProcess);
  return true;
}

void ZorelInvoker::StartAAProcess() {
  const AnsiStr program = FindUIProgram();
  if (program.GetLen() == 0) return;
  const AnsiStr line = QivGuiBase::FmtArgs("\"%s\" \"-allowactivate:%lu\"", program.GetStr(),
                                           static_cast<unsigned long>(GetCurrentProcessId()));
  unsigned exitCode = 0;
  QivGuiGui::NatExec(line, exitCode);
}

bool ZorelInvoker::StartINProcess(bool device, const AnsiStr& masterGroup) {
  Trace(kTraceInfo, QivGuiBase::FmtArgs("|%s|%s| starting neutral process", url_.GetStr(), user_.GetStr()));
  const File program = GetOwnFolderProgramPath(KroBase::GetINProcessName());
  if (!program.Exists()) {
    Trace(kTraceError, QivGuiBase::FmtArgs(">>%s>> not found", program.GetName().GetStr()));
    return false;
  }
  AnsiStr line = GetContextCommandLine(program.GetName());
  if (line.GetLen() != 0 && device) line += FormatCommandOption(AnsiStr("device"), AnsiStr("true"));
  if (line.GetLen() != 0 && masterGroup.GetLen() != 0) {
    const AnsiStr group = FormatCommandOption(AnsiStr("udmastergroup"), masterGroup);
    line = group.GetLen() != 0 ? line + group : AnsiStr();
  }
  if (line.GetLen() == 0) {
    Trace(kTraceError, QivGuiBase::FmtArgs(">>%s>> not started: a value with control characters", program.GetName().GetStr()));
    return false;
  }
  Trace(kTraceInfo, QivGuiBase::FmtArgs("starting [%s]", line.GetStr()));
  if (!QivGuiGui::NatExec(line)) {
    TraceError(QivGuiBase::FmtArgs(">>%s>> not started", line.GetStr()));
    return false;
  }
  return true;
}

AnsiStr GetUIProcessPath() {
  return QivGuiBase::Registry(QivGuiBase::RegistryCompany, KroBase::GetUIProcessName()).Read(AnsiStr(), AnsiStr("Path"), AnsiStr());
}

AnsiStr SiblingProgramPathOf(const AnsiStr& programFolder) {
  AnsiStr folder = programFolder;
  while (folder.GetLen() != 0 && (folder[folder.GetLen() - 1] == '\\' || folder[folder.GetLen() - 1] == '/'))
    folder.Trunc(folder.GetLen() - 1);
  unsigned cut = 0;
  for (unsigned i = 0; i < folder.GetLen(); ++i)
    if (folder[i] == '\\' || folder[i] == '/') cut = i + 1;
  if (cut == 0 || AnsiStr::Compare(folder.GetTail(cut).GetStr(), "x64", true) != 0) return AnsiStr();
  return folder.GetHead(cut) + (KroBase::Is64BitOS() ? "x64" : "x86") + "\\" + KroBase::GetUIProcessName() + ".exe";
}

AnsiStr GetSiblingProgramPath() {
  const AnsiStr path = QivGuiBase::GetModulePath(nullptr);
  unsigned cut = 0;
  for (unsigned i = 0; i < path.GetLen(); ++i)
    if (path[i] == '\\' || path[i] == '/') cut = i;
  return cut == 0 ? AnsiStr() : SiblingProgramPathOf(path.GetHead(cut));
}

File GetOwnFolderProgramPath(const AnsiStr& name) {
  const AnsiStr path = QivGuiBase::GetModulePath(nullptr);
  unsigned cut = 0;
  for (unsigned i = 0; i < path.GetLen(); ++i)
    if (path[i] == '\\' || path[i] == '/') cut = i + 1;
  return File(path.GetHead(cut) + name + ".exe");
}

AnsiStr FormatCommandOption(const AnsiStr& name, const AnsiStr& value) {
  if (HasControlCharacter(name) || HasControlCharacter(value)) return AnsiStr();
  return AnsiStr(" ") + QuoteArgument(AnsiStr("-") + name + "=" + value);
}

void RunActionInWindows(unsigned code, const AnsiStr& className, const AnsiStr& text) {
  KroBase::RunActionInWindows(static_cast<int32_t>(code), QivGuiBase::WideStr(className), text);
}

BOOL CALLBACK LogoutOtherContextsProc(HWND window, LPARAM context) {
  const auto* name = reinterpret_cast<const ContextName*>(context);
  if (name == nullptr) return TRUE;
  const WideStr wanted(KroBase::GetCXClassName());
  char16_t className[257] = {};
  const int classLength = GetClassNameW(window, className, 257);
  if (classLength <= 0 || std::u16string_view(className, static_cast<size_t>(classLength)) != View(wanted)) return TRUE;
  std::vector<char16_t> title(kTitleUnits + 1, 0);
  const int titleLength = GetWindowTextW(window, title.data(), kTitleUnits + 1);
  if (titleLength <= 0) return TRUE;
  const AnsiStr text(WideStr(title.data()));
  AnsiStr url = text, user;
  for (unsigned i = 0; i < text.GetLen(); ++i) {
    if (text[i] == '|') {
      url = text.GetHead(i);
      user = text.GetTail(i + 1);
      break;
    }
  }
  if (AnsiStr::Compare(url.GetStr(), name->url.GetStr(), true) != 0 || user != name->user)
    SendCopyData(window, kLogoutContextKeepDevice, AnsiStr(), false);
  return TRUE;
}

bool IsSourceWindowAlive(const AnsiStr& windowText, const AnsiStr& id) {
  const unsigned length = windowText.GetLen();
  if (length == 0 || length > 20) return false;
  unsigned long long value = 0;
  for (unsigned i = 0; i < length; ++i) {
    const char c = windowText[i];
    if (c < '0' || c > '9') return false;
    if (__builtin_mul_overflow(value, 10u, &value) || __builtin_add_overflow(value, static_cast<unsigned>(c - '0'), &value))
      return false;
  }
  HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(value));
  if (value == 0 || !IsWindow(window)) return false;
  if (id.GetLen() == 0) return true;
  return SendCopyData(window, kIsValid, id, false) != 1;
}

Directory GetKnownFolder(REFKNOWNFOLDERID folderId) {
  PWSTR raw = nullptr;
  AnsiStr result;
  if (SUCCEEDED(SHGetKnownFolderPath(folderId, 0, nullptr, &raw)) && raw != nullptr) {
    const DWORD needed = ExpandEnvironmentStringsW(raw, nullptr, 0);
    if (needed != 0) {
      std::vector<char16_t> expanded(needed + 1, 0);
      if (ExpandEnvironmentStringsW(raw, expanded.data(), needed + 1) != 0) result = AnsiStr(WideStr(expanded.data()));
    }
  }
  Trace(kTraceInfo, QivGuiBase::FmtArgs("GetKnownFolder: [%ls]", raw != nullptr ? raw : u""));
  Trace(kTraceInfo, QivGuiBase::FmtArgs("GetKnownFolder: [%s]", result.GetStr()));
  if (raw != nullptr) CoTaskMemFree(raw);
  return result.GetLen() != 0 ? Directory(result) : Directory();
}

}  // namespace CX
