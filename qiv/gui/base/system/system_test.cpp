// System facts of the base library: number reading, options, module names, processors, the
// time-zone bias and the lock thresholds.
#include "qiv/gui/base/system/system.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "plat/error.h"
#include "plat/module.h"
#include "qiv/gui/base/diagnostics/lockwatch.h"
#include "qiv/gui/base/values/intparse.h"
#include "qiv/gui/base/registry/option.h"
#include "qiv/gui/base/system/startup.h"
#include "qiv/gui/base/testing/respawn.h"

using namespace QivGuiBase;

namespace {

// The result is 0 for a number, -1 when there is nothing to read (null, empty or only blanks) and
// -2 for text that is no number or does not fit. With no end position given, anything but blanks
// after the number is an error, and so is a digit beyond maxDigits: "123" with a bound of 2 gives
// -2.
TEST(Str2ULong, ReadsDecimalAndHexadecimalWithinTheirBounds) {
  struct Case {
    const char* text;
    unsigned maxDigits;
    int result;
    unsigned long value;
  };
  const Case cases[] = {
      {"2000", 10, 0, 2000},
      {"  \t42", 10, 0, 42},
      {"+42", 10, -2, 0},  // the unsigned readers take a sign only when asked to
      {"0x1F", 10, 0, 31},
      {"0XfF", 10, 0, 255},
      {"007", 10, 0, 7},
      {"12 ", 10, 0, 12},
      {"4294967295", 10, 0, 4294967295ul},
      {"4294967296", 10, -2, 0},
      {"12345678901", 10, -2, 0},  // an eleventh digit
      {"123", 2, -2, 0},
      {"abc", 10, -2, 0},
      {"12x", 10, -2, 0},
      {"-5", 10, -2, 0},
      {"+", 10, -2, 0},
      {"0x", 10, 0, 0},  // a prefix without digits reads as 0
      {"0xG", 10, -2, 0},
      {"", 10, -1, 0},
      {"   ", 10, -1, 0},
      {nullptr, 10, -1, 0},
  };
  for (const Case& c : cases) {
    // No row expects 99, so a failed reading must have stored its 0 itself.
    unsigned long value = 99;
    EXPECT_EQ(Str2ULong(c.text, nullptr, &value, false, c.maxDigits), c.result) << (c.text ? c.text : "(null)");
    EXPECT_EQ(value, c.value) << (c.text ? c.text : "(null)");
  }
}

TEST(Str2ULong, WithAnEndPositionTheRestIsLeftToTheCaller) {
  const char* text = " 0x10zz";
  const char* end = nullptr;
  unsigned long value = 0;
  // The same text without an end position would be refused for its "zz". Here the blank and the
  // prefix are skipped, "10" is read as hexadecimal 16, and end points at the first character not
  // used.
  EXPECT_EQ(Str2ULong(text, &end, &value, false, 10), 0);
  EXPECT_EQ(value, 16u);
  EXPECT_STREQ(end, "zz");
  // The digit bound stops the reading; what is left is the caller's.
  EXPECT_EQ(Str2ULong("123456", &end, &value, false, 4), 0);
  EXPECT_EQ(value, 1234u);
  EXPECT_STREQ(end, "56");
}

TEST(Str2UHyper, TakesSixtyFourBits) {
  uint64_t value = 0;
  EXPECT_EQ(Str2UHyper("18446744073709551615", nullptr, &value, false, 20), 0);
  EXPECT_EQ(value, ~uint64_t{0});
  // This is one more than the largest 64-bit value and has the same 20 digits, so the digit bound
  // cannot stop it and the overflow itself has to be noticed. The value still holds the maximum
  // from before, which shows that the failure clears it.
  EXPECT_EQ(Str2UHyper("18446744073709551616", nullptr, &value, false, 20), -2);
  EXPECT_EQ(value, 0u);
}

TEST(GetEnvValue, ReadsTheEnvironmentAndReportsCutValues) {
  ASSERT_TRUE(SetEnvironmentVariableA("QIV_SYSTEM_TEST_OPTION", "value"));
  char buffer[16];
  EXPECT_EQ(GetEnvValue("QIV_SYSTEM_TEST_OPTION", buffer, sizeof(buffer)), 5u);
  EXPECT_STREQ(buffer, "value");
  // Names ignore case, as on the target system.
  EXPECT_EQ(GetEnvValue("qiv_system_test_option", buffer, sizeof(buffer)), 5u);

  char small[4];
  // The result is the full length of the value even when the buffer is too small. Four bytes hold
  // "val" and its terminator, and a result of 5, not below the size 4, tells the caller that the
  // value was cut.
  EXPECT_EQ(GetEnvValue("QIV_SYSTEM_TEST_OPTION", small, sizeof(small)), 5u);
  EXPECT_STREQ(small, "val");

  const std::string longValue(1000, 'x');
  ASSERT_TRUE(SetEnvironmentVariableA("QIV_SYSTEM_TEST_LONG", longValue.c_str()));
  char large[1200];
  EXPECT_EQ(GetEnvValue("QIV_SYSTEM_TEST_LONG", large, sizeof(large)), 1000u);
  EXPECT_EQ(std::string(large), longValue);

  // A missing variable must leave the caller's last error alone, although the system's own lookup
  // sets one. The old text in the buffer is replaced by an empty string.
  SetLastError(77);
  strcpy(buffer, "old");
  EXPECT_EQ(GetEnvValue("QIV_SYSTEM_TEST_MISSING", buffer, sizeof(buffer)), 0u);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(GetLastError(), 77u);
  // The string overload has no buffer for the caller to size, so it must return all 1000
  // characters.
  EXPECT_STREQ(GetEnvValue(AnsiStr("QIV_SYSTEM_TEST_LONG")).GetStr(), longValue.c_str());
  EXPECT_STREQ(GetEnvValue(AnsiStr("QIV_SYSTEM_TEST_OPTION")).GetStr(), "value");
  EXPECT_STREQ(GetEnvValue(AnsiStr("QIV_SYSTEM_TEST_MISSING")).GetStr(), "");
  ASSERT_TRUE(SetEnvironmentVariableA("QIV_SYSTEM_TEST_OPTION", ""));
  // An empty value gives 0 just as a missing variable does, so the length cannot tell the two
  // apart.
  EXPECT_EQ(GetEnvValue("QIV_SYSTEM_TEST_OPTION", buffer, sizeof(buffer)), 0u);
}

TEST(ModuleName, IsTheBaseNameWithoutExtension) {
  char name[64];
  EXPECT_EQ(GetModuleName(GetLibraryInstance(), true, name, sizeof(name)), strlen("libQIVGUI"));
  EXPECT_STREQ(name, "libQIVGUI");
  // The flag decides the case: true keeps the file's spelling, false turns it into capitals. A
  // null module stands for the running program.
  GetModuleName(GetLibraryInstance(), false, name, sizeof(name));
  EXPECT_STREQ(name, "LIBQIVGUI");
  GetModuleName(nullptr, false, name, sizeof(name));
  EXPECT_STREQ(name, "BASE_SYSTEM_TEST");
  char tiny[4];
  // Unlike GetEnvValue, a cut name returns the number of characters stored, here 3, and not the
  // full length.
  EXPECT_EQ(GetModuleName(nullptr, true, tiny, sizeof(tiny)), 3u);
  EXPECT_STREQ(tiny, "bas");
}

// Names taken from copies of a small library placed under chosen file names.
TEST(ModuleName, CutsBeforeTheLastDotUnlessItBeginsTheName) {
  char pattern[] = "/tmp/qiv_module_name_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  // Only the last dot counts, so "name.with.dots.so" loses just ".so". A dot in first place begins
  // the name and is no extension, which leaves ".hidden" whole.
  const struct {
    const char* file;
    const char* kept;
    const char* upper;
  } cases[] = {
      {"plain.so", "plain", "PLAIN"},
      {"name.with.dots.so", "name.with.dots", "NAME.WITH.DOTS"},
      {".hidden", ".hidden", ".HIDDEN"},
      {"noextension", "noextension", "NOEXTENSION"},
      {"trailing.", "trailing", "TRAILING"},
  };
  for (const auto& c : cases) {
    const std::string path = dir + "/" + c.file;
    // Each case gets a file of its own, because the loader would answer a second path to the same
    // file with the module it already has.
    std::filesystem::copy_file(SPARE_SHARED_LIBRARY, path);
    HMODULE module = LoadLibraryA(path.c_str());
    ASSERT_NE(module, nullptr) << path;
    EXPECT_STREQ(GetModuleName(module, true).GetStr(), c.kept) << c.file;
    EXPECT_STREQ(GetModuleName(module, false).GetStr(), c.upper) << c.file;
    FreeLibrary(module);
  }
  // A path longer than the name buffer gives no name rather than a cut one.
  std::string deep = dir;
  while (deep.size() < 300) deep += "/abcdefghijklmnopqrstuvwxyz";
  // The temporary directory's 27 characters and eleven parts of 27 make 324. Each part alone stays
  // within the limit for a file name; only the whole path is long.
  std::filesystem::create_directories(deep);
  std::filesystem::copy_file(SPARE_SHARED_LIBRARY, deep + "/deep.so");
  HMODULE module = LoadLibraryA((deep + "/deep.so").c_str());
  ASSERT_NE(module, nullptr);
  SetLastError(123);
  EXPECT_STREQ(GetModuleName(module, true).GetStr(), "");
  // The failure shows only in the empty name; the last error set before the call stays.
  EXPECT_EQ(GetLastError(), 123u);
  FreeLibrary(module);
  std::filesystem::remove_all(dir);

  EXPECT_STREQ(GetModuleName(nullptr, false).GetStr(), "BASE_SYSTEM_TEST");
}

TEST(Processors, CountsAreConsistent) {
  const unsigned logical = System::GetProcessorCount();
  EXPECT_EQ(logical, std::thread::hardware_concurrency());
  EXPECT_GE(GetProcessorCoreCount(), 1u);
  EXPECT_LE(GetProcessorCoreCount(), logical);
  EXPECT_GE(GetCoresPerPackage(), 1u);
  // Spinning helps only if another processor can release the lock meanwhile, so a single processor
  // gets a count of 0.
  EXPECT_EQ(DefaultCriticalSectionSpinCount(), logical > 1 ? 4000u : 0u);
}

TEST(Version, IsFilledOnce) {
  const OSVERSIONINFOEXA& info = GetCachedVersionInfo();
  EXPECT_GT(info.dwMajorVersion, 0u);
  EXPECT_EQ(info.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
  // The same address proves that both calls refer to one stored record and not to a fresh copy.
  EXPECT_EQ(&GetCachedVersionInfo(), &info);
}

TEST(TimeZoneBias, AThreadsOwnBiasWinsAndStaysWithIt) {
  const int system = Setup::GetTimeZoneBias();
  // Both flags start with the opposite of what is expected, so a value the thread never wrote
  // fails the test. They are read only after the join, which makes plain variables sufficient.
  bool setBefore = true, setAfter = false;
  int own = 0;
  std::thread thread([&] {
    setBefore = Setup::IsTimeZoneBiasSet();
    // Adding 90 makes the thread's bias differ from the system's whatever the zone, so the two
    // cannot be confused.
    EXPECT_TRUE(Setup::SetTimeZoneBias(system + 90));
    setAfter = Setup::IsTimeZoneBiasSet();
    own = Setup::GetTimeZoneBias();
  });
  thread.join();
  EXPECT_FALSE(setBefore);
  EXPECT_TRUE(setAfter);
  EXPECT_EQ(own, system + 90);
  EXPECT_FALSE(Setup::IsTimeZoneBiasSet());
  EXPECT_EQ(Setup::GetTimeZoneBias(), system);
}

TEST(SystemChild, TimeZone) {
  // The expected value is in the environment only when the test below starts this one, so an
  // ordinary run skips it.
  if (!respawn::InChild()) GTEST_SKIP() << "runs in a child process";
  EXPECT_EQ(Setup::GetTimeZoneBias(), atoi(getenv("QIV_EXPECT_BIAS")));
}

TEST(TimeZoneBias, TheSystemBiasIsUniversalMinusLocalTime) {
  struct Case {
    const char* tz;
    const char* bias;
  };
  // A TZ offset is what must be added to local time to reach universal time, so zones ahead of it
  // are negative. "ZST-5:30" gives -(5 * 60 + 30) = -330 minutes.
  const Case cases[] = {{"UTC0", "0"}, {"XST-2", "-120"}, {"YST5", "300"}, {"ZST-5:30", "-330"}};
  for (const Case& c : cases) {
    respawn::Result result = respawn::Run("SystemChild.TimeZone", {}, {std::string("TZ=") + c.tz,
                                                                       std::string("QIV_EXPECT_BIAS=") + c.bias});
    EXPECT_EQ(result.exitStatus, 0) << c.tz << "\n" << result.output;
    // A skipped test also ends with status 0; only the OK line shows that the child did the
    // comparison.
    EXPECT_EQ(respawn::CountOf(result.output, "[       OK ] SystemChild.TimeZone"), 1u) << c.tz;
  }
}

TEST(SystemChild, Thresholds) {
  if (!respawn::InChild()) GTEST_SKIP() << "runs in a child process";
  // The expected numbers are parsed as decimal, so the caller passes "256" for an option written
  // as 0x100.
  EXPECT_EQ(LockInfo::GetShortCriticalSectionThreshold(), strtoull(getenv("QIV_EXPECT_SHORT"), nullptr, 10));
  EXPECT_EQ(LockInfo::GetMediumCriticalSectionThreshold(), 3000u);
  EXPECT_EQ(LockInfo::GetLongCriticalSectionThreshold(), strtoull(getenv("QIV_EXPECT_LONG"), nullptr, 10));
  EXPECT_EQ(LockInfo::GetUnknownCriticalSectionThreshold(), 30000u);
}

TEST(LockThresholds, AreReadAtStartWithTheirDefaults) {
  struct Case {
    std::vector<std::string> env;
    const char* shortMs;
    const char* longMs;
  };
  // Text that is no number and an empty value both fall back to the defaults, 300 and 30000.
  const Case cases[] = {
      {{}, "300", "30000"},
      {{"THRESHOLD_SHORTCRITICALSECTION=150", "THRESHOLD_LONGCRITICALSECTION=0x100"}, "150", "256"},
      {{"THRESHOLD_SHORTCRITICALSECTION=abc", "THRESHOLD_LONGCRITICALSECTION="}, "300", "30000"},
  };
  for (const Case& c : cases) {
    // The cases are constant, so the expected values are added to a copy of the list.
    std::vector<std::string> env = c.env;
    env.push_back(std::string("QIV_EXPECT_SHORT=") + c.shortMs);
    env.push_back(std::string("QIV_EXPECT_LONG=") + c.longMs);
    respawn::Result result = respawn::Run("SystemChild.Thresholds", {}, env);
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_EQ(respawn::CountOf(result.output, "[       OK ] SystemChild.Thresholds"), 1u) << result.output;
  }
}

TEST(StartupObjects, BaseInitializerLeavesThresholdsAlone) {
  // A later start-up object does not read the options again.
  ASSERT_TRUE(SetEnvironmentVariableA("THRESHOLD_SHORTCRITICALSECTION", "5"));
  // Read after the variable was changed, so the comparison covers only what constructing the
  // second object does.
  const uint64_t before = LockInfo::GetShortCriticalSectionThreshold();
  BaseInitializer again;
  (void)again;
  EXPECT_EQ(LockInfo::GetShortCriticalSectionThreshold(), before);
  // A null value removes the variable, so that later tests and their child processes do not start
  // with a threshold of 5.
  SetEnvironmentVariableA("THRESHOLD_SHORTCRITICALSECTION", nullptr);
}

}  // namespace
