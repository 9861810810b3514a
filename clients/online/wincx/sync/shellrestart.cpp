// Explorer restart and overlay registration over Tool Help snapshots, TerminateProcess and the
// shell's "runas" start.
#include "clients/online/wincx/sync/shellrestart.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "clients/common/logs/cxtrace.h"
#include "clients/kro/base/KroBase.h"
#include "clients/kro/base/names/scoped.h"
#include "plat/clock.h"
#include "plat/error.h"
#include "plat/hostpath.h"
#include "plat/path.h"
#include "plat/process.h"
#include "plat/shellapi.h"
#include "plat/sync.h"
#include "plat/tlhelp32.h"
#include "plat/winuser.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/system/system.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;

constexpr char16_t kShellImage[] = u"explorer.exe";
constexpr DWORD kShellWaitTimeout = ERROR_TIMEOUT;

void TraceRestart(DWORD id, const AnsiStr& text) {
  if (id == 0) Trace(kTraceInfo, "Restarting shell process [--------/--------]: " + text);
  else Trace(kTraceInfo, QivGuiBase::FmtArgs("Restarting shell process [%08lX/%08lu]: %s", static_cast<unsigned long>(id),
                                             static_cast<unsigned long>(id), text.GetStr()));
}

AnsiStr RestartErrorText(HRESULT hr) { return QivGuiBase::GetErrorMessage(static_cast<DWORD>(hr), 0, 1); }

HRESULT RestartFailure(AnsiStr& error, const char* format, HRESULT hr) {
  error = QivGuiBase::FmtArgs(format, RestartErrorText(hr).GetStr());
  return hr;
}

bool SameNameNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const char16_t x = a[i] >= u'A' && a[i] <= u'Z' ? static_cast<char16_t>(a[i] + 32) : a[i];
    const char16_t y = b[i] >= u'A' && b[i] <= u'Z' ? static_cast<char16_t>(b[i] + 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

std::string RestartUtf8(const char16_t* text) { return AnsiStr(QivGuiBase::WideStr(text)).GetStr(); }

// Only a library that the machine's administrator put in place may be registered elevated.
bool IsMachineInstalled(const AnsiStr& windowsPath) {
  if (windowsPath.GetLen() == 0) return false;
  char host[4096];
  const DWORD length = GetHostPathA(windowsPath.GetStr(), host, sizeof host);
  if (length == 0 || length >= sizeof host) return false;
  struct stat st;
  return lstat(host, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & 022) == 0;
}

}  // namespace

AnsiStr InstalledShellExtensionLibrary() {
  const AnsiStr name = KroBase::ScopedIdPascalSX() + ".dll";
  AnsiStr program = QivGuiBase::GetModulePath(nullptr);
  const char* text = program.GetStr();
  const char* slash = std::max(std::strrchr(text, '\\'), std::strrchr(text, '/'));
  if (slash != nullptr) {
    const AnsiStr besideProgram = AnsiStr(std::string(text, static_cast<size_t>(slash - text + 1)).c_str()) + name;
    if (IsMachineInstalled(besideProgram)) return besideProgram;
  }
  const AnsiStr machine = KroBase::ScopedKeySetupsLM().Read("", "LibPath", AnsiStr(""));
  if (IsMachineInstalled(machine)) return machine;
  return AnsiStr("");
}

bool RunDllInstallElevated() {
  const AnsiStr library = InstalledShellExtensionLibrary();
  if (library.GetLen() == 0) {
    Trace(kTraceError, "Starting overlay declaration failed: no library installed for the machine");
    return false;
  }
  const AnsiStr file("regsvr32");
  const AnsiStr parameters = AnsiStr(" /s /i:globalextension /n \"") + library + "\" ";
  const AnsiStr verb("runas");
  Trace(kTraceInfo, "Executing overlay declaration:");
  Trace(kTraceInfo, "File .............. [" + file + "]");
  Trace(kTraceInfo, "Parameters ........ [" + parameters + "]");
  Trace(kTraceInfo, "Verb .............. [" + verb + "]");
  SHELLEXECUTEINFOA info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = verb.GetStr();
  info.lpFile = file.GetStr();
  info.lpParameters = parameters.GetStr();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExA(&info)) {
    TraceError("Starting overlay declaration failed");
    return false;
  }
  if (info.hProcess != nullptr) {
    WaitForSingleObject(info.hProcess, INFINITE);
    CloseHandle(info.hProcess);
  }
  return true;
}

HRESULT GetShellProcesses(AnsiStr& error, const WCHAR* image, const char* module, std::vector<DWORD>& processes) {
  processes.clear();
  error = "";
  const std::u16string_view imageName = image != nullptr ? std::u16string_view(image) : std::u16string_view();
  const bool filtered = module != nullptr && *module != '\0';
  const std::u16string moduleName = filtered ? std::u16string(QivGuiBase::WideStr(AnsiStr(module) + ".dll").GetStr()) : std::u16string();
  HANDLE all = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (all == INVALID_HANDLE_VALUE) return RestartFailure(error, "unable to create snapshot (%s)", KroBase::HrFromSystem());
  std::vector<DWORD> ids;
  HRESULT result = S_OK;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(all, &entry); more; more = Process32NextW(all, &entry)) ids.push_back(entry.th32ProcessID);
  if (GetLastError() != ERROR_NO_MORE_FILES) result = RestartFailure(error, "unable to walk snapshot (%s)", KroBase::HrFromSystem());
  CloseHandle(all);
  for (const DWORD id : ids) {
    HANDLE modules = INVALID_HANDLE_VALUE;
    while ((modules = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, id)) == INVALID_HANDLE_VALUE && GetLastError() == ERROR_BAD_LENGTH)
      Sleep(50);
    if (modules == INVALID_HANDLE_VALUE) continue;
    MODULEENTRY32W item{};
    item.dwSize = sizeof item;
    if (Module32FirstW(modules, &item) && SameNameNoCase(item.szModule, imageName)) {
      if (!filtered) {
        processes.push_back(id);
      } else {
        TraceRestart(id, AnsiStr(("first image [" + RestartUtf8(item.szModule) + "]").c_str()));
        while (Module32NextW(modules, &item)) {
          if (!SameNameNoCase(item.szModule, moduleName)) continue;
          TraceRestart(id, AnsiStr(("found image [" + RestartUtf8(item.szModule) + "]").c_str()));
          processes.push_back(id);
        }
      }
    }
    CloseHandle(modules);
  }
  return result;
}

HRESULT TerminateProcesses(AnsiStr& error, const std::vector<DWORD>& processes) {
  error = "";
  if (processes.empty()) return S_FALSE;
  for (const DWORD id : processes) {
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, id);
    if (process == nullptr) {
      const HRESULT hr = RestartFailure(error, "unable to open handle (%s)", KroBase::HrFromSystem());
      TraceRestart(id, error);
      return hr;
    }
    const bool ended = TerminateProcess(process, 0) != FALSE;
    const HRESULT hr = ended ? S_OK : KroBase::HrFromSystem();
    CloseHandle(process);
    if (!ended) {
      RestartFailure(error, "unable to inject crash (%s)", hr);
      TraceRestart(id, error);
      return hr;
    }
    TraceRestart(id, AnsiStr("injected crash"));
  }
  return S_OK;
}

HRESULT CheckShellProcesses(AnsiStr& error, const std::vector<DWORD>& processes, bool emptyAllowed, unsigned seconds) {
  error = "";
  const unsigned polls = 2 * seconds;
  for (unsigned poll = 1; poll <= polls; ++poll) {
    Sleep(500);
    std::vector<DWORD> running;
    AnsiStr listing;
    if (FAILED(GetShellProcesses(listing, kShellImage, nullptr, running))) continue;
    if (running.empty()) {
      TraceRestart(0, QivGuiBase::FmtArgs("snapshot %u, empty", poll));
      if (emptyAllowed) return S_OK;
      continue;
    }
    unsigned pending = 0;
    for (const DWORD id : running) {
      const bool ended = std::find(processes.begin(), processes.end(), id) != processes.end();
      if (ended) ++pending;
      TraceRestart(id, AnsiStr(ended ? "pending" : "other"));
    }
    TraceRestart(0, QivGuiBase::FmtArgs("snapshot %u, size %u, pending %u", poll, static_cast<unsigned>(running.size()), pending));
    if (pending == 0) return S_OK;
  }
  const HRESULT hr = HRESULT_FROM_WIN32(kShellWaitTimeout);
  error = RestartErrorText(hr);
  return hr;
}

bool TerminateExplorer(bool all) {
  const AnsiStr filter = all ? AnsiStr("") : KroBase::ScopedIdPascalSX();
  std::vector<DWORD> processes;
  AnsiStr error;
  if (SUCCEEDED(GetShellProcesses(error, kShellImage, filter.GetStr(), processes))) {
    TraceRestart(0, QivGuiBase::FmtArgs("shell extension count = %u", static_cast<unsigned>(processes.size())));
    if (processes.empty()) return true;
    // Nothing asks Explorer to quit politely: its processes are ended outright.
    TraceRestart(0, AnsiStr("failing soft quit in order to force a hard shutdown"));
  } else {
    TraceRestart(0, error);
  }
  HRESULT hr = GetShellProcesses(error, kShellImage, filter.GetStr(), processes);
  if (SUCCEEDED(hr)) {
    TraceRestart(0, QivGuiBase::FmtArgs("shell extension count = %u after failed to quit shell processes",
                                        static_cast<unsigned>(processes.size())));
    hr = TerminateProcesses(error, processes);
    if (SUCCEEDED(hr)) hr = CheckShellProcesses(error, processes, false, 30);
  }
  if (FAILED(hr)) TraceRestart(0, error);
  return SUCCEEDED(hr);
}

}  // namespace CX
