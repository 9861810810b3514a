// The entry documents against golden files written from the binding's examples: byte for byte, and
// each well-formed for xmllint; the server names, the escaping and the pieces left out.
#include "clients/online/wincx/sync/cmisentries.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/testing/shell.h"
#include "plat/error.h"
#include "qiv/gui/base/time/datetext.h"
#include "qiv/oss/httpclient/testing/servers.h"

namespace {

using QivGuiBase::AnsiStr;

const std::string kGoldenDir = QIV_SOURCE_DIR "/clients/online/wincx/testing/data/cmisentries/";
const char kColon[] = "\xEF\xBC\x9A";  // the full-width colon of local names

std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

int64_t Stamp(const char* iso) {
  uint64_t nanoseconds = 0;
  EXPECT_EQ(QivGuiBase::ISOStr2TimeStamp(iso, nanoseconds), 0) << iso;
  return static_cast<int64_t>(nanoseconds);
}

Tyvo::SEntry Entry(const std::string& name, uint32_t type, int64_t changedAt = 0, const char* meta = nullptr) {
  Tyvo::SEntry entry;
  entry.fsname = AnsiStr(name.c_str());
  entry.fstype = type;
  entry.fschangedat = changedAt;
  if (meta != nullptr) entry.fsmeta1.Create(meta, static_cast<unsigned>(std::strlen(meta)));
  return entry;
}

// The document equals its golden file and xmllint takes the golden file.
void ExpectGolden(const AnsiStr& document, const std::string& file) {
  EXPECT_EQ(S(document), httptest::ReadFile(kGoldenDir + file)) << file;
  int status = -1;
  const std::string output = QivTest::RunShell("xmllint --noout '" + kGoldenDir + file + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << file << ": " << output;
}

TEST(CmisEntries, TheEnvelopeStartIs209Bytes) {
  EXPECT_EQ(std::strlen(CX::kCmisEntryStart), 209u);
  EXPECT_EQ(std::string(CX::kCmisEntryEnd), "</entry>");
}

TEST(CmisEntries, DocumentsAndFoldersEqualTheirGoldenFiles) {
  AnsiStr name;
  ExpectGolden(CX::MakeCreateEntry(Entry(std::string("a") + kColon + "b.txt", 100, Stamp("2026-12-19T12:00:00Z"), "x"),
                                   AnsiStr("QSZCPD4+/w=="), AnsiStr("red&blue"), name),
               "create_document.xml");
  EXPECT_EQ(S(name), "a:b.txt");

  // Change time 0 gives no modification time, no metadata no user tags whatever text is given.
  ExpectGolden(CX::MakeCreateEntry(Entry("R&D notes.md", 100), AnsiStr(""), AnsiStr("ignored"), name),
               "create_document_plain.xml");
  EXPECT_EQ(S(name), "R&D notes.md");

  // A folder has neither content nor file name, and its title is its whole name.
  ExpectGolden(CX::MakeCreateEntry(Entry("R&D", 200, Stamp("2026-12-19T12:00:00Z")), AnsiStr("QUJD"), AnsiStr(""),
                                   name),
               "create_folder.xml");
  EXPECT_EQ(S(name), "R&D");
}

TEST(CmisEntries, Base64ContentIsCopiedAsGivenWhileNamesAreEscaped) {
  AnsiStr name;
  const std::string document = S(CX::MakeCreateEntry(Entry("x&y.txt", 100), AnsiStr("a&b<"), AnsiStr(""), name));
  EXPECT_NE(document.find("<cmisra:base64>a&b<</cmisra:base64>"), std::string::npos) << document;
  EXPECT_NE(document.find("<title>x&amp;y</title>"), std::string::npos) << document;
  EXPECT_NE(document.find("<cmis:value>x&amp;y.txt</cmis:value>"), std::string::npos) << document;
}

TEST(CmisEntries, ObjectIdAndUserTagsEntriesEqualTheirGoldenFiles) {
  ExpectGolden(CX::MakeObjectIdEntry(AnsiStr("W1&x<2>")), "objectid.xml");
  ExpectGolden(CX::MakeUserTagsEntry(AnsiStr("[\"red\",'b']")), "usertags.xml");
}

TEST(CmisEntries, RenamingSendsBaseNameAndExtensionAndAnswersTheServerName) {
  AnsiStr name;
  ExpectGolden(CX::MakeRenameEntry(Entry("report.docx", 100), name), "rename_document.xml");
  EXPECT_EQ(S(name), "report.docx");
  ExpectGolden(CX::MakeRenameEntry(Entry("README", 100), name), "rename_noextension.xml");
  EXPECT_EQ(S(name), "README");
  // A folder's dot starts no extension.
  ExpectGolden(CX::MakeRenameEntry(Entry(std::string("a") + kColon + "b.v2", 200), name), "rename_folder.xml");
  EXPECT_EQ(S(name), "a:b.v2");
}

TEST(CmisEntries, FullWidthCharactersBecomeTheirAsciiFormsAndNothingElseChanges) {
  const struct {
    const char* local;
    const char* server;
  } cases[] = {
      {"\xEF\xBC\x82\xEF\xBC\x8A\xEF\xBC\x8F\xEF\xBC\x9A\xEF\xBC\x9C\xEF\xBC\x9E\xEF\xBC\x9F\xEF\xBC\xBC\xEF\xBD\x9C",
       "\"*/:<>?\\|"},
      // Neighbours of the table and a cut sequence stay as they are.
      {"\xEF\xBC\x81\xEF\xBD\x9D\xC3\xA9", "\xEF\xBC\x81\xEF\xBD\x9D\xC3\xA9"},
      {"end\xEF\xBC", "end\xEF\xBC"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(S(CX::ServerNameFromFriendlyText(AnsiStr(c.local))), c.server) << c.local;
}

}  // namespace
