// Embedding content into a target range: see wordembed.h.
#include "qiv/etc/tp/source/tpword/wordembed.h"

#include "qiv/etc/tp/source/tpword/wordinsert.h"
#include "qiv/etc/tp/source/tpword/wordrange.h"
#include "qiv/etc/tp/source/tpword/wordundo_internal.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/strings/format.h"

namespace QivTP {
namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::FmtArgs;
using QivGuiBase::Invocation;
using QivGuiBase::InvocationGoal;
using QivGuiBase::InvocationSubGoal;

// Puts formatted content in place of a Word range and can wrap the result in a control.
// WORD_EmbedContent runs the stages in order: measure the target, normalize it to a placeholder,
// insert, trim, join with the surroundings, make the control. The stages report into one goal, and
// a failure there skips those that remain. Two ranges beside the placeholder serve to find the
// bounds again once the content is in. An undo record spans the whole and is told at the end
// whether the edits are to be taken back.
constexpr unsigned long kWordEmbedLocale = 0x400;

void WordEmbedTrace(unsigned level, const AnsiStr& text) {
  QivGuiTrace::TraceStr(0x1000, level, "QIVTP", __FILE__, __LINE__, text.GetStr());
}

bool WordEmbedGetLong(InvocationGoal& goal, IDispatch* target, long dispid, long& out) {
  Invocation call(target, dispid, nullptr, 0, false, kWordEmbedLocale);
  call.Get(out);
  goal.Set(call);
  // The result is that of this call alone, not of the goal, which also carries what other calls
  // reported.
  return static_cast<long>(call) >= 0;
}

// The caller owns the returned reference and drops it; null means there is nothing to work on.
IDispatch* WordEmbedGetObject(InvocationGoal& goal, IDispatch* target, long dispid) {
  IDispatch* out = nullptr;
  Invocation call(target, dispid, nullptr, 0, false, kWordEmbedLocale);
  call.Get(&out);
  goal.Set(call);
  return out;
}

bool WordEmbedPutEnd(InvocationGoal& goal, IDispatch* range, long end) {
  Invocation call(range, 4, nullptr, 1, false, kWordEmbedLocale);
  call.Put(end);
  goal.Set(call);
  return static_cast<long>(call) >= 0;
}

// ok tells a real count from the 0 that is returned when the paragraphs or their count cannot be
// read.
long WordEmbedParagraphCount(InvocationGoal& goal, IDispatch* range, bool& ok) {
  long count = 0;
  IDispatch* paragraphs = WordEmbedGetObject(goal, range, 59);
  ok = paragraphs != nullptr && WordEmbedGetLong(goal, paragraphs, 2, count);
  QivGuiBase::Drop(paragraphs);
  return count;
}

// The goal of the embedding, whose text goes into the error text; open for the undo decision.
class WordEmbedGoal : public QivGuiBase::InvocationResult {
 public:
  using InvocationResult::InvocationResult;
  bool Failed() const { return Status() < 0; }
};

}  // namespace

// Goes from the collection to a paragraph, to its range, to the range's positions, and stops at
// the first null. Callers test the goal before they rely on the positions.
ParagraphRange::ParagraphRange(InvocationGoal& goal, IDispatch* paragraphs, long dispid) {
  paragraph_ = WordEmbedGetObject(goal, paragraphs, dispid);
  if (paragraph_ == nullptr) return;
  range_ = WordEmbedGetObject(goal, paragraph_, 0);
  if (range_ != nullptr) WORD_MeasureRange(goal, range_, start_, end_);
}

ParagraphRange::~ParagraphRange() {
  QivGuiBase::Drop(range_);
  QivGuiBase::Drop(paragraph_);
}

// The out arguments are written only where a measurement succeeds, so the caller sets them to 0
// and false first. head and tail are the distances to the bounds of the first and last paragraph:
// a target 12..20 in a paragraph 10..25 gives head 2 and tail 5, the paragraph mark included.
void WORD_EmbeddingTargetMeasure(InvocationGoal& goal, IDispatch* range, long& paragraphCount, bool& parentStarts,
                                 bool& parentEnds, bool& cellEnd, bool& leadingControl, long& head, long& tail) {
  InvocationSubGoal g(goal, "measure target range");
  long start = 0, end = 0;
  if (!WORD_MeasureRange(g, range, start, end)) return;
  IDispatch* paragraphs = WordEmbedGetObject(g, range, 59);
  if (paragraphs != nullptr && WordEmbedGetLong(g, paragraphs, 2, paragraphCount)) {
    ParagraphRange first(g, paragraphs, 3);
    if (g) {
      long cs = 0, ce = 0;
      // The control must begin before the paragraph and end before the target: with a paragraph
      // from 10 and a target from 30, a control 9..20 counts as leading.
      if (WORD_MeasureFirstControl(g, first.Get(), cs, ce) && cs < first.GetStart() && ce < start) leadingControl = true;
    }
    if (g) {
      head = start - first.GetStart();
      if (paragraphCount == 1) {
        tail = first.GetEnd() - end;
      } else {
        ParagraphRange last(g, paragraphs, 4);
        tail = last.GetEnd() - end;
      }
    }
  }
  QivGuiBase::Drop(paragraphs);
  // A tail of 1 is just the paragraph mark. With head 0 as well, the target fills its paragraphs
  // and the parent is not looked up, so both parent flags keep their values.
  if (g && (head > 0 || tail > 1)) {
    IDispatch* parent = WordEmbedGetObject(g, range, 501);
    long cs = 0, ce = 0;
    // Only a target inside a control has a parent to keep.
    if (parent != nullptr && WORD_MeasureControlRange(g, parent, cs, ce)) {
      parentStarts = cs == start;
      parentEnds = ce == end;
      WordEmbedTrace(2, FmtArgs("|WORD|     parent|%ld..%ld|", cs, ce));
    }
    QivGuiBase::Drop(parent);
  }
  if (g && (tail == 0 || tail == 1)) {
    long cs = 0, ce = 0;
    if (WORD_MeasureFirstCell(g, range, cs, ce)) {
      // With tail 1 the target stops short of the mark, so the cell ends one further on: a target
      // ending at 20 matches a cell ending at 21.
      cellEnd = tail == 0 ? ce == end : ce == end + 1;
      WordEmbedTrace(2, FmtArgs("|WORD|       cell|%ld..%ld|", cs, ce));
    }
  }
}

// Every step works on the bounds the one before it left, and the chain stops at the first failure
// with the range as far as it got. With XX at 50..52, the start shift gives 51..52, so the next
// chop works between the two letters.
bool WORD_EmbeddingTargetNormalize(InvocationGoal& goal, IDispatch* range) {
  InvocationSubGoal g(goal, "normalize target range");
  return WORD_ChopRangePrefix(g, range) && WORD_ChopRangeSuffix(g, range) && WORD_ShiftRangeStart(g, range, 1) &&
         WORD_ShiftRangeEnd(g, range, -1) && WORD_AssignRange(g, range, AnsiStr("XX")) &&
         WORD_ShiftRangeStart(g, range, 1) && WORD_ChopRangePrefix(g, range) && WORD_ShiftRangeStart(g, range, 1);
}

void WORD_EmbeddingMetricsLog(long paragraphCount, bool parentStarts, bool parentEnds, bool cellEnd,
                              bool leadingControl, long head, long tail) {
  // A head of 2 prints as <=2=>, or as )2) when the parent control starts with the target; 0
  // prints nothing. The tail follows the same pattern.
  const AnsiStr headPart = head == 0 ? AnsiStr() : parentStarts ? FmtArgs(")%ld)", head) : FmtArgs("<=%ld=>", head);
  const AnsiStr tailPart = tail == 0 ? AnsiStr() : parentEnds ? FmtArgs("(%ld(", tail) : FmtArgs("<=%ld=>", tail);
  WordEmbedTrace(1, FmtArgs("|WORD|metrics    |%s%s{paragraph count %ld}%s%s|", headPart.GetStr(),
                            leadingControl ? "(block(" : "", paragraphCount, tailPart.GetStr(), cellEnd ? "cell]" : ""));
}

void WORD_EmbedContent(AnsiStr& error, IDispatch* target, IDispatch*& control, const AnsiStr& content,
                       const AnsiStr& extension, unsigned binarySize, bool trim, const AnsiStr& tag,
                       const AnsiStr& placeholder, const AnsiStr& title, long type, long color, bool lockControl,
                       bool lockContents) {
  // Declared ahead of the goal and outside its block, so the record is opened before the first
  // edit and outlives the goal.
  WordUndoRecord undo(target, "embed content");
  IDispatch* headRange = nullptr;
  IDispatch* tailRange = nullptr;
  {
    WordEmbedGoal goal(error, "embed content");
    // Cleared before any stage can fail, so after an early end the caller finds null. A control
    // that is made belongs to the caller.
    control = nullptr;
    WORD_RangeLog(target, "target     ", false, -1);
    long count = 0, head = 0, tail = 0;
    bool parentStarts = false, parentEnds = false, cellEnd = false, leading = false;
    // Once the content is joined with its surroundings it stays, even when no control can be made.
    bool edited = false, joined = false;
    // Each stage runs while the goal stands; a failure skips to the end.
    [&] {
      WORD_EmbeddingTargetMeasure(goal, target, count, parentStarts, parentEnds, cellEnd, leading, head, tail);
      if (!goal) return;
      // From here on the tail counts the characters between the target and its paragraph mark.
      if (tail == 0) {
        // A tail of 0 means the target takes in the paragraph mark, so its end steps back by one.
        // A tail of 1 becomes 0 below without a move; both then describe a target that ends just
        // before the mark.
        if (!WORD_ShiftRangeEnd(goal, target, -1)) return;
      } else {
        --tail;
      }
      // Set before the first stage that changes the text, because a failure halfway through it
      // must already count as an edit.
      edited = true;
      if (!WORD_EmbeddingTargetNormalize(goal, target)) return;
      // Taken once the placeholder stands and before the content replaces it; afterwards the start
      // of the tail range is what tells where the content ends.
      if (!WORD_AdjacentRange(goal, target, -2, headRange) || !WORD_AdjacentRange(goal, target, 2, tailRange)) return;
      WORD_EmbeddingMetricsLog(count, parentStarts, parentEnds, cellEnd, leading, head, tail);
      WORD_RangeLog(target, "placeholder", false, -1);
      AnsiStr inserted;
      WORD_EmbedFormattedSRG(inserted, target, content, extension, binarySize, false);
      // inserted holds error text, not content: empty means the insertion went through, and
      // anything else becomes the goal's failure.
      if (inserted.GetLen() > 0) {
        goal.Set(E_FAIL, inserted);
        return;
      }
      long tailStart = 0;
      bool counted = false;
      if (WordEmbedGetLong(goal, tailRange, 3, tailStart) && WordEmbedPutEnd(goal, target, tailStart - 1)) {
        // From here on count is the number of paragraphs in the embedded content, no longer in the
        // target, and the choice of how to join rests on it.
        count = WordEmbedParagraphCount(goal, target, counted);
        if (counted) {
          WORD_EmbeddingMetricsLog(count, parentStarts, parentEnds, cellEnd, leading, head, tail);
          WORD_RangeLog(target, "inserted   ", false, -1);
        }
      }
      if (!goal) return;
      // Content of 3 paragraphs is whole at once. A single paragraph is whole only if each side is
      // empty or bounded by the parent control; with head 2 and no parent starting there, it is
      // joined into the surrounding line.
      const bool whole = count > 1 || ((head == 0 || parentStarts) && (tail == 0 || parentEnds));
      const bool typing = parentEnds || cellEnd;
      if (trim && (!whole || parentEnds || cellEnd)) {
        // The end goes one character further back than after the insertion: a tail start of 80
        // gave 79 there and gives 78 here. The deletion then works on what follows the new end.
        if (!WordEmbedGetLong(goal, tailRange, 3, tailStart) || !WordEmbedPutEnd(goal, target, tailStart - 2)) return;
        WORD_RangeLog(target, "trim to    ", false, -1);
        WORD_DeleteNextRange(goal, target, typing);
      }
      if (!goal) return;
      if (whole) {
        // The bounds are moved before anything is deleted: a head 40..42 becomes 40..43, and a
        // tail 80..82 becomes 79..81.
        if (WORD_ShiftRangeEnd(goal, headRange, 1) && WORD_ShiftRangeStart(goal, tailRange, -1) &&
            WORD_ShiftRangeEnd(goal, tailRange, -1)) {
          WORD_RangeLog(headRange, "delete head", false, -1);
          WORD_RangeLog(tailRange, "delete tail", false, -1);
          bool ok = WORD_RangeDelete(goal, headRange, false) && WORD_RangeDelete(goal, tailRange, typing);
          if (ok && (head == 0 || parentStarts)) ok = WORD_DeletePreviousRange(goal, target, false);
          if (ok && goal && tail == 0 && !cellEnd) WORD_DeleteNextRange(goal, target, false);
        }
      } else {
        // Joining into a line deletes twice before the target and once after it. The last deletion
        // before it is left out when a leading control was found.
        if (WORD_DeletePreviousRange(goal, target, true) && WORD_DeletePreviousRange(goal, target, false) &&
            WORD_DeleteNextRange(goal, target, false) && !leading)
          WORD_DeletePreviousRange(goal, target, false);
      }
      if (!goal) return;
      joined = true;
      // A negative type asks for no control, which leaves control null.
      if (type >= 0) {
        WORD_CreateControl(goal, target, control, tag, placeholder, title, type, color, lockControl, lockContents);
        if (goal) WORD_RangeLog(target, "result     ", false, -1);
      }
    }();
    // The returns above leave only the lambda, so every path, failed or not, comes through here
    // and to the undo decision.
    QivGuiBase::Drop(headRange);
    QivGuiBase::Drop(tailRange);
    // A failure while normalizing gives true; a failure while making the control gives false,
    // since joined is set by then.
    undo.Finish(goal.Failed() && edited && !joined);
  }
}

void WORD_EmbedRange(AnsiStr& error, IDispatch* target, const AnsiStr& content, const AnsiStr& extension,
                     unsigned binarySize, bool trim) {
  IDispatch* control = nullptr;
  // The type of -1 skips the control stage, so the empty texts, color and lock flags after it are
  // not used.
  WORD_EmbedContent(error, target, control, content, extension, binarySize, trim, AnsiStr(), AnsiStr(), AnsiStr(), -1,
                    -1, false, false);
  QivGuiBase::Drop(control);
}

}  // namespace QivTP
