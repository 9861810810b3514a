// The WinINet cookie read over the user's cookie store: the store's rows as libcurl keeps them,
// written with the sqlite3 command line; domain, path, secure, expiry and HttpOnly decide, and a
// buffer too small is answered with the size needed.
#include "plat/wininet.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "plat/error.h"
#include "platform/testing/privatehome.h"

namespace {

void Store(const std::vector<std::string>& lines) {
  const std::string db = plattest::PrivatePlaces().home + "/cookies.sqlite";
  std::string sql = "CREATE TABLE IF NOT EXISTS cookies (line TEXT NOT NULL); DELETE FROM cookies;";
  for (const std::string& line : lines) sql += " INSERT INTO cookies VALUES (char(" + [&] {
                                             std::string codes;
                                             for (unsigned char c : line) codes += (codes.empty() ? "" : ",") + std::to_string(c);
                                             return codes;
                                           }() + "));";
  ASSERT_EQ(system(("mkdir -p '" + plattest::PrivatePlaces().home + "' && sqlite3 '" + db + "' '" + sql + "'").c_str()), 0);
}

// The value, or "!<error>".
std::string Get(const char16_t* url, const char16_t* name, DWORD flags, DWORD capacity = 1025) {
  std::u16string buffer(capacity, u'\0');
  DWORD size = capacity;
  if (!InternetGetCookieExW(url, name, capacity != 0 ? buffer.data() : nullptr, &size, flags, nullptr))
    return "!" + std::to_string(GetLastError()) + (GetLastError() == ERROR_INSUFFICIENT_BUFFER ? " " + std::to_string(size) : "");
  std::string out;
  for (DWORD i = 0; i + 1 < size; ++i) out += static_cast<char>(buffer[i]);
  return out;
}

TEST(CookieRead, TheStoresCookieForTheUrlIsFoundAsARequestWouldSendIt) {
  Store({"srv.example\tFALSE\t/\tFALSE\t0\tQRN\tsession",
         ".example\tTRUE\t/\tFALSE\t0\tlang\tde",
         "#HttpOnly_srv.example\tFALSE\t/\tTRUE\t0\tsecret\thidden",
         "srv.example\tFALSE\t/app\tFALSE\t0\tQRN\tapp-session",
         "srv.example\tFALSE\t/\tFALSE\t1\told\tgone",
         "other.example\tFALSE\t/\tFALSE\t0\tQRN\tnot-ours"});
  const struct {
    const char16_t* url;
    const char16_t* name;
    DWORD flags;
    const char* answer;
  } cases[] = {
      {u"https://srv.example/", u"QRN", 0, "session"},
      {u"https://srv.example/app/x?y", u"QRN", 0, "app-session"},
      {u"https://srv.example/apple", u"QRN", 0, "session"},
      {u"https://a.srv.example/", u"lang", 0, "de"},
      {u"https://srv.example/", u"secret", 0, "!259"},
      {u"https://srv.example/", u"secret", INTERNET_COOKIE_HTTPONLY, "hidden"},
      {u"http://srv.example/", u"secret", INTERNET_COOKIE_HTTPONLY, "!259"},
      {u"https://srv.example/", u"old", 0, "!259"},
      {u"https://xsrv.example/", u"QRN", 0, "!259"},
  };
  for (const auto& c : cases) EXPECT_EQ(Get(c.url, c.name, c.flags), c.answer);
  EXPECT_EQ(Get(u"https://srv.example/", u"QRN", 0, 4), "!122 8");
  EXPECT_EQ(Get(u"https://srv.example/", u"QRN", 0, 8), "session");
}

}  // namespace
