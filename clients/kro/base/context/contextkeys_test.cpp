#include "clients/kro/base/context/contextkeys.h"

#include <string>

#include <gtest/gtest.h>

#include "plat/windows.h"
#include "platform/testing/earlyplaces.h"

namespace {

using namespace KroBase;

// The scope tests write entries into a home of this program's own.
const bool g_placesSet = (plattest::PrivatePlaces(), true);

std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

struct KeyCase {
  const char* input;
  const char* key;
};

TEST(ContextKeys, DomainKeys) {
  const KeyCase cases[] = {
      {"https://Srv.Corp:8443/Web%20Client/app/", "[srv.corp]{8443}(web%20client)(app)"},
      {"https://host/", "[host]"},
      {"https://host:0/", "[host]"},
      {"https://host:443/", "[host]{443}"},
      {"https://host:007/x", "[host]{7}(x)"},
      {"", "[]"},
      {"https://\xc3\xa4/", "[%c3%a4]"},
      {"https://%C3%A4/", "[%c3%a4]"},
      {"https://host/a//b?x=1#f", "[host](a)(b)"},
      {"https://user@Host/", "[host]"},
      {"https://host/%7euser/A+B", "[host](~user)(a%2bb)"},
      // An escaped slash stays inside its segment; it never splits the key.
      {"https://host/a%2Fb/", "[host](a%2fb)"},
      {"https://h%2Fx/", "[h%2fx]"},
      // A port beyond 32 bits is not a port.
      {"https://host:99999999999/", "[host]"},
  };
  for (const KeyCase& c : cases) EXPECT_EQ(S(MakeDomainKey(c.input)), c.key) << c.input;
}

TEST(ContextKeys, ObjectKeys) {
  const KeyCase cases[] = {
      {"QOZ.1.1001.1.4711", "1-1001-1-4711"},
      {"a@b:7", "a-b-7"},
      {"qoz.1", "qoz-1"},
      {"a..b", "a--b"},
      {".a", "-a"},
      {"a.", "a"},
      {"", "#"},
      {"QOZ", "#"},
      {"QOZ.", "#"},
      {"QOZ..x", "-x"},
      {"User.Name@Example.COM", "User-Name-Example-COM"},
      // Bytes that would nest keys or directories are escaped; everything else stays as it is.
      {"a/b", "a%2fb"},
      {"a\\b", "a%5cb"},
      {"..\\..\\x", "--%5c--%5cx"},
      {"a\tb\x01", "a%09b%01"},
      {"a%2fb", "a%2fb"},
      {"\xc3\xa4 x", "\xc3\xa4 x"},
  };
  for (const KeyCase& c : cases) EXPECT_EQ(S(MakeObjectKey(c.input)), c.key) << c.input;
}

TEST(ContextKeys, WsidKeys) {
  const KeyCase cases[] = {
      {"QOZ.1.1001.1.4711$t$QOZ.1.1001.2.7", "1-1001-1-4711[t][1-1001-2-7]"},
      {"h$$x", "h[#][x]"},
      {"h$", "h"},
      {"$x", "#[x]"},
      {"", "#"},
      {"a/b$c\\d", "a%2fb[c%5cd]"},
  };
  for (const KeyCase& c : cases) EXPECT_EQ(S(MakeWsidKey(c.input)), c.key) << c.input;
}

TEST(ContextKeys, DeprecatedKeys) {
  const KeyCase cases[] = {
      {"https://Srv.Corp:8443/Web/App/", "srv-corp-8443-web-app"},
      {"http://host//x", "host--x"},
      {"no slash", "#"},
      {"https://", "#"},
      {"https://host", "host"},
      {"https://Host/Web%20Client/", "host-web%20client"},
      {"https://host/a\\..\\b", "host-a%5c--%5cb"},
  };
  for (const KeyCase& c : cases) EXPECT_EQ(S(MakeDeprecatedKey(c.input)), c.key) << c.input;
}

TEST(ContextKeys, RegistryKeysOfContexts) {
  EXPECT_EQ(S(GetCXRegistry("https://srv.corp/app/", "QOZ.1.1001.1.4711").GetPath()),
            "HKEY_COMPANY\\QuendrixZorelCX23\\[srv.corp](app)\\1-1001-1-4711");
  EXPECT_EQ(S(GetCXRegistry("https://srv.corp/app/", "").GetPath()), "HKEY_COMPANY\\QuendrixZorelCX23\\[srv.corp](app)\\#");
  EXPECT_EQ(S(GetCXRegistry("https://srv.corp/", "dom\\user").GetPath()),
            "HKEY_COMPANY\\QuendrixZorelCX23\\[srv.corp]\\dom%5cuser");
  EXPECT_EQ(S(GetINRegistry("https://Srv.Corp:8443/x").GetPath()), "HKEY_COMPANY\\QuendrixZorelIN23\\[srv.corp]{8443}(x)");
  // Only named: nothing is created.
  EXPECT_FALSE(GetCXRegistry("https://srv.corp/app/", "QOZ.1.1001.1.4711").IsKey());
}

TEST(ContextKeys, AnOutsideUserIdStaysOneKeyBelowItsDomain) {
  // A user id made to climb or nest: its key is one subkey of the domain key, whatever it holds.
  const Registry key = GetCXRegistry("https://srv.corp/", "..\\..\\Environment");
  ASSERT_TRUE(key.Write("", "UserId", AnsiStr("x")));
  const Registry domain = Registry(QivGuiBase::RegistryCompany, "QuendrixZorelCX23\\[srv.corp]");
  EXPECT_EQ(domain.GetKeyCount(), 1u);
  EXPECT_EQ(S(domain.GetKey(0u)), "--%5c--%5cEnvironment");
  EXPECT_TRUE(Registry(QivGuiBase::RegistryCompany, "QuendrixZorelCX23").RemoveKey());
}

TEST(ContextKeys, RelevantScopeByTheScopeValue) {
  const Registry entry(QivGuiBase::RegistryCompany, "ActiveDocuments\\probe");
  struct Case {
    const char* scope;  // null: no value
    const char* isCloud;
    bool relevant;
  } cases[] = {
      {"KT23", nullptr, true}, {"kt23", nullptr, true},   {"KW23", nullptr, false},
      {"KT2", nullptr, false}, {nullptr, nullptr, false}, {"", nullptr, false},
      // The per-machine scope of this build never asks for "IsCloud".
      {nullptr, "true", false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(entry.CreateKey());
    if (c.scope != nullptr) {
      ASSERT_TRUE(entry.Write("", "Scope", AnsiStr(c.scope)));
    }
    if (c.isCloud != nullptr) {
      ASSERT_TRUE(entry.Write("", "IsCloud", AnsiStr(c.isCloud)));
    }
    EXPECT_EQ(IsRelevantScope(entry), c.relevant) << (c.scope != nullptr ? c.scope : "(none)");
    ASSERT_TRUE(entry.RemoveKey());
  }
  EXPECT_FALSE(IsRelevantScope(entry));  // a missing key reads as empty values
}

}  // namespace
