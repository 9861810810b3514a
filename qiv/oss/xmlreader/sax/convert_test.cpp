// Character data in the handler's value encoding.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "plat/nls.h"
#include "qiv/oss/xmlreader/QivOssXml.h"
#include "qiv/oss/xmlreader/testing/eventrecorder.h"

namespace QivOssXml {
namespace {

std::string Iconv1252(const std::string& utf8) {
  char path[] = "/tmp/qiv-iconv-XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, utf8.data(), utf8.size()), static_cast<ssize_t>(utf8.size()));
  close(fd);
  std::string command = std::string("iconv -f UTF-8 -t CP1252 ") + path;
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  EXPECT_EQ(pclose(pipe), 0);
  unlink(path);
  return out;
}

// The text of the document's one element, as the handler receives it, runs merged.
std::string TextOf(const std::string& body, _XmlLibEncoding encoding, bool answerEncoding = true) {
  Testing::EventRecorder handler;
  handler.answerEncoding = answerEncoding;
  CSaxReader* reader = nullptr;
  EXPECT_EQ(CSaxReader::Create(encoding, XmlLibParserDefault, &reader), S_OK);
  reader->SetContentHandler(&handler);
  std::string text = "<r>" + body + "</r>";
  EXPECT_EQ(reader->Parse(text.c_str()), S_OK);
  reader->Release();
  std::string out;
  for (const std::string& e : handler.events) {
    if (e.rfind("C ", 0) == 0) out += e.substr(2);
  }
  return out;
}

// Every character cp1252 holds beyond ASCII, and a mix of plain text.
const char* const kRepresentable[] = {
    "plain ASCII text 0123456789 ~!@#$%^*()",
    "\xE2\x82\xAC\xE2\x80\x9A\xC6\x92\xE2\x80\x9E\xE2\x80\xA6\xE2\x80\xA0\xE2\x80\xA1\xCB\x86\xE2\x80\xB0\xC5\xA0"
    "\xE2\x80\xB9\xC5\x92\xC5\xBD\xE2\x80\x98\xE2\x80\x99\xE2\x80\x9C\xE2\x80\x9D\xE2\x80\xA2\xE2\x80\x93\xE2\x80"
    "\x94\xCB\x9C\xE2\x84\xA2\xC5\xA1\xE2\x80\xBA\xC5\x93\xC5\xBE\xC5\xB8",
    "Gr\xC3\xBC\xC3\x9F" "e aus M\xC3\xBCnchen, \xC3\xA0 bient\xC3\xB4t, \xC3\xA6\xC3\xB8\xC3\xA5 \xC2\xA9\xC2\xAE\xC2\xB0\xC2\xBD",
};

TEST(ValueEncoding, ZeroGivesTheDocumentsUtf8Bytes) {
  for (const char* text : kRepresentable) EXPECT_EQ(TextOf(text, XmlLibEncodingUtf8), Testing::Escape(text));
  const char* beyond = "\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 \xD0\x96";  // CJK, an emoji, Cyrillic
  EXPECT_EQ(TextOf(beyond, XmlLibEncodingUtf8), beyond);
}

TEST(ValueEncoding, OtherValuesGiveTheAnsiCodePageAsIconvDoes) {
  std::string latin1;
  for (unsigned c = 0xA0; c <= 0xFF; ++c) {
    latin1 += static_cast<char>(0xC0 | (c >> 6));
    latin1 += static_cast<char>(0x80 | (c & 0x3F));
  }
  std::vector<std::string> texts(std::begin(kRepresentable), std::end(kRepresentable));
  texts.push_back(latin1);
  for (const std::string& text : texts) {
    std::string expected = Iconv1252(text);
    ASSERT_FALSE(expected.empty());
    for (_XmlLibEncoding encoding : {XmlLibEncodingAnsi, static_cast<_XmlLibEncoding>(-5)}) {
      EXPECT_EQ(TextOf(text, encoding), Testing::Escape(expected.c_str())) << text;
    }
    // A handler that does not answer leaves the reader's encoding in force.
    EXPECT_EQ(TextOf(text, XmlLibEncodingAnsi, false), Testing::Escape(expected.c_str())) << text;
  }
}

TEST(ValueEncoding, CharactersTheCodePageLacksBecomeItsDefaultCharacter) {
  char fallback[4] = {};
  ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u65E5", 1, fallback, sizeof fallback, nullptr, nullptr), 1);
  std::string d(fallback, 1);
  EXPECT_EQ(TextOf("a\xE6\x97\xA5" "b\xD0\x96" "c\xE2\x80\x8B", XmlLibEncodingAnsi), "a" + d + "b" + d + "c" + d);
  // Beyond the BMP the conversion goes through UTF-16: each of the two units gets one.
  EXPECT_EQ(TextOf("x\xF0\x9F\x98\x80y", XmlLibEncodingAnsi), "x" + d + d + "y");
}

TEST(ConvertValue, CountsZeroBytesAndEncodings) {
  AnsiStr out("old");
  EXPECT_EQ(ConvertValue(out, "abc", 0, XmlLibEncodingUtf8), S_OK);
  EXPECT_TRUE(out.IsInvalid());
  EXPECT_EQ(ConvertValue(out, "\xC3\xA4x", 3, XmlLibEncodingUtf8), S_OK);
  EXPECT_STREQ(out.GetStr(), "\xC3\xA4x");
  EXPECT_EQ(ConvertValue(out, "\xC3\xA4x", 3, XmlLibEncodingAnsi), S_OK);
  EXPECT_STREQ(out.GetStr(), "\xE4x");
  // The count runs past a zero byte: the text ends there and the result says so.
  EXPECT_EQ(ConvertValue(out, "ab\0cd", 5, XmlLibEncodingUtf8), DISP_E_OVERFLOW);
  EXPECT_STREQ(out.GetStr(), "ab");
  EXPECT_TRUE(Utf8ToIso("").IsInvalid());
  EXPECT_STREQ(Utf8ToIso("\xE2\x82\xAC").GetStr(), "\x80");
}

}  // namespace
}  // namespace QivOssXml
