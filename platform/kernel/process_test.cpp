/*
 * Checks command-line splitting, version and system records, and how a program entry ends, by
 * comparing results with fixed expectations or with what sysconf reports. To try chosen arguments
 * and environments, ChildTest spawns this same binary again with a filter that picks
 * ProcessChild.Report. That child writes what it sees into files in a temporary directory, named
 * to it by an environment variable, and the parent reads them once waitpid has returned. Split
 * serves both the table of splitting rules and the child's line, so the round trip rests on those
 * rules holding. The last test runs a separate probe program and reads its output through a pipe.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "plat/windows.h"
#include "plat/winmain.h"

// POSIX leaves this declaration to the program; RunChild walks the array up to its null entry to
// copy the environment.
extern char** environ;

namespace {

std::string ProgramPath() {
  char buffer[4096];
  // readlink adds no terminating null, so the string is built from the returned length. A failure
  // gives an empty string.
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// Copies the arguments out before LocalFree releases the array. A null result becomes an empty
// vector, which matches no expected list in these tests. It also checks that a null pointer
// follows the last argument, as in the argv of main.
std::vector<std::u16string> Split(const char16_t* line) {
  int count = -1;
  LPWSTR* argv = CommandLineToArgvW(line, &count);
  std::vector<std::u16string> args;
  if (argv == nullptr) return args;
  for (int i = 0; i < count; ++i) args.emplace_back(argv[i]);
  EXPECT_EQ(argv[count], nullptr);
  EXPECT_EQ(LocalFree(argv), nullptr);
  return args;
}

// Formats arguments for failure messages. The brackets make empty arguments and outer blanks
// visible: p followed by an empty argument prints as [p][]. A code unit outside ASCII prints as a
// question mark, so a surrogate pair gives two.
std::string Readable(const std::vector<std::u16string>& args) {
  std::string out;
  for (const auto& a : args) {
    out += '[';
    for (char16_t c : a) out += c < 0x80 ? static_cast<char>(c) : '?';
    out += ']';
  }
  return out;
}

// The lines are escaped once for C++ before the splitting rules apply, so four backslashes in the
// source are two in the tested text. Before a quote, each pair of backslashes yields one, and an
// odd one left over makes the quote literal: three and a quote give one backslash and a quote
// character.
TEST(CommandLineToArgv, WindowsSplittingRules) {
  struct Case {
    const char16_t* line;
    std::vector<std::u16string> args;
  } cases[] = {
      {u"prog a b", {u"prog", u"a", u"b"}},
      {u"\"C:\\Program Files\\app.exe\" x", {u"C:\\Program Files\\app.exe", u"x"}},
      // The program name has no escapes: backslashes are plain and quotes only toggle.
      {u"C:\\dir\\\"q r\"s t", {u"C:\\dir\\q rs", u"t"}},
      {u"p \"a b\" c", {u"p", u"a b", u"c"}},
      {u"p a\\\\b", {u"p", u"a\\\\b"}},                // backslashes not before a quote are plain
      {u"p a\\\"b", {u"p", u"a\"b"}},                  // 1 backslash + quote: literal quote
      {u"p a\\\\\"b c\"", {u"p", u"a\\b c"}},          // 2 backslashes + quote: one backslash, quote toggles
      {u"p a\\\\\\\"b", {u"p", u"a\\\"b"}},            // 3 backslashes + quote: one backslash, literal quote
      {u"p \"\"", {u"p", u""}},                        // an empty argument
      {u"p \"a\"\"b\"", {u"p", u"a\"b"}},              // a doubled quote inside quotes is literal
      {u"p a\"b\"c", {u"p", u"abc"}},
      {u"p   a\t\tb  ", {u"p", u"a", u"b"}},
      {u"p \"unterminated arg", {u"p", u"unterminated arg"}},
      {u"p trailing\\", {u"p", u"trailing\\"}},
      {u"p \"dir\\\\\"", {u"p", u"dir\\"}},
      {u" p", {u"", u"p"}},                            // a leading blank leaves the program name empty
      {u"p \u00e9t\u00e9 \U0001F600", {u"p", u"\u00e9t\u00e9", u"\U0001F600"}},
  };
  for (const Case& c : cases) {
    const std::vector<std::u16string> got = Split(c.line);
    EXPECT_EQ(got, c.args) << Readable(got);
  }
}

TEST(CommandLineToArgv, EmptyLineIsTheProgram) {
  const std::string path = ProgramPath();
  // The expected name is the path widened byte by byte, which gives the right UTF-16 text for an
  // ASCII path.
  EXPECT_EQ(Split(u""), std::vector<std::u16string>{std::u16string(path.begin(), path.end())});
  // Clearing the last error first proves that the code read below was set by the failing call and
  // is not left from earlier work.
  SetLastError(0);
  EXPECT_EQ(CommandLineToArgvW(u"p a", nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// ---- facts of a child process started with chosen arguments and environment ----

// In a child started by the tests below, writes what the layer reports to the files in
// QIVPLAT_TEST_REPORT; elsewhere it does nothing.
TEST(ProcessChild, Report) {
  const char* dir = std::getenv("QIVPLAT_TEST_REPORT");
  if (dir == nullptr) GTEST_SKIP() << "only runs as a child of the tests below";
  const LPCWSTR line = GetCommandLineW();
  // Writes the UTF-16 code units as raw bytes without the terminator, two bytes for each unit; the
  // parent copies them back the same way. The temporary stream closes at the end of the statement,
  // so the data is in the file before the process ends.
  std::ofstream(std::string(dir) + "/cmdline", std::ios::binary)
      .write(reinterpret_cast<const char*>(line), static_cast<std::streamsize>(std::char_traits<char16_t>::length(line) * 2));
  std::ofstream(std::string(dir) + "/cmdline_a", std::ios::binary) << GetCommandLineA();
  OSVERSIONINFOA v{};
  v.dwOSVersionInfoSize = sizeof v;
  ASSERT_TRUE(GetVersionExA(&v));
  std::ofstream(std::string(dir) + "/version") << v.dwMajorVersion << '.' << v.dwMinorVersion << '.' << v.dwBuildNumber;
}

// Gives each test its own temporary directory for the child's files. Repeated runs within one test
// reuse it, and each report replaces the last because opening an output stream truncates the file.
class ChildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array, and dir_ can
    // be set only after the call.
    char pattern[] = "/tmp/plat_process_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Runs this program's ProcessChild.Report with argv[0], extra arguments and extra environment.
  void RunChild(const std::string& argv0, const std::vector<std::string>& extra, const std::vector<std::string>& env) {
    // argv0 changes only the name the child is told. The program started below is found through
    // ProgramPath, so a made-up name such as "my program" still runs this binary.
    std::vector<std::string> args = {argv0, "--gtest_filter=ProcessChild.Report"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    // These pointers refer into the strings of args, so args must not change from here until the
    // spawn. The same holds for environment and envp.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = env;
    environment.push_back("QIVPLAT_TEST_REPORT=" + dir_);
    for (char** e = environ; *e != nullptr; ++e) {
      // Drops inherited copies of both variables, so the child sees the values given here or, when
      // env names no version, none at all. The lengths 15 and 20 include the equals sign, so a
      // longer variable name with the same beginning is kept.
      if (std::strncmp(*e, "QIVPLAT_WINVER=", 15) != 0 && std::strncmp(*e, "QIVPLAT_TEST_REPORT=", 20) != 0) {
        environment.emplace_back(*e);
      }
    }
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Sends the child's standard output to /dev/null, which keeps its test report out of this
    // run's. Its standard error is still shared.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const std::string program = ProgramPath();
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A failed assertion in the child ends it with a nonzero status and is caught here. A fatal
    // assertion leaves only this function, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  // Stream buffer iterators keep blanks and zero bytes as they are. A file that cannot be opened
  // reads as an empty string.
  std::string Read(const char* name) {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string dir_;
};

TEST_F(ChildTest, CommandLineSplitsBackToArgv) {
  // The arguments stress quoting: "a b" with two trailing backslashes needs four before its
  // closing quote, which then split back to two. The literals are broken after \xbc and \xff
  // because a following b would be read as another hex digit.
  const std::vector<std::string> tricky = {
      "plain", "", "with space", "tab\there", "quote\"inside", "trailing\\", "back\\\\\"slash",
      "\\\\server\\share\\", "\"", "\\", "a b\\\\", "--not-a-gtest-flag", "\xc3\xbc" "ber", "bad\xff" "byte"};
  // The filter flag is expected too, so the reported line must hold the arguments the process was
  // started with, even those GoogleTest consumes. The lone byte 0xff is not valid UTF-8 and must
  // arrive as U+FFFD.
  const std::vector<std::u16string> expected = {
      u"my program", u"--gtest_filter=ProcessChild.Report", u"plain", u"", u"with space", u"tab\there",
      u"quote\"inside", u"trailing\\", u"back\\\\\"slash", u"\\\\server\\share\\", u"\"", u"\\", u"a b\\\\",
      u"--not-a-gtest-flag", u"\u00fcber", u"bad\ufffdbyte"};
  ASSERT_NO_FATAL_FAILURE(RunChild("my program", tricky, {}));
  const std::string raw = Read("cmdline");
  ASSERT_EQ(raw.size() % 2, 0u);
  std::u16string line(raw.size() / 2, u'\0');
  std::memcpy(line.data(), raw.data(), raw.size());
  const std::vector<std::u16string> got = Split(line.c_str());
  EXPECT_EQ(got, expected) << Readable(got);

  // The narrow command line is the same text in UTF-8.
  const std::string narrow = Read("cmdline_a");
  EXPECT_NE(narrow.find("\"with space\""), std::string::npos);
  EXPECT_NE(narrow.find("\xc3\xbc" "ber"), std::string::npos);
}

TEST_F(ChildTest, VersionFromSetting) {
  struct Case {
    const char* setting;
    const char* reported;
  } cases[] = {
      {nullptr, "10.0.22631"},
      {"10.0.19045", "10.0.19045"},
      {"6.1.7601", "6.1.7601"},
      {"10.0.20348 server", "10.0.20348"},
      {"10.0", "10.0.22631"},          // not three numbers: the default stays
      {"10.0.22000x", "10.0.22631"},
      {"10.0.99999999999", "10.0.22631"},
      {"10.0.20348 mainframe", "10.0.22631"},  // an unknown product type
      {"10.0.20348 ", "10.0.22631"},
  };
  // Each case needs a new child with its own setting. A refused setting is dropped whole:
  // 10.0.22000x reports the default build 22631, not 22000, and 99999999999 is refused because it
  // does not fit in 32 bits.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting == nullptr ? "(unset)" : c.setting);
    std::vector<std::string> env;
    if (c.setting != nullptr) env.push_back(std::string("QIVPLAT_WINVER=") + c.setting);
    ASSERT_NO_FATAL_FAILURE(RunChild(ProgramPath(), {}, env));
    EXPECT_EQ(Read("version"), c.reported);
  }
}

TEST(Version, DefaultRecordBySize) {
  if (std::getenv("QIVPLAT_WINVER") != nullptr) GTEST_SKIP() << "QIVPLAT_WINVER is set";
  OSVERSIONINFOEXA ex;
  // The nonzero fill shows up any checked member the call leaves unwritten, which a zeroed record
  // would hide for the members expected to be 0.
  std::memset(&ex, 0x5A, sizeof ex);
  ex.dwOSVersionInfoSize = sizeof ex;
  ASSERT_TRUE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&ex)));
  EXPECT_EQ(ex.dwMajorVersion, 10u);
  EXPECT_EQ(ex.dwMinorVersion, 0u);
  EXPECT_EQ(ex.dwBuildNumber, 22631u);
  EXPECT_EQ(ex.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
  EXPECT_EQ(ex.szCSDVersion[0], '\0');
  EXPECT_EQ(ex.wServicePackMajor, 0);
  EXPECT_EQ(ex.wServicePackMinor, 0);
  EXPECT_EQ(ex.wProductType, VER_NT_WORKSTATION);

  // The short record is filled without touching what lies beyond it.
  OSVERSIONINFOEXA probe;
  std::memset(&probe, 0x5A, sizeof probe);
  probe.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
  ASSERT_TRUE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&probe)));
  EXPECT_EQ(probe.dwBuildNumber, 22631u);
  // Both bytes of this 16-bit member still hold the 0x5A fill, which proves the write stopped at
  // the size the caller gave.
  EXPECT_EQ(probe.wServicePackMajor, 0x5A5A);

  for (DWORD size : {0u, static_cast<DWORD>(sizeof(OSVERSIONINFOA) - 1), static_cast<DWORD>(sizeof(OSVERSIONINFOEXA) + 4)}) {
    SCOPED_TRACE(size);
    OSVERSIONINFOEXA bad{};
    bad.dwOSVersionInfoSize = size;
    SetLastError(0);
    EXPECT_FALSE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&bad)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  }
}

TEST(SystemInfo, MachineFacts) {
  SYSTEM_INFO info;
  std::memset(&info, 0xCC, sizeof info);
  GetSystemInfo(&info);
  EXPECT_EQ(info.dwPageSize, static_cast<DWORD>(sysconf(_SC_PAGESIZE)));
  EXPECT_EQ(info.dwAllocationGranularity, 65536u);
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  // The affinity mask has 64 bits, so the count stops there: with 96 processors online, 64 are
  // expected. The next check requires one mask bit for each counted processor.
  EXPECT_EQ(info.dwNumberOfProcessors, static_cast<DWORD>(online > 64 ? 64 : online));
  EXPECT_EQ(static_cast<DWORD>(std::popcount(static_cast<uint64_t>(info.dwActiveProcessorMask))), info.dwNumberOfProcessors);
#if defined(__x86_64__)
  EXPECT_EQ(info.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
  EXPECT_GE(info.wProcessorLevel, 6);
#elif defined(__aarch64__)
  EXPECT_EQ(info.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_ARM64);
#endif
  EXPECT_LT(info.lpMinimumApplicationAddress, info.lpMaximumApplicationAddress);

  SYSTEM_INFO native;
  GetNativeSystemInfo(&native);
  // Compares raw bytes, so both calls must fill the whole record alike, including members not
  // checked above.
  EXPECT_EQ(std::memcmp(&native, &info, sizeof info), 0);
}

TEST(SystemInfo, LogicalProcessorsPartitionIntoCoresAndPackages) {
  DWORD length = 0;
  SetLastError(0);
  EXPECT_FALSE(GetLogicalProcessorInformation(nullptr, &length));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  ASSERT_GT(length, 0u);
  ASSERT_EQ(length % sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION), 0u);
  const size_t count = length / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION);

  // One spare record makes the buffer larger than needed, so the successful call must lower the
  // length to what it used. The call before it offers one byte too few and must report the full
  // length again.
  std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> records(count + 1);
  DWORD small = length - 1;
  SetLastError(0);
  EXPECT_FALSE(GetLogicalProcessorInformation(records.data(), &small));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(small, length);

  DWORD roomy = static_cast<DWORD>(records.size() * sizeof records[0]);
  ASSERT_TRUE(GetLogicalProcessorInformation(records.data(), &roomy));
  EXPECT_EQ(roomy, length);
  // Removes the spare record, whose zero mask would fail the first check in the loop below.
  records.resize(count);

  SYSTEM_INFO info;
  GetSystemInfo(&info);
  // Masks gathered so far. Each new mask must share no bit with its union, and at the end both
  // unions must equal the active mask. For example, cores 0x3 and 0xC are disjoint and together
  // cover 0xF.
  ULONG_PTR cores = 0, packages = 0;
  for (const auto& r : records) {
    ASSERT_NE(r.ProcessorMask, 0u);
    if (r.Relationship == RelationProcessorCore) {
      EXPECT_EQ(cores & r.ProcessorMask, 0u) << "a processor in two cores";
      cores |= r.ProcessorMask;
      // The flag is 1 when the core runs more than one logical processor: mask 0x3 has two bits
      // and expects 1, mask 0x4 has one and expects 0.
      EXPECT_EQ(r.ProcessorCore.Flags, std::popcount(static_cast<uint64_t>(r.ProcessorMask)) > 1 ? 1 : 0);
      int owners = 0;
      for (const auto& p : records) {
        // The package must contain every bit of the core's mask; a core that straddles two
        // packages would count no owner and fail.
        if (p.Relationship == RelationProcessorPackage && (p.ProcessorMask & r.ProcessorMask) == r.ProcessorMask) ++owners;
      }
      EXPECT_EQ(owners, 1) << "a core not inside exactly one package";
    } else if (r.Relationship == RelationProcessorPackage) {
      EXPECT_EQ(packages & r.ProcessorMask, 0u) << "a processor in two packages";
      packages |= r.ProcessorMask;
    }
  }
  EXPECT_EQ(cores, info.dwActiveProcessorMask);
  EXPECT_EQ(packages, info.dwActiveProcessorMask);
}

}  // namespace

TEST(WinMainEntry, TheCommandLineAfterTheProgramsName) {
  struct Case {
    const char* line;
    const char* after;
  };
  const Case cases[] = {
      {"qz", ""},
      {"qz  -a b", "-a b"},
      {"\"C:\\Program Files\\qz.exe\" \"x y\"", "\"x y\""},
      {"\"unterminated quote", ""},
      {"qz\t\tx", "x"},
      {"", ""},
  };
  // The rest comes back as raw text: blanks and tabs after the name are skipped, but later quotes
  // stay for the program to interpret. An unterminated quote takes the whole line as the name and
  // leaves nothing.
  for (const Case& c : cases) EXPECT_STREQ(QivPlat::CommandLineAfterProgram(c.line), c.after) << c.line;
  EXPECT_STREQ(QivPlat::CommandLineAfterProgram(nullptr), "");
}

// Windows stops a process's other threads before its exit code runs; the entry cannot stop them, so
// it ends the process without the exit code while one runs, and with it otherwise. Standard output
// reaches the reader either way.
TEST(WinMainEntry, TheExitCodeRunsOnlyWhenNoOtherThreadRuns) {
  struct Case {
    const char* mode;
    const char* output;
  };
  const Case cases[] = {
      {"running", "returning\n"},
      {"ended", "returning\nexit handlers ran\n"},
  };
  for (const Case& c : cases) {
    // WINMAIN_PROBE must expand to a string. popen passes the command to a shell, which splits it
    // at blanks into the program and its mode.
    const std::string command = std::string(WINMAIN_PROBE) + " " + c.mode;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    // Reads to the end of the output before pclose, so the probe cannot stall on a full pipe or
    // lose its reader while still writing.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    const int status = pclose(pipe);
    EXPECT_EQ(output, c.output) << c.mode;
    ASSERT_TRUE(WIFEXITED(status)) << c.mode;
    // The status must be 3 in both modes, so skipping the exit handlers must not lose the
    // program's result.
    EXPECT_EQ(WEXITSTATUS(status), 3) << c.mode;
  }
}
