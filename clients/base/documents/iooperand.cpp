// Operands: see iooperand.h.
#include "clients/base/documents/iooperand.h"

#include "clients/kro/base/KroBase.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/base/documents/datedentry.h"
#include "clients/base/documents/docpeers.h"
#include "clients/base/documents/iooperation.h"
#include "clients/common/texts/textfill.h"
#include "clients/common/texts/uitexts.h"

namespace CX {
namespace {

using QivGuiBase::Registry;

// Reads the record of an object from its registry key and words it for display. Load fills the
// fields and ends in SummarizeLastAction, which takes the last action from "recent" or, failing
// that, from the newest "Succeeded" stamp. SetActionTime then reduces the moment to a category and
// a number, and GetLastActionText hands these to OperandAction for the wording. Drop and TakeTask
// work on the registry instead and can remove what is stored there. An empty key path stands for
// no object, and the methods that test for it return early.
const AnsiStr kHere;

AnsiStr DateText(const datetime& date) {
  char buffer[QivGuiBase::kDate2TextBufferSize];
  QivGuiBase::Date2Text(buffer, date.day, date.month, date.year, false);
  return AnsiStr(buffer);
}

AnsiStr Number(uint32_t number) { return QivGuiBase::FmtArgs("%u", number); }

}  // namespace

AnsiStr OperandAction::GetTimeText(uint32_t category, uint32_t number, const datetime& date) const {
  const AnsiStr* texts = row_->texts;
  switch (category) {
    case 2:
      return texts[ActivityJustNow];
    case 3:
      // SetActionTime already folds up to 9 minutes into category 2; the test here gives callers
      // that pass their own category the same wording.
      return number > 9 ? FillText(texts[ActivityMinutes], {Number(number)}) : texts[ActivityJustNow];
    case 4:
      return texts[ActivityOneHour];
    case 5:
      return FillText(texts[ActivityHours], {Number(number)});
    case 6:
      return texts[ActivityYesterday];
    case 7:
      return FillText(texts[ActivityDays], {Number(number)});
    case 8:
    // SetActionTime stores 10 for the dated cases, yet 8 and 9 are accepted too, so an unreduced
    // category also gets its date.
    case 9:
    case 10:
      return FillText(texts[ActivityDated], {DateText(date)});
    default:
      return AnsiStr();
  }
}

AnsiStr OperandAction::GetAnnotatedTimeText(uint32_t category, uint32_t number, const datetime& date,
                                            uint32_t flags) const {
  const AnsiStr text = GetTimeText(category, number, date);
  const AnsiStr state = GetDocumentPeers().GetStateText(row_->marks, flags);
  // Without a state the time text stands alone, with no empty annotation after it.
  if (state.GetLen() == 0) return text;
  return KroBase::Annotate(text, state);
}

bool FindAction(const AnsiStr& name, const ActivityTextRow*& row) {
  // The row is overwritten on failure as well: the caller gets null, not its former value.
  row = FindActivityTexts(name);
  return row != nullptr;
}

IOOperand::IOOperand(const Registry& key) : key_(key) { Load(); }

// Does not call Load, so names, icon, predicates and last action keep their initial values until
// the caller loads them.
IOOperand::IOOperand(const Registry& key, const AnsiStr& localPath, const AnsiStr& remotePath)
    : key_(key), localPath_(localPath), remotePath_(remotePath) {
  wsid_ = key_.Read(kHere, AnsiStr("wsid"), AnsiStr());
  Trace(kTraceInfo, QivGuiBase::FmtArgs("IOOperand: wsid   [%s]", wsid_.GetStr()));
  Trace(kTraceInfo, QivGuiBase::FmtArgs("IOOperand: local  [%s]", localPath_.GetStr()));
  Trace(kTraceInfo, QivGuiBase::FmtArgs("IOOperand: remote [%s]", remotePath_.GetStr()));
}

void IOOperand::Load() {
  wsid_ = key_.Read(kHere, AnsiStr("wsid"), AnsiStr());
  wsName_ = key_.Read(kHere, AnsiStr("wsname"), AnsiStr());
  icon_ = key_.Read(kHere, AnsiStr("icon"), AnsiStr());
  doc_ = key_.Read(kHere, AnsiStr("doc"), AnsiStr());
  app_ = key_.Read(kHere, AnsiStr("app"), AnsiStr());
  predicates_ = key_.Read(kHere, AnsiStr("predicates"), 0u, true);
  ReadDetailsAction();
  const AnsiStr thirdParty = GetText(235, AnsiStr("Third-party application"));
  // The replacement is made after reading rather than passed as the read default, so a value that
  // is stored but empty is replaced too.
  if (doc_.GetLen() == 0) doc_ = thirdParty;
  if (app_.GetLen() == 0) app_ = thirdParty;
  SummarizeLastAction();
}

void IOOperand::ReadDetailsAction() {
  detailsAction_ = key_.Read(kHere, AnsiStr("detailsaction"), AnsiStr());
  detailsArgument_ = key_.Read(kHere, AnsiStr("detailsactionargument"), AnsiStr());
  detailsCaption_ = GetText(529, AnsiStr("Resolve conflict"));
}

void IOOperand::SummarizeLastAction() {
  // Cleared first because the method can run again on the same operand; an action that is no
  // longer recorded must not linger.
  lastAction_ = nullptr;
  timeCategory_ = 0;
  timeNumber_ = 0;
  actionDate_ = datetime{};
  spare_.Clear();
  if (key_.GetPath().GetLen() == 0) return;

  // The value is the action's name, a blank and an ISO time; a leading "!" on the name marks a
  // failure.
  const AnsiStr recent = key_.Read(kHere, AnsiStr("recent"), AnsiStr());
  const unsigned blank = recent.Find(' ');
  datetime recentDate{};
  // A missing blank or an unreadable time drops the whole value, and the stamps below decide
  // instead.
  if (blank < recent.GetLen() &&
      QivGuiBase::ISOStr2DateTime(recent.GetTail(blank + 1).GetStr(), recentDate, nullptr, nullptr, nullptr) == 0) {
    const AnsiStr action = recent.Copy(0, blank);
    // A failure loads its texts from the operation's record but leaves the last action null, so
    // GetLastActionText stays empty while the failure texts and the date are available.
    if (action.GetLen() > 0 && action.GetStr()[0] == '!')
      ReadFailure(action.GetTail(1));
    else
      FindAction(action, lastAction_);
    // A name that is not in the table, with no broad failure text either, leaves the date unset,
    // which sends the search on to the stamps.
    if (lastAction_ != nullptr || broadly_.GetLen() > 0) SetActionTime(recentDate);
  }

  // The date was zeroed above, so an invalid one means that "recent" gave no usable result.
  if (!QivGuiBase::IsValidDateTime(actionDate_)) {
    // The latest success among the actions of the table decides; a later row wins a tie.
    const ActivityTextRow* latest = nullptr;
    datetime latestDate{};
    for (uint32_t i = 0; i < kActivityRowCount; ++i) {
      const ActivityTextRow& row = GetActivityTextRow(i);
      if (row.name.GetLen() == 0) continue;
      // Each row appends to its own copy, so key_ keeps naming the object itself.
      Registry stamp(key_);
      stamp.Append(row.name).Append(AnsiStr("Succeeded"));
      const AnsiStr text = stamp.Read(kHere, kHere, AnsiStr());
      datetime date{};
      // A row with no stamp or an unreadable one is passed over and does not end the search.
      if (text.GetLen() == 0 || QivGuiBase::ISOStr2DateTime(text.GetStr(), date, nullptr, nullptr, nullptr) != 0) continue;
      if (latest == nullptr || QivGuiBase::CompareDateTime(date, latestDate) >= 0) {
        latest = &row;
        latestDate = date;
      }
    }
    if (latest != nullptr) {
      lastAction_ = latest;
      SetActionTime(latestDate);
    }
  }
  // Read whichever way the action was found, and also when none was.
  ReadConflict();
}

void IOOperand::ReadFailure(const AnsiStr& operation) {
  if (key_.GetPath().GetLen() == 0 || operation.GetLen() == 0) return;
  Registry failed(key_);
  // The failure texts lie under the object's key in the operation's own "Failed" subkey.
  failed.Append(operation).Append(AnsiStr("Failed"));
  broadly_ = failed.Read(kHere, AnsiStr("broadly"), AnsiStr());
  specifically_ = failed.Read(kHere, AnsiStr("specifically"), AnsiStr());
  details_ = failed.Read(kHere, AnsiStr("details"), AnsiStr());
}

void IOOperand::ReadConflict() {
  const AnsiStr conflict("conflict");
  // The clean point alone decides whether there is a conflict. The message may be empty, and the
  // caption is still set.
  if (key_.Read(conflict, AnsiStr("cleanpoint"), AnsiStr()).GetLen() == 0) return;
  conflictCaption_ = GetText(530, AnsiStr("Document was overwritten"));
  conflictMessage_ = key_.Read(conflict, AnsiStr("message"), AnsiStr());
}

void IOOperand::SetActionTime(const datetime& date) {
  unsigned number = 0;
  const uint32_t category = QivGuiBase::CategorizePast(date, number);
  // Reduces the fine categories to those the texts need. 7 minutes become category 2 with number
  // 0, "just now"; 25 minutes stay category 3 with 25; 3 hours stay category 5 with 3. Categories
  // without a case of their own end as 10, where only the date counts. The number is zeroed
  // wherever the text has no place for it.
  switch (category) {
    case 1:
    case 2:
      timeCategory_ = 2;
      timeNumber_ = 0;
      break;
    case 3:
      timeCategory_ = number <= 9 ? 2 : 3;
      timeNumber_ = number <= 9 ? 0 : number;
      break;
    case 4:
    case 6:
      timeCategory_ = category;
      timeNumber_ = 0;
      break;
    case 5:
    case 7:
      timeCategory_ = category;
      timeNumber_ = number;
      break;
    default:
      timeCategory_ = 10;
      timeNumber_ = 0;
      break;
  }
  // Kept in full beside the category, since the dated text needs the day itself and
  // SummarizeLastAction tests this field for validity.
  actionDate_ = date;
}

AnsiStr IOOperand::GetLastActionText() const {
  if (lastAction_ == nullptr) return AnsiStr();
  return OperandAction(*lastAction_).GetTimeText(timeCategory_, timeNumber_, actionDate_);
}

// Classifies the given date anew and leaves the kept action time alone. Unlike the last action's
// text, it gives small minute counts as they are: 5 minutes are shown as 5, not as "just now". The
// application's name fills the first place, the number or date the second.
AnsiStr IOOperand::GetOpenSinceText(const datetime& date) const {
  unsigned number = 0;
  const uint32_t category = QivGuiBase::CategorizePast(date, number);
  switch (category) {
    case 1:
    case 2:
      return FillText(GetText(521, AnsiStr("")), {app_});
    case 3:
      return FillText(GetText(522, AnsiStr("")), {app_, Number(number)});
    case 5:
      return FillText(GetText(228, AnsiStr("")), {app_, Number(number)});
    case 6:
      return FillText(GetText(229, AnsiStr("")), {app_});
    case 7:
    case 8:
    case 9:
    case 10:
      return FillText(GetText(230, AnsiStr("")), {app_, DateText(date)});
    default:
      return AnsiStr();
  }
}

AnsiStr IOOperand::GetClosedText(const datetime& date) const {
  unsigned number = 0;
  const uint32_t category = QivGuiBase::CategorizePast(date, number);
  // The text shows only briefly: at 1 minute it is still "Closed", from 2 minutes on it is empty.
  if (category == 1 || category == 2 || (category == 3 && number < 2)) return GetText(233, AnsiStr("Closed"));
  return AnsiStr();
}

// Although const, this can change the registry: taking a task uses it up, so a second call for the
// same verb does not find it again.
bool IOOperand::TakeTask(const AnsiStr& verb, char kind) const {
  if (key_.GetPath().GetLen() == 0) return false;
  QivGuiBase::Registry tasks(key_);
  tasks.Append(AnsiStr("tasks"));
  return LookupDatedEntry(key_, tasks, verb, kind, nullptr, nullptr, DatedEntryNow(), true);
}

bool IOOperand::Drop() {
  // With no key there is nothing to keep, which counts as dropped.
  if (key_.GetPath().GetLen() == 0) return true;
  // The three checks must come before the removal, and one hit is enough to keep the key. The
  // result false tells the caller that the record is still there.
  if (IsTracked(key_)) {
    Trace(kTraceInfo, QivGuiBase::FmtArgs("[BULLETIN] keeping tracked [%s]", key_.GetPath().GetStr()));
    return false;
  }
  if (IsPregnant(key_)) {
    Trace(kTraceInfo, QivGuiBase::FmtArgs("[BULLETIN] keeping pregnant [%s]", key_.GetPath().GetStr()));
    return false;
  }
  // A version conflict that waits for the user outlives the bulletin: its clean point is the only
  // record of which server version the local copy started from.
  if (HasPendingConflict(key_)) {
    Trace(kTraceInfo, QivGuiBase::FmtArgs("[BULLETIN] keeping conflict [%s]", key_.GetPath().GetStr()));
    return false;
  }
  Trace(kTraceInfo, QivGuiBase::FmtArgs("[BULLETIN] removing outdated [%s]", key_.GetPath().GetStr()));
  key_.RemoveKey();
  return true;
}

void RegisterOperand(const Registry& key, const AnsiStr& wsid, const AnsiStr& wsName, const AnsiStr& icon,
                     const AnsiStr& doc, const AnsiStr& app) {
  if (key.GetPath().GetLen() == 0) return;
  const struct {
    const char* name;
    const AnsiStr& value;
  } values[] = {{"wsid", wsid}, {"wsname", wsName}, {"icon", icon}, {"doc", doc}, {"app", app}};
  // Skipping empty values lets a caller that knows only some of them add those without wiping what
  // an earlier call stored.
  for (const auto& value : values)
    if (value.value.GetLen() > 0) key.Write(kHere, AnsiStr(value.name), value.value);
}

}  // namespace CX
