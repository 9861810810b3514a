// ShellExecuteA: the default verb on a program with arguments, and the Windows error values.
#include "plat/shellapi.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "plat/winuser.h"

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

}  // namespace
