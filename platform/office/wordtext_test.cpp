// The Word stand-in's text model: pictures, ranges that keep their place, what deletion keeps,
// InsertFile of text and of python3-docx packages, tables, stories and undo records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "plat/office.h"
#include "platform/testing/shell.h"

using QivPlat::Office::WordDocumentStandIn;

namespace {

// One late-bound call with positional arguments (first parameter first).
HRESULT Invoke(IDispatch* object, DISPID id, WORD flags, std::vector<VARIANT> args, VARIANT* result) {
  // DISPPARAMS carries its arguments last first, so the vector is turned round here and callers
  // can write them in parameter order.
  std::reverse(args.begin(), args.end());
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{args.data(), nullptr, static_cast<UINT>(args.size()), 0};
  // A property put has to name its new value DISPID_PROPERTYPUT. The test is for equality, so a
  // call that combines flags, such as method with get, passes no named argument.
  if (flags == DISPATCH_PROPERTYPUT) {
    params.rgdispidNamedArgs = &named;
    params.cNamedArgs = 1;
  }
  // Whatever the result held before is overwritten here, not freed. A caller that uses one VARIANT
  // for several calls clears it in between.
  VariantInit(result);
  const HRESULT hr = object->Invoke(id, IID_NULL, 0x400, flags, &params, result, nullptr, nullptr);
  // Arguments are used up by the call: copying the vector copies only the pointers, so the strings
  // and object references freed here are the caller's own. A caller must neither clear nor reuse a
  // VARIANT it has passed in.
  for (VARIANT& v : args) VariantClear(&v);
  return hr;
}

VARIANT Long(LONG n) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = n;
  return v;
}
VARIANT Text(const std::u16string& text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return v;
}

// The test's paths are ASCII.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Holds the document under test and one reference to each object the test obtained, so that test
// bodies never release anything themselves. The helpers check the HRESULT of their calls; a call
// that is expected to fail goes through Invoke directly.
class WordText : public ::testing::Test {
 protected:
  void TearDown() override {
    for (IDispatch* d : held_) d->Release();
  }
  // May be called again within a test to start on a new picture. Objects kept from the former
  // document stay held until TearDown and do not move to the new one, so ranges have to be fetched
  // again. A failed assertion here leaves only this function, not the test.
  void Build(const std::string& picture) {
    std::string error;
    word_ = WordDocumentStandIn::FromText(picture, error);
    ASSERT_NE(word_, nullptr) << error;
  }
  // Takes over the caller's reference without adding one. Null passes through, which lets Object
  // report an empty answer.
  IDispatch* Keep(IDispatch* d) {
    if (d != nullptr) held_.push_back(d);
    return d;
  }
  // The story comes last here and defaults to 0, the main text, while the document's own Range
  // takes it first.
  IDispatch* Range(long s, long e, unsigned story = 0) { return Keep(word_->Range(story, s, e)); }
  LONG Get(IDispatch* object, DISPID id, std::vector<VARIANT> args = {}) {
    VARIANT r;
    EXPECT_EQ(Invoke(object, id, DISPATCH_PROPERTYGET, std::move(args), &r), S_OK) << id;
    // Numbers come back as they are and booleans as 1 or 0. Any other result type, including the
    // empty result of a method that returns nothing, gives -999.
    const LONG n = r.vt == VT_I4 ? r.lVal : r.vt == VT_BOOL ? (r.boolVal != 0 ? 1 : 0) : -999;
    VariantClear(&r);
    return n;
  }
  IDispatch* Object(IDispatch* object, DISPID id, WORD flags = DISPATCH_PROPERTYGET, std::vector<VARIANT> args = {}) {
    VARIANT r;
    EXPECT_EQ(Invoke(object, id, flags, std::move(args), &r), S_OK) << id;
    // The result's reference passes to held_, so the VARIANT is not cleared. A successful call
    // that yields no object returns null.
    return Keep(r.vt == VT_DISPATCH ? r.pdispVal : nullptr);
  }
  LONG Method(IDispatch* object, DISPID id, std::vector<VARIANT> args = {}) {
    VARIANT r;
    EXPECT_EQ(Invoke(object, id, DISPATCH_METHOD, std::move(args), &r), S_OK) << id;
    const LONG n = r.vt == VT_I4 ? r.lVal : r.vt == VT_BOOL ? (r.boolVal != 0 ? 1 : 0) : -999;
    VariantClear(&r);
    return n;
  }
  void Put(IDispatch* object, DISPID id, VARIANT value) {
    VARIANT r;
    EXPECT_EQ(Invoke(object, id, DISPATCH_PROPERTYPUT, {value}, &r), S_OK) << id;
  }
  std::pair<long, long> Bounds(IDispatch* range) { return {Get(range, 3), Get(range, 4)}; }
  std::unique_ptr<WordDocumentStandIn> word_;
  std::vector<IDispatch*> held_;
};

TEST_F(WordText, PicturesReadBackAsWritten) {
  Build("a[b[*c]]§↵¶x¤y¤‖\nz¤w¤‖\n¶\n=== header\nh¶");
  EXPECT_EQ(word_->Picture(), "a[b[*c]]§↵¶\nx¤y¤‖\nz¤w¤‖\n¶\n=== header\nh¶\n");
  std::string error;
  // The first five break a rule of the picture each: text with no closing mark, a control left
  // open, a control closed but never opened, a table with no paragraph after it, and a row end
  // with no cell before it.
  for (const char* bad : {"ab", "[a¶", "a]¶", "x¤y¤‖", "‖¶", "=== footer\n¶"})
    EXPECT_EQ(WordDocumentStandIn::FromText(bad, error), nullptr) << bad;
}

TEST_F(WordText, RangesKeepTheirPlaceWhileTextChanges) {
  Build("abcdef¶");
  IDispatch* cd = Range(2, 4);
  IDispatch* caret = Range(4, 4);
  IDispatch* before = Range(0, 1);
  Put(before, 0, Text(u"XYZ"));  // three for one before the range
  EXPECT_EQ(Bounds(cd), std::make_pair(4L, 6L));
  EXPECT_EQ(Bounds(caret), std::make_pair(6L, 6L));
  EXPECT_EQ(Bounds(before), std::make_pair(0L, 3L));
  // Text put at the range's end lies after it; a paragraph mark before it grows it.
  Put(Range(6, 6), 0, Text(u"!"));
  EXPECT_EQ(Bounds(cd), std::make_pair(4L, 6L));
  // Unlike the text put in through another range, both marks join this one. 212 puts a mark in
  // front while the start stays at 4, so the end goes from 6 to 7; 161 puts one behind and the end
  // becomes 8. The range then covers ¶cd¶.
  Method(cd, 212);
  EXPECT_EQ(Bounds(cd), std::make_pair(4L, 7L));
  Method(cd, 161);
  EXPECT_EQ(Bounds(cd), std::make_pair(4L, 8L));
  EXPECT_EQ(word_->Picture(), "XYZb¶\ncd¶\n!ef¶\n");
  EXPECT_FALSE(word_->Saved());
}

TEST_F(WordText, DeletionKeepsWhatWordKeeps) {
  Build("a[b]c¶x¤y¤‖\n¶");
  // Across a control's start only: its boundary stays; the cell marks and the last mark always stay.
  EXPECT_EQ(Method(Range(0, 2), 127, {Long(1), Long(2)}), 1);
  EXPECT_EQ(word_->Picture(), "[b]c¶\nx¤y¤‖\n¶\n");
  // Positions 5 to 10 are x¤y¤‖. Only x and y go, and the result counts what was really deleted,
  // so it is 2 and not 5.
  EXPECT_EQ(Method(Range(5, 10), 127, {Long(1), Long(5)}), 2);
  EXPECT_EQ(word_->Picture(), "[b]c¶\n¤¤‖\n¶\n");
  // A whole control goes with both its boundaries; the mark before a table stays.
  EXPECT_EQ(Method(Range(0, 5), 127, {Long(1), Long(5)}), 4);
  EXPECT_EQ(word_->Picture(), "¶\n¤¤‖\n¶\n");
  // A collapsed range deletes count characters after it.
  Build("abc¶");
  EXPECT_EQ(Method(Range(1, 1), 127, {Long(1), Long(0)}), 0);
  EXPECT_EQ(Method(Range(1, 1), 127, {Long(1), Long(1)}), 1);
  EXPECT_EQ(word_->Picture(), "ac¶\n");
}

TEST_F(WordText, InsertFileReadsTextLinesAndPackageParagraphs) {
  char pattern[] = "/tmp/wordtext-XXXXXX";
  // mkdtemp writes the folder's name into the array it is given, so the pattern cannot be a string
  // constant.
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  // A byte order mark and mixed line ends, with a break after the last line. None of this may show
  // up as extra characters or as a fourth paragraph.
  std::ofstream(folder + "/t.txt", std::ios::binary) << "\xEF\xBB\xBF" "one\r\ntwo\nthree\r\n";
  int status = -1;
  QivTest::RunShell("/usr/bin/python3 -c 'import docx,sys; d=docx.Document(); d.add_paragraph(\"P1\"); "
                    "d.add_paragraph(\"P2\"); d.save(sys.argv[1])' " + folder + "/p.docx",
                    &status);
  ASSERT_EQ(status, 0);
  Build("a¶");
  IDispatch* at = Range(0, 0);
  Method(at, 123, {Text(Wide(folder + "/t.txt"))});
  // one¶, two¶ and three¶ take 4 + 4 + 6 positions, and the range has grown from empty to cover
  // all 14.
  EXPECT_EQ(Bounds(at), std::make_pair(0L, 14L));
  // Position 14 is the old letter a. The inserted paragraphs replace it, and its paragraph mark
  // remains as the empty paragraph at the end.
  Method(Range(14, 15), 123, {Text(Wide(folder + "/p.docx"))});
  EXPECT_EQ(word_->Picture(), "one¶\ntwo¶\nthree¶\nP1¶\nP2¶\n¶\n");
  VARIANT r;
  const std::vector<VARIANT> missing{Text(Wide(folder + "/none.txt"))};
  EXPECT_LT(Invoke(at, 123, DISPATCH_METHOD, missing, &r), 0);
  std::filesystem::remove_all(folder);
}

TEST_F(WordText, TablesAnswerTheirCellsAndInformation) {
  Build("p¶ab¤c¤‖\nd¤e¤‖\n¶");
  // Counting p¶ as 0 and 1, the first row takes 2 to 7 and the second 8 to 12, so position 10 is
  // the e in row 2, column 2.
  IDispatch* inE = Range(10, 11);
  EXPECT_EQ(Get(inE, 313, {Long(13)}), 2);
  EXPECT_EQ(Get(inE, 313, {Long(16)}), 2);
  EXPECT_EQ(Get(Range(0, 1), 313, {Long(14)}), -1);
  IDispatch* tables = Object(inE, 50);
  EXPECT_EQ(Get(tables, 2), 1);
  IDispatch* table = Object(tables, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {Long(1)});
  // A table's range runs past its last row-end mark, at 12, and a cell's range includes its end
  // mark: ab¤ is 2 to 5.
  EXPECT_EQ(Bounds(Object(table, 0)), std::make_pair(2L, 13L));
  IDispatch* cell = Object(table, 17, DISPATCH_METHOD, {Long(1), Long(1)});
  EXPECT_EQ(Bounds(Object(cell, 0)), std::make_pair(2L, 5L));
  // Each end mark closes a unit of its own here: p¶, ab¤, c¤, ‖, d¤ and e¤ make 6. The range stops
  // before the second row-end mark.
  EXPECT_EQ(Get(Object(Range(0, 12), 59), 2), 6);
}

TEST_F(WordText, AnUndoRecordRestoresControlsFieldsAndRanges) {
  Build("a[b]c§d¶x¤‖\n¶");
  IDispatch* app = Keep(word_->Application());
  IDispatch* doc = Keep(word_->Document());
  EXPECT_EQ(Method(doc, 0x6A, {Long(1)}), 0);  // nothing to undo
  IDispatch* record = Object(app, 0x1C2);
  IDispatch* range = Range(0, 6);
  // Edits made between this call and the closing call 2 form one undo entry, so a single undo
  // below takes back both writes.
  Method(record, 1, {Text(u"edit")});
  Put(range, 0, Text(u"new"));
  // The first write turned six positions into three, which moves the cell's x from 8 to 5.
  Put(Range(5, 6), 0, Text(u"cell"));
  Method(record, 2);
  EXPECT_EQ(word_->Picture(), "newd¶\ncell¤‖\n¶\n");
  EXPECT_TRUE(word_->Fields().empty());
  EXPECT_EQ(Method(doc, 0x6A, {Long(1)}), 1);
  EXPECT_EQ(word_->Picture(), "a[b]c§d¶\nx¤‖\n¶\n");
  EXPECT_EQ(word_->Fields().size(), 1u);
  // The range object held since before the edit gets its old bounds back too, after having shrunk
  // to the three letters of the new text.
  EXPECT_EQ(Bounds(range), std::make_pair(0L, 6L));
  // The control is the same control again.
  IDispatch* controls = Object(Range(0, 7), 424);
  EXPECT_EQ(Get(controls, 103), 1);
}

TEST_F(WordText, ObjectsThatAnUndoTookAwayAnswerThatTheyAreGone) {
  Build("m¶");
  IDispatch* app = Keep(word_->Application());
  IDispatch* doc = Keep(word_->Document());
  IDispatch* record = Object(app, 0x1C2);
  Method(record, 1, {Text(u"shape")});
  IDispatch* shape = Object(Object(doc, 62), 17, DISPATCH_METHOD, {Long(1), Long(0), Long(0), Long(10), Long(10)});
  IDispatch* frame = Object(Object(shape, 121), 1001);
  Put(frame, 0, Text(u"label"));
  Method(record, 2);
  EXPECT_EQ(word_->Shapes().size(), 1u);
  EXPECT_EQ(Method(doc, 0x6A, {Long(1)}), 1);
  EXPECT_TRUE(word_->Shapes().empty());
  EXPECT_EQ(word_->Picture(), "m¶\n");
  VARIANT r;
  // The test still holds references to both objects, but what they stood for left with the undo.
  // They must answer with a failure, not with stale text.
  EXPECT_LT(Invoke(frame, 0, DISPATCH_PROPERTYGET, {}, &r), 0);
  VariantClear(&r);
  EXPECT_LT(Invoke(shape, 124, DISPATCH_PROPERTYGET, {}, &r), 0);
  VariantClear(&r);
}

TEST_F(WordText, StoriesAndTheirNextRanges) {
  Build("m¶\n=== header\nh1¶\n=== header\nh2¶");
  std::string error;
  // The frame's text becomes a story after those from the picture. With the main text at 0 and the
  // headers at 1 and 2, it is story 3 below.
  ASSERT_EQ(word_->AddShape(0, 0, 1, 0, "f¶", error), 1) << error;
  IDispatch* second = Object(Range(0, 1, 1), 320);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(Get(second, 7), 7);
  // h2¶ has three positions; the range handed back stops before the story's closing mark.
  EXPECT_EQ(Bounds(second), std::make_pair(0L, 2L));
  VARIANT r;
  // The chain of stories ends with a successful call and a null object, so a caller has to test
  // the object and not only the HRESULT.
  ASSERT_EQ(Invoke(second, 320, DISPATCH_PROPERTYGET, {}, &r), S_OK);
  EXPECT_EQ(r.vt == VT_DISPATCH ? r.pdispVal : nullptr, nullptr);
  EXPECT_EQ(Get(Range(0, 1, 3), 7), 5);
  EXPECT_EQ(word_->Picture(), "m¶\n=== header\nh1¶\n=== header\nh2¶\n=== frame\nf¶\n");
  EXPECT_TRUE(word_->Saved());
}

TEST_F(WordText, TheSelectionTypesAndBackspaces) {
  Build("a[bc]d¶");
  // The caret stands between c and the closing boundary. Two backspaces take c and b and bring it
  // to 2, and the typed XY moves it to 4, still inside the control.
  ASSERT_TRUE(word_->Select(0, 4, 4));
  IDispatch* selection = Object(Keep(word_->Application()), 5);
  Method(selection, 513);
  Method(selection, 513);
  Method(selection, 513);  // at the control's start: nothing
  Method(selection, 507, {Text(u"XY")});
  EXPECT_EQ(word_->Picture(), "a[XY]d¶\n");
  EXPECT_EQ(Get(selection, 3), 4);
}

}  // namespace

namespace {

VARIANT WtFlag(bool b) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BOOL;
  v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

std::u16string WtText(IDispatch* object, DISPID id) {
  VARIANT r;
  EXPECT_EQ(Invoke(object, id, DISPATCH_PROPERTYGET, {}, &r), S_OK) << id;
  // A null or non-string result reads as empty text. The length comes from the BSTR, so embedded
  // null characters survive.
  std::u16string text = r.vt == VT_BSTR && r.bstrVal != nullptr ? std::u16string(r.bstrVal, SysStringLen(r.bstrVal)) : u"";
  VariantClear(&r);
  return text;
}

TEST_F(WordText, ControlsAnswerTheirIdParentPlaceholderAndDeletion) {
  Build("a[b[c]]d¶");
  IDispatch* controls = Object(Range(0, 8), 424);
  // Controls are numbered from 1 in the order in which they open, so the outer one comes before
  // the one it holds.
  IDispatch* outer = Object(controls, 0, DISPATCH_METHOD, {Long(1)});
  IDispatch* inner = Object(controls, 0, DISPATCH_METHOD, {Long(2)});
  EXPECT_NE(WtText(outer, 18), u"");
  EXPECT_NE(WtText(outer, 18), WtText(inner, 18));
  // The parent is recognised by its id, so the test does not depend on getting the same object
  // pointer back.
  EXPECT_EQ(WtText(Object(inner, 16), 18), WtText(outer, 18));
  EXPECT_EQ(Object(outer, 16), nullptr);
  Method(inner, 11, {Text(u""), Text(u""), Text(u"Prompt")});
  EXPECT_EQ(WtText(inner, 10), u"Prompt");
  // Without its contents only the marks go; with them the whole control.
  Method(inner, 8, {WtFlag(false)});
  EXPECT_EQ(word_->Picture(), "a[bc]d¶\n");
  VARIANT r;
  // Deleting a control makes its object unusable even when its text stays in the document.
  EXPECT_LT(Invoke(inner, 18, DISPATCH_PROPERTYGET, {}, &r), 0);
  VariantClear(&r);
  Method(outer, 8, {WtFlag(true)});
  EXPECT_EQ(word_->Picture(), "ad¶\n");
}

TEST_F(WordText, UndoEntriesKeepTheirNamesUnderEitherNumber) {
  Build("m¶");
  IDispatch* app = Keep(word_->Application());
  IDispatch* doc = Keep(word_->Document());
  // Both numbers must lead to a working undo record. Each pass puts x and then y at the start, so
  // it adds yx in front, and undoing the second pass leaves yxm.
  for (DISPID id : {0x1C2, 486}) {
    IDispatch* record = Object(app, id);
    Method(record, 1, {Text(id == 486 ? u"second" : u"first")});
    Put(Range(0, 0), 0, Text(u"x"));
    Put(Range(0, 0), 0, Text(u"y"));
    Method(record, 2);
  }
  EXPECT_EQ(word_->UndoEntries(), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(Method(doc, 0x6A, {Long(1)}), 1);
  EXPECT_EQ(word_->Picture(), "yxm¶\n");
  EXPECT_EQ(word_->UndoEntries(), std::vector<std::string>{"first"});
}

TEST_F(WordText, ATableGoesWholeAndABlockControlOverATableHoldsIt) {
  Build("a¤‖\nb¶");
  IDispatch* controls = Object(Range(0, 4), 424);
  // Positions 0 to 4 are the one-cell table and the b after it. The new boundaries go around both,
  // before the last paragraph mark, and push the table from 0 to 1.
  ASSERT_NE(Object(controls, 1, DISPATCH_METHOD, {Long(1)}), nullptr);
  EXPECT_EQ(word_->Picture(), "[a¤‖\nb]¶\n");
  IDispatch* table = Object(Object(Range(0, 6), 324), 0, DISPATCH_METHOD, {Long(1)});
  EXPECT_EQ(Bounds(Object(table, 0)), std::make_pair(1L, 4L));
  // Deleting the table as an object also removes the cell and row-end marks, which deleting a
  // range leaves in place.
  Method(table, 9);
  EXPECT_EQ(word_->Picture(), "[b]¶\n");
}

}  // namespace

TEST_F(WordText, ABlockDeleteFromBeforeAControlToPastItsParagraphMarkTakesTheWholeParagraph) {
  // The module code widens a control's content by one character back and two on, over the control's
  // boundaries and the paragraph mark behind it.
  const struct {
    const char* picture;
    long start, end;  // the control's content
    const char* after;
  } cases[] = {
      {"x¶[mod]¶y¶", 3, 6, "x¶\ny¶\n"},
      {"[mod]¶y¶", 1, 4, "y¶\n"},
      // The story's last mark is never deleted: an empty paragraph is what Word leaves too.
      {"x¶[mod]¶", 3, 6, "x¶\n¶\n"},
      // A nested control goes with the one around it.
      {"x¶[m[n]d]¶y¶", 3, 8, "x¶\ny¶\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.picture);
    Build(c.picture);
    IDispatch* content = Range(c.start, c.end);
    // The result is the signed number of characters moved. In the first case the content 3 to 6
    // becomes 2 to 8, which is exactly [mod]¶.
    EXPECT_EQ(Method(content, 110, {Long(1), Long(-1)}), -1);
    EXPECT_EQ(Method(content, 111, {Long(1), Long(2)}), 2);
    EXPECT_EQ(Bounds(content), std::make_pair(c.start - 1, c.end + 2));
    Method(content, 127);
    EXPECT_EQ(word_->Picture(), c.after);
  }
}

TEST_F(WordText, ARangesHyperlinksAreTheLinksWithinItAndTheDocumentsAreAll) {
  Build("one here¶two there¶");
  for (const auto& [start, end] : {std::make_pair(4L, 8L), std::make_pair(13L, 18L)}) {
    IDispatch* links = Object(Range(start, end), 156);
    Method(links, 101, {[&] {
             VARIANT v;
             VariantInit(&v);
             v.vt = VT_DISPATCH;
             v.pdispVal = Range(start, end);
             // The argument needs a reference of its own: Invoke releases one when it clears its
             // arguments, and TearDown releases the one kept by Range.
             v.pdispVal->AddRef();
             return v;
           }(),
                        Text(u"https://docs.example.com/mx/QOZ.1.1.1.1"), Text(u"placeholder")});
  }
  const struct {
    long start, end;
    // A link counts only if it lies wholly inside the range: 5 to 19 starts within the first link,
    // at 4 to 8, so only the second is found.
    LONG count;
  } cases[] = {{0, 9, 1}, {9, 19, 1}, {0, 19, 2}, {5, 19, 1}, {0, 3, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    EXPECT_EQ(Get(Object(Range(c.start, c.end), 156), 1), c.count);
  }
  EXPECT_EQ(word_->Hyperlinks().size(), 2u);
}

TEST_F(WordText, TheCharacterAfterARangeAndThePointBehindAControlAreWhereTheModuleCodeWritesThem) {
  // Next (unit 1) is the one character after the range; its text put empty takes it away.
  Build("one here¶two¶");
  IDispatch* next = Object(Range(4, 8), 105, DISPATCH_METHOD, {Long(1)});
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(Bounds(next), std::make_pair(8L, 9L));
  // The character at 8 is the first paragraph's mark, so taking it away joins the two paragraphs.
  Put(next, 0, Text(u""));
  EXPECT_EQ(word_->Picture(), "one heretwo¶\n");
  // A control's content widened by its closing mark and collapsed to its end stands behind the
  // control: what is put there lies outside it, and outside the controls it holds.
  Build("[see [m] here]¶");
  IDispatch* content = Range(1, 13);
  // The content ends at 13, where the outer closing mark stands. One character more takes in that
  // mark, and collapsing with 0 goes to the end, 14, not back to the start.
  EXPECT_EQ(Method(content, 111, {Long(1), Long(1)}), 1);
  Method(content, 101, {Long(0)});
  EXPECT_EQ(Bounds(content), std::make_pair(14L, 14L));
  Put(content, 0, Text(u"X"));
  EXPECT_EQ(word_->Picture(), "[see [m] here]X¶\n");
}
