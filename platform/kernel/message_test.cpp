/*
 * Pins the exact output, return counts and last-error values of FormatMessageW, FormatMessageA and
 * LocalAlloc. The helpers wrap the form in which the function allocates the text: they copy it
 * into a std::u16string, release it with LocalFree and turn a zero count into a value that tests
 * can compare. Tests that check the raw count or pointer call the API directly. The last error is
 * state shared by successive calls on a thread, so it is set before a call where a stale value
 * could mislead, and read straight after.
 */
#include <gtest/gtest.h>

#include <string>

#include "plat/windows.h"

namespace {

// With ALLOCATE_BUFFER the buffer parameter is really the address of a pointer, hence the casts of
// &text in the callers. IGNORE_INSERTS lets texts holding %1 be fetched without arguments.
constexpr DWORD kErrorMessageFlags =
    FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS;

// The system text of a code as FormatMessageW gives it with the flags; empty with the last error in
// *error when it fails.
std::u16string SystemText(DWORD code, DWORD flags = kErrorMessageFlags, DWORD* error = nullptr, DWORD language = 0) {
  LPWSTR text = nullptr;
  SetLastError(0);
  DWORD n = FormatMessageW(flags, nullptr, code, language, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  // Read before the copy and LocalFree, which could change the last error.
  if (error) *error = GetLastError();
  if (n == 0) return {};
  std::u16string result(text, n);
  // The count leaves out the terminator, so text[n] is still inside the allocation and must be the
  // null.
  EXPECT_EQ(text[n], 0);
  LocalFree(text);
  return result;
}

// ARGUMENT_ARRAY makes the last parameter an array of DWORD_PTR slots instead of a va_list, so the
// cast changes only the type. The low byte of extraFlags can carry a line width.
std::u16string FromString(const char16_t* pattern, const DWORD_PTR* args, DWORD extraFlags = 0) {
  LPWSTR text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_ARGUMENT_ARRAY |
                               extraFlags,
                           pattern, 0, 0, reinterpret_cast<LPWSTR>(&text), 0,
                           reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(args)));
  // A failure becomes visible text with the last decimal digit of the error: 87 gives "<failed
  // 7>". A pattern that formats to nothing also returns 0 and ends up here.
  if (n == 0) return u"<failed " + std::u16string(1, static_cast<char16_t>(u'0' + GetLastError() % 10)) + u">";
  std::u16string result(text, n);
  LocalFree(text);
  return result;
}

TEST(FormatMessage, SystemTextsEndInLineBreak) {
  struct Case {
    DWORD code;
    const char16_t* text;
  } cases[] = {
      {0, u"The operation completed successfully.\r\n"},
      {2, u"The system cannot find the file specified.\r\n"},
      {5, u"Access is denied.\r\n"},
      {87, u"The parameter is incorrect.\r\n"},
      {109, u"The pipe has been ended.\r\n"},
      {183, u"Cannot create a file when that file already exists.\r\n"},
      {231, u"All pipe instances are busy.\r\n"},
      {12002, u"The operation timed out\r\n"},
      {12007, u"The server name or address could not be resolved\r\n"},
      {12029, u"A connection with the server could not be established\r\n"},
      {0x80004005u, u"Unspecified error\r\n"},
      {0x80004001u, u"Not implemented\r\n"},
      {0x80020003u, u"Member not found.\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(SystemText(c.code), c.text) << c.code;
}

TEST(FormatMessage, Win32HresultsGiveTheWin32Text) {
  // HRESULT_FROM_WIN32 keeps the code in the low 16 bits under 0x8007, so 5 becomes 0x80070005.
  for (DWORD code : {2u, 5u, 87u, 234u, 1223u, 1460u}) {
    std::u16string direct = SystemText(code);
    // Two failed lookups would both be empty and compare equal, so the direct text is checked
    // first.
    ASSERT_FALSE(direct.empty()) << code;
    EXPECT_EQ(SystemText(static_cast<DWORD>(HRESULT_FROM_WIN32(code))), direct) << code;
  }
  EXPECT_EQ(SystemText(0x80070057u), u"The parameter is incorrect.\r\n");
}

TEST(FormatMessage, UnknownCodesFailWithMessageNotFound) {
  // 44444 is the suite's own code, answered by its base library, never by the system table.
  for (DWORD code : {44444u, 0x8007AD9Cu, 0xFFFFFFFFu, 0x20000001u, 0x8007FFFFu}) {
    DWORD error = 0;
    EXPECT_EQ(SystemText(code, kErrorMessageFlags, &error), u"") << code;
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND)) << code;
  }
}

// The combination the base library's error messages use: line breaks become blanks, so the final
// CR LF leaves one trailing blank for the caller to trim.
TEST(FormatMessage, MaximumWidthTurnsLineBreaksIntoBlanks) {
  EXPECT_EQ(SystemText(2, kErrorMessageFlags | FORMAT_MESSAGE_MAX_WIDTH_MASK), u"The system cannot find the file specified. ");
  DWORD_PTR none[1] = {0};
  // Each source line break, CR LF or a lone LF, becomes one blank, while %n stays a hard break.
  EXPECT_EQ(FromString(u"one\r\ntwo\nthree%nfour", none, FORMAT_MESSAGE_MAX_WIDTH_MASK), u"one two three\r\nfour");
  EXPECT_EQ(FromString(u"one\r\ntwo", none), u"one\r\ntwo");
  // At width 8 "aaa bbb" takes 7 characters and " ccc" would make 11, so the break replaces the
  // blank before "ccc".
  EXPECT_EQ(FromString(u"aaa bbb ccc ddd", none, 8), u"aaa bbb\r\nccc ddd");
}

TEST(FormatMessage, EveryLanguageGetsEnglish) {
  EXPECT_EQ(SystemText(5, kErrorMessageFlags, nullptr, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT)), u"Access is denied.\r\n");
  EXPECT_EQ(SystemText(5, kErrorMessageFlags, nullptr, 0x0407), u"Access is denied.\r\n");  // German
}

TEST(FormatMessage, IgnoreInsertsKeepsThemAndWithoutArgumentsFails) {
  EXPECT_EQ(SystemText(193), u"%1 is not a valid Win32 application.\r\n");
  DWORD error = 0;
  // Without IGNORE_INSERTS the %1 needs an argument, and SystemText passes a null list.
  EXPECT_EQ(SystemText(193, FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, &error), u"");
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(FormatMessage, StringInserts) {
  const char16_t* wide = u"wide";
  const char* narrow = "narrow";
  // Inserts count from one, so %3 reads 255. The -42 goes through DWORD, leaving the upper half of
  // a 64-bit slot zero, and !d! must take the low 32 bits as signed. The last value exceeds 32
  // bits and needs the I64 prefix.
  DWORD_PTR args[] = {reinterpret_cast<DWORD_PTR>(wide), static_cast<DWORD_PTR>(static_cast<DWORD>(-42)), 255,
                      reinterpret_cast<DWORD_PTR>(narrow), 0x123456789ull};
  struct Case {
    const char16_t* pattern;
    const char16_t* expected;
  } cases[] = {
      {u"%1", u"wide"},
      {u"[%1!s!]", u"[wide]"},
      {u"%1 %1", u"wide wide"},
      {u"%2!d!", u"-42"},
      {u"%3!u! %3!x! %3!04X!", u"255 ff 00FF"},
      {u"%4!S!", u"narrow"},
      {u"%1!-6s!|%1!6s!|%1!.2s!", u"wide  |  wide|wi"},
      {u"%5!I64x!", u"123456789"},
      {u"100%% done%.%!%t%r", u"100% done.!\t\r"},
      {u"cut%0here", u"cut"},
      {u"a%nb", u"a\r\nb"},
  };
  for (const Case& c : cases) EXPECT_EQ(FromString(c.pattern, args), c.expected);
}

TEST(FormatMessage, BadInsertsFail) {
  DWORD_PTR args[] = {0};
  for (const char16_t* pattern : {u"%1!d", u"%1!*d!", u"%1!q!", u"%1!!"}) {
    LPWSTR text = nullptr;
    // Reset for each pattern, since the previous one leaves the same error code behind.
    SetLastError(0);
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                             pattern, 0, 0, reinterpret_cast<LPWSTR>(&text), 0, reinterpret_cast<va_list*>(args)),
              0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
}

TEST(FormatMessage, CallerBuffer) {
  WCHAR buffer[64];
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 5, 0, buffer, 64, nullptr), 19u);
  EXPECT_EQ(std::u16string(buffer), u"Access is denied.\r\n");
  SetLastError(0);
  // The size counts the terminator: the text is 17 characters plus CR LF, so 19 units are one
  // short.
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 5, 0, buffer, 19, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(FormatMessage, ModuleTablesAreNotAvailable) {
  LPWSTR text = nullptr;
  SetLastError(0);
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, 5, 0,
                           reinterpret_cast<LPWSTR>(&text), 0, nullptr),
            0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
  // With the system table as well, the system text is found.
  EXPECT_EQ(SystemText(5, kErrorMessageFlags | FORMAT_MESSAGE_FROM_HMODULE), u"Access is denied.\r\n");
}

TEST(FormatMessage, NarrowForm) {
  LPSTR text = nullptr;
  DWORD n = FormatMessageA(kErrorMessageFlags | FORMAT_MESSAGE_MAX_WIDTH_MASK, nullptr, 3, 0,
                           reinterpret_cast<LPSTR>(&text), 0, nullptr);
  ASSERT_NE(n, 0u);
  EXPECT_EQ(std::string(text, n), "The system cannot find the path specified. ");
  LocalFree(text);
  const char16_t* wide = u"caf\u00e9";
  DWORD_PTR args[] = {reinterpret_cast<DWORD_PTR>("x"), reinterpret_cast<DWORD_PTR>(wide)};
  char buffer[32];
  // In the narrow function a plain %1 takes a char string and !S! a wide one, the reverse of
  // FormatMessageW.
  n = FormatMessageA(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, "%1-%2!S!", 0, 0, buffer, 32,
                     reinterpret_cast<va_list*>(args));
  EXPECT_EQ(std::string(buffer, n), "x-caf\xe9");  // CP 1252
}

// Passes a real va_list, which only a variadic function can build. On success the caller owns
// *text and frees it with LocalFree.
DWORD FormatWithList(LPWSTR* text, const char16_t* pattern, ...) {
  va_list list;
  va_start(list, pattern);
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ALLOCATE_BUFFER, pattern, 0, 0,
                           reinterpret_cast<LPWSTR>(text), 0, &list);
  va_end(list);
  return n;
}

TEST(FormatMessage, VariableArgumentList) {
  LPWSTR text = nullptr;
  // Arguments go in insert-number order, not pattern order: %2 is printed first, yet 7 is passed
  // second.
  DWORD n = FormatWithList(&text, u"%2!d! of %1", u"files", 7);
  ASSERT_NE(n, 0u);
  EXPECT_EQ(std::u16string(text, n), u"7 of files");
  LocalFree(text);
}

TEST(FormatMessage, EmptyResultAllocatesNothing) {
  // A non-null start value proves that the call itself stores null; likewise the 5 below must be
  // replaced by ERROR_SUCCESS, which tells an empty result from a failure.
  LPWSTR text = reinterpret_cast<LPWSTR>(1);
  SetLastError(5);
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ALLOCATE_BUFFER, u"%0ignored", 0, 0,
                           reinterpret_cast<LPWSTR>(&text), 0, nullptr),
            0u);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
}

TEST(LocalAlloc, ZeroInitAndFlags) {
  auto* p = static_cast<unsigned char*>(LocalAlloc(LPTR, 16));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(p[i], 0);
  LocalFree(p);
  SetLastError(0);
  EXPECT_EQ(LocalAlloc(0x0002 /* movable */, 16), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
