// The names editors leave beside a document: which are well-known, and which look alike but are not.
#include <gtest/gtest.h>

#include <string>

#include "clients/base/documents/docentry.h"
#include "clients/base/documents/wellknown.h"
#include "clients/base/documents/doctests.h"

namespace {

// Checks a table of names against IsWellknownLocalTail, pairing accepted names with close misses
// that differ in case, digit count or ending. A row may also name a trace line that the answer has
// to write; the trace handler collects the lines for that. Names with a carriage return are tested
// after the table.
struct NameCase {
  const char* name;
  bool wellknown;
  const char* trace;  // a trace line the answer writes, or null
};

TEST(WellknownNames, TheTableOfNames) {
  // "0012" has only two leading zeros and "000A" has a letter, so both match; "0001234" has three
  // zeros and digits alone, so it is refused with a trace. The run after "ps" needs exactly four
  // characters, and the one after "aab" exactly five digits.
  const NameCase cases[] = {
      {"~WRD0001.tmp", true, nullptr},
      {"~WRL0123.TMP", true, nullptr},
      {"ppt1A2B.tmp", true, nullptr},
      {"1A2B3C4D.tmp", true, nullptr},
      {"8A3F2C10", true, nullptr},
      {"ps1A2B.tmp", true, nullptr},
      {"Acr12345.tmp", true, nullptr},
      {"A9R1b2c.tmp", true, nullptr},
      {"aab12345", true, nullptr},
      {"aab12345aac54321", true, nullptr},
      {"~$report.docx", true, nullptr},
      {"~report.idlk", true, nullptr},
      {"~.idlk", true, nullptr},
      {"desktop.ini", true, nullptr},
      {"0012", true, nullptr},
      {"000A", true, nullptr},
      {"0001234", false, "IsWellknownLocalTail: [0001234] not treated as an Excel temp file"},
      {"ps123.tmp", false, "IsWellknownLocalTail: [ps123.tmp] looks like a Photoshop temp file, but has 3 digits"},
      {"report.idlk", false, nullptr},
      {"Desktop.ini", false, nullptr},
      {"8a3f2c10", false, nullptr},
      {"aab1234", false, nullptr},
      {"aab12345aac5432", false, nullptr},
      {"aab12345.xlsx", false, nullptr},
      {"1A2B.tmp.docx", false, nullptr},
      {"~WRD.tmp", false, nullptr},
      {"Acr12345.tmpx", false, nullptr},
      {"report.docx", false, nullptr},
      {"", false, nullptr},
  };
  QivGuiTrace::TraceSetStrHandler(&cxtest::KeepTraceLine);
  for (const NameCase& c : cases) {
    // Cleared for each name, so that a count of 1 belongs to this answer alone.
    cxtest::ClearTraceLines();
    EXPECT_EQ(CX::IsWellknownLocalTail(c.name), c.wellknown) << c.name;
    if (c.trace != nullptr) {
      EXPECT_EQ(cxtest::CountTraceLines(c.trace), 1u) << c.name;
    }
  }
  // The mac folder icon: "Icon" and a carriage return, nothing else.
  EXPECT_TRUE(CX::IsWellknownLocalTail(std::string("Icon\r")));
  EXPECT_FALSE(CX::IsWellknownLocalTail(std::string("Icon\r\n")));
  EXPECT_FALSE(CX::IsWellknownLocalTail(std::string("Icon")));
}

}  // namespace
