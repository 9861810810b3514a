// The import methods on a user context's table of sessions: the reset's refusals and their texts,
// the key that later calls find the session by, and the answers without a session.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/monitoring/transaction/montransaction.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/online/wincx/doccalls/securetoken.h"
#include "clients/online/wincx/import/importversion.h"
#include "clients/online/wincx/testing/nativepeers.h"
#include "plat/winuser.h"
#include "platform/testing/privatehome.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

const bool g_placesSet = (plattest::PrivatePlaces(), true);

// A window of this process that keeps what WM_COPYDATA brings: "<code> <text>".
struct CopyWindow {
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COPYDATA) {
      const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
      received.push_back(std::to_string(copy->dwData) + " " +
                         std::string(static_cast<const char*>(copy->lpData), copy->cbData).c_str());
      return 1;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }
  CopyWindow() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &Proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = u"QivImportCopyWindow";
    RegisterClassW(&wc);
    window = CreateWindowExW(0, u"QivImportCopyWindow", u"copy", 0, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance, nullptr);
    received.clear();
  }
  ~CopyWindow() {
    if (IsWindow(window)) DestroyWindow(window);
    UnregisterClassW(u"QivImportCopyWindow", GetModuleHandleW(nullptr));
  }
  std::string Handle() const { return std::to_string(reinterpret_cast<uintptr_t>(window)); }
  HWND window = nullptr;
  static std::vector<std::string> received;
};
std::vector<std::string> CopyWindow::received;

class ImportMethods : public ::testing::Test {
 protected:
  void SetUp() override {
    cx_ = CX::QrnUserContext::Create(AnsiStr("https://dms.example/qrn/"), AnsiStr("tester"));
    ASSERT_NE(cx_, nullptr);
    CX::SetNativePeers(&peers_);
    ASSERT_NE(target_.window, nullptr);
  }
  void TearDown() override {
    CX::SetNativePeers(nullptr);
    if (cx_ != nullptr) cx_->Release();
  }
  // Runs the method with the caller's source and source id; the output and failure values.
  std::pair<Val, Val> Run(CX::NativeMethodIdentifier method, const std::string& srcid, const std::string& indata) {
    const KVMap in = cxtest::ParseRequest(indata);
    KVMap request;
    request.SetEntry(AnsiStr("src"), Val(AnsiStr(target_.Handle().c_str())));
    if (!srcid.empty()) request.SetEntry(AnsiStr("srcid"), Val(AnsiStr(srcid.c_str())));
    request.SetEntry(AnsiStr("indata"), Val(in));
    Val outdata, faildata;
    CX::NativeArgs args{request, in, outdata, faildata};
    Monitoring::MonTransaction transaction(0, cx_->GetWsContext(), nullptr);
    if (method == CX::kImportReset)
      cx_->MsgSend_ImportReset(args, transaction);
    else
      cx_->MsgSend_ImportMethod(args, method, transaction);
    return {outdata, faildata};
  }
  CX::QrnUserContext* cx_ = nullptr;
  cxtest::RecordingNativePeers peers_;
  CopyWindow target_;
};

const char* const kText17 = "Another upload is in progress or failed due to an unknown reason. Try again later.";

TEST_F(ImportMethods, ASecondResetWithTheSameKeyGetsText17UntilTheFirstEnded) {
  const std::string reset = R"({"id": "5", "secureid": "s5", "jsin": "app.cb", "davurl": "https://h/dav/o[w-s]/"})";
  EXPECT_EQ(Run(CX::kImportReset, "call1", reset).second.GetType(), QivGuiBase::VAL_NIL);
  EXPECT_EQ(cx_->CountImports(), 1u);
  EXPECT_TRUE(CopyWindow::received.empty());

  Run(CX::kImportReset, "call1", reset);
  ASSERT_EQ(CopyWindow::received.size(), 1u);
  EXPECT_EQ(CopyWindow::received[0].rfind("104 call1|QrnPluginCB(", 0), 0u) << CopyWindow::received[0];
  EXPECT_NE(CopyWindow::received[0].find(kText17), std::string::npos);
  EXPECT_EQ(CopyWindow::received[0].find("\"id\""), std::string::npos) << "no id in the failure";
  // Another source id is another key.
  Run(CX::kImportReset, "", reset);
  EXPECT_EQ(CopyWindow::received.size(), 1u);
  EXPECT_EQ(cx_->CountImports(), 2u);
  Run(CX::kImportReset, "", reset);
  ASSERT_EQ(CopyWindow::received.size(), 2u);
  EXPECT_EQ(CopyWindow::received[1].rfind("101 QrnPluginCB(", 0), 0u) << CopyWindow::received[1];

  // Once the first has ended, the key is free again.
  CopyWindow::received.clear();
  CX::CommonImport* first = cx_->FindImport(AnsiStr("5|call1|") + AnsiStr(target_.Handle().c_str()));
  ASSERT_NE(first, nullptr);
  first->AnswerAndEnd();
  first->Release();
  EXPECT_EQ(cx_->CountImports(), 1u);
  CopyWindow::received.clear();
  Run(CX::kImportReset, "call1", reset);
  EXPECT_TRUE(CopyWindow::received.empty());
  EXPECT_EQ(cx_->CountImports(), 2u);
}

TEST_F(ImportMethods, AnEmptyIdGetsOleEBlankWithText16EvenWithASecureId) {
  Run(CX::kImportReset, "", R"({"id": "", "secureid": "s5"})");
  ASSERT_EQ(CopyWindow::received.size(), 1u);
  const std::string& sent = CopyWindow::received[0];
  EXPECT_NE(sent.find("\"retok\":false"), std::string::npos) << sent;
  EXPECT_NE(sent.find("\"retcaption\":\"Error\""), std::string::npos) << sent;
  EXPECT_NE(sent.find("\"retmsg\":\"Incorrect upload ID.\""), std::string::npos) << sent;
  EXPECT_EQ(cx_->CountImports(), 0u);
}

TEST_F(ImportMethods, WithoutASecureIdTheTokenIsTheAnswerIdAndAWrongIdEndsTheSession) {
  // The token changes with the hour: the one of before or of after the reset.
  const AnsiStr before = CX::CreateSecureToken(AnsiStr("77"));
  Run(CX::kImportReset, "", R"({"id": "77", "jsin": "app.cb"})");
  const AnsiStr after = CX::CreateSecureToken(AnsiStr("77"));
  ASSERT_EQ(cx_->CountImports(), 1u);
  const AnsiStr handle(target_.Handle().c_str());
  CX::CommonImport* session = cx_->FindImport(CX::JoinKeyParts(before, handle, AnsiStr("")));
  const AnsiStr token = session != nullptr ? before : after;
  if (session == nullptr) session = cx_->FindImport(CX::JoinKeyParts(after, handle, AnsiStr("")));
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(std::string(session->secureId.GetStr()), token.GetStr());
  session->Release();

  // The right key with another id: the session fails with text 16 and leaves the table.
  Run(CX::kImportAddDDInfo, "", std::string(R"({"importid": ")") + token.GetStr() + R"(", "id": "nope", "ddinfo": []})");
  EXPECT_EQ(cx_->CountImports(), 0u);
  ASSERT_EQ(CopyWindow::received.size(), 1u);
  EXPECT_EQ(CopyWindow::received[0].rfind("101 app.cb(", 0), 0u) << CopyWindow::received[0];
  EXPECT_NE(CopyWindow::received[0].find("Incorrect upload ID."), std::string::npos);
}

TEST_F(ImportMethods, UnknownKeysGetTheUnknownSessionAnswerAndABreakOnlyAnEmptyList) {
  const auto [outdata, faildata] = Run(CX::kImportBreak, "c2", R"({"importid": "9", "id": "x"})");
  ASSERT_EQ(outdata.GetType(), QivGuiBase::VAL_DIC);
  const Val* created = outdata.GetDic().GetPtr(AnsiStr("created"));
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->GetType(), QivGuiBase::VAL_VEC);
  EXPECT_EQ(created->GetVec().GetCount(), 0u);
  EXPECT_TRUE(CopyWindow::received.empty());

  const auto [added, none] = Run(CX::kImportAdd, "c2", R"({"importid": "9", "id": "x", "source": "/tmp/a"})");
  EXPECT_EQ(std::string(added.GetStr().GetStr()), "");
  ASSERT_EQ(CopyWindow::received.size(), 1u);
  EXPECT_EQ(CopyWindow::received[0],
            "104 c2|QrnPluginCB({ \"_\":\"CB\",\r\n \"retok\":false,\r\n \"retcaption\":\"Warning\",\r\n \"retmsg\":\"\",\r\n \"id\":\"9\"})");
}

TEST_F(ImportMethods, AResetTakesTheCryptOptionAndCopiesTheServerVersionForTheProcess) {
  struct Case {
    const char* options;
    bool encryption;
  };
  const Case cases[] = {
      {"crypt", true},
      {"generatepdf:true|crypt", true},
      {"title:'crypt'", false},  // a value, not the option
      {"Crypt", false},          // options are spelt in lower case
      {"", false},
  };
  const AnsiStr handle(target_.Handle().c_str());
  uint16_t build = 1;
  for (const Case& c : cases) {
    cx_->SetServerVersion(AnsiStr(("26.1.0." + std::to_string(build)).c_str()));
    const std::string id = "c" + std::to_string(build);
    Run(CX::kImportReset, "",
        R"({"id": ")" + id + R"(", "secureid": "s", "importoptions": ")" + c.options + "\"}");
    CX::CommonImport* session = cx_->FindImport(CX::JoinKeyParts(AnsiStr(id.c_str()), handle, AnsiStr("")));
    ASSERT_NE(session, nullptr) << c.options;
    EXPECT_EQ(session->encryption, c.encryption) << c.options;
    session->Release();
    const CX::ServerVersion copied = CX::GetImportServerVersion();
    EXPECT_EQ(copied.part[0], 26);
    EXPECT_EQ(copied.part[3], build) << "each reset copies the version it sees";
    ++build;
  }
}

TEST_F(ImportMethods, TheDropsFileTransfersRunWithoutSessionLoginOrTransactionOnTheContextsDropFolders) {
  CX::INativePeers defaults;
  KVMap request;
  const KVMap none;
  Val outdata, faildata;
  CX::NativeArgs prepare{request, none, outdata, faildata};
  defaults.RunHandler(CX::NativeHandler::Import, CX::kImportDDPrepare, *cx_, prepare, nullptr);
  ASSERT_EQ(faildata.GetType(), QivGuiBase::VAL_NIL);
  const AnsiStr folder = outdata.GetStr();
  EXPECT_TRUE(QivGuiBase::Directory(folder).Exists());
  EXPECT_EQ(std::string(cx_->GetImportDDFiles().GetDropBase().GetName().GetStr()),
            QivGuiBase::Directory(folder).GetDirectory().GetName().GetStr());

  KVMap in;
  in.SetEntry(AnsiStr("basedir"), Val(folder));
  Val out2, fail2;
  CX::NativeArgs remove{request, in, out2, fail2};
  defaults.RunHandler(CX::NativeHandler::Import, CX::kImportDDDelete, *cx_, remove, nullptr);
  EXPECT_EQ(fail2.GetType(), QivGuiBase::VAL_NIL);
  EXPECT_FALSE(QivGuiBase::Directory(folder).Exists());
}

TEST_F(ImportMethods, AResetWithoutCredentialsGetsOnlyTheFailureValue) {
  peers_.credentials = false;
  const auto [outdata, faildata] = Run(CX::kImportReset, "", R"({"id": "5"})");
  ASSERT_EQ(faildata.GetType(), QivGuiBase::VAL_DIC);
  EXPECT_EQ(faildata.GetDic().GetPtr(AnsiStr("code"))->GetInt(), 2032);
  EXPECT_EQ(cx_->CountImports(), 0u);
  EXPECT_TRUE(CopyWindow::received.empty());
}

}  // namespace
