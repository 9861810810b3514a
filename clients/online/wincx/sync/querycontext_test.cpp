// A query context through its states on a context of the test's own: the main window is a plain
// window of the test, whose posted messages the test takes; the user's answer comes from a scripted
// question; the query's folders are real.
#include "clients/online/wincx/sync/querycontext.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "clients/common/texts/uitexts.h"
#include "clients/kro/base/KroBase.h"
#include "clients/base/documents/downloadtexts.h"
#include "clients/kro/base/query/objselection.h"
#include "clients/online/wincx/base/windowmessages.h"
#include "clients/online/wincx/context/bulletin.h"
#include "clients/online/wincx/context/contextmembers.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/online/wincx/sync/exports.h"
#include "plat/winuser.h"
#include "qiv/gui/gui/native/traced_test.h"

namespace {

namespace fs = std::filesystem;
using CX::QrnUserContext;
using CX::QrnUserContextSync;
using QivGuiBase::AnsiStr;

const AnsiStr kQueryUrl("http://127.0.0.1:9/query/");
const AnsiStr kQueryUser("querier");

AnsiStr QueryWindowsPath(const fs::path& host) {
  std::string path = "C:" + host.string();
  for (char& c : path)
    if (c == '/') c = '\\';
  return AnsiStr(path.c_str());
}

// Answers as scripted, counts the questions, and may let the download complete meanwhile.
class ScriptedQuestion : public CX::IQueryQuestion {
 public:
  int Ask(QrnUserContextSync& side, const AnsiStr&, const AnsiStr& message, const AnsiStr&,
          const AnsiStr (&buttons)[3]) override {
    ++asked;
    lastMessage = message.GetStr();
    lastButtons = std::string(buttons[0].GetStr()) + "|" + buttons[1].GetStr() + "|" + buttons[2].GetStr();
    if (completeMeanwhile) side.SignalCompletion(0, 1);
    return reply;
  }
  int reply = 1;
  bool completeMeanwhile = false;
  int asked = 0;
  std::string lastMessage;
  std::string lastButtons;
};

class QueryContext : public ::testing::Test {
 protected:
  void SetUp() override {
    QivGuiTrace::TraceSetStrHandler(&QivNatTest::KeepLine);
    QivNatTest::ClearTraced();
    dir_ = fs::temp_directory_path() / ("querycontext-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "states" / "X-1");
    fs::create_directories(dir_ / "parent" / "Query");
    contextKey_ = KroBase::GetCXRegistry(kQueryUrl, kQueryUser);
    contextKey_.RemoveKey();
    cx_ = QrnUserContext::Create(kQueryUrl, kQueryUser);
    ASSERT_NE(cx_, nullptr);
    cx_->GetSyncRootContext().LoadFromRegistry(kQueryUrl, kQueryUser);
    WNDCLASSW type{};
    type.lpfnWndProc = DefWindowProcW;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = u"QueryContextTestWindow";
    RegisterClassW(&type);
    window_ = CreateWindowExW(0, u"QueryContextTestWindow", u"", 0, 0, 0, 0, 0, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window_, nullptr);
    cx_->SetMainWindow(window_);
    QivGuiBase::Registry parent = contextKey_;
    parent.Append(AnsiStr("objs"));
    QivGuiBase::Registry exportKey = parent;
    exportKey.Append(AnsiStr("X-1"));
    side_ = new QrnUserContextSync(*cx_, contextKey_, parent, exportKey, AnsiStr("X-1"));
    side_->AddRef();
    KroBase::ObjQuery query(AnsiStr("X-1"), QivGuiBase::Directory(QueryWindowsPath(dir_ / "states")));
    query.queryText = "QOZ.7";
    query.displayText = "Contract";
    query.location = QivGuiBase::Directory(QueryWindowsPath(dir_ / "parent" / "Query"));
    side_->ApplyQuery(query);
    CX::SetQueryQuestion(&question_);
  }
  void TearDown() override {
    CX::SetQueryQuestion(nullptr);
    if (side_ != nullptr) side_->Release();
    if (cx_ != nullptr) {
      cx_->SetMainWindow(nullptr);
      cx_->Exit(false);
      cx_->Release();
    }
    if (window_ != nullptr) DestroyWindow(window_);
    UnregisterClassW(u"QueryContextTestWindow", GetModuleHandleW(nullptr));
    QivGuiTrace::TraceSetStrHandler(nullptr);
    contextKey_.RemoveKey();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  // The lParams of the posts of that message that wait for the window; taken away.
  std::vector<LPARAM> Posted(UINT message) {
    std::vector<LPARAM> found;
    MSG msg{};
    while (PeekMessageW(&msg, window_, message, message, PM_REMOVE)) found.push_back(msg.lParam);
    return found;
  }
  void Mark() {
    CX::BulletinWin& bulletins = cx_->GetBulletins();
    bulletins.Lock();
    CX::BulletinEntry* entry = bulletins.AccessEntry(side_->GetOwnOperation().bulletinSlot);
    if (entry != nullptr) entry->mark = true;
    bulletins.Unlock();
  }
  // The query's engine was just made; its first report declares the bulletin: downloading.
  void StartDownloading() {
    side_->SetExportState(CX::kExportEngineCreated);
    ASSERT_TRUE(side_->StepQueryContext());
    ASSERT_EQ(side_->GetExportState(), CX::kExportDownloading);
    ASSERT_NE(side_->GetOwnOperation().bulletinSlot, 0u);
  }

  fs::path dir_;
  QivGuiBase::Registry contextKey_;
  QrnUserContext* cx_ = nullptr;
  HWND window_ = nullptr;
  QrnUserContextSync* side_ = nullptr;
  ScriptedQuestion question_;
};

TEST_F(QueryContext, MarkingWhileDownloadingAsksOnceAndContinueBootsTheSyncAgain) {
  EXPECT_FALSE(cx_->GetSyncSide().StepQueryContext());
  StartDownloading();
  EXPECT_TRUE(Posted(CX::kMsgFinalizeExports).empty());
  Mark();
  // Every slot of the engine takes the step: the mark turns into the question's post, once.
  EXPECT_EQ(side_->NotifyText(0, AnsiStr("x")), S_OK);
  EXPECT_EQ(side_->ReportName(AnsiStr("y")), S_OK);
  EXPECT_EQ(side_->GetExportState(), CX::kExportAsking);
  EXPECT_EQ(Posted(CX::kMsgFinalizeExports), std::vector<LPARAM>{1});
  side_->AdviseUser();
  EXPECT_EQ(question_.asked, 1);
  EXPECT_EQ(question_.lastMessage, "Downloading Contract.");
  EXPECT_EQ(question_.lastButtons, std::string(CX::GetText(736, AnsiStr("Continue")).GetStr()) + "|" +
                                       CX::GetText(737, AnsiStr("Cancel")).GetStr() + "|" +
                                       CX::GetText(738, AnsiStr("Cancel\nand remove local files")).GetStr());
  EXPECT_EQ(side_->GetExportState(), CX::kExportDownloading);
  EXPECT_EQ(Posted(CX::kMsgSyncBootX).size(), 1u);
  // Without a new mark nothing is asked again.
  side_->AdviseUser();
  EXPECT_TRUE(side_->ReportShutdown());
  EXPECT_EQ(question_.asked, 1);
  EXPECT_TRUE(Posted(CX::kMsgFinalizeExports).empty());
}

TEST_F(QueryContext, ACompletionDuringTheQuestionEndsFinishedUnlessTheAnswerCancels) {
  struct Case {
    int reply;
    uint32_t state;
  } cases[] = {
      {1, CX::kExportFinished},
      {0, CX::kExportFinished},  // the box closed otherwise
      {5, CX::kExportCancelled},
      {6, CX::kExportCancelledRemove},
  };
  for (const Case& c : cases) {
    StartDownloading();
    Mark();
    ASSERT_TRUE(side_->StepQueryContext());
    ASSERT_EQ(side_->GetExportState(), CX::kExportAsking);
    Posted(CX::kMsgFinalizeExports);
    question_.reply = c.reply;
    question_.completeMeanwhile = true;
    side_->AdviseUser();
    EXPECT_EQ(side_->GetExportState(), c.state) << c.reply;
    // Each end asks the window to finalise.
    EXPECT_EQ(Posted(CX::kMsgFinalizeExports), std::vector<LPARAM>{0}) << c.reply;
    EXPECT_TRUE(Posted(CX::kMsgSyncBootX).empty()) << c.reply;
  }
  // A completion while downloading finishes at once.
  question_.completeMeanwhile = false;
  StartDownloading();
  side_->SignalCompletion(0, 1);
  EXPECT_EQ(side_->GetExportState(), CX::kExportFinished);
}

TEST_F(QueryContext, FinalisingLiftsASingleFileIntoTheParentUnderAFreeName) {
  const fs::path root = dir_ / "parent" / "Query";
  std::ofstream(root / "Contract.docx") << "downloaded";
  std::ofstream(dir_ / "parent" / "Contract.docx") << "already there";
  std::ofstream(dir_ / "states" / "X-1" / CX::kExportDataFile) << "";
  side_->SetExportState(CX::kExportFinished);
  side_->FinalizeQueryContext(QivGuiBase::Directory(QueryWindowsPath(dir_ / "states")));
  EXPECT_EQ(side_->GetExportState(), CX::kExportConfigure);
  EXPECT_FALSE(fs::exists(root));
  EXPECT_FALSE(fs::exists(dir_ / "states" / "X-1" / CX::kExportDataFile));
  std::ifstream kept(dir_ / "parent" / "Contract.docx");
  std::string keptText;
  std::getline(kept, keptText);
  EXPECT_EQ(keptText, "already there");
  // The lifted file took a free name; "location.txt" says which.
  std::ifstream location(dir_ / "states" / "X-1" / "location.txt", std::ios::binary);
  std::stringstream written;
  written << location.rdbuf();
  std::string path = written.str();
  ASSERT_EQ(path.rfind("\xEF\xBB\xBF", 0), 0u);
  path = path.substr(3);
  std::string host = path.substr(2);
  for (char& c : host)
    if (c == '\\') c = '/';
  EXPECT_EQ(fs::path(host).parent_path(), dir_ / "parent");
  EXPECT_NE(fs::path(host).filename(), "Contract.docx");
  std::ifstream lifted(host);
  std::string liftedText;
  std::getline(lifted, liftedText);
  EXPECT_EQ(liftedText, "downloaded");
}

TEST_F(QueryContext, AFolderHoldingAFileAndAFolderStaysAndTheQueryStillEnds) {
  const fs::path root = dir_ / "parent" / "Query";
  fs::create_directories(root / "Sub");
  std::ofstream(root / "a.txt") << "a";
  std::ofstream(dir_ / "states" / "X-1" / CX::kExportDataFile) << "";
  side_->SetExportState(CX::kExportFinished);
  side_->FinalizeQueryContext(QivGuiBase::Directory(QueryWindowsPath(dir_ / "states")));
  EXPECT_TRUE(fs::is_directory(root / "Sub"));
  EXPECT_TRUE(fs::exists(root / "a.txt"));
  EXPECT_FALSE(fs::exists(dir_ / "states" / "X-1" / "location.txt"));
  EXPECT_FALSE(fs::exists(dir_ / "states" / "X-1" / CX::kExportDataFile));
  EXPECT_EQ(side_->GetExportState(), CX::kExportConfigure);
}

TEST_F(QueryContext, ASingleFolderIsLiftedIntoTheRootAndKeepsItsName) {
  const fs::path root = dir_ / "parent" / "Query";
  fs::create_directories(root / "Query" / "Query");
  std::ofstream(root / "Query" / "b.txt") << "b";
  side_->SetExportState(CX::kExportFinished);
  side_->FinalizeQueryContext(QivGuiBase::Directory(QueryWindowsPath(dir_ / "states")));
  // The inner folder carried the single folder's name and has it back.
  EXPECT_TRUE(fs::exists(root / "b.txt"));
  EXPECT_TRUE(fs::is_directory(root / "Query"));
  EXPECT_TRUE(fs::is_empty(root / "Query"));
  EXPECT_EQ(side_->GetExportState(), CX::kExportConfigure);
}

TEST_F(QueryContext, CancellingWithRemovalTakesTheFolderAndTheOperandKey) {
  StartDownloading();
  const std::string root = (dir_ / "parent" / "Query").string();
  std::ofstream(root + "/part.tmp") << "x";
  side_->SetExportState(CX::kExportCancelledRemove);
  side_->FinalizeQueryContext(QivGuiBase::Directory(QueryWindowsPath(dir_ / "states")));
  EXPECT_FALSE(fs::exists(root));
  QivGuiBase::Registry operand = contextKey_;
  operand.Append(AnsiStr("objs")).Append(AnsiStr("QOZ.7"));
  EXPECT_FALSE(operand.IsValueName(AnsiStr("wsid")));
  EXPECT_EQ(side_->GetExportState(), CX::kExportConfigure);
}

TEST_F(QueryContext, TheStateReportsOfADownloadMoveItsMeterAndNameWhatRemains) {
  StartDownloading();
  const unsigned slot = side_->GetOwnOperation().bulletinSlot;
  struct Case {
    CX::RedBlueCounters counters;
    const char* text;
    std::string note;
    int64_t progress;
    bool details;
  } cases[] = {
      // Three pending at most: nothing done yet.
      {{0, 0, 2, 1, 0}, "", CX::MakeNumberText(1, 728, 729).GetStr(), 0, false},
      {{0, 0, 1, 0, 0}, "", CX::MakeNumberText(1, 726, 727).GetStr(), 6666, false},
      {{0, 2, 1, 0, 0}, "", CX::MakeNumberText(2, 722, 723).GetStr(), 6666, true},
      {{1, 0, 1, 0, 0}, "stuck", "stuck", 6666, true},
  };
  for (const Case& c : cases) {
    side_->SignalState(c.counters, AnsiStr(c.text));
    const CX::BulletinEntry entry = cx_->GetBulletins().GetEntry(slot);
    EXPECT_NE(std::string(entry.GetNote().GetStr()).find(c.note), std::string::npos) << entry.GetNote().GetStr();
    EXPECT_EQ(entry.progress, c.progress) << c.note;
    EXPECT_EQ(entry.detailsFlag, c.details) << c.note;
  }
  EXPECT_EQ(side_->GetMostPending(), 3u);
  EXPECT_EQ(side_->GetLastPending(), 1u);
  // A failed operation of the query is only traced and answered.
  QivNatTest::ClearTraced();
  CX::CurrentOperationWS record;
  EXPECT_EQ(side_->LeaveWS(E_ACCESSDENIED, record, CX::ObjPredicateUpdate{}, AnsiStr(), AnsiStr(), false), E_ACCESSDENIED);
  EXPECT_EQ(QivNatTest::CountTraced("|QERY| WS error! |"), 1u);
  EXPECT_EQ(side_->LeaveFS(E_ACCESSDENIED, static_cast<CX::CurrentOperationFS*>(nullptr), CX::ObjPredicateUpdate{},
                           AnsiStr(), AnsiStr(), false),
            E_ACCESSDENIED);
  EXPECT_EQ(QivNatTest::CountTraced("|QERY| FS error! |"), 1u);
}

}  // namespace
