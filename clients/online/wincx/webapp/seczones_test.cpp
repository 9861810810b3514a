// "CheckOffice365SecZone" over the layer's zone map: what moves into which zone, when the user is asked,
// the answers of a cancelled box, and the requests that are refused. The server address is the "url"
// option of the command line, so each case runs in a child process that has one.
#include "clients/online/wincx/webapp/seczones.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "clients/kro/base/utility/policy.h"
#include "clients/common/texts/uitexts.h"
#include "clients/online/wincx/testing/nativepeers.h"
#include "clients/online/wincx/context/usercontext.h"
#include "plat/desktop.h"
#include "plat/urlzone.h"
#include "platform/testing/privatehome.h"
#include "qiv/gui/base/testing/respawn.h"
#include "qiv/gui/gui/native/traced_test.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

// The comma expression calls PrivatePlaces for its effect, and true merely gives the constant a
// value. As a namespace-scope initializer it runs before a test body can delete or write registry
// keys.
const bool g_placesSet = (plattest::PrivatePlaces(), true);

constexpr const char* kServer = "https://dms.example/qrn/";

// In the parent: runs the test in a child whose command line names the server; true there.
bool InServerChild(const std::string& test) {
  // The child gets true and goes on with the test body. The parent gets false after the child has
  // ended, and the calling test then returns at once, so the body runs in the child alone.
  if (respawn::InChild()) return true;
  const respawn::Result result = respawn::Run(test, {std::string("-URL=") + kServer}, {});
  EXPECT_EQ(result.exitStatus, 0) << result.output;
  // A filter that matches no test also exits with 0, so the status alone would not show that the
  // body ran. A test name that differs from the TEST line is caught here.
  EXPECT_EQ(respawn::CountOf(result.output, "[  PASSED  ] 1 test"), 1u) << result.output;
  return false;
}

// Sets up and reads the user's zone map through the system's security manager. Constructing it
// empties the map, so mappings have to be made after that, and with no mapping the hosts of these
// tests count as Internet.
class Zones {
 public:
  Zones() {
    EXPECT_EQ(CoInternetCreateSecurityManager(nullptr, &manager_, 0), S_OK);
    // The result is not checked, because the key need not exist yet when a test starts.
    RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\ZoneMap");
  }
  ~Zones() {
    if (manager_ != nullptr) manager_->Release();
  }
  void Map(DWORD zone, const char16_t* pattern) { EXPECT_EQ(manager_->SetZoneMapping(zone, pattern, SZM_CREATE), S_OK); }
  DWORD ZoneOf(const char16_t* url) {
    // 99 is none of the URLZONE values used here. A failed lookup therefore can't pass for
    // URLZONE_LOCAL_MACHINE, which is 0.
    DWORD zone = 99;
    EXPECT_EQ(manager_->MapUrlToZone(url, &zone, 0), S_OK);
    return zone;
  }
  // Returns a set so that expectations don't depend on the order in which the manager lists the
  // patterns.
  std::set<std::string> Mappings(DWORD zone) {
    std::set<std::string> patterns;
    IEnumString* list = nullptr;
    manager_->GetZoneMappings(zone, &list, 0);
    // No enumerator counts as no mapping, and the caller gets an empty set.
    if (list == nullptr) return patterns;
    LPOLESTR text = nullptr;
    ULONG fetched = 0;
    // Asks for one string at a time; Next answers S_FALSE at the end of the list, which ends the
    // loop.
    while (list->Next(1, &text, &fetched) == S_OK) {
      patterns.insert(AnsiStr(QivGuiBase::WideStr(text)).GetStr());
      // The enumerator hands over ownership of the string. It is freed after the set has taken its
      // own copy.
      CoTaskMemFree(text);
    }
    list->Release();
    return patterns;
  }

 private:
  IInternetSecurityManager* manager_ = nullptr;
};

// Owns one reference to a user context and calls the handler on it directly, without the dispatch
// by method name.
class Context {
 public:
  Context() : cx(CX::QrnUserContext::Create(AnsiStr(kServer), AnsiStr("tester"))) {}
  ~Context() {
    if (cx != nullptr) cx->Release();
  }
  // The failure value of one call (nil when the call answered nothing).
  Val Check(const std::string& url, const std::string& pattern) {
    // The input is passed twice, as the "indata" member of the request and as an argument of its
    // own, so both have to be built from the same map. The request also matters for failures,
    // which carry a "request" member.
    KVMap indata;
    indata.SetEntry(AnsiStr("url"), Val(AnsiStr(url.c_str())));
    indata.SetEntry(AnsiStr("pattern"), Val(AnsiStr(pattern.c_str())));
    KVMap request;
    request.SetEntry(AnsiStr("method"), Val(AnsiStr("CheckOffice365SecZone")));
    request.SetEntry(AnsiStr("indata"), Val(indata));
    Val outdata, faildata;
    // The arguments refer to the two local values, so what the handler answers can be read from
    // them after the call.
    CX::NativeArgs args{request, indata, outdata, faildata};
    cx->MsgSend_CheckOffice365SecZone(args);
    EXPECT_EQ(outdata.GetType(), QivGuiBase::VAL_NIL);
    return faildata;
  }
  // Stays null when Create fails. The tests assert on it before they call Check, which uses it
  // without a test.
  CX::QrnUserContext* cx;
};

// Counts the logged message boxes so far. Tests compare the difference around a call, so that
// events logged earlier don't matter.
size_t CountBoxes() { return QivNatTest::LoggedEvents("Application message").size(); }

std::string Json(const Val& value) { return cxtest::JsonText(value); }

TEST(OfficeZones, InternetAndInternetAddPatternAndServerToTrustedSitesAndRemoveNothing) {
  if (!InServerChild("OfficeZones.InternetAndInternetAddPatternAndServerToTrustedSitesAndRemoveNothing")) return;
  Zones zones;
  // The host lies below "*.oos.example.org" but is mapped to the intranet. The checked address
  // itself has no mapping and starts in the Internet zone, and from there nothing is removed.
  zones.Map(URLZONE_INTRANET, u"https://x.y.oos.example.org");  // a sub-pattern that must stay
  Context context;
  ASSERT_NE(context.cx, nullptr);
  const size_t boxes = CountBoxes();
  EXPECT_EQ(context.Check("https://word.oos.example.org/edit?x=1", "*.oos.example.org").GetType(), QivGuiBase::VAL_NIL);
  EXPECT_EQ(CountBoxes(), boxes + 1) << "the user was asked once";
  // Comparing the whole set also excludes extra entries. The pattern was given without a scheme
  // and is stored with "*://", and the server is stored without its path "/qrn/".
  EXPECT_EQ(zones.Mappings(URLZONE_TRUSTED), (std::set<std::string>{"*://*.oos.example.org", "https://dms.example"}));
  EXPECT_EQ(zones.Mappings(URLZONE_INTRANET), (std::set<std::string>{"https://x.y.oos.example.org"}));
  EXPECT_EQ(zones.ZoneOf(u"https://word.oos.example.org/"), URLZONE_TRUSTED);
  EXPECT_EQ(zones.ZoneOf(u"https://dms.example/qrn/"), URLZONE_TRUSTED);
}

TEST(OfficeZones, RestrictedAndIntranetMoveThePatternAndRemoveTheAddressAndEverySubPattern) {
  if (!InServerChild("OfficeZones.RestrictedAndIntranetMoveThePatternAndRemoveTheAddressAndEverySubPattern")) return;
  Zones zones;
  // The server is in the intranet and the address is restricted, so the pattern has to end up in
  // the intranet. The mappings that follow differ from the pattern in one respect each: the exact
  // host, the scheme, a deeper wildcard, fewer labels and another domain.
  zones.Map(URLZONE_INTRANET, u"https://dms.example");
  zones.Map(URLZONE_UNTRUSTED, u"https://word.oos.example.org");
  zones.Map(URLZONE_TRUSTED, u"http://x.oos.example.org");
  zones.Map(URLZONE_LOCAL_MACHINE, u"*://*.a.oos.example.org");
  zones.Map(URLZONE_TRUSTED, u"*://example.org");  // fewer labels: no sub-pattern
  zones.Map(URLZONE_UNTRUSTED, u"https://oos.example.net");
  Context context;
  ASSERT_NE(context.cx, nullptr);
  EXPECT_EQ(context.Check("https://word.oos.example.org/", "https://*.oos.example.org").GetType(), QivGuiBase::VAL_NIL);
  // "http://x.oos.example.org" has another scheme than the pattern: it stays.
  EXPECT_EQ(zones.Mappings(URLZONE_TRUSTED), (std::set<std::string>{"*://example.org", "http://x.oos.example.org"}));
  EXPECT_TRUE(zones.Mappings(URLZONE_LOCAL_MACHINE).empty());
  // The exact address is gone from the restricted zone, while the host under "example.net" stays.
  EXPECT_EQ(zones.Mappings(URLZONE_UNTRUSTED), (std::set<std::string>{"https://oos.example.net"}));
  EXPECT_EQ(zones.Mappings(URLZONE_INTRANET), (std::set<std::string>{"https://*.oos.example.org", "https://dms.example"}));
  EXPECT_EQ(zones.ZoneOf(u"https://word.oos.example.org/"), URLZONE_INTRANET);
}

TEST(OfficeZones, AnOfficeAddressAlreadyInTheTargetZoneAsksNothing) {
  if (!InServerChild("OfficeZones.AnOfficeAddressAlreadyInTheTargetZoneAsksNothing")) return;
  Zones zones;
  // The address is already trusted through this pattern, and the server has no mapping, so Trusted
  // sites is the target zone.
  zones.Map(URLZONE_TRUSTED, u"*://*.oos.example.org");
  Context context;
  ASSERT_NE(context.cx, nullptr);
  const size_t boxes = CountBoxes();
  EXPECT_EQ(context.Check("https://word.oos.example.org/", "*.oos.example.org").GetType(), QivGuiBase::VAL_NIL);
  EXPECT_EQ(CountBoxes(), boxes);
  // The server is not added either: when the address is already where it belongs, the call changes
  // nothing.
  EXPECT_EQ(zones.Mappings(URLZONE_TRUSTED), (std::set<std::string>{"*://*.oos.example.org"}));
}

TEST(OfficeZones, ACancelAnswers1009WithTheZonesAndACallWaitingMeanwhileWithoutADialog) {
  if (!InServerChild("OfficeZones.ACancelAnswers1009WithTheZonesAndACallWaitingMeanwhileWithoutADialog")) return;
  Zones zones;
  Context context;
  ASSERT_NE(context.cx, nullptr);
  const QivPlat::DesktopState before = QivPlat::GetDesktopState();
  QivPlat::DesktopState interactive = before;
  // With an interactive, visible desktop the box becomes a real window that the test can find and
  // click.
  interactive.interactive = interactive.visible = true;
  QivPlat::SetDesktopState(interactive);
  Val first, second;
  // Ends the search below if the call returns without showing a box; otherwise the loop would
  // never finish. The two answers themselves are read after the joins.
  std::atomic<bool> firstDone{false};
  std::thread asking([&] {
    first = context.Check("https://word.oos.example.org/", "*.oos.example.org");
    firstDone = true;
  });
  const QivGuiBase::WideStr title(CX::GetProductDisplayName());
  HWND box = nullptr;
  while (box == nullptr && !firstDone) {
    // "#32770" is the window class of standard dialogs. The title, which is the product's display
    // name, narrows the search to this box.
    box = FindWindowW(u"#32770", title.GetStr());
    if (box == nullptr) Sleep(5);
  }
  ASSERT_NE(box, nullptr);
  // Started while the box is open, so that this call meets a zone check already in progress.
  std::thread waiting([&] { second = context.Check("https://word.oos.example.org/", "*.oos.example.org"); });
  // The second call waits for the zone lock that the first holds while its box is open.
  while (context.cx->GetZoneLock().CountContenders() < 1) Sleep(1);
  HWND cancel = nullptr;
  while ((cancel = FindWindowExW(box, nullptr, nullptr, u"Cancel")) == nullptr) Sleep(5);
  // Posted, so the click is handled by the thread that owns the box. It comes after the second
  // call is seen waiting: a call that began after the cancel would open a box that nobody clicks.
  PostMessageW(cancel, BM_CLICK, 0, 0);
  asking.join();
  waiting.join();
  // Restored before the assertions, since a failing ASSERT leaves the function at once.
  QivPlat::SetDesktopState(before);

  ASSERT_EQ(first.GetType(), QivGuiBase::VAL_DIC) << Json(first);
  const KVMap failure = first.GetDic();
  EXPECT_EQ(failure.GetPtr(AnsiStr("code"))->GetInt(), 1009) << Json(first);
  // A cancelled box is told by its code and the zones in "detail", without a "cause" text.
  EXPECT_EQ(failure.GetPtr(AnsiStr("cause")), nullptr);
  ASSERT_NE(failure.GetPtr(AnsiStr("detail")), nullptr) << Json(first);
  const KVMap detail = failure.GetPtr(AnsiStr("detail"))->GetDic();
  // The zone numbers are those of the system: 3 is Internet and 2 is Trusted sites. With an empty
  // map both the address and the server are in zone 3, and from there the target is 2.
  EXPECT_EQ(detail.GetPtr(AnsiStr("officeurlzoneid"))->GetInt(), 3);
  EXPECT_STREQ(detail.GetPtr(AnsiStr("officeurlzone"))->GetStr().GetStr(), "Internet");
  EXPECT_EQ(detail.GetPtr(AnsiStr("baseurlzoneid"))->GetInt(), 3);
  EXPECT_STREQ(detail.GetPtr(AnsiStr("baseurlzone"))->GetStr().GetStr(), "Internet");
  EXPECT_EQ(detail.GetPtr(AnsiStr("baseurlzonetargetid"))->GetInt(), 2);
  EXPECT_STREQ(detail.GetPtr(AnsiStr("baseurlzonetarget"))->GetStr().GetStr(), "Trusted sites");
  EXPECT_NE(failure.GetPtr(AnsiStr("request")), nullptr);
  // The waiting call got the decline without a box of its own (it would still wait in it).
  ASSERT_EQ(second.GetType(), QivGuiBase::VAL_DIC) << Json(second);
  EXPECT_EQ(second.GetDic().GetPtr(AnsiStr("code"))->GetInt(), 1009);
  // The missing "detail" tells the waiting call's answer from that of the call whose box was
  // cancelled.
  EXPECT_EQ(second.GetDic().GetPtr(AnsiStr("detail")), nullptr) << Json(second);
  EXPECT_TRUE(zones.Mappings(URLZONE_TRUSTED).empty());
}

TEST(OfficeZones, RequestsThatAreRefusedAndThePolicysHostSuffixes) {
  if (!InServerChild("OfficeZones.RequestsThatAreRefusedAndThePolicysHostSuffixes")) return;
  Zones zones;
  Context context;
  ASSERT_NE(context.cx, nullptr);
  // Supplies the registry key and name of the policy value, so the test writes where this policy
  // is read.
  const KroBase::PolicyValue policy("OfficeOnlineHostSuffixes");
  struct Case {
    const char* url;
    const char* pattern;
    const char* suffixes;  // null: no policy value
    bool refused;
  };
  // The rows cover a missing address, a second wildcard, a pattern with too few fixed labels, a
  // host outside the pattern and a scheme that differs from the pattern's. The last three use one
  // valid pair and vary the policy: a list without the host's domain refuses it, the blank in
  // "office.net; example.org" does no harm, and with no list the pair is accepted.
  const Case cases[] = {
      {"", "*.oos.example.org", nullptr, true},
      {"https://word.oos.example.org/", "*.*.example.org", nullptr, true},
      {"https://word.example.com/", "*://*.com", nullptr, true},       // one kept label
      {"https://www.evil.example/", "*.oos.example.org", nullptr, true},  // not the Office host's pattern
      {"http://word.oos.example.org/", "https://*.oos.example.org", nullptr, true},
      {"https://word.oos.example.org/", "*.oos.example.org", "office.net;officeapps.live.com", true},
      {"https://word.oos.example.org/", "*.oos.example.org", "office.net; example.org", false},
      {"https://word.oos.example.org/", "*.oos.example.org", nullptr, false},
  };
  for (const Case& c : cases) {
    // An accepted row leaves its pattern in Trusted sites. Without this the next row would start
    // with an address already in the target zone, and a refused row would not find that zone
    // empty.
    RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\ZoneMap");
    // Removes the list of the row before, so that a row with null runs without a policy value.
    policy.GetKey().Delete(AnsiStr(""), policy.GetName());
    if (c.suffixes != nullptr) {
      ASSERT_TRUE(policy.GetKey().Write(AnsiStr(""), policy.GetName(), AnsiStr(c.suffixes)));
    }
    const Val failure = context.Check(c.url, c.pattern);
    if (!c.refused) {
      EXPECT_EQ(failure.GetType(), QivGuiBase::VAL_NIL) << c.url << " " << c.pattern << " " << Json(failure);
      EXPECT_EQ(zones.ZoneOf(u"https://word.oos.example.org/"), URLZONE_TRUSTED);
      continue;
    }
    ASSERT_EQ(failure.GetType(), QivGuiBase::VAL_DIC) << c.url << " " << c.pattern;
    const KVMap map = failure.GetDic();
    EXPECT_EQ(map.GetPtr(AnsiStr("code"))->GetInt(), 1010);
    // Bad input has code 1010 and a cause, unlike the 1009 of a cancelled box, which has none.
    EXPECT_STREQ(map.GetPtr(AnsiStr("cause"))->GetStr().GetStr(), "Invalid url or pattern");
    EXPECT_EQ(map.GetPtr(AnsiStr("detail")), nullptr) << Json(failure);
    EXPECT_TRUE(zones.Mappings(URLZONE_TRUSTED).empty()) << c.url << " " << c.pattern;
  }
  // The last row writes no value, but the key is left without one whatever the order of the rows.
  policy.GetKey().Delete(AnsiStr(""), policy.GetName());
}

}  // namespace
