// A query context's way through its download: the bulletin it declares when its engine was made, the
// question when the user marks it, and the end that lifts the downloaded file out of the query's
// folder. The steps on engine threads only store the state and post; the question and the end run on
// the user context's window thread (1063).
#include <atomic>
#include <vector>

#include "clients/online/wincx/sync/querycontext.h"

#include "clients/base/documents/predicates.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/common/texts/textfill.h"
#include "clients/common/texts/uitexts.h"
#include "clients/kro/base/KroBase.h"
#include "clients/kro/base/assoc/assoc.h"
#include "clients/kro/base/query/objselection.h"
#include "clients/kro/base/values/wdic.h"
#include "clients/online/wincx/base/cxhelpers.h"
#include "clients/online/wincx/base/lentservices.h"
#include "clients/online/wincx/base/windowmessages.h"
#include "clients/online/wincx/context/bulletin.h"
#include "clients/online/wincx/context/contextmembers.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/online/wincx/sync/exports.h"
#include "qiv/gui/base/files/dirlist.h"
#include "qiv/gui/base/values/escape.h"
#include "qiv/gui/base/values/quote.h"
#include "qiv/gui/gui/messbox/messbox.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Directory;
using QivGuiBase::File;
using QivGuiBase::FmtArgs;

constexpr unsigned kQueryTraceLevel = 2;
constexpr unsigned kQueryErrorLevel = 4;
// The engine's red entries asked for the question's detail.
constexpr uint32_t kQueryRedEntries = 10;

// The query's own operation: a download of the workspace side, with the export bit.
constexpr uint32_t kQueryDownloadKind = 26;
const ObjPredicateUpdate kQueryPredicates{kPredicateExport, kPredicateExport};

std::atomic<IQueryQuestion*> g_question{nullptr};

// The single entry of a folder: its only file or its only folder (neither when it holds anything else).
struct SingleEntry {
  bool isFile = false;
  bool isFolder = false;
  File file;
  Directory folder;
};
SingleEntry FindSingleEntry(const Directory& root) {
  SingleEntry single;
  QivGuiBase::FileIterator files(root);
  QivGuiBase::DirectoryIterator folders(root);
  const unsigned fileCount = files.GetCount();
  const unsigned folderCount = folders.GetCount();
  if (fileCount == 1 && folderCount == 0 && files.ToNext()) {
    single.isFile = true;
    single.file = files.GetFile();
  } else if (folderCount == 1 && fileCount == 0 && folders.ToNext()) {
    single.isFolder = true;
    single.folder = folders.GetDirectory();
  }
  return single;
}

AnsiStr QueryErrorText() { return KroBase::GetCleanErrorMessage(KroBase::HrFromSystem(), '.'); }

// The single folder's subfolders, then its files, moved one level up into the root folder under their
// own names, made unique where taken (the single folder's own name is); then the single folder goes
// and the entry that took its name's place gets that name back.
void LiftSingleFolder(const Directory& root, const Directory& single) {
  std::vector<Directory> folders;
  std::vector<File> files;
  {
    QivGuiBase::DirectoryIterator below(single);
    while (below.ToNext()) folders.push_back(below.GetDirectory());
    QivGuiBase::FileIterator filesBelow(single);
    while (filesBelow.ToNext()) files.push_back(filesBelow.GetFile());
  }
  const AnsiStr ownName = single.GetTail();
  AnsiStr renamed;
  bool failed = false;
  for (const Directory& folder : folders) {
    Directory moved;
    if (!folder.MoveUnique(moved, root, folder.GetTail(), &UniqueNameSuffix, nullptr, nullptr)) {
      failed = true;
      continue;
    }
    if (folder.GetTail() == ownName) renamed = moved.GetName();
  }
  for (const File& file : files) {
    File moved;
    if (!file.MoveUnique(moved, root, file.GetTail(), &UniqueNameSuffix, nullptr, nullptr)) {
      failed = true;
      continue;
    }
    if (file.GetTail() == ownName) renamed = moved.GetName();
  }
  if (failed) {
    Trace(kQueryErrorLevel, FmtArgs("|QERY|      keep!|%s|", single.GetName().GetStr()));
    return;
  }
  if (!single.Remove(true, true)) {
    Trace(kQueryErrorLevel, FmtArgs("|QERY|    remove?|%s|%s", single.GetName().GetStr(), QueryErrorText().GetStr()));
    return;
  }
  if (renamed.GetLen() > 0) {
    const Directory asFolder(renamed);
    if (asFolder.ExistsAsDirectory()) {
      if (asFolder.Move(single, true)) NotifyShellChange(single.GetName(), true);
    } else {
      const File asFile(renamed);
      const File restored(single.GetDirectory(), ownName);
      if (asFile.Move(restored, true)) NotifyShellChange(restored.GetName(), true);
    }
  }
  NotifyShellChange(root.GetName(), true);
}

void StopQueryTimer(CurrentOperation& own) {
  if (own.kind < kOperationKinds) own.timers[own.kind].Stop(0);
}

}  // namespace

int IQueryQuestion::Ask(QrnUserContextSync&, const AnsiStr& caption, const AnsiStr& message, const AnsiStr& detail,
                        const AnsiStr (&buttons)[3]) {
  QivGuiGui::MessBox box(caption, message, detail, QivGuiGui::YesNoCancel, QivGuiGui::StdIcon{});
  box.SetCustomText(QivGuiGui::StdReply::Cancel, buttons[0]);
  box.SetCustomText(QivGuiGui::StdReply::Yes, buttons[1]);
  box.SetCustomText(QivGuiGui::StdReply::No, buttons[2]);
  return static_cast<int>(box.Show());
}

void SetQueryQuestion(IQueryQuestion* question) { g_question.store(question, std::memory_order_release); }
IQueryQuestion& GetQueryQuestion() {
  static IQueryQuestion box;
  IQueryQuestion* question = g_question.load(std::memory_order_acquire);
  return question != nullptr ? *question : box;
}

void QrnUserContextSync::ApplyQuery(const KroBase::ObjQuery& query) {
  KroBase::SyncDirContext root;
  root.AssignAll(cx_.GetSyncContext());
  root.SyncObjectId = query.queryText;
  root.SyncObjectName = query.displayText;
  root.SyncObjectText = query.queryText;
  root.RootFolder = query.location.GetName();
  root.Primary = 0;
  root.Tracker = 0;
  root.RecycleBin = AnsiStr();
  root.RootId = 0;
  root.EagerRed = root.ManualRed = root.Todos = root.Loads = root.Moves = 0;
  syncContext_.AssignAll(root);
}

bool QrnUserContextSync::StepQueryContext() {
  const uint32_t state = GetExportState();
  if (state == kExportOwnSide) return false;
  BulletinWin& bulletins = cx_.GetBulletins();
  if (state == kExportEngineCreated) {
    QivGuiBase::Registry key = KroBase::GetCXRegistry(cx_.GetUrl(), cx_.GetUser());
    key.Append(AnsiStr("objs")).Append(syncContext_.SyncObjectId);
    Begin(ownOperation_, kQueryDownloadKind, AnsiStr(), AnsiStr(), key, syncContext_.SyncObjectId, true);
    const AnsiStr text = ProgressText(ownOperation_, kQueryPredicates);
    ReportProgress(ownOperation_, kQueryPredicates, text, syncContext_.SyncObjectName, AnsiStr("/"), true);
    if (bulletins.TestMark(ownOperation_.bulletinSlot, true)) AggregateState(kExportAsking);
    else SetExportState(kExportDownloading);
    return true;
  }
  if (state == kExportDownloading && bulletins.TestMark(ownOperation_.bulletinSlot, true)) AggregateState(kExportAsking);
  return true;
}

void QrnUserContextSync::AggregateState(uint32_t state) {
  Trace(kQueryTraceLevel, FmtArgs("|QERY| next state|%s|", syncContext_.SyncObjectId.GetStr()));
  SetExportState(state);
  if (state == kExportDownloading) {
    cx_.SyncBoot(false, false);
    return;
  }
  PostMessageA(cx_.GetMainWindow(), kMsgFinalizeExports, 0, state == kExportAsking ? 1 : 0);
}

void AdviseQueryUser(QrnUserContextSync& side) {
  BulletinWin& bulletins = side.GetUserContext().GetBulletins();
  CurrentOperationWS& own = side.GetOwnOperation();
  // 1
  if (side.GetExportState() == kExportDownloading) {
    if (bulletins.TestMark(own.bulletinSlot, true)) side.AggregateState(kExportAsking);
    return;
  }
  // 2
  if (side.GetExportState() == kExportAsking) {
    AnsiStr detail;
    if (Tyvo::ISyncEngine* engine = side.GetEngine()) {
      Tyvo::TextStore wsids, names, notes;
      if (SUCCEEDED(engine->GetRedEntries(kQueryRedEntries, wsids, names, notes, nullptr))) {
        for (unsigned i = 1; i <= names.GetCount() && i <= notes.GetCount(); ++i) {
          const AnsiStr name = names.GetValue(i);
          const AnsiStr note = notes.GetValue(i);
          if (name.GetLen() == 0 || note.GetLen() == 0) continue;
          detail = QivGuiBase::SimpleUnQuote(QivGuiBase::ExtendedQuote(name + "\r\n\r\n" + note));
          break;
        }
      }
    }
    const AnsiStr name = side.GetSyncContext().SyncObjectName;
    const AnsiStr buttons[3] = {GetText(736, AnsiStr("Continue")), GetText(737, AnsiStr("Cancel")),
                                GetText(738, AnsiStr("Cancel\nand remove local files"))};
    const int reply = GetQueryQuestion().Ask(side, GetProductDisplayName(),
                                             FillText(GetText(739, AnsiStr("Downloading %1$s.")), {name}), detail,
                                             buttons);
    if (reply == static_cast<int>(QivGuiGui::StdReply::Cancel)) {
      if (side.GetExportState() == kExportAsking) side.AggregateState(kExportDownloading);
    } else if (reply == static_cast<int>(QivGuiGui::StdReply::Yes)) {
      side.AggregateState(kExportCancelled);
    } else if (reply == static_cast<int>(QivGuiGui::StdReply::No)) {
      side.AggregateState(kExportCancelledRemove);
    }
  }
  // 3
  if (side.GetExportState() == kExportCompletedAsking) {
    side.DescribeEntry(own, kQueryPredicates, DoneText(own, kQueryPredicates), AnsiStr(), AnsiStr(), false);
    StopQueryTimer(own);
    side.AggregateState(kExportFinished);
  }
}

void FinalizeQuery(QrnUserContextSync& side, const Directory& queryStates) {
  CurrentOperationWS& own = side.GetOwnOperation();
  const KroBase::SyncDirContext& root = side.GetSyncContext();
  // 1
  side.ExitQueryContext(true);
  Trace(kQueryTraceLevel, FmtArgs("|QERY|   finalize|%s|", root.SyncObjectId.GetStr()));
  const Directory rootFolder(root.RootFolder);
  const Directory stateFolder(queryStates, side.GetKeyText());
  const uint32_t state = side.GetExportState();
  // 2
  if (state == kExportFinished && root.RootFolder.GetLen() > 0 && rootFolder.ExistsAsDirectory()) {
    const SingleEntry single = FindSingleEntry(rootFolder);
    if (single.isFile) {
      side.DescribeEntry(own, kQueryPredicates, DoneText(own, kQueryPredicates), AnsiStr(),
                         KroBase::GetFSAssociation(single.file.GetTail()), false);
      File moved;
      if (single.file.MoveUnique(moved, rootFolder.GetDirectory(), single.file.GetTail(), &UniqueNameSuffix, nullptr,
                                 nullptr)) {
        AnsiStr error;
        if (KroBase::StrPersist(error, moved.GetName(), File(stateFolder, AnsiStr("location.txt")))) {
          if (rootFolder.Remove(true, true)) NotifyShellChange(rootFolder.GetName(), false);
          else Trace(kQueryErrorLevel, FmtArgs("|QERY|    remove?|%s|", rootFolder.GetName().GetStr()));
        } else {
          Trace(kQueryErrorLevel, FmtArgs("|QERY|    remove?|%s|", rootFolder.GetName().GetStr()));
        }
        NotifyShellChange(moved.GetName(), true);
      } else {
        Trace(kQueryErrorLevel, FmtArgs("|QERY|   lifting?|%s|", single.file.GetName().GetStr()));
      }
    } else if (single.isFolder) {
      LiftSingleFolder(rootFolder, single.folder);
    }
  }
  // 3
  if (state == kExportCancelled || state == kExportCancelledRemove) {
    side.DescribeEntry(own, kQueryPredicates, GetText(84, AnsiStr("Canceled")), AnsiStr(), AnsiStr(), false);
    if (state == kExportCancelledRemove) {
      if (root.RootFolder.GetLen() > 0 && rootFolder.ExistsAsDirectory() && !rootFolder.Remove(true, true))
        Trace(kQueryErrorLevel, FmtArgs("|QERY|    remove?|%s|", rootFolder.GetName().GetStr()));
      side.DescribeEntry(own, kQueryPredicates, GetText(84, AnsiStr("Canceled")), AnsiStr(), AnsiStr(), true);
    }
    side.SetExportState(kExportFinished);
  }
  // 4
  if (side.GetExportState() == kExportFinished) {
    const File data(stateFolder, AnsiStr(kExportDataFile));
    if (data.ExistsAsFile() && !data.Remove(true))
      Trace(kQueryErrorLevel, FmtArgs("|QERY|    remove?|%s|", data.GetName().GetStr()));
    side.SetExportState(kExportConfigure);
  }
}

}  // namespace CX
