// The object-query exports of the user context and the entry lifter: see exports.h and usercontext.h.
#include "clients/online/wincx/sync/exports.h"

#include <type_traits>

#include "clients/kro/base/KroBase.h"
#include "clients/kro/base/files/tempfiles.h"
#include "clients/kro/base/query/objselection.h"
#include "clients/monitoring/api/apm.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/online/wincx/context/usercontext.h"
#include "qiv/gui/base/files/dirlist.h"
#include "qiv/gui/base/files/unique.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Directory;

uint32_t SyncModule() {
  static const uint32_t module = APMRegisterModule("KRO CX (Sync)");
  return module;
}

bool SameTextNoCase(const AnsiStr& a, const AnsiStr& b) { return AnsiStr::Compare(a.GetStr(), b.GetStr(), true) == 0; }

}  // namespace

void QrnUserContext::CollectExportStates(std::vector<AnsiStr>& names, Directory& syncFolder) {
  // 1
  syncFolder = KroBase::GetCXDataDir(AnsiStr("sync"), url_, user_);
  names.clear();
  if (!syncFolder.IsValid() || !syncFolder.ExistsAsDirectory()) return;
  // 2
  QivGuiBase::DirectoryIterator folders(syncFolder);
  if (GetLastError() != 0) {
    Trace(kTraceError, QivGuiBase::FmtArgs("|QERY|    states?|unable to read|%s|", syncFolder.GetName().GetStr()) +
                           KroBase::GetCleanErrorMessage(KroBase::HrFromSystem(), '.'));
  }
  // 3
  QivGuiBase::Registry objects = KroBase::GetCXRegistry(workspace_.GetDomainHref(), user_);
  objects.Append(AnsiStr(kExportKeyName));
  std::vector<Directory> obsolete;
  while (folders.ToNext()) {
    const Directory folder = folders.GetDirectory();
    const AnsiStr name = folder.GetTail();
    if (objects.IsKey(name)) {
      if (QivGuiBase::File(folder, AnsiStr(kExportDataFile)).ExistsAsFile()) {
        Trace(kTraceInfo, QivGuiBase::FmtArgs("|QERY|     active|%s|", name.GetStr()));
        names.push_back(name);
      }
    } else if (name.GetStr()[0] == 'X') {
      obsolete.push_back(folder);
    }
  }
  // 4
  for (const Directory& folder : obsolete) {
    Trace(kTraceInfo, QivGuiBase::FmtArgs("|QERY|   obsolete|%s|", folder.GetTail().GetStr()));
    if (!folder.Remove(true, true)) {
      Trace(kTraceError, QivGuiBase::FmtArgs("|QERY|     remove|%s|%s", folder.GetName().GetStr(),
                                             KroBase::GetCleanErrorMessage(KroBase::HrFromSystem(), '.').GetStr()));
    }
  }
}

QrnUserContextSync* QrnUserContext::FindExport(const AnsiStr& name, uint32_t& state) const {
  for (QrnUserContextSync* side : exports_) {
    if (side->GetKeyText() == name) {
      state = side->GetExportState();
      return side;
    }
  }
  return nullptr;
}

void QrnUserContext::GetExport(const AnsiStr& name, const Directory& syncFolder, std::vector<QrnUserContextSync*>& list) {
  uint32_t state = 0;
  QrnUserContextSync* side = FindExport(name, state);
  if (side != nullptr && state != kExportConfigure) {
    list.push_back(side);
    return;
  }
  const KroBase::ObjQuery query(name, syncFolder);
  // The query's name is its state folder's, its key the objects it selects.
  if (query.stateDirectory.GetName().GetLen() == 0 || query.queryText.GetLen() == 0) return;
  if (side == nullptr) {
    const QivGuiBase::Registry contextKey = KroBase::GetCXRegistry(workspace_.GetDomainHref(), user_);
    QivGuiBase::Registry parentKey = contextKey;
    parentKey.Append(AnsiStr(kExportKeyName));
    QivGuiBase::Registry exportKey = parentKey;
    exportKey.Append(KroBase::SyncDirContext::MakeSyncKey(query.queryText));
    // The context's list holds the one reference; the push list only borrows.
    side = new QrnUserContextSync(*this, contextKey, parentKey, exportKey, name);
    side->AddRef();
    exports_.push_back(side);
  }
  side->Configure(query);
  list.push_back(side);
}

void QrnUserContext::PushExports(Monitoring::MonTransaction& transaction, int a, int b) {
  std::vector<AnsiStr> names;
  Directory syncFolder;
  CollectExportStates(names, syncFolder);
  PushExports(transaction, a, b, names, syncFolder);
}

void QrnUserContext::PushExports(Monitoring::MonTransaction& transaction, int a, int b, const std::vector<AnsiStr>& names,
                                 const Directory& syncFolder) {
  std::vector<QrnUserContextSync*> list;
  for (const AnsiStr& name : names) GetExport(name, syncFolder, list);
  if (list.empty()) return;
  const AnsiStr count = QivGuiBase::FmtArgs("active export count = %u", static_cast<unsigned>(list.size()));
  transaction.Fire(SyncModule(), 1101, count);
  Trace(kTraceInfo, QivGuiBase::FmtArgs("|QERY|       push|%s|", count.GetStr()));
  for (QrnUserContextSync* side : list) side->SyncRoot(transaction, a, b);
}

void QrnUserContext::FinalizeExports(bool all) {
  if (all) {
    // A copy: a question may run a message loop in which the list grows.
    const std::vector<QrnUserContextSync*> copy = exports_;
    for (QrnUserContextSync* side : copy) side->AdviseUser();
    return;
  }
  std::vector<AnsiStr> names;
  Directory syncFolder;
  CollectExportStates(names, syncFolder);
  std::vector<QrnUserContextSync*> ending;
  for (const AnsiStr& name : names) {
    uint32_t state = 0;
    QrnUserContextSync* side = FindExport(name, state);
    if (side != nullptr &&
        (state == kExportFinalizeFirst || state == kExportFinalizeSecond || state == kExportFinalizeThird))
      ending.push_back(side);
  }
  if (ending.empty()) return;
  Trace(kTraceInfo, QivGuiBase::FmtArgs("|QERY|   finalize|count = %u|", static_cast<unsigned>(ending.size())));
  for (QrnUserContextSync* side : ending) side->FinalizeQueryContext(syncFolder);
}

template <class Entry>
DirectoryEntryLifter<Entry>::DirectoryEntryLifter(const Entry& entry, QivGuiBase::UniqueNameCallback names) {
  const Directory folder = entry.GetDirectory();
  const AnsiStr former = entry.GetTail();
  // Never the plain name: that is the entry's own place.
  constexpr bool isFile = std::is_same_v<Entry, QivGuiBase::File>;
  AnsiStr base = isFile ? entry.GetBasename() : former;
  AnsiStr extension = isFile ? entry.GetExtension() : AnsiStr("");
  AnsiStr moved;
  if (!entry.GetName().GetLen() ||
      !QivGuiBase::CreateUniqueEntry(moved, isFile, Directory::GetSlashedPath(folder), base, extension, false,
                                     entry.GetName(), names, nullptr, nullptr)) {
    const AnsiStr cause = KroBase::GetCleanErrorMessage(KroBase::HrFromSystem(), '.');
    Trace(kTraceError, QivGuiBase::FmtArgs("|QERY|   lifting?|%s|%s", entry.GetName().GetStr(), cause.GetStr()));
    Trace(kTraceError, QivGuiBase::FmtArgs("|QERY|     target|%s|", folder.GetName().GetStr()));
    failed_ = 1;
    return;
  }
  // A name shortened to fit may have lost its extension: such an entry is not brought back.
  if (SameTextNoCase(Entry(moved).GetExtension(), entry.GetExtension())) {
    temporaryPath_ = moved;
    formerPath_ = Directory::GetSlashedPath(folder) + former;
  }
}

template <class Entry>
AnsiStr DirectoryEntryLifter<Entry>::Restore() {
  if (temporaryPath_.GetLen() == 0 || formerPath_.GetLen() == 0) return AnsiStr("");
  const Entry lifted(temporaryPath_);
  if (!lifted.Move(Entry(formerPath_), true)) {
    Trace(kTraceError, QivGuiBase::FmtArgs("|QERY|  restoring?|%s|", formerPath_.GetStr()));
    return AnsiStr("");
  }
  return formerPath_;
}

template class DirectoryEntryLifter<QivGuiBase::Directory>;
template class DirectoryEntryLifter<QivGuiBase::File>;

}  // namespace CX
