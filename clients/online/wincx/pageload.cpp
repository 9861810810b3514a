#include "clients/online/wincx/pageload.h"

#include "clients/online/wincx/cxtrace.h"
#include "clients/online/wincx/usercontext.h"

namespace CX {

using QivGuiBase::AnsiStr;

AnsiStr CheckEnvironmentFeature(const AnsiStr&) { return AnsiStr("FAIL"); }
bool IsInstalledInProgramFolder() { return false; }
bool IsInstalledInProgramFolder(bool, const AnsiStr&, const AnsiStr&) { return false; }
AnsiStr GetCurrentISOTime() { return AnsiStr(""); }
void SuspendBalloons(bool) {}
AnsiStr ClassifyLoadTime(const QivGuiBase::Array<QivGuiBase::Val>&) { return AnsiStr(""); }
AnsiStr FirstNameLabel(const AnsiStr& name) { return name; }
AnsiStr ParsePluginVersion(const AnsiStr& body) { return body; }

AnsiStr QrnUserContext::GetPluginVersion() const {
  std::lock_guard<std::mutex> hold(refreshTextLock_);
  return refreshText_;
}

void QrnUserContext::UiThreadBrowserF5(const QivGuiBase::KVMap&, const QivGuiBase::KVMap&, QivGuiBase::Val&,
                                       Monitoring::MonTransaction&) {
  Trace(kTraceInfo, AnsiStr("[CX][WAIT] UiThreadBrowserF5 []"));
}

}  // namespace CX
