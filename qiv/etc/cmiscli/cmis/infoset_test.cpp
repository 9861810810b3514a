// The infoset logger: its lines for documents read by the XML reader and for single events.
#include "qiv/etc/cmiscli/cmis/infoset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qiv/etc/davcli/testing/handlertest.h"

namespace QivCmisCli {
namespace {

using QivDavCli::Testing::Parse;
using QivDavCli::Testing::TraceLines;
using Lines = std::vector<std::string>;

// The logger's lines: those that begin with the prefix's bar.
Lines Logged(const TraceLines& trace) {
  Lines lines;
  for (const std::string& line : trace.Get()) {
    // Lines traced by anything else are left out, so the expectations rest on the logger's output
    // alone.
    if (!line.empty() && line[0] == '|') lines.push_back(line);
  }
  return lines;
}

TEST(InfosetLogger, ALockAnswerIsTracedAsAnIndentedInfoset) {
  TraceLines trace;
  // The logger starts with one reference, held by the test, so it is still there after the parse
  // when its prefix is looked at.
  auto* logger = new InfosetLogger("LOCK");
  ASSERT_EQ(Parse(logger,
                  "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                  "<D:prop xmlns:D=\"DAV:\"><D:lockdiscovery><D:activelock>"
                  "<D:locktype><D:write/></D:locktype><D:depth>infinity</D:depth>"
                  "<D:owner><x:href xmlns:x=\"http://example.org/ns/owner\" x:kind=\"user\" plain=\"a b\">"
                  "mailto:anna@example.org</x:href></D:owner>"
                  "<D:locktoken><D:href>opaquelocktoken:e71d4fae-5dec-22d6-fea5-00a0c91e6be4</D:href></D:locktoken>"
                  "</D:activelock></D:lockdiscovery></D:prop>\n"),
            S_OK);
  // Namespace declarations arrive as attributes with an empty local name, so they show as a bare
  // value: |DAV:| below prop, and the owner's URI after kind and plain although the document
  // writes it first. "DAV:" has no path, hence no parentheses behind the DAV elements. The
  // attribute kind has a namespace path and gets a second, deeper line for its value, while plain
  // keeps name and value on one line.
  EXPECT_EQ(Logged(trace), (Lines{
                               "|LOCK|prop",
                               "|LOCK|  |DAV:|",
                               "|LOCK|  lockdiscovery",
                               "|LOCK|    activelock",
                               "|LOCK|      locktype",
                               "|LOCK|        write",
                               "|LOCK|      depth",
                               "|LOCK|        |infinity|",
                               "|LOCK|      owner",
                               "|LOCK|        href (/ns/owner)",
                               "|LOCK|          kind (/ns/owner)",
                               "|LOCK|            |user|",
                               "|LOCK|          plain|a b|",
                               "|LOCK|          |http://example.org/ns/owner|",
                               "|LOCK|          |mailto:anna@example.org|",
                               "|LOCK|      locktoken",
                               "|LOCK|        href",
                               "|LOCK|          |opaquelocktoken:e71d4fae-5dec-22d6-fea5-00a0c91e6be4|",
                           }));
  // Back to the bare prefix after the document.
  EXPECT_STREQ(logger->GetPrefix().GetStr(), "|LOCK|");
  logger->Release();
}

TEST(InfosetLogger, ControlBytesAtTheEndsOfATextAreShownAsNumbers) {
  // Only the control bytes at the very ends become numbers. In "\r\n  body \t" the scan from the
  // front stops at the first blank and gives (13(10, the one from the back takes just the tab and
  // gives 9), and the blanks stay inside the bars. "\n\n" is used up by the front scan, which
  // leaves an empty middle and nothing behind it. Byte 127 is no control byte here and is traced
  // as it is.
  struct Case {
    const char* text;
    const char* line;
  } cases[] = {
      {"plain text", "|CMIS||plain text|"},
      {"\nLOCK\r", "|CMIS|(10|LOCK|13)"},
      {"\r\n  body \t", "|CMIS|(13(10|  body |9)"},
      {"\x01x\x1F", "|CMIS|(1|x|31)"},
      {"\n\n", "|CMIS|(10(10||"},
      {" \x7F ", "|CMIS|| \x7F |"},
  };
  for (const Case& c : cases) {
    TraceLines trace;
    // This logger lives on the stack, so Release must not be called on it: the last Release
    // destroys the object.
    InfosetLogger logger;
    EXPECT_EQ(logger.Characters(AnsiStr(c.text)), S_OK);
    EXPECT_EQ(Logged(trace), Lines{c.line}) << c.text;
  }
  TraceLines trace;
  InfosetLogger logger;
  logger.Characters(AnsiStr(""));
  // An empty text gives no line at all, not even an empty pair of bars.
  EXPECT_EQ(Logged(trace), Lines{});
}

TEST(InfosetLogger, NestingIndentsByTwoBlanksAndEachEndTakesThemBack) {
  TraceLines trace;
  InfosetLogger logger("T");
  // Only the path /ns/a reaches the trace; host, query and fragment do not.
  const AnsiStr ns("http://example.org/ns/a?x#y");
  EXPECT_EQ(logger.StartElement(ns, AnsiStr("a"), AnsiStr("p:a"), nullptr), S_OK);
  EXPECT_STREQ(logger.GetPrefix().GetStr(), "|T|  ");
  EXPECT_EQ(logger.StartElement(AnsiStr(), AnsiStr("b"), AnsiStr("b"), nullptr), S_OK);
  EXPECT_STREQ(logger.GetPrefix().GetStr(), "|T|    ");
  EXPECT_EQ(logger.EndElement(AnsiStr(), AnsiStr("b"), AnsiStr("b")), S_OK);
  EXPECT_STREQ(logger.GetPrefix().GetStr(), "|T|  ");
  // The element c opens after b has ended and so stands at b's indentation, two blanks below a.
  EXPECT_EQ(logger.StartElement(AnsiStr("DAV:"), AnsiStr("c"), AnsiStr("D:c"), nullptr), S_OK);
  EXPECT_EQ(logger.EndElement(AnsiStr("DAV:"), AnsiStr("c"), AnsiStr("D:c")), S_OK);
  EXPECT_EQ(logger.EndElement(ns, AnsiStr("a"), AnsiStr("p:a")), S_OK);
  EXPECT_STREQ(logger.GetPrefix().GetStr(), "|T|");
  EXPECT_EQ(Logged(trace), (Lines{"|T|a (/ns/a)", "|T|  b", "|T|  c"}));
}

TEST(InfosetLogger, TheTagIsQuotedInBarsAsItIs) {
  // A bar inside the tag is neither doubled nor escaped, and a null tag gives the same two bars as
  // an empty one.
  struct Case {
    const char* tag;
    const char* prefix;
  } cases[] = {{"LOCK", "|LOCK|"}, {"a|b %s", "|a|b %s|"}, {"", "||"}, {nullptr, "||"}};
  for (const Case& c : cases) EXPECT_STREQ(InfosetLogger(c.tag).GetPrefix().GetStr(), c.prefix);
  EXPECT_STREQ(InfosetLogger().GetPrefix().GetStr(), "|CMIS|");
}

TEST(InfosetLogger, ErrorsAndWarningsBecomeLinesAndTheLoggerGoesOn) {
  TraceLines trace;
  InfosetLogger logger("X");
  // The E_FAIL handed in appears neither in the line nor in the answer.
  EXPECT_EQ(logger.Error(3, 4, AnsiStr("bad thing"), E_FAIL), S_OK);
  EXPECT_EQ(logger.FatalError(5, 6, AnsiStr("worse"), E_FAIL), S_OK);
  EXPECT_EQ(logger.IgnorableWarning(7, 8, AnsiStr("odd"), E_FAIL), S_OK);
  EXPECT_EQ(Logged(trace), (Lines{"|X|! error [bad thing] at 3/4.", "|X|! fatal error [worse] at 5/6.",
                                  "|X|! ignorable warning [odd] at 7/8."}));

  TraceLines malformed;
  auto* reading = new InfosetLogger("BAD");
  // The logger answers S_OK to the report, so the failure seen here is the reader's own verdict on
  // the document.
  EXPECT_TRUE(FAILED(Parse(reading, "<a><b></a>")));
  // libxml2 reports a mismatched end tag as an error (its message ends in a line end); the line has
  // the prefix of the open elements and the logger answers 0.
  const Lines reported = malformed.With("! error [");
  ASSERT_EQ(reported.size(), 1u);
  // Both a and b are open when the mismatch is found, which makes four blanks. The message's own
  // line end comes before the closing bracket, so the captured line stops after "and a" and
  // carries no position.
  EXPECT_EQ(reported[0], "|BAD|    ! error [Opening and ending tag mismatch: b line 1 and a");
  reading->Release();
}

TEST(InfosetLogger, CountsReferencesAndAnswersItsInterfaces) {
  auto* logger = new InfosetLogger();
  void* out = nullptr;
  // IUnknown is supported, so the null pointer is what gets reported; in the next call the
  // unsupported interface is reported although the pointer is null as well.
  EXPECT_EQ(logger->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(logger->QueryInterface(QivOssXml::IID_IQIVSaxAttributes, nullptr), E_NOINTERFACE);
  EXPECT_EQ(logger->QueryInterface(QivOssXml::IID_IQIVSaxContentHandler, &out), S_OK);
  EXPECT_EQ(out, static_cast<IQIVSaxContentHandler*>(logger));
  // One reference from the construction, one from the successful QueryInterface and one from this
  // AddRef make three; the failed queries added none.
  EXPECT_EQ(logger->AddRef(), 3u);
  EXPECT_EQ(logger->Release(), 2u);
  EXPECT_EQ(logger->Release(), 1u);
  EXPECT_EQ(logger->SetValueEncoding(QivOssXml::XmlLibEncodingAnsi), S_OK);
  // Starts with the other encoding, so the check below shows that GetValueEncoding really wrote
  // its result.
  _XmlLibEncoding encoding = QivOssXml::XmlLibEncodingUtf8;
  EXPECT_EQ(logger->GetValueEncoding(encoding), S_OK);
  EXPECT_EQ(encoding, QivOssXml::XmlLibEncodingAnsi);
  // The count reaches 0 here and the logger is destroyed; it must not be touched afterwards.
  EXPECT_EQ(logger->Release(), 0u);
}

}  // namespace
}  // namespace QivCmisCli
