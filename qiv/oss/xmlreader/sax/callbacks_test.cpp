// The bridge's callbacks driven directly, for what no well-formed document brings to them. Built into
// the program that holds the library's sources (xml_convfail_test), as the callbacks are not exported.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "qiv/oss/xmlreader/QivOssXml.h"
#include "qiv/oss/xmlreader/sax/saxbridge_internal.h"
#include "qiv/oss/xmlreader/testing/eventrecorder.h"

namespace QivOssXml {
namespace {

// A text with a NUL anywhere ends the parse, whatever its length and whichever bytes stand around
// it (among them 0x01 and 0x80, on which a word-wise test for a zero byte goes wrong when it is
// written wrong); a text without one goes on whole. Each text lies in a block of its own length, so
// that a read past its end shows under AddressSanitizer.
TEST(BridgeCallbacks, ATextWithANulAnywhereEndsTheParse) {
  xmlParserCtxtPtr parser = xmlNewParserCtxt();
  ASSERT_NE(parser, nullptr);
  for (unsigned length = 1; length <= 70; ++length) {
    for (const char filler : {'a', '\x01', '\x80', '\xFF'}) {
      for (int at = -1; at < static_cast<int>(length); ++at) {
        std::unique_ptr<char[]> bytes(new char[length]);
        memset(bytes.get(), filler, length);
        if (at >= 0) bytes[static_cast<unsigned>(at)] = 0;
        Testing::EventRecorder handler;
        LXSaxContext context(&handler, XmlLibEncodingUtf8, false);
        context.parser = parser;
        LXSaxCharacters(&context, reinterpret_cast<const xmlChar*>(bytes.get()), static_cast<int>(length));
        const std::string where = "length " + std::to_string(length) + ", NUL at " + std::to_string(at) +
                                  ", filler " + std::to_string(static_cast<unsigned char>(filler));
        if (at < 0) {
          EXPECT_EQ(context.result, S_OK) << where;
          EXPECT_EQ(handler.events.size(), 1u) << where;
        } else {
          EXPECT_EQ(context.result, DISP_E_OVERFLOW) << where;
          EXPECT_TRUE(handler.events.empty()) << where;
        }
      }
    }
  }
  xmlFreeParserCtxt(parser);
}

}  // namespace
}  // namespace QivOssXml
