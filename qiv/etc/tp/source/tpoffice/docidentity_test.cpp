// Identity rewrite over content controls of a python3-docx document in the Word stand-in, bound to
// the fields part or to another part.
#include "qiv/etc/tp/source/tpoffice/docidentity.h"

#include <gtest/gtest.h>

#include "qiv/etc/tp/source/tpxmlstore/wordtesting.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Invocation;
using QivGuiBase::KVMap;
using QivGuiBase::Val;
using QivTest::S;

// Checks the rewrite on whole documents through UpdateIdentitiesOf and on bare strings through
// RewriteFieldReference. The fixture gives the document one part in the fields namespace and one
// outside it. Bound appends a control mapped to either and tags it old, and Tag and XPath read it
// back by its one-based place after the update. A tag still reading old therefore shows a control
// that was passed over.
const std::string kFieldPath = "/*[name()='f:fields']/*[name()='f:record']/*[name()='f:field' and @ref='";

class Identities : public QivTest::WordFixture {
 protected:
  void SetUp() override {
    WordFixture::SetUp();
    Add(QivTest::FieldsPart("<f:record><f:field ref=\"a\" text=\"A\"/></f:record>"));
    Add("<o:other xmlns:o=\"urn:other\"><o:record/></o:other>");
  }
  // A control at the document's end bound to the n-th custom XML part with the XPath.
  void Bound(long part, const std::string& xpath) {
    // Appending at the end keeps the controls in the order of the calls, so the n-th Bound is
    // control n for Tag and XPath.
    word_->SelectEnd();
    IDispatch* controls = nullptr;
    Invocation(document_, 508, nullptr, 0, false, 1024).Get(&controls);
    IDispatch* control = nullptr;
    Invocation(controls, 1, nullptr, 1, false, 1024).Arg(1, 1L).Call().Res(&control);
    ASSERT_NE(control, nullptr);
    IDispatch* mapping = nullptr;
    Invocation(control, 4, nullptr, 0, false, 1024).Get(&mapping);
    IDispatch* parts = Parts();
    IDispatch* target = nullptr;
    Invocation(parts, 0, nullptr, 1, false, 1024).Arg(1, part).Get().Res(&target);
    ASSERT_NE(target, nullptr);
    Invocation set(mapping, 3, nullptr, 3, false, 1024);
    // The prefix mapping given here is not the fields namespace: the code under test goes by the
    // namespace of the part itself and does not read this text.
    set.Arg(1, AnsiStr(xpath.c_str())).Arg(2, AnsiStr("xmlns:f='x'")).Arg(3, target).Call();
    EXPECT_GE(static_cast<long>(set), 0) << xpath;
    Invocation(control, 27, nullptr, 1, false, 1024).Put(AnsiStr("old"));
    QivGuiBase::Drop(target);
    QivGuiBase::Drop(parts);
    QivGuiBase::Drop(mapping);
    QivGuiBase::Drop(control);
    QivGuiBase::Drop(controls);
  }
  std::string Tag(long n) {
    IDispatch* control = Control(n);
    AnsiStr tag;
    Invocation(control, 27, nullptr, 0, false, 1024).Get(tag);
    QivGuiBase::Drop(control);
    return S(tag);
  }
  std::string XPath(long n) {
    IDispatch* control = Control(n);
    IDispatch* mapping = nullptr;
    Invocation(control, 4, nullptr, 0, false, 1024).Get(&mapping);
    AnsiStr xpath;
    Invocation(mapping, 6, nullptr, 0, false, 1024).Get(xpath);
    QivGuiBase::Drop(mapping);
    QivGuiBase::Drop(control);
    return S(xpath);
  }
  // The custom XML parts in collection order: the data store's own ones come first.
  long PartIndex(const char* ns) {
    // Gives the one-based index of the first part with the namespace, or 0 when there is none, an
    // index no part has.
    IDispatch* parts = Parts();
    long count = 0;
    Invocation(parts, 0x60030001, nullptr, 0, false, 1024).Get(count);
    long found = 0;
    for (long k = 1; k <= count && found == 0; ++k) {
      IDispatch* part = nullptr;
      Invocation(parts, 0, nullptr, 1, false, 1024).Arg(1, k).Get().Res(&part);
      AnsiStr uri;
      Invocation(part, 0x60030003, nullptr, 0, false, 1024).Get(uri);
      if (S(uri) == ns) found = k;
      QivGuiBase::Drop(part);
    }
    QivGuiBase::Drop(parts);
    return found;
  }
};

TEST_F(Identities, BracketedReferencesBecomeRelatedObjectsWhateverTheTable) {
  const long fields = PartIndex(QivTP::kFieldsNamespace);
  ASSERT_GT(fields, 0);
  Bound(fields, kFieldPath + "[x]']/@text");
  Bound(fields, kFieldPath + "a']/@text");
  // Tracing has to be on before the update, whose patch line is looked for below.
  StartTrace();
  EXPECT_EQ(QivTP::ComAddIn::UpdateIdentitiesOf(document_, KVMap()), 1u);
  EXPECT_EQ(Tag(1), "objprimaryrelated__0_x");
  EXPECT_EQ(XPath(1), kFieldPath + "objprimaryrelated__0_x']/@text");
  // A plain reference stays as it is with an empty table.
  EXPECT_EQ(Tag(2), "old");
  EXPECT_EQ(XPath(2), kFieldPath + "a']/@text");
  bool traced = false;
  for (const std::string& line : QivTest::TraceLines())
    traced = traced || line.find("UpdateIdentities: patch [" + kFieldPath + "objprimaryrelated__0_x']/@text]") !=
                           std::string::npos;
  EXPECT_TRUE(traced);
}

TEST_F(Identities, PlainReferencesAreTranslatedThroughTheTable) {
  const long fields = PartIndex(QivTP::kFieldsNamespace);
  Bound(fields, kFieldPath + "1001']/@text");
  KVMap heads;
  heads.Set("1001", Val("2002"));
  KVMap table;
  // The table is nested: the translations sit in a map of their own under the key _, and 1001
  // becomes 2002 in tag and XPath alike.
  table.Set("_", Val(heads));
  EXPECT_EQ(QivTP::ComAddIn::UpdateIdentitiesOf(document_, table), 1u);
  EXPECT_EQ(Tag(1), "2002");
  EXPECT_EQ(XPath(1), kFieldPath + "2002']/@text");
}

TEST_F(Identities, ShortPathsAndOtherPartsAreLeftAlone) {
  const long fields = PartIndex(QivTP::kFieldsNamespace);
  const long other = PartIndex("urn:other");
  ASSERT_GT(other, 0);
  const std::string records = "/*[name()='f:fields']/*[name()='f:record']";
  Bound(fields, records);
  // This XPath alone would be rewritten; only the namespace of its part holds the update back. The
  // control above is on the right part, but its path has 42 characters against the 72 of the
  // prefix.
  Bound(other, kFieldPath + "[x]']/@text");
  EXPECT_EQ(QivTP::ComAddIn::UpdateIdentitiesOf(document_, KVMap()), 0u);
  EXPECT_EQ(XPath(1), records);
  EXPECT_EQ(XPath(2), kFieldPath + "[x]']/@text");
  for (long n = 1; n <= 2; ++n) EXPECT_EQ(Tag(n), "old") << n;
}

TEST(FieldReference, RewritesOnlyAFieldsReferenceThatChanges) {
  KVMap heads;
  heads.Set("1001", Val("2002"));
  KVMap table;
  table.Set("_", Val(heads));
  // Cases expected to return false list empty strings because the outputs are then left untouched.
  // The 71-character case lacks just the opening quote of the reference, and F:fields shows that
  // the comparison minds case.
  const struct {
    std::string xpath;
    bool rewritten;
    const char* reference;
    std::string result;
  } cases[] = {
      {kFieldPath + "[x]']", true, "objprimaryrelated__0_x", kFieldPath + "objprimaryrelated__0_x']"},
      {kFieldPath + "1001']/@text", true, "2002", kFieldPath + "2002']/@text"},
      {kFieldPath + "1003']", false, "", ""},
      {kFieldPath + "[x", false, "", ""},  // no closing bracket
      {kFieldPath.substr(0, 71), false, "", ""},
      {"/*[name()='f:fields']/*[name()='f:record']", false, "", ""},
      {"/*[name()='F:fields']/*[name()='f:record']/*[name()='f:field' and @ref='[x]']", false, "", ""},
  };
  for (const auto& c : cases) {
    // Fresh outputs for each case, so that a value left from the one before cannot pass for a
    // result.
    AnsiStr reference;
    AnsiStr rewritten;
    EXPECT_EQ(QivTP::ComAddIn::RewriteFieldReference(AnsiStr(c.xpath.c_str()), table, reference, rewritten),
              c.rewritten)
        << c.xpath;
    EXPECT_EQ(S(reference), c.reference) << c.xpath;
    EXPECT_EQ(S(rewritten), c.result) << c.xpath;
  }
}

}  // namespace
