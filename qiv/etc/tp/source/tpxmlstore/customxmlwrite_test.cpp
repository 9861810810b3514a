// The parts the store writes into a document open in Word (stand-in): bound fields at saving with
// the unbound fields taken out, the linked-modules parts, the dirty mark and the fields part itself.
#include "qiv/etc/tp/source/tpxmlstore/customxmlstore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qiv/etc/tp/source/tpxmlstore/wordtesting.h"

using QivGuiBase::AnsiStr;
using QivGuiBase::Array;
using QivGuiBase::KVMap;
using QivTest::S;
using QivTP::CustomXmlStore;

namespace {

const std::string kNs = QivTP::kFieldsNamespace;
const std::string kBoundNs = QivTP::kBoundFieldsNamespace;
const std::string kRecordsXPath = "/*[name()='f:fields']/*[name()='f:record']";

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search resumes one character after each hit, so overlapping matches count as well.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class Writing : public QivTest::WordFixture {
 protected:
  // The texts given to CustomXMLParts.Add, in order.
  std::vector<std::string> AddedTexts() const {
    std::vector<std::string> out;
    // The dispid is that of the parts' Add call. Each recorded argument has five characters in
    // front of its text, which substr(5) cuts off. Calls that were made to fail are listed too.
    for (const auto& call : word_->Calls())
      if (call.object == "CustomXMLParts" && call.dispid == 0x60030003 && !call.arguments.empty())
        out.push_back(call.arguments[0].substr(5));
    return out;
  }
  std::string FieldsText() const {
    // Anything but exactly one fields part gives an empty string, so a duplicate part fails a text
    // comparison just as a missing one does.
    const std::vector<std::string> parts = PartsOf(kNs);
    return parts.size() == 1 ? parts[0] : std::string();
  }
  void Open(CustomXmlStore& store) {
    KVMap attributes;
    store.OpenFields(document_, CustomXmlStore::kPartsDispid, attributes);
  }
  void InsertAtEnd(CustomXmlStore& store, uint32_t display, uint32_t field) {
    word_->SelectEnd();
    // A failed ASSERT leaves only this helper; the test that called it goes on.
    ASSERT_EQ(store.Insert(application_, display, field), S_FALSE);
  }
};

// One global record without inx, two indexed records and a display. Field g2 stands in the global
// record, in record 2 and in the display, and the reference with quotes in both indexed records
// and the display, so deletions across records can be told from those in one record. The dateonly
// and regexp attributes must not reach the bound-fields part.
const std::string kShown =
    "<f:record><f:field ref=\"g1\" text=\"a&quot;b'c&amp;d&#10;e\" multiline=\"true\" edit=\"true\" dateonly=\"true\""
    " regexp=\".*\"/><f:field ref=\"g2\" text=\"hidden\"/>"
    "<f:field ref=\"g3\" inx=\"4\" date=\"2024-01-02\" package=\"true\"/></f:record>"
    "<f:record inx=\"1\"><f:field ref=\"a\" text=\"one-a\"/><f:field ref=\"b\" text=\"one-b\"/>"
    "<f:field ref=\"x' or '1'='1\" text=\"inj\"/><f:field ref=\"x\" text=\"one-x\"/></f:record>"
    "<f:record inx=\"2\"><f:field ref=\"a\" text=\"two-a\"/><f:field ref=\"g2\" text=\"again\"/>"
    "<f:field ref=\"x' or '1'='1\" text=\"inj2\"/><f:field ref=\"x\" text=\"two-x\"/></f:record>"
    "<f:display text=\"D\"><f:field ref=\"a\" text=\"A\"/><f:field ref=\"b\" text=\"B\"/>"
    "<f:field ref=\"g1\" text=\"G one\"/><f:field ref=\"g3\" text=\"G three\"/><f:field ref=\"g2\" text=\"G two\"/>"
    "<f:field ref=\"x' or '1'='1\" text=\"Inj\"/><f:field ref=\"x\" text=\"X\"/></f:display>";

}  // namespace

// Shows a, g1, g3 and x in controls and leaves g2, b and the quoted reference without one. The
// bound-fields part must hold the first group, and the records must lose the second.
TEST_F(Writing, BoundFieldsAreRecordedAndUnboundOnesLeaveEveryRecord) {
  Add(QivTest::FieldsPart(kShown));
  Add("<f:fields xmlns:f=\"" + kBoundNs + "\"><f:record/></f:fields>");
  CustomXmlStore store;
  Open(store);
  // Display fields by label: A, B, G one, G three, G two, Inj, X.
  InsertAtEnd(store, 0, 0);
  // The same field is inserted a second time, so that the number of controls and the number of
  // fields differ.
  InsertAtEnd(store, 0, 0);
  InsertAtEnd(store, 0, 2);
  InsertAtEnd(store, 0, 3);
  InsertAtEnd(store, 0, 6);
  // Taken after the insertions and just before saving, since the xml result is compared with it.
  const std::string before = FieldsText();
  ASSERT_EQ(Occurrences(before, "ref=\"g2\""), 3u);
  ASSERT_EQ(Occurrences(before, "ref=\"x' or '1'='1\""), 3u);

  // Drops the calls recorded during the setup, so that AddedTexts returns only what saving adds.
  word_->ClearCalls();
  StartTrace();
  AnsiStr message;
  AnsiStr xml;
  // The global record gives g1 and g3 one control each, and record 1 gives two for a and one for
  // x: 1 + 1 + 2 + 1 = 5. Record 2 is not the current one and adds nothing.
  EXPECT_EQ(store.RemoveUnboundFields(message, document_, CustomXmlStore::kPartsDispid, xml), 5)
      << "two controls show a";
  EXPECT_EQ(S(message), "");
  EXPECT_EQ(AddedTexts(),
            std::vector<std::string>{
                "<f:fields xmlns:f=\"" + kBoundNs +
                "\"><f:record><f:field ref=\"g1\" text=\"a&quot;b&apos;c&amp;d&#10;e\" multiline=\"true\" edit=\"true\"/>"
                "<f:field ref=\"g3\" inx=\"4\" date=\"2024-01-02\" package=\"true\"/></f:record>"
                "<f:record><f:field ref=\"a\" text=\"one-a\"/><f:field ref=\"x\" text=\"one-x\"/></f:record></f:fields>"});
  EXPECT_EQ(PartsOf(kBoundNs).size(), 1u) << "the old bound-fields part is gone";
  EXPECT_EQ(S(xml), before) << "the fields part as it was";

  // Of the three places that name g2, the global record and record 2 lose it and the display
  // remains, so 3 becomes 1.
  const std::string after = FieldsText();
  EXPECT_EQ(Occurrences(after, "ref=\"g2\""), 1u) << "the display keeps it: " << after;
  EXPECT_EQ(Occurrences(after, "ref=\"b\""), 1u);
  EXPECT_EQ(Occurrences(after, "ref=\"x' or '1'='1\""), 1u);
  // Put into the XPath without proper quoting, x' or '1'='1 would match every field of the
  // records. Three hits for a, in two records and the display, show that this did not happen.
  EXPECT_EQ(Occurrences(after, "ref=\"a\""), 3u) << "the quoted reference removed only its own field";
  EXPECT_EQ(Occurrences(after, "ref=\"x\""), 3u);
  EXPECT_EQ(Occurrences(after, "ref=\"g1\""), 2u);
  // The references come in the order in which they were found: g2 from the global record, then b
  // and the quoted one from record 1. The count is taken over all records, hence 2, 1 and 2. A
  // reference that contains an apostrophe is put in double quotes.
  EXPECT_EQ(Traces("|    unbound|"),
            (std::vector<std::string>{
                "|META|    unbound|" + kRecordsXPath + "/*[name()='f:field' and @ref='g2']|count|2|",
                "|META|    unbound|" + kRecordsXPath + "/*[name()='f:field' and @ref='b']|count|1|",
                "|META|    unbound|" + kRecordsXPath + "/*[name()='f:field' and @ref=\"x' or '1'='1\"]|count|2|"}));
  EXPECT_EQ(Traces("|create|"),
            std::vector<std::string>{"|META|      store|create|" + kBoundNs + "|field count|5|"});
}

TEST_F(Writing, WithoutAShownFieldNeitherPartRemains) {
  const std::string cases[] = {
      kShown,  // fields and records, but no control
      "<f:display text=\"D\"><f:field ref=\"a\" text=\"A\"/></f:display>",  // no record at all
  };
  for (const std::string& body : cases) {
    SCOPED_TRACE(body.substr(0, 40));
    AnsiStr message;
    IDispatch* parts = nullptr;
    // Clears what an earlier round may have left. The call also hands over a reference to the
    // parts collection, which is dropped right after.
    CustomXmlStore::DeleteBySchema(message, document_, 521, AnsiStr(kNs.c_str()), parts);
    QivGuiBase::Drop(parts);
    Add(QivTest::FieldsPart(body));
    Add("<f:fields xmlns:f=\"" + kBoundNs + "\"/>");
    CustomXmlStore store;
    Open(store);
    // In both rounds the count is 0, so no part is added. The store has opened the fields, and so
    // the fields part goes as well; in the second round the displays alone are enough for that.
    EXPECT_EQ(store.WriteBoundFields(document_, CustomXmlStore::kPartsDispid), 0);
    EXPECT_TRUE(PartsOf(kBoundNs).empty());
    EXPECT_TRUE(PartsOf(kNs).empty());
  }
}

// The count is 0 here too, but this store holds no part, no records and no displays, so the final
// deletion is skipped.
TEST_F(Writing, AStoreThatNeverOpenedTheFieldsLeavesTheFieldsPartInPlace) {
  Add(QivTest::FieldsPart(kShown));
  const std::string before = FieldsText();
  ASSERT_FALSE(before.empty());
  CustomXmlStore store;  // the document's fields were never opened through it
  EXPECT_EQ(store.WriteBoundFields(document_, CustomXmlStore::kPartsDispid), 0);
  EXPECT_EQ(FieldsText(), before);
}

TEST_F(Writing, ARefusedBoundFieldsPartLeavesTheFieldsPartAsItWas) {
  Add(QivTest::FieldsPart(kShown));
  CustomXmlStore store;
  Open(store);
  InsertAtEnd(store, 0, 0);
  const std::string before = FieldsText();
  // Set only after the setup, so the refusal meets the Add call made at saving.
  word_->Fail("CustomXMLParts", 0x60030003, E_ACCESSDENIED, u"No new parts");
  StartTrace();
  AnsiStr message;
  AnsiStr xml;
  EXPECT_EQ(store.RemoveUnboundFields(message, document_, CustomXmlStore::kPartsDispid, xml), 1);
  EXPECT_EQ(S(message), "No new parts");
  // The method returns before it reads the fields part, so xml stays empty while the result still
  // gives the one control.
  EXPECT_EQ(S(xml), "");
  EXPECT_EQ(FieldsText(), before);
  EXPECT_TRUE(PartsOf(kBoundNs).empty());
  EXPECT_EQ(Traces("|create|"), std::vector<std::string>{"|META|store      |create|" + kBoundNs +
                                                         "|field count|1|failed|No new parts|"});
}

TEST_F(Writing, ModulesPartsAreWrittenAndEmptyListsRemoveThem) {
  const std::string linked = QivTP::kLinkedModulesNamespace;
  const std::string touched = QivTP::kTouchedLinkedModulesNamespace;
  // Two old parts share the namespace; both must go, so that exactly one is left after writing.
  Add("<m:modules xmlns:m='" + linked + "' domainhref='old'/>");
  Add("<m:modules xmlns:m='" + linked + "' domainhref='older'/>");
  Array<AnsiStr> modules;
  modules.Append(AnsiStr("m1"));
  modules.Append(AnsiStr("m'2&"));
  Array<AnsiStr> touches;
  touches.Append(AnsiStr("t<1"));
  word_->ClearCalls();
  StartTrace();
  // There was no touched part to delete, yet the result is S_OK, because the outcome of adding
  // replaces that of deleting.
  EXPECT_EQ(CustomXmlStore::WriteModules(document_, 521, AnsiStr("https://h.example/d?a=1&b='2'"), modules, touches),
            S_OK);
  EXPECT_EQ(AddedTexts(),
            (std::vector<std::string>{
                "<m:modules xmlns:m='" + linked +
                    "' domainhref='https://h.example/d?a=1&amp;b=&apos;2&apos;'><m:module id='m1'/>"
                    "<m:module id='m&apos;2&amp;'/></m:modules>",
                "<m:modules xmlns:m='" + touched +
                    "' domainhref='https://h.example/d?a=1&amp;b=&apos;2&apos;'><m:module id='t&lt;1'/></m:modules>"}));
  EXPECT_EQ(PartsOf(linked).size(), 1u);
  EXPECT_EQ(PartsOf(touched).size(), 1u);
  EXPECT_EQ(Traces("|created|"),
            (std::vector<std::string>{"|META|      store|created|" + linked + "|module count 2|",
                                      "|META|      store|created|" + touched + "|module count 1|"}));

  // Empty lists stop after the deletion, so the result is that of DeleteBySchema: S_OK when parts
  // were removed, and S_FALSE in the repeated call below.
  EXPECT_EQ(CustomXmlStore::WriteModules(document_, 521, AnsiStr("d"), Array<AnsiStr>(), Array<AnsiStr>()), S_OK);
  EXPECT_TRUE(PartsOf(linked).empty());
  EXPECT_TRUE(PartsOf(touched).empty());
  EXPECT_EQ(CustomXmlStore::WriteModules(document_, 521, AnsiStr("d"), Array<AnsiStr>(), Array<AnsiStr>()), S_FALSE)
      << "nothing was there to remove";

  // The linked modules cannot be replaced: the touched ones are not written.
  word_->ClearCalls();
  word_->Fail("CustomXMLParts", 0x60030003, E_FAIL, u"full");
  StartTrace();
  EXPECT_EQ(CustomXmlStore::WriteModules(document_, 521, AnsiStr("d"), modules, touches), E_FAIL);
  // The refused call is recorded as well. One text, not two, shows that the touched modules were
  // never tried.
  EXPECT_EQ(AddedTexts().size(), 1u);
  EXPECT_EQ(Traces("|creating|"),
            std::vector<std::string>{"|META|store?     |creating|" + linked + "|module count 2|failed|full|"});
}

// Covers four kinds of control: a field without a dirty mark, one marked false, one whose field is
// in no record, and one mapped into another part.
TEST_F(Writing, TouchMarksTheShownFieldDirty) {
  Add("<o:other xmlns:o=\"urn:other\"><o:v ref=\"a\" text=\"x\"/></o:other>");
  Add(QivTest::FieldsPart("<f:record><f:field ref=\"a\" text=\"v\"/><f:field ref=\"b\" text=\"w\" dirty=\"false\"/>"
                          "</f:record><f:display text=\"D\"><f:field ref=\"a\" text=\"A\"/>"
                          "<f:field ref=\"b\" text=\"B\"/><f:field ref=\"n\" text=\"N\"/></f:display>"));
  CustomXmlStore store;
  Open(store);
  InsertAtEnd(store, 0, 0);
  InsertAtEnd(store, 0, 1);
  // Field n stands in the display but in no record, so this control has nothing to be mapped to.
  InsertAtEnd(store, 0, 2);
  InsertAtEnd(store, 0, 0);
  // The fourth control shows a field-like element of another part.
  IDispatch* other = Control(4);
  IDispatch* mapping = nullptr;
  QivGuiBase::Invocation(other, 4, nullptr, 0, false, 1024).Get(&mapping);
  QivGuiBase::Invocation set(mapping, 3, nullptr, 2, false, 1024);
  // Maps the control to the text attribute of the o:v element. That element looks like a field but
  // has another namespace, which is what Touch checks.
  set.Arg(1, AnsiStr("/*[local-name()='other']/*/@text")).Arg(2, AnsiStr("")).Call();
  ASSERT_EQ(static_cast<long>(set), S_OK);
  QivGuiBase::Drop(mapping);

  struct Case {
    long control;
    long result;
  };
  // Controls 3 and 4 also give S_OK although nothing is marked; only the texts compared below tell
  // the cases apart.
  const Case cases[] = {{1, S_OK}, {2, S_OK}, {3, S_OK}, {4, S_OK}};
  for (const Case& c : cases) {
    IDispatch* control = Control(c.control);
    EXPECT_EQ(store.Touch(control), c.result) << c.control;
    QivGuiBase::Drop(control);
  }
  EXPECT_EQ(store.Touch(nullptr), S_FALSE);
  const std::string fields = FieldsText();
  EXPECT_NE(fields.find("<f:field ref=\"a\" text=\"v\" dirty=\"true\"/>"), std::string::npos) << fields;
  // The existing false was replaced in place. With the attribute added to a, that makes the two
  // marks counted next.
  EXPECT_NE(fields.find("<f:field ref=\"b\" text=\"w\" dirty=\"true\"/>"), std::string::npos) << fields;
  EXPECT_EQ(Occurrences(fields, "dirty"), 2u) << "the unbound control marks nothing";
  const std::vector<std::string> others = PartsOf("urn:other");
  ASSERT_EQ(others.size(), 1u);
  EXPECT_EQ(others[0].find("dirty"), std::string::npos) << others[0];
  QivGuiBase::Drop(other);
}

// The text breaks off inside its first tag, so adding it fails after the old part has already been
// deleted.
TEST_F(Writing, ARefusedFieldsTextLeavesNoFieldsPart) {
  Add(QivTest::FieldsPart("<f:record><f:field ref=\"a\" text=\"v\"/></f:record>"));
  CustomXmlStore store;
  Open(store);
  StartTrace();
  AnsiStr message;
  KVMap attributes;
  // A leftover entry, to show that the map is emptied even when the write fails.
  attributes.Set("stale", QivGuiBase::Val(1));
  store.WriteFields(message, document_, CustomXmlStore::kPartsDispid, AnsiStr("<f:fields"), attributes);
  EXPECT_FALSE(attributes.IsValid());
  EXPECT_TRUE(PartsOf(kNs).empty());
  // Neither list may still offer nodes of the deleted part.
  EXPECT_EQ(store.GetList(false), nullptr);
  EXPECT_EQ(store.GetList(true), nullptr);
  EXPECT_EQ(Traces("|creating|"),
            std::vector<std::string>{"|META|store?     |creating|" + kNs + "|failed|" + S(message) + "|"});
  EXPECT_NE(S(message).find("not well-formed"), std::string::npos) << S(message);

  // The same store is used again: a failed write must not keep it from taking a good text later.
  store.WriteFields(document_, CustomXmlStore::kPartsDispid,
                    AnsiStr(QivTest::FieldsPart("<f:record><f:field ref=\"a\" text=\"new\"/></f:record>").c_str()),
                    attributes);
  EXPECT_EQ(Traces("|created|"), std::vector<std::string>{"|META|      store|created|" + kNs + "|"});
  ASSERT_NE(store.GetGlobalRecord(), nullptr);
  // GetNode counts from 0. The value "new" shows that the records were built from the part just
  // written, and version comes from that part's top element.
  EXPECT_EQ(S(store.GetGlobalRecord()->GetNode(0)->GetText()), "new");
  EXPECT_EQ(S(attributes.Get("version").GetStr()), "7");
}
