#include "clients/online/update/service/updateservice.h"

#include <atomic>
#include <cstdio>

#include "clients/online/update/step/updatestep.h"
#include "clients/scope/kt/scope.h"
#include "plat/error.h"
#include "plat/sync.h"

using QivGuiBase::AnsiStr;

#ifndef ERROR_GEN_FAILURE
#define ERROR_GEN_FAILURE 31L
#endif
#ifndef ERROR_BAD_ENVIRONMENT
#define ERROR_BAD_ENVIRONMENT 10L
#endif

namespace ZorelUpdate {

namespace {

enum ControlIndex : unsigned { kStart = 0, kPause = 1, kContinue = 2, kStop = 3, kPush = 4 };

constexpr DWORD kPendingStates[4] = {SERVICE_START_PENDING, SERVICE_PAUSE_PENDING, SERVICE_CONTINUE_PENDING,
                                     SERVICE_STOP_PENDING};

struct ServiceContext {
  bool ready = false;
  DWORD lastError = 0;
  SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE,
                        0, 0, 0, 0};
  SERVICE_STATUS_HANDLE statusHandle = nullptr;
  HANDLE events[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  bool paused = false;
};

std::atomic<void (*)()> g_step{&ExecuteServiceStep};
std::atomic<void (*)(DWORD)> g_waitObserver{nullptr};

AnsiStr Cut(const AnsiStr& text) {
  return text.GetLen() <= kMaxNameLength ? text : AnsiStr(static_cast<const char*>(text), kMaxNameLength);
}

// The status report of the context's current state; false (the failure reported) when it fails.
bool Report(ServiceContext& context) {
  if (SetServiceStatus(context.statusHandle, &context.status)) return true;
  context.lastError = GetLastError();
  ReportFunctionFailure("SetServiceStatus");
  return false;
}

DWORD Signal(ServiceContext& context, unsigned index) {
  if (!context.ready) return context.lastError;
  ++context.status.dwCheckPoint;
  context.status.dwCurrentState = kPendingStates[index];
  context.status.dwWaitHint = 100;
  if (!Report(context)) return context.lastError;
  if (!SetEvent(context.events[index])) {
    context.lastError = GetLastError();
    ReportFunctionFailure("SetEvent");
    return context.lastError;
  }
  return 0;
}

bool SetState(ServiceContext& context, DWORD state) {
  if (!context.ready) return false;
  context.status.dwCurrentState = state;
  ++context.status.dwCheckPoint;
  context.status.dwWaitHint = 100;
  return Report(context);
}

// What one wait's result asks; false when the service is to end.
bool Handle(ServiceContext& context, DWORD woke) {
  switch (woke) {
    case WAIT_OBJECT_0 + kStart:
      ReportServiceState("started");
      return SetState(context, SERVICE_RUNNING);
    case WAIT_OBJECT_0 + kPause:
      context.paused = true;
      ReportServiceState("is pausing");
      return SetState(context, SERVICE_PAUSED);
    case WAIT_OBJECT_0 + kContinue:
      context.paused = false;
      ReportServiceState("is continuing");
      return SetState(context, SERVICE_RUNNING);
    case WAIT_OBJECT_0 + kStop:
      ReportServiceState("stopped");
      SetState(context, SERVICE_STOPPED);
      return false;
    case WAIT_OBJECT_0 + kPush:
    case WAIT_TIMEOUT:
      if (!context.paused) g_step.load()();
      return true;
    case WAIT_FAILED:
      context.lastError = GetLastError();
      ReportFunctionFailure("WaitForMultipleObjects");
      return false;
    default:
      return true;
  }
}

// One wait; false when the service is to end.
bool WaitStep(ServiceContext& context) {
  const DWORD woke = WaitForMultipleObjects(5, context.events, FALSE, kStepIntervalMs);
  const bool outcome = Handle(context, woke);
  if (auto observer = g_waitObserver.load()) observer(woke);
  return outcome;
}

}  // namespace

void SetServiceStep(void (*step)()) { g_step.store(step != nullptr ? step : &ExecuteServiceStep); }
void SetWaitObserver(void (*observer)(DWORD woke)) { g_waitObserver.store(observer); }

AnsiStr JoinNames(const AnsiStr& first, const AnsiStr& rest) {
  const AnsiStr joined = first + rest;
  return joined.GetLen() < kMaxNameLength ? joined : Cut(first);
}

AnsiStr ServiceName() {
  const QivGuiBase::File program(QivGuiBase::App::GetPath());
  return Cut(program.GetBasename());
}

AnsiStr DisplayName() { return JoinNames(AnsiStr(scope_dispname_full), AnsiStr(" Client Update Service")); }

AnsiStr DisplayNameWithVersion() { return JoinNames(DisplayName(), AnsiStr(" (") + kServiceVersion + ")"); }

AnsiStr ProgramPath() { return JoinNames(AnsiStr("\"") + QivGuiBase::App::GetPath(), AnsiStr("\"")); }

void ReportServiceState(const char* state) {
  QivGuiBase::ReportEventA(DisplayNameWithVersion() + " " + state + ".", QivGuiBase::ReportEventInformation,
                           QivGuiBase::ReportCategoryNone);
}

void ReportFunctionFailure(const char* name) {
  DWORD error = GetLastError();
  if (error == 0) error = ERROR_GEN_FAILURE;
  AnsiStr message = QivGuiBase::FmtArgs("Function [%s] failed with code [%08X]", name, error);
  const AnsiStr text = QivGuiBase::GetErrorMessage(error, nullptr, nullptr, false, 0, 1);
  if (text.IsValid()) message = message + ": " + text;
  if (message[message.GetLen() - 1] != '.') message = message + ".";
  QivGuiBase::ReportEventA(message, QivGuiBase::ReportEventError, QivGuiBase::ReportCategoryNone);
  SetLastError(error);
}

HANDLE CreateMSIPushEvent() {
  // Made by root, the event is machine-wide and any user may only signal it (plat/sync.h); no access
  // rights of anyone's are granted on it beyond that.
  const QivGuiBase::WideStr name{AnsiStr(scope_update_pushcondition)};
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, name.GetStr());
  if (event == nullptr) return nullptr;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(event);
    SetLastError(ERROR_ALREADY_EXISTS);
    return nullptr;
  }
  return event;
}

DWORD WINAPI ServiceControlHandler(DWORD control, DWORD eventType, void* eventData, void* context) {
  (void)eventType;
  (void)eventData;
  if (context == nullptr) return static_cast<DWORD>(ERROR_BAD_ENVIRONMENT);
  auto& service = *static_cast<ServiceContext*>(context);
  switch (control) {
    case SERVICE_CONTROL_STOP: return Signal(service, kStop);
    case SERVICE_CONTROL_PAUSE: return Signal(service, kPause);
    case SERVICE_CONTROL_CONTINUE: return Signal(service, kContinue);
    default: return control >= 128 && control <= 255 ? static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED) : 0;
  }
}

void WINAPI ServiceMain(DWORD argc, LPWSTR* argv) {
  (void)argc;
  (void)argv;
  ServiceContext context;
  const QivGuiBase::WideStr name(ServiceName());
  context.statusHandle = RegisterServiceCtrlHandlerExW(name.GetStr(), ServiceControlHandler, &context);
  bool ok = context.statusHandle != nullptr;
  if (!ok) {
    context.lastError = GetLastError();
    ReportFunctionFailure("RegisterServiceCtrlHandler");
  }
  for (unsigned i = 0; ok && i < 4; ++i) {
    context.events[i] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (context.events[i] == nullptr) {
      context.lastError = GetLastError();
      ReportFunctionFailure("CreateEvent");
      ok = false;
    }
  }
  if (ok) {
    context.events[kPush] = CreateMSIPushEvent();
    if (context.events[kPush] == nullptr) {
      context.lastError = GetLastError();
      ReportFunctionFailure("CreateMSIPushEvent");
      ok = false;
    }
  }
  context.ready = ok;
  if (ok) {
    // The manager hears the state of registration first.
    Report(context);
    Signal(context, kStart);
    g_step.load()();
    while (WaitStep(context)) {
    }
  } else if (context.statusHandle != nullptr) {
    context.status.dwWin32ExitCode = context.lastError;
    Report(context);
  }
  for (HANDLE& event : context.events) {
    if (event != nullptr) CloseHandle(event);
    event = nullptr;
  }
}

int InstallService() {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) {
    ReportFunctionFailure("OpenSCManager");
    return 1;
  }
  const QivGuiBase::WideStr name(ServiceName()), display(DisplayName()), path(ProgramPath());
  SC_HANDLE service = CreateServiceW(manager, name.GetStr(), display.GetStr(), SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                     SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, path.GetStr(), nullptr, nullptr, nullptr,
                                     nullptr, nullptr);
  if (service == nullptr) {
    ReportFunctionFailure("CreateService");
    CloseServiceHandle(manager);
    return 1;
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  ReportServiceState("installed");
  return 0;
}

int ServiceProgramMain() {
  QivGuiBase::SetEventMessageFile(QivGuiBase::App::GetPath());
  QivGuiBase::SetEventSource(DisplayName());
  QivGuiBase::InstallEventSource(DisplayName());
  if (AnsiStr::Compare(QivGuiBase::App::GetArg(1), "install", true) == 0) {
    const QivGuiBase::WideStr text(AnsiStr("\r\nInstalling [") + DisplayNameWithVersion() + "].\r\n");
    std::fwrite(text.GetStr(), sizeof(char16_t), text.GetLen(), stdout);
    std::fflush(stdout);
    return InstallService();
  }
  std::u16string name = QivGuiBase::WideStr(ServiceName()).GetStr();
  const SERVICE_TABLE_ENTRYW table[] = {{name.data(), ServiceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) {
    ReportFunctionFailure("StartServiceCtrlDispatcher");
    return 1;
  }
  return 0;
}

}  // namespace ZorelUpdate
