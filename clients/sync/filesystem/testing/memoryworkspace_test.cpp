// The workspace store's stand-in keeps its contract.
#include "clients/sync/filesystem/testing/memoryworkspace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "qiv/gui/base/testing/tempfiles.h"

namespace {

using QivGuiBase::AnsiStr;
using Tyvo::SEntry;
using TyvoTest::MemoryWorkspace;

// A transfer thread whose cancellation comes after a number of questions.
class Thread : public Tyvo::IUBase<Tyvo::ISyncRunning> {
 public:
  // The argument is the number of false answers before the cancel: with 2 the answers run false,
  // false, true. Zero cancels at the first question.
  explicit Thread(int answersBeforeCancel) : left_(answersBeforeCancel) {}
  HRESULT STDMETHODCALLTYPE IsAlive() override { return S_OK; }
  bool STDMETHODCALLTYPE IsCancelled() override {
    ++asked;
    // The old value is compared, then lowered, so once it has reached zero the later questions get
    // true as well: a cancel isn't taken back.
    return left_-- <= 0;
  }
  // Shows how far a transfer got. It is a plain int, so read it once the transfer has returned.
  int asked = 0;

 private:
  int left_;
};

// The tree is built anew for each test: W0 holds W1 and W2, and W2 holds W3. The tests count on
// its sizes, times and nesting, so a change here shifts their expected values.
class MemoryWorkspaceTest : public QivTest::TempFiles {
 protected:
  void SetUp() override {
    // The base goes first, as dir_, the store's download folder, is inherited from it.
    QivTest::TempFiles::SetUp();
    ws_ = new MemoryWorkspace(dir_);
    // The braces fill Object in its declared order: wsid, parent, name, type, content, changedAt,
    // readonly, meta. Reordering that struct would change what these rows mean.
    ws_->Put({"W0", "", "Root", Tyvo::TYPE_FOLDER, "", 10, false, ""});
    ws_->Put({"W1", "W0", "a.docx", Tyvo::TYPE_DOCUMENT, "content", 11, false, "m"});
    ws_->Put({"W2", "W0", "Sub", Tyvo::TYPE_FOLDER, "", 12, false, ""});
    // The one read-only object, which the upload test needs, and the one below W2, which the
    // delete test needs.
    ws_->Put({"W3", "W2", "b.txt", Tyvo::TYPE_DOCUMENT, "b", 13, true, ""});
  }
  void TearDown() override {
    ws_->Release();
    QivTest::TempFiles::TearDown();
  }
  SEntry Of(const char* wsid) {
    SEntry e;
    e.wsid = wsid;
    return e;
  }
  // A listed folder, which the listing refreshes.
  SEntry& Folder(const char* wsid) {
    // ListChildren takes the folder by non-const reference and writes into it, so a temporary
    // won't do. The next call overwrites the entry, also for a reference kept from an earlier one.
    folder_ = Of(wsid);
    return folder_;
  }
  SEntry folder_;

  MemoryWorkspace* ws_ = nullptr;
};

TEST_F(MemoryWorkspaceTest, TheLastRedStateIsAlwaysBlockingWithTheLastFailuresText) {
  // Scripted as RED_RETRYING, yet GetLastRed is expected to give 0x10000: only the text comes
  // through.
  ws_->FailNext("Rename", E_FAIL, Tyvo::RED_RETRYING, "renamed elsewhere");
  SEntry e = Of("W1");
  e.fsname = "new.docx";
  bool skip = true;
  EXPECT_EQ(ws_->Rename(nullptr, e, skip), E_FAIL);
  int32_t red = 0;
  AnsiStr text;
  ASSERT_EQ(ws_->GetLastRed(red, text), S_OK);
  EXPECT_EQ(red, 0x10000);
  EXPECT_STREQ(text, "renamed elsewhere");
  SEntry clean;
  // A value other than the expected one, so the check can't pass on what the first call left. The
  // new store has had no failure yet.
  red = 1;
  MemoryWorkspace fresh(dir_);
  fresh.GetLastRed(red, text);
  EXPECT_EQ(red, 0x10000);
  int workable = 0, blocked = 0;
  // The entry takes state and text from ws_, hence the rename's text.
  clean.AssignRed(ws_, workable, blocked);
  EXPECT_EQ(clean.red, 0x10000);
  EXPECT_STREQ(clean.note, "renamed elsewhere");
}

TEST_F(MemoryWorkspaceTest, ListingGivesTheServerSideOfEachChild) {
  Tyvo::EntryList children;
  // The flag starts true, so a listing that leaves it alone would fail the check.
  bool unreachable = true, incomplete = true;
  ASSERT_EQ(ws_->ListChildren(nullptr, Folder("W0"), children, unreachable, incomplete), S_OK);
  EXPECT_FALSE(unreachable);
  // Direct children only: W3 lies under W2 and isn't counted.
  ASSERT_EQ(children.GetCount(), 2u);
  EXPECT_STREQ(children[0].wsid, "W1");
  EXPECT_STREQ(children[0].wsname, "a.docx");
  EXPECT_EQ(children[0].wstype, 100u);
  // The length of "content"; the 11 below is the changedAt given in SetUp.
  EXPECT_EQ(children[0].wsblobsize, 7);
  EXPECT_EQ(children[0].wsblobchangedat, 11);
  EXPECT_STREQ(children[0].wsmeta1, "m");
  EXPECT_EQ(children[1].wstype, 200u);
  EXPECT_EQ(children[0].fsid, 0u);  // no local side
  // The listing brings the folder's own server values.
  ASSERT_EQ(ws_->ListChildren(nullptr, Folder("W2"), children, unreachable, incomplete), S_OK);
  EXPECT_STREQ(folder_.wsname, "Sub");
  EXPECT_EQ(folder_.wschangedat, 12);
  Tyvo::EntryList none;
  // An unknown folder is a failure code, unlike the S_FALSE of an unreachable server.
  EXPECT_EQ(ws_->ListChildren(nullptr, Folder("W9"), none, unreachable, incomplete), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST_F(MemoryWorkspaceTest, AnUnreachableServerIsToldByTheFlagOrAsAFailure) {
  ws_->SetUnreachable(true);
  Tyvo::EntryList children;
  bool unreachable = false, incomplete = false;
  // S_FALSE passes SUCCEEDED, so a caller has to look at the flag to know that the empty list
  // isn't the server's answer.
  EXPECT_EQ(ws_->ListChildren(nullptr, Folder("W0"), children, unreachable, incomplete), S_FALSE);
  EXPECT_TRUE(unreachable);
  EXPECT_EQ(children.GetCount(), 0u);
  unreachable = false;
  SEntry doc = Of("W1");
  EXPECT_EQ(ws_->Delete(nullptr, "W0", doc, unreachable), S_FALSE);
  EXPECT_TRUE(unreachable);
  EXPECT_TRUE(ws_->Has("W1"));
  AnsiStr answer;
  // This call has no flag to set, so the unreachable server comes back as an error code.
  EXPECT_EQ(ws_->CreateChangeSubscription(nullptr, answer), HRESULT_FROM_WIN32(ERROR_NOT_CONNECTED));
  ws_->SetUnreachable(false);
  EXPECT_EQ(ws_->Delete(nullptr, "W0", Of("W2"), unreachable), S_OK);
  EXPECT_FALSE(ws_->Has("W2"));
  EXPECT_FALSE(ws_->Has("W3"));  // the folder's content goes with it
}

TEST_F(MemoryWorkspaceTest, TheSubscriptionAnswersTheScriptedChangeListsInTurn) {
  AnsiStr answer;
  ASSERT_EQ(ws_->CreateChangeSubscription(nullptr, answer), S_OK);
  EXPECT_STREQ(answer, "{\"subscription\":\"S1\",\"changedat\":\"2000-01-01T12:00:00Z\"}");
  // Two lists are queued for three calls; the third finds the queue empty and still succeeds, with
  // no changes.
  ws_->ScriptChanges({{"W1", 100}, {"W3", 200}});
  ws_->ScriptChanges({{"W2", 300}});
  Tyvo::TextList known, changed;
  Tyvo::TimeList at;
  known.Add(AnsiStr("W1"));
  // Starting at 5 shows that the request's length is added to the size and doesn't replace it.
  uint64_t size = 5;
  ASSERT_EQ(ws_->GetChangedObjects(nullptr, "S1", 0, known, changed, at, size), S_OK);
  ASSERT_EQ(changed.GetCount(), 2u);
  EXPECT_STREQ(changed[1], "W3");
  EXPECT_EQ(at[1], 200);
  const std::string request = ws_->Requests().back();
  EXPECT_EQ(request, "{\"subscription\":\"S1\",\"objects\":[\"W1\"],\"refdate\":\"2000-01-01T12:00:00Z\"}");
  EXPECT_EQ(size, 5 + request.size());
  ASSERT_EQ(ws_->GetChangedObjects(nullptr, "S1", 0, known, changed, at, size), S_OK);
  // The lists from the first call are passed in again: one entry, not three, shows that they are
  // refilled rather than appended to.
  ASSERT_EQ(changed.GetCount(), 1u);
  EXPECT_STREQ(changed[0], "W2");
  ASSERT_EQ(ws_->GetChangedObjects(nullptr, "S1", 0, known, changed, at, size), S_OK);
  EXPECT_EQ(changed.GetCount(), 0u);

  // Any value but 0, so the check proves that the call wrote it.
  int64_t reference = 7;
  ws_->ScriptReferenceTime(0);
  ASSERT_EQ(ws_->UpdateChangeSubscriptionObjects(nullptr, "S1", reference, known, size), S_OK);
  EXPECT_EQ(reference, 0);  // none came back
  ASSERT_EQ(ws_->DeleteChangeSubscription(nullptr, "{\"subscription\":\"S1\"}"), S_OK);
  // Once deleted, the subscription's id is refused, where the empty queue above still gave S_OK.
  EXPECT_EQ(ws_->GetChangedObjects(nullptr, "S1", 0, known, changed, at, size), E_FAIL);
}

TEST_F(MemoryWorkspaceTest, TransfersAskTheThreadAndStopWhenItIsCancelled) {
  ws_->SetTransferSteps(4);
  // With four steps, 10 answers let the transfer finish after four questions. With 2, the third
  // question gets true and ends it; with 0, the first does.
  struct Case {
    int answers;
    HRESULT result;
    int asked;
  } cases[] = {{10, S_OK, 4}, {2, E_ABORT, 3}, {0, E_ABORT, 1}};
  for (const Case& c : cases) {
    // A new thread for each case, as its answers are used up by the transfer.
    auto* thread = new Thread(c.answers);
    AnsiStr file;
    bool rescue = true;
    SEntry entry = Of("W1");
    EXPECT_EQ(ws_->Download(nullptr, "", "", file, entry, rescue, thread), c.result) << c.answers;
    EXPECT_EQ(thread->asked, c.asked) << c.answers;
    EXPECT_FALSE(rescue);
    if (c.result == S_OK) {
      EXPECT_EQ(Read(file.GetStr()), "content");
    } else {
      EXPECT_FALSE(file.IsValid());
    }
    thread->Release();
  }
}

TEST_F(MemoryWorkspaceTest, UploadsReplaceTheContentAndAReadOnlyDocumentAsksForRescue) {
  // The fixture's Put, which writes a local file, not the store's.
  Put(Path("up.txt"), "uploaded");
  SEntry doc = Of("W1");
  bool rescue = true;
  ASSERT_EQ(ws_->Upload(nullptr, Path("up.txt").c_str(), "", "", doc, rescue, nullptr), S_OK);
  EXPECT_FALSE(rescue);
  EXPECT_EQ(ws_->Get("W1").content, "uploaded");
  // The entry is brought up to date too: "uploaded" has 8 characters.
  EXPECT_EQ(doc.wsblobsize, 8);
  SEntry locked = Of("W3");
  EXPECT_EQ(ws_->Upload(nullptr, Path("up.txt").c_str(), "", "", locked, rescue, nullptr),
            HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  // The flag was false after the first upload, so the refused one must have set it.
  EXPECT_TRUE(rescue);
  EXPECT_EQ(ws_->Get("W3").content, "b");
}

TEST_F(MemoryWorkspaceTest, ServerChangesDoNothingOnAnObjectRootAndSendTheirRequestsOtherwise) {
  MemoryWorkspace* object = new MemoryWorkspace(dir_, true);
  object->Put({"W1", "", "a", Tyvo::TYPE_DOCUMENT, "", 1, false, ""});
  // A folder that could take the move, so that S_FALSE below comes from the object root and not
  // from a missing target.
  object->Put({"W5", "", "t", Tyvo::TYPE_FOLDER, "", 1, false, ""});
  bool unreachable = true;
  SEntry doc = Of("W1");
  EXPECT_EQ(object->SetOffline(nullptr, doc, true, unreachable), S_FALSE);
  EXPECT_EQ(object->Delete(nullptr, "", doc, unreachable), S_FALSE);
  EXPECT_EQ(object->Move(nullptr, "", doc, "W5", false, unreachable), S_FALSE);
  EXPECT_TRUE(object->Has("W1"));
  EXPECT_EQ(object->Get("W1").parent, "");
  EXPECT_TRUE(object->Requests().empty());
  object->Release();

  ASSERT_EQ(ws_->SetOffline(nullptr, doc, true, unreachable), S_OK);
  ASSERT_EQ(ws_->SetOffline(nullptr, doc, false, unreachable), S_OK);
  ASSERT_EQ(ws_->Move(nullptr, "W0", doc, "W2", true, unreachable), S_OK);
  EXPECT_EQ(ws_->Get("W1").parent, "W2");
  // The pin is sent as 1 or 0, and the move names the target first and then the source. The
  // unshare flag isn't in the request; it shows in the call record below.
  EXPECT_EQ(ws_->Requests(),
            (std::vector<std::string>{"setoffline/W1/1", "setoffline/W1/0", "W2/children&sourceFolderId=W0"}));
  EXPECT_EQ(ws_->Calls().back(), "Move W1 W0 W2 unshare");
}

TEST_F(MemoryWorkspaceTest, ReconnectGivesTheRootAgainWithThePinningLists) {
  ws_->SetLists({"W2", "W1"}, {"W3"});
  Tyvo::WSInformation root, again;
  // The store finds the root by this text: W0 gives the name "Root", and W9 below isn't found.
  root.texts[4] = "W0";
  AnsiStr text;
  Tyvo::TextList in, out;
  ASSERT_EQ(ws_->Reconnect(nullptr, "user", "User", root, again, text, in, out), S_OK);
  EXPECT_STREQ(again.GetDisplayName(), "Root");
  ASSERT_EQ(in.GetCount(), 2u);
  ASSERT_EQ(out.GetCount(), 1u);
  EXPECT_STREQ(out[0], "W3");
  // The inclusions are written in the order they were set; the exclusions give no line.
  EXPECT_EQ(ws_->Lines(), (std::vector<std::string>{"|PINS| inclusion |W0|{W2,W1}"}));
  root.texts[4] = "W9";
  EXPECT_EQ(ws_->Reconnect(nullptr, "user", "User", root, again, text, in, out), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST_F(MemoryWorkspaceTest, ANewObjectGetsAWsidUnderItsParent) {
  SEntry parent = Of("W2");
  SEntry child;
  // The local name and type are the input; the wsid and the server's name are filled in by the
  // call.
  child.fsname = "new.txt";
  child.fstype = 100;
  bool skip = true;
  ASSERT_EQ(ws_->CreateObject(nullptr, parent, child, "", "", skip), S_OK);
  ASSERT_TRUE(child.wsid.IsValid());
  EXPECT_EQ(ws_->Get(child.wsid.GetStr()).parent, "W2");
  EXPECT_STREQ(child.wsname, "new.txt");
  EXPECT_EQ(ws_->CreateObject(nullptr, Of("W9"), child, "", "", skip), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST_F(MemoryWorkspaceTest, AHeldTransferWaitsOutsideTheLockUntilReleasedOrCancelled) {
  ws_->HoldTransfers();
  // So many false answers that only the release can end this wait.
  auto* patient = new Thread(1 << 30);
  HRESULT result = E_FAIL;
  AnsiStr file;
  bool rescue = false;
  SEntry entry = Of("W1");
  // The lambda writes to locals by reference, so they may be read only after the join.
  std::thread held([&] { result = ws_->Download(nullptr, "", "", file, entry, rescue, patient); });
  // Without this wait the listing could run before the download reaches the hold, and would prove
  // nothing about the lock.
  ASSERT_TRUE(ws_->AwaitHeld(1));
  // The store answers meanwhile.
  Tyvo::EntryList children;
  bool unreachable = false, incomplete = false;
  // Comes from another thread than the download's, so it would block if the held transfer kept the
  // store's lock.
  EXPECT_EQ(ws_->ListChildren(nullptr, Folder("W0"), children, unreachable, incomplete), S_OK);
  ws_->ReleaseTransfers();
  held.join();
  EXPECT_EQ(result, S_OK);
  EXPECT_EQ(Read(file.GetStr()), "content");
  patient->Release();

  // A cancel ends the wait without a release.
  ws_->HoldTransfers();
  // Three false answers, then true: the wait asks at least four times. The upload runs on the
  // test's own thread, so the cancel is what lets it return.
  auto* cancelled = new Thread(3);
  SEntry document = Of("W1");
  // The wait ends at the cancel; the upload then finds no file to send.
  EXPECT_EQ(ws_->Upload(nullptr, Path("none").c_str(), "", "", document, rescue, cancelled),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_GE(cancelled->asked, 4);
  cancelled->Release();
  ws_->ReleaseTransfers();
}

TEST_F(MemoryWorkspaceTest, ADownloadFromAFailingPeerFailsAndOneFromTheServerDoesNot) {
  ws_->SetLanFailure(true);
  AnsiStr file;
  bool rescue = false;
  SEntry entry = Of("W1");
  EXPECT_EQ(ws_->Download(nullptr, "peer", "text", file, entry, rescue, nullptr), E_FAIL);
  EXPECT_EQ(ws_->LastText(), "the peer failed");
  // The failure switch is still on; the empty LAN source is what keeps this download clear of it.
  EXPECT_EQ(ws_->Download(nullptr, "", "", file, entry, rescue, nullptr), S_OK);
  EXPECT_EQ(Read(file.GetStr()), "content");
}

}  // namespace
