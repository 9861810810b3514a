// The text-variable reader over texts parsed by the XML library's reader, and FrSniff.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qiv/etc/tp/QivTP.h"
#include "qiv/etc/tp/testing/traces.h"
#include "qiv/oss/xmlreader/QivOssXml.h"

using QivGuiBase::AnsiStr;
using QivGuiBase::Array;
using QivGuiBase::KVMap;
using QivGuiBase::Val;
using QivTP::FrReader;

namespace {

using QivTest::RecordTrace;
using QivTest::S;
using QivTest::TraceLines;

// Parses the text into a new reader; the caller releases it.
FrReader* Read(const std::string& xml, HRESULT* result = nullptr) {
  QivOssXml::CSaxReader* sax = nullptr;
  EXPECT_EQ(QivOssXml::CSaxReader::Create(QivOssXml::XmlLibEncodingUtf8, QivOssXml::XmlLibParserDefault, &sax), S_OK);
  auto* reader = new FrReader();
  sax->SetContentHandler(reader);
  const HRESULT hr = sax->Parse(xml.c_str());
  if (result != nullptr) *result = hr;
  sax->SetContentHandler(nullptr);
  sax->Release();
  return reader;
}

// "ref kind [text] [type]" per entry.
std::vector<std::string> Texts(FrReader* reader) {
  std::vector<std::string> out;
  for (unsigned i = 0; i < reader->texts.GetCount(); ++i) {
    KVMap entry = reader->texts.Get(static_cast<int>(i)).GetDic();
    std::string keys;
    Array<AnsiStr> names = entry.GetKeys();
    for (unsigned k = 0; k < names.GetCount(); ++k) keys += S(names.Get(static_cast<int>(k))) + ",";
    EXPECT_EQ(keys, "ref,kind,text,type,");
    out.push_back(S(entry.Get("ref").GetStr()) + " " + std::to_string(entry.Get("kind").GetInt()) + " [" +
                  S(entry.Get("text").GetStr()) + "] [" + S(entry.Get("type").GetStr()) + "]");
  }
  return out;
}

std::string Json(const Val& value) { return S(QivGuiBase::Val2JSONStr(value, true)); }

std::string Wrap(const std::string& body) { return "<doc xmlns:x='urn:x'>" + body + "</doc>"; }

}  // namespace

TEST(FrReader, TextVariableTable) {
  struct Row {
    const char* element;
    const char* entry;  // null: not collected
  };
  const Row rows[] = {
      {"<text-variable target-id='a' editable='1' value='v'/>", "a 1 [v] []"},
      {"<text-variable target-id='a' editable='true'/>", "a 1 [] []"},
      {"<text-variable target-id='a' editable='yes' value='v'/>", nullptr},
      {"<text-variable target-id='a' editable='TRUE' value='v'/>", nullptr},
      {"<text-variable target-id='a' value='v'/>", nullptr},
      {"<text-variable target-id='a' editable='1' visible='0'/>", nullptr},
      {"<text-variable target-id='a' editable='1' visible='false'/>", nullptr},
      {"<text-variable target-id='a' editable='1' visible='no'/>", "a 1 [] []"},
      {"<text-variable target-id='a' editable='1' display-value='d' value='v'/>", "a 1 [v] []"},
      {"<text-variable target-id='a' editable='1' value='v' display-value='d'/>", "a 1 [v] []"},
      {"<text-variable target-id='a' editable='1' display-value='d'/>", "a 1 [d] []"},
      {"<text-variable target-id='' editable='1' value='v'/>", nullptr},
      {"<text-variable editable='1' value='v'/>", nullptr},
      {"<text-variable target-id='a' editable='1' type='xs:datetime'/>", "a 2 [] [xs:datetime]"},
      {"<text-variable target-id='a' editable='1' type='xs:dateTime'/>", "a 1 [] [xs:dateTime]"},
      {"<text-variable target-id='a' editable='1' type='xs:date'/>", "a 2 [] [xs:date]"},
      {"<text-variable target-id='a' editable='1' type='xs:long'/>", "a 3 [] [xs:long]"},
      {"<text-variable target-id='a' editable='1' type='xs:boolean'/>", "a 4 [] [xs:boolean]"},
      {"<text-variable target-id='a' editable='1' type='xs:Long'/>", "a 1 [] [xs:Long]"},
      {"<x:text-variable x:target-id='p' x:editable='1' x:value='&amp;&lt;'/>", "p 1 [&<] []"},
      {"<table-variable target-id='t'><text-variable target-id='a' editable='1'/></table-variable>", nullptr},
  };
  for (const Row& r : rows) {
    FrReader* reader = Read(Wrap(r.element));
    const std::vector<std::string> texts = Texts(reader);
    if (r.entry == nullptr)
      EXPECT_TRUE(texts.empty()) << r.element;
    else
      EXPECT_EQ(texts, std::vector<std::string>{r.entry}) << r.element;
    EXPECT_EQ(reader->Release(), 0u);
  }
}

TEST(FrReader, TableVariablesAndColumns) {
  struct Row {
    const char* body;
    const char* tables;  // the table list as compact JSON
  };
  const Row rows[] = {
      {"<table-variable target-id='t' id='i' display-name='n'><tgroup><x><colspec column-id='c' width='30' "
       "sort-index='3'/></x><y><thead/></y></tgroup></table-variable>",
       "[{\"ref\":\"t\",\"id\":\"i\",\"name\":\"n\",\"cols\":{\"c\":{\"w\":30,\"m\":1,\"x\":3}},\"heads\":true}]"},
      {"<table-variable target-id='t'><a><b><colspec column-id='c' sort-up='false'/></b></a></table-variable>",
       "[{\"ref\":\"t\",\"id\":\"\",\"name\":\"\",\"cols\":{\"c\":{\"m\":2,\"x\":1}},\"heads\":false}]"},
      {"<table-variable target-id='t'><a><b><colspec column-id='c' width='0'/><colspec column-id='d' width='-4'/>"
       "</b></a></table-variable>",
       "[{\"ref\":\"t\",\"id\":\"\",\"name\":\"\",\"cols\":{\"c\":{},\"d\":{}},\"heads\":false}]"},
      // colspec only three levels down.
      {"<table-variable target-id='t'><a><colspec column-id='c'/></a></table-variable>", "[]"},
      {"<table-variable target-id='t'><a><b><c><colspec column-id='c'/></c></b></a></table-variable>", "[]"},
      {"<table-variable target-id='t'><colspec column-id='c'/></table-variable>", "[]"},
      // Without a target, invisible, or without a column id: nothing, but the end resets the table.
      {"<table-variable id='i'><a><b><colspec column-id='c'/></b></a></table-variable>", "[]"},
      {"<table-variable target-id='t' visible='0'><a><b><colspec column-id='c'/></b></a></table-variable>", "[]"},
      {"<table-variable target-id='t'><a><b><colspec width='3'/></b></a></table-variable>"
       "<table-variable target-id='u'><a><b><colspec column-id='k'/></b></a></table-variable>",
       "[{\"ref\":\"u\",\"id\":\"\",\"name\":\"\",\"cols\":{\"k\":{}},\"heads\":false}]"},
      // A later colspec of the same column replaces the earlier.
      {"<table-variable target-id='t'><a><b><colspec column-id='c' width='1'/><colspec column-id='c' width='2'/>"
       "</b></a></table-variable>",
       "[{\"ref\":\"t\",\"id\":\"\",\"name\":\"\",\"cols\":{\"c\":{\"w\":2}},\"heads\":false}]"},
  };
  for (const Row& r : rows) {
    FrReader* reader = Read(Wrap(r.body));
    EXPECT_EQ(Json(Val(reader->tables)), r.tables) << r.body;
    reader->Release();
  }
}

TEST(FrReader, ColumnTraces) {
  TraceLines().clear();
  QivGuiTrace::TraceSetStrHandler(&RecordTrace);
  FrReader* reader = Read(Wrap("<table-variable target-id='t'><a><b><colspec column-id='c' sort-up='false' "
                               "width='0'/><colspec column-id='d' sort-index='x'/></b></a></table-variable>"));
  QivGuiTrace::TraceSetStrHandler(nullptr);
  reader->Release();
  std::string all;
  for (const std::string& line : TraceLines()) all += line + "\n";
  EXPECT_NE(all.find("FrReader::TakeColspec: |c| implicit sort index 1"), std::string::npos) << all;
  EXPECT_NE(all.find("FrReader::TakeColspec: invalid |width| value |0|"), std::string::npos) << all;
  EXPECT_NE(all.find("FrReader::TakeColspec: invalid |sort-index| value |x|"), std::string::npos) << all;
}

TEST(FrReader, EndTagWithoutStartAndTheFirstError) {
  auto* reader = new FrReader();
  const AnsiStr none;
  EXPECT_EQ(reader->EndElement(AnsiStr("urn:u"), AnsiStr("x"), AnsiStr("x")), E_UNEXPECTED);
  EXPECT_EQ(reader->StartElement(none, AnsiStr("root"), AnsiStr("root"), nullptr), S_OK);
  EXPECT_EQ(reader->EndElement(none, AnsiStr("root"), AnsiStr("root")), S_OK);
  EXPECT_EQ(reader->EndElement(none, AnsiStr("root"), AnsiStr("root")), E_UNEXPECTED);
  // The first error with its message cleaned; later ones are only traced.
  EXPECT_EQ(reader->Error(3, 7, AnsiStr(" Opening and ending tag mismatch. "), E_FAIL), E_FAIL);
  EXPECT_EQ(reader->FatalError(9, 9, AnsiStr("second"), E_FAIL), E_FAIL);
  EXPECT_EQ(S(reader->errorMessage), "Opening and ending tag mismatch");
  EXPECT_EQ(reader->errorLine, 3);
  EXPECT_EQ(reader->errorColumn, 7);
  reader->Release();
  // Without a message: the position follows until one is kept; a negative code gives its text.
  reader = new FrReader();
  reader->Error(1, 2, AnsiStr(), S_OK);
  EXPECT_EQ(S(reader->errorMessage), "");
  EXPECT_EQ(reader->errorColumn, 2);
  reader->Error(4, 5, AnsiStr(), E_OUTOFMEMORY);
  EXPECT_NE(S(reader->errorMessage), "");
  EXPECT_EQ(reader->errorLine, 4);
  reader->Release();
  // A broken document keeps what was read before the break and the parser's message.
  HRESULT hr = S_OK;
  reader = Read("<doc><text-variable target-id='a' editable='1' value='v'/><b></c></doc>", &hr);
  EXPECT_LT(hr, 0);
  EXPECT_EQ(Texts(reader), std::vector<std::string>{"a 1 [v] []"});
  EXPECT_NE(S(reader->errorMessage), "");
  EXPECT_GT(reader->errorLine, 0);
  reader->Release();
}

TEST(FrReader, InterfacesAndClearing) {
  auto* reader = new FrReader();
  void* object = nullptr;
  EXPECT_EQ(reader->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(reader->QueryInterface(QivOssXml::IID_IQIVSaxContentHandler, &object), S_OK);
  EXPECT_EQ(object, static_cast<QivOssXml::IQIVSaxContentHandler*>(reader));
  EXPECT_EQ(reader->QueryInterface(QivOssXml::IID_IQIVSaxAttributes, &object), E_NOINTERFACE);
  EXPECT_EQ(reader->Release(), 1u);
  QivOssXml::_XmlLibEncoding encoding = QivOssXml::XmlLibEncodingUtf8;
  reader->SetValueEncoding(QivOssXml::XmlLibEncodingAnsi);
  reader->GetValueEncoding(encoding);
  EXPECT_EQ(encoding, QivOssXml::XmlLibEncodingAnsi);
  reader->Release();

  reader = Read(Wrap("<text-variable target-id='a' editable='1'/><text-variable target-id='b' editable='1'/>"));
  reader->texts.Append(Val(7));
  TraceLines().clear();
  QivGuiTrace::TraceSetStrHandler(&RecordTrace);
  reader->ClearData("DATA");
  QivGuiTrace::TraceSetStrHandler(nullptr);
  EXPECT_EQ(reader->texts.GetCount(), 0u);
  ASSERT_EQ(TraceLines().size(), 3u);
  EXPECT_NE(TraceLines()[0].find("|DATA|a|"), std::string::npos);
  EXPECT_NE(TraceLines()[1].find("|DATA|b|"), std::string::npos);
  EXPECT_NE(TraceLines()[2].find("|DATA||"), std::string::npos) << "an entry that is no dictionary has no ref";
  reader->ClearTables(nullptr);
  reader->Release();
}

TEST(FrReader, TrueAndFalse) {
  const std::pair<const char*, int> rows[] = {{"true", 1}, {"1", 1},     {"false", 0}, {"0", 0},
                                              {"True", -1}, {" 1", -1}, {"yes", -1},  {"", -1}};
  for (const auto& [text, truth] : rows) {
    EXPECT_EQ(FrReader::IsTrue(AnsiStr(text)), truth == 1) << text;
    EXPECT_EQ(FrReader::IsFalse(AnsiStr(text)), truth == 0) << text;
  }
}

TEST(FrSniff, CountsVariablesAndStopsEarlyUnlessAll) {
  const std::string text =
      "<doc><!-- <text-variable/> --><text-variable/><x:text-variable a='1'></x:text-variable>"
      "<table-variable/><text-variable/><table-variable></table-variable><![CDATA[<table-variable>]]></doc>";
  uint32_t texts = 9, tables = 9;
  EXPECT_EQ(QivTP::FrSniff(text.c_str(), static_cast<uint32_t>(text.size()), texts, tables, false), 3u);
  EXPECT_EQ(texts, 2u);
  EXPECT_EQ(tables, 1u);
  EXPECT_EQ(QivTP::FrSniff(text.c_str(), static_cast<uint32_t>(text.size()), texts, tables, true), 5u);
  EXPECT_EQ(texts, 3u);
  EXPECT_EQ(tables, 2u);
  EXPECT_EQ(QivTP::FrSniff("<a><b/></a>", 11, texts, tables, true), 0u);
  EXPECT_EQ(texts, 0u);
  // Only the given size is looked at.
  EXPECT_EQ(QivTP::FrSniff(text.c_str(), 40, texts, tables, true), 0u);
}

namespace {

// An attribute list whose count or single attributes fail, as a broken reader might hand over.
class BrokenAttributes : public QivOssXml::IQIVSaxAttributes {
 public:
  BrokenAttributes(HRESULT countResult, int count, int failing) : countResult_(countResult), count_(count), failing_(failing) {}
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT CheckParser(QivOssXml::_XmlLibParser) override { return S_OK; }
  HRESULT SetValueEncoding(QivOssXml::_XmlLibEncoding) override { return S_OK; }
  HRESULT GetValueEncoding(QivOssXml::_XmlLibEncoding&) override { return S_OK; }
  HRESULT Clear() override { return S_OK; }
  HRESULT AddAttribute(const char*, const char*, const char*, const char*, const char*) override { return E_NOTIMPL; }
  HRESULT GetAttribute(int index, AnsiStr&, AnsiStr& localName, AnsiStr&, AnsiStr&, AnsiStr& value) override {
    if (index == failing_) return E_INVALIDARG;
    static const char* const kNames[] = {"target-id", "editable", "value"};
    static const char* const kValues[] = {"r", "1", "v"};
    localName = kNames[index % 3];
    value = kValues[index % 3];
    return S_OK;
  }
  HRESULT GetCount(int& count) override {
    count = count_;
    return countResult_;
  }

 private:
  HRESULT countResult_;
  int count_;
  int failing_;
};

}  // namespace

TEST(FrReader, UnreadableAttributesAreSkipped) {
  struct Row {
    HRESULT countResult;
    int count;
    int failing;
    const char* entry;  // null: not collected
    const char* trace;  // expected in the trace, or null
  };
  const Row rows[] = {
      {S_OK, 3, -1, "r 1 [v] []", nullptr},
      {S_OK, 3, 2, "r 1 [] []", nullptr},
      {S_OK, 3, 1, nullptr, nullptr},
      {E_FAIL, 3, -1, nullptr, "FrReader::GetAttributeCount: "},
      {S_OK, -2, -1, nullptr, "FrReader::GetAttributeCount: -2 attributes?"},
  };
  for (const Row& r : rows) {
    BrokenAttributes attributes(r.countResult, r.count, r.failing);
    auto* reader = new FrReader();
    TraceLines().clear();
    QivGuiTrace::TraceSetStrHandler(&RecordTrace);
    reader->StartElement(AnsiStr(), AnsiStr("text-variable"), AnsiStr("text-variable"), &attributes);
    QivGuiTrace::TraceSetStrHandler(nullptr);
    const std::vector<std::string> texts = Texts(reader);
    if (r.entry == nullptr)
      EXPECT_TRUE(texts.empty()) << r.count << " " << r.failing;
    else
      EXPECT_EQ(texts, std::vector<std::string>{r.entry});
    if (r.trace != nullptr) {
      std::string all;
      for (const std::string& line : TraceLines()) all += line + "\n";
      EXPECT_NE(all.find(r.trace), std::string::npos) << all;
    }
    reader->Release();
  }
}
