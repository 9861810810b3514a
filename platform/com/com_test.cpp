// Class identifier texts: the one braced form is read, every other text is refused.
#include "plat/com.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "plat/error.h"

namespace {

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

bool IsNull(const GUID& guid) { return guid == GUID{}; }

TEST(ClassIdText, ReadsTheBracedFormInEitherCase) {
  const GUID word = {0x00020906u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  const GUID mixed = {0xDEADBEEFu, 0xABCDu, 0x0F1Eu, {0x8A, 0x9B, 0xC0, 0xD1, 0xE2, 0xF3, 0x04, 0x15}};
  struct Case {
    std::u16string text;
    GUID expected;
  } cases[] = {
      {u"{00020906-0000-0000-C000-000000000046}", word},
      {u"{00020906-0000-0000-c000-000000000046}", word},
      {u"{DEADBEEF-ABCD-0F1E-8A9B-C0D1E2F30415}", mixed},
      {u"{deadbeef-abcd-0f1e-8a9b-c0d1e2f30415}", mixed},
      {u"{DeAdBeEf-AbCd-0f1E-8a9B-c0D1e2F30415}", mixed},
      {u"{00000000-0000-0000-0000-000000000000}", GUID{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    GUID got;
    std::memset(&got, 0x5A, sizeof got);
    EXPECT_EQ(CLSIDFromString(c.text.c_str(), &got), S_OK);
    EXPECT_TRUE(got == c.expected);
  }
}

TEST(ClassIdText, RefusesEveryOtherTextAndLeavesTheNullGuid) {
  const std::u16string cases[] = {
      u"",
      u"00020906-0000-0000-C000-000000000046",    // no braces
      u"{00020906-0000-0000-C000-000000000046",   // no closing brace
      u"{00020906-0000-0000-C000-000000000046} ", // something after it
      u" {00020906-0000-0000-C000-000000000046}", // something before it
      u"{00020906-0000-0000-C000-00000000004}",   // a digit short
      u"{00020906-0000-0000-C000-0000000000460}", // a digit too many
      u"{00020906-0000-0000-C0000-00000000046}",  // a dash out of place
      u"{00020906-0000-0000-G000-000000000046}",  // no hexadecimal digit
      u"{00020906+0000-0000-C000-000000000046}",
      u"(00020906-0000-0000-C000-000000000046)",
      u"{0x020906-0000-0000-C000-000000000046}",
      u"Word.Document.12",                        // a ProgID is no class identifier here
      u"{}",
  };
  for (const std::u16string& text : cases) {
    SCOPED_TRACE(Narrow(text));
    GUID got;
    std::memset(&got, 0x5A, sizeof got);
    EXPECT_EQ(CLSIDFromString(text.c_str(), &got), CO_E_CLASSSTRING);
    EXPECT_TRUE(IsNull(got));
  }
  // A full-width digit is no digit.
  const char16_t wide[] = u"{0002090\uFF16-0000-0000-C000-000000000046}";
  GUID got;
  EXPECT_EQ(CLSIDFromString(wide, &got), CO_E_CLASSSTRING);
  EXPECT_TRUE(IsNull(got));
}

TEST(ClassIdText, NullArguments) {
  GUID got;
  std::memset(&got, 0x5A, sizeof got);
  EXPECT_EQ(CLSIDFromString(nullptr, &got), CO_E_CLASSSTRING);
  EXPECT_TRUE(IsNull(got));
  EXPECT_EQ(CLSIDFromString(u"{00020906-0000-0000-C000-000000000046}", nullptr), E_INVALIDARG);
}

}  // namespace
