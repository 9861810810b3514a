// What showing things to the user reaches: see selectionpeers.h.
#include "clients/online/wincx/base/selectionpeers.h"

#include "clients/common/logs/cxtrace.h"
#include "clients/kro/base/KroBase.h"
#include "plat/error.h"
#include "plat/shellapi.h"
#include "plat/winuser.h"

namespace CX {
namespace {

ISelectionPeers defaultPeers;
ISelectionPeers* installedPeers = nullptr;

}  // namespace

HRESULT OpenInBrowser(const AnsiStr& address) {
  HRESULT result = E_NOTIMPL;
  AnsiStr error;
  if (!KroBase::OpenKnownBrowser(address, &result, &error)) return FAILED(result) ? result : E_NOTIMPL;
  return S_OK;
}

HRESULT OpenFolderInExplorer(const AnsiStr& folder) {
  SetLastError(ERROR_SUCCESS);
  const HINSTANCE result = ShellExecuteW(nullptr, u"explore", QivGuiBase::WideStr(folder).GetStr(), nullptr, nullptr,
                                         SW_SHOWNORMAL);
  if (reinterpret_cast<INT_PTR>(result) > 32) return S_OK;
  return KroBase::HrFromSystem();
}

HRESULT ISelectionPeers::OpenFolderInExplorer(const AnsiStr& folder) { return CX::OpenFolderInExplorer(folder); }
HRESULT ISelectionPeers::OpenInBrowser(const AnsiStr& url) { return CX::OpenInBrowser(url); }
bool ISelectionPeers::ReadObjectQuery(const AnsiStr& stateDirectory, AnsiStr& query, AnsiStr& parent,
                                      AnsiStr& location) {
  const QivGuiBase::Directory state(stateDirectory);
  if (!state.ExistsAsDirectory()) return false;
  const KroBase::ObjQuery saved(state.GetTail(), state.GetDirectory());
  if (saved.stateDirectory.GetName().GetLen() == 0) return false;
  query = saved.queryText;
  parent = saved.parent;
  location = saved.location.GetName();
  return true;
}

void SetSelectionPeers(ISelectionPeers* peers) { installedPeers = peers; }
ISelectionPeers& GetSelectionPeers() { return installedPeers != nullptr ? *installedPeers : defaultPeers; }

}  // namespace CX
