// Word's range and control primitives, walkers and range trace: see wordrange.h.
#include "qiv/etc/tp/source/tpword/wordrange.h"

#include <algorithm>
#include <vector>

#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/strings/format.h"

namespace QivTP {
namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::AutomationObject;
using QivGuiBase::CollectionObject;
using QivGuiBase::FmtArgs;
using QivGuiBase::Invocation;
using QivGuiBase::InvocationResult;
using QivGuiBase::InvocationSubGoal;

constexpr unsigned long kWordRangeLocale = 0x400;
// Passed as the unit of the moves, deletions and adjacent-range calls below, so their counts are
// characters.
constexpr long kCharacterUnit = 1;

void WordRangeTrace(unsigned level, const AnsiStr& text) {
  QivGuiTrace::TraceStr(0x1000, level, "QIVTP", __FILE__, __LINE__, text.GetStr());
}
// Used below for failures and mismatches, at level 4, while WordRangeTrace carries the ordinary
// trace lines.
void WordRangeMessage(unsigned level, const AnsiStr& text) {
  QivGuiTrace::TraceMsg(0x1000, level, "QIVTP", __FILE__, __LINE__, text.GetStr());
}

// A property read into the goal.
IDispatch* WordGetObject(InvocationGoal& goal, IDispatch* target, long dispid) {
  // A failed call leaves this null and records the failure in the goal. Callers test both goal and
  // pointer, since a call can succeed without giving an object, and they release what they get.
  IDispatch* out = nullptr;
  Invocation call(target, dispid, nullptr, 0, false, kWordRangeLocale);
  call.Get(&out);
  goal.Set(call);
  return out;
}

// True when the HRESULT is no failure, which lets callers chain reads with && and use out only
// after a success.
bool WordGetLong(InvocationGoal& goal, IDispatch* target, long dispid, long& out) {
  Invocation call(target, dispid, nullptr, 0, false, kWordRangeLocale);
  call.Get(out);
  goal.Set(call);
  return static_cast<long>(call) >= 0;
}

// Reads one fact about the range, picked by code; WORD_MeasureFirstCell asks for row and column
// numbers this way.
bool WordInformation(InvocationGoal& goal, IDispatch* range, long code, long& out) {
  Invocation call(range, 313, nullptr, 1, false, kWordRangeLocale);
  call.Arg(1, code).Get(out);
  goal.Set(call);
  return static_cast<long>(call) >= 0;
}

// Item(n) of a collection.
IDispatch* WordItem(InvocationGoal& goal, IDispatch* collection, long n) {
  IDispatch* out = nullptr;
  Invocation call(collection, 0, nullptr, 1, false, kWordRangeLocale);
  // Item is the default member, number 0. Both flags are passed because a collection may offer it
  // as a method or as a property.
  call.Arg(1, n).Invoke(DISPATCH_METHOD | DISPATCH_PROPERTYGET).Res(&out);
  goal.Set(call);
  return out;
}

// Called below on pointers that may still be null, so a function can release everything in one
// place at its end, whichever step failed.
void WordRelease(IDispatch*& object) { QivGuiBase::Drop(object); }

// Quiet reads of the range trace.
IDispatch* WordQuietObject(IDispatch* target, long dispid) {
  // The quiet reads pass true as the fifth Invocation argument and fill no goal: a property the
  // object lacks is normal while tracing and must not count as a failure.
  IDispatch* out = nullptr;
  Invocation(target, dispid, nullptr, 0, true, kWordRangeLocale).Get(&out);
  return out;
}
// The fallback is chosen to be harmless to the caller: 0 for counts and flags, -1 for positions,
// which no real position equals.
long WordQuietLong(IDispatch* target, long dispid, long otherwise) {
  long out = 0;
  Invocation call(target, dispid, nullptr, 0, true, kWordRangeLocale);
  call.Get(out);
  return static_cast<long>(call) >= 0 ? out : otherwise;
}
IDispatch* WordQuietItem(IDispatch* collection, long n) {
  IDispatch* out = nullptr;
  Invocation(collection, 0, nullptr, 1, true, kWordRangeLocale).Arg(1, n).Invoke(DISPATCH_METHOD | DISPATCH_PROPERTYGET).Res(&out);
  return out;
}

// One collection of the range trace: "[, label 1 = ]picture[, .., n = picture]" and the nesting level.
AnsiStr WordDescribe(IDispatch* range, long start, long end, long collectionId, long countId, long rangeId,
                     const char* label, bool header, bool tables) {
  // Stays empty when the collection is missing or has no items, and WORD_RangeLog then leaves out
  // its line.
  AnsiStr out;
  IDispatch* collection = WordQuietObject(range, collectionId);
  if (collection == nullptr) return out;
  const long count = WordQuietLong(collection, countId, 0);
  if (count > 0) {
    auto picture = [&](long n) {
      AnsiStr text;
      IDispatch* item = WordQuietItem(collection, n);
      IDispatch* itemRange = item != nullptr ? WordQuietObject(item, rangeId) : nullptr;
      if (itemRange != nullptr) {
        const long s = WordQuietLong(itemRange, 3, -1);
        const long e = WordQuietLong(itemRange, 4, -1);
        // Drops the -1 of a failed read and reversed ends, so WORD_RangePicture gets ordered
        // positions for the item.
        if (s >= 0 && e >= s) text = WORD_RangePicture(start, end, s, e);
      }
      WordRelease(itemRange);
      WordRelease(item);
      return text;
    };
    // Just the first and last items are pictured. Five paragraphs give ", para 1 = A, .., 5 = B",
    // two give ", para 1 = A, 2 = B", and one ends after A.
    if (header) out += FmtArgs(", %s 1 = ", label);
    out += picture(1);
    if (count > 1) {
      if (count > 2) out += ", ..";
      out += FmtArgs(", %ld = ", count);
      out += picture(count);
    }
    if (tables) {
      const long level = WordQuietLong(collection, 100, 0);
      // Level 1 is the ordinary case and is not printed.
      if (level > 1) out += FmtArgs("(level %ld)", level);
    }
  }
  WordRelease(collection);
  return out;
}

}  // namespace

bool WORD_MeasureRange(InvocationGoal& goal, IDispatch* range, long& start, long& end) {
  InvocationSubGoal g(goal, "measure range");
  if (range == nullptr) return false;
  // The end is read only after the start succeeded; on a failure the values not yet read stay as
  // the caller set them.
  if (WordGetLong(g, range, 3, start)) WordGetLong(g, range, 4, end);
  return static_cast<bool>(g);
}

bool WORD_AdjacentRange(InvocationGoal& goal, IDispatch* range, int n, IDispatch*& result) {
  InvocationSubGoal g(goal, "get adjacent range");
  result = nullptr;
  if (range == nullptr || n == 0) return false;
  // The sign of n picks the member and its size becomes the count: -1 asks member 106 for 1
  // character, 3 asks member 105 for 3. An n of 0 has no direction and was refused above.
  Invocation call(range, n < 0 ? 106 : 105, nullptr, 2, false, kWordRangeLocale);
  call.Arg(1, kCharacterUnit).Arg(2, static_cast<long>(n < 0 ? -n : n)).Call().Res(&result);
  g.Set(call);
  // Judged by the object and not by the HRESULT: a call that succeeds without a range, as may
  // happen where nothing lies on that side, also gives false. The caller owns the result.
  return result != nullptr;
}

bool WORD_SelectRange(InvocationGoal& goal, IDispatch* range, IDispatch*& selection) {
  InvocationSubGoal g(goal, "select range");
  selection = nullptr;
  if (range == nullptr) return false;
  // Read before anything is selected, so a failure here leaves the user's selection as it was.
  IDispatch* document = WordGetObject(g, range, 409);
  if (g) {
    Invocation select(range, 0xFFFF, nullptr, 0, false, kWordRangeLocale);
    select.Call();
    g.Set(select);
  }
  // The selection is reached through the range's own document and its window, so it does not
  // depend on which document the application has active.
  IDispatch* window = g && document != nullptr ? WordGetObject(g, document, 42) : nullptr;
  if (g && window != nullptr) selection = WordGetObject(g, window, 4);
  WordRelease(window);
  WordRelease(document);
  return selection != nullptr;
}

bool WORD_AssignRange(InvocationGoal& goal, IDispatch* range, const AnsiStr& text) {
  InvocationSubGoal g(goal, "assign range");
  if (range == nullptr) return false;
  // Member 0 is the default property of the range, and putting a string there replaces the text it
  // covers.
  Invocation call(range, 0, nullptr, 1, false, kWordRangeLocale);
  call.Put(text);
  g.Set(call);
  return static_cast<bool>(g);
}

namespace {
bool WordMove(InvocationGoal& goal, const char* text, IDispatch* range, long dispid, int n) {
  InvocationSubGoal g(goal, text);
  if (range == nullptr) return false;
  Invocation call(range, dispid, nullptr, 2, false, kWordRangeLocale);
  // Unlike WORD_AdjacentRange, this hands n on with its sign, so a negative n moves the position
  // towards the start of the document. How far Word really moved is not read: true means that the
  // call was accepted.
  call.Arg(1, kCharacterUnit).Arg(2, static_cast<long>(n)).Call();
  g.Set(call);
  return static_cast<bool>(g);
}
// Counterpart of WordMove for members without arguments; the two callers differ in member number
// and goal text alone.
bool WordChop(InvocationGoal& goal, const char* text, IDispatch* range, long dispid) {
  InvocationSubGoal g(goal, text);
  if (range == nullptr) return false;
  Invocation call(range, dispid, nullptr, 0, false, kWordRangeLocale);
  call.Call();
  g.Set(call);
  return static_cast<bool>(g);
}
}  // namespace

bool WORD_ShiftRangeEnd(InvocationGoal& goal, IDispatch* range, int n) {
  return WordMove(goal, "shift range end-position", range, 111, n);
}
bool WORD_ShiftRangeStart(InvocationGoal& goal, IDispatch* range, int n) {
  return WordMove(goal, "shift range start-position", range, 110, n);
}
bool WORD_ChopRangePrefix(InvocationGoal& goal, IDispatch* range) { return WordChop(goal, "chop range prefix", range, 212); }
bool WORD_ChopRangeSuffix(InvocationGoal& goal, IDispatch* range) { return WordChop(goal, "chop range suffix", range, 161); }

bool WORD_RangeDelete(InvocationGoal& goal, IDispatch* range, bool byTyping) {
  InvocationSubGoal g(goal, "delete range");
  long start = 0, end = 0;
  // Measured before the collapse, which reduces the range to a point and loses its length.
  if (!WORD_MeasureRange(g, range, start, end)) return false;
  Invocation collapse(range, 101, nullptr, 1, false, kWordRangeLocale);
  // The point left over depends on the way of deleting: 1 keeps the start, from which Delete works
  // forward, and 0 keeps the end, from which backspaces work towards the start. A range of 10..14
  // collapses to 10 or to 14.
  collapse.Arg(1, byTyping ? 0L : 1L).Call();
  g.Set(collapse);
  if (!g) return false;
  if (!byTyping) {
    long deleted = 0;
    Invocation del(range, 127, nullptr, 2, false, kWordRangeLocale);
    del.Arg(1, kCharacterUnit).Arg(2, end - start).Call().Res(deleted);
    g.Set(del);
    // A differing count is traced and still returns true; the return value speaks for the calls,
    // not for the number of characters gone.
    if (g && deleted != end - start)
      WordRangeMessage(4, FmtArgs("|WORD|delete     |%ld..%ld|deleted %ld|", start, end, deleted));
    return static_cast<bool>(g);
  }
  // An empty range needs no keystroke, so the selection is left alone and the result is true.
  if (start < end) {
    IDispatch* selection = nullptr;
    if (WORD_SelectRange(g, range, selection)) {
      // k merely counts: 10..14 gives four backspaces, each taking the character before the
      // insertion point. The first refusal ends the loop, and what was deleted until then stays
      // deleted.
      for (long k = start; k < end; ++k) {
        Invocation back(selection, 513, nullptr, 0, false, kWordRangeLocale);
        back.Call();
        g.Set(back);
        if (!g) break;
      }
    }
    WordRelease(selection);
  }
  return static_cast<bool>(g);
}

namespace {
bool WordDeleteBeside(InvocationGoal& goal, const char* text, IDispatch* range, int n, bool byTyping) {
  InvocationSubGoal g(goal, text);
  IDispatch* beside = nullptr;
  // The deletion works on the neighbour's own range object, so the caller's range is not the one
  // collapsed. With no neighbour nothing is deleted, and the result depends on whether a call
  // failed.
  if (WORD_AdjacentRange(g, range, n, beside)) WORD_RangeDelete(g, beside, byTyping);
  WordRelease(beside);
  return static_cast<bool>(g);
}
}  // namespace

bool WORD_DeleteNextRange(InvocationGoal& goal, IDispatch* range, bool byTyping) {
  return WordDeleteBeside(goal, "delete next range", range, 1, byTyping);
}
bool WORD_DeletePreviousRange(InvocationGoal& goal, IDispatch* range, bool byTyping) {
  return WordDeleteBeside(goal, "delete previous range", range, -1, byTyping);
}

namespace {
// dispid names the member of object that yields its range: 0 for a cell, 1 for a control. start
// and end keep the caller's values when that range cannot be had.
bool WordMeasureOwned(InvocationGoal& goal, const char* text, IDispatch* object, long dispid, long& start, long& end) {
  InvocationSubGoal g(goal, text);
  if (object == nullptr) return false;
  IDispatch* range = WordGetObject(g, object, dispid);
  if (g && range != nullptr) WORD_MeasureRange(g, range, start, end);
  WordRelease(range);
  return static_cast<bool>(g);
}
}  // namespace

bool WORD_MeasureCellRange(InvocationGoal& goal, IDispatch* cell, long& start, long& end) {
  return WordMeasureOwned(goal, "measure cell range", cell, 0, start, end);
}
bool WORD_MeasureControlRange(InvocationGoal& goal, IDispatch* control, long& start, long& end) {
  return WordMeasureOwned(goal, "measure control range", control, 1, start, end);
}

bool WORD_MeasureFirstControl(InvocationGoal& goal, IDispatch* range, long& start, long& end) {
  InvocationSubGoal g(goal, "measure first control");
  if (range == nullptr) return false;
  bool measured = false;
  IDispatch* controls = WordGetObject(g, range, 424);
  long count = 0;
  // Despite the name, the range must hold exactly one control: none or several give false without
  // a failure in the goal. Controls keep their count under member 103, while tables and paragraphs
  // use 2.
  if (g && controls != nullptr && WordGetLong(g, controls, 103, count) && count == 1) {
    IDispatch* control = WordItem(g, controls, 1);
    if (g && control != nullptr) measured = WORD_MeasureControlRange(g, control, start, end);
    WordRelease(control);
  }
  WordRelease(controls);
  return measured;
}

bool WORD_MeasureFirstCell(InvocationGoal& goal, IDispatch* range, long& start, long& end) {
  InvocationSubGoal g(goal, "measure first cell");
  if (range == nullptr) return false;
  long endRow = 0, endColumn = 0, startRow = 0, startColumn = 0;
  // The row and column of both ends must agree, so a range from row 2, column 1 to row 2, column 3
  // stops at the column test. Numbers of 0 or below mean that the range is not in a table. These
  // checks hold no object yet, which is why they can return at once.
  if (!WordInformation(g, range, 14, endRow) || endRow <= 0) return false;
  if (!WordInformation(g, range, 17, endColumn) || endColumn <= 0) return false;
  if (!WordInformation(g, range, 13, startRow) || startRow != endRow) return false;
  if (!WordInformation(g, range, 16, startColumn) || startColumn != endColumn) return false;
  bool measured = false;
  IDispatch* tables = WordGetObject(g, range, 50);
  long count = 0;
  // The row and column found above can be applied to a table without doubt only when the range
  // touches a single one.
  if (g && tables != nullptr && WordGetLong(g, tables, 2, count) && count == 1) {
    IDispatch* table = WordItem(g, tables, 1);
    IDispatch* cell = nullptr;
    if (g && table != nullptr) {
      Invocation call(table, 17, nullptr, 2, false, kWordRangeLocale);
      // Asks the table for the cell by row and column; the numbers of the range's end serve, as
      // those of the start are equal.
      call.Arg(1, endRow).Arg(2, endColumn).Call().Res(&cell);
      g.Set(call);
    }
    if (g && cell != nullptr) measured = WORD_MeasureCellRange(g, cell, start, end);
    WordRelease(cell);
    WordRelease(table);
  }
  WordRelease(tables);
  return measured;
}

void WORD_CreateControl(InvocationGoal& goal, IDispatch* range, IDispatch*& control, const AnsiStr& tag,
                        const AnsiStr& placeholder, const AnsiStr& title, long type, long color, bool lockControl,
                        bool lockContents) {
  InvocationSubGoal g(goal, "create control");
  // Cleared before the first return, so the caller can take null as the sign that no control was
  // made.
  control = nullptr;
  IDispatch* controls = WordGetObject(g, range, 424);
  if (controls == nullptr) return;
  {
    // The block ends this Invocation before the collection it was built on is released.
    Invocation add(controls, 1, nullptr, 2, false, kWordRangeLocale);
    add.Arg(1, type).Arg(2, range).Call().Res(&control);
    g.Set(add);
  }
  WordRelease(controls);
  if (control == nullptr) return;
  // The control stands; what its properties refuse does not undo it.
  Invocation(control, 27, nullptr, 1, false, kWordRangeLocale).Put(tag);
  Invocation(control, 12, nullptr, 1, false, kWordRangeLocale).Put(title);
  // The text is the third argument; the first two are other sources for a placeholder and stay
  // missing.
  Invocation(control, 11, nullptr, 3, false, kWordRangeLocale).Arg(3, placeholder).Call();
  Invocation(control, 31, nullptr, 1, false, kWordRangeLocale).Put(color);
  // The locks come last, so that tag, title, placeholder and colour are set while the control is
  // still open to change.
  Invocation(control, 3, nullptr, 1, false, kWordRangeLocale).Put(lockContents);
  Invocation(control, 2, nullptr, 1, false, kWordRangeLocale).Put(lockControl);
}

void WORD_WrapRange(AnsiStr& error, IDispatch* range, IDispatch*& control, const AnsiStr& tag,
                    const AnsiStr& placeholder, const AnsiStr& title, long type, long color, bool lockControl,
                    bool lockContents) {
  // Serves callers that want an error text instead of a goal: result is bound to error and passed
  // on as the goal of the whole step.
  InvocationResult result(error, "wrap range");
  WORD_CreateControl(result, range, control, tag, placeholder, title, type, color, lockControl, lockContents);
}

void WORD_WrapParagraphs(AnsiStr& error, IDispatch* range, IDispatch*& control, const AnsiStr& tag,
                         const AnsiStr& placeholder, const AnsiStr& title, long type, long color, bool lockControl,
                         bool lockContents) {
  InvocationResult result(error, "wrap paragraphs");
  // The error path below returns before WORD_CreateControl would clear it.
  control = nullptr;
  IDispatch* paragraphs = WordGetObject(result, range, 59);
  long count = 0;
  if (result && paragraphs != nullptr) WordGetLong(result, paragraphs, 2, count);
  IDispatch* wrap = nullptr;
  // Several paragraphs are wrapped whole, even if the range covers the outer ones in part: with
  // paragraphs 10..20 and 20..35, a range of 15..30 is wrapped as 10..35. One paragraph or none
  // leaves the range as it is.
  if (result && count > 1) {
    IDispatch* first = WordGetObject(result, paragraphs, 3);
    if (result && first != nullptr) wrap = WordGetObject(result, first, 0);
    IDispatch* last = result ? WordGetObject(result, paragraphs, 4) : nullptr;
    IDispatch* lastRange = result && last != nullptr ? WordGetObject(result, last, 0) : nullptr;
    long lastEnd = 0;
    if (result && lastRange != nullptr && WordGetLong(result, lastRange, 4, lastEnd) && wrap != nullptr) {
      // wrap is still the range of the first paragraph; moving its end to that of the last makes
      // it span them all, and the caller's range is not altered.
      Invocation put(wrap, 4, nullptr, 1, false, kWordRangeLocale);
      put.Put(lastEnd);
      result.Set(put);
    }
    WordRelease(lastRange);
    WordRelease(last);
    WordRelease(first);
    // Overrides the caller's type in this branch only; a range within one paragraph keeps the type
    // asked for.
    type = 0;
  } else if (range != nullptr) {
    // Both branches leave wrap with a reference of its own, so the releases below fit either.
    range->AddRef();
    wrap = range;
  }
  WordRelease(paragraphs);
  // Stops before a control is made around a range whose end may not have been moved.
  if (!result) {
    WordRelease(wrap);
    return;
  }
  WordRangeTrace(2, FmtArgs("|WORD|add control| paragraph count = %ld", count));
  WORD_CreateControl(result, wrap, control, tag, placeholder, title, type, color, lockControl, lockContents);
  WordRelease(wrap);
}

// A visitor for the walkers below, with the error text as its context. It returns true even when a
// lock cannot be removed, so the walk goes on to the remaining controls; false comes from a null
// argument alone.
bool WORD_UnlockControl(IDispatch* control, IDispatch*, void* context) {
  if (control == nullptr || context == nullptr) return false;
  AnsiStr& error = *static_cast<AnsiStr*>(context);
  // A read that fails leaves false, and that lock is then taken as not set.
  bool contents = false, locked = false;
  Invocation(control, 3, nullptr, 0, false, kWordRangeLocale).Get(contents);
  Invocation(control, 2, nullptr, 0, false, kWordRangeLocale).Get(locked);
  if (contents) {
    Invocation put(control, 3, nullptr, 1, false, kWordRangeLocale);
    put.Put(false);
    // Only the first failure is written: once error holds text, later controls are still unlocked
    // but add no reason.
    if (static_cast<long>(put) < 0 && error.GetLen() == 0) {
      AnsiStr reason;
      put.Msg(reason);
      error += "failed to make control writeable, ";
      error += reason;
    }
  }
  if (locked) {
    Invocation put(control, 2, nullptr, 1, false, kWordRangeLocale);
    put.Put(false);
    if (static_cast<long>(put) < 0 && error.GetLen() == 0) {
      AnsiStr reason;
      put.Msg(reason);
      error += "failed to remove control lock, ";
      error += reason;
    }
  }
  return true;
}

void WORD_ManualLineBreaks(const AnsiStr& text, AnsiStr& converted) {
  AnsiStr out;
  const char* s = text.GetStr();
  const unsigned n = text.GetLen();
  for (unsigned i = 0; i < n; ++i) {
    // The pair is tested before the single characters, as it would otherwise give two breaks.
    // "a\r\nb\rc" becomes a, b and c with one 0x0B between neighbours, while "\n\r" counts as two
    // breaks.
    if (s[i] == '\r' && i + 1 < n && s[i + 1] == '\n') {
      out += '\x0B';
      ++i;
    } else if (s[i] == '\r' || s[i] == '\n') {
      out += '\x0B';
    } else {
      out += s[i];
    }
  }
  // Assigned at the end, so text and converted may be the same string.
  converted = out;
}

// Lets a visitor without a parent argument run through the walkers: their context is the adaptor,
// which holds the real visitor and its context, and the parent is dropped.
bool VisitorAdaptor::Forward(IDispatch* item, IDispatch*, void* adaptor) {
  auto* self = static_cast<VisitorAdaptor*>(adaptor);
  return self->visitor_(item, self->context_);
}

bool WORD_WalkCollection(CollectionObject& collection, WordVisitor visitor, void* context, IDispatch* parent,
                         unsigned& count) {
  AutomationObject item;
  bool result = true;
  while (collection.BindNext(item)) {
    // Added to and never reset here, so one counter can run through many collections. The item at
    // which the visitor stops is counted too.
    ++count;
    result = visitor(item, parent, context);
    if (!result) break;
  }
  return result;
}

bool WORD_WalkRange(IDispatch* range, long dispid, WordVisitor visitor, void* context, unsigned& count) {
  if (range == nullptr) return true;
  // The range's own collection, chosen by dispid, comes first and then the text inside its shapes.
  // False from the visitor in the first part skips the second, and a null range counts as walked.
  AutomationObject holder(range);
  {
    CollectionObject items(holder, dispid);
    if (!WORD_WalkCollection(items, visitor, context, nullptr, count)) return false;
  }
  CollectionObject shapes(holder, 311);
  return WORD_WalkShapes(shapes, dispid, visitor, context, nullptr, count);
}

bool WORD_WalkRange(IDispatch* range, long dispid, WordVisitor2 visitor, void* context) {
  // The adaptor may live on the stack because the walk is finished before this function returns;
  // the count is of no use to these callers.
  VisitorAdaptor adaptor(visitor, context);
  unsigned count = 0;
  return WORD_WalkRange(range, dispid, &VisitorAdaptor::Forward, &adaptor, count);
}

bool WORD_WalkShapes(CollectionObject& shapes, long dispid, WordVisitor visitor, void* context, IDispatch* parent,
                     unsigned& count) {
  AutomationObject shape;
  while (shapes.BindNext(shape)) {
    long type = 0;
    Invocation(shape, 124, nullptr, 0, false, kWordRangeLocale).Get(type);
    // Items report the outermost shape as their parent: a group passes itself down, and its
    // members, nested groups included, keep that owner instead of naming themselves.
    IDispatch* owner = parent != nullptr ? parent : static_cast<IDispatch*>(shape);
    bool result = true;
    // A group is walked through its members. A type that could not be read stays 0 and is treated
    // as a single shape.
    if (type == 6) {
      CollectionObject members(shape, 108);
      result = WORD_WalkShapes(members, dispid, visitor, context, owner, count);
    } else {
      // Read quietly, since a picture or a line may have no text frame. The text is asked for only
      // when the frame says that it has some.
      IDispatch* frame = WordQuietObject(shape, 121);
      const long hasText = frame != nullptr ? WordQuietLong(frame, 5008, 0) : 0;
      IDispatch* text = hasText != 0 ? WordQuietObject(frame, 1001) : nullptr;
      if (text != nullptr) {
        AutomationObject textHolder(text);
        CollectionObject items(textHolder, dispid);
        result = WORD_WalkCollection(items, visitor, context, owner, count);
      }
      WordRelease(text);
      WordRelease(frame);
    }
    if (!result) return false;
  }
  return true;
}

bool WORD_WalkStories(IDispatch* document, long dispid, WordVisitor visitor, void* context, unsigned& count) {
  if (document == nullptr) return true;
  // Reading can mark a document as changed. This notes whether it was clean and puts that back
  // when the walk ends, also on the early return below.
  CleanWordDocContext clean(document);
  AutomationObject holder(document);
  CollectionObject stories(holder, 56);
  AutomationObject story;
  while (stories.BindNext(story)) {
    IDispatch* current = story;
    // The inner loop releases current as it moves along the chain, so it needs a reference apart
    // from the one story holds.
    current->AddRef();
    long type = 0;
    Invocation(current, 7, nullptr, 0, false, kWordRangeLocale).Get(type);
    // Text frames are walked through the shapes that hold them.
    while (type != 5 && current != nullptr) {
      if (!WORD_WalkRange(current, dispid, visitor, context, count)) {
        WordRelease(current);
        return false;
      }
      IDispatch* next = nullptr;
      // The collection gives the first story of a kind; further ones, such as the headers of later
      // sections, hang on it as a chain. next stays null at the end of the chain or when the read
      // fails, and the loop ends.
      Invocation(current, 320, nullptr, 0, false, kWordRangeLocale).Get(&next);
      WordRelease(current);
      current = next;
    }
    // Matters for the story skipped by its type, whose reference is still held; after a full chain
    // current is already null.
    WordRelease(current);
  }
  return true;
}

bool WORD_WalkStories(IDispatch* document, long dispid, WordVisitor2 visitor, void* context) {
  VisitorAdaptor adaptor(visitor, context);
  unsigned count = 0;
  return WORD_WalkStories(document, dispid, &VisitorAdaptor::Forward, &adaptor, count);
}

bool WORD_WalkHyperlinks(IDispatch* document, WordVisitor2 visitor, void* context) {
  // A missing document has nothing to visit and counts as a complete walk, as in the other
  // walkers; false means that the visitor stopped it.
  if (document == nullptr) return true;
  AutomationObject holder(document);
  CollectionObject links(holder, 61);
  AutomationObject link;
  while (links.BindNext(link))
    if (!visitor(link, context)) return false;
  return true;
}

AnsiStr WORD_RangePicture(long start, long end, long itemStart, long itemEnd) {
  struct Mark {
    long at;
    bool opens;
    bool item;
  };
  // Openers: the item outside the traced range where both open together; closers the other way round.
  std::vector<long> positions{start, end, itemStart, itemEnd};
  // Sorted and without duplicates, so a position shared by both ranges is printed once with the
  // marks of both.
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  // Decides the nesting where marks meet. An item equal to the traced range goes outside,
  // "[{10..20}]"; one that starts with it but ends earlier goes inside, "{[10..15]..20}".
  const bool itemOuter = itemStart < start || (itemStart == start && itemEnd >= end);
  AnsiStr out;
  long previous = 0;
  bool first = true;
  for (long p : positions) {
    AnsiStr openers, closers;
    const bool traceOpens = p == start, itemOpens = p == itemStart;
    const bool traceCloses = p == end, itemCloses = p == itemEnd;
    if (itemOuter) {
      if (itemOpens) openers += '[';
      if (traceOpens) openers += '{';
      if (traceCloses) closers += '}';
      if (itemCloses) closers += ']';
    } else {
      if (traceOpens) openers += '{';
      if (itemOpens) openers += '[';
      if (itemCloses) closers += ']';
      if (traceCloses) closers += '}';
    }
    if (!first) {
      // Positions more than 1 apart get dots. Direct neighbours get a comma, "{[10,11]..20}",
      // unless the second merely opens a range, where its mark already separates them:
      // "{10[11..15]..20}".
      if (p - previous > 1)
        out += "..";
      else if (closers.GetLen() > 0 || openers.GetLen() == 0)
        out += ',';
    }
    out += openers;
    out += FmtArgs("%ld", p);
    out += closers;
    previous = p;
    first = false;
  }
  return out;
}

void WORD_RangeLog(IDispatch* range, const char* label, bool multiLine, long dispid) {
  if (range == nullptr) return;
  IDispatch* traced = nullptr;
  // With -1 the object is itself the range to trace; another dispid names the member that yields
  // it. The AddRef gives both cases one reference to release at the end.
  if (dispid == -1) {
    range->AddRef();
    traced = range;
  } else {
    traced = WordQuietObject(range, dispid);
  }
  if (traced == nullptr) return;
  const long start = WordQuietLong(traced, 3, -1);
  const long end = WordQuietLong(traced, 4, -1);
  // The labels are needed when all goes on one line; in the long form each line already names its
  // collection.
  const bool header = !multiLine;
  const AnsiStr paragraphs = WordDescribe(traced, start, end, 59, 2, 0, "para", header, false);
  const AnsiStr outer = WordDescribe(traced, start, end, 50, 2, 0, "table", header, true);
  const AnsiStr inner = WordDescribe(traced, start, end, 324, 2, 0, "i-table", header, true);
  // Controls have their count under 103 and their range under 1, where paragraphs and tables use 2
  // and 0.
  const AnsiStr controls = WordDescribe(traced, start, end, 424, 103, 1, "control", header, false);
  if (multiLine) {
    // The main line is written even when the collections are empty; a position that could not be
    // read shows as -1.
    WordRangeTrace(1, FmtArgs("|WORD|%s|{%ld..%ld}|len %ld|", label, start, end, end - start));
    if (paragraphs.GetLen() > 0) WordRangeTrace(2, FmtArgs("|WORD|  paragraph|%s", paragraphs.GetStr()));
    if (outer.GetLen() > 0) WordRangeTrace(2, FmtArgs("|WORD|outer table|%s", outer.GetStr()));
    if (inner.GetLen() > 0) WordRangeTrace(1, FmtArgs("|WORD|inner table|%s", inner.GetStr()));
    if (controls.GetLen() > 0) WordRangeTrace(2, FmtArgs("|WORD|    control|%s", controls.GetStr()));
  } else {
    WordRangeTrace(2, FmtArgs("|WORD|%s|{%ld..%ld}|len %ld|%s%s%s%s", label, start, end, end - start, paragraphs.GetStr(),
                              outer.GetStr(), inner.GetStr(), controls.GetStr()));
  }
  WordRelease(traced);
}

CleanWordDocContext::CleanWordDocContext(IDispatch* document) {
  // Only a document found clean is remembered. One with changes, or whose state cannot be read,
  // leaves document_ null, and the destructor then does nothing, so unsaved work is not marked as
  // saved.
  if (document != nullptr && IsClean(document)) {
    document->AddRef();
    document_ = document;
  }
}

CleanWordDocContext::~CleanWordDocContext() {
  if (document_ == nullptr) return;
  // The state is written only when it no longer reads as clean, and the trace line follows only a
  // write that succeeded.
  if (!IsClean(document_) && SetClean(document_))
    WordRangeTrace(2, AnsiStr("|WORD|doc changed|restored clean document state|"));
  WordRelease(document_);
}

bool CleanWordDocContext::IsClean(IDispatch* document) {
  bool saved = false;
  Invocation call(document, 40, nullptr, 0, false, kWordRangeLocale);
  call.Get(saved);
  if (static_cast<long>(call) < 0) {
    LogError(call, "|WORD| doc clean?|failed to read document state");
    // A failed read counts as not clean: the constructor then keeps no document, while the
    // destructor tries to restore the state.
    return false;
  }
  return saved;
}

bool CleanWordDocContext::SetClean(IDispatch* document) {
  Invocation call(document, 40, nullptr, 1, false, kWordRangeLocale);
  call.Put(true);
  if (static_cast<long>(call) < 0) {
    LogError(call, "|WORD|doc changed|failed to restore document state");
    return false;
  }
  return true;
}

void CleanWordDocContext::LogError(Invocation& call, const char* text) {
  AnsiStr reason;
  call.Msg(reason);
  WordRangeMessage(4, FmtArgs("%s|%s|", text, reason.GetStr()));
}

}  // namespace QivTP
