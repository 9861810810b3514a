// The desktop client as its users start it: a child process found through its window, spoken to
// through the layer's window messages and qivwin, read through its own logs and its exit code.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "clients/kro/base/KroBase.h"
#include "plat/process.h"
#include "plat/sync.h"
#include "plat/winuser.h"
#include "platform/testing/earlyplaces.h"
#include "platform/testing/hostfiles.h"

extern char** environ;

namespace {

using QivGuiBase::AnsiStr;

// DISP_E_PARAMNOTFOUND, compared as a full 32-bit exit code.
constexpr DWORD kParamNotFound = 0x80020004u;
// 0x8007 marks a Win32 error and the low half 0x0480 is 1152.
constexpr DWORD kSingleInstance = 0x80070480u;  // the HRESULT of error 1152
// WM_ENDSESSION: its wParam tells whether the session really ends (TRUE) or the end was called off
// (FALSE).
constexpr UINT kWmEndSession = 0x0016u;

// The converted text is copied into the result before the temporary WideStr holding it goes away.
std::u16string Wide(const std::string& text) { return std::u16string(QivGuiBase::WideStr(AnsiStr(text.c_str())).GetStr()); }

std::string HostPath(const QivGuiBase::AnsiStr& windows) { return QivTest::HostPathOf(windows.GetStr()); }

std::string ReadAll(const std::string& path) { return QivTest::ReadHostFile(path); }

// A started client: its process handle and id.
struct Client {
  // Both handles in it belong to this object and stay open until the destructor, so Finish,
  // Running and MainLog can be called repeatedly and after the process has ended.
  PROCESS_INFORMATION info{};
  bool started = false;

  explicit Client(const std::string& arguments) {
    // No application name is passed below, so the program is taken from the start of this line;
    // the quotes keep a path with spaces in one piece.
    std::u16string line = u"\"" + Wide(ZORELCX_PROGRAM) + u"\" " + Wide(arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // CreateProcessW may write into the command line, hence the modifiable buffer from data().
    started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info) != FALSE;
  }
  ~Client() {
    if (!started) return;
    // A zero wait that times out means the process still runs. It is ended here because closing
    // its handles would not stop it.
    if (WaitForSingleObject(info.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(info.hProcess, 9);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }
  // Only a timeout counts as running; a failed wait reads as ended, which also lets Window give up
  // on a client that never started.
  bool Running() const { return WaitForSingleObject(info.hProcess, 0) == WAIT_TIMEOUT; }
  // Waits without a limit, so the caller must already have caused the end. The wait has to come
  // first, since a running process has no final exit code yet.
  DWORD Finish() const {
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    return code;
  }
  // Its main window once made; null when the process ended first.
  HWND Window(const std::string& title) const {
    const QivGuiBase::WideStr className(KroBase::GetCXClassName());
    const std::u16string wanted = Wide(title);
    for (;;) {
      // The process id is part of the match because several clients of the same class can be open
      // at once, as in the test with alice and bob.
      for (const QivPlat::SessionWindow& w : QivPlat::ListSessionWindows())
        if (w.processId == info.dwProcessId && w.className == className.GetStr() && w.title == wanted) return w.window;
      // Checked after each search, so a client that exits without a window ends the loop instead
      // of blocking the test.
      if (!Running()) return nullptr;
      Sleep(5);
    }
  }
  // Every thread file of its main log, one after the other.
  std::string MainLog() const {
    const std::string logs = HostPath(KroBase::GetNatDir(AnsiStr("Logs")).GetName());
    char tag[32];
    // The log folder's name ends with the process id as printed by %p: with glibc, id 4660 gives
    // "-0x1234-INFO".
    snprintf(tag, sizeof tag, "-%p-INFO", reinterpret_cast<void*>(static_cast<uintptr_t>(info.dwProcessId)));
    std::string text;
    std::error_code ignored;
    // With the error code, a log directory that cannot be opened gives an empty range instead of
    // an exception, and the text stays empty.
    for (const auto& folder : std::filesystem::directory_iterator(logs, ignored)) {
      const std::string name = folder.path().filename().string();
      // The length is tested first, since the subtraction would wrap for a name shorter than the
      // tag.
      if (name.size() < strlen(tag) || name.compare(name.size() - strlen(tag), strlen(tag), tag) != 0) continue;
      // Directory order is unspecified, so callers may search for single lines but not rely on the
      // order of lines from different threads.
      for (const auto& file : std::filesystem::directory_iterator(folder.path(), ignored))
        if (file.path().filename().string().rfind("thread-", 0) == 0) text += ReadAll(file.path().string());
    }
    return text;
  }
};

// qivwin's answer to a command, or "failed".
std::string Qivwin(const std::string& arguments) {
  // The command runs through the shell, so arguments must arrive already quoted.
  const std::string command = std::string(QIVWIN_TOOL) + " " + arguments + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "failed";
  char buffer[256] = {};
  std::string out;
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  // The output has been read to its end by now; the exit status decides below whether it counts.
  const int status = pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return status == 0 ? out : "failed";
}

// The handle in decimal, as the qivwin command line gets it.
std::string Handle(HWND window) { return std::to_string(reinterpret_cast<uintptr_t>(window)); }

// The single quotes keep backslashes and spaces intact through the shell, so the text itself must
// not contain a single quote.
std::string CopyData(HWND window, unsigned code, const std::string& text) {
  return Qivwin("copydata " + Handle(window) + " " + std::to_string(code) + " '" + text + "'");
}
// "CX-Quit": the client takes it only once it runs (answering 1020); while it still starts its window
// already handles requests but answers 1000 and forgets the quit, so it is asked again.
std::string QuitClient(HWND window) {
  std::string state = CopyData(window, 1113, "");
  // Only "1000" is retried. Another answer, "failed" included, ends the loop and reaches the
  // caller's comparison.
  for (; state == "1000"; state = CopyData(window, 1113, "")) Sleep(5);
  return state;
}

// The client UI process's stand-in: its window exists until Quit.
class UiStandIn {
 public:
  UiStandIn() {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The child must not keep the write end of its own input, or it would never see that input
    // end.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char program[] = QIVUI_TOOL;
    char* argv[] = {program, nullptr};
    // posix_spawn returns an error number and need not set the id on failure; -1 keeps Quit from
    // acting on it.
    if (posix_spawn(&pid_, program, &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    // With this copy left open, the read below would wait forever for a child that exits without
    // printing a line.
    close(out[1]);
    commands_ = in[1];
    FILE* lines = fdopen(out[0], "r");
    char line[128] = {};
    // "window HANDLE" once its window exists.
    ready_ = lines != nullptr && fgets(line, sizeof line, lines) != nullptr && strncmp(line, "window ", 7) == 0;
    // The stream owns out[0], so this closes the descriptor too.
    if (lines != nullptr) fclose(lines);
  }
  ~UiStandIn() { Quit(); }
  bool Ready() const { return ready_; }
  // Can be called again, as the destructor does after an explicit call. It returns only when the
  // process is gone, and its window with it.
  void Quit() {
    // A negative id must go no further: kill and waitpid would take -1 as a whole group of
    // processes.
    if (pid_ <= 0) return;
    // If the command cannot be written, the kill keeps waitpid from blocking.
    if (write(commands_, "quit\n", 5) != 5) kill(pid_, SIGKILL);
    close(commands_);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  // Positive only while a child is there to be ended and reaped.
  pid_t pid_ = -1;
  int commands_ = -1;
  bool ready_ = false;
};

TEST(ZorelProcess, IsTheProgramTheClientBaseLibraryNames) {
  EXPECT_EQ(std::filesystem::path(ZORELCX_PROGRAM).filename().string(), std::string(KroBase::GetCXProcessName().GetStr()) + ".exe");
}

TEST(ZorelProcess, WithoutAUserItEndsWithParamNotFoundAndMakesNoWindow) {
  Client client("-url http://127.0.0.1:9/base");
  ASSERT_TRUE(client.started);
  EXPECT_EQ(client.Finish(), kParamNotFound);
  const std::string log = client.MainLog();
  EXPECT_NE(log.find("Zorel Process Started."), std::string::npos) << log;
  EXPECT_NE(log.find("Command Line ... ["), std::string::npos) << log;
  EXPECT_NE(log.find("Zorel Process Stopped: "), std::string::npos) << log;
  // The two endings differ in punctuation: a colon introduces the reason of a failed run, a full
  // stop closes a regular one.
  EXPECT_EQ(log.find("Zorel Process Stopped.\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("[CX][INIT] window created"), std::string::npos) << log;
}

TEST(ZorelProcess, IsTheOnlyOneOfItsUrlAndUserAndQuitsOnRequest) {
  UiStandIn ui;
  ASSERT_TRUE(ui.Ready());
  // "-URL" in capitals is found, and the url without its slash gets one.
  Client first("-URL http://127.0.0.1:9/base -user alice");
  ASSERT_TRUE(first.started);
  HWND window = first.Window("http://127.0.0.1:9/base/|alice");
  ASSERT_NE(window, nullptr) << "no window titled url/|user";
  // Written with the slash, this url still counts as the same one, so the second process ends
  // while the first keeps running.
  Client second("-url http://127.0.0.1:9/base/ -user alice");
  EXPECT_EQ(second.Finish(), kSingleInstance);
  EXPECT_TRUE(first.Running());
  // Never asked to quit; its destructor terminates it.
  Client other("-url http://127.0.0.1:9/base/ -user bob");
  EXPECT_NE(other.Window("http://127.0.0.1:9/base/|bob"), nullptr) << "another user runs beside it";
  EXPECT_EQ(CopyData(window, 1503, "x"), "1");  // "CX-Noop"
  EXPECT_EQ(QuitClient(window), "1020");
  EXPECT_EQ(first.Finish(), 0u);
  const std::string log = first.MainLog();
  EXPECT_NE(log.find("[CX][LOOP] context will terminate because of an internal close request"), std::string::npos) << log;
  EXPECT_NE(log.find("[CX][LOOP] context has executed its shutdown code"), std::string::npos) << log;
  EXPECT_NE(log.find("[CX][MAIN] context has left its event handling loop"), std::string::npos) << log;
  EXPECT_NE(log.find("Zorel Process Stopped.\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("| regular process termination\r\n"), std::string::npos) << log;
  EXPECT_NE(second.MainLog().find("Zorel Process Stopped: "), std::string::npos);
}

TEST(ZorelProcess, EndsWhenTheUiProcessHasNoWindow) {
  UiStandIn ui;
  ASSERT_TRUE(ui.Ready());
  Client client("-url http://127.0.0.1:9/ -user alice");
  ASSERT_NE(client.Window("http://127.0.0.1:9/|alice"), nullptr);
  // The client's window already exists, so the loss of the UI window meets a client that is up.
  ui.Quit();
  EXPECT_EQ(client.Finish(), 0u);
  const std::string log = client.MainLog();
  EXPECT_NE(log.find("[CX][LOOP] context will terminate because the corresponding UI process does not run"),
            std::string::npos)
      << log;
  // Rules out the other way to exit code 0, a requested quit.
  EXPECT_EQ(log.find("internal close request"), std::string::npos) << log;
}

TEST(ZorelProcess, PointersFromAnotherProcessAreDroppedAndPinTextsStartAtTheThirdCharacter) {
  UiStandIn ui;
  ASSERT_TRUE(ui.Ready());
  Client client("-url http://127.0.0.1:9/ -user alice");
  HWND window = client.Window("http://127.0.0.1:9/|alice");
  ASSERT_NE(window, nullptr);
  // Values that would be pointers in the client: from here they must not be followed.
  EXPECT_TRUE(PostMessageW(window, 1045, 0, 0x1234));
  EXPECT_TRUE(PostMessageW(window, 1059, 0, 0x5678));
  // WM_APP is 32768, so this is message 33769, the number expected in the log.
  EXPECT_TRUE(PostMessageW(window, WM_APP + 1001, 0, 0x9ABC));
  // A send after them on the same way: once it is answered, the posts wait in the client's queue
  // ahead of whatever the requests below post.
  char noop[] = "";
  // One byte: the terminating zero of the empty text.
  COPYDATASTRUCT copy{1503, 1, noop};
  EXPECT_EQ(SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy)), 1);
  // Two characters only, so nothing is left from the third one on.
  EXPECT_EQ(CopyData(window, 3002, "ab"), "0");  // "CX-SyncFolderPin"
  // The text from the third character on is "C:\root".
  EXPECT_EQ(CopyData(window, 3001, "abC:\\root"), "0");  // "CX-SyncFolderTouched"
  // The shell extension's icon query: an empty path, and a client without a sync engine.
  EXPECT_EQ(CopyData(window, 1501, ""), "-1");
  EXPECT_EQ(CopyData(window, 1501, "/"), "13");
  EXPECT_EQ(CopyData(window, 1503, ""), "1");  // still alive after the posts
  EXPECT_EQ(QuitClient(window), "1020");
  EXPECT_EQ(client.Finish(), 0u);
  const std::string log = client.MainLog();
  // The posts came from this process itself, not from a qivwin child, so the log must name this
  // id.
  const std::string pid = std::to_string(GetCurrentProcessId());
  EXPECT_NE(log.find("message 1045 of process " + pid + " dropped"), std::string::npos) << log;
  EXPECT_NE(log.find("message 1059 of process " + pid + " dropped"), std::string::npos) << log;
  EXPECT_NE(log.find("message 33769 of process " + pid + " dropped"), std::string::npos) << log;
  EXPECT_EQ(log.find("[CX][WAIT] LogHimIn"), std::string::npos) << log;
}

TEST(ZorelProcess, ASessionEndShutsTheContextDownWithoutEndingTheLoop) {
  UiStandIn ui;
  ASSERT_TRUE(ui.Ready());
  Client client("-url http://127.0.0.1:9/ -user alice");
  HWND window = client.Window("http://127.0.0.1:9/|alice");
  ASSERT_NE(window, nullptr);
  // FALSE in wParam: the session end was called off.
  EXPECT_EQ(SendMessageW(window, kWmEndSession, FALSE, 0), 0);
  EXPECT_EQ(CopyData(window, 1503, ""), "1") << "a session end that does not happen changes nothing";
  EXPECT_EQ(SendMessageW(window, kWmEndSession, TRUE, 0), 0);
  EXPECT_EQ(CopyData(window, 1503, ""), "0") << "zombie mode";
  EXPECT_TRUE(client.Running()) << "no WM_QUIT";
  // A close now only ends the loop.
  EXPECT_EQ(SendMessageW(window, WM_CLOSE, 0, 0), 0);
  EXPECT_EQ(client.Finish(), 0u);
  const std::string log = client.MainLog();
  EXPECT_NE(log.find("[CX][LOOP] context has seen a session termination"), std::string::npos) << log;
  EXPECT_NE(log.find("[CX][LOOP] context has executed its shutdown code"), std::string::npos) << log;
  EXPECT_NE(log.find("[CX][LOOP] context has seen a close request while already in zombie mode"), std::string::npos)
      << log;
  // The close arrived after the shutdown, so the line of an ordinary close must be missing.
  EXPECT_EQ(log.find("[CX][LOOP] context has received a close command"), std::string::npos) << log;
}

TEST(ZorelProcess, SigtermIsTheEndOfTheSession) {
  UiStandIn ui;
  ASSERT_TRUE(ui.Ready());
  Client client("-url http://127.0.0.1:9/ -user alice");
  HWND window = client.Window("http://127.0.0.1:9/|alice");
  ASSERT_NE(window, nullptr);
  ASSERT_EQ(kill(static_cast<pid_t>(client.info.dwProcessId), SIGTERM), 0);
  // Dying from the signal itself would not give 0, so the client must have handled it and left
  // regularly.
  EXPECT_EQ(client.Finish(), 0u);
}

}  // namespace
