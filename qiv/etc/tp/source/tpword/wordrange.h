// Word's range and control primitives: small steps on Word's object model by DISPID (measure, shift,
// chop, assign, select and delete ranges; measure the cell or control around a range; create, wrap
// and unlock content controls), the walkers over stories, ranges, shapes and collections with a
// visitor, the range trace, and the guard that keeps a saved document saved.
//
// Each step opens a goal of its own under its caller's and hands its outcome on when it ends, so a
// sequence of steps carries the outcome of the last one and the first failure's reason; a step given
// a null object calls nothing and hands on E_FAIL. Nothing here keeps state between calls: objects
// obtained are released, except those handed back through out arguments.
#pragma once

#include "plat/variant.h"
#include "qiv/etc/tp/export.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/system/varobj.h"

namespace QivTP {

using QivGuiBase::InvocationGoal;

// A visitor: true to go on, false to stop the walk.
using WordVisitor = bool (*)(IDispatch* item, IDispatch* parent, void* context);
using WordVisitor2 = bool (*)(IDispatch* item, void* context);

QIVTP_API bool WORD_MeasureRange(InvocationGoal& goal, IDispatch* range, long& start, long& end);
// n < 0 the character -n before the range, n > 0 the n-th after it; n = 0 calls nothing.
QIVTP_API bool WORD_AdjacentRange(InvocationGoal& goal, IDispatch* range, int n, IDispatch*& result);
QIVTP_API bool WORD_SelectRange(InvocationGoal& goal, IDispatch* range, IDispatch*& selection);
QIVTP_API bool WORD_AssignRange(InvocationGoal& goal, IDispatch* range, const QivGuiBase::AnsiStr& text);
QIVTP_API bool WORD_ShiftRangeEnd(InvocationGoal& goal, IDispatch* range, int n);
QIVTP_API bool WORD_ShiftRangeStart(InvocationGoal& goal, IDispatch* range, int n);
// A paragraph mark before (prefix) or after (suffix) the range, which grows over it.
QIVTP_API bool WORD_ChopRangePrefix(InvocationGoal& goal, IDispatch* range);
QIVTP_API bool WORD_ChopRangeSuffix(InvocationGoal& goal, IDispatch* range);
// By typing: the range collapsed to its end, selected, and one backspace per character.
QIVTP_API bool WORD_RangeDelete(InvocationGoal& goal, IDispatch* range, bool byTyping);
QIVTP_API bool WORD_DeleteNextRange(InvocationGoal& goal, IDispatch* range, bool byTyping);
QIVTP_API bool WORD_DeletePreviousRange(InvocationGoal& goal, IDispatch* range, bool byTyping);
QIVTP_API bool WORD_MeasureCellRange(InvocationGoal& goal, IDispatch* cell, long& start, long& end);
QIVTP_API bool WORD_MeasureControlRange(InvocationGoal& goal, IDispatch* control, long& start, long& end);
// Only a range holding exactly one control, or lying in one table cell, measures.
QIVTP_API bool WORD_MeasureFirstControl(InvocationGoal& goal, IDispatch* range, long& start, long& end);
QIVTP_API bool WORD_MeasureFirstCell(InvocationGoal& goal, IDispatch* range, long& start, long& end);
QIVTP_API void WORD_CreateControl(InvocationGoal& goal, IDispatch* range, IDispatch*& control,
                                  const QivGuiBase::AnsiStr& tag, const QivGuiBase::AnsiStr& placeholder,
                                  const QivGuiBase::AnsiStr& title, long type, long color, bool lockControl,
                                  bool lockContents);

// Request ends: the error text is empty on success and the goal's failure text otherwise.
QIVTP_API void WORD_WrapRange(QivGuiBase::AnsiStr& error, IDispatch* range, IDispatch*& control,
                              const QivGuiBase::AnsiStr& tag, const QivGuiBase::AnsiStr& placeholder,
                              const QivGuiBase::AnsiStr& title, long type, long color, bool lockControl,
                              bool lockContents);
// Over several paragraphs: one rich-text control from the first paragraph's start to the last one's end.
QIVTP_API void WORD_WrapParagraphs(QivGuiBase::AnsiStr& error, IDispatch* range, IDispatch*& control,
                                   const QivGuiBase::AnsiStr& tag, const QivGuiBase::AnsiStr& placeholder,
                                   const QivGuiBase::AnsiStr& title, long type, long color, bool lockControl,
                                   bool lockContents);

// A visitor over content controls; context is the caller's error text (AnsiStr*), which receives the
// walk's first failure only. Always goes on.
QIVTP_API bool WORD_UnlockControl(IDispatch* control, IDispatch* parent, void* context);

// Every CR LF, CR and LF becomes Word's manual line break (0x0B), so the text stays one paragraph.
QIVTP_API void WORD_ManualLineBreaks(const QivGuiBase::AnsiStr& text, QivGuiBase::AnsiStr& converted);

// Forwards a three-argument walk to a two-argument visitor, dropping the parent.
class QIVTP_API VisitorAdaptor {
 public:
  VisitorAdaptor(WordVisitor2 visitor, void* context) : visitor_(visitor), context_(context) {}
  static bool Forward(IDispatch* item, IDispatch* parent, void* adaptor);

 private:
  WordVisitor2 visitor_;
  void* context_;
};

// The walkers: true when no visitor stopped the walk; count grows by one per item visited.
QIVTP_API bool WORD_WalkCollection(QivGuiBase::CollectionObject& collection, WordVisitor visitor, void* context,
                                   IDispatch* parent, unsigned& count);
QIVTP_API bool WORD_WalkRange(IDispatch* range, long dispid, WordVisitor visitor, void* context, unsigned& count);
QIVTP_API bool WORD_WalkRange(IDispatch* range, long dispid, WordVisitor2 visitor, void* context);
QIVTP_API bool WORD_WalkShapes(QivGuiBase::CollectionObject& shapes, long dispid, WordVisitor visitor, void* context,
                               IDispatch* parent, unsigned& count);
QIVTP_API bool WORD_WalkStories(IDispatch* document, long dispid, WordVisitor visitor, void* context,
                                unsigned& count);
QIVTP_API bool WORD_WalkStories(IDispatch* document, long dispid, WordVisitor2 visitor, void* context);
QIVTP_API bool WORD_WalkHyperlinks(IDispatch* document, WordVisitor2 visitor, void* context);

// Traces the range (dispid -1) or the range the range answers for dispid, with its paragraphs,
// tables and content controls; every read is quiet.
QIVTP_API void WORD_RangeLog(IDispatch* range, const char* label, bool multiLine, long dispid);
// The picture of an item against the traced range: "{start..end}" and "[start..end]" in position
// order, each distinct position written once.
QIVTP_API QivGuiBase::AnsiStr WORD_RangePicture(long start, long end, long itemStart, long itemEnd);

// Puts a document's saved flag back when the work in its scope changed a document that was saved.
class QIVTP_API CleanWordDocContext {
 public:
  explicit CleanWordDocContext(IDispatch* document);
  ~CleanWordDocContext();
  CleanWordDocContext(const CleanWordDocContext&) = delete;
  CleanWordDocContext& operator=(const CleanWordDocContext&) = delete;

 private:
  static bool IsClean(IDispatch* document);
  static bool SetClean(IDispatch* document);
  static void LogError(QivGuiBase::Invocation& call, const char* text);
  IDispatch* document_ = nullptr;
};

}  // namespace QivTP
