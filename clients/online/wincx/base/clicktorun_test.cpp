// Click-to-Run lookups over Office keys written into the test's own registry, and the ordering of
// version names.
#include "clients/online/wincx/base/clicktorun.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "clients/online/wincx/testing/nativepeers.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;

// {4E3A7680-B77A-11D0-9DA5-00C04FD65685}
constexpr GUID kMimeConverter = {0x4E3A7680, 0xB77A, 0x11D0, {0x9D, 0xA5, 0x00, 0xC0, 0x4F, 0xD6, 0x56, 0x85}};
constexpr const char* kClassName = "{4E3A7680-B77A-11D0-9DA5-00C04FD65685}";
constexpr const char* kNativeList = "ClickToRun\\REGISTRY\\MACHINE\\Software\\Classes\\CLSID";

class ClickToRun : public ::testing::Test {
 protected:
  void SetUp() override {
    office_.RemoveKey();
    QivGuiTrace::TraceSetStrHandler(&cxtest::KeepTraceLine);
    cxtest::ClearTraceLines();
  }
  void TearDown() override {
    office_.RemoveKey();
    if (!server_.empty()) std::remove(server_.c_str());
  }
  void AddKeys(std::initializer_list<const char*> names) {
    for (const char* name : names) ASSERT_TRUE(office_.CreateKey(AnsiStr(name)));
  }
  // A server file on disk; its Windows path (drive C: is the host root).
  std::string MakeServer() {
    server_ = "/tmp/c2r-server-" + std::to_string(getpid()) + ".dll";
    std::ofstream(server_) << "MZ";
    std::string windows = "C:";
    for (char c : server_) windows += c == '/' ? '\\' : c;
    return windows;
  }
  void Register(const std::string& below, const std::string& path) {
    const std::string head = below.empty() ? std::string() : below + "\\";
    const AnsiStr classKey((head + kNativeList + "\\" + kClassName + "\\InprocServer32").c_str());
    ASSERT_TRUE(office_.CreateKey(classKey));
    ASSERT_TRUE(office_.Write(classKey, AnsiStr(path.c_str())));
  }
  Registry office_{AnsiStr(CX::kOfficeKey)};
  std::string server_;
};

TEST(OfficeVersions, PartsParseAndCompare) {
  struct Case {
    const char* text;
    bool parses;
    uint32_t part[5];
  } const cases[] = {
      {"16.0", true, {16, 0, 0, 0, 0}},        {"16.x", true, {16, 0, 0, 0, 0}},
      {" 15.2", true, {15, 2, 0, 0, 0}},       {"1.2.3.4.5.6", true, {1, 2, 3, 4, 5}},
      {"16", true, {16, 0, 0, 0, 0}},          {"ClickToRun", false, {}},
      {"", false, {}},                         {"4294967296.1", false, {}},
      {"16.0.1", true, {16, 0, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    CX::OfficeVersion version;
    EXPECT_EQ(version.Parse(AnsiStr(c.text)), c.parses) << c.text;
    if (!c.parses) continue;
    for (unsigned i = 0; i < 5; ++i) EXPECT_EQ(version.part[i], c.part[i]) << c.text << " part " << i;
    EXPECT_STREQ(version.text.GetStr(), c.text);
  }
  auto parsed = [](const char* text) {
    CX::OfficeVersion version;
    version.Parse(AnsiStr(text));
    return version;
  };
  EXPECT_EQ(CX::CompareOfficeVersions(parsed("16.0.1"), parsed("16.0")), 1);
  EXPECT_EQ(CX::CompareOfficeVersions(parsed("16.0"), parsed("16.0.1")), -1);
  EXPECT_EQ(CX::CompareOfficeVersions(parsed("16"), parsed("16.0")), 0);
  // Unsigned: a large part is larger, not negative.
  EXPECT_EQ(CX::CompareOfficeVersions(parsed("3000000000"), parsed("1")), 1);
}

TEST_F(ClickToRun, TheNewestVersionKeyIsTheHighestAndTheLastOfEquals) {
  AddKeys({"15.0", "16.0", "ClickToRun", "Word"});
  EXPECT_STREQ(CX::FindNewestVersionKey(office_).GetPath().GetStr(),
               (std::string(CX::kOfficeKey) + "\\16.0").c_str());
  EXPECT_EQ(cxtest::CountTraceLines("OfficeVersion::Parse: [Word] ignored"), 1u);
  EXPECT_EQ(cxtest::CountTraceLines("OfficeVersion::Parse: [ClickToRun] ignored"), 1u);
  AddKeys({"16.0.1", "16.00.1"});
  // 16.0.1 and 16.00.1 are equal and above 16.0: the one enumerated last wins.
  const unsigned count = office_.GetKeyCount();
  std::string last;
  for (unsigned i = 0; i < count; ++i) {
    const std::string name = office_.GetKey(i).GetStr();
    if (name == "16.0.1" || name == "16.00.1") last = name;
  }
  EXPECT_STREQ(CX::FindNewestVersionKey(office_).GetPath().GetStr(),
               (std::string(CX::kOfficeKey) + "\\" + last).c_str());
  office_.RemoveKey();
  AddKeys({"Common"});
  EXPECT_STREQ(CX::FindNewestVersionKey(office_).GetPath().GetStr(), "");
}

TEST_F(ClickToRun, TheClassListBelowTheOfficeKeyItselfIsFoundAfterTheVersionKey) {
  AddKeys({"15.0", "16.0", "Word"});
  const std::string path = MakeServer();
  Register("", path);
  const QivGuiBase::File file = CX::RegGetClickToRunDLL(office_, kMimeConverter, true);
  EXPECT_STREQ(file.GetName().GetStr(), path.c_str());
  // The 32-bit list is another list: not there.
  EXPECT_STREQ(CX::RegGetClickToRunDLL(office_, kMimeConverter, false).GetName().GetStr(), "");
  EXPECT_EQ(cxtest::CountTraceLines("             nor in ["), 1u);
}

TEST_F(ClickToRun, TheVersionKeysClassListWinsOverTheOfficeKeys) {
  AddKeys({"16.0"});
  const std::string path = MakeServer();
  Register("16.0", path);
  Register("", "C:\\nowhere\\other.dll");
  EXPECT_STREQ(CX::RegGetClickToRunDLL(office_, kMimeConverter, true).GetName().GetStr(), path.c_str());
}

TEST_F(ClickToRun, EachMissGivesAnEmptyFileAndItsTrace) {
  // No Office key.
  EXPECT_STREQ(CX::RegGetClickToRunDLL(office_, kMimeConverter, true).GetName().GetStr(), "");
  EXPECT_EQ(cxtest::CountTraceLines("ClickToRun-based 3rd-party product registration not found:"), 1u);
  // A class list without the class.
  AddKeys({"16.0"});
  ASSERT_TRUE(office_.CreateKey(AnsiStr((std::string("16.0\\") + kNativeList + "\\{00000000-0000-0000-0000-000000000000}").c_str())));
  EXPECT_STREQ(CX::RegGetClickToRunDLL(office_, kMimeConverter, true).GetName().GetStr(), "");
  EXPECT_EQ(cxtest::CountTraceLines("ClickToRun-specific COM class registry not found:"), 1u);
  // The class without a server.
  ASSERT_TRUE(office_.CreateKey(AnsiStr((std::string("16.0\\") + kNativeList + "\\" + kClassName).c_str())));
  EXPECT_STREQ(CX::RegGetClickToRunDLL(office_, kMimeConverter, true).GetName().GetStr(), "");
  EXPECT_EQ(cxtest::CountTraceLines("ClickToRun-specific COM server registration not found:"), 1u);
  // A server file that is gone.
  Register("16.0", "C:\\tmp\\gone-c2r-server.dll");
  EXPECT_STREQ(CX::RegGetClickToRunDLL(office_, kMimeConverter, true).GetName().GetStr(), "");
  EXPECT_EQ(cxtest::CountTraceLines("ClickToRun-specific COM in-process server not found:"), 1u);
  EXPECT_EQ(cxtest::CountTraceLines("[C:\\tmp\\gone-c2r-server.dll]"), 1u);
}

}  // namespace
