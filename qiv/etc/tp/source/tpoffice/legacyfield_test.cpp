// Legacy fields written into the custom document properties of the Word stand-in's text model, and
// its DOCPROPERTY fields updated.
#include "qiv/etc/tp/source/tpoffice/legacyfield.h"

#include <gtest/gtest.h>

#include "qiv/etc/tp/source/tpoffice/comaddin.h"
#include "qiv/etc/tp/source/tpword/wordtesting.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Array;
using QivGuiBase::KVMap;
using QivGuiBase::Val;
using QivTest::TraceLines;
using Props = std::vector<std::string>;

// Gives each test a one-paragraph Word document. The tests fill its custom properties through
// word_, run the writer, and then compare the complete property list, its order included, along
// with the traced lines.
class LegacyFields : public QivTest::WordTextFixture {
 protected:
  void SetUp() override {
    WordTextFixture::SetUp();
    Build("text¶");
  }
  // One field as the writer takes it: a map with the keys "name" and "value". The value keeps its
  // Val type, which decides below whether a field is accepted.
  static Val Field(const char* name, const Val& value) {
    KVMap entry;
    entry.Set("name", Val(name));
    entry.Set("value", value);
    return Val(entry);
  }
  // Host type is fixed at 3, so the test of another host calls the writer directly. The number
  // returned counts the properties added or changed, not the fields sent.
  unsigned Write(std::initializer_list<Val> fields) {
    Array<Val> list;
    for (const Val& v : fields) list.Append(v);
    return QivTP::ComAddIn::WriteLegacyFieldsForHost(3, Document(), list);
  }
};

TEST_F(LegacyFields, NoParseFileSentOrPresentWritesFlagsOnly) {
  // Three fields go in and one is counted: the flag itself is written, and it holds back both the
  // # and the : field of the same list.
  EXPECT_EQ(Write({Field("QRN$NOPARSEFILE", Val(true)), Field("QRN#A", Val("x")), Field("QRN:B", Val("y"))}), 1u);
  EXPECT_EQ(word_->Properties(), (Props{"QRN$NOPARSEFILE type 2 true"}));
  EXPECT_TRUE(Traced("|legacyfield| all text fields will be ignored"));
  EXPECT_TRUE(Traced("|legacyfield|flags 1, strings 0|"));

  // A new document starts without properties, so the flag written above plays no part in the
  // second half.
  Build("text¶");
  // Here the flag is already in the document, in lower case and with the other prefix, and it
  // still holds back QRN#A.
  word_->AddProperty(u"QOZ$noparsefile", 2, true, u"");
  TraceLines().clear();
  EXPECT_EQ(Write({Field("QRN#A", Val("x"))}), 0u);
  EXPECT_EQ(word_->Properties(), (Props{"QOZ$noparsefile type 2 true"}));
  EXPECT_TRUE(Traced("|legacyfield|flags 0, strings 0|"));
}

TEST_F(LegacyFields, NoUserExpressionsHoldsBackColonNamesOnly) {
  // The 2 is one flag plus one string: QRN#X is written, QRN:X is not.
  EXPECT_EQ(Write({Field("QRN$NOUSEREXPRESSIONS", Val(true)), Field("QRN:X", Val("u")), Field("QRN#X", Val("v"))}),
            2u);
  EXPECT_EQ(word_->Properties(), (Props{"QRN$NOUSEREXPRESSIONS type 2 true", "QRN#X type 4 v"}));
  EXPECT_TRUE(Traced("|legacyfield| user expressions will be ignored"));
  EXPECT_TRUE(Traced("|legacyfield|flags 1, strings 1|"));
}

TEST_F(LegacyFields, HashNamesMatchInAnyCaseColonNamesExactly) {
  // One property for each matching rule, both spelled differently from the field sent. The count
  // of 1 is the # property; the failed add is not counted.
  word_->AddProperty(u"QRN#ABC", 4, false, u"old");
  word_->AddProperty(u"QRN:Abc", 4, false, u"old");
  EXPECT_EQ(Write({Field("qrn#abc", Val("new")), Field("QRN:ABC", Val("new"))}), 1u);
  // The colon name matched nothing, so it was to be added; the stand-in, as Office, refuses a second
  // property whose name differs in case only, and the document's value stays.
  EXPECT_EQ(word_->Properties(), (Props{"QRN#ABC type 4 new", "QRN:Abc type 4 old"}));
  EXPECT_TRUE(Traced("|legacyfield|QRN:ABC| adding failed: "));
  EXPECT_TRUE(Traced("|legacyfield|qrn#abc| has changed"));
}

TEST_F(LegacyFields, LineEndsBecomeCrLfAndEqualValuesAreNotCounted) {
  // The stored value already equals the one sent, so it must be neither rewritten nor traced.
  // QRN#LF is new and lands behind it, with "one\ntwo" stored as "one\r\ntwo".
  word_->AddProperty(u"QRN#SAME", 4, false, u"one\r\ntwo\r\n");
  EXPECT_EQ(Write({Field("QRN#LF", Val("one\ntwo")), Field("QRN#SAME", Val("one\r\ntwo\r\n"))}), 1u);
  EXPECT_EQ(word_->Properties(), (Props{"QRN#SAME type 4 one\r\ntwo\r\n", "QRN#LF type 4 one\r\ntwo"}));
  EXPECT_TRUE(Traced("|legacyfield|QRN#LF| invalid line termination"));
  EXPECT_FALSE(Traced("|legacyfield|QRN#SAME| invalid line termination"));
  EXPECT_FALSE(Traced("|legacyfield|QRN#SAME| has changed"));
  EXPECT_TRUE(Traced("|legacyfield|flags 0, strings 1|"));
}

TEST_F(LegacyFields, MissingFieldsAreAddedUnlinkedWithTheirTypeAndBadOnesLeftOut) {
  // A $ name takes a Boolean and a # name a text, so the number 3 and the true are refused, and
  // the XYZ prefix is passed over. That leaves two of five.
  EXPECT_EQ(Write({Field("QOZ$FLAG", Val(false)), Field("QOZ:TEXT", Val("t")), Field("QRN$BAD", Val(3)),
                   Field("QRN#BAD", Val(true)), Field("XYZ#OTHER", Val("o"))}),
            2u);
  // Member 5 is the collection's Add: name, link to content, type (2 Boolean, 4 text), value, link
  // source. A false flag is still added, since a missing property differs from a false one.
  const auto adds = Calls("DocumentProperties", 5);
  ASSERT_EQ(adds.size(), 2u);
  EXPECT_EQ(Args(adds[0]), "text:QOZ$FLAG,bool:false,long:2,bool:false,missing");
  EXPECT_EQ(Args(adds[1]), "text:QOZ:TEXT,bool:false,long:4,text:t,missing");
  EXPECT_TRUE(Traced("|legacyfield|QRN$BAD| invalid flag type VAL_INT"));
  EXPECT_TRUE(Traced("|legacyfield|QRN#BAD| invalid data type VAL_BOOL"));
  EXPECT_TRUE(Traced("|legacyfield|XYZ#OTHER| ignored"));
}

TEST_F(LegacyFields, OtherHostsWriteNothing) {
  Array<Val> list;
  list.Append(Field("QRN#A", Val("x")));
  EXPECT_EQ(QivTP::ComAddIn::WriteLegacyFieldsForHost(5, Document(), list), 0u);
  EXPECT_TRUE(Traced("|legacyfield|unsupported host type|"));
  EXPECT_TRUE(word_->Properties().empty());
}

TEST_F(LegacyFields, DocPropertyFieldsOfEveryStoryUpdateAndASavedDocumentStaysSaved) {
  Build("a§b¶\n=== header\nh§¶");
  // Two fields made through Word: a DOCPROPERTY one and another kind, which is left alone.
  for (const auto& [story, type] : {std::pair<unsigned, long>{0, 85}, {1, 85}, {0, 33}}) {
    // Story 0 is the main text and story 1 the header built above.
    IDispatch* range = Range(0, 0, story);
    IDispatch* fields = nullptr;
    QivGuiBase::Invocation(range, 64, nullptr, 0, false, LOCALE_USER_DEFAULT).Get(&fields);
    ASSERT_NE(fields, nullptr);
    Keep(fields);
    QivGuiBase::Invocation add(fields, 105, nullptr, 4, false, LOCALE_USER_DEFAULT);
    // All three fields get the same text and differ in type only, so it is type 85 that selects a
    // field for updating.
    add.Arg(1, range).Arg(2, type).Arg(3, AnsiStr("DOCPROPERTY QRN#A")).Call();
    ASSERT_GE(static_cast<long>(add), 0);
  }
  // Set after the fields are inserted, so that a document found unsaved below could only come from
  // the update.
  word_->SetSaved(true);
  EXPECT_EQ(QivTP::ComAddIn::Server::DocumentUpdateLegacyFields(Document()), 2u);
  EXPECT_TRUE(word_->Saved());
  unsigned updated = 0;
  for (const std::string& f : word_->Fields()) {
    if (f.find(" updated 1") != std::string::npos) {
      ++updated;
      // The dump of a field begins with its type; rfind at position 0 tests for that prefix.
      EXPECT_EQ(f.rfind("85 ", 0), 0u) << f;
    }
  }
  EXPECT_EQ(updated, 2u);
  EXPECT_TRUE(Traced("|legacyfield|property update count 0001|story 01-0000|"));
}

}  // namespace
