// The layer's "winhttp.dll" as a caller binds it: the module and its hiding, URLs taken apart, the
// user's proxy settings from the registry, and handles that are not (or no longer) there.
#include "plat/winhttp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "plat/error.h"
#include "plat/message.h"
#include "plat/module.h"
#include "plat/registry.h"
#include "platform/testing/privatehome.h"

namespace {

// Calls the layer's WinHTTP functions directly and judges them by return value, GetLastError and
// the structures they fill. This initializer runs PrivatePlaces before the first test body, so the
// registry writes below come after that set-up. The tests share process-wide state, namely an
// environment variable and the Internet Settings key, and each one that changes it puts it back at
// its end. The proxy tests rely on that, because they begin by expecting no settings at all.
// Handles are taken in the order session, connection, request.
const bool g_placesSet = (plattest::PrivatePlaces(), true);

// The addresses from GetProcAddress are compared with the functions linked into the test, so a
// module that merely has the same exports would not pass.
TEST(WinHttpModule, IsTheLayersOwnUnlessHidden) {
  HMODULE module = LoadLibraryA("winhttp.dll");
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module, "WinHttpOpen")), reinterpret_cast<void*>(&WinHttpOpen));
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module, "WinHttpWebSocketSend")),
            reinterpret_cast<void*>(&WinHttpWebSocketSend));
  FreeLibrary(module);
  // The list is split at semicolons and matched without regard to case: the entry WINHTTP.DLL
  // hides "winhttp.dll", and also "winhttp" without its extension. The variable holds for the
  // whole process, so it must be unset before the test ends.
  setenv("QIVPLAT_HIDDEN_MODULES", "comctl32.dll;WINHTTP.DLL", 1);
  EXPECT_EQ(LoadLibraryA("winhttp.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(LoadLibraryA("winhttp"), nullptr);
  // A module that is not in the list must still load while others are hidden.
  HMODULE kernel = LoadLibraryA("kernel32.dll");
  EXPECT_NE(kernel, nullptr);
  unsetenv("QIVPLAT_HIDDEN_MODULES");
}

// The parts point into the URL and are not terminated there, so the length alone marks their end.
// A null pointer becomes "(none)", which keeps a part that was never set apart from one that is
// present but empty.
std::u16string Part(LPWSTR at, DWORD length) { return at == nullptr ? u"(none)" : std::u16string(at, length); }

TEST(WinHttpCrackUrl, TakesUrlsApart) {
  struct Case {
    const char16_t* url;
    int scheme;
    const char16_t *host, *user, *password, *path, *extra;
    // Without a port in the URL the scheme decides: 80 for http, 443 for https.
    INTERNET_PORT port;
  } cases[] = {
      {u"http://example.com", INTERNET_SCHEME_HTTP, u"example.com", u"", u"", u"", u"", 80},
      {u"https://h:8443/a/b?x=1#f", INTERNET_SCHEME_HTTPS, u"h", u"", u"", u"/a/b", u"?x=1#f", 8443},
      {u"http://alice:wonder@h/p", INTERNET_SCHEME_HTTP, u"h", u"alice", u"wonder", u"/p", u"", 80},
      {u"HTTPS://bob@h/", INTERNET_SCHEME_HTTPS, u"h", u"bob", u"", u"/", u"", 443},
      {u"http://[::1]:8080/x", INTERNET_SCHEME_HTTP, u"[::1]", u"", u"", u"/x", u"", 8080},
  };
  for (const Case& c : cases) {
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // A null pointer with a non-zero length asks WinHttpCrackUrl for a pointer into the URL
    // instead of a copy. Left at zero, a length would mean that the part is not wanted.
    parts.dwHostNameLength = parts.dwUserNameLength = parts.dwPasswordLength = parts.dwUrlPathLength =
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    ASSERT_TRUE(WinHttpCrackUrl(c.url, 0, 0, &parts));
    EXPECT_EQ(parts.nScheme, c.scheme);
    EXPECT_EQ(Part(parts.lpszHostName, parts.dwHostNameLength), c.host);
    EXPECT_EQ(Part(parts.lpszUserName, parts.dwUserNameLength), c.user);
    EXPECT_EQ(Part(parts.lpszPassword, parts.dwPasswordLength), c.password);
    EXPECT_EQ(Part(parts.lpszUrlPath, parts.dwUrlPathLength), c.path);
    EXPECT_EQ(Part(parts.lpszExtraInfo, parts.dwExtraInfoLength), c.extra);
    EXPECT_EQ(parts.nPort, c.port);
  }
  struct Bad {
    const char16_t* url;
    DWORD error;
  } bad[] = {
      {u"ftp://h/", ERROR_WINHTTP_UNRECOGNIZED_SCHEME},
      {u"no scheme", ERROR_WINHTTP_UNRECOGNIZED_SCHEME},
      {u"http://h:99999/", ERROR_WINHTTP_INVALID_URL},
      {u"http://h:/", ERROR_WINHTTP_INVALID_URL},
      {u"http:///path", ERROR_WINHTTP_INVALID_URL},
  };
  // The lengths stay zero here, so no part is asked for and the URL must be refused all the same.
  // 99999 is above the highest port, 65535, and "h:" has a colon with no port after it.
  for (const Bad& b : bad) {
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    EXPECT_FALSE(WinHttpCrackUrl(b.url, 0, 0, &parts));
    EXPECT_EQ(GetLastError(), b.error);
  }
}

// The size is in bytes and, for strings, has to include the terminator, which sizeof on a char16_t
// array does: the 18 characters of "proxy.example:3128" give 38 bytes. A failed ASSERT leaves only
// this helper; the calling test runs on, marked as failed.
void SetSetting(const char16_t* name, DWORD type, const void* data, DWORD size) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST(WinHttpProxyConfig, IsTheUsersFromTheRegistryWhenSwitchedOn) {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  ASSERT_TRUE(WinHttpGetIEProxyConfigForCurrentUser(&config));
  EXPECT_EQ(config.lpszProxy, nullptr);
  const char16_t server[] = u"proxy.example:3128";
  const char16_t bypass[] = u"<local>;*.example";
  SetSetting(u"ProxyServer", REG_SZ, server, sizeof server);
  SetSetting(u"ProxyOverride", REG_SZ, bypass, sizeof bypass);
  DWORD off = 0, on = 1;
  // With the server stored but the switch at 0, the proxy must still come back as null.
  SetSetting(u"ProxyEnable", REG_DWORD, &off, sizeof off);
  ASSERT_TRUE(WinHttpGetIEProxyConfigForCurrentUser(&config));
  EXPECT_EQ(config.lpszProxy, nullptr);
  SetSetting(u"ProxyEnable", REG_DWORD, &on, sizeof on);
  ASSERT_TRUE(WinHttpGetIEProxyConfigForCurrentUser(&config));
  ASSERT_NE(config.lpszProxy, nullptr);
  ASSERT_NE(config.lpszProxyBypass, nullptr);
  EXPECT_EQ(std::u16string(config.lpszProxy), server);
  EXPECT_EQ(std::u16string(config.lpszProxyBypass), bypass);
  // The returned strings belong to the caller and are released with GlobalFree.
  GlobalFree(config.lpszProxy);
  GlobalFree(config.lpszProxyBypass);
  // The next proxy test expects a null proxy because no server is set, so these values must not
  // outlive this test.
  RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");
}

// Automatic detection and the script address are given whether the manual proxy is on or off.
TEST(WinHttpProxyConfig, DetectionAndScriptAddressStandBesideTheManualProxy) {
  const char16_t script[] = u"http://config.example/proxy.pac";
  SetSetting(u"AutoConfigURL", REG_SZ, script, sizeof script);
  for (const DWORD enable : {0u, 1u}) {
    for (const DWORD detect : {0u, 1u}) {
      SCOPED_TRACE(std::to_string(enable) + " " + std::to_string(detect));
      SetSetting(u"ProxyEnable", REG_DWORD, &enable, sizeof enable);
      SetSetting(u"AutoDetect", REG_DWORD, &detect, sizeof detect);
      // A fresh structure for each round, so that no pointer freed in the round before is still in
      // it.
      WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
      ASSERT_TRUE(WinHttpGetIEProxyConfigForCurrentUser(&config));
      EXPECT_EQ(config.fAutoDetect, detect != 0 ? TRUE : FALSE);
      ASSERT_NE(config.lpszAutoConfigUrl, nullptr);
      EXPECT_EQ(std::u16string(config.lpszAutoConfigUrl), script);
      EXPECT_EQ(config.lpszProxy, nullptr);  // no server is set
      GlobalFree(config.lpszAutoConfigUrl);
    }
  }
  RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  ASSERT_TRUE(WinHttpGetIEProxyConfigForCurrentUser(&config));
  // With the key gone, detection reads as off and no script address is given.
  EXPECT_EQ(config.fAutoDetect, FALSE);
  EXPECT_EQ(config.lpszAutoConfigUrl, nullptr);
}

TEST(WinHttpHandles, OnlyLiveHandlesOfTheRightKindAreUsed) {
  HINTERNET session = WinHttpOpen(u"agent", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
  ASSERT_NE(session, nullptr);
  // A session is no connection.
  EXPECT_EQ(WinHttpOpenRequest(session, u"GET", u"/", nullptr, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE));
  // A host name that would change the URL is refused.
  EXPECT_EQ(WinHttpConnect(session, u"evil.example/x?", 80, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINHTTP_INVALID_URL));
  // WinHttpConnect does not contact the host: it succeeds for port 1 on the loopback address,
  // where no server is expected, and the failure shows only at WinHttpReceiveResponse.
  HINTERNET connect = WinHttpConnect(session, u"127.0.0.1", 1, 0);
  ASSERT_NE(connect, nullptr);
  HINTERNET request = WinHttpOpenRequest(connect, u"GET", u"/", nullptr, nullptr, nullptr, 0);
  ASSERT_NE(request, nullptr);
  DWORD size = 0;
  // There is no response yet, so asking for its status text is an error of state, not of handle
  // type.
  EXPECT_FALSE(WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_TEXT, nullptr, nullptr, &size, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINHTTP_INCORRECT_HANDLE_STATE));
  // The header has no colon. A length of -1 means that the text ends at its terminator.
  EXPECT_FALSE(WinHttpAddRequestHeaders(request, u"Bad Header\r\n", static_cast<DWORD>(-1), WINHTTP_ADDREQ_FLAG_ADD));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINHTTP_INVALID_HEADER));
  ASSERT_TRUE(WinHttpSendRequest(request, nullptr, 0, nullptr, 0, 0, 0));
  EXPECT_FALSE(WinHttpReceiveResponse(request, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINHTTP_CANNOT_CONNECT));
  EXPECT_TRUE(WinHttpCloseHandle(request));
  // The closed value must be recognised as dead by a second close as well as by a read.
  EXPECT_FALSE(WinHttpCloseHandle(request));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(WinHttpReadData(request, &size, sizeof size, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_TRUE(WinHttpCloseHandle(connect));
  EXPECT_TRUE(WinHttpCloseHandle(session));
  // This function gives its error as the return value instead of through GetLastError.
  EXPECT_EQ(WinHttpWebSocketSend(session, WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE, nullptr, 0),
            static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
