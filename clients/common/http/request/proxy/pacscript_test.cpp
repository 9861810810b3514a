/*
 * Runs proxy auto-config scripts through the parser, the script thread and the engine, and checks
 * the answers, the call trace, the error reports and the time limit. Script text goes in through
 * the Script fixture, whose Find hands a URL to the parser and returns the HRESULT, the raw
 * answer, the trace and the proxy entries. The Site fixture goes round the engine and calls the
 * host functions directly. Resolver rules and a manual clock stand in for the network and for real
 * time. Each fixture ends before the cache, clock or rules it works with are taken away, because
 * the script thread may use them until it has ended.
 */
#include "platform/testing/earlyplaces.h"
#include "clients/common/http/request/proxy/pacscript.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clients/common/http/request/proxy/hoststatus.h"
#include "clients/common/http/request/proxy/pacparser.h"
#include "clients/scope/kt/scope.h"
#include "plat/clock.h"
#include "plat/nls.h"
#include "plat/thread.h"
#include "plat/winsock.h"
#include "qiv/gui/base/system/startup.h"
#include "platform/testing/privatehome.h"

namespace {

using namespace CXHttp;
using QivPlat::ManualClock;

// Set by the end handler that a cache with holdEnd gives the reporting thread; it holds the thread's
// end up a little (real time, which the layer's clock does not drive).
std::atomic<bool> g_scriptThreadEnded{false};
// The flag is set only after the 200 ms sleep, so a wait that returns before the thread's end
// handlers have finished still reads false.
void SlowScriptThreadEnd() {
  usleep(200000);
  g_scriptThreadEnded = true;
}

// A host status cache that records what it is told to report; with holdEnd, the first report from a
// thread other than the test's gives that thread the slow end handler.
class RecordingCache final : public HttpRequestHostStatusCache {
 public:
  // The queries answer with constants, so no host is ever skipped or remembered here, and what a
  // test sees comes from ReportError alone.
  bool IsHostUnreachable(const AnsiStr&) override { return false; }
  bool HostWasUnreachable(const AnsiStr&, DWORD, const AnsiStr&, HttpRequest*) override { return true; }
  void ForgetHost(const AnsiStr&) override {}
  bool IsUrlFresh(const AnsiStr&) override { return false; }
  void MarkUrlFresh(const AnsiStr&, DWORD) override {}
  void ResetUrlStates() override {}
  LONG GetSecurityState(const AnsiStr&) override { return 0; }
  void SetSecurityState(const AnsiStr&, LONG) override {}
  // Runs on the script's thread while the test's thread may be reading, hence the lock. An entry
  // reads "scripts.example:80|message|at once", or ends in "|throttled".
  void ReportError(const AnsiStr& key, const AnsiStr& message, bool throttled) override {
    // The exchange stands last so that it runs only when the other two conditions hold: a report
    // from the test's own thread, or one without holdEnd, does not use up the single installation.
    if (holdEnd && GetCurrentThreadId() != owner && !held.exchange(true))
      QivGuiBase::SetThreadExitHandler(&SlowScriptThreadEnd);
    std::lock_guard<std::mutex> hold(lock);
    reports.push_back(std::string(key.GetStr()) + "|" + message.GetStr() + (throttled ? "|throttled" : "|at once"));
  }
  // Returns a copy, so the caller can go through it without the lock while further reports arrive.
  std::vector<std::string> Reports() {
    std::lock_guard<std::mutex> hold(lock);
    return reports;
  }
  std::mutex lock;
  std::vector<std::string> reports;
  // Read by the script's thread without the lock, so it has to be set before a Script is built on
  // this cache.
  bool holdEnd = false;
  std::atomic<bool> held{false};
  // Taken at construction, so the cache must be created on the thread that is to count as the
  // test's.
  const DWORD owner = GetCurrentThreadId();
};

// A parser over its own thread; the thread has ended when the fixture goes.
struct Script {
  // The tests that pass a cache release their own reference only after the Script has gone, so
  // that it is still there for whatever the thread reports last.
  explicit Script(const std::string& text, HttpRequestHostStatusCache* cache = nullptr,
                  const std::string& url = "http://scripts.example/proxy.pac")
      : parser(new HttpRequestProxySettingsSystrayPACParser(cache)) {
    parser->SetScript(AnsiStr(text.c_str()), AnsiStr(url.c_str()));
  }
  // The release comes first because the thread ends on the parser's stop; waiting before it would
  // wait for a thread nobody has told to end. The wait covers the script threads of the whole
  // process, so a Script must not end while another one's thread is meant to keep running.
  ~Script() {
    parser->Release();
    HttpRequestPACScriptThread::WaitUntilNoneRuns();
  }
  // Every output is optional. Those asked for are overwritten even when the call fails, and the
  // server list is new on each call, so empty entries after a failure mean that this call added
  // none. An entry is "address/type", such as "ex:2/0"; a direct connection has no address and
  // reads "/0".
  HRESULT Find(const std::string& url, std::string* result = nullptr, std::string* trace = nullptr,
               std::vector<std::string>* entries = nullptr) {
    HttpRequestProxyList servers;
    AnsiStr answer, calls;
    const HRESULT hr = parser->FindProxyForUrl(AnsiStr(url.c_str()), servers, answer, calls);
    if (result != nullptr) *result = answer.GetStr();
    if (trace != nullptr) *trace = calls.GetStr();
    if (entries != nullptr) {
      entries->clear();
      for (const auto& entry : servers) entries->push_back(std::string(entry->address.GetStr()) + "/" + std::to_string(entry->type));
    }
    return hr;
  }
  HttpRequestProxySettingsSystrayPACParser* parser;
};

// The expression goes in as it stands, so a string needs its own JavaScript quotes:
// Answer("'DIRECT'"). The text is a single line, which keeps the line numbers in error reports
// easy to foresee.
std::string Answer(const std::string& expression) {
  return "function FindProxyForURL(url, host) { return " + expression + "; }";
}

// Declared before the Site or Script of a test, and so destroyed after it: the rules stay in force
// until the script's thread has ended.
struct Rules {
  ~Rules() { QivPlat::ClearResolverTestRules(); }
};

// ---- the answer of a script as entries ----

TEST(PacScriptResult, AnswersBecomeEntries) {
  struct Row {
    const char* url;
    const char* answer;
    std::vector<std::string> entries;  // "address/type/user/password"
  };
  // The types are 0 for PROXY, HTTP, a bare address and DIRECT, 1 for HTTPS, 2 for SOCKS and
  // SOCKS4, 4 for SOCKS5; keywords match in any case. A list with a proxy that does not end in
  // DIRECT gets a direct entry added, so "h:8080" gives two entries, while "PROXY h:3128; DIRECT"
  // gets no second one. Pieces with an unknown keyword are dropped, and "FTP f:1" alone leaves
  // nothing, not even the direct entry. A missing port follows the URL's scheme, 443 or 80.
  // Credentials split at the first colon: "u:p:q" is user "u", password "p:q".
  const Row rows[] = {
      {"http://a.example/", "PROXY h:3128; DIRECT", {"h:3128/0//", "/0//"}},
      {"http://a.example/", "PROXY h:3128; SOCKS5 s:1080", {"h:3128/0//", "s:1080/4//", "/0//"}},
      {"http://a.example/", "DIRECT", {"/0//"}},
      {"http://a.example/", "", {}},
      {"http://a.example/", " ; ;", {}},
      {"https://a.example/", "PROXY h", {"h:443/0//", "/0//"}},
      {"http://a.example/", "PROXY h", {"h:80/0//", "/0//"}},
      {"HTTPS://a.example/", "SOCKS h", {"h:443/2//", "/0//"}},
      {"http://a.example/", "PROXY user:pw@h:1", {"h:1/0/user/pw", "/0//"}},
      {"http://a.example/", "PROXY user@h:1", {"h:1/0/user/", "/0//"}},
      {"http://a.example/", "PROXY u:p:q@h:1", {"h:1/0/u/p:q", "/0//"}},
      {"http://a.example/", "SOCKS5 a:1;HTTPS b:2;SOCKS c:3;SOCKS4 d:4;HTTP e:5",
       {"a:1/4//", "b:2/1//", "c:3/2//", "d:4/2//", "e:5/0//", "/0//"}},
      {"http://a.example/", "socks5 a:1; https b:2; socks c:3; proxy d:4; direct",
       {"a:1/4//", "b:2/1//", "c:3/2//", "d:4/0//", "/0//"}},
      {"http://a.example/", "FTP f:1; PROXY h:2", {"h:2/0//", "/0//"}},
      {"http://a.example/", "FTP f:1", {}},
      {"http://a.example/", "h:8080", {"h:8080/0//", "/0//"}},
      {"http://a.example/", "PROXY   h:1  ;DIRECT;PROXY g:2", {"h:1/0//", "/0//", "g:2/0//"}},
  };
  for (const Row& row : rows) {
    // A new list for each row, since AppendScriptResult adds to what the list already holds.
    HttpRequestProxyList servers;
    AppendScriptResult(AnsiStr(row.url), row.answer, servers);
    std::vector<std::string> got;
    for (const auto& entry : servers)
      got.push_back(std::string(entry->address.GetStr()) + "/" + std::to_string(entry->type) + "/" +
                    entry->user.GetStr() + "/" + entry->password.GetStr());
    EXPECT_EQ(got, row.entries) << row.url << " [" << row.answer << "]";
  }
}

// ---- the site's dispatch and host functions ----

struct Site {
  // Built without a script thread, so the host functions run on the test's own thread. The count
  // starts at one, and the destructor below gives that reference back; the object's own destructor
  // is protected, so it cannot be deleted directly.
  Site() : object(new HttpRequestPACScriptSite(nullptr)) {}
  ~Site() { object->Release(); }
  // Calls a host function with the arguments (last first, as a caller puts them); the result's text,
  // or "(none)" without one.
  std::string Call(DISPID id, std::vector<VARIANT> args, DISPID* named = nullptr, UINT namedCount = 0) {
    // The order is arguments, ids of the named arguments, argument count, named count. The vector
    // holds shallow copies of the variants, and the strings in them are freed at the end of this
    // method, so a caller must neither free nor reuse them.
    DISPPARAMS params{args.data(), named, static_cast<UINT>(args.size()), namedCount};
    VARIANT result;
    VariantInit(&result);
    // S_OK is expected even for a lookup that fails; the failure shows only in the result and in
    // the trace.
    EXPECT_EQ(object->Invoke(id, IID_NULL, 0x800, DISPATCH_METHOD, &params, &result, nullptr, nullptr), S_OK);
    std::string out = "(none)";
    // VariantInit leaves the type empty, so a function that sets no result gives "(none)", which
    // stays distinct from one that returns an empty string.
    if (result.vt == VT_BSTR) {
      out.clear();
      // Narrows each UTF-16 unit to one char, which is enough for the ASCII texts these functions
      // return.
      for (UINT i = 0; i < SysStringLen(result.bstrVal); ++i) out += static_cast<char>(result.bstrVal[i]);
    }
    VariantClear(&result);
    for (VARIANT& arg : args) VariantClear(&arg);
    return out;
  }
  HttpRequestPACScriptSite* object;
};

// The variant owns a new string; Call frees it.
VARIANT Text(const char16_t* text) {
  VARIANT v;
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(text);
  return v;
}

TEST(PacScriptSite, NamesAreLookedUpOneAtATimeAndWithTheirCase) {
  Site site;
  LPOLESTR two[2] = {const_cast<LPOLESTR>(u"dnsResolve"), const_cast<LPOLESTR>(u"alert")};
  DISPID ids[2] = {0, 0};
  // Names after the first would be names of arguments, which these functions do not have, so
  // asking for two at once is refused.
  EXPECT_EQ(site.object->GetIDsOfNames(IID_NULL, two, 2, 0x800, ids), DISP_E_NONAMEDARGS);
  // These ids are the numbers the next test passes to Invoke. The lookup is case-sensitive, and
  // isResolvable is unknown here because the prelude supplies it as script code on top of
  // dnsResolve.
  const struct {
    const char16_t* name;
    HRESULT hr;
    DISPID id;
  } rows[] = {{u"dnsResolve", S_OK, 1},         {u"myIpAddress", S_OK, 2},     {u"dnsResolveEx", S_OK, 3},
              {u"myIpAddressEx", S_OK, 4},      {u"sortIpAddressList", S_OK, 5}, {u"alert", S_OK, 6},
              {u"DnsResolve", DISP_E_UNKNOWNNAME, -1}, {u"isResolvable", DISP_E_UNKNOWNNAME, -1}};
  for (const auto& row : rows) {
    LPOLESTR one[1] = {const_cast<LPOLESTR>(row.name)};
    // 99 is not among the expected ids, so the check below proves that the lookup writes -1 for an
    // unknown name and does not just leave the variable alone.
    DISPID id = 99;
    EXPECT_EQ(site.object->GetIDsOfNames(IID_NULL, one, 1, 0x800, &id), row.hr);
    EXPECT_EQ(id, row.id);
  }
  EXPECT_EQ(site.object->GetIDsOfNames(IID_NULL, nullptr, 1, 0x800, ids), E_POINTER);
  VARIANT result;
  VariantInit(&result);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  // A known function asked for as a property and an id beyond the six functions are refused with
  // the same code.
  EXPECT_EQ(site.object->Invoke(1, IID_NULL, 0x800, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(site.object->Invoke(9, IID_NULL, 0x800, DISPATCH_METHOD, &none, &result, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
}

TEST(PacScriptSite, HostFunctionsAnswerAndTraceTheirCalls) {
  Rules rules;
  QivPlat::SetResolverTestRule("nowhere.test", 0, true);
  // The machine's own name is set and made to fail in the resolver, so both own-address functions
  // have to answer with the loopback address, whatever machine the test runs on.
  QivPlat::SetResolverTestHostName("own-name.test");
  QivPlat::SetResolverTestRule("own-name.test", 0, true);
  Site site;
  // The plain lookup gives no result at all on failure, the Ex form an empty string; the trace
  // keeps them apart too, as "FAILED" and "[]".
  EXPECT_EQ(site.Call(1, {Text(u"nowhere.test")}), "(none)");
  EXPECT_EQ(site.Call(3, {Text(u"nowhere.test")}), "");
  EXPECT_EQ(site.Call(1, {Text(u"localhost")}), "127.0.0.1");
  EXPECT_EQ(site.Call(2, {}), "127.0.0.1");
  EXPECT_EQ(site.Call(4, {}), "127.0.0.1");
  // Blanks around a piece are trimmed, the empty piece is dropped, and IPv6 addresses come before
  // IPv4 ones. In the next call a single piece that is no address empties the whole answer, and
  // the trace shows E_FAIL as 80004005.
  EXPECT_EQ(site.Call(5, {Text(u" 10.0.0.2; ::1;;10.0.0.1 ;fe80::1")}), "::1;fe80::1;10.0.0.1;10.0.0.2");
  EXPECT_EQ(site.Call(5, {Text(u"10.0.0.2;not-an-address")}), "");
  EXPECT_EQ(site.Call(6, {Text(u"seen")}), "(none)");
  // A named argument of id 0 stands for the first, a number is taken as its text.
  DISPID zero = 0;
  EXPECT_EQ(site.Call(5, {Text(u"10.0.0.9;10.0.0.3")}, &zero, 1), "10.0.0.3;10.0.0.9");
  VARIANT number;
  number.vt = VT_I4;
  number.lVal = 42;
  EXPECT_EQ(site.Call(6, {number}), "(none)");
  // The trace gathers every call in order, each closed by a semicolon, and shows arguments
  // untrimmed. A call added above therefore needs its piece here.
  EXPECT_EQ(site.object->GetCallTrace(),
            "DnsResolve[nowhere.test]->FAILED;DnsResolve[nowhere.test]->[];DnsResolve[localhost]->[127.0.0.1];"
            "MyIpAddress->[127.0.0.1];MyIpAddressEx->[127.0.0.1];"
            "SortIpAddressList[ 10.0.0.2; ::1;;10.0.0.1 ;fe80::1]->[0][::1;fe80::1;10.0.0.1;10.0.0.2];"
            "SortIpAddressList[10.0.0.2;not-an-address]->[80004005][];Alert[seen];"
            "SortIpAddressList[10.0.0.9;10.0.0.3]->[0][10.0.0.3;10.0.0.9];Alert[42];");
  EXPECT_EQ(QivPlat::WinsockStartCount(), 0u);
  site.object->ClearTexts();
  EXPECT_EQ(site.object->GetCallTrace(), "");
}

// ---- scripts through the engine thread ----

TEST(PacScriptThread, TheScriptSeesTheHostFunctionsAndThePrelude) {
  Rules rules;
  QivPlat::SetResolverTestRule("nowhere.test", 0, true);
  // The typeof is needed because join turns undefined into an empty string, which would look like
  // an empty answer. The undefined from alert is joined that way on purpose, which is why the
  // expected result ends in a comma. In the trace isResolvable appears as a second DnsResolve.
  Script script(Answer(
      "[typeof dnsResolve('nowhere.test'), isResolvable('nowhere.test'), '[' + dnsResolveEx('nowhere.test') + ']',"
      " dnsResolve('localhost'), isResolvable('localhost'), sortIpAddressList('10.1.1.1;::2'), host, url,"
      " alert('only in the trace')].join(',')"));
  std::string result, trace;
  ASSERT_EQ(script.Find("http://Server.Example:81/a?b", &result, &trace), S_OK);
  EXPECT_EQ(result, "undefined,false,[],127.0.0.1,true,::2;10.1.1.1,Server.Example,http://Server.Example:81/a?b,");
  EXPECT_EQ(trace,
            "DnsResolve[nowhere.test]->FAILED;DnsResolve[nowhere.test]->FAILED;DnsResolve[nowhere.test]->[];"
            "DnsResolve[localhost]->[127.0.0.1];DnsResolve[localhost]->[127.0.0.1];"
            "SortIpAddressList[10.1.1.1;::2]->[0][::2;10.1.1.1];Alert[only in the trace];");
  // An address's brackets are not part of the host.
  ASSERT_EQ(script.Find("http://[::1]:8080/", &result), S_OK);
  EXPECT_EQ(result.substr(result.find("::2;10.1.1.1,") + 13, 4), "::1,");
}

// All rows run in one evaluation, so a row that threw would fail every other one; the calls meant
// to throw catch the error themselves and return it.
TEST(PacScriptThread, ThePreludesFunctions) {
  struct Row {
    const char* call;
    const char* answer;
  };
  const Row rows[] = {
      {"shExpMatch('www.example.com', '*.example.com')", "true"},
      {"shExpMatch('example.com', '*.example.com')", "false"},
      {"shExpMatch('wwwXexample.com', 'www.example.com')", "false"},
      {"shExpMatch('a1b', 'a?b')", "true"},
      {"shExpMatch('ab', 'a?b')", "false"},
      {"shExpMatch('http://h/x/y', '*/x/*')", "true"},
      {"shExpMatch('abc', 'ABC')", "false"},
      {"isInNet('10.1.2.3', '10.0.0.0', '255.0.0.0')", "true"},
      {"isInNet('11.1.2.3', '10.0.0.0', '255.0.0.0')", "false"},
      {"isInNet('localhost', '127.0.0.0', '255.0.0.0')", "true"},
      {"isInNet('10.1.2.3', '10.0.0', '255.0.0.0')", "false"},
      {"isInNet('10.1.2.3', '10.0.0.0', '255.0.0.256')", "false"},
      {"isInNet('192.168.1.200', '192.168.1.128', '255.255.255.128')", "true"},
      {"isInNetEx('10.1.2.3', '10.0.0.0/8')", "true"},
      {"isInNetEx('10.1.2.3', '10.0.0.0/16')", "false"},
      {"isInNetEx('10.1.2.3', '10.0.0.0')", "false"},
      {"isInNetEx('10.1.2.3', '10.0.0.0/8/1')", "false"},
      {"isInNetEx('10.1.2.3', '0.0.0.0/0')", "true"},
      {"isInNetEx('10.1.2.3', '10.0.0.0/33')", "false"},
      {"isInNetEx('2001:db8::1', '2001:db8::/32')", "true"},
      {"isInNetEx('2001:db9::1', '2001:db8::/32')", "false"},
      {"isInNetEx('2001:db8:8000::1', '2001:db8::/33')", "false"},
      {"isInNetEx('2001:db8:7fff::1', '2001:db8::/33')", "true"},
      {"isInNetEx('::1', '::1/128')", "true"},
      {"isInNetEx('::1', '::1/129')", "false"},
      {"dnsDomainIs('www.example.com', '.example.com')", "true"},
      {"dnsDomainIs('www.other.com', '.example.com')", "false"},
      {"dnsDomainLevels('a.b.c')", "2"},
      {"isPlainHostName('intranet')", "true"},
      {"isPlainHostName('a.b')", "false"},
      {"localHostOrDomainIs('www', 'www.example.com')", "true"},
      {"localHostOrDomainIs('www.example.com', 'www.example.com')", "true"},
      {"localHostOrDomainIs('home', 'www.example.com')", "false"},
      {"isValidIpAddress('1.2.3.4')", "true"},
      {"isValidIpAddress('1.2.3.256')", "false"},
      {"convert_addr('1.2.3.4')", "16909060"},
      {"convert_addr6('2001:db8::1').join(':')", "8193:3512:0:0:0:0:0:1"},
      {"getClientVersion()", "1.0"},
      {"timeRange(0, 23, 'GMT')", "true"},
      {"timeRange(23, 22, 'GMT')", "true"},
      {"timeRange(0, 0, 23, 59, 'GMT')", "true"},
      {"timeRange(0, 0, 0, 23, 59, 59, 'GMT')", "true"},
      {"timeRange()", "false"},
      {"(function () { try { return timeRange(1, 2, 3); } catch (e) { return e; } })()",
       "timeRange: bad number of arguments"},
      {"(function () { try { return timeRange(1, 2, 3, 4, 5, 'GMT'); } catch (e) { return e; } })()",
       "timeRange: bad number of arguments"},
      {"timeRange(new Date().getUTCHours() == 0 ? 1 : 0, 'GMT') != timeRange(new Date().getUTCHours(), 'GMT')",
       "true"},
      {"weekdayRange('SUN', 'SAT', 'GMT')", "true"},
      {"weekdayRange('XYZ')", "false"},
      {"dateRange('JAN', 'DEC')", "true"},
      {"wdays.SAT + months.DEC", "17"},
  };
  std::string body = "var r = [];\n";
  // String turns booleans and numbers into text. Answers are matched to rows by their place
  // between line breaks, so none may contain a line break itself.
  for (const Row& row : rows) body += "r.push(String(" + std::string(row.call) + "));\n";
  Script script("function FindProxyForURL(url, host) {\n" + body + "return r.join('\\n'); }");
  std::string result;
  ASSERT_EQ(script.Find("http://h/", &result), S_OK);
  size_t start = 0;
  for (const Row& row : rows) {
    // The last answer has no line break after it; find then returns npos, and the minimum makes
    // the end of the text its end.
    const size_t end = std::min(result.find('\n', start), result.size());
    EXPECT_EQ(result.substr(start, end - start), row.answer) << row.call;
    start = end + 1;
  }
}

TEST(PacScriptThread, TheExFormIsCalledWhenTheScriptHasBoth) {
  Script script("function FindProxyForURL(u, h) { return 'PROXY plain:1'; }\n"
                "function FindProxyForURLEx(u, h) { return 'PROXY ex:2'; }");
  std::string result;
  std::vector<std::string> entries;
  ASSERT_EQ(script.Find("http://h/", &result, nullptr, &entries), S_OK);
  EXPECT_EQ(result, "PROXY ex:2");
  EXPECT_EQ(entries, (std::vector<std::string>{"ex:2/0", "/0"}));
}

// The prelude's entry function fails without either function; each failing call is reported as a
// throttled error of the URL's host key, which the host status cache writes once an hour.
std::string EventMessages() {
  // Reads the messages of the whole log, one per line. When the file does not exist yet, the error
  // output is discarded and the result is empty, so its size still works as a starting offset.
  const std::string file = plattest::PrivatePlaces().home + "/eventlog/" + scope_dispname_full + ".jsonl";
  FILE* pipe = popen(("jq -r '.message' '" + file + "' 2>/dev/null").c_str(), "r");
  std::string events;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) events.append(buffer, n);
  pclose(pipe);
  return events;
}

TEST(PacScriptThread, AScriptWithoutEitherFunctionFailsAndIsReportedOnceAnHourPerHostKey) {
  // The log may already hold messages from earlier tests; only what comes after this length is
  // examined.
  const size_t before = EventMessages().size();
  ManualClock::Install();
  auto* cache = new HttpRequestHostStatusCacheSystray;
  {
    // The script itself compiles and runs without error, so each failure below comes from the
    // call. Four calls leave three messages: the second has the key a.example:80 again within the
    // hour and is held back, the https URL has its own key a.example:443, and the last comes after
    // the clock has moved 3600000 ms.
    Script script("var nothing = 1;", cache);
    std::vector<std::string> entries;
    EXPECT_EQ(script.Find("http://a.example/", nullptr, nullptr, &entries), E_FAIL);
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(script.Find("http://a.example/x", nullptr, nullptr, nullptr), E_FAIL);
    EXPECT_EQ(script.Find("https://a.example/", nullptr, nullptr, nullptr), E_FAIL);
    ManualClock::AdvanceMilliseconds(3600000);
    EXPECT_EQ(script.Find("http://a.example/", nullptr, nullptr, nullptr), E_FAIL);
  }
  cache->Release();
  ManualClock::Uninstall();
  const std::string events = EventMessages().substr(before);
  std::vector<std::string> lines;
  for (size_t start = 0, end; (end = events.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(events.substr(start, end - start));
  const std::string head = "Parse PAC script: http://scripts.example/proxy.pac: Script error while calling "
                           "[findProxyForURL] (url = ";
  const char* urls[] = {"http://a.example/, host = a.example): ", "https://a.example/, host = a.example): ",
                        "http://a.example/, host = a.example): "};
  ASSERT_EQ(lines.size(), 3u) << events;
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(lines[i].rfind(head + urls[i], 0), 0u) << lines[i];
    // Only the start of the source line's text is compared, not the prelude code quoted after it.
    EXPECT_NE(lines[i].find("No function [FindProxyForURL] or [FindProxyForURLEx] found; Source Line: ["),
              std::string::npos)
        << lines[i];
  }
}

TEST(PacScriptThread, ASyntaxErrorIsReportedOnceAndEveryEvaluationFailsUntilAnotherScript) {
  auto* cache = new RecordingCache;
  {
    Script script("function FindProxyForURL(url, host) {\n  return 'DIRECT' +;\n}", cache,
                  "http://scripts.example:8081/bad.pac");
    // Three evaluations but one report: the script is compiled once, and its failure holds until
    // SetScript brings another text.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(script.Find("http://a.example/"), E_FAIL);
    const std::vector<std::string> reports = cache->Reports();
    ASSERT_EQ(reports.size(), 1u);
    const std::string& report = reports[0];
    // A parse error is filed under the host key of the script's own URL, here with the port the
    // URL names, while a failing call is filed under the requested URL. Lines count from 1 in the
    // script's text, without the prelude. The engine's own wording follows this prefix and is not
    // compared; the source line after it is checked separately.
    EXPECT_EQ(report.rfind("scripts.example:8081|Parse PAC script: http://scripts.example:8081/bad.pac: Script error "
                           "while parsing script: Line: 2, Position: 0: ", 0),
              0u)
        << report;
    EXPECT_NE(report.find("; Source Line: [  return 'DIRECT' +;]|at once"), std::string::npos) << report;
    script.parser->SetScript(AnsiStr(Answer("'DIRECT'").c_str()), AnsiStr("http://scripts.example:8081/good.pac"));
    std::string result;
    EXPECT_EQ(script.Find("http://a.example/", &result), S_OK);
    EXPECT_EQ(result, "DIRECT");
    EXPECT_EQ(cache->Reports().size(), 1u);
  }
  cache->Release();
}

TEST(PacScriptThread, AGlobalCodeErrorIsReportedAndFailsEveryEvaluation) {
  auto* cache = new RecordingCache;
  {
    // JavaScript sets up function declarations before running global code, so FindProxyForURL
    // exists despite the throw; the evaluation must fail all the same. The URL names no port,
    // hence the key scripts.example:80.
    Script script("throw new Error('at the start');\n" + Answer("'DIRECT'"), cache);
    EXPECT_EQ(script.Find("http://a.example/"), E_FAIL);
    EXPECT_EQ(script.Find("http://a.example/"), E_FAIL);
    const std::vector<std::string> reports = cache->Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "scripts.example:80|Parse PAC script: http://scripts.example/proxy.pac: Script error while "
                          "evaluating PAC script: Line: 1, Position: 0: at the start; Source Line: [throw new "
                          "Error('at the start');]|at once");
  }
  cache->Release();
}

// A script thread lives on after its object: its end handlers run once the object is gone. The wait
// for the script threads (the fixture's end) outlasts them.
TEST(PacScriptThread, TheWaitForTheScriptThreadsOutlastsTheirEnds) {
  g_scriptThreadEnded = false;
  auto* cache = new RecordingCache;
  cache->holdEnd = true;
  {
    // The script has to fail, because the slow end handler is installed from within a report made
    // on the script's thread.
    Script script("throw new Error('at the start');\n" + Answer("'DIRECT'"), cache);
    EXPECT_EQ(script.Find("http://a.example/"), E_FAIL);
    // Without this check a handler that was never installed would look like a wait that returned
    // too early.
    ASSERT_TRUE(cache->held.load());
  }
  EXPECT_TRUE(g_scriptThreadEnded.load());
  cache->Release();
}

TEST(PacScriptThread, AScriptThatIsNotUtf8IsReadInTheAnsiCodePage) {
  // The lone byte E9 is not valid UTF-8, so the first text is read in the ANSI code page; the
  // second is valid UTF-8. Both must give the same character, and the answer comes back as UTF-8.
  for (const char* text : {"'PROXY caf\xE9:1'", "'PROXY caf\xC3\xA9:1'"}) {
    Script script(Answer(text));
    std::string result;
    ASSERT_EQ(script.Find("http://h/", &result), S_OK);
    EXPECT_EQ(result, "PROXY caf\xC3\xA9:1");
  }
}

// Script time is the manual clock's: an endless FindProxyForURL is interrupted once 5 s have passed.
TEST(PacScriptThread, AnEndlessScriptFailsAfterFiveSecondsAndTheNextEvaluationWorks) {
  // Installed before the Script is built and removed after the inner block, so the script's thread
  // lives wholly under the manual clock.
  ManualClock::Install();
  {
    Script script("var calls = 0;\nfunction FindProxyForURL(url, host) {\n"
                  "  if (host == 'spin.example') for (;;) {}\n  return 'PROXY p:' + (++calls); }");
    std::string result;
    // Compiled first: what times out is the call alone.
    ASSERT_EQ(script.Find("http://other.example/", &result), S_OK);
    EXPECT_EQ(result, "PROXY p:1");
    HRESULT first = S_OK;
    std::atomic<bool> done{false};
    // The evaluation needs its own thread because Find blocks, and this one has to move the clock.
    // The HRESULT is read only after the join.
    std::thread evaluation([&] {
      first = script.Find("http://spin.example/");
      done = true;
    });
    // A second at a time while the evaluation waits: it cannot end before five of them.
    int seconds = 0;
    while (!done) {
      // The clock moves only while something waits on it; a step made earlier would pass before
      // the evaluation's limit had begun to run.
      if (ManualClock::WaitForWaiters(1, 50)) {
        ManualClock::AdvanceMilliseconds(1000);
        ++seconds;
      }
    }
    evaluation.join();
    EXPECT_EQ(first, E_FAIL);
    // Only a lower bound: 5 steps of 1000 ms make up the limit of 5000, and more may pass before
    // the interrupt takes effect.
    EXPECT_GE(seconds, 5);
    EXPECT_EQ(script.Find("http://other.example/", &result), S_OK);
    // A fresh helper ran the script's global code again, or the old one was stopped before the call.
    EXPECT_TRUE(result == "PROXY p:1" || result == "PROXY p:2") << result;
  }
  ManualClock::Uninstall();
}

// 4 s inside a slow resolver are not script time; 2 s of the script's own are.
TEST(PacScriptThread, TimeInHostFunctionsDoesNotCountAgainstTheLimit) {
  Rules rules;
  // The lookup of this name takes 4000 ms of the clock and then fails, which the script ignores.
  QivPlat::SetResolverTestRule("slow.test", 4000, true);
  ManualClock::Install();
  {
    Script script("function FindProxyForURL(url, host) {\n  dnsResolve('slow.test');\n"
                  "  for (var i = 0; i < 3000000; i++) {}\n  return 'DIRECT'; }");
    HRESULT hr = E_UNEXPECTED;
    std::thread evaluation([&] { hr = script.Find("http://h/"); });
    // The evaluation's wait and the resolver's.
    ASSERT_TRUE(ManualClock::WaitForWaiters(2));
    // Both waits must be in place before the clock moves, or the lookup would begin after the step
    // and not be ended by it. The steps add up to 6000 ms, over the limit of 5000, so S_OK is
    // possible only if the 4000 spent in the lookup are left out.
    ManualClock::AdvanceMilliseconds(4000);
    ManualClock::AdvanceMilliseconds(2000);
    evaluation.join();
    EXPECT_EQ(hr, S_OK);
  }
  ManualClock::Uninstall();
}

// The engine's helper is confined: an endless allocation ends in a failed evaluation, the next one
// works, and the helper holds no descriptor but its pipes.
TEST(PacScriptThread, AScriptThatAllocatesWithoutEndIsStoppedAndTheHelperHoldsOnlyItsPipes) {
  // The array keeps every block reachable, so garbage collection cannot free any of them.
  Script script("function FindProxyForURL(url, host) {\n  if (host == 'eat.example') {\n"
                "    var a = []; for (;;) a.push(new Uint8Array(1048576));\n  }\n  return 'DIRECT'; }");
  std::string result;
  // Evaluated once first, so that a helper process is running; without one its id would be 0.
  ASSERT_EQ(script.Find("http://h/", &result), S_OK);
  const DWORD pid = script.parser->GetThread()->EngineProcessId();
  ASSERT_NE(pid, 0u);
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  std::vector<std::string> seen;
  DIR* listing = opendir(dir.c_str());
  ASSERT_NE(listing, nullptr);
  while (dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    char target[256] = {};
    // readlink writes no terminator; the zeroed buffer and the size less one provide it.
    readlink((dir + "/" + name).c_str(), target, sizeof target - 1);
    // Cut to five characters, since the rest of a pipe's link target is a number that differs from
    // run to run.
    seen.push_back(name + " " + std::string(target).substr(0, 5));
  }
  closedir(listing);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"0 pipe:", "1 pipe:"}));
  EXPECT_EQ(script.Find("http://eat.example/"), E_FAIL);
  ASSERT_EQ(script.Find("http://h/", &result), S_OK);
  EXPECT_EQ(result, "DIRECT");
}

TEST(PacScriptThread, ANewScriptIsCompiledInAFreshEngineBeforeTheNextEvaluation) {
  Script script("var kept = 'old';\n" + Answer("'PROXY ' + kept + ':1'"));
  std::string result;
  ASSERT_EQ(script.Find("http://h/", &result), S_OK);
  EXPECT_EQ(result, "PROXY old:1");
  const DWORD first = script.parser->GetThread()->EngineProcessId();
  // The new text does not define kept, so "undefined" in the answer shows that no global of the
  // old script survived; typeof reads a missing name without throwing.
  script.parser->SetScript(AnsiStr(Answer("'PROXY ' + typeof kept + ':2'").c_str()), AnsiStr("http://s/2.pac"));
  ASSERT_EQ(script.Find("http://h/", &result), S_OK);
  EXPECT_EQ(result, "PROXY undefined:2");
  EXPECT_NE(script.parser->GetThread()->EngineProcessId(), first);
  EXPECT_EQ(std::string(script.parser->GetScriptSource().GetStr()),
            "PACSRC[http://s/2.pac][" + Answer("'PROXY ' + typeof kept + ':2'") + "]");
}

}  // namespace
