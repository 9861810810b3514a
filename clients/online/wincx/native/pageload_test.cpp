// The page load "Init": the client's own description in its order, the environment checks, the
// load-time marks on the layer's clocks, the login-token and device-binding steps, the plug-in version
// against nginx on the manual clock, and the settings refresh under the context-list lock with a
// two-workspace service document.
#include "clients/online/wincx/native/pageload.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "clients/common/http/request/provider/httplayer.h"
#include "clients/common/identity/machineid.h"
#include "clients/common/options/clientoptions.h"
#include "clients/common/singletons/lazyobjects.h"
#include "clients/common/singletons/lazystatics.h"
#include "clients/kro/base/KroBase.h"
#include "clients/kro/base/names/scoped.h"
#include "clients/monitoring/agent/apmagent.h"
#include "clients/monitoring/agent/apmring.h"
#include "clients/monitoring/api/apm.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/online/wincx/transfers/cxhttp.h"
#include "clients/online/wincx/login/settingsrefresh.h"
#include "clients/online/wincx/testing/nativepeers.h"
#include "clients/online/wincx/context/usercontext.h"
#include "plat/clock.h"
#include "plat/systime.h"
#include "plat/winuser.h"
#include "qiv/gui/base/system/account.h"
#include "qiv/gui/base/time/datetext.h"
#include "qiv/oss/httpclient/testing/servers.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivGuiBase::Registry;
using QivGuiBase::Val;

// The user whose registry keys the fixture clears, fills and reads. SettingsRefresh also expects
// the same text back as the stored "UserId".
const AnsiStr kUser("pageloader");

std::string S(const AnsiStr& text) { return text.GetStr(); }

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  // The search starts again at the beginning after each replacement, so text that was just put in
  // is searched too. A replacement that contains its own placeholder would loop forever.
  for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
  return text;
}

// The template has separate marks for this domain's href and for its base URL. A test can
// therefore write the base in upper case and without the final "/" while the hrefs stay as they
// are.
std::string ServiceDocument(const std::string& self, const std::string& selfBase, const std::string& other) {
  std::string text = httptest::ReadFile(QIV_SOURCE_DIR "/clients/online/wincx/testing/data/servicedocument.xml");
  text = Replace(text, "@SELFBASE@", selfBase);
  text = Replace(text, "@SELF@", self);
  return Replace(text, "@OTHER@", other);
}

std::string Upper(std::string text) {
  // toupper is undefined for negative values other than EOF, so a char above 127 has to pass
  // through unsigned char first.
  for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return text;
}

// One server starts at the first call and serves all tests of the process, so its log grows from
// test to test and counts must be taken against an earlier count. The files are looked up per
// request: writing or unlinking them in Dir() changes the next answer, and without
// servicedocument.xml the location "/cmis/" gives 404.
httptest::NginxServer& Nginx() {
  static httptest::NginxServer server(
      "location = /qrnasp/content/lib/pluginversion.txt { default_type text/plain; alias @DIR@/pluginversion.txt; }\n"
      "location = /cmis/ { default_type application/atomsvc+xml; root @DIR@; try_files /servicedocument.xml =404; }\n");
  return server;
}

std::string Command(const std::string& command) {
  // The result stays empty when the pipe cannot be opened. Trailing newlines and blanks are cut,
  // so a single number can go straight to std::stoll.
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// The seconds since 1970 of an ISO text.
int64_t UnixSeconds(const AnsiStr& iso) {
  // The parser counts nanoseconds from 1601. For a date in 2026 that is about 1.34e19, which fits
  // uint64_t but not int64_t, so the division to seconds comes before the signed cast. Subtracting
  // the 11644473600 seconds between 1601 and 1970 gives Unix time. Text that does not parse gives
  // -1.
  uint64_t ns = 0;
  if (QivGuiBase::ISOStr2TimeStamp(iso.GetStr(), ns) != 0) return -1;
  return static_cast<int64_t>(ns / 1000000000ull) - 11644473600ll;
}

// A FILETIME value of a universal date and time.
uint64_t FileTimeOf(const char* iso) {
  // FILETIME counts units of 100 ns from the same start in 1601, so dividing by 100 is the whole
  // conversion. Milliseconds survive it: .123 s is 1230000 units.
  uint64_t ns = 0;
  EXPECT_EQ(QivGuiBase::ISOStr2TimeStamp(iso, ns), 0) << iso;
  return ns / 100;
}

// The names come in the dictionary's own order, and tests compare the whole vector, so a changed
// order of the answer fails as well as a changed set of names. A value that is no dictionary has
// no keys.
std::vector<std::string> Keys(const Val& value) {
  std::vector<std::string> keys;
  if (value.GetType() != QivGuiBase::VAL_DIC) return keys;
  QivGuiBase::Array<AnsiStr> names = value.GetDic().GetKeys();
  for (unsigned i = 0; i < names.GetCount(); ++i) keys.push_back(names[static_cast<int>(i)].GetStr());
  return keys;
}

// A value that is no dictionary, or a key that is not there, gives a shared empty Val, so lookups
// can be nested without null checks. Otherwise the reference belongs to the value passed in. With
// a temporary, as in At(Init("{}"), ...), it must be used up within the same expression.
const Val& At(const Val& value, const char* key) {
  static const Val none;
  if (value.GetType() != QivGuiBase::VAL_DIC) return none;
  const Val* found = value.GetDic().GetPtr(AnsiStr(key));
  return found != nullptr ? *found : none;
}

// The login-token steps, noted; everything else as built.
class TokenPeers : public CX::INativePeers {
 public:
  // Noted and then passed on to the base, so the page load goes on with the real filter result.
  // The two other overrides stop at the note and do not run the base step.
  AnsiStr TokenFilterApply(CX::QrnUserContext& cx, const AnsiStr& cookies) override {
    notes.push_back(std::string("TokenFilterApply ") + cookies.GetStr());
    return CX::INativePeers::TokenFilterApply(cx, cookies);
  }
  void ProcessTokenString(CX::QrnUserContext&, const AnsiStr& tokens, Monitoring::MonTransaction&) override {
    notes.push_back(std::string("ProcessTokenString ") + tokens.GetStr());
  }
  void SwitchToSelf(CX::QrnUserContext&) override { notes.push_back("SwitchToSelf"); }
  std::vector<std::string> notes;
};

// ---- checks without a context ----

TEST(PageLoadChecks, TheEnvironmentFeaturesReadTheMachinesValuesUnsigned) {
  const Registry webClient(AnsiStr("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\WebClient\\Parameters"));
  const Registry wow(AnsiStr("HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node"));
  const Registry office(AnsiStr("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Office\\9.0\\Common\\Internet"));
  const Registry wowOffice(AnsiStr("HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Office\\9.0\\Common\\Internet"));
  // The keys belong to the machine and outlast the test, so they are cleared before and after it.
  // Removing the Wow6432Node key matters for more than its values: its mere presence decides where
  // ForceShellExecute is read.
  auto reset = [&] {
    webClient.Delete(AnsiStr(), AnsiStr("FileSizeLimitInBytes"));
    office.Delete(AnsiStr(), AnsiStr("ForceShellExecute"));
    wow.RemoveKey();
  };
  reset();
  const AnsiStr limit("WIN_FILESIZELIMIT");
  const AnsiStr shell("WIN_FORCESHELLEXECUTE");
  EXPECT_EQ(S(CX::CheckEnvironmentFeature(limit)), "NOK") << "missing";
  // The limit is 1073741824 (2^30), inclusive: one less is "NOK". 0x80000000 and 0xFFFFFFFF would
  // be negative as signed 32-bit numbers and fall below the limit, so their "OK" shows an unsigned
  // comparison.
  const struct {
    unsigned long value;
    const char* answer;
  } limits[] = {{1073741823ul, "NOK"}, {1073741824ul, "OK"}, {0xFFFFFFFFul, "OK"}, {0x80000000ul, "OK"}, {0ul, "NOK"}};
  for (const auto& c : limits) {
    ASSERT_TRUE(webClient.Write(AnsiStr(), AnsiStr("FileSizeLimitInBytes"), c.value, true));
    EXPECT_EQ(S(CX::CheckEnvironmentFeature(limit)), c.answer) << c.value;
  }
  // The loop left 0 in the registry. "NOK" rather than "FAIL" shows that the name was recognised
  // in spite of its letter case.
  EXPECT_EQ(S(CX::CheckEnvironmentFeature(AnsiStr("win_FileSizeLimit"))), "NOK") << "the last value, 0, named in any case";

  EXPECT_EQ(S(CX::CheckEnvironmentFeature(shell)), "NOK") << "missing";
  // Exactly 1 counts as set. 2 is "NOK", so this is no test for a non-zero value.
  const struct {
    unsigned long value;
    const char* answer;
  } shells[] = {{1ul, "OK"}, {2ul, "NOK"}, {0ul, "NOK"}};
  for (const auto& c : shells) {
    ASSERT_TRUE(office.Write(AnsiStr(), AnsiStr("ForceShellExecute"), c.value, true));
    EXPECT_EQ(S(CX::CheckEnvironmentFeature(shell)), c.answer) << c.value;
  }
  // With a Wow6432Node key the value is read there only.
  ASSERT_TRUE(office.Write(AnsiStr(), AnsiStr("ForceShellExecute"), 1ul, true));
  ASSERT_TRUE(wow.CreateKey());
  // The plain Office key still holds 1 here. The answer turns to "NOK" merely because the
  // Wow6432Node key now exists and has no such value below it.
  EXPECT_EQ(S(CX::CheckEnvironmentFeature(shell)), "NOK");
  ASSERT_TRUE(wowOffice.Write(AnsiStr(), AnsiStr("ForceShellExecute"), 1ul, true));
  EXPECT_EQ(S(CX::CheckEnvironmentFeature(AnsiStr("win_forceshellexecute"))), "OK");

  // Names that look like features get the same answer as an unknown or an empty one. "FAIL" means
  // that the name is not checked, in contrast to "NOK" for a check that did not pass.
  for (const char* name : {"IE_SECURITYZONE", "IE_ENABLEPOPUPS", "IE_DISABLEPROTECTEDMODE", "SAF_ENABLEPOPUPS", "other", ""})
    EXPECT_EQ(S(CX::CheckEnvironmentFeature(AnsiStr(name))), "FAIL") << name;
  reset();
}

TEST(PageLoadChecks, TheLoadTimeClassOfThePagesMarks) {
  // The spans are 1.9 s (no class), 2 s and 4.999 s (Short), 5 s and 7 s (Medium) and 10 s (Long).
  // In the row with an offset, 11:00+01:00 is 10:00 universal time, so the span is again 10 s. A
  // last mark before the first gives no class, and neither does a time that cannot be parsed.
  const struct {
    const char* first;
    const char* last;
    const char* kind;
  } cases[] = {
      {"2026-03-01T10:00:00.100Z", "2026-03-01T10:00:02.000Z", ""},
      {"2026-03-01T10:00:00.000Z", "2026-03-01T10:00:02.000Z", "Short"},
      {"2026-03-01T10:00:00.000Z", "2026-03-01T10:00:04.999Z", "Short"},
      {"2026-03-01T10:00:00.000Z", "2026-03-01T10:00:05.000Z", "Medium"},
      {"2026-03-01T10:00:00.000Z", "2026-03-01T10:00:07.000Z", "Medium"},
      {"2026-03-01T10:00:00.000Z", "2026-03-01T10:00:10.000Z", "Long"},
      {"2026-03-01T11:00:00.000+01:00", "2026-03-01T10:00:10.000Z", "Long"},
      {"2026-03-01T10:00:10.000Z", "2026-03-01T10:00:00.000Z", ""},
      {"yesterday", "2026-03-01T10:00:10.000Z", ""},
  };
  for (const auto& c : cases) {
    QivGuiBase::Array<Val> marks;
    KVMap first, middle, last;
    first.SetEntry(AnsiStr("navigationStart"), Val(AnsiStr(c.first)));
    // The second member lies years before the last mark. If it were used in place of the first
    // member, the short spans would come out as "Long".
    first.SetEntry(AnsiStr("other"), Val(AnsiStr("2020-01-01T00:00:00Z")));
    // Entries between the first and the last must not count. This one has a time in 2000 that
    // would upset any calculation including it.
    middle.SetEntry(AnsiStr("x"), Val(AnsiStr("2000-01-01T00:00:00Z")));
    last.SetEntry(AnsiStr("cx_enter"), Val(AnsiStr(c.last)));
    marks.Append(Val(first));
    marks.Append(Val(middle));
    marks.Append(Val(last));
    EXPECT_EQ(S(CX::ClassifyLoadTime(marks)), c.kind) << c.first << " " << c.last;
  }
  // One mark alone, and a first mark whose value is no text.
  QivGuiBase::Array<Val> alone;
  KVMap only;
  only.SetEntry(AnsiStr("cx_enter"), Val(AnsiStr("2026-03-01T10:00:10.000Z")));
  alone.Append(Val(only));
  EXPECT_EQ(S(CX::ClassifyLoadTime(alone)), "");
  QivGuiBase::Array<Val> number;
  KVMap numeric;
  // A number where a time text is expected gives the empty class, although the last mark is a good
  // time.
  numeric.SetEntry(AnsiStr("start"), Val(5));
  number.Append(Val(numeric));
  number.Append(Val(only));
  EXPECT_EQ(S(CX::ClassifyLoadTime(number)), "");
}

TEST(PageLoadChecks, TheProgramFolderCountsOnlyPerUserAndForTheFolderOrItsAncestors) {
  // Folders are compared by whole path parts: "/opt/Program Files Extra" shares the leading text
  // but is another folder. A final separator on the given folder does not matter, letter case
  // does, and both kinds of slash work. The parent "/opt" is not inside, an empty Program Files
  // folder matches nothing, and without a per-user build the answer is false wherever the program
  // lies.
  const struct {
    bool perUser;
    const char* folder;
    const char* programFiles;
    bool below;
  } cases[] = {
      {true, "/opt/Program Files/Quendrix/bin", "/opt/Program Files", true},
      {true, "/opt/Program Files", "/opt/Program Files/", true},
      {false, "/opt/Program Files/Quendrix/bin", "/opt/Program Files", false},
      {true, "/opt/Program Files Extra/bin", "/opt/Program Files", false},
      {true, "/opt/program files/bin", "/opt/Program Files", false},
      {true, "/opt", "/opt/Program Files", false},
      {true, "/opt/Program Files/bin", "", false},
      {true, "C:\\Program Files\\Quendrix", "C:\\Program Files", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CX::IsInstalledInProgramFolder(c.perUser, AnsiStr(c.folder), AnsiStr(c.programFiles)), c.below)
        << c.folder << " " << c.programFiles << " " << c.perUser;
}

TEST(PageLoadChecks, NamesVersionsAndTheCurrentTime) {
  const struct {
    const char* in;
    const char* out;
  } names[] = {{"host.example.org", "host"}, {"host", "host"}, {"a.b", "a"}, {".lead", ""}, {"", ""}};
  for (const auto& c : names) EXPECT_EQ(S(CX::FirstNameLabel(AnsiStr(c.in))), c.out) << c.in;
  // The parts are packed in decimal: 23.1.4.1207 is 23*100000000 + 1*1000000 + 4*10000 + 1207 =
  // 2301041207. That is above the signed 32-bit range. Without a "." the body is returned
  // untouched, so "beta" stays, while "1.x" has a "." but is no version and becomes "0".
  const struct {
    const char* body;
    const char* version;
  } versions[] = {{"23.1.4.1207", "2301041207"}, {"7", "7"}, {"beta", "beta"}, {"1.x", "0"}, {"", ""}};
  for (const auto& c : versions) EXPECT_EQ(S(CX::ParsePluginVersion(AnsiStr(c.body))), c.version) << c.body;

  // The test clock holds the time still, so the text can be compared to the millisecond. The
  // result is kept in a variable so that the clock can be removed before the check.
  QivPlat::TestWallClock::Install(FileTimeOf("2026-03-01T10:00:00.123Z"));
  const std::string now = S(CX::GetCurrentISOTime());
  QivPlat::TestWallClock::Uninstall();
  EXPECT_EQ(now, "2026-03-01T10:00:00.123Z");
}

std::vector<std::string> g_balloons;
// The sender is set by address as a plain function, which can carry no state of its own, so the
// lines go to a global that the test clears first.
void KeepBalloons(const std::vector<AnsiStr>& lines) {
  for (const AnsiStr& line : lines) g_balloons.push_back(line.GetStr());
}

TEST(PageLoadChecks, SuspendedBalloonsAreQueuedAndSentWhenTheyAreOnAgain) {
  g_balloons.clear();
  CXCommon::CXShowBalloon::SetSender(&KeepBalloons);
  CX::SuspendBalloons(true);
  CXCommon::GetCXShowBalloon()->Add(AnsiStr("\"first\"|\"p\"|1"));
  CXCommon::GetCXShowBalloon()->Add(AnsiStr("\"second\"|\"p\"|1"));
  EXPECT_TRUE(g_balloons.empty());
  // Switching on must send the queue before it returns, since the sender is taken away in the next
  // line. Both lines then arrive in the order they were added.
  CX::SuspendBalloons(false);
  CXCommon::CXShowBalloon::SetSender(nullptr);
  EXPECT_EQ(g_balloons, (std::vector<std::string>{"\"first\"|\"p\"|1", "\"second\"|\"p\"|1"}));
  EXPECT_TRUE(CXCommon::GetCXShowBalloon()->IsActive());
}

// ---- the page load of a context on nginx ----

class PageLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    // The HTTP layer is set up once per process, by the first test that gets here. The static
    // keeps the result, so each later test asserts the same HRESULT without initialising again.
    static const HRESULT layer = [] {
      CXCommon::SetHttpLayer(CXHttp::GetHttpLayer());
      return CXCommon::HttpInitialize(AnsiStr("QivTest/1.0"));
    }();
    ASSERT_EQ(layer, S_OK);
    ASSERT_TRUE(Nginx().Running()) << Nginx().Error();
    CXCommon::GetNativeClientOptions()->Update(QivGuiBase::Array<Val>());
    QivGuiTrace::TraceSetStrHandler(&cxtest::KeepTraceLine);
    cxtest::ClearTraceLines();
    // The pointer refers to a member of the fixture. TearDown has to set it back to null before
    // the fixture is destroyed, or later calls would reach a dead object.
    CX::SetNativePeers(&peers_);
    url_ = AnsiStr(Nginx().Url("/").c_str());
    other_ = AnsiStr("http://partner.example/");
    // GetCXRegistry gives the user's key, and Reduce goes one level up to the domain's key, where
    // DomainGroup is kept. Clearing from there removes the group along with the user's values.
    // Tests that loop over cases call SetUp again for this reason.
    for (const AnsiStr& href : {url_, other_}) {
      Registry domain = KroBase::GetCXRegistry(href, kUser);
      domain.Reduce();
      domain.RemoveKey();
    }
    KroBase::GetINRegistry(url_).RemoveKey();
    KroBase::ScopedKeySettings().RemoveKey();
    // By default there is no service document and "/cmis/" answers 404. A test that needs one
    // writes the file itself. The version file is put back because other tests change or delete
    // it.
    unlink((Nginx().Dir() + "/servicedocument.xml").c_str());
    httptest::WriteFile(Nginx().Dir() + "/pluginversion.txt", "23.1.4.1207");
  }
  // A non-zero useToken is stored before the context is created, so that the context comes up in
  // cloud-login mode. Zero writes nothing and leaves a value already in the registry in force. A
  // failed ASSERT in here ends this helper, not the test that called it.
  void Open(uint32_t useToken = 0) {
    if (useToken != 0) {
      ASSERT_TRUE(KroBase::GetCXRegistry(url_, kUser).Write(AnsiStr(""), AnsiStr("UseLoginToken"), 1ul, false));
    }
    cx_ = CX::QrnUserContext::Create(url_, kUser);
    ASSERT_NE(cx_, nullptr);
    app_ = APMRegisterApplication("Page Client", url_.GetStr(), "Page Client", "CX", 0);
    // Context, transactions and Events() share this application number. That is how events fired
    // during the page load land in the ring the tests read.
    cx_->SetMonitoringNumber(app_);
    cx_->ReloadContextList();
  }
  // This also runs when a test stopped at a failed ASSERT, so clocks a test installed are removed
  // here, if there are any. cx_ is null when a test has released its last context itself, and the
  // check prevents a second release.
  void TearDown() override {
    if (QivPlat::ManualClock::IsInstalled()) QivPlat::ManualClock::Uninstall();
    if (QivPlat::TestWallClock::IsInstalled()) QivPlat::TestWallClock::Uninstall();
    if (cx_ != nullptr) cx_->Release();
    CX::SetNativePeers(nullptr);
    QivGuiTrace::TraceSetStrHandler(nullptr);
    KroBase::ScopedKeySettings().RemoveKey();
  }

  // The request goes through the JSON parser like one from the page, then straight to the handler
  // without the dispatcher. The handler gets the whole request, which carries "performance", and
  // "indata" separately. An "indata" that is no dictionary is passed as an empty map.
  Val Init(const std::string& indata, const std::string& performance = "") {
    const std::string request = "{\"method\":\"Init\"" + (performance.empty() ? "" : ",\"performance\":" + performance) +
                                ",\"indata\":" + indata + "}";
    const KVMap map = cxtest::ParseRequest(request);
    const Val* in = map.GetPtr(AnsiStr("indata"));
    Val out;
    Monitoring::MonTransaction transaction(app_, cx_->GetWsContext(), nullptr);
    cx_->UiThreadBrowserF5(map, in != nullptr && in->GetType() == QivGuiBase::VAL_DIC ? in->GetDic() : KVMap(), out,
                           transaction);
    return out;
  }

  // "module,event,level,flags,text" of the native-code and HttpIO modules, in the order fired.
  std::vector<std::string> Events() {
    std::vector<std::string> records;
    Monitoring::ApmAgent::Instance().WithApplication(
        app_, [&](Monitoring::ApmApplicationRecord& r) { records = Monitoring::ApmRingRecords(*r.ringHeader, r.ringData); });
    const struct {
      uint32_t id;
      const char* name;
    } modules[] = {{CX::NativeDocModule(), "doc"}, {CX::HttpIOModule(), "io"}};
    std::vector<std::string> events;
    for (const std::string& record : records) {
      // Four leading fields of the ring record are skipped, which leaves p at the module number.
      // The tail "<id>,500,0,0,..." then becomes "doc,500,0,0,..." by putting the short name in
      // place of the number. The comma in the comparison keeps a number from matching a longer one
      // that starts with the same digits.
      size_t p = 0;
      for (int i = 0; i < 4; ++i) p = record.find(',', p) + 1;
      const std::string tail = record.substr(p);
      for (const auto& m : modules)
        if (tail.rfind(std::to_string(m.id) + ",", 0) == 0) events.push_back(m.name + tail.substr(tail.find(',')));
    }
    return events;
  }
  // Counts events that contain the text, with letter case respected. Search text that includes the
  // quotes matches a complete event text, while without them a part is enough.
  size_t CountEvents(const std::string& text) {
    size_t count = 0;
    for (const std::string& event : Events())
      if (event.find(text) != std::string::npos) ++count;
    return count;
  }
  // A log line counts when it starts with the port and a blank, so port_ must be set before the
  // first count. With the empty default the prefix is a lone blank, and ordinary lines are not
  // counted.
  size_t VersionRequests() {
    size_t count = 0;
    for (const std::string& line : Nginx().LogLines())
      if (line.find("GET /qrnasp/content/lib/pluginversion.txt") != std::string::npos && line.rfind(port_ + " ", 0) == 0)
        ++count;
    return count;
  }
  Registry ContextKey(const AnsiStr& href) { return KroBase::GetCXRegistry(href, kUser); }
  Registry DomainKey(const AnsiStr& href) {
    Registry key = ContextKey(href);
    key.Reduce();
    return key;
  }
  std::string Value(const Registry& key, const char* name, const char* missing = "<none>") {
    return S(key.Read(AnsiStr(), AnsiStr(name), AnsiStr(missing)));
  }

  TokenPeers peers_;
  AnsiStr url_;
  AnsiStr other_;
  std::string port_ = "";
  CX::QrnUserContext* cx_ = nullptr;
  uint32_t app_ = 0;
};

TEST_F(PageLoad, AnEmptyIndataIsAnsweredInOrderAndProbesAndPatchesNothing) {
  Open();
  // A marker value: finding it unchanged after the load shows that the token filter was not
  // written.
  cx_->GetCredentials().SetTokenFilter(AnsiStr("kept"));
  const Val answer = Init("{}");
  EXPECT_EQ(Keys(answer), (std::vector<std::string>{"version", "updateversion", "macaddress", "computername",
                                                    "isgrandlinecloudplugin", "processinfo", "feature",
                                                    "telemetryinitialized"}));
  char version[16];
  snprintf(version, sizeof version, "%u", static_cast<unsigned>(KroBase::KroVersionFull()));
  EXPECT_EQ(S(At(answer, "version").GetStr()), version);
  EXPECT_EQ(S(At(answer, "updateversion").GetStr()), "2301041207") << "fetched on the first load";
  EXPECT_EQ(S(At(answer, "macaddress").GetStr()), S(CXCommon::GetMACAddress()));
  const std::string computer = S(At(answer, "computername").GetStr());
  EXPECT_EQ(computer, S(CX::FirstNameLabel(QivGuiBase::Account::GetComputerNameA())));
  EXPECT_EQ(computer.find('.'), std::string::npos);
  EXPECT_EQ(At(answer, "isgrandlinecloudplugin").GetType(), QivGuiBase::VAL_BOOL);
  EXPECT_FALSE(At(answer, "isgrandlinecloudplugin").GetBool()) << "a per-machine build";
  const Val& process = At(answer, "processinfo");
  EXPECT_EQ(Keys(process), (std::vector<std::string>{"image", "id", "start"}));
  EXPECT_EQ(At(process, "id").GetInt(), static_cast<int64_t>(getpid()));
  // readlink does not terminate the text. The zeroed buffer and the size reduced by one guarantee
  // a final zero.
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  // The layer names files in their Windows form.
  std::string image = S(At(process, "image").GetStr());
  for (char& c : image) c = c == '\\' ? '/' : c;
  EXPECT_EQ(image, std::string("C:") + self);
  // The expected start time comes from ps, independently of the client. LC_ALL=C gives a form that
  // date can parse, and since ps prints whole seconds the comparison allows a difference of one.
  const std::string started =
      Command("date -d \"$(LC_ALL=C ps -o lstart= -p " + std::to_string(getpid()) + ")\" +%s");
  ASSERT_FALSE(started.empty());
  const int64_t start = UnixSeconds(At(process, "start").GetStr());
  EXPECT_LE(std::llabs(start - std::stoll(started)), 1) << S(At(process, "start").GetStr()) << " " << started;
  // The two registry features depend on the machine running the test, so the expectation asks the
  // same check. The other four are fixed at "OK".
  EXPECT_EQ(cxtest::JsonText(At(answer, "feature")),
            "{\"win_forceshellexecute\":\"" + S(CX::CheckEnvironmentFeature(AnsiStr("WIN_FORCESHELLEXECUTE"))) +
                "\",\"win_filesizelimit\":\"" + S(CX::CheckEnvironmentFeature(AnsiStr("WIN_FILESIZELIMIT"))) +
                "\",\"win_tp_assignstate\":\"OK\",\"dragstart\":\"OK\",\"cookiehttponly\":\"OK\",\"ddimport\":\"OK\"}");
  EXPECT_EQ(At(answer, "telemetryinitialized").GetType(), QivGuiBase::VAL_BOOL);
  // Nothing probed, no credential patched; the token string still goes to the login state.
  EXPECT_EQ(CountEvents("F5-CMIS request"), 0u);
  EXPECT_EQ(Value(ContextKey(url_), "UseLoginToken"), "<none>");
  EXPECT_EQ(S(cx_->GetCredentials().GetTokenFilter()), "kept");
  EXPECT_EQ(peers_.notes, (std::vector<std::string>{"TokenFilterApply ", "ProcessTokenString "}));
  const std::vector<std::string> events = Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), "doc,500,0,0,\"F5 handling\"");
  EXPECT_EQ(events.back(), CXCommon::IsCurlEnabled(ContextKey(url_)) ? "doc,500,0,0,\"F5 done (cURL)\""
                                                                        : "doc,500,0,16,\"F5 done (no cURL)\"");
  // The pair shows that the context-list lock was entered and left once. The letter case differs
  // between the two texts, and the search respects it.
  EXPECT_EQ(CountEvents("\"F5-Mutex (in)\""), 1u);
  EXPECT_EQ(CountEvents("\"F5-mutex (out)\""), 1u);
  EXPECT_EQ(Value(KroBase::ScopedKeySettings(), "UrlBase"), "<none>") << "no domain data, no base settings";
}

TEST_F(PageLoad, ThePagesMarksOnTheWallClockGiveTheirDurationEvent) {
  Open();
  // The client adds its own "cx_enter" mark at 10:00:00.000, and that is the last mark. The spans
  // are therefore 1.9 s (no event), 2 s, 7 s and 10 s. Measured to the page's "domComplete" one
  // second earlier, the 2 s case would be 1 s and give no event.
  const struct {
    const char* mark;
    const char* event;
  } cases[] = {{"2026-03-01T09:59:58.100Z", nullptr},
               {"2026-03-01T09:59:58.000Z", "F5-Ext-Short-Duration"},
               {"2026-03-01T09:59:53.000Z", "F5-Ext-Medium-Duration"},
               {"2026-03-01T09:59:50.000Z", "F5-Ext-Long-Duration"},
               {"soon", nullptr}};
  // The wall clock stands still while the manual clock does.
  QivPlat::ManualClock::Install();
  QivPlat::TestWallClock::Install(FileTimeOf("2026-03-01T10:00:00.000Z"));
  for (const auto& c : cases) {
    // The ring keeps the events of the earlier cases, so each case is judged by the increase of
    // the count and by the latest matching event.
    const size_t before = CountEvents("io,3997,");
    Init("{}", std::string("[{\"navigationStart\":\"") + c.mark + "\"},{\"domComplete\":\"2026-03-01T09:59:59.000Z\"}]");
    const std::vector<std::string> events = Events();
    if (c.event == nullptr) {
      EXPECT_EQ(CountEvents("io,3997,"), before) << c.mark;
      continue;
    }
    ASSERT_EQ(CountEvents("io,3997,"), before + 1) << c.mark;
    std::string last;
    for (const std::string& event : events)
      if (event.rfind("io,3997,", 0) == 0) last = event;
    EXPECT_NE(last.find(c.event), std::string::npos) << last;
    EXPECT_NE(last.find("cx_enter"), std::string::npos) << "the marks with the client's own as detail: " << last;
    EXPECT_NE(last.find("2026-03-01T10:00:00.000Z"), std::string::npos) << last;
  }
  // Without marks there is no duration.
  const size_t before = CountEvents("io,3997,");
  Init("{}");
  EXPECT_EQ(CountEvents("io,3997,"), before);
}

TEST_F(PageLoad, ThePluginVersionIsFetchedFirstThenAfterTenMinutesAndAfterEveryFailure) {
  Open();
  port_ = std::to_string(Nginx().httpPort);
  // The server's log may already hold requests of earlier tests, so later counts are relative to
  // this one.
  const size_t start = VersionRequests();
  // Installed before the first load, so that the time of the first fetch and the waiting time
  // after it are measured on the same clock.
  QivPlat::ManualClock::Install();
  EXPECT_EQ(S(At(Init("{}"), "updateversion").GetStr()), "2301041207");
  // nginx logs a request after answering it: wait until the log shows what was asked.
  auto requests = [&](size_t expected) {
    // The wait ends as soon as enough requests are logged, but the true count is returned, so a
    // surplus already in the log fails the comparison.
    Nginx().LogLinesWhen([&](const std::vector<std::string>&) { return VersionRequests() - start >= expected; });
    return VersionRequests() - start;
  };
  EXPECT_EQ(requests(1), 1u);
  httptest::WriteFile(Nginx().Dir() + "/pluginversion.txt", "7");
  // The file already says "7", so the old version in the answer shows that one millisecond before
  // ten minutes nothing is fetched. The next millisecond completes 600000 and the new version
  // appears.
  QivPlat::ManualClock::AdvanceMilliseconds(599999);
  EXPECT_EQ(S(At(Init("{}"), "updateversion").GetStr()), "2301041207") << "not asked again yet";
  QivPlat::ManualClock::AdvanceMilliseconds(1);
  EXPECT_EQ(S(At(Init("{}"), "updateversion").GetStr()), "7");
  EXPECT_EQ(requests(2), 2u);
  // A failed request keeps the version and is tried again on every load.
  unlink((Nginx().Dir() + "/pluginversion.txt").c_str());
  // The clock moves once, yet both loads send a request, which brings the total from 2 to 4. A
  // failure does not start a new waiting time.
  QivPlat::ManualClock::AdvanceMilliseconds(600000);
  EXPECT_EQ(S(At(Init("{}"), "updateversion").GetStr()), "7");
  EXPECT_EQ(S(At(Init("{}"), "updateversion").GetStr()), "7");
  EXPECT_EQ(requests(4), 4u);
  httptest::WriteFile(Nginx().Dir() + "/pluginversion.txt", "1.2");
  // This fetch succeeds without any further wait, and the ten minutes run again: the following
  // load adds no request. "1.2" packs to 1*100000000 + 2*1000000 = 102000000.
  EXPECT_EQ(S(At(Init("{}"), "updateversion").GetStr()), "102000000");
  EXPECT_EQ(S(At(Init("{}"), "updateversion").GetStr()), "102000000");
  EXPECT_EQ(requests(5), 5u);
}

TEST_F(PageLoad, TheLoginTokenFlagChangesOnlyWithDomainDataOrAGivenFlag) {
  // Cookie names alone change neither the flag nor the filter. A Boolean "cookieauth" is enough to
  // change both, whereas the text "no" is no Boolean and counts as not given. In the last row the
  // user name supplies domain data along with the flag.
  const struct {
    const char* indata;
    uint32_t stored;  // UseLoginToken before
    const char* after;  // the value in the registry after
    const char* filter;
  } cases[] = {
      {"{\"cookienames\":\"A,B\"}", 1, "1", "kept"},
      {"{\"cookieauth\":false,\"cookienames\":\"A,B\"}", 1, "0", "A,B"},
      {"{\"cookieauth\":\"no\",\"cookienames\":\"A,B\"}", 1, "1", "kept"},
      {"{\"username\":\"u\",\"cookieauth\":true,\"cookienames\":\"C\"}", 0, "1", "C"},
  };
  for (const auto& c : cases) {
    // The framework has already run SetUp once for the test. Calling it again clears the registry,
    // so no case inherits the flag of the one before.
    SetUp();
    Open(c.stored);
    ASSERT_EQ(cx_->GetLoginMode(), c.stored);
    cx_->GetCredentials().SetTokenFilter(AnsiStr("kept"));
    Init(c.indata);
    EXPECT_EQ(Value(ContextKey(url_), "UseLoginToken", c.stored != 0 ? "1" : "<none>"), c.after) << c.indata;
    EXPECT_EQ(S(cx_->GetCredentials().GetTokenFilter()), c.filter) << c.indata;
    EXPECT_EQ(cx_->GetLoginMode(), std::string(c.after) == "1" ? 1u : 0u) << c.indata;
    cx_->Release();
    cx_ = nullptr;
  }
}

TEST_F(PageLoad, ADeviceBindTokenFinalisesTheStoredBindingIdAndLeavesTheTokenString) {
  Open();
  const Registry import = KroBase::GetINRegistry(url_);
  // The id waits in the import registry until the page delivers the device's token. Finalising the
  // binding uses it up and deletes it.
  ASSERT_TRUE(import.Write(AnsiStr(), AnsiStr("DeviceBindingID"), AnsiStr("secret-7")));
  Init("{\"cookies\":\"QRN=abc\",\"devicebindtoken\":\"bind-1\"}");
  EXPECT_FALSE(import.IsValueName(AnsiStr(), AnsiStr("DeviceBindingID")));
  EXPECT_EQ(cxtest::CountTraceLines("FinalizeBinding: secretid secret-7"), 1u);
  EXPECT_TRUE(peers_.notes.empty()) << "the token string is not processed in that call";
  EXPECT_EQ(CountEvents("F5-Credential validation request"), 0u);
  // Without a stored id the binding is finalised with an empty one.
  Init("{\"devicebindtoken\":\"bind-2\"}");
  // The search text is also the beginning of the first call's line with "secret-7", so two matches
  // mean one line from each call.
  EXPECT_EQ(cxtest::CountTraceLines("FinalizeBinding: secretid "), 2u);
}

TEST_F(PageLoad, ACloudLoginReadsTheServiceDocumentOnceAndCarriesTheSettingsToTheOtherDomain) {
  Open(1);
  port_ = std::to_string(Nginx().httpPort);
  const std::string self = S(url_);
  // The document names this domain in upper case and without the final "/". The load must still
  // recognise it as its own, or the name "Team Domain" would not reach this context.
  httptest::WriteFile(Nginx().Dir() + "/servicedocument.xml",
                      ServiceDocument(self, Upper(self.substr(0, self.size() - 1)), S(other_)));
  // The group exists only under the other domain before the load. This context has none stored and
  // must take over "partner-group" from there.
  ASSERT_TRUE(DomainKey(other_).Write(AnsiStr(), AnsiStr("DomainGroup"), AnsiStr("partner-group")));
  cx_->GetCredentials().QrnTokenSetConfirmed(QivGuiBase::UriReference(url_).GetHost(), cx_->GetWsContext(),
                                             AnsiStr("dG9rZW4="));
  const std::string page =
      "{\"cookieauth\":true,\"domainid\":\"D-page\",\"domainname\":\"Page Name\",\"username\":\"Page User\",\"userlogname\":\"pageuser\","
      "\"organizationname\":\"Org\",\"devicebindccissuercns\":[\"CA one\",\"CA two\"],\"udmastergroup\":\"masters\","
      "\"telemetryisactive\":false,\"currenturl\":\"" + self + "app/page.html\",\"telemetryurl\":\"apm\"}";
  const Val answer = Init(page);
  EXPECT_EQ(Keys(answer).size(), 8u);
  EXPECT_EQ(CountEvents("\"F5-CMIS request\""), 1u);
  // The blank after the path limits the count to requests for exactly "/cmis/".
  auto cmisRequests = [&] {
    size_t count = 0;
    for (const std::string& line : Nginx().LogLines())
      if (line.rfind(port_ + " ", 0) == 0 && line.find("GET /cmis/ ") != std::string::npos) ++count;
    return count;
  };
  Nginx().LogLinesWhen([&](const std::vector<std::string>&) { return cmisRequests() >= 1; });
  EXPECT_EQ(cmisRequests(), 1u);
  EXPECT_TRUE(cx_->HasServiceDocument());
  KroBase::SyncDirContext partner;
  partner.LoadFromRegistry(other_, kUser);
  EXPECT_EQ(S(partner.GetDomainId()), "D-partner");
  // The page turned telemetry off, which empties the "Telemetry" base setting below. The other
  // domain still gets its target from the service document.
  EXPECT_EQ(S(partner.GetMonitoringTarget()), S(other_) + "apm/collect");
  EXPECT_EQ(S(partner.GetDomainGroup()), "partner-group");
  EXPECT_EQ(Value(ContextKey(other_), "OrganizationName"), "Org");
  EXPECT_EQ(Value(ContextKey(other_), "DeviceBindingCCIssuerCNs"), "CA one|CA two");
  EXPECT_EQ(Value(ContextKey(other_), "SupportTeamName"), "Help Desk");
  EXPECT_EQ(Value(ContextKey(other_), "SupportSource"), "mailto:help@example.org");
  EXPECT_EQ(Value(ContextKey(other_), "UDMasterGroup"), "masters");
  EXPECT_EQ(S(cx_->GetSyncContext().GetDomainGroup()), "partner-group");
  EXPECT_EQ(S(cx_->GetSyncContext().GetDomainName()), "Team Domain");
  EXPECT_EQ(Value(KroBase::ScopedKeySettings(), "Telemetry"), "") << "telemetry off";
  EXPECT_EQ(Value(KroBase::ScopedKeySettings(), "DomainName"), "Team Domain");
  // Once handled, the document is not asked for again.
  Init(page);
  EXPECT_EQ(CountEvents("\"F5-CMIS request\""), 1u);
  EXPECT_EQ(cmisRequests(), 1u);
}

TEST_F(PageLoad, TheDispatchersInitRunsThePageLoadAndAnswersTheDescription) {
  Open();
  // Back to the built-in peers, so the whole path from the dispatcher to the login steps runs
  // without the noting overrides.
  CX::SetNativePeers(nullptr);
  auto* call = new CX::MsgSendExecThread(cxtest::ParseRequest("{\"method\":\"Init\",\"indata\":{}}"));
  cx_->InvokeNative(static_cast<CX::INativeInvocation*>(call));
  EXPECT_EQ(Keys(call->OutData()).size(), 8u) << cxtest::JsonText(call->OutData());
  EXPECT_EQ(cxtest::JsonText(call->FailData()), "[null]");
  // The call is reference-counted and owns the output, so the answer and the fail data are read
  // before this reference is given up.
  call->Release();
  EXPECT_EQ(CountEvents("\"F5 handling\""), 1u);
  EXPECT_EQ(cxtest::CountTraceLines("[CX][WAIT] UiThreadBrowserF5"), 0u);
}

// ---- the settings refresh ----

class SettingsRefresh : public PageLoad {
 protected:
  // The defaults describe a load with domain data but without a service document. An empty
  // document text means that none was fetched.
  struct Run {
    std::string indata = "{}";
    bool domainData = true;
    std::string document;
  };
  void Refresh(const Run& run, QivGuiBase::Array<AnsiStr>& changes) {
    const KVMap indata = cxtest::ParseRequest(run.indata);
    // A field that is not there or is no text is passed as empty text, so a test can leave out or
    // mistype a field.
    auto text = [&](const char* name) {
      const Val* v = indata.GetPtr(AnsiStr(name));
      return v != nullptr && v->GetType() == QivGuiBase::VAL_STR ? v->GetStr() : AnsiStr("");
    };
    CX::DomainSettingsOutput out;
    Monitoring::MonTransaction transaction(app_, cx_->GetWsContext(), nullptr);
    // The refresh is called directly, without the login and version steps of Init. "gx=1" is a
    // fixed argument text that the tests look for later in the user role arguments and in
    // "UrlArguments".
    CX::RefreshDomainSettings(*cx_, transaction,
                              CX::DomainSettingsInput{indata, run.domainData, text("domainid"), text("domainname"),
                                                      text("username"), text("userlogname"), AnsiStr("gx=1"),
                                                      AnsiStr(run.document.c_str())},
                              changes, out);
  }
  void Refresh(const Run& run) {
    QivGuiBase::Array<AnsiStr> changes;
    Refresh(run, changes);
  }
  // By default this domain's base differs from url_ in letter case and in the final "/". Passing
  // false gives the plain URL.
  std::string Document(bool ownInOtherCase = true) {
    const std::string self = S(url_);
    return ServiceDocument(self, ownInOtherCase ? Upper(self.substr(0, self.size() - 1)) : self, S(other_));
  }
  // The text stops inside the open string of "currenturl". A test has to add the address, the
  // closing quote, any further fields and the closing brace.
  const std::string kPage =
      "{\"cookieauth\":true,\"domainid\":\"D-page\",\"domainname\":\"Page Name\",\"username\":\"Page User\",\"userlogname\":\"pageuser\","
      "\"organizationname\":\"Org\",\"devicebindccissuercns\":[\"CA one\",\"CA two\"],\"udmastergroup\":\"masters\","
      "\"telemetryisactive\":true,\"currenturl\":\"" ;
};

TEST_F(SettingsRefresh, TheOtherDomainOfTheServiceDocumentTakesTheValuesAndTheStoredGroup) {
  Open();
  ASSERT_TRUE(DomainKey(other_).Write(AnsiStr(), AnsiStr("DomainGroup"), AnsiStr("partner-group")));
  Run run;
  // The telemetry address is relative and is resolved against the page's own address:
  // "app/page.html" with "apm/collect" gives "app/apm/collect", as the "Telemetry" check below
  // expects.
  run.indata = kPage + S(url_) + "app/page.html\",\"telemetryurl\":\"apm/collect\"}";
  run.document = Document();
  Refresh(run);
  EXPECT_TRUE(cx_->HasServiceDocument());
  // This domain: the record of its own base URL (in other letter case, without its final "/") names it.
  KroBase::SyncDirContext self;
  self.LoadFromRegistry(url_, kUser);
  // The two sources are mixed here: the document's name replaces the page's "Page Name", while the
  // id stays the page's "D-page".
  EXPECT_EQ(S(self.GetDomainName()), "Team Domain");
  EXPECT_EQ(S(self.GetDomainId()), "D-page");
  EXPECT_EQ(S(self.GetDomainGroup()), "partner-group");
  EXPECT_EQ(S(self.GetUserRoleArgs()), "gx=1");
  EXPECT_EQ(Value(ContextKey(url_), "OrganizationName"), "Org");
  EXPECT_EQ(Value(ContextKey(url_), "DeviceBindingCCIssuerCNs"), "CA one|CA two");
  EXPECT_EQ(Value(ContextKey(url_), "SupportTeamName"), "Help Desk");
  EXPECT_EQ(Value(ContextKey(url_), "SupportSource"), "mailto:help@example.org");
  EXPECT_EQ(Value(ContextKey(url_), "UDMasterGroup"), "masters");
  // The other domain.
  KroBase::SyncDirContext partner;
  partner.LoadFromRegistry(other_, kUser);
  EXPECT_EQ(S(partner.GetDomainId()), "D-partner");
  EXPECT_EQ(S(partner.GetDomainName()), "Partner Domain");
  EXPECT_EQ(S(partner.GetDomainGroup()), "partner-group");
  EXPECT_EQ(S(partner.GetMonitoringTarget()), S(other_) + "apm/collect");
  EXPECT_EQ(S(partner.GetUserName()), "Page User") << "the page's user name before the record's";
  EXPECT_EQ(Value(ContextKey(other_), "OrganizationName"), "Org");
  EXPECT_EQ(Value(ContextKey(other_), "DeviceBindingCCIssuerCNs"), "CA one|CA two");
  EXPECT_EQ(Value(ContextKey(other_), "SupportTeamName"), "Help Desk") << "the first record's";
  EXPECT_EQ(Value(ContextKey(other_), "SupportSource"), "mailto:help@example.org");
  EXPECT_EQ(Value(ContextKey(other_), "UDMasterGroup"), "masters");
  // The base settings of the context initialised last.
  const Registry settings = KroBase::ScopedKeySettings();
  EXPECT_EQ(Value(settings, "DomainGroup"), "partner-group");
  EXPECT_EQ(Value(settings, "DomainId"), "D-page");
  EXPECT_EQ(Value(settings, "DomainName"), "Team Domain");
  EXPECT_EQ(Value(settings, "UrlBase"), S(url_));
  EXPECT_EQ(Value(settings, "UrlArguments"), "gx=1");
  EXPECT_EQ(Value(settings, "Telemetry"), S(url_) + "app/apm/collect");
  EXPECT_EQ(Value(settings, "UserId"), S(kUser));
  EXPECT_EQ(Value(settings, "UserName"), "Page User");
  EXPECT_EQ(Value(settings, "UserLogName"), "pageuser");
}

TEST_F(SettingsRefresh, WithoutAStoredGroupTheOtherDomainJoinsThisContextsGroup) {
  // With a stored group, both domains end up in "team-group". With none on either side, the group
  // falls back to this domain's own href, which the null entry stands for.
  const struct {
    const char* ownGroup;  // stored for this context before
    const char* group;     // the group both have after
  } cases[] = {{"team-group", "team-group"}, {"", nullptr}};
  for (const auto& c : cases) {
    SetUp();
    // Stored before Open, so that the new context finds the group when it loads.
    if (*c.ownGroup != 0) {
      ASSERT_TRUE(DomainKey(url_).Write(AnsiStr(), AnsiStr("DomainGroup"), AnsiStr(c.ownGroup)));
    }
    Open();
    Run run;
    run.indata = "{\"domainid\":\"D\"}";
    run.document = Document(false);
    Refresh(run);
    const std::string group = c.group != nullptr ? c.group : S(url_);
    KroBase::SyncDirContext self, partner;
    self.LoadFromRegistry(url_, kUser);
    partner.LoadFromRegistry(other_, kUser);
    EXPECT_EQ(S(self.GetDomainGroup()), group) << c.ownGroup;
    EXPECT_EQ(S(partner.GetDomainGroup()), group) << c.ownGroup;
    EXPECT_EQ(Value(ContextKey(other_), "UDMasterGroup"), "<none>");
    cx_->Release();
    cx_ = nullptr;
  }
}

TEST_F(SettingsRefresh, AMissingMasterGroupIsDeletedHereAndInEveryOtherContext) {
  Open();
  ASSERT_TRUE(ContextKey(url_).Write(AnsiStr(), AnsiStr("UDMasterGroup"), AnsiStr("old")));
  ASSERT_TRUE(ContextKey(other_).Write(AnsiStr(), AnsiStr("UDMasterGroup"), AnsiStr("old")));
  Run run;
  // The number 7 is no text, so it counts as no master group at all, and the old values must go
  // from both contexts.
  run.indata = "{\"domainid\":\"D\",\"udmastergroup\":7}";
  run.document = Document();
  Refresh(run);
  EXPECT_EQ(Value(ContextKey(url_), "UDMasterGroup"), "<none>");
  EXPECT_EQ(Value(ContextKey(other_), "UDMasterGroup"), "<none>");
}

TEST_F(SettingsRefresh, TelemetryOffWritesAnEmptyTarget) {
  Open();
  Run run;
  run.indata = "{\"domainid\":\"D\",\"telemetryisactive\":false,\"currenturl\":\"" + S(url_) +
               "page.html\",\"telemetryurl\":\"apm\"}";
  Refresh(run);
  EXPECT_EQ(Value(KroBase::ScopedKeySettings(), "Telemetry"), "");
  EXPECT_EQ(Value(KroBase::ScopedKeySettings(), "DomainId"), "D");
}

TEST_F(SettingsRefresh, AChangeOfTheLoginTokenIsReportedOnceAndSavesNothingByItself) {
  Open();
  Run run;
  run.indata = "{\"domainid\":\"D\",\"username\":\"U\"}";
  Refresh(run);
  // The same values again: only the name already in the list is reported, and nothing is saved.
  ContextKey(url_).Delete(AnsiStr(), AnsiStr("UserAccess"));
  const size_t before = CountEvents("F5 modification");
  QivGuiBase::Array<AnsiStr> changes;
  // The caller can hand over a change found earlier in the load. It must appear in the event text
  // "|use login token|" but is no reason to save, since the token step stores its own value.
  changes.Append(AnsiStr("use login token"));
  Refresh(run, changes);
  EXPECT_EQ(CountEvents("F5 modification"), before + 1);
  EXPECT_EQ(CountEvents("\"F5 modification |use login token|\""), 1u);
  EXPECT_FALSE(ContextKey(url_).IsValueName(AnsiStr(), AnsiStr("UserAccess"))) << "not saved";
  // A changed value is saved and reported.
  run.indata = "{\"domainid\":\"D2\",\"username\":\"U\"}";
  Refresh(run);
  EXPECT_TRUE(ContextKey(url_).IsValueName(AnsiStr(), AnsiStr("UserAccess")));
  EXPECT_EQ(CountEvents("domain id"), 2u) << "set, then updated";
}

TEST_F(SettingsRefresh, WithoutDomainDataOnlyThePagesValuesAreStored) {
  Open();
  // A marker in the base settings: without domain data the refresh must not overwrite it.
  ASSERT_TRUE(KroBase::ScopedKeySettings().Write(AnsiStr(), AnsiStr("UrlBase"), AnsiStr("http://before/")));
  // The "advertised" key is replaced as a whole, not merged, so this old entry must be gone while
  // "pdf" and "thumbs" are stored as 1.
  ASSERT_TRUE(ContextKey(url_).Write(AnsiStr("advertised"), AnsiStr("stale"), 1ul, false));
  Run run;
  run.domainData = false;
  run.indata = "{\"organizationname\":\"Org\",\"advertised\":[\"pdf\",\"thumbs\"],\"devicebindccissuercns\":[],"
               "\"udmastergroup\":\"m\"}";
  run.document = Document();
  Refresh(run);
  EXPECT_EQ(Value(KroBase::ScopedKeySettings(), "UrlBase"), "http://before/");
  EXPECT_EQ(Value(ContextKey(url_), "OrganizationName"), "Org");
  // An empty list is still a given value and is stored as empty text. The master group, by
  // contrast, is ignored without domain data, although the page sends one.
  EXPECT_EQ(Value(ContextKey(url_), "DeviceBindingCCIssuerCNs"), "");
  EXPECT_EQ(Value(ContextKey(url_), "UDMasterGroup"), "<none>");
  Registry advertised = ContextKey(url_);
  advertised.Append(AnsiStr("advertised"));
  EXPECT_FALSE(advertised.IsValueName(AnsiStr(), AnsiStr("stale")));
  EXPECT_EQ(advertised.Read(AnsiStr(), AnsiStr("pdf"), 0u, false), 1u);
  EXPECT_EQ(advertised.Read(AnsiStr(), AnsiStr("thumbs"), 0u, false), 1u);
  EXPECT_FALSE(cx_->HasServiceDocument()) << "the document is read only with domain data";
  KroBase::SyncDirContext partner;
  partner.LoadFromRegistry(other_, kUser);
  EXPECT_EQ(S(partner.GetDomainId()), "");
}

TEST_F(SettingsRefresh, ADocumentThatIsNoXmlIsSkippedButCounts) {
  Open(1);
  Run run;
  run.indata = "{\"domainid\":\"D\"}";
  // The elements are left open, so the parser refuses the text. The attempt still sets the flag,
  // and the group stays empty because the fallback to the domain's href does not happen.
  run.document = "<service><workspace>";
  Refresh(run);
  EXPECT_TRUE(cx_->HasServiceDocument());
  KroBase::SyncDirContext self;
  self.LoadFromRegistry(url_, kUser);
  EXPECT_EQ(S(self.GetDomainGroup()), "") << "not defaulted to the domain href";
  // In cloud-login mode without a document the flag stays clear, outside it the first load sets it.
  cx_->Release();
  cx_ = nullptr;
  Open(1);
  // Without a document in cloud-login mode the flag stays clear, which leaves a later load free to
  // ask for the document again.
  run.document.clear();
  Refresh(run);
  EXPECT_FALSE(cx_->HasServiceDocument());
  cx_->Release();
  cx_ = nullptr;
  // The registry still holds 1 from Open(1), and Open() writes nothing for a zero argument, so the
  // mode has to be switched off here by hand.
  ContextKey(url_).Write(AnsiStr(""), AnsiStr("UseLoginToken"), 0ul, false);
  Open();
  Refresh(run);
  EXPECT_TRUE(cx_->HasServiceDocument());
}

}  // namespace
