// Access lists and descriptors in memory, and what the Get and Set forms of files and kernel objects
// take and give.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plat/error.h"
#include "plat/file.h"
#include "plat/seclabel.h"
#include "plat/security.h"
#include "plat/sync.h"
#include "plat/thread.h"

namespace {

std::vector<BYTE> Everyone() { return {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}; }

TEST(Acl, EntriesFillTheListAndNoMore) {
  std::vector<BYTE> sid = Everyone();
  alignas(4) BYTE buffer[8 + 2 * 20];
  ASSERT_TRUE(InitializeAcl(reinterpret_cast<PACL>(buffer), sizeof buffer, ACL_REVISION));
  auto* acl = reinterpret_cast<PACL>(buffer);
  EXPECT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, 1, sid.data()));
  EXPECT_TRUE(AddAccessAllowedAceEx(acl, ACL_REVISION, CONTAINER_INHERIT_ACE, 2, sid.data()));
  EXPECT_FALSE(AddAccessAllowedAce(acl, ACL_REVISION, 4, sid.data()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALLOTTED_SPACE_EXCEEDED));
  EXPECT_EQ(acl->AceCount, 2);
  EXPECT_TRUE(IsValidAcl(acl));
  void* ace = nullptr;
  ASSERT_TRUE(GetAce(acl, 1, &ace));
  EXPECT_EQ(static_cast<ACCESS_ALLOWED_ACE*>(ace)->Mask, 2u);
  EXPECT_EQ(static_cast<ACCESS_ALLOWED_ACE*>(ace)->Header.AceFlags, CONTAINER_INHERIT_ACE);
  // A SID that is none is refused before anything is written.
  std::vector<BYTE> broken = sid;
  broken[1] = 40;
  EXPECT_FALSE(AddAccessAllowedAce(acl, ACL_REVISION, 4, broken.data()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SID));
}

TEST(Acl, BrokenListsAreInvalid) {
  std::vector<BYTE> sid = Everyone();
  alignas(4) BYTE good[8 + 20];
  ASSERT_TRUE(InitializeAcl(reinterpret_cast<PACL>(good), sizeof good, ACL_REVISION));
  ASSERT_TRUE(AddAccessAllowedAce(reinterpret_cast<PACL>(good), ACL_REVISION, 1, sid.data()));
  struct Case {
    size_t at;
    BYTE value;
  } cases[] = {
      {0, 9},    // revision
      {2, 4},    // list size below its header
      {4, 2},    // two entries where one is
      {10, 40},  // entry size beyond the list
      {10, 6},   // entry size below its header
      {17, 30},  // the entry's SID claims more sub-authorities than it has room for
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    alignas(4) BYTE copy[sizeof good];
    memcpy(copy, good, sizeof good);
    copy[c.at] = c.value;
    EXPECT_FALSE(IsValidAcl(reinterpret_cast<PACL>(copy)));
  }
  EXPECT_TRUE(IsValidAcl(reinterpret_cast<PACL>(good)));
}

TEST(Descriptor, FilesAnswerAsWrittenAndObjectsTakeItWithoutChange) {
  char pattern[] = "/tmp/plat_descriptor_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string file = dir + "/f";
  std::ofstream(file) << "x";
  std::u16string path = u"C:";
  for (char c : file) path.push_back(c == '/' ? u'\\' : static_cast<char16_t>(c));

  std::vector<BYTE> sid = Everyone();
  alignas(4) BYTE acl[8 + 20];
  ASSERT_TRUE(InitializeAcl(reinterpret_cast<PACL>(acl), sizeof acl, ACL_REVISION));
  ASSERT_TRUE(AddAccessAllowedAce(reinterpret_cast<PACL>(acl), ACL_REVISION, FILE_GENERIC_READ, sid.data()));
  SECURITY_DESCRIPTOR descriptor;
  ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, reinterpret_cast<PACL>(acl), FALSE));
  ASSERT_TRUE(SetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, &descriptor));
  // Only the DACL was written: the owner stays the file's.
  DWORD needed = 0;
  EXPECT_FALSE(GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  std::vector<BYTE> back(needed);
  ASSERT_TRUE(GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, back.data(), needed, &needed));
  BOOL present = FALSE, defaulted = TRUE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(back.data(), &present, &dacl, &defaulted));
  ASSERT_TRUE(present);
  ASSERT_NE(dacl, nullptr);
  ASSERT_EQ(dacl->AceCount, 1);
  EXPECT_EQ(memcmp(dacl, acl, sizeof acl), 0);
  // Nobody but Everyone was named: the owner class has nothing, others read.
  struct stat st{};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0004u);
  // Owner information without an owner is refused.
  EXPECT_FALSE(SetFileSecurityW(path.c_str(), OWNER_SECURITY_INFORMATION, &descriptor));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_OWNER));

  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_TRUE(SetKernelObjectSecurity(event, DACL_SECURITY_INFORMATION, &descriptor));
  EXPECT_FALSE(GetKernelObjectSecurity(event, DACL_SECURITY_INFORMATION, back.data(), needed, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  CloseHandle(event);
  std::filesystem::remove_all(dir);
}

}  // namespace
