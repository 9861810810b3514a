// The small rules of opening a document: the size and count texts (grouped by the locale of the test
// home, which groups with a comma), the extension predicates and the project kinds.
#include "clients/base/documents/downloadtexts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using QivGuiBase::AnsiStr;

// Checks the opening rules with tables of inputs and expected results, calling the functions
// directly without a fixture. The count texts are tried at the limits where their wording changes,
// the extensions in mixed case and with near misses. The project kinds are gathered into one
// string of letters for each entry, so that a kind too many fails just like a missing one.
std::string S(const AnsiStr& text) { return text.GetStr(); }

// The pairs sit on both sides of each limit: 999 and 1000, 1499 and 1500, then 999499 and 999500,
// where rounding reaches four digits and grouping sets in. The last count gives the largest number
// of kilobytes that 32 bits hold.
TEST(DownloadTexts, TheByteCountText) {
  const struct {
    uint64_t count;
    const char* text;
  } cases[] = {
      {0, ""},           {999, ""},          {1000, "1 KB"},          {1499, "1 KB"},
      {1500, "2 KB"},    {999499, "999 KB"}, {999500, "1,000 KB"},    {1234567, "1,235 KB"},
      {4294967295000ull, "4,294,967,295 KB"},
  };
  for (const auto& c : cases) EXPECT_EQ(S(CX::MakeByteCountText(c.count)), c.text) << c.count;
}

TEST(DownloadTexts, TheNumberText) {
  EXPECT_EQ(S(CX::MakeNumberText(1234, 420, 421)), "(1,234 serial letters)");
  // 2 is the smallest count that takes the plural row.
  EXPECT_EQ(S(CX::MakeNumberText(2, 420, 421)), "(2 serial letters)");
  EXPECT_EQ(S(CX::MakeNumberText(1, 420, 421)), "(serial letter)");
  EXPECT_EQ(S(CX::MakeNumberText(0, 420, 421)), "");
  // A plural text without the place of the number stands as it is.
  EXPECT_EQ(S(CX::MakeNumberText(5, 421, 421)), "(serial letter)");
}

TEST(DownloadTexts, TheExtensionPredicates) {
  for (const char* e : {"url", "WEBSITE", "Lnk"}) EXPECT_TRUE(CX::IsRefusedExtension(AnsiStr(e))) << e;
  // "lnk2" and "urls" show that the whole extension must match, not just its beginning.
  for (const char* e : {"", "lnk2", "exe", "urls"}) EXPECT_FALSE(CX::IsRefusedExtension(AnsiStr(e))) << e;
  for (const char* e : {"htm", "HTML", "mht", "mhtml", "Eml"}) EXPECT_TRUE(CX::RunsInBrowser(AnsiStr(e))) << e;
  for (const char* e : {"xhtml", "txt", ""}) EXPECT_FALSE(CX::RunsInBrowser(AnsiStr(e))) << e;
  const struct {
    const char* extension;
    int kind;
  } kinds[] = {{"doc", 1}, {"DOCX", 1}, {"docm", 1}, {"sxw", 2}, {"ODT", 2}, {"dotx", 0}, {"rtf", 0}, {"", 0}};
  // "dotx" yields 0 although the download headers list it for text modules; the two lists are
  // separate.
  for (const auto& k : kinds) EXPECT_EQ(CX::GetWordProcessorKind(AnsiStr(k.extension)), k.kind) << k.extension;
}

TEST(DownloadTexts, TheProjectKinds) {
  const struct {
    bool isProject;
    const char *file, *fill, *save;
    // The letters must be written in the order in which the loop below appends them, as the
    // strings are compared whole.
    const char* kinds;  // M(ove) U(nzip) F(older) Z(ip) m(odified zip)
  } cases[] = {
      {true, "", "", "", "UZ"},
      {true, "main.txt", "UNZIP", "", "UZ"},
      {true, "main.txt", "move", "", "M"},
      {true, ".", "move", "zip", "MFZ"},
      {true, ".", "", "ZipModified", "UFm"},
      {true, "./", "unzip", "none", "U"},
      {false, ".", "move", "zip", ""},
      {false, "", "", "", ""},
  };
  const CX::WsidReference reference(true, AnsiStr("https://srv.example/qrndav/x?name=a.zip"), AnsiStr("anna"));
  for (const auto& c : cases) {
    // The verb and the reference only serve to construct the entry; the predicates read just the
    // four project fields set below.
    CX::DocEntry entry(AnsiStr("edit"), reference);
    entry.isProject = c.isProject;
    entry.projectFile = AnsiStr(c.file);
    entry.projectFill = AnsiStr(c.fill);
    entry.projectSave = AnsiStr(c.save);
    std::string kinds;
    if (CX::ProjectIsMove(entry)) kinds += 'M';
    if (CX::ProjectIsUnzip(entry)) kinds += 'U';
    if (CX::ProjectIsFolder(entry)) kinds += 'F';
    if (CX::ProjectIsZip(entry)) kinds += 'Z';
    if (CX::ProjectIsZipModified(entry)) kinds += 'm';
    EXPECT_EQ(kinds, c.kinds) << c.isProject << " [" << c.file << "] [" << c.fill << "] [" << c.save << "]";
  }
}

}  // namespace
