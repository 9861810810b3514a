// Editing access lists and descriptor control bits in memory, and reading a file's list by handle.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plat/windows.h"

namespace {

// Collects the access masks in list order, so a test can compare a whole list with one vector. The
// cast to ACCESS_ALLOWED_ACE holds because the tests add entries of that kind alone. A failing
// GetAce ends the loop early, which then shows as a vector that is too short.
std::vector<DWORD> Masks(PACL acl) {
  std::vector<DWORD> masks;
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(acl, i, &ace)) break;
    masks.push_back(static_cast<ACCESS_ALLOWED_ACE*>(ace)->Mask);
  }
  return masks;
}

TEST(AclEdit, DeleteAceMovesTheLaterEntriesUp) {
  alignas(8) BYTE buffer[256];
  PACL acl = reinterpret_cast<PACL>(buffer);
  ASSERT_TRUE(InitializeAcl(acl, sizeof buffer, ACL_REVISION));
  PSID everyone = nullptr;
  SID_IDENTIFIER_AUTHORITY world = {{0, 0, 0, 0, 0, 1}};
  ASSERT_TRUE(AllocateAndInitializeSid(&world, 1, 0, 0, 0, 0, 0, 0, 0, 0, &everyone));
  // Each entry gets a different single-bit mask, so the masks alone tell which entries are left
  // and in what order.
  for (DWORD mask : {1u, 2u, 4u, 8u}) ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, mask, everyone));
  ASSERT_TRUE(DeleteAce(acl, 1));
  EXPECT_EQ(Masks(acl), (std::vector<DWORD>{1, 4, 8}));
  // The higher index goes first, so that the second call's index is not shifted: {1, 4, 8} becomes
  // {1, 4} and then {4}.
  ASSERT_TRUE(DeleteAce(acl, 2));
  ASSERT_TRUE(DeleteAce(acl, 0));
  EXPECT_EQ(Masks(acl), (std::vector<DWORD>{4}));
  EXPECT_TRUE(IsValidAcl(acl));
  // One entry is left, so index 1 equals the count and is the first one out of range.
  EXPECT_FALSE(DeleteAce(acl, 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, 16, everyone));  // the freed room is usable again
  EXPECT_EQ(Masks(acl), (std::vector<DWORD>{4, 16}));
  FreeSid(everyone);
}

TEST(AclEdit, ControlBitsOfBothForms) {
  SECURITY_DESCRIPTOR absolute;
  ASSERT_TRUE(InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION));
  // The second argument names the bits to change and the third gives their new values. Here
  // PROTECTED is set and AUTO_INHERITED is cleared; the later call swaps the two, which proves
  // that a named bit missing from the values is really cleared.
  ASSERT_TRUE(SetSecurityDescriptorControl(&absolute, SE_DACL_AUTO_INHERITED | SE_DACL_PROTECTED, SE_DACL_PROTECTED));
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(&absolute, &control, &revision));
  EXPECT_EQ(control & (SE_DACL_AUTO_INHERITED | SE_DACL_PROTECTED), SE_DACL_PROTECTED);
  ASSERT_TRUE(SetSecurityDescriptorControl(&absolute, SE_DACL_AUTO_INHERITED | SE_DACL_PROTECTED, SE_DACL_AUTO_INHERITED));
  ASSERT_TRUE(GetSecurityDescriptorControl(&absolute, &control, &revision));
  EXPECT_EQ(control & (SE_DACL_AUTO_INHERITED | SE_DACL_PROTECTED), SE_DACL_AUTO_INHERITED);
  EXPECT_EQ(revision, static_cast<DWORD>(SECURITY_DESCRIPTOR_REVISION));
  EXPECT_FALSE(SetSecurityDescriptorControl(&absolute, SE_DACL_PRESENT, SE_DACL_PRESENT));  // not settable
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // A value bit that the mask of bits to change doesn't name has to make the call fail, not be
  // ignored.
  EXPECT_FALSE(SetSecurityDescriptorControl(&absolute, SE_DACL_PROTECTED, SE_DACL_AUTO_INHERITED));  // outside interest
}

TEST(AclEdit, GetSecurityInfoByHandleAnswersAsByName) {
  char top[] = "/tmp/plat_acledit_XXXXXX";
  ASSERT_NE(mkdtemp(top), nullptr);
  const std::string host = std::string(top) + "/f";
  std::ofstream(host) << "x";
  std::u16string path = u"C:";
  // Widening char by char is enough here because the temporary path is plain ASCII.
  for (char c : host) path += static_cast<char16_t>(c);
  HANDLE handle = CreateFileW(path.c_str(), READ_CONTROL | WRITE_DAC, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  PACL byHandle = nullptr, byName = nullptr;
  PSECURITY_DESCRIPTOR first = nullptr, second = nullptr;
  ASSERT_EQ(GetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &byHandle, nullptr,
                            &first),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_EQ(GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &byName,
                                  nullptr, &second),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(byHandle, nullptr);
  ASSERT_NE(byName, nullptr);
  // The lists are compared as raw bytes over AclSize, so header, entry order, masks and SIDs must
  // all agree.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(byHandle), byHandle->AclSize),
            std::string(reinterpret_cast<const char*>(byName), byName->AclSize));
  LocalFree(first);
  // A kind of information that isn't supported has to be reported as an error, not answered with
  // an empty result.
  EXPECT_EQ(GetSecurityInfo(handle, SE_FILE_OBJECT, LABEL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr,
                            &first),
            static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  LocalFree(second);
  CloseHandle(handle);
  std::filesystem::remove_all(top);
}

}  // namespace
