// Challenge values as servers and proxies send them, and the scheme each side then takes.
#include "clients/common/http/request/headers/challenges.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/testing/earlyplaces.h"

namespace {

using namespace CXHttp;
using QivGuiBase::AnsiStr;

TEST(Challenges, ValuesTable) {
  struct Case {
    const char* value;
    bool basic, ntlm, digest, negotiate;
    const char* basicRealm;
    const char* digestRealm;
  };
  const Case cases[] = {
      {"Negotiate, NTLM, Basic realm=\"r\"", true, true, false, true, "r", ""},
      {"Digest realm=\"a, b\", nonce=\"x,y\", qop=\"auth\"", false, false, true, false, "", "a, b"},
      {"Basic realm=\"say \\\"hi\\\" \\\\ there\"", true, false, false, false, "say \"hi\" \\ there", ""},
      {"Basic realm=\"two \"\" quotes\"", true, false, false, false, "two \" quotes", ""},
      {"Basic realm=\"caf\xE9\"", true, false, false, false, "caf\xC3\xA9", ""},
      {"basic REALM=plain", true, false, false, false, "plain", ""},
      {"Bearer realm=\"api\", error=\"invalid\"", false, false, false, false, "", ""},
      {"Bearer realm=\"api\", Basic realm=\"b\"", true, false, false, false, "b", ""},
      {"Digest realm=\"first\", Digest realm=\"second\"", false, false, true, false, "", "second"},
      {"Basic", true, false, false, false, "", ""},
      {"NTLM TlRMTVNTUAACAAAA", false, true, false, false, "", ""},
      {"Basic realm=\"unterminated, Digest realm=\"x\"", true, false, false, false, "unterminated, Digest realm=\"x", ""},
      {"  ,, ,Digest realm = \"spaced\" ", false, false, true, false, "", "spaced"},
      {"", false, false, false, false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ChallengeOffer offer;
    ParseChallenge(c.value, offer);
    EXPECT_EQ(offer.basic, c.basic);
    EXPECT_EQ(offer.ntlm, c.ntlm);
    EXPECT_EQ(offer.digest, c.digest);
    EXPECT_EQ(offer.negotiate, c.negotiate);
    EXPECT_EQ(offer.basicRealm, c.basicRealm);
    EXPECT_EQ(offer.digestRealm, c.digestRealm);
  }
}

// The strongest offered scheme wins, in the four steps' order; a proxy always logs on by itself,
// a loopback server (intranet) does on its first attempt; Basic is never a plain-http server's.
TEST(Challenges, SchemeChoiceTable) {
  struct Case {
    const char* value;
    const char* url;
    int attempt;
    bool proxy;
    LONG startBits;
    LONG bits;
    const char* realm;
    bool prompt;
  };
  const char* https = "https://127.0.0.1/";
  const char* internet = "https://server.example/";
  const Case cases[] = {
      {"Negotiate, NTLM, Basic realm=\"r\"", https, 1, false, 1, 4, "", false},
      {"Negotiate, NTLM, Basic realm=\"r\"", https, 2, false, 1, 4, "", true},
      {"Negotiate, NTLM, Basic realm=\"r\"", internet, 1, false, 1, 4, "", true},
      {"NTLM, Basic realm=\"r\"", https, 1, false, 1, 8, "", false},
      {"NTLM, Basic realm=\"r\"", internet, 1, true, 1, 8, "", false},
      {"Digest realm=\"d\", NTLM, Basic realm=\"b\"", https, 1, false, 1, 2, "d", true},
      {"Basic realm=\"b\"", https, 1, false, 1, 1, "b", true},
      {"Basic realm=\"b\"", "http://127.0.0.1/", 1, false, 1, 1, "kept", false},
      {"Basic realm=\"b\"", "http://proxy.example:3128", 1, true, 1, 1, "b", true},
      {"Bearer realm=\"x\"", https, 1, false, 1, 1, "kept", false},
      // A later header of the same answer: Basic does not take back what Digest chose.
      {"Basic realm=\"b\"", https, 1, false, 2, 2, "kept", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " " + c.url + " " + std::to_string(c.attempt));
    ChallengeOffer offer;
    ParseChallenge(c.value, offer);
    AuthenticationChoice choice;
    choice.bits = c.startBits;
    choice.realm = AnsiStr("kept");
    SelectAuthenticationScheme(c.attempt, c.proxy, offer, AnsiStr(c.url), choice);
    EXPECT_EQ(choice.bits, c.bits);
    EXPECT_STREQ(choice.realm.GetStr(), c.realm);
    EXPECT_EQ(choice.promptNeeded, c.prompt);
  }
}

TEST(Challenges, AutomaticLogonByZone) {
  EXPECT_TRUE(IsAutomaticLogonAllowed(AnsiStr("http://anything.example/"), true));
  EXPECT_TRUE(IsAutomaticLogonAllowed(AnsiStr("http://intranethost/"), false));
  EXPECT_TRUE(IsAutomaticLogonAllowed(AnsiStr("https://localhost:8443/"), false));
  EXPECT_FALSE(IsAutomaticLogonAllowed(AnsiStr("https://server.example/"), false));
  EXPECT_FALSE(IsAutomaticLogonAllowed(AnsiStr("not a url"), false));
}

}  // namespace
