/*
 * Pins down the naming scheme of the image and the lookup of TYPE names. The expected names are
 * written out as literals, so a reordered LID list or a changed key format shows up here. The
 * image tests go both ways, from a card text to an image and from an image to a card.
 */
#include "clients/online/wincx/import/vcardimage.h"

#include <gtest/gtest.h>

#include <string>

#include "clients/common/testing/tracelines.h"
#include "clients/online/wincx/import/vcardtesting.h"

namespace {

using vcardtest::S;

TEST(VCardImage, MembersAreNamedByTagOrBySetAndLid) {
  EXPECT_EQ(S(CX::CardTaggedKey(0x3A11001F)), "M3A11001F");
  EXPECT_EQ(S(CX::CardTaggedKey(0x00360003)), "M00360003");
  EXPECT_EQ(S(CX::CardNamedKey(0x1F, 0, 13)), "L001F_00_0D");
  // Position 25 is printed in hexadecimal, hence 19.
  EXPECT_EQ(S(CX::CardNamedKey(0x102, 2, 25)), "L0102_02_19");
  EXPECT_EQ(CX::ContactLidIndex(0x8083), 13);
  EXPECT_EQ(CX::ContactLidIndex(0x8005), 10);
  EXPECT_EQ(CX::ContactLidIndex(0x8081), -1);
}

TEST(VCardImage, TheDownloadedImageNamesTheSetAndItsLids) {
  // An empty card still yields the head and the members, each with the empty value of its type.
  const std::string text = vcardtest::ImageText("");
  // rfind with position 0 can match only at the start, so this checks the head and the first
  // member after it.
  EXPECT_EQ(text.rfind("\"propsets\":[\"{00062004-0000-0000-C000-000000000046}\"],\"proplids\":[32794,32795,32796,32837,"
                       "32838,32839,32840,32841,32842,32849,32773,32896,32898,32899,32900,32901,32912,32914,32915,"
                       "32916,32917,32928,32930,32931,32932,32933,32866,32984,32990],\"M3A11001F\":\"\",",
                       0),
            0u)
      << text;
  // Dates are null, integers 0, and strings and binaries the empty text.
  for (const char* member : {"\"L0040_00_1C\":null", "\"L001F_00_09\":\"\"", "\"L0102_00_0F\":\"\"",
                             "\"L001F_00_00\":\"\"", "\"M3A420040\":null", "\"M00360003\":0"})
    EXPECT_NE(text.find(member), std::string::npos) << member;
  // The uploaded image finds its named properties by the same names.
  const std::string card = vcardtest::Card(vcardtest::Image("\"L001F_00_0D\":\"a@b\",\"L001F_00_08\":\"PO 1\""));
  EXPECT_NE(card.find("\r\nADR;TYPE=WORK:PO 1;;;;;;\r\n"), std::string::npos) << card;
  EXPECT_NE(card.find("\r\nEMAIL;TYPE=INTERNET,WORK:a@b\r\n"), std::string::npos) << card;
}

// WORKS and WOR check that neither a longer nor a shorter name passes for WORK.
TEST(VCardImage, TypeNamesHaveTheirBitsWhateverTheirCase) {
  QivGuiTrace::TraceSetStrHandler(&cxtest::KeepTraceLine);
  cxtest::ClearTraceLines();
  struct Case {
    const char* name;
    uint64_t bit;  // 0: no bit, traced
  };
  const Case cases[] = {
      {"WORK", 0x10},          {"work", 0x10},     {"Home", 0x20},        {"FAX", 0x2000},
      {"INTERNET", 0x1000000}, {"N", 0x100000000000}, {"jpg", 0x200000000}, {"JPEG", 0x2},
      {"TTYTDD", 0x80000000000}, {"ASSISTANT", 0x1000000000}, {"WORKS", 0}, {"WOR", 0},
      {"X-CUSTOM", 0},
  };
  for (const Case& c : cases) {
    // A fresh object for each case, since Add keeps earlier bits.
    CX::MsCardFlags flags;
    EXPECT_EQ(flags.Add(c.name, static_cast<unsigned>(strlen(c.name))), c.bit != 0) << c.name;
    EXPECT_EQ(flags.bits, c.bit) << c.name;
    EXPECT_EQ(cxtest::CountTraceLines(std::string("|MAPI|ignoring|") + c.name + "|"), c.bit != 0 ? 0u : 1u) << c.name;
  }
}

}  // namespace
