// The WinINet cookie read over the user's cookie store: the store's rows as libcurl keeps them,
// written with the sqlite3 command line; domain, path, secure, expiry and HttpOnly decide, and a
// buffer too small is answered with the size needed. A cookie without expiry lasts as long as the
// desktop session that saved it, which a request of the layer's client object shows.
#include "plat/wininet.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "plat/com.h"
#include "plat/error.h"
#include "plat/variant.h"
#include "platform/testing/privatehome.h"
#include "platform/testing/uploadpeer.h"

namespace {

std::string StorePath() { return plattest::PrivatePlaces().home + "/cookies.sqlite"; }

// Runs SQL on the store with the command line, as another program would; its output.
std::string Sql(const std::string& sql) {
  std::string out;
  FILE* pipe = popen(("sqlite3 '" + StorePath() + "' \"" + sql + "\"").c_str(), "r");
  if (pipe == nullptr) return "!popen";
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  pclose(pipe);
  return out;
}

void Store(const std::vector<std::string>& lines) {
  const std::string db = StorePath();
  std::string sql = "CREATE TABLE IF NOT EXISTS cookies (line TEXT NOT NULL); DELETE FROM cookies;";
  for (const std::string& line : lines) sql += " INSERT INTO cookies (line) VALUES (char(" + [&] {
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

// Lasting cookies (expiring in 2100): rows without a session are of no session at all.
TEST(CookieRead, TheStoresCookieForTheUrlIsFoundAsARequestWouldSendIt) {
  Store({"srv.example\tFALSE\t/\tFALSE\t4102444800\tQRN\tsession",
         ".example\tTRUE\t/\tFALSE\t4102444800\tlang\tde",
         "#HttpOnly_srv.example\tFALSE\t/\tTRUE\t4102444800\tsecret\thidden",
         "srv.example\tFALSE\t/app\tFALSE\t4102444800\tQRN\tapp-session",
         "srv.example\tFALSE\t/\tFALSE\t1\told\tgone",
         "other.example\tFALSE\t/\tFALSE\t4102444800\tQRN\tnot-ours"});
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

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

VARIANT Text(const std::string& text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(Wide(text).c_str());
  return v;
}

// One GET through the client request object, which reads the store before and saves it after.
void Fetch(const std::string& url) {
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  void* made = nullptr;
  constexpr CLSID kXmlHttp60 = {0x88D96A0Au, 0xF192u, 0x11D4u, {0xA6, 0x5F, 0x00, 0x40, 0x96, 0x32, 0x51, 0xE5}};
  ASSERT_EQ(CoCreateInstance(kXmlHttp60, nullptr, CLSCTX_ALL, IID_IDispatch, &made), S_OK);
  IDispatch* client = static_cast<IDispatch*>(made);
  VARIANT args[3];
  VariantInit(&args[0]);
  args[0].vt = VT_BOOL;
  args[0].boolVal = VARIANT_FALSE;
  args[1] = Text(url);
  args[2] = Text("GET");  // in reverse order, as IDispatch takes them
  DISPPARAMS open{args, nullptr, 3, 0};
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXPECT_EQ(client->Invoke(1, IID_NULL, 0x400, DISPATCH_METHOD, &open, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(client->Invoke(5, IID_NULL, 0x400, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), S_OK);
  for (VARIANT& v : args) VariantClear(&v);
  client->Release();
  CoUninitialize();
}

TEST(CookieRead, ACookieWithoutExpiryEndsWithTheDesktopSessionThatSavedIt) {
  Store({});
  QivTest::UploadPeer peer(
      R"([{"headers":[["Set-Cookie","qivsession=one; Path=/"],["Set-Cookie","qivlasting=two; Path=/; Max-Age=3600"]]},)"
      R"({"status":200}])");
  ASSERT_GT(peer.port, 0);
  const std::u16string url = Wide(peer.Url("/"));
  Fetch(peer.Url("/first"));
  EXPECT_EQ(Get(url.c_str(), u"qivsession", 0), "one");
  EXPECT_EQ(Get(url.c_str(), u"qivlasting", 0), "two");
  // Only the session cookie is bound to a session.
  EXPECT_EQ(Sql("SELECT count(*) FROM cookies WHERE session IS NOT NULL"), "1\n");

  // As a desktop session that has ended left its rows; a lasting cookie outlives its session.
  Sql("UPDATE cookies SET session = 'an ended session'");
  EXPECT_EQ(Get(url.c_str(), u"qivsession", 0), "!259");
  EXPECT_EQ(Get(url.c_str(), u"qivlasting", 0), "two");

  // A request neither sends the ended cookie nor keeps it.
  Fetch(peer.Url("/second"));
  const std::vector<std::string> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].find("GET /first"), std::string::npos);
  EXPECT_EQ(requests[1].find("qivsession"), std::string::npos) << requests[1];
  EXPECT_NE(requests[1].find("qivlasting=two"), std::string::npos) << requests[1];
  EXPECT_EQ(Sql("SELECT count(*) FROM cookies WHERE line LIKE '%qivsession%'"), "0\n");
  EXPECT_EQ(Sql("SELECT count(*) FROM cookies WHERE line LIKE '%qivlasting%'"), "1\n");
  Store({});
}

// A store written before sessions were kept: its cookies without expiry belong to no live session.
TEST(CookieRead, AStoreWithoutSessionsKeepsOnlyItsLastingCookies) {
  const std::string db = StorePath();
  ASSERT_EQ(system(("rm -f '" + db + "' '" + db + "-wal' '" + db + "-shm'").c_str()), 0);
  Store({"srv.example\tFALSE\t/\tFALSE\t0\tQRN\tstale", "srv.example\tFALSE\t/\tFALSE\t4102444800\tlang\tde"});
  EXPECT_EQ(Get(u"https://srv.example/", u"QRN", 0), "!259");
  EXPECT_EQ(Get(u"https://srv.example/", u"lang", 0), "de");
  EXPECT_EQ(Sql("SELECT count(*) FROM pragma_table_info('cookies') WHERE name = 'session'"), "1\n");
  Store({});
}

}  // namespace
