// The sibling-process invoker: its targets, starts, posts and broadcasts, with the UI stand-in
// (qivui), the desktop client and qivinvoke as the other processes.
#include "clients/common/invoke/invoker.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "clients/kro/base/KroBase.h"
#include "clients/common/invoke/copydata.h"
#include "clients/common/texts/uitexts.h"
#include "clients/common/testing/closewindow.h"
#include "clients/common/testing/toolprocess.h"
#include "plat/com.h"
#include "plat/process.h"
#include "platform/testing/earlyplaces.h"
#include "platform/testing/hostfiles.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::WideStr;
namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) { return QivTest::ReadHostFile(path); }

// A private folder for programs of a test, removed at its end.
struct Place {
  fs::path root;
  Place() {
    char pattern[] = "/tmp/qiv-invoker-XXXXXX";
    // mkdtemp writes the chosen name over the six X's, so the pattern has to be a writable array
    // and not a pointer to a literal.
    root = mkdtemp(pattern);
  }
  // The error_code form keeps a failed removal from throwing out of the destructor, which would
  // end the whole test program. Symbolic links in the folder are removed as links, so the tools
  // they point to stay.
  ~Place() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

// The helper returns void because ASSERT_TRUE needs that. A failed write ends only this helper and
// marks the test failed; the calling test goes on. Nothing here puts the old value back.
void SetUIPath(const std::string& path) {
  ASSERT_TRUE(QivGuiBase::Registry(QivGuiBase::RegistryCompany, KroBase::GetUIProcessName())
                  .Write(AnsiStr(), AnsiStr("Path"), AnsiStr(path.c_str())));
}

// The UI process's window, when one exists.
HWND UIWindow() { return FindWindowW(WideStr(KroBase::GetUIClassName()).GetStr(), nullptr); }

// The kernel separates the arguments in this file by zero bytes. They become blanks so that the
// whole line can be searched and printed as one text.
std::string CommandLineOf(DWORD pid) {
  std::string text = ReadAll("/proc/" + std::to_string(pid) + "/cmdline");
  for (char& c : text)
    if (c == 0) c = ' ';
  return text;
}

// Ends a UI stand-in someone else started: its window is closed and its process gone.
void CloseUI(HWND window) { EXPECT_TRUE(cxtest::CloseWindowAndWaitForItsProcess(window)); }

TEST(StartUIProcess, WithTheWindowPresentStartsNothing) {
  cxtest::ToolProcess ui(QIVUI_TOOL, {});
  ASSERT_NE(ui.ReadWindow(), nullptr);
  Place place;
  const std::string marker = (place.root / "started").string();
  const std::string script = (place.root / "ui.sh").string();
  std::ofstream(script) << "#!/bin/sh\ntouch '" << marker << "'\n";
  // Without the execute bit the script could not be started, and the marker would be missing for
  // the wrong reason.
  fs::permissions(script, fs::perms::owner_all);
  SetUIPath(script);
  CX::ZorelInvoker invoker;
  EXPECT_TRUE(invoker.StartUIProcess());
  CX::ZorelInvoker again;
  // This is the control for the last check: it shows that the registered path is found and that
  // running the script makes the marker. Without it, a missing marker could also mean a script
  // that cannot run.
  again.StartAAProcess();  // runs the script: the rule found it
  EXPECT_TRUE(fs::exists(marker));
  // The marker of the control run has to go, or the next check would find it and report a start
  // that did not happen.
  fs::remove(marker);
  EXPECT_TRUE(invoker.StartUIProcess());
  EXPECT_FALSE(fs::exists(marker)) << "a start although the window was there";
}

TEST(StartUIProcess, StartsTheRegisteredProgramAndWaitsForItsWindow) {
  Place place;
  const fs::path program = place.root / "QuendrixZorelUI23.exe";
  // A process started through the link keeps the link's path in its command line. The check below
  // can therefore tell this start from one of the tool's own path.
  fs::create_symlink(QIVUI_TOOL, program);
  SetUIPath(program.string());
  // With a window already there, StartUIProcess would start nothing, and the checks below would
  // look at somebody else's process.
  ASSERT_EQ(UIWindow(), nullptr);
  CX::ZorelInvoker invoker;
  ASSERT_TRUE(invoker.StartUIProcess());
  HWND window = UIWindow();
  ASSERT_NE(window, nullptr) << "answered before the window existed";
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  EXPECT_NE(CommandLineOf(pid).find(program.string()), std::string::npos) << CommandLineOf(pid);
  // Started to break away: a session of its own.
  EXPECT_EQ(getsid(static_cast<pid_t>(pid)), static_cast<pid_t>(pid));
  // No ToolProcess owns this program, so the test has to end it itself. A window left behind would
  // break later tests that first expect no UI window.
  CloseUI(window);
}

TEST(StartUIProcess, WithoutPathAndOutsideAnX64FolderNothingIsFound) {
  Place place;
  // The empty entry leaves the registry as it is and the second names a file that does not exist.
  // Neither gives a program, and the test program does not run from an x64 folder, so the sibling
  // rule finds none either.
  for (const std::string& path : {std::string(), (place.root / "missing.exe").string()}) {
    if (!path.empty()) SetUIPath(path);
    CX::ZorelInvoker invoker;
    EXPECT_FALSE(invoker.StartUIProcess()) << path;
    EXPECT_EQ(UIWindow(), nullptr);
    const std::string log = (place.root / "ui.log").string();
    setenv("QIVUI_LOG", log.c_str(), 1);
    invoker.StartAAProcess();
    unsetenv("QIVUI_LOG");
    EXPECT_FALSE(fs::exists(log)) << "an allow-activate run of nothing";
  }
}

// qivinvoke copied into a folder named x64, with the UI program beside it; a registered path that
// names nothing falls back to it.
TEST(StartUIProcess, InAnX64FolderStartsTheSiblingProgram) {
  Place place;
  const fs::path x64 = place.root / "x64";
  fs::create_directories(x64);
  // The sibling rule looks at the folder of the running program, so the call has to come from a
  // process that itself runs from x64. That is why the tool makes the calls here and not the test.
  fs::copy_file(QIVINVOKE_TOOL, x64 / "qivinvoke");
  fs::create_symlink(QIVUI_TOOL, x64 / "QuendrixZorelUI23.exe");
  SetUIPath((place.root / "missing.exe").string());
  {
    cxtest::ToolProcess sibling((x64 / "qivinvoke").string(), {"sibling"});
    std::string line;
    ASSERT_TRUE(sibling.ReadLine(line));
    EXPECT_NE(line.find("QuendrixZorelUI23.exe"), std::string::npos) << line;
  }
  cxtest::ToolProcess start((x64 / "qivinvoke").string(), {"startui"});
  std::string line;
  // The started stand-in shares the output: its "window" line comes first.
  while (start.ReadLine(line) && line.rfind("window ", 0) == 0) {
  }
  EXPECT_EQ(line, "1");
  EXPECT_EQ(start.Wait(), 0);
  HWND window = UIWindow();
  ASSERT_NE(window, nullptr);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  EXPECT_NE(CommandLineOf(pid).find("x64"), std::string::npos) << CommandLineOf(pid);
  CloseUI(window);
}

TEST(SiblingProgramPath, OnlyAFolderNamedX64HasASibling) {
  struct Case {
    const char* folder;
    const char* path;
  };
  // The folder's last name has to be x64 as a whole, in either letter case. "X64\" matches once
  // its trailing backslash is set aside, and the answer spells the folder "x64". "Quendrixx64"
  // only ends in those letters, "x64\bin" has the name one level too high, and a bare "x64" has no
  // parent to build a path on.
  const Case cases[] = {
      {"C:\\Program Files\\Quendrix\\x64", "C:\\Program Files\\Quendrix\\x64\\QuendrixZorelUI23.exe"},
      {"C:\\Program Files\\Quendrix\\X64\\", "C:\\Program Files\\Quendrix\\x64\\QuendrixZorelUI23.exe"},
      {"C:\\Program Files\\Quendrix\\x86", ""},
      {"C:\\Program Files\\Quendrixx64", ""},
      {"C:\\Program Files\\x64\\bin", ""},
      {"x64", ""},
  };
  for (const Case& c : cases) EXPECT_STREQ(CX::SiblingProgramPathOf(AnsiStr(c.folder)).GetStr(), c.path) << c.folder;
}

TEST(StartAAProcess, RunsTheUIProgramToAllowThisProcessTheForeground) {
  Place place;
  const fs::path program = place.root / "QuendrixZorelUI23.exe";
  fs::create_symlink(QIVUI_TOOL, program);
  SetUIPath(program.string());
  const std::string log = (place.root / "ui.log").string();
  setenv("QIVUI_LOG", log.c_str(), 1);
  CX::ZorelInvoker invoker;
  invoker.StartAAProcess();
  unsetenv("QIVUI_LOG");
  // It waited for the run's end: the run's line is there.
  EXPECT_EQ(ReadAll(log), "allowactivate " + std::to_string(GetCurrentProcessId()) + " 1\n");
}

TEST(PostToTarget, EveryInvokerPostsToTheUIWindow) {
  CX::ZorelInvoker none;
  EXPECT_FALSE(none.PostToTarget(1042, 0, 0)) << "no UI window";
  cxtest::ToolProcess ui(QIVUI_TOOL, {});
  ASSERT_NE(ui.ReadWindow(), nullptr);
  CX::ZorelInvoker context{AnsiStr("http://127.0.0.1:9/"), AnsiStr("alice")};
  // The user context is made the target on purpose: the post must still go to the UI window. The
  // checks after it show that PostToTarget replaces the target, leaving the UI class and an empty
  // title in the invoker.
  context.SetCXTarget();
  EXPECT_TRUE(context.PostToTarget(1042, 0, 0));
  EXPECT_STREQ(AnsiStr(context.GetTargetClass()).GetStr(), KroBase::GetUIClassName().GetStr());
  EXPECT_EQ(context.GetTargetTitle().GetLen(), 0u);
  EXPECT_TRUE(context.PostToTarget(1115, 7, 3));
  // The negative lParam has to arrive with its sign, which the expected line below checks.
  EXPECT_TRUE(context.PostToTarget(1101, 4, -2147024891));
  for (const char* expected : {"posted 1042 0 0", "posted 1115 7 3", "posted 1101 4 -2147024891"}) {
    std::string line;
    ASSERT_TRUE(ui.ReadLine(line));
    EXPECT_EQ(line, expected);
  }
  // The coded texts the stand-in answers.
  CX::ZorelInvoker uiTarget;
  uiTarget.SetUITarget();
  EXPECT_EQ(uiTarget.SendToTarget(2103, AnsiStr("")), static_cast<long long>(KroBase::KroVersionFull()));
  EXPECT_EQ(uiTarget.SendToTarget(2101, AnsiStr("a balloon")), 1);
  for (const char* expected : {"copydata 2103 ", "copydata 2101 a balloon"}) {
    std::string line;
    ASSERT_TRUE(ui.ReadLine(line));
    EXPECT_EQ(line, expected);
  }
  CX::ZorelInvoker missing{AnsiStr("http://127.0.0.1:9/"), AnsiStr("nobody")};
  missing.SetCXTarget();
  EXPECT_EQ(missing.SendToTarget(1503, AnsiStr("")), -1);
}

// What an add-in, the shell extension or the native-messaging host does without the desktop client:
// this program links the client's shared library alone, and shows the user one of the client's texts
// through the client UI process.
TEST(SharedLibrary, AProgramWithoutTheDesktopClientSendsAUserTextThroughTheInvoker) {
  cxtest::ToolProcess ui(QIVUI_TOOL, {});
  ASSERT_NE(ui.ReadWindow(), nullptr);
  const AnsiStr text = CX::GetText(388, AnsiStr(""));
  // An empty text would let the comparison at the end pass without showing that a text was found
  // and carried over.
  ASSERT_GT(text.GetLen(), 0u) << "the built-in text of the file manager's name";
  CX::ZorelInvoker invoker;
  invoker.SetUITarget();
  EXPECT_EQ(invoker.SendToTarget(2101, text), 1);
  std::string line;
  ASSERT_TRUE(ui.ReadLine(line));
  EXPECT_EQ(line, std::string("copydata 2101 ") + text.GetStr());
}

TEST(FormatCommandOption, EachOptionIsOneArgumentThatTheSplitGivesBack) {
  struct Case {
    const char* value;
    const char* option;
  };
  // A value with a blank or a quote puts the whole option in quotes. Backslashes count only before
  // a quote: in a\"b the one backslash is doubled and one more is added for the quote, giving
  // three. The trailing backslash of "dir\" stays single because nothing is quoted, but that of "a
  // dir\" is doubled, or it would escape the closing quote. The value holding " -url=" must stay
  // inside one argument, or the receiver would read a second url.
  const Case cases[] = {
      {"alice", " -user=alice"},
      {"a b", " \"-user=a b\""},
      {"x -url=http://127.0.0.2/", " \"-user=x -url=http://127.0.0.2/\""},
      {"a\"b", " \"-user=a\\\"b\""},
      {"a\\\"b", " \"-user=a\\\\\\\"b\""},
      {"dir\\", " -user=dir\\"},
      {"a dir\\", " \"-user=a dir\\\\\""},
      {"", " -user="},
  };
  for (const Case& c : cases) {
    const AnsiStr option = CX::FormatCommandOption(AnsiStr("user"), AnsiStr(c.value));
    EXPECT_STREQ(option.GetStr(), c.option) << c.value;
    // CommandLineToArgvW reads the first argument as the program name, by rules of its own, so a
    // plain name goes in front. The option brings its own leading blank.
    const WideStr line(AnsiStr("prog") + option);
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(line.GetStr(), &count);
    ASSERT_NE(argv, nullptr);
    // Two means the program and exactly one option; a value that fell apart at a blank would give
    // more.
    ASSERT_EQ(count, 2) << c.value;
    EXPECT_STREQ(AnsiStr(argv[1]).GetStr(), (std::string("-user=") + c.value).c_str());
    // The array and its strings are one block, so this single call frees them all.
    LocalFree(argv);
  }
  for (const char* refused : {"a\tb", "a\nb", "a\rb", "a\x7f"})
    EXPECT_EQ(CX::FormatCommandOption(AnsiStr("user"), AnsiStr(refused)).GetLen(), 0u) << refused;
  CX::ZorelInvoker invoker{AnsiStr("http://h/"), AnsiStr("a\nb")};
  // One refused value empties the whole command line. A line with just the user left out would
  // start a process for a different context.
  EXPECT_EQ(invoker.GetContextCommandLine(AnsiStr("C:\\p.exe")).GetLen(), 0u);
  CX::ZorelInvoker plain{AnsiStr("http://h/"), AnsiStr("a b")};
  // The program is quoted even without a blank in its path, while an option gets quotes only when
  // its value needs them.
  EXPECT_STREQ(plain.GetContextCommandLine(AnsiStr("C:\\p.exe")).GetStr(), "\"C:\\p.exe\" -url=http://h/ \"-user=a b\"");
}

// The client's window of a url and user; null when it did not come.
HWND ClientWindow(const std::string& title) {
  const WideStr wanted(AnsiStr(title.c_str()));
  // The wait is bounded: 6000 tries with 10 ms between them, about a minute. It is needed because
  // EnsureCXProcess returns without waiting for the window of the client it started.
  for (int i = 0; i < 6000; ++i) {
    HWND window = FindWindowW(WideStr(KroBase::GetCXClassName()).GetStr(), wanted.GetStr());
    if (window != nullptr) return window;
    Sleep(10);
  }
  return nullptr;
}

TEST(EnsureCXProcess, StartsTheClientOfAUserWithBlanksOnce) {
  cxtest::ToolProcess ui(QIVUI_TOOL, {});
  ASSERT_NE(ui.ReadWindow(), nullptr);
  Place place;
  // EnsureCXProcess looks for the client beside the running program, so the tool and the client
  // are put into one folder and the tool makes the calls.
  fs::copy_file(QIVINVOKE_TOOL, place.root / "qivinvoke");
  fs::create_symlink(ZORELCX_PROGRAM, place.root / "QuendrixZorelCX23.exe");
  const std::string tool = (place.root / "qivinvoke").string();
  // The second user holds a blank and text that looks like another url option. Passed on unquoted,
  // it would change the url the client starts with.
  for (const char* user : {"a b", "x -url=http://127.0.0.2:9/"}) {
    {
      cxtest::ToolProcess ensure(tool, {"ensurecx", "http://127.0.0.1:9/", user});
      std::string line;
      ASSERT_TRUE(ensure.ReadLine(line));
      // The first number is the result and the second is started. The repeated call below answers
      // "1 0" because the window of this url and user is found.
      EXPECT_EQ(line, "1 1") << user;
    }
    // ParseCommandLine read the user whole and no other url: the window's title says so.
    HWND window = ClientWindow(std::string("http://127.0.0.1:9/|") + user);
    // The second call to the tool must come after the window exists, since that window is how a
    // running client is recognised.
    ASSERT_NE(window, nullptr) << user;
    {
      cxtest::ToolProcess again(tool, {"ensurecx", "http://127.0.0.1:9/", user});
      std::string line;
      ASSERT_TRUE(again.ReadLine(line));
      EXPECT_EQ(line, "1 0") << "started although its window was there";
    }
    // The client outlives the tool that started it, so it is told to quit here.
    EXPECT_EQ(CX::SendCopyData(window, 1113, AnsiStr(""), false), 1020);  // "CX-Quit"
  }
}

TEST(EnsureCXProcess, WithoutTheProgramBesideItStartsNothing) {
  CX::ZorelInvoker invoker{AnsiStr("http://127.0.0.1:9/"), AnsiStr("alice")};
  // Starting from true shows that the call itself writes false when it fails; a caller need not
  // set the variable first.
  bool started = true;
  EXPECT_FALSE(invoker.EnsureCXProcess(started));
  EXPECT_FALSE(started);
}

TEST(StartINProcess, StartsTheNeutralProcessWithItsOptions) {
  Place place;
  fs::copy_file(QIVINVOKE_TOOL, place.root / "qivinvoke");
  const std::string tool = (place.root / "qivinvoke").string();
  struct Case {
    const char* device;
    const char* group;
    const char* arguments;
  };
  // Device "0" and an empty group leave their options out altogether. The last group contains "
  // -user=other", which has to stay part of the group's argument and not become a second user.
  const Case cases[] = {
      {"0", "", "-url=http://h/\n-user=login\n"},
      {"1", "", "-url=http://h/\n-user=login\n-device=true\n"},
      {"1", "dark theme", "-url=http://h/\n-user=login\n-device=true\n-udmastergroup=dark theme\n"},
      {"0", "g -user=other", "-url=http://h/\n-user=login\n-udmastergroup=g -user=other\n"},
  };
  {
    // This runs before the program file is written, so there is nothing to start and the answer is
    // 0.
    cxtest::ToolProcess missing(tool, {"startin", "http://h/", "login", "0", ""});
    std::string line;
    ASSERT_TRUE(missing.ReadLine(line));
    EXPECT_EQ(line, "0") << "no program beside it";
  }
  const fs::path program = place.root / "QuendrixZorelIN23.exe";
  for (const Case& c : cases) {
    const fs::path out = place.root / "arguments";
    // The wait below ends as soon as this file exists. Left over from the case before, it would
    // end the wait at once and hand over the old arguments.
    fs::remove(out);
    // The program writes its arguments, one a line, and then its end mark.
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << out.string() << ".new'\nmv '" << out.string()
                           << ".new' '" << out.string() << "'\n";
    // The temporary stream closed at the end of its statement, so the script is complete on disk
    // before it is made executable and started.
    fs::permissions(program, fs::perms::owner_all);
    cxtest::ToolProcess start(tool, {"startin", "http://h/", "login", c.device, c.group});
    std::string line;
    ASSERT_TRUE(start.ReadLine(line));
    EXPECT_EQ(line, "1");
    EXPECT_EQ(start.Wait(), 0);
    while (!fs::exists(out)) Sleep(5);  // the started program is not waited for
    // The script prints one argument a line, so "-udmastergroup=dark theme" on a single line shows
    // that the blank did not split it. The file gets this name by a rename after the writing, so
    // once it exists it is complete.
    EXPECT_EQ(ReadAll(out.string()), c.arguments) << c.group;
  }
}

// Windows of this test that record the coded texts they get.
struct Received {
  unsigned code;
  std::string text;
};
// The windows belong to the thread that runs the test, so a message sent from it calls the
// procedure directly. The entry is there when the send returns, without a message loop or a lock.
std::map<HWND, std::vector<Received>> g_received;

LRESULT CALLBACK RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COPYDATA) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    // cbData counts the closing zero, so the text is one byte shorter and an empty text arrives
    // with cbData 1. The data is valid only while the message is handled, which is why it is
    // copied.
    const std::string text(static_cast<const char*>(data->lpData), data->cbData - 1);
    g_received[window].push_back({static_cast<unsigned>(data->dwData), text});
    // The answer 1 for code 105 with the id "one" plays the source window that is no longer valid;
    // everything else gets 0. IsSourceWindowAlive is tested against this pair of answers.
    return data->dwData == 105 && text == "one" ? 1 : 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

HWND MakeWindow(const std::string& className, const std::string& title) {
  const WideStr cls(AnsiStr(className.c_str()));
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof existing;
  // A class can be registered only once in a process and several windows share one, so it is
  // registered only when it is not yet known. A null result of this helper means the class or the
  // window could not be made.
  if (!GetClassInfoExW(nullptr, cls.GetStr(), &existing)) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = RecordingProc;
    wc.lpszClassName = cls.GetStr();
    if (RegisterClassW(&wc) == 0) return nullptr;
  }
  return CreateWindowExW(0, cls.GetStr(), WideStr(AnsiStr(title.c_str())).GetStr(), WS_OVERLAPPEDWINDOW, 0, 0, 10, 10,
                         nullptr, nullptr, nullptr, nullptr);
}

TEST(LogoutOtherContextsProc, TellsTheOtherContextsOnly) {
  const std::string cx = KroBase::GetCXClassName().GetStr();
  struct Case {
    std::string className;
    std::string title;
    bool told;
  };
  // A title without "|" still counts as a context, one with no user, and so differs from alice and
  // is told. An empty title names no context and is left alone. The class has to match exactly:
  // one more letter at its end, or another client class, gets nothing.
  const Case cases[] = {
      {cx, "http://host/base/|alice", false},
      {cx, "HTTP://Host/BASE/|alice", false},  // the url in other letter case, the same user
      {cx, "http://host/base/|Alice", true},   // users compare exactly
      {cx, "http://host/base/|bob", true},
      {cx, "http://other/|alice", true},
      {cx, "http://host/base/", true},          // no user
      {cx, "", false},
      {cx + "X", "http://host/base/|bob", false},
      {std::string(KroBase::GetOXClassName().GetStr()), "http://host/base/|bob", false},
  };
  std::vector<HWND> windows;
  for (const Case& c : cases) {
    windows.push_back(MakeWindow(c.className, c.title));
    ASSERT_NE(windows.back(), nullptr);
  }
  CX::ContextName context{AnsiStr("http://host/base/"), AnsiStr("alice")};
  // EnumWindows calls back before it returns, so passing the address of a local is enough. It
  // returns true only when no callback stopped it, which shows that the procedure goes on after a
  // match as well.
  EXPECT_TRUE(EnumWindows(CX::LogoutOtherContextsProc, reinterpret_cast<LPARAM>(&context)));
  for (size_t i = 0; i < windows.size(); ++i) {
    // The index operator makes an empty list for a window that got nothing, so untold windows can
    // be checked in the same way.
    const std::vector<Received>& got = g_received[windows[i]];
    if (cases[i].told) {
      ASSERT_EQ(got.size(), 1u) << cases[i].className << " " << cases[i].title;
      EXPECT_EQ(got[0].code, 1109u);
      EXPECT_EQ(got[0].text, "");
    } else {
      EXPECT_TRUE(got.empty()) << cases[i].className << " " << cases[i].title;
    }
  }
  for (HWND w : windows) DestroyWindow(w);
}

TEST(RunActionInWindows, SendsTheTextToEveryWindowOfTheClass) {
  HWND a1 = MakeWindow("QivActionA", "one");
  HWND a2 = MakeWindow("QivActionA", "two");
  // This class name begins with the whole name of the other one, so a comparison by prefix would
  // wrongly reach this window.
  HWND b = MakeWindow("QivActionAB", "three");
  CX::RunActionInWindows(4711, AnsiStr("QivActionA"), AnsiStr("the text"));
  for (HWND w : {a1, a2}) {
    ASSERT_EQ(g_received[w].size(), 1u);
    EXPECT_EQ(g_received[w][0].code, 4711u);
    EXPECT_EQ(g_received[w][0].text, "the text");
  }
  EXPECT_TRUE(g_received[b].empty());
  for (HWND w : {a1, a2, b}) DestroyWindow(w);
}

TEST(IsSourceWindowAlive, NeedsAWindowNumberAndAnAnswerOtherThanOne) {
  HWND window = MakeWindow("QivSourceWindow", "source");
  ASSERT_NE(window, nullptr);
  // The handle is written as an unsigned decimal, the form IsSourceWindowAlive reads; the cases
  // below add a prefix, a sign and a blank to show that these are refused.
  const std::string number = std::to_string(reinterpret_cast<uintptr_t>(window));
  // This handle was real until the window was destroyed, so its number is well formed and only the
  // check that the window exists can refuse it.
  HWND gone = MakeWindow("QivSourceWindow", "gone");
  const std::string goneNumber = std::to_string(reinterpret_cast<uintptr_t>(gone));
  DestroyWindow(gone);
  struct Case {
    std::string text;
    const char* id;
    bool alive;
  };
  // Twenty digits are the length of the largest 64-bit number, 18446744073709551615. A five-digit
  // handle gets 15 zeros in front and is accepted, while 16 zeros make 21 digits and are refused
  // although the value is the same. Twenty nines have an allowed length but overflow.
  const Case cases[] = {
      {number, "", true},
      {number, "two", true},
      {number, "one", false},  // the window answers 1
      {"", "", false},
      {"0x" + number, "", false},
      {"-" + number, "", false},
      {number + " ", "", false},
      {std::string(20 - number.size(), '0') + number, "", true},
      {std::string(21 - number.size(), '0') + number, "", false},  // 21 digits
      {"99999999999999999999", "", false},                          // beyond 64 bits
      {goneNumber, "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CX::IsSourceWindowAlive(AnsiStr(c.text.c_str()), AnsiStr(c.id)), c.alive) << c.text << " " << c.id;
  // Of all the cases, only "two" and "one" pair a living window with an id. An empty id skips the
  // question, and a refused number leaves no window to ask.
  ASSERT_EQ(g_received[window].size(), 2u) << "only the calls with an id send";
  EXPECT_EQ(g_received[window][0].code, 105u);
  DestroyWindow(window);
}

TEST(GetKnownFolder, GivesTheExpandedFolderOrNothing) {
  // Missing, the folder is not made.
  EXPECT_EQ(CX::GetKnownFolder(FOLDERID_Downloads).GetName().GetLen(), 0u);
  PWSTR made = nullptr;
  // The create flag makes the folder that the first check found missing, so the same call can now
  // succeed.
  ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_CREATE, nullptr, &made), S_OK);
  const QivGuiBase::Directory expected{AnsiStr(WideStr(made))};
  // The caller owns the string that SHGetKnownFolderPath returns. It is freed only after the
  // expected folder was built from it.
  CoTaskMemFree(made);
  const QivGuiBase::Directory downloads = CX::GetKnownFolder(FOLDERID_Downloads);
  EXPECT_STREQ(downloads.GetName().GetStr(), expected.GetName().GetStr());
  // An id that names no known folder makes the lookup fail, and the failure comes back as an empty
  // name.
  const GUID unknown = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
  EXPECT_EQ(CX::GetKnownFolder(unknown).GetName().GetLen(), 0u);
}

}  // namespace
