// The update service program: its registration as a service ("install"), the service's start under
// the host's service manager, its control handling and the wait that runs the update step at start,
// on every push event and every 60 seconds while not paused; what it does it tells as events.
#pragma once

#include "plat/service.h"
#include "plat/types.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace ZorelUpdate {

// Texts are cut to this many characters.
constexpr unsigned kMaxNameLength = 255;
// The wait step waits at most this long for a control or a push.
constexpr DWORD kStepIntervalMs = 60000;
inline constexpr const char* kServiceVersion = "23.0.3.4";

// The service name (the program's file name without extension), the display name (the product's
// full display name and " Client Update Service"), that name with " (23.0.3.4)", and the program's
// full path in double quotes.
QivGuiBase::AnsiStr ServiceName();
QivGuiBase::AnsiStr DisplayName();
QivGuiBase::AnsiStr DisplayNameWithVersion();
QivGuiBase::AnsiStr ProgramPath();
// first + rest, or first cut to kMaxNameLength when the joined text would reach that length.
QivGuiBase::AnsiStr JoinNames(const QivGuiBase::AnsiStr& first, const QivGuiBase::AnsiStr& rest);

// The program: "install" (in any letter case) registers the service, anything else starts the
// dispatcher. 0 on success, 1 on failure.
int ServiceProgramMain();
int InstallService();
void WINAPI ServiceMain(DWORD argc, LPWSTR* argv);
DWORD WINAPI ServiceControlHandler(DWORD control, DWORD eventType, void* eventData, void* context);
// The push event, created not signalled; null (and nothing held) when it exists already, so that a
// second instance does not run.
HANDLE CreateMSIPushEvent();

// Event reports: "<display name with version> <state>." and "Function [<name>] failed with code
// [XXXXXXXX]: <system text>." with the thread's last error (31 when it is 0).
void ReportServiceState(const char* state);
void ReportFunctionFailure(const char* name);

// The work of one step; ExecuteServiceStep unless a test puts another one in its place. The observer
// (null: none) hears the result of each wait once the service has acted on it.
void SetServiceStep(void (*step)());
void SetWaitObserver(void (*observer)(DWORD woke));

}  // namespace ZorelUpdate
