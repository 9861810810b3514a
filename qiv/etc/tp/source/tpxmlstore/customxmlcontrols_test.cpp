// The store's content controls over the Word stand-in: what a control gets when it is inserted and
// assigned, the drop-down and date formats, switching records and finding a control's node.
#include "qiv/etc/tp/source/tpxmlstore/customxmlstore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qiv/etc/tp/source/tpxmlstore/wordtesting.h"

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivTest::S;
using QivTP::CustomXmlNode;
using QivTP::CustomXmlStore;

namespace {

const std::string kNs = QivTP::kFieldsNamespace;
// The leading "text:" is how the recorder prints a string argument, so this constant can be
// compared with recorded calls as it stands. Where the plain prefix declaration is needed,
// substr(5) cuts those five characters off again.
const std::string kPrefixes = "text:xmlns:f='" + kNs + "'";

// A global field, fields of records 7 and 9, and their display with one field in no record.
const std::string kRecords =
    "<f:record><f:field ref=\"g\" text=\"all\" edit=\"true\" multiline=\"true\"/></f:record>"
    "<f:record inx=\"7\"><f:field ref=\"a\" text=\"seven\"/></f:record>"
    "<f:record inx=\"9\"><f:field ref=\"a\" text=\"nine\" edit=\"true\"/></f:record>"
    "<f:display text=\"Form\"><f:field ref=\"g\" text=\"Global\"/><f:field ref=\"a\" text=\"Amount\"/>"
    "<f:field ref=\"n\" text=\"Nowhere\"/></f:display>";

class Controls : public QivTest::WordFixture {
 protected:
  // Opens the store and inserts the display fields given by position, each at the document's end.
  void OpenAndInsert(CustomXmlStore& store, std::vector<uint32_t> fields) {
    KVMap attributes;
    store.OpenFields(document_, CustomXmlStore::kPartsDispid, attributes);
    for (uint32_t f : fields) {
      // Without moving to the end, the next control could land inside the one just inserted.
      // Placed this way, the controls stand in the order of the fields given, so Title(1) belongs
      // to the first of them.
      word_->SelectEnd();
      // S_FALSE is the answer after a successful insertion and also when the position holds no
      // field, so it proves nothing by itself; a test that needs proof counts the controls.
      EXPECT_EQ(store.Insert(application_, 0, f), S_FALSE);
    }
  }
};

}  // namespace

// Each case opens a store of its own on the same document, so the controls of earlier cases stay
// and the one under test is the last. A recorded call reads as member number, colon, then each
// argument as type and value: "5:long:1" puts 1 into member 5.
TEST_F(Controls, AnInsertedControlCarriesTheLinkOfItsNode) {
  Add(QivTest::FieldsPart(kRecords));
  // Display fields are sorted by label: Amount (a), Global (g), Nowhere (n).
  const std::string records = "/*[name()='f:fields']/*[name()='f:record']";
  struct Case {
    // The indexed records are 7 and 9, at positions 0 and 1. Position 5 lies past both, so there
    // is no current record: titles lose their number, while the global field still finds its
    // value.
    uint32_t index;  // the store's position among the indexed records
    uint32_t field;
    const char* tag;
    const char* caption;
    // Word's colour number holds red in the lowest byte and blue in the third. 12155392 is B97A00
    // in hexadecimal, thus 007AB9 as RRGGBB, and goes with fields whose value has edit="true";
    // 7171694 is 6D6E6E, thus 6E6E6D.
    long color;
    bool multiline;
    std::string xpath;  // empty: no mapping, the old one is removed
  };
  // The caption tells where the value comes from: a number for a field of the current record, none
  // for the global field, and parentheses for a field without a value in either, with the current
  // number if there is one.
  const Case cases[] = {
      {0, 1, "g", "Global", 12155392, true, records + "/*[name()='f:field' and @ref='g']/@text"},
      {0, 0, "a", "Amount [7]", 7171694, false, records + "[@inx=7]/*[name()='f:field' and @ref='a']/@text"},
      {1, 0, "a", "Amount [9]", 12155392, false, records + "[@inx=9]/*[name()='f:field' and @ref='a']/@text"},
      {1, 2, "n", "(Nowhere [9])", 7171694, false, ""},
      {5, 2, "n", "(Nowhere)", 7171694, false, ""},
      {5, 1, "g", "Global", 12155392, true, records + "/*[name()='f:field' and @ref='g']/@text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    CustomXmlStore store;
    KVMap attributes;
    store.OpenFields(document_, CustomXmlStore::kPartsDispid, attributes);
    // SetIndex takes a position with no record behind it, such as 5, and returns it unchanged.
    ASSERT_EQ(store.SetIndex(application_, c.index), c.index);
    word_->SelectEnd();
    // Cleared only now, so that the calls of opening, switching and moving the selection do not
    // mix with those of Insert.
    word_->ClearCalls();
    ASSERT_EQ(store.Insert(application_, 0, c.field), S_FALSE);
    const std::string caption = std::string("text:") + c.caption;
    EXPECT_EQ(Calls("ContentControls"), std::vector<std::string>{"1:long:1"}) << "a plain-text control";
    std::vector<std::string> wanted = {
        std::string("27:text:") + c.tag, "5:long:1", std::string("15:bool:") + (c.multiline ? "true" : "false"),
        "31:long:" + std::to_string(c.color),  "12:" + caption};
    // With true the list is narrowed to the values put into properties, in their order. Member 11
    // is called once as well but does not show up here, so it is counted apart.
    EXPECT_EQ(Calls("ContentControl", true), wanted);
    EXPECT_EQ(CountCalls("ContentControl", 11), 1u);
    if (c.xpath.empty()) {
      EXPECT_EQ(Calls("XMLMapping"), std::vector<std::string>{"4:"}) << "a field without value stays unbound";
    } else {
      EXPECT_EQ(Calls("XMLMapping"), std::vector<std::string>{"3:text:" + c.xpath + "," + kPrefixes + ",object"});
    }
    // Insertion happened at the document's end, so the new control has the highest number.
    const long n = ControlCount();
    EXPECT_EQ(Title(n), c.caption);
  }
  // What the controls are in WordprocessingML: tag, alias, colour as RRGGBB, the binding.
  const std::string xml = word_->MainDocumentText();
  EXPECT_NE(xml.find("<w:tag w:val=\"g\"/>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<w:alias w:val=\"(Nowhere)\"/>"), std::string::npos) << "opening shows no numbers";
  EXPECT_NE(xml.find("<w15:color w:val=\"007AB9\"/>"), std::string::npos);
  EXPECT_NE(xml.find("<w15:color w:val=\"6E6E6D\"/>"), std::string::npos);
  EXPECT_NE(xml.find("w:prefixMappings=\"xmlns:f='" + kNs + "'\""), std::string::npos);
  EXPECT_NE(xml.find("<w:text w:multiLine=\"1\"/>"), std::string::npos);
}

// The only record has no inx and is therefore the global one, which leaves no number to add to the
// title.
TEST_F(Controls, AGlobalFieldInsertedWithoutIndexedRecordsHasNoNumber) {
  Add(QivTest::FieldsPart("<f:record><f:field ref=\"g\" text=\"v\"/></f:record>"
                          "<f:display text=\"D\"><f:field ref=\"g\" text=\"Label\"/></f:display>"));
  CustomXmlStore store;
  OpenAndInsert(store, {0});
  EXPECT_EQ(Title(1), "Label");
  EXPECT_EQ(store.Insert(application_, 0, 1), S_FALSE) << "no field at that position";
  EXPECT_EQ(store.Insert(application_, 1, 0), S_FALSE) << "no display at that position";
  EXPECT_EQ(store.Insert(application_, 0, CustomXmlStore::kGlobalRecord), S_FALSE);
  // The three calls above answered with the same S_FALSE as a successful one; the unchanged count
  // shows that they inserted nothing.
  EXPECT_EQ(ControlCount(), 1);
}

TEST_F(Controls, DropDownEntriesFollowTheChoicesOnlyWhenTheyDiffer) {
  // Only the value of the second choice varies. Texts and number of entries stay the same, so the
  // later rebuild can come from nothing but that value.
  const auto part = [](const char* secondValue) {
    return QivTest::FieldsPart(std::string("<f:record><f:field ref=\"c\" item=\"2\"/></f:record>"
                                           "<f:display text=\"D\"><f:field ref=\"c\" text=\"Choice\">"
                                           "<f:item val=\"1\" text=\"One\"/><f:item val=\"") +
                               secondValue + "\" text=\"Two\"/></f:field></f:display>");
  };
  Add(part("2"));
  CustomXmlStore store;
  OpenAndInsert(store, {0});
  // Member 106 adds one entry, so two choices make two calls.
  EXPECT_EQ(CountCalls("ContentControlListEntries", 106), 2u);

  // Opening again: the entries equal the choices in number, texts and values.
  word_->ClearCalls();
  StartTrace();
  KVMap attributes;
  store.OpenFields(document_, CustomXmlStore::kPartsDispid, attributes);
  EXPECT_EQ(CountCalls("ContentControlListEntries", 104), 0u);
  EXPECT_EQ(CountCalls("ContentControlListEntries", 106), 0u);
  EXPECT_EQ(CountCalls("XMLMapping", 3), 0u) << "a control mapped into the fields part is left alone";
  EXPECT_EQ(CountCalls("ContentControl", 12) , 1u) << "the title is read, not written";
  EXPECT_EQ(Traces("|control    |update|"), std::vector<std::string>{"|META|control    |update|c|count 1|"});

  // One value differs: the whole list is rebuilt, and the changed control is mapped anew.
  AnsiStr message;
  // Starts as null, so DeleteBySchema fetches the collection of parts into it and leaves the
  // reference to the caller, who drops it.
  IDispatch* parts = nullptr;
  CustomXmlStore::DeleteBySchema(message, document_, 521, AnsiStr(kNs.c_str()), parts);
  QivGuiBase::Drop(parts);
  Add(part("22"));
  word_->ClearCalls();
  StartTrace();
  store.OpenFields(document_, CustomXmlStore::kPartsDispid, attributes);
  // The entries are counted and both are read before anything changes. The second has 2 where the
  // choice now says 22, so 104 clears the list and both entries are added again, the unchanged one
  // too.
  EXPECT_EQ(Calls("ContentControlListEntries"),
            (std::vector<std::string>{"103:", "0:long:1", "0:long:2", "104:", "106:text:One,text:1",
                                      "106:text:Two,text:22"}));
  EXPECT_EQ(Traces("|drop down  |"),
            std::vector<std::string>{"|META|drop down  |update|c.0|choice value changed|2|>>|22|"});
  EXPECT_EQ(CountCalls("XMLMapping", 3), 1u);
  const std::string xml = word_->MainDocumentText();
  EXPECT_NE(xml.find("<w:listItem w:displayText=\"Two\" w:value=\"22\"/>"), std::string::npos) << xml;
  // A rebuild that added entries without clearing the list would leave the old value behind.
  EXPECT_EQ(xml.find("w:value=\"2\""), std::string::npos);
}

TEST_F(Controls, ADateFieldGetsThePinnedLocalesPatterns) {
  Add(QivTest::FieldsPart("<f:record><f:field ref=\"d\" date=\"2024-05-17\"/><f:field ref=\"e\" date=\"\"/></f:record>"
                          "<f:display text=\"D\"><f:field ref=\"d\" text=\"Day\" dateonly=\"true\"/>"
                          "<f:field ref=\"e\" text=\"Event\"/></f:display>"));
  // 0x407 is German (Germany), whose day.month.year order tells the expected patterns from those
  // of US English.
  SetThreadLocale(0x407);
  CustomXmlStore store;
  word_->ClearCalls();
  OpenAndInsert(store, {0, 1});
  EXPECT_EQ(CountCalls("ContentControls", 1), 2u);
  for (const std::string& call : Calls("ContentControls"))
    if (call.rfind("1:", 0) == 0) {
      EXPECT_EQ(call, "1:long:6") << "date controls";
    }
  std::vector<std::string> formats;
  for (const std::string& call : Calls("ContentControl", true))
    if (call.rfind("13:", 0) == 0 || call.rfind("20:", 0) == 0) formats.push_back(call);
  // The format follows the display field: "d" has dateonly and gets the date alone, "e" gets the
  // time as well. The empty date of "e" still makes a date control, since the attribute's presence
  // sets the type. Value 2 of member 20 is what appears as dateTime in the XML below.
  EXPECT_EQ(formats, (std::vector<std::string>{"20:long:2", "13:text:dd.MM.yyyy", "20:long:2",
                                               "13:text:dd.MM.yyyy HH:mm:ss"}));
  // The locale belongs to the thread and would reach later tests, so it is set to US English here.
  // No ASSERT stands before this line, hence a failed check does not skip it.
  SetThreadLocale(0x409);
  const std::string xml = word_->MainDocumentText();
  EXPECT_NE(xml.find("<w:dateFormat w:val=\"dd.MM.yyyy HH:mm:ss\"/>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<w:storeMappedDataAs w:val=\"dateTime\"/>"), std::string::npos);
}

TEST_F(Controls, SwitchingRecordsRebindsOnlyTheFieldsOfIndexedRecords) {
  Add(QivTest::FieldsPart(kRecords));
  CustomXmlStore store;
  OpenAndInsert(store, {0, 1, 2});
  ASSERT_EQ(ControlCount(), 3);
  EXPECT_EQ((std::vector<std::string>{Title(1), Title(2), Title(3)}),
            (std::vector<std::string>{"Amount [7]", "Global", "(Nowhere [7])"}));

  // The same position: nothing at all is called.
  word_->ClearCalls();
  EXPECT_EQ(store.SetIndex(application_, 0), 0u);
  EXPECT_TRUE(word_->Calls().empty());

  // Record 9: the selection inside a control is widened, the global field's control is left alone.
  ASSERT_TRUE(word_->SelectInControl(1));
  word_->ClearCalls();
  StartTrace();
  EXPECT_EQ(store.SetIndex(application_, 1), 1u);
  // The start moves back by one and the end forward by one, which takes the range past both edges
  // of the control, and then it is selected. The missing first argument leaves Word its default
  // unit, the character.
  EXPECT_EQ(Calls("Range"), (std::vector<std::string>{"110:missing,long:-1", "111:missing,long:1", "65535:"}));
  std::vector<std::string> tags;
  for (const std::string& call : Calls("ContentControl", true))
    if (call.rfind("27:", 0) == 0) tags.push_back(call);
  // A control gets its tag when it is assigned, so the tags written show which controls were
  // touched.
  EXPECT_EQ(tags, (std::vector<std::string>{"27:text:a", "27:text:n"}));
  EXPECT_EQ((std::vector<std::string>{Title(1), Title(2), Title(3)}),
            (std::vector<std::string>{"Amount [9]", "Global", "(Nowhere [9])"}));
  // The trace names the global field too, with one control found, although its tag was not
  // written. A rebind line is therefore no sign that a control was assigned.
  EXPECT_EQ(Traces("|rebind|"), (std::vector<std::string>{"|META|control    |rebind|a|count 1|",
                                                          "|META|control    |rebind|g|count 1|",
                                                          "|META|control    |rebind|n|count 1|"}));

  // New values: every control is assigned again, the global one with the current record's number.
  KVMap attributes;
  store.WriteFields(document_, CustomXmlStore::kPartsDispid, AnsiStr(QivTest::FieldsPart(kRecords).c_str()), attributes);
  EXPECT_EQ((std::vector<std::string>{Title(1), Title(2), Title(3)}),
            (std::vector<std::string>{"Amount [9]", "Global [9]", "(Nowhere [9])"}));
  // "version" is an attribute of the root element, and WriteFields hands it back through the map.
  EXPECT_EQ(S(attributes.Get("version").GetStr()), "7");
  // The position outlives the writing: record 9 is still the current one.
  EXPECT_EQ(store.GetIndex(), 1u);
}

TEST_F(Controls, ASelectionOutsideEveryControlStaysWhereItIs) {
  Add(QivTest::FieldsPart(kRecords));
  CustomXmlStore store;
  OpenAndInsert(store, {0});
  word_->SelectEnd();
  word_->ClearCalls();
  store.CheckSelection(application_);
  // One question put to the selection settles that it is in no control. The Range calls that widen
  // a selection, 110, 111 and 65535 in the test above, must not follow.
  EXPECT_EQ(Calls("Selection"), std::vector<std::string>{"1035:"});
  EXPECT_TRUE(Calls("Range").empty());
}

TEST_F(Controls, AMappingInsideALockedControlIsSetWithTheParentUnlocked) {
  Add(QivTest::FieldsPart(kRecords));
  CustomXmlStore store;
  OpenAndInsert(store, {0});
  // A second control inside the first one, whose contents are then locked.
  IDispatch* outer = Control(1);
  // With the selection inside control 1, Insert nests the new control there instead of placing it
  // behind.
  ASSERT_TRUE(word_->SelectInControl(1));
  ASSERT_EQ(store.Insert(application_, 0, 1), S_FALSE);
  ASSERT_EQ(ControlCount(), 2);
  // Member numbers belong to the kind of object: 3 is the content lock of a control, but on a
  // mapping, as further down, it sets the mapping.
  QivGuiBase::Invocation(outer, 3, nullptr, 1, false, 1024).Put(true);
  IDispatch* inner = Control(2);
  QivTP::CustomXmlRecord* global = store.GetGlobalRecord();
  ASSERT_NE(global, nullptr);
  CustomXmlNode* g = global->GetNode(0);
  // Display fields are sorted by label, which puts "Global" at position 1, the label that belongs
  // to node g.
  CustomXmlNode* label = store.GetRecord(true, 0)->GetNode(1);
  word_->ClearCalls();
  EXPECT_EQ(g->RebindControl(nullptr, inner, label, false), S_OK);
  // Both controls are recorded under one name. 4 fetches the inner one's mapping and 16 leads to
  // the parent; then the parent's lock is read, lifted, and set again once the mapping is done.
  EXPECT_EQ(Calls("ContentControl"), (std::vector<std::string>{"4:", "16:", "3:", "3:bool:false", "3:bool:true"}));
  bool locked = false;
  QivGuiBase::Invocation(outer, 3, nullptr, 0, false, 1024).Get(locked);
  EXPECT_TRUE(locked) << "the parent is locked again";
  EXPECT_NE(word_->MainDocumentText().find("<w:lock w:val=\"contentLocked\"/>"), std::string::npos);
  // Without the unlocking Word refuses the mapping.
  IDispatch* mapping = nullptr;
  QivGuiBase::Invocation(inner, 4, nullptr, 0, false, 1024).Get(&mapping);
  QivGuiBase::Invocation set(mapping, 3, nullptr, 2, true, 1024);
  set.Arg(1, g->GetXPath()).Arg(2, AnsiStr(kPrefixes.substr(5).c_str())).Call();
  // The inner control was given no lock of its own; the content lock of the outer one is enough
  // for the refusal.
  EXPECT_EQ(static_cast<long>(set), E_ACCESSDENIED);
  QivGuiBase::Drop(mapping);
  QivGuiBase::Drop(inner);
  QivGuiBase::Drop(outer);
}

TEST_F(Controls, AControlMappedIntoAnotherPartIsMappedAnewOnOpening) {
  Add("<o:other xmlns:o=\"urn:other\"><o:v>x</o:v></o:other>");
  Add(QivTest::FieldsPart(kRecords));
  CustomXmlStore store;
  OpenAndInsert(store, {1});
  IDispatch* control = Control(1);
  IDispatch* mapping = nullptr;
  QivGuiBase::Invocation(control, 4, nullptr, 0, false, 1024).Get(&mapping);
  QivGuiBase::Invocation set(mapping, 3, nullptr, 2, false, 1024);
  // local-name() needs no prefix, so the prefix declaration can stay empty. With no part given,
  // the path alone sends the control into the foreign part.
  set.Arg(1, AnsiStr("/*[local-name()='other']/*")).Arg(2, AnsiStr("")).Call();
  ASSERT_EQ(static_cast<long>(set), S_OK) << "bound to the first part where the XPath finds a node";
  word_->ClearCalls();
  StartTrace();
  KVMap attributes;
  store.OpenFields(document_, CustomXmlStore::kPartsDispid, attributes);
  EXPECT_EQ(Traces("incorrectly"), std::vector<std::string>{"|META|           |control incorrectly bound to|urn:other|"});
  EXPECT_EQ(CountCalls("XMLMapping", 3), 1u);
  EXPECT_NE(store.FindBoundNode(false, control), nullptr);
  QivGuiBase::Drop(mapping);
  QivGuiBase::Drop(control);
}

TEST_F(Controls, FindBoundNodeLeadsFromAControlToItsNode) {
  // Record 30 repeats the reference "g", so that a search by reference alone has two candidates.
  Add(QivTest::FieldsPart(kRecords + "<f:record inx=\"30\"><f:field ref=\"g\" text=\"also\"/></f:record>"));
  Add("<o:other xmlns:o=\"urn:other\"><o:v>x</o:v></o:other>");
  CustomXmlStore store;
  OpenAndInsert(store, {0, 1, 2});
  // A fourth control mapped onto the root attribute of the fields part: its parent has no "ref".
  word_->SelectEnd();
  IDispatch* controls = nullptr;
  QivGuiBase::Invocation(document_, 508, nullptr, 0, false, 1024).Get(&controls);
  IDispatch* added = nullptr;
  QivGuiBase::Invocation(controls, 1, nullptr, 1, false, 1024).Arg(1, 1L).Call().Res(&added);
  IDispatch* mapping = nullptr;
  QivGuiBase::Invocation(added, 4, nullptr, 0, false, 1024).Get(&mapping);
  // The target lies inside the fields part, so only the missing reference tells that it is no
  // field.
  QivGuiBase::Invocation(mapping, 3, nullptr, 2, false, 1024)
      .Arg(1, AnsiStr("/*[name()='f:fields']/@version"))
      .Arg(2, AnsiStr(""))
      .Call();
  QivGuiBase::Drop(mapping);
  QivGuiBase::Drop(added);
  QivGuiBase::Drop(controls);
  struct Case {
    long control;
    // True asks for the display field, which holds the label, and false for the record's field,
    // which holds the value.
    bool displays;
    const char* reference;  // null: no node
    const char* text;
    uint32_t record;  // the index of the record that holds the node
  };
  const Case cases[] = {
      {1, false, "a", "seven", 7},     // mapped into record 7
      {1, true, "a", "Amount", 0},     // the display field of that reference
      {2, false, "g", "all", 0},       // the global record wins over record 30
      {3, false, nullptr, "", 0},      // a field without value has no mapping
      {4, false, nullptr, "", 0},      // mapped, but not onto a field
      {0, false, nullptr, "", 0},      // no control
  };
  // Position 0 skips the global record at the front of the list, so this is the record with inx 7.
  QivTP::CustomXmlRecord* seven = store.GetRecord(false, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    IDispatch* control = c.control > 0 ? Control(c.control) : nullptr;
    CustomXmlNode* node = store.FindBoundNode(c.displays, control);
    if (c.reference == nullptr) {
      EXPECT_EQ(node, nullptr);
    } else {
      ASSERT_NE(node, nullptr);
      EXPECT_EQ(S(node->GetReference()), c.reference);
      EXPECT_EQ(S(node->GetText()), c.text);
      if (c.record == 7) {
        // Pointers are compared: the answer must be the store's own node, not merely one with
        // equal contents.
        EXPECT_EQ(node, seven->FindNode(QivGuiBase::WideStr(u"a")));
      } else if (!c.displays) {
        EXPECT_EQ(node, store.GetGlobalRecord()->FindNode(QivGuiBase::WideStr(u"g")));
      }
    }
    QivGuiBase::Drop(control);
  }
}

TEST_F(Controls, TheSavedDocumentIsReadByLibreOfficeAndPythonDocx) {
  // The added record has no inx, so its fields join the global record that is already there
  // instead of making a second one.
  Add(QivTest::FieldsPart(kRecords +
                          "<f:record><f:field ref=\"c\" item=\"1\"/><f:field ref=\"d\" date=\"2024-05-17T10:00:00\"/>"
                          "<f:field ref=\"b\" bool=\"true\"/></f:record>"
                          "<f:display text=\"More\"><f:field ref=\"c\" text=\"Choice\"><f:item val=\"1\" text=\"One\"/>"
                          "</f:field><f:field ref=\"d\" text=\"Date\"/><f:field ref=\"b\" text=\"Box\"/></f:display>"));
  CustomXmlStore store;
  KVMap attributes;
  store.OpenFields(document_, CustomXmlStore::kPartsDispid, attributes);
  for (uint32_t display = 0; display < 2; ++display)
    for (uint32_t field = 0; field < 3; ++field) {
      word_->SelectEnd();
      EXPECT_EQ(store.Insert(application_, display, field), S_FALSE);
    }
  ASSERT_EQ(ControlCount(), 6);
  std::string error;
  ASSERT_TRUE(word_->Save(error)) << error;
  int status = -1;
  // Error output is sent the same way as the result, so a failing script shows its message in the
  // check below.
  const std::string tags = QivTest::RunShell(
      "/usr/bin/python3 -c 'import docx,sys; from docx.oxml.ns import qn; d=docx.Document(sys.argv[1]); "
      "print(\" \".join(t.get(qn(\"w:val\")) for t in d.element.body.iter(qn(\"w:tag\"))))' " + path_ + " 2>&1",
      &status);
  EXPECT_EQ(status, 0) << tags;
  // Displays and their fields are both sorted by label: "Form" gives Amount, Global, Nowhere, then
  // "More" gives Box, Choice, Date. The final newline comes from print.
  EXPECT_EQ(tags, "a g n b c d\n");
  // A profile in the test's own folder keeps LibreOffice away from the user's settings and from an
  // instance that is already running.
  const std::string profile = "file://" + folder_ + "/profile";
  // The time limit keeps a hanging conversion from blocking the run; timeout then ends with a
  // nonzero status, which the next check reports.
  QivTest::RunShell("cd " + folder_ + " && timeout 180 soffice -env:UserInstallation=" + profile +
                        " --headless --convert-to pdf controls.docx >/dev/null 2>&1",
                    &status);
  EXPECT_EQ(status, 0);
  std::error_code ec;
  EXPECT_GT(std::filesystem::file_size(folder_ + "/controls.pdf", ec), 1000u);
}
