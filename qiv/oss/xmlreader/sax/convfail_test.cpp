// A conversion into the ANSI code page that fails stops the parse with the error record's HRESULT;
// its message never reaches the handler as document text. This program holds the library's sources
// itself (to call the bridge's callbacks) and caps allocations, so that the conversion's buffer for
// a large text cannot be had.
#include <gtest/gtest.h>

#include <string>

#include "qiv/oss/xmlreader/QivOssXml.h"
#include "qiv/oss/xmlreader/sax/saxbridge_internal.h"
#include "qiv/oss/xmlreader/testing/eventrecorder.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" __attribute__((used, visibility("default"))) const char* __asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=16";
}
#endif

namespace QivOssXml {
namespace {

// Nine million ASCII bytes: the UTF-16 copy needs eighteen megabytes.
const std::string& BigText() {
  static const std::string text(9000000, 'a');
  return text;
}

bool CappedAllocations() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#else
  return false;
#endif
}

TEST(ConversionFailure, ConvertValueFailsWithTheRecordsHResult) {
  if (!CappedAllocations()) GTEST_SKIP() << "allocations are capped only under AddressSanitizer";
  ClearXmlError();
  AnsiStr out("old");
  const std::string& text = BigText();
  EXPECT_EQ(ConvertValue(out, text.data(), static_cast<unsigned>(text.size()), XmlLibEncodingAnsi),
            static_cast<HRESULT>(0x8007AD9C));
  EXPECT_TRUE(out.IsInvalid());
  std::string message = CXmlGetLastErrorText().GetStr();
  const std::string head =
      "QIVXML: Utf8ToIso Error getting Widechars from MultibyteToWodeChar widecharlen=9000001 utf8=aaaa";
  EXPECT_EQ(message.compare(0, head.size(), head), 0) << message.substr(0, 200);
  // The quoted text is cut: the message of a failure needs no second copy of a huge text.
  EXPECT_LT(message.size(), 1200u);
  EXPECT_EQ(message.substr(message.size() - 3), "...");

  // In UTF-8 nothing needs converting, and the same bytes pass.
  EXPECT_EQ(ConvertValue(out, text.data(), static_cast<unsigned>(text.size()), XmlLibEncodingUtf8), S_OK);
  EXPECT_EQ(out.GetLen(), text.size());

  // Utf8ToIso itself still answers with the message, and says that it failed.
  HRESULT failure = S_OK;
  AnsiStr answer = Utf8ToIso(text.c_str(), &failure);
  EXPECT_EQ(failure, static_cast<HRESULT>(0x8007AD9C));
  EXPECT_EQ(std::string(answer.GetStr()).compare(0, head.size(), head), 0);
}

TEST(ConversionFailure, StopsTheParseAndBecomesItsResult) {
  if (!CappedAllocations()) GTEST_SKIP() << "allocations are capped only under AddressSanitizer";
  xmlParserCtxtPtr parser = xmlNewParserCtxt();
  ASSERT_NE(parser, nullptr);
  Testing::EventRecorder handler;
  handler.encoding = XmlLibEncodingAnsi;
  LXSaxContext context(&handler, XmlLibEncodingAnsi, false);
  context.parser = parser;

  LXSaxCharacters(&context, reinterpret_cast<const xmlChar*>("ok"), 2);
  const std::string& text = BigText();
  LXSaxCharacters(&context, reinterpret_cast<const xmlChar*>(text.data()), static_cast<int>(text.size()));
  EXPECT_EQ(context.result, static_cast<HRESULT>(0x8007AD9C));
  // Nothing after the failure: neither the message as text nor any later event.
  LXSaxCharacters(&context, reinterpret_cast<const xmlChar*>("later"), 5);
  LXSaxEndElementNs(&context, reinterpret_cast<const xmlChar*>("r"), nullptr, nullptr);
  LXSaxEndDocument(&context);
  EXPECT_EQ(handler.events, std::vector<std::string>{"C ok"});
  EXPECT_EQ(context.result, static_cast<HRESULT>(0x8007AD9C));
  EXPECT_NE(std::string(CXmlGetLastErrorText().GetStr()).find("Utf8ToIso"), std::string::npos);
  EXPECT_EQ(parser->disableSAX, 1);  // the parser was told to stop
  xmlFreeParserCtxt(parser);
}

}  // namespace
}  // namespace QivOssXml
