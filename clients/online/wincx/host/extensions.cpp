// The extensions' refresh: see extensions.h.
#include "clients/online/wincx/host/extensions.h"

#include "clients/common/logs/cxtrace.h"
#include "clients/kro/base/actions/actiontypes.h"
#include "clients/kro/base/names/clientnames.h"
#include "clients/online/wincx/opening/uploader.h"

namespace CX {

using QivGuiBase::AnsiStr;
using QivGuiBase::FmtArgs;
using QivGuiBase::WideStr;

void RefreshShellExtensions(const AnsiStr& domain, const AnsiStr& user, const AnsiStr& root) {
  Trace(kTraceInfo, FmtArgs("[UIHOST][SX] root [%s]", root.GetStr()));
  if (root.GetLen() == 0) return;
  KroBase::RunActionInMatchingWindows(KroBase::kSX_Refresh, domain, user, WideStr(KroBase::GetSXClassName()), root);
}

void RefreshBrowserExtensions(const AnsiStr& domain, const AnsiStr& user, const AnsiStr& root, const AnsiStr& path,
                              const AnsiStr& display) {
  Trace(kTraceInfo, FmtArgs("[UIHOST][BX] root/path/disp [%s/%s/%s]", root.GetStr(), path.GetStr(), display.GetStr()));
  const AnsiStr text = AnsiStr("QrnPluginCB(") + FormatAttrChangedEvent(root, path, display) + ")";
  KroBase::RunActionInMatchingWindows(KroBase::kBX_ExecJS, domain, user, WideStr(KroBase::GetBXClassName()), text);
}

}  // namespace CX
