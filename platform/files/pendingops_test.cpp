// Renames at the next start of the system: MoveFileExW's registrations in the registry's list, their
// withdrawal, and the start that performs them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "plat/windows.h"
#include "platform/testing/privatehome.h"

namespace {

namespace fs = std::filesystem;

// Gives each test its own directory and an empty list of pending renames.
class PendingRenameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plattest::PrivatePlaces();
    char top[] = "/tmp/plat_pending_XXXXXX";
    ASSERT_NE(mkdtemp(top), nullptr);
    top_ = top;
    // Performing the list also empties it, so entries left from before cannot show up in a test's
    // List().
    QivPlat::PerformPendingFileRenames(nullptr, nullptr);
  }
  void TearDown() override {
    // Entries a test leaves behind are used up while their paths still lie in this test's
    // directory.
    QivPlat::PerformPendingFileRenames(nullptr, nullptr);
    fs::remove_all(top_);
  }
  // Keeps the forward slashes of the host path, so the tests also show that registration stores
  // them as backslashes.
  std::u16string W(const std::string& name) const {
    const std::string host = top_ + "/" + name;
    return u"C:" + std::u16string(host.begin(), host.end());
  }
  // The stored form: the full path with backslashes.
  std::u16string S(const std::string& name) const {
    std::u16string text = u"\\??\\" + W(name);
    for (char16_t& c : text)
      if (c == u'/') c = u'\\';
    return text;
  }
  void Put(const std::string& name, const std::string& text) const { std::ofstream(top_ + "/" + name) << text; }
  std::string Get(const std::string& name) const {
    std::ifstream in(top_ + "/" + name);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Reads the list straight from the registry, past the code under test. A missing key or value
  // gives an empty list.
  static std::vector<std::u16string> List() {
    std::vector<std::u16string> strings;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
      return strings;
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, u"PendingFileRenameOperations", nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
      // The size is in bytes, and a UTF-16 unit takes two.
      std::u16string data(size / 2, u'\0');
      RegQueryValueExW(key, u"PendingFileRenameOperations", nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
      EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
      size_t start = 0;
      // Cuts at each zero instead of stopping at the first empty string, since an empty string
      // inside the list marks a deletion.
      for (size_t i = 0; i < data.size(); ++i)
        if (data[i] == 0) {
          strings.push_back(data.substr(start, i - start));
          start = i + 1;
        }
      // The list's closing zero shows up as one more empty string and makes the count odd. A list
      // of one deletion reads as path, "", ""; dropping the last leaves the pair, and an even
      // count is left alone.
      if (strings.size() % 2 == 1 && strings.back().empty()) strings.pop_back();
    }
    RegCloseKey(key);
    return strings;
  }
  std::string top_;
};

TEST_F(PendingRenameTest, RegistrationsAreKeptAsWindowsKeepsThemAndPerformedInOrder) {
  Put("a", "A");
  Put("b", "B");
  Put("c", "C");
  Put("kept", "K");
  ASSERT_TRUE(MoveFileExW(W("a").c_str(), W("b").c_str(), MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING));
  ASSERT_TRUE(MoveFileExW(W("c").c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  ASSERT_TRUE(MoveFileExW(W("b").c_str(), W("kept").c_str(), MOVEFILE_DELAY_UNTIL_REBOOT));  // no replacing
  // A source that does not exist can still be registered; it fails only when the list is
  // performed.
  ASSERT_TRUE(MoveFileExW(W("missing").c_str(), W("d").c_str(), MOVEFILE_DELAY_UNTIL_REBOOT));
  EXPECT_EQ(List(), (std::vector<std::u16string>{S("a"), u"!" + S("b"), S("c"), u"",
                                                  S("b"), S("kept"), S("missing"),
                                                  S("d")}));
  EXPECT_EQ(Get("a"), "A");  // nothing moves now
  // A malformed name is refused at once, and so never reaches the list.
  EXPECT_FALSE(MoveFileExW(u"C:\\bad|name", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));

  DWORD performed = 0, failed = 0;
  QivPlat::PerformPendingFileRenames(&performed, &failed);
  // The move of a over b and the deletion of c succeed.
  EXPECT_EQ(performed, 2u);
  EXPECT_EQ(failed, 2u);  // kept is not replaced; missing is not there
  // b holds "A" because the first pair replaced it, and it is still there because the third pair
  // could not move it onto kept.
  EXPECT_EQ(Get("b"), "A");
  EXPECT_FALSE(fs::exists(top_ + "/a") || fs::exists(top_ + "/c"));
  EXPECT_EQ(Get("kept"), "K");
  EXPECT_TRUE(List().empty());
}

// Four pairs are registered, with x to y as the first and the third. Withdrawing it once must take
// the third and leave the order of the others.
TEST_F(PendingRenameTest, WithdrawTakesBackTheLastMatchingPairOnly) {
  const DWORD flags = MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING;
  ASSERT_TRUE(MoveFileExW(W("x").c_str(), W("y").c_str(), flags));
  ASSERT_TRUE(MoveFileExW(W("z").c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  ASSERT_TRUE(MoveFileExW(W("x").c_str(), W("y").c_str(), flags));
  ASSERT_TRUE(MoveFileExW(W("x").c_str(), W("w").c_str(), flags));
  ASSERT_TRUE(QivPlat::WithdrawPendingFileRename(W("x").c_str(), W("y").c_str(), flags));
  EXPECT_EQ(List(), (std::vector<std::u16string>{S("x"), u"!" + S("y"), S("z"), u"",
                                                  S("x"), u"!" + S("w")}));
  // The first x to y is still listed, but with its "!"; without the replace flag the target string
  // differs, so nothing is found.
  EXPECT_FALSE(QivPlat::WithdrawPendingFileRename(W("x").c_str(), W("y").c_str(), MOVEFILE_DELAY_UNTIL_REBOOT));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // A null target builds the empty second string and so matches the deletion of z.
  ASSERT_TRUE(QivPlat::WithdrawPendingFileRename(W("z").c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  // Three pairs less one leave two, which is 4 strings.
  EXPECT_EQ(List().size(), 4u);
}

}  // namespace
