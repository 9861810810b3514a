// The file-system store the sync side gives its engine while the real one is not here: every
// operation traces "[CX][WAIT] FSStore::<operation> []" and fails with E_NOTIMPL. It is counted by
// the engine's reference base, whose Release ends the process when the count falls below 0.
#pragma once

#include "clients/sync/filesystem/async/iubase.h"
#include "clients/sync/filesystem/client/stores.h"

namespace CX {

using QivGuiBase::AnsiStr;
using Tyvo::EntryList;
using Tyvo::FSInformation;
using Tyvo::FsSyncId;
using Tyvo::IndexList;
using Tyvo::MonTransaction;
using Tyvo::SEntry;
using Tyvo::TextList;
using Tyvo::TimeList;
using Tyvo::WSInformation;

class WaitingFSStore : public Tyvo::IUBase<Tyvo::IFSStore> {
 public:
  HRESULT STDMETHODCALLTYPE Initialize(const AnsiStr&, const AnsiStr&, const FSInformation&) override;
  HRESULT STDMETHODCALLTYPE GetLastRed(int32_t& red, AnsiStr& text) override;
  HRESULT STDMETHODCALLTYPE CheckRoot(MonTransaction*, const AnsiStr&, const AnsiStr&, const FSInformation&,
                                      const WSInformation&, uint32_t flagsIn, uint32_t& flagsOut) override;
  HRESULT STDMETHODCALLTYPE NotifyStates(const IndexList&, const IndexList&, const IndexList&) override;
  HRESULT STDMETHODCALLTYPE NoteDropped(const SEntry&) override;
  HRESULT STDMETHODCALLTYPE ResolveTargetPath(MonTransaction*, AnsiStr&, const TextList&, const SEntry&, bool&,
                                              bool&) override;
  HRESULT STDMETHODCALLTYPE ResolvePath(MonTransaction*, AnsiStr&, const TextList&, SEntry&, bool&) override;
  HRESULT STDMETHODCALLTYPE FindDocumentById(MonTransaction*, AnsiStr&, const SEntry&, bool&, bool&) override;
  HRESULT STDMETHODCALLTYPE FindFolderById(MonTransaction*, AnsiStr&, const SEntry&, bool&) override;
  HRESULT STDMETHODCALLTYPE GetFolderId(const AnsiStr&, FsSyncId&) override;
  HRESULT STDMETHODCALLTYPE SetFolderState(MonTransaction*, const AnsiStr&, SEntry&, bool, bool&) override;
  HRESULT STDMETHODCALLTYPE SetPinState(MonTransaction*, const AnsiStr&, SEntry&, bool, bool&) override;
  HRESULT STDMETHODCALLTYPE BeginCreate(MonTransaction*, const SEntry&, unsigned, unsigned) override;
  HRESULT STDMETHODCALLTYPE EndCreate(MonTransaction*, HRESULT) override;
  HRESULT STDMETHODCALLTYPE CreateDocument(MonTransaction*, const AnsiStr&, const SEntry&, SEntry&, bool&,
                                           HRESULT&) override;
  HRESULT STDMETHODCALLTYPE CreateFolder(MonTransaction*, const AnsiStr&, const SEntry&, SEntry&, bool&,
                                         HRESULT&) override;
  HRESULT STDMETHODCALLTYPE RemoveDocument(MonTransaction*, const AnsiStr&, uint64_t, const SEntry&, bool&, bool&,
                                           bool) override;
  HRESULT STDMETHODCALLTYPE RemoveFolder(MonTransaction*, const AnsiStr&, uint64_t, const SEntry&, bool&, bool&,
                                         bool) override;
  HRESULT STDMETHODCALLTYPE RescueDocument(MonTransaction*, const AnsiStr&, uint64_t, const SEntry&, bool&) override;
  HRESULT STDMETHODCALLTYPE RescueFolder(MonTransaction*, const AnsiStr&, uint64_t, const SEntry&, bool&) override;
  HRESULT STDMETHODCALLTYPE MoveDocument(MonTransaction*, const AnsiStr&, const FsSyncId&, SEntry&, const AnsiStr&,
                                         const FsSyncId&, bool&) override;
  HRESULT STDMETHODCALLTYPE MoveFolder(MonTransaction*, const AnsiStr&, const FsSyncId&, SEntry&, const AnsiStr&,
                                       const FsSyncId&, bool&, bool&) override;
  HRESULT STDMETHODCALLTYPE MapMovedItem(MonTransaction*, const AnsiStr&, const SEntry&, const SEntry&, bool,
                                         bool&) override;
  HRESULT STDMETHODCALLTYPE ApplyIdMap(MonTransaction*, const AnsiStr&, const SEntry&, const EntryList&,
                                       bool&) override;
  HRESULT STDMETHODCALLTYPE ListFolder(MonTransaction*, const AnsiStr&, SEntry&, EntryList&, bool&) override;
  HRESULT STDMETHODCALLTYPE PrepareRename(MonTransaction*, const SEntry&, SEntry&, bool&) override;
  HRESULT STDMETHODCALLTYPE PrepareUpload(MonTransaction*, const SEntry&, const SEntry&, const FsSyncId&, bool,
                                          AnsiStr&, AnsiStr&, AnsiStr&, AnsiStr&, bool&, bool&) override;
  HRESULT STDMETHODCALLTYPE RenameLocal(MonTransaction*, const SEntry&, SEntry&, bool&) override;
  HRESULT STDMETHODCALLTYPE InstallContent(MonTransaction*, AnsiStr&, const AnsiStr&, const SEntry&, SEntry&, bool&,
                                           bool&) override;
  HRESULT STDMETHODCALLTYPE ApplyPermissions(MonTransaction*, const SEntry&, SEntry&, bool&) override;
  HRESULT STDMETHODCALLTYPE ApplyMetadata(MonTransaction*, const SEntry&, SEntry&, bool&) override;

 protected:
  ~WaitingFSStore() override = default;
};


}  // namespace CX
