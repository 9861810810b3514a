/*
 * Takes in records from a control walk through AppendControlVisitor or one at a time from events
 * through Change, and Link then derives the tree and the top counters from them. Marking sets
 * flags and markedCount, while the markedModule links that CollectTopTags reads are brought up to
 * date only by Link or LinkNesting. The records in use are those below count, not the whole
 * storage, because At can grow the storage past it. The id index is filled along with the records
 * and emptied with them.
 */
#include "clients/office/modules/controllist.h"

#include <string>
#include <unordered_set>

#include "clients/office/calls/oxtrace.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/system/varobj.h"
#include "qiv/gui/base/values/quote.h"

namespace OxAddIn {

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::FmtArgs;

// The texts of an array, so that appending each address once does not search it.
class ListOnce {
 public:
  // Texts already in the array are taken into the set first, so Add does not append those a second
  // time either.
  explicit ListOnce(QivGuiBase::Array<AnsiStr>& list) : list_(list) {
    for (unsigned n = 0; n < list.GetCount(); ++n) {
      const AnsiStr& text = list.Get(static_cast<int>(n));
      seen_.emplace(text.GetStr(), text.GetLen());
    }
  }
  void Add(const AnsiStr& text) {
    if (seen_.emplace(text.GetStr(), text.GetLen()).second) list_.Append(text);
  }

 private:
  QivGuiBase::Array<AnsiStr>& list_;
  std::unordered_set<std::string> seen_;
};

}  // namespace

ControlList::~ControlList() { Clear(); }

bool ControlList::Initialize(const QivGuiBase::UriReference& server, IDispatch* newDocument) {
  // The new reference is taken before Clear gives up the old one. When the list is bound again to
  // the same document, this keeps the object alive in between.
  if (newDocument != nullptr) newDocument->AddRef();
  Clear();
  if (newDocument == nullptr) return false;
  document = newDocument;
  host = QivGuiBase::UnEscapeURL(server.Host().Get());
  OxTrace(1, FmtArgs("| OX |   document|%p|%s|", static_cast<void*>(document), host.GetStr()));
  return true;
}

void ControlList::Clear() {
  // The member is null and the records are gone before the reference is released, so anything that
  // runs during the release finds an unbound, empty list.
  IDispatch* old = document;
  document = nullptr;
  Reset();
  if (old != nullptr) old->Release();
}

void ControlList::Reset() {
  count = moduleCount = markedCount = topCount = topModuleCount = topMarkedCount = 0;
  removeCount = 0;
  addedCount = 0;
  records.clear();
  ids_.clear();
}

void ControlList::Index(int32_t at) {
  const AnsiStr& id = records[static_cast<size_t>(at)].id;
  // emplace leaves an existing entry as it is, so with the same id at 2 and 5 the index keeps 2.
  // Records without an id are not entered.
  if (id.GetLen() != 0) ids_.emplace(std::string(id.GetStr(), id.GetLen()), at);
}

AnsiStr ControlList::Append(IDispatch* control, IDispatch* shape) {
  WordContentControl& record = At(static_cast<uint32_t>(count));
  record.Initialize(host, control, shape);
  if (record.IsModule()) ++moduleCount;
  Index(count);
  ++count;
  return record.id;
}

WordContentControl& ControlList::At(uint32_t index) {
  // Growing may move the whole storage, so references to records obtained earlier must not be used
  // after this call.
  if (index >= records.size()) records.resize(static_cast<size_t>(index) + 1);
  return records[index];
}

// Parents are set for every record before the first module is sought, and modules before marked
// modules. A record counts as top when its link call finds nothing. Plain controls can raise
// topCount, but only modules raise topModuleCount.
void ControlList::Link() {
  topCount = 0;
  for (int32_t n = 0; n < count; ++n) {
    WordContentControl& record = records[static_cast<size_t>(n)];
    if (!record.LinkParent(records, &ids_) && record.id.GetLen() != 0) ++topCount;
  }
  topModuleCount = 0;
  for (int32_t n = 0; n < count; ++n) {
    WordContentControl& record = records[static_cast<size_t>(n)];
    if (!record.LinkTop(records) && record.IsModule()) ++topModuleCount;
  }
  LinkNesting();
}

void ControlList::LinkNesting() {
  // Counts marked modules without a marked module around them. With a marked module inside another
  // marked one, the result is 1.
  topMarkedCount = 0;
  for (int32_t n = 0; n < count; ++n) {
    WordContentControl& record = records[static_cast<size_t>(n)];
    if (!record.LinkNesting(records) && record.marked && record.IsModule()) ++topMarkedCount;
  }
}

void ControlList::Change(IDispatch* control, bool added, bool undoRedo) {
  if (control == nullptr) return;
  AnsiStr id;
  AnsiStr message;
  QivGuiBase::Invocation read(control, 18, "ID", 0, false, LOCALE_USER_DEFAULT);
  read.Get(id);
  if (static_cast<long>(read) < 0) {
    read.Msg(message);
    OxTrace(4, AnsiStr("| OX |    modules|failed to get Content Control identity|") + message + "|");
    return;
  }
  if (id.GetLen() == 0) return;
  // Only the first record with the id can claim the event.
  const int32_t known = FirstIndexOf(id);
  // A matching record settles the event, and its flag and removeCount change inside IsChanged.
  // What gets past this line is either a removal of a control not kept here or a new control.
  if (known >= 0 && records[static_cast<size_t>(known)].IsChanged(id, added, undoRedo, removeCount)) return;
  if (!added) {
    OxTrace(2, AnsiStr("| OX |    modules|unknown Control Control has been removed|") + id + "|");
    return;
  }
  // While locked the control gets no record, so addedCount can rise without count.
  if (locked) {
    OxTrace(2, AnsiStr("| OX |    modules|module has been added while locked|") + id + "|");
    ++addedCount;
    return;
  }
  // The new record has no shape, and the tree is not linked here. Its parent and the top counters
  // wait for the next Link.
  WordContentControl& record = At(static_cast<uint32_t>(count));
  record.Initialize(host, control, nullptr);
  if (record.IsModule()) ++moduleCount;
  Index(count);
  ++count;
  ++addedCount;
}

void ControlList::ClearMarks() {
  for (int32_t n = 0; n < count; ++n) records[static_cast<size_t>(n)].marked = false;
  markedCount = 0;
  topMarkedCount = 0;
}

void ControlList::MarkId(const AnsiStr& id) {
  const int32_t at = FirstIndexOf(id);
  if (at < 0) return;
  WordContentControl& record = records[static_cast<size_t>(at)];
  // Only the step from unmarked to marked counts, so marking the same id twice raises markedCount
  // once.
  if (!record.marked) ++markedCount;
  record.marked = true;
}

int32_t ControlList::MarkControl(IDispatch* control) {
  const int32_t at = WordContentControl::IndexOf(control, records, &ids_);
  // The search runs over the whole storage, so an index at or beyond count is treated as not
  // found.
  if (at < 0 || at >= count) return -1;
  records[static_cast<size_t>(at)].marked = true;
  ++markedCount;
  return at;
}

void ControlList::MarkObject(const AnsiStr& address) {
  for (int32_t n = 0; n < count; ++n) {
    WordContentControl& record = records[static_cast<size_t>(n)];
    // Several controls can hold the same object and all of them are marked. Records already marked
    // are passed over and not counted again.
    if (record.marked || !record.HoldsObject(address)) continue;
    record.marked = true;
    ++markedCount;
  }
}

void ControlList::MarkOnly(uint32_t index) {
  ClearMarks();
  if (index >= static_cast<uint32_t>(count)) return;
  records[index].marked = true;
  markedCount = 1;
  topMarkedCount = 1;
}

void ControlList::CollectTopTags(int64_t condition, bool marked, KroBase::TextList& tags) const {
  for (int32_t n = 0; n < count; ++n) {
    const WordContentControl& record = records[static_cast<size_t>(n)];
    if (!record.IsModule()) continue;
    // For marked tags a record must be marked with no marked module around it. Otherwise it must
    // have no enclosing module at all, whatever its marks.
    if (marked ? !(record.marked && record.markedModule < 0) : record.module >= 0) continue;
    bool take = false;
    bool withId = true;
    switch (condition) {
      case 0:
      case 10:
        take = true;
        withId = marked;
        break;
      case 13:
      case 20: take = record.IsPristine(records); break;
      case 14:
      case 21: take = record.IsReachable(records); break;
      case 22: take = record.IsOpen(records); break;
      case 23: take = record.IsEditableReachable(records); break;
      // An unknown condition takes nothing, and each module passed over is still traced as
      // skipped.
      default: break;
    }
    const AnsiStr text = take ? record.Describe(withId) : AnsiStr();
    const long long number = static_cast<long long>(condition);
    if (take && text.GetLen() != 0) {
      OxTrace(1, FmtArgs("| OX |    modules|collect, condition %lld|take|%s|", number, text.GetStr()));
      tags.Append(text);
    } else {
      OxTrace(1, FmtArgs("| OX |    modules|collect, condition %lld|skip|%s|", number, record.tag.object.GetStr()));
    }
  }
}

void ControlList::CollectObjects(QivGuiBase::Array<AnsiStr>& objects, QivGuiBase::Array<AnsiStr>& modified) const {
  ListOnce visible(objects);
  ListOnce changed(modified);
  for (int32_t n = 0; n < count; ++n) {
    const WordContentControl& record = records[static_cast<size_t>(n)];
    if (!record.IsModule()) continue;
    // A module is seen unless some module around it is not modified. With A around B, both are
    // listed when A is modified. When it is not, only A is, even if B itself is modified.
    bool seen = true;
    int32_t k = record.module;
    // The chain of a sound list ends within its length; a broken one ends here too.
    for (int32_t steps = 0; k >= 0 && steps < count; ++steps) {
      const WordContentControl* outer = k < count ? &records[static_cast<size_t>(k)] : nullptr;
      if (outer == nullptr || !outer->IsModule() || !outer->tag.modified) {
        seen = false;
        break;
      }
      k = outer->module;
    }
    if (!seen) continue;
    if (record.tag.modified) changed.Add(record.tag.object);
    visible.Add(record.tag.object);
  }
}

int32_t ControlList::FirstIndexOf(const AnsiStr& id) const {
  const int32_t at = WordContentControl::IndexOfId(id, records, &ids_);
  // Storage past count may hold records that are not in use, and a hit there counts as none.
  return at < count ? at : -1;
}

bool AppendControlVisitor(IDispatch* control, IDispatch* shape, void* context) {
  static_cast<ControlList*>(context)->Append(control, shape);
  return true;
}

bool MarkControlVisitor(IDispatch* control, IDispatch*, void* context) {
  // The returned index is dropped, so a control without a record is passed over and the walk goes
  // on.
  static_cast<ControlList*>(context)->MarkControl(control);
  return true;
}

}  // namespace OxAddIn
