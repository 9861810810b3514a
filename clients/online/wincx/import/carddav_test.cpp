// The address-book client against Radicale on loopback (and the loopback stand-in where a failure
// must be scripted): the state folders it writes, the requests it sends, the progress it shows.
#include "clients/online/wincx/import/carddav.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "clients/common/http/request/provider/httplayer.h"
#include "clients/common/options/clientoptions.h"
#include "clients/common/texts/uitexts.h"
#include "clients/online/wincx/server/httptextrpc.h"
#include "clients/online/wincx/testing/loopback.h"
#include "clients/online/wincx/testing/nativepeers.h"
#include "clients/online/wincx/testing/radicale.h"
#include "clients/online/wincx/transfers/cxhttp.h"

namespace {

using QivGuiBase::AnsiStr;
namespace fs = std::filesystem;

// Copies by length, so a zero byte inside the text would not cut a comparison short.
std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

// A file that cannot be opened reads as an empty text, so a failed comparison may also mean that
// the file is missing.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Missing parent folders are made first, so a test can plant a file in a state folder that does
// not exist yet. Binary mode keeps byte-order marks and line ends as given, and an existing file
// is replaced.
void WriteAll(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The progress calls as lines: "enter CODE LABEL|TITLE", "leave HR TITLE", "count POSITION/TOTAL".
class RecordingProgress final : public CX::CardDavProgress {
 public:
  void EnterWS(uint32_t code, CX::CurrentOperationWS&, const AnsiStr&, const AnsiStr& title, const AnsiStr&,
               const AnsiStr&, const AnsiStr&, const AnsiStr&, bool) override {
    // Of the texts passed in, just the title is kept; together with the code it tells which step
    // began for which book.
    lines.push_back("enter " + std::to_string(code) + " " + S(title));
  }
  void LeaveWS(HRESULT result, CX::CurrentOperationWS&, const AnsiStr& title, const AnsiStr&, bool) override {
    char hr[16];
    // The cast prints the signed HRESULT as eight plain hex digits: E_FAIL becomes "80004005",
    // which with its closing zero fits the sixteen bytes.
    snprintf(hr, sizeof hr, "%08X", static_cast<unsigned>(result));
    lines.push_back(std::string("leave ") + hr + " " + S(title));
  }
  void NotifyCount(CX::CurrentOperationWS&, uint32_t total, uint32_t position, bool) override {
    // The position is written before the total, the reverse of the parameter order, so position
    // 250 of total 600 reads "count 250/600".
    lines.push_back("count " + std::to_string(position) + "/" + std::to_string(total));
  }
  // Matches at the start of a line and keeps the order of the calls, so a test can compare one
  // kind of call as a whole sequence.
  std::vector<std::string> With(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& line : lines)
      if (line.rfind(prefix, 0) == 0) found.push_back(line);
    return found;
  }
  // Grows over all syncs of a test; a test that looks at the second sync alone clears it first.
  std::vector<std::string> lines;
};

// Gives each test its own temporary root with four state folders: "ds" takes what a download
// writes, "dc" is the client's applied state, "us" holds the queue and the error files, and "uc"
// is cleared together with the queue after an upload.
class CardDav : public ::testing::Test {
 protected:
  void SetUp() override {
    // The HTTP layer belongs to the process, so the static sets it up once; later tests check the
    // stored result instead of starting it again.
    static const HRESULT layer = [] {
      CXCommon::SetHttpLayer(CXHttp::GetHttpLayer());
      return CXCommon::HttpInitialize(AnsiStr("QivTest/1.0"));
    }();
    ASSERT_EQ(layer, S_OK);
    // From here trace lines are collected, and the tests count them to prove which steps ran. The
    // lines of an earlier test are dropped so they cannot add to a count.
    QivGuiTrace::TraceSetStrHandler(&cxtest::KeepTraceLine);
    cxtest::ClearTraceLines();
    char pattern[] = "/tmp/qiv_carddav_XXXXXX";
    // mkdtemp replaces the X characters in place, which is why the pattern is a writable array and
    // root_ is set after the call.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    QivGuiTrace::TraceSetStrHandler(nullptr);
    // With an error code remove_all does not throw on a failed removal, so cleaning up cannot fail
    // a test that passed.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // Builds the path without creating the folder; tests rely on a folder being absent until the
  // client writes to it.
  std::string Folder(const char* name) const { return (root_ / name).string(); }
  // The handler gets a pointer to the fixture's progress_, so it must be gone before the fixture
  // is. Callers put the raw pointer into a CardDavRef at once.
  CX::CardDavRootHandler* MakeRoot() {
    return new CX::CardDavRootHandler(&progress_, Folder("ds"), Folder("dc"), Folder("uc"), Folder("us"),
                                      AnsiStr(cxtest::RadicaleServer::kUser), AnsiStr("x"));
  }
  // The home's PROPFIND, as the worker sends it, then the download.
  HRESULT Download(const std::string& base, CX::CardDavRef<CX::CardDavRootHandler>& root, std::string& err) {
    CX::HttpInvocation call;
    // Depth 1 asks for the home and its direct children, which are the address books.
    call.requestHeaders.Set(AnsiStr("Depth"), QivGuiBase::Val("1"));
    call.requestBody = AnsiStr(CX::kCardDavPropfindBody);
    std::string annot;
    // A failed request returns before root is replaced, so the caller still holds the handler of
    // the earlier download.
    if (!CX::CardDavSend(call, err, AnsiStr(cxtest::RadicaleServer::kUser), AnsiStr("x"), base + "/carddav/",
                         "PROPFIND"))
      return call.result;
    // Each download starts with a new handler, so GetCollections() afterwards shows the books and
    // contacts of this download alone.
    root = CX::CardDavRef<CX::CardDavRootHandler>(MakeRoot());
    return root->SyncDown(err, annot, call.responseText, base, "objs");
  }
  // Lists the paths relative to the folder and sorts them, because directory order is unspecified
  // and the tests compare whole lists. A missing folder gives an empty list through the error
  // code.
  std::vector<std::string> Files(const char* folder) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root_ / folder, ec); it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->is_regular_file()) names.push_back(fs::relative(it->path(), root_ / folder).string());
    std::sort(names.begin(), names.end());
    return names;
  }
  size_t TraceCount(const std::string& text) const {
    return cxtest::CountTraceLines(text);
  }

  fs::path root_;
  // Shared by all handlers that MakeRoot makes within one test.
  RecordingProgress progress_;
};

// The path is read from its first "carddav" segment on: the next segment names the book and the
// one after it the contact, less its ".vcf". In the last case the second "carddav" is therefore a
// book's name.
TEST_F(CardDav, HrefsGiveIdsAndKeysOrAreIgnored) {
  // Paths without the marker segment and paths with "." or ".." after it are refused. "..vcf" is
  // refused too: it is "." followed by ".vcf", so the contact's name would be ".".
  struct Case {
    const char* href;
    bool kept;
    const char* collection;
    const char* object;
  } const cases[] = {
      {"/a/carddav/b/c.vcf", true, "b", "c"},
      {"/a/carddav/b/", true, "b", ""},
      {"/carddav/", true, "", ""},
      {"/a/carddav/b/c", true, "b", "c"},
      {"/a/b/c", false, "", ""},
      {"/a/carddav/../x.vcf", false, "", ""},
      {"/a/carddav/./x.vcf", false, "", ""},
      {"/a/carddav/b/..", false, "", ""},
      {"/a/carddav/b/..vcf", false, "", ""},
      {"/x/carddav/carddav/y.vcf", true, "carddav", "y"},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so the count at the end of the loop belongs to this path alone.
    cxtest::ClearTraceLines();
    CX::CardDavResource resource;
    resource.SetHref(c.href, "    ");
    EXPECT_EQ(!resource.href.empty(), c.kept) << c.href;
    EXPECT_EQ(resource.collectionId, c.collection) << c.href;
    EXPECT_EQ(resource.objectId, c.object) << c.href;
    // Checks that a key exists exactly when there is a book name; the form of the key is left
    // open.
    EXPECT_EQ(resource.collectionKey.empty(), std::string(c.collection).empty()) << c.href;
    // A refused path must leave one trace line that quotes it, and an accepted path none.
    EXPECT_EQ(TraceCount(std::string("|SYMA|???????    |") + c.href + "|"), c.kept ? 0u : 1u) << c.href;
  }
}

TEST_F(CardDav, EmptyBodyIsBlankWithTheDefectText) {
  CX::CardDavRef<CX::CardDavRootHandler> root(MakeRoot());
  // Both texts start out filled, so the checks below show that the call overwrites err and empties
  // annot.
  std::string err = "x", annot = "y";
  EXPECT_EQ(root->ProcessResponse(err, annot, AnsiStr()), CX::kCardDavBlank);
  EXPECT_EQ(err, S(CX::GetText(206, AnsiStr("A HTTP response is technically defective."))));
  EXPECT_FALSE(err.empty());
  EXPECT_TRUE(annot.empty());
  // The blank answer is caught before any state is written, so not even the folder appears.
  EXPECT_FALSE(fs::exists(root_ / "ds"));
}

TEST_F(CardDav, HomeWithoutBooksWritesOnlyItsFolderFile) {
  cxtest::RadicaleServer server;
  ASSERT_TRUE(server.Running());
  // The home exists once the user has written to it.
  ASSERT_TRUE(server.Send(cxtest::RadicaleServer::MakeBook("t", "T") + cxtest::RadicaleServer::Delete("/carddav/t/")));
  CX::CardDavRef<CX::CardDavRootHandler> root;
  std::string err;
  EXPECT_EQ(Download(server.Base(), root, err), S_OK) << err;
  // The home counts as a folder of its own and gets its file even when it holds no book.
  EXPECT_EQ(Files("ds"), std::vector<std::string>{"this.folder"});
  const std::string text = ReadAll(root_ / "ds" / "this.folder");
  // State files start with the UTF-8 byte-order mark, directly followed by the JSON text.
  EXPECT_EQ(text.rfind("\xEF\xBB\xBF{\"etag\":\"", 0), 0u) << text;
  // The home has an empty "wsid", where a book's file carries the book's id.
  EXPECT_NE(text.find("\",\"wsid\":\"\",\"hint\":\""), std::string::npos) << text;
  // Progress is reported for books, so a home without any makes no call.
  EXPECT_TRUE(progress_.lines.empty());
}

TEST_F(CardDav, SixHundredChangedContactsComeInThreeReports) {
  cxtest::RadicaleServer server;
  ASSERT_TRUE(server.Running());
  std::string seed = cxtest::RadicaleServer::MakeBook("many", "Many");
  // Contacts p0 to p599, all new to the empty "dc", so each one has to be fetched.
  for (int i = 0; i < 600; ++i) seed += cxtest::RadicaleServer::PutCard("many", "p" + std::to_string(i), "P " + std::to_string(i));
  ASSERT_TRUE(server.Send(seed));
  CX::CardDavRef<CX::CardDavRootHandler> root;
  std::string err;
  ASSERT_EQ(Download(server.Base(), root, err), S_OK) << err;
  // The contacts are fetched in groups of at most 250: 250, 250 and 100, with the running sum
  // reported after each group.
  EXPECT_EQ(progress_.With("count"), (std::vector<std::string>{"count 250/600", "count 500/600", "count 600/600"}));
  // The recorded calls begin and end with an enter, so a finished download leaves its last step
  // open. The upload starts with a LeaveWS for each book.
  EXPECT_EQ(progress_.lines.front(), "enter 27 Many");
  EXPECT_EQ(progress_.lines.back(), "enter 33 Many");
  EXPECT_EQ(TraceCount("|SYMA|        |/carddav/many/p"), 600u);
  const std::vector<std::string> files = Files("ds");
  // Two folder files, the home's and the book's, plus a ".meta" and a ".mapi" for each contact: 2
  // + 600 * 2 = 1202.
  EXPECT_EQ(files.size(), 2u + 600u * 2u);
  const std::string meta = ReadAll(root_ / "ds" / "many" / "p7.meta");
  // The quotes around an HTTP entity tag are part of its value, so the JSON text holds an escaped
  // quote right after the opening one.
  EXPECT_EQ(meta.rfind("\xEF\xBB\xBF{\"etag\":\"\\\"", 0), 0u) << meta;
  EXPECT_NE(meta.find("\",\"hint\":\"p7\"}"), std::string::npos) << meta;
  const std::string mapi = ReadAll(root_ / "ds" / "many" / "p7.mapi");
  EXPECT_EQ(mapi.rfind("\xEF\xBB\xBF{\"propsets\":", 0), 0u) << mapi.substr(0, 40);
  EXPECT_NE(mapi.find("P 7"), std::string::npos);
  const std::string book = ReadAll(root_ / "ds" / "many" / "this.folder");
  // In a book's file "wsid" is the path segment "many" and "hint" is the display name "Many".
  EXPECT_NE(book.find("\"wsid\":\"many\",\"hint\":\"Many\"}"), std::string::npos) << book;
}

TEST_F(CardDav, PhotoOfACardIsWrittenAsItsBytes) {
  cxtest::RadicaleServer server;
  ASSERT_TRUE(server.Running());
  // The eight bytes of the PNG signature.
  const std::string card =
      "PUT /carddav/pics/f.vcf\nBEGIN:VCARD\nVERSION:3.0\nUID:f\nFN:F\nN:F;;;;\n"
      "PHOTO;ENCODING=b;TYPE=PNG:iVBORw0KGgo=\nEND:VCARD\n.\n";
  ASSERT_TRUE(server.Send(cxtest::RadicaleServer::MakeBook("pics", "Pics") + card));
  CX::CardDavRef<CX::CardDavRootHandler> root;
  std::string err;
  ASSERT_EQ(Download(server.Base(), root, err), S_OK) << err;
  // The image is stored decoded, under the contact's name with the extension of its TYPE. Twelve
  // base64 characters with one pad make 12 / 4 * 3 - 1 = 8 bytes, and binary reading keeps the
  // line ends among them.
  EXPECT_EQ(ReadAll(root_ / "ds" / "pics" / "f.png"), std::string("\x89PNG\r\n\x1a\n", 8));
}

TEST_F(CardDav, OnlyChangedContactsAreFetchedAndDroppedOnesMarked) {
  cxtest::RadicaleServer server;
  ASSERT_TRUE(server.Running());
  std::string seed = cxtest::RadicaleServer::MakeBook("b", "Book");
  // One contact for each outcome: "same" stays as it is, "queued" has a local change waiting,
  // "dropped" vanishes from the server, and "pending" vanishes too but is queued as a creation.
  for (const char* id : {"same", "queued", "dropped", "pending"}) seed += cxtest::RadicaleServer::PutCard("b", id, id);
  ASSERT_TRUE(server.Send(seed));
  CX::CardDavRef<CX::CardDavRootHandler> root;
  std::string err;
  ASSERT_EQ(Download(server.Base(), root, err), S_OK) << err;
  // The add-in applied the download: "dc" is what "ds" was.
  fs::copy(root_ / "ds", root_ / "dc", fs::copy_options::recursive);
  // With "ds" emptied, what it holds at the end was written by the second download.
  fs::remove_all(root_ / "ds");
  ASSERT_TRUE(server.Send(cxtest::RadicaleServer::Delete("/carddav/b/dropped.vcf") +
                          cxtest::RadicaleServer::Delete("/carddav/b/pending.vcf")));
  // A queued change makes the contact be fetched although its tag has not changed; the upload
  // later works through the contacts that were kept here.
  WriteAll(root_ / "us" / "b" / "queued.mapi", "{}");
  // The ".born" entry says the contact is still to be created on the server, so its absence there
  // must not be taken for a deletion.
  WriteAll(root_ / "us" / "b" / "pending.born", "{\"hint\":\"pending\"}");
  // A book known in "dc" that the server does not list; it must come back as "x/gone.folder".
  WriteAll(root_ / "dc" / "x" / "this.folder", "\xEF\xBB\xBF{\"etag\":\"e\",\"wsid\":\"x\",\"hint\":\"Gone\"}");
  // A folder whose name starts with a dot is not a book and must not be reported as gone.
  WriteAll(root_ / "dc" / ".hidden" / "this.folder", "{}");
  progress_.lines.clear();
  ASSERT_EQ(Download(server.Base(), root, err), S_OK) << err;
  // Holds the contacts that needed fetching, not all the contacts of the book, so "same" is
  // missing from it.
  const std::vector<CX::CardDavAddrObject>& kept = root->GetCollections().at(0).handler->GetObjects();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].objectId, "queued");
  EXPECT_EQ(progress_.With("count"), std::vector<std::string>{"count 1/1"});
  const std::vector<std::string> expected = {"b/dropped.gone", "b/queued.mapi", "b/queued.meta", "b/this.folder",
                                             "this.folder", "x/gone.folder"};
  EXPECT_EQ(Files("ds"), expected);
  // The mark is a copy of the last known ".meta", and for a book of its "this.folder", so the tag
  // and the name can still be read after the deletion.
  EXPECT_EQ(ReadAll(root_ / "ds" / "b" / "dropped.gone"), ReadAll(root_ / "dc" / "b" / "dropped.meta"));
  EXPECT_EQ(ReadAll(root_ / "ds" / "x" / "gone.folder"), ReadAll(root_ / "dc" / "x" / "this.folder"));
}

TEST_F(CardDav, UploadsCreationsAndDeletionsOfTheQueue) {
  cxtest::RadicaleServer server;
  ASSERT_TRUE(server.Running());
  std::string seed = cxtest::RadicaleServer::MakeBook("b", "Book");
  for (const char* id : {"a", "x"}) seed += cxtest::RadicaleServer::PutCard("b", id, id);
  ASSERT_TRUE(server.Send(seed));
  CX::CardDavRef<CX::CardDavRootHandler> root;
  std::string err;
  ASSERT_EQ(Download(server.Base(), root, err), S_OK) << err;
  fs::copy(root_ / "ds", root_ / "dc", fs::copy_options::recursive);
  fs::remove_all(root_ / "ds");
  const fs::path dc = root_ / "dc" / "b", uc = root_ / "uc" / "b", us = root_ / "us" / "b";
  // c: created in Outlook; a: changed, then deleted; d: created and deleted before it reached the
  // server; x: changed here while the server changes it too.
  CX::MsCardContent made;
  // The card carries the name in N and has no FN line.
  made.ReadVCard(AnsiStr("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:c\r\nN:Cee;Carl;;;\r\nEND:VCARD\r\n"));
  AnsiStr image;
  {
    // The inner block ends the builder's life before image is read below.
    QivGuiBase::AnsiStrBuilder builder(image);
    made.WritePropertyImage(builder);
  }
  // The property image comes as bare members, so the braces are added here to make it a JSON
  // object.
  WriteAll(dc / "c.mapi", "{" + S(image) + "}");
  // An empty tag stands for a contact the server does not have yet; the upload must replace it
  // with the server's tag.
  WriteAll(dc / "c.meta", "{\"etag\":\"\",\"hint\":\"c\"}");
  WriteAll(dc / "c.born", "{\"hint\":\"c\"}");
  // The entry in "us" drives the creation, and during the download it also keeps c from being
  // marked gone.
  WriteAll(us / "c.born", "{\"hint\":\"c\"}");
  WriteAll(us / "c.mapi", "{}");
  WriteAll(uc / "c.mapi", "{}");
  // Both entries exist for a, so the upload step has to step aside and leave the contact to the
  // deletion.
  WriteAll(us / "a.mapi", "{}");
  WriteAll(us / "a.gone", "{\"hint\":\"a\"}");
  // d has no ".mapi", so the creation pass sends nothing, and the deletion pass finds the ".born"
  // and sends nothing either.
  WriteAll(us / "d.born", "{\"hint\":\"d\"}");
  WriteAll(us / "d.gone", "{\"hint\":\"d\"}");
  WriteAll(dc / "d.born", "{\"hint\":\"d\"}");
  WriteAll(us / "x.mapi", "{}");
  // This download fills the list of contacts the upload goes through, and gives x the tag it has
  // before the next change on the server.
  ASSERT_EQ(Download(server.Base(), root, err), S_OK) << err;
  // Changes x after its tag was read, so the If-Match header of the upload no longer fits.
  ASSERT_TRUE(server.Send(cxtest::RadicaleServer::PutCard("b", "x", "x changed on the server")));
  progress_.lines.clear();
  cxtest::ClearTraceLines();
  std::string annot;
  // One refused contact makes the whole call fail, though c and a go through, as the checks below
  // show.
  EXPECT_EQ(root->SyncUp(err, annot, server.Base(), "objs"), E_FAIL);
  EXPECT_FALSE(err.empty());
  // c went up as a new resource, and the client's ".meta" took the server's tag.
  EXPECT_FALSE(fs::exists(us / "c.born"));
  EXPECT_FALSE(fs::exists(us / "c.mapi"));
  EXPECT_FALSE(fs::exists(uc / "c.mapi"));
  const std::string meta = ReadAll(dc / "c.meta");
  EXPECT_NE(meta.find("\"etag\":\"\\\""), std::string::npos) << meta;
  // c is not among the downloaded contacts, so its single upload comes from the ".born" entry.
  EXPECT_EQ(TraceCount("|SYMA|           |c|b|upload|"), 1u);
  // a: one DELETE, nothing of it left.
  EXPECT_EQ(TraceCount("|SYMA|           |a|b|remote deletion pending|"), 1u);
  EXPECT_EQ(TraceCount("|SYMA|           |a|b|delete|"), 1u);
  // "dc" is checked as well, because a deletion clears all three folders, where an upload leaves
  // the contact in "dc".
  for (const fs::path& folder : {dc, uc, us})
    for (const char* name : {"a.mapi", "a.meta", "a.gone", "a.born", "d.born", "d.gone", "d.mapi"})
      EXPECT_FALSE(fs::exists(folder / name)) << folder / name;
  EXPECT_EQ(TraceCount("|SYMA|           |d|b|remote creation pending|"), 1u);
  // x: refused for its stale tag; the error is written and the queue stays.
  EXPECT_TRUE(fs::exists(us / "x.mapi"));
  const std::string http = ReadAll(us / "x.http");
  EXPECT_EQ(http.rfind("\xEF\xBB\xBF{\"message\":\"", 0), 0u) << http;
  // One book has queued work, so there is one upload step, and its leave carries the failure.
  EXPECT_EQ(progress_.With("enter 31"), std::vector<std::string>{"enter 31 Book"});
  EXPECT_EQ(progress_.With("leave 80004005"), std::vector<std::string>{"leave 80004005 Book"});
  // The server has c and no more a or d.
  std::string after;
  CX::CardDavRef<CX::CardDavRootHandler> check;
  // Emptied so that the check on "a.gone" below sees the last download alone.
  fs::remove_all(root_ / "ds");
  ASSERT_EQ(Download(server.Base(), check, after), S_OK);
  std::vector<std::string> ids;
  for (const CX::CardDavAddrObject& object : check->GetCollections().at(0).handler->GetObjects())
    ids.push_back(object.objectId);
  std::sort(ids.begin(), ids.end());
  // The list holds changed contacts. c is on the server but absent here, since its new tag in "dc"
  // already equals the server's, while x differs.
  EXPECT_EQ(ids, (std::vector<std::string>{"x"}));
  // No file of a is left in "dc", so the next download marks nothing gone.
  EXPECT_FALSE(fs::exists(root_ / "ds" / "b" / "a.gone"));
}

TEST_F(CardDav, QueueEntryWithoutReadableHintSendsNothing) {
  cxtest::RadicaleServer server;
  ASSERT_TRUE(server.Running());
  ASSERT_TRUE(server.Send(cxtest::RadicaleServer::MakeBook("b", "Book")));
  CX::CardDavRef<CX::CardDavRootHandler> root;
  std::string err;
  ASSERT_EQ(Download(server.Base(), root, err), S_OK) << err;
  // Both entries give an empty name, one from an empty "hint" and one from text that is not JSON.
  // Each counts as an operation, so the book's upload does start.
  WriteAll(root_ / "us" / "b" / "e.gone", "{\"hint\":\"\"}");
  WriteAll(root_ / "us" / "b" / "f.born", "not json");
  cxtest::ClearTraceLines();
  std::string annot;
  EXPECT_EQ(root->SyncUp(err, annot, server.Base(), "objs"), E_FAIL);
  // The path is traced before the name is checked, so both entries show up as a bare ".vcf".
  EXPECT_EQ(TraceCount("|SYMA|href       |.vcf|"), 2u);
  // Neither a request nor its trace line may follow, for the address would be that of a nameless
  // resource in the book.
  EXPECT_EQ(TraceCount("|delete|"), 0u);
  EXPECT_EQ(TraceCount("|upload|"), 0u);
  EXPECT_TRUE(fs::exists(root_ / "us" / "b" / "e.http"));
  EXPECT_TRUE(fs::exists(root_ / "us" / "b" / "f.http"));
  // The refused entry stays queued beside its error file.
  EXPECT_TRUE(fs::exists(root_ / "us" / "b" / "e.gone"));
}

// The loopback stand-in fails the REPORT of the second of three books that all have changes.
TEST_F(CardDav, FailedReportCancelsTheBooksAroundIt) {
  // The PROPFIND answer of one book: the book itself and a contact k. "dc" is empty, so k counts
  // as changed and the book needs a REPORT.
  auto book = [](const char* id) {
    return std::string("<?xml version=\"1.0\"?><multistatus xmlns=\"DAV:\"><response><href>/carddav/") + id +
           "/</href><propstat><prop><getetag>\"e\"</getetag></prop><status>HTTP/1.1 200 OK</status></propstat>"
           "</response><response><href>/carddav/" + id + "/k.vcf</href><propstat><prop><getetag>\"k\"</getetag>"
           "</prop><status>HTTP/1.1 200 OK</status></propstat></response></multistatus>";
  };
  // The REPORT answer for b1: k with its card, then a contact whose address data has status 404
  // although its tag was found.
  const std::string card =
      "<?xml version=\"1.0\"?><multistatus xmlns=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:carddav\"><response>"
      "<href>/carddav/b1/k.vcf</href><propstat><prop><getetag>\"k\"</getetag><C:address-data>BEGIN:VCARD\r\n"
      "VERSION:3.0\r\nUID:k\r\nFN:K\r\nEND:VCARD\r\n</C:address-data></prop><status>HTTP/1.1 200 OK</status>"
      "</propstat></response><response><href>/carddav/b1/lost.vcf</href><propstat><prop><getetag>\"l\"</getetag>"
      "</prop><status>HTTP/1.1 200 OK</status></propstat><propstat><prop><C:address-data/></prop>"
      "<status>HTTP/1.1 404 Not Found</status></propstat></response></multistatus>";
  // Makes a text fit for a JSON string: quotes and backslashes get a backslash, and CR and LF
  // become the two-character escapes. The continue keeps the raw line end out of the result.
  auto quote = [](const std::string& text) {
    std::string out;
    for (char c : text) {
      if (c == '"' || c == '\\') out += '\\';
      if (c == '\r') { out += "\\r"; continue; }
      if (c == '\n') { out += "\\n"; continue; }
      out += c;
    }
    return out;
  };
  // Answers are keyed by method and path. b3 gets no REPORT entry, as no such request is expected.
  std::string script = "{\"answers\": {";
  for (const char* id : {"b1", "b2", "b3"})
    script += std::string("\"PROPFIND /carddav/") + id + "/\": {\"status\": 207, \"body\": \"" + quote(book(id)) +
              "\"},";
  script += "\"REPORT /carddav/b1/\": {\"status\": 207, \"body\": \"" + quote(card) + "\"},";
  script += "\"REPORT /carddav/b2/\": {\"status\": 500, \"reason\": \"Broken\", \"body\": \"no\"}}}";
  cxtest::LoopbackServer server(script);
  // The home's answer is handed to SyncDown directly, so the script needs no PROPFIND for
  // "/carddav/".
  std::string home = "<?xml version=\"1.0\"?><multistatus xmlns=\"DAV:\"><response><href>/carddav/</href>"
                     "<propstat><prop><getetag>\"h\"</getetag></prop></propstat></response>";
  for (const char* id : {"b1", "b2", "b3"})
    home += std::string("<response><href>/carddav/") + id + "/</href><propstat><prop><displayname>" + id +
            "</displayname></prop></propstat></response>";
  home += "</multistatus>";
  CX::CardDavRef<CX::CardDavRootHandler> root(MakeRoot());
  std::string err, annot;
  const std::string base = server.Url("");
  EXPECT_TRUE(FAILED(root->SyncDown(err, annot, AnsiStr(home.c_str()), base.substr(0, base.size()), "objs")));
  EXPECT_FALSE(err.empty());
  // The message returned to the caller is the one kept by the book that failed, here the second.
  EXPECT_EQ(root->GetCollections().at(1).handler->GetError(), err);
  // Taken first because the expected list borrows entry 4: the code of the failed REPORT is not
  // fixed here, just narrowed by the two checks after the comparison.
  const std::vector<std::string> leaves = progress_.With("leave");
  const std::vector<std::string> expected = {
      "leave 00000000 b1", "leave 00000000 b2", "leave 00000000 b3",  // the three PROPFINDs
      "leave 00000000 b1",                                             // b1's REPORT
      leaves.size() > 4 ? leaves[4] : "",                              // b2's failed REPORT
      "leave 800704C7 b3",                                             // b3 without a REPORT
      "leave 800704C7 b1"};                                            // b1 concluded again
  EXPECT_EQ(leaves, expected);
  // EXPECT_EQ goes on after a mismatch, so this stops the test before it reads entry 4 of a
  // shorter list.
  ASSERT_GT(leaves.size(), 4u);
  EXPECT_NE(leaves[4], "leave 00000000 b2");
  // 800704C7 is the HRESULT of ERROR_CANCELLED (1223). The failed book has to show its own error,
  // and the books around it show this one.
  EXPECT_NE(leaves[4], "leave 800704C7 b2");
  // b1's answer: its card written, and the response without address data after it writes nothing.
  EXPECT_TRUE(fs::exists(root_ / "ds" / "b1" / "k.mapi"));
  EXPECT_TRUE(fs::exists(root_ / "ds" / "b1" / "k.meta"));
  for (const char* name : {"lost.mapi", "lost.meta"}) EXPECT_FALSE(fs::exists(root_ / "ds" / "b1" / name)) << name;
  size_t reports = 0;
  for (const cxtest::LoopbackRequest& request : server.Requests()) reports += request.method == "REPORT" ? 1 : 0;
  // One REPORT each for b1 and b2; the failure of b2 stops the one for b3 from being sent.
  EXPECT_EQ(reports, 2u);
}

}  // namespace
