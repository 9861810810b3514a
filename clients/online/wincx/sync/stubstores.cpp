// The waiting stores: see stubstores.h.
#include "clients/online/wincx/sync/stubstores.h"

#include "clients/common/logs/cxtrace.h"

namespace CX {
namespace {

HRESULT Waiting(const char* name) {
  TraceWaiting(name);
  return E_NOTIMPL;
}

}  // namespace

HRESULT WaitingFSStore::Initialize(const AnsiStr&, const AnsiStr&, const FSInformation&) {
  return Waiting("FSStore::Initialize");
}
HRESULT WaitingFSStore::GetLastRed(int32_t& red, AnsiStr& text) {
  red = 0x10000;
  text = AnsiStr();
  return Waiting("FSStore::GetLastRed");
}
HRESULT WaitingFSStore::CheckRoot(MonTransaction*, const AnsiStr&, const AnsiStr&, const FSInformation&,
                                  const WSInformation&, uint32_t flagsIn, uint32_t& flagsOut) {
  flagsOut = flagsIn;
  return Waiting("FSStore::CheckRoot");
}
HRESULT WaitingFSStore::NotifyStates(const IndexList&, const IndexList&, const IndexList&) {
  return Waiting("FSStore::NotifyStates");
}
HRESULT WaitingFSStore::NoteDropped(const SEntry&) { return Waiting("FSStore::NoteDropped"); }
HRESULT WaitingFSStore::ResolveTargetPath(MonTransaction*, AnsiStr&, const TextList&, const SEntry&, bool&, bool&) {
  return Waiting("FSStore::ResolveTargetPath");
}
HRESULT WaitingFSStore::ResolvePath(MonTransaction*, AnsiStr&, const TextList&, SEntry&, bool&) {
  return Waiting("FSStore::ResolvePath");
}
HRESULT WaitingFSStore::FindDocumentById(MonTransaction*, AnsiStr&, const SEntry&, bool&, bool&) {
  return Waiting("FSStore::FindDocumentById");
}
HRESULT WaitingFSStore::FindFolderById(MonTransaction*, AnsiStr&, const SEntry&, bool&) {
  return Waiting("FSStore::FindFolderById");
}
HRESULT WaitingFSStore::GetFolderId(const AnsiStr&, FsSyncId&) { return Waiting("FSStore::GetFolderId"); }
HRESULT WaitingFSStore::SetFolderState(MonTransaction*, const AnsiStr&, SEntry&, bool, bool&) {
  return Waiting("FSStore::SetFolderState");
}
HRESULT WaitingFSStore::SetPinState(MonTransaction*, const AnsiStr&, SEntry&, bool, bool&) {
  return Waiting("FSStore::SetPinState");
}
HRESULT WaitingFSStore::BeginCreate(MonTransaction*, const SEntry&, unsigned, unsigned) {
  return Waiting("FSStore::BeginCreate");
}
HRESULT WaitingFSStore::EndCreate(MonTransaction*, HRESULT) { return Waiting("FSStore::EndCreate"); }
HRESULT WaitingFSStore::CreateDocument(MonTransaction*, const AnsiStr&, const SEntry&, SEntry&, bool&, HRESULT&) {
  return Waiting("FSStore::CreateDocument");
}
HRESULT WaitingFSStore::CreateFolder(MonTransaction*, const AnsiStr&, const SEntry&, SEntry&, bool&, HRESULT&) {
  return Waiting("FSStore::CreateFolder");
}
HRESULT WaitingFSStore::RemoveDocument(MonTransaction*, const AnsiStr&, uint64_t, const SEntry&, bool&, bool&, bool) {
  return Waiting("FSStore::RemoveDocument");
}
HRESULT WaitingFSStore::RemoveFolder(MonTransaction*, const AnsiStr&, uint64_t, const SEntry&, bool&, bool&, bool) {
  return Waiting("FSStore::RemoveFolder");
}
HRESULT WaitingFSStore::RescueDocument(MonTransaction*, const AnsiStr&, uint64_t, const SEntry&, bool&) {
  return Waiting("FSStore::RescueDocument");
}
HRESULT WaitingFSStore::RescueFolder(MonTransaction*, const AnsiStr&, uint64_t, const SEntry&, bool&) {
  return Waiting("FSStore::RescueFolder");
}
HRESULT WaitingFSStore::MoveDocument(MonTransaction*, const AnsiStr&, const FsSyncId&, SEntry&, const AnsiStr&,
                                     const FsSyncId&, bool&) {
  return Waiting("FSStore::MoveDocument");
}
HRESULT WaitingFSStore::MoveFolder(MonTransaction*, const AnsiStr&, const FsSyncId&, SEntry&, const AnsiStr&,
                                   const FsSyncId&, bool&, bool&) {
  return Waiting("FSStore::MoveFolder");
}
HRESULT WaitingFSStore::MapMovedItem(MonTransaction*, const AnsiStr&, const SEntry&, const SEntry&, bool, bool&) {
  return Waiting("FSStore::MapMovedItem");
}
HRESULT WaitingFSStore::ApplyIdMap(MonTransaction*, const AnsiStr&, const SEntry&, const EntryList&, bool&) {
  return Waiting("FSStore::ApplyIdMap");
}
HRESULT WaitingFSStore::ListFolder(MonTransaction*, const AnsiStr&, SEntry&, EntryList&, bool&) {
  return Waiting("FSStore::ListFolder");
}
HRESULT WaitingFSStore::PrepareRename(MonTransaction*, const SEntry&, SEntry&, bool&) {
  return Waiting("FSStore::PrepareRename");
}
HRESULT WaitingFSStore::PrepareUpload(MonTransaction*, const SEntry&, const SEntry&, const FsSyncId&, bool,
                                      AnsiStr&, AnsiStr&, AnsiStr&, AnsiStr&, bool&, bool&) {
  return Waiting("FSStore::PrepareUpload");
}
HRESULT WaitingFSStore::RenameLocal(MonTransaction*, const SEntry&, SEntry&, bool&) {
  return Waiting("FSStore::RenameLocal");
}
HRESULT WaitingFSStore::InstallContent(MonTransaction*, AnsiStr&, const AnsiStr&, const SEntry&, SEntry&, bool&,
                                       bool&) {
  return Waiting("FSStore::InstallContent");
}
HRESULT WaitingFSStore::ApplyPermissions(MonTransaction*, const SEntry&, SEntry&, bool&) {
  return Waiting("FSStore::ApplyPermissions");
}
HRESULT WaitingFSStore::ApplyMetadata(MonTransaction*, const SEntry&, SEntry&, bool&) {
  return Waiting("FSStore::ApplyMetadata");
}

}  // namespace CX
