// Network drives through the recording provider: letters entered in the drive table and reached as
// paths, remembered connections, scripted errors, names, and the WebClient service that follows the
// provider.
#include "plat/wnet.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plat/file.h"
#include "plat/path.h"
#include "plat/registry.h"
#include "plat/service.h"

namespace {

// Checks the network drive calls from the outside, by mapping drive letters to WebDAV URLs and
// then asking the drive, file, registry and service functions what they see. The fixture switches
// the recording provider on and empties the remembered connections around each test. Tests connect
// through one helper and read the registry through another, so a result can be compared with both
// the remembered path and the provider's call record. The provider, its scripted errors and the
// registry key are shared state, which is why exact call counts hold only from a fresh start.
const std::u16string kUrl = u"https://dms.example:8443/qrn/webdav/";

class NetDrives : public ::testing::Test {
 protected:
  // The Network key is removed here as well as in TearDown, because a leftover entry would make a
  // later add of that letter fail with ERROR_DEVICE_ALREADY_REMEMBERED.
  void SetUp() override {
    QivPlat::UseRecordingNetProvider(true);
    RegDeleteTreeW(HKEY_CURRENT_USER, u"Network");
  }
  void TearDown() override {
    QivPlat::UseRecordingNetProvider(false);
    RegDeleteTreeW(HKEY_CURRENT_USER, u"Network");
  }
  // Takes the user before the password, while WNetAddConnection2W wants the password first. The
  // names are copied into local strings because NETRESOURCEW holds non-const pointers, and the
  // copies must live until the call returns. By default the connection is remembered.
  static DWORD Add(const char16_t* letter, const std::u16string& url, const char16_t* user = nullptr,
                   const char16_t* password = nullptr, DWORD flags = CONNECT_UPDATE_PROFILE) {
    std::u16string local(letter), remote(url);
    NETRESOURCEW resource{};
    resource.dwType = RESOURCETYPE_DISK;
    resource.lpLocalName = local.data();
    resource.lpRemoteName = remote.data();
    return WNetAddConnection2W(&resource, password, user, flags);
  }
  static std::u16string RememberedPath(const char16_t* letter) {
    std::u16string key = u"Network\\";
    key += letter;
    char16_t value[512] = {};
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), u"RemotePath", RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
      return u"<none>";
    return value;
  }
};

TEST_F(NetDrives, AConnectedLetterIsARemoteDriveWhoseFilesLieInItsFolder) {
  ASSERT_EQ(Add(u"K:", kUrl), static_cast<DWORD>(NO_ERROR));
  EXPECT_EQ(GetDriveTypeW(u"K:\\"), DRIVE_REMOTE);
  // Bit 0 stands for A, so K is bit 10, mask 0x400.
  EXPECT_NE(GetLogicalDrives() & (1u << ('K' - 'A')), 0u);
  // The network name, through each call that tells it.
  char16_t remote[256];
  // This length counts characters, while the size given to WNetGetUniversalNameA below counts
  // bytes.
  DWORD length = 256;
  ASSERT_EQ(WNetGetConnectionW(u"K:", remote, &length), static_cast<DWORD>(NO_ERROR));
  EXPECT_EQ(std::u16string(remote), u"\\\\dms.example:8443\\DavWWWRoot\\qrn\\webdav");
  char device[512];
  ASSERT_GT(QueryDosDeviceA("K:", device, sizeof device), 0u);
  EXPECT_STREQ(device, "\\Device\\WebDavRedirector\\;K:\\\\dms.example:8443\\DavWWWRoot\\qrn\\webdav");
  unsigned char names[512];
  DWORD size = sizeof names;
  ASSERT_EQ(WNetGetUniversalNameA("K:\\docs\\a.txt", REMOTE_NAME_INFO_LEVEL, names, &size), static_cast<DWORD>(NO_ERROR));
  // The strings are reached through pointers in the structure at the buffer's start, so names must
  // stay untouched until they have been compared.
  const auto* info = reinterpret_cast<const REMOTE_NAME_INFOA*>(names);
  EXPECT_STREQ(info->lpUniversalName, "\\\\dms.example:8443\\DavWWWRoot\\qrn\\webdav\\docs\\a.txt");
  EXPECT_STREQ(info->lpConnectionName, "\\\\dms.example:8443\\DavWWWRoot\\qrn\\webdav");
  EXPECT_STREQ(info->lpRemainingPath, "\\docs\\a.txt");
  // Four bytes cannot hold the answer; the call must fail and put the needed size in place of the
  // 4.
  size = 4;
  EXPECT_EQ(WNetGetUniversalNameA("K:\\", UNIVERSAL_NAME_INFO_LEVEL, names, &size), static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_GT(size, 4u);
  // A file written through the letter lies in the connection's folder.
  HANDLE file = CreateFileW(u"K:\\note.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(file, "dav", 3, &written, nullptr);
  // The handle was opened with share mode 0, so it is closed before the file is read back by its
  // real path.
  CloseHandle(file);
  // QIVPLAT_RUNTIME must be set, since a std::string cannot be built from null. The folder is
  // named by the letter alone.
  const std::string folder = std::string(std::getenv("QIVPLAT_RUNTIME")) + "/netdrives/K";
  std::ifstream in(folder + "/note.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "dav");
  // What is remembered is the URL as given, final slash included, not the network name made from
  // it.
  EXPECT_EQ(RememberedPath(u"K"), kUrl);
  // The letter is taken; cancelling ends the connection and forgets it.
  EXPECT_EQ(Add(u"K:", u"https://other.example/"), static_cast<DWORD>(ERROR_ALREADY_ASSIGNED));
  EXPECT_EQ(WNetCancelConnectionW(u"K:", TRUE), static_cast<DWORD>(NO_ERROR));
  EXPECT_EQ(GetDriveTypeW(u"K:\\"), DRIVE_NO_ROOT_DIR);
  EXPECT_EQ(QueryDosDeviceA("K:", device, sizeof device), 0u);
  EXPECT_EQ(RememberedPath(u"K"), u"<none>");
  EXPECT_EQ(WNetCancelConnectionW(u"K:", TRUE), static_cast<DWORD>(ERROR_NOT_CONNECTED));
  // Local drives have no network name.
  size = sizeof names;
  EXPECT_EQ(WNetGetUniversalNameA("C:\\", REMOTE_NAME_INFO_LEVEL, names, &size), static_cast<DWORD>(ERROR_NOT_CONNECTED));
}

TEST_F(NetDrives, ARememberedLetterRefusesUntilItsConnectionIsCancelled) {
  // Writing the value directly gives a remembered letter with no live connection. The size is in
  // bytes with the terminator: 36 characters make (36 + 1) * 2 = 74.
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, u"Network\\L", u"RemotePath", REG_SZ, kUrl.c_str(),
                            static_cast<DWORD>((kUrl.size() + 1) * 2)),
            ERROR_SUCCESS);
  EXPECT_EQ(Add(u"L:", kUrl), static_cast<DWORD>(ERROR_DEVICE_ALREADY_REMEMBERED));
  // Cancelling succeeds although nothing is connected, because the remembered entry alone is
  // enough.
  EXPECT_EQ(WNetCancelConnectionW(u"L:", TRUE), static_cast<DWORD>(NO_ERROR));
  EXPECT_EQ(Add(u"L:", kUrl, nullptr, nullptr, 0), static_cast<DWORD>(NO_ERROR));
  // Without CONNECT_UPDATE_PROFILE the connection is not remembered.
  EXPECT_EQ(RememberedPath(u"L"), u"<none>");
  // Refused calls are recorded too, each with its result; 1202 is ERROR_DEVICE_ALREADY_REMEMBERED.
  const std::vector<std::string> calls = QivPlat::RecordedNetCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], "add L: https://dms.example:8443/qrn/webdav/ user= password=no flags=1 -> 1202");
  EXPECT_EQ(calls[1], "cancel L: force=1 -> 0");
  EXPECT_EQ(calls[2], "add L: https://dms.example:8443/qrn/webdav/ user= password=no flags=0 -> 0");
}

TEST_F(NetDrives, ScriptedErrorsAnswerInOrderOnceEach) {
  QivPlat::ScriptNetError('M', ERROR_BAD_NETPATH);
  QivPlat::ScriptNetError('*', ERROR_NOT_AUTHENTICATED);
  // N: passes over the error scripted for M, though it came first, and uses up the * entry. M:
  // then meets its own error once, and its second add succeeds because both entries are spent.
  EXPECT_EQ(Add(u"N:", kUrl), static_cast<DWORD>(ERROR_NOT_AUTHENTICATED));
  EXPECT_EQ(Add(u"M:", kUrl), static_cast<DWORD>(ERROR_BAD_NETPATH));
  EXPECT_EQ(GetDriveTypeW(u"M:\\"), DRIVE_NO_ROOT_DIR);
  EXPECT_EQ(Add(u"M:", kUrl), static_cast<DWORD>(NO_ERROR));
}

TEST_F(NetDrives, CredentialsGoOnlyOverHttps) {
  EXPECT_EQ(Add(u"P:", u"http://dms.example/qrn/webdav/", u"alice", u"secret"), static_cast<DWORD>(ERROR_NOT_AUTHENTICATED));
  EXPECT_EQ(GetDriveTypeW(u"P:\\"), DRIVE_NO_ROOT_DIR);
  EXPECT_EQ(Add(u"P:", kUrl, u"alice", u"secret"), static_cast<DWORD>(NO_ERROR));
  const std::vector<std::string> calls = QivPlat::RecordedNetCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], "add P: http://dms.example/qrn/webdav/ user=alice password=yes flags=1 -> 1244");
  EXPECT_EQ(calls[1], "add P: https://dms.example:8443/qrn/webdav/ user=alice password=yes flags=1 -> 0");
  // The record shows the user's name but only yes or no for the password.
  for (const std::string& call : calls) EXPECT_EQ(call.find("secret"), std::string::npos);
  // Names that are no WebDAV URL, or that could say more than a URL, are refused.
  for (const char16_t* bad : {u"ftp://dms.example/", u"https://user@dms.example/", u"https://dms.example/a b/",
                              u"\\\\srv\\share"})
    EXPECT_EQ(Add(u"Q:", bad), static_cast<DWORD>(ERROR_BAD_NET_NAME)) << std::string(bad, bad + 3);
}

TEST_F(NetDrives, ResourceInformationAndTheProviderName) {
  std::u16string remote(kUrl);
  NETRESOURCEW resource{};
  resource.lpRemoteName = remote.data();
  DWORD size = 8;
  LPWSTR system = nullptr;
  std::vector<unsigned char> buffer(8);
  // Eight bytes are too few, so this call only reports the size that the buffer is then grown to.
  ASSERT_EQ(WNetGetResourceInformationW(&resource, buffer.data(), &size, &system), static_cast<DWORD>(ERROR_MORE_DATA));
  buffer.resize(size);
  ASSERT_EQ(WNetGetResourceInformationW(&resource, buffer.data(), &size, &system), static_cast<DWORD>(NO_ERROR));
  const auto* info = reinterpret_cast<const NETRESOURCEW*>(buffer.data());
  // The URL comes back in two parts: the server with its root here, and the rest of the path
  // through system.
  EXPECT_EQ(std::u16string(info->lpRemoteName), u"\\\\dms.example:8443\\DavWWWRoot");
  EXPECT_EQ(std::u16string(system), u"\\qrn\\webdav");
  char16_t name[64];
  // The name needs 19 characters with its terminator, so 2 must fail; length is set again before
  // the retry.
  DWORD length = 2;
  EXPECT_EQ(WNetGetProviderNameW(WNNC_NET_DAV, name, &length), static_cast<DWORD>(ERROR_MORE_DATA));
  length = 64;
  ASSERT_EQ(WNetGetProviderNameW(WNNC_NET_DAV, name, &length), static_cast<DWORD>(NO_ERROR));
  EXPECT_EQ(std::u16string(name), u"Web Client Network");
  EXPECT_EQ(WNetGetProviderNameW(0x00020000, name, &length), static_cast<DWORD>(ERROR_BAD_PROVIDER));
}

TEST_F(NetDrives, TheWebClientServiceExistsOnlyWithAProvider) {
  auto exists = [] {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceW(manager, u"WebClient", SERVICE_QUERY_STATUS);
    // Read before the handles are closed, as closing may change the last error.
    const DWORD error = GetLastError();
    if (service != nullptr) CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return service != nullptr ? 0u : error;
  };
  EXPECT_EQ(exists(), 0u);
  QivPlat::UseRecordingNetProvider(true, false);
  EXPECT_EQ(exists(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
}

}  // namespace
