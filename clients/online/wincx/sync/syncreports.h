// What the sync side's engine slots hand on: the configuration of the sync roots and the user's
// offline state (syncroots.h), the operation and state reports of the engine, the query context's
// step, and the dated task of a bulletin entry. The defaults (syncreports.cpp) reach the sync side's
// reports; the file-system and workspace stores' operation slots carry their records to them; the
// engine's other forms of the operation slots carry none, so for the user's own side they trace
// "[CX][WAIT] <name> [<argument>]" and fail with E_NOTIMPL; a query context takes its step on every slot.
#pragma once

#include <cstdint>

#include "plat/types.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace Monitoring {
class MonTransaction;
}

namespace CX {

class QrnUserContextSync;
class CurrentOperationFS;
class CurrentOperationWS;
struct ObjPredicateUpdate;

class ISyncReportPeers {
 public:
  virtual ~ISyncReportPeers() = default;
  virtual HRESULT FsConfigure(QrnUserContextSync& side, uint32_t tracker, const QivGuiBase::AnsiStr& rootPath,
                              const QivGuiBase::AnsiStr& recyclePath, uint64_t rootIndex, uint64_t rootCreatedAt,
                              uint32_t flagsIn, uint32_t& flagsOut, QivGuiBase::AnsiStr& text);
  virtual HRESULT SaveUserOffline(QrnUserContextSync& side, uint32_t state, const QivGuiBase::AnsiStr& text);
  // With the file-system store's record: the side's own report of it under the operand's key; without
  // one, a query context takes its step and the user's own side answers E_POINTER.
  virtual HRESULT EnterFS(QrnUserContextSync& side, uint32_t operation, CurrentOperationFS* record,
                          const QivGuiBase::AnsiStr& first, const QivGuiBase::AnsiStr& second,
                          const QivGuiBase::AnsiStr& objectKey, const QivGuiBase::AnsiStr& wsid,
                          const ObjPredicateUpdate& update, const QivGuiBase::AnsiStr& displayName,
                          const QivGuiBase::AnsiStr& documentType, bool registerFlag);
  // record: the workspace store's (null: nothing to report with).
  virtual HRESULT EnterWS(QrnUserContextSync& side, uint32_t kind, CurrentOperationWS* record,
                          const QivGuiBase::AnsiStr& first, const QivGuiBase::AnsiStr& second,
                          const QivGuiBase::AnsiStr& objectKey, const QivGuiBase::AnsiStr& wsid,
                          const ObjPredicateUpdate& update, const QivGuiBase::AnsiStr& displayName,
                          const QivGuiBase::AnsiStr& documentType, bool registerFlag);
  virtual HRESULT LeaveFS(QrnUserContextSync& side, HRESULT result, CurrentOperationFS* record,
                          const ObjPredicateUpdate& update, const QivGuiBase::AnsiStr& displayName,
                          const QivGuiBase::AnsiStr& documentType, bool drop);
  virtual HRESULT LeaveWS(QrnUserContextSync& side, HRESULT result, CurrentOperationWS* record,
                          const ObjPredicateUpdate& update, const QivGuiBase::AnsiStr& displayName,
                          const QivGuiBase::AnsiStr& documentType, bool drop);
  virtual HRESULT NotifyCount(QrnUserContextSync& side, uint32_t list, int32_t first, int32_t second, bool flag);
  virtual HRESULT NotifyText(QrnUserContextSync& side, uint32_t list, const QivGuiBase::AnsiStr& text);
  virtual HRESULT NotifyRoot(QrnUserContextSync& side, uint32_t flags, const QivGuiBase::AnsiStr& text);
  virtual HRESULT NotifyServerWarnings(QrnUserContextSync& side, const QivGuiBase::AnsiStr& cleanPoint,
                                       const QivGuiBase::AnsiStr& warningId, const QivGuiBase::AnsiStr& warning);
  virtual HRESULT SignalState(QrnUserContextSync& side, uint32_t state, const QivGuiBase::AnsiStr& note);
  virtual HRESULT SignalCompletion(QrnUserContextSync& side, uint32_t uploads, uint32_t downloads);
  virtual HRESULT ReportChanged(QrnUserContextSync& side, const QivGuiBase::AnsiStr& path);
  virtual HRESULT ReportName(QrnUserContextSync& side, const QivGuiBase::AnsiStr& name);
  virtual bool ReportShutdown(QrnUserContextSync& side);
  // The progress and the text of a transfer of the operation (the record's meter and note).
  virtual void ReportTransferProgress(QrnUserContextSync& side, void* operation, int64_t total, int64_t done);
  virtual void ReportTransferText(QrnUserContextSync& side, void* operation, const QivGuiBase::AnsiStr& text);
  // A bulletin entry's dated task: the value named by the command in the subkey "tasks" of the
  // entry's key, the kind letter, a blank and the local time as ISO text; whether it was written.
  virtual bool SelectDocument(const QivGuiBase::Registry& entryKey, const QivGuiBase::AnsiStr& wsid,
                              const QivGuiBase::AnsiStr& command, char kind);
};

// Null puts the defaults back.
void SetSyncReportPeers(ISyncReportPeers* peers);
ISyncReportPeers& GetSyncReportPeers();

}  // namespace CX
