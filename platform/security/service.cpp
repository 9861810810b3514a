// The service control manager over registered services. See plat/service.h.
#include "plat/service.h"

#include <cstring>
#include <mutex>
#include <new>

#include "plat/desktop.h"
#include "plat/error.h"
#include "kernel/text.h"
#include "security/service_internal.h"

namespace QivPlat {
namespace {

// The record of one registered service. While state and target differ the service is pending, and
// it advances only when its status is queried, not with time.
struct Service {
  ServiceDefinition definition;
  DWORD state = SERVICE_STOPPED;
  DWORD target = SERVICE_STOPPED;  // where a pending state leads
  // Status queries left until the target is reached; -1 keeps the service pending for good.
  int pendingLeft = 0;
  DWORD checkPoint = 0;
};

// The mutex and the list below are allocated once and never destroyed, so they remain usable while
// other static objects are torn down at exit.
std::mutex& Lock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
// Access this only with Lock held. Adding or erasing can move the elements, so a pointer into the
// list must not be kept after the lock is released.
std::vector<Service>& Services() {
  static auto* services = new std::vector<Service>;
  return *services;
}

// Folds only the ASCII letters, whatever the locale: "Spooler" equals "SPOOLER", while other bytes
// must match exactly.
bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

Service* FindLocked(const std::string& name) {
  for (Service& service : Services()) {
    if (SameName(service.definition.name, name)) return &service;
  }
  return nullptr;
}

// Starts a transition. With pendingQueries at 0 the service reaches the target at once and the
// pending state is never seen.
void Begin(Service& service, DWORD pending, DWORD target) {
  service.target = target;
  service.checkPoint = 0;
  service.pendingLeft = service.definition.pendingQueries;
  service.state = service.pendingLeft == 0 ? target : pending;
}

void Fill(const Service& service, LPSERVICE_STATUS status) {
  // Clearing first leaves the fields not set below, such as the exit codes, at zero.
  memset(status, 0, sizeof *status);
  status->dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status->dwCurrentState = service.state;
  // A stop is offered only in the running state, which matches ControlService refusing it while a
  // change is pending.
  status->dwControlsAccepted = service.state == SERVICE_RUNNING ? 1u : 0u;  // SERVICE_ACCEPT_STOP
  status->dwCheckPoint = service.checkPoint;
  status->dwWaitHint = service.state == SERVICE_START_PENDING || service.state == SERVICE_STOP_PENDING
                           ? service.definition.waitHint
                           : 0;
}

// The service of a handle with the access asked for, under the lock; null and the last error else.
Service* ServiceOf(SC_HANDLE handle, DWORD access) {
  if (!handle || handle->manager) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Every requested bit must have been asked for at opening: a handle opened for
  // SERVICE_QUERY_STATUS alone cannot start the service.
  if ((handle->access & access) != access) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // A handle holds a name, not a pointer, so the service is looked up on each call. If it was
  // unregistered in the meantime, the call fails instead of reaching a stale record.
  Service* service = FindLocked(handle->service);
  if (!service) SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
  return service;
}

// Pending states count as active, so a service that is still starting or stopping blocks a stop of
// what it depends on.
bool IsActive(DWORD state) { return state != SERVICE_STOPPED; }

}  // namespace

void RegisterService(const ServiceDefinition& definition) {
  std::lock_guard<std::mutex> hold(Lock());
  Service service;
  service.definition = definition;
  // Equal state and target mean that no transition is under way, so queries leave the initial
  // state as it is.
  service.state = service.target = definition.state;
  // Registering a name again, in whatever case, replaces the record in place and drops any
  // transition in progress. Names therefore stay unique in the list.
  if (Service* existing = FindLocked(definition.name)) *existing = service;
  else Services().push_back(service);
}

// Open handles are not closed; their later use fails with ERROR_SERVICE_DOES_NOT_EXIST unless the
// name is registered again.
void UnregisterAllServices() {
  std::lock_guard<std::mutex> hold(Lock());
  Services().clear();
}

void UnregisterService(const std::string& name) {
  std::lock_guard<std::mutex> hold(Lock());
  std::vector<Service>& services = Services();
  for (auto it = services.begin(); it != services.end();) {
    // erase returns the element after the removed one, so the iterator advances only in the other
    // branch. An unknown name changes nothing.
    if (SameName(it->definition.name, name)) it = services.erase(it);
    else ++it;
  }
}

}  // namespace QivPlat

using namespace QivPlat;

extern "C" {

SC_HANDLE WINAPI OpenSCManagerW(LPCWSTR machine, LPCWSTR database, DWORD access) {
  (void)database;
  // Only the local machine is served: a null or empty name is accepted, and any other gives
  // ERROR_BAD_NETPATH.
  if (machine && *machine) {
    SetLastError(ERROR_BAD_NETPATH);
    return nullptr;
  }
  SC_HANDLE handle = new (std::nothrow) SC_HANDLE__{true, std::string(), access};
  if (!handle) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return handle;
}

SC_HANDLE WINAPI OpenSCManagerA(LPCSTR machine, LPCSTR database, DWORD access) {
  (void)database;
  if (machine && *machine) {
    SetLastError(ERROR_BAD_NETPATH);
    return nullptr;
  }
  // The machine name is known to be null or empty here, so null can be passed on without
  // conversion.
  return OpenSCManagerW(nullptr, nullptr, access);
}

SC_HANDLE WINAPI OpenServiceA(SC_HANDLE manager, LPCSTR name, DWORD access) {
  if (!manager || !manager->manager) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  {
    // The lock covers only the existence check; the handle made afterwards copies the name and
    // needs nothing from the list.
    std::lock_guard<std::mutex> hold(Lock());
    if (!FindLocked(name)) {
      SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
      return nullptr;
    }
  }
  SC_HANDLE handle = new (std::nothrow) SC_HANDLE__{false, std::string(name), access};
  if (!handle) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return handle;
}

SC_HANDLE WINAPI OpenServiceW(SC_HANDLE manager, LPCWSTR name, DWORD access) {
  // The name is checked before the manager, so if both are null the error is
  // ERROR_INVALID_PARAMETER here but ERROR_INVALID_HANDLE in OpenServiceA.
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return OpenServiceA(manager, Utf16ToUtf8(name).c_str(), access);
}

// Frees manager and service handles alike and leaves the service's state unchanged. The handle
// must not be used afterwards.
BOOL WINAPI CloseServiceHandle(SC_HANDLE handle) {
  if (!handle) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  delete handle;
  return TRUE;
}

BOOL WINAPI QueryServiceStatus(SC_HANDLE handle, LPSERVICE_STATUS status) {
  if (!status) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> hold(Lock());
  Service* service = ServiceOf(handle, SERVICE_QUERY_STATUS);
  if (!service) return FALSE;
  // Each query moves a pending service one step. With pendingQueries at 2, the first query after a
  // start reports SERVICE_START_PENDING with checkpoint 1, and the second already reports
  // SERVICE_RUNNING.
  if (service->state != service->target && service->pendingLeft != -1) {
    ++service->checkPoint;
    if (--service->pendingLeft <= 0) service->state = service->target;
  }
  Fill(*service, status);
  return TRUE;
}

BOOL WINAPI StartServiceW(SC_HANDLE handle, DWORD argc, LPCWSTR* argv) {
  (void)argc;
  (void)argv;
  std::lock_guard<std::mutex> hold(Lock());
  Service* service = ServiceOf(handle, SERVICE_START);
  if (!service) return FALSE;
  // A service that is starting or stopping also gives ERROR_SERVICE_ALREADY_RUNNING; only a fully
  // stopped one can start.
  if (service->state != SERVICE_STOPPED) {
    SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
    return FALSE;
  }
  Begin(*service, SERVICE_START_PENDING, SERVICE_RUNNING);
  // The lock is still held and std::mutex is not recursive, so the recording function must not
  // call back into these service functions.
  RecordSystemAction(SystemAction{SystemActionKind::StartService, 0, service->definition.name});
  return TRUE;
}

BOOL WINAPI ControlService(SC_HANDLE handle, DWORD control, LPSERVICE_STATUS status) {
  std::lock_guard<std::mutex> hold(Lock());
  if (control != SERVICE_CONTROL_STOP && control != SERVICE_CONTROL_INTERROGATE) {
    SetLastError(ERROR_INVALID_SERVICE_CONTROL);
    return FALSE;
  }
  // Each control needs its own access right, so a handle opened only for interrogation cannot stop
  // the service.
  Service* service = ServiceOf(handle, control == SERVICE_CONTROL_STOP ? SERVICE_STOP : SERVICE_INTERROGATE);
  if (!service) return FALSE;
  if (service->state == SERVICE_STOPPED) {
    SetLastError(ERROR_SERVICE_NOT_ACTIVE);
    return FALSE;
  }
  if (control == SERVICE_CONTROL_STOP) {
    if (service->state != SERVICE_RUNNING) {
      SetLastError(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
      return FALSE;
    }
    // An active service that names this one as a dependency blocks the stop, so dependents must be
    // stopped first and have left their pending state.
    for (const Service& other : Services()) {
      if (!IsActive(other.state)) continue;
      for (const std::string& needed : other.definition.dependsOn) {
        if (SameName(needed, service->definition.name)) {
          SetLastError(ERROR_DEPENDENT_SERVICES_RUNNING);
          return FALSE;
        }
      }
    }
    Begin(*service, SERVICE_STOP_PENDING, SERVICE_STOPPED);
    RecordSystemAction(SystemAction{SystemActionKind::StopService, control, service->definition.name});
  }
  // Filled after Begin, so the caller sees the new state: SERVICE_STOP_PENDING, or SERVICE_STOPPED
  // if there is no pending phase. Unlike a query, this does not advance the transition.
  if (status) Fill(*service, status);
  return TRUE;
}

// Lists only direct dependents, in the order of the list. Callers usually call twice: first with
// no buffer to learn the size from needed, then with one that large.
BOOL WINAPI EnumDependentServicesA(SC_HANDLE handle, DWORD state, LPENUM_SERVICE_STATUSA services, DWORD size,
                                   LPDWORD needed, LPDWORD returned) {
  if (!needed || !returned) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> hold(Lock());
  Service* service = ServiceOf(handle, SERVICE_ENUMERATE_DEPENDENTS);
  if (!service) return FALSE;
  // These pointers into the service list stay valid because the lock is held until the function
  // returns.
  std::vector<const Service*> found;
  for (const Service& other : Services()) {
    const bool active = IsActive(other.state);
    if (!((state & SERVICE_ACTIVE) && active) && !((state & SERVICE_INACTIVE) && !active)) continue;
    for (const std::string& dependency : other.definition.dependsOn) {
      if (SameName(dependency, service->definition.name)) {
        found.push_back(&other);
        // Stops at the first match, so a dependency listed twice does not add the service twice.
        break;
      }
    }
  }
  DWORD bytes = 0;
  for (const Service* other : found)
    bytes += static_cast<DWORD>(sizeof(ENUM_SERVICE_STATUSA) + 2 * (other->definition.name.size() + 1));
  *needed = bytes;
  *returned = 0;
  // With no dependents the size is 0, and the call succeeds even without a buffer.
  if (size < bytes || (bytes > 0 && !services)) {
    SetLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  // The strings follow the array of entries in the same buffer. Each name is stored twice, once as
  // the service name and once as the display name, so "Web" takes 2 * 4 = 8 bytes there, matching
  // the size computed above.
  char* texts = reinterpret_cast<char*>(services) + found.size() * sizeof(ENUM_SERVICE_STATUSA);
  for (size_t i = 0; i < found.size(); ++i) {
    const std::string& name = found[i]->definition.name;
    memcpy(texts, name.c_str(), name.size() + 1);
    services[i].lpServiceName = texts;
    texts += name.size() + 1;
    memcpy(texts, name.c_str(), name.size() + 1);
    services[i].lpDisplayName = texts;
    texts += name.size() + 1;
    Fill(*found[i], &services[i].ServiceStatus);
  }
  *returned = static_cast<DWORD>(found.size());
  return TRUE;
}

}  // extern "C"
