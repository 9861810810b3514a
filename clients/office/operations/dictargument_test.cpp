// The dictionary arguments of the requests and the messages that name them.
#include "clients/office/operations/dictargument.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;

std::string DaS(const AnsiStr& s) { return std::string(s.GetStr(), s.GetLen()); }

// Covers the ways out of the function in one table. A lone string already fails in the parser,
// whereas "[]" gets past it and fails on its kind, hence the two different forms of message.
TEST(DictionaryArgument, EachKindOfTextGivesItsMessageOrTheDictionary) {
  const struct {
    const char* json;
    bool made;
    const char* error;
  } cases[] = {
      {"[]", false, "Invalid property values: [VAL_VEC] seen, [VAL_DIC] expected"},
      {"\"x\"", false, "Invalid property values: '[' or '{' expected"},
      {"", false, "Missing property values"},
      {"{\"a\": 1}", true, ""},
      {"{}", true, ""},
  };
  for (const auto& c : cases) {
    AnsiStr error;
    KVMap dictionary;
    EXPECT_EQ(OxAddIn::ParseDictionaryArgument(error, AnsiStr(c.json), "property values", dictionary), c.made)
        << c.json;
    EXPECT_EQ(DaS(error), c.error) << c.json;
    if (c.made) {
      // Of the two rows that succeed, only the one with "a" in its text may have that key; "{}"
      // must give a dictionary without it.
      EXPECT_EQ(dictionary.Has(AnsiStr("a")), std::string(c.json).find("\"a\"") != std::string::npos);
    }
  }
}

// The text breaks off after the colon. Only the beginning of the message and the presence of some
// reason behind it are checked, so the parser's wording may change.
TEST(DictionaryArgument, TextThatIsNoJsonNamesTheArgumentAndTheParsersReason) {
  AnsiStr error;
  KVMap dictionary;
  EXPECT_FALSE(OxAddIn::ParseDictionaryArgument(error, AnsiStr("{\"a\":"), "identification keys", dictionary));
  const std::string text = DaS(error);
  EXPECT_EQ(text.rfind("Invalid identification keys: ", 0), 0u) << text;
  EXPECT_GT(text.size(), std::string("Invalid identification keys: ").size()) << text;
}

// One error text goes through all three calls, as it does for a request with several arguments.
TEST(DictionaryArgument, TheFirstMessageOfARequestStays) {
  AnsiStr error;
  KVMap dictionary;
  EXPECT_FALSE(OxAddIn::ParseDictionaryArgument(error, AnsiStr(), "property values", dictionary));
  // A later argument, valid or not, neither replaces the message nor is made.
  EXPECT_FALSE(OxAddIn::ParseDictionaryArgument(error, AnsiStr("{\"a\": 1}"), "identification keys", dictionary));
  EXPECT_FALSE(OxAddIn::ParseDictionaryArgument(error, AnsiStr("[]"), "identification keys", dictionary));
  EXPECT_EQ(DaS(error), "Missing property values");
  // The second text was a good dictionary, so a missing "a" shows that it was not stored.
  EXPECT_FALSE(dictionary.Has(AnsiStr("a")));
}

}  // namespace
