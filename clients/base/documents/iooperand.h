// A server object that the client has worked on, seen from its object key in the user context's
// registry ("objs" below the key of the domain and user): its workspace, how it is shown, what was
// last done with it, whether that failed, and the "time ago" texts of the bulletin.
//
//   "wsid", "wsname", "icon", "doc", "app", "detailsaction", "detailsactionargument" REG_SZ,
//   "predicates" REG_DWORD, "recent" REG_SZ, "tasks" ("open", "walk"), "conflict" ("cleanpoint",
//   "message"), and the operation records (a "Failed" stamp may hold "broadly", "specifically" and
//   "details").
#pragma once

#include <cstdint>

#include "clients/base/documents/activitytexts.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// An entry of the action table with its time texts.
class OperandAction {
 public:
  explicit OperandAction(const ActivityTextRow& row) : row_(&row) {}
  const AnsiStr& GetName() const { return row_->name; }
  uint32_t GetFlags() const { return row_->marks; }
  // By the kept category of IOOperand::SetActionTime: 2 just now, 3 minutes (above 9, else just now),
  // 4 an hour, 5 hours, 6 yesterday, 7 days, 8 to 10 the most recent with the date; else empty.
  AnsiStr GetTimeText(uint32_t category, uint32_t number, const datetime& date) const;
  // The time text, then the readable state of the entry's flag value and the flags in parentheses
  // when there is one.
  AnsiStr GetAnnotatedTimeText(uint32_t category, uint32_t number, const datetime& date, uint32_t flags) const;

 private:
  const ActivityTextRow* row_;
};

// The action table's entry of that name; none (false) when the table has none.
bool FindAction(const AnsiStr& name, const ActivityTextRow*& row);

class IOOperand {
 public:
  explicit IOOperand(const QivGuiBase::Registry& key);
  // Reads only "wsid".
  IOOperand(const QivGuiBase::Registry& key, const AnsiStr& localPath, const AnsiStr& remotePath);
  virtual ~IOOperand() = default;

  void Load();
  void SummarizeLastAction();
  void ReadConflict();
  void ReadDetailsAction();
  void ReadFailure(const AnsiStr& operation);
  void SetActionTime(const datetime& date);
  // Removes the key unless the object is tracked, has pending tasks or a pending conflict; true when
  // nothing is left.
  bool Drop();
  // The task value named verb under the key's "tasks": true when it is of that kind and at most 15
  // minutes old. A value of another kind is neither used nor removed; one of that kind goes in any
  // case (LookupDatedEntry).
  bool TakeTask(const AnsiStr& verb, char kind) const;

  AnsiStr GetClosedText(const datetime& date) const;
  AnsiStr GetOpenSinceText(const datetime& date) const;

  const QivGuiBase::Registry& GetKey() const { return key_; }
  const AnsiStr& GetWsid() const { return wsid_; }
  const AnsiStr& GetWsName() const { return wsName_; }
  const AnsiStr& GetLocalPath() const { return localPath_; }
  const AnsiStr& GetRemotePath() const { return remotePath_; }
  const AnsiStr& GetIcon() const { return icon_; }
  const AnsiStr& GetDocText() const { return doc_; }
  const AnsiStr& GetAppName() const { return app_; }
  const AnsiStr& GetBroadly() const { return broadly_; }
  const AnsiStr& GetSpecifically() const { return specifically_; }
  const AnsiStr& GetDetails() const { return details_; }
  const AnsiStr& GetConflictCaption() const { return conflictCaption_; }
  const AnsiStr& GetConflictMessage() const { return conflictMessage_; }
  // Null when no last action is known.
  const ActivityTextRow* GetLastAction() const { return lastAction_; }
  uint32_t GetTimeCategory() const { return timeCategory_; }
  uint32_t GetTimeNumber() const { return timeNumber_; }
  const datetime& GetActionDate() const { return actionDate_; }
  uint32_t GetPredicates() const { return predicates_; }
  const AnsiStr& GetDetailsAction() const { return detailsAction_; }
  const AnsiStr& GetDetailsArgument() const { return detailsArgument_; }
  const AnsiStr& GetDetailsCaption() const { return detailsCaption_; }
  // The last action's time text; empty without one.
  AnsiStr GetLastActionText() const;

 protected:
  QivGuiBase::Registry key_;
  AnsiStr wsid_;
  AnsiStr wsName_;
  AnsiStr localPath_;
  AnsiStr remotePath_;
  AnsiStr icon_;
  AnsiStr doc_;
  AnsiStr app_;
  AnsiStr spare_;
  AnsiStr broadly_;
  AnsiStr specifically_;
  AnsiStr details_;
  AnsiStr conflictCaption_;
  AnsiStr conflictMessage_;
  bool flag_ = false;
  const ActivityTextRow* lastAction_ = nullptr;
  uint32_t timeCategory_ = 0;
  uint32_t timeNumber_ = 0;
  datetime actionDate_{};
  uint32_t predicates_ = 0;
  AnsiStr detailsAction_;
  AnsiStr detailsArgument_;
  AnsiStr detailsCaption_;
};

// Writes each non-empty value as "wsid", "wsname", "icon", "doc" and "app"; nothing for an empty key.
void RegisterOperand(const QivGuiBase::Registry& key, const AnsiStr& wsid, const AnsiStr& wsName, const AnsiStr& icon,
                     const AnsiStr& doc, const AnsiStr& app);

}  // namespace CX
