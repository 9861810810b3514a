/*
 * Checks the environment functions against the real process environment: values go in through one
 * interface and come out through another, narrow, wide or plain getenv, so that spelling, encoding
 * and storage are each seen from outside. The tests share that one environment and leave some
 * variables set, which is why each works on names of its own. Where the last error matters, it is
 * set to a known value just before the call, so that a stale one cannot pass for the result. The
 * profile lookup needs a process that has not used a path yet, so one test starts a child that
 * runs another test and reports through its exit code.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "plat/windows.h"
#include "platform/testing/spawnself.h"

extern char** environ;

namespace {

// Entries of the real environment whose names match without case.
int EntriesNamed(const char* name) {
  int count = 0;
  const size_t length = std::strlen(name);
  for (char** e = environ; *e != nullptr; ++e) {
    // The character at length is looked at only after the whole name has matched, so the index
    // stays inside the entry. Requiring '=' there keeps QIVPLAT_CASE_VARX from counting as
    // QIVPLAT_CASE_VAR.
    if (strncasecmp(*e, name, length) == 0 && (*e)[length] == '=') ++count;
  }
  return count;
}

// A missing variable and an empty one both come back as an empty string. Up to 255 characters fit;
// a value of 256 makes the call return 257, which gives the marker text instead of a read past the
// buffer.
std::string GetA(const char* name) {
  char buffer[256];
  const DWORD n = GetEnvironmentVariableA(name, buffer, sizeof buffer);
  return n < sizeof buffer ? std::string(buffer, n) : std::string("<too long>");
}

TEST(Environment, NamesIgnoreCaseAndStayOneEntry) {
  ASSERT_TRUE(SetEnvironmentVariableA("QivPlat_Case_Var", "one"));
  EXPECT_EQ(GetA("QIVPLAT_CASE_VAR"), "one");
  EXPECT_EQ(GetA("qivplat_case_var"), "one");
  // getenv compares case, so this pins the stored spelling as well as the value.
  ASSERT_NE(std::getenv("QivPlat_Case_Var"), nullptr);
  EXPECT_STREQ(std::getenv("QivPlat_Case_Var"), "one");

  // Set through another spelling: the one entry is replaced and keeps its spelling, so code reading
  // it with getenv still finds it.
  ASSERT_TRUE(SetEnvironmentVariableA("QIVPLAT_CASE_VAR", "two"));
  EXPECT_EQ(EntriesNamed("QIVPLAT_CASE_VAR"), 1);
  EXPECT_STREQ(std::getenv("QivPlat_Case_Var"), "two");
  EXPECT_EQ(GetA("qivPLAT_case_VAR"), "two");
  ASSERT_TRUE(SetEnvironmentVariableA("qivplat_case_var", nullptr));
  EXPECT_EQ(EntriesNamed("QIVPLAT_CASE_VAR"), 0);
}

TEST(Environment, SpellingsInheritedTwiceBecomeOne) {
  // A Linux parent can hand over names that differ only in case.
  ASSERT_EQ(setenv("QIVPLAT_TWICE", "upper", 1), 0);
  // Plain setenv treats the two spellings as different names, which the layer's own setter would
  // have merged.
  ASSERT_EQ(setenv("qivplat_twice", "lower", 1), 0);
  EXPECT_EQ(GetA("qivplat_twice"), "lower") << "the exact spelling wins";
  EXPECT_EQ(GetA("QIVPLAT_TWICE"), "upper");
  // This third spelling matches neither entry exactly, so the first of the two in the environment
  // gives the surviving name and the other is removed.
  ASSERT_TRUE(SetEnvironmentVariableA("QivPlat_Twice", "joined"));
  EXPECT_EQ(EntriesNamed("QIVPLAT_TWICE"), 1);
  EXPECT_EQ(GetA("QIVPLAT_TWICE"), "joined");
  EXPECT_EQ(GetA("qivplat_twice"), "joined");
  ASSERT_TRUE(SetEnvironmentVariableA("QIVPLAT_TWICE", nullptr));
}

TEST(Environment, SizeContract) {
  ASSERT_TRUE(SetEnvironmentVariableW(u"QIVPLAT_SIZE_VAR", u"abcd"));
  // The value has 4 characters and needs 5 with its terminator. Size 4 is therefore too small and
  // returns the needed 5, while size 5 fits and returns 4, the length without the terminator.
  struct Case {
    DWORD size;
    DWORD result;
    bool copied;
  } cases[] = {{0, 5, false}, {1, 5, false}, {4, 5, false}, {5, 4, true}, {64, 4, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // The one extra unit is a guard behind the size told to the function. It also gives size 0 an
    // element to check.
    std::vector<WCHAR> buffer(c.size + 1, u'#');
    EXPECT_EQ(GetEnvironmentVariableW(u"qivplat_size_var", c.size == 0 ? nullptr : buffer.data(), c.size), c.result);
    if (c.copied) {
      EXPECT_EQ(std::u16string(buffer.data()), u"abcd");
    } else {
      EXPECT_EQ(buffer[0], u'#') << "nothing is written when it does not fit";
    }
    EXPECT_EQ(buffer[c.size], u'#');
  }

  // An empty value: 0 like a missing one, but the last error says it exists.
  ASSERT_TRUE(SetEnvironmentVariableW(u"QIVPLAT_EMPTY_VAR", u""));
  WCHAR buffer[4] = {u'#', u'#', u'#', u'#'};
  // Any nonzero value would do: it shows that the call itself cleared the error.
  SetLastError(1234);
  EXPECT_EQ(GetEnvironmentVariableW(u"QIVPLAT_EMPTY_VAR", buffer, 4), 0u);
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_EQ(buffer[0], 0);
  // A size query does tell an empty value from a missing one: it returns 1, for the terminator
  // alone.
  EXPECT_EQ(GetEnvironmentVariableW(u"QIVPLAT_EMPTY_VAR", nullptr, 0), 1u);

  SetLastError(0);
  EXPECT_EQ(GetEnvironmentVariableW(u"QIVPLAT_NEVER_SET_VAR", buffer, 4), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
}

TEST(Environment, RemovalAndMissing) {
  ASSERT_TRUE(SetEnvironmentVariableA("QIVPLAT_GONE_VAR", "here"));
  // Removal goes through the wide interface and another spelling, yet must delete the entry made
  // by the narrow one.
  ASSERT_TRUE(SetEnvironmentVariableW(u"Qivplat_Gone_Var", nullptr));
  EXPECT_EQ(std::getenv("QIVPLAT_GONE_VAR"), nullptr);
  char buffer[16];
  SetLastError(0);
  EXPECT_EQ(GetEnvironmentVariableA("QIVPLAT_GONE_VAR", buffer, sizeof buffer), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
  // Removing what is not there succeeds.
  EXPECT_TRUE(SetEnvironmentVariableA("QIVPLAT_GONE_VAR", nullptr));
}

TEST(Environment, BadNamesAreRefused) {
  // Counted before the refused calls and compared with the count after them.
  const size_t before = [] {
    size_t n = 0;
    for (char** e = environ; *e != nullptr; ++e) ++n;
    return n;
  }();
  for (const char* name : {"", "A=B", "=C", "QIVPLAT_X="}) {
    SCOPED_TRACE(name);
    SetLastError(0);
    EXPECT_FALSE(SetEnvironmentVariableA(name, "v"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    SetLastError(0);
    // A null value asks for removal, which succeeds for an absent variable, so the name has to be
    // checked before that rule applies.
    EXPECT_FALSE(SetEnvironmentVariableA(name, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    char buffer[16];
    SetLastError(0);
    EXPECT_EQ(GetEnvironmentVariableA(name, buffer, sizeof buffer), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  SetLastError(0);
  // A null name is refused like an empty one.
  EXPECT_FALSE(SetEnvironmentVariableW(nullptr, u"v"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  size_t after = 0;
  for (char** e = environ; *e != nullptr; ++e) ++after;
  EXPECT_EQ(after, before) << "a refused name must not remove or add anything";
}

TEST(Environment, WideValuesAreUtf8ForLinux) {
  // Ten UTF-16 units, as the emoji is a surrogate pair, but sixteen bytes in UTF-8. The size query
  // below must therefore give 11, where counting bytes would give 17.
  const char16_t* value = u"gr\u00fc\u00dfe \U0001F600 \u20ac";
  ASSERT_TRUE(SetEnvironmentVariableW(u"QIVPLAT_WIDE_VAR", value));
  // The literal is split before the e, which would otherwise be read as another hex digit of the
  // escape.
  EXPECT_STREQ(std::getenv("QIVPLAT_WIDE_VAR"), "gr\xc3\xbc\xc3\x9f" "e \xf0\x9f\x98\x80 \xe2\x82\xac");
  WCHAR buffer[32];
  const DWORD n = GetEnvironmentVariableW(u"QIVPLAT_WIDE_VAR", buffer, 32);
  EXPECT_EQ(std::u16string(buffer, n), value);
  // The size asked for counts UTF-16 units, not bytes.
  EXPECT_EQ(GetEnvironmentVariableW(u"QIVPLAT_WIDE_VAR", nullptr, 0), std::char_traits<char16_t>::length(value) + 1);

  // A value that is not UTF-8 (set by Linux code) reads with replacement characters.
  ASSERT_EQ(setenv("QIVPLAT_RAW_VAR", "a\xff" "b", 1), 0);
  const DWORD m = GetEnvironmentVariableW(u"QIVPLAT_RAW_VAR", buffer, 32);
  EXPECT_EQ(std::u16string(buffer, m), u"a\ufffdb");
}

TEST(Environment, IllFormedTextBecomesReplacementCharacters) {
  // Linux bytes read through the wide interface: each maximal ill-formed part is one U+FFFD.
  struct Narrow {
    const char* bytes;
    std::u16string wide;
  } narrow[] = {
      {"\xc0\xaf", u"\ufffd\ufffd"},                      // overlong '/'
      {"\xe0\x80\xaf", u"\ufffd\ufffd\ufffd"},             // overlong, three bytes
      {"\xed\xa0\x80", u"\ufffd\ufffd\ufffd"},             // an encoded surrogate
      {"\xf4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd"},   // above U+10FFFF
      {"\xe2\x82", u"\ufffd"},                             // cut at the end
      {"\xe2\x82x", u"\ufffdx"},                           // cut before a character
      {"\x80x\xbf", u"\ufffdx\ufffd"},                     // stray continuation bytes
      {"\xf0\x9f\x98\x80", u"\U0001F600"},                // well-formed: a surrogate pair
      {"\xef\xbf\xbd", u"\ufffd"},                         // a real U+FFFD stays one
  };
  for (const Narrow& c : narrow) {
    SCOPED_TRACE(c.bytes);
    // setenv stores the bytes unchanged; the conversion under test happens in the wide read.
    ASSERT_EQ(setenv("QIVPLAT_BYTES_VAR", c.bytes, 1), 0);
    WCHAR buffer[16];
    const DWORD n = GetEnvironmentVariableW(u"QIVPLAT_BYTES_VAR", buffer, 16);
    EXPECT_EQ(std::u16string(buffer, n), c.wide);
  }

  // Wide text with unpaired surrogates, stored for Linux.
  struct Wide {
    std::u16string wide;
    const char* bytes;
  } wide[] = {
      {u"a\xD800" u"b", "a\xef\xbf\xbd" "b"},
      {u"\xDC00", "\xef\xbf\xbd"},
      {u"\xD83D", "\xef\xbf\xbd"},
      {u"\xD83D\xDE00", "\xf0\x9f\x98\x80"},
      {u"\xDE00\xD83D", "\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const Wide& c : wide) {
    SCOPED_TRACE(c.bytes);
    // A surrogate pair in the right order becomes one four-byte character. The same two units
    // reversed are both unpaired, so each becomes its own three-byte U+FFFD.
    ASSERT_TRUE(SetEnvironmentVariableW(u"QIVPLAT_BYTES_VAR", c.wide.c_str()));
    EXPECT_STREQ(std::getenv("QIVPLAT_BYTES_VAR"), c.bytes);
  }
}

TEST(Environment, ConcurrentChangesStayConsistent) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  // Each thread writes only its own element, and the elements are read after the join, so no lock
  // is needed.
  std::vector<int> mismatches(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &mismatches] {
      const std::string name = "QIVPLAT_THREAD_VAR_" + std::to_string(t);
      for (int i = 0; i < kRounds; ++i) {
        const std::string value = std::to_string(t) + ":" + std::to_string(i);
        SetEnvironmentVariableA(name.c_str(), value.c_str());
        SetEnvironmentVariableA("QIVPLAT_SHARED_VAR", value.c_str());
        char buffer[64];
        const DWORD n = GetEnvironmentVariableA(name.c_str(), buffer, sizeof buffer);
        // No other thread touches this name, so the value just stored must come back whatever the
        // others do.
        if (std::string(buffer, n) != value) ++mismatches[t];
        // The result is not compared, since another thread may have stored its own value in
        // between. The call is here to read while others write.
        GetEnvironmentVariableA("qivplat_shared_var", buffer, sizeof buffer);
        // Removing the variable every third round makes entries come and go while other threads
        // walk the environment.
        if (i % 3 == 0) SetEnvironmentVariableA(name.c_str(), nullptr);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << t;
  // Thousands of competing stores must still leave a single entry.
  EXPECT_EQ(EntriesNamed("QIVPLAT_SHARED_VAR"), 1);
}

// Asks for the size first, then expands into exactly that much room. The size includes the
// terminator, so the last element of the buffer lies just past it and must keep its mark.
std::u16string Expanded(const char16_t* source) {
  const DWORD needed = ExpandEnvironmentStringsW(source, nullptr, 0);
  std::vector<WCHAR> buffer(needed + 1, u'#');
  const DWORD again = ExpandEnvironmentStringsW(source, buffer.data(), needed);
  EXPECT_EQ(again, needed);
  EXPECT_EQ(buffer[needed], u'#') << "nothing written past the size";
  return std::u16string(buffer.data());
}

TEST(Environment, ExpandReplacesSetVariablesOnly) {
  ASSERT_TRUE(SetEnvironmentVariableW(u"QIVPLAT_EXP_DIR", u"/tmp/x"));
  ASSERT_TRUE(SetEnvironmentVariableW(u"QIVPLAT_EXP_REF", u"%QIVPLAT_EXP_DIR%"));
  ASSERT_TRUE(SetEnvironmentVariableW(u"QIVPLAT_EXP_WIDE", u"\u20ac\U0001F600"));
  ASSERT_TRUE(SetEnvironmentVariableW(u"QIVPLAT_EXP_EMPTY", u""));
  // Removes any inherited value, so that the reference is certain to be unset.
  ASSERT_TRUE(SetEnvironmentVariableW(u"QIVPLAT_EXP_UNSET", nullptr));
  // In the "50% of" case the first two percent signs enclose " of ", which names no variable and
  // is kept; the name after them has no closing sign and is copied as it stands.
  struct Case {
    const char16_t* source;
    std::u16string expanded;
  } cases[] = {
      {u"%QIVPLAT_EXP_DIR%\\sub", u"/tmp/x\\sub"},
      {u"a%qivplat_exp_dir%b%QivPlat_Exp_Dir%", u"a/tmp/xb/tmp/x"},  // names without case
      {u"%QIVPLAT_EXP_UNSET%\\sub", u"%QIVPLAT_EXP_UNSET%\\sub"},
      {u"[%QIVPLAT_EXP_EMPTY%]", u"[]"},
      {u"%QIVPLAT_EXP_REF%", u"%QIVPLAT_EXP_DIR%"},  // a value is not expanded again
      {u"%QIVPLAT_EXP_WIDE%!", u"\u20ac\U0001F600!"},
      {u"100%", u"100%"},
      {u"%%", u"%%"},
      {u"50% of %QIVPLAT_EXP_DIR", u"50% of %QIVPLAT_EXP_DIR"},
      {u"%A=B%", u"%A=B%"},
      {u"", u""},
  };
  for (const Case& c : cases) {
    // Narrowing each unit to a char is enough for this label, as the sources are plain ASCII.
    SCOPED_TRACE(std::string(c.source, c.source + std::char_traits<char16_t>::length(c.source)));
    EXPECT_EQ(Expanded(c.source), c.expanded);
  }
  ASSERT_TRUE(SetEnvironmentVariableW(u"QIVPLAT_EXP_REF", nullptr));
}

TEST(Environment, ExpandSizeContract) {
  ASSERT_TRUE(SetEnvironmentVariableW(u"QIVPLAT_EXP_SIZE", u"abcd"));
  // "<abcd>" needs 7 characters with its terminator.
  struct Case {
    DWORD size;
    bool written;
  } cases[] = {{0, false}, {1, false}, {6, false}, {7, true}, {64, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::vector<WCHAR> buffer(c.size + 1, u'#');
    // The result is 7 whether or not the text was written, unlike GetEnvironmentVariable, which
    // leaves out the terminator on success. A caller learns that it fitted by comparing the result
    // with its size.
    EXPECT_EQ(ExpandEnvironmentStringsW(u"<%QIVPLAT_EXP_SIZE%>", c.size == 0 ? nullptr : buffer.data(), c.size), 7u);
    if (c.written) {
      EXPECT_EQ(std::u16string(buffer.data()), u"<abcd>");
    } else {
      EXPECT_EQ(buffer[0], u'#');
    }
    EXPECT_EQ(buffer[c.size], u'#');
  }
  SetLastError(0);
  EXPECT_EQ(ExpandEnvironmentStringsW(nullptr, nullptr, 0), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace

// The first thing a fresh process asks may be a profile variable, before anything has used a path:
// its value comes from the path model, which reads its own settings through the environment.
TEST(EnvironmentChild, ProfileBeforeAnyPath) {
  // In an ordinary run the marker variable is absent and the test skips itself, so the _exit below
  // cannot end the whole test program.
  if (std::getenv("QIVPLAT_TEST_ENVIRONMENT_CHILD") == nullptr) GTEST_SKIP() << "runs as a child";
  char buffer[1024];
  const DWORD n = GetEnvironmentVariableA("USERPROFILE", buffer, sizeof buffer);
  // The exit code is the verdict for the parent: 0 for a value that fits and has a colon second,
  // as in a drive path, otherwise 2.
  _exit(n > 0 && n < sizeof buffer && buffer[1] == ':' ? 0 : 2);
}

TEST(Environment, AProfileAskedBeforeAnyPathIsAnswered) {
  const pid_t child = plattest::SpawnSelf("EnvironmentChild.ProfileBeforeAnyPath",
                                          {"QIVPLAT_TEST_ENVIRONMENT_CHILD=1"}, "USERPROFILE=");
  ASSERT_GT(child, 0);
  int status = 0;
  pid_t done = 0;
  // A child that waits on its own lock never ends: give it a minute, then end it and fail.
  for (int i = 0; i < 600 && (done = waitpid(child, &status, WNOHANG)) == 0; ++i) usleep(100000);
  // Still 0 after 600 polls of 100 ms means that the child has not ended.
  if (done == 0) {
    kill(child, SIGKILL);
    // Collects the killed child, which would otherwise stay behind as a zombie.
    waitpid(child, &status, 0);
    FAIL() << "the child hung on the profile lookup";
  }
  // A child ended by a signal has no exit code, so this is checked before the code is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
