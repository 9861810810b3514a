// The file-name-safe text: replaced characters, brackets for names a folder cannot have, the cut.
#include "clients/kro/base/text/friendlytext.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FriendlyText, CasesOfTheTable) {
  struct Case {
    const char* text;
    // The limit counts bytes, not characters, and includes the brackets and dots.
    unsigned max;
    bool allowEmpty;
    const char* expected;
  };
  // Some literals are split in two because a hex escape takes in every hex digit after it: "\x01c"
  // would be one character.
  const Case cases[] = {
      {"Report 2024", 255, false, "Report 2024"},
      {"a\tb\x01" "c", 255, false, "a b c"},
      {"a:b", 255, false, "a\xEF\xBC\x9A" "b"},
      {"\"*/:<>?\\|", 255, false,
       "\xEF\xBC\x82\xEF\xBC\x8A\xEF\xBC\x8F\xEF\xBC\x9A\xEF\xBC\x9C\xEF\xBC\x9E\xEF\xBC\x9F\xEF\xBC\xBC\xEF\xBD\x9C"},
      {"CON", 255, false, "[CON]"},
      {"lpt7", 255, false, "[lpt7]"},
      {"COM10", 255, false, "COM10"},
      {".hidden", 255, false, "[.hidden]"},
      {"trail.", 255, false, "[trail.]"},
      {" lead", 255, false, "[ lead]"},
      {".", 255, false, "[.]"},
      {"", 255, false, "[]"},
      {"", 255, true, ""},
      {"", 1, false, ""},
      {"abcdefghij", 8, false, "[abc...]"},
      {"abcdefghij", 4, false, "[..]"},
      {"abcdefgh", 8, false, "abcdefgh"},
      // A cut never splits a character: "\xC3\xA9" is one character of two bytes.
      {"a\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 7, false, "[a...]"},
      {"a\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 8, false, "[a\xC3\xA9...]"},
  };
  // The two last cases cut nine bytes. For 7 the cut falls at index 2, inside a character, and
  // moves back to 1; for 8 it falls at 3, where a character starts, and stays.
  for (const Case& c : cases)
    EXPECT_EQ(std::string(KroBase::FriendlyText(QivGuiBase::AnsiStr(c.text), c.max, c.allowEmpty).GetStr()),
              std::string(c.expected))
        << c.text << " " << c.max;
}

}  // namespace
