// Service programs: their record in the machine hive, and the dispatcher that connects a service
// main and its control handler to the host's service manager (tools/qivsc). See plat/service.h.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "kernel/text.h"
#include "plat/error.h"
#include "plat/registry.h"
#include "plat/service.h"
#include "security/service_internal.h"

namespace {

struct Dispatch {
  std::mutex lock;
  std::u16string name;
  LPHANDLER_FUNCTION_EX handler = nullptr;
  void* context = nullptr;
  int connection = -1;  // the manager's connection while the dispatcher runs
  std::vector<SERVICE_STATUS> reports;
};

Dispatch& DispatchState() {
  static auto* state = new Dispatch;
  return *state;
}

// One handle names the registered handler; there is one service per process.
SERVICE_STATUS_HANDLE TheStatusHandle() { return reinterpret_cast<SERVICE_STATUS_HANDLE>(static_cast<uintptr_t>(0x5E5)); }

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<size_t>(wrote);
  }
  return true;
}

int ConnectionFromEnvironment() {
  const char* named = std::getenv("QIVPLAT_SERVICE_CONTROL");
  if (named == nullptr || named[0] == 0) return -1;
  char* end = nullptr;
  const long fd = std::strtol(named, &end, 10);
  if (end == named || *end != 0 || fd < 0 || fd > 65535) return -1;
  // Only a socket stands for a connection: a descriptor the program inherited for something else
  // is not read.
  int type = 0;
  socklen_t size = sizeof(type);
  if (getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM) return -1;
  return static_cast<int>(fd);
}

DWORD HandOn(DWORD control) {
  LPHANDLER_FUNCTION_EX handler = nullptr;
  void* context = nullptr;
  {
    std::lock_guard<std::mutex> hold(DispatchState().lock);
    handler = DispatchState().handler;
    context = DispatchState().context;
  }
  if (handler == nullptr) return static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE);
  return handler(control, 0, nullptr, context);
}

}  // namespace

extern "C" {

SC_HANDLE WINAPI CreateServiceW(SC_HANDLE manager, LPCWSTR name, LPCWSTR displayName, DWORD access, DWORD type,
                                DWORD start, DWORD errorControl, LPCWSTR path, LPCWSTR group, LPDWORD tag,
                                LPCWSTR dependencies, LPCWSTR account, LPCWSTR password) {
  if (manager == nullptr || !manager->manager) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (name == nullptr || *name == 0 || path == nullptr || *path == 0 || (group != nullptr && *group != 0) ||
      tag != nullptr || (dependencies != nullptr && *dependencies != 0) || (account != nullptr && *account != 0) ||
      (password != nullptr && *password != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::u16string key = std::u16string(u"SYSTEM\\CurrentControlSet\\Services\\") + name;
  HKEY created = nullptr;
  DWORD disposition = 0;
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                   nullptr, &created, &disposition);
  if (status != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(status));
    return nullptr;
  }
  if (disposition != REG_CREATED_NEW_KEY) {
    RegCloseKey(created);
    SetLastError(ERROR_SERVICE_EXISTS);
    return nullptr;
  }
  auto text = [&](LPCWSTR value, LPCWSTR data) {
    const size_t units = std::char_traits<char16_t>::length(data) + 1;
    return RegSetValueExW(created, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(data), static_cast<DWORD>(units * 2));
  };
  auto number = [&](LPCWSTR value, DWORD data) {
    return RegSetValueExW(created, value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof(data));
  };
  status = text(u"DisplayName", displayName != nullptr ? displayName : name);
  if (status == ERROR_SUCCESS) status = text(u"ImagePath", path);
  if (status == ERROR_SUCCESS) status = number(u"Type", type);
  if (status == ERROR_SUCCESS) status = number(u"Start", start);
  if (status == ERROR_SUCCESS) status = number(u"ErrorControl", errorControl);
  RegCloseKey(created);
  if (status != ERROR_SUCCESS) {
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, key.c_str());
    SetLastError(static_cast<DWORD>(status));
    return nullptr;
  }
  auto* handle = new (std::nothrow) SC_HANDLE__{false, QivPlat::Utf16ToUtf8(name), access};
  if (handle == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return handle;
}

BOOL WINAPI StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* table) {
  if (table == nullptr || table[0].lpServiceName == nullptr || table[0].lpServiceProc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const int connection = ConnectionFromEnvironment();
  if (connection < 0) {
    SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return FALSE;
  }
  int ended[2];
  if (pipe(ended) != 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> hold(DispatchState().lock);
    DispatchState().connection = connection;
  }
  std::u16string name = table[0].lpServiceName;
  LPSERVICE_MAIN_FUNCTIONW main = table[0].lpServiceProc;
  std::thread service([&] {
    LPWSTR argv[] = {name.data(), nullptr};
    main(1, argv);
    const char done = 1;
    (void)!write(ended[1], &done, 1);
  });
  std::string pending;
  bool running = true;
  while (running) {
    pollfd watched[2] = {{connection, POLLIN, 0}, {ended[0], POLLIN, 0}};
    if (poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (watched[1].revents != 0) break;
    if (watched[0].revents == 0) continue;
    char buffer[256];
    const ssize_t got = read(connection, buffer, sizeof(buffer));
    if (got <= 0) {
      // The manager went away: the service is told to stop, as a shutdown would.
      HandOn(SERVICE_CONTROL_STOP);
      running = false;
      break;
    }
    pending.append(buffer, static_cast<size_t>(got));
    for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      const std::string line = pending.substr(0, end);
      char* stop = nullptr;
      const unsigned long control = std::strtoul(line.c_str(), &stop, 10);
      if (line.empty() || *stop != 0 || control > 0xFFFFFFFFul) continue;
      const DWORD result = HandOn(static_cast<DWORD>(control));
      WriteAll(connection, "control " + std::to_string(control) + " " + std::to_string(result) + "\n");
    }
    if (pending.size() > 64) pending.clear();  // no control is that long
  }
  service.join();
  {
    std::lock_guard<std::mutex> hold(DispatchState().lock);
    DispatchState().connection = -1;
  }
  close(ended[0]);
  close(ended[1]);
  return TRUE;
}

SERVICE_STATUS_HANDLE WINAPI RegisterServiceCtrlHandlerExW(LPCWSTR name, LPHANDLER_FUNCTION_EX handler, LPVOID context) {
  if (name == nullptr || *name == 0 || handler == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(DispatchState().lock);
  DispatchState().name = name;
  DispatchState().handler = handler;
  DispatchState().context = context;
  DispatchState().reports.clear();
  return TheStatusHandle();
}

BOOL WINAPI SetServiceStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status) {
  if (handle != TheStatusHandle() || status == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> hold(DispatchState().lock);
  if (DispatchState().handler == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  DispatchState().reports.push_back(*status);
  if (DispatchState().connection >= 0) {
    WriteAll(DispatchState().connection, "status " + std::to_string(status->dwCurrentState) + " " +
                                     std::to_string(status->dwCheckPoint) + " " + std::to_string(status->dwWaitHint) +
                                     " " + std::to_string(status->dwWin32ExitCode) + "\n");
  }
  return TRUE;
}

}  // extern "C"

namespace QivPlat {

std::vector<SERVICE_STATUS> ServiceStatusReports() {
  std::lock_guard<std::mutex> hold(DispatchState().lock);
  return DispatchState().reports;
}

DWORD SendServiceControl(DWORD control) { return HandOn(control); }

void ForgetServiceHandler() {
  std::lock_guard<std::mutex> hold(DispatchState().lock);
  DispatchState().handler = nullptr;
  DispatchState().context = nullptr;
  DispatchState().reports.clear();
}

}  // namespace QivPlat
