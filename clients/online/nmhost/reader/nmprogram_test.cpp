// The host program between a browser (the Python driver, over real pipes) and the client UI process
// (the qivui stand-in): the order and marks of forwarded requests, the end of the input, the failures
// answered to the browser, and the desktop client's messages at the host's windows.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "clients/kro/base/KroBase.h"
#include "clients/online/nmhost/testing/nmprocesses.h"
#include "plat/winuser.h"
#include "platform/testing/earlyplaces.h"

namespace {

using nmtest::Driver;
using nmtest::DriverResult;
using nmtest::Folder;
using nmtest::json;
using nmtest::UiStandIn;

const json kInit = {{"method", "Init"},   {"callid", "0"},        {"srcid", "tab1"},
                    {"type", "com.quendrix.nm.app"}, {"domainhref", "https://a.example"}, {"userid", "alice"}};

json Request(const std::string& method, const std::string& callId) {
  return {{"method", method}, {"callid", callId}, {"srcid", "tab1"}, {"type", "com.quendrix.nm.app"}};
}

std::vector<json> Parsed(const std::vector<std::string>& texts) {
  std::vector<json> values;
  for (const std::string& text : texts) values.push_back(json::parse(text));
  return values;
}

std::vector<std::string> CallIds(const std::vector<json>& requests) {
  std::vector<std::string> ids;
  for (const json& r : requests) ids.push_back(r.value("callid", std::string("?")));
  return ids;
}

void SetUIPath(const std::string& path) {
  ASSERT_TRUE(QivGuiBase::Registry(QivGuiBase::RegistryCompany, KroBase::GetUIProcessName())
                  .Write(QivGuiBase::AnsiStr(), QivGuiBase::AnsiStr("Path"), QivGuiBase::AnsiStr(path.c_str())));
}

bool IsTimeStamp(const json& value) {
  static const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{9})?Z)");
  return value.is_string() && std::regex_match(value.get<std::string>(), stamp);
}

TEST(NMHostProgram, InitAndFiftyRequestsReachTheUIInReadOrderWithTheirMarks) {
  Folder folder;
  UiStandIn ui(folder / "ui.log");
  json script = json::array({{{"send", kInit}}});
  for (int i = 1; i <= 50; ++i) {
    json request = Request(i % 2 ? "Ping" : "ObjOpen", std::to_string(i));
    if (i % 5 == 0) request["performance"] = json::array({{{"browser_send", "2026-01-01T00:00:00Z"}}});
    if (i % 7 == 0) request["performance"] = "not an array";
    script.push_back({{"send", request}});
  }
  script.push_back({{"waitfile", folder / "go"}});
  Driver driver(folder, script);
  HWND main = driver.MainWindow();
  ASSERT_NE(main, nullptr);
  // The tab's context window, titled with its key.
  const std::u16string key = u"https://a.example/|alice";
  HWND context = nullptr;
  while (context == nullptr) {
    context = nmtest::WindowOf(driver.HostPid(), nmtest::Wide(KroBase::GetBXClassName().GetStr()), &key);
    if (context == nullptr) Sleep(5);
  }
  std::ofstream(folder / "go") << "";
  const DriverResult result = driver.Finish();
  ASSERT_TRUE(result.done);
  EXPECT_EQ(result.exit, 0);
  EXPECT_TRUE(result.frames.empty()) << "nothing was answered by the host itself";
  const std::vector<json> forwarded = Parsed(ui.Received(1801));
  ASSERT_EQ(forwarded.size(), 51u);
  std::vector<std::string> expected{"0"};
  for (int i = 1; i <= 50; ++i) expected.push_back(std::to_string(i));
  EXPECT_EQ(CallIds(forwarded), expected);
  const std::string src = std::to_string(reinterpret_cast<uintptr_t>(main));
  for (size_t i = 0; i < forwarded.size(); ++i) {
    const json& request = forwarded[i];
    EXPECT_EQ(request["src"], src) << i;
    const json& marks = request["performance"];
    ASSERT_TRUE(marks.is_array()) << request.dump();
    const size_t kept = i % 5 == 0 && i % 7 != 0 && i != 0 ? 1 : 0;
    ASSERT_EQ(marks.size(), kept + 2) << request.dump();
    if (kept) {
      EXPECT_EQ(marks[0], (json{{"browser_send", "2026-01-01T00:00:00Z"}}));
    }
    EXPECT_EQ(marks[kept].size(), 1u);
    EXPECT_TRUE(IsTimeStamp(marks[kept]["nmhost_enter"])) << marks.dump();
    EXPECT_TRUE(IsTimeStamp(marks[kept + 1]["nmhost_leave"])) << marks.dump();
    EXPECT_LE(marks[kept]["nmhost_enter"].get<std::string>(), marks[kept + 1]["nmhost_leave"].get<std::string>());
  }
}

TEST(NMHostProgram, InputEndingInsideALengthOrABodyStillForwardsTheEarlierOnes) {
  for (const json& tail : {json{{"bytes", "0500"}}, json{{"bytes", "6400000061626364"}}}) {
    Folder folder;
    UiStandIn ui(folder / "ui.log");
    Driver driver(folder, json::array({{{"send", kInit}}, {{"send", Request("A", "1")}}, {{"send", Request("B", "2")}}, tail}));
    const DriverResult result = driver.Finish();
    ASSERT_TRUE(result.done);
    EXPECT_EQ(result.exit, 0) << tail.dump();
    EXPECT_EQ(CallIds(Parsed(ui.Received(1801))), (std::vector<std::string>{"0", "1", "2"})) << tail.dump();
  }
}

TEST(NMHostProgram, AnEmptyMessageGetsNoAnswerAndTheReaderGoesOn) {
  Folder folder;
  UiStandIn ui(folder / "ui.log");
  Driver driver(folder, json::array({{{"send", kInit}}, {{"text", ""}}, {{"send", Request("A", "1")}}}));
  const DriverResult result = driver.Finish();
  EXPECT_EQ(result.exit, 0);
  EXPECT_TRUE(result.frames.empty());
  EXPECT_EQ(result.trailing, 0);
  EXPECT_EQ(CallIds(Parsed(ui.Received(1801))), (std::vector<std::string>{"0", "1"}));
}

// A length beyond the bound ends the input at once: the host ends while the browser still holds the
// input open, so no body was waited for (and none allocated).
TEST(NMHostProgram, ALengthBeyondTheBoundEndsTheInputUnread) {
  for (uint32_t length : {0xFFFFFFFFu, (64u << 20) + 1}) {
    Folder folder;
    UiStandIn ui(folder / "ui.log");
    Driver driver(folder, json::array({{{"send", kInit}}, {{"send", Request("A", "1")}}, {{"length", length}}, {{"hold", true}}}));
    const DriverResult result = driver.Finish();
    ASSERT_TRUE(result.done);
    EXPECT_EQ(result.exit, 0) << length;
    EXPECT_EQ(CallIds(Parsed(ui.Received(1801))), (std::vector<std::string>{"0", "1"})) << length;
  }
}

TEST(NMHostProgram, ARequestBeforeInitIsRefusedAndAfterItForwarded) {
  Folder folder;
  UiStandIn ui(folder / "ui.log");
  const json early = Request("GetConfigValue", "7");
  json extension = Request("Probe", "8");
  extension["type"] = "com.quendrix.nm.ea";
  Driver driver(folder, json::array({{{"send", early}}, {{"send", extension}}, {{"send", kInit}}, {{"send", early}}, {{"frames", 1}}}));
  const DriverResult result = driver.Finish();
  ASSERT_TRUE(result.done);
  EXPECT_EQ(result.exit, 0);
  EXPECT_EQ(CallIds(Parsed(ui.Received(1801))), (std::vector<std::string>{"8", "0", "7"}));
  ASSERT_EQ(result.frames.size(), 1u);
  const json& failure = result.frames[0];
  const nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(result.texts[0]);
  std::vector<std::string> keys;
  for (auto it = ordered.begin(); it != ordered.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"method", "callid", "srcid", "outdata", "faildata"}));
  EXPECT_EQ(failure["method"], "GetConfigValue");
  EXPECT_EQ(failure["callid"], "7");
  EXPECT_EQ(failure["srcid"], "tab1");
  EXPECT_TRUE(failure["outdata"].is_null());
  EXPECT_EQ(failure["faildata"]["code"], 519682);
  const json& request = failure["faildata"]["request"];
  EXPECT_EQ(request["method"], "GetConfigValue");
  EXPECT_TRUE(request.contains("src"));
  ASSERT_EQ(request["performance"].size(), 1u) << "marked on entry, never on leaving";
  EXPECT_TRUE(request["performance"][0].contains("nmhost_enter"));
}

TEST(NMHostProgram, InvalidJsonBetweenTwoRequestsKeepsTheirOrder) {
  Folder folder;
  UiStandIn ui(folder / "ui.log");
  json script = json::array({{{"send", kInit}}});
  for (int i = 1; i <= 20; ++i) {
    script.push_back({{"send", Request("A", std::to_string(i))}});
    script.push_back({{"text", i % 2 ? "{\"method\":" : "[1,2]"}});
  }
  Driver driver(folder, script);
  const DriverResult result = driver.Finish();
  EXPECT_EQ(result.exit, 0);
  EXPECT_TRUE(result.frames.empty());
  std::vector<std::string> expected{"0"};
  for (int i = 1; i <= 20; ++i) expected.push_back(std::to_string(i));
  EXPECT_EQ(CallIds(Parsed(ui.Received(1801))), expected);
}

TEST(NMHostProgram, WithoutAUIWindowTheFailuresSayWhetherAStartWasAsked) {
  Folder folder;
  // A program that could be started: "donotstart" must not start it.
  const std::string program = folder / "QuendrixZorelUI23.exe";
  std::filesystem::create_symlink(QIVUI_TOOL, program);
  SetUIPath(program);
  json quiet = Request("Ping", "1");
  quiet["donotstart"] = true;
  {
    Driver driver(folder, json::array({{{"send", quiet}}, {{"frames", 1}}}));
    const DriverResult result = driver.Finish();
    ASSERT_EQ(result.frames.size(), 1u);
    EXPECT_EQ(result.frames[0]["faildata"]["code"], 2007);
    EXPECT_EQ(result.frames[0]["faildata"]["request"]["donotstart"], true);
    EXPECT_EQ(FindWindowW(nmtest::Wide(KroBase::GetUIClassName().GetStr()).c_str(), nullptr), nullptr) << "it was started";
  }
  // Nothing to start: 2024.
  SetUIPath(folder / "missing.exe");
  Driver driver(folder, json::array({{{"send", Request("Ping", "2")}}, {{"frames", 1}}}));
  const DriverResult result = driver.Finish();
  ASSERT_EQ(result.frames.size(), 1u);
  EXPECT_EQ(result.frames[0]["callid"], "2");
  EXPECT_EQ(result.frames[0]["faildata"]["code"], 2024);
  EXPECT_EQ(result.exit, 0);
}

TEST(NMHostProgram, AUIThatAnswersZeroGives2023) {
  Folder folder;
  UiStandIn ui(folder / "ui.log");
  ui.Command("invoke 0");
  Driver driver(folder, json::array({{{"send", kInit}}, {{"frames", 1}}}));
  const DriverResult result = driver.Finish();
  ASSERT_EQ(result.frames.size(), 1u);
  const json& failure = result.frames[0]["faildata"];
  EXPECT_EQ(failure["code"], 2023);
  EXPECT_EQ(failure["cause"], "Invoke_Action returned 0");
  EXPECT_EQ(failure["request"]["performance"].size(), 2u);
  EXPECT_EQ(ui.Received(1801).size(), 1u);
}

TEST(NMHostProgram, WhatAStartedUIWritesToStandardOutputGoesToStandardError) {
  Folder folder;
  const std::string program = folder / "QuendrixZorelUI23.exe";
  std::filesystem::create_symlink(QIVUI_TOOL, program);
  SetUIPath(program);
  setenv("QIVUI_LOG", (folder / "ui.log").c_str(), 1);
  Driver driver(folder, json::array({{{"send", kInit}}, {{"send", Request("A", "1")}}}));
  const DriverResult result = driver.Finish();
  unsetenv("QIVUI_LOG");
  HWND started = FindWindowW(nmtest::Wide(KroBase::GetUIClassName().GetStr()).c_str(), nullptr);
  ASSERT_NE(started, nullptr) << "the host started no UI";
  EXPECT_TRUE(cxtest::CloseWindowAndWaitForItsProcess(started));
  EXPECT_EQ(result.exit, 0);
  EXPECT_TRUE(result.frames.empty());
  EXPECT_EQ(result.trailing, 0) << "the browser got more than whole messages";
  // The stand-in's own lines, read by nobody but standard error.
  std::ifstream errors(folder / "driver-out.json.stderr");
  std::string all((std::istreambuf_iterator<char>(errors)), std::istreambuf_iterator<char>());
  EXPECT_NE(all.find("window "), std::string::npos) << all;
  EXPECT_NE(all.find("copydata 1801 "), std::string::npos) << all;
  EXPECT_EQ(CallIds(Parsed(UiStandIn::ReceivedIn(folder / "ui.log", 1801))), (std::vector<std::string>{"0", "1"}));
}

TEST(NMHostProgram, ATwoMebibyteRequestIsForwardedWhole) {
  Folder folder;
  UiStandIn ui(folder / "ui.log");
  Driver driver(folder, json::array({{{"zeros", 2u << 20}}}));
  const DriverResult result = driver.Finish();
  EXPECT_EQ(result.exit, 0);
  EXPECT_TRUE(result.frames.empty()) << (result.frames.empty() ? "" : result.frames[0].dump().substr(0, 300));
  const std::vector<std::string> forwarded = ui.Received(1801);
  ASSERT_EQ(forwarded.size(), 1u);
  const json request = json::parse(forwarded[0]);
  EXPECT_EQ(request["pad"].get<std::string>().size(), (2u << 20) - 56 - 2);
  EXPECT_EQ(request["method"], "Large");
}

LRESULT SendText(HWND window, unsigned code, const std::string& text) {
  COPYDATASTRUCT copy{code, static_cast<DWORD>(text.size() + 1), const_cast<char*>(text.c_str())};
  return SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy));
}

TEST(NMHostProgram, TheDesktopClientsMessagesAtTheHostWindowsReachTheBrowser) {
  Folder folder;
  UiStandIn ui(folder / "ui.log");
  Driver driver(folder, json::array({{{"send", kInit}}, {{"waitfile", folder / "go"}}}));
  HWND main = driver.MainWindow();
  const std::u16string key = u"https://a.example/|alice";
  HWND context = nullptr;
  while (context == nullptr) {
    context = nmtest::WindowOf(driver.HostPid(), nmtest::Wide(KroBase::GetBXClassName().GetStr()), &key);
    if (context == nullptr) Sleep(5);
  }
  const std::string reply = R"({"method":"Ping","callid":"9","srcid":"tab1","outdata":{"ok":true},"faildata":null})";
  EXPECT_EQ(SendText(main, KroBase::kBX_MsgRecv, reply), 1);
  EXPECT_EQ(SendText(context, KroBase::kBX_BroadcastEvent, "Changed|[1]"), 1);
  EXPECT_EQ(SendText(main, KroBase::kBX_BroadcastEvent, "Changed|[1]"), 0);
  EXPECT_EQ(SendText(main, KroBase::kBX_IsValid, "tab1"), 2);
  EXPECT_EQ(SendText(main, KroBase::kBX_IsValid, "tab2"), 1);
  EXPECT_EQ(SendText(main, 106, "{}"), 0);
  const std::string payload(3u << 20, 'q');
  EXPECT_EQ(SendText(main, KroBase::kBX_ExecJSCallback, "tab1|" + payload), 1);
  std::ofstream(folder / "go") << "";
  const DriverResult result = driver.Finish();
  EXPECT_EQ(result.exit, 0);
  EXPECT_EQ(result.trailing, 0);
  ASSERT_GE(result.texts.size(), 4u);
  EXPECT_EQ(result.texts[0], reply);
  EXPECT_EQ(result.frames[1]["srcids"], json::array({"tab1"}));
  std::string joined;
  for (size_t i = 2; i < result.frames.size(); ++i) {
    EXPECT_LE(result.texts[i].size(), 1048576u);
    EXPECT_EQ(result.frames[i]["partidx"], i - 2);
    EXPECT_EQ(result.frames[i]["partcnt"], result.frames.size() - 2);
    EXPECT_EQ(result.frames[i]["multipartid"], result.frames[2]["multipartid"]);
    joined += result.frames[i]["outdatapart"].get<std::string>();
  }
  EXPECT_EQ(json::parse(joined), payload);
}

}  // namespace
