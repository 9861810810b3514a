// The file-system store's life, the conventions its operations share and the small operations.
#include "clients/online/wincx/fsstore/fsstore.h"

#include "clients/base/documents/predicates.h"
#include "clients/kro/base/files/tempfiles.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/sync/filesystem/entry/sentry.h"
#include "qiv/gui/base/strings/strutil.h"

namespace CX {
namespace {

// The store's timers, in the order of their trace lines.
const char* const kFSStoreTimerNames[5] = {"folder content enumeration", "extended attribute reading",
                                           "error overlay updates", "busy overlay updates", "ready overlay updates"};

}  // namespace

FSStore::FSStore(Tyvo::ISyncSystem* engine)
    : engine_(engine),
      rootMarkerName_(KroBase::GetRootTail()),
      idMapName_(KroBase::GetIdMapTail()),
      pinnedMarkerName_(KroBase::GetPinnedTail()),
      pendingDownloadName_(KroBase::GetPendingTail(true)),
      pendingRemovalName_(KroBase::GetPendingTail(false)),
      tagsAttributeName_("com.apple.metadata:_kMDItemUserTags"),
      finderInfoAttributeName_("com.apple.FinderInfo") {
  engine_->AddRef();
}

FSStore::~FSStore() {
  for (uint32_t code = 0; code < kOperationKinds; ++code) TraceLine(TimingText(record_, code, SyncSide::kFS));
  for (size_t i = 0; i < 5; ++i) TraceLine(timers_[i].GetInfoFS(kFSStoreTimerNames[i]));
  engine_->Release();
}

// ---- The conventions ----

void FSStore::EnterOperation(uint32_t code, const AnsiStr& text, const Tyvo::SEntry& entry, bool registerFlag) {
  errorKind_ = kFSErrorRetry;
  record_.kind = code;
  const ObjPredicateUpdate update{kPredicateVornhold, entry.IsVornholdWS() ? kPredicateVornhold : 0u};
  AnsiStr displayName;
  AnsiStr documentType;
  entry.GetDisplayInfo(displayName, documentType);
  engine_->EnterFS(code, &record_, AnsiStr(), text, entry.wsid, update, displayName, documentType, registerFlag);
}

void FSStore::EnterOperation(uint32_t code, const AnsiStr& text) {
  record_.kind = code;
  engine_->EnterFS(code, &record_, AnsiStr(), text, AnsiStr(), ObjPredicateUpdate{}, AnsiStr(), AnsiStr(), false);
}

HRESULT FSStore::LeaveOperation(HRESULT result, bool drop) {
  return engine_->LeaveFS(result, &record_, ObjPredicateUpdate{}, AnsiStr(), AnsiStr(), drop);
}

void FSStore::TraceLine(const AnsiStr& text) { engine_->SHInformation(text); }

void FSStore::TraceItem(const char* message, Tyvo::MonTransaction* tx, uint64_t index, const AnsiStr& path) {
  const AnsiStr tag(OperationTraceLabel(record_.kind, SyncSide::kFS, message != nullptr));
  AnsiStr id;
  Tyvo::SEntry::LogFSID(id, index);
  AnsiStr text = tag;
  if (tag.IsValid()) {
    text += " [";
    text += id;
    text += "] [";
    text += path;
    text += "]";
  }
  if (message != nullptr) {
    text += " ";
    text += message;
  }
  if (tx != nullptr) {
    AnsiStr event = text;
    if (!event.IsValid()) {
      event = OperationTraceLabel(record_.kind, SyncSide::kFS, true);
      event += "|";
      event += id;
      event += "|";
      event += path;
      event += "|";
    }
    tx->Fire(Tyvo::SEntry::GetMonitoringModule(), 1201, 0, 0, event);
  }
  TraceLine(text);
}

void FSStore::TraceApiError(const AnsiStr& path, const char* call) {
  AnsiStr message;
  const HRESULT hr = KroBase::HrFromSystem(message);
  TraceLine(QivGuiBase::FmtArgs("| FS | api error !%s|%s|", path.GetStr(), call));
  TraceLine(QivGuiBase::FmtArgs("| FS |           |%s|, hr = %08lX", message.GetStr(),
                                static_cast<unsigned long>(static_cast<uint32_t>(hr))));
}

bool FSStore::ToResult(HRESULT& result, bool success) {
  if (success) return true;
  AnsiStr message;
  result = KroBase::HrFromSystem(message);
  if (!record_.errorTexts[0].IsValid()) record_.errorTexts[0] = QivGuiBase::CleanStrPunct(message);
  return false;
}

HRESULT FSStore::SetSystemErrorTextPlain(int32_t number, uint32_t index) {
  AnsiStr message;
  const HRESULT hr = KroBase::HrFromSystem(message);
  if (index < 2) record_.errorTexts[index + 1] = message;
  SetErrorTextPlain(record_.errorTexts, number, index);
  return hr;
}

HRESULT FSStore::SetSystemErrorText(int32_t number, const AnsiStr& argument, uint32_t index) {
  AnsiStr message;
  const HRESULT hr = KroBase::HrFromSystem(message);
  if (index < 2) record_.errorTexts[index + 1] = message;
  SetErrorText(record_.errorTexts, number, argument, index);
  return hr;
}

AnsiStr FSStore::BuildPath(const Tyvo::TextList& names, const AnsiStr& last) const {
  Directory folder = root_;
  for (unsigned i = 0; i < names.GetCount(); ++i) folder = Directory(folder, names[i]);
  return last.IsValid() ? QivGuiBase::File(folder, last).GetName() : folder.GetName();
}

// ---- The small operations ----

HRESULT FSStore::GetLastRed(int32_t& red, AnsiStr& text) {
  red = static_cast<int32_t>(errorKind_);
  text = FailureDetails(record_, FailureTextFS(record_), AnsiStr(" "));
  return S_OK;
}

HRESULT FSStore::NoteDropped(const Tyvo::SEntry& entry) {
  EnterOperation(1, entry.fsname, entry, false);
  return LeaveOperation(S_OK, true);
}

HRESULT FSStore::GetFolderId(const AnsiStr& path, Tyvo::FsSyncId& id) {
  const QivGuiBase::File item(path);
  const uint64_t index = item.GetIndexNumber();
  if (index == 0) return KroBase::HrFromSystem();
  uint64_t created = 0;
  if (withCreationTime_ && (!item.GetTimeStamps(&created, nullptr, nullptr) || created == 0))
    return KroBase::HrFromSystem();
  id = Tyvo::FsSyncId(index, withCreationTime_ ? created : 0);
  return S_OK;
}

HRESULT FSStore::EndCreate(Tyvo::MonTransaction*, HRESULT result) { return result; }

}  // namespace CX
