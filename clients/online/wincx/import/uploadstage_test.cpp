// The upload walk and the upload stage: which items are uploaded in which groups, the lock modes of
// the requests, the holds of the session lock while an item is made ready, the requests against the
// loopback server and through its adapter in front of Apache's WebDAV, the request bodies, and the
// encryption for an encrypted room.
#include "clients/online/wincx/import/uploadstage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clients/online/wincx/import/importrequests.h"
#include "clients/online/wincx/import/sourcepeers.h"
#include "clients/online/wincx/import/sourcetree.h"
#include "clients/online/wincx/server/httpoperation.h"
#include "clients/online/wincx/testing/apachedav.h"
#include "clients/online/wincx/testing/loopback.h"
#include "clients/online/wincx/testing/servercontext.h"
#include "clients/online/wincx/testing/usercontextmain.h"
#include "platform/testing/hostfiles.h"
#include "platform/testing/privatehome.h"

namespace {

using QivGuiBase::AnsiStr;

// The call runs while statics are initialised, before main starts a test. The comma expression
// drops its result and stores true, so the constant exists only to trigger the call.
const bool g_uploadPlaces = (plattest::PrivatePlaces(), true);

// Copies by length, so zero bytes inside the text survive. UA below goes through a C string and
// ends at the first zero byte, so it suits names and addresses, not file contents.
std::string US(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }
AnsiStr UA(const std::string& text) { return AnsiStr(text.c_str()); }

// A file that is missing or can't be opened gives an empty string, the same as an empty file.
// Tests that care about the difference check for existence separately.
std::string UploadRead(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
// Makes the missing parent folders and replaces an existing file. The stream is a temporary that
// closes at the end of its statement, so the bytes can be read by others as soon as the call
// returns.
void UploadWrite(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}
// mkdtemp writes the unique name over the six X characters in place, which is why the pattern is a
// mutable string. The folder stays until the calling test removes it.
std::string UploadFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qiv_upload_XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

// The pool's doubles: the conversions asked for, and one job whose wait runs the test's step.
class UploadSourcePeers : public CX::IImportSourcePeers {
 public:
  // Registers itself as the process-wide peer for as long as it lives, and the destructor sets the
  // peer back to null. Two living objects would displace each other, so a fixture holds just one.
  UploadSourcePeers() { CX::SetImportSourcePeers(this); }
  ~UploadSourcePeers() override { CX::SetImportSourcePeers(nullptr); }
  // Notes the relative path and returns the preset result without touching the error text. A
  // message a test sees after a failed schedule was therefore made by StartItemConversion, not by
  // this double.
  HRESULT StartItemConversion(CX::ImportSourceItem& item, Monitoring::MonTransaction&, AnsiStr&) override {
    started.push_back(US(item.relativePath));
    return scheduleResult;
  }
  std::vector<std::string> started;
  // S_FALSE is a success code, so scheduling passes as successful unless a test puts a failure
  // here.
  HRESULT scheduleResult = S_FALSE;
};

// Reference counting does nothing here because the job is a local variable of the test and must
// never be deleted through its count.
class UploadJob : public CX::ConversionPoolHandle {
 public:
  void AddRef() override {}
  void Release() override {}
  // The step runs on the thread that waits, before the result is handed back. Whatever it changes
  // in the session is thus in place when the preparation goes on.
  CX::ConverterResult Wait() override {
    if (during) during();
    return result;
  }
  std::function<void()> during;
  CX::ConverterResult result{S_FALSE, AnsiStr(), CX::ConverterResult::kPdf, AnsiStr()};
};

// Stands in for the page and the key server. Requests may end on other threads, so the recorded
// lists and the counter are guarded by one mutex, and each new answer or removal wakes the waiting
// test.
class UploadContextStub : public cxtest::UserContextMainStub {
 public:
  // Keeps only the last argument, the text of the answer; the other three are ignored.
  HRESULT STDMETHODCALLTYPE ExecJS(const AnsiStr&, const AnsiStr&, const AnsiStr&, const AnsiStr& argument) override {
    std::lock_guard<std::mutex> hold(lock);
    answers.push_back(US(argument));
    ended.notify_all();
    return S_OK;
  }
  // Counts ended imports. WaitEnded waits for this counter, and a test can also read it to see
  // that an import did not end.
  void STDMETHODCALLTYPE RemoveImport(CX::CommonImport*) override {
    std::lock_guard<std::mutex> hold(lock);
    ++removed;
    ended.notify_all();
  }
  // The key server's double: "ENC:" and the source's bytes into the target (the same path too);
  // a source whose name holds "lost" loses its room's encryption state.
  HRESULT STDMETHODCALLTYPE Encrypt(const Monitoring::MonTransaction&, AnsiStr& error, const AnsiStr& room,
                                    const AnsiStr& source, const AnsiStr& target, bool& lost) override {
    {
      // The mutex covers only the record. The file work below runs without it, so a slow copy does
      // not hold up answers from other threads.
      std::lock_guard<std::mutex> hold(lock);
      encrypted.push_back(US(room) + " " + std::filesystem::path(QivTest::HostPathOf(US(source))).filename().string());
    }
    // The search covers the whole source path, not just the last part. The call still returns S_OK
    // and writes no target, so the caller has to look at the flag and can't rely on the result
    // alone.
    if (US(source).find("lost") != std::string::npos) {
      lost = true;
      return S_OK;
    }
    const std::string to = QivTest::HostPathOf(US(target));
    // The source is read completely before the target is opened and truncated, so encrypting a
    // file onto itself works: "xx" becomes "ENC:xx" under the same name.
    UploadWrite(to, "ENC:" + UploadRead(QivTest::HostPathOf(US(source))));
    // Gets the host path of the finished copy, so a test can swap the file between its encryption
    // and its packing.
    if (afterEncrypt) afterEncrypt(to);
    error = AnsiStr();
    return S_OK;
  }
  // The count includes answers from the start of the context's life, and the condition is checked
  // before sleeping, so an answer that came before this call is not missed. There is no time
  // limit.
  void WaitAnswers(size_t count) {
    std::unique_lock<std::mutex> hold(lock);
    ended.wait(hold, [&] { return answers.size() >= count; });
  }
  // Returns at once if an import has already been removed. A test that runs several imports on one
  // context must set the counter to zero in between.
  void WaitEnded() {
    std::unique_lock<std::mutex> hold(lock);
    ended.wait(hold, [&] { return removed > 0; });
  }
  // Returns a copy made under the mutex, so the caller can search it while further answers arrive.
  std::string LastAnswer() {
    std::lock_guard<std::mutex> hold(lock);
    return answers.empty() ? std::string() : answers.back();
  }
  std::mutex lock;
  std::condition_variable ended;
  std::vector<std::string> answers, encrypted;
  std::function<void(const std::string&)> afterEncrypt;
  int removed = 0;
};

// A session's context that sends through a real user context.
class UploadContext : public UploadContextStub, public CX::IHttpDAV {
 public:
// Each expansion overrides one verb and passes its six arguments on unchanged. The cast selects
// the verb of the request interface on the real context. That pointer is null until Open sets it,
// so no request may be sent before then.
#define UPLOAD_FORWARD(Verb)                                                                                  \
  HRESULT STDMETHODCALLTYPE Verb(const Monitoring::MonTransaction& transaction, const AnsiStr& url,          \
                                 CX::IHttpRequestProvider* provider, CX::IHttpResponseProcessor* processor, \
                                 bool asynchronous, bool second) override {                                  \
    return static_cast<CX::IHttpDAV*>(real)->Verb(transaction, url, provider, processor, asynchronous, second); \
  }
  UPLOAD_FORWARD(Get)
  UPLOAD_FORWARD(Put)
  UPLOAD_FORWARD(Post)
  UPLOAD_FORWARD(Lock)
  UPLOAD_FORWARD(Unlock)
  UPLOAD_FORWARD(MkCol)
  UPLOAD_FORWARD(PropFind)
#undef UPLOAD_FORWARD
  CX::QrnUserContext* real = nullptr;
};

CX::CommonImport* UploadSession(CX::IUserContextMain* context, const std::string& root) {
  auto* session = new CX::CommonImport({AnsiStr("7"), AnsiStr("web"), AnsiStr("")});
  session->context = context;
  session->callbackName = AnsiStr("app.importDone");
  session->answerId = AnsiStr("imp-7");
  // The dropped folder's test hands this same id back with the page's yes.
  session->secureId = AnsiStr("s7");
  session->ownerKey = AnsiStr("upload-owner");
  session->davUrl = UA(root + "qoz/webdav/ws/");
  session->davBase = UA(root + "qoz/webdav/");
  session->davTail = AnsiStr("[W1-S2]");
  session->workspaceId = AnsiStr("W1");
  session->subId = AnsiStr("S2");
  // The question to the page counts as already asked, so tests can start directly at the upload
  // stage. The dropped folder's test sets it back to false to go through the question.
  session->confirmationAsked = true;
  return session;
}

// The session's list or the parent's child list takes the new item, so tests keep only a plain
// pointer to it. The relative path is stored as given and not joined with the parent's; a child's
// path has to be written out in full, as in "closed/sub/c3.txt".
CX::ImportSourceItem* UploadItem(CX::CommonImport* session, const std::string& relativePath, bool folder,
                                 CX::ImportSourceItem* parent = nullptr) {
  auto* item = new CX::ImportSourceItem(session, session->ownerKey);
  item->relativePath = UA(relativePath);
  item->isCollection = folder;
  if (parent != nullptr) {
    // The list is made for the first child only, so a second child is added beside the first.
    if (!parent->hasChildList) parent->ResetChildren();
    parent->AddChild(item);
  } else {
    session->sourceItems.push_back(item);
  }
  return item;
}

// Writes the plan as one string that can be compared: a bar between groups and a comma between the
// members of a group. Two groups, the first with a file and its PDF, read "f1.docx,f1.pdf|closed".
std::string UploadGroups(const CX::CommonImport& session) {
  std::string out;
  for (const CX::ImportUploadGroup* group : session.uploads) {
    if (!out.empty()) out += "|";
    std::string members;
    for (const CX::ImportSourceItem* item : group->items) members += (members.empty() ? "" : ",") + US(item->relativePath);
    out += members;
  }
  return out;
}

// ---- The walk -----------------------------------------------------------------------------------

class UploadPlanning : public ::testing::Test {
 protected:
  // Nothing is sent to this address; the plain stub used here does not offer the request
  // interface.
  void SetUp() override { session_ = UploadSession(&context_, "http://h/"); }
  // Some tests call this and SetUp themselves to get a fresh session per case. They have to call
  // both, since the fixture releases the session once more at the end.
  void TearDown() override { session_->Release(); }
  // f1 (with its PDF), an unflagged and an excluded file, a mail with its metadata item, a matched
  // folder with its file, a folder without include with its file.
  void Build() {
    // The order of creation matters: the walk's test reaches the document as source item 0 and the
    // mail as source item 3, counting the two skipped files between them.
    CX::ImportSourceItem* f1 = UploadItem(session_, "f1.docx", false);
    UploadItem(session_, "f1.pdf", false, f1)->SetMethodPath(AnsiStr("setpdfcontent"));
    CX::ImportSourceItem* off = UploadItem(session_, "off.txt", false);
    off->include = false;
    UploadItem(session_, "out.txt", false)->excluded = true;
    CX::ImportSourceItem* mail = UploadItem(session_, "m.eml", false);
    // This child has no method path, only metadata. The test expects it in its mail's group and
    // also among the items given to the pool.
    UploadItem(session_, "m.meta", false, mail)->metadata.Set(AnsiStr("subject"), QivGuiBase::Val(AnsiStr("Hi")));
    CX::ImportSourceItem* matched = UploadItem(session_, "matched", true);
    matched->hasMatch = true;
    UploadItem(session_, "matched/c1.txt", false, matched);
    CX::ImportSourceItem* closed = UploadItem(session_, "closed", true);
    // Without include the folder itself is still expected in the plan, but neither its file nor
    // its subfolder is.
    closed->include = false;
    UploadItem(session_, "closed/c2.txt", false, closed);
    CX::ImportSourceItem* sub = UploadItem(session_, "closed/sub", true, closed);
    UploadItem(session_, "closed/sub/c3.txt", false, sub);
  }
  UploadContextStub context_;
  UploadSourcePeers pool_;
  CX::CommonImport* session_ = nullptr;
  Monitoring::MonTransaction transaction_{0, KroBase::WsContext(), nullptr};
};

TEST_F(UploadPlanning, TheWalkAddsSkipsAndGroupsAsTheDecisionsSay) {
  struct Case {
    const char* target;
    const char* groups;
  } const cases[] = {
      // A dependent item joins the group before it; the matched folder is not made but its file
      // goes; the closed folder is made, nothing below it.
      {"", "f1.docx,f1.pdf|m.eml,m.meta|matched/c1.txt|closed"},
      // A target that converts on its own: the PDF is not sent.
      {"pdf", "f1.docx|m.eml,m.meta|matched/c1.txt|closed"},
  };
  for (const Case& c : cases) {
    // The walk leaves its groups and its marks on the items in the session, so each case starts
    // with a new one.
    TearDown();
    SetUp();
    // The pool double belongs to the fixture and outlives the session, so its record has to be
    // emptied by hand.
    pool_.started.clear();
    session_->conversionTarget = AnsiStr(c.target);
    Build();
    CX::PlanUploads(*session_, transaction_);
    EXPECT_EQ(UploadGroups(*session_), c.groups) << c.target;
    // Every added file without method path went to the pool once; the PDF is marked all the same.
    EXPECT_EQ(pool_.started, (std::vector<std::string>{"f1.docx", "m.eml", "m.meta", "matched/c1.txt"})) << c.target;
    // The PDF child is marked only where it joins a group. With the empty target it does and the
    // mark is true; with the target "pdf" it is left out and the mark stays false.
    EXPECT_TRUE(session_->sourceItems[0]->children[0]->conversionScheduled == (c.target[0] == 0)) << c.target;
    // The walk made each child's parent its folder or file.
    EXPECT_EQ(session_->sourceItems[3]->children[0]->parent, session_->sourceItems[3]);
    // A second walk starts no conversion.
    CX::PlanUploads(*session_, transaction_);
    EXPECT_EQ(pool_.started.size(), 4u) << c.target;
  }
}

TEST_F(UploadPlanning, AMethodPathStartsNoConversionAndAFailedScheduleNamesItsError) {
  CX::ImportSourceItem* pdf = UploadItem(session_, "a.pdf", false);
  pdf->SetMethodPath(AnsiStr("setpdfcontent"));
  AnsiStr error;
  // S_FALSE here means that there was nothing to convert. The item is marked nevertheless, so the
  // walk does not consider it again.
  EXPECT_EQ(CX::StartItemConversion(*session_, *pdf, transaction_, error), S_FALSE);
  EXPECT_TRUE(pdf->conversionScheduled);
  EXPECT_TRUE(pool_.started.empty());
  CX::ImportSourceItem* doc = UploadItem(session_, "b.docx", false);
  pool_.scheduleResult = E_OUTOFMEMORY;
  EXPECT_EQ(CX::StartItemConversion(*session_, *doc, transaction_, error), E_OUTOFMEMORY);
  // The double wrote no text, so the wording isn't fixed here: the test only asks for a message of
  // more than one character that ends in a full stop.
  ASSERT_GT(error.GetLen(), 1u);
  EXPECT_EQ(US(error).back(), '.');
  // The walk goes on and the item is sent all the same.
  doc->conversionScheduled = false;
  // With the mark cleared, the walk asks the pool again and gets the same failure. The file still
  // forms its own group, since a conversion that can't start must not keep the original from being
  // uploaded.
  CX::PlanUploads(*session_, transaction_);
  EXPECT_EQ(UploadGroups(*session_), "a.pdf|b.docx");
}

// ---- The stage's small parts --------------------------------------------------------------------

TEST_F(UploadPlanning, TheLockModeFollowsTheFirstGroupAndKeepLocked) {
  // The table shows the rule. The last dependent item of a group gives 4, except when no other
  // group follows and the lock is to be kept, which gives 2. A dependent item with more to come
  // gives 2 as well. An independent item gives 1 if its group has more items or if it is the only
  // group and the lock is kept; otherwise it gives 0.
  struct Case {
    size_t groups;
    size_t left;     // items left in the first group
    bool dependent;  // the current one
    bool keepLocked;
    int mode;
  } const cases[] = {
      {0, 0, false, false, 0}, {1, 1, true, true, 2},   {2, 1, true, true, 4},  {1, 1, true, false, 4},
      {1, 1, false, true, 1},  {2, 1, false, true, 0},  {1, 1, false, false, 0}, {1, 2, true, false, 2},
      {1, 3, false, true, 1},
  };
  // Both items live on the stack and stand in several groups at once. That works because a group
  // only points to its items and deleting a group leaves them alone.
  CX::ImportSourceItem plain, dependent;
  dependent.SetMethodPath(AnsiStr("importmimecontent"));
  for (const Case& c : cases) {
    // Clearing the list alone would leak the groups of the case before, as it holds plain
    // pointers.
    for (CX::ImportUploadGroup* group : session_->uploads) delete group;
    session_->uploads.clear();
    session_->keepLocked = c.keepLocked;
    for (size_t g = 0; g < c.groups; ++g) {
      auto* group = new CX::ImportUploadGroup;
      // Only the first group varies in length; the later ones hold one item each and are there to
      // show that more uploads follow.
      const size_t count = g == 0 ? c.left : 1;
      for (size_t i = 0; i < count; ++i) group->items.push_back(i == 0 && c.dependent ? &dependent : &plain);
      session_->uploads.push_back(group);
    }
    EXPECT_EQ(CX::GetUploadLockMode(*session_), c.mode)
        << c.groups << " " << c.left << " " << c.dependent << " " << c.keepLocked;
  }
  // An empty first group takes no lock.
  for (CX::ImportUploadGroup* group : session_->uploads) group->items.clear();
  EXPECT_EQ(CX::GetUploadLockMode(*session_), 0);
}

TEST_F(UploadPlanning, SizesRatesAndTheNextItemsMethodPath) {
  CX::ImportSourceItem file, folder, empty, excluded;
  file.size = 1000;
  folder.isCollection = true;
  folder.size = 70;
  empty.noContent = true;
  empty.size = 5;
  excluded.excluded = true;
  excluded.size = 9;
  auto* group = new CX::ImportUploadGroup;
  // Only the file counts towards the content size. The folder's 70, the 5 of the item without
  // content and the 9 of the excluded one are left out, which leaves 1000.
  group->items = {&file, &folder, &empty, &excluded};
  group->total = 1000;
  session_->uploads.push_back(group);
  EXPECT_EQ(CX::GetGroupContentSize(*group), 1000u);
  // The group's total moves with the item's size: from 1000 to 1500 it grows by 500, and in the
  // next call it falls by 1300 to 200.
  CX::UpdateItemSize(*session_, file, 1500);
  EXPECT_EQ(file.size, 1500);
  EXPECT_EQ(group->total, 1500u);
  CX::UpdateItemSize(*session_, file, 200);
  EXPECT_EQ(group->total, 200u);
  // size / duration * 4 / 10, in that order.
  struct Rate {
    int64_t size;
    uint32_t time;
    uint64_t rate;
  } const rates[] = {{1000, 0, 4}, {1000, 10, 40}, {5, 10, 0}, {999, 100, 3}};
  // For 1000 in a time of 10 the steps are 100, 400 and 40. The division is integral and comes
  // first, so 5 in a time of 10 is already 0, and 999 in 100 gives 9, 36 and 3. A time of zero
  // must not be divided by; the expected rate is then 4.
  for (const Rate& r : rates) {
    CX::ImportSourceItem item;
    item.size = r.size;
    item.uploadTime = r.time;
    EXPECT_EQ(CX::GetItemTransferRate(item), r.rate) << r.size << " " << r.time;
  }

  // Content paths get the direct parent's address appended, but an empty address adds no slash. A
  // share needs a group name after its first part: "importshare" stays as it is, and
  // "importshare/grp/old" has its old address replaced by "F1". If the nearest folder has no
  // address, the search does not go on to the one above, so F9 is not used in the last row.
  struct Path {
    const char* method;
    const char* second;
    const char* parentAddress;
    bool parentIsFolder;
    const char* grandAddress;  // a folder above the parent
    const char* expected;
    const char* expectedSecond;
  } const paths[] = {
      {"importmimecontent", "", "O1", false, "", "importmimecontent/O1", ""},
      {"importcontent", "setpdfcontent", "O1", false, "", "importcontent/O1", "setpdfcontent/O1"},
      {"setpdfcontent", "", "", false, "", "setpdfcontent", ""},
      {"webdav", "", "O1", false, "", "webdav", ""},
      // A share names the nearest folder above, passing over a file.
      {"importshare/grp", "", "O1", false, "F9", "importshare/grp/F9", ""},
      {"importshare/grp/old", "", "F1", true, "F9", "importshare/grp/F1", ""},
      {"importshare", "", "F1", true, "", "importshare", ""},
      {"importshare/grp", "", "", true, "F9", "importshare/grp", ""},
  };
  for (const Path& p : paths) {
    // Three levels built by hand, the item below its parent and the parent below a folder. The
    // parent is a file or a folder depending on the row.
    CX::ImportSourceItem grand, parent, item;
    grand.isCollection = true;
    grand.objectAddress = AnsiStr(p.grandAddress);
    parent.parent = &grand;
    parent.isCollection = p.parentIsFolder;
    parent.objectAddress = AnsiStr(p.parentAddress);
    item.parent = &parent;
    item.SetMethodPath(AnsiStr(p.method));
    item.SetSecondMethodPath(AnsiStr(p.second));
    CX::CompleteUploadMethodPath(item);
    EXPECT_EQ(US(item.methodPath), p.expected) << p.method;
    EXPECT_EQ(US(item.secondMethodPath), p.expectedSecond) << p.method;
  }
}

TEST_F(UploadPlanning, TheNextItemLeavesItsGroupAndOnlyADependentOneKeepsTheObjectAddress) {
  CX::ImportSourceItem mail, mime, other;
  mail.size = 10;
  mime.size = 4;
  mime.SetMethodPath(AnsiStr("importmimecontent"));
  other.size = 7;
  auto* first = new CX::ImportUploadGroup;
  first->items = {&mail, &mime};
  auto* second = new CX::ImportUploadGroup;
  second->items = {&other};
  session_->uploads = {first, second};
  session_->SetObjectAddress(AnsiStr("O1"));
  // The mail at the front counts as finished: it leaves the group and its 10 bytes move into the
  // base. The MIME item is dependent and still needs the mail's address, so O1 stays.
  EXPECT_EQ(CX::NextUploadItem(*session_), &mime);
  EXPECT_EQ(first->base, 10u);
  EXPECT_EQ(US(session_->GetObjectAddress()), "O1");
  // The MIME item was the last of its group, so the whole group leaves the list and must not be
  // used through its old pointer any more. The next item starts an object of its own, and an
  // address left over would tie it to the mail.
  EXPECT_EQ(CX::NextUploadItem(*session_), &other);
  EXPECT_EQ(session_->uploads.size(), 1u);
  EXPECT_EQ(US(session_->GetObjectAddress()), "");
  EXPECT_EQ(CX::NextUploadItem(*session_), nullptr);
  EXPECT_TRUE(session_->uploads.empty());
  // Asking again with an empty list is allowed and gives null once more.
  EXPECT_EQ(CX::NextUploadItem(*session_), nullptr);
}

// ---- The holds of the session lock while an item is made ready ----------------------------------

TEST_F(UploadPlanning, ThePreparationLeavesEveryHoldAndAnAbortMeanwhileSendsNothing) {
  const std::string folder = UploadFolder();
  const std::string pdf = folder + "/made.pdf";
  // Both rounds are the same up to the conversion's end; only the flag set by the other thread
  // differs. The second round thus shows that the abort is noticed after the wait.
  for (bool abort : {false, true}) {
    TearDown();
    SetUp();
    // The context belongs to the fixture, and the first round ends its import on it, so its record
    // is reset before each round.
    context_.answers.clear();
    context_.removed = 0;
    // Written anew in each round, so that the second does not depend on what the first did with
    // the file. Its 300 bytes and the 4 of the document make the 304 expected below.
    UploadWrite(pdf, std::string(300, 'p'));
    CX::ImportSourceItem* item = UploadItem(session_, "a.docx", false);
    item->path = UA(folder + "/a.docx");
    UploadWrite(US(item->path), "docx");
    item->size = 4;
    // The item looks as if the pool had already accepted it, so the preparation goes directly to
    // waiting for the job given below.
    item->conversionScheduled = true;
    item->ResetChildren();
    UploadJob job;
    item->conversionJob = &job;
    job.result = CX::ConverterResult{S_OK, UA(pdf), CX::ConverterResult::kPdf, AnsiStr()};
    auto* group = new CX::ImportUploadGroup;
    group->items = {item};
    group->total = 4;
    session_->uploads.push_back(group);
    bool othersGotIn = false;
    job.during = [&] {
      // Another thread takes the lock while the conversion runs (and may stop the import).
      std::thread other([&] {
        // The attempt must come from another thread. The session lock can be taken repeatedly by
        // its holder, so a try on the waiting thread would prove nothing.
        othersGotIn = session_->SessionLock().try_lock();
        if (othersGotIn) {
          // Written while the lock is held, as the import's own thread reads the flag under the
          // same lock.
          session_->aborted = abort;
          session_->SessionLock().unlock();
        }
      });
      // Joined before the wait returns, so the abort is certain to be set when the preparation
      // continues.
      other.join();
    };
    // The caller's chain holds the lock three times.
    for (int i = 0; i < 3; ++i) session_->SessionLock().lock();
    // The call has to give up all three holds before it waits; a single release would still shut
    // the other thread out. It then has to take back just as many, or the caller's own releases
    // would no longer match.
    CX::UploadNextItem(*session_, &transaction_);
    EXPECT_TRUE(othersGotIn);
    // The same depth is held again: another thread gets in only after three releases.
    for (int i = 0; i < 3; ++i) {
      bool taken = true;
      std::thread other([&] {
        taken = session_->SessionLock().try_lock();
        if (taken) session_->SessionLock().unlock();
      });
      other.join();
      // Checked before each release, with three, two and one holds left. A lock taken back fewer
      // times would let the other thread in during a later round.
      EXPECT_FALSE(taken) << i;
      session_->SessionLock().unlock();
    }
    // The converted PDF joined the group.
    ASSERT_EQ(item->children.size(), 1u);
    EXPECT_EQ(group->items.size(), 2u);
    if (abort) {
      // Nothing was sent (the context would have refused it), the session did not end.
      EXPECT_EQ(session_->result.result, S_OK);
      EXPECT_EQ(context_.removed, 0);
    } else {
      // Its total grew by the PDF's size before the request went (to a context that cannot send it).
      EXPECT_EQ(group->total, 304u);
      EXPECT_EQ(session_->result.result, TYPE_E_BADMODULEKIND);
      EXPECT_EQ(context_.removed, 1);
    }
  }
  std::filesystem::remove_all(folder);
}

// ---- Encryption for an encrypted room -----------------------------------------------------------

// The entries of the base library's temporary folder, where the encrypted copies are made.
size_t UploadScratchCount() {
  // A file with a unique name reveals which folder the library uses. The probe is removed before
  // the counting, so it does not appear in the number.
  const QivGuiBase::File probe(QivGuiBase::FileTypeUnique, AnsiStr("probe"), AnsiStr(), true);
  const std::filesystem::path folder = std::filesystem::path(QivTest::HostPathOf(US(probe.GetName()))).parent_path();
  probe.Remove(true);
  // Counts the top level only: a scratch folder is one entry however many files it holds.
  return static_cast<size_t>(
      std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
}

TEST_F(UploadPlanning, ACryptedFolderBecomesAZipOfItsEncryptedFilesAndTheGroupTotalFollows) {
  const std::string folder = UploadFolder();
  UploadWrite(folder + "/conv/x.txt", "xx");
  UploadWrite(folder + "/conv/sub/y.txt", "yyy");
  session_->encryption = true;
  // Not marked as a collection although its path is a folder. This is how a conversion with
  // several result files looks, and the preparation has to notice the folder from the path.
  CX::ImportSourceItem* item = UploadItem(session_, "conv", false);
  item->path = UA(folder + "/conv");
  item->size = 5;
  auto* group = new CX::ImportUploadGroup;
  group->items = {item};
  group->total = 5;
  session_->uploads.push_back(group);
  AnsiStr message, content;
  ASSERT_EQ(CX::PrepareUploadContent(*session_, *item, message, content), S_OK) << US(message);
  const std::string zip = QivTest::HostPathOf(US(content));
  ASSERT_EQ(std::filesystem::path(zip).extension(), ".zip");
  EXPECT_EQ(item->size, static_cast<int64_t>(std::filesystem::file_size(zip)));
  EXPECT_EQ(group->total, std::filesystem::file_size(zip));
  std::vector<std::string> encrypted = context_.encrypted;
  // The order in which a folder's entries are visited isn't fixed, so the record is sorted before
  // it is compared.
  std::sort(encrypted.begin(), encrypted.end());
  EXPECT_EQ(encrypted, (std::vector<std::string>{"W1 x.txt", "W1 y.txt"}));
  const std::string extract = folder + "/out";
  std::filesystem::create_directories(extract);
  // The files are expected at the top of the archive, without the "conv" folder in front, while
  // the subfolder keeps its name. The option -o overwrites without asking, so the command can't
  // stop at a prompt.
  ASSERT_EQ(std::system(("unzip -q -o '" + zip + "' -d '" + extract + "'").c_str()), 0);
  EXPECT_EQ(UploadRead(extract + "/x.txt"), "ENC:xx");
  EXPECT_EQ(UploadRead(extract + "/sub/y.txt"), "ENC:yyy");
  // After a success the archive is left to the caller, here the test.
  std::filesystem::remove(zip);
  std::filesystem::remove_all(folder);
}

TEST_F(UploadPlanning, AFailedRoomEncryptionLeavesNoCopyAndSaysWhy) {
  const std::string folder = UploadFolder();
  session_->encryption = true;
  struct Case {
    const char* name;
    bool directory;
    bool unreadable;  // the packing of the encrypted tree fails
    const char* message;
  } const cases[] = {
      {"lost.pdf", false, false, "Import target lost encryption state while importing"},
      {"lostdir", true, false, "Import target lost encryption state while importing"},
      {"badzip", true, true, ""},
  };
  for (const Case& c : cases) {
    const std::string path = folder + "/" + c.name;
    if (c.directory)
      UploadWrite(path + "/" + (c.unreadable ? "a.txt" : "lost.txt"), "a");
    else
      UploadWrite(path, "a");
    // A file the archive cannot read, even as root: a folder where the packing expects a file.
    context_.afterEncrypt = c.unreadable ? std::function<void(const std::string&)>([](const std::string& target) {
      // The encrypted file is replaced by a named pipe without any permissions, so the packing
      // finds the name but no regular file behind it.
      std::filesystem::remove(target);
      mkfifo(target.c_str(), 0);
      chmod(target.c_str(), 0);
    })
                                         : nullptr;
    CX::ImportSourceItem* item = UploadItem(session_, c.name, false);
    item->path = UA(path);
    // Compared with the count after the failed call. The source already exists at this point, so
    // only leftovers of the preparation itself could change the number.
    const size_t before = UploadScratchCount();
    AnsiStr message, content;
    EXPECT_EQ(CX::PrepareUploadContent(*session_, *item, message, content), E_FAIL) << c.name;
    // An empty entry in the table stands for a text that comes from the packing and isn't fixed
    // here; it only has to be there.
    if (c.message[0] != 0)
      EXPECT_EQ(US(message), c.message) << c.name;
    else
      EXPECT_GT(message.GetLen(), 0u) << c.name;
    EXPECT_EQ(content.GetLen(), 0u);
    const size_t after = UploadScratchCount();
    EXPECT_EQ(after, before) << c.name;
  }
  std::filesystem::remove_all(folder);
}

// ---- Against the loopback server ----------------------------------------------------------------

class UploadRequests : public cxtest::ServerContextTest<> {
 protected:
  // Each test calls this itself, since the server's script differs. The real context must be open
  // before the stub can point to it, and the server must run before the session's addresses can be
  // formed from its URL.
  void Open(const std::string& script, const std::string& dav = "") {
    server_ = std::make_unique<cxtest::LoopbackServer>(script, false, dav);
    OpenContext(UA(server_->Url("/")), AnsiStr("uploader"), true);
    MakeFolder("qiv_upload_requests");
    context_.real = cx_;
    session_ = UploadSession(&context_, server_->Url("/"));
  }
  void TearDown() override {
    // Operation threads may still use the session and the context, so they are waited for first;
    // then the session is released and last the base fixture is taken down. The null check covers
    // a test that stopped before its session was made.
    CX::WaitForHttpOperationThreads();
    if (session_ != nullptr) session_->Release();
    session_ = nullptr;
    cxtest::ServerContextTest<>::TearDown();
  }
  // The size is set from the bytes written, so the item and the file on disk agree from the start.
  CX::ImportSourceItem* File(const std::string& relativePath, const std::string& bytes,
                             CX::ImportSourceItem* parent = nullptr) {
    CX::ImportSourceItem* item = UploadItem(session_, relativePath, false, parent);
    item->path = UA(dir_ + "/" + relativePath);
    UploadWrite(US(item->path), bytes);
    item->size = static_cast<int64_t>(bytes.size());
    return item;
  }
  // The import run to its end on the HTTP operations' threads.
  void Run() {
    // Tracking has to be on before the first request starts, or a thread begun earlier would not
    // be waited for.
    CX::TrackHttpOperationThreads(true);
    CX::StartUploadStage(*session_, transaction_.get());
    // The import is reported as ended from a thread that may still be finishing its work. The
    // second wait lets it run out before the test reads the session.
    context_.WaitEnded();
    CX::WaitForHttpOperationThreads();
    CX::TrackHttpOperationThreads(false);
  }
  std::vector<std::string> Methods() const {
    std::vector<std::string> out;
    for (const cxtest::LoopbackRequest& request : server_->Requests())
      out.push_back(request.method + " " + request.target.substr(0, request.target.find('?')));
    // The query is cut off, so "/qoz/webdav/ws/a.txt?method=PUT" is listed without its method
    // parameter. A target without a question mark stays whole.
    return out;
  }
  UploadContext context_;
  CX::CommonImport* session_ = nullptr;
};

TEST_F(UploadRequests, KeepLockedWithOneObjectLeavesItLockedAndTheAnswerCarriesTheToken) {
  Open(R"({"objaddress": "O1", "answers": {"PUT /qoz/webdav/ws/a.txt": {"status": 201}}})");
  // This is the table's case of a single group with one independent item and the lock kept: a lock
  // is taken first and no unlock follows.
  session_->keepLocked = true;
  File("a.txt", "abc");
  Run();
  EXPECT_EQ(Methods(), (std::vector<std::string>{"LOCK /qoz/webdav/ws/a.txt", "PUT /qoz/webdav/ws/a.txt"}));
  EXPECT_FALSE(session_->HasFailed()) << US(session_->result.message);
  ASSERT_GT(session_->GetLockToken().GetLen(), 0u);
  EXPECT_NE(context_.LastAnswer().find("\"locktoken\":\"" + US(session_->GetLockToken()) + "\""), std::string::npos)
      << context_.LastAnswer();
  EXPECT_NE(context_.LastAnswer().find("\"impComplete\""), std::string::npos);
}

TEST_F(UploadRequests, AMailAndItsMimeChildShareOneLockTakenFirstAndReleasedLast) {
  Open(R"({"objaddress": "O1", "answers": {
      "PUT /qoz/webdav/ws/m.eml": {"status": 201, "headers": {"X-QRN-OBJADDRESS": "O1"}},
      "PUT /qoz/importmimecontent/O1": {"status": 200},
      "PUT /qoz/webdav/ws/z.txt": {"status": 201}}})");
  CX::ImportSourceItem* mail = File("m.eml", "mail body");
  // The child's address needs the object address of its mail, which the server gives in the answer
  // to the mail's own request. The two therefore can't be swapped or sent side by side.
  File("m.mime", "mime body", mail)->SetMethodPath(AnsiStr("importmimecontent"));
  // A second group of one request takes no lock.
  File("z.txt", "zz");
  Run();
  EXPECT_EQ(Methods(), (std::vector<std::string>{"LOCK /qoz/webdav/ws/m.eml", "PUT /qoz/webdav/ws/m.eml",
                                                 "PUT /qoz/importmimecontent/O1", "UNLOCK /qoz/webdav/ws/m.eml",
                                                 "PUT /qoz/webdav/ws/z.txt"}));
  EXPECT_FALSE(session_->HasFailed()) << US(session_->result.message);
  // After the unlock the session must have forgotten the token, or the page would be told of a
  // lock that no longer exists.
  EXPECT_EQ(session_->GetLockToken().GetLen(), 0u);
  EXPECT_NE(context_.LastAnswer().find("\"locktoken\":\"\""), std::string::npos) << context_.LastAnswer();
}

TEST_F(UploadRequests, TheBodiesGoWholeWithTheirTypesAndAnItemWithoutContentSendsNone) {
  Open("");
  constexpr size_t kLimit = 4194304;
  std::string below(kLimit - 1, 0), at(kLimit, 0);
  // The pattern makes displaced blocks visible. The product repeats every 256 bytes, but the
  // second term grows by one every 4093, so blocks of 4096 bytes differ: offset 0 holds 0 and
  // offset 4096 holds 1.
  for (size_t i = 0; i < at.size(); ++i) at[i] = static_cast<char>((i * 131 + i / 4093) & 0xff);
  below.assign(at.data(), kLimit - 1);
  // A last byte of its own shows that the body just below the limit arrives up to its end.
  below.back() = 'q';
  struct Case {
    const char* name;
    std::string bytes;
    bool noContent;
    const char* type;
  } const cases[] = {
      {"below.bin", below, false, "application/octet-stream"},
      {"at.bin", at, false, "application/octet-stream"},
      {"pic.PNG", "png", false, "image/png"},
      {"card.vcf", "BEGIN:VCARD", false, "application/octet-stream"},
      {"none.txt", "unsent", true, ""},
  };
  for (const Case& c : cases) {
    CX::ImportSourceItem* item = File(c.name, c.bytes);
    item->noContent = c.noContent;
    auto* uploader = new CX::ImportFileUploader(session_, item);
    uploader->Link();
    // The request is sent directly instead of through the stage, so the test itself sets the
    // number of running operations.
    session_->runningOperations = 1;
    CX::IHttpDAV* dav = cx_;
    // Sent synchronously: when the call returns, the exchange is over and the server's last record
    // is this request.
    ASSERT_EQ(dav->Put(*transaction_, CX::GetImportItemUrl(*session_, item), uploader->AsProvider(),
                       uploader->AsProcessor(), false, false),
              S_OK);
    if (c.noContent) {
      // Filled beforehand, so the empty result shows that the call clears the text and doesn't
      // merely leave it alone.
      AnsiStr digest("x");
      EXPECT_EQ(uploader->GetContentId(digest), S_OK);
      EXPECT_EQ(digest.GetLen(), 0u);
    }
    uploader->Unlink();
    uploader->Unlink();
    const cxtest::LoopbackRequest request = server_->Requests().back();
    EXPECT_EQ(request.target, std::string("/qoz/webdav/ws/") + c.name + "?method=PUT");
    EXPECT_EQ(request.Header("Content-Type"), c.type) << c.name;
    // Checked apart from the value, because an empty text alone would not tell a missing header
    // from an empty one.
    EXPECT_EQ(request.Has("Content-Type"), c.type[0] != 0) << c.name;
    // Compared as a condition so that a mismatch prints the size and not four megabytes of bytes.
    EXPECT_TRUE(request.body == (c.noContent ? std::string() : c.bytes)) << c.name << " " << request.body.size();
  }
  // The reader maps a body below the limit and reads one at it from disk.
  CX::FileContent mapped, read;
  ASSERT_TRUE(mapped.OpenRead(UA(dir_ + "/below.bin")));
  ASSERT_TRUE(read.OpenRead(UA(dir_ + "/at.bin")));
  EXPECT_TRUE(mapped.IsMapped());
  EXPECT_FALSE(read.IsMapped());
}

TEST_F(UploadRequests, WithAKeyAPdfGoesEncryptedFromACopyThatIsGoneAfterwards) {
  Open("");
  session_->encryptionKey = AnsiStr("0123456789abcdef0123456789abcdef");
  const std::string plain = "%PDF-1.4 secret content";
  CX::ImportSourceItem* item = File("keysrc4711.pdf", plain);
  auto* uploader = new CX::ImportFileUploader(session_, item);
  uploader->Link();
  session_->runningOperations = 1;
  CX::IHttpDAV* dav = cx_;
  ASSERT_EQ(dav->Put(*transaction_, CX::GetImportItemUrl(*session_, item), uploader->AsProvider(),
                     uploader->AsProcessor(), false, false),
            S_OK);
  // The path has to be asked for while the uploader still lives; the copy is expected to be gone
  // once it has been given up below.
  const std::string copy = QivTest::HostPathOf(US(uploader->GetSource()));
  uploader->Unlink();
  uploader->Unlink();
  const cxtest::LoopbackRequest request = server_->Requests().back();
  EXPECT_EQ(request.Header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(request.Header("X-QRN-ENCRYPT"), "1025601");
  EXPECT_FALSE(request.body.empty());
  EXPECT_EQ(request.body.find("secret"), std::string::npos);
  EXPECT_NE(copy, US(item->path));
  EXPECT_FALSE(std::filesystem::exists(copy)) << copy;
  // The encryption must work on the copy alone; the user's own file keeps its plain bytes.
  EXPECT_EQ(UploadRead(US(item->path)), plain);
}

TEST_F(UploadRequests, ACryptedFileGoesAsItsEncryptedCopyAndABadZipFailsTheImportUnsent) {
  Open("");
  session_->encryption = true;
  CX::ImportSourceItem* item = File("room.pdf", "room bytes");
  CX::ImportUploadGroup* group = new CX::ImportUploadGroup;
  group->items = {item};
  session_->uploads.push_back(group);
  auto* uploader = new CX::ImportFileUploader(session_, item);
  uploader->Link();
  session_->runningOperations = 1;
  CX::IHttpDAV* dav = cx_;
  ASSERT_EQ(dav->Put(*transaction_, CX::GetImportItemUrl(*session_, item), uploader->AsProvider(),
                     uploader->AsProcessor(), false, false),
            S_OK);
  const std::string copy = QivTest::HostPathOf(US(uploader->GetSource()));
  uploader->Unlink();
  uploader->Unlink();
  ASSERT_EQ(server_->Requests().size(), 1u);
  const cxtest::LoopbackRequest request = server_->Requests().back();
  EXPECT_EQ(request.body, "ENC:room bytes");
  EXPECT_EQ(request.Header("X-QRN-ENCRYPT"), "7");
  EXPECT_EQ(request.Header("Content-Type"), "application/pdf");
  EXPECT_FALSE(std::filesystem::exists(copy)) << copy;
  // The size follows the encrypted copy: 4 bytes for "ENC:" and 10 for "room bytes".
  EXPECT_EQ(item->size, 14);

  // A folder (a conversion's result) goes as a ZIP of its encrypted files, its size the archive's.
  UploadWrite(dir_ + "/converted/page1.txt", "one");
  UploadWrite(dir_ + "/converted/img/p.png", "two");
  CX::ImportSourceItem* tree = UploadItem(session_, "converted.txt", false);
  // The path on disk is a folder while the relative path names a file. The address comes from the
  // relative path, the content from the folder.
  tree->path = UA(dir_ + "/converted");
  tree->size = 6;
  // The first upload's answer took its group from the list; this one's goes the same way.
  ASSERT_TRUE(session_->uploads.empty());
  group = new CX::ImportUploadGroup;
  group->items = {tree};
  group->total = 6;
  session_->uploads.push_back(group);
  auto* zipper = new CX::ImportFileUploader(session_, tree);
  zipper->Link();
  session_->runningOperations = 1;
  ASSERT_EQ(dav->Put(*transaction_, CX::GetImportItemUrl(*session_, tree), zipper->AsProvider(), zipper->AsProcessor(),
                     false, false),
            S_OK);
  const std::string archive = QivTest::HostPathOf(US(zipper->GetSource()));
  zipper->Unlink();
  zipper->Unlink();
  ASSERT_EQ(server_->Requests().size(), 2u);
  const cxtest::LoopbackRequest sent = server_->Requests().back();
  EXPECT_EQ(sent.Header("Content-Type"), "application/zip");
  // A ZIP archive begins with the letters PK.
  EXPECT_EQ(sent.body.substr(0, 2), "PK");
  EXPECT_EQ(tree->size, static_cast<int64_t>(sent.body.size()));
  EXPECT_FALSE(std::filesystem::exists(archive)) << archive;
  UploadWrite(dir_ + "/sent.zip", sent.body);
  // Reads one member from the archive as it was received, which also shows that the subfolder's
  // name was kept.
  EXPECT_EQ(std::system(("unzip -p '" + dir_ + "/sent.zip' img/p.png > '" + dir_ + "/p.out'").c_str()), 0);
  EXPECT_EQ(UploadRead(dir_ + "/p.out"), "ENC:two");
  EXPECT_TRUE(session_->uploads.empty());

  // A folder whose packing fails: the import fails with the packing's text, nothing is sent.
  CX::ImportSourceItem* bad = UploadItem(session_, "badtree", false);
  bad->path = UA(dir_ + "/badtree");
  UploadWrite(dir_ + "/badtree/a.txt", "a");
  // Installed only now, because the two uploads before need their encrypted files intact.
  context_.afterEncrypt = [](const std::string& target) {
    std::filesystem::remove(target);
    mkfifo(target.c_str(), 0);
    chmod(target.c_str(), 0);
  };
  auto* failing = new CX::ImportFileUploader(session_, bad);
  failing->Link();
  session_->runningOperations = 1;
  // The result of the call is not looked at. The failure has to show in the session, where the
  // stage and the page's answer take it from.
  dav->Put(*transaction_, CX::GetImportItemUrl(*session_, bad), failing->AsProvider(), failing->AsProcessor(), false,
           false);
  failing->Unlink();
  failing->Unlink();
  // Still the two requests from before, so the failed packing kept the third from reaching the
  // server.
  EXPECT_EQ(server_->Requests().size(), 2u);
  EXPECT_TRUE(session_->HasFailed());
  EXPECT_EQ(session_->result.result, E_FAIL);
  EXPECT_GT(session_->result.message.GetLen(), 0u);
}

// ---- Through the adapter in front of Apache's WebDAV ------------------------------------------

std::string UploadFetch(const std::string& url) {
  // A fetch that fails gives an empty or shortened text, since the exit status is not passed on;
  // the comparison of the contents then reports it.
  std::string out;
  FILE* pipe = popen(("curl -s " + url).c_str(), "r");
  if (pipe == nullptr) return out;
  char block[4096];
  size_t n = 0;
  while ((n = fread(block, 1, sizeof block, pipe)) > 0) out.append(block, n);
  pclose(pipe);
  return out;
}

TEST_F(UploadRequests, ADroppedFolderIsFoundMissingMadeAndFilledThroughTheAdapter) {
  cxtest::ApacheDavServer apache;
  ASSERT_TRUE(apache.Running()) << apache.Error();
  // WebDAV refuses to make a collection whose parent is missing, so the workspace's folder must
  // exist before the import makes "drop" in it.
  apache.MakeFolder("qoz/webdav/ws");
  Open("", apache.Url("/"));
  UploadWrite(dir_ + "/drop/a.txt", "first file\n");
  UploadWrite(dir_ + "/drop/b.txt", "second file, longer\n");
  auto* root = new CX::ImportSourceItem(session_, session_->ownerKey);
  root->PrepareCollection(UA(dir_ + "/drop"), AnsiStr("drop"));
  session_->AddRootItem(root);
  // Set back so that the matching stops and asks the page. Tracking is switched on before it, as
  // the matching already sends the first request.
  session_->confirmationAsked = false;
  CX::TrackHttpOperationThreads(true);
  CX::ImportMatchFile(transaction_.get(), session_, root, 0);
  // Nothing there: the page is asked, and its yes makes the folder's items and starts the uploads.
  context_.WaitAnswers(1);
  // May only come after the question has arrived. The id is the one the session was given, and the
  // true is the page's yes.
  session_->ContinueConfirmed(transaction_.get(), AnsiStr("s7"), AnsiStr(), AnsiStr(), true, AnsiStr());
  context_.WaitEnded();
  CX::WaitForHttpOperationThreads();
  CX::TrackHttpOperationThreads(false);
  EXPECT_FALSE(session_->HasFailed()) << US(session_->result.message);
  // The adapter's own record keeps the headers it does not pass on.
  const std::vector<cxtest::LoopbackRequest> requests = server_->Requests();
  std::vector<std::string> methods;
  for (const cxtest::LoopbackRequest& request : requests)
    methods.push_back(request.method + " " + request.target.substr(0, request.target.find('?')));
  EXPECT_EQ(methods, (std::vector<std::string>{"PROPFIND /qoz/webdav/ws/drop", "MKCOL /qoz/webdav/ws/drop",
                                               "PUT /qoz/webdav/ws/drop/a.txt", "PUT /qoz/webdav/ws/drop/b.txt"}));
  const std::vector<std::string> lines = apache.LogLines(4);
  ASSERT_GE(lines.size(), 4u);
  // The 29 characters include the space after the target, so a longer path with the same beginning
  // would not pass.
  EXPECT_EQ(lines[0].substr(0, 29), "PROPFIND /qoz/webdav/ws/drop ") << lines[0];
  EXPECT_EQ(lines[0].substr(lines[0].size() - 4), " 404") << lines[0];
  // The first two requests look for the folder and make it; the headers checked here belong to the
  // file uploads after them.
  for (size_t i = 2; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].Header("X-QRN-SETFIELDS"), "false");
    EXPECT_TRUE(requests[i].Has("X-QRN-MODIFIEDAT"));
  }
  // Fetched from Apache itself and not through the adapter, so the files are shown to have really
  // been stored there.
  EXPECT_EQ(UploadFetch(apache.Url("/qoz/webdav/ws/drop/a.txt")), "first file\n");
  EXPECT_EQ(UploadFetch(apache.Url("/qoz/webdav/ws/drop/b.txt")), "second file, longer\n");
  // The final answer, the local folder written as <drop>.
  std::string answer = context_.LastAnswer();
  // The loop ends because the replacement does not contain the folder's path.
  for (size_t at; (at = answer.find(dir_)) != std::string::npos;) answer.replace(at, dir_.size(), "<drop>");
  // The speed follows the clock's reading of the first upload's time.
  const size_t speed = answer.find("\"currspeed\":");
  ASSERT_NE(speed, std::string::npos);
  // The 12 is the length of the key with its quotes and colon. Everything from there to the
  // closing brace is replaced, so "currspeed":40} becomes "currspeed":<rate>}. This relies on the
  // speed being the last entry of its object.
  answer.replace(speed + 12, answer.find('}', speed) - speed - 12, "<rate>");
  // The whole answer is compared as text, so a changed order of its entries also counts as a
  // difference.
  EXPECT_EQ(answer, QivTest::ReadHostFile(QIV_SOURCE_DIR "/clients/online/wincx/testing/data/import-dropped-folder.json"));
}

}  // namespace
