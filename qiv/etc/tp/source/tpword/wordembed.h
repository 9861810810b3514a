// Content embedded in place of a target range: inline content stays inline within its paragraph,
// content of whole paragraphs replaces whole paragraphs, and the bounds of an enclosing content
// control or table cell are kept. The target is measured first, turned into a placeholder paragraph
// between two added paragraph marks, the content inserted there, and the added characters deleted
// as the measurements decide. Every stage is traced.
//
// The request's edits form one Word undo record, undone once when the embedding fails, so a failed
// embedding leaves the user's text as it was; where Word opens no record, what was done stays.
#pragma once

#include "plat/variant.h"
#include "qiv/etc/tp/export.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/system/varobj.h"

namespace QivTP {

// The first (dispid 3) or last (4) paragraph of a Paragraphs collection with its range and bounds;
// the reads' outcomes go to the goal.
class QIVTP_API ParagraphRange {
 public:
  ParagraphRange(QivGuiBase::InvocationGoal& goal, IDispatch* paragraphs, long dispid);
  ~ParagraphRange();
  ParagraphRange(const ParagraphRange&) = delete;
  ParagraphRange& operator=(const ParagraphRange&) = delete;
  long GetStart() const { return start_; }
  long GetEnd() const { return end_; }
  IDispatch* Get() const { return range_; }

 private:
  IDispatch* paragraph_ = nullptr;
  IDispatch* range_ = nullptr;
  long start_ = 0;
  long end_ = 0;
};

// The seven metrics of a target, in this order: paragraph count, parent starts at target, parent
// ends at target, target ends at cell end, leading control, head, tail.
QIVTP_API void WORD_EmbeddingTargetMeasure(QivGuiBase::InvocationGoal& goal, IDispatch* range, long& paragraphCount,
                                           bool& parentStarts, bool& parentEnds, bool& cellEnd, bool& leadingControl,
                                           long& head, long& tail);
// Turns the target into the second of two placeholder characters, each in a paragraph of its own.
QIVTP_API bool WORD_EmbeddingTargetNormalize(QivGuiBase::InvocationGoal& goal, IDispatch* range);
QIVTP_API void WORD_EmbeddingMetricsLog(long paragraphCount, bool parentStarts, bool parentEnds, bool cellEnd,
                                        bool leadingControl, long head, long tail);

// On success the target covers the embedded content and, with a control type not below 0, control
// is the content control made around it.
QIVTP_API void WORD_EmbedContent(QivGuiBase::AnsiStr& error, IDispatch* target, IDispatch*& control,
                                 const QivGuiBase::AnsiStr& content, const QivGuiBase::AnsiStr& extension,
                                 unsigned binarySize, bool trim, const QivGuiBase::AnsiStr& tag,
                                 const QivGuiBase::AnsiStr& placeholder, const QivGuiBase::AnsiStr& title, long type,
                                 long color, bool lockControl, bool lockContents);
QIVTP_API void WORD_EmbedRange(QivGuiBase::AnsiStr& error, IDispatch* target, const QivGuiBase::AnsiStr& content,
                               const QivGuiBase::AnsiStr& extension, unsigned binarySize, bool trim);

}  // namespace QivTP
