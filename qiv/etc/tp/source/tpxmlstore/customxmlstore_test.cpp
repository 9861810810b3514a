// The fields store over the Word stand-in: documents made by python3-docx, the fields part added
// through Word's own objects, records, displays, XPath texts, failures and what is saved.
#include "qiv/etc/tp/source/tpxmlstore/customxmlstore.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "plat/nls.h"
#include "plat/office.h"
#include "qiv/etc/tp/source/tpmetadata/schemas.h"
#include "qiv/etc/tp/source/tpxmlstore/wordtesting.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/system/varobj.h"
#include "qiv/gui/base/testing/eventsink.h"

using QivGuiBase::AnsiStr;
using QivGuiBase::Invocation;
using QivGuiBase::KVMap;
using QivPlat::Office::WordDocumentStandIn;
using QivTP::CustomXmlNode;
using QivTP::CustomXmlRecord;
using QivTP::CustomXmlStore;

namespace {

using QivTest::RecordTrace;
using QivTest::RunShell;
using QivTest::S;
using QivTest::TraceLines;

class EventLog final : public QivGuiBase::Internal::IEventSink {
 public:
  bool ReportEvent(const char* component, DWORD id, const char* message, QivGuiBase::ReportEventCategory category,
                   QivGuiBase::ReportEventType type, const QivGuiBase::Internal::EventField* fields,
                   unsigned count) override {
    events.push_back(QivTest::RecordEvent(component, id, message, category, type, fields, count));
    return true;
  }
  std::vector<QivTest::RecordedEvent> events;
};

const std::string kNs = QivTP::kFieldsNamespace;

std::string Part(const std::string& body, const char* prefix = "f") {
  return std::string("<") + prefix + ":fields xmlns:" + prefix + "=\"" + kNs + "\" version=\"7\" doc=\"x\">" + body +
         "</" + prefix + ":fields>";
}

// A document of python3-docx open in the stand-in, with custom XML parts added through Word's
// CustomXMLParts.Add.
class LiveDocument : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/customxmlstore-XXXXXX";
    folder_ = mkdtemp(pattern);
    path_ = folder_ + "/fields.docx";
    int status = -1;
    RunShell("/usr/bin/python3 -c 'import docx,sys; d=docx.Document(); d.add_paragraph(\"Fields\"); d.save(sys.argv[1])' " + path_,
        &status);
    ASSERT_EQ(status, 0);
    std::string error;
    word_ = WordDocumentStandIn::Open(path_, error);
    ASSERT_NE(word_, nullptr) << error;
    document_ = word_->Document();
    previous_ = QivGuiBase::Internal::SetEventSink(&log_);
    SetThreadLocale(0x409);  // the collation of the display sorts
  }
  void TearDown() override {
    QivGuiTrace::TraceSetStrHandler(nullptr);
    QivGuiBase::Internal::SetEventSink(previous_);
    SetThreadLocale(LOCALE_USER_DEFAULT);
    if (document_ != nullptr) document_->Release();
    word_.reset();
    std::filesystem::remove_all(folder_);
  }

  void Add(const std::string& xml) {
    IDispatch* parts = nullptr;
    Invocation get(document_, 521, nullptr, 0, false, 1024);
    get.Get(&parts);
    ASSERT_NE(parts, nullptr);
    IDispatch* part = nullptr;
    Invocation add(parts, 0x60030003, nullptr, 2, false, 1024);
    add.Arg(1, AnsiStr(xml.c_str())).Call().Res(&part);
    ASSERT_EQ(static_cast<long>(add), S_OK);
    part->Release();
    parts->Release();
  }

  // The values that an XPath selects in the first fields part.
  std::vector<std::string> Values(const AnsiStr& xpath) {
    std::vector<std::string> out;
    IDispatch* part = nullptr;
    EXPECT_EQ(CustomXmlStore::LookupStore(document_, 521, AnsiStr(kNs.c_str()), part), S_OK);
    IDispatch* nodes = nullptr;
    Invocation select(part, 0x6003000C, nullptr, 1, false, 1024);
    select.Arg(1, xpath).Call().Res(&nodes);
    EXPECT_EQ(static_cast<long>(select), S_OK);
    long count = 0;
    Invocation(nodes, 0x60030001, nullptr, 0, false, 1024).Get(count);
    for (long i = 1; i <= count; ++i) {
      IDispatch* node = nullptr;
      Invocation(nodes, 0, nullptr, 1, false, 1024).Arg(1, i).Get(&node);
      AnsiStr value;
      Invocation(node, 0x60030009, nullptr, 0, false, 1024).Get(value);
      out.push_back(S(value));
      node->Release();
    }
    if (nodes != nullptr) nodes->Release();
    part->Release();
    return out;
  }

  std::vector<std::string> Traces(const char* tag) const {
    std::vector<std::string> out;
    for (const std::string& line : TraceLines())
      if (line.find(tag) != std::string::npos) out.push_back(line.substr(line.find("|META|")));
    return out;
  }

  void StartTrace() {
    TraceLines().clear();
    QivGuiTrace::TraceSetStrHandler(&RecordTrace);
  }

  // What a record holds: "ref=text" per node.
  static std::vector<std::string> Fields(const CustomXmlRecord* record) {
    std::vector<std::string> out;
    for (unsigned n = 0; n < record->GetCount(); ++n)
      out.push_back(S(record->GetNode(n)->GetReference()) + "=" + S(record->GetNode(n)->GetText()));
    return out;
  }

  std::string folder_;
  std::string path_;
  std::unique_ptr<WordDocumentStandIn> word_;
  IDispatch* document_ = nullptr;
  EventLog log_;

 private:
  QivGuiBase::Internal::IEventSink* previous_ = nullptr;
};

}  // namespace

TEST_F(LiveDocument, RecordsWithOneIndexMergeAndRecordsWithoutFieldsAreLeftOut) {
  Add(Part("<f:record inx=\"5\"><f:field ref=\"a\" text=\"a5\"/><f:field ref=\"b\" text=\"b5\"/></f:record>"
           "<f:record><f:field ref=\"g\" text=\"global\"/></f:record>"
           "<f:record inx=\"2\"/>"
           "<f:record inx=\"5\"><f:field ref=\"b\" text=\"late\"/><f:field ref=\"c\" text=\"c5\"/></f:record>"
           "<f:record inx=\"abc\"><f:field ref=\"g\" text=\"ignored\"/><f:field ref=\"h\" text=\"h0\"/></f:record>"
           "<f:record inx=\"3\"><f:field ref=\"a\" text=\"a3\"/></f:record>"));
  CustomXmlStore store;
  KVMap attributes;
  store.OpenFields(document_, CustomXmlStore::kPartsDispid, attributes);
  QivTP::CustomXmlRecords* list = store.GetList(false);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->GetCount(), 3u) << "the global record, 3 and 5; the record without fields is not there";
  EXPECT_EQ(list->Get(0)->GetIndex(), 0u);
  EXPECT_EQ(Fields(list->Get(0)), (std::vector<std::string>{"g=global", "h=h0"})) << "\"abc\" merged into it";
  EXPECT_EQ(list->Get(1)->GetIndex(), 3u);
  EXPECT_EQ(list->Get(2)->GetIndex(), 5u);
  EXPECT_EQ(Fields(list->Get(2)), (std::vector<std::string>{"a=a5", "b=b5", "c=c5"})) << "the first b wins";
  EXPECT_EQ(store.GetRecordCount(false), 2u);
  EXPECT_EQ(store.FindIndex(2), 2u) << "the empty record 2 is no record";
}

TEST_F(LiveDocument, FieldAttributesInTheirOrder) {
  struct Case {
    const char* element;
    int32_t type;
    const char* text;
    const char* valueXPathEnd;
    std::vector<std::string> choices;  // "val:text"
  };
  const Case cases[] = {
      {"<f:field ref=\"r\" date=\"2024-02-01\" text=\"1 Feb\"/>", 6, "2024-02-01", "@ref='r']/@date", {}},
      {"<f:field ref=\"r\" text=\"1 Feb\" date=\"2024-02-01\"/>", 6, "2024-02-01", "@ref='r']/@date", {}},
      {"<f:field ref=\"r\" package=\"TRUE\"/>", 0, "", "@ref='r']/@text", {}},
      {"<f:field ref=\"r\" package=\"TRUE\" text=\"p\"/>", 0, "p", "@ref='r']/@text", {}},
      {"<f:field ref=\"r\" bool=\"true\" text=\"Yes\"/>", 8, "true", "@ref='r']/@bool", {}},
      {"<f:field ref=\"r\" item=\"2\" text=\"Two\"><f:item val=\"1\" text=\"One\"/><f:item val=\"2\"/>"
       "<f:item text=\"Three\"/><f:item text=\"Four\" val=\"4\"/></f:field>",
       4, "2", "@ref='r']/@item", {"1:One", "4:Four"}},
      {"<f:field ref=\"r\" text=\"plain\" item=\"later\"/>", 4, "later", "@ref='r']/@item", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element);
    IDispatch* parts = nullptr;
    AnsiStr message;
    CustomXmlStore::DeleteBySchema(message, document_, 521, AnsiStr(kNs.c_str()), parts);
    QivGuiBase::Drop(parts);
    Add(Part(std::string("<f:record>") + c.element + "</f:record>"));
    CustomXmlStore store;
    KVMap attributes;
    store.OpenFields(document_, 521, attributes);
    CustomXmlRecord* global = store.GetGlobalRecord();
    ASSERT_NE(global, nullptr);
    ASSERT_EQ(global->GetCount(), 1u);
    const CustomXmlNode* node = global->GetNode(0);
    EXPECT_EQ(node->GetType(), c.type);
    EXPECT_EQ(S(node->GetText()), c.text);
    EXPECT_EQ(S(node->GetXPath()), std::string(QivTP::kRecordsXPath) + "/*[name()='f:field' and " + c.valueXPathEnd);
    QivGuiBase::Array<AnsiStr> values = node->GetChoiceValues();
    QivGuiBase::Array<AnsiStr> displays = node->GetChoiceDisplays();
    ASSERT_EQ(values.GetCount(), displays.GetCount());
    std::vector<std::string> choices;
    for (unsigned i = 0; i < values.GetCount(); ++i)
      choices.push_back(S(values.Get(static_cast<int>(i))) + ":" + S(displays.Get(static_cast<int>(i))));
    EXPECT_EQ(choices, c.choices);
  }
}

TEST_F(LiveDocument, RecordPositionsAroundTheGlobalRecord) {
  Add(Part("<f:record inx=\"9\"><f:field ref=\"a\" text=\"nine\"/></f:record>"
           "<f:record inx=\"4\"><f:field ref=\"a\" text=\"four\"/></f:record>"
           "<f:record><f:field ref=\"g\" text=\"all\"/></f:record>"));
  CustomXmlStore store;
  KVMap attributes;
  store.OpenFields(document_, 521, attributes);
  EXPECT_EQ(store.FindIndex(4), 0u) << "without displays no list is built while opening";
  EXPECT_EQ(store.GetRecordCount(false), 2u);
  ASSERT_NE(store.GetRecord(false, 0), nullptr);
  EXPECT_EQ(store.GetRecord(false, 0)->GetIndex(), 4u);
  EXPECT_EQ(store.GetRecord(false, 1)->GetIndex(), 9u);
  EXPECT_EQ(store.GetRecord(false, 2), nullptr);
  ASSERT_NE(store.GetRecord(false, CustomXmlStore::kGlobalRecord), nullptr);
  EXPECT_EQ(Fields(store.GetRecord(false, CustomXmlStore::kGlobalRecord)), std::vector<std::string>{"g=all"});
  EXPECT_EQ(store.GetRecord(false, CustomXmlStore::kNoRecord), nullptr);
  EXPECT_EQ(store.GetGlobalRecord(), store.GetRecord(false, CustomXmlStore::kGlobalRecord));
  EXPECT_EQ(store.FindIndex(9), 1u);
  EXPECT_EQ(store.FindIndex(4), 0u);
  EXPECT_EQ(store.FindIndex(7), 2u) << "an unknown index gives the count";
  EXPECT_EQ(store.FindIndex(0), 2u) << "the global record is never found";
  EXPECT_EQ(store.GetRecordCount(true), 0u);
  EXPECT_EQ(store.GetRecord(true, 0), nullptr);
  EXPECT_EQ(S(store.GetRecord(false, 1)->GetXPath()), std::string(QivTP::kRecordsXPath) + "[@inx=9]");
  EXPECT_EQ(S(store.GetGlobalRecord()->GetXPath()), QivTP::kRecordsXPath);
}

TEST_F(LiveDocument, WithoutAGlobalRecordTheFirstPositionIsTheFirstIndexedRecord) {
  Add(Part("<f:record inx=\"0x10\"><f:field ref=\"a\" text=\"sixteen\"/></f:record>"
           "<f:record inx=\" 3 \"><f:field ref=\"a\" text=\"three\"/></f:record>"));
  CustomXmlStore store;
  KVMap attributes;
  store.OpenFields(document_, 521, attributes);
  EXPECT_EQ(store.GetRecordCount(false), 2u);
  EXPECT_EQ(store.GetRecord(false, 0)->GetIndex(), 3u);
  EXPECT_EQ(store.GetRecord(false, 1)->GetIndex(), 16u);
  EXPECT_EQ(store.GetRecord(false, CustomXmlStore::kGlobalRecord), nullptr);
  EXPECT_EQ(store.GetGlobalRecord(), nullptr);
  EXPECT_EQ(store.FindIndex(16), 1u);
}

TEST(CustomXmlXPath, TextsOfTheFieldsPart) {
  EXPECT_STREQ(QivTP::kRecordsXPath, "/*[name()='f:fields']/*[name()='f:record']");
  EXPECT_STREQ(QivTP::kDisplaysXPath, "/*[name()='f:fields']/*[name()='f:display']");
  EXPECT_STREQ(QivTP::kFieldElementsXPath, "*[name()='f:field']");
  EXPECT_STREQ(QivTP::kItemElementsXPath, "*[name()='f:item']");
  const struct {
    const char* text;
    const char* literal;
  } literals[] = {
      {"plain", "'plain'"},
      {"", "''"},
      {"say \"hi\"", "'say \"hi\"'"},
      {"x' or '1'='1", "\"x' or '1'='1\""},
      {"a'b\"c", "concat('a',\"'\",'b\"c')"},
      {"'\"'", "concat(\"'\",'\"',\"'\")"},
  };
  for (const auto& l : literals) EXPECT_EQ(S(CustomXmlNode::Literal(AnsiStr(l.text))), l.literal) << l.text;
}

TEST_F(LiveDocument, AReferenceWithQuotesSelectsOnlyItsOwnField) {
  Add(Part("<f:record inx=\"1\"><f:field ref=\"other\" text=\"not me\"/>"
           "<f:field ref=\"x' or '1'='1\" text=\"injected?\"/>"
           "<f:field ref=\"a'b&quot;c\" text=\"both quotes\"/>"
           "<f:field ref=\"plain\" text=\"plain one\"/></f:record>"));
  CustomXmlStore store;
  KVMap attributes;
  store.OpenFields(document_, 521, attributes);
  const CustomXmlRecord* record = store.GetRecord(false, 0);
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(record->GetCount(), 4u);
  EXPECT_EQ(S(record->GetNode(3)->GetXPath()),
            "/*[name()='f:fields']/*[name()='f:record'][@inx=1]/*[name()='f:field' and @ref='plain']/@text");
  EXPECT_EQ(Values(record->GetNode(1)->GetXPath()), std::vector<std::string>{"injected?"});
  EXPECT_EQ(Values(record->GetNode(2)->GetXPath()), std::vector<std::string>{"both quotes"});
  EXPECT_EQ(Values(record->GetNode(3)->GetXPath()), std::vector<std::string>{"plain one"});
}

TEST_F(LiveDocument, DisplaysAreSortedByTextAndEqualTextsStayTogether) {
  Add(Part("<f:display text=\"beta\" inx=\"1\"><f:field ref=\"z\" text=\"Zeta\"/><f:field ref=\"a\" text=\"alpha\"/>"
           "<f:field ref=\"m\" text=\"Mu\"/></f:display>"
           "<f:display text=\"alpha\"><f:field ref=\"p\" text=\"p1\"/></f:display>"
           "<f:display text=\"beta\" inx=\"2\"><f:field ref=\"q\" text=\"q\"/></f:display>"
           "<f:display text=\"Alpha\"><f:field ref=\"r\" text=\"r\"/></f:display>"
           "<f:display text=\"empty\"/>"
           "<f:record><f:field ref=\"g\" text=\"global\"/></f:record>"));
  CustomXmlStore store;
  KVMap attributes;
  store.OpenFields(document_, 521, attributes);
  ASSERT_EQ(store.GetRecordCount(true), 4u);
  std::vector<std::string> texts;
  for (unsigned n = 0; n < 4; ++n) texts.push_back(S(store.GetRecord(true, n)->GetText()));
  EXPECT_EQ(texts, (std::vector<std::string>{"alpha", "Alpha", "beta", "beta"})) << "collation, not code units";
  std::vector<uint32_t> betas{store.GetRecord(true, 2)->GetIndex(), store.GetRecord(true, 3)->GetIndex()};
  std::sort(betas.begin(), betas.end());
  EXPECT_EQ(betas, (std::vector<uint32_t>{1, 2})) << "both displays named beta are kept";
  const CustomXmlRecord* first = store.GetRecord(true, 2)->GetIndex() == 1 ? store.GetRecord(true, 2)
                                                                          : store.GetRecord(true, 3);
  EXPECT_EQ(Fields(first), (std::vector<std::string>{"a=alpha", "m=Mu", "z=Zeta"}));
  EXPECT_EQ(S(first->GetXPath()), std::string(QivTP::kDisplaysXPath) + "[@inx=1]");
  EXPECT_EQ(S(first->GetNode(1)->GetXPath()),
            "/*[name()='f:fields']/*[name()='f:display'][@inx=1]/*[name()='f:field' and @ref='m']/@text");
  EXPECT_EQ(S(store.GetRecord(true, 0)->GetXPath()), QivTP::kDisplaysXPath);
  EXPECT_EQ(store.GetRecord(true, CustomXmlStore::kGlobalRecord), nullptr);
  // Opening with displays built both lists and let the part go: they answer without Word.
  word_->Fail("", 0x6003000C, E_FAIL, u"no more reading");
  EXPECT_NE(store.GetGlobalRecord(), nullptr);
  EXPECT_EQ(S(attributes.Get("version").GetStr()), "7");
  EXPECT_EQ(S(attributes.Get("doc").GetStr()), "x");
}

TEST_F(LiveDocument, APartWithAnotherPrefixGivesEmptyLists) {
  Add(Part("<x:record><x:field ref=\"a\" text=\"a\"/></x:record><x:display text=\"d\"><x:field ref=\"a\"/>"
           "</x:display>",
           "x"));
  CustomXmlStore store;
  KVMap attributes;
  store.OpenFields(document_, 521, attributes);
  EXPECT_TRUE(attributes.Has("version")) << "the part itself was found by its namespace";
  ASSERT_NE(store.GetList(true), nullptr);
  EXPECT_EQ(store.GetList(true)->GetCount(), 0u);
  EXPECT_EQ(store.GetRecordCount(false), 0u);
  EXPECT_EQ(store.GetRecord(false, 0), nullptr);
  EXPECT_EQ(store.GetGlobalRecord(), nullptr);
}

TEST_F(LiveDocument, ANullDocumentOrNoPartFindsNothingQuietly) {
  StartTrace();
  AnsiStr message("left over");
  IDispatch* parts = nullptr;
  IDispatch* matches = reinterpret_cast<IDispatch*>(&message);
  EXPECT_EQ(CustomXmlStore::LookupBySchema(message, nullptr, 521, AnsiStr(kNs.c_str()), parts, matches), 0);
  EXPECT_EQ(matches, nullptr);
  EXPECT_EQ(S(message), "");
  IDispatch* part = nullptr;
  EXPECT_EQ(CustomXmlStore::LookupStore(nullptr, 521, AnsiStr(kNs.c_str()), part), S_FALSE);
  EXPECT_TRUE(Traces("store").empty());
  EXPECT_TRUE(log_.events.empty());

  CustomXmlStore store;
  KVMap attributes;
  attributes.Set("stale", QivGuiBase::Val(1));
  store.OpenFields(document_, 521, attributes);
  EXPECT_FALSE(attributes.IsValid());
  EXPECT_EQ(store.GetList(false), nullptr);
  EXPECT_EQ(store.GetList(true), nullptr);
  EXPECT_EQ(store.GetRecordCount(false), 0u);
  EXPECT_EQ(store.GetRecord(false, CustomXmlStore::kGlobalRecord), nullptr);
  EXPECT_EQ(Traces("|lookup|"), std::vector<std::string>{"|META|      store|lookup|" + kNs + "|count|0|"});
}

TEST_F(LiveDocument, FailuresReachTheMessageTheTraceAndTheEvent) {
  Add(Part("<f:record><f:field ref=\"a\" text=\"one\"/></f:record>"));
  Add(Part("<f:record><f:field ref=\"a\" text=\"two\"/></f:record>"));
  const AnsiStr ns(kNs.c_str());
  struct Case {
    const char* object;
    DISPID dispid;
    const char16_t* description;
    const char* trace;
  };
  const Case cases[] = {
      {"Document", 521, u"Parts are locked", "|META|store?     |lookup|"},
      {"CustomXMLParts", 0x60030005, u"No selection today", "|META|store?     |lookup|"},
      {"CustomXMLParts", 0, u"Item refused", "|META|store      |access|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    word_->ClearFailures();
    word_->Fail(c.object, c.dispid, E_ACCESSDENIED, c.description);
    log_.events.clear();
    StartTrace();
    AnsiStr message;
    IDispatch* parts = nullptr;
    IDispatch* part = nullptr;
    CustomXmlStore::LookupStore(message, document_, 521, ns, parts, part);
    const std::string description = S(AnsiStr(c.description));
    EXPECT_NE(S(message).find(description), std::string::npos) << S(message);
    const std::vector<std::string> lines = Traces(c.trace);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::string(c.trace) + kNs + "|failed|" + S(message) + "|");
    ASSERT_EQ(log_.events.size(), 1u);
    EXPECT_EQ(log_.events[0].message, "OLE Automation call failed");
    ASSERT_NE(log_.events[0].Find("dispid"), nullptr);
    EXPECT_EQ(log_.events[0].Find("dispid")->value, c.dispid);
    ASSERT_NE(log_.events[0].Find("errormessage"), nullptr);
    EXPECT_EQ(log_.events[0].Find("errormessage")->text, description);
    EXPECT_EQ(part, nullptr);
    if (parts != nullptr) parts->Release();
  }

  // Deleting: the second part refuses, after the last one went; the failing step is traced.
  word_->ClearFailures();
  log_.events.clear();
  StartTrace();
  AnsiStr message;
  IDispatch* parts = nullptr;
  word_->Fail("CustomXMLPart", 0x60030009, E_FAIL, u"The part is protected");
  const long hr = CustomXmlStore::DeleteBySchema(message, document_, 521, ns, parts);
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_EQ(S(message), "The part is protected");
  EXPECT_EQ(Traces("|delete|"),
            std::vector<std::string>{"|META|store?     |delete|" + kNs + "|2 of 2|failed|The part is protected|"});
  EXPECT_EQ(log_.events.size(), 1u);
  word_->ClearFailures();
  StartTrace();
  EXPECT_EQ(CustomXmlStore::DeleteBySchema(message, document_, 521, ns, parts), S_OK);
  EXPECT_EQ(S(message), "");
  EXPECT_EQ(Traces("|delete|"), (std::vector<std::string>{"|META|      store|delete|" + kNs + "|2 of 2|",
                                                          "|META|      store|delete|" + kNs + "|1 of 2|"}));
  EXPECT_EQ(CustomXmlStore::DeleteBySchema(message, document_, 521, ns, parts), S_FALSE);
  parts->Release();
  for (const auto& call : word_->Calls()) EXPECT_EQ(call.locale, 1024u);

  // What Word would save: the package without the fields parts, which standard tools open.
  Add("<kept xmlns=\"urn:other\"/>");
  std::string error;
  ASSERT_TRUE(word_->Save(error)) << error;
  int status = -1;
  const std::string test = RunShell("unzip -t " + path_, &status);
  EXPECT_EQ(status, 0) << test;
  const std::string check = RunShell(
      "/usr/bin/python3 -c 'import docx,sys,zipfile; d=docx.Document(sys.argv[1]); print(d.paragraphs[0].text); "
      "z=zipfile.ZipFile(sys.argv[1]); print([z.read(n).decode() for n in z.namelist() if n.startswith(\"customXml/item\")])' "
      + path_,
      &status);
  EXPECT_EQ(status, 0) << check;
  EXPECT_NE(check.find("Fields\n"), std::string::npos) << check;
  EXPECT_NE(check.find("<kept xmlns=\"urn:other\"/>"), std::string::npos) << check;
}

TEST_F(LiveDocument, OpenedStoreReadsTheSavedDocumentAgain) {
  Add(Part("<f:record inx=\"2\"><f:field ref=\"a\" text=\"\xc3\xa4rger\" edit=\"True\" multiline=\"true\""
           " regexp=\"^.+$\" unknown=\"u\"/></f:record>"));
  std::string error;
  ASSERT_TRUE(word_->Save(error)) << error;
  auto again = WordDocumentStandIn::Open(path_, error);
  ASSERT_NE(again, nullptr) << error;
  IDispatch* document = again->Document();
  StartTrace();
  CustomXmlStore store;
  KVMap attributes;
  AnsiStr message;
  store.OpenFields(message, document, 521, attributes);
  EXPECT_EQ(S(message), "");
  const CustomXmlRecord* record = store.GetRecord(false, 0);
  ASSERT_NE(record, nullptr);
  const CustomXmlNode* node = record->GetNode(0);
  EXPECT_EQ(S(node->GetText()), "\xc3\xa4rger");
  EXPECT_TRUE(node->IsEdit());
  EXPECT_TRUE(node->IsMultiline());
  EXPECT_FALSE(node->IsPackage());
  EXPECT_FALSE(node->IsDateOnly());
  EXPECT_EQ(S(node->GetRegExp()), "^.+$");
  EXPECT_EQ(Traces("|attribute  |"),
            std::vector<std::string>{"|META|attribute  |name|unknown|value|u|ignored for|" +
                                     std::string(QivTP::kRecordsXPath) + "[@inx=2]|"});
  EXPECT_EQ(Traces("|root attribute|"),
            (std::vector<std::string>{"|META|store      |root attribute|version|value|7|",
                                      "|META|store      |root attribute|doc|value|x|"}));
  store.CloseFields();
  EXPECT_EQ(store.GetList(false), nullptr);
  EXPECT_EQ(store.GetIndex(), 0u);
  document->Release();
}
