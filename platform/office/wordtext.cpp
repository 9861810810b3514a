// The Word stand-in's text model and the objects that answer over it: see wordtext.h.
//
// Positions are indices into a story's units. Ranges are spans the document keeps track of: an
// insertion at p moves every span that starts at or after p and stretches a span that holds p
// inside; a span that ends at p stays where it is, so text typed at a range's end lies after it, as
// in Word. A removal pulls every position after it back by one. What Word never deletes stays: the
// story's last paragraph mark, end-of-cell and end-of-row marks, a control's boundary mark whose
// partner is not deleted with it, and the paragraph mark that would join a paragraph to a table.
#include "office/wordtext.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "office/kit.h"
#include "plat/hostpath.h"

namespace QivPlat::Office {

namespace {

using Kit::Call;
using Kit::kGet;
using Kit::kGetPut;
using Kit::kMethod;
using Kit::kMethodGet;
using Kit::kPut;
using Kit::Member;
using Kit::Utf16;
using Kit::Utf8;

// Marks are stored among the characters as units of their own, so one index addresses text and
// structure alike. This one equals the carriage return that text handed in by callers contains.
constexpr char16_t kParagraphMark = u'\r';
// This is the bell character, which UnitsOf drops from text it is given. Assigned or typed text
// therefore cannot create a cell boundary.
constexpr char16_t kCellMark = 0x0007;
// The values from 0xE000 to 0xE003 lie in Unicode's Private Use Area, where no standard character
// is defined. Text() leaves out the control and field marks, so callers do not see them.
constexpr char16_t kRowMark = 0xE002;
constexpr char16_t kControlOpen = 0xE000;
constexpr char16_t kControlClose = 0xE001;
constexpr char16_t kFieldMark = 0xE003;
constexpr char16_t kLineBreak = 0x000B;

// Word's story types.
constexpr long kMainStory = 1;
// Each shape other than a group gets a story of this type for its text. It is appended to the
// document's list of stories when the shape is made.
constexpr long kFrameStory = 5;
constexpr long kPrimaryHeaderStory = 7;

// The members of Word's published type library that the stand-in answers, where the suite names them
// by these numbers.
constexpr DISPID kApplicationUndoRecord = 0x1C2;
// The same undo record under the number the add-in's module code calls it by.
constexpr DISPID kApplicationUndoRecordToo = 486;
// Start and end of an undo record may be nested. Begin and End in TextDocument count the levels,
// and only the outermost pair produces an entry.
constexpr DISPID kUndoRecordStart = 0x1;
constexpr DISPID kUndoRecordEnd = 0x2;
constexpr DISPID kDocumentUndo = 0x6A;
constexpr DISPID kSelectionTypeText = 507;

// A package or text file is a test's: the bound only keeps a broken one from taking the memory.
constexpr std::streamsize kMaxInsertBytes = 16 << 20;

// Raised when an object outlives what it stands for, for example after a deletion, or after an
// undo that removed the story it pointed into.
const char16_t kDeleted[] = u"The object has been deleted.";
const char16_t kBadIndex[] = u"The requested member of the collection does not exist.";
const char16_t kNoFile[] = u"This file could not be found.";
const char16_t kNotHeader[] = u"This command is not available because the selection is not in a header or footer.";
const char16_t kBadRange[] = u"The range is not in this document.";

}  // namespace

// One position in a story: a character or a mark. ref has a meaning only for the marks named
// beside it. 0 is a valid index as well as the default, so c has to be checked before ref is used.
struct Unit {
  char16_t c = 0;
  long ref = 0;    // the control of a boundary mark, the field of a field mark, the table of a row mark
  long cell = -1;  // the cell the unit stands in
};

// Looked up through Unit::cell, which is an index into Content::cells. Rows and columns count from
// 1. Deleting a table removes its units but leaves these entries, so the indices held by other
// units stay right.
struct CellInfo {
  long table;
  long row;
  long column;
};

// A parsed story ends with a paragraph mark outside any table, and Delete refuses to remove that
// last mark. Code that uses Size - 1 as the last position relies on it, so a story must not become
// empty.
struct Story {
  long type = kMainStory;
  std::vector<Unit> units;
};

// A control's id is its index in Content::controls. Deleted controls stay in the list with alive
// set to false, since removing one would renumber all those after it.
struct Control {
  long type = 0;
  std::u16string tag, title, placeholder;
  long color = -1;
  bool lockControl = false;
  bool lockContents = false;
  bool alive = true;
};

// Kept by index like the controls: RemoveAt clears alive when the field's mark goes. updates
// counts the Update calls, and TextFields reports it.
struct Field {
  long type = 0;
  std::u16string code;
  bool alive = true;
  unsigned updates = 0;
};

// A custom document property: Office keeps its type (2 Boolean, 4 String) beside the value.
struct CustomProperty {
  std::u16string name;
  long type = 4;
  bool flag = false;
  std::u16string text;
  bool linkToContent = false;
};

// A half-open stretch [start, end) of one story, where start equal to end is an insertion point.
// Marks count as positions. Undo sets story to -1 when the story itself is gone, so code holding a
// span for long has to test that first.
struct Span {
  long story = 0;
  long start = 0;
  long end = 0;
};

// Type 6 is a group: it has no frame story, and other shapes name it in group. group and frame are
// indices, with -1 for none.
struct ShapeInfo {
  long type = 1;
  long story = 0;
  // A collapsed span that is also listed in TextDocument::spans, so it moves with the text around
  // it. Copying the struct shares the anchor and does not copy its position.
  std::shared_ptr<Span> anchor;
  long frame = -1;  // the text-frame story
  long group = -1;  // the group the shape belongs to
  float left = 0, top = 0, width = 0, height = 0;
  std::u16string alternative;
};

// Stands on a shape or on text, and that decides which of shape and range is filled. Deleting a
// link only clears alive, so HyperlinkObject can keep its index.
struct Hyperlink {
  // A description written when the link is added, for the test output. It keeps the original
  // positions even when range has moved since.
  std::string anchor;
  std::u16string address, subAddress;
  long shape = -1;              // the shape a hyperlink on a shape stands on
  std::shared_ptr<Span> range;  // the text a hyperlink on text stands on
  bool alive = true;
};

// Everything an undo record restores.
struct Content {
  // Copied whole into each undo record, which is why stories, controls, fields and shapes refer to
  // each other by index and not by pointer. The shared spans inside shapes and links are the
  // exception, and Snapshot stores their positions separately.
  std::vector<Story> stories;
  std::vector<CellInfo> cells;
  std::vector<Control> controls;
  std::vector<Field> fields;
  std::vector<ShapeInfo> shapes;
  std::vector<Hyperlink> links;
  // The next table number to hand out. It only grows while pictures are parsed, so two tables of
  // one document do not share a number.
  long tables = 0;
};

// The document as it was when a record began. The weak pointers do not keep released ranges alive,
// and the Span beside each one is a copy of its position at that time.
struct Snapshot {
  std::u16string name;
  Content content;
  std::vector<std::pair<std::weak_ptr<Span>, Span>> spans;
  // One position for each entry of content.shapes, in the same order. Undo reads both lists with
  // the same index.
  std::vector<Span> anchors;
};

// The state behind all the objects of one document. Text edits go through Insert and RemoveAt,
// which also move the tracked spans and clear saved. Writing to a story's units directly skips
// both and leaves ranges pointing at the wrong text.
class TextDocument {
 public:
  std::shared_ptr<Kit::Session> session = std::make_shared<Kit::Session>();
  Content content;
  // Weak, so the object that holds a range decides how long it is tracked. Expired entries are
  // swept out when Track adds the next one.
  std::vector<std::weak_ptr<Span>> spans;
  std::shared_ptr<Span> selection;
  bool saved = true;
  // Kept apart from the text: undo records do not cover document properties.
  std::vector<CustomProperty> properties;
  // Depth of nested Begin calls. recording is set while this is above 0 and is moved into undo
  // when it returns to 0.
  int recordLevel = 0;
  std::unique_ptr<Snapshot> recording;
  std::vector<Snapshot> undo;

  // Registers a new span and returns it to its owner. It follows edits for as long as somebody
  // keeps the pointer. The positions are not checked here, so the caller has to pass ones that
  // exist in the story.
  std::shared_ptr<Span> Track(long story, long start, long end) {
    auto span = std::make_shared<Span>(Span{story, start, end});
    spans.erase(std::remove_if(spans.begin(), spans.end(), [](const auto& w) { return w.expired(); }), spans.end());
    spans.push_back(span);
    return span;
  }

  // Collects strong pointers, so a span cannot expire while an edit walks through the list.
  std::vector<std::shared_ptr<Span>> Live() const {
    std::vector<std::shared_ptr<Span>> out;
    for (const auto& w : spans)
      if (auto s = w.lock()) out.push_back(s);
    return out;
  }

  // The index is not checked. The reference is good only until content.stories grows or is
  // replaced, so it must not be held across AddShapeTo or Undo.
  Story& S(long story) { return content.stories[static_cast<size_t>(story)]; }
  const Story& S(long story) const { return content.stories[static_cast<size_t>(story)]; }
  // Counts marks as well as characters, so it is usually larger than the length of the text a
  // caller reads.
  long Size(long story) const { return static_cast<long>(S(story).units.size()); }

  // The cell of a unit inserted at p: the cell of the unit that stands there, unless that is a row mark.
  long CellAt(long story, long p) const {
    const auto& u = S(story).units;
    if (p < 0 || p >= static_cast<long>(u.size())) return -1;
    // Text put in front of a row mark stands between the last cell and the end of the row and
    // belongs to no cell. At or past the end of the story the answer is also -1.
    return u[static_cast<size_t>(p)].c == kRowMark ? -1 : u[static_cast<size_t>(p)].cell;
  }

  // Inserts at p; self (when given) is left to the caller.
  void Insert(long story, long p, std::vector<Unit> units, const Span* self) {
    const long n = static_cast<long>(units.size());
    if (n == 0) return;
    // Read before the insertion, while index p still holds the unit that the new ones are put in
    // front of.
    const long cell = CellAt(story, p);
    for (Unit& unit : units) unit.cell = cell;
    auto& u = S(story).units;
    u.insert(u.begin() + p, units.begin(), units.end());
    for (const auto& span : Live()) {
      if (span.get() == self || span->story != story) continue;
      // Has to be worked out before start moves. Inserting 2 units at 5 turns the insertion point
      // [5,5) into [7,7). Without this flag its end would stay at 5, behind its start.
      const bool collapsed = span->start == span->end;
      // With 2 units inserted at 5, [5,8) becomes [7,10), [3,8) grows to [3,10), and [3,5) stays
      // as it is.
      if (span->start >= p) span->start += n;
      if (span->end > p || (collapsed && span->end == p)) span->end += n;
    }
    saved = false;
  }

  void RemoveAt(long story, long x) {
    auto& u = S(story).units;
    // Copied before the erase, because the field check at the end still needs its mark and its
    // ref.
    const Unit gone = u[static_cast<size_t>(x)];
    u.erase(u.begin() + x);
    for (const auto& span : Live()) {
      if (span->story != story) continue;
      // Removing index 4 turns [5,8) into [4,7) and [2,6) into [2,5). A boundary exactly at 4
      // stays, and then stands in front of the unit that moved up.
      if (span->start > x) --span->start;
      if (span->end > x) --span->end;
    }
    // Only fields are marked dead here. A caller that removes a control's marks through this
    // method has to clear the control's alive flag itself.
    if (gone.c == kFieldMark) content.fields[static_cast<size_t>(gone.ref)].alive = false;
    saved = false;
  }

  // Searches the whole story from the front, since marks move with every edit and their positions
  // are not stored. The answer is -1 when the mark is not in this story.
  long FindMark(long story, char16_t mark, long ref) const {
    const auto& u = S(story).units;
    for (size_t i = 0; i < u.size(); ++i)
      if (u[i].c == mark && u[i].ref == ref) return static_cast<long>(i);
    return -1;
  }

  // Deletes what may go of [a, b); the count deleted.
  long Delete(long story, long a, long b) {
    const auto& u = S(story).units;
    // The decisions are made against the unchanged story and carried out afterwards. Removing
    // units during the first loop would shift the positions that the partner and neighbour tests
    // compare.
    std::vector<long> doomed;
    for (long x = a; x < b; ++x) {
      const Unit& unit = u[static_cast<size_t>(x)];
      // In a story "ab¶", deleting [0,3) removes a and b and keeps the mark, so the count returned
      // is 2.
      if (x == static_cast<long>(u.size()) - 1 || unit.c == kCellMark || unit.c == kRowMark) continue;
      if (unit.c == kControlOpen || unit.c == kControlClose) {
        const long partner = FindMark(story, unit.c == kControlOpen ? kControlClose : kControlOpen, unit.ref);
        // A boundary mark goes only when its partner lies in the same stretch. Deleting across
        // just one edge of a control takes the text and leaves both marks paired.
        if (partner < a || partner >= b) continue;
      }
      // Looks one unit ahead: when the next one stands in a different cell, this paragraph mark is
      // the last thing before a table or cell, and removing it would run the paragraph into it.
      if (unit.c == kParagraphMark && x + 1 < static_cast<long>(u.size()) &&
          u[static_cast<size_t>(x + 1)].cell != unit.cell && u[static_cast<size_t>(x + 1)].cell >= 0)
        continue;
      doomed.push_back(x);
    }
    // From the back to the front, so that each removal leaves the smaller positions still waiting
    // in the list correct.
    for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) {
      const Unit unit = S(story).units[static_cast<size_t>(*it)];
      // Both marks of a pair are doomed together, so clearing the flag at the opening one is
      // enough.
      if (unit.c == kControlOpen) content.controls[static_cast<size_t>(unit.ref)].alive = false;
      RemoveAt(story, *it);
    }
    // Counts marks too, and leaves out what was protected, so it can be smaller than b - a.
    return static_cast<long>(doomed.size());
  }

  // Replaces the span's units by units; the span covers them afterwards.
  void Replace(Span& span, std::vector<Unit> units) {
    // Protected marks may remain after this. The new units then go in front of them, and the span
    // ends before them.
    Delete(span.story, span.start, span.end);
    const long n = static_cast<long>(units.size());
    span.end = span.start;
    // The span is passed as self because Insert would otherwise push its start behind the new
    // text. Its end is then set by hand.
    Insert(span.story, span.start, std::move(units), &span);
    span.end = span.start + n;
  }

  // The paragraphs of a story as [start, end) with the mark included.
  std::vector<std::pair<long, long>> Paragraphs(long story) const {
    // Cell and row marks end a paragraph just as paragraph marks do, so the last paragraph of a
    // cell and the end of a row each get an entry. "ab¶c¶" gives [0,3) and [3,5).
    std::vector<std::pair<long, long>> out;
    const auto& u = S(story).units;
    long start = 0;
    for (size_t i = 0; i < u.size(); ++i) {
      const char16_t c = u[i].c;
      if (c == kParagraphMark || c == kCellMark || c == kRowMark) {
        out.emplace_back(start, static_cast<long>(i) + 1);
        start = static_cast<long>(i) + 1;
      }
    }
    return out;
  }

  std::vector<std::pair<long, long>> ParagraphsOf(const Span& span) const {
    std::vector<std::pair<long, long>> out;
    if (span.story < 0) return out;
    for (const auto& p : Paragraphs(span.story)) {
      // An insertion point belongs to the one paragraph that holds it, while a stretch takes each
      // paragraph it overlaps. With paragraphs [0,3) and [3,5), the span [1,3) gives the first
      // only, and the collapsed [3,3) gives the second.
      const bool hit = span.start == span.end ? (p.first <= span.start && span.start < p.second)
                                              : (p.first < span.end && p.second > span.start);
      if (hit) out.push_back(p);
    }
    return out;
  }

  // Controls of the story overlapping a non-empty span, in the order of their starts.
  std::vector<long> ControlsOf(const Span& span) const {
    std::vector<long> out;
    if (span.story < 0) return out;
    // An insertion point has no controls of its own, even inside one. ParentOf is the method that
    // finds the control around it.
    if (span.start >= span.end) return out;
    const auto& u = S(span.story).units;
    for (size_t i = 0; i < u.size(); ++i) {
      if (u[i].c != kControlOpen) continue;
      const long open = static_cast<long>(i);
      const long close = FindMark(span.story, kControlClose, u[i].ref);
      // Touching a boundary is enough. For marks at 2 and 5, a span that starts at 5 on the
      // closing mark still counts, and so does one that ends at 3, just after the opening mark.
      if (open < span.end && close >= span.start) out.push_back(u[i].ref);
    }
    return out;
  }

  // The innermost control whose content holds the span; -1 for none.
  long ParentOf(const Span& span) const {
    if (span.story < 0) return -1;
    const auto& u = S(span.story).units;
    long best = -1;
    long bestOpen = -1;
    for (size_t i = 0; i < u.size(); ++i) {
      if (u[i].c != kControlOpen) continue;
      const long open = static_cast<long>(i);
      const long close = FindMark(span.story, kControlClose, u[i].ref);
      // Of the controls that enclose the span, the one that opens last is the innermost. With
      // marks at 0 and 9 and at 3 and 6, the span [4,6) lies in both, and the second wins because
      // 3 is greater than 0.
      if (open < span.start && close >= span.end && open > bestOpen) {
        best = u[i].ref;
        bestOpen = open;
      }
    }
    return best;
  }

  // Finds the control's content, without its two marks: for marks at 3 and 6 the result is [4,6).
  // It returns false for an unknown or deleted id and leaves out untouched. Callers that need the
  // marks widen the span by one on each side.
  bool ControlSpan(long id, Span& out) const {
    if (id < 0 || id >= static_cast<long>(content.controls.size()) || !content.controls[static_cast<size_t>(id)].alive)
      return false;
    // A control does not record which story it is in, so the stories are searched in turn for its
    // opening mark.
    for (size_t s = 0; s < content.stories.size(); ++s) {
      const long open = FindMark(static_cast<long>(s), kControlOpen, id);
      if (open < 0) continue;
      out = Span{static_cast<long>(s), open + 1, FindMark(static_cast<long>(s), kControlClose, id)};
      return true;
    }
    return false;
  }

  // The tables a span touches, in story order.
  std::vector<long> TablesOf(const Span& span) const {
    std::vector<long> out;
    if (span.story < 0) return out;
    const auto& u = S(span.story).units;
    // Treats an insertion point as one unit wide, so a collapsed range inside a table still finds
    // that table.
    const long last = std::max(span.end, span.start + 1);
    for (long x = span.start; x < last && x < static_cast<long>(u.size()); ++x) {
      const Unit& unit = u[static_cast<size_t>(x)];
      // A row mark stands in no cell and names its table in ref. Other units reach their table
      // through their cell, and text outside tables gives -1.
      const long table = unit.c == kRowMark ? unit.ref : unit.cell >= 0 ? content.cells[static_cast<size_t>(unit.cell)].table : -1;
      if (table >= 0 && std::find(out.begin(), out.end(), table) == out.end()) out.push_back(table);
    }
    return out;
  }

  // Covers everything from the first to the last unit that belongs to the table, including the
  // final row mark. The answer is false once none is left, which is how TableObject notices that
  // its table was deleted.
  bool TableSpan(long story, long table, Span& out) const {
    const auto& u = S(story).units;
    long first = -1, last = -1;
    for (size_t i = 0; i < u.size(); ++i) {
      const long t = u[i].c == kRowMark ? u[i].ref : u[i].cell >= 0 ? content.cells[static_cast<size_t>(u[i].cell)].table : -1;
      if (t != table) continue;
      if (first < 0) first = static_cast<long>(i);
      last = static_cast<long>(i);
    }
    if (first < 0) return false;
    out = Span{story, first, last + 1};
    return true;
  }

  // The same first-to-last search for one cell, given by row and column counted from 1. The span
  // includes the cell mark. An emptied cell is still found, because Delete does not remove that
  // mark.
  bool CellSpan(long story, long table, long row, long column, Span& out) const {
    const auto& u = S(story).units;
    long first = -1, last = -1;
    for (size_t i = 0; i < u.size(); ++i) {
      if (u[i].cell < 0) continue;
      const CellInfo& c = content.cells[static_cast<size_t>(u[i].cell)];
      if (c.table != table || c.row != row || c.column != column) continue;
      if (first < 0) first = static_cast<long>(i);
      last = static_cast<long>(i);
    }
    if (first < 0) return false;
    out = Span{story, first, last + 1};
    return true;
  }

  // What a caller of the object model sees. Control and field marks are left out and a cell or row
  // mark becomes two characters, so the length can differ from end - start. The units of "[ab]"
  // span 4 positions and give "ab".
  std::u16string Text(const Span& span) const {
    std::u16string out;
    const auto& u = S(span.story).units;
    for (long x = span.start; x < span.end; ++x) {
      const char16_t c = u[static_cast<size_t>(x)].c;
      if (c == kParagraphMark)
        out += u'\r';
      else if (c == kCellMark || c == kRowMark)
        out += u"\r\a";
      else if (c != kControlOpen && c != kControlClose && c != kFieldMark)
        out += c;
    }
    return out;
  }

  void Begin(const std::u16string& name = std::u16string()) {
    // Inside an open record nothing is stored, so nested pairs become part of the outer entry and
    // their names are dropped.
    if (recordLevel++ > 0) return;
    recording = std::make_unique<Snapshot>();
    recording->name = name;
    recording->content = content;
    for (const auto& w : spans)
      if (auto s = w.lock()) recording->spans.emplace_back(w, *s);
    // The copied shapes share their anchors with the live document and would move along with later
    // edits. Their present places are therefore saved by value.
    for (const ShapeInfo& shape : content.shapes) recording->anchors.push_back(*shape.anchor);
  }
  void End() {
    // An End without a Begin is ignored, and inner ones only lower the count. The outermost one
    // stores the record, whether or not anything was changed in between.
    if (recordLevel == 0 || --recordLevel > 0) return;
    undo.push_back(std::move(*recording));
    recording.reset();
  }
  // Goes back to the state at the start of the newest record, and returns false when there is
  // none. The whole content is replaced, so edits made after that record ended are undone with it.
  bool Undo() {
    if (undo.empty()) return false;
    Snapshot back = std::move(undo.back());
    undo.pop_back();
    // The shapes' anchors are shared spans: the restored shapes keep the objects and take the places.
    std::vector<std::shared_ptr<Span>> anchors;
    for (size_t i = 0; i < back.content.shapes.size(); ++i) {
      // Shapes that still exist keep their present anchor object, since tracked spans are found by
      // address. Only a shape that the current content no longer has uses the anchor stored in the
      // record.
      auto anchor = i < content.shapes.size() ? content.shapes[i].anchor : back.content.shapes[i].anchor;
      *anchor = back.anchors[i];
      back.content.shapes[i].anchor = anchor;
    }
    content = std::move(back.content);
    for (const auto& span : Live()) {
      // A range in a story that the undo took away (a later shape's frame) is gone with it.
      if (span->story < 0 || span->story >= static_cast<long>(content.stories.size())) {
        span->story = -1;
        continue;
      }
      // Ranges made after the record began have no stored place, so they are drawn back into the
      // restored story. Those that did exist get their exact place in the loop below, which
      // therefore has to come second.
      span->start = std::min(span->start, Size(span->story) - 1);
      span->end = std::min(std::max(span->end, span->start), Size(span->story));
    }
    for (auto& [w, place] : back.spans)
      if (auto s = w.lock()) *s = place;
    saved = false;
    return true;
  }
};

namespace {

std::vector<Unit> UnitsOf(const std::u16string& text) {
  std::vector<Unit> out;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    // CR LF, a lone CR and a lone LF each give one paragraph mark: "a\r\nb" becomes a, mark, b.
    if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    if (c == u'\n') c = u'\r';
    // Dropping the bell means that text read from a cell, which ends in "\r\a", comes back as one
    // plain paragraph mark and not as a cell boundary.
    if (c == u'\a') continue;
    out.push_back(Unit{c == u'\r' ? kParagraphMark : c, 0, -1});
  }
  return out;
}

// ---- the objects ----

class TextObject : public Kit::Object {
 public:
  // The base class is initialised first and reads doc->session while doc is still set. The pointer
  // is moved into doc_ only after that.
  TextObject(std::shared_ptr<TextDocument> doc, const char* kind, std::vector<Member> members)
      : Kit::Object(doc->session, kind, {}, std::move(members)), doc_(std::move(doc)) {}
  TextObject(std::shared_ptr<TextDocument> doc, const char* kind, std::vector<IID> iids, std::vector<Member> members)
      : Kit::Object(doc->session, kind, std::move(iids), std::move(members)), doc_(std::move(doc)) {}

 protected:
  const char16_t* Source() const override { return u"Microsoft Word"; }
  TextDocument& D() { return *doc_; }
  std::shared_ptr<TextDocument> doc_;
};

// Declared ahead of the classes because these refer to each other in circles: a range returns
// controls, and a control returns ranges. The definitions follow once all the classes are
// complete.
IDispatch* NewRange(const std::shared_ptr<TextDocument>& doc, long story, long start, long end);
IDispatch* NewControl(const std::shared_ptr<TextDocument>& doc, long id);
IDispatch* NewShape(const std::shared_ptr<TextDocument>& doc, long id);
IDispatch* NewShapes(const std::shared_ptr<TextDocument>& doc, std::vector<long> ids, const char* kind, long story);
IDispatch* NewDocument(const std::shared_ptr<TextDocument>& doc);
IDispatch* NewSelection(const std::shared_ptr<TextDocument>& doc);
IDispatch* NewHyperlinks(const std::shared_ptr<TextDocument>& doc, std::shared_ptr<Span> span);
IDispatch* NewFields(const std::shared_ptr<TextDocument>& doc, std::shared_ptr<Span> span);
IDispatch* NewProperties(const std::shared_ptr<TextDocument>& doc);
IDispatch* NewApplication(const std::shared_ptr<TextDocument>& doc);

class RangeObject;
RangeObject* AsRange(const VARIANT* v);
// InsertFile of a range or the selection: a file's text or a .docx's paragraphs, or an attachment field.
HRESULT InsertFileAt(TextDocument& d, Span& span, Call& call);

class ParagraphObject final : public TextObject {
 public:
  ParagraphObject(std::shared_ptr<TextDocument> doc, Span span)
      : TextObject(std::move(doc), "Paragraph", {{0, kGet, 0}, {100, kPut, 0}}), span_(span) {}

 protected:
  HRESULT Serve(Call& call) override {
    // A style: formatting is not modelled, the value only has to be a number.
    if (call.Id() == 100) {
      // Read only to check that the value is a number, and then dropped.
      LONG style = 0;
      return call.PutLong(style);
    }
    return call.Return(NewRange(doc_, span_.story, span_.start, span_.end));
  }

 private:
  // A plain copy and not a tracked span, so it does not follow edits made after the object was
  // fetched. The range handed out by Serve is tracked from that moment on.
  Span span_;
};

// Found by TableObject through its row and column and then fixed to that place. As with
// ParagraphObject, only the range it returns follows later edits.
class CellObject final : public TextObject {
 public:
  CellObject(std::shared_ptr<TextDocument> doc, Span span) : TextObject(std::move(doc), "Cell", {{0, kGet, 0}}), span_(span) {}

 protected:
  HRESULT Serve(Call& call) override { return call.Return(NewRange(doc_, span_.story, span_.start, span_.end)); }

 private:
  Span span_;
};

// Keeps the table's number and looks up its place at each call, so it goes on working while text
// is edited around or inside the table.
class TableObject final : public TextObject {
 public:
  TableObject(std::shared_ptr<TextDocument> doc, long story, long table)
      : TextObject(std::move(doc), "Table", {{0, kGet, 0}, {9, kMethod, 0}, {17, kMethod, 2}}),
        story_(story),
        table_(table) {}

 protected:
  HRESULT Serve(Call& call) override {
    Span span;
    // An undo can take away the story of a shape made later. This has to be tested before
    // TableSpan uses the index.
    if (story_ >= static_cast<long>(D().content.stories.size())) return call.Raise(E_FAIL, kDeleted);
    if (call.Id() == 0) {
      if (!D().TableSpan(story_, table_, span)) return call.Raise(E_FAIL, kDeleted);
      return call.Return(NewRange(doc_, story_, span.start, span.end));
    }
    if (call.Id() == 9) {
      // Delete: the whole table with its cell and row marks, and the controls inside it.
      if (!D().TableSpan(story_, table_, span)) return call.Raise(E_FAIL, kDeleted);
      // TextDocument::Delete would keep the cell and row marks, so the units are removed one by
      // one here. Going backwards keeps the remaining positions right.
      for (long x = span.end - 1; x >= span.start; --x) {
        const Unit unit = D().S(story_).units[static_cast<size_t>(x)];
        // RemoveAt does not touch controls, so those inside the table are marked deleted here.
        if (unit.c == kControlOpen) D().content.controls[static_cast<size_t>(unit.ref)].alive = false;
        D().RemoveAt(story_, x);
      }
      return S_OK;
    }
    LONG row = 0, column = 0;
    if (HRESULT hr = call.Long(1, row); FAILED(hr)) return hr;
    if (HRESULT hr = call.Long(2, column); FAILED(hr)) return hr;
    if (!D().CellSpan(story_, table_, row, column, span)) return call.Raise(E_FAIL, kBadIndex);
    return call.Return(static_cast<IDispatch*>(new CellObject(doc_, span)));
  }

 private:
  long story_;
  long table_;
};

// A collection over a list made at each call.
IDispatch* NewList(const std::shared_ptr<TextDocument>& doc, const char* kind, DISPID count,
                   std::function<std::vector<IDispatch*>()> list, std::vector<Member> more = {},
                   std::function<HRESULT(Call&)> serveMore = nullptr) {
  return new Kit::Collection(doc->session, kind, {}, count, 0, std::move(list), nullptr, std::move(more),
                             std::move(serveMore));
}

// A text range over one tracked span. Members that read or edit go through TextDocument, which
// keeps the other ranges in step, while the range's own ends are set here.
class RangeObject final : public TextObject {
 public:
  RangeObject(std::shared_ptr<TextDocument> doc, std::shared_ptr<Span> span)
      : TextObject(std::move(doc), "Range",
                   {{0, kGetPut, 0},       {2, static_cast<WORD>(kPut | DISPATCH_PROPERTYPUTREF), 0}, {151, kPut, 0},
                    {3, kGetPut, 0},     {4, kGetPut, 0},       {7, kGet, 0},
                    {50, kGet, 0},         {59, kGet, 0},       {64, kGet, 0},         {101, kMethod, 1},
                    {105, kMethod, 2},     {106, kMethod, 2},   {110, kMethod, 2},     {111, kMethod, 2},
                    {123, kMethod, 5},     {127, kMethod, 2},   {156, kGet, 0},        {161, kMethod, 0},
                    {212, kMethod, 0},     {311, kGet, 0},      {313, kGet, 1},        {320, kGet, 0},
                    {324, kGet, 0},        {409, kGet, 0},      {424, kGet, 0},        {501, kGet, 0},
                    {1000, kGet, 0},       {0xFFFF, kMethod, 0}}),
        span_(std::move(span)) {}

  // Gives access to the shared span itself and not to a copy. Code that writes to it, as the
  // control and field collections do, moves this range.
  const std::shared_ptr<Span>& Held() const { return span_; }

 protected:
  HRESULT Serve(Call& call) override;

 private:
  HRESULT InsertFile(Call& call);
  // The Fields, Hyperlinks and ContentControls collections capture this pointer, so they see the
  // range's later positions and keep it tracked even after the range object is released.
  std::shared_ptr<Span> span_;
};

// Answers nullptr for an argument that is absent, is no object, or is an object of another class,
// so callers can fall back on their own span or refuse.
RangeObject* AsRange(const VARIANT* v) {
  if (v == nullptr || v->vt != VT_DISPATCH) return nullptr;
  return dynamic_cast<RangeObject*>(Kit::Object::From(v->pdispVal));
}

// Information: positions on the page, cells' rows and columns, and whether in a header or footer.
HRESULT Information(TextDocument& d, const Span& span, Call& call, unsigned n) {
  LONG code = 0;
  if (HRESULT hr = call.Long(n, code); FAILED(hr)) return hr;
  const auto& u = d.S(span.story).units;
  // The cell at a position, or nullptr when the position is outside the story or outside any
  // table.
  auto cellOf = [&](long x) -> const CellInfo* {
    if (x < 0 || x >= static_cast<long>(u.size()) || u[static_cast<size_t>(x)].cell < 0) return nullptr;
    return &d.content.cells[static_cast<size_t>(u[static_cast<size_t>(x)].cell)];
  };
  // The last unit inside the range, because end itself is one past it and may already stand in the
  // next cell.
  const long endUnit = span.end > span.start ? span.end - 1 : span.start;
  const long type = d.S(span.story).type;
  switch (code) {
    case 5:
    // The page is imaginary: 6 points for each position across and 14 for each paragraph down. For
    // the third position of the second paragraph of the main text, code 5 gives 72 + 6 * 2 = 84
    // and code 6 gives 72 + 14 = 86.
    case 6: {
      long index = 0, first = 0;
      for (const auto& p : d.Paragraphs(span.story)) {
        if (p.first <= span.start && span.start < p.second) {
          first = p.first;
          break;
        }
        ++index;
      }
      // Stories of types 6 to 11 start higher on the page than the others, so code 6 can tell
      // header text from body text by its position.
      const long base = type >= 6 && type <= 11 ? 36 : 72;
      return call.Return(code == 5 ? static_cast<LONG>(72 + 6 * (span.start - first)) : static_cast<LONG>(base + 14 * index));
    }
    case 13:
    case 16: {
      const CellInfo* c = cellOf(span.start);
      return call.Return(static_cast<LONG>(c == nullptr ? -1 : code == 13 ? c->row : c->column));
    }
    // 14 and 17 answer for the end of the range, 13 and 16 for its start. All four give -1 outside
    // a table.
    case 14:
    case 17: {
      const CellInfo* c = cellOf(endUnit);
      return call.Return(static_cast<LONG>(c == nullptr ? -1 : code == 14 ? c->row : c->column));
    }
    case 12:
      return call.ReturnBool(cellOf(span.start) != nullptr);
    case 28:
      return call.ReturnBool(type >= 6 && type <= 11);
    default:
      return call.Raise(E_INVALIDARG, u"The stand-in does not answer this information.");
  }
}

HRESULT RangeObject::Serve(Call& call) {
  TextDocument& d = D();
  Span& s = *span_;
  // After an undo the span may have no story left. Everything below indexes into the story, so
  // this test has to stay first.
  if (s.story < 0 || s.story >= static_cast<long>(d.content.stories.size())) return call.Raise(E_FAIL, kDeleted);
  LONG n = 0;
  switch (call.Id()) {
    case 0:
      if (call.IsPut()) {
        std::u16string text;
        if (HRESULT hr = call.PutText(text); FAILED(hr)) return hr;
        d.Replace(s, UnitsOf(text));
        return S_OK;
      }
      return call.Return(d.Text(s));
    case 2: {
      // FormattedText: a copy of another range's text and paragraphs (controls and fields stay
      // behind: the model copies no structure).
      const RangeObject* from = AsRange(call.PutValue());
      if (from == nullptr || from->Held()->story < 0) return call.Raise(E_INVALIDARG, kBadRange);
      // A copy of the place, and the units are gathered completely before Replace runs. Source and
      // target may therefore overlap, or even be the same range.
      const Span source = *from->Held();
      std::vector<Unit> units;
      for (long x = source.start; x < source.end; ++x) {
        const char16_t c = d.S(source.story).units[static_cast<size_t>(x)].c;
        if (c == kParagraphMark || (c != kControlOpen && c != kControlClose && c != kFieldMark && c != kCellMark &&
                                    c != kRowMark))
          units.push_back(Unit{c});
      }
      d.Replace(s, std::move(units));
      return S_OK;
    }
    case 151: {
      LONG style = 0;
      return call.PutLong(style);
    }
    case 3:
    case 4:
      if (call.IsPut()) {
        if (HRESULT hr = call.PutLong(n); FAILED(hr)) return hr;
        // The last position allowed is the one in front of the story's final mark. In a story of
        // 10 units, setting either end to 25 gives 9.
        const long v = std::clamp<long>(n, 0, d.Size(s.story) - 1);
        // Whichever end is set wins, and the other is dragged along when the two would cross. The
        // range therefore stays in order and becomes an insertion point.
        if (call.Id() == 3) {
          s.start = v;
          if (s.end < v) s.end = v;
        } else {
          s.end = v;
          if (s.start > v) s.start = v;
        }
        return S_OK;
      }
      return call.Return(static_cast<LONG>(call.Id() == 3 ? s.start : s.end));
    case 7:
      return call.Return(static_cast<LONG>(d.S(s.story).type));
    case 50:
    case 324: {
      auto doc = doc_;
      const long story = s.story;
      // The list of tables is settled when the collection is fetched. The TableObjects made from
      // it look up their places themselves, so edits in between do no harm.
      std::vector<long> tables = d.TablesOf(s);
      return call.Return(NewList(
          doc, "Tables", 2,
          [doc, story, tables] {
            std::vector<IDispatch*> out;
            for (long t : tables) out.push_back(new TableObject(doc, story, t));
            return out;
          },
          {{100, kGet, 0}}, [](Call& c) { return c.Return(static_cast<LONG>(1)); }));
    }
    case 59: {
      auto doc = doc_;
      const long story = s.story;
      // Unlike the tables, paragraphs are kept as fixed positions from the moment the collection
      // is fetched.
      std::vector<std::pair<long, long>> paragraphs = d.ParagraphsOf(s);
      auto make = [doc, story](const std::pair<long, long>& p) -> IDispatch* {
        return new ParagraphObject(doc, Span{story, p.first, p.second});
      };
      return call.Return(NewList(
          doc, "Paragraphs", 2,
          [paragraphs, make] {
            std::vector<IDispatch*> out;
            for (const auto& p : paragraphs) out.push_back(make(p));
            return out;
          },
          {{3, kGet, 0}, {4, kGet, 0}},
          [paragraphs, make](Call& c) {
            // First and Last have nothing to return for an empty list, and front() and back() must
            // not be called on one.
            if (paragraphs.empty()) return c.Raise(E_FAIL, kBadIndex);
            return c.Return(make(c.Id() == 3 ? paragraphs.front() : paragraphs.back()));
          }));
    }
    case 64:
      return call.Return(NewFields(doc_, span_));
    case 101: {
      // The default of 1 collapses to the start, and only 0 collapses to the end.
      LONG direction = 1;
      if (HRESULT hr = call.Long(1, direction, false); FAILED(hr)) return hr;
      if (direction == 0)
        s.start = s.end;
      else
        s.end = s.start;
      return S_OK;
    }
    case 105:
    case 106: {
      LONG count = 1;
      if (HRESULT hr = call.Long(2, count, false); FAILED(hr)) return hr;
      // Only the count is used, in single positions. From [2,5), a count of 1 gives [5,6) going
      // forward and [1,2) going back.
      const long at = call.Id() == 105 ? s.end + count - 1 : s.start - count;
      // Running past either end of the story, or a count below 1, is answered with a null object
      // and success, which lets a caller's loop find the end.
      if (count < 1 || at < 0 || at >= d.Size(s.story)) return call.Return(static_cast<IDispatch*>(nullptr));
      return call.Return(NewRange(doc_, s.story, at, at + 1));
    }
    case 110:
    case 111: {
      LONG count = 1;
      if (HRESULT hr = call.Long(2, count, false); FAILED(hr)) return hr;
      const long last = d.Size(s.story) - 1;
      if (call.Id() == 110) {
        // The result is the distance really moved: a start at 2 moved by -5 stops at 0 and reports
        // -2.
        const long v = std::clamp<long>(s.start + count, 0, last);
        n = static_cast<LONG>(v - s.start);
        s.start = v;
        if (s.end < v) s.end = v;
      } else {
        // The end may go one further than the start, past the final paragraph mark, so that a
        // range can take in the whole story.
        const long v = std::clamp<long>(s.end + count, 0, last + 1);
        n = static_cast<LONG>(v - s.end);
        s.end = v;
        if (s.start > v) s.start = v;
      }
      return call.Return(n);
    }
    case 123:
      return InsertFile(call);
    case 127: {
      LONG count = 1;
      if (HRESULT hr = call.Long(2, count, false); FAILED(hr)) return hr;
      long deleted = 0;
      // A range with text deletes that text and ignores the count. An insertion point deletes
      // count positions forward, cut off at the end of the story, and a count of 0 or less deletes
      // nothing.
      if (s.start < s.end)
        deleted = d.Delete(s.story, s.start, s.end);
      else if (count > 0)
        deleted = d.Delete(s.story, s.start, std::min<long>(s.start + count, d.Size(s.story)));
      return call.Return(static_cast<LONG>(deleted));
    }
    case 156:
      return call.Return(NewHyperlinks(doc_, span_));
    case 161: {
      // Text inserted at a range's end normally stays outside it. Passing the span as self and
      // moving end by hand makes the new paragraph mark part of the range.
      d.Insert(s.story, s.end, {Unit{kParagraphMark}}, &s);
      ++s.end;
      return S_OK;
    }
    case 212: {
      // Without self, Insert would push the range behind the new mark. Here start stays and end
      // grows, so the range begins with the new paragraph.
      d.Insert(s.story, s.start, {Unit{kParagraphMark}}, &s);
      ++s.end;
      return S_OK;
    }
    case 311: {
      std::vector<long> ids;
      for (size_t i = 0; i < d.content.shapes.size(); ++i) {
        const ShapeInfo& shape = d.content.shapes[i];
        // Shapes inside a group are left out, as they are reached through the group. An anchor
        // exactly at the range's end counts too, so an insertion point finds a shape anchored
        // there.
        if (shape.group < 0 && shape.story == s.story && shape.anchor->start >= s.start && shape.anchor->start <= s.end)
          ids.push_back(static_cast<long>(i));
      }
      return call.Return(NewShapes(doc_, ids, "ShapeRange", -1));
    }
    case 313:
      return Information(d, s, call, 1);
    case 320: {
      const long type = d.S(s.story).type;
      // Looks only at later stories, so repeated calls walk once through those of the same type
      // and end with a null object.
      for (size_t k = static_cast<size_t>(s.story) + 1; k < d.content.stories.size(); ++k)
        if (d.content.stories[k].type == type)
          return call.Return(NewRange(doc_, static_cast<long>(k), 0, d.Size(static_cast<long>(k)) - 1));
      return call.Return(static_cast<IDispatch*>(nullptr));
    }
    case 409:
      return call.Return(NewDocument(doc_));
    case 424: {
      auto doc = doc_;
      auto span = span_;
      return call.Return(NewList(
          doc, "ContentControls", 103,
          [doc, span] {
            std::vector<IDispatch*> out;
            for (long id : doc->ControlsOf(*span)) out.push_back(NewControl(doc, id));
            return out;
          },
          {{1, kMethod, 2}},
          [doc, span](Call& c) -> HRESULT {
            LONG type = 0;
            if (HRESULT hr = c.Long(1, type, false); FAILED(hr)) return hr;
            RangeObject* given = AsRange(c.At(2));
            // The new control goes around the range passed in, or around the collection's own
            // range when none was given. Either way that span is adjusted below.
            Span& where = given != nullptr ? *given->Held() : *span;
            if (given != nullptr && given->Held()->story >= static_cast<long>(doc->content.stories.size()))
              return c.Raise(E_INVALIDARG, kBadRange);
            Control control;
            control.type = type;
            doc->content.controls.push_back(control);
            const long id = static_cast<long>(doc->content.controls.size()) - 1;
            const long open = where.start;
            const long close = where.end;
            // The closing mark goes in first, because inserting the opening one would shift its
            // place. Around [2,5) the closing mark lands at 5 and is pushed to 6 by the opening
            // one at 2, and the range ends up as the content [3,6).
            doc->Insert(where.story, close, {Unit{kControlClose, id}}, nullptr);
            doc->Insert(where.story, open, {Unit{kControlOpen, id}}, nullptr);
            // A control made over a range that begins with a whole table holds the table: its
            // opening mark stands outside, before the table's first cell.
            const auto& u = doc->S(where.story).units;
            // The unit behind the new opening mark is the first of the wrapped content, and its
            // cell tells whether that content begins with a table.
            const long first = u[static_cast<size_t>(open) + 1].cell;
            Span table;
            // Insert gave the opening mark the cell of the unit it was put in front of, so the
            // table now seems to start at open. The close + 1 allows for that one added position.
            if (first >= 0 && doc->TableSpan(where.story, doc->content.cells[static_cast<size_t>(first)].table, table) &&
                table.start == open && table.end <= close + 1)
              doc->S(where.story).units[static_cast<size_t>(open)].cell = -1;
            where.start = open + 1;
            where.end = close + 1;
            return c.Return(NewControl(doc, id));
          }));
    }
    case 501: {
      const long id = d.ParentOf(s);
      return call.Return(id >= 0 ? NewControl(doc_, id) : static_cast<IDispatch*>(nullptr));
    }
    case 0xFFFF:
      // The selection gets a span of its own. Setting the range's ends afterwards does not move
      // the selection, although edits to the text move both.
      d.selection = d.Track(s.story, s.start, s.end);
      return S_OK;
    case 1000:
      return call.Return(NewApplication(doc_));
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

HRESULT RangeObject::InsertFile(Call& call) { return InsertFileAt(D(), *span_, call); }

HRESULT InsertFileAt(TextDocument& d, Span& span, Call& call) {
  std::u16string name;
  if (HRESULT hr = call.Text(1, name); FAILED(hr)) return hr;
  bool attachment = false;
  if (HRESULT hr = call.Bool(5, attachment, false); FAILED(hr)) return hr;
  // The name is a Windows path, as Word is given one.
  std::string path(4096, '\0');
  const DWORD mapped = GetHostPathA(Utf8(name).c_str(), path.data(), static_cast<DWORD>(path.size()));
  // A result of 0, or one that does not fit the buffer, leaves the path empty. Opening it then
  // fails, and the caller gets the same error as for a missing file.
  path.resize(mapped < path.size() ? mapped : 0);
  std::ifstream in(path, std::ios::binary);
  if (!in) return call.Raise(static_cast<HRESULT>(0x800A1436), kNoFile);
  std::vector<Unit> units;
  // Only a field naming the file is put into the text. The file had to open, but its content is
  // not read.
  if (attachment) {
    d.content.fields.push_back(Field{-1, u"ATTACHMENT " + name, true});
    units.push_back(Unit{kFieldMark, static_cast<long>(d.content.fields.size()) - 1});
  } else {
    std::string bytes;
    // One byte more than the limit is asked for. If that byte arrives, the file is too large, and
    // a file of exactly 16 MiB still passes.
    bytes.resize(static_cast<size_t>(kMaxInsertBytes) + 1);
    in.read(bytes.data(), kMaxInsertBytes + 1);
    bytes.resize(static_cast<size_t>(in.gcount()));
    if (static_cast<std::streamsize>(bytes.size()) > kMaxInsertBytes)
      return call.Raise(E_OUTOFMEMORY, u"The file is too large for the stand-in.");
    std::vector<std::u16string> paragraphs;
    // Zip archives begin with the letters PK, so the content decides how the file is read and not
    // its extension.
    if (bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] == 'K') {
      std::string error;
      if (!ReadPackageParagraphs(path, paragraphs, error))
        return call.Raise(static_cast<HRESULT>(0x800A1066), u"Word experienced an error trying to open the file.");
    } else {
      // A UTF-8 byte order mark would otherwise become the first character of the inserted text.
      if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
      const std::u16string text = Utf16(bytes);
      std::u16string line;
      for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == u'\r' || c == u'\n') {
          if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
          paragraphs.push_back(line);
          line.clear();
        } else {
          line += c;
        }
      }
      // Keeps a last line that has no line break. Text that ends with a break gets no extra empty
      // paragraph: "a\nb" and "a\nb\n" both give two.
      if (!line.empty()) paragraphs.push_back(line);
    }
    for (const std::u16string& p : paragraphs) {
      for (char16_t c : p) units.push_back(Unit{c});
      // The last paragraph gets its mark too, so text that stood behind the insertion point begins
      // a new paragraph.
      units.push_back(Unit{kParagraphMark});
    }
  }
  // Done last, so a file that cannot be read leaves the document's text untouched.
  d.Replace(span, std::move(units));
  return S_OK;
}

class FrameObject final : public TextObject {
 public:
  FrameObject(std::shared_ptr<TextDocument> doc, long shape)
      : TextObject(std::move(doc), "TextFrame", {{1001, kGet, 0}, {5008, kGet, 0}}), shape_(shape) {}

 protected:
  HRESULT Serve(Call& call) override {
    // The shape may have been taken away by an undo since this object was fetched, so the index is
    // checked at each call.
    if (shape_ >= static_cast<long>(D().content.shapes.size())) return call.Raise(E_FAIL, kDeleted);
    const long story = D().content.shapes[static_cast<size_t>(shape_)].frame;
    if (story < 0) return call.Raise(E_FAIL, u"This shape has no text frame.");
    // An empty frame still holds its final paragraph mark, so only a size above 1 means text. The
    // answer is -1 for yes, the automation form of true.
    if (call.Id() == 5008) return call.Return(static_cast<LONG>(D().Size(story) > 1 ? -1 : 0));
    return call.Return(NewRange(doc_, story, 0, D().Size(story) - 1));
  }

 private:
  long shape_;
};

// Refers to its shape by index. Shapes are only appended or restored by an undo, so the one change
// to guard against is a list that has become shorter.
class ShapeObject final : public TextObject {
 public:
  ShapeObject(std::shared_ptr<TextDocument> doc, long id)
      : TextObject(std::move(doc), "Shape", {{108, kGet, 0}, {121, kGet, 0}, {124, kGet, 0}, {131, kGetPut, 0}, {501, kGet, 0}}),
        id_(id) {}
  long Id() const { return id_; }

 protected:
  HRESULT Serve(Call& call) override {
    TextDocument& d = D();
    if (id_ >= static_cast<long>(d.content.shapes.size())) return call.Raise(E_FAIL, kDeleted);
    ShapeInfo& shape = d.content.shapes[static_cast<size_t>(id_)];
    switch (call.Id()) {
      case 108: {
        std::vector<long> ids;
        // A group keeps no list of its members. They are found by searching for shapes that name
        // it as their group.
        for (size_t i = 0; i < d.content.shapes.size(); ++i)
          if (d.content.shapes[i].group == id_) ids.push_back(static_cast<long>(i));
        return call.Return(NewShapes(doc_, ids, "GroupShapes", -1));
      }
      case 121:
        if (shape.type == 6) return call.Raise(E_FAIL, u"This shape has no text frame.");
        return call.Return(static_cast<IDispatch*>(new FrameObject(doc_, id_)));
      case 124:
        return call.Return(static_cast<LONG>(shape.type));
      case 131:
        if (call.IsPut()) {
          // Set here because PutText writes straight into the shape and knows nothing of the
          // document's saved flag.
          d.saved = false;
          return call.PutText(shape.alternative);
        }
        return call.Return(shape.alternative);
      case 501: {
        const Span at = *shape.anchor;
        // Answers with the whole paragraph in which the anchor stands now, not the one in which
        // the shape was first put.
        for (const auto& p : d.Paragraphs(at.story))
          if (p.first <= at.start && at.start < p.second) return call.Return(NewRange(doc_, at.story, p.first, p.second));
        return call.Raise(E_FAIL, kDeleted);
      }
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }

 private:
  long id_;
};

long AddShapeTo(TextDocument& d, long story, long anchor, long type, long group) {
  ShapeInfo shape;
  shape.type = type;
  shape.story = story;
  shape.group = group;
  shape.anchor = std::make_shared<Span>(Span{story, anchor, anchor});
  // Registered directly, since Track would make a second span while the shape has to share this
  // one.
  d.spans.push_back(shape.anchor);
  if (type != 6) {
    // The frame's story begins as a single paragraph mark, the smallest valid story. Adding it may
    // move the vector, so references obtained from S() before this call are no longer good.
    d.content.stories.push_back(Story{kFrameStory, {Unit{kParagraphMark}}});
    shape.frame = static_cast<long>(d.content.stories.size()) - 1;
  }
  d.content.shapes.push_back(shape);
  d.saved = false;
  return static_cast<long>(d.content.shapes.size()) - 1;
}

// Works in two ways. With a story index of 0 or more, the collection lists that story's ungrouped
// shapes afresh at each call and can add new ones. With -1 it shows just the ids it was given and
// has no member for adding.
IDispatch* NewShapes(const std::shared_ptr<TextDocument>& doc, std::vector<long> ids, const char* kind, long story) {
  std::vector<Member> more;
  std::function<HRESULT(Call&)> serve;
  if (story >= 0) {
    more = {{17, kMethod, 6}};
    serve = [doc, story](Call& c) -> HRESULT {
      LONG type = 1, left = 0, top = 0, width = 0, height = 0;
      // Only the type is required. Place and size are optional whole numbers that start at 0.
      if (HRESULT hr = c.Long(1, type); FAILED(hr)) return hr;
      c.Long(2, left, false);
      c.Long(3, top, false);
      c.Long(4, width, false);
      c.Long(5, height, false);
      // A new shape is anchored at the start of the selection if that stands in the same story,
      // and otherwise at the story's beginning.
      const long anchor = doc->selection != nullptr && doc->selection->story == story ? doc->selection->start : 0;
      const long id = AddShapeTo(*doc, story, anchor, type, -1);
      // Taken only after AddShapeTo, whose push_back may move the shapes in memory.
      ShapeInfo& shape = doc->content.shapes[static_cast<size_t>(id)];
      shape.left = static_cast<float>(left);
      shape.top = static_cast<float>(top);
      shape.width = static_cast<float>(width);
      shape.height = static_cast<float>(height);
      return c.Return(NewShape(doc, id));
    };
  }
  return NewList(
      doc, kind, 2,
      [doc, ids, story] {
        std::vector<IDispatch*> out;
        if (story >= 0) {
          for (size_t i = 0; i < doc->content.shapes.size(); ++i)
            if (doc->content.shapes[i].group < 0 && doc->content.shapes[i].story == story)
              out.push_back(NewShape(doc, static_cast<long>(i)));
        } else {
          for (long id : ids) out.push_back(NewShape(doc, id));
        }
        return out;
      },
      std::move(more), std::move(serve));
}

// Holds the control's id and finds its marks again at each call. An object fetched earlier
// therefore follows edits, and reports the deletion once the control is gone.
class ControlObject final : public TextObject {
 public:
  ControlObject(std::shared_ptr<TextDocument> doc, long id)
      : TextObject(std::move(doc), "ContentControl",
                   {{1, kGet, 0},
                    {2, kGetPut, 0},
                    {3, kGetPut, 0},
                    {5, kGetPut, 0},
                    {8, kMethod, 1},
                    {10, kGet, 0},
                    {11, kMethod, 3},
                    {12, kGetPut, 0},
                    {16, kGet, 0},
                    {18, kGet, 0},
                    {27, kGetPut, 0},
                    {31, kGetPut, 0}}),
        id_(id) {}

 protected:
  HRESULT Serve(Call& call) override {
    TextDocument& d = D();
    Span span;
    // From here on span is the content between the marks: the opening mark is at start - 1 and the
    // closing one at end.
    if (!d.ControlSpan(id_, span)) return call.Raise(E_FAIL, kDeleted);
    Control& c = d.content.controls[static_cast<size_t>(id_)];
    const bool put = call.IsPut();
    if (put || call.Id() == 11 || call.Id() == 8) d.saved = false;
    switch (call.Id()) {
      case 1:
        return call.Return(NewRange(doc_, span.story, span.start, span.end));
      case 8: {
        // Delete: the control with its content, or only its two boundary marks.
        bool contents = false;
        if (HRESULT hr = call.Bool(1, contents, false); FAILED(hr)) return hr;
        // Only lockControl prevents the deletion. lockContents is kept and reported but not
        // consulted here.
        if (c.lockControl) return call.Raise(E_FAIL, u"The content control cannot be deleted.");
        if (contents) {
          // Widened by one on each side so that both boundary marks lie inside the stretch, since
          // Delete keeps a mark whose partner is outside.
          d.Delete(span.story, span.start - 1, span.end + 1);
        } else {
          // The closing mark goes first. Removing the opening one before it would shift the
          // closing mark's position by one.
          d.RemoveAt(span.story, span.end);
          d.RemoveAt(span.story, span.start - 1);
        }
        // Needed when only the marks were removed, as RemoveAt does not update the control.
        c.alive = false;
        return S_OK;
      }
      case 10:
        return call.Return(c.placeholder);
      case 16: {
        // Widening the span to include the control's own marks keeps it from being found as its
        // own parent. With marks at 3 and 6 the question is asked for [3,7), and an opening mark
        // at 3 is not before 3.
        const long parent = d.ParentOf(Span{span.story, span.start - 1, span.end + 1});
        return call.Return(parent >= 0 ? NewControl(doc_, parent) : static_cast<IDispatch*>(nullptr));
      }
      case 18:
        // Word's identifiers are decimal numbers that stay with the control.
        return call.Return(Utf16(std::to_string(1000 + id_)));
      case 2:
        return put ? call.PutBool(c.lockControl) : call.ReturnBool(c.lockControl);
      case 3:
        return put ? call.PutBool(c.lockContents) : call.ReturnBool(c.lockContents);
      case 5: {
        LONG v = 0;
        if (!put) return call.Return(static_cast<LONG>(c.type));
        HRESULT hr = call.PutLong(v);
        c.type = v;
        return hr;
      }
      case 11:
        return call.Text(3, c.placeholder, false);
      case 12:
        return put ? call.PutText(c.title) : call.Return(c.title);
      case 27:
        return put ? call.PutText(c.tag) : call.Return(c.tag);
      case 31: {
        LONG v = 0;
        if (!put) return call.Return(static_cast<LONG>(c.color));
        HRESULT hr = call.PutLong(v);
        c.color = v;
        return hr;
      }
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }

 private:
  long id_;
};

// Stands for one header or footer story. Its range leaves out the final paragraph mark, and its
// shape collection can add shapes to that story.
class HeaderFooterObject final : public TextObject {
 public:
  HeaderFooterObject(std::shared_ptr<TextDocument> doc, long story)
      : TextObject(std::move(doc), "HeaderFooter", {{1, kGet, 0}, {7, kGet, 0}}), story_(story) {}

 protected:
  HRESULT Serve(Call& call) override {
    if (story_ >= static_cast<long>(D().content.stories.size())) return call.Raise(E_FAIL, kDeleted);
    if (call.Id() == 1) return call.Return(NewRange(doc_, story_, 0, D().Size(story_) - 1));
    return call.Return(NewShapes(doc_, {}, "Shapes", story_));
  }

 private:
  long story_;
};

// Keeps no position of its own. Each call reads the document's current selection, so a selection
// object fetched earlier sees every later change, including a new selection made through a range.
class SelectionObject final : public TextObject {
 public:
  explicit SelectionObject(std::shared_ptr<TextDocument> doc)
      : TextObject(std::move(doc), "Selection",
                   {{0, kGetPut, 0},
                    {3, kGet, 0},
                    {4, kGet, 0},
                    {64, kGet, 0},
                    {306, kGet, 0},
                    {400, kGet, 0},
                    {401, kGet, 1},
                    {kSelectionTypeText, kMethod, 1},
                    {101, kMethod, 1},
                    {123, kMethod, 5},
                    {513, kMethod, 0},
                    {1035, kGet, 0}}) {}

 protected:
  HRESULT Serve(Call& call) override {
    TextDocument& d = D();
    // Without a selection, or when an undo took its story away, an insertion point is placed in
    // front of the main story's last mark.
    if (d.selection == nullptr || d.selection->story < 0) d.selection = d.Track(0, d.Size(0) - 1, d.Size(0) - 1);
    Span& s = *d.selection;
    switch (call.Id()) {
      case 0:
        if (call.IsPut()) {
          std::u16string text;
          if (HRESULT hr = call.PutText(text); FAILED(hr)) return hr;
          d.Replace(s, UnitsOf(text));
          return S_OK;
        }
        return call.Return(d.Text(s));
      case 3:
        return call.Return(static_cast<LONG>(s.start));
      case 4:
        return call.Return(static_cast<LONG>(s.end));
      case 64:
        return call.Return(NewFields(doc_, d.selection));
      case 306: {
        const long type = d.S(s.story).type;
        // Header and footer stories have the types 6 to 11. Anywhere else the member fails, since
        // there is no header or footer to return.
        if (type < 6 || type > 11) return call.Raise(static_cast<HRESULT>(0x800A11FD), kNotHeader);
        return call.Return(static_cast<IDispatch*>(new HeaderFooterObject(doc_, s.story)));
      }
      case 400:
        // A separate range over the same place. Moving its ends does not move the selection.
        return call.Return(NewRange(doc_, s.story, s.start, s.end));
      case 401:
        return Information(d, s, call, 1);
      case 101: {  // Collapse: 0 to the end, else to the start
        LONG direction = 1;
        if (HRESULT hr = call.Long(1, direction, false); FAILED(hr)) return hr;
        if (direction == 0)
          s.start = s.end;
        else
          s.end = s.start;
        return S_OK;
      }
      case 123:
        return InsertFileAt(d, s, call);
      case kSelectionTypeText: {
        std::u16string text;
        if (HRESULT hr = call.Text(1, text); FAILED(hr)) return hr;
        d.Replace(s, UnitsOf(text));
        // The insertion point ends up behind the typed text, so the next call continues there and
        // does not replace what was just typed.
        s.start = s.end;
        return S_OK;
      }
      case 513:
        if (s.start < s.end) {
          d.Delete(s.story, s.start, s.end);
        } else if (s.start > 0) {
          const char16_t before = d.S(s.story).units[static_cast<size_t>(s.start - 1)].c;
          // With nothing selected, one unit before the insertion point goes, unless it is a
          // boundary of a control, cell or row. In that case the call succeeds without a change.
          if (before != kControlOpen && before != kControlClose && before != kCellMark && before != kRowMark)
            d.Delete(s.story, s.start - 1, s.start);
        }
        // Delete may have left protected marks between the two ends, so the selection is collapsed
        // explicitly.
        s.end = s.start;
        return S_OK;
      case 1035: {
        const long id = d.ParentOf(s);
        return call.Return(id >= 0 ? NewControl(doc_, id) : static_cast<IDispatch*>(nullptr));
      }
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }
};

class WindowObject final : public TextObject {
 public:
  explicit WindowObject(std::shared_ptr<TextDocument> doc) : TextObject(std::move(doc), "Window", {{4, kGet, 0}}) {}

 protected:
  HRESULT Serve(Call& call) override { return call.Return(NewSelection(doc_)); }
};

class UndoRecordObject final : public TextObject {
 public:
  explicit UndoRecordObject(std::shared_ptr<TextDocument> doc)
      : TextObject(std::move(doc), "UndoRecord", {{kUndoRecordStart, kMethod, 1}, {kUndoRecordEnd, kMethod, 0}}) {}

 protected:
  HRESULT Serve(Call& call) override {
    if (call.Id() == kUndoRecordStart) {
      std::u16string name;
      // The name is optional, so the result is not checked. A record without one appears with an
      // empty name in TextUndoEntries.
      call.Text(1, name, false);
      D().Begin(name);
    } else
      D().End();
    return S_OK;
  }
};

// The entry point for code that starts from the application. The document, selection and undo
// record it returns all work on the same TextDocument. The undo record answers under two numbers.
class ApplicationObject final : public TextObject {
 public:
  // Word's application interface, so that an add-in connected to it knows its host.
  explicit ApplicationObject(std::shared_ptr<TextDocument> doc)
      : TextObject(std::move(doc), "Application", {IID{0x00020970u, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}},
                   {{3, kGet, 0}, {5, kGet, 0}, {kApplicationUndoRecord, kGet, 0}, {kApplicationUndoRecordToo, kGet, 0}}) {}

 protected:
  HRESULT Serve(Call& call) override {
    if (call.Id() == 3) return call.Return(NewDocument(doc_));
    if (call.Id() == 5) return call.Return(NewSelection(doc_));
    return call.Return(static_cast<IDispatch*>(new UndoRecordObject(doc_)));
  }
};

class DocumentObject final : public TextObject {
 public:
  explicit DocumentObject(std::shared_ptr<TextDocument> doc)
      : TextObject(std::move(doc), "Document",
                   {{2, kGet, 0},
                    {40, kGetPut, 0},
                    {42, kGet, 0},
                    {56, kGet, 0},
                    {61, kGet, 0},
                    {62, kGet, 0},
                    {kDocumentUndo, kMethod, 1},
                    {1000, kGet, 0}}) {}

 protected:
  HRESULT Serve(Call& call) override {
    TextDocument& d = D();
    switch (call.Id()) {
      case 2:
        return call.Return(NewProperties(doc_));
      case 40:
        // The saved flag can be set from outside, so a caller can make a change and then put the
        // flag back.
        if (call.IsPut()) return call.PutBool(d.saved);
        return call.ReturnBool(d.saved);
      case 42:
        return call.Return(static_cast<IDispatch*>(new WindowObject(doc_)));
      case 56: {
        auto doc = doc_;
        return call.Return(NewList(doc, "StoryRanges", 2, [doc] {
          std::vector<IDispatch*> out;
          std::vector<long> types;
          for (size_t k = 0; k < doc->content.stories.size(); ++k) {
            const long type = doc->content.stories[k].type;
            // Lists just the first story of each type. The others are reached from its range
            // through member 320, which steps to the next story of the same type.
            if (std::find(types.begin(), types.end(), type) != types.end()) continue;
            types.push_back(type);
            out.push_back(NewRange(doc, static_cast<long>(k), 0, doc->Size(static_cast<long>(k)) - 1));
          }
          return out;
        }));
      }
      case 61:
        // A null span stands for the whole document, and NewHyperlinks then lists the links
        // without testing their place.
        return call.Return(NewHyperlinks(doc_, nullptr));
      case 62:
        return call.Return(NewShapes(doc_, {}, "Shapes", 0));
      case kDocumentUndo: {
        LONG times = 1;
        if (HRESULT hr = call.Long(1, times, false); FAILED(hr)) return hr;
        bool any = false;
        // Undo stands in front of the || so that it runs in each round. The other way round, the
        // first success would skip all the rest. The result is true if at least one record was
        // undone.
        for (LONG k = 0; k < times; ++k) any = d.Undo() || any;
        return call.ReturnBool(any);
      }
      case 1000:
        return call.Return(static_cast<IDispatch*>(new ApplicationObject(doc_)));
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }
};

// A field: its type, and Update, which refreshes its result and so changes the document.
class FieldObject final : public TextObject {
 public:
  FieldObject(std::shared_ptr<TextDocument> doc, long id)
      : TextObject(std::move(doc), "Field", {{1, kGet, 0}, {101, kMethod, 0}}), id_(id) {}

 protected:
  HRESULT Serve(Call& call) override {
    Field& f = D().content.fields[static_cast<size_t>(id_)];
    if (!f.alive) return call.Raise(E_FAIL, kDeleted);
    if (call.Id() == 1) return call.Return(static_cast<LONG>(f.type));
    // No result text is modelled. The count is the only trace of an update, and TextFields shows
    // it.
    ++f.updates;
    D().saved = false;
    return call.ReturnBool(true);
  }

 private:
  long id_;
};

// A custom document property: Value (a Boolean or a string) and Name.
class PropertyObject final : public TextObject {
 public:
  // The index stays right because properties are only ever appended here, and undo does not touch
  // them.
  PropertyObject(std::shared_ptr<TextDocument> doc, size_t index)
      : TextObject(std::move(doc), "DocumentProperty", {{0, kGetPut, 0}, {3, kGet, 0}}), index_(index) {}

 protected:
  HRESULT Serve(Call& call) override {
    CustomProperty& p = D().properties[index_];
    if (call.Id() == 3) return call.Return(p.name);
    if (!call.IsPut()) return p.type == 2 ? call.ReturnBool(p.flag) : call.Return(p.text);
    // The type chosen when the property was added decides how a new value is read. A value that
    // cannot be read that way is refused and saved is left alone.
    if (p.type == 2) {
      if (HRESULT hr = call.PutBool(p.flag); FAILED(hr)) return hr;
    } else if (HRESULT hr = call.PutText(p.text); FAILED(hr)) {
      return hr;
    }
    D().saved = false;
    return S_OK;
  }

 private:
  size_t index_;
};

IDispatch* NewProperties(const std::shared_ptr<TextDocument>& doc) {
  return NewList(
      doc, "DocumentProperties", 4,
      [doc] {
        std::vector<IDispatch*> out;
        for (size_t k = 0; k < doc->properties.size(); ++k) out.push_back(new PropertyObject(doc, k));
        return out;
      },
      {{5, kMethod, 5}},
      [doc](Call& c) -> HRESULT {
        CustomProperty p;
        if (HRESULT hr = c.Text(1, p.name); FAILED(hr)) return hr;
        if (HRESULT hr = c.Bool(2, p.linkToContent); FAILED(hr)) return hr;
        LONG type = 0;
        if (HRESULT hr = c.Long(3, type, false); FAILED(hr)) return hr;
        if (type != 2 && type != 4) return c.Raise(E_INVALIDARG, u"The stand-in keeps Boolean and string properties only.");
        p.type = type;
        if (HRESULT hr = type == 2 ? c.Bool(4, p.flag) : c.Text(4, p.text); FAILED(hr)) return hr;
        // Names are compared by length first and then letter by letter in lower case, so "PROJECT"
        // is refused when "Project" exists. The length test also keeps std::equal within both
        // strings.
        for (const CustomProperty& q : doc->properties)
          if (q.name.size() == p.name.size() &&
              std::equal(q.name.begin(), q.name.end(), p.name.begin(),
                         [](char16_t a, char16_t b) { return std::towlower(a) == std::towlower(b); }))
            return c.Raise(static_cast<HRESULT>(0x80004005), u"A property of that name exists already.");
        // Reached only when every argument has been read and the name is new, so a refused call
        // leaves no half-filled property behind.
        doc->properties.push_back(p);
        doc->saved = false;
        return c.Return(static_cast<IDispatch*>(new PropertyObject(doc, doc->properties.size() - 1)));
      });
}

// A hyperlink: its address and sub-address, whether it stands on a shape (type 1) or on text (0),
// that range or shape, and Delete, which leaves the text or shape where it is.
class HyperlinkObject final : public TextObject {
 public:
  HyperlinkObject(std::shared_ptr<TextDocument> doc, long index)
      : TextObject(std::move(doc), "Hyperlink",
                   {{1100, kGet, 0}, {1101, kGet, 0}, {1005, kGet, 0}, {1006, kGet, 0}, {1007, kGet, 0}, {103, kMethod, 0}}),
        index_(index) {}

 protected:
  HRESULT Serve(Call& call) override {
    TextDocument& d = D();
    // Covers both ways a link can go: it was deleted, or an undo restored a state in which it had
    // not been added yet.
    if (index_ >= static_cast<long>(d.content.links.size()) || !d.content.links[static_cast<size_t>(index_)].alive)
      return call.Raise(E_FAIL, kDeleted);
    Hyperlink& link = d.content.links[static_cast<size_t>(index_)];
    switch (call.Id()) {
      case 1100:
        return call.Return(link.address);
      case 1101:
        return call.Return(link.subAddress);
      case 1005:
        return call.Return(static_cast<LONG>(link.shape >= 0 ? 1 : 0));
      case 1006:
        if (link.range == nullptr || link.range->story < 0) return call.Raise(E_FAIL, u"This hyperlink stands on a shape.");
        return call.Return(NewRange(doc_, link.range->story, link.range->start, link.range->end));
      case 1007:
        if (link.shape < 0 || link.shape >= static_cast<long>(d.content.shapes.size()))
          return call.Raise(E_FAIL, u"This hyperlink stands on text.");
        return call.Return(NewShape(doc_, link.shape));
      default:
        link.alive = false;
        d.saved = false;
        return S_OK;
    }
  }

 private:
  long index_;
};

IDispatch* NewHyperlinks(const std::shared_ptr<TextDocument>& doc, std::shared_ptr<Span> span) {
  return NewList(
      doc, "Hyperlinks", 1,
      [doc, span] {
        // A range's collection holds the links that lie within it: on its text, or on a shape
        // anchored there; the document's holds them all.
        auto within = [&](const Span& at) {
          // The link has to lie entirely within the range; touching it is not enough. Since the
          // span is shared with the range, the answer follows the range's present ends.
          return span == nullptr || (at.story == span->story && at.start >= span->start && at.end <= span->end);
        };
        std::vector<IDispatch*> out;
        for (size_t i = 0; i < doc->content.links.size(); ++i) {
          const Hyperlink& link = doc->content.links[i];
          if (!link.alive) continue;
          // A link on text is judged by its own range and one on a shape by the shape's anchor. A
          // link with neither place is listed only for the whole document.
          const bool inside = link.range != nullptr ? within(*link.range)
                              : link.shape >= 0 && static_cast<size_t>(link.shape) < doc->content.shapes.size()
                                  ? within(*doc->content.shapes[static_cast<size_t>(link.shape)].anchor)
                                  : span == nullptr;
          if (inside) out.push_back(new HyperlinkObject(doc, static_cast<long>(i)));
        }
        return out;
      },
      {{101, kMethod, 6}},
      [doc, span](Call& c) -> HRESULT {
        // Links are added through a range's collection. The document's own has no range and does
        // not answer this member.
        if (span == nullptr) return DISP_E_MEMBERNOTFOUND;
        Hyperlink link;
        const VARIANT* anchor = c.At(1);
        if (anchor == nullptr) return DISP_E_PARAMNOTFOUND;
        auto* object = anchor->vt == VT_DISPATCH ? Kit::Object::From(anchor->pdispVal) : nullptr;
        if (auto* shape = dynamic_cast<ShapeObject*>(object); shape != nullptr) {
          // The text counts shapes from 1, as TextShapes does, while the stored id is the index
          // from 0.
          link.anchor = "shape " + std::to_string(shape->Id() + 1);
          link.shape = shape->Id();
        } else if (auto* range = dynamic_cast<RangeObject*>(object); range != nullptr) {
          const Span& at = *range->Held();
          link.anchor = "range " + std::to_string(at.start) + ".." + std::to_string(at.end);
          // The link gets its own tracked span, so changing the ends of the range it was made from
          // does not move the link.
          link.range = doc->Track(at.story, at.start, at.end);
        } else
          return c.Raise(DISP_E_TYPEMISMATCH, u"The anchor is neither a range nor a shape.");
        // The address is required and the sub-address is optional. Both are read before the link
        // is stored, so a failure adds nothing.
        if (HRESULT hr = c.Text(2, link.address); FAILED(hr)) return hr;
        if (HRESULT hr = c.Text(3, link.subAddress, false); FAILED(hr)) return hr;
        doc->content.links.push_back(link);
        doc->saved = false;
        return c.Return(static_cast<IDispatch*>(new HyperlinkObject(doc, static_cast<long>(doc->content.links.size()) - 1)));
      });
}

IDispatch* NewFields(const std::shared_ptr<TextDocument>& doc, std::shared_ptr<Span> span) {
  return NewList(
      doc, "Fields", 1,
      [doc, span] {
        std::vector<IDispatch*> out;
        const Span& s = *span;
        if (s.story < 0) return out;
        // Walks the range at each call, so fields that were added to it or deleted since the last
        // call are accounted for.
        for (long x = s.start; x < s.end; ++x)
          if (const Unit& u = doc->S(s.story).units[static_cast<size_t>(x)]; u.c == kFieldMark)
            out.push_back(new FieldObject(doc, u.ref));
        return out;
      },
      {{105, kMethod, 4}},
      [doc, span](Call& c) -> HRESULT {
        RangeObject* at = AsRange(c.At(1));
        Span& where = at != nullptr ? *at->Held() : *span;
        Field field;
        LONG type = -1;
        if (HRESULT hr = c.Long(2, type, false); FAILED(hr)) return hr;
        field.type = type;
        if (HRESULT hr = c.Text(3, field.code, false); FAILED(hr)) return hr;
        doc->content.fields.push_back(field);
        const long id = static_cast<long>(doc->content.fields.size()) - 1;
        // The field takes the place of whatever the range held, and the range then covers just the
        // field mark. The record is added first because the mark needs its index.
        doc->Replace(where, {Unit{kFieldMark, id}});
        return c.Return(static_cast<IDispatch*>(new FieldObject(doc, id)));
      });
}

// Each call makes a separate tracked span. Two range objects over the same text follow edits alike
// but can be moved independently.
IDispatch* NewRange(const std::shared_ptr<TextDocument>& doc, long story, long start, long end) {
  return new RangeObject(doc, doc->Track(story, start, end));
}
IDispatch* NewControl(const std::shared_ptr<TextDocument>& doc, long id) { return new ControlObject(doc, id); }
IDispatch* NewShape(const std::shared_ptr<TextDocument>& doc, long id) { return new ShapeObject(doc, id); }
IDispatch* NewDocument(const std::shared_ptr<TextDocument>& doc) { return new DocumentObject(doc); }
IDispatch* NewSelection(const std::shared_ptr<TextDocument>& doc) { return new SelectionObject(doc); }
IDispatch* NewApplication(const std::shared_ptr<TextDocument>& doc) { return new ApplicationObject(doc); }

// ---- pictures ----

void AppendUtf8(std::string& out, char16_t c) { out += Utf8(&c, 1); }

// Writes a story in the notation that ParseStory reads. The line breaks after paragraph and row
// marks are for the reader only, and ParseStory skips them.
std::string StoryPicture(const TextDocument& d, long story) {
  std::string out;
  for (const Unit& u : d.S(story).units) {
    switch (u.c) {
      case kParagraphMark:
        out += "¶\n";
        break;
      case kCellMark:
        out += "¤";
        break;
      case kRowMark:
        out += "‖\n";
        break;
      case kControlOpen: {
        const Control& c = d.content.controls[static_cast<size_t>(u.ref)];
        // One star stands for either lock. Read back, it sets both, so a control with just one of
        // them locked does not survive the round trip exactly.
        out += c.lockContents || c.lockControl ? "[*" : "[";
        break;
      }
      case kControlClose:
        out += "]";
        break;
      case kFieldMark:
        out += "§";
        break;
      case kLineBreak:
        out += "↵";
        break;
      default:
        AppendUtf8(out, u.c);
    }
  }
  return out;
}

// Parses one story's picture into story; false with a reason.
bool ParseStory(TextDocument& d, long story, const std::u16string& text, std::string& error) {
  auto& units = d.S(story).units;
  // The ids of the controls still open, innermost last. A closing bracket takes the last one,
  // which is how nested brackets are paired.
  std::vector<long> open;
  long table = -1, row = 0, column = 0;
  long cellFrom = 0;      // where the next cell begins when a table is open
  long paragraphFrom = 0;
  bool afterRow = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    // The index that the next unit will get. The cases below use it after the push, when
    // units.size() is already one larger.
    const long here = static_cast<long>(units.size());
    switch (c) {
      case u'\n':
        break;
      case u'¶':
        units.push_back(Unit{kParagraphMark});
        // Directly after a row it is still undecided whether another row follows. A paragraph mark
        // before the next cell mark settles that the table is over.
        if (afterRow) {
          table = -1;
          afterRow = false;
        }
        paragraphFrom = here + 1;
        break;
      case u'¤': {
        // Nothing announces a table in advance, so its first cell mark opens it. The cell then
        // reaches back to the start of the current paragraph.
        if (table < 0) {
          table = d.content.tables++;
          row = 1;
          column = 0;
          cellFrom = paragraphFrom;
        }
        afterRow = false;
        units.push_back(Unit{kCellMark});
        d.content.cells.push_back(CellInfo{table, row, ++column});
        // The cell is known only when its mark is read, so the units since cellFrom are assigned
        // afterwards. In "a¤b¤‖¶", units 0 and 1 get row 1, column 1, units 2 and 3 get column 2,
        // and the row mark at 4 stays outside any cell.
        for (long x = cellFrom; x <= here; ++x) units[static_cast<size_t>(x)].cell = static_cast<long>(d.content.cells.size()) - 1;
        cellFrom = here + 1;
        paragraphFrom = here + 1;
        break;
      }
      case u'‖':
        // column is back at 0 after each row, so this also catches two row marks in a sequence.
        if (table < 0 || column == 0) {
          error = "an end-of-row mark without cells";
          return false;
        }
        units.push_back(Unit{kRowMark, table});
        ++row;
        column = 0;
        cellFrom = here + 1;
        paragraphFrom = here + 1;
        afterRow = true;
        break;
      case u'[': {
        Control control;
        // The star belongs to the bracket and is consumed with it. A star anywhere else is an
        // ordinary character.
        if (i + 1 < text.size() && text[i + 1] == u'*') {
          control.lockContents = control.lockControl = true;
          ++i;
        }
        d.content.controls.push_back(control);
        const long id = static_cast<long>(d.content.controls.size()) - 1;
        open.push_back(id);
        units.push_back(Unit{kControlOpen, id});
        break;
      }
      case u']':
        if (open.empty()) {
          error = "a control closed that was not opened";
          return false;
        }
        units.push_back(Unit{kControlClose, open.back()});
        open.pop_back();
        break;
      case u'§':
        d.content.fields.push_back(Field{});
        units.push_back(Unit{kFieldMark, static_cast<long>(d.content.fields.size()) - 1});
        break;
      case u'↵':
        units.push_back(Unit{kLineBreak});
        break;
      default:
        units.push_back(Unit{c});
    }
  }
  if (!open.empty()) {
    error = "a control left open";
    return false;
  }
  // Establishes the rule that the editing code depends on: there is always a last paragraph mark,
  // and it is not inside a table cell.
  if (units.empty() || units.back().c != kParagraphMark || units.back().cell >= 0) {
    error = "a story ends with a paragraph mark outside tables";
    return false;
  }
  return true;
}

}  // namespace

std::shared_ptr<TextDocument> NewTextDocument(const std::string& picture, std::string& error) {
  auto doc = std::make_shared<TextDocument>();
  // The main story exists from the start, so it gets index 0. Headers follow in the order in which
  // they appear in the picture.
  std::vector<std::pair<long, std::u16string>> stories{{kMainStory, {}}};
  std::istringstream lines(picture);
  std::string line;
  // getline takes the line ends away, so a story's lines are simply joined. Only ¶ ends a
  // paragraph, and a long one may be spread over several lines.
  while (std::getline(lines, line)) {
    if (line.rfind("=== ", 0) == 0) {
      const std::string kind = line.substr(4);
      if (kind != "header") {
        error = "unknown story: " + kind;
        return nullptr;
      }
      stories.emplace_back(kPrimaryHeaderStory, std::u16string());
      continue;
    }
    stories.back().second += Utf16(line);
  }
  for (auto& [type, text] : stories) {
    doc->content.stories.push_back(Story{type, {}});
    // A faulty story gives up the whole document. The half-filled one is dropped with the local
    // pointer, and the reason is in error.
    if (!ParseStory(*doc, static_cast<long>(doc->content.stories.size()) - 1, text, error)) return nullptr;
  }
  return doc;
}

IDispatch* TextDocumentObject(const std::shared_ptr<TextDocument>& doc) { return NewDocument(doc); }
IDispatch* TextApplicationObject(const std::shared_ptr<TextDocument>& doc) { return new ApplicationObject(doc); }
IDispatch* TextRangeObject(const std::shared_ptr<TextDocument>& doc, unsigned story, long start, long end) {
  if (story >= doc->content.stories.size()) return nullptr;
  const long size = doc->Size(static_cast<long>(story));
  // end may equal the size, so the range can include the story's final mark. Anything beyond that
  // is answered with nullptr.
  if (start < 0 || end < start || end > size) return nullptr;
  return NewRange(doc, static_cast<long>(story), start, end);
}

// Writes the main story and then the others, each under its heading. Frames appear here, but
// NewTextDocument accepts only "header", so a picture with frames cannot be read back as it is.
std::string TextPicture(const TextDocument& doc) {
  std::string out = StoryPicture(doc, 0);
  for (size_t k = 1; k < doc.content.stories.size(); ++k) {
    const long type = doc.content.stories[k].type;
    out += type == kFrameStory ? "=== frame\n" : "=== header\n";
    out += StoryPicture(doc, static_cast<long>(k));
  }
  return out;
}

std::vector<AutomationCall> TextCalls(const TextDocument& doc) { return doc.session->Calls(); }
void TextClearCalls(TextDocument& doc) { doc.session->ClearCalls(); }
void TextFail(TextDocument& doc, const std::string& object, DISPID dispid, HRESULT hr, const char16_t* description,
              WORD kinds) {
  Kit::Fault fault;
  fault.kinds = kinds;
  fault.object = object;
  fault.dispid = dispid;
  fault.hr = hr;
  // Remembers whether a description was passed at all, so that a null pointer and an empty text
  // remain two different cases.
  fault.hasDescription = description != nullptr;
  if (description != nullptr) fault.description = description;
  doc.session->AddFault(fault);
}
void TextClearFailures(TextDocument& doc) { doc.session->ClearFaults(); }

bool TextSelect(TextDocument& doc, unsigned story, long start, long end) {
  // Accepts positions up to and including the story's size. A refused call leaves the selection as
  // it was.
  if (story >= doc.content.stories.size() || start < 0 || end < start || end >= doc.Size(static_cast<long>(story)) + 1)
    return false;
  doc.selection = doc.Track(static_cast<long>(story), start, end);
  return true;
}

long TextAddShape(TextDocument& doc, unsigned story, long anchor, long type, long group, const std::string& frame,
                  std::string& error) {
  // The anchor has to be an existing unit. group is an index counted from 0, with a negative value
  // for none, and has to name a shape of type 6.
  if (story >= doc.content.stories.size() || anchor < 0 || anchor >= doc.Size(static_cast<long>(story)) ||
      group >= static_cast<long>(doc.content.shapes.size()) ||
      (group >= 0 && doc.content.shapes[static_cast<size_t>(group)].type != 6)) {
    error = "no such story, anchor or group";
    return -1;
  }
  // AddShapeTo marks the document as changed. Here the shape is part of a test's preparation, so
  // the flag is put back at the end.
  const bool saved = doc.saved;
  const long id = AddShapeTo(doc, static_cast<long>(story), anchor, type, group);
  const long frameStory = doc.content.shapes[static_cast<size_t>(id)].frame;
  if (frameStory >= 0 && !frame.empty()) {
    // ParseStory appends, so the paragraph mark that the new frame started with has to go first,
    // or it would stand in front of the given text.
    doc.S(frameStory).units.clear();
    if (!ParseStory(doc, frameStory, Utf16(frame), error)) return -1;
  }
  doc.saved = saved;
  // The number returned counts from 1, like the names in TextShapes and in the hyperlinks'
  // anchors, while the group parameter counts from 0.
  return id + 1;
}

std::vector<std::string> TextShapes(const TextDocument& doc) {
  std::vector<std::string> out;
  for (size_t i = 0; i < doc.content.shapes.size(); ++i) {
    const ShapeInfo& s = doc.content.shapes[i];
    char place[96];
    snprintf(place, sizeof place, " at %g,%g size %g,%g", s.left, s.top, s.width, s.height);
    std::string text = "shape " + std::to_string(i + 1) + " type " + std::to_string(s.type) + " story " +
                       std::to_string(s.story) + (s.group >= 0 ? " in " + std::to_string(s.group + 1) : "") + place;
    if (s.frame >= 0) {
      std::string frame = StoryPicture(doc, s.frame);
      // Keeps each shape on one line of the result, since StoryPicture breaks the line after
      // paragraph and row marks.
      std::replace(frame.begin(), frame.end(), '\n', ' ');
      text += " text " + frame;
    }
    if (!s.alternative.empty()) text += " alt " + Utf8(s.alternative);
    out.push_back(text);
  }
  return out;
}

std::vector<std::string> TextHyperlinks(const TextDocument& doc) {
  std::vector<std::string> out;
  for (const Hyperlink& l : doc.content.links)
    if (l.alive)
      out.push_back(l.anchor + " -> " + Utf8(l.address) + (l.subAddress.empty() ? "" : " # " + Utf8(l.subAddress)));
  return out;
}

std::vector<std::string> TextFields(const TextDocument& doc) {
  std::vector<std::string> out;
  for (const Field& f : doc.content.fields)
    if (f.alive)
      out.push_back(std::to_string(f.type) + " " + Utf8(f.code) +
                    (f.updates > 0 ? " updated " + std::to_string(f.updates) : std::string()));
  return out;
}

std::vector<std::string> TextProperties(const TextDocument& doc) {
  std::vector<std::string> out;
  for (const CustomProperty& p : doc.properties)
    out.push_back(Utf8(p.name) + " type " + std::to_string(p.type) + " " +
                  (p.type == 2 ? std::string(p.flag ? "true" : "false") : Utf8(p.text)) +
                  (p.linkToContent ? " linked" : ""));
  return out;
}

void TextAddProperty(TextDocument& doc, const std::u16string& name, long type, bool flag, const std::u16string& text) {
  // Puts a property in as if the document had come with it: names are not compared, and saved
  // stays as it is.
  doc.properties.push_back(CustomProperty{name, type, flag, text, false});
}

bool TextSaved(const TextDocument& doc) { return doc.saved; }

// One name for each completed record, oldest first. The last in the list is the one that the next
// Undo takes.
std::vector<std::string> TextUndoEntries(const TextDocument& doc) {
  std::vector<std::string> out;
  for (const Snapshot& entry : doc.undo) out.push_back(Utf8(entry.name));
  return out;
}
void TextSetSaved(TextDocument& doc, bool saved) { doc.saved = saved; }

}  // namespace QivPlat::Office
