// The shell's start: programs with arguments, documents and URLs through the verb commands of a
// registry of the test's own, run by a helper that records its arguments, and the Windows error values.
#include "plat/shellapi.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>
#include <string>
#include <thread>

#include "plat/error.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/sync.h"
#include "plat/winuser.h"
#include "platform/testing/filemanagerbus.h"
#include "platform/kernel/location.h"

namespace {

uintptr_t Shell(const char* verb, const char* file, const char* parameters) {
  return reinterpret_cast<uintptr_t>(ShellExecuteA(nullptr, verb, file, parameters, nullptr, SW_SHOWNORMAL));
}

class ShellExecuteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/qiv_shellexec_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_F(ShellExecuteTest, StartsTheProgramWithItsArguments) {
  const std::string marker = dir_ + "/made by touch";
  // The parameters are split by the Windows rules: the quoted path is one argument.
  EXPECT_GT(Shell(nullptr, "touch", ("\"" + marker + "\"").c_str()), 32u);
  EXPECT_GT(Shell("open", "touch", ("\"" + marker + "-open\"").c_str()), 32u);
  for (const std::string& path : {marker, marker + "-open"})
    while (!std::filesystem::exists(path)) std::this_thread::yield();  // the start does not wait
}

TEST_F(ShellExecuteTest, FailuresGiveTheWindowsErrorValues) {
  const std::string plain = dir_ + "/not-a-program";
  FILE* f = fopen(plain.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("data\n", f);
  fclose(f);
  chmod(plain.c_str(), 0600);
  struct Case {
    const char* verb;
    std::string file;
    uintptr_t result;
  } cases[] = {{nullptr, "qiv-no-such-program", SE_ERR_FNF},
               {nullptr, dir_ + "/missing/program", SE_ERR_PNF},
               {nullptr, plain, SE_ERR_ACCESSDENIED},
               {"print", "touch", SE_ERR_NOASSOC},
               {nullptr, "", SE_ERR_FNF}};
  for (const Case& c : cases) EXPECT_EQ(Shell(c.verb, c.file.c_str(), nullptr), c.result) << c.file;
}


// A class tree below HKEY_CLASSES_ROOT for one test: key paths (below the root) to default values or,
// after '|', to named values.
void SetClass(const std::u16string& path, const char16_t* name, const std::u16string& value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * 2)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// The test's texts are ASCII.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// The Windows form of a host path on drive C: (the host's root).
std::string WindowsPath(const std::string& host) {
  std::string path = "C:" + host;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

class ShellExecuteExTest : public ShellExecuteTest {
 protected:
  void SetUp() override {
    ShellExecuteTest::SetUp();
    recorder_ = dir_ + "/recorder";
    FILE* f = fopen(recorder_.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The first argument names the record; every further one goes on a line of its own.
    fputs("#!/bin/sh\nout=\"$1\"; shift\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out.part\"\n"
          "mv \"$out.part\" \"$out\"\n",
          f);
    fclose(f);
    chmod(recorder_.c_str(), 0755);
    stem_ = u"QivSeTest" + Wide(std::to_string(getpid()));
    extension_ = u".qse" + Wide(std::to_string(getpid()));
    document_ = dir_ + "/my report" + Narrow(extension_);
    f = fopen(document_.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
  }
  void TearDown() override {
    for (const std::u16string& key : {stem_ + u".Doc", stem_ + u".Doc.2", extension_, stem_ + u"-scheme"})
      RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
    ShellExecuteTest::TearDown();
  }
  // A verb command that records into the record of the name, then the template's rest.
  std::u16string Recording(const std::string& record, const std::string& rest) const {
    return Wide("\"" + WindowsPath(recorder_) + "\" \"" + dir_ + "/" + record + "\" " + rest);
  }
  // The lines the recorder wrote, once it has written them.
  std::vector<std::string> Recorded(const std::string& record) const {
    const std::string path = dir_ + "/" + record;
    // Bounded, so a start that never happens fails the comparison instead of hanging the test.
    for (int i = 0; i < 6000 && !std::filesystem::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<std::string> lines;
    FILE* f = fopen(path.c_str(), "r");
    char line[4096];
    while (f && fgets(line, sizeof line, f)) {
      std::string text = line;
      if (!text.empty() && text.back() == '\n') text.pop_back();
      lines.push_back(text);
    }
    if (f) fclose(f);
    return lines;
  }
  BOOL Execute(const char16_t* verb, const std::u16string& file, const char16_t* parameters, SHELLEXECUTEINFOW& info) {
    info = SHELLEXECUTEINFOW{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI | SEE_MASK_WAITFORINPUTIDLE;
    info.lpVerb = verb;
    info.lpFile = file.c_str();
    info.lpParameters = parameters;
    info.nShow = SW_SHOW;
    return ShellExecuteExW(&info);
  }
  std::string recorder_, document_;
  std::u16string stem_, extension_;
};

TEST_F(ShellExecuteExTest, DocumentsRunTheirVerbCommand) {
  const std::u16string progId = stem_ + u".Doc";
  SetClass(extension_, nullptr, progId);
  SetClass(progId + u"\\shell\\open\\command", nullptr, Recording("open", "\"%1\" %* %2 %% %x"));
  SetClass(progId + u"\\shell\\print\\command", nullptr, Recording("print", ""));
  SHELLEXECUTEINFOW info;
  const std::u16string document = Wide(WindowsPath(document_));
  ASSERT_TRUE(Execute(nullptr, document, u"-a \"b c\"", info));
  EXPECT_GT(reinterpret_cast<uintptr_t>(info.hInstApp), 32u);
  ASSERT_NE(info.hProcess, nullptr);
  EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
  CloseHandle(info.hProcess);
  // The document is one argument with its blank, the parameters are split, %2 is empty, %% is a
  // percent sign and an unknown sequence stays.
  EXPECT_EQ(Recorded("open"), (std::vector<std::string>{WindowsPath(document_), "-a", "b c", "%", "%x"}));

  // A command without %1 gets the quoted document appended.
  ASSERT_TRUE(Execute(u"print", document, nullptr, info));
  CloseHandle(info.hProcess);
  EXPECT_EQ(Recorded("print"), (std::vector<std::string>{WindowsPath(document_)}));

  // The default verb is the one the shell key names; the current version of a ProgID comes first.
  SetClass(progId + u"\\shell", nullptr, u"edit,open");
  SetClass(progId + u"\\shell\\edit\\command", nullptr, Recording("edit", "%1"));
  ASSERT_TRUE(Execute(u"", document, nullptr, info));
  CloseHandle(info.hProcess);
  EXPECT_EQ(Recorded("edit").size(), 2u);  // the unquoted path with its blank is two arguments
  SetClass(progId + u"\\CurVer", nullptr, progId + u".2");
  SetClass(progId + u".2\\shell\\open\\command", nullptr, Recording("current", "\"%1\""));
  ASSERT_TRUE(Execute(u"open", document, nullptr, info));
  CloseHandle(info.hProcess);
  EXPECT_EQ(Recorded("current"), (std::vector<std::string>{WindowsPath(document_)}));
}

TEST_F(ShellExecuteExTest, FailuresNameTheirCause) {
  const std::u16string progId = stem_ + u".Doc";
  const std::u16string document = Wide(WindowsPath(document_));
  const std::u16string missing = Wide(WindowsPath(dir_ + "/missing" + Narrow(extension_)));
  struct Case {
    const char* what;
    std::function<void()> setUp;
    const char16_t* verb;
    std::u16string file;
    uintptr_t result;
    DWORD error;
  } cases[] = {
      {"no association", [] {}, nullptr, document, SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION},
      {"missing document", [] {}, nullptr, missing, SE_ERR_FNF, ERROR_FILE_NOT_FOUND},
      {"ProgID without key", [&] { SetClass(extension_, nullptr, progId); }, nullptr, document, SE_ERR_ASSOCINCOMPLETE,
       ERROR_NO_ASSOCIATION},
      {"verb without command", [&] { SetClass(progId + u"\\shell\\open", nullptr, u"Open"); }, nullptr, document,
       SE_ERR_ASSOCINCOMPLETE, ERROR_NO_ASSOCIATION},
      {"unknown verb", [&] { SetClass(progId + u"\\shell\\open\\command", nullptr, Recording("x", "%1")); }, u"print",
       document, SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION},
      {"quote in the name", [] {}, nullptr, document + u"\"", SE_ERR_FNF, ERROR_FILE_NOT_FOUND},
  };
  for (Case& c : cases) {
    c.setUp();
    SHELLEXECUTEINFOW info;
    EXPECT_FALSE(Execute(c.verb, c.file, nullptr, info)) << c.what;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(info.hInstApp), c.result) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
    EXPECT_EQ(info.hProcess, nullptr) << c.what;
  }
}

TEST_F(ShellExecuteExTest, UrlsRunTheirSchemeCommandOrXdgOpen) {
  const std::u16string scheme = stem_ + u"-scheme";
  SHELLEXECUTEINFOW info;
  const char* savedPath = getenv("PATH");
  const std::string path = savedPath ? savedPath : "";
  // Without a command for the scheme and without xdg-open: no association.
  setenv("PATH", "/usr/bin:/bin", 1);
  const std::u16string url = scheme + u"://host/a b?x=1";
  const bool hasXdgOpen = std::filesystem::exists("/usr/bin/xdg-open") || std::filesystem::exists("/bin/xdg-open");
  if (!hasXdgOpen) {
    EXPECT_FALSE(Execute(nullptr, url, nullptr, info));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(info.hInstApp), SE_ERR_NOASSOC);
  }
  // A stand-in xdg-open on the search path gets the URL as its one argument.
  const std::string fake = dir_ + "/xdg-open";
  FILE* f = fopen(fake.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fprintf(f, "#!/bin/sh\nexec \"%s\" \"%s/xdg\" \"$@\"\n", recorder_.c_str(), dir_.c_str());
  fclose(f);
  chmod(fake.c_str(), 0755);
  setenv("PATH", (dir_ + ":/usr/bin:/bin").c_str(), 1);
  EXPECT_TRUE(Execute(nullptr, url, nullptr, info));
  if (info.hProcess) CloseHandle(info.hProcess);
  EXPECT_EQ(Recorded("xdg"), (std::vector<std::string>{Narrow(url)}));
  // A URL with a quote or a control character never starts anything.
  for (const std::u16string& bad : {url + u"\" --x", url + u"\n"}) {
    EXPECT_FALSE(Execute(nullptr, bad, nullptr, info));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(info.hInstApp), SE_ERR_FNF);
  }
  // The scheme's own command wins.
  SetClass(scheme + u"\\shell\\open\\command", nullptr, Recording("scheme", "\"%1\""));
  EXPECT_TRUE(Execute(u"open", url, nullptr, info));
  if (info.hProcess) CloseHandle(info.hProcess);
  EXPECT_EQ(Recorded("scheme"), (std::vector<std::string>{Narrow(url)}));
  setenv("PATH", path.c_str(), 1);
}

// A folder's "explore" verb asks the file manager on a private session bus; every other answer fails
// with its cause and shows nothing.
TEST_F(ShellExecuteExTest, ExploreShowsAFolderInTheFileManagerOrFailsWithTheCause) {
  const std::string folder = dir_ + "/a folder";
  std::filesystem::create_directories(folder);
  SHELLEXECUTEINFOW info;
  {
    QivTest::FileManagerBus bus;
    EXPECT_TRUE(Execute(u"explore", Wide(WindowsPath(folder)), nullptr, info));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(info.hInstApp), 42u);
    EXPECT_EQ(info.hProcess, nullptr);
    struct Case {
      std::string file;
      uintptr_t result;
      DWORD error;
    } cases[] = {{document_, SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION},
                 {dir_ + "/missing", SE_ERR_FNF, ERROR_FILE_NOT_FOUND},
                 {dir_ + "/missing/deeper", SE_ERR_PNF, ERROR_PATH_NOT_FOUND}};
    for (const Case& c : cases) {
      EXPECT_FALSE(Execute(u"EXPLORE", Wide(WindowsPath(c.file)), nullptr, info)) << c.file;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(info.hInstApp), c.result) << c.file;
      EXPECT_EQ(GetLastError(), c.error) << c.file;
    }
    EXPECT_EQ(bus.Calls(), std::vector<std::string>{"ShowFolders file://" + dir_ + "/a%20folder"});
  }
  {
    QivTest::FileManagerBus bus(QivTest::FileManagerBus::Peer::kNone);
    EXPECT_FALSE(Execute(u"explore", Wide(WindowsPath(folder)), nullptr, info));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(info.hInstApp), SE_ERR_NOASSOC);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_ASSOCIATION));
  }
  {
    QivTest::FileManagerBus bus(QivTest::FileManagerBus::Peer::kRefusing);
    EXPECT_FALSE(Execute(u"explore", Wide(WindowsPath(folder)), nullptr, info));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(info.hInstApp), SE_ERR_DDEFAIL);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DDE_FAIL));
  }
}

}  // namespace

namespace {

TEST(ShellExecuteRunAs, RecordsTheRequestAndNeverElevatesOrRunsTheFile) {
  const std::string marker = "/tmp/qiv_runas_never_" + std::to_string(getpid());
  const std::string file = "C:\\Tools\\run as " + std::to_string(getpid()) + ".exe";
  const std::string parameters = " /s /n \"C:\\a 100%\\x.dll\" > " + marker + " ";
  SHELLEXECUTEINFOA info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = "runas";
  info.lpFile = file.c_str();
  info.lpParameters = parameters.c_str();
  info.nShow = SW_SHOWNORMAL;
  ASSERT_TRUE(ShellExecuteExA(&info));
  EXPECT_GT(reinterpret_cast<uintptr_t>(info.hInstApp), 32u);
  ASSERT_NE(info.hProcess, nullptr);
  EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
  DWORD code = 99;
  EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, 0u);
  CloseHandle(info.hProcess);
  EXPECT_FALSE(std::filesystem::exists(marker));

  std::string wanted = "{\"file\":\"C:\\\\Tools\\\\run as " + std::to_string(getpid()) +
                       ".exe\",\"parameters\":\" /s /n \\\"C:\\\\a 100%\\\\x.dll\\\" > " + marker + " \",\"verb\":\"runas\"}";
  FILE* log = fopen((QivPlat::HomeDirectory() + "/shell/runas.jsonl").c_str(), "r");
  ASSERT_NE(log, nullptr);
  bool found = false;
  char line[8192];
  while (fgets(line, sizeof line, log)) found = found || std::string(line) == wanted + "\n";
  fclose(log);
  EXPECT_TRUE(found) << wanted;

  SHELLEXECUTEINFOA wrong{};
  wrong.cbSize = sizeof wrong - 1;
  EXPECT_FALSE(ShellExecuteExA(&wrong));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace

// The extensions the start runs as programs, as others that judge a file by them see them.
TEST(ProgramExtensions, TheStartsOwnListWithoutRegardToCase) {
  for (const char16_t* extension : {u".exe", u".EXE", u".com", u".Bat", u".cmd", u"", static_cast<const char16_t*>(nullptr)})
    EXPECT_TRUE(QivPlat::IsProgramExtension(extension));
  for (const char16_t* extension : {u".txt", u".exe.txt", u".ex", u".cmdx", u".ps1", u"exe"})
    EXPECT_FALSE(QivPlat::IsProgramExtension(extension));
}
