// The service control manager. No service manager runs here: the manager knows the services a test
// (or a later production back end) registers with QivPlat::RegisterService, in this process only,
// and records every start and stop request in the list of plat/desktop.h. A registered service moves
// through its states as a real one would: a start or stop request leaves it pending for the number of
// status queries it was registered with (each query advances its check point), then it is running or
// stopped; a pending count of -1 keeps it pending for good with a frozen check point, as a hung
// service is. Stopping a service that running services depend on fails with
// ERROR_DEPENDENT_SERVICES_RUNNING.
#pragma once

#include <string>
#include <vector>

#include "plat/types.h"

struct SC_HANDLE__;
typedef SC_HANDLE__* SC_HANDLE;

#define SC_MANAGER_CONNECT 0x0001u
#define SC_MANAGER_ENUMERATE_SERVICE 0x0004u
#define SC_MANAGER_ALL_ACCESS 0x000F003Fu

#define SERVICE_QUERY_CONFIG 0x0001u
#define SERVICE_QUERY_STATUS 0x0004u
#define SERVICE_ENUMERATE_DEPENDENTS 0x0008u
#define SERVICE_START 0x0010u
#define SERVICE_STOP 0x0020u
#define SERVICE_PAUSE_CONTINUE 0x0040u
#define SERVICE_INTERROGATE 0x0080u
#define SERVICE_ALL_ACCESS 0x000F01FFu

#define SERVICE_STOPPED 0x00000001u
#define SERVICE_START_PENDING 0x00000002u
#define SERVICE_STOP_PENDING 0x00000003u
#define SERVICE_RUNNING 0x00000004u
#define SERVICE_CONTINUE_PENDING 0x00000005u
#define SERVICE_PAUSE_PENDING 0x00000006u
#define SERVICE_PAUSED 0x00000007u

#define SERVICE_CONTROL_STOP 0x00000001u
#define SERVICE_CONTROL_PAUSE 0x00000002u
#define SERVICE_CONTROL_CONTINUE 0x00000003u
#define SERVICE_CONTROL_INTERROGATE 0x00000004u

#define SERVICE_ACCEPT_STOP 0x00000001u
#define SERVICE_ACCEPT_PAUSE_CONTINUE 0x00000002u
#define SERVICE_DEMAND_START 0x00000003u
#define SERVICE_ERROR_NORMAL 0x00000001u

#define SERVICE_ACTIVE 0x00000001u
#define SERVICE_INACTIVE 0x00000002u
#define SERVICE_STATE_ALL 0x00000003u

#define SERVICE_WIN32_OWN_PROCESS 0x00000010u

#define ERROR_DEPENDENT_SERVICES_RUNNING 1051L
#define ERROR_INVALID_SERVICE_CONTROL 1052L
#define ERROR_SERVICE_ALREADY_RUNNING 1056L
#define ERROR_SERVICE_DOES_NOT_EXIST 1060L
#define ERROR_SERVICE_CANNOT_ACCEPT_CTRL 1061L
#define ERROR_SERVICE_NOT_ACTIVE 1062L
#define ERROR_FAILED_SERVICE_CONTROLLER_CONNECT 1063L
#define ERROR_SERVICE_EXISTS 1073L

typedef struct _SERVICE_STATUS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
} SERVICE_STATUS, *LPSERVICE_STATUS;

typedef struct _ENUM_SERVICE_STATUSA {
  LPSTR lpServiceName;
  LPSTR lpDisplayName;
  SERVICE_STATUS ServiceStatus;
} ENUM_SERVICE_STATUSA, *LPENUM_SERVICE_STATUSA;

struct SERVICE_STATUS_HANDLE__;
typedef SERVICE_STATUS_HANDLE__* SERVICE_STATUS_HANDLE;
typedef void(WINAPI* LPSERVICE_MAIN_FUNCTIONW)(DWORD argc, LPWSTR* argv);
typedef DWORD(WINAPI* LPHANDLER_FUNCTION_EX)(DWORD control, DWORD eventType, LPVOID eventData, LPVOID context);
typedef struct _SERVICE_TABLE_ENTRYW {
  LPWSTR lpServiceName;
  LPSERVICE_MAIN_FUNCTIONW lpServiceProc;
} SERVICE_TABLE_ENTRYW, *LPSERVICE_TABLE_ENTRYW;

extern "C" {
// Records the service in the machine hive, HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\NAME
// (DisplayName, ImagePath, Type, Start, ErrorControl), where a generated unit of the host's service
// manager takes it from. A name recorded already fails with ERROR_SERVICE_EXISTS. Needs a manager
// handle; the load-order group, tag, dependencies, account and password are not supported (null only).
QIVPLAT_API SC_HANDLE WINAPI CreateServiceW(SC_HANDLE manager, LPCWSTR name, LPCWSTR displayName, DWORD access,
                                            DWORD type, DWORD start, DWORD errorControl, LPCWSTR path,
                                            LPCWSTR group, LPDWORD tag, LPCWSTR dependencies, LPCWSTR account,
                                            LPCWSTR password);
// The service program's side. A program started by the host's service manager (tools/qivsc) finds
// the control connection in QIVPLAT_SERVICE_CONTROL (a descriptor number); without it the dispatcher
// fails with ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, as for a program started from a console. The
// first entry's main runs on a thread of its own while the calling thread hands each control of the
// connection ("<code>\n") to the registered handler and answers "control <code> <result>\n"; it
// returns when the main has returned.
QIVPLAT_API BOOL WINAPI StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* table);
QIVPLAT_API SERVICE_STATUS_HANDLE WINAPI RegisterServiceCtrlHandlerExW(LPCWSTR name, LPHANDLER_FUNCTION_EX handler,
                                                                       LPVOID context);
// Each report goes to the connection as "status <state> <check point> <wait hint> <exit code>\n"
// and into the process's list of reports (ServiceStatusReports below).
QIVPLAT_API BOOL WINAPI SetServiceStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status);
// The local manager only (a null or empty machine name); another fails with ERROR_BAD_NETPATH.
QIVPLAT_API SC_HANDLE WINAPI OpenSCManagerW(LPCWSTR machine, LPCWSTR database, DWORD access);
QIVPLAT_API SC_HANDLE WINAPI OpenSCManagerA(LPCSTR machine, LPCSTR database, DWORD access);
// Names without regard to case; an unknown one fails with ERROR_SERVICE_DOES_NOT_EXIST.
QIVPLAT_API SC_HANDLE WINAPI OpenServiceW(SC_HANDLE manager, LPCWSTR name, DWORD access);
QIVPLAT_API SC_HANDLE WINAPI OpenServiceA(SC_HANDLE manager, LPCSTR name, DWORD access);
QIVPLAT_API BOOL WINAPI CloseServiceHandle(SC_HANDLE handle);
// Each call of a pending service advances it (see above). Needs SERVICE_QUERY_STATUS.
QIVPLAT_API BOOL WINAPI QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status);
// Needs SERVICE_START; a service that is not stopped fails with ERROR_SERVICE_ALREADY_RUNNING.
QIVPLAT_API BOOL WINAPI StartServiceW(SC_HANDLE service, DWORD argc, LPCWSTR* argv);
// SERVICE_CONTROL_STOP (needs SERVICE_STOP) and SERVICE_CONTROL_INTERROGATE; a stopped service
// fails with ERROR_SERVICE_NOT_ACTIVE.
QIVPLAT_API BOOL WINAPI ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status);
// The services that depend on this one, in the state asked for. Too small a buffer: ERROR_MORE_DATA
// and the bytes needed.
QIVPLAT_API BOOL WINAPI EnumDependentServicesA(SC_HANDLE service, DWORD state, LPENUM_SERVICE_STATUSA services,
                                               DWORD size, LPDWORD needed, LPDWORD returned);
}

namespace QivPlat {

struct ServiceDefinition {
  std::string name;
  DWORD state = SERVICE_STOPPED;
  std::vector<std::string> dependsOn;  // services this one needs
  int pendingQueries = 0;              // -1: pending for good
  DWORD waitHint = 1000;
};
// Adds a service, or replaces the one of the same name.
QIVPLAT_API void RegisterService(const ServiceDefinition& service);
QIVPLAT_API void UnregisterAllServices();
// Removes the service of that name (names without regard to case), if there is one.
QIVPLAT_API void UnregisterService(const std::string& name);

// A service main run inside a test process: the statuses it reported so far (oldest first), and a
// control handed to its registered handler as the dispatcher would (ERROR_SERVICE_NOT_ACTIVE without
// one). ForgetServiceHandler drops the handler and the reports.
QIVPLAT_API std::vector<SERVICE_STATUS> ServiceStatusReports();
QIVPLAT_API DWORD SendServiceControl(DWORD control);
QIVPLAT_API void ForgetServiceHandler();

}  // namespace QivPlat
