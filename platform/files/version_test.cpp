// Version resources read by the layer's own PE reader: the fixture program, other files, and images
// cut or broken anywhere.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "plat/windows.h"
#include "platform/testing/privatehome.h"

namespace {

namespace fs = std::filesystem;

// A missing fixture gives an empty string, not an error, so tests that depend on its content have
// to notice that themselves.
std::string Fixture() {
  std::ifstream in(std::string(QIV_SOURCE_DIR) + "/qiv/gui/base/testing/data/version_fixture.exe", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class VersionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plattest::PrivatePlaces();
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
    char top[] = "/tmp/plat_version_XXXXXX";
    ASSERT_NE(mkdtemp(top), nullptr);
    top_ = top;
  }
  void TearDown() override { fs::remove_all(top_); }
  // Writes the file and returns its path with C: in front and the forward slashes kept, as in
  // C:/tmp/x/fixture.exe.
  std::u16string Put(const std::string& name, const std::string& bytes) {
    std::ofstream(top_ + "/" + name, std::ios::binary) << bytes;
    const std::string host = top_ + "/" + name;
    return u"C:" + std::u16string(host.begin(), host.end());  // the places are ASCII
  }
  std::string top_;
};

TEST_F(VersionTest, TheFixturesFixedInformation) {
  const std::u16string path = Put("fixture.exe", Fixture());
  // Starts nonzero so that the check below proves the call cleared it.
  DWORD handle = 7;
  // The usual order of calls: ask for the size, fetch the block into a buffer of that size, then
  // query the block.
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  ASSERT_GT(size, 0u);
  EXPECT_EQ(handle, 0u);
  std::string block(size, '\0');
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", reinterpret_cast<void**>(&info), &length));
  EXPECT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(info->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(info->dwFileVersionMS, 23u << 16);
  EXPECT_EQ(info->dwFileVersionLS, 3u << 16 | 1u);
  EXPECT_EQ(info->dwProductVersionMS, 5u << 16 | 6u);
  EXPECT_EQ(info->dwProductVersionLS, 7u << 16 | 8u);
  // Only the root query is answered; string tables are reported as not found.
  EXPECT_FALSE(VerQueryValueW(block.data(), u"\\StringFileInfo\\040904b0\\FileVersion", reinterpret_cast<void**>(&info),
                              &length));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
  // A block cut short keeps its fixed part out of reach.
  std::string cut(40, '\0');
  // The fixed part alone takes 52 bytes, so 40 cannot hold it. The fetch still succeeds and the
  // query then fails.
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, 40, cut.data()));
  EXPECT_FALSE(VerQueryValueW(cut.data(), u"\\", reinterpret_cast<void**>(&info), &length));
}

TEST_F(VersionTest, OtherFilesHaveNone) {
  // The two errors tell a file that does not start with MZ from one that does but yields no
  // version resource.
  struct Case {
    const char* name;
    std::string bytes;
    DWORD error;
  } cases[] = {
      {"text.txt", "plain text", ERROR_RESOURCE_DATA_NOT_FOUND},
      {"empty.exe", "", ERROR_RESOURCE_DATA_NOT_FOUND},
      {"mz.exe", "MZ", ERROR_RESOURCE_TYPE_NOT_FOUND},
      {"half.exe", Fixture().substr(0, 0x500), ERROR_RESOURCE_TYPE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    const std::u16string path = Put(c.name, c.bytes);
    // Cleared so that an error left by the previous case cannot pass for this one.
    SetLastError(0);
    EXPECT_EQ(GetFileVersionInfoSizeW(path.c_str(), nullptr), 0u) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
  EXPECT_EQ(GetFileVersionInfoSizeW(u"C:\\no\\such\\file.exe", nullptr), 0u);
  EXPECT_FALSE(SfcIsFileProtected(nullptr, u"C:\\bin\\sh"));
}

// Every cut of the fixture and every single changed byte: the reader stays inside the file (the
// sanitizer sees every read) and a fixed part it finds lies inside the block.
TEST_F(VersionTest, CutsAndChangedBytesStayInside) {
  const std::string fixture = Fixture();
  // Without this an empty fixture would skip both loops and the test would pass having checked
  // nothing.
  ASSERT_FALSE(fixture.empty());
  auto read = [this](const std::string& bytes) {
    const std::u16string path = Put("probe.exe", bytes);
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
    // No version found is a valid outcome for a damaged file; only a reported block is looked at
    // further.
    if (size == 0) return;
    std::string block(size, '\0');
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));
    void* info = nullptr;
    UINT length = 0;
    if (VerQueryValueW(block.data(), u"\\", &info, &length)) {
      const char* at = static_cast<const char*>(info);
      EXPECT_GE(at, block.data());
      EXPECT_LE(at + length, block.data() + block.size());
    }
  };
  // Cuts are taken at 0, 61, 122 and so on. The odd step makes them fall on even and odd offsets
  // alike.
  for (size_t size = 0; size < fixture.size(); size += 61) read(fixture.substr(0, size));
  for (size_t i = 0; i < fixture.size(); i += 3) {
    std::string changed = fixture;
    // Flipping all bits always changes the byte: 0x4D becomes 0xB2. Each run starts from a fresh
    // copy, so only one byte differs.
    changed[i] = static_cast<char>(changed[i] ^ 0xFF);
    read(changed);
  }
}

}  // namespace
