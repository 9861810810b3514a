// The local object task and the CMIS probe of the user context: see usercontext.h.
#include "clients/kro/base/text/texthelpers.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/sync/filesystem/client/syncsystem.h"

namespace CX {

using QivGuiBase::FmtArgs;

uint32_t QrnUserContext::ObjLocal_Task(Monitoring::MonTransaction& transaction, const AnsiStr& object,
                                       const AnsiStr& wsid, const AnsiStr& path, bool lock, bool load) {
  // 1
  Trace(kTraceInfo, FmtArgs("| CX |object task|%s|wsid|%s%s%s|path|%s|", object.GetStr(), wsid.GetStr(),
                            lock ? "|lock" : "", load ? "|load" : "", path.GetStr()));
  // 2: a lock is not this task's work.
  if (lock) return 2;
  // 3
  bool legacyActive = false, fullyMissing = true;
  uint32_t result = 1;
  if (syncEngine_ != nullptr) {
    // 4
    fullyMissing = false;
    const HRESULT resolved = syncEngine_->ResolveWsidPath(&transaction, object, wsid, path, legacyActive, fullyMissing);
    if (FAILED(resolved)) {
      Trace(kTraceError, FmtArgs("| CX |object task|%s|unable to prepare path|%s|%s|", object.GetStr(), path.GetStr(),
                                 KroBase::GetCleanMessage(QivGuiBase::GetErrorMessage(static_cast<DWORD>(resolved)), 0)
                                     .GetStr()));
      result = 3;
    } else {
      SwitchToSelf();
      result = fullyMissing && !legacyActive ? 1 : 0;
    }
  }
  // 5
  Trace(kTraceInfo, FmtArgs("| CX |object task|%s%s%s|result|%u|", object.GetStr(),
                            legacyActive ? "|legacy active" : "", fullyMissing ? "|fully missing" : "", result));
  return result;
}

void QrnUserContext::PeekCmisRoot(const Monitoring::MonTransaction& transaction, AnsiStr& text) {
  // 1: only a cloud login with a token in use asks the server.
  if (GetLoginMode() != 1 || !credentials_.HasToken()) return;
  // 2
  AnsiStr error;
  QivGuiBase::KVMap headers, responseHeaders;
  LONG status = 0;
  AnsiStr url = url_;
  url += "cmis/";
  const HRESULT result =
      HttpGet(error, transaction, url, headers, text, responseHeaders, status, nullptr, 10000, 10000, 0);
  // 3
  if (FAILED(result) || status < 200 || status > 299) text = AnsiStr();
}

}  // namespace CX
