// Preparing a load and the continuations after its download: see docentry.h.
#include "clients/online/wincx/documents/docentry.h"
#include "clients/online/wincx/opening/datasource.h"
#include "clients/online/wincx/opening/toolstart.h"

namespace CX {

void DocEntry::PrepareExecContext(const AnsiStr&, const AnsiStr&, uint64_t, const datetime&, uint64_t, const AnsiStr&) {}

HRESULT DocEntry::PrepareExec(const Monitoring::MonTransaction&, AnsiStr&, bool&, bool&, bool&, const AnsiStr&,
                              const AnsiStr&, const AnsiStr&, const AnsiStr&, const AnsiStr&, const AnsiStr&) {
  return E_NOTIMPL;
}
HRESULT DocEntry::CheckLegacyData(AnsiStr& message, const AnsiStr& datasourceText) {
  return CX::CheckLegacyData(*this, message, datasourceText);
}
HRESULT DocEntry::ContinueEdit(const Monitoring::MonTransaction&, AnsiStr&, const AnsiStr&, IUserContextMain*) {
  return E_NOTIMPL;
}
HRESULT DocEntry::ContinueView(const Monitoring::MonTransaction&, AnsiStr&, IUserContextMain*) { return E_NOTIMPL; }
bool DocEntry::ContinueRead(IUserContextMain*, bool, bool, bool) { return false; }
HRESULT DocEntry::Exec(const Monitoring::MonTransaction&, AnsiStr&, IUserContextMain*) { return E_NOTIMPL; }
HRESULT DocEntry::Track(const Monitoring::MonTransaction&, AnsiStr&, IUserContextMain*) { return E_NOTIMPL; }
void DocEntry::PrepareWordMailMerge(const AnsiStr&) {}
void DocEntry::ReleaseLocalFiles(const CXCommon::FileOwnerKey*, const Monitoring::MonTransaction&) {}

HRESULT ExecUntracked(const Monitoring::MonTransaction&, AnsiStr& message, const AnsiStr& file, const AnsiStr& verb) {
  return ExecUntracked(message, file, verb);
}
HRESULT ShellOpen(const Monitoring::MonTransaction&, AnsiStr&, const AnsiStr&, const AnsiStr&, const AnsiStr&) {
  return E_NOTIMPL;
}

}  // namespace CX
