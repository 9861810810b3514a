/*
 * Tells the file manager whether an item gets one overlay icon, where that icon is and how it
 * ranks. One object serves one kind. IsMemberOf narrows step by step: the canonical path, then its
 * sync root, then the state from the sync link, which StateShowsKind compares with the kind.
 */
#include "clients/online/shellx/objects/contexticon.h"

#include "clients/online/shellx/counts/lockcounts.h"
#include "clients/online/shellx/link/syncinfo.h"
#include "clients/online/shellx/roots/rootcache.h"
#include "plat/module.h"
#include "qiv/gui/base/files/file.h"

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

// A state maps to one kind at most, so two different overlays never claim an item for the same
// state: 5 gives true for kind 5 and false for 1, 2 and 7.
bool StateShowsKind(int32_t state, int32_t kind) {
  switch (state) {
    case 1:
      return kind == 1;
    case 2:
    case 3:
      return kind == 2;
    case 4:
    case 5:
    case 6:
      return kind == 5;
    case 7:
      return kind == 7;
    default:
      return false;
  }
}

// Never fails: whatever cannot be learned shows no overlay.
HRESULT CContextIcon::IsMemberOf(LPCWSTR path, DWORD) {
  if (path == nullptr) return S_FALSE;
  const QivGuiBase::AnsiStr canonical = QivGuiBase::File::GetCanonicalName(path);
  KroBase::SyncDirContext root;
  // Fills root for the query below; a path under no root ends here, so the link isn't asked about
  // it.
  if (!HasSyncDirContext(QivGuiBase::Directory(canonical), false, true, root)) return S_FALSE;
  return StateShowsKind(GetSyncInfo().GetIconState(root, canonical), kind_) ? S_OK : S_FALSE;
}

HRESULT CContextIcon::GetOverlayInfo(LPWSTR iconFile, int size, int* index, DWORD* flags) {
  if (iconFile == nullptr || index == nullptr || flags == nullptr) return E_POINTER;
  if (size <= 0) return E_FAIL;
  // The icons are taken from the module itself by zero-based index: kind 1 gives 0, kind 7 gives
  // 6.
  const DWORD n = GetModuleFileNameW(module_, iconFile, static_cast<DWORD>(size));
  if (n == 0) return E_FAIL;
  *index = kind_ - 1;
  *flags = ISIOI_ICONFILE | ISIOI_ICONINDEX;
  return S_OK;
}

HRESULT CContextIcon::GetPriority(int* priority) {
  // Lower values rank higher with the shell, so kind 1 at 11 goes before kind 7 at 17.
  if (priority == nullptr) return E_POINTER;
  *priority = kind_ + 10;
  return S_OK;
}

}  // namespace SxExt
