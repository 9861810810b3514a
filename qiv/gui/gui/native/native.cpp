// Run restrictions, process starts, the check of a known process and the plain start functions.
#include "qiv/gui/gui/native/native.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "plat/error.h"
#include "plat/msgqueue.h"
#include "plat/process.h"
#include "plat/shellapi.h"
#include "plat/sync.h"
#include "plat/thread.h"
#include "plat/winuser.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/diagnostics/eventreport.h"
#include "qiv/gui/base/registry/registry.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/gui/base/system/system.h"
#include "qiv/gui/base/files/path.h"
#include "qiv/gui/base/strings/iterators.h"
#include "qiv/gui/base/values/quote.h"
#include "qiv/gui/gui/native/natassoc.h"
#include "qiv/gui/gui/native/natcmdline.h"
#include "qiv/gui/gui/native/natdde.h"
#include "qiv/gui/gui/native/nattrack.h"

using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;

namespace QivGuiGui {

using NatInternal::Trace;

namespace {

constexpr const char* kExplorerPolicies = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";

bool ListNames(const Registry& policies, const char* list, const AnsiStr& name) {
  const Registry key = Registry(policies).Append(list);
  const unsigned n = key.GetValueNameCount();
  for (unsigned i = 0; i < n; ++i) {
    const AnsiStr entry = key.Read(AnsiStr(), key.GetValueName(i), AnsiStr());
    if (AnsiStr::Compare(entry.GetStr(), name.GetStr(), true) == 0) return true;
  }
  return false;
}

// The system's text of the last error, or of the runtime's error number when that is 0.
AnsiStr LastErrorText() {
  const DWORD code = GetLastError();
  if (code != 0) return QivGuiBase::GetErrorMessage(code);
  return AnsiStr(strerror(errno));
}

// Dispatches the thread's messages until the process has ended.
void WaitDispatching(HANDLE process, bool allMessages) {
  const DWORD mask = allMessages ? QS_ALLINPUT : (QS_PAINT | QS_POSTMESSAGE | QS_SENDMESSAGE);
  for (;;) {
    const DWORD result = MsgWaitForMultipleObjects(1, &process, FALSE, INFINITE, mask);
    if (result != WAIT_OBJECT_0 + 1) return;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (allMessages) TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

}  // namespace

bool NatCheckRestriction(const AnsiStr& name) {
  const Registry policies(kExplorerPolicies);
  if (!policies.IsKey()) return true;
  AnsiStr program = name;
  if (strchr(program.GetStr(), '.') == nullptr) program += ".exe";
  if (policies.Read(AnsiStr(), "DisallowRun", 0u, false) != 0 && ListNames(policies, "DisallowRun", program)) return false;
  if (policies.Read(AnsiStr(), "RestrictRun", 0u, false) != 0) return ListNames(policies, "RestrictRun", program);
  return true;
}

unsigned long NatCreateProcess(const AnsiStr& command, const char* directory, bool show, bool allowForeground,
                               HANDLE* processHandle) {
  if (processHandle != nullptr) *processHandle = nullptr;
  if (command.GetLen() == 0) return 0;
  const QivGuiBase::WideStr wide(command);
  std::vector<char16_t> line(wide.GetStr(), wide.GetStr() + wide.GetLen());
  line.push_back(0);
  STARTUPINFOW startup;
  std::memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW | (show ? STARTF_FORCEONFEEDBACK : STARTF_FORCEOFFFEEDBACK);
  startup.wShowWindow = static_cast<WORD>(show ? SW_SHOW : SW_HIDE);
  const bool hasDirectory = directory != nullptr && *directory != 0;
  const QivGuiBase::WideStr wideDirectory(AnsiStr(hasDirectory ? directory : ""));
  PROCESS_INFORMATION info;
  std::memset(&info, 0, sizeof info);
  errno = 0;
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr,
                      hasDirectory ? wideDirectory.GetStr() : nullptr, &startup, &info)) {
    const AnsiStr error = LastErrorText();
    const QivGuiBase::Internal::EventField fields[] = {{"command", 0, command.GetStr()}, {"error", 0, error.GetStr()}};
    QivGuiBase::Internal::RaiseEvent("QIVGUI", 2106, "Command start failed", QivGuiBase::ReportCategoryInternal,
                                     QivGuiBase::ReportEventWarning, fields, 2);
    return 0;
  }
  CloseHandle(info.hThread);
  if (allowForeground) {
    AllowSetForegroundWindow(info.dwProcessId);
    WaitForInputIdle(info.hProcess, 5000);
  }
  if (processHandle != nullptr) {
    *processHandle = info.hProcess;
  } else {
    CloseHandle(info.hProcess);
  }
  const unsigned long id = info.dwProcessId != 0 ? info.dwProcessId : 0xFFFFFFFFul;
  const QivGuiBase::Internal::EventField fields[] = {{"command", 0, command.GetStr()},
                                                     {"processid", static_cast<long long>(id), nullptr}};
  QivGuiBase::Internal::RaiseEvent("QIVGUI", 2105, "Command start succeeded", QivGuiBase::ReportCategoryInternal,
                                   QivGuiBase::ReportEventNotice, fields, 2);
  return id;
}

bool NatShellExecute(const AnsiStr& document, const AnsiStr& verb, NatStatus* status, unsigned long* processId,
                     HANDLE* processHandle) {
  if (processId != nullptr) *processId = 0;
  if (processHandle != nullptr) *processHandle = nullptr;
  if (document.GetLen() == 0) {
    if (status != nullptr) *status = kNatStartFailed;
    return false;
  }
  const QivGuiBase::WideStr wideDocument(document);
  const QivGuiBase::WideStr wideVerb(verb);
  SHELLEXECUTEINFOW info;
  std::memset(&info, 0, sizeof info);
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI | SEE_MASK_WAITFORINPUTIDLE;
  info.lpVerb = verb.GetLen() != 0 ? wideVerb.GetStr() : nullptr;
  info.lpFile = wideDocument.GetStr();
  info.nShow = SW_SHOW;
  if (ShellExecuteExW(&info)) {
    if (info.hProcess != nullptr) {
      if (processId != nullptr) *processId = GetProcessId(info.hProcess);
      if (processHandle != nullptr) {
        *processHandle = info.hProcess;
      } else {
        CloseHandle(info.hProcess);
      }
    }
    if (status != nullptr) *status = kNatStarted;
    return true;
  }
  const DWORD lastError = GetLastError();
  const AnsiStr error = LastErrorText();
  const char* shellError = nullptr;
  switch (reinterpret_cast<uintptr_t>(info.hInstApp)) {
    case SE_ERR_ASSOCINCOMPLETE: shellError = "association incomplete"; break;
    case SE_ERR_DDETIMEOUT: shellError = "dde timeout"; break;
    case SE_ERR_DDEFAIL: shellError = "dde error"; break;
    case SE_ERR_DDEBUSY: shellError = "dde busy"; break;
    case SE_ERR_NOASSOC: shellError = "association missing"; break;
    default: break;
  }
  QivGuiBase::Internal::EventField fields[4] = {{"file", 0, document.GetStr()}, {"verb", 0, verb.GetStr()}};
  unsigned count = 2;
  if (shellError != nullptr) fields[count++] = {"shellerror", 0, shellError};
  fields[count++] = {"error", 0, error.GetStr()};
  QivGuiBase::Internal::RaiseEvent("QIVGUI", 2118, "Shell execution failed", QivGuiBase::ReportCategoryInternal,
                                   QivGuiBase::ReportEventError, fields, count);
  if (status != nullptr) *status = kNatStartFailed;
  SetLastError(lastError);
  return false;
}

unsigned long NatValidateProcess(unsigned long processId, HWND__* window, HANDLE* processHandle) {
  if (processHandle != nullptr) *processHandle = nullptr;
  if (window != nullptr) {
    if (!IsWindow(window)) {
      Trace(1, "NatValidateProcess: Window %p does not exist", static_cast<void*>(window));
      return 0;
    }
    DWORD owner = 0;
    if (GetWindowThreadProcessId(window, &owner) == 0 || owner == 0) {
      Trace(1, "NatValidateProcess: Could not get process for window %p (%s)", static_cast<void*>(window),
            LastErrorText().GetStr());
      return 0;
    }
    if (processId == 0) {
      Trace(1, "NatValidateProcess: Using window process id %lu", static_cast<unsigned long>(owner));
      processId = owner;
    } else if (processId != owner) {
      Trace(1, "NatValidateProcess: Process with id %lu does not own window %p", processId, static_cast<void*>(window));
      return 0;
    }
  } else if (processId == 0) {
    return 0;
  }
  const HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(processId));
  if (process == nullptr) {
    Trace(1, "NatValidateProcess: Could not open process with id %lu (%s)", processId, LastErrorText().GetStr());
    return 0;
  }
  if (processHandle != nullptr) {
    *processHandle = process;
  } else {
    CloseHandle(process);
  }
  return processId;
}

bool NatExec(const AnsiStr& command, const AnsiStr& directory, bool show, bool allowForeground) {
  return NatCreateProcess(command, directory.GetStr(), show, allowForeground, nullptr) != 0;
}

namespace NatInternal {

namespace {
QivGuiBase::Registry ProcessParameters(const AnsiStr& application) {
  return Registry(QivGuiBase::RegistryCompany, "Process Parameters").Append(application);
}
}  // namespace

unsigned ReadProcessDword(const AnsiStr& application, const char* name, unsigned def) {
  if (application.GetLen() == 0) return def;
  return ProcessParameters(application).Read(AnsiStr(), name, def, true);
}

unsigned ReadProcessCount(const AnsiStr& application, const char* name, unsigned def) {
  if (application.GetLen() == 0) return def;
  const AnsiStr text = ProcessParameters(application).Read(AnsiStr(), name, AnsiStr());
  const char* p = text.GetStr();
  if (*p < '0' || *p > '9') return def;
  unsigned long long value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + static_cast<unsigned>(*p - '0');
    if (value > 0xFFFFFFFFull) return def;
  }
  return *p == 0 ? static_cast<unsigned>(value) : def;
}

bool ReadNoDde(const AnsiStr& service) {
  unsigned def = 0;
  for (const char* known : {"msaccess", "winproj", "iexplore", "folders"})
    if (AnsiStr::Compare(service.GetStr(), known, true) == 0) def = 1;
  return ReadProcessDword(service, "NoDDE", def) != 0;
}

bool WaitForExitCode(HANDLE process, const AnsiStr& command, bool allMessages, unsigned& exitCode) {
  WaitDispatching(process, allMessages);
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) return false;
  if (code == STILL_ACTIVE) {
    Trace(1, "NatExec: Invalid exit code for process [%s]", command.GetStr());
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  exitCode = code;
  return true;
}

}  // namespace NatInternal

bool NatExec(const AnsiStr& command, const AnsiStr& directory, bool show, bool allMessages, unsigned& exitCode) {
  HANDLE process = nullptr;
  if (NatCreateProcess(command, directory.GetStr(), show, true, &process) == 0) return false;
  const bool known = NatInternal::WaitForExitCode(process, command, allMessages, exitCode);
  const DWORD error = GetLastError();
  CloseHandle(process);
  SetLastError(error);
  return known;
}

bool NatExec(const AnsiStr& command, const AnsiStr& directory, bool show) { return NatExec(command, directory, show, true); }

bool NatExec(const AnsiStr& command) { return NatExec(command, AnsiStr(), true, true); }

bool NatExec(const AnsiStr& command, unsigned& exitCode) { return NatExec(command, AnsiStr(), true, true, exitCode); }

bool NatExec(const AnsiStr& command, bool show, bool allMessages, unsigned& exitCode) {
  return NatExec(command, AnsiStr(), show, allMessages, exitCode);
}

bool NatExec(const AnsiStr& command, bool show) { return NatExec(command, AnsiStr(), show, true); }

bool NatExec(const AnsiStr& command, const QivGuiBase::Store<AnsiStr>& environment, int& error, int& exitCode,
             AnsiStr& output, AnsiStr& errors, unsigned flags) {
  if (QivGuiBase::System::Exec(command, exitCode, output, errors, environment, flags)) {
    error = 0;
    return true;
  }
  error = static_cast<int>(GetLastError());
  return false;
}

namespace {

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The text after the first blank-separated value (blanks after it skipped).
AnsiStr RestAfterFirst(const AnsiStr& command, const AnsiStr& scanned) {
  const char* p = command.GetStr();
  while (*p != 0 && IsWhite(*p)) ++p;
  p += scanned.GetLen();
  while (*p != 0 && IsWhite(*p)) ++p;
  return AnsiStr(p);
}

void RaiseRefusal(unsigned id, const char* message, const AnsiStr& command, const AnsiStr& file, const AnsiStr& verb,
                  const char* tool) {
  const QivGuiBase::Internal::EventField fields[] = {{"command", 0, command.GetStr()},
                                                     {"file", 0, file.GetStr()},
                                                     {"verb", 0, verb.GetStr()},
                                                     {"tool", 0, tool}};
  QivGuiBase::Internal::RaiseEvent("QIVGUI", id, message, QivGuiBase::ReportCategoryInternal,
                                   QivGuiBase::ReportEventError, fields, tool != nullptr ? 4 : 3);
}

}  // namespace

bool NatProcess(unsigned long& processId, HWND__*& window, NatNotify& notify, const AnsiStr& command,
                const AnsiStr& file, const AnsiStr& verbText, NatStatus* status, bool show, unsigned long* processIdOut,
                HANDLE* processHandle, AnsiStr& configId, QivGuiBase::File& document) {
  if (processIdOut != nullptr) *processIdOut = 0;
  if (processHandle != nullptr) *processHandle = nullptr;
  // 1. The verb and its option.
  AnsiStr verb = verbText, option;
  if (verbText.GetLen() != 0) {
    const char* colon = strchr(verbText.GetStr(), ':');
    if (colon != nullptr) {
      verb = AnsiStr(verbText.GetStr(), static_cast<unsigned>(colon - verbText.GetStr()));
      option = AnsiStr(colon + 1);
      Trace(1, "| NAT|    verb|%s|option|%s|", verb.GetStr(), option.GetStr());
    } else {
      Trace(1, "| NAT|    verb|%s|", verb.GetStr());
    }
  }
  // 2. A custom command or the document.
  AnsiStr argument;
  document = QivGuiBase::File();
  if (command.GetLen() != 0) {
    QivGuiBase::StrValueIterator values(command, '"', 0, '\\');
    values.ToNext();
    const AnsiStr first = values.GetValue();
    document = NatSearchTool(QivGuiBase::SimpleUnQuote(first, '"', '"'));
    argument = RestAfterFirst(command, first);
    if (argument.GetLen() == 0) {
      argument = file;
    } else if (file.GetLen() != 0) {
      Trace(1, "| NAT|  ignore|%s|", file.GetStr());
    }
    Trace(1, "| NAT|  custom|%s|argument|%s|", command.GetStr(), argument.GetStr());
  } else {
    document = NatSearchTool(QivGuiBase::SimpleUnQuote(file, '"', '"'));
  }
  // 3. A custom command line reads no association.
  AnsiStr commandLine, arguments;
  QivGuiBase::File tool;
  if (argument.GetLen() != 0) {
    commandLine = NatSplitCmdline(AnsiStr("\"") + document.GetName() + "\" " + argument, tool, arguments, true);
    document = QivGuiBase::File();
  }
  // 4. 5. The association of the document.
  bool append = false;
  NatInternal::TracePhase("associate config >");
  AnsiStr packageId, service, topic, ddeCommand, ddeStart;
  if (argument.GetLen() == 0 && document.GetName().GetLen() != 0) {
    if (!document.Exists()) NatCreateNew(document);
    QivGuiBase::File comTool;
    NatInternal::NatDdeOutputs dde;
    dde.service = &service;
    dde.topic = &topic;
    dde.command = &ddeCommand;
    dde.startCommand = &ddeStart;
    const AnsiStr templ = NatInternal::NatReadAssociation(QivGuiBase::GetPathExtension(document.GetName()), verb,
                                                          packageId, &comTool, dde);
    if (templ.GetLen() != 0) {
      if (comTool.IsValid()) Trace(1, "| NAT|  ignore|%s|", comTool.GetName().GetStr());
      const AnsiStr expanded = NatExpandCmdline(templ, document.GetName(), option, &append);
      commandLine = NatSplitCmdline(expanded, tool, arguments, false);
    } else {
      tool = comTool;
    }
  }
  // 6. Tool and configuration.
  tool = NatResolveTool(tool, arguments);
  configId = tool.IsValid() ? QivGuiBase::GetPathBasename(tool.GetName()) : AnsiStr();
  if (service.GetLen() == 0) service = configId;
  if (topic.GetLen() == 0) topic = "System";
  if (commandLine.GetLen() == 0 && packageId.GetLen() != 0) {
    const char* underscore = strchr(packageId.GetStr(), '_');
    configId = underscore != nullptr
                   ? AnsiStr(packageId.GetStr(), static_cast<unsigned>(underscore - packageId.GetStr()))
                   : packageId;
  }
  Trace(1, "| NAT|    tool|%s|", tool.GetName().GetStr());
  Trace(1, "| NAT|configid|%s|", configId.GetStr());
  NatInternal::TracePhase("associate config <");
  // 7. Checks before the start.
  if (commandLine.GetLen() != 0) {
    if (!NatCheckRestriction(QivGuiBase::GetPathTail(tool.GetName()))) {
      RaiseRefusal(2107, "Execution of command not allowed (policy restricts tool)", command, file, verbText,
                   tool.GetName().GetStr());
      if (status != nullptr) *status = kNatRefused;
      return false;
    }
  } else if (document.GetName().GetLen() == 0) {
    RaiseRefusal(2106, "Invalid parameters", command, file, verbText, nullptr);
    if (status != nullptr) *status = kNatInvalidParameters;
    return false;
  }
  // 8. The start: the first step that yields a process ends it.
  auto started = [&](unsigned long id) {
    if (processIdOut != nullptr) *processIdOut = id;
    return true;
  };
  notify.ReadParameters(processId, window, configId);
  if (processId != 0 || window != nullptr) {
    const unsigned long known = NatValidateProcess(processId, window, processHandle);
    if (known != 0) return started(known);
  }
  if (commandLine.GetLen() == 0) {
    unsigned long id = 0;
    if (!NatShellExecute(document.GetName(), verb, status, &id, processHandle)) return false;
    return started(id);
  }
  if (service.GetLen() != 0 && !NatInternal::ReadNoDde(service)) {
    const unsigned long id = NatExecDDE(service, topic, ddeCommand, ddeStart, tool.GetName(), arguments,
                                        document.GetName(), option, append, processHandle);
    if (id != 0) return started(id);
  }
  if (append && document.GetName().GetLen() != 0) commandLine += AnsiStr(" \"") + document.GetName() + "\"";
  const unsigned long id = NatCreateProcess(commandLine, nullptr, show, true, processHandle);
  if (id == 0) {
    if (status != nullptr) *status = kNatStartFailed;
    return false;
  }
  return started(id);
}

namespace {
bool OpenUntracked(const AnsiStr& file, const AnsiStr& verb) {
  unsigned long processId = 0;
  HWND__* window = nullptr;
  NatNotify notify(nullptr);
  AnsiStr configId;
  QivGuiBase::File document;
  return NatProcess(processId, window, notify, AnsiStr(), file, verb, nullptr, true, nullptr, nullptr, configId,
                    document);
}
}  // namespace

bool NatOpen(const AnsiStr& file) { return OpenUntracked(file, AnsiStr()); }

bool NatPrint(const AnsiStr& file) { return OpenUntracked(file, NatGetPrintVerb(AnsiStr())); }

bool NatPrintTo(const AnsiStr& file, const AnsiStr& printer) { return OpenUntracked(file, NatGetPrintVerb(printer)); }

}  // namespace QivGuiGui
