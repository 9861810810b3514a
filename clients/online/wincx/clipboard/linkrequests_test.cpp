// The user context's link placements on the layer's clipboard: the synchronised items a test engine
// names, and the copy tasks in the context's registry key, aged on the test clock. What was placed is
// read back through OLE in this process, where the kept object answers.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "clients/kro/base/KroBase.h"
#include "clients/online/wincx/base/cxhelpers.h"
#include "clients/online/wincx/clipboard/linksource.h"
#include "clients/online/wincx/context/bulletinstore.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/online/wincx/testing/testengine.h"
#include "plat/clipboard.h"
#include "plat/clock.h"
#include "plat/oledata.h"
#include "plat/systime.h"
#include "platform/testing/earlyplaces.h"
#include "platform/testing/hostfiles.h"
#include "qiv/gui/base/registry/registry.h"

namespace {

using QivGuiBase::AnsiStr;

// The comma expression runs PrivatePlaces while this file's globals are initialised, before any
// test body, and the flag exists just to carry that call. It stands first because globals in one
// file are initialised from top to bottom.
const bool g_linkRequestPlaces = (plattest::PrivatePlaces(), true);

const AnsiStr kRequestsHref("https://srv.example/zorel/");
const AnsiStr kRequestsUser("linker");

// Gives a test its own user context, an empty registry key for it and two controlled clocks. The
// registry key is what joins the helpers to the context: Task writes below it, WorkCopyTasks
// consumes from it and HasTask looks at what is left.
class LinkRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CX::RegisterClipboardFormats());
    ASSERT_EQ(OleSetClipboard(nullptr), S_OK);
    // Removed before the context is created, so tasks left by a run that did not reach TearDown
    // cannot be taken for this test's.
    KroBase::GetCXRegistry(kRequestsHref, kRequestsUser).RemoveKey();
    cx_ = CX::QrnUserContext::Create(kRequestsHref, kRequestsUser);
    ASSERT_NE(cx_, nullptr);
    // What the start-up reads: the sync-root context of the domain and user.
    cx_->GetSyncRootContext().LoadFromRegistry(kRequestsHref, kRequestsUser);
    key_ = KroBase::GetCXRegistry(kRequestsHref, kRequestsUser);
    QivPlat::ManualClock::Install();
    QivPlat::TestWallClock::Install(133000000000000000ull);
  }
  // Runs also when an assertion in SetUp failed, hence the null checks. The engine is detached
  // from the context before its reference is given up, and the clipboard is emptied before the
  // context goes.
  void TearDown() override {
    QivPlat::TestWallClock::Uninstall();
    QivPlat::ManualClock::Uninstall();
    if (engine_ != nullptr) {
      cx_->SetSyncEngine(nullptr);
      engine_->Release();
    }
    OleSetClipboard(nullptr);
    if (cx_ != nullptr) cx_->Release();
    key_.RemoveKey();
    // With an error code remove_all reports a failure instead of throwing, so clearing up cannot
    // end the test run.
    std::error_code ignored;
    if (!state_.empty()) std::filesystem::remove_all(state_, ignored);
  }

  // A pair is an item's address and its name. Call it at most once in a test: engine_ holds one
  // reference, and TearDown gives back that one.
  void UseEngine(std::vector<std::pair<std::string, std::string>> items) {
    engine_ = new cxtest::TestEngine(&cx_->GetSyncSide());
    engine_->FsidItems(std::move(items));
    cx_->SetSyncEngine(engine_);
  }

  // A stored task of the kind and letter on the object, stamped now.
  void Task(const char* wsid, const char* name, const char* kind, char letter) {
    // Append moves the path, so it is done on a copy and key_ stays at the user's root for the
    // next call.
    QivGuiBase::Registry object(key_);
    object.Append(AnsiStr("objs"));
    object.Append(KroBase::MakeWsidKey(AnsiStr(wsid)));
    ASSERT_TRUE(object.Write(AnsiStr(""), AnsiStr("wsid"), AnsiStr(wsid)));
    ASSERT_TRUE(object.Write(AnsiStr(""), AnsiStr("wsname"), AnsiStr(name)));
    QivGuiBase::Registry tasks(object);
    tasks.Append(AnsiStr("tasks"));
    ASSERT_TRUE(CX::WriteDatedEntry(tasks, AnsiStr(kind), letter));
  }
  // Looks for the kind as a value name below "tasks" of the object, the place where Task wrote the
  // dated entry.
  bool HasTask(const char* wsid, const char* kind) {
    QivGuiBase::Registry object(key_);
    object.Append(AnsiStr("objs"));
    object.Append(KroBase::MakeWsidKey(AnsiStr(wsid)));
    return object.IsValueName(AnsiStr("tasks"), AnsiStr(kind));
  }

  // The plain text of what the clipboard now holds, narrowed; "<no text>" when it holds none.
  static std::string PlacedText() {
    IDataObject* object = nullptr;
    if (FAILED(OleGetClipboard(&object)) || object == nullptr) return "<no clipboard>";
    FORMATETC etc{};
    etc.cfFormat = CF_UNICODETEXT;
    etc.dwAspect = DVASPECT_CONTENT;
    etc.lindex = -1;
    etc.tymed = TYMED_HGLOBAL;
    STGMEDIUM medium{};
    std::string text = "<no text>";
    if (SUCCEEDED(object->GetData(&etc, &medium))) {
      // Cleared only once the data is there, so an empty text on the clipboard differs from no
      // text at all.
      text.clear();
      // Stops at the terminating NUL. The cast keeps the low byte of a unit, which is enough for
      // the ASCII links used here.
      for (const auto* at = static_cast<const char16_t*>(GlobalLock(medium.hGlobal)); *at != 0; ++at)
        text += static_cast<char>(*at);
      GlobalUnlock(medium.hGlobal);
      ReleaseStgMedium(&medium);
    }
    object->Release();
    return text;
  }

  CX::QrnUserContext* cx_ = nullptr;
  cxtest::TestEngine* engine_ = nullptr;
  QivGuiBase::Registry key_;
  // The saved query's folder, which TearDown deletes; empty in the tests that make none.
  std::string state_;
};

TEST_F(LinkRequests, TheSyncFolderRequestAsksTheEngineForTheNonZeroNumbersAndPlacesTheirLinks) {
  UseEngine({{"QOZ.1.1001.1.12", "Twelve.docx"}, {"QOZ.1.1001.1.34", "Thirty-four.pdf"}});
  // "x" is no number and 0 is dropped, which leaves 12 and 34. The result 1 stands for one
  // placement, although two links are in it.
  EXPECT_EQ(cx_->GatherSyncFolderClipboard(AnsiStr("12 x 0 34")), 1);
  EXPECT_EQ(engine_->Calls(), std::vector<std::string>{"GetFsidInfo 12 34"});
  EXPECT_EQ(PlacedText(), "https://srv.example/zorel/mx/QOZ.1.1001.1.12\r\nhttps://srv.example/zorel/mx/QOZ.1.1001.1.34");
  ASSERT_NE(cx_->GetClipboardData(), nullptr);
  EXPECT_EQ(OleIsCurrentClipboard(cx_->GetClipboardData()), S_OK) << "the context keeps what it placed";
}

TEST_F(LinkRequests, TheSyncFolderRequestPlacesNothingWithoutEngineNumbersOrItems) {
  EXPECT_EQ(cx_->GatherSyncFolderClipboard(AnsiStr("12")), 0) << "no engine";
  UseEngine({});
  struct Case {
    const char* text;
    std::vector<std::string> calls;
  };
  // The two long numbers sit on either side of the 64-bit limit: the one ending in 615 is the
  // largest that fits, the one ending in 616 is one too many. Signed numbers and 1e3 are refused
  // whole, not read up to the odd character.
  const Case cases[] = {
      {"", {}},
      {"x 0 00 -3 +4 1e3 18446744073709551616", {}},  // no number that is not 0 and fits 64 bits
      {"\t18446744073709551615\n7", {"GetFsidInfo 18446744073709551615 7"}},  // the engine knows none
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cx_->GatherSyncFolderClipboard(AnsiStr(c.text)), 0) << c.text;
    EXPECT_EQ(engine_->Calls(), c.calls) << c.text;
    EXPECT_EQ(PlacedText(), "<no text>");
    EXPECT_EQ(cx_->GetClipboardData(), nullptr);
  }
}

TEST_F(LinkRequests, ACopyTaskIsUsedUntil15MinutesAndRemovedAfter) {
  struct Case {
    unsigned minutes;
    LRESULT placed;
    std::string text;
  };
  // The limit is inclusive: at exactly 15 minutes, 900000 ms, the task still counts, and at 16 it
  // is dropped without a placement.
  const Case cases[] = {
      {15, 1, "https://srv.example/zorel/mx/QOZ.1.1001.1.5"},
      {16, 0, "<no text>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.minutes);
    // Otherwise the second case would still read the link the first one placed.
    OleSetClipboard(nullptr);
    // Written anew for every case, since the one before was consumed; its age therefore starts at
    // 0 and the minutes of the cases do not add up.
    ASSERT_NO_FATAL_FAILURE(Task("QOZ.1.1001.1.5", "Five.docx", "copy", 'W'));
    QivPlat::ManualClock::AdvanceMilliseconds(c.minutes * 60 * 1000);
    EXPECT_EQ(cx_->WorkCopyTasks('W'), c.placed);
    EXPECT_FALSE(HasTask("QOZ.1.1001.1.5", "copy")) << "used or stale, the task is gone";
    EXPECT_EQ(PlacedText(), c.text);
  }
}

TEST_F(LinkRequests, ACopyTaskOfAnotherLetterOrKindIsLeftAndFreshOnesArePlacedTogether) {
  ASSERT_NO_FATAL_FAILURE(Task("QOZ.1.1001.1.6", "Six", "copy", 'W'));
  ASSERT_NO_FATAL_FAILURE(Task("QOZ.1.1001.1.7", "Seven", "copy", 'F'));
  ASSERT_NO_FATAL_FAILURE(Task("QOZ.1.1001.1.8", "Eight", "select", 'W'));
  ASSERT_NO_FATAL_FAILURE(Task("QOZ.1.1001.1.9", "Nine", "copy", 'W'));
  // Six and Nine match both letter and kind, and they go into one placement, so the result is 1
  // and not 2.
  EXPECT_EQ(cx_->WorkCopyTasks('W'), 1);
  EXPECT_EQ(PlacedText(), "https://srv.example/zorel/mx/QOZ.1.1001.1.6\r\nhttps://srv.example/zorel/mx/QOZ.1.1001.1.9");
  EXPECT_TRUE(HasTask("QOZ.1.1001.1.7", "copy"));
  EXPECT_TRUE(HasTask("QOZ.1.1001.1.8", "select"));
  EXPECT_FALSE(HasTask("QOZ.1.1001.1.6", "copy"));
  // Borrowed without a reference and used for nothing but the pointer comparison below.
  IDataObject* first = cx_->GetClipboardData();
  EXPECT_EQ(cx_->WorkCopyTasks('W'), 0) << "consumed";
  EXPECT_EQ(cx_->GetClipboardData(), first) << "nothing found places nothing";
}

TEST_F(LinkRequests, ASavedQueryTaskPlacesTheQuerysObjects) {
  const QivGuiBase::Directory base = KroBase::GetCXDataDir(AnsiStr("sync"), kRequestsHref, kRequestsUser);
  // The folder carries the same name as the task's wsid, which is how the stored query is found.
  state_ = QivTest::HostPathOf(base.GetName().GetStr()) + "/X-4711";
  std::filesystem::create_directories(state_);
  // The file starts with a UTF-8 byte order mark, which must not end up in the first link. The
  // temporary stream closes at the end of the statement, so the content is on disk before the task
  // is worked.
  std::ofstream(state_ + "/query.txt") << "\xEF\xBB\xBFQOZ.1.1001.1.21;QOZ.1.1001.1.22";
  ASSERT_NO_FATAL_FAILURE(Task("X-4711", "Saved query", "copy", 'W'));
  EXPECT_EQ(cx_->WorkCopyTasks('W'), 1);
  EXPECT_EQ(PlacedText(), "https://srv.example/zorel/mx/QOZ.1.1001.1.21\r\nhttps://srv.example/zorel/mx/QOZ.1.1001.1.22");
}

// A placement replaces the one before; what the clipboard held is flushed when the context goes.
TEST_F(LinkRequests, ANewPlacementReplacesTheKeptObject) {
  const std::vector<AnsiStr> one{AnsiStr("QOZ.1.1")}, two{AnsiStr("QOZ.1.2")};
  ASSERT_TRUE(cx_->PublishObjectLinks(one, {}));
  IDataObject* first = cx_->GetClipboardData();
  // The test's own reference keeps the first object alive past its replacement, so that the
  // Release below can show that no other holder is left.
  first->AddRef();
  ASSERT_TRUE(cx_->PublishObjectLinks(two, {AnsiStr("Two")}));
  EXPECT_NE(cx_->GetClipboardData(), first);
  EXPECT_EQ(OleIsCurrentClipboard(first), S_FALSE);
  EXPECT_EQ(first->Release(), 0u) << "neither the context nor the clipboard holds the first any more";
  EXPECT_EQ(PlacedText(), "https://srv.example/zorel/mx/QOZ.1.2");
  cx_->ReleaseClipboardData();
  EXPECT_EQ(cx_->GetClipboardData(), nullptr);
  EXPECT_EQ(PlacedText(), "https://srv.example/zorel/mx/QOZ.1.2") << "flushed: the session's clipboard holds it";
}

}  // namespace
