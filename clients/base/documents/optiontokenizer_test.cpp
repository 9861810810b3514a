// The option text tokenizer: its tokens for the texts the web application sends, and the copy of a
// parsed option table.
#include "clients/base/documents/optiontokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/base/documents/objectref.h"

namespace {

using QivGuiBase::AnsiStr;

// Every token of the text as "type" or "type:text" or "type#slot"; the token after a ":" is read
// with keywords not recognised, as the parser reads values.
std::vector<std::string> OptionTokens(const char* text) {
  std::vector<std::string> tokens;
  CX::OptionTokenizer tokenizer{AnsiStr(text)};
  uint32_t type = tokenizer.GetType();
  for (int guard = 0; guard < 64; ++guard) {
    std::string token = std::to_string(type);
    if (type == CX::kOptionTokenKeyword) token += "#" + std::to_string(tokenizer.GetSlot());
    if (type == CX::kOptionTokenText || type == CX::kOptionTokenQuoted) token += std::string(":") + tokenizer.GetText().GetStr();
    if (type != CX::kOptionTokenKeyword) {
      EXPECT_EQ(tokenizer.GetSlot(), 0u) << text;
    }
    tokens.push_back(token);
    if (type == CX::kOptionTokenEnd) break;
    type = tokenizer.Next(type != CX::kOptionTokenColon);
  }
  return tokens;
}

TEST(OptionTokenizer, TheTokensOfTheTexts) {
  struct Case {
    const char* text;
    std::vector<std::string> tokens;
  } const cases[] = {
      {"", {"3"}},
      {"   \t\n", {"3"}},
      // Keywords are compared with case.
      {"Crypt", {"1:Crypt", "3"}},
      {"crypt", {"0#13", "3"}},
      {"title:'a \\'b\\' c'", {"0#14", "5", "2:a 'b' c", "3"}},
      {"edit read", {"0#1", "0#2", "3"}},
      {"my edit", {"1:my", "0#1", "3"}},
      // The blanks between words stay, the trailing ones go.
      {"Quarterly  report  |print", {"1:Quarterly  report", "4", "0#3", "3"}},
      // An unterminated quote ends with the text; a backslash at the very end is dropped.
      {"'open", {"2:open", "3"}},
      {"\"a\\", {"2:a", "3"}},
      // A value may be a keyword's word; a word holding a keyword is no keyword.
      {"title:edit|editor", {"0#14", "5", "1:edit", "4", "1:editor", "3"}},
      {"crypt|generatepdf:true", {"0#13", "4", "0#15", "5", "1:true", "3"}},
      {":|", {"5", "4", "3"}},
  };
  for (const Case& c : cases) EXPECT_EQ(OptionTokens(c.text), c.tokens) << c.text;
}

TEST(OptionTokenizer, TheKeywordTableGivesEverySlotItsWord) {
  for (uint32_t slot = 1; slot < CX::kOptionCount; ++slot) {
    CX::OptionTokenizer tokenizer{AnsiStr(CX::DocOptionName(slot))};
    EXPECT_EQ(tokenizer.GetType(), static_cast<uint32_t>(CX::kOptionTokenKeyword)) << slot;
    EXPECT_EQ(tokenizer.GetSlot(), slot);
  }
  CX::OptionTokenizer unknown{AnsiStr("unknown")};
  EXPECT_EQ(unknown.GetType(), static_cast<uint32_t>(CX::kOptionTokenText));
  EXPECT_STREQ(CX::DocOptionName(CX::kOptionCount), "");
}

std::vector<std::string> OptionList(const CX::ParsedOptions& options, uint32_t slot) {
  std::vector<std::string> out;
  for (const AnsiStr& text : options.GetList(slot)) out.emplace_back(text.GetStr());
  return out;
}

TEST(OptionTokenizer, TheParserFillsTheSlotsAndACopyIsATableOfItsOwn) {
  const CX::ParsedOptions parsed{AnsiStr("crypt|generatepdf:true")};
  EXPECT_EQ(OptionList(parsed, CX::kOptionCrypt), (std::vector<std::string>{"true"}));
  EXPECT_EQ(OptionList(parsed, CX::kOptionGeneratePdf), (std::vector<std::string>{"true", "true"}));
  CX::ParsedOptions copy(parsed);
  for (uint32_t slot = 0; slot < CX::kOptionCount; ++slot) EXPECT_EQ(OptionList(copy, slot), OptionList(parsed, slot));
  // Copying over a filled table replaces every list, also with an empty one.
  CX::ParsedOptions other{AnsiStr("edit|title:x")};
  other = parsed;
  EXPECT_FALSE(other.IsGiven(CX::kOptionEdit));
  EXPECT_FALSE(other.IsGiven(CX::kOptionTitle));
  EXPECT_EQ(OptionList(other, CX::kOptionGeneratePdf), (std::vector<std::string>{"true", "true"}));
  const CX::ParsedOptions& same = other;
  other = same;
  EXPECT_EQ(OptionList(other, CX::kOptionCrypt), (std::vector<std::string>{"true"}));
}

}  // namespace
