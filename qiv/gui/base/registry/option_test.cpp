// Options: the process environment first, then the option's key below HKEY_ENVIRONMENT; changing
// both at once; the start-up readers (particle allocator, lock thresholds) seeing the registry.

#include "qiv/gui/base/registry/option.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "plat/error.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "platform/testing/earlyplaces.h"
#include "platform/testing/privatehome.h"
#include "qiv/gui/base/memory/alloc.h"
#include "qiv/gui/base/diagnostics/lockwatch.h"
#include "qiv/gui/base/memory/particles_internal.h"
#include "qiv/gui/base/testing/respawn.h"

using namespace QivGuiBase;

namespace {

// The library reads its options, the registry included, while it loads: the private places must be
// set before that (earlyplaces.h does it), or this program would use the user's real registry.
const bool g_placesSet = (plattest::PrivatePlaces(), true);

// Each test puts raw values into the registry or the process environment and checks what the
// option functions read, or calls those functions and checks the raw state they leave. The helpers
// build an option's key path, store exact bytes and read them back through the plain registry
// calls, so lookups are not judged by the library's own writer. The tests share one environment
// and one registry, so a test clears what it relies on being absent. The last two belong together:
// OptionStartup writes the registry, then starts a child that runs OptionChild, because the
// start-up options are read only while the library loads.
const char16_t kEnvironmentKey[] = u"Software\\Quendrix\\Environment";
// At namespace scope because the lambdas in the case table below become plain function pointers
// and so cannot capture a local.
const DWORD kNumber = 42;
const BYTE kOneByte = 'x';

// Widens byte by byte without decoding UTF-8, so it is right for ASCII only. The step through
// unsigned char stops sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
std::u16string Wide(const std::string& text) {
  std::u16string wide;
  for (char c : text) wide += static_cast<char16_t>(static_cast<unsigned char>(c));
  return wide;
}

// The name is appended as it is, so a backslash in it goes one key deeper: "QIVOPT_DEL\\Child"
// means the key Child below QIVOPT_DEL.
std::u16string OptionKey(const std::string& name) { return std::u16string(kEnvironmentKey) + u"\\" + Wide(name); }

// Sets a value of the option's key (created with its parents) with the exact bytes given.
void SetRaw(const std::string& option, const char16_t* valueName, DWORD type, const void* data, DWORD size) {
  // The fatal check below returns from this helper only. When the key cannot be created, the write
  // is skipped and the test is marked failed, but the calling test goes on.
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, OptionKey(option).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(key, valueName, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  RegCloseKey(key);
}

// Writes the unnamed value. The size is in bytes and counts the final NUL: "system" is 6 units,
// stored as (6 + 1) * 2 = 14 bytes, and an empty text as 2.
void SetRawText(const std::string& option, const std::u16string& text, DWORD type = REG_SZ) {
  SetRaw(option, nullptr, type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
}

// Takes the whole subtree and ignores the result, so it can be called whether or not the key
// exists.
void RemoveOptionKey(const std::string& option) { RegDeleteTreeW(HKEY_CURRENT_USER, OptionKey(option).c_str()); }

bool OptionKeyExists(const std::string& option) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, OptionKey(option).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

struct StoredValue {
  // Starts as something other than ERROR_SUCCESS, so a StoredValue that was never filled does not
  // pass for a successful read.
  LONG result = -1;
  DWORD type = 0;
  std::vector<BYTE> data;
};

// The result is that of the first call that fails, so a missing key and a missing unnamed value
// both show there, with data left empty. A value above 512 bytes does not fit the buffer and is
// reported as an error too, not cut.
StoredValue ReadUnnamed(const std::string& option) {
  StoredValue stored;
  HKEY key = nullptr;
  stored.result = RegOpenKeyExW(HKEY_CURRENT_USER, OptionKey(option).c_str(), 0, KEY_READ, &key);
  if (stored.result != ERROR_SUCCESS) return stored;
  BYTE buffer[512];
  DWORD size = sizeof(buffer);
  stored.result = RegQueryValueExW(key, nullptr, nullptr, &stored.type, buffer, &size);
  // The query has replaced size with the number of bytes stored, so data shows whether a
  // terminating NUL was written.
  if (stored.result == ERROR_SUCCESS) stored.data.assign(buffer, buffer + size);
  RegCloseKey(key);
  return stored;
}

// The bytes expected in the registry for a text: low byte first, then a two-byte NUL. The euro
// sign U+20AC gives AC 20 00 00, and an empty text gives 00 00.
std::vector<BYTE> Utf16Bytes(const std::u16string& text) {
  std::vector<BYTE> bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<BYTE>(unit & 0xFF));
    bytes.push_back(static_cast<BYTE>(unit >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

// Whether the process environment holds the variable, exactly spelled, through the C library.
bool InLinuxEnvironment(const char* name, const char* value) {
  // The C library compares names by exact case, while the option functions find a variable in any
  // case. Only this check can tell which spelling was stored.
  const char* found = getenv(name);
  return found != nullptr && std::string(found) == value;
}

TEST(OptionLookup, RegistryAloneIsSeenAndTheEnvironmentWins) {
  // A null value removes the variable. One inherited from the shell would otherwise win over the
  // registry text stored next.
  ASSERT_TRUE(SetEnvironmentVariableA("LOGTYPE", nullptr));
  SetRawText("LOGTYPE", u"system");
  EXPECT_STREQ(GetEnvValue(AnsiStr("LOGTYPE")).GetStr(), "system");
  EXPECT_STREQ(GetEnv(AnsiStr("logtype")).GetStr(), "system") << "key names ignore case";
  char buffer[32];
  // The result is the length without the NUL, 6 for "system".
  EXPECT_EQ(GetEnvValue("LOGTYPE", buffer, sizeof(buffer)), 6u) << "the start-up readers' form as well";
  EXPECT_STREQ(buffer, "system");

  ASSERT_TRUE(SetProcessEnvValue(AnsiStr("LOGTYPE"), AnsiStr("stdout")));
  EXPECT_STREQ(GetEnv(AnsiStr("LOGTYPE")).GetStr(), "stdout");
  // The default is used only when neither place has text, so it must not show here.
  EXPECT_STREQ(GetEnv(AnsiStr("LOGTYPE"), AnsiStr("stderr")).GetStr(), "stdout");
  EXPECT_EQ(GetEnvValue("LOGTYPE", buffer, sizeof(buffer)), 6u);
  EXPECT_STREQ(buffer, "stdout");

  // An empty process variable counts as absent.
  ASSERT_TRUE(SetProcessEnvValue(AnsiStr("LOGTYPE"), AnsiStr("")));
  EXPECT_STREQ(GetEnv(AnsiStr("LOGTYPE")).GetStr(), "system");

  ASSERT_TRUE(RemoveProcessEnvValue(AnsiStr("LOGTYPE")));
  EXPECT_STREQ(GetEnv(AnsiStr("LOGTYPE")).GetStr(), "system");
  // Nothing is cached: a change to the registry shows at the next lookup.
  SetRawText("LOGTYPE", u"stderr");
  EXPECT_STREQ(GetEnv(AnsiStr("LOGTYPE")).GetStr(), "stderr");
  RemoveOptionKey("LOGTYPE");
  // With both places empty and no default given, the answer is an empty text and not a null
  // pointer.
  EXPECT_STREQ(GetEnv(AnsiStr("LOGTYPE")).GetStr(), "");
}

TEST(OptionLookup, OnlyTextInTheUnnamedValueCounts) {
  // Serves the REG_EXPAND_SZ case, which spells the name in lower case and so also shows that
  // expansion ignores case.
  ASSERT_TRUE(SetEnvironmentVariableA("QIVOPT_TEMP", "/tmp/qivopt"));
  struct Case {
    const char* what;
    // Writes the case's state below the option's key. Sizes given to SetRaw are bytes, so u"abc"
    // with 6 leaves its NUL out, and u"ab\0cd" with 10 stores five units with a NUL in the middle.
    void (*store)(const std::string& option);
    const char* expected;  // "" reads as absent
  };
  const Case cases[] = {
      {"no key", [](const std::string&) {}, ""},
      {"only named values", [](const std::string& o) { SetRaw(o, u"Other", REG_SZ, u"named", 12); }, ""},
      {"unnamed REG_DWORD", [](const std::string& o) { SetRaw(o, nullptr, REG_DWORD, &kNumber, 4); }, ""},
      {"unnamed REG_SZ without data", [](const std::string& o) { SetRaw(o, nullptr, REG_SZ, u"", 0); }, ""},
      {"unnamed REG_SZ of one byte", [](const std::string& o) { SetRaw(o, nullptr, REG_SZ, &kOneByte, 1); }, ""},
      {"unnamed REG_SZ holding the NUL alone", [](const std::string& o) { SetRawText(o, u""); }, ""},
      {"unnamed REG_MULTI_SZ", [](const std::string& o) { SetRaw(o, nullptr, REG_MULTI_SZ, u"a\0b\0", 10); }, ""},
      {"unnamed REG_SZ", [](const std::string& o) { SetRawText(o, u"plain"); }, "plain"},
      {"stored without its NUL",
       [](const std::string& o) { SetRaw(o, nullptr, REG_SZ, u"abc", 6); }, "abc"},
      {"ends at the first NUL",
       [](const std::string& o) { SetRaw(o, nullptr, REG_SZ, u"ab\0cd", 10); }, "ab"},
      {"REG_BINARY as UTF-16", [](const std::string& o) { SetRaw(o, nullptr, REG_BINARY, u"bin", 6); }, "bin"},
      {"REG_EXPAND_SZ expanded", [](const std::string& o) { SetRawText(o, u"%qivopt_temp%\\sub", REG_EXPAND_SZ); },
       "/tmp/qivopt\\sub"},
      {"REG_EXPAND_SZ naming an unset variable",
       [](const std::string& o) { SetRawText(o, u"%QIVOPT_UNSET%\\sub", REG_EXPAND_SZ); }, "%QIVOPT_UNSET%\\sub"},
      {"non-ASCII text", [](const std::string& o) { SetRawText(o, u"gr\u00fc\u00dfe \u20ac"); },
       "gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac"},
  };
  // A name of the environment's own key would be read from there instead of the registry.
  ASSERT_TRUE(SetEnvironmentVariableA("QIVOPT_KIND", nullptr));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts without the key. Otherwise the unnamed value of the case before would still
    // be there for "no key" and "only named values".
    RemoveOptionKey("QIVOPT_KIND");
    c.store("QIVOPT_KIND");
    EXPECT_STREQ(GetEnv(AnsiStr("QIVOPT_KIND")).GetStr(), c.expected);
    // Held in a local because the check below compares addresses, which needs the same text alive
    // on both sides.
    const AnsiStr def("system");
    const AnsiStr got = GetEnv(AnsiStr("QIVOPT_KIND"), def);
    if (c.expected[0] == '\0') {
      // Both sides are char pointers, so this compares the addresses and not the characters.
      EXPECT_EQ(got.GetStr(), def.GetStr()) << "the default's own text, not a copy";
    } else {
      EXPECT_STREQ(got.GetStr(), c.expected);
    }
  }
  RemoveOptionKey("QIVOPT_KIND");
}

TEST(OptionLookup, FailuresLeaveTheSystemError) {
  ASSERT_TRUE(SetEnvironmentVariableA("QIVOPT_NOWHERE", nullptr));
  RemoveOptionKey("QIVOPT_NOWHERE");
  // Cleared first, so that the code checked after the lookup can only come from the lookup.
  SetLastError(0);
  EXPECT_STREQ(GetEnvValue(AnsiStr("QIVOPT_NOWHERE")).GetStr(), "");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << "the missing key";

  // Now the key exists but its unnamed value has no bytes, which moves the failure from the
  // missing key to the missing text and changes the error code.
  SetRaw("QIVOPT_NOWHERE", nullptr, REG_SZ, u"", 0);
  SetLastError(0);
  EXPECT_STREQ(GetEnvValue(AnsiStr("QIVOPT_NOWHERE")).GetStr(), "");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND)) << "an unnamed value without text";

  // The start-up readers' form keeps the caller's last error, found or not.
  char buffer[8];
  // A marker value that must come back unchanged, although the lookup fails inside.
  SetLastError(4242);
  EXPECT_EQ(GetEnvValue("QIVOPT_NOWHERE", buffer, sizeof(buffer)), 0u);
  EXPECT_EQ(GetLastError(), 4242u);
  RemoveOptionKey("QIVOPT_NOWHERE");

  EXPECT_STREQ(GetEnvValue(AnsiStr("")).GetStr(), "");
  // A null name is accepted and the buffer is still terminated, so a caller may read it without
  // looking at the result.
  EXPECT_EQ(GetEnvValue(nullptr, buffer, sizeof(buffer)), 0u);
  EXPECT_STREQ(buffer, "");
}

TEST(OptionLookup, BackslashesSelectADeeperKeyAndLongTextsAreWhole) {
  ASSERT_TRUE(SetEnvironmentVariableA("QIVOPT_OUTER\\INNER", nullptr));
  // Creating the inner key also creates QIVOPT_OUTER, but without an unnamed value, so the outer
  // name must read as absent below.
  SetRawText("QIVOPT_OUTER\\INNER", u"deep");
  EXPECT_STREQ(GetEnv(AnsiStr("QIVOPT_OUTER\\INNER")).GetStr(), "deep");
  EXPECT_STREQ(GetEnv(AnsiStr("QIVOPT_OUTER")).GetStr(), "") << "the outer key has no unnamed value";
  RemoveOptionKey("QIVOPT_OUTER");

  // Longer than any stack buffer on the way, from either place; the buffer form reports a cut.
  const std::string longText(300, 'x');
  SetRawText("QIVOPT_LONG", Wide(longText));
  ASSERT_TRUE(SetEnvironmentVariableA("QIVOPT_LONG", nullptr));
  EXPECT_EQ(std::string(GetEnv(AnsiStr("QIVOPT_LONG")).GetStr()), longText);
  char buffer[16];
  // The result is the full length of the text even when the buffer is too small: 300 here, with 15
  // characters and the NUL in the 16 bytes. A result of at least the buffer size therefore means a
  // cut.
  EXPECT_EQ(GetEnvValue("QIVOPT_LONG", buffer, sizeof(buffer)), 300u);
  EXPECT_EQ(std::string(buffer), longText.substr(0, 15));
  const std::string longer(1000, 'y');
  // The key with the 300 characters is still there, so reading 1000 back also shows that the
  // process environment is asked first.
  ASSERT_TRUE(SetEnvironmentVariableA("QIVOPT_LONG", longer.c_str()));
  EXPECT_EQ(std::string(GetProcessEnvValue(AnsiStr("qivopt_long")).GetStr()), longer);
  EXPECT_EQ(std::string(GetEnv(AnsiStr("QIVOPT_LONG")).GetStr()), longer);
  ASSERT_TRUE(SetEnvironmentVariableA("QIVOPT_LONG", nullptr));
  RemoveOptionKey("QIVOPT_LONG");
}

TEST(ProcessEnvironment, ReadSetAndRemoveOneVariable) {
  // This function keeps the name as spelled, unlike PutEnv, which turns it to upper case. The
  // exact-case check below relies on that.
  EXPECT_TRUE(SetProcessEnvValue(AnsiStr("QivOpt_Proc"), AnsiStr("gr\xc3\xbc\xc3\x9f" "e")));
  EXPECT_TRUE(InLinuxEnvironment("QivOpt_Proc", "gr\xc3\xbc\xc3\x9f" "e"));
  EXPECT_STREQ(GetProcessEnvValue(AnsiStr("QIVOPT_PROC")).GetStr(), "gr\xc3\xbc\xc3\x9f" "e");

  // An empty value is set, not removed.
  EXPECT_TRUE(SetProcessEnvValue(AnsiStr("QIVOPT_PROC"), AnsiStr()));
  // With no buffer the call returns the size needed, NUL included: 1 means set to the empty text,
  // 0 would mean not set.
  EXPECT_EQ(GetEnvironmentVariableW(u"QIVOPT_PROC", nullptr, 0), 1u);
  EXPECT_STREQ(GetProcessEnvValue(AnsiStr("QIVOPT_PROC")).GetStr(), "");

  EXPECT_TRUE(RemoveProcessEnvValue(AnsiStr("qivopt_proc")));
  // Asked with the spelling used when setting, since getenv would not find the variable under any
  // other.
  EXPECT_EQ(getenv("QivOpt_Proc"), nullptr);
  SetLastError(0);
  EXPECT_STREQ(GetProcessEnvValue(AnsiStr("QIVOPT_PROC")).GetStr(), "");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));

  // An environment entry is stored as NAME=value, so neither an empty name nor one with an equals
  // sign can name a variable.
  for (const char* bad : {"", "A=B"}) {
    SCOPED_TRACE(bad);
    SetLastError(0);
    EXPECT_FALSE(SetProcessEnvValue(AnsiStr(bad), AnsiStr("v")));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(RemoveProcessEnvValue(AnsiStr(bad)));
  }
}

TEST(OptionChange, PutEnvSetsBothPlacesUnderTheUpperCaseName) {
  ASSERT_TRUE(SetEnvironmentVariableA("QIVOPT_PUT", nullptr));
  // Both places are cleared first, so what is found below was written by PutEnv.
  RemoveOptionKey("QIVOPT_PUT");
  ASSERT_TRUE(PutEnv(AnsiStr("qivOpt_put"), AnsiStr("stdout")));
  EXPECT_TRUE(InLinuxEnvironment("QIVOPT_PUT", "stdout"));
  const StoredValue stored = ReadUnnamed("QIVOPT_PUT");
  ASSERT_EQ(stored.result, ERROR_SUCCESS);
  EXPECT_EQ(stored.type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(stored.data, Utf16Bytes(u"stdout"));
  // The key keeps the upper-case spelling.
  HKEY environment = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kEnvironmentKey, 0, KEY_READ, &environment), ERROR_SUCCESS);
  bool spelled = false;
  // The keys are listed because opening one by name ignores case and would not show the spelling.
  // The loop ends at the first call that does not succeed, which includes the end of the list.
  for (DWORD i = 0;; ++i) {
    WCHAR name[64];
    // Set again in each round, because the call replaces it with the length of the name found,
    // without the NUL.
    DWORD length = 64;
    if (RegEnumKeyExW(environment, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    if (std::u16string(name, length) == u"QIVOPT_PUT") spelled = true;
  }
  RegCloseKey(environment);
  EXPECT_TRUE(spelled);
  EXPECT_STREQ(GetEnv(AnsiStr("qivopt_put")).GetStr(), "stdout");

  // With the process variable gone the registry half still holds the option.
  ASSERT_TRUE(RemoveProcessEnvValue(AnsiStr("QIVOPT_PUT")));
  EXPECT_STREQ(GetEnv(AnsiStr("QIVOPT_PUT")).GetStr(), "stdout");

  // An empty value is written as the NUL alone and reads as absent.
  ASSERT_TRUE(PutEnv(AnsiStr("QIVOPT_PUT"), AnsiStr("")));
  EXPECT_EQ(GetEnvironmentVariableW(u"QIVOPT_PUT", nullptr, 0), 1u) << "set to the empty text, not removed";
  const StoredValue empty = ReadUnnamed("QIVOPT_PUT");
  ASSERT_EQ(empty.result, ERROR_SUCCESS);
  EXPECT_EQ(empty.type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(empty.data, Utf16Bytes(u""));
  // The default comes back because both places now hold an empty text and each of them counts as
  // absent.
  EXPECT_STREQ(GetEnv(AnsiStr("QIVOPT_PUT"), AnsiStr("system")).GetStr(), "system");

  // Non-ASCII text goes through UTF-16 both ways.
  ASSERT_TRUE(PutEnv(AnsiStr("QIVOPT_PUT"), AnsiStr("\xe2\x82\xac 5")));
  // The euro sign is three bytes in UTF-8 but one unit in the registry, so the stored bytes are AC
  // 20, 20 00, 35 00 and the NUL.
  EXPECT_EQ(ReadUnnamed("QIVOPT_PUT").data, Utf16Bytes(u"\u20ac 5"));
  // Without the variable the next lookup has to convert the registry text back to UTF-8.
  ASSERT_TRUE(RemoveProcessEnvValue(AnsiStr("QIVOPT_PUT")));
  EXPECT_STREQ(GetEnv(AnsiStr("QIVOPT_PUT")).GetStr(), "\xe2\x82\xac 5");
  RemoveOptionKey("QIVOPT_PUT");

  // The option's registry state is this program's own, not the user's.
  EXPECT_TRUE(std::filesystem::exists(plattest::PrivatePlaces().home + "/registry/HKCU.db"));
}

TEST(OptionChange, ARefusedProcessVariableLeavesTheRegistryAlone) {
  for (const char* bad : {"", "QIVOPT=BAD"}) {
    SCOPED_TRACE(bad);
    SetLastError(0);
    // The same names the process environment refuses. The refusal has to stop the registry half
    // too, because an empty name would lead to the Environment key itself.
    EXPECT_FALSE(PutEnv(AnsiStr(bad), AnsiStr("v")));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(DelEnv(AnsiStr(bad)));
  }
  EXPECT_FALSE(OptionKeyExists("QIVOPT=BAD"));
  HKEY environment = nullptr;
  // The key need not exist when this test runs alone, and then there is nothing to look at.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kEnvironmentKey, 0, KEY_READ, &environment) == ERROR_SUCCESS) {
    // With null for type, data and size the query only tells whether the unnamed value exists.
    EXPECT_EQ(RegQueryValueExW(environment, nullptr, nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND)
        << "nothing was written to the Environment key itself";
    RegCloseKey(environment);
  }
}

TEST(OptionChange, DelEnvRemovesBothPlaces) {
  // Only in the process environment: removed there, but there was no key to remove.
  RemoveOptionKey("QIVOPT_DEL");
  ASSERT_TRUE(SetEnvironmentVariableA("QIVOPT_DEL", "here"));
  SetLastError(0);
  // The answer is false although the variable is gone: a missing key alone makes DelEnv fail, so
  // false does not mean that nothing changed.
  EXPECT_FALSE(DelEnv(AnsiStr("qivopt_del")));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(getenv("QIVOPT_DEL"), nullptr);

  // In both, with a subtree below the key: all of it goes, the neighbours stay.
  ASSERT_TRUE(PutEnv(AnsiStr("QIVOPT_DEL"), AnsiStr("v")));
  SetRawText("QIVOPT_DEL\\Child\\Grandchild", u"deep");
  // The name begins with the whole name of the deleted option, so a removal that matched by prefix
  // would be noticed.
  SetRawText("QIVOPT_DELX", u"neighbour");
  EXPECT_TRUE(DelEnv(AnsiStr("QivOpt_Del")));
  EXPECT_EQ(getenv("QIVOPT_DEL"), nullptr);
  EXPECT_FALSE(OptionKeyExists("QIVOPT_DEL"));
  EXPECT_STREQ(GetEnv(AnsiStr("QIVOPT_DEL")).GetStr(), "");
  EXPECT_STREQ(GetEnv(AnsiStr("QIVOPT_DELX")).GetStr(), "neighbour");
  RemoveOptionKey("QIVOPT_DELX");
}

// ---------------------------------------------------------------------------------------------------
// The library's own readers, which read their options once while the library loads, in a child whose
// registry the parent wrote first.

TEST(OptionChild, StartupReadersSeeTheRegistry) {
  // In an ordinary run of the whole program the registry was not prepared, so the checks make
  // sense only when OptionStartup has started this process.
  if (!respawn::InChild()) GTEST_SKIP() << "runs in a child process";
  EXPECT_FALSE(FreeParticles());  // applies the spin-count option
  // Fatal, so one wrong spin count does not print up to 128 failures.
  for (unsigned k = 1; k <= 128; ++k) ASSERT_EQ(ParticleDiagPoolSpinCount(k), 1234u) << k;
  EXPECT_EQ(LockInfo::GetShortCriticalSectionThreshold(), 150u) << "from the registry";
  EXPECT_EQ(LockInfo::GetMediumCriticalSectionThreshold(), 2000u) << "the process environment wins";
  // The registry holds "soon" for this option, so the text was found but gave no number.
  EXPECT_EQ(LockInfo::GetLongCriticalSectionThreshold(), 30000u) << "not a number: the default";
}

TEST(OptionStartup, RegistryOptionsReachTheAllocatorAndTheLockThresholds) {
  // All four keys must be written before the child starts, because it reads them while loading and
  // not again.
  SetRawText("PARTICLESPINCOUNT", u"1234");
  SetRawText("THRESHOLD_SHORTCRITICALSECTION", u"150");
  // Differs from the 2000 in the child's environment, so the child can tell which place was used.
  // The other three options are passed as empty variables, which count as absent and let the
  // registry through.
  SetRawText("THRESHOLD_MEDIUMCRITICALSECTION", u"5");
  SetRawText("THRESHOLD_LONGCRITICALSECTION", u"soon");
  // The spin count is the particle pools' own, so the child asks for the particles, which a
  // sanitized build would leave unused.
  const respawn::Result result = respawn::Run(
      "OptionChild.StartupReadersSeeTheRegistry", {},
      {"PARTICLESPINCOUNT=", "THRESHOLD_SHORTCRITICALSECTION=", "THRESHOLD_MEDIUMCRITICALSECTION=2000",
       "THRESHOLD_LONGCRITICALSECTION=", "PARTICLEREPLACEMENT=0"});
  EXPECT_EQ(result.exitStatus, 0) << result.output;
  // The exit status alone is not enough: a child that skipped the test or matched no test would
  // also end with 0.
  EXPECT_EQ(respawn::CountOf(result.output, "[       OK ] OptionChild.StartupReadersSeeTheRegistry"), 1u)
      << result.output;
  for (const char* option : {"PARTICLESPINCOUNT", "THRESHOLD_SHORTCRITICALSECTION", "THRESHOLD_MEDIUMCRITICALSECTION",
                             "THRESHOLD_LONGCRITICALSECTION"})
    RemoveOptionKey(option);
}

}  // namespace
