// The event stream the reader hands to a content handler.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/oss/xmlreader/QivOssXml.h"
#include "qiv/oss/xmlreader/testing/eventrecorder.h"

namespace QivOssXml {
namespace {

using Testing::EventRecorder;

HRESULT ParseWith(EventRecorder& handler, const char* text, _XmlLibEncoding encoding = XmlLibEncodingUtf8) {
  CSaxReader* reader = nullptr;
  EXPECT_EQ(CSaxReader::Create(encoding, XmlLibParserDefault, &reader), S_OK);
  EXPECT_EQ(reader->SetContentHandler(&handler), S_OK);
  HRESULT hr = reader->Parse(text);
  reader->Release();
  return hr;
}

struct EventCase {
  const char* name;
  const char* text;
  std::vector<std::string> events;
};

class EventTable : public ::testing::TestWithParam<EventCase> {};

// libxml2 may split one run of text into several events: adjacent ones are compared merged.
std::vector<std::string> MergedTexts(const std::vector<std::string>& events) {
  std::vector<std::string> out;
  for (const std::string& e : events) {
    if (e.rfind("C ", 0) == 0 && !out.empty() && out.back().rfind("C ", 0) == 0) {
      out.back() += e.substr(2);
    } else {
      out.push_back(e);
    }
  }
  return out;
}

TEST_P(EventTable, GivesTheEventsInOrder) {
  EventRecorder handler;
  EXPECT_EQ(ParseWith(handler, GetParam().text), S_OK);
  EXPECT_EQ(MergedTexts(handler.events), GetParam().events);
}

INSTANTIATE_TEST_SUITE_P(
    Bridge, EventTable,
    ::testing::Values(
        EventCase{"PrefixDeclarationFollowsTheAttributes",
                  "<r xmlns:p=\"urn:p\" a=\"1\" p:b=\"2\"><p:c/></r>",
                  {"SD", "SPM p urn:p", "SE {}r r @{}a a=1 @{urn:p}b p:b=2 @{} xmlns:p=urn:p", "SE {urn:p}c p:c",
                   "EE {urn:p}c p:c", "EE {}r r", "EPM p", "ED"}},
        EventCase{"DefaultNamespaceHasAnEmptyPrefix",
                  "<r xmlns=\"urn:d\"><c/></r>",
                  {"SD", "SPM  urn:d", "SE {urn:d}r r @{} xmlns=urn:d", "SE {urn:d}c c", "EE {urn:d}c c",
                   "EE {urn:d}r r", "EPM ", "ED"}},
        EventCase{"EntityReferencesInAttributesArriveDecoded",
                  "<r a=\"x &amp; y &lt; z &gt; &quot;&apos; &#38; &#x41;&#66;\"/>",
                  {"SD", "SE {}r r @{}a a=x & y < z > \"' & AB", "EE {}r r", "ED"}},
        EventCase{"CDataArrivesAsCharacters",
                  "<r><![CDATA[<b>&amp;</b>]]></r>",
                  {"SD", "SE {}r r", "C <b>&amp;</b>", "EE {}r r", "ED"}},
        EventCase{"TextEntitiesArriveDecoded",
                  "<r>a &amp; b &lt;&#x20AC;&gt;</r>",
                  {"SD", "SE {}r r", "C a & b <\xE2\x82\xAC>", "EE {}r r", "ED"}},
        EventCase{"CommentsAndProcessingInstructionsGiveNoEvent",
                  "<?xml version=\"1.0\"?><!-- c --><?pi x?><r><!--d-->t</r>",
                  {"SD", "SE {}r r", "C t", "EE {}r r", "ED"}},
        EventCase{"SeveralDeclarationsEndInDeclarationOrder",
                  "<r xmlns:a=\"urn:a\" xmlns=\"urn:d\" xmlns:b=\"urn:b\"/>",
                  {"SD", "SPM a urn:a", "SPM  urn:d", "SPM b urn:b",
                   "SE {urn:d}r r @{} xmlns:a=urn:a @{} xmlns=urn:d @{} xmlns:b=urn:b", "EE {urn:d}r r", "EPM a", "EPM ",
                   "EPM b", "ED"}}),
    [](const ::testing::TestParamInfo<EventCase>& info) { return std::string(info.param.name); });

// Scopes are keyed by namespace URI and local name: nested elements of one name that both declare
// share one record, whose mappings all end at the inner end tag.
TEST(Bridge, NestedSameNamedScopesEndAtTheInnerEndTag) {
  struct Case {
    const char* text;
    std::vector<std::string> events;
  } cases[] = {
      {"<a xmlns:p=\"urn:p\"><a xmlns:q=\"urn:q\"/></a>",
       {"SD", "SPM p urn:p", "SE {}a a @{} xmlns:p=urn:p", "SPM q urn:q", "SE {}a a @{} xmlns:q=urn:q", "EE {}a a",
        "EPM p", "EPM q", "EE {}a a", "ED"}},
      // The same pair declared again is kept once.
      {"<a xmlns:p=\"urn:p\"><a xmlns:p=\"urn:p\"/></a>",
       {"SD", "SPM p urn:p", "SE {}a a @{} xmlns:p=urn:p", "SPM p urn:p", "SE {}a a @{} xmlns:p=urn:p", "EE {}a a",
        "EPM p", "EE {}a a", "ED"}},
      // Elements of other names keep scopes of their own.
      {"<a xmlns:p=\"urn:p\"><b xmlns:q=\"urn:q\"/></a>",
       {"SD", "SPM p urn:p", "SE {}a a @{} xmlns:p=urn:p", "SPM q urn:q", "SE {}b b @{} xmlns:q=urn:q", "EE {}b b",
        "EPM q", "EE {}a a", "EPM p", "ED"}},
      // A scope that ended and a later one, of the same or another name: each ends its own mappings
      // alone.
      {"<r><a xmlns:p=\"urn:p\" xmlns:q=\"urn:q\"/><a xmlns:s=\"urn:s\"/><b xmlns:p=\"urn:x\"><c/></b></r>",
       {"SD", "SE {}r r", "SPM p urn:p", "SPM q urn:q", "SE {}a a @{} xmlns:p=urn:p @{} xmlns:q=urn:q", "EE {}a a",
        "EPM p", "EPM q", "SPM s urn:s", "SE {}a a @{} xmlns:s=urn:s", "EE {}a a", "EPM s", "SPM p urn:x",
        "SE {}b b @{} xmlns:p=urn:x", "SE {}c c", "EE {}c c", "EE {}b b", "EPM p", "EE {}r r", "ED"}},
  };
  for (const Case& c : cases) {
    EventRecorder handler;
    EXPECT_EQ(ParseWith(handler, c.text), S_OK) << c.text;
    EXPECT_EQ(handler.events, c.events) << c.text;
  }
}

// More names than the reader keeps at hand, which libxml2's dictionary holds a few bytes apart, twice
// over (made, then found again): every event names its own element, attributes and declarations.
TEST(Bridge, EveryEventCarriesItsOwnNamesAmongMoreNamesThanTheReaderKeeps) {
  std::string text = "<r>";
  std::vector<std::string> expected = {"SD", "SE {}r r"};
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 600; ++i) {
      const std::string n = std::to_string(i), uri = "urn:" + n, prefix = "p" + n;
      text += "<" + prefix + ":e" + n + " xmlns:" + prefix + "=\"" + uri + "\" " + prefix + ":a" + n + "=\"" + n + "\"/>";
      expected.push_back("SPM " + prefix + " " + uri);
      expected.push_back("SE {" + uri + "}e" + n + " " + prefix + ":e" + n + " @{" + uri + "}a" + n + " " + prefix + ":a" + n +
                         "=" + n + " @{} xmlns:" + prefix + "=" + uri);
      expected.push_back("EE {" + uri + "}e" + n + " " + prefix + ":e" + n);
      expected.push_back("EPM " + prefix);
    }
  }
  text += "</r>";
  expected.push_back("EE {}r r");
  expected.push_back("ED");
  EventRecorder handler;
  EXPECT_EQ(ParseWith(handler, text.c_str()), S_OK);
  ASSERT_EQ(handler.events.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(handler.events[i], expected[i]) << "event " << i;
}

// The text goes to the parser in pieces whose end is found as it goes: texts that end just before, at
// and just after the end of a piece are read whole, and a NUL ends the text wherever it stands (what
// follows it would not parse).
TEST(Bridge, TextsEndingAroundThePiecesAreReadWhole) {
  constexpr size_t kPiece = 64 * 1024;
  for (const size_t length : {size_t{4}, size_t{8}, size_t{9}, 4 + kPiece - 1, 4 + kPiece, 4 + kPiece + 1,
                              4 + 2 * kPiece - 1, 4 + 2 * kPiece, 4 + 2 * kPiece + 1}) {
    const std::string content = length > 7 ? std::string(length - 7, 'x') : std::string();
    std::string text = length == 4 ? std::string("<r/>") : "<r>" + content + "</r>";
    ASSERT_EQ(text.size(), length);
    text += std::string("\0<u", 3);
    EventRecorder handler;
    EXPECT_EQ(ParseWith(handler, text.c_str()), S_OK) << length;
    std::vector<std::string> expected = {"SD", "SE {}r r", "EE {}r r", "ED"};
    if (!content.empty()) expected.insert(expected.begin() + 2, "C " + content);
    EXPECT_EQ(MergedTexts(handler.events), expected) << length;
  }
  // Shorter than the parser's first look, and empty.
  for (const char* text : {"<r>", "<", ""}) {
    EventRecorder handler;
    EXPECT_TRUE(FAILED(ParseWith(handler, text))) << text;
  }
}

TEST(Bridge, AFailingHandlerGetsNoFurtherEvent) {
  const char* text = "<r xmlns:p=\"urn:p\"><c>text</c><c>more</c></r>";
  struct Case {
    const char* event;
    int at;
    std::vector<std::string> events;
  } cases[] = {
      {"SE", 1, {"SD", "SPM p urn:p", "SE {}r r @{} xmlns:p=urn:p"}},
      {"SE", 2, {"SD", "SPM p urn:p", "SE {}r r @{} xmlns:p=urn:p", "SE {}c c"}},
      {"C", 1, {"SD", "SPM p urn:p", "SE {}r r @{} xmlns:p=urn:p", "SE {}c c", "C text"}},
      {"SPM", 1, {"SD", "SPM p urn:p"}},
      {"SD", 1, {"SD"}},
      // A failing end tag ends no mapping after it.
      {"EE",
       3,
       {"SD", "SPM p urn:p", "SE {}r r @{} xmlns:p=urn:p", "SE {}c c", "C text", "EE {}c c", "SE {}c c", "C more",
        "EE {}c c", "EE {}r r"}},
      {"EPM",
       1,
       {"SD", "SPM p urn:p", "SE {}r r @{} xmlns:p=urn:p", "SE {}c c", "C text", "EE {}c c", "SE {}c c", "C more",
        "EE {}c c", "EE {}r r", "EPM p"}},
  };
  for (const Case& c : cases) {
    EventRecorder handler;
    handler.failOn = c.event;
    handler.failAt = c.at;
    handler.failWith = static_cast<HRESULT>(0x80041234L);
    EXPECT_EQ(ParseWith(handler, text), static_cast<HRESULT>(0x80041234L)) << c.event << c.at;
    EXPECT_EQ(handler.events, c.events) << c.event << c.at;
  }
}

TEST(Bridge, AHandlerThatKeepsTheAttributesHoldsThemAfterTheParse) {
  EventRecorder handler;
  handler.keepAttributes = true;
  ASSERT_EQ(ParseWith(handler, "<r a=\"1\" xmlns:p=\"urn:p\"/>"), S_OK);
  ASSERT_NE(handler.kept, nullptr);
  int count = 0;
  EXPECT_EQ(handler.kept->GetCount(count), S_OK);
  EXPECT_EQ(count, 2);
  AnsiStr u, l, q, t, v;
  EXPECT_EQ(handler.kept->GetAttribute(1, u, l, q, t, v), S_OK);
  EXPECT_STREQ(q.GetStr(), "xmlns:p");
  EXPECT_STREQ(v.GetStr(), "urn:p");
}

// Keeps the list of the first start tag and changes its encoding; at every later tag the kept list
// still holds its own attribute and the new list starts as a new one does.
class FirstListKeeper : public EventRecorder {
 public:
  ~FirstListKeeper() {
    if (first != nullptr) first->Release();
  }
  HRESULT StartElement(const AnsiSubStr& uri, const AnsiSubStr& localName, const AnsiSubStr& qName,
                       IQIVSaxAttributes* attributes) override {
    _XmlLibEncoding encoding = XmlLibEncodingAnsi;
    attributes->GetValueEncoding(encoding);
    if (encoding != XmlLibEncodingUtf8) problems.push_back("a list starts with another encoding");
    attributes->SetValueEncoding(XmlLibEncodingAnsi);
    if (first == nullptr) {
      attributes->AddRef();
      first = attributes;
    } else {
      int count = 0;
      AnsiStr u, l, q, t, v;
      if (first->GetCount(count) != S_OK || count != 1 || first->GetAttribute(0, u, l, q, t, v) != S_OK ||
          strcmp(q.GetStr(), "a") != 0 || strcmp(v.GetStr(), "1") != 0)
        problems.push_back("the kept list changed at " + std::string(static_cast<const char*>(localName)));
    }
    return EventRecorder::StartElement(uri, localName, qName, attributes);
  }
  IQIVSaxAttributes* first = nullptr;
  std::vector<std::string> problems;
};

TEST(Bridge, ALaterStartTagLeavesAKeptListAloneAndGetsAFreshOne) {
  FirstListKeeper handler;
  ASSERT_EQ(ParseWith(handler, "<r a=\"1\"><s b=\"2\"/><t c=\"3\" d=\"4\"/><u/></r>"), S_OK);
  EXPECT_EQ(handler.problems, std::vector<std::string>{});
  EXPECT_EQ(handler.events.size(), 10u);
  EXPECT_EQ(handler.events[4], "SE {}t t @{}c c=3 @{}d d=4");
}

// Keeps the list of every start tag without reading it during the event.
class SilentKeeper : public EventRecorder {
 public:
  ~SilentKeeper() {
    for (IQIVSaxAttributes* list : lists) list->Release();
  }
  HRESULT StartElement(const AnsiSubStr&, const AnsiSubStr&, const AnsiSubStr&, IQIVSaxAttributes* attributes) override {
    attributes->AddRef();
    lists.push_back(attributes);
    return S_OK;
  }
  std::vector<IQIVSaxAttributes*> lists;
};

// The attributes are handed on as the parser's own texts; a list kept past its event holds them
// still after the parser has moved on through several of its buffers: prefixed and plain names,
// decoded and plain values, declarations.
TEST(Bridge, AListKeptWithoutReadingHoldsItsTextsAfterTheParserMovedOn) {
  std::string text = "<r>";
  std::vector<std::string> expected;
  for (int i = 0; i < 3000; ++i) {
    const std::string n = std::to_string(i), uri = "urn:" + std::to_string(i % 7);
    text += "<e xmlns:p=\"" + uri + "\" p:a=\"v" + n + "\" b=\"x &amp; " + n + "\" c=\"" + std::string(40, 'c') + n +
            "\"/>\n";
    expected.push_back("{" + uri + "}a p:a=v" + n + " {}b b=x & " + n + " {}c c=" + std::string(40, 'c') + n +
                       " {} xmlns:p=" + uri);
  }
  text += "</r>";
  ASSERT_GT(text.size(), 3u * 64 * 1024);
  SilentKeeper handler;
  ASSERT_EQ(ParseWith(handler, text.c_str()), S_OK);
  ASSERT_EQ(handler.lists.size(), expected.size() + 1);
  for (size_t i = 0; i < expected.size(); ++i) {
    IQIVSaxAttributes* list = handler.lists[i + 1];
    int count = 0;
    ASSERT_EQ(list->GetCount(count), S_OK);
    std::string line;
    for (int a = 0; a < count; ++a) {
      AnsiStr u, l, q, t, v;
      ASSERT_EQ(list->GetAttribute(a, u, l, q, t, v), S_OK);
      line += std::string(a != 0 ? " " : "") + "{" + u.GetStr() + "}" + l.GetStr() + " " + q.GetStr() + "=" + v.GetStr();
    }
    ASSERT_EQ(line, expected[i]) << "element " << i;
  }
}

TEST(Reader, ErrorsReachTheHandlerAndAMalformedDocumentFails) {
  // The handler lets the error pass; the parse still does not count as a success.
  EventRecorder handler;
  HRESULT hr = ParseWith(handler, "<r><c></r>");
  EXPECT_EQ(hr, static_cast<HRESULT>(0x8007AD9C));
  ASSERT_FALSE(handler.messages.empty());
  EXPECT_NE(handler.messages[0].find("mismatch"), std::string::npos) << handler.messages[0];
  EXPECT_NE(std::string(CXmlGetLastErrorText().GetStr()).find("QIVXML: "), std::string::npos);
  EXPECT_EQ(std::find(handler.events.begin(), handler.events.end(), "ED"), handler.events.end());

  // A handler that answers the error with a failure makes that failure the result.
  EventRecorder stopping;
  stopping.errorAnswer = static_cast<HRESULT>(0x80045678L);
  EXPECT_EQ(ParseWith(stopping, "<r><c></r>"), static_cast<HRESULT>(0x80045678L));
  EXPECT_EQ(stopping.events.back(), "ERR");

  // Empty and unfinished texts are no documents, nor one whose bytes its declared encoding cannot
  // read (libxml2 halts there without calling it malformed).
  for (const char* text : {"", "<r>", "<r></r><x/>", "\xFE\xFF\xDA\xF0\xB7\x02\x90\x61"}) {
    EventRecorder h;
    EXPECT_TRUE(FAILED(ParseWith(h, text))) << text;
  }
}

TEST(Reader, CreationAndHandlerChecks) {
  CSaxReader* reader = nullptr;
  EXPECT_EQ(CSaxReader::Create(XmlLibEncodingUtf8, XmlLibParserDefault, nullptr), E_POINTER);
  EXPECT_EQ(CSaxReader::Create(XmlLibEncodingUtf8, static_cast<_XmlLibParser>(1), &reader), E_INVALIDARG);
  EXPECT_EQ(reader, nullptr);
  ASSERT_EQ(CSaxReader::Create(XmlLibEncodingUtf8, XmlLibParserLibxml2, &reader), S_OK);
  EXPECT_EQ(reader->Parse("<r/>"), E_POINTER);  // no handler

  // A handler that refuses the parser kind receives nothing.
  struct Refusing : EventRecorder {
    HRESULT CheckParser(_XmlLibParser) override { return E_UNEXPECTED; }
  } refusing;
  reader->SetContentHandler(&refusing);
  EXPECT_EQ(reader->Parse("<r/>"), E_UNEXPECTED);
  EXPECT_TRUE(refusing.events.empty());
  EXPECT_EQ(refusing.refs, 2);  // the reader holds one reference
  reader->SetContentHandler(nullptr);
  EXPECT_EQ(refusing.refs, 1);
  reader->Release();
}

TEST(Reader, ParsesAFile) {
  char path[] = "/tmp/qiv-xmlreader-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // More than one read of the reader, with a character split between them.
  std::string text = "<r>";
  while (text.size() < 200000) text += "<e a=\"\xC3\xA4\">\xE2\x82\xAC</e>";
  text += "</r>";
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);

  EventRecorder fromFile, fromText;
  CSaxReader* reader = nullptr;
  ASSERT_EQ(CSaxReader::Create(XmlLibEncodingUtf8, XmlLibParserDefault, &reader), S_OK);
  reader->SetContentHandler(&fromFile);
  EXPECT_EQ(reader->ParseFile(path), S_OK);
  reader->SetContentHandler(&fromText);
  EXPECT_EQ(reader->Parse(text.c_str()), S_OK);
  EXPECT_EQ(Testing::Normalised(fromFile.events), Testing::Normalised(fromText.events));
  EXPECT_GT(fromFile.events.size(), 10000u);
  unlink(path);

  EventRecorder missing;
  reader->SetContentHandler(&missing);
  EXPECT_EQ(reader->ParseFile(path), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_NE(std::string(CXmlGetLastErrorText().GetStr()).find(path), std::string::npos);
  EXPECT_TRUE(missing.events.empty());
  reader->Release();
}


// A part too large for memory is written into a mapped file and read by its path while the mapping,
// open for writing, is still there.
TEST(Reader, ParsesAFileThatIsMappedForWriting) {
  char path[] = "/tmp/qiv-xmlreader-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  const std::string text = "<r><e a=\"1\">x</e></r>";
  QivGuiBase::MemoryFile mapped;
  ASSERT_TRUE(mapped.Create(QivGuiBase::File(path), text.size()));
  memcpy(mapped.GetPtr(), text.data(), text.size());

  EventRecorder fromFile, fromText;
  CSaxReader* reader = nullptr;
  ASSERT_EQ(CSaxReader::Create(XmlLibEncodingUtf8, XmlLibParserDefault, &reader), S_OK);
  reader->SetContentHandler(&fromFile);
  EXPECT_EQ(reader->ParseFile(path), S_OK);
  reader->SetContentHandler(&fromText);
  EXPECT_EQ(reader->Parse(text.c_str()), S_OK);
  EXPECT_EQ(fromFile.events, fromText.events);
  EXPECT_FALSE(fromFile.events.empty());
  reader->Release();
  EXPECT_TRUE(mapped.Close());
  unlink(path);
}

}  // namespace
}  // namespace QivOssXml
