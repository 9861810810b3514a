#include "clients/online/shellx/objects/contexticon.h"

#include "clients/online/shellx/counts/lockcounts.h"
#include "plat/module.h"
#include "qiv/gui/base/diagnostics/trace.h"

namespace SxExt {

CContextIcon::CContextIcon(HMODULE module, int32_t kind) : module_(module), kind_(kind) { LockUp(kLockOverlay); }

CContextIcon::~CContextIcon() { LockDown(kLockOverlay); }

HRESULT CContextIcon::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (riid != IID_IUnknown && riid != IID_IShellIconOverlayIdentifier) return E_NOINTERFACE;
  *object = static_cast<IShellIconOverlayIdentifier*>(this);
  AddRef();
  return S_OK;
}

ULONG CContextIcon::AddRef() { return static_cast<ULONG>(++references_); }

ULONG CContextIcon::Release() {
  const LONG left = --references_;
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT CContextIcon::IsMemberOf(LPCWSTR, DWORD) {
  QivGuiTrace::TraceStr(0x1000, 2, "shellx", __FILE__, __LINE__, "[SX][WAIT] icon states of the desktop client");
  return S_FALSE;
}

HRESULT CContextIcon::GetOverlayInfo(LPWSTR iconFile, int size, int* index, DWORD* flags) {
  if (iconFile == nullptr || index == nullptr || flags == nullptr) return E_POINTER;
  if (size <= 0) return E_FAIL;
  const DWORD n = GetModuleFileNameW(module_, iconFile, static_cast<DWORD>(size));
  if (n == 0) return E_FAIL;
  *index = kind_ - 1;
  *flags = ISIOI_ICONFILE | ISIOI_ICONINDEX;
  return S_OK;
}

HRESULT CContextIcon::GetPriority(int* priority) {
  if (priority == nullptr) return E_POINTER;
  *priority = kind_ + 10;
  return S_OK;
}

}  // namespace SxExt
