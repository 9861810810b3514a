// The start of a document request of the web application: see usercontext.h and docstart.h.
#include "clients/online/wincx/opening/finalize.h"
#include "clients/online/wincx/opening/docstart.h"

#include <atomic>
#include <string>

#include "clients/kro/base/text/texthelpers.h"
#include "clients/monitoring/api/apm.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/base/documents/activekeys.h"
#include "clients/base/documents/iooperation.h"
#include "clients/online/wincx/base/messagelog.h"
#include "clients/base/documents/downloadtexts.h"
#include "clients/online/wincx/opening/lockers.h"
#include "clients/online/wincx/transfers/responsehead.h"
#include "clients/online/wincx/context/usercontext.h"

namespace CX {
namespace {

using QivGuiBase::FmtArgs;

IDocumentStarts g_realStarts;
std::atomic<IDocumentStarts*> g_starts{&g_realStarts};

void TraceLine(const AnsiStr& text) { Trace(kTraceInfo, text); }

// The fields text, line by line, as events 500 and trace lines.
void TraceFields(const Monitoring::MonTransaction& transaction, const AnsiStr& fields) {
  static const uint32_t module = APMRegisterModule("Quendrix Zorel Client (Native Code)");
  const char* p = fields.GetStr();
  const char* const end = p + fields.GetLen();
  while (p < end) {
    const char* stop = p;
    while (stop < end && *stop != '\n') ++stop;
    const char* last = stop;
    if (last > p && last[-1] == '\r') --last;
    AnsiStr text("|fields|");
    text += AnsiStr(p, static_cast<unsigned>(last - p));
    transaction.Fire(module, 500, 0, 0, text);
    TraceLine(text);
    p = stop < end ? stop + 1 : end;
  }
}

}  // namespace

HRESULT IDocumentStarts::StartLock(bool async, const CXCommon::FileOwnerKey* ownerKey, IDownloadContext* context,
                                   const AnsiStr& callback, const Monitoring::MonTransaction& transaction,
                                   const DocEntry& entry, const KroBase::WsContext& workspace) {
  return DocumentLocker::Dispatch(async, ownerKey, context, callback, transaction, entry, workspace);
}

HRESULT IDocumentStarts::StartDownload(bool async, const CXCommon::FileOwnerKey* ownerKey, IDownloadContext* context,
                                       const AnsiStr& callback, const Monitoring::MonTransaction& transaction,
                                       Usecase usecase, const DocEntry& entry, const KroBase::WsContext& workspace) {
  return DocumentDownloader::Dispatch(async, ownerKey, context, callback, AnsiStr(), AnsiStr(), transaction, usecase,
                                      entry, workspace, nullptr);
}

HRESULT IDocumentStarts::StartDataDownload(bool async, const CXCommon::FileOwnerKey* ownerKey,
                                           IDownloadContext* context, const AnsiStr& callback,
                                           const Monitoring::MonTransaction& transaction, Usecase usecase,
                                           const DocEntry& entry, const KroBase::WsContext& workspace) {
  return DataDownloader::Dispatch(async, ownerKey, context, callback, transaction, usecase, entry, workspace);
}

void SetDocumentStarts(IDocumentStarts* starts) {
  g_starts.store(starts != nullptr ? starts : &g_realStarts, std::memory_order_release);
}
IDocumentStarts& GetDocumentStarts() { return *g_starts.load(std::memory_order_acquire); }

IDownloadContext* QrnUserContext::GetDownloadContext() {
  std::call_once(downloadsMade_, [this] { downloads_ = MakeDownloadContext(this); });
  return downloads_.get();
}

bool MarkActivationPending(const AnsiStr& keyName) {
  if (keyName.GetLen() == 0) return false;
  Registry key = ActiveDocumentsRoot();
  key.Append(keyName);
  if (!key.IsKey()) return false;
  return RegRequestActivation(keyName, AnsiStr("pending"));
}

void TraceIdentities(const AnsiStr& identities, int64_t aliasCount) {
  std::string indent;
  const char* const text = identities.GetStr();
  const unsigned length = identities.GetLen();
  unsigned start = 0;
  for (unsigned i = 0; i < length; ++i) {
    const char c = text[i];
    if (c != ',' && c != '{' && c != '}') continue;
    const AnsiStr token(text + start, i - start);
    TraceLine(FmtArgs("|identities|%04u|%s%s%c", i + 1, indent.c_str(), token.GetStr(), c));
    if (c == '{') indent += "  ";
    else if (c == '}') indent.resize(indent.size() >= 2 ? indent.size() - 2 : 0);
    start = i + 1;
  }
  if (start < length)
    TraceLine(FmtArgs("|identities|%04u|%s%s", length, indent.c_str(), AnsiStr(text + start, length - start).GetStr()));
  TraceLine(FmtArgs("|identities|alias count = %lld|", static_cast<long long>(aliasCount)));
}

AnsiStr QrnUserContext::ExecTP(const AnsiStr& url, const AnsiStr& baseName, const AnsiStr& extension,
                               const AnsiStr& displayName, const AnsiStr& options, const AnsiStr& toolConfig,
                               const AnsiStr& keyReference, const AnsiStr& datasource, const AnsiStr& datasourceName,
                               const AnsiStr& datasourcePath, const AnsiStr& legacyFields, const AnsiStr& fields,
                               int64_t aliasCount, const AnsiStr& identities, const AnsiStr& callerPid,
                               const Monitoring::MonTransaction& transaction) {
  // 1: a type the browser shows is only ever read.
  const WsidReference reference(false, url, user_);
  const AnsiStr& shownExtension = extension.GetLen() > 0 ? extension : reference.GetExtension();
  const AnsiStr optionText = AppendReadMarker(options.GetStr(), RunsInBrowser(shownExtension));
  DocEntry entry(optionText, reference);
  Trace(kTraceInfo, FmtArgs("|EXEC|           |ExecTP [%s] options [%s]", url.GetStr(), optionText.GetStr()));

  // 2
  entry.AssignDocumentName(baseName, extension, displayName);
  if (entry.compare && !entry.print) entry.AssignDatasourceName(datasourceName, datasourcePath);
  // 3
  entry.PrepareExecContext(callerPid, AnsiStr(processId_.GetExecutable().GetName()), processId_.GetProcessId(),
                           processId_.GetCreationTime(),
                           static_cast<uint64_t>(reinterpret_cast<uintptr_t>(mainWindow_)), keyReference);
  // 4, 5
  if (fields.GetLen() > 0) TraceFields(transaction, fields);
  if (identities.GetLen() > 0) TraceIdentities(identities, aliasCount);

  const bool read = entry.read, print = entry.print, compare = entry.compare, mailing = entry.mailing;
  const bool viewing = read || compare || mailing || print;

  // 6: one preparation of this context's documents at a time.
  AnsiStr message;
  bool alreadyOpen = false, running = false, tracked = false;
  WaitForSingleObject(GetDocRegisterMutex(), INFINITE);
  HRESULT result = entry.PrepareExec(transaction, message, alreadyOpen, running, tracked,
                                     AnsiStr(syncContext_.MakeDataLocation().GetName()), toolConfig, datasource,
                                     legacyFields, aliasCount >= 1 ? identities : AnsiStr(), fields);
  if (SUCCEEDED(result) && alreadyOpen && !viewing) MarkActivationPending(entry.keyName);
  ReleaseMutex(GetDocRegisterMutex());

  bool failed = FAILED(result);
  bool done = false;
  // 8
  if (!failed && alreadyOpen) {
    if (!viewing) done = true;
    else done = entry.ContinueRead(this, running, tracked, true);
  }

  // 9: the first check that applies decides (read, edit, print, compare, mailing), so a load with
  // more than one of these options starts one operation and reports it.
  if (!failed && !done) {
    IDocumentStarts& starts = GetDocumentStarts();
    IDownloadContext* context = GetDownloadContext();
    const CXCommon::FileOwnerKey* owner = &ownerKey_;
    const bool hasData = entry.datasourceUrl.GetLen() > 0;
    bool switchContext = false;
    if (read && !compare && !mailing && !print) {
      result = hasData ? starts.StartDataDownload(true, owner, context, toolConfig, transaction, kUsecaseDataThenRead,
                                                  entry, workspace_)
                       : starts.StartDownload(true, owner, context, toolConfig, transaction, kUsecaseRead, entry,
                                              workspace_);
      switchContext = true;
    } else if (!viewing) {
      result = starts.StartLock(true, owner, context, toolConfig, transaction, entry, workspace_);
      switchContext = true;
    } else if (print) {
      result = starts.StartDownload(true, owner, context, toolConfig, transaction, kUsecasePrint, entry, workspace_);
    } else if (compare) {
      result = starts.StartDownload(true, owner, context, toolConfig, transaction, kUsecaseCompareFirst, entry,
                                    workspace_);
      switchContext = true;
    } else {
      const Usecase usecase = entry.splitMailing ? kUsecaseMergeSplit : kUsecaseMergeOne;
      result = hasData ? starts.StartDataDownload(true, owner, context, toolConfig, transaction, usecase, entry,
                                                  workspace_)
                       : starts.StartDownload(true, owner, context, toolConfig, transaction, usecase, entry,
                                              workspace_);
    }
    if (FAILED(result)) {
      failed = true;
      message = KroBase::Annotate(AnsiStr("Failed to start initial request"), static_cast<int32_t>(result));
    } else if (switchContext) {
      // 10
      SwitchToSelf();
    }
  }

  // 11
  if (failed) {
    Trace(kTraceError, FmtArgs("|EXEC|           |ExecTP failed (0x%08X) %s", static_cast<unsigned>(result),
                               message.GetStr()));
    FinalizeDocument(transaction, entry);
    DocResult outcome;
    outcome.Set(result, message);
    LogMessage(nullptr, static_cast<uint32_t>(outcome.kind), outcome.message, false);
  }
  // 12
  return AnsiStr();
}

}  // namespace CX
