// The owner, group and DACL of files and directories, read back from host entries made here.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "plat/error.h"
#include "plat/file.h"
#include "plat/process.h"
#include "plat/seclabel.h"
#include "plat/security.h"
#include "plat/thread.h"
#include "platform/testing/earlyplaces.h"

namespace {

// A host path such as "/tmp/a" becomes "C:\tmp\a". Each byte is widened on its own, which suits
// the ASCII names made here but would not decode multi-byte UTF-8.
std::u16string WindowsPath(const std::string& host) {
  std::u16string path = u"C:";
  for (char c : host) path.push_back(c == '/' ? u'\\' : static_cast<char16_t>(c));
  return path;
}

// Works on the binary SID: byte 0 is the revision, byte 1 the sub-authority count, and byte 7 the
// low byte of the big-endian authority, enough for authorities below 256. Revision 1, authority 1
// and the single sub-authority 0 give "S-1-1-0".
std::string SidText(PSID sid) {
  const BYTE* b = static_cast<const BYTE*>(sid);
  std::string text = "S-" + std::to_string(b[0]) + "-" + std::to_string(b[7]);
  for (unsigned i = 0; i < b[1]; ++i) text += "-" + std::to_string(*GetSidSubAuthority(sid, i));
  return text;
}

std::string TokenUserSid() {
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  // TOKEN_USER holds a pointer to a SID stored in this same buffer, so the buffer needs pointer
  // alignment and must live until SidText has run. The token itself can be closed earlier.
  alignas(8) BYTE buffer[256];
  DWORD length = 0;
  EXPECT_TRUE(GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &length));
  CloseHandle(token);
  return SidText(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
}

// An allow entry copied out as text and mask, so it outlives the descriptor it was read from.
struct Entry {
  std::string sid;
  ACCESS_MASK mask;
};

class FileSecurityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this must be a writable array.
    char pattern[] = "/tmp/plat_filesec_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    // The overload with an error code reports a failed removal without throwing, so cleanup can't
    // fail a test.
    std::filesystem::remove_all(dir_, ignored);
  }

  // Owner, group and the DACL's entries of the host path.
  void Read(const std::string& host, std::string& owner, std::string& group, std::vector<Entry>& entries) {
    PSID o = nullptr, g = nullptr;
    // The SACL pointer starts out non-null so that the check below proves the call clears it when
    // no SACL was asked for.
    PACL dacl = nullptr, sacl = reinterpret_cast<PACL>(1);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const std::u16string path = WindowsPath(host);
    ASSERT_EQ(GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                                    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                    &o, &g, &dacl, &sacl, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(descriptor, nullptr);
    EXPECT_EQ(sacl, nullptr);
    // The owner, group and DACL pointers lead into the descriptor's memory, so everything is
    // copied out before LocalFree.
    owner = SidText(o);
    group = SidText(g);
    entries.clear();
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      void* ace = nullptr;
      ASSERT_TRUE(GetAce(dacl, i, &ace));
      auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
      EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
      // SidStart is the first word of the SID embedded at the end of the entry, so its address is
      // the SID's address.
      entries.push_back({SidText(reinterpret_cast<BYTE*>(ace) + offsetof(ACCESS_ALLOWED_ACE, SidStart)), allowed->Mask});
    }
    void* beyond = nullptr;
    // Valid indexes stop at AceCount - 1; the count itself must be refused.
    EXPECT_FALSE(GetAce(dacl, dacl->AceCount, &beyond));
    LocalFree(descriptor);
  }

  std::string dir_;
};

TEST_F(FileSecurityTest, OwnerAndGroupAreTheSidsOfTheIds) {
  const std::string file = dir_ + "/a.txt";
  std::ofstream(file) << "x";
  std::string owner, group;
  std::vector<Entry> entries;
  Read(file, owner, group, entries);
  // The process's own user, as its token names it (root too is a local account here).
  EXPECT_EQ(owner, TokenUserSid());
  EXPECT_EQ(owner.rfind("S-1-5-21-", 0), 0u);
  // A new file takes the process's effective group, so gid 1000 would read "S-1-22-2-1000".
  EXPECT_EQ(group, "S-1-22-2-" + std::to_string(getegid()));
}

TEST_F(FileSecurityTest, DaclFollowsTheModeBits) {
  const std::string file = dir_ + "/m.txt";
  std::ofstream(file) << "x";
  const std::string group = "S-1-22-2-" + std::to_string(getegid());
  struct Case {
    mode_t mode;
    std::vector<Entry> expected;  // besides the owner's, which always comes first
  };
  const ACCESS_MASK r = FILE_GENERIC_READ, w = FILE_GENERIC_WRITE, x = FILE_GENERIC_EXECUTE;
  // A class without any permission bits gets no entry: 0602 expects nothing for the group and a
  // write entry for S-1-1-0, which is Everyone.
  const Case cases[] = {
      {0600, {}},
      {0644, {{group, r}, {"S-1-1-0", r}}},
      {0664, {{group, r | w}, {"S-1-1-0", r}}},
      {0602, {{"S-1-1-0", w}}},
      {0751, {{group, r | x}, {"S-1-1-0", x}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
    std::string owner, ownerGroup;
    std::vector<Entry> entries;
    Read(file, owner, ownerGroup, entries);
    // A failed ASSERT inside Read returns only from Read, so the size is asserted here before
    // entries is indexed.
    ASSERT_EQ(entries.size(), c.expected.size() + 1);
    EXPECT_EQ(entries[0].sid, owner);
    const ACCESS_MASK ownerRights = (c.mode & 0400 ? r : 0) | (c.mode & 0200 ? w : 0) | (c.mode & 0100 ? x : 0);
    // The owner keeps these two rights whatever the mode, being able to read the descriptor and
    // change the DACL.
    EXPECT_EQ(entries[0].mask, ownerRights | READ_CONTROL | WRITE_DAC);
    for (size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(entries[i + 1].sid, c.expected[i].sid);
      EXPECT_EQ(entries[i + 1].mask, c.expected[i].mask);
    }
  }
}

TEST_F(FileSecurityTest, DirectoriesAndFailures) {
  // mkdtemp creates the directory as 0700; 0755 gives group and others bits too, hence three
  // entries.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  std::string owner, group;
  std::vector<Entry> entries;
  Read(dir_, owner, group, entries);
  EXPECT_EQ(entries.size(), 3u);

  PSID o = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const std::u16string missing = WindowsPath(dir_ + "/none.txt");
  EXPECT_EQ(GetNamedSecurityInfoW(missing.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &o, nullptr, nullptr,
                                  nullptr, &descriptor),
            static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(descriptor, nullptr);
  const std::u16string here = WindowsPath(dir_);
  EXPECT_EQ(GetNamedSecurityInfoW(here.c_str(), SE_FILE_OBJECT, LABEL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                                  nullptr, &descriptor),
            static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  // Path and request are valid here; only the missing place for the descriptor makes the call
  // fail.
  EXPECT_EQ(GetNamedSecurityInfoW(here.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &o, nullptr, nullptr,
                                  nullptr, nullptr),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
