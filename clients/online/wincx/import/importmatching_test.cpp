// The matching of an import: the records of a multistatus and their hrefs, the meeting of items and
// records, the size limits and their texts, the user's overwrite answers, the contact matches, and
// against servers: the matcher gate with six contacts, and Apache's real hrefs at both depths.
#include "clients/online/wincx/import/importmatching.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "clients/online/wincx/base/cxhelpers.h"
#include "clients/online/wincx/import/sourcetree.h"
#include "clients/online/wincx/server/httpoperation.h"
#include "clients/online/wincx/testing/apachedav.h"
#include "clients/online/wincx/testing/loopback.h"
#include "clients/online/wincx/testing/servercontext.h"
#include "clients/online/wincx/testing/scratchfolder.h"
#include "clients/online/wincx/testing/usercontextmain.h"
#include "platform/testing/privatehome.h"

namespace {

using QivGuiBase::AnsiStr;

// The comma operator drops whatever PrivatePlaces() yields and keeps true, so the variable exists
// only to have that call run during static initialization, before main starts the first test.
const bool g_matchPlaces = (plattest::PrivatePlaces(), true);

// Copies by length instead of up to a terminator, and gives the checks a std::string, which gtest
// can compare with a literal and print when they differ.
std::string MS(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

// Binary mode keeps the "\r\n" of the contact cards unchanged. The stream closes on return, so the
// file is complete when the caller goes on; empty content still creates the file, which is all the
// release file of the server test needs.
void MatchWrite(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

std::string MatchFolder() { return cxtest::ScratchFolder("qiv_match"); }

// The records of a multistatus text, read as the file-system matcher reads them.
std::vector<CX::ImportMatch> MatchRecords(const std::string& xml, const char* urlArgs) {
  std::vector<CX::ImportMatch> records;
  QivOssXml::CXmlDocument* document = nullptr;
  // EXPECT and not ASSERT, here and below: a fatal assertion returns without a value, which a
  // function with a result does not allow.
  EXPECT_EQ(QivOssXml::CXmlDocument::Create(QivOssXml::XmlLibParserDefault, QivOssXml::XmlLibEncodingUtf8, &document), S_OK);
  EXPECT_EQ(document->LoadFromStr(xml.c_str(), QivOssXml::XmlLibEncodingUtf8), S_OK);
  QivOssXml::CXmlNode* root = nullptr;
  EXPECT_EQ(document->GetDocumentElement(&root), S_OK);
  QivOssXml::CXmlNode* node = nullptr;
  root->GetFirstChild(&node);
  while (node != nullptr) {
    // The white space between the responses can arrive as text nodes. Passing over whatever is no
    // element keeps the index of a record equal to the index of its response.
    if (node->GetKind() == QivOssXml::XmlNodeElement) records.push_back(CX::ReadImportMatch(*node, AnsiStr(urlArgs)));
    // The sibling is fetched while the current node is still held, and that node is released
    // afterwards. A failing call counts as the end of the list, so the loop cannot go on with an
    // unset pointer.
    QivOssXml::CXmlNode* next = nullptr;
    if (node->GetNextSibling(&next) != S_OK) next = nullptr;
    node->Release();
    node = next;
  }
  // The records are read by the caller after this point, so nothing in them may refer back to the
  // document.
  root->Release();
  document->Release();
  return records;
}

// The cut does not decode: "%20" stays as it is in the result. In "webdavx/ws/a.txt" the search
// for a slash starts behind "webdav", passes the "x" and finds the one before "ws". An href
// without a bracket and without "webdav" comes back whole.
TEST(ImportMatchRecords, TheHrefIsCutToThePathBelowTheImportTarget) {
  struct Case {
    const char* href;
    const char* cut;
  } const cases[] = {
      {"/qoz/webdav/obj[W1-S2]/a/b.txt", "a/b.txt"},
      {"/qoz/webdav/obj%5bW1-S2%5d/a%20b.txt", "a%20b.txt"},
      {"/qoz/webdav/obj%5BW1-S2%5D/sub/", "sub/"},
      // The plain bracket wins over an escaped one before it.
      {"/q/%5D/x]/y", "y"},
      {"/qoz/webdav/ws/a.txt", "ws/a.txt"},
      {"http://h/qoz/webdavx/ws/a.txt", "ws/a.txt"},
      {"/other/a.txt", "/other/a.txt"},
      // A cut point at or behind the end leaves the href.
      {"/qoz/webdav/obj[W1-S2]", "/qoz/webdav/obj[W1-S2]"},
      {"/qoz/webdav", "/qoz/webdav"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(MS(CX::CutImportHref(AnsiStr(c.href))), c.cut) << c.href;
}

// Three responses for three ways: a document with its full set of properties, a collection without
// a display name, and an item whose good status comes in the second propstat. The namespace of the
// address property is put in from the constant, so the text follows it when it changes.
TEST(ImportMatchRecords, AResponseGivesItsRecordOnlyWithAFirstStatusOfOK) {
  const std::string xml = std::string(R"(<?xml version="1.0"?><D:multistatus xmlns:D="DAV:" xmlns:Q=")") + CX::kQrnDavNamespace +
                          R"(">
  <D:response><D:href>/qoz/webdav/obj[W]/Report.txt?x=1</D:href>
    <D:propstat><D:prop><D:displayname>Quarterly</D:displayname><D:iscollection>0</D:iscollection>
      <D:getcontentlength>1234</D:getcontentlength><Q:QOZSYSTEM_1_1_objaddress>O7</Q:QOZSYSTEM_1_1_objaddress>
      <D:creationdate>2026-03-04T05:06:07Z</D:creationdate>
      <D:getlastmodified>Wed, 04 Mar 2026 05:06:07 GMT</D:getlastmodified></D:prop>
      <D:status>HTTP/1.1 200 OK</D:status></D:propstat>
    <D:propstat><D:prop><D:foo/></D:prop><D:status>HTTP/1.1 404 Not Found</D:status></D:propstat></D:response>
  <D:response><D:href>/qoz/webdav/obj[W]/Sub/?x=1</D:href>
    <D:propstat><D:prop><D:iscollection>1</D:iscollection><D:getcontentlength>12x</D:getcontentlength></D:prop>
      <D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>
  <D:response><D:href>/qoz/webdav/obj[W]/gone.txt</D:href>
    <D:propstat><D:prop><D:displayname>gone</D:displayname></D:prop><D:status>HTTP/1.1 404 Not Found</D:status></D:propstat>
    <D:propstat><D:prop><D:iscollection>0</D:iscollection></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>
  </D:response>
</D:multistatus>)";
  const std::vector<CX::ImportMatch> records = MatchRecords(xml, "?x=1");
  // Fatal, because the checks below index the vector up to 2.
  ASSERT_EQ(records.size(), 3u);
  // Both steps show here: "?x=1" leaves "/qoz/webdav/obj[W]/Report.txt?x=1" first, then the path
  // is cut behind "]/".
  EXPECT_EQ(MS(records[0].href), "Report.txt");
  EXPECT_EQ(MS(records[0].name), "Quarterly");
  EXPECT_EQ(MS(records[0].address), "O7");
  EXPECT_EQ(records[0].contentLength, 1234u);
  EXPECT_FALSE(records[0].isCollection);
  // The checks ask just for some text in the two dates and so do not depend on how a date is
  // written out.
  EXPECT_NE(MS(records[0].createdAt), "");
  EXPECT_NE(MS(records[0].modifiedAt), "");
  // A collection is named by its href; a length that is no number is 0.
  EXPECT_EQ(MS(records[1].href), "Sub/");
  EXPECT_EQ(MS(records[1].name), "Sub/");
  EXPECT_TRUE(records[1].isCollection);
  // "12x" gives 0 and not 12: digits in front do not make it a number.
  EXPECT_EQ(records[1].contentLength, 0u);
  // The first propstat decides: an empty record.
  EXPECT_EQ(MS(records[2].href), "");
  EXPECT_EQ(MS(records[2].name), "");
  EXPECT_FALSE(records[2].isCollection);
}

// For folders a slash at the end of either side makes no difference, so "sub" meets "Sub/" when
// case is ignored. For a file it does: "a.txt" does not meet "a.txt/". The kinds must be equal, an
// empty path meets nothing, not even an empty href, and the paths are compared in their escaped
// form, as in "d/x%20y.txt".
TEST(ImportMatchRecords, AnItemMeetsARecordOfItsKindAtItsPath) {
  struct Case {
    const char* relativePath;
    bool folder;
    const char* href;
    bool collection;
    bool ignoreCase;
    bool matches;
  } const cases[] = {
      {"sub", true, "Sub/", true, true, true},
      {"sub/", true, "sub", true, false, true},
      {"sub", true, "sub", false, true, false},
      {"a.txt", false, "a.txt", true, true, false},
      {"a.txt", false, "A.TXT", false, true, true},
      {"a.txt", false, "A.TXT", false, false, false},
      {"a.txt", false, "a.txt/", false, true, false},
      {"", false, "", false, true, false},
      {"d/x%20y.txt", false, "d/x%20Y.txt", false, true, true},
  };
  for (const Case& c : cases) {
    CX::ImportSourceItem item;
    item.relativePath = AnsiStr(c.relativePath);
    item.isCollection = c.folder;
    CX::ImportMatch record;
    record.href = AnsiStr(c.href);
    record.isCollection = c.collection;
    EXPECT_EQ(item.Matches(record, c.ignoreCase), c.matches) << c.relativePath << " " << c.href;
  }
  // A record without an address still marks the item as matched but leaves its own address in
  // place; a later record with an address replaces it.
  CX::ImportSourceItem item;
  item.objectAddress = AnsiStr("mine");
  CX::ImportMatch record;
  item.SetMatch(record);
  EXPECT_TRUE(item.hasMatch);
  EXPECT_EQ(MS(item.objectAddress), "mine");
  record.address = AnsiStr("O9");
  item.SetMatch(record);
  EXPECT_EQ(MS(item.objectAddress), "O9");
}

TEST(ImportMatchItems, MethodArgumentsAndContainersFollowTheTree) {
  CX::ImportSourceItem folder;
  folder.ResetChildren();
  folder.relativePath = AnsiStr("top/sub");
  auto* child = new CX::ImportSourceItem();
  child->relativePath = AnsiStr("top/sub/a.txt");
  child->path = AnsiStr("/local/dir/a.txt");
  // A true result hands the child to the folder, which is why the test does not delete it. Further
  // down AddChild returns false, and the refused item stays with the caller.
  EXPECT_TRUE(folder.AddChild(child));
  EXPECT_EQ(child->parent, &folder);
  // The folder becomes the top of its own tree: the part before its last name, "top/", is taken
  // off its path and off the child's path alike, so the child keeps its place below "sub". The
  // container reaches the child on the same walk.
  folder.PropagateContainer(AnsiStr("[O1]"));
  EXPECT_EQ(MS(folder.relativePath), "sub");
  EXPECT_EQ(MS(child->container), "[O1]");
  EXPECT_EQ(MS(child->relativePath), "sub/a.txt");
  EXPECT_EQ(MS(child->GetName()), "a.txt");
  child->SetMethodPath(AnsiStr("importshare"));
  // An empty argument adds nothing, not even a slash; otherwise the path would read
  // "importshare//C1".
  child->AppendMethodArgument(AnsiStr(""));
  child->AppendMethodArgument(AnsiStr("C1"));
  EXPECT_EQ(MS(child->GetMethodPath()), "importshare/C1");
  child->SetSecondMethodPath(AnsiStr("setcontents"));
  // With a second method path set, one append extends both paths, and GetMethodPath answers with
  // the second. Arguments added earlier stay with the first alone: "C1" is missing from
  // "setcontents/W".
  child->AppendMethodArgument(AnsiStr("W"));
  EXPECT_EQ(MS(child->methodPath), "importshare/C1/W");
  EXPECT_EQ(MS(child->GetMethodPath()), "setcontents/W");
  // HasMethod still finds the first method although GetMethodPath now gives the second. It
  // compares with regard to case, and the arguments behind the name do not disturb it.
  EXPECT_TRUE(child->HasMethod("importshare"));
  EXPECT_FALSE(child->HasMethod("Importshare"));
  // A forgotten child stays alive with its parent but takes no part in the tree.
  folder.ForgetChildren();
  EXPECT_TRUE(folder.children.empty());
  auto* late = new CX::ImportSourceItem();
  EXPECT_FALSE(folder.AddChild(late));
  delete late;
  // ForgetChildren moves the child to the other list and does not free it, so pointers held
  // elsewhere stay valid as long as the folder lives.
  EXPECT_EQ(folder.forgotten.size(), 1u);
}

// Truncation shows at the upper edge of a unit: 999999999 is written "999.9 MB" and is not rounded
// up to "1 GB". 1999 gives "1.9 KB", and the largest 64-bit value still fits with "18.4 EB".
TEST(ImportLimits, ByteSizesAreWrittenInDecimalUnitsWithTheUsersSeparator) {
  // In this style the child process runs the test binary anew instead of going on from a fork, so
  // a case starts without anything this process has already cached.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* locale;
    uint64_t bytes;
    const char* text;
  } const cases[] = {
      {"en-US", 0, "0 B"},          {"en-US", 999, "999 B"},         {"en-US", 1000, "1 KB"},
      {"en-US", 1999, "1.9 KB"},    {"en-US", 1234567, "1.2 MB"},    {"en-US", 5000000, "5 MB"},
      {"en-US", 10000000, "10 MB"}, {"en-US", 999999999, "999.9 MB"}, {"en-US", 18446744073709551615ull, "18.4 EB"},
      {"de-DE", 1234567, "1,2 MB"}, {"de-DE", 2000000000, "2 GB"},
  };
  for (const Case& c : cases) {
    // The locale is set in the child alone and does not reach the other tests. The exit code
    // carries the outcome, _Exit leaves without running static destructors, and the empty pattern
    // accepts whatever is on stderr, where a wrong text is printed.
    EXPECT_EXIT(
        {
          setenv("QIVPLAT_LOCALE", c.locale, 1);
          const std::string text = MS(CX::FormatByteSize(c.bytes));
          if (text != c.text) fprintf(stderr, "got [%s]\n", text.c_str());
          std::_Exit(text == c.text ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << c.locale << " " << c.bytes;
  }
}

// Stands in for the context that talks to the page: script calls are kept as their last argument
// instead of being run, so a growing answers list means that the session has sent something, such
// as the next question. Removals are counted.
class MatchContext : public cxtest::UserContextMainStub {
 public:
  HRESULT STDMETHODCALLTYPE ExecJS(const AnsiStr&, const AnsiStr&, const AnsiStr&, const AnsiStr& argument) override {
    answers.push_back(MS(argument));
    return S_OK;
  }
  void STDMETHODCALLTYPE RemoveImport(CX::CommonImport*) override { ++removed; }
  std::vector<std::string> answers;
  int removed = 0;
};

// Registers itself as the process-wide peer for as long as it lives and takes the pointer back at
// the end, so that no session can call a destroyed object. Because there is one such place, two of
// these must not live at the same time. StartUpload just counts, so nothing is transferred.
class MatchUploads : public CX::IImportTreePeers {
 public:
  MatchUploads() { CX::SetImportTreePeers(this); }
  ~MatchUploads() override { CX::SetImportTreePeers(nullptr); }
  void StartUpload(CX::CommonImport&, Monitoring::MonTransaction*) override { ++started; }
  int started = 0;
};

// Gives a test a session without a server. The context is a member of the fixture and TearDown
// releases the session before members are destroyed, so the raw context pointer stays valid for
// the session's life.
class ImportMatching : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = new CX::CommonImport({AnsiStr("3"), AnsiStr("web"), AnsiStr("")});
    session_->context = &context_;
    session_->secureId = AnsiStr("s3");
    session_->ownerKey = AnsiStr("match-owner");
  }
  void TearDown() override { session_->Release(); }
  // Items start as matched, that is as existing on the server; tests of the other way set hasMatch
  // back to false. With root set the item also goes into sourceItems.
  CX::ImportSourceItem* Item(const std::string& relativePath, bool folder, bool root = true) {
    auto* item = new CX::ImportSourceItem(session_, session_->ownerKey);
    item->relativePath = AnsiStr(relativePath.c_str());
    item->isCollection = folder;
    item->hasMatch = true;
    if (root) session_->sourceItems.push_back(item);
    return item;
  }
  // The file gets its size through resize_file and not by writing bytes, which keeps files of
  // several megabytes cheap. Parent folders are made first, so names like "a/x.txt" work.
  std::string File(const std::string& name, uint64_t size) {
    const std::string path = folder_ + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    MatchWrite(path, "");
    std::filesystem::resize_file(path, size);
    return path;
  }
  MatchContext context_;
  MatchUploads uploads_;
  CX::CommonImport* session_ = nullptr;
  std::string folder_ = MatchFolder();
  Monitoring::MonTransaction transaction_{0, KroBase::WsContext(), nullptr};
};

// The sum runs across calls: 0 adds nothing, 6000000 passes, and another 5000000 would make
// 11000000, above the limit of 10000000. The refusal fails the whole import, and the context is
// told once to remove it.
TEST_F(ImportMatching, APerImportLimitCountsEveryFileButEmptyOnesAndNamesItsLimit) {
  session_->maxSizePerImport = 10000000;
  EXPECT_TRUE(session_->CheckSizeLimits(&transaction_, QivGuiBase::File(AnsiStr(File("empty", 0).c_str()))));
  EXPECT_EQ(session_->countedBytes, 0u);
  EXPECT_TRUE(session_->CheckSizeLimits(&transaction_, QivGuiBase::File(AnsiStr(File("six", 6000000).c_str()))));
  EXPECT_EQ(session_->countedBytes, 6000000u);
  EXPECT_FALSE(session_->CheckSizeLimits(&transaction_, QivGuiBase::File(AnsiStr(File("five", 5000000).c_str()))));
  EXPECT_EQ(session_->result.result, E_FAIL);
  EXPECT_EQ(MS(session_->result.message), "The import exceeds the configured limit of 10 MB.");
  EXPECT_EQ(context_.removed, 1);
}

// The message names the file without its folder, and both sizes are written in the units of
// FormatByteSize: 1500000 becomes "1.5 MB".
TEST_F(ImportMatching, AFileAboveTheFileLimitIsNamedWithBothSizes) {
  session_->maxSize = 1000000;
  EXPECT_FALSE(session_->CheckSizeLimits(&transaction_, QivGuiBase::File(AnsiStr(File("big.bin", 1500000).c_str()))));
  EXPECT_EQ(MS(session_->result.message), "For the file \"big.bin\" (1.5 MB) the allowed size limit of 1 MB is exceeded.");
}

// The evaluation is called for the first item but goes through the roots of the session. The
// second and fourth repeat the name "x.txt" and become decided, not included and marked as new
// objects. "X.txt" differs in case and counts as a name of its own. Which one keeps the name
// follows from the order in sourceItems.
TEST_F(ImportMatching, OfDroppedFilesOfOneNameOnlyTheFirstKeepsIt) {
  const char* paths[] = {"a/x.txt", "b/x.txt", "c/y.txt", "d/x.txt", "e/X.txt"};
  std::vector<CX::ImportSourceItem*> items;
  for (const char* path : paths) {
    CX::ImportSourceItem* item = Item(path, false);
    item->hasMatch = false;
    item->path = AnsiStr(File(path, 3).c_str());
    items.push_back(item);
  }
  // A root without its local file is not looked at.
  CX::ImportSourceItem* missing = Item("f/x.txt", false);
  missing->path = AnsiStr((folder_ + "/f/x.txt").c_str());
  // A 404 without records is the normal answer for an item that the server does not have yet.
  CX::EvaluateImportMatches(*session_, items[0], 0, 404, {});
  std::vector<std::string> flags;
  for (const CX::ImportSourceItem* item : session_->sourceItems)
    flags.push_back(std::string(item->decided ? "d" : "-") + (item->include ? "i" : "-") + (item->enforceNewObject ? "n" : "-"));
  EXPECT_EQ(flags, (std::vector<std::string>{"-i-", "d-n", "-i-", "d-n", "-i-", "-i-"}));
}

// An answer for all reaches as far as the leading items of the same kind: with state 2 on "f1 f2
// d1 f3" both leading files go, and f3 waits behind the folder. Skipping for all on a folder
// clears the whole queue, the file included. States 6 and 7 change nothing on a folder. A folder's
// states 1 and 3 search the server and are tested there, further below.
TEST_F(ImportMatching, TheOverwriteAnswersOnFilesAndFolders) {
  // The queue as "f1 f2 d1 f3" (files first) or "d1 f1 d2" (a folder first).
  struct Case {
    bool folderFirst;
    uint32_t state;
    const char* flags;  // per item of the queue: decided, included, unique name
    size_t left;        // items left in the queue
    const char* all;    // the answers for all: skip, update, both, merge
  } const cases[] = {
      {false, 0, "d--|-i-|-i-|-i-", 3, "----"}, {false, 1, "di-|-i-|-i-|-i-", 3, "----"},
      {false, 2, "d--|d--|-i-|-i-", 2, "s---"}, {false, 3, "di-|di-|-i-|-i-", 2, "-u--"},
      {false, 6, "d-u|-i-|-i-|-i-", 3, "----"}, {false, 7, "d-u|d-u|-i-|-i-", 2, "--b-"},
      {true, 0, "d--|-i-|-i-", 2, "----"},      {true, 2, "d--|d--|d--", 0, "----"},
      {true, 6, "-i-|-i-|-i-", 3, "----"},      {true, 7, "-i-|-i-|-i-", 3, "----"},
  };
  for (const Case& c : cases) {
    // The queue holds the same pointers as sourceItems, so the items are deleted once, through
    // sourceItems, and both lists are emptied before the next case.
    for (CX::ImportSourceItem* item : session_->sourceItems) delete item;
    session_->sourceItems.clear();
    session_->conflicts.clear();
    // An answer for all stays in the session; left set, it would also answer the questions of the
    // following cases.
    session_->keepAllOld = session_->keepAllNew = session_->keepAllBoth = session_->mergeAll = false;
    const std::vector<std::pair<const char*, bool>> queue =
        c.folderFirst ? std::vector<std::pair<const char*, bool>>{{"d1", true}, {"f1", false}, {"d2", true}}
                      : std::vector<std::pair<const char*, bool>>{{"f1", false}, {"f2", false}, {"d1", true}, {"f3", false}};
    for (const auto& [name, folder] : queue) session_->conflicts.push_back(Item(name, folder));
    // A copy, because ResolveConflict takes answered items out of the queue while their flags are
    // still to be read. The items themselves live on through sourceItems.
    const std::vector<CX::ImportSourceItem*> items = session_->conflicts;
    // The context collects over the whole test, so a case has to compare with the count before its
    // own call.
    const size_t answersBefore = context_.answers.size();
    session_->ResolveConflict(&transaction_, AnsiStr("s3"), items[0]->relativePath, c.state);
    std::string flags;
    for (const CX::ImportSourceItem* item : items) {
      if (!flags.empty()) flags += "|";
      flags += std::string(item->decided ? "d" : "-") + (item->include ? "i" : "-") + (item->makeUniqueName ? "u" : "-");
    }
    const std::string label = std::string(c.folderFirst ? "folder " : "file ") + std::to_string(c.state);
    EXPECT_EQ(flags, c.flags) << label;
    EXPECT_EQ(session_->conflicts.size(), c.left) << label;
    const std::string all = std::string(session_->keepAllOld ? "s" : "-") + (session_->keepAllNew ? "u" : "-") +
                            (session_->keepAllBoth ? "b" : "-") + (session_->mergeAll ? "m" : "-");
    EXPECT_EQ(all, c.all) << label;
    // The next question follows, except where a folder's answer changes nothing.
    const bool asked = context_.answers.size() > answersBefore;
    // A question is due when items are left, except for a folder with state 6 or 7. State 2 on the
    // folder leaves 0 items and asks nothing; state 0 on the file leaves 3 and asks.
    EXPECT_EQ(asked, !(c.folderFirst && c.state >= 6) && c.left != 0) << label;
  }
  // Another relative path is no answer to the first question.
  session_->ResolveConflict(&transaction_, AnsiStr("s3"), AnsiStr("elsewhere"), 0);
  // The three are the untouched queue of the last row, with "d1" in front. The two calls after the
  // loop rely on that row staying last.
  EXPECT_EQ(session_->conflicts.size(), 3u);
  // An unexpected answer fails the import.
  session_->ResolveConflict(&transaction_, AnsiStr("s3"), AnsiStr("d1"), 5);
  EXPECT_EQ(session_->result.result, E_UNEXPECTED);
  EXPECT_EQ(MS(session_->result.message), "Invalid answer returned from overwrite prompt");
}

// An address in the conflict is what queues the item and includes it; the enforce flag alone just
// marks it as a new object. With "C2" both happen together.
TEST_F(ImportMatching, AContactThatMeetsAnExistingOneIsQueuedForItsQuestion) {
  struct Case {
    const char* conflict;
    bool readOnly, enforce;
    bool queued, include, newObject;
  } const cases[] = {
      {"C1", true, false, true, true, false},
      {"C2", false, true, true, true, true},
      {"", false, true, false, false, true},
      {"", false, false, false, false, false},
  };
  uint32_t queued = 0;
  for (const Case& c : cases) {
    CX::ImportSourceItem* item = Item("c.vcf", false);
    // The starting values are the opposite of what the call should leave: include is off and both
    // method paths are filled, so the checks see them being set and cleared.
    item->include = false;
    item->SetMethodPath(AnsiStr("importconflict"));
    item->SetSecondMethodPath(AnsiStr("x"));
    session_->ContactMatched(item, AnsiStr(c.conflict), c.readOnly, c.enforce);
    if (c.queued) ++queued;
    EXPECT_TRUE(item->contactChecked);
    EXPECT_EQ(MS(item->conflictObjectAddress), c.conflict);
    EXPECT_EQ(item->conflictReadOnly, c.readOnly);
    EXPECT_EQ(item->include, c.include) << c.conflict;
    EXPECT_EQ(item->enforceNewObject, c.newObject) << c.conflict;
    EXPECT_FALSE(item->HasMethodPath());
    EXPECT_EQ(MS(item->secondMethodPath), "");
    // Comparing with the last prompt matters for the rows without a conflict: by then the list
    // already holds the two earlier contacts, so its not being empty proves nothing.
    EXPECT_EQ(!session_->prompts.empty() && session_->prompts.back() == item, c.queued);
  }
  EXPECT_EQ(session_->matchedContacts, queued);
}

TEST_F(ImportMatching, AConfirmationTakesTheImportOptionsAndTheUnmatchedFolderIsScannedAsNew) {
  const std::string local = folder_ + "/tree";
  File("tree/a.txt", 2);
  File("tree/sub/b.txt", 2);
  File("tree/.hidden", 2);
  ASSERT_TRUE(QivGuiBase::File(AnsiStr((local + "/.hidden").c_str())).SetHidden(true));
  CX::ImportSourceItem* folder = Item("tree", true);
  folder->hasMatch = false;
  folder->PrepareCollection(AnsiStr(local.c_str()), AnsiStr("tree"));
  CX::ImportSourceItem* file = Item("x.txt", false);
  file->hasMatch = false;
  // The folder stands first on purpose, so that the order checked below, files before folders, can
  // come only from the confirmation.
  session_->sourceItems = {folder, file};
  session_->encryption = true;
  session_->ContinueConfirmed(&transaction_, AnsiStr("s3"), AnsiStr("a=1"), AnsiStr(""), true,
                              AnsiStr("generatepdf:false|title:x"));
  EXPECT_EQ(MS(session_->urlArgs), "a=1");
  // Two fields for one option: the first says that "generatepdf" was given at all, the second
  // holds its value. That way "false" differs from an option left out.
  EXPECT_TRUE(session_->generatePdf);
  EXPECT_FALSE(session_->generatePdfValue);
  EXPECT_FALSE(session_->encryption);
  // Files first; the new folder's content is decided, hidden entries left out.
  EXPECT_EQ(session_->sourceItems, (std::vector<CX::ImportSourceItem*>{file, folder}));
  // A set, because a directory listing has no fixed order.
  std::set<std::string> content;
  for (const CX::ImportSourceItem* child : folder->children) {
    content.insert(MS(child->relativePath) + (child->decided ? " decided" : ""));
    for (const CX::ImportSourceItem* grandchild : child->children)
      content.insert(MS(grandchild->relativePath) + (grandchild->decided ? " decided" : ""));
  }
  EXPECT_EQ(content, (std::set<std::string>{"tree/a.txt decided", "tree/sub decided", "tree/sub/b.txt decided"}));
  // One start for the import as a whole, not one per item.
  EXPECT_EQ(uploads_.started, 1);
}

// ---- Against servers ----------------------------------------------------------------------------

std::string MatchCurl(const std::string& arguments) {
  std::string out;
  // The command goes through a shell, so callers put quotes around addresses and bodies. The "-g"
  // stops curl from reading brackets in an address as a range.
  FILE* pipe = popen(("curl -s -g " + arguments).c_str(), "r");
  if (pipe == nullptr) return out;
  char block[4096];
  size_t n = 0;
  while ((n = fread(block, 1, sizeof block, pipe)) > 0) out.append(block, n);
  pclose(pipe);
  return out;
}

// Runs the session against a local server that either answers from a script or passes requests on
// to the WebDAV server at the given address. Open is called by the test itself, because script and
// target differ. The answers arrive on threads of their own, so a test waits for these before it
// reads results.
class ImportMatchingServer : public cxtest::ServerContextTest<> {
 protected:
  void Open(const std::string& script, const std::string& dav, const std::string& target) {
    server_ = std::make_unique<cxtest::LoopbackServer>(script, false, dav);
    OpenContext(AnsiStr(server_->Url("/").c_str()), AnsiStr("matcher"), true);
    MakeFolder("qiv_import_matching");
    session_ = new CX::CommonImport({AnsiStr("9"), AnsiStr("web"), AnsiStr("")});
    session_->context = cx_;
    session_->secureId = AnsiStr("s9");
    session_->callbackName = AnsiStr("app.cb");
    session_->ownerKey = AnsiStr("match-owner");
    session_->davUrl = AnsiStr((server_->Url("/") + "qoz/webdav/" + target).c_str());
    session_->davBase = AnsiStr((server_->Url("/") + "qoz/webdav/").c_str());
    session_->workspaceId = AnsiStr("W1");
    session_->subId = AnsiStr("S2");
    CX::TrackHttpOperationThreads(true);
  }
  void TearDown() override {
    // The threads still use the session, so they are waited for before it is released, and the
    // context goes last because the session points to it. The session is null when a test ended
    // before Open.
    CX::WaitForHttpOperationThreads();
    CX::TrackHttpOperationThreads(false);
    if (session_ != nullptr) session_->Release();
    session_ = nullptr;
    cxtest::ServerContextTest<>::TearDown();
  }
  CX::CommonImport* session_ = nullptr;
};

TEST_F(ImportMatchingServer, SixContactsOfAFolderNeverHaveMoreThanFiveMatchersInFlight) {
  const std::string release = MatchFolder() + "/release";
  // The answer carries the path of a file that does not exist yet; the server keeps the requests
  // waiting until it appears.
  Open(R"({"answers": {"POST /qoz/importconflict/W1/S2": {"status": 200, "holdfile": ")" + release + R"("}}})", "",
       "obj[W1-S2]/");
  const std::string cards = dir_ + "/cards";
  std::filesystem::create_directories(cards);
  for (int i = 1; i <= 6; ++i) MatchWrite(cards + "/c" + std::to_string(i) + ".vcf", "BEGIN:VCARD\r\nEND:VCARD\r\n");
  auto* folder = new CX::ImportSourceItem(session_, session_->ownerKey);
  folder->PrepareCollection(AnsiStr(cards.c_str()), AnsiStr("cards"));
  session_->sourceItems.push_back(folder);
  std::atomic<bool> scanned{false};
  // On a thread of its own because the scan blocks at the gate with the sixth card. On the test's
  // thread it would never come back to write the release file.
  std::thread scan([&] {
    session_->ScanDirectory(transaction_.get(), folder, true);
    scanned = true;
  });
  // The first five are at the server, which holds them; the sixth waits at the gate.
  while (server_->Requests().size() < 5) usleep(2000);
  EXPECT_EQ(session_->MatcherSlotsInUse(), 5);
  EXPECT_FALSE(session_->IsMatcherGateOpen());
  EXPECT_FALSE(scanned.load());
  EXPECT_EQ(server_->Requests().size(), 5u);
  MatchWrite(release, "");
  // Joined before waiting for the requests, because the scan is what starts the sixth one; the
  // other way round the wait could end before that request exists.
  scan.join();
  CX::WaitForHttpOperationThreads();
  EXPECT_EQ(server_->Requests().size(), 6u);
  // The slots and the pending count must both be back at 0; a slot not given back would narrow the
  // gate for the rest of the import.
  EXPECT_EQ(session_->MatcherSlotsInUse(), 0);
  EXPECT_EQ(session_->pendingMatches.load(), 0);
  ASSERT_EQ(folder->children.size(), 6u);
  for (const CX::ImportSourceItem* card : folder->children) EXPECT_TRUE(card->contactChecked) << MS(card->path);
}

// Apache's tree under the target: "report.txt" (a document), "docs/" (a collection) with "Inner.TXT".
TEST_F(ImportMatchingServer, ThroughTheAdapterApachesHrefsMeetTheItemsAtBothDepths) {
  cxtest::ApacheDavServer apache;
  ASSERT_TRUE(apache.Running()) << apache.Error();
  apache.MakeFolder("qoz/webdav/obj[W1-S2]/docs");
  const std::string target = apache.Url("/qoz/webdav/obj%5BW1-S2%5D/");
  // A document is uploaded before its properties are set, because they need an existing resource;
  // for a collection the folder must already have been made. The patch stands in single quotes for
  // the shell, so the display names must not contain one.
  auto put = [&](const std::string& path, const std::string& display, const char* collection, const char* address) {
    if (collection[0] == '0') MatchCurl("-X PUT --data-binary 'server bytes' '" + target + path + "'");
    const std::string patch = std::string("<?xml version=\"1.0\"?><D:propertyupdate xmlns:D=\"DAV:\" xmlns:Q=\"") +
                              CX::kQrnDavNamespace + "\"><D:set><D:prop><D:displayname>" + display +
                              "</D:displayname><D:iscollection>" + collection +
                              "</D:iscollection><Q:QOZSYSTEM_1_1_objaddress>" + address +
                              "</Q:QOZSYSTEM_1_1_objaddress></D:prop></D:set></D:propertyupdate>";
    MatchCurl("-X PROPPATCH -H 'Content-Type: text/xml' --data-binary '" + patch + "' '" + target + path + "'");
  };
  put("report.txt", "Quarterly report", "0", "O-R");
  put("docs", "docs", "1", "O-D");
  put("docs/Inner.TXT", "Inner", "0", "O-I");
  apache.MakeFolder("qoz/webdav/obj[W1-S2]/more");
  put("more", "more", "1", "O-M");
  put("more/m.txt", "m", "0", "O-MM");
  Open("", apache.Url("/"), "obj%5BW1-S2%5D/");
  const std::string local = dir_ + "/local";
  for (const char* file : {"report.txt", "docs/inner.txt", "docs/new.txt", "docs/fresh/f.txt", "more/m.txt"}) {
    std::filesystem::create_directories(std::filesystem::path(local + "/" + file).parent_path());
    MatchWrite(local + "/" + file, "local bytes");
  }
  AnsiStr tail;
  session_->ImportAdd(*transaction_, AnsiStr("s9"), AnsiStr((local + "/report.txt").c_str()), AnsiStr(""), AnsiStr(""),
                      AnsiStr(""), tail);
  session_->ImportAdd(*transaction_, AnsiStr("s9"), AnsiStr((local + "/docs").c_str()), AnsiStr(""), AnsiStr(""),
                      AnsiStr(""), tail);
  session_->ImportAdd(*transaction_, AnsiStr("s9"), AnsiStr((local + "/more").c_str()), AnsiStr(""), AnsiStr(""),
                      AnsiStr(""), tail);
  // Fatal, since the three pointers below are taken by index.
  ASSERT_EQ(session_->sourceItems.size(), 3u);
  CX::ImportSourceItem* report = session_->sourceItems[0];
  CX::ImportSourceItem* docs = session_->sourceItems[1];
  CX::ImportSourceItem* more = session_->sourceItems[2];
  session_->ImportStart(*transaction_, AnsiStr("s9"));
  CX::WaitForHttpOperationThreads();
  ASSERT_FALSE(session_->HasFailed()) << MS(session_->result.message);
  EXPECT_EQ(MS(report->match.href), "report.txt");
  EXPECT_EQ(MS(report->match.name), "Quarterly report");
  // The length of "server bytes". The local file has 11 bytes, so the 12 can only be the server's
  // value.
  EXPECT_EQ(report->match.contentLength, 12u);
  EXPECT_EQ(MS(report->objectAddress), "O-R");
  EXPECT_TRUE(docs->match.isCollection);
  EXPECT_EQ(MS(docs->objectAddress), "O-D");
  std::vector<CX::ImportSourceItem*> conflicts;
  {
    std::lock_guard<std::recursive_mutex> hold(session_->SessionLock());
    // The answers come in any order: the questions in the order of the roots here.
    std::stable_sort(session_->conflicts.begin(), session_->conflicts.end(),
                     [&](const CX::ImportSourceItem* a, const CX::ImportSourceItem* b) {
                       // The place among the roots serves as the sort key, which turns the order
                       // of arrival into report, docs, more.
                       const auto& roots = session_->sourceItems;
                       return std::find(roots.begin(), roots.end(), a) < std::find(roots.begin(), roots.end(), b);
                     });
    conflicts = session_->conflicts;
  }
  EXPECT_EQ(conflicts, (std::vector<CX::ImportSourceItem*>{report, docs, more}));
  // The file is kept as it is on the server; then the folder is merged.
  session_->ResolveConflict(transaction_.get(), AnsiStr("s9"), AnsiStr("report.txt"), 0);
  EXPECT_TRUE(report->decided && !report->include);
  // For a folder this answer means going into it: a search one level deep asks for its content,
  // and the children are matched with what comes back.
  session_->ResolveConflict(transaction_.get(), AnsiStr("s9"), AnsiStr("docs"), 1);
  CX::WaitForHttpOperationThreads();
  ASSERT_FALSE(session_->HasFailed()) << MS(session_->result.message);
  std::set<std::string> content;
  for (const CX::ImportSourceItem* child : docs->children) {
    content.insert(MS(child->relativePath) + (child->hasMatch ? " " + MS(child->objectAddress) : "") +
                   (child->decided ? " decided" : ""));
    for (const CX::ImportSourceItem* grandchild : child->children)
      content.insert(MS(grandchild->relativePath) + (grandchild->decided ? " decided" : ""));
  }
  // "inner.txt" meets the server's "Inner.TXT" without regard to case and takes its address.
  // "new.txt" has no counterpart. "fresh" is missing on the server, so it and its content are
  // decided without asking for them.
  EXPECT_EQ(content, (std::set<std::string>{"docs/inner.txt O-I", "docs/new.txt", "docs/fresh decided",
                                            "docs/fresh/f.txt decided"}));
  // The other folder's question is next, the existing inner file waits behind it.
  {
    std::lock_guard<std::recursive_mutex> hold(session_->SessionLock());
    ASSERT_EQ(session_->conflicts.size(), 2u);
    EXPECT_EQ(session_->conflicts[0], more);
  }
  // Merge all: the leading folders are merged, each with a search of its content.
  session_->ResolveConflict(transaction_.get(), AnsiStr("s9"), AnsiStr("more"), 3);
  CX::WaitForHttpOperationThreads();
  ASSERT_FALSE(session_->HasFailed()) << MS(session_->result.message);
  EXPECT_TRUE(session_->mergeAll);
  EXPECT_TRUE(more->decided);
  ASSERT_EQ(more->children.size(), 1u);
  EXPECT_EQ(MS(more->children[0]->objectAddress), "O-MM");
  // These are the two files found inside the merged folders, docs/inner.txt and more/m.txt.
  // Merging all folders does not answer for existing files.
  EXPECT_EQ(session_->conflicts.size(), 2u);
  std::vector<std::string> depths;
  for (const cxtest::LoopbackRequest& request : server_->Requests())
    if (request.method == "PROPFIND") depths.push_back(request.Header("Depth"));
  std::sort(depths.begin(), depths.end());
  // Three searches at depth 0 for the roots and two at depth 1 for the merged folders. A sixth
  // would mean that "docs/fresh" was searched too. Sorting takes out the order of arrival.
  EXPECT_EQ(depths, (std::vector<std::string>{"0", "0", "0", "1", "1"}));
}

}  // namespace
