// DDE starts of documents.
#include "qiv/gui/gui/native/natdde.h"

#include "plat/ddeml.h"
#include "plat/error.h"
#include "plat/process.h"
#include "plat/winuser.h"
#include "qiv/gui/base/diagnostics/eventreport.h"
#include "qiv/gui/base/registry/registry.h"
#include "qiv/gui/gui/dde/ddecli.h"
#include "qiv/gui/gui/native/natcmdline.h"
#include "qiv/gui/gui/native/native.h"

using QivGuiBase::AnsiStr;
using QivGuiBase::Internal::EventField;

namespace QivGuiGui {

using NatInternal::Trace;

namespace {

void Raise(DWORD id, bool found, const char* message, const EventField* fields, unsigned count) {
  QivGuiBase::Internal::RaiseEvent("QIVGUI", id, message, QivGuiBase::ReportCategoryInternal,
                                   found ? QivGuiBase::ReportEventNotice : QivGuiBase::ReportEventInformation, fields,
                                   count);
}

// The process behind the conversation's partner window, 0 when unknown.
DWORD PartnerOf(const DdeClient& client) {
  const HCONV conv = reinterpret_cast<HCONV>(static_cast<uintptr_t>(client.GetConvID()));
  if (conv == nullptr) return 0;
  CONVINFO info{};
  info.cb = sizeof info;
  if (DdeQueryConvInfo(conv, QID_SYNC, &info) == 0) return 0;
  DWORD pid = 0;
  if (info.hwndPartner != nullptr) GetWindowThreadProcessId(info.hwndPartner, &pid);
  return pid != 0 ? pid : QivPlatDdePartnerProcess(conv);
}

struct WindowSearch {
  DWORD pid;
  HWND found;
};

BOOL CALLBACK FirstWindow(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<WindowSearch*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid != search->pid || !IsWindowVisible(window) || !IsWindowEnabled(window) ||
      (GetWindowLongW(window, GWL_STYLE) & WS_CHILD))
    return TRUE;
  search->found = window;
  return FALSE;
}

unsigned long Activate(DWORD pid, HANDLE* processHandle) {
  const HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, pid);
  if (process == nullptr) return 0;
  WindowSearch search{pid, nullptr};
  EnumWindows(FirstWindow, reinterpret_cast<LPARAM>(&search));
  if (search.found != nullptr) {
    const unsigned long id = pid;
    if (IsIconic(search.found) && ShowWindow(search.found, SW_RESTORE))
      Trace(1, "NatExecDDE: Restored window %p in partner process 0x%lX from iconized state", static_cast<void*>(search.found), id);
    if (BringWindowToTop(search.found))
      Trace(1, "NatExecDDE: Brought window %p in partner process 0x%lX to the top of the Z-axis",
            static_cast<void*>(search.found), id);
    if (SetForegroundWindow(search.found))
      Trace(1, "NatExecDDE: brought window %p in partner process 0x%lX to the foreground", static_cast<void*>(search.found), id);
  }
  if (processHandle != nullptr) {
    *processHandle = process;
  } else {
    CloseHandle(process);
  }
  return pid;
}

}  // namespace

unsigned long NatExecDDE(const AnsiStr& service, const AnsiStr& topic, AnsiStr& ddeCommand, AnsiStr& startCommand,
                         const AnsiStr& tool, const AnsiStr& toolArguments, const AnsiStr& document,
                         const AnsiStr& option, bool mayStart, HANDLE* processHandle) {
  if (processHandle != nullptr) *processHandle = nullptr;
  if (startCommand.GetLen() == 0) startCommand = ddeCommand;
  if (ddeCommand.GetLen() == 0) ddeCommand = startCommand;
  DWORD pid = 0;
  if (ddeCommand.GetLen() != 0) {
    ddeCommand = NatExpandCmdline(ddeCommand, document, option);
    {
      DdeClient client(service, topic, AnsiStr(), AnsiStr(), false);
      const bool connected = client.GetConvID() != 0;
      const EventField serviceFields[] = {{"service", 0, service.GetStr()},
                                          {"topic", 0, topic.GetStr()},
                                          {"execdata", 0, document.GetStr()},
                                          {"option", 0, option.GetStr()}};
      Raise(connected ? 2100 : 2104, connected, connected ? "DDE service found" : "DDE service not found",
            serviceFields, 4);
      if (connected) {
        pid = PartnerOf(client);
        long long code = client.GetStatus();
        if (pid != 0) code = client.Exec(ddeCommand, NatInternal::ReadProcessDword(service, "DDEExecuteTimeout", 200));
        const bool executed = pid != 0 && code == DdeSuccess;
        const EventField fields[] = {{"command", 0, ddeCommand.GetStr()},
                                     {"processid", static_cast<long long>(pid), nullptr},
                                     {"code", code, nullptr}};
        Raise(executed ? 2103 : 2104, executed, executed ? "DDE command executed" : "DDE command not executed", fields, 3);
      }
    }
    if (pid != 0) return Activate(pid, processHandle);
  }
  if (mayStart && startCommand.GetLen() != 0) {
    startCommand = NatExpandCmdline(startCommand, document, option);
    DdeClient client(service, topic, tool, toolArguments, true, true);
    const bool connected = client.GetConvID() != 0;
    const EventField serviceFields[] = {{"service", 0, service.GetStr()},   {"topic", 0, topic.GetStr()},
                                        {"execcode", 0, tool.GetStr()},     {"argument", 0, toolArguments.GetStr()},
                                        {"execdata", 0, document.GetStr()}, {"option", 0, option.GetStr()}};
    Raise(connected ? 2100 : 2104, connected, connected ? "DDE service found" : "DDE service not found", serviceFields,
          6);
    if (connected) {
      pid = PartnerOf(client);
      long long code = client.GetStatus();
      if (pid != 0) code = client.Exec(startCommand, NatInternal::ReadProcessDword(service, "DDEExecuteAfterStartTimeout", 60000));
      const EventField fields[] = {{"command", 0, startCommand.GetStr()},
                                   {"processid", static_cast<long long>(pid), nullptr},
                                   {"code", code, nullptr}};
      Raise(pid != 0 ? 2103 : 2104, pid != 0, pid != 0 ? "DDE command executed" : "DDE command not executed", fields, 3);
    }
    if (pid != 0) return Activate(pid, processHandle);
  }
  return 0;
}

}  // namespace QivGuiGui
