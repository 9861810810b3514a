// The headless desktop, its settings, and recorded session ends. See plat/desktop.h.
#include "plat/desktop.h"

#include <cstring>
#include <mutex>
#include <new>

#include "kernel/environment.h"
#include "kernel/handle.h"
#include "plat/error.h"
#include "plat/security.h"
#include "plat/thread.h"

namespace QivPlat {
namespace {

// Answers desktop, window station, system parameter and session-end calls from one process-wide
// record rather than from a real screen. The record takes its first state from the environment,
// SetDesktopState replaces that state whole, and the API functions below work from a locked copy
// of it. Desktops and the window station are kernel objects that differ by their ObjectType and
// are reached through handles. ExitWindowsEx ends nothing: it appends to the record's list of
// actions, which RecordedSystemActions hands out as a copy.
class DesktopObject final : public KernelObject {
 public:
  explicit DesktopObject(ObjectType type) : KernelObject(type) {}
};

// The lock guards both the state and the actions, so the functions that touch either take it first
// and hand out copies, not references.
struct DesktopRecord {
  std::mutex lock;
  DesktopState state;
  std::vector<SystemAction> actions;
  DesktopRecord() {
    std::string setting;
    // The setting is read once, when the record is first used, and only the exact text "1" counts;
    // later changes of the environment are not seen here.
    if (ReadEnvironment("QIVPLAT_INTERACTIVE", setting) && setting == "1") state.interactive = state.visible = true;
  }
};

// Never destroyed: late calls during static destruction still find it.
DesktopRecord& Record() {
  static DesktopRecord* record = new DesktopRecord;
  return *record;
}

// Holding the privilege is not enough, as it must also be enabled in the process token. A failure
// at any step gives false, so ExitWindowsEx then refuses.
bool ShutdownPrivilegeEnabled() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  // Aligned because it is read as a TOKEN_PRIVILEGES. A count of 4 bytes and entries of 12 leave
  // room for (1024 - 4) / 12 = 85 privileges; if the query fails, the privilege counts as not
  // enabled.
  alignas(8) BYTE buffer[1024];
  DWORD length = 0;
  bool enabled = false;
  if (GetTokenInformation(token, TokenPrivileges, buffer, sizeof buffer, &length)) {
    const auto* list = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer);
    LUID shutdown{};
    if (LookupPrivilegeValueW(nullptr, u"SeShutdownPrivilege", &shutdown)) {
      for (DWORD i = 0; i < list->PrivilegeCount; ++i) {
        if (list->Privileges[i].Luid.LowPart == shutdown.LowPart && list->Privileges[i].Luid.HighPart == shutdown.HighPart)
          enabled = (list->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED) != 0;
      }
    }
  }
  CloseHandle(token);
  return enabled;
}

}  // namespace

DesktopState GetDesktopState() {
  DesktopRecord& record = Record();
  std::lock_guard<std::mutex> hold(record.lock);
  return record.state;
}

// Replaces every field, so a caller that wants to change one starts from GetDesktopState.
void SetDesktopState(const DesktopState& state) {
  DesktopRecord& record = Record();
  std::lock_guard<std::mutex> hold(record.lock);
  record.state = state;
}

std::vector<SystemAction> RecordedSystemActions() {
  DesktopRecord& record = Record();
  std::lock_guard<std::mutex> hold(record.lock);
  return record.actions;
}

void RecordSystemAction(const SystemAction& action) {
  DesktopRecord& record = Record();
  std::lock_guard<std::mutex> hold(record.lock);
  record.actions.push_back(action);
}

}  // namespace QivPlat

using namespace QivPlat;

extern "C" {

HDESK WINAPI OpenInputDesktop(DWORD flags, BOOL inherit, DWORD access) {
  (void)flags;
  (void)inherit;
  (void)access;
  // Only the interactive setting decides; the arguments play no part.
  if (!GetDesktopState().interactive) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // Allocation must not throw through the C interface, so a failure becomes a null handle and an
  // error code.
  auto* object = new (std::nothrow) DesktopObject(ObjectType::Desktop);
  if (!object) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return InsertHandle(object);
}

BOOL WINAPI CloseDesktop(HDESK desktop) {
  // The type is checked before anything is removed, so the handle of another kind of object, such
  // as an event, is refused and stays open.
  ObjectRef<DesktopObject> object = ReferenceHandleAs<DesktopObject>(desktop, ObjectType::Desktop);
  if (!object) return FALSE;
  object.Reset();
  return RemoveHandle(desktop) ? TRUE : FALSE;
}

HWINSTA WINAPI GetProcessWindowStation() {
  // The initializer runs once, so later calls return the same handle.
  static HWINSTA station = [] {
    auto* object = new (std::nothrow) DesktopObject(ObjectType::WindowStation);
    return object ? InsertHandle(object) : nullptr;
  }();
  if (!station) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return station;
}

BOOL WINAPI GetUserObjectInformationA(HANDLE handle, int index, PVOID info, DWORD length, LPDWORD needed) {
  KernelObject* object = ReferenceHandle(handle);
  if (!object) return FALSE;
  // The type is copied out before Release, after which the object may no longer exist.
  const ObjectType type = object->Type();
  object->Release();
  if (type != ObjectType::Desktop && type != ObjectType::WindowStation) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (index != UOI_FLAGS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The size is stored before the buffer is checked, so a call with a null or short buffer still
  // learns how much it needs.
  if (needed) *needed = sizeof(USEROBJECTFLAGS);
  if (!info || length < sizeof(USEROBJECTFLAGS)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  USEROBJECTFLAGS flags{};
  // Visibility belongs to the window station; a desktop handle gets zero flags even when the state
  // is visible.
  if (type == ObjectType::WindowStation && GetDesktopState().visible) flags.dwFlags = WSF_VISIBLE;
  memcpy(info, &flags, sizeof flags);
  return TRUE;
}

BOOL WINAPI SystemParametersInfoA(UINT action, UINT param, PVOID value, UINT winIni) {
  (void)param;
  (void)winIni;
  const DesktopState state = GetDesktopState();
  switch (action) {
    case SPI_GETHIGHCONTRAST: {
      auto* contrast = static_cast<LPHIGHCONTRASTA>(value);
      // The size must match exactly. A mismatch leaves the switch for the shared
      // ERROR_INVALID_PARAMETER below, with the structure untouched.
      if (!contrast || contrast->cbSize != sizeof(HIGHCONTRASTA)) break;
      contrast->dwFlags = state.highContrast ? HCF_HIGHCONTRASTON : 0;
      contrast->lpszDefaultScheme = nullptr;
      return TRUE;
    }
    case SPI_GETSNAPTODEFBUTTON:
      if (!value) break;
      *static_cast<BOOL*>(value) = state.snapToDefaultButton ? TRUE : FALSE;
      return TRUE;
    default:
      break;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

BOOL WINAPI ExitWindowsEx(UINT flags, DWORD reason) {
  (void)reason;
  SystemActionKind kind;
  // The flags can be combined, so the order decides: EWX_POWEROFF | EWX_SHUTDOWN is recorded as
  // PowerOff. EWX_LOGOFF is zero and cannot be tested as a bit, so it is what remains.
  if (flags & EWX_POWEROFF) kind = SystemActionKind::PowerOff;
  else if (flags & EWX_REBOOT) kind = SystemActionKind::Reboot;
  else if (flags & EWX_SHUTDOWN) kind = SystemActionKind::Shutdown;
  else kind = SystemActionKind::Logoff;
  if (kind != SystemActionKind::Logoff && !ShutdownPrivilegeEnabled()) {
    SetLastError(ERROR_PRIVILEGE_NOT_HELD);
    return FALSE;
  }
  // The raw flags are kept beside the kind, so modifiers such as EWX_FORCE stay visible to the
  // reader of the record.
  RecordSystemAction(SystemAction{kind, flags, std::string()});
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // extern "C"
