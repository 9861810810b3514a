// The client UI process's stand-in (qivui): the codes it accepts from a user context and the LAN codes
// it sends to one, on command, through shared buffers, to a user-context window of this process.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "clients/kro/base/KroBase.h"
#include "clients/common/invoke/invoker.h"
#include "clients/common/invoke/sharedbuffer.h"
#include "clients/common/testing/toolprocess.h"
#include "plat/winuser.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::WideStr;

struct Received {
  unsigned long long code = 0;
  std::string text;
  bool fresh = false;
};
Received g_received;

// A user context's window: it reads the request from the buffer the text names, answers "ok:" and the
// request in the same buffer and 1.
LRESULT CALLBACK ContextProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_COPYDATA) return DefWindowProcW(window, message, wParam, lParam);
  const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
  if (data == nullptr || data->lpData == nullptr || data->cbData == 0) return 0;
  const AnsiStr text(static_cast<const char*>(data->lpData), static_cast<unsigned>(data->cbData - 1));
  CX::ZorelSharedBuffer buffer(CX::SharedBufferPathOf(text));
  AnsiStr request;
  const HRESULT read = CX::ResolveSharedBufferArgument(request, buffer, text);
  g_received.code = data->dwData;
  g_received.text = read < 0 ? "unreadable" : std::string(request.GetStr(), request.GetLen());
  g_received.fresh = true;
  if (read < 0) return 0;
  return CX::WriteSharedBufferArgument(buffer, AnsiStr("ok:") + request) < 0 ? 0 : 1;
}

class ContextWindow {
 public:
  explicit ContextWindow(const std::string& title) {
    const WideStr className(KroBase::GetCXClassName());
    WNDCLASSW wc{};
    wc.lpfnWndProc = ContextProc;
    wc.lpszClassName = className.GetStr();
    RegisterClassW(&wc);
    window_ = CreateWindowExW(0, className.GetStr(), WideStr(AnsiStr(title.c_str())).GetStr(), WS_OVERLAPPEDWINDOW, 0, 0,
                              10, 10, nullptr, nullptr, nullptr, nullptr);
  }
  ~ContextWindow() {
    if (window_ != nullptr) DestroyWindow(window_);
  }
  HWND Get() const { return window_; }
  // The stand-in's answer line to a command, this thread pumping its messages meanwhile: the stand-in
  // sends to this thread's window before it answers.
  std::string Command(cxtest::ToolProcess& ui, const std::string& command) {
    std::string line;
    std::atomic<bool> done{false};
    std::thread reader([&] {
      if (ui.Send(command)) ui.ReadLine(line);
      done = true;
      PostMessageW(window_, WM_NULL, 0, 0);
    });
    MSG msg;
    while (!done && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    reader.join();
    return line;
  }

 private:
  HWND window_ = nullptr;
};

TEST(UIProcessStandIn, AcceptsTheLanQueryOfAUserContext) {
  cxtest::ToolProcess ui(QIVUI_TOOL, {});
  ASSERT_NE(ui.ReadWindow(), nullptr);
  CX::ZorelInvoker invoker;
  invoker.SetUITarget();
  const std::string query = "wsid=W1;date=2026-12-19T08:00:00Z;addr=192.0.2.7;addr=fe80::1";
  EXPECT_EQ(invoker.SendToTarget(1221, AnsiStr(query.c_str())), 1);
  std::string line;
  ASSERT_TRUE(ui.ReadLine(line));
  EXPECT_EQ(line, "copydata 1221 " + query);
}

TEST(UIProcessStandIn, SendsTheLanCodesToTheUserContextThroughSharedBuffers) {
  ContextWindow context("https://srv.example.test/|alice");
  ASSERT_NE(context.Get(), nullptr);
  cxtest::ToolProcess ui(QIVUI_TOOL, {"--cx", "https://srv.example.test/", "alice"});
  ASSERT_NE(ui.ReadWindow(), nullptr);
  for (unsigned code = 1220; code <= 1225; ++code) {
    if (code == 1221) continue;  // the user context's own query goes the other way
    SCOPED_TRACE(code);
    // A request as large as a LAN answer with its file list can be.
    const std::string text = "{\"code\":" + std::to_string(code) + ",\"list\":\"" + std::string(40000, 'x') + "\"}";
    g_received = Received();
    const std::string line = context.Command(ui, "send " + std::to_string(code) + " " + text);
    EXPECT_EQ(line, "sent " + std::to_string(code) + " 00000000 ok:" + text);
    EXPECT_TRUE(g_received.fresh);
    EXPECT_EQ(g_received.code, code);
    EXPECT_EQ(g_received.text, text);
  }
  // Codes the UI process does not send on its own are refused without a message.
  g_received = Received();
  for (const char* command : {"send 1221 q", "send 2103 x", "send 12x y", "send "}) {
    const std::string line = context.Command(ui, command);
    EXPECT_EQ(line.rfind("refused ", 0), 0u) << command << ": " << line;
  }
  EXPECT_FALSE(g_received.fresh);
}

TEST(UIProcessStandIn, WithoutTheUserContextsWindowTheSendFails) {
  ContextWindow other("https://srv.example.test/|bob");
  cxtest::ToolProcess ui(QIVUI_TOOL, {"--cx", "https://srv.example.test/", "alice"});
  ASSERT_NE(ui.ReadWindow(), nullptr);
  g_received = Received();
  const std::string line = other.Command(ui, "send 1220 {\"port\":8443}");
  EXPECT_EQ(line.rfind("sent 1220 8004000F", 0), 0u) << line;
  EXPECT_FALSE(g_received.fresh);
}

// A window of the client's bulletin list: it notes the messages the UI process posts to it.
std::vector<UINT> g_bulletinPosts;
LRESULT CALLBACK ListProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message >= WM_USER && message < WM_APP) {
    g_bulletinPosts.push_back(message);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

TEST(UIProcessStandIn, ShowsTheBulletinHostAndAsksTheContextToOpenTheList) {
  ContextWindow context("https://srv.example.test/|alice");
  ASSERT_NE(context.Get(), nullptr);
  cxtest::ToolProcess ui(QIVUI_TOOL, {"--cx", "https://srv.example.test/", "alice"});
  ASSERT_NE(ui.ReadWindow(), nullptr);
  const WideStr hostClass(KroBase::GetBulletinClassW());
  HWND host = FindWindowW(hostClass.GetStr(), nullptr);
  ASSERT_NE(host, nullptr);
  HWND area = FindWindowExW(host, nullptr, nullptr, u"BulletinCommandArea");
  ASSERT_NE(area, nullptr);
  DWORD owner = 0;
  GetWindowThreadProcessId(area, &owner);
  EXPECT_EQ(owner, static_cast<DWORD>(ui.Pid()));

  // The text the client puts in the command area is noted.
  SendMessageW(area, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"2 bulletins"));
  std::string line;
  ASSERT_TRUE(ui.ReadLine(line));
  EXPECT_EQ(line, "commandarea 2 bulletins");

  // "CX-Advise" and "CX-Unadvise" reach the user context as coded texts.
  for (const char* command : {"advise", "unadvise"}) {
    g_received = Received();
    line = context.Command(ui, command);
    EXPECT_EQ(line.rfind(std::string(command) + " ", 0), 0u) << line;
    EXPECT_TRUE(g_received.fresh);
    EXPECT_EQ(g_received.code, std::string(command) == "advise" ? 1901u : 1902u);
  }

  // The list window, placed in the host by this process, gets 1088 and 1090, an item window 1087.
  WNDCLASSW wc{};
  wc.lpfnWndProc = ListProc;
  wc.lpszClassName = u"QivBulletinList";
  RegisterClassW(&wc);
  HWND list = CreateWindowExW(0, u"QivBulletinList", u"list", WS_CHILD | WS_VISIBLE, 0, 0, 100, 100, area, nullptr,
                              nullptr, nullptr);
  ASSERT_NE(list, nullptr);
  char handle[32];
  snprintf(handle, sizeof handle, "%p", static_cast<void*>(list));
  for (const char* code : {"1088", "1090", "1087"}) {
    line = context.Command(ui, std::string("post ") + code + " " + handle);
    EXPECT_EQ(line, std::string("post ") + code + " " + handle + " 1");
  }
  line = context.Command(ui, std::string("post 1101 ") + handle);
  EXPECT_EQ(line, "refused 1101");
  MSG msg;
  while (g_bulletinPosts.size() < 3 && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  EXPECT_EQ(g_bulletinPosts, (std::vector<UINT>{1088, 1090, 1087}));
  DestroyWindow(list);
}

}  // namespace
