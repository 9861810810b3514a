#include "clients/online/shellx/objects/movelistener.h"

#include <string>

#include "clients/common/invoke/copydata.h"
#include "clients/common/invoke/invoker.h"
#include "clients/online/shellx/counts/lockcounts.h"
#include "clients/online/shellx/objects/hooksite.h"
#include "clients/online/shellx/roots/rootcache.h"
#include "plat/shellapi.h"
#include "plat/winuser.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/files/file.h"

namespace SxExt {

namespace {

void MoveTrace(const std::string& text) {
  QivGuiTrace::TraceStr(0x1000, 2, "shellx", __FILE__, __LINE__, text.c_str());
}

// The offline states in which the sync engine is removing the root.
bool RootBeingRemoved(uint32_t offline) { return (offline >= 14 && offline <= 16) || (offline >= 24 && offline <= 26); }

constexpr uint32_t kOfflineRecycled = 13;
constexpr uint32_t kOfflineRemoving = 14;

}  // namespace

MoveListener::MoveListener() { LockUp(kLockMove); }

MoveListener::~MoveListener() {
  KeepHookSite(site_, nullptr);
  LockDown(kLockMove);
}

HRESULT MoveListener::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (riid == IID_IUnknown || riid == IID_IClassFactory)
    *object = static_cast<IClassFactory*>(this);
  else if (riid == IID_IObjectWithSite)
    *object = static_cast<IObjectWithSite*>(this);
  else if (riid == IID_ICopyHookW)
    *object = static_cast<ICopyHookW*>(this);
  else
    return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG MoveListener::AddRef() { return static_cast<ULONG>(references_.fetch_add(1) + 1); }

ULONG MoveListener::Release() {
  const LONG left = references_.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT MoveListener::CreateInstance(IUnknown* outer, REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  return QueryInterface(riid, object);
}

HRESULT MoveListener::LockServer(BOOL lock) {
  if (lock) LockUp(kLockMove);
  else LockDown(kLockMove);
  return S_OK;
}

HRESULT MoveListener::SetSite(IUnknown* site) {
  KeepHookSite(site_, site);
  return S_OK;
}

HRESULT MoveListener::GetSite(REFIID riid, void** site) { return AnswerHookSite(site_, riid, site); }

UINT MoveListener::CopyCallback(HWND, UINT operation, UINT flags, LPCWSTR source, DWORD, LPCWSTR, DWORD) {
  if (operation != FO_DELETE || source == nullptr) return IDYES;
  const QivGuiBase::AnsiStr canonical = QivGuiBase::File::GetCanonicalName(source);
  MoveTrace("|ML| FO_DELETE |" + std::string(canonical.GetStr(), canonical.GetLen()) + "|");
  KroBase::SyncDirContext root;
  if (!HasSyncDirContext(QivGuiBase::Directory(canonical), true, true, root)) return IDYES;
  root.LogSyncUserContext("|ML|", 'M');
  if (root.Version != 1) return IDYES;

  if ((flags & FOF_ALLOWUNDO) != 0) {
    if (RootBeingRemoved(root.Offline)) {
      MoveTrace("|ML| sync engine is removing local root, must not be moved into recycle bin");
      return IDCANCEL;
    }
    if (root.SaveValueSyncOffline("|ML|", kOfflineRecycled)) MoveTrace("|ML| local root allowed to move into recycle bin");
    return IDYES;
  }

  // From here on every failure cancels: a root is never deleted for good past the sync engine.
  if (!root.SaveValueSyncOffline("|ML|", kOfflineRemoving)) return IDCANCEL;
  CX::ZorelInvoker invoker(root.GetDomainHref(), root.GetUserId());
  invoker.SetCXTarget();
  HWND client = invoker.GetTargetWindow();
  if (client == nullptr) {
    MoveTrace("|ML| no desktop client window, error " + std::to_string(GetLastError()));
    return IDCANCEL;
  }
  CX::SendCopyData(client, kSyncNukeCode, QivGuiBase::AnsiStr(), false);
  MoveTrace("|ML| sync engine will remove local root");
  return IDCANCEL;
}

}  // namespace SxExt
