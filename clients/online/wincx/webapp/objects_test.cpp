// "ObjLoad" (the query's state, its root folder and registry values, the login post and the sync
// boot) and the local object tasks "ObjOpen" and "ObjSync", with the client UI process's stand-in
// receiving the posts.
#include "clients/online/wincx/webapp/objects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "clients/kro/base/KroBase.h"
#include "clients/kro/base/context/contextkeys.h"
#include "clients/common/invoke/invoker.h"
#include "clients/online/wincx/testing/nativepeers.h"
#include "clients/common/testing/toolprocess.h"
#include "clients/online/wincx/context/usercontext.h"
#include "platform/testing/privatehome.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivGuiBase::Val;
namespace fs = std::filesystem;

const bool g_placesSet = (plattest::PrivatePlaces(), true);

class RecordingObjectPeers : public CX::IObjectPeers {
 public:
  void SwitchToSelf(CX::QrnUserContext&) override { calls.push_back("SwitchToSelf"); }
  bool PostToUI(CX::QrnUserContext& cx, UINT message) override {
    calls.push_back("post " + std::to_string(message));
    return IObjectPeers::PostToUI(cx, message);
  }
  void SyncBoot(CX::QrnUserContext&) override { calls.push_back("SyncBoot"); }
  bool LoginStateRefresh(CX::QrnUserContext&, Monitoring::MonTransaction&) override {
    calls.push_back("LoginStateRefresh");
    return credentials;
  }
  uint32_t ObjLocalTask(CX::QrnUserContext&, Monitoring::MonTransaction&, const AnsiStr& task, const AnsiStr& wsid,
                        const AnsiStr& above, bool lock, bool load) override {
    calls.push_back(std::string("ObjLocal_Task ") + task.GetStr() + " " + wsid.GetStr() + " " + above.GetStr() + " " +
                    (lock ? "lock" : "-") + " " + (load ? "load" : "-"));
    return 5;
  }
  std::vector<std::string> calls;
  bool credentials = true;
};

std::vector<std::string> SubkeyNames(const QivGuiBase::Registry& key) {
  std::vector<std::string> names;
  // The removal with a test that keeps every key is the registry's one walk over the subkey names.
  key.RemoveKeys(
      [](const AnsiStr& name, const void* context) {
        static_cast<std::vector<std::string>*>(const_cast<void*>(context))->emplace_back(name.GetStr());
        return false;
      },
      &names);
  return names;
}

class Objects : public ::testing::Test {
 protected:
  void SetUp() override {
    CX::SetObjectPeers(&peers_);
    cx_ = CX::QrnUserContext::Create(AnsiStr("https://dms.example/qrn/"), AnsiStr("tester"));
    ASSERT_NE(cx_, nullptr);
    base_ = fs::path(plattest::PrivatePlaces().home) / ("exports-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(base_);
    ContextKey().Write(AnsiStr(""), AnsiStr("UserExportSystem"), 0u, false);
    ContextKey().Write(AnsiStr(""), AnsiStr("UserExportCustom"), AnsiStr(base_.string().c_str()));
    ContextKey().RemoveKey(AnsiStr("objs"));
  }
  void TearDown() override {
    CX::SetObjectPeers(nullptr);
    if (cx_ != nullptr) cx_->Release();
  }
  QivGuiBase::Registry ContextKey() const {
    return KroBase::GetCXRegistry(AnsiStr("https://dms.example/qrn/"), AnsiStr("tester"));
  }
  Val Run(const std::string& indata, Val* out = nullptr) {
    const KVMap in = cxtest::ParseRequest(indata);
    KVMap request;
    request.SetEntry(AnsiStr("method"), Val(AnsiStr("ObjLoad")));
    request.SetEntry(AnsiStr("indata"), Val(in));
    Val outdata, faildata;
    CX::NativeArgs args{request, in, outdata, faildata};
    cx_->MsgSend_ObjLoad(args);
    if (out != nullptr) *out = outdata;
    EXPECT_EQ(outdata.GetType(), QivGuiBase::VAL_NIL);
    return faildata;
  }
  std::vector<std::string> Folders() const {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(base_, ignored)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // A query of this test's own (the states of all tests share the user's data folder).
  static std::string Query(const std::string& title) {
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    return R"({"objects": ["QOZ.1.2.3.4", "QOZ.1.2.3.5", "QOZ.1.2.3.6"], "parentobj": "QOZ.1.2.3.1", "title": ")" +
           title + R"(", "format": ")" + test + R"("})";
  }

  RecordingObjectPeers peers_;
  CX::QrnUserContext* cx_ = nullptr;
  fs::path base_;
};

TEST_F(Objects, AnActiveStateMakesNoFolderAndWritesNothingButSwitchesPostsAndBoots) {
  cxtest::ToolProcess ui(QIVUI_TOOL, {});
  ASSERT_NE(ui.ReadWindow(), nullptr);
  // The custom folder is missing: it is made with its parents.
  base_ /= "deeper";
  ContextKey().Write(AnsiStr(""), AnsiStr("UserExportCustom"), AnsiStr(base_.string().c_str()));
  EXPECT_EQ(Run(Query("Quarterly")).GetType(), QivGuiBase::VAL_NIL);
  ASSERT_EQ(Folders(), std::vector<std::string>{"Quarterly"});
  EXPECT_EQ(peers_.calls, (std::vector<std::string>{"SwitchToSelf", "post 1104", "SyncBoot"}));
  QivGuiBase::Registry objs = ContextKey();
  objs.Append(AnsiStr("objs"));
  const std::vector<std::string> keys = SubkeyNames(objs);
  ASSERT_EQ(keys.size(), 1u);
  const AnsiStr sub = AnsiStr("objs\\") + AnsiStr(keys[0].c_str());
  EXPECT_STREQ(ContextKey().Read(sub, AnsiStr("RootFolder"), AnsiStr("")).GetStr(),
               QivGuiBase::Directory(AnsiStr((base_ / "Quarterly").string().c_str())).GetName().GetStr());
  EXPECT_STREQ(ContextKey().Read(sub, AnsiStr("wsid"), AnsiStr("")).GetStr(), keys[0].c_str());
  EXPECT_STREQ(ContextKey().Read(sub, AnsiStr("wsname"), AnsiStr("")).GetStr(), "Quarterly");
  EXPECT_STREQ(ContextKey().Read(sub, AnsiStr("RecycleBin"), AnsiStr("<none>")).GetStr(), "");
  const uint64_t index = QivGuiBase::Directory(AnsiStr((base_ / "Quarterly").string().c_str())).GetIndexNumber();
  EXPECT_NE(index, 0u);
  EXPECT_EQ(ContextKey().Read(sub, AnsiStr("RootId"), 0ull, false), index);

  // The second load of the same query finds "data.db" in its state.
  ASSERT_TRUE(ContextKey().Delete(sub, AnsiStr("wsname")));
  peers_.calls.clear();
  EXPECT_EQ(Run(Query("Quarterly")).GetType(), QivGuiBase::VAL_NIL);
  EXPECT_EQ(Folders(), std::vector<std::string>{"Quarterly"});
  EXPECT_STREQ(ContextKey().Read(sub, AnsiStr("wsname"), AnsiStr("<none>")).GetStr(), "<none>");
  EXPECT_EQ(peers_.calls, (std::vector<std::string>{"SwitchToSelf", "post 1104", "SyncBoot"}));
  CX::ZorelInvoker invoker;
  invoker.SetUITarget();
  ASSERT_TRUE(invoker.PostToTarget(1042, 0, 0));
  for (const char* expected : {"posted 1104 0 0", "posted 1104 0 0", "posted 1042 0 0"}) {
    std::string line;
    ASSERT_TRUE(ui.ReadLine(line));
    EXPECT_EQ(line, expected);
  }
}

TEST_F(Objects, ATakenNameGetsANumberAndControlCharactersBecomeBlanksOnlyInTheFolder) {
  fs::create_directories(base_ / "Q3 Report");
  EXPECT_EQ(Run(Query("Q3\\tReport")).GetType(), QivGuiBase::VAL_NIL);
  EXPECT_EQ(Folders(), (std::vector<std::string>{"Q3 Report", "Q3 Report [1]"}));
  // Another query with a name of characters that folders cannot hold.
  EXPECT_EQ(Run(R"({"objects": ["QOZ.1.2.3.9"], "parentobj": "QOZ.1.2.3.1", "format": "names", "title": "a:b\u0001c"})").GetType(),
            QivGuiBase::VAL_NIL);
  EXPECT_EQ(Folders(), (std::vector<std::string>{"Q3 Report", "Q3 Report [1]", "a\xEF\xBC\x9A" "b c"}));
  std::vector<std::string> names;
  QivGuiBase::Registry objs = ContextKey();
  objs.Append(AnsiStr("objs"));
  for (const std::string& key : SubkeyNames(objs))
    names.emplace_back(objs.Read(AnsiStr(key.c_str()), AnsiStr("wsname"), AnsiStr("")).GetStr());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Q3\tReport", "a:b\x01" "c"}));
}

TEST_F(Objects, AnInvalidQueryAnswers1010WithItsDetailAndBootsNothing) {
  const Val failure = Run(R"({"objects": "QOZ.1.2.3.4", "parentobj": 7})");
  ASSERT_EQ(failure.GetType(), QivGuiBase::VAL_DIC);
  const std::string json = cxtest::JsonText(failure);
  EXPECT_EQ(failure.GetDic().GetPtr(AnsiStr("code"))->GetInt(), 1010) << json;
  EXPECT_NE(json.find("query text has type"), std::string::npos) << json;
  EXPECT_NE(failure.GetDic().GetPtr(AnsiStr("request")), nullptr);
  EXPECT_TRUE(peers_.calls.empty());
  EXPECT_TRUE(Folders().empty());
}

TEST_F(Objects, ObjOpenPostsItsNoticeBeforeTheLoginCheckAndObjSyncPostsNothing) {
  // Cloud-login mode, whose missing token is 2031.
  KroBase::TextArray changes;
  cx_->GetSyncRootContext().PatchUseLoginToken("test", changes, 1);
  ASSERT_EQ(cx_->GetLoginMode(), 1u);
  cxtest::ToolProcess ui(QIVUI_TOOL, {});
  ASSERT_NE(ui.ReadWindow(), nullptr);
  struct Case {
    CX::NativeMethodIdentifier method;
    bool credentials;
    const char* indata;
    std::vector<std::string> calls;
    const char* answer;
  };
  const Case cases[] = {
      {CX::kObjOpen, false, R"({"wsid": "W1"})", {"post 1058", "LoginStateRefresh"}, nullptr},
      {CX::kObjOpen, true, R"({"wsid": "W1", "wsidsabove": "W0", "lockrequired": true, "loadallowed": "true"})",
       {"post 1058", "LoginStateRefresh", "ObjLocal_Task open W1 W0 lock -"}, R"({"localstate": 5})"},
      {CX::kObjSync, true, R"({"wsid": 3, "loadallowed": true})", {"LoginStateRefresh", "ObjLocal_Task walk   - load"},
       R"({"localstate": 5})"},
  };
  for (const Case& c : cases) {
    peers_.calls.clear();
    peers_.credentials = c.credentials;
    const KVMap in = cxtest::ParseRequest(c.indata);
    KVMap request;
    request.SetEntry(AnsiStr("method"), Val(AnsiStr(c.method == CX::kObjOpen ? "ObjOpen" : "ObjSync")));
    request.SetEntry(AnsiStr("indata"), Val(in));
    Val outdata, faildata;
    CX::NativeArgs args{request, in, outdata, faildata};
    cx_->MsgSend_ObjTask(args, c.method);
    EXPECT_EQ(peers_.calls, c.calls) << c.indata;
    if (c.answer == nullptr) {
      EXPECT_EQ(outdata.GetType(), QivGuiBase::VAL_NIL);
      ASSERT_EQ(faildata.GetType(), QivGuiBase::VAL_DIC);
      EXPECT_EQ(faildata.GetDic().GetPtr(AnsiStr("code"))->GetInt(), 2031);
      EXPECT_NE(faildata.GetDic().GetPtr(AnsiStr("request")), nullptr);
    } else {
      EXPECT_EQ(cxtest::JsonText(outdata), cxtest::JsonText(Val(cxtest::ParseRequest(c.answer))));
      EXPECT_EQ(faildata.GetType(), QivGuiBase::VAL_NIL);
    }
  }
  CX::ZorelInvoker invoker;
  invoker.SetUITarget();
  ASSERT_TRUE(invoker.PostToTarget(1042, 0, 0));
  for (const char* expected : {"posted 1058 0 0", "posted 1058 0 0", "posted 1042 0 0"}) {
    std::string line;
    ASSERT_TRUE(ui.ReadLine(line));
    EXPECT_EQ(line, expected);
  }
}

}  // namespace
