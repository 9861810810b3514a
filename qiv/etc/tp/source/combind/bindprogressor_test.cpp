/*
 * Drives the bind callback in two ways: by calling its methods directly with handmade streams and
 * headers, and by running real binds through URL monikers against a local nginx or a scripted
 * peer. The fixture sets up COM, records the trace lines and gives each test its own directory;
 * its BindAndPump dispatches messages until the progressor reports the stop. Results are read back
 * from the progressor, from a counting sink, from files and from the requests the peer recorded.
 * Reference counts are checked as well, so a progressor made with new has to be released by its
 * test.
 */
#include "qiv/etc/tp/source/combind/bindprogressor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "plat/commctrl.h"
#include "plat/message.h"
#include "platform/testing/uploadpeer.h"
#include "qiv/etc/davcli/testing/davnginx.h"
#include "qiv/etc/tp/testing/traces.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/values/val.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivGuiBase::Val;
using QivTP::BindProgressor;

// Counts lines, not occurrences, so a line holding the part twice counts once. Tests compare exact
// numbers, which also catches a message traced twice.
size_t CountTraced(const std::string& part) {
  size_t n = 0;
  for (const std::string& line : QivTest::TraceLines())
    if (line.find(part) != std::string::npos) ++n;
  return n;
}

// Widens byte by byte, which is right for ASCII only; the addresses used here are ASCII.
std::u16string Wide16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// A null pointer gives an empty string, so a custom verb that was never set can be compared with
// "".
std::string Narrow16(const char16_t* text) {
  std::string out;
  for (; text && *text; ++text) out += static_cast<char>(*text);
  return out;
}

// The caller gets the only reference and has to release it.
IStream* StreamOf(const std::string& bytes) {
  IStream* stream = nullptr;
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) return nullptr;
  ULONG written = 0;
  stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
  LARGE_INTEGER start{};
  // Writing leaves the position at the end; without going back, a reader would find no bytes.
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  return stream;
}

// Hands the progressor a body as the binding would, in one notification.
HRESULT Feed(BindProgressor* progressor, const std::string& bytes) {
  // The whole body sits in one stream, and the progressor cuts it into chunks itself.
  IStream* stream = StreamOf(bytes);
  FORMATETC format{0, nullptr, 1, -1, TYMED_ISTREAM};
  STGMEDIUM medium;
  std::memset(&medium, 0, sizeof medium);
  medium.tymed = TYMED_ISTREAM;
  medium.pstm = stream;
  const HRESULT hr = progressor->OnDataAvailable(0, static_cast<DWORD>(bytes.size()), &format, &medium);
  // The medium still belongs to the sender after the notification, so the stream is released here.
  stream->Release();
  return hr;
}

// Counts the calls it gets and, when a file is named, moves the body there from inside the limit
// callback, as an owner would.
struct SwitchingSink : BindProgressor::NotifySink {
  void HandleBindingProblem(BindProgressor*) override {}
  void HandleAuthentication(BindProgressor*, WCHAR** user, WCHAR**) override {
    ++authentications;
    // A null user pointer marks a security problem, so such a call raises both counters.
    if (!user) ++securityProblems;
  }
  void ResExceedsLimit(BindProgressor* progressor, unsigned long) override {
    ++exceeded;
    if (!file.empty()) switched = progressor->SwitchResBodyToFile(QivGuiBase::File(AnsiStr(file.c_str())), offset);
  }
  void ResIsFullyDownloaded(BindProgressor*) override { ++stops; }

  std::string file;
  int64_t offset = 0;
  // Starts as a failure, so S_OK can only come from a switch that really ran.
  HRESULT switched = E_FAIL;
  int exceeded = 0;
  int authentications = 0;
  int securityProblems = 0;
  int stops = 0;
};

// The status of the response's status line, which the header dictionary keeps as a name.
int StatusOf(BindProgressor* progressor) {
  QivGuiBase::Array<AnsiStr> keys = progressor->GetResHeaders().GetKeys();
  for (int i = 0; i < static_cast<int>(keys.GetCount()); ++i) {
    const std::string key = keys[i].GetStr();
    // Takes the number after the first blank: "HTTP/1.1 207 Multi-Status" gives 207. Zero means
    // that no status line was stored.
    if (key.rfind("HTTP/", 0) == 0 && key.find(' ') != std::string::npos) return std::atoi(key.c_str() + key.find(' ') + 1);
  }
  return 0;
}

class BindProgressorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // S_OK and not just success: S_FALSE would mean that COM was still initialized on this thread.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    QivGuiTrace::TraceEnable(0xFFFFFFFFu, false);
    QivGuiTrace::TraceSetStrHandler(&QivTest::RecordTrace);
    // The recorded lines are shared by the tests, so exact counts need an empty list at the start.
    QivTest::TraceLines().clear();
    char pattern[] = "/tmp/qiv_bindprog_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    QivGuiTrace::TraceSetStrHandler(nullptr);
    std::filesystem::remove_all(dir_);
    CoUninitialize();
  }

  // Binds the URL through the progressor and dispatches the thread's messages until it stopped.
  static HRESULT BindAndPump(BindProgressor* progressor, const std::string& url) {
    IBindCtx* context = nullptr;
    // The context carries the progressor into the bind as its status callback.
    HRESULT hr = CreateAsyncBindCtx(0, progressor, nullptr, &context);
    if (FAILED(hr)) return hr;
    IMoniker* moniker = nullptr;
    hr = CreateURLMonikerEx(nullptr, Wide16(url).c_str(), &moniker, URL_MK_UNIFORM);
    if (SUCCEEDED(hr)) {
      void* object = nullptr;
      hr = moniker->BindToStorage(context, nullptr, IID_IStream, &object);
      // The body arrives through OnDataAvailable, so the object returned here is not needed and is
      // released at once.
      if (object) static_cast<IUnknown*>(object)->Release();
      moniker->Release();
    }
    context->Release();
    // A bind that could not begin may never report a stop, and waiting for one would not end.
    if (FAILED(hr)) return hr;
    // The callbacks arrive while this thread dispatches its messages. The wait has no time limit
    // and ends with the stop, a quit message or an error.
    MSG msg;
    while (!progressor->IsStopped() && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    return progressor->GetStopResult();
  }

  std::string dir_;
};

TEST_F(BindProgressorTest, OnlyStringEntriesBecomeHeaderLinesWithoutABlank) {
  KVMap headers;
  headers.Set("Depth", Val(AnsiStr("1")));
  // The numeric entry has to be left out, not turned into text.
  headers.Set("Count", Val(static_cast<int64_t>(7)));
  EXPECT_EQ(std::string(AnsiStr(BindProgressor::AssignReqHeaders(headers)).GetStr()), "Depth:1\r\n");
  EXPECT_EQ(BindProgressor::AssignReqHeaders(KVMap()).GetLen(), 0u);

  auto* progressor = new BindProgressor(nullptr, headers, nullptr, BindProgressor::ReqGet);
  LPWSTR extra = nullptr;
  ASSERT_EQ(progressor->BeginningTransaction(u"http://h/p", u"", 0, &extra), S_OK);
  EXPECT_EQ(Narrow16(extra), "Depth:1\r\n");
  // The string was allocated for the caller, which is the test here.
  CoTaskMemFree(extra);
  EXPECT_EQ(progressor->BeginningTransaction(u"", u"", 0, nullptr), E_POINTER);
  progressor->Release();

  auto* bare = new BindProgressor(nullptr, KVMap(), nullptr, BindProgressor::ReqGet);
  // A value that is not null shows that the method itself clears the output when there are no
  // headers.
  extra = reinterpret_cast<LPWSTR>(1);
  EXPECT_EQ(bare->BeginningTransaction(nullptr, nullptr, 0, &extra), S_OK);
  EXPECT_EQ(extra, nullptr);
  bare->Release();
}

TEST_F(BindProgressorTest, TheBindInfoNamesTheVerbAndTheBodyOnlyWithARequestStream) {
  // The table has a method outside the enum, 9, which has to give a custom verb without a name.
  // Its two rows without a body show that the verb then stays GET, whatever the method.
  struct Case {
    BindProgressor::ReqMethod method;
    bool body;
    DWORD verb;
    const char* custom;
  } const cases[] = {
      {BindProgressor::ReqGet, true, BINDVERB_GET, nullptr},     {BindProgressor::ReqPut, true, BINDVERB_PUT, nullptr},
      {BindProgressor::ReqPost, true, BINDVERB_POST, nullptr},   {BindProgressor::ReqDelete, true, BINDVERB_CUSTOM, "DELETE"},
      {BindProgressor::ReqLock, true, BINDVERB_CUSTOM, "LOCK"},  {BindProgressor::ReqUnlock, true, BINDVERB_CUSTOM, "UNLOCK"},
      {BindProgressor::ReqMkcol, true, BINDVERB_CUSTOM, "MKCOL"}, {BindProgressor::ReqPropfind, true, BINDVERB_CUSTOM, "PROPFIND"},
      {static_cast<BindProgressor::ReqMethod>(9), true, BINDVERB_CUSTOM, nullptr},
      {BindProgressor::ReqDelete, false, BINDVERB_GET, nullptr}, {BindProgressor::ReqPut, false, BINDVERB_GET, nullptr},
  };
  for (const Case& c : cases) {
    IStream* body = c.body ? StreamOf("twelve bytes") : nullptr;
    auto* progressor = new BindProgressor(nullptr, KVMap(), body, c.method);
    BINDINFO info;
    // The fill makes any field that the method fails to clear stand out.
    std::memset(&info, 0x5A, sizeof info);
    info.cbSize = sizeof info;
    DWORD flags = 77, flags2 = 77;
    ASSERT_EQ(progressor->GetBindInfoEx(&flags, &info, &flags2, nullptr), S_OK);
    // The four flags set by the method: 0x1 asynchronous, 0x2 asynchronous storage, 0x20 no write
    // cache and 0x80 pull data.
    EXPECT_EQ(flags, 0xA3u);
    EXPECT_EQ(flags2, 0u);
    EXPECT_EQ(info.cbSize, sizeof info);
    EXPECT_EQ(info.dwBindVerb, c.verb) << c.method;
    EXPECT_EQ(Narrow16(info.szCustomVerb), c.custom ? c.custom : "") << c.method;
    if (c.body) {
      EXPECT_EQ(info.stgmedData.tymed, static_cast<DWORD>(TYMED_ISTREAM));
      EXPECT_EQ(info.stgmedData.pstm, body);
      // The length of "twelve bytes".
      EXPECT_EQ(info.cbstgmedData, 12u);
      // Gives back the reference that came with the BINDINFO; without this the count at the end
      // would not reach zero.
      info.stgmedData.pstm->Release();
    } else {
      EXPECT_EQ(info.stgmedData.pstm, nullptr);
    }
    CoTaskMemFree(info.szCustomVerb);
    // The call fails before it attaches the body, so it leaves no further reference to give back.
    EXPECT_EQ(progressor->GetBindInfoEx(nullptr, &info, nullptr, nullptr), E_POINTER);
    progressor->Release();
    if (body) {
      // Zero proves that the progressor released its own reference and left none behind.
      EXPECT_EQ(body->Release(), 0u);
    }
  }
}

TEST_F(BindProgressorTest, EveryAskedInterfaceIsTheObjectAndOthersAreRefused) {
  // The window handle is only passed through and compared, so any value will do.
  auto* progressor = new BindProgressor(reinterpret_cast<HWND>(0x1234), KVMap(), nullptr, BindProgressor::ReqGet);
  const IID ids[] = {IID_IUnknown,     IID_IBindStatusCallback, IID_IBindStatusCallbackEx, IID_IHttpNegotiate,
                     IID_IAuthenticate, IID_IAuthenticateEx,     IID_IHttpSecurity,         IID_IWindowForBindingUI};
  for (const IID& id : ids) {
    void* object = nullptr;
    ASSERT_EQ(progressor->QueryInterface(id, &object), S_OK);
    // Every COM interface begins with IUnknown's methods, so the pointer can be released without
    // knowing its type. It also undoes the reference that the query added.
    static_cast<IUnknown*>(object)->Release();
  }
  // Not null beforehand, to show that a refusal clears the output.
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(progressor->QueryInterface(IID_IStream, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(progressor->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  HWND window = nullptr;
  EXPECT_EQ(progressor->GetWindow(IID_IUnknown, &window), S_OK);
  EXPECT_EQ(window, reinterpret_cast<HWND>(0x1234));
  EXPECT_EQ(progressor->OnSecurityProblem(0), S_FALSE);
  EXPECT_EQ(progressor->OnLowResource(0), S_FALSE);
  EXPECT_EQ(progressor->OnStartBinding(0, nullptr), E_POINTER);
  EXPECT_EQ(progressor->GetPriority(nullptr), E_POINTER);
  // Reaches zero only if each successful query added exactly one reference.
  EXPECT_EQ(progressor->Release(), 0u);
}

TEST_F(BindProgressorTest, FoldedAndEscapedResponseHeadersComeOutJoinedAndUnescaped) {
  auto* progressor = new BindProgressor(nullptr, KVMap(), nullptr, BindProgressor::ReqGet);
  // Mixes CRLF, lone LF and lone CR, and has a folded line, a repeated name and a line without a
  // colon.
  const char16_t head[] =
      u"HTTP/1.1 200 OK\r\nX-Folded: first\r\n\tsecond  \r\nX-Escaped: a%20b\nX-Escaped: later\rBare\r\n";
  LPWSTR extra = reinterpret_cast<LPWSTR>(1);
  ASSERT_EQ(progressor->OnResponse(200, head, nullptr, &extra), S_OK);
  EXPECT_EQ(extra, nullptr);
  const KVMap& headers = progressor->GetResHeaders();
  EXPECT_TRUE(headers.Has("HTTP/1.1 200 OK"));
  // The tab and the trailing blanks are trimmed, and one blank joins the two parts.
  EXPECT_EQ(std::string(headers.Get("X-Folded").GetStr().GetStr()), "first second");
  // The second value replaced the first, so unescaping is checked below with a dictionary of its
  // own.
  EXPECT_EQ(std::string(headers.Get("X-Escaped").GetStr().GetStr()), "later");
  EXPECT_TRUE(headers.Has("Bare"));
  KVMap single;
  BindProgressor::AssignResHeaders(u"X-Space: a%20b\r\n", single);
  EXPECT_EQ(std::string(single.Get("X-Space").GetStr().GetStr()), "a b");
  progressor->Release();
}

TEST_F(BindProgressorTest, WithoutASinkABodyPastTheLimitIsDroppedAndTheStopResultKept) {
  auto* progressor = new BindProgressor(nullptr, KVMap(), nullptr, BindProgressor::ReqGet);
  AnsiStr text("untouched");
  // Before any data the pickup reports S_FALSE and must not touch the text.
  EXPECT_EQ(progressor->PickupResBodySoFar(text, false), S_FALSE);
  EXPECT_EQ(std::string(text.GetStr()), "untouched");
  // The default limit is 131072. After 129 chunks the count is 132096, so the 130th finds it
  // passed and the body is dropped. Feed still succeeds, because dropping is not reported to the
  // binding.
  ASSERT_EQ(Feed(progressor, std::string(200000, 'b')), S_OK);
  EXPECT_EQ(progressor->OnStopBinding(S_OK, nullptr), S_OK);
  EXPECT_EQ(progressor->GetStopResult(), S_OK);
  // E_ABORT sets a dropped body apart from one that never came, even though the bind itself
  // stopped with S_OK.
  EXPECT_EQ(progressor->PickupResBodySoFar(text, false), E_ABORT);
  EXPECT_EQ(std::string(text.GetStr()), "untouched");
  progressor->Release();

  // Below the limit the body is handed over whole, as Base64 when asked, and then gone.
  auto* small = new BindProgressor(nullptr, KVMap(), nullptr, BindProgressor::ReqGet);
  // The length is given because the zero byte would otherwise end the string after "hello"; the
  // whole body has to survive the way through memory.
  ASSERT_EQ(Feed(small, std::string("hello\0world", 11)), S_OK);
  ASSERT_EQ(small->PickupResBodySoFar(text, true), S_OK);
  EXPECT_EQ(std::string(text.GetStr()), "aGVsbG8Ad29ybGQ=");
  // The first pickup emptied the memory body.
  EXPECT_EQ(small->PickupResBodySoFar(text, true), S_FALSE);
  small->OnStopBinding(INET_E_DOWNLOAD_FAILURE, nullptr);
  EXPECT_EQ(small->GetStopResult(), INET_E_DOWNLOAD_FAILURE);
  small->Release();
}

TEST_F(BindProgressorTest, ASinkSwitchesAtTheLimitToAFileAtAnOffsetWithoutTruncatingIt) {
  const std::string path = dir_ + "/target.bin";
  std::ofstream(path, std::ios::binary) << std::string(5000, 'x');
  SwitchingSink sink;
  sink.file = path;
  sink.offset = 1000;
  // With a limit of 2048 the sink is called before the fourth chunk, when 3072 bytes are in
  // memory. They go to the file first and the last 428 bytes follow, so both ways of writing are
  // covered.
  auto* progressor = new BindProgressor(nullptr, &sink, 2048, &sink, KVMap(), nullptr, BindProgressor::ReqGet);
  EXPECT_EQ(progressor->GetSinkData(), &sink);
  std::string body;
  // A repeating alphabet shows lost or swapped chunks: 1024 is not a multiple of 26, so
  // neighbouring chunks differ.
  for (int i = 0; i < 3500; ++i) body += static_cast<char>('a' + i % 26);
  ASSERT_EQ(Feed(progressor, body), S_OK);
  EXPECT_EQ(sink.exceeded, 1);
  EXPECT_EQ(sink.switched, S_OK);
  // The first file stays in use. S_FALSE comes from the memory body, which was already handed
  // over.
  EXPECT_EQ(progressor->SwitchResBodyToFile(QivGuiBase::File(AnsiStr((dir_ + "/second.bin").c_str())), 0), S_FALSE);
  EXPECT_EQ(CountTraced("BindProgressor: ignored"), 1u);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/second.bin"));
  progressor->OnStopBinding(S_OK, nullptr);
  EXPECT_EQ(sink.stops, 1);
  progressor->Release();

  std::ifstream in(path, std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), {});
  // The body covers bytes 1000 to 4499 of 5000, so 500 old bytes have to remain behind it;
  // truncating on opening would lose them.
  ASSERT_EQ(written.size(), 5000u);
  EXPECT_EQ(written.substr(0, 1000), std::string(1000, 'x'));
  EXPECT_EQ(written.substr(1000, body.size()), body);
  EXPECT_EQ(written.substr(1000 + body.size()), std::string(5000 - 1000 - body.size(), 'x'));
}

TEST_F(BindProgressorTest, AFileThatCannotBeOpenedKeepsTheMemoryBody) {
  auto* progressor = new BindProgressor(nullptr, KVMap(), nullptr, BindProgressor::ReqGet);
  ASSERT_EQ(Feed(progressor, "kept"), S_OK);
  // The missing directories make the open fail, since only the file itself could be created.
  EXPECT_TRUE(FAILED(progressor->SwitchResBodyToFile(QivGuiBase::File(AnsiStr((dir_ + "/no/such/dir/f").c_str())), 0)));
  EXPECT_EQ(CountTraced("BindProgressor: cannot be opened ["), 1u);
  AnsiStr text;
  // The failed switch returned before the hand-over, so the body is still there.
  EXPECT_EQ(progressor->PickupResBodySoFar(text, false), S_OK);
  EXPECT_EQ(std::string(text.GetStr()), "kept");
  progressor->Release();
}

TEST_F(BindProgressorTest, TheAddressTraceShowsNoQueryValue) {
  // Has an escape in the host and one in the path, two query values and a bare name, so each kind
  // of query part is covered.
  BindProgressor::TraceUri("https://h%61st.example:8443/qrn/my%20doc?ticket=s3cr3t&mode=edit&flag");
  EXPECT_EQ(CountTraced("BindProgressor: host [hast.example], path [/qrn/my doc], scheme [https]"), 1u);
  EXPECT_EQ(CountTraced("BindProgressor: args [ticket=***&mode=***&flag]"), 1u);
  // Looks through all recorded lines, not only the one with the arguments.
  EXPECT_EQ(CountTraced("s3cr3t"), 0u);
  // Otherwise the arguments line of the first address would be counted below.
  QivTest::TraceLines().clear();
  BindProgressor::TraceUri("http://h/p");
  EXPECT_EQ(CountTraced("BindProgressor: args"), 0u);
}

TEST_F(BindProgressorTest, WebDavVerbsRunAgainstNginxAndPutStoresTheStreamsBytes) {
  // doc.txt exists beforehand, so the PUT replaces it and is answered with 204.
  QivDavCli::Testing::DavNginx nginx({{"dav/", ""}, {"dav/doc.txt", "old"}}, true);
  ASSERT_TRUE(nginx.Running());
  // The steps share one server and run in order; the lock comes last because it would stand in the
  // way of a PUT without the token.
  struct Step {
    BindProgressor::ReqMethod method;
    const char* path;
    const char* body;
    const char* depth;
    int status;
  } const steps[] = {
      {BindProgressor::ReqPut, "/dav/doc.txt", "new bytes", nullptr, 204},
      {BindProgressor::ReqPropfind, "/dav/", "", "1", 207},
      {BindProgressor::ReqMkcol, "/dav/sub/", "", nullptr, 201},
      {BindProgressor::ReqLock, "/dav/doc.txt",
       "<?xml version=\"1.0\"?><D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope>"
       "<D:locktype><D:write/></D:locktype></D:lockinfo>",
       nullptr, 200},
  };
  std::string token;
  for (const Step& step : steps) {
    KVMap headers;
    if (step.depth) headers.Set("Depth", Val(AnsiStr(step.depth)));
    // MKCOL and PROPFIND get an empty stream and not null, since without a stream they would go
    // out as GET.
    IStream* body = StreamOf(step.body);
    auto* progressor = new BindProgressor(nullptr, headers, body, step.method);
    // Released before the bind even begins; the progressor's own reference has to keep the stream
    // alive.
    body->Release();
    EXPECT_EQ(BindAndPump(progressor, nginx.Url(step.path)), S_OK) << step.path;
    EXPECT_EQ(StatusOf(progressor), step.status) << step.path;
    // The unlock below needs the token that the server chose.
    if (step.method == BindProgressor::ReqLock) token = progressor->GetResHeaders().Get("Lock-Token").GetStr().GetStr();
    progressor->Release();
  }
  std::ifstream stored(nginx.Dir() + "/root/dav/doc.txt", std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(stored)), {}), "new bytes");
  EXPECT_TRUE(std::filesystem::is_directory(nginx.Dir() + "/root/dav/sub"));
  ASSERT_FALSE(token.empty());
  KVMap unlock;
  unlock.Set("Lock-Token", Val(AnsiStr(token.c_str())));
  // Empty for the same reason as above: it makes the verb UNLOCK.
  IStream* empty = StreamOf("");
  auto* progressor = new BindProgressor(nullptr, unlock, empty, BindProgressor::ReqUnlock);
  empty->Release();
  EXPECT_EQ(BindAndPump(progressor, nginx.Url("/dav/doc.txt")), S_OK);
  // 204 shows that the token came through the header dictionary unchanged, as the server has to
  // recognize it.
  EXPECT_EQ(StatusOf(progressor), 204);
  progressor->Release();
}

TEST_F(BindProgressorTest, ADeleteWithoutStreamGoesOutAsAGetWithTheDepthHeader) {
  QivTest::UploadPeer peer(R"([{"status": 200, "body": "answer"}])");
  ASSERT_GT(peer.port, 0);
  KVMap headers;
  headers.Set("Depth", Val(AnsiStr("1")));
  headers.Set("Number", Val(static_cast<int64_t>(2)));
  // No stream is given, so the method's verb is not used.
  auto* progressor = new BindProgressor(nullptr, headers, nullptr, BindProgressor::ReqDelete);
  EXPECT_EQ(BindAndPump(progressor, peer.Url("/gone?ticket=abc")), S_OK);
  AnsiStr text;
  EXPECT_EQ(progressor->PickupResBodySoFar(text, false), S_OK);
  EXPECT_EQ(std::string(text.GetStr()), "answer");
  progressor->Release();
  const std::vector<std::string> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The query value reaches the server in full; it is masked only in the trace, as the last check
  // shows.
  EXPECT_EQ(requests[0].rfind("GET /gone?ticket=abc ", 0), 0u) << requests[0];
  // The progressor supplies "Depth:1" without a blank; the blank seen here is added on the way
  // out.
  EXPECT_NE(requests[0].find("\r\nDepth: 1\r\n"), std::string::npos) << requests[0];
  EXPECT_EQ(requests[0].find("Number"), std::string::npos);
  EXPECT_EQ(CountTraced("BindProgressor: args [ticket=***]"), 1u);
}

}  // namespace

namespace {

TEST_F(BindProgressorTest, AnUntrustedPeerReachesTheSecurityAnswerAndEndsTheBind) {
  const std::string cert = dir_ + "/cert.pem";
  const std::string key = dir_ + "/key.pem";
  // Makes a self-signed certificate for the very address that is called, so the name fits and the
  // unknown issuer is what gets refused. Needs the openssl program.
  const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -addext "
                           "subjectAltName=IP:127.0.0.1 -days 1 -keyout " + key + " -out " + cert + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0);
  QivTest::UploadPeer peer(R"([{"body": "secret answer"}])", cert, key);
  ASSERT_GT(peer.port, 0);
  SwitchingSink sink;
  auto* progressor = new BindProgressor(nullptr, &sink, BindProgressor::kDefaultLimit, nullptr, KVMap(), nullptr,
                                        BindProgressor::ReqGet);
  // The progressor's S_FALSE to the security question does not accept the certificate, so the bind
  // ends with this error.
  EXPECT_EQ(BindAndPump(progressor, peer.SecureUrl("/")), INET_E_INVALID_CERTIFICATE);
  EXPECT_EQ(sink.securityProblems, 1);
  // The same call counted again: the sink hears of security problems through its authentication
  // method.
  EXPECT_EQ(sink.authentications, 1);
  EXPECT_EQ(sink.stops, 1);
  AnsiStr text;
  // The connection was refused before any of the answer was read.
  EXPECT_EQ(progressor->PickupResBodySoFar(text, false), S_FALSE);
  progressor->Release();
}

TEST_F(BindProgressorTest, AChallengeOverPlainHttpAsksForNoCredentials) {
  QivTest::UploadPeer peer(R"([{"status": 401, "reason": "Unauthorized", "body": "denied"}])");
  ASSERT_GT(peer.port, 0);
  SwitchingSink sink;
  auto* progressor = new BindProgressor(nullptr, &sink, BindProgressor::kDefaultLimit, nullptr, KVMap(), nullptr,
                                        BindProgressor::ReqGet);
  // An HTTP error status is not a failed bind; the status has to be read from the headers.
  EXPECT_EQ(BindAndPump(progressor, peer.Url("/private")), S_OK);
  EXPECT_EQ(sink.authentications, 0);
  EXPECT_EQ(StatusOf(progressor), 401);
  AnsiStr text;
  // The body of an error answer is gathered like any other.
  EXPECT_EQ(progressor->PickupResBodySoFar(text, false), S_OK);
  EXPECT_EQ(std::string(text.GetStr()), "denied");
  progressor->Release();
  // One request shows that nothing was tried again after the 401.
  EXPECT_EQ(peer.Requests().size(), 1u);
}

}  // namespace
