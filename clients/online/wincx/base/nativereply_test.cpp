// Native-call replies: their JSON, where they go, and large replies in parts that a receiver joins.
#include "clients/online/wincx/base/nativereply.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "clients/kro/base/KroBase.h"
#include "clients/common/testing/toolprocess.h"
#include "plat/sync.h"
#include "plat/winuser.h"
#include "platform/testing/sessionlock.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

struct Received {
  unsigned long code;
  unsigned long cbData;
  std::string text;
};
std::vector<Received> g_received;

LRESULT CALLBACK RecorderProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COPYDATA) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    std::string text(static_cast<const char*>(data->lpData), data->cbData == 0 ? 0 : data->cbData - 1);
    g_received.push_back({static_cast<unsigned long>(data->dwData), static_cast<unsigned long>(data->cbData), text});
    return 1;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// A requester's window in this process that keeps every coded text it gets.
class Recorder : public ::testing::Test {
 protected:
  void SetUp() override {
    g_received.clear();
    WNDCLASSW wc{};
    wc.lpfnWndProc = RecorderProc;
    wc.lpszClassName = u"QivReplyRecorder";
    RegisterClassW(&wc);
    window_ = CreateWindowExW(0, u"QivReplyRecorder", u"", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override { DestroyWindow(window_); }
  KVMap Request(const char* method, const char* callId) const {
    KVMap request;
    request.SetEntry(AnsiStr("method"), Val(method));
    request.SetEntry(AnsiStr("callid"), Val(callId));
    request.SetEntry(AnsiStr("srcid"), Val("S1"));
    request.SetEntry(AnsiStr("src"), Val(AnsiStr(std::to_string(reinterpret_cast<uintptr_t>(window_)).c_str())));
    return request;
  }
  HWND window_ = nullptr;
};

std::string Json(const Val& value) { return QivGuiBase::Val2JSONStr(value, true).GetStr(); }

TEST(MsgSendMultipart, PrepareBoundsThePartSizeByTheOverhead) {
  constexpr uint32_t M = CX::kMaxMessageSize;
  struct Case {
    uint32_t container, data;
    bool ok;
    uint32_t partSize, partCount;
    const char* error;
  } cases[] = {
      {M - 6512 + 10000, 10000, true, 3000, 4, ""},
      {M - 512 + 10, 10, false, 0, 0, "Available size 256 lower or equal than 128 bytes"},
      {M - 513 + 10, 10, false, 0, 0, "Available size 256 lower or equal than 128 bytes"},
      {M - 514 + 10, 10, true, 1, 10, ""},
      {5, 10, false, 0, 0, "Embeded data JSON size 10 exceeds container JSON size 5"},
      {M + 11, 10, false, 0, 0, "Overhead size 1048577 exceeded 1048576 bytes"},
  };
  for (const Case& c : cases) {
    CX::MsgSendMultipart parts(AnsiStr("m"), AnsiStr("c"), AnsiStr(""), AnsiStr(""), AnsiStr("s"), true, c.container,
                               AnsiStr(std::string(c.data, 'x').c_str()));
    EXPECT_EQ(parts.Prepare(), c.ok) << c.container;
    EXPECT_EQ(parts.GetStatus(), c.ok ? 0 : 2002) << c.container;
    EXPECT_STREQ(parts.GetError().GetStr(), c.error) << c.container;
    if (c.ok) {
      EXPECT_EQ(parts.GetPartSize(), c.partSize) << c.container;
      EXPECT_EQ(parts.GetPartCount(), c.partCount) << c.container;
    }
  }
}

TEST(MsgSendMultipart, PartsCarryTheirKeysInOrderAndTheLastOneTheRest) {
  const std::string data(10000, 'd');
  CX::MsgSendMultipart parts(AnsiStr("m"), AnsiStr("c"), AnsiStr(""), AnsiStr(""), AnsiStr("s"), false,
                             CX::kMaxMessageSize - 6512 + 10000, AnsiStr(data.c_str()));
  ASSERT_TRUE(parts.Prepare());
  ASSERT_EQ(parts.GetPartCount(), 4u);
  AnsiStr text;
  ASSERT_TRUE(parts.MakePart(3, text));
  EXPECT_EQ(std::string(text.GetStr()),
            "{\"method\":\"m\",\"srcid\":\"s\",\"partcnt\":4,\"partidx\":3,\"faildatapart\":\"" + std::string(1000, 'd') +
                "\",\"callid\":\"c\"}");
  // The native-messaging host's own messages: a multipart id in place of the call id, and a type.
  CX::MsgSendMultipart own(AnsiStr("m"), AnsiStr(""), AnsiStr("mp"), AnsiStr("t"), AnsiStr("s"), true,
                           CX::kMaxMessageSize - 6512 + 10000, AnsiStr(data.c_str()));
  ASSERT_TRUE(own.Prepare());
  ASSERT_TRUE(own.MakePart(0, text));
  EXPECT_EQ(std::string(text.GetStr()),
            "{\"method\":\"m\",\"srcid\":\"s\",\"partcnt\":4,\"partidx\":0,\"outdatapart\":\"" + std::string(3000, 'd') +
                "\",\"multipartid\":\"mp\",\"type\":\"t\"}");
}

// One-byte parts cut every character of more than one byte and every escape the writer makes of
// them; the receiver still reads each part and gets the whole value back.
TEST(MsgSendMultipart, CutsInsideACharacterStillJoinToTheText) {
  const std::string data = Json(Val(AnsiStr("\xC3\xA9\xE2\x82\xAC\"x\xF0\x9F\x98\x80")));
  CX::MsgSendMultipart parts(AnsiStr("m"), AnsiStr("c"), AnsiStr(""), AnsiStr(""), AnsiStr("s"), true,
                             CX::kMaxMessageSize - 514 + static_cast<uint32_t>(data.size()), AnsiStr(data.c_str()));
  ASSERT_TRUE(parts.Prepare());
  ASSERT_EQ(parts.GetPartSize(), 1u);
  std::vector<std::string> texts;
  for (uint32_t i = 0; i < parts.GetPartCount(); ++i) {
    AnsiStr text;
    ASSERT_TRUE(parts.MakePart(i, text));
    texts.emplace_back(text.GetStr());
  }
  std::reverse(texts.begin(), texts.end());
  CX::ReplyPartJoiner joiner;
  for (const std::string& t : texts) ASSERT_TRUE(joiner.Add(AnsiStr(t.c_str()))) << t << " " << joiner.GetError().GetStr();
  Val joined;
  ASSERT_TRUE(joiner.Join(joined)) << joiner.GetError().GetStr();
  EXPECT_EQ(Json(joined), data);
  EXPECT_EQ(texts.size(), data.size());
}

TEST(ReplyPartJoiner, RefusesPartsThatDoNotBelong) {
  struct Case {
    std::vector<std::string> parts;
    bool added;
  } cases[] = {
      {{"[1]"}, false},
      {{"{\"partcnt\":2,\"partidx\":2,\"outdatapart\":\"1\"}"}, false},
      {{"{\"partcnt\":0,\"partidx\":0,\"outdatapart\":\"1\"}"}, false},
      {{"{\"partcnt\":99999999,\"partidx\":0,\"outdatapart\":\"1\"}"}, false},
      {{"{\"partcnt\":2,\"partidx\":0}"}, false},
      {{"{\"partcnt\":2,\"partidx\":0,\"outdatapart\":\"1\"}", "{\"partcnt\":2,\"partidx\":0,\"outdatapart\":\"2\"}"}, false},
      {{"{\"partcnt\":2,\"partidx\":0,\"outdatapart\":\"1\",\"callid\":\"a\"}",
        "{\"partcnt\":2,\"partidx\":1,\"outdatapart\":\"2\",\"callid\":\"b\"}"}, false},
      {{"{\"partcnt\":2,\"partidx\":1,\"outdatapart\":\"2]\"}", "{\"partcnt\":2,\"partidx\":0,\"outdatapart\":\"[1\"}"}, true},
  };
  for (const Case& c : cases) {
    CX::ReplyPartJoiner joiner;
    bool added = true;
    for (const std::string& p : c.parts) added = joiner.Add(AnsiStr(p.c_str())) && added;
    EXPECT_EQ(added, c.added) << c.parts.front();
    Val joined;
    if (added) {
      ASSERT_TRUE(joiner.Join(joined));
      EXPECT_EQ(Json(joined), "[12]");
    } else {
      EXPECT_FALSE(joiner.Join(joined));
    }
  }
}

TEST_F(Recorder, TheReplyHasItsKeysInOrderAndUnsetValuesAsNull) {
  KVMap request = Request("GetConfigValue", "7");
  ASSERT_TRUE(CX::MarshalResults(request, Val("v"), Val()));
  ASSERT_EQ(g_received.size(), 1u);
  EXPECT_EQ(g_received[0].code, 103u);
  EXPECT_EQ(g_received[0].text, "{\"method\":\"GetConfigValue\",\"callid\":\"7\",\"srcid\":\"S1\",\"outdata\":\"v\",\"faildata\":null}");
  EXPECT_EQ(g_received[0].cbData, g_received[0].text.size() + 1);
}

TEST_F(Recorder, AFullSizeReplyGoesWholeAndOneByteMoreInParts) {
  for (const char* method : {"GetConfigValue", "QueryDeviceTokenAuthSession"}) {
    const KVMap request = Request(method, "9");
    const std::string fork = std::string(method) == "QueryDeviceTokenAuthSession" ? ",\"fork\":true" : "";
    const size_t overhead = ("{\"method\":\"" + std::string(method) + "\",\"callid\":\"9\",\"srcid\":\"S1\",\"outdata\":\"\",\"faildata\":null" + fork + "}").size();
    for (size_t extra : {0, 1}) {
      g_received.clear();
      // Multi-byte characters, so that the cuts of the parts fall inside them as well.
      // The writer's form of one such character decides how many of them fit.
      const size_t wide = Json(Val("\xC3\xA9")).size() - Json(Val("")).size();
      const size_t target = CX::kMaxMessageSize - overhead + extra;
      std::string out;
      size_t written = 0;
      for (; written + wide <= target / 2; written += wide) out += "\xC3\xA9";
      for (; written < target; ++written) out += "x";
      ASSERT_TRUE(CX::MarshalResults(request, Val(AnsiStr(out.c_str())), Val()));
      if (extra == 0) {
        ASSERT_EQ(g_received.size(), 1u) << method;
        EXPECT_EQ(g_received[0].cbData, CX::kMaxMessageSize + 1);
        EXPECT_EQ(g_received[0].code, fork.empty() ? 103u : 109u);
        continue;
      }
      ASSERT_GT(g_received.size(), 1u) << method;
      std::shuffle(g_received.begin(), g_received.end(), std::mt19937(5));
      CX::ReplyPartJoiner joiner;
      for (const Received& r : g_received) {
        EXPECT_EQ(r.code, 103u);
        EXPECT_LE(r.text.size(), CX::kMaxMessageSize);
        ASSERT_TRUE(joiner.Add(AnsiStr(r.text.c_str()))) << joiner.GetError().GetStr();
      }
      Val joined;
      ASSERT_TRUE(joiner.Join(joined)) << joiner.GetError().GetStr();
      EXPECT_TRUE(joiner.IsOutdata());
      EXPECT_EQ(Json(joined), Json(Val(AnsiStr(out.c_str())))) << method;
    }
  }
}

TEST_F(Recorder, ASplitFailureValueTravelsAsFailureParts) {
  KVMap fail = CX::MakeFailData(KVMap(), AnsiStr(std::string(CX::kMaxMessageSize, 'f').c_str()));
  ASSERT_TRUE(CX::MarshalResults(Request("ObjLoad", "1"), Val(), Val(fail)));
  ASSERT_GT(g_received.size(), 1u);
  CX::ReplyPartJoiner joiner;
  for (const Received& r : g_received) ASSERT_TRUE(joiner.Add(AnsiStr(r.text.c_str())));
  Val joined;
  ASSERT_TRUE(joiner.Join(joined));
  EXPECT_FALSE(joiner.IsOutdata());
  EXPECT_EQ(Json(joined), Json(Val(fail)));
}

TEST(FailData, TheBuildersGiveCodeCauseAndRequest) {
  KVMap request;
  request.SetEntry(AnsiStr("method"), Val("X"));
  EXPECT_EQ(Json(Val(CX::MakeFailData(request, AnsiStr("why")))), "{\"code\":1010,\"cause\":\"why\",\"request\":{\"method\":\"X\"}}");
  EXPECT_EQ(Json(Val(CX::MakeNoCredentialsFailData(request, true))), "{\"code\":2031,\"request\":{\"method\":\"X\"}}");
  EXPECT_EQ(Json(Val(CX::MakeNoCredentialsFailData(request, false))), "{\"code\":2032,\"request\":{\"method\":\"X\"}}");
  const std::string cause = CX::MakeFailDataFromHr(request, E_FAIL).Get(AnsiStr("cause")).GetStr().GetStr();
  ASSERT_FALSE(cause.empty());
  EXPECT_EQ(cause.back(), '.');
}

using QivTest::HostClassLock;

// The native-messaging host's windows in another process.
class HostWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    lock_ = std::make_unique<HostClassLock>();
    const std::string bx = KroBase::GetBXClassName().GetStr();
    peer_ = std::make_unique<cxtest::ToolProcess>(QIVPEER_TOOL, std::vector<std::string>{bx + "=href/|user", bx + "x=href/|user", bx + "=other/|user"});
    ASSERT_TRUE(peer_->Started());
    std::string line;
    while (peer_->ReadLine(line) && line != "ready")
      if (line.rfind("window ", 0) == 0) windows_.push_back(std::to_string(strtoull(line.c_str() + line.rfind(' ') + 1, nullptr, 16)));
    ASSERT_EQ(line, "ready");
  }
  std::vector<std::string> Notes() {
    std::vector<std::string> notes;
    peer_->Send("quit");
    std::string line;
    while (peer_->ReadLine(line)) notes.push_back(line);
    peer_->Wait();
    return notes;
  }
  static KVMap Request(const char* method, const char* src, const char* callId) {
    KVMap request;
    request.SetEntry(AnsiStr("method"), Val(method));
    request.SetEntry(AnsiStr("callid"), Val(callId));
    request.SetEntry(AnsiStr("src"), Val(src));
    request.SetEntry(AnsiStr("domainhref"), Val("href"));
    request.SetEntry(AnsiStr("userid"), Val("user"));
    return request;
  }
  void TearDown() override {
    peer_.reset();
    lock_.reset();
  }
  std::unique_ptr<HostClassLock> lock_;
  std::unique_ptr<cxtest::ToolProcess> peer_;
  std::vector<std::string> windows_;
};

TEST_F(HostWindows, AnEmptySrcReachesTheHostWindowOfTheDomainAndUserOnly) {
  ASSERT_TRUE(CX::MarshalResults(Request("GetConfigValue", "", "4"), Val(1), Val()));
  const std::string reply = "{\"method\":\"GetConfigValue\",\"callid\":\"4\",\"srcid\":\"\",\"outdata\":1,\"faildata\":null}";
  EXPECT_EQ(Notes(), std::vector<std::string>{"copydata 0 103 " + std::to_string(reply.size() + 1) + " " + reply + " zero"});
}

TEST_F(HostWindows, ANumericSrcNamesTheWindowAndAForkTravelsAs109) {
  ASSERT_EQ(windows_.size(), 3u);
  ASSERT_TRUE(CX::MarshalResults(Request("QueryDeviceTokenAuthSession", windows_[1].c_str(), "5"), Val(true), Val()));
  // A web-view page's "src" and a window that is gone get nothing.
  ASSERT_TRUE(CX::MarshalResults(Request("GetConfigValue", "wv3", "6"), Val(true), Val()));
  ASSERT_TRUE(CX::MarshalResults(Request("GetConfigValue", "12345678901", "7"), Val(true), Val()));
  const std::string reply = "{\"method\":\"QueryDeviceTokenAuthSession\",\"callid\":\"5\",\"srcid\":\"\",\"outdata\":true,\"faildata\":null,\"fork\":true}";
  EXPECT_EQ(Notes(), std::vector<std::string>{"copydata 1 109 " + std::to_string(reply.size() + 1) + " " + reply + " zero"});
}

TEST_F(HostWindows, WithoutADomainEveryHostWindowOfTheClassGetsTheReply) {
  KVMap request;
  request.SetEntry(AnsiStr("method"), Val("GetConfigValue"));
  request.SetEntry(AnsiStr("callid"), Val("8"));
  ASSERT_TRUE(CX::MarshalResults(request, Val(2), Val()));
  const std::string reply = "{\"method\":\"GetConfigValue\",\"callid\":\"8\",\"srcid\":\"\",\"outdata\":2,\"faildata\":null}";
  const std::string size = std::to_string(reply.size() + 1);
  std::vector<std::string> notes = Notes();
  std::sort(notes.begin(), notes.end());
  // Both windows of the class whatever their titles; the class with a suffix gets nothing.
  EXPECT_EQ(notes, (std::vector<std::string>{"copydata 0 103 " + size + " " + reply + " zero",
                                             "copydata 2 103 " + size + " " + reply + " zero"}));
}

}  // namespace
