// Module contexts: the callback lists, the windowing layer's state, the message loop, the choice of
// the environment update file and the single-instance test across processes.
#include "qiv/gui/gui/module/dllcontext.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "plat/windows.h"
#include "platform/testing/earlyplaces.h"
#include "platform/testing/spawnself.h"
#include "qiv/gui/base/diagnostics/eventreport.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/registry/regvalues.h"
#include "qiv/gui/base/files/directory.h"
#include "qiv/gui/gui/module/updateenv_internal.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiGui::AppContext;
using QivGuiGui::DllContext;
using QivGuiGui::GuiApp;

// Gives each context a distinct handle, for example 0x7010 for 1 and 0x7060 for 6. The handles
// must differ from QIVGUI's own, because Enter turns down the callbacks of a library context whose
// module is QIVGUI itself.
HINSTANCE FakeModule(int n) { return reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(0x7000 + 16 * n)); }

// Records the order of the callbacks. The tests share it, so each one clears it before the calls
// it checks.
std::vector<std::string> g_calls;
void IdleA() { g_calls.push_back("idle a"); }
void IdleB() { g_calls.push_back("idle b"); }
// Declining lets AppContext::Open go on to the next callback, while OpenAccept ends the walk.
bool OpenDecline(const AnsiStr&) {
  g_calls.push_back("open decline");
  return false;
}
bool OpenAccept(const AnsiStr&) {
  g_calls.push_back("open accept");
  return true;
}
// Never reset, so the exact count checked below holds only while no other test passes Started.
int g_started = 0;
void Started() { ++g_started; }

TEST(ModuleContext, TheLibraryIsTheEventMessageFileAndCarriesTheMessages) {
  HMODULE library = GetModuleHandleA("QIVGUI");
  ASSERT_NE(library, nullptr);
  char path[4096];
  const DWORD n = GetModuleFileNameA(library, path, sizeof(path));
  ASSERT_GT(n, 0u);
  // The path was set by the constructor of the process's first context, which does so only when
  // its module holds the message table.
  EXPECT_EQ(std::string(QivGuiBase::GetEventMessageFile().GetStr()), std::string(path, n));
  // The category names and the whole-text message 0, as the event viewer reads them.
  struct Case {
    DWORD id;
    std::u16string text;
  } cases[] = {{1, u"Unknown\r\n"},      {2, u"Internal\r\n"},     {3, u"Trace\r\n"},
               {4, u"Message\r\n"},      {5, u"Application\r\n"},  {6, u"Installation\r\n"},
               {7, u"Performance\r\n"}};
  WCHAR buffer[64];
  for (const Case& c : cases) {
    // No arguments are passed here, so inserts must be ignored rather than looked up.
    ASSERT_NE(FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, library, c.id, 0, buffer, 64,
                             nullptr),
              0u)
        << c.id;
    EXPECT_EQ(std::u16string(buffer), c.text) << c.id;
  }
  // Message 0 is nothing but its insert and a line break. The argument-array flag makes the last
  // parameter a plain array of pointer-sized values, hence the cast from va_list.
  DWORD_PTR inserts[] = {reinterpret_cast<DWORD_PTR>(u"QIVGUI-00801: Array overflow detected")};
  ASSERT_NE(FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, library, 0, 0, buffer, 64,
                           reinterpret_cast<va_list*>(inserts)),
            0u);
  EXPECT_EQ(std::u16string(buffer), u"QIVGUI-00801: Array overflow detected\r\n");
  // Cleared first, so that the error read below can only come from the failing lookup of id 8, one
  // past the last category.
  SetLastError(0);
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE, library, 8, 0, buffer, 64, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
}

TEST(ModuleContext, OneIdleCallbackInTwoContextsIsEnteredOnce) {
  g_calls.clear();
  // Allocated with new so that the test chooses the order of destruction: the context that entered
  // nothing goes first.
  auto* first = new DllContext(Started, IdleA, nullptr, FakeModule(1));
  auto* second = new DllContext(Started, IdleA, nullptr, FakeModule(2));
  // The start callback runs for both contexts, whether or not their idle callback was entered.
  EXPECT_EQ(g_started, 2);
  EXPECT_EQ(first->IdleCallback(), &IdleA);
  // EnterCallback found IdleA already in the list and returned false, so this context recorded
  // nothing that its destructor could take out.
  EXPECT_EQ(second->IdleCallback(), nullptr);
  AppContext::Idle();
  EXPECT_EQ(g_calls, std::vector<std::string>{"idle a"});
  delete second;  // it entered nothing, so the callback stays
  g_calls.clear();
  AppContext::Idle();
  EXPECT_EQ(g_calls, std::vector<std::string>{"idle a"});
  delete first;
  g_calls.clear();
  AppContext::Idle();
  EXPECT_TRUE(g_calls.empty());
}

TEST(ModuleContext, OpenCallbacksAreOfferedNewestFirst) {
  g_calls.clear();
  // The defaults are never entered.
  DllContext defaults(GuiApp::Start, GuiApp::Idle, GuiApp::Open, FakeModule(3));
  EXPECT_EQ(defaults.IdleCallback(), nullptr);
  EXPECT_EQ(defaults.OpenCallback(), nullptr);
  EXPECT_FALSE(AppContext::Open(AnsiStr("doc")));
  // New nodes go to the head, so after both constructions the list reads OpenDecline, then
  // OpenAccept. The locals are destroyed in reverse order and take their callbacks out again.
  DllContext older(nullptr, IdleB, OpenAccept, FakeModule(4));
  DllContext newer(nullptr, nullptr, OpenDecline, FakeModule(5));
  EXPECT_TRUE(AppContext::Open(AnsiStr("doc")));
  EXPECT_EQ(g_calls, (std::vector<std::string>{"open decline", "open accept"}));
}

TEST(ModuleContext, ExecReturnsAtOnceWithNothingVisible) {
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue
  // A message Exec would take if it entered its loop. It stays queued because Exec tests
  // visibility and the application lock before it pumps.
  ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_USER + 1, 0, 0));
  EXPECT_FALSE(GuiApp::IsVisible());
  GuiApp::Exec();
  // Nothing was taken from the queue.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_USER + 1);
}

TEST(ModuleContext, TheLayersStateExistsOncePerProcess) {
  // Nothing of it is made while the libraries load.
  EXPECT_EQ(QivGuiGui::InstanceWindow(), nullptr);
  // The null check above needs a process in which nothing has called this yet. Library contexts
  // built earlier only queue their modules, and this call then applies the queued updates.
  QivGuiGui::GuiApplicationInit();
  const std::u16string title = QivGuiGui::InstanceWindowTitle();
  // Built from the executable's file name: the folder and the last extension are dropped, ASCII
  // letters are raised, and the fixed suffix is added, so gui_module_test gives this title.
  EXPECT_EQ(title, u"GUI_MODULE_TEST Instance Window {[*]}");
  HWND instance = QivGuiGui::InstanceWindow();
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(FindWindowW(u"instance", title.c_str()), instance);
  EXPECT_FALSE(IsWindowVisible(instance));
  // Registering the same name again returns the same number, so this compares ids without knowing
  // their value.
  EXPECT_EQ(QivGuiGui::UserEventMessage(), RegisterWindowMessageW(u"__UserEvent"));
  EXPECT_EQ(QivGuiGui::TextEventMessage(), RegisterWindowMessageW(u"__TextEvent"));
  // Registered messages start at 0xC000. A failed registration gives 0 and would fail here.
  EXPECT_GE(QivGuiGui::FindReplaceMessage(), 0xC000u);
  EXPECT_EQ(std::u16string(QivGuiGui::RichEditClassName()), u"RichEdit20W");
  WNDCLASSEXW wc{};
  EXPECT_TRUE(GetClassInfoExW(GetModuleHandleA(nullptr), u"window", &wc));
  EXPECT_EQ(wc.style, CS_DBLCLKS);
  GuiApp::Beep();
  EXPECT_EQ(QivPlat::RecordedBeeps(), std::vector<UINT>{MB_OK});
  EXPECT_FALSE(GuiApp::IsMouseTrap());
  // The first library's context keeps thread calls; later ones give them up.
  DllContext later(nullptr, nullptr, nullptr, FakeModule(6));
  EXPECT_FALSE(later.IsFirst());
  EXPECT_TRUE(QivPlat::ThreadCallsDisabled(FakeModule(6)));
}

struct UpdateSeen {
  std::string program, update;
  // Has no initializer, but g_update has static storage and so starts out false.
  bool force;
  int calls = 0;
};
UpdateSeen g_update;
void RecordUpdate(const QivGuiBase::File& program, const QivGuiBase::File& update, bool force) {
  g_update.program = static_cast<const char*>(program.GetName());
  // When no update file is chosen, a default File is passed on, and its name may be null.
  g_update.update = update.GetName() ? static_cast<const char*>(update.GetName()) : "";
  g_update.force = force;
  ++g_update.calls;
}

TEST(ModuleContext, TheUpdateFileBesideTheProgramIsChosen) {
  // Must come before the recorder is set. Otherwise the first AppContext would start the layer,
  // and the updates of the queued libraries would be counted as well.
  QivGuiGui::GuiApplicationInit();  // the libraries' own updates are done with
  QivGuiGui::UpdateEnvCall before = QivGuiGui::SetUpdateEnvCall(RecordUpdate);
  ASSERT_NE(before, nullptr);
  { AppContext program(nullptr, nullptr, nullptr, GetModuleHandleA(nullptr)); }
  ASSERT_EQ(g_update.calls, 1);
  EXPECT_NE(g_update.program.find("gui_module_test"), std::string::npos) << g_update.program;
  EXPECT_EQ(g_update.update, "");  // called also without a file
  EXPECT_FALSE(g_update.force);

  char self[4096];
  // readlink writes no terminator, so one byte is kept back for the zero set below.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  std::string beside(self);
  // The lookup raises the module's base name and appends ".upd", so on a case-sensitive file
  // system the file needs exactly this spelling.
  beside = beside.substr(0, beside.rfind('/') + 1) + "GUI_MODULE_TEST.upd";
  FILE* f = fopen(beside.c_str(), "w");
  ASSERT_NE(f, nullptr);
  // An empty file is enough, since the choice rests only on whether the file exists.
  fclose(f);
  { AppContext program(nullptr, nullptr, nullptr, GetModuleHandleA(nullptr)); }
  // Removed before the checks, because a failing ASSERT leaves the test at once and the file would
  // stay beside the program.
  remove(beside.c_str());
  ASSERT_EQ(g_update.calls, 2);
  EXPECT_NE(g_update.update.find("GUI_MODULE_TEST.upd"), std::string::npos) << g_update.update;
  EXPECT_FALSE(g_update.force);  // no "forceenvironmentupdate" on the command line
  // The next test needs the real UpdateEnv back, as it reads what the update wrote.
  QivGuiGui::SetUpdateEnvCall(before);
}

// The common application-data folder's file sets the options of every user who starts the program,
// so a context applies it only while no other account may change it.
TEST(ModuleContext, ACommonUpdateFileAppliesOnlyWhileNoOtherAccountMayWriteIt) {
  if (geteuid() != 0) GTEST_SKIP() << "the file must belong to root or to this account: runs as root";
  // A common folder of this test's own: the machine's is shared with every other test program.
  const char* places = std::getenv(plattest::kPlacesMarker);
  ASSERT_NE(places, nullptr);
  ASSERT_EQ(setenv("QIVPLAT_COMMON", (std::string(places) + "/common").c_str(), 1), 0);
  QivGuiGui::GuiApplicationInit();
  // Drive C: is the host's root here, so the folder's path is its host path after the drive.
  std::string common =
      static_cast<const char*>(QivGuiBase::Directory::GetSlashedPath(QivGuiBase::Directory(QivGuiBase::DirectoryCommonAppData)));
  // rfind with position 0 tests for a prefix.
  ASSERT_EQ(common.rfind("C:", 0), 0u) << common;
  common.erase(0, 2);
  for (char& c : common)
    if (c == '\\') c = '/';
  // Stops the test unless the redirected folder is in use, so that nothing below is written to the
  // shared one.
  ASSERT_EQ(common.rfind(places, 0), 0u) << common;
  const std::string folder = common + "Quendrix";
  const std::string update = folder + "/GUI_MODULE_TEST.upd";
  ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
  // Sets the mode whatever the umask is, so that only the file's own mode differs between the two
  // contexts.
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  FILE* f = fopen(update.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("[HKEY_COMPANY\\CommonUpdate]\n\"Seen\"=\"yes\"\n", f);
  fclose(f);
  auto seen = [] {
    return std::string(static_cast<const char*>(
        QivGuiBase::RegReadStrDefault("HKEY_COMPANY", "CommonUpdate", "Seen", AnsiStr(""))));
  };
  // The refused case comes first: once an update has been applied the value exists, and a later
  // refusal would not show.
  ASSERT_EQ(chmod(update.c_str(), 0664), 0);  // the group may write it
  { AppContext program(nullptr, nullptr, nullptr, GetModuleHandleA(nullptr)); }
  EXPECT_EQ(seen(), "");
  ASSERT_EQ(chmod(update.c_str(), 0644), 0);
  { AppContext program(nullptr, nullptr, nullptr, GetModuleHandleA(nullptr)); }
  EXPECT_EQ(seen(), "yes");
  remove(update.c_str());
}

// The first process of the program: shows a window once told to, then serves it until killed.
TEST(ModuleContextChild, FirstInstance) {
  // Only the parent test sets this variable, so an ordinary run of all tests skips this one
  // instead of waiting for ever.
  const char* marker = std::getenv("QIVGUI_SHOW_MARKER");
  if (!marker) GTEST_SKIP() << "runs only as a child of ModuleContext.IsRunning";
  // A GUI program's start: its context brings up the windowing layer and the instance window.
  static AppContext context(nullptr, nullptr, nullptr, GetModuleHandleA(nullptr));
  while (access(marker, F_OK) != 0) Sleep(1);
  // Its style passes Activatable: under the mask 0x58000000 only the visible bit 0x10000000
  // remains, as the window is neither a child nor disabled.
  HWND shown = CreateWindowExW(0, u"window", u"Shown", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100, nullptr,
                               nullptr, GetModuleHandleA(nullptr), nullptr);
  ASSERT_NE(shown, nullptr);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
}

// Runs the window tool with "list" and returns its standard output, or an empty string when the
// pipe or the start fails.
std::string ListWindows() {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  std::string program = QIVWIN_TOOL;
  std::string list = "list";
  char* argv[] = {program.data(), list.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must be closed before reading, or read would never report the end of
  // the output.
  close(pipeFds[1]);
  std::string out;
  char buffer[4096];
  ssize_t got;
  while (rc == 0 && (got = read(pipeFds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(got));
  close(pipeFds[0]);
  // Waits only after the pipe is drained, since a tool blocked on a full pipe would never exit.
  if (rc == 0) waitpid(pid, nullptr, 0);
  return out;
}

// Kills the child when the test ends early.
struct ChildGuard {
  pid_t pid;
  ~ChildGuard() {
    // Zero marks a child already reaped. kill with 0 would signal this whole process group.
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

TEST(ModuleContext, IsRunningSeesTheFirstInstanceUntilItDies) {
  QivGuiGui::GuiApplicationInit();  // this process starts as a program too
  // This process has an instance window of its own by now, but IsRunning skips windows of the
  // calling process.
  EXPECT_FALSE(GuiApp::IsRunning(false));
  const std::string marker = std::string(std::getenv("QIVPLAT_RUNTIME")) + "/show-now";
  const pid_t first = plattest::SpawnSelf("ModuleContextChild.FirstInstance", {"QIVGUI_SHOW_MARKER=" + marker});
  ASSERT_GT(first, 0);
  ChildGuard guard{first};
  bool running = false;
  // Waits about 30 seconds at the least before giving up, as the child needs time to start.
  for (int i = 0; i < 30000 && !running; ++i) {
    running = GuiApp::IsRunning(false);
    if (!running) Sleep(1);
  }
  ASSERT_TRUE(running);
  const std::string listing = ListWindows();
  // The space after the number keeps pid 12 from matching pid 123.
  EXPECT_NE(listing.find("pid " + std::to_string(first) + " "), std::string::npos) << listing;
  EXPECT_NE(listing.find("class \"instance\" title \"GUI_MODULE_TEST Instance Window {[*]}\""), std::string::npos)
      << listing;
  // Only an instance window so far: nothing to activate.
  EXPECT_FALSE(GuiApp::IsRunning(true));

  // The child polls for this file and shows its window once it exists.
  FILE* f = fopen(marker.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  HWND shown = nullptr;
  for (int i = 0; i < 30000 && !shown; ++i) {
    shown = FindWindowW(u"window", u"Shown");
    // A window found but not yet visible counts as missing, so the loop goes on.
    if (!shown || !IsWindowVisible(shown)) {
      shown = nullptr;
      Sleep(1);
    }
  }
  ASSERT_NE(shown, nullptr);
  // Another window of this process has the foreground before.
  HWND mine = CreateWindowExW(0, u"window", u"Mine", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr,
                              GetModuleHandleA(nullptr), nullptr);
  ASSERT_EQ(GetForegroundWindow(), mine);
  EXPECT_TRUE(GuiApp::IsRunning(true));
  EXPECT_EQ(GetForegroundWindow(), shown);
  // The foreground belongs to the child now, so the window list is searched. This process's
  // instance window is not visible and is passed over, which leaves "Mine".
  EXPECT_TRUE(GuiApp::ActivateWindow());
  EXPECT_EQ(GetForegroundWindow(), mine);
  DestroyWindow(mine);

  kill(first, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(first, &status, 0), first);
  // The child is reaped and its pid may be given to another process, so the guard must not signal
  // it.
  guard.pid = 0;
  EXPECT_FALSE(GuiApp::IsRunning(false));
}

}  // namespace
