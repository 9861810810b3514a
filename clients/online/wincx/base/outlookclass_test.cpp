// Outlook's local server from a registration written into the test's own registry: its program's
// bitness from the program's headers, and the class identifier only with a known bitness.
#include "clients/online/wincx/base/outlookclass.h"

#include <gtest/gtest.h>

#include <string>

#include "clients/online/wincx/testing/nativepeers.h"
#include "platform/testing/privatehome.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;

const bool g_placesSet = (plattest::PrivatePlaces(), true);

// {0006F03A-0000-0000-C000-000000000046}
constexpr GUID kOutlook = {0x0006F03Au, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr const char* kClassText = "{0006F03A-0000-0000-C000-000000000046}";

// A file of the source tree by its Windows path (drive C: is the host root).
std::string SourceFile(const char* relative) {
  std::string windows = "C:";
  for (char c : std::string(QIV_SOURCE_DIR) + "/" + relative) windows += c == '/' ? '\\' : c;
  return windows;
}

class OutlookServer : public ::testing::Test {
 protected:
  void SetUp() override {
    classes_.RemoveKey(AnsiStr("Outlook.Application"));
    classes_.RemoveKey(AnsiStr("CLSID\\") + kClassText);
  }
  void TearDown() override { SetUp(); }
  // The ProgID and its class with the local server's command.
  void Register(const std::string& command) {
    ASSERT_TRUE(classes_.CreateKey(AnsiStr("Outlook.Application\\CLSID")));
    ASSERT_TRUE(classes_.Write(AnsiStr("Outlook.Application\\CLSID"), AnsiStr(kClassText)));
    const AnsiStr server = AnsiStr("CLSID\\") + kClassText + "\\LocalServer32";
    ASSERT_TRUE(classes_.CreateKey(server));
    ASSERT_TRUE(classes_.Write(server, AnsiStr(command.c_str())));
  }
  Registry classes_{AnsiStr("HKEY_CURRENT_USER\\Software\\Classes")};
};

TEST_F(OutlookServer, TheBitnessComesFromTheServersHeadersAndTheIdentifierOnlyWithIt) {
  const GUID none{};
  {
    const CX::OutlookClass outlook;
    EXPECT_STREQ(outlook.GetServer().GetStr(), "");
    EXPECT_EQ(outlook.GetBitness(), 0u);
    EXPECT_TRUE(outlook.GetClassId() == none);
  }
  struct Case {
    const char* file;
    uint32_t bitness;
  };
  const Case cases[] = {
      {"platform/testing/data/pe_i386.exe", 32},
      {"platform/testing/data/pe_amd64.exe", 64},
      {"platform/testing/data/pe_ia64.exe", 0},
      {"clients/online/wincx/base/outlookclass.h", 0},  // a text file
  };
  for (const Case& c : cases) {
    const std::string path = SourceFile(c.file);
    Register("\"" + path + "\" /automation");
    const CX::OutlookClass outlook;
    EXPECT_STREQ(outlook.GetServer().GetStr(), path.c_str()) << c.file;
    EXPECT_EQ(outlook.GetBitness(), c.bitness) << c.file;
    EXPECT_TRUE(outlook.GetClassId() == (c.bitness != 0 ? kOutlook : none)) << c.file;
  }
}

}  // namespace
