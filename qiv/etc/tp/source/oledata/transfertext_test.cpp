// Text helpers of transferred data: shortened labels, escapes, drop lists, association strings and
// the URLs of the HTML format and of Internet shortcuts.
#include "qiv/etc/tp/source/oledata/transfertext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/testing/dataobject.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/etc/tp/testing/traces.h"

namespace {

using QivTest::S;
using QivGuiBase::AnsiStr;
using QivGuiBase::Store;

std::vector<std::string> All(Store<AnsiStr>& list) {
  std::vector<std::string> out;
  for (unsigned i = 0; i < list.GetCount(); ++i) out.push_back(S(list.GetValue(i + 1)));
  return out;
}

TEST(ShortenedText, WholeWordsUpToASentenceEndWithAMarkWhereCut) {
  const std::string sixty = "alpha beta gamma delta epsilon zeta eta theta iota kappa lam";  // 60 bytes
  struct Case {
    std::string text;
    unsigned maximum, minimum;
    bool longer, mark;
    std::string want;
  } cases[] = {
      {"Hello world. More text", 50, 5, false, true, "Hello world."},
      {"Supercalifragilisticexpialidocious", 20, 5, false, true, ""},
      {"Supercalifragilisticexpialidocious", 20, 5, false, false, ""},
      {sixty, 50, 5, false, true, "alpha beta gamma delta epsilon zeta eta theta iota (...)"},
      {"abc", 50, 5, false, true, ""},
      {"  one\r\n\ttwo   three ", 50, 1, false, false, "one two three"},
      {"short text", 50, 5, true, true, "short text (...)"},
      {"Is it? Yes", 9, 1, false, true, "Is it?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(S(QivTP::GetShortenedText(c.text.c_str(), c.maximum, c.minimum, c.longer, c.mark)), c.want);
  }
}

TEST(Escapes, HtmlAndRichTextTables) {
  const std::pair<const char*, const char*> html[] = {
      {"a\r\nb", "a<br />b"}, {"a\n\n", "a<br /><br />"}, {"a\n\rb", "a<br />b"}, {"<\"&'>", "&lt;&quot;&amp;&#x27;&gt;"},
      {"\xC3\xA4", "\xC3\xA4"}, {"", ""},
  };
  for (const auto& [in, want] : html) EXPECT_EQ(S(QivTP::EscapeHtml(in)), want) << in;
  EXPECT_EQ(S(QivTP::EscapeHtml(nullptr)), "");
  const std::pair<const char*, const char*> rich[] = {
      {"\xC3\xA4", "\\'c3\\'a4"}, {"a\r\nb\rc", "a\\par b\\par c"}, {"{x}\\", "\\{x\\}\\\\"}, {"plain", "plain"},
  };
  for (const auto& [in, want] : rich) EXPECT_EQ(S(QivTP::EscapeRich(in)), want) << in;
  EXPECT_EQ(S(QivTP::EscapePlain("a\nb")), "a\nb");
  AnsiStr hex;
  QivTP::AppendHex(hex, 0x0F);
  QivTP::AppendHex(hex, 0xA0);
  EXPECT_EQ(S(hex), "0fa0");
}

HGLOBAL DropBlock(bool wide, const std::vector<std::string>& names) {
  std::string bytes(sizeof(DROPFILES), '\0');
  DROPFILES header{};
  header.pFiles = sizeof(DROPFILES);
  header.fWide = wide;
  std::memcpy(bytes.data(), &header, sizeof(header));
  for (const std::string& name : names) {
    if (wide) {
      for (char c : name) bytes += std::string{c, '\0'};
      bytes += std::string(2, '\0');
    } else {
      bytes += name + '\0';
    }
  }
  bytes += std::string(wide ? 2 : 1, '\0');
  return plattest::BlockOf(bytes);
}

TEST(DropLists, WideAndAnsiNamesAndOffsetsOutsideTheBlock) {
  for (bool wide : {true, false}) {
    SCOPED_TRACE(wide);
    HGLOBAL block = DropBlock(wide, {"C:\\a.txt", "C:\\dir"});
    Store<AnsiStr> list;
    ASSERT_TRUE(QivTP::GetTextListD(list, block));
    EXPECT_EQ(All(list), (std::vector<std::string>{"C:\\a.txt", "C:\\dir"}));
    GlobalFree(block);
  }
  // Exactly the header: pFiles 20 points past the block.
  std::string header(20, '\0');
  header[0] = 20;
  HGLOBAL bare = plattest::BlockOf(header);
  Store<AnsiStr> list;
  EXPECT_FALSE(QivTP::GetTextListD(list, bare));
  GlobalFree(bare);
  HGLOBAL tiny = plattest::BlockOf(std::string(19, '\0'));
  EXPECT_FALSE(QivTP::GetTextListD(list, tiny));
  GlobalFree(tiny);
  // A list without its terminators is read to the block's end, never beyond.
  std::string open(20, '\0');
  open[0] = 20;
  open += "C:\\x";
  HGLOBAL unterminated = plattest::BlockOf(open);
  EXPECT_TRUE(QivTP::GetTextListD(list, unterminated));
  EXPECT_EQ(All(list), (std::vector<std::string>{"C:\\x"}));
  GlobalFree(unterminated);
}

void SetClass(const std::u16string& path, const std::u16string& value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (u"Software\\Classes\\" + path).c_str(), 0, nullptr, 0, KEY_WRITE,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * 2)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST(TypeStrings, DisplayNamesOfAFileTypeAndOfFolders) {
  SetClass(u".txt", u"txtfile");
  SetClass(u"txtfile", u"Text Document");
  SetClass(u"Folder", u"File folder");
  EXPECT_EQ(S(QivTP::TypeGetString(".txt", ASSOCSTR_FRIENDLYDOCNAME)), "Text Document");
  EXPECT_EQ(S(QivTP::TypeGetString("/", ASSOCSTR_FRIENDLYDOCNAME)), "File folder");
  EXPECT_EQ(S(QivTP::TypeGetString("", ASSOCSTR_FRIENDLYDOCNAME)), "");
  setenv("XDG_DATA_HOME", "/nonexistent", 1);
  setenv("XDG_DATA_DIRS", "/nonexistent", 1);
  EXPECT_EQ(S(QivTP::TypeGetString(".qivnothing", ASSOCSTR_FRIENDLYDOCNAME)), "");
}

TEST(GuidTexts, UpperCaseInBraces) {
  const GUID guid = {0x0A1B2C3Du, 0x4E5Fu, 0x0607u, {0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67}};
  EXPECT_EQ(S(QivTP::GuidStr::Get(guid)), "{0A1B2C3D-4E5F-0607-89AB-CDEF01234567}");
  EXPECT_EQ(S(QivTP::GuidWideStr::Get(GUID{})), "{00000000-0000-0000-0000-000000000000}");
}

std::string HtmlFormat(const std::string& fragment, long startOffset = -1, long endOffset = -1) {
  const std::string head =
      "Version:0.9\r\nStartHTML:0000000000\r\nEndHTML:0000000000\r\nStartFragment:%010ld\r\nEndFragment:%010ld\r\n";
  const size_t headSize = head.size() + 8;  // each %010ld becomes ten digits
  const std::string body = "<html><body><!--StartFragment-->" + fragment + "<!--EndFragment--></body></html>";
  const long start = startOffset >= 0 ? startOffset : static_cast<long>(headSize + 32);
  const long end = endOffset >= 0 ? endOffset : static_cast<long>(start + fragment.size());
  char text[512];
  std::snprintf(text, sizeof(text), head.c_str(), start, end);
  return text + body;
}

TEST(Urls, HtmlFragmentsAndShortcuts) {
  Store<AnsiStr> urls;
  const std::string html = HtmlFormat("<a href=' http://one/ '>1</a><A HREF=\"http://two/\">2</A>") +
                           "<a href=\"http://outside/\">x</a>";
  ASSERT_TRUE(QivTP::UrlStringsFromHtml(html.data(), html.size(), urls));
  EXPECT_EQ(All(urls), (std::vector<std::string>{"http://one/", "http://two/"}));
  urls.Clear();
  const std::string beyond = HtmlFormat("<a href='http://in/'>1</a>", 90000, 90010) + "<a href='http://after/'>2</a>";
  ASSERT_TRUE(QivTP::UrlStringsFromHtml(beyond.data(), beyond.size(), urls));  // searched whole
  EXPECT_EQ(All(urls), (std::vector<std::string>{"http://in/", "http://after/"}));
  urls.Clear();
  EXPECT_FALSE(QivTP::UrlStringsFromHtml("<a name='x'>", 12, urls));
  EXPECT_FALSE(QivTP::UrlStringsFromHtml(nullptr, 5, urls));

  const std::pair<std::string, std::string> shortcuts[] = {
      {"[InternetShortcut]\r\nURL=http://x/\r\n", "http://x/"},
      {"[internetshortcut]\nurl = x\n", "x"},
      {"[InternetShortcut]\r\nIcon=1\r\n", ""},
      {"[Other]\r\nURL=http://x/\r\n", ""},
      {"[InternetShortcut]\r\nURL=   \r\n", ""},
  };
  for (const auto& [text, want] : shortcuts) {
    SCOPED_TRACE(text);
    urls.Clear();
    EXPECT_EQ(QivTP::UrlStringsFromText(text.data(), text.size(), urls), !want.empty());
    EXPECT_EQ(All(urls), want.empty() ? std::vector<std::string>{} : std::vector<std::string>{want});
  }
}

}  // namespace
