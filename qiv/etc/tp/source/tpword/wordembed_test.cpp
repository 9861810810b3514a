// Content embedded in place of target ranges of the Word stand-in's text model, as golden pictures.
#include "qiv/etc/tp/source/tpword/wordembed.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/testing/shell.h"
#include "qiv/gui/base/values/codecs.h"

#include "qiv/etc/tp/source/tpword/wordrange.h"
#include "qiv/etc/tp/source/tpword/wordtesting.h"

namespace {

using QivGuiBase::AnsiStr;
using QivTest::S;

class WordEmbed : public QivTest::WordTextFixture {
 protected:
  // Embeds text content over start..end; the control (null for type -1) is kept for the test.
  AnsiStr Embed(long start, long end, const char* content, long type, IDispatch** control = nullptr) {
    AnsiStr error;
    IDispatch* made = nullptr;
    target_ = Range(start, end);
    QivTP::WORD_EmbedContent(error, target_, made, AnsiStr(content), AnsiStr("txt"), 0, true, AnsiStr("tag"),
                             AnsiStr("type here"), AnsiStr("title"), type, 3, false, false);
    Keep(made);
    if (control != nullptr) *control = made;
    return error;
  }
  std::pair<long, long> Target() {
    AnsiStr ignored;
    QivGuiBase::InvocationResult goal(ignored, "probe");
    long start = -1, end = -1;
    QivTP::WORD_MeasureRange(goal, target_, start, end);
    return {start, end};
  }
  IDispatch* target_ = nullptr;
};

TEST_F(WordEmbed, ContentTakesTheTargetsPlace) {
  const struct {
    const char* name;
    const char* before;
    long start, end;
    const char* content;
    const char* after;
    long targetStart, targetEnd;
    size_t backspaces;
    size_t calls;  // Word calls of the request, traces included: a regression measure
  } cases[] = {
      // One line into a paragraph's middle stays in that paragraph.
      {"inline", "abcdef¶", 2, 4, "ZZ", "abZZef¶\n", 2, 4, 1, 118},
      // Paragraphs over a whole paragraph leave no empty paragraph.
      {"whole paragraph", "one¶two¶three¶", 4, 8, "A\nB", "one¶\nA¶\nB¶\nthree¶\n", 4, 8, 0, 127},
      // A paragraph's text without its mark counts as the whole paragraph.
      {"paragraph text", "one¶two¶three¶", 4, 7, "A\nB", "one¶\nA¶\nB¶\nthree¶\n", 4, 8, 0, 126},
      // The whole content of an inline control: the control stays, deleted into by typing.
      {"control content", "ab[cd]ef¶", 3, 5, "NEW", "ab[NEW]ef¶\n", 3, 6, 2, 177},
      // A paragraph at a cell's end: the cell stays.
      {"cell end", "ab¶x¤y¤‖¶", 5, 7, "P\nQ", "ab¶\nx¤P¶\nQ¤‖\n¶\n", 5, 8, 2, 225},
      // The first paragraph of a cell.
      {"first cell", "x¤y¤‖¶", 0, 2, "P", "P¤y¤‖\n¶\n", 0, 1, 2, 217},
  };
  for (const auto& c : cases) {
    Build(c.before);
    EXPECT_EQ(S(Embed(c.start, c.end, c.content, -1)), "") << c.name;
    EXPECT_EQ(word_->Calls().size(), c.calls) << c.name;
    EXPECT_EQ(Picture(), c.after) << c.name;
    EXPECT_EQ(Target(), std::make_pair(c.targetStart, c.targetEnd)) << c.name;
    EXPECT_EQ(Calls("Selection", 513).size(), c.backspaces) << c.name;
  }
}

TEST_F(WordEmbed, ADocumentsParagraphsReplaceAParagraph) {
  char pattern[] = "/tmp/wordembed-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string docx = std::string(pattern) + "/made.docx";
  int status = -1;
  QivTest::RunShell("/usr/bin/python3 -c 'import docx,sys; d=docx.Document(); d.add_paragraph(\"First\"); "
                    "d.add_paragraph(\"Second\"); d.save(sys.argv[1])' " + docx, &status);
  ASSERT_EQ(status, 0);
  std::ifstream in(docx, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove_all(pattern);
  Build("one¶two¶three¶");
  AnsiStr error;
  IDispatch* control = nullptr;
  QivTP::WORD_EmbedContent(error, Range(4, 8), control,
                           QivGuiBase::Binary2B64Str(bytes.data(), static_cast<unsigned>(bytes.size())), AnsiStr("docx"),
                           static_cast<unsigned>(bytes.size()), true, AnsiStr("tag"), AnsiStr(), AnsiStr(), 0, 0, false,
                           false);
  Keep(control);
  EXPECT_EQ(S(error), "");
  // A block control: its end follows the last paragraph's mark.
  EXPECT_EQ(Picture(), "one¶\n[First¶\nSecond¶\n]three¶\n");
}

TEST_F(WordEmbed, AControlIsMadeOnlyForATypeNotBelowZero) {
  Build("abcdef¶");
  IDispatch* control = nullptr;
  EXPECT_EQ(S(Embed(2, 4, "ZZ", -1, &control)), "");
  EXPECT_EQ(control, nullptr);
  EXPECT_TRUE(Calls("ContentControls", 1).empty());
  Build("abcdef¶");
  EXPECT_EQ(S(Embed(2, 4, "ZZ", 1, &control)), "");
  EXPECT_NE(control, nullptr);
  EXPECT_EQ(Picture(), "ab[ZZ]ef¶\n");
  EXPECT_TRUE(Traced("|WORD|result     |{3..5}|"));
}

TEST_F(WordEmbed, TheStagesAreTraced) {
  Build("ab[cd]ef¶");
  EXPECT_EQ(S(Embed(3, 5, "NEW", -1)), "");
  EXPECT_TRUE(Traced("|WORD|target     |{3..5}|len 2|")) << QivTest::TraceLines().size();
  EXPECT_TRUE(Traced("|WORD|     parent|3..5|"));
  EXPECT_TRUE(Traced("|WORD|metrics    |)3){paragraph count 1}(3(|"));
  EXPECT_TRUE(Traced("|WORD|placeholder|"));
  EXPECT_TRUE(Traced("|WORD|inserted   |"));
  EXPECT_TRUE(Traced("|WORD|trim to    |"));
  EXPECT_TRUE(Traced("|WORD|delete head|"));
  EXPECT_TRUE(Traced("|WORD|delete tail|"));
}

TEST_F(WordEmbed, AnEmptyContentReportsNoError) {
  Build("abcdef¶");
  EXPECT_EQ(S(Embed(2, 4, "", -1)), "");
  EXPECT_TRUE(Calls("Range", 123).empty());
  // What stays is the placeholder character, joined like content.
  EXPECT_EQ(Picture(), "abef¶\n");
}

TEST_F(WordEmbed, AFailedInsertionLeavesTheTextAsItWas) {
  const char* before = "ab§[cd]ef¶gh¶";
  Build(before);
  const std::string picture = Picture();
  word_->Fail("Range", 123, E_FAIL, u"The file is damaged.");
  const AnsiStr error = Embed(2, 7, "new", 1);
  EXPECT_EQ(S(error), "\"Failed to embed content.\"Microsoft Word: The file is damaged");
  EXPECT_EQ(Picture(), picture);
  EXPECT_EQ(word_->Fields().size(), 1u);
  EXPECT_EQ(Target(), std::make_pair(2L, 7L));
  EXPECT_TRUE(Traced("|WORD|       undo|the failed request's edits are undone|"));
  // Where Word opens no undo record, what was done stays: the placeholders and added marks.
  Build(before);
  word_->Fail("Range", 123, E_FAIL, u"The file is damaged.");
  word_->Fail("UndoRecord", 1, E_NOTIMPL, nullptr);
  EXPECT_EQ(S(Embed(2, 7, "new", 1)), "\"Failed to embed content.\"Microsoft Word: The file is damaged");
  EXPECT_EQ(Picture(), "ab¶\nX¶\nX¶\nef¶\ngh¶\n");
  EXPECT_TRUE(word_->Fields().empty());
}

TEST_F(WordEmbed, AControlThatCannotBeMadeLeavesTheContentEmbedded) {
  Build("abcdef¶");
  word_->Fail("ContentControls", 1, E_FAIL, u"No control here.");
  IDispatch* control = nullptr;
  const AnsiStr error = Embed(2, 4, "ZZ", 1, &control);
  EXPECT_EQ(S(error), "\"Failed to embed content.\"\"Failed to create control.\"\"Stand-in: No control here.\"");
  EXPECT_EQ(control, nullptr);
  EXPECT_EQ(Picture(), "abZZef¶\n");
}

TEST_F(WordEmbed, TheMetricsOfTargets) {
  const struct {
    const char* picture;
    long start, end;
    long count, head, tail;
    bool parentStarts, parentEnds, cellEnd, leading;
  } cases[] = {
      {"abcdef¶", 2, 4, 1, 2, 3, false, false, false, false},
      {"ab[cd]ef¶", 3, 5, 1, 3, 4, true, true, false, false},
      {"one¶two¶", 0, 8, 2, 0, 0, false, false, false, false},
      {"x¤y¤‖¶", 2, 4, 1, 0, 0, false, false, true, false},
      {"x¤yz¤‖¶", 2, 4, 1, 0, 1, false, false, true, false},
      // A control from the paragraph before that ends before the target.
      {"[a¶b]cd¶", 5, 7, 1, 2, 1, false, false, false, true},
      // A control inside the target's paragraph after it is no leading one.
      {"ab[cd]¶", 0, 1, 1, 0, 6, false, false, false, false},
  };
  for (const auto& c : cases) {
    Build(c.picture);
    AnsiStr error;
    long count = 0, head = 0, tail = 0;
    bool parentStarts = false, parentEnds = false, cellEnd = false, leading = false;
    {
      QivGuiBase::InvocationResult goal(error, "measure");
      QivTP::WORD_EmbeddingTargetMeasure(goal, Range(c.start, c.end), count, parentStarts, parentEnds, cellEnd, leading,
                                         head, tail);
    }
    EXPECT_EQ(S(error), "") << c.picture;
    EXPECT_EQ(count, c.count) << c.picture;
    EXPECT_EQ(head, c.head) << c.picture;
    EXPECT_EQ(tail, c.tail) << c.picture;
    EXPECT_EQ(parentStarts, c.parentStarts) << c.picture;
    EXPECT_EQ(parentEnds, c.parentEnds) << c.picture;
    EXPECT_EQ(cellEnd, c.cellEnd) << c.picture;
    EXPECT_EQ(leading, c.leading) << c.picture;
  }
}

TEST_F(WordEmbed, EmbedRangeMakesNoControl) {
  Build("one¶two¶three¶");
  AnsiStr error;
  QivTP::WORD_EmbedRange(error, Range(4, 8), AnsiStr("Z"), AnsiStr("txt"), 0, true);
  EXPECT_EQ(S(error), "");
  EXPECT_EQ(Picture(), "one¶\nZ¶\nthree¶\n");
  EXPECT_TRUE(Calls("ContentControls", 1).empty());
}

}  // namespace
