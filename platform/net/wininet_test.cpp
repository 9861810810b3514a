// WinINet's cookies in the user's cookie store (read here as the SQLite file it is).
#include "plat/wininet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "platform/testing/privatehome.h"

namespace {

// Runs the cookie functions against a store in a private home and reads the resulting SQLite table
// back on its own connection. The fixture empties the table before each test, so expected contents
// can be given in full. Execute plants rows as another program would, while LoadCookies and Stored
// look at what the calls left behind. The initializer here runs PrivatePlaces before the first
// test touches the store.
const bool g_placesSet = (plattest::PrivatePlaces(), true);

std::string StorePath() { return plattest::PrivatePlaces().home + "/cookies.sqlite"; }

// Rows come back in rowid order, which lets the tests compare whole lists. If the table does not
// exist yet the query fails and the list is simply empty.
std::vector<std::string> LoadCookies() {
  std::vector<std::string> lines;
  sqlite3* db = nullptr;
  if (sqlite3_open(StorePath().c_str(), &db) == SQLITE_OK) {
    sqlite3_exec(
        db, "SELECT line FROM cookies ORDER BY rowid",
        [](void* out, int, char** values, char**) {
          // SQLite takes a plain function pointer, so the lambda captures nothing and gets the
          // vector through the first argument. Returning anything but 0 would stop the query.
          static_cast<std::vector<std::string>*>(out)->emplace_back(values[0] != nullptr ? values[0] : "");
          return 0;
        },
        &lines, nullptr);
  }
  // SQLite normally gives a handle even when opening fails, and it has to be closed in that case
  // too.
  sqlite3_close(db);
  return lines;
}

bool Execute(const char* sql) {
  // A test may plant rows before the layer has stored anything, so the folder and the table are
  // made here when missing.
  std::filesystem::create_directories(plattest::PrivatePlaces().home);
  sqlite3* db = nullptr;
  bool ok = sqlite3_open(StorePath().c_str(), &db) == SQLITE_OK &&
            sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS cookies (line TEXT NOT NULL)", nullptr, nullptr, nullptr) == SQLITE_OK &&
            sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

bool Stored(const std::string& line) {
  const std::vector<std::string> lines = LoadCookies();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class WinInetCookies : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running on a table that was not emptied.
  void SetUp() override { ASSERT_TRUE(Execute("DELETE FROM cookies")); }
};

TEST_F(WinInetCookies, ACookieIsWrittenAsItsOwnRecord) {
  // Another program's lasting cookie (one without expiry would belong to no live session).
  ASSERT_TRUE(Execute("INSERT INTO cookies (line) VALUES ('other.example\tFALSE\t/\tFALSE\t4102444800\tkeep\t1')"));
  // The host is stored in lower case, the default path of "/a/page" is "/a", and expiry 0 marks a
  // cookie for the session.
  EXPECT_EQ(InternetSetCookieExA("http://Host.Example/a/page", "n", "v", 0, 0), COOKIE_STATE_ACCEPT);
  EXPECT_EQ(InternetSetCookieExA("https://host.example/", nullptr, "s=1; Secure; Path=/; Domain=.host.example", 0, 0),
            COOKIE_STATE_ACCEPT);
  EXPECT_EQ(LoadCookies(), (std::vector<std::string>{"other.example\tFALSE\t/\tFALSE\t4102444800\tkeep\t1",
                                                     "host.example\tFALSE\t/a\tFALSE\t0\tn\tv",
                                                     ".host.example\tTRUE\t/\tTRUE\t0\ts\t1"}));
  // The same name, domain and path again: replaced, not added.
  EXPECT_EQ(InternetSetCookieExA("http://host.example/a/other", "n", "w", 0, 0), COOKIE_STATE_ACCEPT);
  // "/a/other" also has the default path "/a", so the second call meets the same record.
  EXPECT_TRUE(Stored("host.example\tFALSE\t/a\tFALSE\t0\tn\tw"));
  EXPECT_FALSE(Stored("host.example\tFALSE\t/a\tFALSE\t0\tn\tv"));
  EXPECT_EQ(LoadCookies().size(), 3u);
}

TEST_F(WinInetCookies, HttpOnlyNeedsTheFlagAndAPastDateDeletes) {
  // Cleared first, so that an error left by an earlier call cannot satisfy the check.
  SetLastError(0);
  EXPECT_EQ(InternetSetCookieExA("http://host.example/", nullptr, "h=1;HttpOnly", 0, 0), COOKIE_STATE_UNKNOWN);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_OPERATION));
  EXPECT_EQ(InternetSetCookieExA("http://host.example/", nullptr, "h=1;HttpOnly", INTERNET_COOKIE_HTTPONLY, 0),
            COOKIE_STATE_ACCEPT);
  EXPECT_TRUE(Stored("#HttpOnly_host.example\tFALSE\t/\tFALSE\t0\th\t1"));
  // The date lies in the past, so the call removes the stored cookie and still reports acceptance.
  EXPECT_EQ(InternetSetCookieExA("http://host.example/", nullptr, "h=1;Expires=Thu, 01 Jan 1970 00:00:00 GMT;HttpOnly",
                                 INTERNET_COOKIE_HTTPONLY, 0),
            COOKIE_STATE_ACCEPT);
  EXPECT_TRUE(LoadCookies().empty());
}

TEST_F(WinInetCookies, RefusedCalls) {
  struct Case {
    const char* url;
    const char* data;
    LONG error;
  } const cases[] = {
      {"ftp://host.example/", "a=1", ERROR_INVALID_PARAMETER},
      {"not a url", "a=1", ERROR_INVALID_PARAMETER},
      {"http://host.example/", "novalue", ERROR_INVALID_PARAMETER},
      {"http://host.example/", "=1", ERROR_INVALID_PARAMETER},
      {"http://host.example/", "a=1\tb", ERROR_INVALID_PARAMETER},
      // A domain the host does not belong to.
      {"http://host.example/", "a=1; Domain=other.example", ERROR_INVALID_OPERATION},
      {"http://badhost.example/", "a=1; Domain=host.example", ERROR_INVALID_OPERATION},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    // The name is null, so each row's data is the entire cookie text.
    EXPECT_EQ(InternetSetCookieExA(c.url, nullptr, c.data, 0, 0), COOKIE_STATE_UNKNOWN) << c.data;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.error)) << c.data;
  }
  // None of the refused calls may have written a row.
  EXPECT_TRUE(LoadCookies().empty());
}

}  // namespace

namespace {

TEST_F(WinInetCookies, EndingTheBrowserSessionRemovesOnlyCookiesWithoutExpiry) {
  ASSERT_TRUE(Execute("INSERT INTO cookies (line) VALUES ('other.example\tFALSE\t/\tFALSE\t4102444800\tkeep\t1')"));
  ASSERT_EQ(InternetSetCookieExA("http://host.example/", nullptr, "QRN=abc;HttpOnly", INTERNET_COOKIE_HTTPONLY, 0),
            COOKIE_STATE_ACCEPT);
  ASSERT_EQ(InternetSetCookieExA("http://host.example/", nullptr, "s=1", 0, 0), COOKIE_STATE_ACCEPT);
  ASSERT_EQ(InternetSetCookieExA("http://host.example/", nullptr, "lasting=2; Max-Age=3600", 0, 0), COOKIE_STATE_ACCEPT);
  // One planted row, two session cookies and one that lasts an hour.
  ASSERT_EQ(LoadCookies().size(), 4u);
  std::u16string value(64, u'\0');
  // The size is counted in characters, not bytes.
  DWORD size = static_cast<DWORD>(value.size());
  ASSERT_TRUE(InternetGetCookieExW(u"http://host.example/", u"QRN", value.data(), &size, INTERNET_COOKIE_HTTPONLY, nullptr));

  EXPECT_TRUE(InternetSetOptionW(nullptr, INTERNET_OPTION_END_BROWSER_SESSION, nullptr, 0));
  const std::vector<std::string> lines = LoadCookies();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "other.example\tFALSE\t/\tFALSE\t4102444800\tkeep\t1");
  // The expiry depends on the clock, so only the end of this line is compared.
  EXPECT_NE(lines[1].find("\tlasting\t2"), std::string::npos);
  // The size is also an output, so it is set again before the second call.
  size = static_cast<DWORD>(value.size());
  SetLastError(0);
  EXPECT_FALSE(InternetGetCookieExW(u"http://host.example/", u"QRN", value.data(), &size, INTERNET_COOKIE_HTTPONLY, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
}

TEST_F(WinInetCookies, OtherOptionsAndHandlesAreRefused) {
  ASSERT_EQ(InternetSetCookieExA("http://host.example/", nullptr, "s=1", 0, 0), COOKIE_STATE_ACCEPT);
  // Any non-null pointer will do as a handle, since the call must refuse it without using it.
  int handle = 0;
  SetLastError(0);
  EXPECT_FALSE(InternetSetOptionW(&handle, INTERNET_OPTION_END_BROWSER_SESSION, nullptr, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  SetLastError(0);
  EXPECT_FALSE(InternetSetOptionW(nullptr, 41, nullptr, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // The session cookie is still there, so neither refused call ended the session.
  EXPECT_EQ(LoadCookies().size(), 1u);
}

}  // namespace
