// Module tags as the add-in reads them from controls and writes them back.
#include "clients/office/modules/moduletag.h"

#include <gtest/gtest.h>

#include "clients/office/modules/modulestesting.h"
#include "qiv/etc/tp/source/tpdocument/textmodules.h"
#include "qiv/etc/tp/source/tpmetadata/schemas.h"
#include "qiv/gui/base/time/datetext.h"

namespace {

using modtest::ModLines;
using modtest::ModModuleLines;
using modtest::ModS;
using modtest::ModTraced;
using OxAddIn::EmbeddedModuleTag;
using QivGuiBase::AnsiStr;

using modtest::kHost;

// The rest begins with the host; the prefix and the first "_" are put in front of it.
std::string TagOf(const std::string& rest) { return std::string(QivTP::kModuleTagPrefix) + "_" + rest; }

// Starts from a fresh tag, so fields the parser doesn't reach show their defaults. The host passed
// is kHost, and a row with another host must fail.
EmbeddedModuleTag Parsed(const std::string& tag) {
  EmbeddedModuleTag parsed;
  parsed.Initialize(AnsiStr(kHost), AnsiStr(tag.c_str()));
  return parsed;
}

// The base clears the caught lines and installs ModRecord before each test, so the line counts
// below start at zero. No test here builds a Word picture.
class ModuleTag : public modtest::ModTest {};

// One row of the parser table: the tag text, whether it must be valid, and what must be traced
// about it.
struct ParseCase {
  const char* what;
  std::string tag;
  bool valid;
  const char* trace;  // a part of the one module line expected, null for none at all
};

// Pairs each text with its verdict and its trace, because a tag with another prefix must fail in
// silence while a tag of ours that fails must say why. Some valid rows leave a line too: unknown
// capitals and surplus parts are reported but accepted.
TEST_F(ModuleTag, ParsesTheTableOfTags) {
  // Some rows pin limits of the parser: 21 digits are one more than a number may have, ".6" makes
  // a fifth number and fails, and ".x" in the same place only ends the count and passes.
  const ParseCase cases[] = {
      {"another prefix", "com.other.textmodule_docs.example.com_QOZ.1.1001.1.5_UO_T", false, nullptr},
      {"an empty tag", "", false, nullptr},
      {"the prefix alone with a suffix", std::string(QivTP::kModuleTagPrefix) + "x_docs.example.com_QOZ.1.1.1.1_UO_T",
       false, nullptr},
      {"a domain in other case", TagOf("DOCS.Example.COM_QOZ.1.1001.1.5_UO_T"), true, nullptr},
      {"another server", TagOf("other.example.com_QOZ.1.1001.1.5_UO_T"), false, "|host|docs.example.com|mismatch|skip tag|"},
      {"four numbers", TagOf("docs.example.com_QOZ.1.1001.1.5_UO_T"), true, nullptr},
      {"three numbers", TagOf("docs.example.com_QOZ.1.1001.1_UO_T"), false, "|invalid object|QOZ.1.1001.1|skip tag|"},
      {"five numbers", TagOf("docs.example.com_QOZ.1.1001.1.5.6_UO_T"), false, "|invalid object|QOZ.1.1001.1.5.6|"},
      {"a non-number after four", TagOf("docs.example.com_QOZ.1.1001.1.5.x_UO_T"), true, nullptr},
      {"a non-number among the four", TagOf("docs.example.com_QOZ.1.x.1.5_UO_T"), false, "|invalid object|"},
      {"a number of 21 digits", TagOf("docs.example.com_QOZ.1.1.1.123456789012345678901_UO_T"), false, "|invalid object|"},
      {"another object kind", TagOf("docs.example.com_QOX.1.1001.1.5_UO_T"), false, "|invalid object|"},
      {"other capitals as type", TagOf("docs.example.com_QOZ.1.1001.1.5_XY_T"), true, "|unknown type|XY|in tag|"},
      {"a small letter as type", TagOf("docs.example.com_QOZ.1.1001.1.5_uO_T"), false, "|invalid type|uO|skip tag|"},
      {"a small second letter", TagOf("docs.example.com_QOZ.1.1001.1.5_Uo_T"), false, "|invalid type|Uo|"},
      {"an unknown state letter", TagOf("docs.example.com_QOZ.1.1001.1.5_UO_Q"), true, "|unknown state|Q|in tag|"},
      {"an unknown state beats an unknown type", TagOf("docs.example.com_QOZ.1.1001.1.5_XY_Q"), true, "|unknown state|Q|"},
      {"a date state", TagOf("docs.example.com_QOZ.1.1001.1.5_UO_2024-01-31T12:00:00Z"), true, nullptr},
      {"an empty state", TagOf("docs.example.com_QOZ.1.1001.1.5_UO_"), false, "|invalid state||skip tag|"},
      {"no state at all", TagOf("docs.example.com_QOZ.1.1001.1.5_UO"), false, "|invalid state|"},
      {"a state that is no date", TagOf("docs.example.com_QOZ.1.1001.1.5_UO_2024-13-31T12:00:00Z"), false,
       "|invalid state|2024-13-31T12:00:00Z|"},
      {"the object fails before the type", TagOf("docs.example.com_QOZ.1_uu_"), false, "|invalid object|QOZ.1|"},
      {"parts after the fifth", TagOf("docs.example.com_QOZ.1.1001.1.5_UO_T_extra"), true, "|ignore tag part|4|extra|"},
  };
  for (const ParseCase& c : cases) {
    // The count below is meant per row, so the lines of the row before must go first.
    ModLines().clear();
    const EmbeddedModuleTag tag = Parsed(c.tag);
    EXPECT_EQ(tag.valid, c.valid) << c.what;
    if (c.trace == nullptr) {
      EXPECT_EQ(ModModuleLines(), 0u) << c.what;
    } else {
      // Exactly one line, even where several parts are wrong: "QOZ.1_uu_" has a bad object, type
      // and state, and only the object may be reported.
      EXPECT_EQ(ModModuleLines(), 1u) << c.what;
      EXPECT_TRUE(ModTraced(c.trace)) << c.what;
    }
  }
}

// The second Initialize stops at the prefix, before any field is assigned, so the object and the
// modified flag still come from the first tag and only valid changes.
TEST_F(ModuleTag, AnotherPrefixKeepsTheFieldsItHad) {
  EmbeddedModuleTag tag = Parsed(TagOf("docs.example.com_QOZ.1.1001.1.5_UO_T"));
  ASSERT_TRUE(tag.valid);
  tag.Initialize(AnsiStr(kHost), AnsiStr("com.other_x_y"));
  EXPECT_FALSE(tag.valid);
  EXPECT_EQ(ModS(tag.object), "QOZ.1.1001.1.5");
  EXPECT_TRUE(tag.modified);
}

// The flags expected for one pair of type and state; stamped means a time stamp other than 0.
struct FlagCase {
  const char* type;
  const char* state;
  bool editable, conditional, modified, hidden, broken, stamped;
};

// The type letters set editable and conditional independently of each other, while each state sets
// just one of modified, hidden, broken and the stamp.
TEST_F(ModuleTag, TypeAndStateGiveTheFlags) {
  const FlagCase cases[] = {
      {"UO", "T", true, true, true, false, false, false},
      {"PO", "T", false, true, true, false, false, false},
      {"UM", "T", true, false, true, false, false, false},
      {"PM", "H", false, false, false, true, false, false},
      {"UO", "B", true, true, false, false, true, false},
      {"UO", "2024-01-31T12:00:00Z", true, true, false, false, false, true},
  };
  for (const FlagCase& c : cases) {
    const EmbeddedModuleTag tag = Parsed(TagOf(std::string("docs.example.com_QOZ.1.1001.1.5_") + c.type + "_" + c.state));
    ASSERT_TRUE(tag.valid) << c.type << " " << c.state;
    EXPECT_EQ(tag.editable, c.editable) << c.type;
    EXPECT_EQ(tag.conditional, c.conditional) << c.type;
    EXPECT_EQ(tag.modified, c.modified) << c.state;
    EXPECT_EQ(tag.hidden, c.hidden) << c.state;
    EXPECT_EQ(tag.broken, c.broken) << c.state;
    EXPECT_EQ(tag.timeStamp != 0, c.stamped) << c.state;
  }
  // The table only asks whether there is a stamp. Here the value itself is compared with a direct
  // conversion of the same date.
  uint64_t noon = 0;
  ASSERT_EQ(QivGuiBase::ISOStr2TimeStamp("2024-01-31T12:00:00Z", noon), 0);
  EXPECT_EQ(Parsed(TagOf("docs.example.com_QOZ.1.1001.1.5_UO_2024-01-31T12:00:00Z")).timeStamp, noon);
}

// Reading and writing must be exact inverses for dates, or a module would seem changed after a
// mere round trip.
TEST_F(ModuleTag, AParsedDateStateGeneratesTheSameText) {
  // The second date has nine decimals, so a stamp kept in steps of 100 nanoseconds would lose the
  // "89" at its end and the texts would differ.
  for (const char* state : {"2024-01-31T12:00:00Z", "2024-01-31T12:00:00.123456789Z"}) {
    const std::string text = TagOf(std::string("docs.example.com_QOZ.1.1001.1.5_UO_") + state);
    const EmbeddedModuleTag tag = Parsed(text);
    // The form without an argument uses the tag's own modified flag, which a date leaves false, so
    // both calls must write the date.
    EXPECT_EQ(ModS(tag.Generate(false)), text);
    EXPECT_EQ(ModS(tag.Generate()), text);
    // Touched: the text says so, the stamp stays.
    EXPECT_EQ(ModS(tag.Generate(true)), TagOf("docs.example.com_QOZ.1.1001.1.5_UO_T"));
    EXPECT_NE(tag.timeStamp, 0u);
  }
}

// Joins two sides that must agree on the tag format: the tag built from a server address and the
// pattern DocumentLockTextModulesPattern makes from the same address. The port and the path of the
// address don't appear in the tag, and the capitals of the host stay.
TEST_F(ModuleTag, BuildsATagThatTheTextModuleLocksMatch) {
  const QivGuiBase::UriReference server(AnsiStr("https://Docs.Example.com:8443/zorel/"));
  EmbeddedModuleTag tag;
  tag.Initialize(server, AnsiStr("QOZ.1.1001.1.5"), AnsiStr("UO"), AnsiStr("2024-01-31T12:00:00Z"));
  ASSERT_TRUE(tag.valid);
  EXPECT_FALSE(tag.modified);
  EXPECT_TRUE(ModTraced("| OX |    modules|QOZ.1.1001.1.5|type|UO|state|2024-01-31T12:00:00Z|"));
  const std::string text = ModS(tag.Generate());
  const std::string pattern = ModS(QivTP::DocumentLockTextModulesPattern(AnsiStr("https://Docs.Example.com:8443/zorel/")));
  // The pattern has to be the beginning of the tag text, so only as many characters as it has are
  // compared.
  EXPECT_EQ(text.compare(0, pattern.size(), pattern), 0) << text << " / " << pattern;
  EXPECT_EQ(text, TagOf("Docs.Example.com_QOZ.1.1001.1.5_UO_2024-01-31T12:00:00Z"));
  // What it writes, it reads back as the same module.
  EmbeddedModuleTag back;
  // The host is given in small letters although the tag holds "Docs.Example.com", so this also
  // relies on the comparison without case.
  back.Initialize(AnsiStr("docs.example.com"), AnsiStr(text.c_str()));
  EXPECT_TRUE(back.valid);
  EXPECT_EQ(back.timeStamp, tag.timeStamp);
}

// Both an empty state and a word that is no date end as modified and valid; they differ only in
// the trace.
TEST_F(ModuleTag, ABuiltTagWithoutDateIsModified) {
  const QivGuiBase::UriReference server(AnsiStr("https://docs.example.com/"));
  EmbeddedModuleTag empty;
  empty.Initialize(server, AnsiStr("QOZ.1.1001.1.5"), AnsiStr("UO"), AnsiStr(""));
  EXPECT_TRUE(empty.valid);
  EXPECT_TRUE(empty.modified);
  // Must be asked before the second tag is built, which adds a line of its own.
  EXPECT_EQ(ModModuleLines(), 0u);
  EmbeddedModuleTag word;
  word.Initialize(server, AnsiStr("QOZ.1.1001.1.5"), AnsiStr("UO"), AnsiStr("soon"));
  EXPECT_TRUE(word.valid);
  EXPECT_TRUE(word.modified);
  EXPECT_TRUE(ModTraced("| OX |    modules|treat state|soon|as touched|"));
  EXPECT_EQ(ModS(word.Generate()), TagOf("docs.example.com_QOZ.1.1001.1.5_UO_T"));
}

// "Q" leaves neither a flag nor a stamp. Even Generate(false) then has to write "T", and the text
// must parse again as a valid tag.
TEST_F(ModuleTag, AnUnknownStateLetterIsWrittenAsTouchedAndStaysAModule) {
  const EmbeddedModuleTag tag = Parsed(TagOf("docs.example.com_QOZ.1.1001.1.5_UO_Q"));
  ASSERT_TRUE(tag.valid);
  const std::string text = ModS(tag.Generate(false));
  EXPECT_EQ(text, TagOf("docs.example.com_QOZ.1.1001.1.5_UO_T"));
  EXPECT_TRUE(Parsed(text).valid);
}

// Parsing "B" or "H" leaves modified false, so the flag is set by hand to bring the two into
// conflict.
TEST_F(ModuleTag, BrokenAndHiddenWinOverModified) {
  EmbeddedModuleTag broken = Parsed(TagOf("docs.example.com_QOZ.1.1001.1.5_UO_B"));
  broken.modified = true;
  EXPECT_EQ(ModS(broken.Generate(true)), TagOf("docs.example.com_QOZ.1.1001.1.5_UO_B"));
  EmbeddedModuleTag hidden = Parsed(TagOf("docs.example.com_QOZ.1.1001.1.5_PM_H"));
  hidden.modified = true;
  EXPECT_EQ(ModS(hidden.Generate(true)), TagOf("docs.example.com_QOZ.1.1001.1.5_PM_H"));
  // A type given by the caller replaces "PM" with "UO", but has no influence on the state letter.
  EXPECT_EQ(ModS(hidden.Generate(AnsiStr("UO"), true)), TagOf("docs.example.com_QOZ.1.1001.1.5_UO_H"));
}

// Starts from a conditional and broken tag, as those are flags that Invalidate keeps; editable was
// true as well and has to be cleared.
TEST_F(ModuleTag, AnInvalidTagGeneratesNothingAndInvalidateKeepsItsLetters) {
  EmbeddedModuleTag tag = Parsed(TagOf("docs.example.com_QOZ.1.1001.1.5_UO_B"));
  tag.Invalidate();
  EXPECT_FALSE(tag.valid);
  EXPECT_EQ(ModS(tag.Generate()), "");
  EXPECT_EQ(ModS(tag.object), "");
  EXPECT_FALSE(tag.editable);
  EXPECT_TRUE(tag.conditional);
  EXPECT_TRUE(tag.broken);
}

// The tag itself is "PO", so each answer that differs from read-only and conditional must come
// from the type passed in.
TEST_F(ModuleTag, ColoursAndConditionFollowTheClientsType) {
  EmbeddedModuleTag tag = Parsed(TagOf("docs.example.com_QOZ.1.1001.1.5_PO_T"));
  EXPECT_EQ(tag.GetColor(AnsiStr()), OxAddIn::kModuleColorReadOnly);
  EXPECT_EQ(tag.GetColor(AnsiStr("UM")), OxAddIn::kModuleColorEditable);
  EXPECT_TRUE(tag.IsConditional(AnsiStr()));
  EXPECT_FALSE(tag.IsConditional(AnsiStr("UM")));
  // One letter is a given type, not an empty one, so the tag's own conditional flag must not be
  // used.
  EXPECT_FALSE(tag.IsConditional(AnsiStr("U")));
  tag.broken = true;
  // Broken is tested before the type, so even "UM" no longer gives the editable colour.
  EXPECT_EQ(tag.GetColor(AnsiStr("UM")), OxAddIn::kModuleColorBroken);
  EXPECT_EQ(ModS(EmbeddedModuleTag::GenerateType(true, false)), "UM");
  EXPECT_EQ(ModS(EmbeddedModuleTag::GenerateType(false, true)), "PO");
}

}  // namespace
