// The desktop the process runs on, its settings, and the end of the user's session.
//
// The layer's desktop is headless. Whether anyone can see it is a setting: QIVPLAT_INTERACTIVE=1
// makes the input desktop open and the window station visible; otherwise (the default) neither, as
// for a service, so that nothing waits for a person who is not there. A test changes the state with
// QivPlat::SetDesktopState. The high-contrast and snap-to-default-button settings come from the same
// state (both off by default).
//
// Logoff, shutdown and reboot are never carried out: ExitWindowsEx records the request, which a test
// reads with QivPlat::RecordedSystemActions (the service calls of plat/service.h record theirs in the
// same list). Shutting down, rebooting and powering off need SeShutdownPrivilege enabled in the
// process token, as on Windows (ERROR_PRIVILEGE_NOT_HELD otherwise, and nothing recorded).
#pragma once

#include <string>
#include <vector>

#include "plat/types.h"

typedef HANDLE HDESK;
typedef HANDLE HWINSTA;

#define DESKTOP_READOBJECTS 0x0001u
#define DESKTOP_CREATEWINDOW 0x0002u
#define DESKTOP_CREATEMENU 0x0004u
#define DESKTOP_ENUMERATE 0x0040u
#define DESKTOP_WRITEOBJECTS 0x0080u

#define UOI_FLAGS 1
#define UOI_NAME 2
#define WSF_VISIBLE 0x0001u

typedef struct tagUSEROBJECTFLAGS {
  BOOL fInherit;
  BOOL fReserved;
  DWORD dwFlags;
} USEROBJECTFLAGS, *PUSEROBJECTFLAGS;

#define SPI_GETHIGHCONTRAST 0x0042u
#define SPI_GETSNAPTODEFBUTTON 0x005Fu
#define HCF_HIGHCONTRASTON 0x00000001u

typedef struct tagHIGHCONTRASTA {
  UINT cbSize;
  DWORD dwFlags;
  LPSTR lpszDefaultScheme;
} HIGHCONTRASTA, *LPHIGHCONTRASTA;

#define EWX_LOGOFF 0x00000000u
#define EWX_SHUTDOWN 0x00000001u
#define EWX_REBOOT 0x00000002u
#define EWX_FORCE 0x00000004u
#define EWX_POWEROFF 0x00000008u
#define EWX_FORCEIFHUNG 0x00000010u

extern "C" {
// Null with ERROR_ACCESS_DENIED when the desktop is not interactive. Closed with CloseDesktop.
QIVPLAT_API HDESK WINAPI OpenInputDesktop(DWORD flags, BOOL inherit, DWORD access);
QIVPLAT_API BOOL WINAPI CloseDesktop(HDESK desktop);
// The process's window station; one handle for the process's life, never to be closed.
QIVPLAT_API HWINSTA WINAPI GetProcessWindowStation();
// UOI_FLAGS of a window station (WSF_VISIBLE when visible) or a desktop (0). Too small a buffer:
// ERROR_INSUFFICIENT_BUFFER and the size needed.
QIVPLAT_API BOOL WINAPI GetUserObjectInformationA(HANDLE object, int index, PVOID info, DWORD length, LPDWORD needed);
// SPI_GETHIGHCONTRAST (a HIGHCONTRASTA whose cbSize is set; no scheme name) and
// SPI_GETSNAPTODEFBUTTON (a BOOL); any other action fails with ERROR_INVALID_PARAMETER.
QIVPLAT_API BOOL WINAPI SystemParametersInfoA(UINT action, UINT param, PVOID value, UINT winIni);
QIVPLAT_API BOOL WINAPI ExitWindowsEx(UINT flags, DWORD reason);
}

namespace QivPlat {

struct DesktopState {
  bool interactive = false;  // the input desktop opens
  bool visible = false;      // the window station is visible
  bool highContrast = false;
  bool snapToDefaultButton = false;
};
QIVPLAT_API DesktopState GetDesktopState();
QIVPLAT_API void SetDesktopState(const DesktopState& state);

enum class SystemActionKind { Logoff, Shutdown, Reboot, PowerOff, StartService, StopService };

struct SystemAction {
  SystemActionKind kind;
  UINT flags;           // ExitWindowsEx's flags, or the service control
  std::string service;  // the service's name (UTF-8) for the service actions
};
// Every recorded action of the process, oldest first.
QIVPLAT_API std::vector<SystemAction> RecordedSystemActions();
// The service calls' own way in.
QIVPLAT_API void RecordSystemAction(const SystemAction& action);

}  // namespace QivPlat
