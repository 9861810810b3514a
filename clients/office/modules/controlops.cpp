// The Word operations on one content control, the texts of module controls and the hyperlink helpers.
#include <utility>

#include "clients/common/texts/uitexts.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/office/calls/oxtrace.h"
#include "clients/office/modules/contentcontrol.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/system/varobj.h"
#include "qiv/gui/base/values/escape.h"

namespace OxAddIn {

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Invocation;
using QivGuiBase::WideStr;

// Dispatch ids, each valid only for the kind of object in its name: 3 is LockContents on a
// control, Start on a range and First on a paragraph collection.
constexpr long kCcRange = 1;
constexpr long kCcLockControl = 2;
constexpr long kCcLockContents = 3;
constexpr long kCcDelete = 8;
constexpr long kCcPlaceholderText = 10;
constexpr long kCcSetPlaceholderText = 11;
constexpr long kCcTitle = 12;
constexpr long kCcParent = 16;
constexpr long kCcTag = 27;
constexpr long kCcColor = 31;
constexpr long kRangeText = 0;
constexpr long kRangeFormattedText = 2;
constexpr long kRangeStart = 3;
constexpr long kRangeEnd = 4;
constexpr long kRangeParagraphs = 59;
constexpr long kRangeCollapse = 101;
constexpr long kRangeMoveStart = 110;
constexpr long kRangeMoveEnd = 111;
constexpr long kRangeStyle = 151;
constexpr long kRangeInsertParagraphAfter = 161;
constexpr long kRangeInsertParagraphBefore = 212;
constexpr long kRangeTables = 324;
constexpr long kRangeSelect = 65535;
constexpr long kParagraphsCount = 2;
constexpr long kParagraphsFirst = 3;
constexpr long kParagraphRange = 0;
constexpr long kParagraphStyle = 100;
constexpr long kTablesCount = 2;
constexpr long kTablesItem = 0;
constexpr long kTableRange = 0;
constexpr long kTableDelete = 9;
constexpr long kCoShapeAnchor = 501;
constexpr long kLinkAddress = 1100;
constexpr long kLinkSubAddress = 1101;
constexpr long kLinkType = 1005;
constexpr long kLinkRange = 1006;
constexpr long kLinkShape = 1007;
constexpr long kLinkDelete = 103;
// Word's built-in styles of a placeholder's paragraph and of its text.
constexpr long kPlaceholderParagraphStyle = -67;
constexpr long kPlaceholderTextStyle = -157;
// The limit for a whole caption, suffixes included, in UTF-16 code units.
constexpr uint32_t kCaptionUnits = 64;

// Prepares a call without running it; the caller adds arguments and then gets, puts or calls. The
// count must match the arguments that follow, and quiet is passed where a failure is an ordinary
// answer, such as no enclosing control.
Invocation CoCall(IDispatch* object, long dispid, const char* member, unsigned count = 0, bool quiet = false) {
  return Invocation(object, dispid, member, count, quiet, LOCALE_USER_DEFAULT);
}

// Reads an object property. False means that the call failed, with the cause and goal in failure,
// or that it succeeded and answered null. After true the caller owns the reference in out.
bool CoGetObject(IDispatch* object, long dispid, const char* member, AnsiStr& failure, const char* goal, IDispatch*& out) {
  out = nullptr;
  Invocation call(object, dispid, member, 0, false, LOCALE_USER_DEFAULT);
  call.Get(&out);
  if (!CheckWordCall(failure, call, goal)) return false;
  return out != nullptr;
}

// Reads a number. Zero is also a real position in a document, so the result must be checked before
// out is used.
bool CoGetLong(IDispatch* object, long dispid, const char* member, AnsiStr& failure, const char* goal, long& out) {
  out = 0;
  Invocation call(object, dispid, member, 0, false, LOCALE_USER_DEFAULT);
  call.Get(out);
  return CheckWordCall(failure, call, goal);
}

// For members without arguments; a member that takes some is called through CoCall and checked
// separately.
bool CoMethod(IDispatch* object, long dispid, const char* member, AnsiStr& failure, const char* goal) {
  Invocation call(object, dispid, member, 0, false, LOCALE_USER_DEFAULT);
  call.Call();
  return CheckWordCall(failure, call, goal);
}

void CoRelease(IDispatch*& object) { QivGuiBase::Drop(object); }

// The first paragraph's range of a range; null when a step fails.
IDispatch* CoFirstParagraph(IDispatch* range, AnsiStr& failure) {
  IDispatch* paragraphs = nullptr;
  if (!CoGetObject(range, kRangeParagraphs, "Paragraphs", failure, "get paragraph list", paragraphs)) {
    CoRelease(paragraphs);
    return nullptr;
  }
  IDispatch* first = nullptr;
  // The result is not needed: out starts as null, so a step that yields nothing is already the
  // null answer, and the collection must be released either way.
  CoGetObject(paragraphs, kParagraphsFirst, "First", failure, "get first paragraph", first);
  paragraphs->Release();
  return first;
}

}  // namespace

// The range of the content without the control's own start and end marks. After true the caller
// releases it. A record without a control answers false and leaves failure as it was.
bool WordContentControl::InnerRange(AnsiStr& failure, IDispatch*& range) const {
  range = nullptr;
  if (control == nullptr) return false;
  if (CoGetObject(control, kCcRange, "Range", failure, "get control range", range)) return true;
  CoRelease(range);
  return false;
}

// Answers -1 when the count cannot be read, so that a failure can never pass for the single
// paragraph IsInline looks for.
int32_t WordContentControl::CountParagraphs(AnsiStr& failure, IDispatch* range) {
  IDispatch* paragraphs = nullptr;
  if (!CoGetObject(range, kRangeParagraphs, "Paragraphs", failure, "get paragraph list", paragraphs)) {
    CoRelease(paragraphs);
    return -1;
  }
  long count = 0;
  const bool read = CoGetLong(paragraphs, kParagraphsCount, "Count", failure, "get paragraph count", count);
  paragraphs->Release();
  return read ? static_cast<int32_t>(count) : -1;
}

// Inline here means that the content touches exactly one paragraph, even if nothing else stands in
// it: both [x]¶ and a[x]b¶ count, a[x¶y]b¶ does not.
bool WordContentControl::IsInline(AnsiStr& failure) const {
  IDispatch* range = nullptr;
  if (!InnerRange(failure, range)) return false;
  const int32_t count = CountParagraphs(failure, range);
  range->Release();
  return count == 1;
}

// Climbs from this record through its parents as long as they are inline and answers the index of
// the outermost one reached, or -1 if the direct parent is missing or not inline. For a[b[x]]¶ the
// inner record gets 0. Whether this record itself is inline is not asked.
int32_t WordContentControl::FindInlineRoot(AnsiStr& failure, const WordContentControls& records) const {
  // Records of a broken list could chain in a circle; a chain is never longer than the list.
  const WordContentControl* record = this;
  int32_t root = -1;
  for (size_t steps = 0; steps < records.size(); ++steps) {
    // A record that belongs to a shape ends the climb, as does a parent index outside the list,
    // which must not be used to index records.
    if (record->parent < 0 || record->shape != nullptr || static_cast<size_t>(record->parent) >= records.size())
      return root;
    const WordContentControl& up = records[static_cast<size_t>(record->parent)];
    if (!up.IsInline(failure)) return root;
    root = record->parent;
    record = &up;
  }
  return root;
}

// Measures how far the content is from both ends of its first paragraph, marks counted. In a[x]¶
// the content is 2..3 and the paragraph 0..5, so prefix and suffix are both 2. A control alone in
// its paragraph has prefix 1, its start mark, and suffix 2, its end mark and the paragraph mark.
// Content of several paragraphs can give a negative suffix: a[x¶y]b¶ has content 2..5 and first
// paragraph 0..4, hence -1.
bool WordContentControl::MeasureParagraphEmbedding(AnsiStr& failure, IDispatch*& range, int32_t& prefix,
                                                   int32_t& suffix) const {
  range = nullptr;
  prefix = suffix = 0;
  IDispatch* inner = nullptr;
  if (!InnerRange(failure, inner)) return false;
  long contentStart = 0, contentEnd = 0, paragraphStart = 0, paragraphEnd = 0;
  // The chain stops at the first step that fails, so failure keeps the cause of that step.
  bool ok = CoGetLong(inner, kRangeStart, "Start", failure, "get content start", contentStart) &&
            CoGetLong(inner, kRangeEnd, "End", failure, "get content end", contentEnd);
  IDispatch* first = ok ? CoFirstParagraph(inner, failure) : nullptr;
  IDispatch* firstRange = nullptr;
  ok = first != nullptr && CoGetObject(first, kParagraphRange, "Range", failure, "get first range", firstRange) &&
       CoGetLong(firstRange, kRangeStart, "Start", failure, "get paragraph start", paragraphStart) &&
       CoGetLong(firstRange, kRangeEnd, "End", failure, "get paragraph end", paragraphEnd);
  CoRelease(firstRange);
  CoRelease(first);
  if (!ok) {
    inner->Release();
    return false;
  }
  prefix = static_cast<int32_t>(contentStart - paragraphStart);
  suffix = static_cast<int32_t>(paragraphEnd - contentEnd);
  OxTrace(1, QivGuiBase::FmtArgs("| OX |    modules|%ld..%ld[..]%ld..%ld|prefix %ld|suffix %ld|", paragraphStart,
                                 contentStart, contentEnd, paragraphEnd, static_cast<long>(prefix),
                                 static_cast<long>(suffix)));
  // Only here does the content range pass to the caller, who must release it; after false the
  // caller's range is null.
  range = inner;
  return true;
}

// Gives the control paragraphs of its own by inserting paragraph marks where text stands beside
// it. The recursion through the parents starts at depth 0.
bool WordContentControl::ExpandInlineControl(AnsiStr& failure, WordContentControls& records) {
  return ExpandInline(failure, records, 0);
}

bool WordContentControl::ExpandInline(AnsiStr& failure, WordContentControls& records, size_t depth) {
  // A control that already spans several paragraphs needs no marks, so this counts as success.
  if (!IsInline(failure)) return true;
  // Parents of a sound list never lead back to a record; the depth keeps a broken one from doing so.
  if (parent >= 0 && shape == nullptr && static_cast<size_t>(parent) < records.size() && depth < records.size()) {
    // The parent goes first because its new paragraph marks change what stands around this
    // control; measuring before that would use outdated distances. If a parent fails, this control
    // is left alone.
    if (!records[static_cast<size_t>(parent)].ExpandInline(failure, records, depth + 1)) return false;
  }
  OxTrace(1, AnsiStr("| OX |    modules|expanding inline control|") + id + "|" + tag.object + "|");
  IDispatch* range = nullptr;
  int32_t prefix = 0, suffix = 0;
  if (!MeasureParagraphEmbedding(failure, range, prefix, suffix)) return false;
  bool result = true;
  // A prefix of 1 is only the control's own start mark; from 2 on there is text before it. In
  // ab[x]cd¶ the content starts at 3, so the prefix is 3. The start moves back to 2, in front of
  // the mark, the range collapses there and the new paragraph mark lands outside the control.
  if (prefix >= 2) {
    Invocation collapse = CoCall(range, kRangeCollapse, "Collapse", 1);
    result = ShiftRangePosition(failure, range, kRangeStart, -1) &&
             CheckWordCall(failure, collapse.Arg(1, 1L).Call(), "collapse range start") &&
             CoMethod(range, kRangeInsertParagraphBefore, "InsertParagraphBefore", failure, "insert paragraph before");
  }
  range->Release();
  // A suffix of 2 is the end mark and the paragraph mark; anything above is text behind the
  // control, such as 4 for ab[x]cd¶.
  if (!result || suffix <= 2) return result;
  // The first range was collapsed in front of the control, so a fresh one is needed. The measured
  // suffix still holds, because a mark inserted in front moves the content and the paragraph end
  // alike.
  if (!InnerRange(failure, range)) return false;
  Invocation collapse = CoCall(range, kRangeCollapse, "Collapse", 1);
  // One step past the content end goes over the control's end mark. Collapsing without that step
  // would put the new paragraph mark inside the control.
  result = ShiftRangePosition(failure, range, kRangeEnd, 1) &&
           CheckWordCall(failure, collapse.Arg(1, 0L).Call(), "collapse range end") &&
           CoMethod(range, kRangeInsertParagraphAfter, "InsertParagraphAfter", failure, "insert paragraph after");
  range->Release();
  return result;
}

// Moves one end of a range by reading the position and writing it back. The dispatch id also
// selects the member name: kRangeStart is Start, any other value is taken as End.
bool WordContentControl::ShiftRangePosition(AnsiStr& failure, IDispatch* range, int32_t dispid, int32_t delta) {
  long value = 0;
  if (!CoGetLong(range, dispid, dispid == kRangeStart ? "Start" : "End", failure, "get range position", value))
    return false;
  // A position below zero is refused before anything is written.
  if (value + delta < 0) return false;
  Invocation put = CoCall(range, dispid, dispid == kRangeStart ? "Start" : "End", 1);
  put.Put(static_cast<long>(value + delta));
  return CheckWordCall(failure, put, "set range position");
}

// Moves the ends of a range by characters; a negative delta goes towards the start of the
// document. A failure replaces the earlier text in failure instead of adding to it. If the start
// cannot be moved, the end is not tried; if only the end fails, the start stays moved.
bool WordContentControl::MoveRange(AnsiStr& failure, IDispatch* range, int32_t startDelta, int32_t endDelta) {
  AnsiStr startError, endError;
  bool ok = range != nullptr;
  if (ok && startDelta != 0) {
    Invocation move = CoCall(range, kRangeMoveStart, "MoveStart", 2);
    move.Arg(1, 1L).Arg(2, static_cast<long>(startDelta)).Call();
    // The converted value is the call's result code, negative on failure; the number of characters
    // Word really moved is not looked at.
    if (static_cast<long>(move) < 0) {
      move.Msg(startError);
      ok = false;
    }
  }
  if (ok && endDelta != 0) {
    Invocation move = CoCall(range, kRangeMoveEnd, "MoveEnd", 2);
    move.Arg(1, 1L).Arg(2, static_cast<long>(endDelta)).Call();
    if (static_cast<long>(move) < 0) {
      move.Msg(endError);
      ok = false;
    }
  }
  if (ok) return true;
  AnsiStr text("failed to move range");
  if (startError.GetLen() != 0) text += AnsiStr(" start position, ") + startError;
  if (endError.GetLen() != 0) text += AnsiStr(" end position, ") + endError;
  failure = QivGuiBase::ExtendedQuote(text);
  return false;
}

// Deletes the table the control's content begins with, so that new content does not end up in its
// cells. Nothing to delete is success; false comes only from a Delete that Word refused, with its
// message in failure.
bool WordContentControl::RemoveFrontTable(AnsiStr& failure, IDispatch* range) const {
  IDispatch* tables = nullptr;
  CoCall(range, kRangeTables, "Tables", 0, true).Get(&tables);
  if (tables == nullptr) return true;
  long count = 0;
  CoCall(tables, kTablesCount, "Count", 0, true).Get(count);
  if (count < 1) {
    tables->Release();
    return true;
  }
  IDispatch* table = nullptr;
  // Word counts tables from 1, and only the first one in the range can be at the front.
  CoCall(tables, kTablesItem, "Item", 1, true).Arg(1, 1L).Call().Res(&table);
  tables->Release();
  IDispatch* tableRange = nullptr;
  if (table != nullptr) CoCall(table, kTableRange, "Range", 0, true).Get(&tableRange);
  // Zero is a real position, so -1 stands for one that could not be read.
  long tableStart = -1, tableEnd = -1, rangeStart = -1, contentStart = -1, contentEnd = -1;
  if (tableRange != nullptr) {
    if (static_cast<long>(CoCall(tableRange, kRangeStart, "Start", 0, true).Get(tableStart)) < 0) tableStart = -1;
    if (static_cast<long>(CoCall(tableRange, kRangeEnd, "End", 0, true).Get(tableEnd)) < 0) tableEnd = -1;
    tableRange->Release();
  }
  if (static_cast<long>(CoCall(range, kRangeStart, "Start", 0, true).Get(rangeStart)) < 0) rangeStart = -1;
  IDispatch* inner = nullptr;
  if (control != nullptr) CoCall(control, kCcRange, "Range", 0, true).Get(&inner);
  if (inner != nullptr) {
    if (static_cast<long>(CoCall(inner, kRangeStart, "Start", 0, true).Get(contentStart)) < 0) contentStart = -1;
    if (static_cast<long>(CoCall(inner, kRangeEnd, "End", 0, true).Get(contentEnd)) < 0) contentEnd = -1;
    inner->Release();
  }
  // Only a table at the front of the control's own content goes: one that holds the control (a
  // module in a cell) or stands before it belongs to the document around it.
  const bool inside = table != nullptr && tableStart >= 0 && contentStart >= 0 && tableStart >= rangeStart &&
                      tableStart >= contentStart && tableEnd <= contentEnd;
  // Content [a¤‖ b] starts at 1 and so does its table, which goes. For a module in a cell, [m]¤‖,
  // the table starts at 0 but the content at 1; for a module behind a table the table starts at 0
  // and the content at 4. Both tables stay.
  if (!inside) {
    CoRelease(table);
    return true;
  }
  OxTrace(1, QivGuiBase::FmtArgs("| OX |    modules|front table %ld|range start %ld|", tableStart, rangeStart));
  Invocation remove = CoCall(table, kTableDelete, "Delete");
  remove.Call();
  remove.Msg(failure);
  const bool deleted = static_cast<long>(remove) >= 0;
  table->Release();
  return deleted;
}

// Puts the caret just behind a control. In a[x]b¶ the content is 2..3; moving the end over the end
// mark gives 4, and the collapsed range selects 4..4.
bool WordContentControl::SelectBehind(AnsiStr& failure, IDispatch* target) {
  IDispatch* range = nullptr;
  if (target == nullptr || !CoGetObject(target, kCcRange, "Range", failure, "get control range", range)) {
    CoRelease(range);
    return false;
  }
  AnsiStr ignored;
  // If the end cannot be moved, the caret goes to the end of the content instead, so the message
  // is dropped.
  MoveRange(ignored, range, 0, 1);
  CoCall(range, kRangeCollapse, "Collapse", 1).Arg(1, 0L).Call();
  CoCall(range, kRangeSelect, "Select").Call();
  range->Release();
  return true;
}

// Hands back changed, so it can stand as the condition of a write. The undo entry is opened by the
// first real difference and shared by later ones; a control that matches leaves none. Without an
// application the write still happens, only without an entry.
bool WordContentControl::Modify(WordModificationContext& context, IDispatch* application, bool changed, const char* what) {
  if (changed && !context.IsActive() && application != nullptr) {
    OxTrace(1, AnsiStr("| OX |    modules|") + what + " changed|");
    context.Begin(application, CX::GetText(691, AnsiStr("Adjust text module frames")));
  }
  return changed;
}

// Brings the control's tag, prompt, caption, locks and colour in line with the record. It works
// out the wanted values, reads the present ones and writes only those that differ, so a second run
// with the same input changes nothing. The result tells whether a write was issued.
bool WordContentControl::ModifyProperties(WordModificationContext& context, IDispatch* application,
                                          const AnsiStr& prompt, const AnsiStr& caption,
                                          const WordContentControls& records) {
  if (control == nullptr) return false;
  // With a type set, the tag is generated for that type and keeps its modified mark; without one
  // it is generated from the tag alone.
  const AnsiStr targetTag = type.GetLen() != 0 ? tag.Generate(type, tag.modified) : tag.Generate();
  const bool editable = IsOpen(records);
  const long targetColor = static_cast<long>(tag.GetColor(type));
  AnsiStr currentTag, placeholder, title;
  bool lockContents = false, lockControl = false;
  // Also the value after a failed read; it is then compared with the wanted colour like any other.
  long color = -1;
  CoCall(control, kCcTag, "Tag").Get(currentTag);
  CoCall(control, kCcPlaceholderText, "PlaceholderText").Get(placeholder);
  CoCall(control, kCcTitle, "Title").Get(title);
  CoCall(control, kCcLockContents, "LockContents").Get(lockContents);
  CoCall(control, kCcLockControl, "LockContentControl").Get(lockControl);
  if (static_cast<long>(CoCall(control, kCcColor, "Color").Get(color)) < 0) color = -1;
  bool written = false;
  if (Modify(context, application, targetTag.GetLen() != 0 && !(targetTag == currentTag), "tag")) {
    CoCall(control, kCcTag, "Tag", 1).Put(targetTag);
    written = true;
  }
  // An empty prompt means leave the placeholder alone, not clear it; the caption below follows the
  // same rule.
  if (Modify(context, application, prompt.GetLen() != 0 && !(prompt == placeholder), "prompt")) {
    // The text is the third parameter; the first two, a building block and a range, are left out.
    CoCall(control, kCcSetPlaceholderText, "SetPlaceholderText", 3).Arg(3, prompt).Call();
    written = true;
  }
  if (Modify(context, application, caption.GetLen() != 0 && !(caption == title), "caption")) {
    CoCall(control, kCcTitle, "Title", 1).Put(caption);
    written = true;
  }
  // The lock is the opposite of editable, so equal values are the wrong state: an editable module
  // with locked contents has true on both sides and gets false written.
  if (Modify(context, application, lockContents == editable, "editable")) {
    CoCall(control, kCcLockContents, "LockContents", 1).Put(!editable);
    written = true;
  }
  // The frame is locked for open modules too: their text may be edited, but the control itself
  // must not be deleted by the user.
  if (Modify(context, application, !lockControl, "locked")) {
    CoCall(control, kCcLockControl, "LockContentControl", 1).Put(true);
    written = true;
  }
  if (Modify(context, application, targetColor != color, "color")) {
    CoCall(control, kCcColor, "Color", 1).Put(targetColor);
    written = true;
  }
  return written;
}

// Marks the module as modified and opens its text whatever its type. Unlike ModifyProperties it
// writes without comparing and opens no undo entry. True says only that there was a control to
// write to.
bool WordContentControl::Touch(const AnsiStr& caption) {
  if (control == nullptr) return false;
  CoCall(control, kCcTag, "Tag", 1).Put(tag.Generate(true));
  CoCall(control, kCcTitle, "Title", 1).Put(caption);
  CoCall(control, kCcLockContents, "LockContents", 1).Put(false);
  CoCall(control, kCcLockControl, "LockContentControl", 1).Put(true);
  CoCall(control, kCcColor, "Color", 1).Put(static_cast<long>(kModuleColorEditable));
  return true;
}

// Replaces the control's content with a copy of another range's formatted text and then takes over
// the new tag. The content comes first, so if the tag does not parse, the new text stays and the
// control keeps its old tag.
bool WordContentControl::AssignContent(AnsiStr& failure, IDispatch* content, bool block, const AnsiStr& host,
                                       const AnsiStr& tagText) {
  IDispatch* range = nullptr;
  if (!InnerRange(failure, range)) return false;
  // An inline control first gets a paragraph mark in its content, which makes it a block that can
  // take whole paragraphs.
  bool ok = block || CoMethod(range, kRangeInsertParagraphBefore, "InsertParagraphBefore", failure,
                              "create block from inline");
  if (ok) {
    Invocation put = CoCall(range, kRangeFormattedText, "FormattedText", 1);
    // The value is an object, so the call is offered as a put by value and by reference at once.
    put.Arg(1, content).Invoke(DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
    ok = CheckWordCall(failure, put, "assign control content");
  }
  range->Release();
  if (!ok) return false;
  // This already refills the record's tag; an invalid text stops before the control's tag is
  // written.
  if (!tag.Initialize(host, tagText).valid) return false;
  Invocation put = CoCall(control, kCcTag, "Tag", 1);
  put.Put(tag.Generate());
  return CheckWordCall(failure, put, "update tag");
}

// Shows a text between marks in place of the content, and sets the tag and the colour that goes
// with it. There is no result; a step Word refuses is reported through failure. The measuring
// comes first, because the distances to the paragraph ends tell later whether the control stands
// alone.
void WordContentControl::ShowPlaceholder(AnsiStr& failure, const AnsiStr& host, const AnsiStr& tagText,
                                         const AnsiStr& text, bool alert) {
  IDispatch* range = nullptr;
  int32_t prefix = 0, suffix = 0;
  if (!MeasureParagraphEmbedding(failure, range, prefix, suffix)) return;
  auto done = [&range] { CoRelease(range); };
  if (!tag.Initialize(host, tagText).valid) return done();
  Invocation putTag = CoCall(control, kCcTag, "Tag", 1);
  putTag.Put(tag.Generate());
  if (!CheckWordCall(failure, putTag, "update tag")) return done();
  // Broken wins over editable, so a damaged module is recognisable even if its text may be edited.
  const uint32_t color = tag.broken ? kModuleColorBroken : tag.editable ? kModuleColorEditable : kModuleColorReadOnly;
  CoCall(control, kCcColor, "Color", 1).Put(static_cast<long>(color));
  AnsiStr shown(alert ? u"\u203C " : u"\u25BA ");
  shown += text;
  shown += AnsiStr(alert ? u" \u203C" : u" \u25C4");
  Invocation putText = CoCall(range, kRangeText, "Text", 1);
  putText.Put(shown);
  if (!CheckWordCall(failure, putText, "assign text")) return done();
  // Below these limits the control has no text beside it in its paragraph, and only then may the
  // paragraph style be set. In a[x]¶ the prefix is 2, and the style would also change the a.
  if (prefix < 2 && suffix < 3) {
    AnsiStr ignored;
    IDispatch* first = CoFirstParagraph(range, ignored);
    if (first != nullptr) {
      CoCall(first, kParagraphStyle, "Style", 1).Put(kPlaceholderParagraphStyle);
      first->Release();
    }
  }
  // One character less on each side leaves the two marks out of the character style.
  if (MoveRange(failure, range, 1, -1)) CoCall(range, kRangeStyle, "Style", 1).Put(kPlaceholderTextStyle);
  done();
}

// Opens the text for writing and, if asked, the control for deletion and the text of the controls
// around it. Steps already done are not taken back when a later one fails.
bool WordContentControl::Unprotect(AnsiStr& failure, bool unlockControl, bool unprotectParents) {
  if (control == nullptr) return false;
  Invocation contents = CoCall(control, kCcLockContents, "LockContents", 1);
  if (!CheckWordCall(failure, contents.Put(false), "unprotect text")) return false;
  if (unlockControl) {
    Invocation lock = CoCall(control, kCcLockControl, "LockContentControl", 1);
    if (!CheckWordCall(failure, lock.Put(false), "unlock control")) return false;
  }
  if (unprotectParents) UnprotectParent(control, kCcParent);
  return true;
}

// Opens the text of each enclosing control from the inside out; their own locks against deletion
// stay. The dispatch id is that of the starting object, while further steps use the control's own
// member.
void WordContentControl::UnprotectParent(IDispatch* object, int32_t dispid) {
  IDispatch* enclosing = nullptr;
  CoCall(object, dispid, "ParentContentControl", 0, true).Get(&enclosing);
  // Word nests controls finitely; the bound only keeps a broken answer from looping.
  for (unsigned depth = 0; enclosing != nullptr && depth < 4096; ++depth) {
    CoCall(enclosing, kCcLockContents, "LockContents", 1).Put(false);
    OxTrace(1, AnsiStr("| OX |    modules|unprotected parent frame|"));
    // The next control must be fetched before the present one is released.
    IDispatch* next = nullptr;
    CoCall(enclosing, kCcParent, "ParentContentControl", 0, true).Get(&next);
    enclosing->Release();
    enclosing = next;
  }
  // Something is left to release here only when the loop ended at its bound.
  CoRelease(enclosing);
}

// A record without a control counts as deleted. With deleteContents false the text stays in the
// document. A failure is added to the text already in failure.
bool WordContentControl::Delete(AnsiStr& failure, bool deleteContents) {
  if (control == nullptr) return true;
  Invocation remove = CoCall(control, kCcDelete, "Delete", 1);
  remove.Arg(1, deleteContents).Call();
  if (static_cast<long>(remove) < 0) {
    AnsiStr error;
    remove.Msg(error);
    failure += InvocationFailureText("delete Content Control object", error);
    return false;
  }
  // The record lets go of its control only after Word has deleted it; after a failure it can still
  // be used, for example to unprotect and try again.
  Drop();
  return true;
}

AnsiStr ModuleTitle(const AnsiStr& name) { return CX::GetText(678, AnsiStr("Text Module - ")) + name; }

// Numbers 684 to 689 select a default from the list: 687 gives index 3, "Remove - ". Any other
// number has an empty default, so the array is never read outside its bounds.
AnsiStr PrefixedText(const AnsiStr& text, uint32_t number) {
  static const char* const kDefaults[] = {"Update - ", "Dissolve - ", "Insert - ", "Remove - ", "Replace - ", "Modify - "};
  const char* fallback = number >= 684 && number <= 689 ? kDefaults[number - 684] : "";
  return CX::GetText(static_cast<int32_t>(number), AnsiStr(fallback)) + text;
}

// "Empty" is shown only if neither of the other two states explains why there is no content.
AnsiStr ModulePrompt(const AnsiStr& title, bool hidden, bool broken) {
  AnsiStr prompt(title);
  if (hidden) prompt += CX::GetText(679, AnsiStr(", Hidden"));
  if (broken) prompt += CX::GetText(706, AnsiStr(", Broken"));
  if (!hidden && !broken) prompt += CX::GetText(683, AnsiStr(" (Empty)"));
  return prompt;
}

// Only the title is shortened, so the states at the end stay readable. A title of 80 units with ",
// Modified, Read-only", 21 units, makes 101; 37 too many are asked to be removed from the title.
// Lengths are taken from the wide strings because the limit counts UTF-16 units.
AnsiStr ModuleCaption(const WideStr& title, bool editable, bool conditional, bool modified, bool broken) {
  AnsiStr suffixText;
  if (modified) suffixText += CX::GetText(682, AnsiStr(", Modified"));
  if (conditional) suffixText += CX::GetText(680, AnsiStr(", With Condition"));
  if (!editable) suffixText += CX::GetText(681, AnsiStr(", Read-only"));
  if (broken) suffixText += CX::GetText(706, AnsiStr(", Broken"));
  const WideStr suffix(suffixText);
  const uint32_t total = title.GetLen() + suffix.GetLen();
  WideStr caption = total <= kCaptionUnits ? title : KroBase::RemoveCodeUnits(total - kCaptionUnits, title);
  caption += suffix;
  return AnsiStr(caption.GetStr(), caption.GetLen());
}

AnsiStr ModuleCaption(const WideStr& title, const EmbeddedModuleTag& tag) {
  return ModuleCaption(title, tag.editable, tag.conditional, tag.modified, tag.broken);
}

// Note the order of the outputs: sub-address first. Both are emptied at the start, and a link
// without an address answers false with both still empty, even if it has a sub-address.
bool HyperlinkAddress(IDispatch* hyperlink, AnsiStr& subAddress, AnsiStr& address) {
  address.Clear();
  subAddress.Clear();
  CoCall(hyperlink, kLinkAddress, "Address").Get(address);
  if (address.GetLen() == 0) return false;
  CoCall(hyperlink, kLinkSubAddress, "SubAddress").Get(subAddress);
  return true;
}

// The range a hyperlink belongs to, which the caller releases. A link on a shape has no text of
// its own, so the range of the shape's anchor is given instead.
bool HyperlinkRange(IDispatch* hyperlink, AnsiStr& failure, IDispatch*& range) {
  range = nullptr;
  long type = 0;
  CoCall(hyperlink, kLinkType, "Type").Get(type);
  // Type 1 is a hyperlink on a shape. If the type cannot be read, it stays 0 and the link is
  // treated as one on text.
  if (type == 1) {
    IDispatch* shape = nullptr;
    Invocation getShape = CoCall(hyperlink, kLinkShape, "Shape");
    getShape.Get(&shape).Msg(failure);
    if (shape == nullptr) return false;
    Invocation getAnchor = CoCall(shape, kCoShapeAnchor, "Anchor");
    getAnchor.Get(&range).Msg(failure);
    shape->Release();
  } else {
    Invocation getRange = CoCall(hyperlink, kLinkRange, "Range");
    getRange.Get(&range).Msg(failure);
  }
  return range != nullptr;
}

// On success the caller's reference is released and the pointer becomes null, so a second call has
// nothing to do. On failure the pointer stays and the caller still owns it.
bool DeleteHyperlink(IDispatch*& hyperlink, AnsiStr& failure) {
  if (hyperlink == nullptr) return true;
  Invocation remove = CoCall(hyperlink, kLinkDelete, "Delete");
  remove.Call().Msg(failure);
  if (static_cast<long>(remove) < 0) return false;
  CoRelease(hyperlink);
  return true;
}

}  // namespace OxAddIn
